#pragma once
// The built-in software synthesizer: FluidSynth bound at run time from the synth folder (or the
// system), 32 channels (port 1 = 0-15, port 2 = 16-31), made to behave like a GS module where the
// songs rely on it: drum channels, rhythm-part assignment, GS reset, reverb and chorus.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <filesystem>
#include <functional>
#include <vector>

#include "sound/sound_state.h"

// Sound.BuiltInSynthState: 0 not started, 1 running, -1 the last start failed (not retried
// until reset to 0).
std::wstring GetSynthStatusText();
// The loaded SoundFont's file name (empty when none).
std::wstring LoadedSoundFontName();

struct SynthGsEffects {
  int reverbMacro = 4, reverbTime = 64, reverbPreLpf = 0, reverbLevel = 64;
  int chorusLevel = 0, chorusRate = 3, chorusDepth = 19;
};
SynthGsEffects GetSynthGsEffects();

// The synthesizer is started, and given a new SoundFont, on a loader thread of its own: a new
// synthesizer object with its SoundFont loaded takes over whole once ready, and the one playing
// before plays until then. One load runs at a time; a request not yet begun gives way to a newer
// one, and a load that ends after a newer request was made is thrown away.
//
// True when the synthesizer runs. A caller on the window thread never waits: while a start is
// under way it gets false (BuiltInSynthStarting tells it apart from a failure), and the ports are
// opened again once the start has ended. Any other thread waits for the start to end.
bool StartBuiltInSynth();
// A start has been asked for and has not ended yet.
bool BuiltInSynthStarting();
// True while the last start failed, so that without a MIDI device nothing is heard: the library,
// an audio output (device or sound server) or a SoundFont it could read was missing. The status
// text names the cause (and for the output and the SoundFont, the remedy).
bool SynthCannotSound();
// A selection command allows a new attempt after a failure.
void ResetBuiltInSynthFailure();
// How a load asked for ended.
struct SynthLoadOutcome {
  bool ok = false;          // it took effect (or there was nothing to load)
  bool superseded = false;  // a newer request came before it took effect: nothing changed
  bool waits = false;       // loaded while a song or the rhythm played: takes over once it stops
};
using SynthLoadDone = std::function<void(const SynthLoadOutcome&)>;
// Runs `then` once the synthesizer has started or failed to (at once when it is not starting and
// not to be started anew): posted to the window thread when asked there, else here after waiting.
// `startAgain` asks for a new start even while one runs (its SoundFont setting has changed).
void WhenBuiltInSynthStarted(bool startAgain, std::function<void()> then);
// Gives the running synthesizer the SoundFont `fileName` of the synth folder: loaded beside the
// one playing, which stays until the new one is ready; `done` is told how it ended, posted to the
// window thread when asked there, else here after waiting. Without a running synthesizer, or for
// the SoundFont already playing, nothing is loaded and the outcome is ok. Loaded while a song's
// run or the rhythm engine is under way, the new SoundFont waits (outcome `waits`) and takes over
// when playback stops; a newer request drops it, and the one playing plays on meanwhile.
void LoadSoundFontThen(std::wstring fileName, SynthLoadDone done);
// The same, waiting for the outcome: false when the SoundFont could not be loaded.
bool SwapSoundfont(std::wstring_view fileName);
// Playback has stopped (a song's run ends, or the rhythm stops with no song under way): a
// SoundFont that waits takes over now, unless a song or the rhythm plays. The caller makes sure no
// other song's run is starting; the change itself is a pointer exchange. Where the program renders
// the synthesizer, it is made at its place among the messages sent, and the old one, given nothing
// more, rings out its last notes beside the new one before the loader thread frees it.
void SoundFontMayTakeOver();
void SetSynthDrumChannels();
void ApplySynthEffects();
// The synthesizer's SysEx entry (port 0 or 1). Like a short message, it takes effect at the frame
// of its send time plus the look-ahead once the program renders the synthesizer itself, in the
// order the messages were sent.
void SendSysExToSynth(int port, const uint8_t* bytes, size_t length);
// True while messages sent to the synthesizer still wait for their frame (tests wait on it).
bool SynthMessagesWaiting();
// Short message to synthesizer channel (0-31): notes, key and channel pressure, controllers,
// programs and pitch bend. Nothing when the synthesizer is not running. Once the program renders
// the synthesizer itself, the message plays at the frame of its send time plus the look-ahead.
void SendShortToSynth(int synthChannel, uint8_t status, uint8_t data1, uint8_t data2);
// The time (plat::NowMs scale) that the calling thread's next messages to the synthesizer stand
// for: a sequencer that woke a little late for an event gives the event's own time, which the
// look-ahead absorbs. 0 (the default) stands for the moment of sending.
void SetSynthSendTime(double atMs);
// The delay from a message's send time to its frame; 0 when messages go in as they come.
double SynthLookAheadMs();
// Benchmarks: the file output renders its next block `ms` late (a render stall).
void DelayNextSynthFileBlock(double ms);

// The bank a synthesizer channel plays from (128 on drum channels), -1 when unknown.
int SynthChannelBank(int channel);
// The program of the preset a synthesizer channel plays, -1 when unknown.
int SynthChannelProgram(int channel);

// The ".sf2" files of the synth folder, sorted.
std::vector<std::filesystem::path> SoundFontFiles();
// A SoundFont's name as the page lists it and sends it back, and as the settings keep it: the
// file name read as UTF-8, else through code page 949 (the names an old Windows archive gives),
// with U+FFFD for bytes of neither.
std::wstring SoundFontShownName(const std::filesystem::path& file);
// The files of the synth folder that SoundFontShownName shows as `name`.
std::vector<std::filesystem::path> SoundFontFilesShownAs(std::wstring_view name);
// The regular file of the synth folder a SoundFont name stands for: the file of that very name,
// else the one file that is shown so; empty for none, or for a name two files are shown as.
std::filesystem::path SoundFontPath(std::wstring_view name);

// For tests: set before the start, the synthesizer writes raw 16-bit stereo at 44,100 Hz into
// this file, one 10 ms block after another on the wall clock, instead of playing on an audio
// device.
void SetSynthRenderFile(std::wstring_view path);
