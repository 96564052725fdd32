// The rhythm sender: chord following and ranges, the tone cache, the drum switches G/H/J, the
// sounding-note table, and a window's firing with catch-up spacing on a virtual clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/trace_lines.h"
#include "common/temp_root.h"
#include "platform/midi_out.h"
#include "playback/rhythm_sender.h"
#include "playback/services.h"
#include "sound/midi_send.h"
#include "sound/mixer_state.h"
#include "sound/rhythm_parts.h"
#include "sound/send_trace.h"
#include "sound/services.h"
#include "sound/tone_table.h"

namespace {

// Checks what the rhythm sender puts out by swapping its output for Record, which appends each
// message to g_sent, and its chord source for Chord, which hands back g_chord. A SenderTest case
// sets switches, levels and chord, passes in style events, then compares the whole message list,
// so order counts as much as content. ToneSetupTest goes through a fake MIDI port and reads its
// recording instead, and BassTraceTest reads trace lines. Settings, mixer levels, drum switches
// and the sounding-note table are process-wide, so each fixture resets what it relies on before a
// test.
struct Sent {
  uint32_t message;
  double at;
};
std::vector<Sent> g_sent;
// Points at the running fixture's clock_ and must be null again before that fixture is destroyed.
// Record also runs under BassTraceTest, which sets no clock, and then stamps 0.
VirtualRhythmClock* g_clock = nullptr;
// Read afresh at every call, so a test can change the chord between a note-on and its note-off.
// The first two values are chord root and bass as semitones above C, the third marks minor: C/E is
// {0, 4, false, false}.
CurrentChordValue g_chord;

void Record(MidiOutHandle, uint32_t m) { g_sent.push_back({m, g_clock ? g_clock->NowMs() : 0}); }
CurrentChordValue Chord() { return g_chord; }

// `follow` = 1 makes the sender move the note with the chord; the default 0 leaves it as written.
StyleEvent On(uint32_t t, int ch, int note, int vel, int follow = 0) {
  return {t, uint8_t(ch), kStyleNoteOn, uint8_t(note), uint8_t(vel), uint8_t(follow)};
}
StyleEvent Off(uint32_t t, int ch, int note, int follow = 0) {
  return {t, uint8_t(ch), kStyleNoteOff, uint8_t(note), 0, uint8_t(follow)};
}

class SenderTest : public ::testing::Test {
 protected:
  // Every level starts at 100 percent, so a velocity changes only by the rule under test. The
  // sounding-note table is emptied because a leftover note would put an extra note-off ahead of
  // the expected messages, and the tone cache is invalidated because a remembered tone would
  // swallow the first program change.
  void SetUp() override {
    Settings = AppSettings{};
    g_sent.clear();
    g_chord = {};
    g_clock = &clock_;
    SetCvtOutput(Record);
    SetCvtChordSource(Chord);
    for (auto& p : Mixer.EffectiveRhythmPercent) p = 100;
    RhythmParts.SnareSubKitOn = RhythmParts.SnareSubClapOn = RhythmParts.SnareSubShakerOn = 0;
    RhythmParts.BassOctaveShift = 0;
    for (auto& row : RhythmParts.CvtSoundingNotes) row.fill({});
    RhythmParts.CvtToneCache.valid = false;
    CvtState.FillDrumMute = CvtState.EnterFillMute = 0;
    CvtState.CvtDrumHoldUntil = 0;
    ClearCvtToneSlots();
  }
  // Output and chord source are unhooked before g_clock goes null, so nothing later reports into
  // this fixture.
  void TearDown() override {
    ClearCvtToneSlots();
    SetCvtOutput(nullptr);
    SetCvtChordSource(nullptr);
    g_clock = nullptr;
    Settings = AppSettings{};
  }
  // Drops the times, for tests where only content and order matter.
  static std::vector<uint32_t> Messages() {
    std::vector<uint32_t> out;
    for (const Sent& s : g_sent) out.push_back(s.message);
    return out;
  }
  VirtualRhythmClock clock_;
};

TEST(ChordFollow, TableOfChordsAndRanges) {
  struct Case {
    const char* name;
    int note, channel;
    CurrentChordValue chord;
    ChordFollowRange range;
    int expected;
  };
  // The values are the bass shift in semitones, the bass floor, the bass ceiling and the guitar
  // floor. A guitar floor of 0 also turns off the guitar's folding from above, as the "guitar fold
  // off" case shows.
  const ChordFollowRange wide{0, 0, 127, 0};
  // Roots up to 6 move the note up and higher ones move it down: root 6 gives 36 + 6 = 42, root 7
  // gives 36 - 5 = 31. The minor third is applied before the move: 40 becomes 39, then 39 - 3 =
  // 36. Octave folding needs a range wide enough to hold the note, so 36..45 leaves 60 alone. The
  // last resort is the MIDI range: 125 + 6 + 36 = 167 drops four octaves to 119.
  const std::vector<Case> cases = {
      {"C over A minor: A", 36, 8, {9, 9, false, false}, wide, 33},
      {"E over A minor: C (third to minor, then down three)", 40, 8, {9, 9, true, false}, wide, 36},
      {"G over A minor: E", 43, 8, {9, 9, true, false}, wide, 40},
      {"C over G: a fourth lower", 36, 8, {7, 7, false, false}, wide, 31},
      {"E over G: B", 40, 8, {7, 7, false, false}, wide, 35},
      {"C over F sharp: six up", 36, 8, {6, 6, false, false}, wide, 42},
      {"minor third over major becomes major", 39, 6, {0, 0, false, false}, wide, 40},
      {"slash chord C/E: bass to E", 36, 8, {0, 4, false, false}, wide, 40},
      {"slash chord C/E: guitar stays on C", 48, 6, {0, 4, false, false}, wide, 48},
      {"bass below the floor rises by octaves", 30, 8, {0, 0, false, false}, {0, 36, 55, 0}, 42},
      {"bass above the ceiling falls by octaves", 60, 8, {0, 0, false, false}, {0, 36, 55, 0}, 48},
      {"narrow bass range: no folding", 60, 8, {0, 0, false, false}, {0, 36, 45, 0}, 60},
      {"bass octave shift", 36, 8, {0, 0, false, false}, {12, 0, 127, 0}, 48},
      {"guitar above 96 folds into 85..96", 100, 6, {0, 0, false, false}, {0, 36, 55, 48}, 88},
      {"guitar fold off", 100, 6, {0, 0, false, false}, {0, 36, 55, 0}, 100},
      {"guitar below its floor rises", 30, 6, {0, 0, false, false}, {0, 36, 55, 48}, 54},
      {"far below 0 comes up by whole octaves", 2, 8, {0, 0, false, false}, {-48, 0, 5, 0}, 2},
      {"far above 127 comes down by whole octaves", 125, 8, {6, 6, false, false}, {36, 0, 5, 0}, 119},
      {"negative bass root wraps", 36, 8, {0, -3, false, false}, wide, 33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = FollowChordNote(c.note, c.channel, c.chord, c.range);
    EXPECT_EQ(n, c.expected);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 127);
  }
}

// Over G the written 36 sounds as 31. By the time of the note-off the chord is D, which would give
// 38, so the sender has to look up the note it really sent; an off for 38 would leave 31 hanging.
TEST_F(SenderTest, FollowedNoteEndsWithTheNoteSent) {
  // Both floors are set to 28, so 31 is not lifted by an octave whichever of the two applies.
  Settings.cvtBassLow = 28;
  Settings.cvtBassLowSolo = 28;
  Settings.cvtBassHigh = 60;
  g_chord = {7, 7, false, false};
  SendCvtEvent(1, On(0, 8, 36, 100, 1));
  g_chord = {2, 2, false, false};  // the chord changes while the note sounds
  SendCvtEvent(1, Off(10, 8, 36, 1));
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0x98, 31, 100), PackMidi(0x88, 31, 0)}));
}

