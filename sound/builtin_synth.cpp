// FluidSynth bound at run time, standing in for the MIDI ports as a GS-like module.
#include "sound/builtin_synth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "base/debug_log.h"
#include "base/player_signals.h"
#include "base/realtime_thread.h"
#include "base/settings/app_settings.h"
#include "base/test_switches.h"
#include "base/text.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/handoff_queue.h"
#include "platform/memory.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/realtime.h"
#include "platform/synth_library.h"
#include "sound/synth_clock.h"


namespace {

// The library's types stay opaque; only the calls we make are declared here.
struct FluidSettings;
struct FluidSynth;
struct FluidDriver;

struct FluidApi {
  // required
  FluidSettings* (*new_settings)() = nullptr;
  int (*settings_setstr)(FluidSettings*, const char*, const char*) = nullptr;
  int (*settings_setint)(FluidSettings*, const char*, int) = nullptr;
  FluidSynth* (*new_synth)(FluidSettings*) = nullptr;
  FluidDriver* (*new_audio_driver)(FluidSettings*, FluidSynth*) = nullptr;
  int (*sfload)(FluidSynth*, const char*, int) = nullptr;
  int (*noteon)(FluidSynth*, int, int, int) = nullptr;
  int (*noteoff)(FluidSynth*, int, int) = nullptr;
  int (*cc)(FluidSynth*, int, int, int) = nullptr;
  int (*program_change)(FluidSynth*, int, int) = nullptr;
  // optional
  int (*channel_pressure)(FluidSynth*, int, int) = nullptr;
  int (*key_pressure)(FluidSynth*, int, int, int) = nullptr;
  // the program's own rendering: into a file, or inside the audio driver's callback
  int (*write_s16)(FluidSynth*, int, void*, int, int, void*, int, int) = nullptr;
  int (*synth_process)(FluidSynth*, int, int, float**, int, float**) = nullptr;
  FluidDriver* (*new_audio_driver2)(FluidSettings*, int (*)(void*, int, int, float**, int, float**), void*) = nullptr;
  int (*settings_getint)(FluidSettings*, const char*, int*) = nullptr;
  int (*settings_getnum)(FluidSettings*, const char*, double*) = nullptr;
  int (*settings_setnum)(FluidSettings*, const char*, double) = nullptr;
  int (*pitch_bend)(FluidSynth*, int, int) = nullptr;
  int (*sysex)(FluidSynth*, const char*, int, char*, int*, int*, int) = nullptr;
  int (*system_reset)(FluidSynth*) = nullptr;
  int (*set_channel_type)(FluidSynth*, int, int) = nullptr;
  int (*reverb_on)(FluidSynth*, int, int) = nullptr;
  int (*chorus_on)(FluidSynth*, int, int) = nullptr;
  int (*reverb_roomsize)(FluidSynth*, int, double) = nullptr;
  int (*reverb_damp)(FluidSynth*, int, double) = nullptr;
  int (*reverb_width)(FluidSynth*, int, double) = nullptr;
  int (*reverb_level)(FluidSynth*, int, double) = nullptr;
  int (*chorus_nr)(FluidSynth*, int, int) = nullptr;
  int (*chorus_level)(FluidSynth*, int, double) = nullptr;
  int (*chorus_speed)(FluidSynth*, int, double) = nullptr;
  int (*chorus_depth)(FluidSynth*, int, double) = nullptr;
  int (*set_reverb)(FluidSynth*, double, double, double, double) = nullptr;
  int (*set_chorus)(FluidSynth*, int, double, double, double, int) = nullptr;
  int (*sfunload)(FluidSynth*, int, int) = nullptr;
  void* (*channel_preset)(FluidSynth*, int) = nullptr;
  int (*preset_banknum)(void*) = nullptr;
  int (*preset_num)(void*) = nullptr;
  int (*active_voice_count)(FluidSynth*) = nullptr;
  // for freeing a failed start
  void (*delete_settings)(FluidSettings*) = nullptr;
  void (*delete_synth)(FluidSynth*) = nullptr;
  void (*delete_audio_driver)(FluidDriver*) = nullptr;
};

constexpr int kDrumChannelType = 1;
constexpr int kMelodicChannelType = 0;

std::mutex g_startMu;   // the render file's name
void* g_library = nullptr;  // the synthesizer library, kept for the run once loaded (loader thread)
FluidApi g_api;         // bound with the library before the first start; read-only while one runs
std::wstring& g_renderFile = *new std::wstring;  // tests: the "file" driver into this file

// One synthesizer object with what belongs to it alone.
struct SynthObjects {
  FluidSettings* settings = nullptr;
  FluidSynth* synth = nullptr;
  FluidDriver* driver = nullptr;  // the library's own output that renders this synthesizer
  int fontId = -1;
};
// The synthesizer's own lock: held while a block is rendered, while a message goes in at once,
// and while a newly loaded synthesizer takes over, so that the old one is never used after it.
std::mutex& g_renderMu = *new std::mutex;
std::atomic<FluidSynth*> g_synth{nullptr};  // the playing synthesizer (changed under g_renderMu)
SynthObjects g_current;                     // its objects (changed under g_renderMu)
// The output that calls back into the program for every block, made with the first start and
// kept for the run, as are the settings it was made with.
FluidDriver* g_outputDriver = nullptr;
FluidSettings* g_outputSettings = nullptr;
std::string& g_driverName = *new std::string;  // the audio driver that opened at the start

std::mutex g_textMu;
// Never destroyed, as the synthesizer and its threads run to the end of the process.
std::wstring& g_status = *new std::wstring;      // SynthStatusText
// The last start failed, so nothing sounds without a MIDI device: no library, no audio output, no
// SoundFont it could read.
std::atomic<bool> g_cannotSound{false};
std::wstring& g_loadedName = *new std::wstring;  // LoadedSoundFont file name

std::mutex g_fxMu;
SynthGsEffects g_fx;         // SynthGsEffectState

// ---- Messages on the sample clock ----------------------------------------------------------
// Short messages and SysEx wait here with their send time until the audio thread reaches their
// frame (SynthSampleClock); senders never wait on the audio thread. One queue for both keeps the
// order of sending: a note or program change sent just before a GS reset takes effect before it.
// Used once the program renders the synthesizer itself (its file output, or an audio driver that
// calls back into the program).
constexpr size_t kInlineSysEx = 32;  // GS parameter messages fit; longer ones go to the heap
struct TimedMessage {
  uint64_t sentUs = 0;
  bool takeOver = false;  // not a message: the SoundFont waiting in g_incoming takes over here
  uint8_t channel = 0, status = 0, data1 = 0, data2 = 0;  // SysEx: channel = port index
  uint32_t sysexLength = 0;                               // 0: a short message
  uint8_t sysex[kInlineSysEx] = {};
  uint8_t* longSysex = nullptr;                           // new[]-ed, freed once applied
  const uint8_t* SysExBytes() const { return longSysex ? longSysex : sysex; }
};
HandoffQueue<TimedMessage, 16384>& g_timed = *new HandoffQueue<TimedMessage, 16384>;  // never destroyed: the audio thread runs to the end
std::atomic<bool> g_onSampleClock{false};
std::atomic<uint64_t> g_timedPushed{0}, g_timedApplied{0};  // messages queued and applied so far
SynthSampleClock* g_clock = nullptr;        // the audio thread's, made before it starts
std::atomic<double> g_stallMs{0};           // benchmarks: the next file block is rendered this late
constexpr int kFilePeriodFrames = 441;      // 10 ms at 44,100 Hz
// The file output has no listener waiting: its look-ahead also covers a sender held up by the
// system for up to 25 ms (the player moves its clock only past 30 ms).
constexpr double kFileLookAheadMs = kFilePeriodFrames / 44.1 + 25.0;

void ApplyShort(FluidSynth* s, int ch, uint8_t status, uint8_t d1, uint8_t d2) {
  switch (status & 0xF0) {
    case 0x90:
      if (d2 > 0)
        g_api.noteon(s, ch, d1, d2);
      else
        g_api.noteoff(s, ch, d1);
      break;
    case 0x80: g_api.noteoff(s, ch, d1); break;
    case 0xA0:
      if (g_api.key_pressure) g_api.key_pressure(s, ch, d1, d2);
      break;
    case 0xB0: g_api.cc(s, ch, d1, d2); break;
    case 0xC0: g_api.program_change(s, ch, d1); break;
    case 0xD0:
      if (g_api.channel_pressure) g_api.channel_pressure(s, ch, d1);
      break;
    case 0xE0:
      if (g_api.pitch_bend) g_api.pitch_bend(s, ch, d2 * 128 + d1);
      break;
    default: break;
  }
}

void ApplySysEx(FluidSynth* s, int port, const uint8_t* bytes, size_t length);
void ApplyEffectsOn(FluidSynth* s);

// ---- A SoundFont taking over at its place in what was sent ---------------------------------
// A new SoundFont's synthesizer takes over at a point of the message queue: what was sent before
// (a song's last notes, its note-offs) goes to the one that played, what is sent after to the new
// one. The one that played is then rendered beside it, with nothing more sent to it, until its
// ringing notes and their reverb have sounded out, so that a song's end keeps its tail.
// All of it under g_renderMu.
SynthObjects g_incoming;  // waits for its take-over in the queue
struct Fading {
  SynthObjects objects;
  int64_t framesLeft = 0;   // rendered this long at most (a note held by the pedal never ends)
  int64_t quietFrames = 0;  // how long it has had no voice
  bool over = false;        // no longer rendered; the loader thread frees it
};
std::vector<Fading>& g_fading = *new std::vector<Fading>;
constexpr double kFadeMostSeconds = 8;    // the longest tail let ring
constexpr double kFadeAfterVoicesSeconds = 1.5;  // the reverb after the last voice
constexpr double kFadeBlindSeconds = 3;   // a library that cannot count its voices

// The take-over in the queue has come (audio thread).
void TakeOverNow() {
  if (!g_incoming.synth) return;  // a newer SoundFont took over meanwhile
  const double rate = g_clock ? g_clock->Rate() : 44100.0;
  const double most = g_api.active_voice_count ? kFadeMostSeconds : kFadeBlindSeconds;
  if (g_current.synth) g_fading.push_back({g_current, static_cast<int64_t>(most * rate)});
  g_current = g_incoming;
  g_incoming = SynthObjects{};
  g_synth.store(g_current.synth, std::memory_order_release);
}

// After each block: a fading synthesizer whose voices have ended (and their reverb with them), or
// that has rung as long as a tail may, is no longer rendered.
void CountFading(int frames) {
  const double rate = g_clock ? g_clock->Rate() : 44100.0;
  for (Fading& f : g_fading) {
    if (f.over) continue;
    f.framesLeft -= frames;
    if (g_api.active_voice_count) {
      f.quietFrames = g_api.active_voice_count(f.objects.synth) > 0 ? 0 : f.quietFrames + frames;
      if (f.quietFrames >= static_cast<int64_t>(kFadeAfterVoicesSeconds * rate)) f.over = true;
    }
    if (f.framesLeft <= 0) f.over = true;
  }
}

void ApplyTimed(FluidSynth* s, TimedMessage& m) {
  if (m.takeOver) {
    TakeOverNow();
    return;
  }
  if (m.sysexLength == 0) {
    ApplyShort(s, m.channel, m.status, m.data1, m.data2);
    return;
  }
  ApplySysEx(s, m.channel, m.SysExBytes(), m.sysexLength);
  delete[] m.longSysex;
  m.longSysex = nullptr;
}

// Queues a message with the calling thread's send time; false when the queue is full (the audio
// thread has stopped) or the synthesizer renders on its own.
bool QueueTimed(TimedMessage& m);

// Renders one block of `frames` frames in pieces, applying every waiting message at its frame
// between the pieces (g_renderMu held). `render(synth, from, count, mix)` renders frames
// [from, from + count) of the block from that synthesizer, added to what is there when `mix`:
// the playing one first, then each one still fading.
template <class Render>
void RenderBlock(int frames, Render&& render) {
  g_clock->BeginBlock(plat::NowUs());
  int done = 0;
  while (done < frames) {
    int until = frames;
    while (TimedMessage* m = g_timed.Front()) {
      const int64_t at = g_clock->OffsetInBlock(m->sentUs);
      if (at > done) {
        until = static_cast<int>(std::min<int64_t>(at, frames));
        break;
      }
      ApplyTimed(g_synth.load(std::memory_order_relaxed), *m);
      g_timed.PopFront();
      g_timedApplied.fetch_add(1, std::memory_order_release);
    }
    if (until > done) {
      render(g_synth.load(std::memory_order_relaxed), done, until - done, false);
      for (const Fading& f : g_fading)
        if (!f.over) render(f.objects.synth, done, until - done, true);
    }
    done = until;
  }
  CountFading(frames);
  g_clock->EndBlock(frames);
}

int AudioCallback(void*, int len, int nfx, float** fx, int nout, float** out) {
  std::lock_guard render(g_renderMu);
  if (!g_synth.load(std::memory_order_acquire) || len <= 0) return 0;
  int result = 0;
  // The library adds what it renders to the buffers, which the driver gave cleared: the synthesizers
  // still fading are mixed in the same way.
  RenderBlock(len, [&](FluidSynth* s, int from, int count, bool) {
    float* fxAt[64];
    float* outAt[64];
    const int nf = std::min(nfx, 64), no = std::min(nout, 64);
    for (int i = 0; i < nf; ++i) fxAt[i] = fx[i] ? fx[i] + from : nullptr;
    for (int i = 0; i < no; ++i) outAt[i] = out[i] ? out[i] + from : nullptr;
    if (g_api.synth_process(s, count, nf, fxAt, no, outAt) != 0) result = -1;
  });
  return result;
}

// The file output: raw 16-bit stereo, one period every 10 ms of the wall clock. A period rendered
// late (the thread was held up) is followed by the missed ones at once, so the file keeps the
// wall clock's length and every message its place.
void FileRenderThread(std::FILE* file) {
  std::string refused;
  EnterRealtimeThread(35, &refused);
  int16_t buffer[kFilePeriodFrames * 2];
  int16_t tail[kFilePeriodFrames * 2];
  const double start = plat::NowMs();
  for (uint64_t period = 0;; ++period) {
    plat::SleepUntilMs(start + static_cast<double>(period) * 10.0);
    if (const double stall = g_stallMs.exchange(0); stall > 0) plat::SleepMs(static_cast<unsigned>(stall));
    {
      std::lock_guard render(g_renderMu);
      RenderBlock(kFilePeriodFrames, [&](FluidSynth* s, int from, int count, bool mix) {
        int16_t* at = buffer + 2 * from;
        if (!mix) {
          g_api.write_s16(s, count, at, 0, 2, at, 1, 2);
          return;
        }
        g_api.write_s16(s, count, tail, 0, 2, tail, 1, 2);
        for (int i = 0; i < 2 * count; ++i) at[i] = static_cast<int16_t>(std::clamp(at[i] + tail[i], -32768, 32767));
      });
    }
    std::fwrite(buffer, sizeof buffer, 1, file);
    std::fflush(file);
  }
}

void SetStatus(const std::wstring& text) {
  std::lock_guard lock(g_textMu);
  g_status = text;
}

template <class F>
void Bind(F& fn, const char* name) {
  fn = reinterpret_cast<F>(plat::LibrarySymbol(g_library, name));
}

// Binds the functions of the loaded library; returns the first required one it lacks (empty when
// it has them all).
std::string BindApi() {
  FluidApi a;
  g_api = a;
  std::string missing;
  auto Need = [&missing](auto& fn, const char* name) {
    Bind(fn, name);
    if (!fn && missing.empty()) missing = name;
  };
  Need(g_api.new_settings, "new_fluid_settings");
  Need(g_api.settings_setstr, "fluid_settings_setstr");
  Need(g_api.settings_setint, "fluid_settings_setint");
  Need(g_api.new_synth, "new_fluid_synth");
  Need(g_api.new_audio_driver, "new_fluid_audio_driver");
  Need(g_api.sfload, "fluid_synth_sfload");
  Need(g_api.noteon, "fluid_synth_noteon");
  Need(g_api.noteoff, "fluid_synth_noteoff");
  Need(g_api.cc, "fluid_synth_cc");
  Need(g_api.program_change, "fluid_synth_program_change");
  Bind(g_api.settings_setnum, "fluid_settings_setnum");
  Bind(g_api.channel_pressure, "fluid_synth_channel_pressure");
  Bind(g_api.key_pressure, "fluid_synth_key_pressure");
  Bind(g_api.write_s16, "fluid_synth_write_s16");
  Bind(g_api.synth_process, "fluid_synth_process");
  Bind(g_api.new_audio_driver2, "new_fluid_audio_driver2");
  Bind(g_api.settings_getint, "fluid_settings_getint");
  Bind(g_api.settings_getnum, "fluid_settings_getnum");
  Bind(g_api.pitch_bend, "fluid_synth_pitch_bend");
  Bind(g_api.sysex, "fluid_synth_sysex");
  Bind(g_api.system_reset, "fluid_synth_system_reset");
  Bind(g_api.set_channel_type, "fluid_synth_set_channel_type");
  Bind(g_api.reverb_on, "fluid_synth_reverb_on");
  Bind(g_api.chorus_on, "fluid_synth_chorus_on");
  Bind(g_api.reverb_roomsize, "fluid_synth_set_reverb_group_roomsize");
  Bind(g_api.reverb_damp, "fluid_synth_set_reverb_group_damp");
  Bind(g_api.reverb_width, "fluid_synth_set_reverb_group_width");
  Bind(g_api.reverb_level, "fluid_synth_set_reverb_group_level");
  Bind(g_api.chorus_nr, "fluid_synth_set_chorus_group_nr");
  Bind(g_api.chorus_level, "fluid_synth_set_chorus_group_level");
  Bind(g_api.chorus_speed, "fluid_synth_set_chorus_group_speed");
  Bind(g_api.chorus_depth, "fluid_synth_set_chorus_group_depth");
  Bind(g_api.set_reverb, "fluid_synth_set_reverb");
  Bind(g_api.set_chorus, "fluid_synth_set_chorus");
  Bind(g_api.sfunload, "fluid_synth_sfunload");
  Bind(g_api.channel_preset, "fluid_synth_get_channel_preset");
  Bind(g_api.preset_banknum, "fluid_preset_get_banknum");
  Bind(g_api.preset_num, "fluid_preset_get_num");
  Bind(g_api.active_voice_count, "fluid_synth_get_active_voice_count");
  Bind(g_api.delete_settings, "delete_fluid_settings");
  Bind(g_api.delete_synth, "delete_fluid_synth");
  Bind(g_api.delete_audio_driver, "delete_fluid_audio_driver");
  return missing;
}

std::filesystem::path SynthDir() { return plat::RealPath(L"<root>/synth"); }

// Loads the library once: the synth folder's candidates in order, then the system's. A failure
// is told in the loader's own words.
bool LoadLibraryOnce() {
  if (g_library) return true;
  std::vector<std::filesystem::path> files = plat::SynthLibraryFiles(SynthDir());
  plat::LibraryLoadError last;
  bool triedAny = false;
  for (const auto& file : files) {
    triedAny = true;
    plat::LibraryLoadError err;
    std::wstring name = Utf8ToWide(file.filename().string());
    if (void* lib = plat::LoadLibraryFile(file.string(), &err)) {
      g_library = lib;
      DebugLog(L"내장음원: 라이브러리 로드 성공 - " + name);
      return true;
    }
    DebugLog(L"내장음원: 라이브러리 로드 실패 - " + name + L": " + Utf8ToWide(err.message));
    last = err;
  }
  plat::LibraryLoadError sysErr;
  if (void* lib = plat::LoadLibraryFile(plat::kSystemSynthLibrary, &sysErr)) {
    g_library = lib;
    DebugLog(L"내장음원: 라이브러리 로드 성공 - " + Utf8ToWide(plat::kSystemSynthLibrary));
    return true;
  }
  const std::wstring system = Utf8ToWide(plat::kSystemSynthLibrary);
  if (!triedAny) {
    SetStatus(Utf8ToWide(SynthDir().string()) + L" 폴더에 fluidsynth 라이브러리가 없고 시스템의 " + system +
              L"도 열 수 없습니다 (libfluidsynth3 패키지 필요): " + Utf8ToWide(sysErr.message));
  } else if (last.code == 193) {
    SetStatus(L"fluidsynth 라이브러리의 아키텍처가 이 프로그램과 다릅니다 - 같은 아키텍처용 빌드가 필요합니다: " +
              Utf8ToWide(last.message));
  } else if (last.code == 126) {
    SetStatus(L"fluidsynth 라이브러리가 쓰는 다른 공유 라이브러리가 없습니다 - 함께 설치해야 합니다: " +
              Utf8ToWide(last.message));
  } else {
    SetStatus(L"fluidsynth 라이브러리 로드 실패: " + Utf8ToWide(last.message));
  }
  return false;
}

// A SoundFont setting must be a bare file name of the synth folder.
bool IsBareFileName(std::wstring_view name) {
  return !name.empty() && name.find_first_of(L"/\\:") == std::wstring_view::npos && name != L"." &&
         name != L"..";
}

// What the operator reads when no SoundFont can be played: none anywhere, or only files the library
// could not read (`passedOver`, named); then where to put one and which packages have one.
std::wstring NoSoundFontText(const std::wstring& passedOver) {
  const std::wstring cause = passedOver.empty()
                                 ? std::wstring(L"사운드폰트(.sf2)가 없습니다")
                                 : L"사운드폰트 로드 실패 - " + passedOver + L" (읽을 수 없는 파일이라 건너뜀)";
  return cause + L" - " + Utf8ToWide(SynthDir().string()) +
         L" 폴더에 사운드폰트(.sf2)를 넣거나 timgm6mb-soundfont 또는 fluid-soundfont-gm 패키지를 설치해주세요";
}


// What the operator reads when the synthesizer has nothing to play on: the cause and the remedy.
std::wstring NoAudioOutputText() {
  return L"오디오 출력 장치나 사운드 서버(PipeWire/PulseAudio/ALSA)를 열지 못했습니다 - 스피커나 헤드폰을 "
         L"연결하거나 사운드 서버를 켠 뒤 CTRL+I 에서 내장음원을 다시 고르세요";
}


// The library opens the SoundFont by name itself: it is given the file held open here, so that
// its open never waits on a FIFO or a device. -1 when the file is not a regular file.
int LoadSoundFontFile(FluidSynth* synth, const std::filesystem::path& file) {
  const plat::HeldRegularFile held(file);
  return held.ok() ? g_api.sfload(synth, held.LibraryName().c_str(), 1) : -1;
}

// Frees a synthesizer's objects: the output that renders it first, then the synthesizer with its
// SoundFont, then its settings unless the program's output was made with them.
void FreeObjects(SynthObjects& o) {
  if (o.driver && g_api.delete_audio_driver) g_api.delete_audio_driver(o.driver);
  if (o.synth) {
    if (g_api.delete_synth) g_api.delete_synth(o.synth);
    else if (g_api.sfunload && o.fontId >= 0) g_api.sfunload(o.synth, o.fontId, 1);
  }
  if (o.settings && o.settings != g_outputSettings && g_api.delete_settings) g_api.delete_settings(o.settings);
  o = SynthObjects{};
}

bool Fail(const std::wstring& text, SynthObjects& built) {
  g_cannotSound.store(true);
  SetStatus(text);
  DebugLog(L"내장음원: " + text);
  FreeObjects(built);
  return false;
}

void SetDrumChannelsOn(FluidSynth* s) {
  if (!s || !g_api.set_channel_type) return;
  for (int ch : {9, 10, 11, 12, 25, 26, 27, 28}) {
    g_api.set_channel_type(s, ch, kDrumChannelType);
    g_api.program_change(s, ch, 0);
  }
}

// A reset sent to port 2 resets port 2's module only: the synthesizer's channels 16 to 31 go back
// to their reset state (sounds off, controllers, bank, program, levels, drum parts), while port 1's
// channels and the shared effects stay as they are.
void ResetPortTwoChannels(FluidSynth* s) {
  for (int ch = 16; ch < 32; ++ch) {
    g_api.cc(s, ch, 120, 0);
    g_api.cc(s, ch, 121, 0);
    const bool drum = ch >= 25 && ch <= 28;
    if (g_api.set_channel_type) g_api.set_channel_type(s, ch, drum ? kDrumChannelType : kMelodicChannelType);
    g_api.cc(s, ch, 0, 0);
    g_api.cc(s, ch, 32, 0);
    g_api.program_change(s, ch, 0);
    g_api.cc(s, ch, 7, 100);
    g_api.cc(s, ch, 10, 64);
    g_api.cc(s, ch, 91, 40);
    g_api.cc(s, ch, 93, 0);
    if (g_api.pitch_bend) g_api.pitch_bend(s, ch, 8192);
  }
}

}  // namespace

