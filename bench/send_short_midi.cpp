// Speed of SendShortMidi to a recording device: messages per second and the cost per message,
// once with the device discarding (our own path) and once writing its record file.
#include <cstdio>
#include <filesystem>

#include "base/settings/app_settings.h"
#include "platform/clock.h"
#include "platform/midi_out.h"
#include "platform/paths.h"
#include "sound/services.h"

namespace {

// Status and note change with each i (i = 17 sends 0x91, note 17), so neighbouring messages are
// never equal. Returns the time of the whole loop, not of one message.
double Run(MidiOutHandle h, int count) {
  double t0 = plat::NowMs();
  for (int i = 0; i < count; ++i) SendShortMidi(h, PackMidi(0x90 | (i & 15), i & 127, 64));
  return plat::NowMs() - t0;
}

// For 200000 messages in 100 ms it prints 2000000 messages/s and 0.500 us/message.
void Report(const char* what, double ms, int count) {
  std::printf("%-34s %10.0f messages/s  %7.3f us/message\n", what, count / (ms / 1000.0),
              ms * 1000.0 / count);
}

}  // namespace

int main() {
  auto root = std::filesystem::temp_directory_path() / "tavelo_bench_send";
  std::filesystem::create_directories(root / "system");
  plat::SetRootDir(root);
  constexpr int kCount = 200000;

  plat::SetFakeMidiOutDevices({{L"Discard", {}, 0, false, false}});
  Settings.port1Device = L"Discard";
  OpenMidiPort1();
  // An unreported warm-up, so first-use costs stay out of the figures below.
  Run(Sound.MidiOutPort1, 10000);
  Report("SendShortMidi, device discards", Run(Sound.MidiOutPort1, kCount), kCount);
  // Run sends note-ons only, so this shows what the setting costs messages that are not
  // controllers.
  Settings.ccDedupOn = 1;
  Report("  with controller de-duplication", Run(Sound.MidiOutPort1, kCount), kCount);
  Settings.ccDedupOn = 0;

  CloseMidiPorts();
  auto record = root / "send.rec";
  // The directory name is fixed, so a record left by an interrupted run could still be here.
  std::filesystem::remove(record);
  plat::SetFakeMidiOutDevices({{L"record:" + plat::WideFromPath(record), {}, 0, false, false}});
  // The setting must repeat the device's name exactly, since the port is opened by that name.
  Settings.port1Device = L"record:" + plat::WideFromPath(record);
  OpenMidiPort1();
  Report("SendShortMidi, recording device", Run(Sound.MidiOutPort1, kCount), kCount);
  CloseMidiPorts();
  std::filesystem::remove_all(root);
  return 0;
}