// The same written note 36 sounds as 36 over C and as 38 over D. The note-off for the old pitch
// must come before the new note-on, or 36 would keep sounding once 38 takes its place in the
// table.
TEST_F(SenderTest, RetriggerOnAnotherNoteEndsTheOldOne) {
  Settings.cvtBassLow = 28;
  Settings.cvtBassLowSolo = 28;
  g_chord = {0, 0, false, false};
  SendCvtEvent(1, On(0, 8, 36, 100, 1));
  g_chord = {2, 2, false, false};
  SendCvtEvent(1, On(0, 8, 36, 90, 1));
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0x98, 36, 100), PackMidi(0x88, 36, 0), PackMidi(0x98, 38, 90)}));
}

TEST_F(SenderTest, ToneCacheSendsRepeatsOnce) {
  const StyleEvent prog{0, 11, kStyleProgram, 5, 0, 0};
  // The bass tone is not the style's to choose: program 5 goes out as 33 and bank MSB 7 as 0.
  const StyleEvent bassProg{0, 8, kStyleProgram, 5, 0, 0};
  const StyleEvent bassMsb{0, 8, kStyleController, 0, 7, 0};
  const StyleEvent vol{0, 11, kStyleController, 7, 90, 0};
  // The second round adds only the volume message: programs and bank selects are cached per
  // channel, while controller 7 passes through each time.
  for (int i = 0; i < 2; ++i) {
    SendCvtEvent(1, prog);
    SendCvtEvent(1, bassProg);
    SendCvtEvent(1, bassMsb);
    SendCvtEvent(1, vol);
  }
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0xCB, 5), PackMidi(0xC8, 33), PackMidi(0xB8, 0, 0),
                                               PackMidi(0xBB, 7, 90), PackMidi(0xBB, 7, 90)}));
  // With the cache emptied the same program must go out again, although nothing about the tone has
  // changed.
  MarkCvtToneCachesEmpty();
  g_sent.clear();
  SendCvtEvent(1, prog);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0xCB, 5)}));
}

