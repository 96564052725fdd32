#include <gtest/gtest.h>

#include <string>

#include "online/update_dialog.h"
#include "page_messages.h"

// A page that loads while a run reports to the update dialog shows the dialog busy at the last
// progress posted; before a run opens it, and after the run ends, a new page shows none.
TEST(UpdateDialog, APageThatLoadsDuringARunShowsItsLastProgress) {
  const std::wstring none;
  PagePosts posts = PostsOf([&] {
    PostUpdateDialogProgress(100, L"새로 받을 곡이 없습니다(이미 최신).", 0, 0);
    EXPECT_EQ(StandingUpdateDialogScript(), none) << "an automatic run that opened no dialog";
    MarkUpdateDialogRun(true);
    EXPECT_EQ(StandingUpdateDialogScript(),
              L"try{ showUpdateUnderWay(0,'',0,0); }catch(e){console.error('showUpdateUnderWay',e)}");
    PostUpdateDialogProgress(140, L"신곡 받는 중... (글 7) 3%", 2, 5);
    MarkUpdateDialogRun(true);  // marked again while open: the progress stays
    EXPECT_EQ(StandingUpdateDialogScript(),
              L"try{ showUpdateUnderWay(100,'신곡 받는 중... (글 7) 3%',2,5); }catch(e){console.error('showUpdateUnderWay',e)}");
    MarkUpdateDialogRun(false);
    EXPECT_EQ(StandingUpdateDialogScript(), none);
    MarkUpdateDialogRun(true);
    EXPECT_EQ(StandingUpdateDialogScript(),
              L"try{ showUpdateUnderWay(0,'',0,0); }catch(e){console.error('showUpdateUnderWay',e)}")
        << "a new run starts from nothing";
    MarkUpdateDialogRun(false);
  });
  ASSERT_EQ(posts.scripts.size(), 2u);
  EXPECT_EQ(posts.scripts[1],
            L"try{ updateModalProgress(100,'신곡 받는 중... (글 7) 3%',2,5); }catch(e){console.error('updateModalProgress',e)}");
}
