/*
 * Starts songs, moves the loaded song to another tick and brings playback back to its idle state.
 * A start takes a time guard, then either joins the rhythm already running or prepares the song
 * and launches the player thread. A jump takes the move lock, stops the old run, silences the
 * ports, writes the new position and pause flags into PlaybackState and launches a new run. Those
 * fields have to be written between the two runs, because the threads share them.
 */
#include "playback/song_start.h"

#include "playback/rhythm_attach.h"

#include <mutex>
#include <thread>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "base/trace_log.h"
#include "platform/clock.h"
#include "playback/player.h"
#include "playback/song_screen.h"
#include "playback/services.h"
#include "playback/song_prep.h"
#include "songs/song_file_cache.h"
#include "songs/song_model.h"
#include "sound/send_trace.h"
#include "sound/services.h"

namespace {

constexpr uint32_t kStartGuardMs = 3000;

// Jumps and transitions: one at a time.
std::mutex g_moveMutex;

}  // namespace

// The caller must keep the returned lock alive for the whole move, since its destructor lets the
// next one in. The mutex is not recursive, so a thread that holds it must not call JumpToTick.
std::unique_lock<std::mutex> TryBeginMove() { return std::unique_lock(g_moveMutex, std::try_to_lock); }

void LoadAndPlay(const std::wstring& midi, const std::wstring& text) {
  const uint32_t now = plat::TimeGetTime();
  uint32_t guard = PlaybackState.SongStartGuardTime.load();
  // Accept the start only by taking the guard: two starts at once cannot both pass.
  for (;;) {
    // A guard of 0 means that no start is under way. The unsigned difference stays right when the
    // millisecond counter wraps: a guard of 0xFFFFFF00 and a time of 0x100 give 512 ms, which is
    // still refused.
    if (guard != 0 && now - guard < kStartGuardMs) {
      DebugLog(L"[SONG] 곡 시작 요청 무시 - 직전 곡이 아직 시작 중입니다(엔터 연타 보호)");
      return;
    }
    // A failed exchange reloads `guard`, so the next pass tests the time another start has just
    // written. A clock value of 0 is stored as 1, because 0 would read as free.
    if (PlaybackState.SongStartGuardTime.compare_exchange_weak(guard, now == 0 ? 1 : now)) break;
  }
  DebugLog(L"[SONG] LoadAndPlay 진입: " + midi + L"  rhythm=" + (CvtState.rhythm.load() ? L"1" : L"0"));
  ClearPendingAttach();
  TraceStopwatchStart(L"ALT+Z/엔터");
  if (TryAttachToRunningRhythm(midi, text)) return;
  // The diagnostics of a song start: the module loading up to the first note, the send load.
  StartPerfMonitor();
  ArmLoadTrace();
  // The song is read on a worker: a stop made since then ends the start, here or at the run's gate.
  uint32_t since = 0;
  // The loaded song is looked at only once the preparation has succeeded. Any failure along the
  // chain clears the guard, so the next Enter is taken at once instead of after 3 seconds.
  if (!PrepareSongForPlay(midi, text, &since) || LoadedSong()->SongEventList.empty() || !StartPlayMidiThread(since))
    PlaybackState.SongStartGuardTime = 0;
}