std::vector<std::filesystem::path> SoundFontFiles() { return plat::SoundFontFilesIn(SynthDir()); }

std::wstring SoundFontShownName(const std::filesystem::path& file) { return Utf8ToWide(file.filename().string()); }

std::vector<std::filesystem::path> SoundFontFilesShownAs(std::wstring_view name) {
  std::vector<std::filesystem::path> out;
  for (auto& file : SoundFontFiles())
    if (SoundFontShownName(file) == name) out.push_back(std::move(file));
  return out;
}

std::filesystem::path SoundFontPath(std::wstring_view name) {
  if (!IsBareFileName(name)) return {};
  std::filesystem::path p = plat::RealPath(L"<root>/synth/" + std::wstring(name));
  std::error_code ec;
  if (!p.empty() && std::filesystem::is_regular_file(p, ec)) return p;
  // A name not in UTF-8 on the disk reaches the page and the settings as it is shown.
  std::vector<std::filesystem::path> shown = SoundFontFilesShownAs(name);
  return shown.size() == 1 ? shown.front() : std::filesystem::path();
}

std::wstring GetSynthStatusText() {
  std::lock_guard lock(g_textMu);
  return g_status;
}

std::wstring LoadedSoundFontName() {
  std::lock_guard lock(g_textMu);
  return g_loadedName;
}

