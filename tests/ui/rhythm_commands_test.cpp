// The quick effect (Q, "CVT_QFX") on the recording device: its note ends after its hold also when
// no rhythm plays to end it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/settings/app_settings.h"
#include "common/temp_root.h"
#include "platform/clock.h"
#include "platform/midi_out.h"
#include "playback/services.h"
#include "sound/services.h"
#include "ui/rhythm_commands.h"

namespace {

// Flushes the recorder first, so messages already sent are in the file when it is read. Each line
// loses its first field, up to and including the first space; a line with no space stays whole,
// since npos + 1 is 0.
std::vector<std::string> Recorded(const std::filesystem::path& file) {
  plat::FlushMidiRecords();
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) out.push_back(line.substr(line.find(' ') + 1));
  return out;
}

TEST(QuickEffectCommand, ItsNoteEndsWithoutTheRhythm) {
  TempRoot root;
  Settings = AppSettings{};
  Settings.port1Device = L"P1";
  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({{L"P1", root.path() / "p1.rec", 0, false, false}});
  ASSERT_TRUE(OpenMidiPort1());
  // With the rhythm off, nothing but the effect's own hold can end the note.
  CvtState.rhythm = 0;
  CvtState.QfxNote = 56;  // the cowbell, 38 hex
  HandleCvtQfx(L"CVT_QFX");
  // The strike is preceded by a note-off for the same key. 8C and 9C are note-off and note-on on
  // zero-based channel 12, and 6E is velocity 110.
  const std::vector<std::string> struck = {"1 8C 38 00", "1 9C 38 6E"};
  EXPECT_EQ(Recorded(root.path() / "p1.rec"), struck);
  std::vector<std::string> all;
  // Polls until the third message arrives, giving up after 10000 sleeps of 1 ms so a lost note-off
  // fails instead of hanging.
  for (int i = 0; i < 10000 && all.size() < 3; ++i) {
    plat::SleepMs(1);
    all = Recorded(root.path() / "p1.rec");
  }
  EXPECT_EQ(all, (std::vector<std::string>{"1 8C 38 00", "1 9C 38 6E", "1 8C 38 00"}));
  EXPECT_EQ(CvtState.QfxNoteOnTime.load(), 0u);
  CvtState.QfxNote = 54;
  CloseMidiPorts();
  plat::SetFakeMidiOutDevices({});
  Settings = AppSettings{};
}

}  // namespace