// Index 15 of the mixer levels scales the substituted sounds and index 10 the plain snare's
// channel. The clap's raise is applied before the level and the limit: 100 * 1.35 * 0.5 gives 67,
// whereas limiting to 127 first would give 63. At full level 135 is cut to 127.
TEST_F(SenderTest, DrumSwitchesAndLevels) {
  struct Case {
    const char* name;
    bool g, h;
    int level15, percent10;
    std::vector<uint32_t> expected;
  };
  const std::vector<Case> cases = {
      {"plain snare", false, false, 100, 100, {PackMidi(0x9A, 38, 100)}},
      {"G: electronic kit snare", true, false, 100, 100, {PackMidi(0x9A, 50, 100)}},
      {"G and H: note 50 plus a clap, raised", true, true, 100, 100, {PackMidi(0x9A, 50, 127), PackMidi(0x9A, 39, 127)}},
      {"H: clap at 135 percent times the level", false, true, 50, 100, {PackMidi(0x9A, 39, 67)}},
      {"substitution level 0 silences", true, false, 0, 100, {PackMidi(0x9A, 50, 0)}},
      {"channel level 50", false, false, 100, 50, {PackMidi(0x9A, 38, 50)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_sent.clear();
    // Without this the snare left sounding by the previous case would add a note-off in front of
    // this case's messages.
    for (auto& row : RhythmParts.CvtSoundingNotes) row.fill({});
    RhythmParts.SnareSubKitOn = c.g;
    RhythmParts.SnareSubClapOn = c.h;
    Mixer.EffectiveRhythmPercent[15] = c.level15;
    Mixer.EffectiveRhythmPercent[10] = c.percent10;
    SendCvtEvent(1, On(0, 10, 38, 100));
    EXPECT_EQ(Messages(), c.expected);
  }
  // The plain snare still sounds; switching G on ends it before the kit's note.
  g_sent.clear();
  // The sounding table is deliberately not cleared here: the loop's last case left 38 on channel
  // 10, which produces the 0x8A message. That case must therefore stay a plain snare, with the
  // clap switch off.
  RhythmParts.SnareSubKitOn = 1;
  Mixer.EffectiveRhythmPercent[10] = 100;
  SendCvtEvent(1, On(0, 10, 38, 100));
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0x8A, 38, 0), PackMidi(0x9A, 50, 100)}));
}