SynthGsEffects GetSynthGsEffects() {
  std::lock_guard lock(g_fxMu);
  return g_fx;
}

void SetSynthRenderFile(std::wstring_view path) {
  std::lock_guard lock(g_startMu);
  g_renderFile = path;
}

bool SynthCannotSound() { return Sound.BuiltInSynthState.load() == -1 && g_cannotSound.load(); }

void ResetBuiltInSynthFailure() {
  int failed = -1;
  Sound.BuiltInSynthState.compare_exchange_strong(failed, 0);
}

namespace {

// ---- The loader thread ------------------------------------------------------------------------
// A start, or a new SoundFont for the running synthesizer, is loaded here into a synthesizer object
// of its own, which takes over whole (Install) once ready: the one playing before plays on until
// then, and the window thread never waits for a load.

struct LoadRequest {
  bool start = false;  // a start, else a SoundFont for the running synthesizer
  std::wstring font;
  uint64_t id = 0;
  SynthLoadDone done;  // run on the loader thread when it has ended
};
std::mutex& g_loadMu = *new std::mutex;  // never destroyed, like the loader thread
std::condition_variable& g_loadCv = *new std::condition_variable;
std::optional<LoadRequest>& g_nextLoad = *new std::optional<LoadRequest>;  // not begun yet
uint64_t g_newestLoad = 0;       // the id of the newest request
bool g_startUnderway = false;    // a start asked for and not ended
bool g_loaderRuns = false;
// What the window thread runs once the start under way has ended.
std::vector<std::function<void()>>& g_startWaiters = *new std::vector<std::function<void()>>;
// A SoundFont loaded while a song or the rhythm played: its synthesizer waits, ready, and takes
// over once playback stops, so that the song goes on with the sound it began with.
SynthObjects g_waiting;
std::wstring& g_waitingName = *new std::wstring;
// Synthesizer objects no longer wanted, freed by the loader thread: freeing a large SoundFont
// takes long, and the thread that let it go (the player's, the window's) must not wait for it.
std::vector<SynthObjects>& g_toFree = *new std::vector<SynthObjects>;

// A song's run or the rhythm engine is under way: a new SoundFont now would change the sound in
// the middle of what plays.
bool SomethingPlays() {
  const PlayerSignals& p = Player();
  return p.songPlaying() || p.songRunAlive() || p.rhythmRunning();
}

// Hands objects to the loader thread to free (g_loadMu held).
void FreeLaterLocked(SynthObjects& objects) {
  if (objects.synth || objects.settings || objects.driver) g_toFree.push_back(objects);
  objects = SynthObjects{};
}

// The settings of a new synthesizer object, alike for every one, so that one made for a new
// SoundFont sounds and renders as the one before.
FluidSettings* NewSettings(const std::wstring& renderFile) {
  FluidSettings* st = g_api.new_settings();
  if (!st) return nullptr;
  g_api.settings_setint(st, "synth.midi-channels", 32);
  g_api.settings_setstr(st, "synth.midi-bank-select", "gs");
  g_api.settings_setint(st, "synth.polyphony", 256);
  if (g_api.settings_setnum) g_api.settings_setnum(st, "synth.gain", Settings.synthGain / 100.0);
  if (Settings.synthPeriodSize > 0) g_api.settings_setint(st, "audio.period-size", Settings.synthPeriodSize);
  if (Settings.synthPeriods > 0) g_api.settings_setint(st, "audio.periods", Settings.synthPeriods);
  if (!renderFile.empty() && SynthAudioSwitch() != "none") {
    if (g_api.settings_setnum) g_api.settings_setnum(st, "synth.sample-rate", 44100.0);
    if (!g_api.write_s16) {
      g_api.settings_setstr(st, "audio.file.name", WideToUtf8(renderFile).c_str());
      g_api.settings_setstr(st, "audio.file.type", "raw");
      // The file driver renders one period per whole millisecond tick of its timer: a period of
      // exactly 10 ms keeps the file on the wall clock, so a song's audio lasts as long as the song.
      g_api.settings_setint(st, "audio.period-size", kFilePeriodFrames);
    }
  }
  return st;
}

std::wstring RenderFile() {
  std::lock_guard lock(g_startMu);
  if (g_renderFile.empty()) g_renderFile = Utf8ToWide(SynthFileSwitch());
  return g_renderFile;
}

// The newly loaded synthesizer takes over whole (g_loadMu held): made ready first, while nobody
// else uses it, then put in by a pointer exchange under the synthesizer's lock, so that the audio
// thread never waits on the change. Where the program renders, and `inTurn`, the exchange is a
// take-over in the message queue: the audio thread makes it at its place among what was sent, and
// lets the one before ring out beside it (TakeOverNow). Otherwise it is made at once, and the one
// before, which nothing renders or sends to any more, goes to the loader thread to be freed.
void Install(SynthObjects& built, const std::wstring& fontName, bool inTurn) {
  SetDrumChannelsOn(built.synth);
  ApplyEffectsOn(built.synth);
  SynthObjects old, overtaken;
  {
    std::lock_guard render(g_renderMu);
    // A take-over still on its way in the queue gives way to this one.
    overtaken = g_incoming;
    g_incoming = SynthObjects{};
    bool queued = false;
    if (inTurn && g_onSampleClock.load(std::memory_order_acquire)) {
      g_fading.reserve(g_fading.size() + 8);  // the audio thread adds to it without allocating
      g_incoming = built;
      TimedMessage m;
      m.takeOver = true;
      queued = QueueTimed(m);
      if (!queued) g_incoming = SynthObjects{};  // a full queue: the audio thread has stopped
    }
    if (!queued) {
      old = g_current;
      g_current = built;
      g_synth.store(built.synth, std::memory_order_release);
    }
  }
  built = SynthObjects{};
  {
    std::lock_guard t(g_textMu);
    g_loadedName = fontName;
  }
  FreeLaterLocked(old);
  FreeLaterLocked(overtaken);
}

// A take-over waits in the queue, or a synthesizer before one is still fading (g_renderMu held).
bool TakeOverUnderway() { return g_incoming.synth || !g_fading.empty(); }

// The synthesizers that have sounded out, taken from the audio thread to be freed (loader thread).
std::vector<SynthObjects> TakeFadedOut() {
  std::vector<SynthObjects> out;
  std::lock_guard render(g_renderMu);
  for (const Fading& f : g_fading)
    if (f.over) out.push_back(f.objects);
  std::erase_if(g_fading, [](const Fading& f) { return f.over; });
  return out;
}

// The first start (or one after a failure): the library, a synthesizer with the SoundFont the
// settings name (or the first one it can read) and the audio output. False with the status set.
bool BuildStart(SynthObjects& built, std::FILE*& ownFile, std::filesystem::path& sf) {
  if (!LoadLibraryOnce()) {
    g_cannotSound.store(true);
    DebugLog(L"내장음원: " + GetSynthStatusText());
    return false;
  }
  plat::LockMappedFiles();  // the library's code stays in memory like the program's
  if (const std::string missing = BindApi(); !missing.empty())
    return Fail(L"fluidsynth 함수 해석 실패 - 라이브러리가 fluidsynth 본체가 아니거나 버전이 너무 다릅니다 (없는 함수: " +
                    Utf8ToWide(missing) + L")",
                built);

  const std::wstring renderFile = RenderFile();
  built.settings = NewSettings(renderFile);
  if (!built.settings) return Fail(L"설정 객체 생성 실패", built);
  built.synth = g_api.new_synth(built.settings);
  if (!built.synth) return Fail(L"신스 생성 실패", built);

  // The SoundFonts in the order they are tried: the one the settings name, the synth folder's,
  // then the system's General MIDI ones. A file the library cannot read (damaged, empty, not a
  // SoundFont) is passed over for the next, so the songs still sound.
  std::wstring wanted = GetSettingText(&AppSettings::synthSf2);
  std::vector<std::filesystem::path> candidates;
  if (!wanted.empty()) {
    if (std::filesystem::path named = SoundFontPath(wanted); !named.empty())
      candidates.push_back(named);
    else
      DebugLog(L"내장음원: 지정한 사운드폰트가 없어 첫 파일로 대체 - " + wanted);
  }
  for (const auto& file : SoundFontFiles())
    if (std::find(candidates.begin(), candidates.end(), file) == candidates.end()) candidates.push_back(file);
  const std::vector<std::filesystem::path> system = plat::SystemSoundFontFiles();
  if (candidates.empty() && !system.empty())
    DebugLog(L"내장음원: synth 폴더에 사운드폰트가 없어 시스템의 것을 씀 - " + Utf8ToWide(system.front().string()));
  candidates.insert(candidates.end(), system.begin(), system.end());
  if (candidates.empty()) return Fail(NoSoundFontText(L""), built);
  std::wstring failed;  // the files that could not be read, for the log and the status
  for (const std::filesystem::path& file : candidates) {
    built.fontId = LoadSoundFontFile(built.synth, file);
    if (built.fontId >= 0) {
      sf = file;
      break;
    }
    DebugLog(L"내장음원: 사운드폰트를 읽지 못함 - " + Utf8ToWide(file.string()));
    failed += (failed.empty() ? L"" : L", ") + Utf8ToWide(file.string());
  }
  if (built.fontId < 0) return Fail(NoSoundFontText(failed), built);
  if (!failed.empty())
    DebugLog(L"내장음원: 읽지 못한 사운드폰트 대신 이것으로 재생합니다 - " + Utf8ToWide(sf.string()));

  std::vector<std::string> drivers = {"pipewire", "pulseaudio", "alsa"};
  if (SynthAudioSwitch() == "none") {  // tests: no audio device nor sound server
    drivers.clear();
  } else if (!renderFile.empty() && g_api.write_s16) {
    drivers.clear();
    ownFile = std::fopen(WideToUtf8(renderFile).c_str(), "wb");
    if (!ownFile) return Fail(L"출력 파일을 열 수 없습니다 - " + renderFile, built);
  } else if (!renderFile.empty()) {
    drivers = {"file"};
  }
  // With a driver that calls back into the program, the program renders and every message plays
  // at its own frame; otherwise messages go in as they come.
  const bool callback = g_api.new_audio_driver2 && g_api.synth_process;
  if (callback && !ownFile) {
    int period = 64, periods = 16;
    if (g_api.settings_getint) {
      g_api.settings_getint(built.settings, "audio.period-size", &period);
      g_api.settings_getint(built.settings, "audio.periods", &periods);
    }
    double rate = 44100;
    if (g_api.settings_getnum) g_api.settings_getnum(built.settings, "synth.sample-rate", &rate);
    // The device's buffer, and 10 ms for a sender that woke late.
    const double lookAhead = std::clamp(1000.0 * period * periods / rate + 10.0, 15.0, 150.0);
    g_clock = new SynthSampleClock(rate, lookAhead);
  }
  for (const auto& d : drivers) {
    g_api.settings_setstr(built.settings, "audio.driver", d.c_str());
    if (callback) {
      g_outputDriver = g_api.new_audio_driver2(built.settings, &AudioCallback, nullptr);
      if (g_outputDriver) g_outputSettings = built.settings;
    } else {
      built.driver = g_api.new_audio_driver(built.settings, built.synth);
    }
    if (g_outputDriver || built.driver) {
      g_driverName = d;
      break;
    }
  }
  if (!g_outputDriver && !built.driver && !ownFile) {
    DebugLog(L"내장음원: 오디오 드라이버(pipewire/pulseaudio/alsa) 열기 실패");
    return Fail(NoAudioOutputText(), built);
  }
  return true;
}

SynthLoadOutcome RunStart(uint64_t id) {
  SetStatus(L"");
  g_cannotSound.store(false);
  SynthObjects built;
  std::FILE* ownFile = nullptr;
  std::filesystem::path sf;
  const bool built_ok = BuildStart(built, ownFile, sf);
  std::lock_guard lock(g_loadMu);
  if (id != g_newestLoad) {  // a start asked for anew meanwhile (its SoundFont changed): it runs next
    if (ownFile) std::fclose(ownFile);
    if (g_outputDriver && g_api.delete_audio_driver) g_api.delete_audio_driver(g_outputDriver);
    g_outputDriver = nullptr;
    g_outputSettings = nullptr;
    FreeObjects(built);
    return {false, true};
  }
  if (!built_ok) {
    Sound.BuiltInSynthState.store(-1);
    return {};
  }
  {
    std::lock_guard fx(g_fxMu);
    g_fx.reverbMacro = Settings.reverbMacro;
    g_fx.reverbTime = Settings.reverbTime;
    g_fx.reverbPreLpf = Settings.reverbPreLpf;
    if (Settings.reverbLevel >= 0) g_fx.reverbLevel = Settings.reverbLevel;
  }
  Install(built, Utf8ToWide(sf.filename().string()), false);
  if (ownFile) {
    g_clock = new SynthSampleClock(44100, kFileLookAheadMs);
    std::thread(FileRenderThread, ownFile).detach();
  }
  g_onSampleClock.store(ownFile != nullptr || g_outputDriver != nullptr);
  Sound.BuiltInSynthState.store(1);
  const int gain = Settings.synthGain;
  bool reverbControl = (g_api.reverb_roomsize && g_api.reverb_damp && g_api.reverb_width &&
                        g_api.reverb_level) ||
                       g_api.set_reverb;
  DebugLog(L"내장음원(FluidSynth) 가동 - 사운드폰트: " + Utf8ToWide(sf.string()) + L" | gain " + std::to_wstring(gain) +
           L"% | GS이펙트번역 " + (Settings.synthGsFx ? L"켬" : L"끔") + L" | 리버브 " +
           (reverbControl ? L"제어가능" : L"제어불가(라이브러리에 함수 없음)"));
  return {true, false};
}

// A synthesizer object like the running one with the SoundFont `name` loaded. False (logged) when
// the file cannot be loaded.
bool BuildWithSoundFont(const std::wstring& name, SynthObjects& built) {
  const std::filesystem::path path = SoundFontPath(name);
  if (!path.empty() && (built.settings = NewSettings(RenderFile())) &&
      (built.synth = g_api.new_synth(built.settings)) &&
      (built.fontId = LoadSoundFontFile(built.synth, path)) >= 0) {
    // A library that renders by itself plays each synthesizer through an output of its own.
    bool ownOutputs = false;
    {
      std::lock_guard render(g_renderMu);
      ownOutputs = g_current.driver != nullptr;
    }
    if (!ownOutputs) return true;
    g_api.settings_setstr(built.settings, "audio.driver", g_driverName.c_str());
    if ((built.driver = g_api.new_audio_driver(built.settings, built.synth))) return true;
  }
  DebugLog(L"내장음원: 사운드폰트 교체 실패 - " + name);
  FreeObjects(built);
  return false;
}

SynthLoadOutcome RunSoundFontLoad(const LoadRequest& r) {
  SynthObjects built;
  const bool load = Sound.BuiltInSynthState.load() == 1 && r.font != LoadedSoundFontName();
  const bool loaded = load && BuildWithSoundFont(r.font, built);
  std::lock_guard lock(g_loadMu);
  if (r.id != g_newestLoad) {  // a newer request came meanwhile: this font is not wanted any more
    FreeLaterLocked(built);
    return {false, true};
  }
  if (!load) return {true, false};
  if (!loaded) return {};
  if (SomethingPlays()) {
    // The song (or the rhythm) goes on with the SoundFont it began with; this one waits, loaded.
    g_waiting = built;
    g_waitingName = r.font;
    built = SynthObjects{};
    DebugLog(L"내장음원: 사운드폰트 로드 완료, 재생이 멈추면 바꿈 - " + r.font);
    return {true, false, true};
  }
  Install(built, r.font, true);
  DebugLog(L"내장음원: 사운드폰트 교체 완료 - " + r.font);
  return {true, false};
}

// Frees the objects let go so far, and the synthesizers that have sounded out (loader thread).
void FreeLetGo() {
  std::vector<SynthObjects> toFree = TakeFadedOut();
  {
    std::lock_guard lock(g_loadMu);
    toFree.insert(toFree.end(), g_toFree.begin(), g_toFree.end());
    g_toFree.clear();
  }
  for (SynthObjects& o : toFree) FreeObjects(o);
}

void LoaderThread() {
  for (;;) {
    std::optional<LoadRequest> next;
    {
      std::unique_lock lock(g_loadMu);
      const auto ready = [] { return g_nextLoad.has_value() || !g_toFree.empty(); };
      bool underway = false;
      {
        std::lock_guard render(g_renderMu);
        underway = TakeOverUnderway();
      }
      // While a synthesizer sounds out, it is looked after a few times a second to be freed.
      if (underway)
        g_loadCv.wait_for(lock, std::chrono::milliseconds(100), ready);
      else
        g_loadCv.wait(lock, ready);
      next.swap(g_nextLoad);
    }
    FreeLetGo();
    if (!next) continue;
    LoadRequest& r = *next;
    const SynthLoadOutcome outcome = r.start ? RunStart(r.id) : RunSoundFontLoad(r);
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(g_loadMu);
      if (r.start && !outcome.superseded) {
        g_startUnderway = false;
        waiters.swap(g_startWaiters);
      }
    }
    FreeLetGo();  // what this load let go, before its outcome is told
    g_loadCv.notify_all();
    if (r.done) r.done(outcome);
    for (auto& w : waiters) plat::PostWindowTask(std::move(w));
  }
}

