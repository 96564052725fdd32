// The song that plays and the reservation queue, handed to a page loaded in the middle of a run.
#include "ui/page_song_replay.h"

#include <mutex>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "playback/rhythm_timing.h"
#include "playback/services.h"
#include "playback/song_screen.h"
#include "songs/play_history.h"
#include "songs/reservation_queue.h"
#include "ui/page_host.h"

std::wstring BuildReservationQueueScript() {
  return PageCall(L"initReservedQueue", ScriptLiteral{BuildReservationQueuePayload()});
}

namespace {

bool SongOnScreen() {
  std::lock_guard lock(PageHost.PageScriptCacheMutex);
  return !PageHost.SongScreenScript.empty();
}

}  // namespace

std::wstring BuildSongStateScript() {
  if (!SongOnScreen()) return {};
  const PlaybackStateValues& p = PlaybackState;
  // The screen script shows the values of the song's start; the operator may have changed them since.
  std::wstring js = PageCall(L"updateTempoPitchDisplay", p.TempoOffsetBpm.load(), p.CurrentKey.load());
  js += PageCall(L"setScoreKeyMode", p.ScoreKeyMode.load());
  js += PageCall(L"updateMelodyMuteDisplay", p.MelodyMute.load() != 0);
  js += PageCall(L"updateSoloMuteDisplay", 1, p.Solo1Mute.load() != 0);
  js += PageCall(L"updateSoloMuteDisplay", 2, p.Solo2Mute.load() != 0);
  const int bpm = p.LastPostedBpm.load();
  if (bpm > 0) js += PageCall(L"setSongBpm", bpm);
  js += PageCall(L"setPlayingState", p.isPlaying.load() ? 1 : 0);
  js += PageCall(L"setPausedState", p.paused.load() ? 1 : 0);
  // The singing, what became of its history entry (made: the history's last entry, which names
  // entered from now on reach; taken out: it stays out; not yet: the program hands it over), and
  // the names entered for it so far.
  const SingingState singing = SingingOnScreen();
  std::wstring names = L"[";
  for (const std::wstring& name : singing.performers) {
    if (names.size() > 1) names += L',';
    names += L'\'';
    AppendEscapedForScript(names, name);
    names += L'\'';
  }
  names += L']';
  js += PageCall(L"resumeSongHistory", singing.serial, static_cast<int>(singing.entry), ScriptLiteral{names});
  js += PageCall(L"updateTick", p.SongTick.load());
  return js;
}

std::wstring BuildSongReplayScript() {
  std::wstring script;
  {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    script = PageHost.SongScreenScript;
  }
  if (script.empty()) return {};
  // The screen script clears the rhythm's pattern speed on the page: the engine, when it runs,
  // shows its tempo, speed and beat again at its next step, as after a song's start.
  RhythmEngine.ResetShownValues = 1;
  return script + BuildSongStateScript();
}

void ReplaySongAndQueueToPage() {
  if (!PageHost.MainPageView) return;
  std::wstring js = BuildReservationQueueScript();
  js += BuildSongReplayScript();
  PageHost.MainPageView->RunScript(js);
}

void GiveRunToPage() {
  if (!PageHost.MainPageView) return;
  std::wstring js = PageCall(L"takeRunFromBoot");
  switch (PlaybackState.SongEndUnanswered.load()) {
    case kSongEndNatural:
      if (PlaybackState.isPlaying.load()) break;
      DebugLog(L"[PAGE] 곡이 끝난 뒤 화면의 답이 없었음 - 새 화면에 다음 곡을 다시 물음");
      js += PageCall(L"handleSongNaturalEnd");
      break;
    case kSongEndMedleySection:
      DebugLog(L"[PAGE] 메들리 구간이 끝난 뒤 화면의 답이 없었음 - 새 화면에 다음 곡을 다시 물음");
      js += PageCall(L"handleMedleyEnd");
      break;
    default:
      break;
  }
  PageHost.MainPageView->RunScript(js);
}