TEST_F(SenderTest, MutesAndVelocityRules) {
  CvtState.FillDrumMute = 1;
  SendCvtEvent(1, On(0, 10, 38, 100));  // dropped
  SendCvtEvent(1, On(0, 9, 36, 100));   // kept: the main kit goes on
  CvtState.FillDrumMute = 0;
  CvtState.EnterFillMute = 1;
  SendCvtEvent(1, On(0, 9, 36, 100));  // dropped
  CvtState.EnterFillMute = 0;
  Settings.cvtGuitarLow = 0;
  SendCvtEvent(1, On(0, 6, 60, 100));  // guitar at 70 percent plus 1.5
  SendCvtEvent(1, On(0, 12, 60, 0));   // at least 1
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0x99, 36, 100), PackMidi(0x96, 60, 71), PackMidi(0x9C, 60, 1)}));
}

TEST_F(SenderTest, HalfBeatPulses) {
  RhythmParts.SnareSubShakerOn = 1;
  Mixer.EffectiveRhythmPercent[15] = 50;
  // The window leaves out its start and includes its end, so at 96 ticks a beat 0..96 holds pulses
  // at 48 and 96, the one on the beat louder (54 against 43). Each pulse ends the previous shaker
  // note before striking again.
  PlayHalfBeatPulse(1, 0, 96, 96);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0x8C, 54, 0), PackMidi(0x9C, 54, 43), PackMidi(0x8C, 54, 0),
                                               PackMidi(0x9C, 54, 54)}));
  g_sent.clear();
  // A start of -1 is how tick 0 gets inside a window that excludes its start; the two messages are
  // one off and one on.
  PlayHalfBeatPulse(1, -1, 0, 96);  // from the pattern start: a pulse at 0
  EXPECT_EQ(g_sent.size(), 2u);
  RhythmParts.SnareSubShakerOn = 0;
  g_sent.clear();
  PlayHalfBeatPulse(1, 0, 960, 96);
  EXPECT_TRUE(g_sent.empty());
}

TEST_F(SenderTest, WindowsWrapAndCatchUpSpacing) {
  const std::vector<StyleEvent> pattern = {On(0, 11, 42, 80), On(0, 9, 36, 100), Off(5, 11, 42), On(10, 11, 42, 80),
                                           On(20, 11, 42, 80), On(470, 12, 60, 70)};
  // From 460 to 10 in a 480-tick pattern the window wraps: tick 470 fires first although it is
  // last in the list, then 0, 5 and 10. The event at 20 lies beyond the end. Events on the same
  // tick keep their list order, hi-hat before kick.
  FireStyleEvents(1, pattern, {460, 10, false, 480, 120}, clock_);
  EXPECT_EQ(Messages(), (std::vector<uint32_t>{PackMidi(0x9C, 60, 70), PackMidi(0x9B, 42, 80), PackMidi(0x99, 36, 100),
                                               PackMidi(0x8B, 42, 0), PackMidi(0x9B, 42, 80)}));
  // Catch-up: three hi-hats of one channel 12 ms apart; the kick beside them at once.
  g_sent.clear();
  const double start = clock_.NowMs();
  // Starting at 479 brings tick 0 into the window, so the hats at 0, 10 and 20 all fire. The
  // spacing waits run on the virtual clock, which is why the recorded times are exactly 0, 12 and
  // 24. The kick is the second message because striking a hat that already sounds at the same
  // pitch sends no note-off first.
  FireStyleEvents(1, pattern, {479, 20, true, 480, 120}, clock_);
  std::vector<double> hats;
  for (const Sent& s : g_sent)
    if (s.message == PackMidi(0x9B, 42, 80)) hats.push_back(s.at - start);
  EXPECT_EQ(hats, (std::vector<double>{0, 12, 24}));
  EXPECT_EQ(g_sent[1].message, PackMidi(0x99, 36, 100));
  EXPECT_EQ(g_sent[1].at, start);
}

}  // namespace

