// Ending a song while the rhythm plays on (back to the home screen), silencing the song's own
// channels without stalling the rhythm, and the ending flourish.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "platform/clock.h"
#include "playback/player.h"
#include "playback/song_screen.h"
#include "playback/rhythm_engine.h"
#include "playback/rhythm_fills.h"
#include "playback/services.h"
#include "playback/song_start.h"
#include "songs/chords.h"
#include "sound/midi_ports.h"
#include "sound/midi_send.h"

namespace {

// Ends a song without stopping the rhythm and plays the ending flourish. EndOriginalKeepRhythm
// stops the player first, then lets QuietOriginalSong silence the channels, clears the song's
// state and returns to the home screen, on a worker thread when the rhythm runs. The flourish has
// a thread of its own; this flag is taken in StartEndingFlourish and given back at the end of
// PlayEndingFlourish, so one flourish runs at a time.
std::atomic<uint8_t> g_endingFlourishBusy{0};

using MessageList = std::vector<uint32_t>;

void ForgetShownValues() {
  PlaybackState.LastPostedBpm = -1;
  RhythmEngine.ResetShownValues = 1;
}

// Holds the 120 ms of waiting on its own thread. The shown values are forgotten after the home
// screen was posted, not before.
void ResetHomeScreenThread() {
  plat::SleepMs(90);
  PostHomeScreen();
  plat::SleepMs(30);
  ForgetShownValues();
}

}  // namespace

void QuietOriginalSong(bool soft, bool spread) {
  const bool rhythm = CvtState.rhythm.load() != 0;
  // A pressed pedal counts as sounding even with no key down, since it can hold released notes.
  auto held = [](int port, int c) {
    return Sound.ActiveNoteCounts[port][c].load() > 0 || Sound.SustainPedalOn[port][c].load() != 0;
  };
  auto add = [&](MessageList& list, int c) {
    list.push_back(PackMidi(0xB0 | c, soft ? 123 : 120, 0));
    // Releases the pedal as well; notes it holds would otherwise ring on after an all notes off.
    list.push_back(PackMidi(0xB0 | c, 64, 0));
  };
  MessageList one, two;
  const MidiOutHandle p1 = Sound.MidiOutPort1.load(), p2 = Sound.MidiOutPort2.load();
  // Channels 6, 8 to 12 and 14 are left out because the rhythm plays there. Channel 13 is shared,
  // so it is silenced only while the rhythm is off.
  if (p1)
    for (int c : {0, 1, 2, 3, 4, 5, 7, 13, 15})
      if (!rhythm || (c != 13 && held(0, c))) add(one, c);
  if (p2)
    for (int c = 0; c < 16; ++c)
      if (!rhythm || held(1, c)) add(two, c);
  // Has to follow the two loops, which read the note counts to choose their channels.
  if (rhythm) ResetActiveNoteCounts();
  if (one.empty() && two.empty()) {
    DebugLogAsync(L"[CVT] 원곡 정리 - 울리고 있던 채널이 없어 아무것도 안 보냄");
    return;
  }
  if (spread && rhythm) {
    DebugLogAsync(L"[CVT] 원곡 정리 메시지 " + std::to_wstring(one.size()) + L"+" + std::to_wstring(two.size()) +
                  L"개를 2ms 간격으로 분산 전송(리듬 박 밀림 방지)");
    StartPacedTwoPortSend(p1, p2, std::move(one), std::move(two), 0);
    return;
  }
  for (uint32_t m : one) SendShortMidi(p1, m);
  for (uint32_t m : two) SendShortMidi(p2, m);
}