// Asks for a load (g_loadMu held); the request it replaces before it began is handed back.
std::optional<LoadRequest> EnqueueLocked(bool start, std::wstring font, SynthLoadDone done) {
  std::optional<LoadRequest> dropped;
  dropped.swap(g_nextLoad);
  // A SoundFont still waiting for playback to stop is not wanted any more either.
  if (g_waiting.synth) {
    DebugLog(L"내장음원: 기다리던 사운드폰트를 새 선택으로 버림 - " + g_waitingName);
    FreeLaterLocked(g_waiting);
    g_waitingName.clear();
  }
  g_nextLoad = LoadRequest{start, std::move(font), ++g_newestLoad, std::move(done)};
  if (start) g_startUnderway = true;
  if (!g_loaderRuns) {
    g_loaderRuns = true;
    std::thread(LoaderThread).detach();
  }
  g_loadCv.notify_all();
  return dropped;
}

void TellDropped(std::optional<LoadRequest>& dropped) {
  if (dropped && dropped->done) dropped->done({false, true});
}

// Runs `ask` with the `done` the loader thread is to call. On the window thread that posts
// `then` back to it; any other thread waits for the outcome and runs `then` itself.
template <class Ask>
void AskThen(SynthLoadDone then, Ask ask) {
  if (plat::OnWindowThread()) {
    ask([then = std::move(then)](const SynthLoadOutcome& o) {
      if (then) plat::PostWindowTask([then, o] { then(o); });
    });
    return;
  }
  auto promise = std::make_shared<std::promise<SynthLoadOutcome>>();
  std::future<SynthLoadOutcome> outcome = promise->get_future();
  ask([promise](const SynthLoadOutcome& o) { promise->set_value(o); });
  const SynthLoadOutcome o = outcome.get();
  if (then) then(o);
}

}  // namespace

