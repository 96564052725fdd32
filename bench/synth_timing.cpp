// Timing of the built-in synthesizer's audio: a metronome of 256 clicks (sixteenths at 120 bpm,
// 125 ms apart) played by the player into the synthesizer's file output three times, the second
// time with render stalls (the audio thread held up 80 ms, four times); each time FluidSynth's
// own MIDI player renders the same file into its own file driver alongside. The onset of every
// click is found in the audio, and the error of every interval against 125 ms is printed for
// both (p99, max). Needs the TimGM6mb SoundFont (fluid-soundfont / timgm6mb-soundfont).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/realtime_thread.h"
#include "base/settings/app_settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/synth_library.h"
#include "playback/services.h"
#include "sound/builtin_synth.h"
#include "sound/midi_ports.h"
#include "sound/services.h"
#include "ui/play_commands.h"

namespace {

// Builds a metronome as a MIDI file in memory, has both synthesizers render it to raw audio, and
// reduces each recording to click onsets and then to interval errors. The built-in synthesizer
// writes one growing file over the three runs, so each run remembers where its part begins, while
// FluidSynth gets a new file each time.
constexpr const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr int kClicks = 256;
constexpr int kPpq = 480;
constexpr int kStepTicks = 120;            // a sixteenth
constexpr double kIntervalMs = 125.0;      // at 120 bpm
// One interval is 5512.5 frames at this rate, so onsets on whole frames show an error of about
// 0.011 ms even with perfect timing.
constexpr double kRate = 44100.0;

// MIDI variable-length number: seven bits per byte, highest group first, with the top bit set on
// all but the last byte. 90 becomes 5A, 480 becomes 83 60, and 0 still gives one byte.
std::string Vlq(uint32_t v) {
  std::string out(1, static_cast<char>(v & 0x7F));
  while (v >>= 7) out.insert(out.begin(), static_cast<char>(0x80 | (v & 0x7F)));
  return out;
}

// One track: tempo 120 bpm, then 256 wood-block clicks on the drum channel.
std::string MetronomeFile() {
  std::string body = Vlq(0) + std::string("\xFF\x51\x03\x07\xA1\x20", 6);
  for (int i = 0; i < kClicks; ++i) {
    // Delta times count from the previous event. The note-off comes 30 ticks after its note-on, so
    // the next note-on waits 120 - 30 = 90 ticks to keep clicks 120 apart.
    body += Vlq(i == 0 ? 0 : kStepTicks - 30) + std::string{'\x99', 76, 127};
    body += Vlq(30) + std::string{'\x89', 76, 0};
  }
  // The explicit length keeps the closing zero byte, which a plain C string would drop.
  body += Vlq(0) + std::string("\xFF\x2F\x00", 3);
  std::string file = "MThd" + std::string("\0\0\0\6\0\0\0\1", 8);
  file += static_cast<char>(kPpq >> 8);
  file += static_cast<char>(kPpq & 0xFF);
  file += "MTrk";
  // Taken only after the end-of-track event is in, since the chunk length must cover it.
  const uint32_t n = static_cast<uint32_t>(body.size());
  file += {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
  return file + body;
}

// Takes the left channel from raw 16-bit little-endian stereo, four bytes a frame. A file that
// cannot be opened gives an empty result.
std::vector<int16_t> ReadLeft(const std::filesystem::path& file, size_t fromByte, size_t toByte) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  toByte = std::min(toByte, bytes.size());
  std::vector<int16_t> left;
  // The start is rounded down to a whole frame (10 becomes 8), or the channels and bytes would be
  // mixed up; an incomplete last frame is dropped.
  for (size_t i = fromByte & ~size_t{3}; i + 3 < toByte; i += 4)
    left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return left;
}

// Click onsets in frames: the first sample over a quarter of the loudest, 60 ms after the last.
std::vector<double> Onsets(const std::vector<int16_t>& audio) {
  // Starting at 1 keeps pure silence from counting as a click: with a peak of 0, every zero sample
  // would pass the test below.
  int peak = 1;
  for (int16_t v : audio) peak = std::max(peak, std::abs(static_cast<int>(v)));
  std::vector<double> out;
  // About 2646 frames, long enough to skip the rest of the same click and well short of the 5512.5
  // frames to the next.
  const size_t refractory = static_cast<size_t>(0.060 * kRate);
  for (size_t i = 0; i < audio.size(); ++i)
    if (std::abs(static_cast<int>(audio[i])) * 4 >= peak && (out.empty() || i - static_cast<size_t>(out.back()) > refractory))
      out.push_back(static_cast<double>(i));
  return out;
}

void Report(const char* who, int run, const std::vector<double>& onsets) {
  std::vector<double> err;
  std::string off;  // the intervals off by more than 2 ms: "click:error"
  for (size_t i = 1; i < onsets.size(); ++i) {
    // Onsets 5600 frames apart are 126.98 ms apart, an error of 1.98 ms.
    err.push_back(std::abs((onsets[i] - onsets[i - 1]) / kRate * 1000.0 - kIntervalMs));
    if (err.back() > 2.0 && off.size() < 200) off += " " + std::to_string(i) + ":" + std::to_string(std::lround(err.back()));
  }
  // Sorting loses which click an error belongs to, so the list of outliers has to be built before
  // it.
  std::sort(err.begin(), err.end());
  // Fewer than two onsets leave no interval, and the indexing below needs at least one.
  if (err.empty()) {
    std::printf("run %d %-22s no clicks found\n", run, who);
    return;
  }
  // With 255 intervals this is index 252, so only the two largest errors lie above p99.
  const double p99 = err[err.size() * 99 / 100], max = err.back();
  std::printf("run %d %-22s clicks %3zu  interval error p99 %.3f ms  max %.3f ms  goal (p99 <= 1.5, max <= 2): %s\n", run, who,
              onsets.size(), p99, max, onsets.size() == kClicks && p99 <= 1.5 && max <= 2.0 ? "met" : "MISSED");
  if (!off.empty()) std::printf("      off by more than 2 ms (click:ms):%s\n", off.c_str());
}

// FluidSynth's own MIDI player into its own file driver, bound at run time like the program.
struct FluidPlayer {
  void* lib = nullptr;
  void* (*new_settings)() = nullptr;
  int (*setstr)(void*, const char*, const char*) = nullptr;
  int (*setint)(void*, const char*, int) = nullptr;
  void* (*new_synth)(void*) = nullptr;
  int (*sfload)(void*, const char*, int) = nullptr;
  void* (*new_driver)(void*, void*) = nullptr;
  void* (*new_player)(void*) = nullptr;
  int (*player_add)(void*, const char*) = nullptr;
  int (*player_play)(void*) = nullptr;
  int (*player_join)(void*) = nullptr;
  void (*delete_player)(void*) = nullptr;
  void (*delete_driver)(void*) = nullptr;
  void (*delete_synth)(void*) = nullptr;
  void (*delete_settings)(void*) = nullptr;

