/*
 * Calls the page's maintenance command handlers directly and checks the scripts they post back,
 * along with the global flags they leave. The single test walks through song sync, the pop index
 * rebuild, the original-language flag, the PC check and the antivirus exclusion. These sections
 * share process-wide state, so a busy or playing flag set for one has to be cleared before the
 * next. The rebuild section also depends on its order: the request is made while a job is marked
 * busy, and only then is that job ended.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "platform/message_loop.h"
#include "playback/services.h"
#include "songs/maintenance_jobs.h"
#include "songs/song_indexes.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "platform/midi_out.h"
#include "sound/ext_module.h"
#include "ui/maintenance_commands.h"
#include "ui/pc_check.h"
#include "ui/pc_check_commands.h"

namespace {

bool Has(const std::vector<std::wstring>& posted, std::wstring_view text) {
  for (const std::wstring& p : posted)
    if (p.find(text) != std::wstring::npos) return true;
  return false;
}

}  // namespace

TEST(StageOneHandlers, BusyJobsRefusedAndReplies) {
  TempRoot root;
  // A sync runs: no second thread, a badge says so.
  SongIndexes.songSyncBusy = true;
  EXPECT_TRUE(Has(PostedBy([] { HandleSyncMissingSongs(L"SYNC_MISSING_SONGS"); }), L"목록에 없는 곡 반영이 이미 진행 중입니다"));
  SongIndexes.songSyncBusy = false;
  // A pop index job runs: the rebuild is said to follow it, and does when that job ends.
  SongIndexes.popKoJobBusy = true;
  const std::vector<std::wstring> told = PostedBy([] { HandleRebuildPopKo(L"REBUILD_POPKO"); });
  EXPECT_EQ(told.size(), 1u);
  EXPECT_TRUE(Has(told, L"'팝송 한글검색 색인 작업이 진행 중입니다 - 끝나는 대로 다시 만들어 목록에 반영합니다'"));
  // The flag belongs to the job already running, so a request that merely queues behind it must
  // leave it set.
  EXPECT_TRUE(SongIndexes.popKoJobBusy);
  EXPECT_TRUE(Has(PostedBy([] {
                    // Ending the pretended job starts the remembered rebuild. Waiting for the flag
                    // inside the lambda keeps the rebuild within the collected run and within the
                    // life of the temporary root.
                    EndPopKoJob();
                    while (SongIndexes.popKoJobBusy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  }),
                  L"팝송 한글검색 색인을 다시 만드는 중..."));

  struct Case {
    std::wstring message, posted;
  } cases[] = {
      {L"SET_ORIG_LANG:7", L"try{ applyOrigLangFlag(1); }catch(e){console.error('applyOrigLangFlag',e)}"},
      {L"SET_ORIG_LANG:x", L"try{ applyOrigLangFlag(0); }catch(e){console.error('applyOrigLangFlag',e)}"},
  };
  // The argument is reduced to a flag: 7 reaches the page as 1, and the non-number x as 0.
  for (const Case& c : cases) EXPECT_TRUE(Has(PostedBy([&] { HandleSetOrigLang(c.message); }), c.posted));

  // During a song the PC check only answers with its refusal.
  PlaybackState.isPlaying = 1;
  const auto refused = PostedBy([] { HandleRunPcCheck(L"RUN_PC_CHECK"); });
  // Reset before the ASSERT, which would leave the test on failure and keep the global at
  // "playing" for later tests.
  PlaybackState.isPlaying = 0;
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], L"try{ pcCheckProgress('연주 중에는 재지 않습니다 - 멈춘 뒤에 ALT+F12'); }catch(e){console.error('pcCheckProgress',e)}");
  EXPECT_EQ(PcCheck.PcCheckRunning.load(), 0);

  HandlePcCheckPong(L"PCCHK_PONG");
  // The pong's effect is checked through the flag, not through a posted script.
  EXPECT_EQ(PcCheck.PcCheckPongFlag.load(), 1);
  EXPECT_TRUE(Has(PostedBy([] { HandleSetAvExclude(L"SET_AV_EXCLUDE:5"); }), L"이 PC에는 백신 서비스도 관리자 확인(UAC) 창도 없어 등록할 것이 없습니다"));
  EXPECT_TRUE(Has(PostedBy([] { HandleSetAvExclude(L"SET_AV_EXCLUDE:0"); }), L"해제할 것이 없습니다"));
}