bool StartBuiltInSynth() {
  if (const int state = Sound.BuiltInSynthState.load(); state != 0) return state == 1;
  std::unique_lock lock(g_loadMu);
  if (Sound.BuiltInSynthState.load() == 0 && !g_startUnderway) EnqueueLocked(true, {}, nullptr);
  if (plat::OnWindowThread()) return Sound.BuiltInSynthState.load() == 1;
  g_loadCv.wait(lock, [] { return !g_startUnderway; });
  return Sound.BuiltInSynthState.load() == 1;
}

void SoundFontMayTakeOver() {
  std::wstring name;
  {
    std::lock_guard lock(g_loadMu);
    if (!g_waiting.synth) return;
    const PlayerSignals& p = Player();
    if (p.songPlaying() || p.rhythmRunning()) return;
    // What the song sent before its end still goes to the SoundFont it played on, whose last notes
    // ring out beside the new one.
    Install(g_waiting, g_waitingName, true);
    name.swap(g_waitingName);
  }
  g_loadCv.notify_all();
  // Called by the player's thread too: the log is written elsewhere.
  DebugLogAsync(L"내장음원: 사운드폰트 교체 완료 - " + name);
}

bool BuiltInSynthStarting() {
  std::lock_guard lock(g_loadMu);
  return g_startUnderway;
}

