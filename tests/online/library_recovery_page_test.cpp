#include <gtest/gtest.h>

#include <string>

#include "online/library_change.h"
#include "online/library_recovery_page.h"
#include "page_messages.h"
#include "platform/clock.h"

namespace {

using Stage = LibraryRecoveryProgress::Stage;

std::wstring Shown(const std::wstring& word) {
  return L"try{ showLibraryRecovery('" + word + L"'); }catch(e){console.error('showLibraryRecovery',e)}";
}

}  // namespace

TEST(LibraryRecoveryPage, TheWordSaysWhatTheRecoveryDoesAndHowFarItHasGot) {
  struct Case {
    LibraryRecoveryProgress progress;
    const wchar_t* word;
  } cases[] = {
      {{Stage::kReading, LibraryChangeKind::kFullReinstall, 0, 0},
       L"중간에 끊긴 설치 기록을 읽는 중입니다. 끝나면 곡 목록이 나옵니다."},
      {{Stage::kFinishing, LibraryChangeKind::kFullReinstall, 1234, 30000},
       L"중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 (1234 / 30000). 끝나면 곡 목록이 나옵니다."},
      {{Stage::kPuttingBack, LibraryChangeKind::kFullReinstall, 0, 6006},
       L"중간에 끊긴 전체곡 재설치를 되돌리는 중입니다 (0 / 6006). 끝나면 곡 목록이 나옵니다."},
      {{Stage::kFinishing, LibraryChangeKind::kBasePackage, 4, 4},
       L"중간에 끊긴 기초파일(zip) 설치를 마저 끝내는 중입니다 (4 / 4). 끝나면 곡 목록이 나옵니다."},
      {{Stage::kPuttingBack, LibraryChangeKind::kBasePackage, 9, 4},
       L"중간에 끊긴 기초파일(zip) 설치를 되돌리는 중입니다 (4 / 4). 끝나면 곡 목록이 나옵니다."},
  };
  for (const Case& c : cases) EXPECT_EQ(RecoveryProgressWord(c.progress), c.word);
}

// Thirty thousand files reported one by one reach the page a few times a second, each stage and
// the last file at once; a page that loads meanwhile gets the latest word, and none once it ended.
TEST(LibraryRecoveryPage, ThePageIsToldAFewTimesASecondAndANewPageGetsTheLatestWord) {
  constexpr size_t kFiles = 30000;
  double ms = 0;
  std::wstring standingMidway;
  const PagePosts posts = PostsOf([&] {
    EXPECT_EQ(StandingLibraryRecoveryScript(), L"");
    const double start = plat::NowMs();
    ShowLibraryRecoveryProgress({Stage::kReading, LibraryChangeKind::kFullReinstall, 0, 0});
    for (size_t done = 0; done <= kFiles; ++done) {
      ShowLibraryRecoveryProgress({Stage::kFinishing, LibraryChangeKind::kFullReinstall, done, kFiles});
      if (done == 12345) standingMidway = StandingLibraryRecoveryScript();
    }
    ms = plat::NowMs() - start;
    EXPECT_EQ(StandingLibraryRecoveryScript(),
              Shown(L"중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 (30000 / 30000). 끝나면 곡 목록이 나옵니다."));
    EndLibraryRecoveryProgress();
    EXPECT_EQ(StandingLibraryRecoveryScript(), L"");
    EndLibraryRecoveryProgress();  // ended once: nothing more to say
  });
  EXPECT_EQ(standingMidway,
            Shown(L"중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 (12345 / 30000). 끝나면 곡 목록이 나옵니다."));
  ASSERT_GE(posts.scripts.size(), 4u);
  // The reading, the first file of the new stage, one post per 200 ms at most, the last file, the end.
  EXPECT_LE(posts.scripts.size(), 4u + static_cast<size_t>(ms / 200));
  EXPECT_EQ(posts.scripts[0], Shown(L"중간에 끊긴 설치 기록을 읽는 중입니다. 끝나면 곡 목록이 나옵니다."));
  EXPECT_EQ(posts.scripts[1],
            Shown(L"중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 (0 / 30000). 끝나면 곡 목록이 나옵니다."));
  EXPECT_EQ(posts.scripts[posts.scripts.size() - 2],
            Shown(L"중간에 끊긴 전체곡 재설치를 마저 끝내는 중입니다 (30000 / 30000). 끝나면 곡 목록이 나옵니다."));
  EXPECT_EQ(posts.scripts.back(), Shown(L""));
}
