// Song start over the running rhythm: go time, attach thread, scheduled player start.
#include "playback/rhythm_attach.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/trace_log.h"
#include "platform/clock.h"
#include "playback/player.h"
#include "playback/rhythm_engine.h"
#include "playback/rhythm_fills.h"
#include "playback/services.h"
#include "playback/song_prep.h"
#include "playback/tempo.h"
#include "sound/send_trace.h"
#include "sound/services.h"

namespace {

// Forgets the tempo carried over from the rhythm. The factor's -1 means none, since its readers
// test for a value above zero.
void ClearCarried() {
  CvtState.PendingTempoFactor = 0;
  CvtState.CvtCarryTempo.store({});
  CvtState.CvtTempoFactor = -1;
}

// Waits until `startTime`, then runs the player on this same thread. The stop generation was taken
// when the start was scheduled, so a later change of it cancels the start.
void ScheduledSongStartThread(uint32_t startTime, uint32_t generation, uint32_t serial) {
  auto cancelled = [&] {
    return PlaybackState.attachCancel.load() || PlaybackState.StopGeneration.load() != generation;
  };
  // Ends this start's wait; what it shares with a start scheduled since is that one's to clear.
  auto done = [serial] {
    // The exchange needs a copy, as a failed one overwrites its expected value. Only a pending
    // mark still holding this serial is cleared.
    uint32_t own = serial;
    return AttachState.AttachPending.compare_exchange_strong(own, 0);
  };
  auto giveUp = [&](const wchar_t* line) {
    TraceLog(L"%ls\n", line);
    if (AttachState.AttachPending.load() != serial) return;
    PlaybackState.startAt = 0;
    CvtState.PendingCarryTempoUs = 0;
    AttachState.AttachReadyCheck = 0;  // no run of this attach checks its lead
    done();
  };
  // The signed difference survives the 32-bit clock's wrap: start 5 at time 0xFFFFFFFE gives 7 ms
  // to wait.
  while (static_cast<int32_t>(startTime - plat::TimeGetTime()) > 0) {
    if (cancelled()) return giveUp(L"[ATT] 대기 중 예약 취소 - 재생 스레드 기동 안 함");
    if (!CvtState.rhythm.load()) {
      // The rhythm stopped: the song starts now, without a downbeat.
      PlaybackState.startAt = 0;
      CvtState.PendingCarryTempoUs = 0;
      break;
    }
    plat::SleepMs(1);
  }
  // Catches a cancel during the last sleep, or one made when the start time had already passed and
  // the loop never ran.
  if (cancelled()) return giveUp(L"[ATT] 기동 직전 예약 취소 - 재생 스레드 기동 안 함");
  RunPlayMidiThreadHere(generation);
  done();
}

struct AttachRequest {
  std::wstring midi, text;
  int tempoUs, ppq;
  double factor;
};

// Prepares the song, then tries to fix a go time on the running rhythm. If any step fails it falls
// through to the normal start at the bottom. Both ways out clear enterBusy, without which later
// requests would start nothing.
void StartSongOnRunningCvt(AttachRequest r) {
  plat::LowerThreadPriority();
  const bool prepared = PrepareSongForPlay(r.midi, r.text) && !LoadedSong()->SongEventList.empty();
  // The rhythm is looked at again because it may have been stopped while the song was prepared.
  if (prepared && CvtState.rhythm.load()) {
    const int bpm = LoadedSong()->SongBaseBpm;
    int newTempo = 0;
    double newFactor = 0;
    if (PlaybackState.TempoLockOn.load() && bpm > 0) {
      ApplyTempoLock(r.tempoUs, r.factor);
    } else if (bpm > 0) {
      newTempo = 60000000 / bpm;
      // A song at 86 bpm gets 1.0 and one at 85 gets 2.0; the halftime flag overrides both with
      // 0.5.
      newFactor = PlaybackState.HalftimeSongFlag.load() ? 0.5 : bpm > 85 ? 1.0 : 2.0;
    }
    if (ComputeCvtGoTime(r.tempoUs, r.ppq, r.factor, 0, 300, true, newTempo, newFactor)) {
      AttachState.AttachTempoUs = newTempo ? newTempo : r.tempoUs;
      AttachState.AttachPpq = r.ppq;
      AttachState.AttachFactor = newFactor > 0 ? newFactor : r.factor;
      AttachState.AttachReadyCheck = 1;
      const uint32_t at = PlaybackState.startAt.load();
      if (at) {
        DebugLog(L"[FILL] 엔터 전환 필인 - 빈 마디 0ms, 곡 첫 음 직전에 붙임(CVT 쉼)");
        uint8_t idle = 0;
        bool hasFill;
        {
          std::lock_guard lock(RhythmStyles.SetMutex);
          hasFill = !RhythmStyles.active.defaultFill.empty();
        }
        // The busy claim stands last in the chain: taken earlier, it would stay set when a later
        // test failed, as nothing here gives it back.
        if (Sound.MidiOutPort1.load() && hasFill && !CvtState.FillPlaying.load() &&
            !RhythmEngine.FillRequestPending.load() && !RhythmEngine.FillOverlayActive.load() &&
            RhythmEngine.ManualFillBusy.compare_exchange_strong(idle, 1))
          std::thread(EnterTransitionFillThreadEntry, 0u, at, false).detach();
      }
      const int32_t left = static_cast<int32_t>(at - plat::TimeGetTime());
      // With 3000 ms left the lead is 2750, so the player starts 250 ms from now. With 1000 ms
      // left the lead is 1200, which lies in the past, and it starts at once.
      StartAttachThread(static_cast<uint32_t>(std::max(1200, left - 250)));
      AttachState.enterBusy = 0;
      return;
    }
  }
  // No go time will bring the waiting tempo offset in, so it is applied here; the exchange lets it
  // be taken once.
  if (PlaybackState.PendingTempoOffsetSet.exchange(0)) {
    PlaybackState.TempoOffsetBpm = PlaybackState.PendingTempoOffset.load();
    PostTempoPitchDisplay();
  }
  ClearCarried();
  if (prepared) StartPlayMidiThread();
  else PlaybackState.SongStartGuardTime = 0;
  AttachState.enterBusy = 0;
}

}  // namespace

