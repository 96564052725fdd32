#pragma once
// The test switches that replace a part of this layer (a MIDI device, a monitor, a dialog's answer,
// a trusted certificate). They are read in one place above this layer, base/test_switches.cpp,
// which hands its reader down here when the program starts. Each is asked for when it is needed, so
// a test may set one just before the call; without a reader every switch is unset.
#include <string>

namespace plat {

enum class StandIn {
  kMidiOut,       // MIDI output devices that stand in for real ones
  kMonitors,      // monitors that stand in for the display's
  kPickFile,      // the file that answers every open-file dialog
  kNoticeAnswer,  // the button the new-version notice presses by itself
  kWebCa,         // a certificate file trusted besides the system's
  kSoundFontDir,  // the folder that stands for the system's SoundFont folder
};

using StandInReader = std::string (*)(StandIn);

void SetStandInReader(StandInReader reader);
// The switch's text, "" when unset or when no reader was handed down.
std::string StandInSwitch(StandIn which);

}  // namespace plat
