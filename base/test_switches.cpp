/*
 * Reads environment variables afresh on each call and keeps no copy, so a change shows at the next
 * call. The platform layer gets some of the same values through PlatformSwitch, which maps a
 * plat::StandIn to the public function for it. A namespace-scope initializer registers that reader
 * during static initialization, so initializers of other source files may run before it.
 */
#include "base/test_switches.h"

#include <cstdlib>

#include "platform/stand_in_switches.h"

namespace {

std::string Switch(const char* name) {
  const char* v = std::getenv(name);
  // getenv gives null for an unset variable, and a std::string must not be built from null.
  return v ? v : "";
}

std::string PlatformSwitch(plat::StandIn which) {
  switch (which) {
    case plat::StandIn::kMidiOut: return MidiOutSwitch();
    case plat::StandIn::kMonitors: return MonitorsSwitch();
    case plat::StandIn::kPickFile: return PickFileSwitch();
    case plat::StandIn::kNoticeAnswer: return NoticeAnswerSwitch();
    case plat::StandIn::kWebCa: return WebCaSwitch();
    case plat::StandIn::kSoundFontDir: return SystemSoundFontsSwitch();
  }
  // Reached by a value without a case above, which then reads like an unset switch.
  return {};
}

}  // namespace

// Hands the reader down as the program starts. The build asks every program that links this folder
// for this symbol (base/CMakeLists.txt), so the file is never left out of a link.
extern "C" const bool tavelo_test_switches_handed_down = (plat::SetStandInReader(&PlatformSwitch), true);

// Just the exact text "1" counts: "true" and "01" give false.
bool TestCommandsSwitch() { return Switch("TAVELO_TEST_COMMANDS") == "1"; }
std::string WebBaseSwitch() { return Switch("TAVELO_WEB_BASE"); }
std::string WebCaSwitch() { return Switch("TAVELO_WEB_CA"); }
std::string NetProbeSwitch() { return Switch("TAVELO_NET_PROBE"); }
std::string RsResumeDelaySwitch() { return Switch("TAVELO_RS_RESUME_DELAY_MS"); }
std::string IndexDelaySwitch() { return Switch("TAVELO_INDEX_DELAY_MS"); }
std::string RecoveryGateSwitch() { return Switch("TAVELO_TEST_RECOVERY_GATE"); }
std::string LoginTimeoutSwitch() { return Switch("TAVELO_LOGIN_TIMEOUT_S"); }
std::string CustomerWaitSwitch() { return Switch("TAVELO_CUSTOMER_WAIT_S"); }
std::string SynthFileSwitch() { return Switch("TAVELO_SYNTH_FILE"); }
std::string SynthAudioSwitch() { return Switch("TAVELO_SYNTH_AUDIO"); }
std::string SystemSoundFontsSwitch() { return Switch("TAVELO_SYSTEM_SOUNDFONTS"); }
std::string MidiOutSwitch() { return Switch("TAVELO_MIDI_OUT"); }
std::string MonitorsSwitch() { return Switch("TAVELO_MONITORS"); }
std::string PickFileSwitch() { return Switch("TAVELO_TEST_PICK_FILE"); }
std::string NoticeAnswerSwitch() { return Switch("TAVELO_TEST_NOTICE_ANSWER"); }