void WhenBuiltInSynthStarted(bool startAgain, std::function<void()> then) {
  std::optional<LoadRequest> dropped;
  {
    std::unique_lock lock(g_loadMu);
    if (g_startUnderway ? startAgain : Sound.BuiltInSynthState.load() == 0) dropped = EnqueueLocked(true, {}, nullptr);
    if (g_startUnderway) {
      if (plat::OnWindowThread()) {
        g_startWaiters.push_back(std::move(then));
        then = nullptr;
      } else {
        g_loadCv.wait(lock, [] { return !g_startUnderway; });
      }
    }
  }
  TellDropped(dropped);
  if (then) then();
}

void LoadSoundFontThen(std::wstring fileName, SynthLoadDone done) {
  AskThen(std::move(done), [&fileName](SynthLoadDone loaded) {
    // Without a running synthesizer the start loads the SoundFont the settings name.
    if (Sound.BuiltInSynthState.load() != 1) return loaded({true, false});
    std::optional<LoadRequest> dropped;
    {
      std::lock_guard lock(g_loadMu);
      dropped = EnqueueLocked(false, std::move(fileName), std::move(loaded));
    }
    TellDropped(dropped);
  });
}

bool SwapSoundfont(std::wstring_view fileName) {
  // On the window thread the outcome comes later: false here.
  auto ok = std::make_shared<bool>(false);
  LoadSoundFontThen(std::wstring(fileName), [ok](const SynthLoadOutcome& o) { *ok = o.ok; });
  return *ok;
}