namespace {
// `part` and `context` address one operator slot. In the cases below parts 0 to 4 reach channels
// 9, 10, 8, 6 and 11; the guitar part reaches channel 6 only with context 1.
struct SlotChoice {
  int part, context;
  CvtToneSlotValues values;
};
}  // namespace

TEST_F(SenderTest, OperatorTonesReachTheEngineChannels) {
  // Every case sends the style's bank MSB 1, LSB 2 and program 20 + channel on the engine's tone
  // channels; `tones` is what goes out per channel: bank MSB, bank LSB, program.
  struct Tone {
    // In sending order. The slot values hold the bank the other way round, LSB before MSB: {4, 8,
    // 26} goes out as MSB 8, LSB 4, program 26.
    int msb, lsb, program;
  };
  struct Case {
    const char* name;
    std::vector<SlotChoice> slots;
    bool kit;
    std::map<int, Tone> tones;
  };
  // The second flag marks a "Default" slot, whose zero bank and program are not sent; the style's
  // tone stands.
  const CvtToneSlotValues def{true, true, 0, 0, 0, 0, L"Default"};
  // A slot's program is reduced to seven bits, so 176 goes out as 48. The bass never takes the
  // style's tone here: with an empty or "Default" slot it gets bank 0/3 and program 33.
  const std::vector<Case> cases = {
      {"empty slots: the style's tones, the bass on the fixed slap tone",
       {},
       false,
       {{6, {1, 2, 26}}, {8, {0, 3, 33}}, {9, {1, 2, 29}}, {10, {1, 2, 30}}, {11, {1, 2, 31}}, {12, {1, 2, 32}}}},
      {"chosen slots: their bank and program",
       {{0, 0, {true, false, 4, 8, 26, 36, L"Jazz"}},
        {1, 0, {true, false, 3, 16, 176, 38, L"Brush"}},
        {2, 0, {true, false, 1, 0, 35, 0, L"Fretless"}},
        {3, 1, {true, false, 0, 9, 29, 0, L"Nylon"}},
        {4, 0, {true, false, 2, 0, 8, 0, L"Room"}}},
       false,
       {{6, {9, 0, 29}}, {8, {0, 1, 35}}, {9, {8, 4, 26}}, {10, {16, 3, 48}}, {11, {0, 2, 8}}, {12, {1, 2, 32}}}},
      {"\"Default\" slots keep the style's own tones",
       {{0, 0, def}, {1, 0, def}, {2, 0, def}, {3, 1, def}, {4, 0, def}},
       false,
       {{6, {1, 2, 26}}, {8, {0, 3, 33}}, {9, {1, 2, 29}}, {10, {1, 2, 30}}, {11, {1, 2, 31}}}},
      {"the song's guitar slot is not the rhythm guitar's",
       {{3, 0, {true, false, 0, 9, 29, 0, L"Nylon"}}},
       false,
       {{6, {1, 2, 26}}}},
      {"G's electronic kit stands over the operator's second kit",
       {{1, 0, {true, false, 3, 16, 48, 38, L"Brush"}}},
       true,
       {{10, {0, 2, 24}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCvtToneSlots();
    for (const SlotChoice& slot : c.slots) SetCvtToneSlot(slot.part, slot.context, slot.values);
    RhythmParts.SnareSubKitOn = c.kit;
    // Consecutive cases can expect the same tone, such as {1, 2, 26} on channel 6, and the cache
    // would otherwise hold it back.
    MarkCvtToneCachesEmpty();
    // Zeroed so that the 30 checked at the end (20 + channel 10) can only have been stored during
    // this case.
    Tones.StyleDrumKit2Program = 0;
    std::vector<uint32_t> expected;
    g_sent.clear();
    // The map runs through its channels in ascending order, and events and expected messages are
    // built in the same pass, so the two lists line up.
    for (const auto& [ch, tone] : c.tones) {
      const uint8_t program = static_cast<uint8_t>(20 + ch);
      SendCvtEvent(1, {0, uint8_t(ch), kStyleController, 0, 1, 0});
      SendCvtEvent(1, {0, uint8_t(ch), kStyleController, 32, 2, 0});
      SendCvtEvent(1, {0, uint8_t(ch), kStyleProgram, program, 0, 0});
      expected.push_back(PackMidi(0xB0 | ch, 0, tone.msb));
      expected.push_back(PackMidi(0xB0 | ch, 32, tone.lsb));
      expected.push_back(PackMidi(0xC0 | ch, tone.program));
    }
    EXPECT_EQ(Messages(), expected);
    // The style's own second kit is kept to come back to, whatever was sent in its place.
    if (c.tones.count(10)) { EXPECT_EQ(Tones.StyleDrumKit2Program.load(), 30); }
  }
}

namespace {
// The tone setup on a recording port 1: the short messages it records, as "B6 00 08".
class ToneSetupTest : public ::testing::Test {
 protected:
  // The ports are closed before the device list is swapped, and port 1 opens only afterwards, so
  // that it finds the fake P1 by the name in the settings.
  void SetUp() override {
    Settings = AppSettings{};
    Settings.port1Device = L"P1";
    Settings.port2Device = L"none";
    CloseMidiPorts();
    plat::SetFakeMidiOutDevices({{L"P1", root_.path() / "p1.rec", 0, false, false}});
    ASSERT_TRUE(OpenMidiPort1());
    ClearCvtToneSlots();
    ClearInitialTones(1);
    RhythmParts.SnareSubKitOn = 0;
  }
  // The port is closed first, while root_, which holds the recording, still exists. The style
  // events are cleared under SetMutex because RhythmStyles outlives the fixture.
  void TearDown() override {
    CloseMidiPorts();
    plat::SetFakeMidiOutDevices({});
    ClearCvtToneSlots();
    ClearInitialTones(1);
    std::lock_guard lock(RhythmStyles.SetMutex);
    RhythmStyles.active.main.events.clear();
    Settings = AppSettings{};
  }
  std::vector<std::string> Recorded() const {
    std::vector<std::string> out;
    std::ifstream in(root_.path() / "p1.rec");
    std::string line;
    while (std::getline(in, line)) {
      // The message bytes follow the second space of a recorded line. A line with no space is
      // skipped as well: npos + 1 wraps to 0, and the second search finds nothing either. Messages
      // starting with F0 are system exclusive and are left out.
      const size_t tag = line.find(' '), bytes = line.find(' ', tag + 1);
      if (bytes != std::string::npos && line.compare(bytes + 1, 2, "F0") != 0) out.push_back(line.substr(bytes + 1));
    }
    return out;
  }
  TempRoot root_;
};
}  // namespace

TEST_F(ToneSetupTest, StyleTonesThenTheOperatorsRhythmPartTones) {
  {
    std::lock_guard lock(RhythmStyles.SetMutex);
    RhythmStyles.active.main.events = {{0, 6, kStyleProgram, 27, 0, 0},
                                       {0, 11, kStyleProgram, 3, 0, 0},
                                       {0, 11, kStyleController, 7, 90, 0},
                                       {5, 11, kStyleController, 7, 80, 0},  // not the first: stays
                                       {5, 11, kStyleProgram, 4, 0, 0}};
  }
  // Program 3 without a bank, so the "Default" hi-hat slot yields a lone CB 03 with no bank select
  // before it.
  SetInitialTone(1, 0, 11, false, 0, 0, 3);
  SetCvtToneSlot(3, 1, {true, false, 0, 8, 26, 0, L"Nylon"});
  SetCvtToneSlot(4, 0, {true, true, 0, 0, 0, 0, L"Default"});  // the style's first hi-hat tone
  SetCvtToneSlot(7, 0, {true, false, 0, 0, 66, 0, L"Sax"});    // the song's melody: not the engine's
  SendCvtToneSetup();
  // The first three messages are the style's: one program per channel and the first volume, 5A
  // being 90. The operator's tones must follow them, or the style would overwrite them: the
  // guitar's MSB 8, LSB 0 and program 26 (1A), then the hi-hat.
  EXPECT_EQ(Recorded(), (std::vector<std::string>{"C6 1A", "CB 03", "BB 07 5A", "B6 00 08", "B6 20 00", "C6 1A", "CB 03"}));
}

namespace {

class BassTraceTest : public TraceLogTest {
 protected:
  // The base fixture is set up first and torn down last, so the trace log is there for everything
  // in between. bassNotesOn starts at 0 because the test checks the counts at the end of the
  // traced on and off.
  void SetUp() override {
    TraceLogTest::SetUp();
    InstallPlaybackSignals();
    Settings = AppSettings{};
    Settings.cvtBassLow = 28;
    Settings.cvtBassLowSolo = 36;
    SetCvtOutput(Record);
    for (auto& p : Mixer.EffectiveRhythmPercent) p = 100;
    for (auto& row : RhythmParts.CvtSoundingNotes) row.fill({});
    RhythmParts.bassNotesOn = 0;
    CvtState.CvtTempoFactor = -1;
  }
  void TearDown() override {
    SetCvtOutput(nullptr);
    PlaybackState.isPlaying = 0;
    Sound.VolumeTraceUntil = 0;
    Settings = AppSettings{};
    TraceLogTest::TearDown();
  }
  std::vector<std::string> BassLines() {
    std::vector<std::string> out;
    // rfind with position 0 tests only the start of the line, so a tag further along does not
    // count.
    for (const std::string& line : Lines())
      if (line.rfind("[BASS]", 0) == 0) out.push_back(line);
    return out;
  }
};

}  // namespace

// While the volume watch is open every bass note on and off is traced; once it closes, a song's
// bass is not, and the rhythm alone is sampled at most every 500 ms.
TEST_F(BassTraceTest, BassNotesAreTracedWhileTheVolumeWatchIsOpen) {
  PlaybackState.isPlaying = 1;
  OpenVolumeTrace(15000);
  SendCvtEvent(1, On(0, 8, 40, 100));
  SendCvtEvent(1, Off(0, 8, 40));
  // Closes the watch by hand, long before its 15000 ms are up. The next on and off fall under a
  // playing song and must add no line, which leaves just the two for note 40.
  Sound.VolumeTraceUntil = 0;
  SendCvtEvent(1, On(0, 8, 36, 90));
  SendCvtEvent(1, Off(0, 8, 36));
  PlaybackState.isPlaying = 0;
  SendCvtEvent(1, On(0, 8, 36, 90));  // alone, but the last line is less than 500 ms old
  const auto lines = BassLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\xEA\xB3\xA1\xED\x95\xA9\xEB\xA5\x98 ON  note=40(E2) vel=100  songRef=-1 "), std::string::npos)  // 곡합류
      << lines[0];
  EXPECT_NE(lines[0].find("=36  "), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("=1 mult=1.00"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(" OFF note=40  "), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 2), "=0");
}