  template <class F>
  bool Bind(F& f, const char* name) {
    // The cast is unchecked: each pointer type above must match the library's C prototype by hand.
    f = reinterpret_cast<F>(plat::LibrarySymbol(lib, name));
    return f != nullptr;
  }
  bool Load() {
    lib = plat::LoadLibraryFile(plat::kSystemSynthLibrary, nullptr);
    // Stops at the first missing symbol and leaves the later pointers null, so Render may be
    // called only after Load returned true.
    return lib && Bind(new_settings, "new_fluid_settings") && Bind(setstr, "fluid_settings_setstr") &&
           Bind(setint, "fluid_settings_setint") && Bind(new_synth, "new_fluid_synth") &&
           Bind(sfload, "fluid_synth_sfload") && Bind(new_driver, "new_fluid_audio_driver") &&
           Bind(new_player, "new_fluid_player") && Bind(player_add, "fluid_player_add") &&
           Bind(player_play, "fluid_player_play") && Bind(player_join, "fluid_player_join") &&
           Bind(delete_player, "delete_fluid_player") && Bind(delete_driver, "delete_fluid_audio_driver") &&
           Bind(delete_synth, "delete_fluid_synth") && Bind(delete_settings, "delete_fluid_settings");
  }
  void Render(const std::filesystem::path& midi, const std::filesystem::path& out) {
    void* settings = new_settings();
    setstr(settings, "audio.driver", "file");
    setstr(settings, "audio.file.name", out.c_str());
    setstr(settings, "audio.file.type", "raw");
    setint(settings, "audio.period-size", 441);
    // The player advances with the samples rendered, not the system clock, so the driver must be
    // running for player_join to return.
    setstr(settings, "player.timing-source", "sample");
    void* synth = new_synth(settings);
    sfload(synth, kSoundFont, 1);
    void* driver = new_driver(settings, synth);
    void* player = new_player(synth);
    player_add(player, midi.c_str());
    player_play(player);
    player_join(player);
    // Leaves time for the last click to sound out into the file before the driver goes.
    plat::SleepMs(500);
    // The driver pulls audio from the synth, so it goes first; the settings outlive everything
    // made from them.
    delete_driver(driver);
    delete_player(player);
    delete_synth(synth);
    delete_settings(settings);
  }
};

}  // namespace