void SetSynthDrumChannels() {
  std::lock_guard render(g_renderMu);
  SetDrumChannelsOn(g_synth.load());
}

void ApplySynthEffects() {
  std::lock_guard render(g_renderMu);
  ApplyEffectsOn(g_synth.load());
}

namespace {

void ApplyEffectsOn(FluidSynth* s) {
  if (!s || !Settings.synthGsFx) return;
  SynthGsEffects fx = GetSynthGsEffects();
  static const double kRoomFactor[8] = {0.62, 0.72, 0.82, 0.95, 1.0, 0.88, 0.7, 0.7};
  static const double kWidth[8] = {0.5, 0.5, 0.6, 1.0, 1.0, 0.8, 0.7, 1.0};
  int macro = fx.reverbMacro & 7;
  double room = std::clamp(((fx.reverbTime & 127) / 127.0 * 0.77 + 0.15) * kRoomFactor[macro], 0.05, 0.98);
  double width = kWidth[macro];
  double damp = (fx.reverbPreLpf & 7) / 7.0 * 0.8;
  double level = (fx.reverbLevel & 127) / 127.0 * 0.85;
  const FluidApi& f = g_api;
  if (f.reverb_roomsize && f.reverb_damp && f.reverb_width && f.reverb_level) {
    f.reverb_roomsize(s, -1, room);
    f.reverb_damp(s, -1, damp);
    f.reverb_width(s, -1, width);
    f.reverb_level(s, -1, level);
  } else if (f.set_reverb) {
    f.set_reverb(s, room, damp, width, level);
  }
  if (f.reverb_on) f.reverb_on(s, -1, (fx.reverbLevel & 127) > 0 ? 1 : 0);
  double cLevel = (fx.chorusLevel & 127) / 127.0 * 3.0;
  double speed = (fx.chorusRate & 127) / 127.0 * 4.7 + 0.29;
  double depth = std::max(0.3, (fx.chorusDepth & 127) / 127.0 * 20.0);
  if (f.chorus_nr && f.chorus_level && f.chorus_speed && f.chorus_depth) {
    f.chorus_nr(s, -1, 3);
    f.chorus_level(s, -1, cLevel);
    f.chorus_speed(s, -1, speed);
    f.chorus_depth(s, -1, depth);
  } else if (f.set_chorus) {
    f.set_chorus(s, 3, cLevel, speed, depth, 0);
  }
  if (f.chorus_on) f.chorus_on(s, -1, (fx.chorusLevel & 127) > 0 ? 1 : 0);
}

// A SysEx message at its turn: the GS messages the synthesizer imitates, the rest to the library.
void ApplySysEx(FluidSynth* s, int port, const uint8_t* bytes, size_t length) {
  bool gsDt1 = length > 9 && bytes[0] == 0xF0 && bytes[1] == 0x41 && bytes[3] == 0x42 &&
               bytes[4] == 0x12 && bytes[5] == 0x40;
  if (gsDt1) {
    uint8_t a2 = bytes[6], a3 = bytes[7];
    int value = bytes[8] & 0x7F;
    bool fxChange = true;
    bool handled = true;
    if (a2 == 0x01 && length > 10) {
      std::lock_guard lock(g_fxMu);
      switch (a3) {
        case 0x30: g_fx.reverbMacro = value & 7; break;
        case 0x32: g_fx.reverbPreLpf = value & 7; break;
        case 0x33: g_fx.reverbLevel = value; break;
        case 0x34: g_fx.reverbTime = value; break;
        case 0x38: g_fx.chorusDepth = 19; g_fx.chorusRate = 3; break;
        case 0x3A: g_fx.chorusLevel = value; break;
        case 0x3B: g_fx.chorusRate = value; break;
        case 0x3C: g_fx.chorusDepth = value; break;
        default: handled = false; break;
      }
    } else if ((a2 & 0xF0) == 0x10 && a3 == 0x15 && length > 10) {
      fxChange = false;
      if (g_api.set_channel_type) {
        int block = a2 & 0x0F;
        int part = block == 0 ? 9 : block <= 9 ? block - 1 : block;
        int channel = part + 16 * (port == 1 ? 1 : 0);
        if (channel <= 31) {
          g_api.set_channel_type(s, channel, value != 0 ? kDrumChannelType : kMelodicChannelType);
          // A normal part plays the normal tones: the library keeps a drum channel's bank (128 on
          // channel 10 from its start) through the switch, and bank selects sent while it was a
          // drum channel were not taken.
          if (value == 0) g_api.cc(s, channel, 0, 0);
          g_api.program_change(s, channel, 0);
        }
      }
    } else if (a2 == 0x00 && a3 == 0x7F && port == 1) {
      fxChange = false;
      ResetPortTwoChannels(s);
    } else if (a2 == 0x00 && a3 == 0x7F) {
      if (g_api.system_reset) g_api.system_reset(s);
      SetDrumChannelsOn(s);
      std::lock_guard lock(g_fxMu);
      g_fx = SynthGsEffects{};
    } else {
      handled = false;
    }
    if (handled) {
      if (fxChange) ApplyEffectsOn(s);
      return;
    }
  }
  if (port == 1 && length >= 5 && bytes[0] == 0xF0 && bytes[1] == 0x7E && bytes[3] == 0x09 && bytes[4] == 0x01) {
    ResetPortTwoChannels(s);  // GM System On for port 2
    return;
  }
  if (g_api.sysex && bytes[0] == 0xF0 && length > 2)
    g_api.sysex(s, reinterpret_cast<const char*>(bytes + 1), static_cast<int>(length - 2), nullptr,
                nullptr, nullptr, 0);
}

thread_local double t_sendTimeMs = 0;

bool QueueTimed(TimedMessage& m) {
  if (!g_onSampleClock.load(std::memory_order_acquire)) return false;
  // The event's own time when the sender gave one (a time still to come counts as now).
  const uint64_t now = plat::NowUs();
  m.sentUs = t_sendTimeMs > 0 ? std::min<uint64_t>(now, static_cast<uint64_t>(t_sendTimeMs * 1000.0)) : now;
  // Counted first, so that a message applied at once never shows as applied before it was queued.
  g_timedPushed.fetch_add(1, std::memory_order_acq_rel);
  if (g_timed.TryPush(m)) return true;
  g_timedPushed.fetch_sub(1, std::memory_order_acq_rel);
  return false;
}

}  // namespace