// The move lock is held until the return, so stopping, silencing and restarting count as one move.
bool JumpToTick(uint32_t t, bool preservePause, bool useLeadIn, bool cut) {
  std::unique_lock move = TryBeginMove();
  if (!move) {
    DebugLog(L"[JMP] 이전 이동이 아직 진행 중 - 이번 이동은 하지 않습니다");
    return false;
  }
  ClearCcCache();
  TraceStopwatchStart(preservePause && useLeadIn ? L"JUMP arrow+lead" : preservePause ? L"JUMP arrow" : L"JUMP F6");
  const bool paused = PlaybackState.paused.load() != 0;
  TraceLog(L"[JMP] target=%u preservePause=%d useLeadIn=%d playing=%d paused=%d\n", t, preservePause ? 1 : 0,
           useLeadIn ? 1 : 0, PlaybackState.isPlaying.load() ? 1 : 0, paused ? 1 : 0);
  if (PlaybackState.isPlaying.load() || PlaybackState.PlayerThreadAlive.load()) {
    if (!paused && !preservePause && !cut) FadeOutVolumes();
    TraceStopwatchLap(L"fade");
    // When the old run does not end in time, the jump gives up before it has written any position
    // or pause field.
    const bool ended = StopPlayer(500);
    TraceStopwatchLap(L"thread stop");
    if (!ended) {
      DebugLog(L"[JMP] 재생이 0.5초 안에 끝나지 않아 이동하지 않습니다");
      return false;
    }
  }
  const bool rhythm = CvtState.rhythm.load() != 0;
  // These channels, counted from 0, are left alone on port 1 while the rhythm runs, so that a jump
  // in the song does not cut the accompaniment.
  auto rhythmChannel = [](int c) { return c == 6 || (c >= 8 && c <= 12) || c == 14; };
  if (preservePause || cut || paused) {
    if (MidiOutHandle p1 = Sound.MidiOutPort1.load())
      for (int c = 0; c < 16; ++c)
        if (!rhythm || !rhythmChannel(c)) {
          // Controller 120 cuts sounding notes without their release, and controller 64 at 0 lifts
          // the sustain pedal.
          SendShortMidi(p1, PackMidi(0xB0 | c, 120, 0));
          SendShortMidi(p1, PackMidi(0xB0 | c, 64, 0));
        }
    if (MidiOutHandle p2 = Sound.MidiOutPort2.load())
      for (int c = 0; c < 16; ++c) {
        SendShortMidi(p2, PackMidi(0xB0 | c, 120, 0));
        SendShortMidi(p2, PackMidi(0xB0 | c, 64, 0));
      }
    TraceStopwatchLap(L"allsoundoff");
  }
  if (OpenMidiPort1()) {
    for (MidiOutHandle h : {Sound.MidiOutPort1.load(), Sound.MidiOutPort2.load()}) {
      if (!h) continue;
      // The softer all-notes-off goes out on every kind of jump. The channels listed are exactly
      // those `rhythmChannel` rejects, here applied to both ports.
      for (int c = 0; c < 16; ++c)
        if (!rhythm || c <= 5 || c == 7 || c == 13 || c == 15) SendShortMidi(h, PackMidi(0xB0 | c, 123, 0));
    }
    TraceStopwatchLap(L"panic");
  }
  std::vector<int> all(16);
  for (int c = 0; c < 16; ++c) all[c] = c;
  ResendChannelVolumes(all, false);
  TraceStopwatchLap(L"restore vol");
  const int ppq = LoadedSong()->SongPpq > 0 ? LoadedSong()->SongPpq : 120;
  const uint32_t lead = useLeadIn ? static_cast<uint32_t>(ppq * 0.5) : 0;
  // With 480 ticks per quarter the lead is 240, so a jump to 1000 starts at 760. A target of 200
  // starts at 0, where the plain unsigned subtraction would wrap.
  const uint32_t start = t > lead ? t - lead : 0;
  PlaybackState.skipToTick = start;
  PlaybackState.skipToTickSet = 1;
  if (rhythm) PlaybackState.ResyncContinuous = 1;
  PlaybackState.SongTick = start;
  PlaybackState.ResyncRequested = 1;
  StampTickPosition(start);
  PlaybackState.SkipStartMuteOnce = (preservePause || cut) ? 1 : 0;
  // The new run starts paused only if the old one was paused and no resume was asked for.
  // ResumeAfterJump is cleared next, so it counts for one jump.
  PlaybackState.StartPaused = (!PlaybackState.ResumeAfterJump.load() && paused) ? 1 : 0;
  PlaybackState.ResumeAfterJump = 0;
  // The pause state of the run about to start holds from now on, not from its start-up: a jump
  // made before that (ALT+Z at once after a resume) would otherwise read the old pause and start
  // its run paused.
  PlaybackState.paused = PlaybackState.StartPaused.load();
  PlaybackState.SetupAlreadySent = 1;
  const bool started = StartPlayMidiThread();
  TraceStopwatchLap(L"thread start");
  return started;
}

// The defaults are written first and stay when there are fewer than three colons. "12:5:-2:1"
// gives tempo +5, key -2 and mode 1. A mode above 2 becomes 0.
void ParseNextSongArgs(std::wstring_view args) {
  PlaybackState.NextSongKeyMode = -1;
  PlaybackState.NextSongTempoOffset = 0;
  PlaybackState.NextSongKeyOffset = 0;
  size_t colons[3];
  size_t found = 0;
  for (size_t i = 0; i < args.size() && found < 3; ++i)
    if (args[i] == L':') colons[found++] = i;
  if (found < 3) return;
  const int tempo = LeadingInt(args.substr(colons[0] + 1, colons[1] - colons[0] - 1));
  const int key = LeadingInt(args.substr(colons[1] + 1, colons[2] - colons[1] - 1));
  int mode = LeadingInt(args.substr(colons[2] + 1));
  if (mode > 2) mode = 0;
  PlaybackState.NextSongTempoOffset = tempo;
  PlaybackState.NextSongKeyOffset = key;
  PlaybackState.NextSongKeyMode = mode;
}

// The player and the rhythm are stopped before the channels are silenced, so that neither adds
// notes behind the panic. The home screen is posted after the state is reset.
void PanicAndResetHome() {
  StopPlayer(500);
  StopCvtRhythm();
  if (OpenMidiPort1()) {
    PlaybackState.LastPlayedValid = 0;
    PanicAllChannels();
  }
  PlaybackState.paused = 0;
  CvtState.FillStarted = 0;
  CvtState.CvtOwnsChannels = 0;
  PlaybackState.Solo1Mute = 0;
  PlaybackState.Solo2Mute = 0;
  PlaybackState.SongTick = 0;
  PlaybackState.MedleyItemIndex = -1;
  PlaybackState.MedleySegmentEndTick = 0;
  if (!Settings.keepAdjust) {
    PlaybackState.CurrentKey = 0;
    PlaybackState.SongBaseKey = 0;
  }
  PostHomeScreen();
  DebugLog(L"[SONG] 정지 - 초기화면으로 돌아갑니다");
}
