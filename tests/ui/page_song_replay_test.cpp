// A page loaded in the middle of a run: the queue the page before it sent ("RESV_SAVE:") comes
// back to initReservedQueue, and the song on screen is replayed with where it stands now.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "playback/rhythm_timing.h"
#include "playback/services.h"
#include "playback/song_screen.h"
#include "songs/play_history.h"
#include "songs/reservation_queue.h"
#include "ui/page_commands.h"
#include "ui/page_host.h"
#include "ui/page_song_replay.h"

namespace {

std::wstring Log(const TempRoot& root) {
  return Utf8ToWide(plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or(std::string()));
}

void Send(const std::wstring& message) { DispatchPageCommand(message, MainPageCommandStages()); }

void SetSongScreen(const std::wstring& script) {
  std::lock_guard lock(PageHost.PageScriptCacheMutex);
  PageHost.SongScreenScript = script;
}

// Every name in `calls` appears in `script` as a call, in this order.
void ExpectCallOrder(const std::wstring& script, const std::vector<std::wstring>& calls) {
  size_t at = 0;
  for (const std::wstring& call : calls) {
    size_t found = script.find(call, at);
    ASSERT_NE(found, std::wstring::npos) << "missing or out of order: " << WideToUtf8(call);
    at = found + call.size();
  }
}

TEST(PageSongReplay, TheQueueThePageSentComesBackAndBadTextNeverReplacesIt) {
  TempRoot root;
  Send(L"RESV_SAVE:");
  EXPECT_EQ(BuildReservationQueueScript(), L"try{ initReservedQueue([]); }catch(e){console.error('initReservedQueue',e)}");

  Send(L"RESV_SAVE:1003\t2\t0\t-1\t봄\n1007\t0\t-3\t2\t가을");
  const std::wstring two = L"initReservedQueue([{id:1003,t:2,p:0,km:-1,title:'봄'},{id:1007,t:0,p:-3,km:2,title:'가을'}])";
  EXPECT_NE(BuildReservationQueueScript().find(two), std::wstring::npos);

  // Oversized: refused whole, with a log line; the queue held before stays.
  Send(L"RESV_SAVE:" + std::wstring(kMaxReservationText + 10, L'9'));
  EXPECT_NE(BuildReservationQueueScript().find(two), std::wstring::npos);
  EXPECT_NE(Log(root).find(L"[RESV] 화면이 보낸 예약 목록이 너무 커서 받지 않음"), std::wstring::npos);

  // Malformed entries are left out and logged; an unknown song number keeps its title (the page
  // shows it as the medley does); an adjustment out of range falls back into its range.
  Send(L"RESV_SAVE:1003\tfast\t0\t-1\tX\n\t\t\t\n77777\t0\t30\t9\t없는 곡\n1003\t1\t0\t0\t봄");
  EXPECT_NE(BuildReservationQueueScript().find(
                L"initReservedQueue([{id:77777,t:0,p:12,km:-1,title:'없는 곡'},{id:1003,t:1,p:0,km:0,title:'봄'}])"),
            std::wstring::npos);
  EXPECT_NE(Log(root).find(L"[RESV] 예약 목록에서 알아볼 수 없는 줄 2개를 뺌"), std::wstring::npos);
  Send(L"RESV_SAVE:");
}

TEST(PageSongReplay, TheSongOnScreenIsReplayedWhereItStandsUntilTheHomeScreenComesBack) {
  TempRoot root;
  SetSongScreenCache([](const std::wstring& script) { SetSongScreen(script); });
  SetSongScreen(L"");
  EXPECT_EQ(BuildSongReplayScript(), L"");
  EXPECT_EQ(BuildSongStateScript(), L"");

  const std::wstring screen = L"try{ initSong('곡 - 가수',480); }catch(e){console.error('initSong',e)}";
  SetSongScreen(screen);
  PlaybackStateValues& p = PlaybackState;
  p.SongTick = 4321;
  p.isPlaying = 1;
  p.paused = 1;
  p.TempoOffsetBpm = 3;
  p.CurrentKey = -2;
  p.ScoreKeyMode = 1;
  p.MelodyMute = 1;
  p.LastPostedBpm = 96;
  RhythmEngine.ResetShownValues = 0;
  // Past its seventh bar: the singing has its entry.
  const uint32_t singing = BeginSinging(1003, L"곡", 4000);
  ASSERT_TRUE(RecordSingingAt(singing, 4321));
  const std::wstring js = BuildSongReplayScript();
  EXPECT_EQ(js.rfind(screen, 0), 0u) << "the song's screen script first";
  // The screen script clears the rhythm's pattern speed: the engine shows it again.
  EXPECT_EQ(RhythmEngine.ResetShownValues.exchange(0), 1);
  ExpectCallOrder(js, {L"updateTempoPitchDisplay(3,-2)", L"setScoreKeyMode(1)", L"updateMelodyMuteDisplay(true)",
                       L"updateSoloMuteDisplay(1,false)", L"updateSoloMuteDisplay(2,false)", L"setSongBpm(96)",
                       L"setPlayingState(1)", L"setPausedState(1)",
                       L"resumeSongHistory(" + std::to_wstring(singing) + L",1,[])", L"updateTick(4321)"});
  // One guard per call: a page without one of them still gets the rest.
  size_t guards = 0;
  for (size_t at = js.find(L"try{ "); at != std::wstring::npos; at = js.find(L"try{ ", at + 1)) ++guards;
  EXPECT_EQ(guards, 11u);

  NotePageHoldsHistory(singing);  // as the page does once it has the entry

  // The song ends and the home screen comes back: a page loaded now shows no song.
  PostHomeScreen();
  plat::ResetMessageLoop();
  EXPECT_EQ(BuildSongReplayScript(), L"");
  EXPECT_EQ(BuildSongStateScript(), L"");

  p.SongTick = 0;
  p.isPlaying = 0;
  p.paused = 0;
  p.TempoOffsetBpm = 0;
  p.CurrentKey = 0;
  p.ScoreKeyMode = 0;
  p.MelodyMute = 0;
  p.LastPostedBpm = -1;
  SetSongScreenCache(nullptr);
}

}  // namespace