void SendSysExToSynth(int port, const uint8_t* bytes, size_t length) {
  if (Sound.BuiltInSynthState.load(std::memory_order_acquire) != 1 || !bytes || length < 2) return;
  if (length <= 0xFFFFFFFFu && g_onSampleClock.load(std::memory_order_acquire)) {
    TimedMessage m;
    m.channel = static_cast<uint8_t>(port == 1 ? 1 : 0);
    m.sysexLength = static_cast<uint32_t>(length);
    if (length > kInlineSysEx) {
      m.longSysex = new uint8_t[length];
      std::copy(bytes, bytes + length, m.longSysex);
    } else {
      std::copy(bytes, bytes + length, m.sysex);
    }
    if (QueueTimed(m)) return;
    delete[] m.longSysex;
    // A full queue (the audio thread has stopped): the message goes in at once rather than never.
  }
  std::lock_guard render(g_renderMu);
  if (FluidSynth* s = g_synth.load(std::memory_order_acquire)) ApplySysEx(s, port, bytes, length);
}

void SetSynthSendTime(double atMs) { t_sendTimeMs = atMs; }

void SendShortToSynth(int ch, uint8_t status, uint8_t d1, uint8_t d2) {
  if (Sound.BuiltInSynthState.load(std::memory_order_acquire) != 1) return;
  TimedMessage m;
  m.channel = static_cast<uint8_t>(ch);
  m.status = status;
  m.data1 = d1;
  m.data2 = d2;
  if (QueueTimed(m)) return;
  // Rendered by the library itself, or a full queue (the audio thread has stopped): the message
  // goes in at once rather than never.
  std::lock_guard render(g_renderMu);
  if (FluidSynth* s = g_synth.load(std::memory_order_acquire)) ApplyShort(s, ch, status, d1, d2);
}

bool SynthMessagesWaiting() {
  return g_timedApplied.load(std::memory_order_acquire) != g_timedPushed.load(std::memory_order_acquire);
}

void DelayNextSynthFileBlock(double ms) { g_stallMs.store(ms); }

double SynthLookAheadMs() { return g_onSampleClock.load() && g_clock ? g_clock->LookAheadMs() : 0; }

namespace {
// A number of the preset a synthesizer channel plays (bank or program), -1 when unknown.
int ChannelPresetField(int channel, int (*field)(void*)) {
  if (Sound.BuiltInSynthState.load() != 1 || !g_api.channel_preset || !field || channel < 0 || channel > 31)
    return -1;
  std::lock_guard render(g_renderMu);
  FluidSynth* s = g_synth.load();
  void* preset = g_api.channel_preset(s, channel);
  return preset ? field(preset) : -1;
}
}  // namespace

int SynthChannelBank(int channel) { return ChannelPresetField(channel, g_api.preset_banknum); }

int SynthChannelProgram(int channel) { return ChannelPresetField(channel, g_api.preset_num); }