void StartAttachThread(uint32_t leadMs) {
  uint32_t serial = AttachState.AttachSerial.fetch_add(1) + 1;
  if (serial == 0) serial = AttachState.AttachSerial.fetch_add(1) + 1;  // 0 means none
  // Set before the thread exists, so its closing compare finds the serial and a new attach request
  // is already refused.
  AttachState.AttachPending = serial;
  const uint32_t generation = PlaybackState.StopGeneration.load();
  std::thread(ScheduledSongStartThread, PlaybackState.startAt.load() - leadMs, generation, serial).detach();
}

bool TryAttachToRunningRhythm(const std::wstring& midi, const std::wstring& text) {
  if (!CvtState.rhythm.load() || PlaybackState.isPlaying.load() || PlaybackState.PlayerThreadAlive.load() ||
      AttachState.AttachPending.load() || PlaybackState.startAt.load() || !RhythmStyles.activeHasMain.load())
    return false;
  const CarriedTempo carried = CvtState.CvtCarryTempo.load();
  const int carryUs = carried.us, carryPpq = carried.ppq;
  // The carried tempo wins, then the current one, then 500000 microseconds per quarter, which is
  // 120 bpm. The resolution below is chosen in the same way.
  const int tempo = carryUs > 0 ? carryUs : PlaybackState.CurrentTempoUs.load() > 0 ? PlaybackState.CurrentTempoUs.load() : 500000;
  const int songPpq = LoadedSong()->SongPpq;
  const int ppq = carryPpq > 0 ? carryPpq : songPpq > 0 ? songPpq : 120;
  const double carriedFactor = CvtState.CvtTempoFactor.load();
  const double factor = carriedFactor > 0 ? carriedFactor : CvtTempoFactorForSong();
  // Stored before the worker loads the new song, so the engine's own clock has this tempo to go
  // by. A carried tempo above zero also switches off the jump guard in AdvanceOwnClock.
  CvtState.CvtCarryTempo.store({tempo, ppq});
  CvtState.CvtTempoFactor = factor;
  // While one request is being prepared a second is reported as taken, but its song is not
  // started.
  if (AttachState.enterBusy.exchange(1)) return true;
  StartPerfMonitor();
  ArmLoadTrace();  // the first note's load report covers everything from this request on
  std::thread(StartSongOnRunningCvt, AttachRequest{midi, text, tempo, ppq, factor}).detach();
  return true;
}