int main() {
  if (!std::filesystem::exists(kSoundFont)) {
    std::printf("%s is not installed\n", kSoundFont);
    return 1;
  }
  LockMemoryForRealtime();
  const auto root = std::filesystem::temp_directory_path() / ("tavelo-bench-synth-" + std::to_string(plat::NowUs()));
  std::filesystem::create_directories(root / "system");
  std::filesystem::create_directories(root / "synth");
  std::filesystem::create_symlink(kSoundFont, root / "synth" / "TimGM6mb.sf2");
  plat::SetRootDir(root);
  const auto midi = root / "system" / "P0001.MID";
  plat::WriteFileAtomic(midi, MetronomeFile());
  plat::WriteFileAtomic(root / "system" / "P0001.txt", "벤치\n");
  Settings = AppSettings{};
  Settings.builtinSynth = 1;
  Settings.leadInMode = 0;
  const auto ours = root / "builtin.raw";
  SetSynthRenderFile(plat::WideFromPath(ours));
  // An open port is not enough: it must also be the built-in synthesizer, or nothing here would be
  // measured.
  if (!OpenMidiPort1() || !IsSynthMarker(Sound.MidiOutPort1.load())) {
    std::printf("the built-in synthesizer did not start\n");
    return 1;
  }
  FluidPlayer fluid;
  const bool haveFluid = fluid.Load();
  std::printf("metronome: %d clicks %.0f ms apart; built-in synthesizer look-ahead %.1f ms\n", kClicks, kIntervalMs,
              SynthLookAheadMs());
  for (int run = 1; run <= 3; ++run) {
    plat::SleepMs(1000);
    // Earlier runs are already in this file; only what is written from here on belongs to this
    // run.
    const size_t from = std::filesystem::file_size(ours);
    const auto theirs = root / ("fluidsynth-" + std::to_string(run) + ".raw");
    // The thread holds references to this iteration's locals, so it must be joined before the
    // iteration ends, and before its file is read.
    std::thread reference([&] {
      if (haveFluid) fluid.Render(midi, theirs);
    });
    PlaybackState.SongStartGuardTime = 0;
    HandleStartSongId(L"START_SONG_ID:1");
    // Waits at most two seconds. If playback never starts, the run goes on and is reported with
    // whatever the file holds.
    for (int i = 0; i < 400 && !PlaybackState.isPlaying.load(); ++i) plat::SleepMs(5);
    if (run == 2)
      for (int stall = 0; stall < 4; ++stall) {
        // Four waits of 6 s put the last stall about 24 s in, inside the 32 s that 256 clicks
        // last.
        plat::SleepMs(6000);
        DelayNextSynthFileBlock(80);
      }
    while (PlaybackState.PlayerThreadAlive.load()) plat::SleepMs(20);
    plat::SleepMs(600);
    reference.join();
    Report(run == 2 ? "built-in (4 stalls)" : "built-in", run, Onsets(ReadLeft(ours, from, SIZE_MAX)));
    if (haveFluid) Report("FluidSynth's player", run, Onsets(ReadLeft(theirs, 0, SIZE_MAX)));
  }
  // The built-in synthesizer's output file lies under root, so the ports are closed before the
  // folder is removed.
  CloseMidiPorts();
  std::filesystem::remove_all(root);
  return 0;
}