void EndOriginalKeepRhythm() {
  StopPlayer(500);
  QuietOriginalSong(false, true);
  PlaybackState.paused = 0;
  CvtState.FillStarted = 0;
  PlaybackState.MedleyItemIndex = -1;
  PlaybackState.MedleySegmentEndTick = 0;
  PlaybackState.JumpTargetBar = -1;
  if (!Settings.keepAdjust) {
    PlaybackState.CurrentKey = 0;
    PlaybackState.SongBaseKey = 0;
  }
  if (CvtState.rhythm.load()) {
    std::thread(ResetHomeScreenThread).detach();
  } else {
    ForgetShownValues();
    PostHomeScreen();
  }
  DebugLogAsync(L"원곡 종료+초기화면 복귀(CVT 리듬은 계속)");
}

namespace {

void PlayEndingFlourish() {
  std::vector<StyleEvent> events;
  uint32_t length = 0;
  LoadStylePattern(L"<root>/pxr/GG3-ED.MID", events, length);
  // SendNoteOn moves a note to the current chord only when this flag is set.
  for (StyleEvent& e : events)
    if (e.channel == 13) e.followChord = 1;
  const auto song = LoadedSong();
  double mpt = PlaybackState.PlayerMsPerTick.load();
  if (!(mpt > 0)) {
    const int us = PlaybackState.CurrentTempoUs.load() > 0 ? PlaybackState.CurrentTempoUs.load() : 500000;
    mpt = 60000.0 / std::max(20.0, 60000000.0 / us + PlaybackState.TempoOffsetBpm.load()) /
          (song->SongPpq > 0 ? song->SongPpq : 120);
  }
  const int ppq = song->SongPpq > 0 ? song->SongPpq : 120;
  // Tempo and chord are read before the reset below, so they are those of the moment the ending
  // was asked for.
  const int root = CurrentChord({PlaybackState.isPlaying.load() != 0, PlaybackState.SongTick.load(),
                                 PlaybackState.CurrentKey.load()}).root;
  PanicAndResetHome();
  SendRhythmPartMaps();
  plat::SleepMs(60);
  if (OpenMidiPort1()) {
    const MidiOutHandle p1 = Sound.MidiOutPort1.load();
    if (!events.empty()) {
      PlayFillEvents(p1, events, {false, false, false}, SystemRhythmClock());
      // Lets the last strokes ring before the notes are ended.
      plat::SleepMs(1800);
      for (int c : {6, 8, 9, 10, 11, 12, 13, 14}) SendShortMidi(p1, PackMidi(0xB0 | c, 123, 0));
    } else {
      // The built-in flourish: a snare roll, then kick, snare, crash and a bass note on the root.
      const double quarter = mpt * ppq;
      // An eighth of a quarter note, the quarter held between 260 and 1100 ms: 500 ms gives pauses
      // of 63 ms, and the limits give 33 and 138 ms.
      const unsigned pause = static_cast<unsigned>(std::lround(std::min(1100.0, std::max(260.0, quarter)) / 8));
      for (int v : {68, 80, 92, 104, 116}) {
        SendShortMidi(p1, PackMidi(0x9A, 38, v));
        plat::SleepMs(pause);
      }
      // The double remainder brings a negative root into 0 to 11: root 9 gives note 45, root -1
      // gives 47.
      const int bass = 36 + ((root % 12) + 12) % 12;
      SendShortMidi(p1, PackMidi(0x99, 36, 127));
      SendShortMidi(p1, PackMidi(0x99, 38, 127));
      SendShortMidi(p1, PackMidi(0x9B, 49, 127));
      SendShortMidi(p1, PackMidi(0x98, bass, 114));
      plat::SleepMs(150);
      SendShortMidi(p1, PackMidi(0x9B, 57, 112));
      plat::SleepMs(2000);
      SendShortMidi(p1, PackMidi(0x88, bass, 0));
    }
  }
  g_endingFlourishBusy = 0;
}

}  // namespace

void StartEndingFlourish() {
  if (g_endingFlourishBusy.load() || (!PlaybackState.isPlaying.load() && !CvtState.rhythm.load())) return;
  // The exchange decides: two calls can both pass the check above, but one of them finds the flag
  // already set here.
  if (g_endingFlourishBusy.exchange(1)) return;
  std::thread(PlayEndingFlourish).detach();
}
