// Style files: the reader's rescaling, bar length, loop-point and bass-gate rules, channel table
// and order, its handling of broken bytes; loading a whole style with its fallbacks; the swap and
// the style choices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sound/tone_table.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "playback/rhythm_style.h"
#include "playback/services.h"
#include "songs/midi_writer.h"

namespace {

// Expected events are written in the field order tick, channel, kind, first data byte, second data
// byte, follow flag. The casts narrow int literals for the brace initialiser. The follow flag
// defaults to 0; in the table it is 1 for the bass on channel 8 and for the guitar part that ends
// up on channel 6.
StyleEvent On(uint32_t t, int ch, int note, int vel, int follow = 0) {
  return {t, uint8_t(ch), kStyleNoteOn, uint8_t(note), uint8_t(vel), uint8_t(follow)};
}
// A note end carries velocity 0 whatever the file held, and its follow flag has to match that of
// its note on, because whole events are compared.
StyleEvent Off(uint32_t t, int ch, int note, int follow = 0) {
  return {t, uint8_t(ch), kStyleNoteOff, uint8_t(note), 0, uint8_t(follow)};
}
StyleEvent Prog(uint32_t t, int ch, int p) { return {t, uint8_t(ch), kStyleProgram, uint8_t(p), 0, 0}; }
StyleEvent Cc(uint32_t t, int ch, int c, int v) { return {t, uint8_t(ch), kStyleController, uint8_t(c), uint8_t(v), 0}; }

// One file and the pattern it must give. The division is the file's ticks per quarter and songPpq
// the scale wanted; gate is a percentage for bass notes. Event ticks and length are in song ticks,
// so length is a multiple of 4 x songPpq.
struct ReaderCase {
  const char* name;
  int division, songPpq, gate;
  TestTrack track;
  std::vector<StyleEvent> events;
  uint32_t length;
};

TEST(StyleReader, TableOfFiles) {
  // In the first row ticks are scaled by 96/480: the note on at 480 lands on 96 and its off at 481
  // rounds to 96 too, so it is pushed to 97 to keep the note audible. The 576-tick note at 120 per
  // quarter passes one bar of 480, hence a length of 960. A note from 240 to 480 would end exactly
  // on the loop point, so its off moves to 479. Gate 50 shortens the 100-tick bass note to 50
  // while the drum note beside it keeps its 100.
  const std::vector<ReaderCase> cases = {
      {"rescale 480 to 96, a one-tick note lasts one tick", 480, 96, 100,
       TestTrack().Note(480, 9, 36, 100, 1).Note(960, 9, 38, 90, 240), {On(96, 9, 36, 100), Off(97, 9, 36),
        On(192, 9, 38, 90), Off(240, 9, 38)}, 384},
      {"rounding half up", 10, 96, 100, TestTrack().Note(1, 9, 36, 100, 2),
       // 1 x 9.6 = 9.6 -> 10; 2 x 9.6 = 19.2 -> 19
       {On(10, 9, 36, 100), Off(29, 9, 36)}, 384},
      {"last note ends at 1.2 bars: two bars", 120, 120, 100, TestTrack().Note(0, 10, 42, 80, 576),
       {On(0, 10, 42, 80), Off(576, 10, 42)}, 960},
      {"a note ending on the loop point stops one tick before", 120, 120, 100, TestTrack().Note(240, 11, 40, 70, 240),
       {On(240, 11, 40, 70), Off(479, 11, 40)}, 480},
      {"bass gate 50 halves bass notes only", 120, 120, 50,
       TestTrack().On(0, 8, 40, 100).On(0, 9, 36, 100).Off(100, 8, 40).Off(100, 9, 36),
       {On(0, 8, 40, 100, 1), On(0, 9, 36, 100), Off(50, 8, 40, 1), Off(100, 9, 36)}, 480},
      {"bass gate 100 leaves it", 120, 120, 100, TestTrack().Note(0, 8, 40, 100, 100),
       {On(0, 8, 40, 100, 1), Off(100, 8, 40, 1)}, 480},
      {"bass gate 0 leaves it", 120, 120, 0, TestTrack().Note(0, 8, 40, 100, 100),
       {On(0, 8, 40, 100, 1), Off(100, 8, 40, 1)}, 480},
      {"channel table: port 0 keeps 8..13, drops the rest; controllers only bank select", 120, 120, 100,
       TestTrack()
           .Note(0, 0, 60, 100, 10)
           .Note(10, 13, 61, 100, 10)
           .Note(20, 14, 62, 100, 10)
           .Cc(30, 9, 7, 100)
           .Cc(30, 9, 0, 1)
           .Cc(30, 9, 32, 2),
       {On(10, 13, 61, 100), Off(20, 13, 61), Cc(30, 9, 0, 1), Cc(30, 9, 32, 2)}, 480},
      {"channel table: port 1 gives guitar 6 and 13, 14; drops 9", 120, 120, 100,
       TestTrack().Port(0, 1).Note(0, 0, 52, 90, 10).Note(10, 9, 36, 100, 10).Program(20, 14, 5).Note(20, 14, 70, 80, 10),
       {On(0, 6, 52, 90, 1), Off(10, 6, 52, 1), Prog(20, 14, 5), On(20, 14, 70, 80), Off(30, 14, 70)}, 480},
      {"equal ticks: off, controller, program, on", 120, 120, 100,
       TestTrack().On(0, 9, 36, 100).Program(10, 9, 3).Cc(10, 9, 0, 4).On(10, 9, 38, 90).Off(10, 9, 36).Off(20, 9, 38),
       {On(0, 9, 36, 100), Off(10, 9, 36), Cc(10, 9, 0, 4), Prog(10, 9, 3), On(10, 9, 38, 90), Off(20, 9, 38)}, 480},
      {"note on velocity 0 ends a note; unpaired offs and unended notes vanish", 120, 120, 100,
       TestTrack().Off(0, 9, 50).On(5, 9, 36, 100).On(15, 9, 36, 0).On(20, 9, 40, 100),
       {On(5, 9, 36, 100), Off(15, 9, 36)}, 480},
      {"division 0 keeps the ticks", 0, 96, 100, TestTrack().Note(7, 9, 36, 100, 3), {On(7, 9, 36, 100), Off(10, 9, 36)},
       384},
  };
  // Events and length are checked separately, so a wrong bar count shows up even when the notes
  // are right.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const StylePattern p = ParseStylePattern(MakeMidiFile(c.division, {c.track}), c.songPpq, c.gate);
    EXPECT_EQ(p.events, c.events);
    EXPECT_EQ(p.length, c.length);
  }
}

// With no notes the length still comes from the song's scale, 4 x 96 = 384, not from the file's
// 480. A songPpq of 0 gives length 0, so code that loops over a pattern has to allow for that.
TEST(StyleReader, EmptyValidFileIsOneBar) {
  const StylePattern p = ParseStylePattern(MakeMidiFile(480, {TestTrack()}), 96, 100);
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.length, 384u);
  EXPECT_EQ(ParseStylePattern(MakeMidiFile(480, {TestTrack()}), 0, 100).length, 0u);
}

TEST(StyleReader, PortsShareOneNoteSlotPerFileChannel) {
  // A note started on port 0 channel 13 is ended by the same note on port 1 channel 13.
  TestTrack t;
  // The track moves to port 1 at tick 10, between the note on and its off. Pairing goes by file
  // channel and note number without the port; if the port counted, the off would find no partner
  // and both events would vanish.
  t.On(0, 13, 60, 100).Port(10, 1).Off(20, 13, 60);
  const StylePattern p = ParseStylePattern(MakeMidiFile(120, {t}), 120, 100);
  EXPECT_EQ(p.events, (std::vector<StyleEvent>{On(0, 13, 60, 100), Off(20, 13, 60)}));
}

// Builds raw bytes from ints. Values of 0x80 and above keep their bit pattern in the cast, and
// zero bytes are kept, which a plain C string would end at.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s.push_back(char(x));
  return s;
}

TEST(StyleReader, BrokenBytesGiveShorterLists) {
  // Two complete notes, so a reader that gets through them gives 4 events. The expected counts
  // below are measured against that.
  const std::string good = TestTrack().Note(0, 9, 36, 100, 10).Note(20, 9, 38, 100, 10).Body();
  const std::string header6 = MidiHeader(120, 1);
  struct Case {
    const char* name;
    std::string bytes;
    size_t events;
  };
  std::string longHeader = MidiHeader(120, 1);
  // Bytes 4 to 7 of the file are the header chunk's big-endian length, so index 7 is its low byte.
  longHeader[7] = 8;  // header of 8 bytes: two extra bytes before the track
  longHeader += "xx";
  std::string shortHeader = header6;
  shortHeader[7] = 4;
  // The cut track keeps the 8-byte chunk header and 8 bytes of body, which is the first note's on
  // and off, hence 2 events. Damage placed after the good notes leaves their 4 events standing,
  // while a data byte before any status stops the track ahead of them and gives 0. The sysex
  // length 0x8F 0x7F decodes to 15 x 128 + 127 = 2047 with nothing behind it.
  const std::vector<Case> cases = {
      {"no MThd", "MThx" + header6.substr(4) + TestTrack::ChunkOf("MTrk", good), 0},
      {"empty", "", 0},
      {"header only half there", header6.substr(0, 10), 0},
      {"header length honoured", longHeader + TestTrack::ChunkOf("MTrk", good), 4},
      {"header length below 6", shortHeader + TestTrack::ChunkOf("MTrk", good), 0},
      {"track cut short: what is there is read", header6 + TestTrack::ChunkOf("MTrk", good).substr(0, 8 + 8), 2},
      {"track length past the end", header6 + "MTrk" + Bytes({0x7F, 0xFF, 0xFF, 0xFF}) + good, 4},
      {"foreign chunk skipped", MidiHeader(120, 2) + TestTrack::ChunkOf("XYZW", "abc") + TestTrack::ChunkOf("MTrk", good), 4},
      {"five-byte delta stops the track", header6 + TestTrack::ChunkOf("MTrk", good + Bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x99, 40, 1})), 4},
      {"data byte without running status", header6 + TestTrack::ChunkOf("MTrk", Bytes({0, 40, 100}) + good), 0},
      {"meta length past the chunk", header6 + TestTrack::ChunkOf("MTrk", good + Bytes({0, 0xFF, 0x01, 0x7F, 'a'})), 4},
      {"sysex length past the chunk", header6 + TestTrack::ChunkOf("MTrk", good + Bytes({0, 0xF0, 0x8F, 0x7F})), 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseStylePattern(c.bytes, 120, 100).events.size(), c.events);
  }
}

TEST(StyleReader, HugeTicksClampTo32Bits) {
  // Delta times near 2^28 many times over, rescaled by 960: far past 32 bits.
  std::string body;
  // Each delta is 2^28 - 1, or 268435455 ticks. Times 960 that is already beyond 32 bits at the
  // first event, so every controller here must clamp. Controller 0 is used because bank select is
  // among the controllers the reader keeps.
  for (int i = 0; i < 20; ++i) body += Bytes({0xFF, 0xFF, 0xFF, 0x7F, 0xB9, 0, 1});
  body += Bytes({0, 0x99, 36, 100, 0x81, 0x00, 0x89, 36, 0});
  const StylePattern p = ParseStylePattern(MidiHeader(1, 1) + TestTrack::ChunkOf("MTrk", body), 960, 100);
  ASSERT_FALSE(p.events.empty());
  // Note offs are left out because the loop-point and minimum-length rules may place them on
  // another tick.
  for (const StyleEvent& e : p.events)
    if (e.kind != kStyleNoteOff) {
      EXPECT_EQ(e.tick, UINT32_MAX) << int(e.kind);
    }
  EXPECT_GT(p.length, 0u);
  // The length must still be whole bars after clamping. UINT32_MAX itself would not do: divided by
  // 3840 it leaves 255.
  EXPECT_EQ(p.length % (4 * 960), 0u);
}

TEST(StyleNames, NumbersAndDefaults) {
  // Numbers 1 to 9 name a style, with 6 as the odd one out: it gives SG1, not DS6. Values outside
  // that range give an empty name, which LoadStyleSet refuses.
  const std::vector<std::pair<int, std::wstring>> names = {{1, L"DS1"}, {5, L"DS5"}, {6, L"SG1"}, {7, L"DS7"},
                                                           {9, L"DS9"}, {0, L""},    {10, L""},   {-1, L""}};
  for (const auto& [n, name] : names) EXPECT_EQ(StyleNameFromNumber(n), name) << n;
  EXPECT_EQ(StylePartPath(L"DS3", L"P2"), L"<root>/pxr/DS3-P2.MID");
  // These four calls sit on both sides of the limits: 1 and 99 take SG1, while 0 and 100 fall back
  // to DS1.
  EXPECT_EQ(DefaultStyleForSong(0), L"DS1");
  EXPECT_EQ(DefaultStyleForSong(1), L"SG1");
  EXPECT_EQ(DefaultStyleForSong(99), L"SG1");
  EXPECT_EQ(DefaultStyleForSong(100), L"DS1");
}

// A style folder of small files in a temporary root.
class StyleSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(root_.path() / "pxr");
    ResetStyles();
  }
  void TearDown() override { ResetStyles(); }
  // RhythmStyles is global and outlives a fixture, so it is put back both before and after a test;
  // otherwise a pending style or a user's pick would leak into the next one. A pending tempo of -1
  // means none is waiting, which differs from 0, a value that a style choice can set.
  static void ResetStyles() {
    RhythmStyles.active = StyleSet{};
    RhythmStyles.pending = StyleSet{};
    RhythmStyles.PendingStyleReady = 0;
    RhythmStyles.PendingStyleBpm = -1;
    RhythmStyles.ActiveStyleBpm = 0;
    RhythmStyles.UserPickedStyle = 0;
    RhythmStyles.StyleChangeFillPending = 0;
    RhythmStyles.activeName = L"DS1";
    RhythmStyles.activeVariation = 1;
  }
  // A part file with one drum note whose note number tells the file apart.
  void Write(const std::string& fileName, TestTrack track) {
    // A failed ASSERT returns from this helper only, not from the test that called it; the test
    // runs on and fails later at its load.
    ASSERT_TRUE(plat::WriteFileAtomic(root_.path() / "pxr" / fileName, MakeMidiFile(120, {track})));
  }
  // The tag is used as a note number, so it must stay within 0 to 127. The note sits at tick 0 on
  // a drum channel, which needs no program to be kept.
  void WriteTagged(const std::string& fileName, int tag) { Write(fileName, TestTrack().Note(0, 9, tag, 100, 10)); }
  // Reads the tag back from the first event, which is the note on at tick 0. An empty list gives
  // -1, a value no note number can take.
  static int Tag(const std::vector<StyleEvent>& events) { return events.empty() ? -1 : events.front().data1; }
  TempRoot root_;
};

TEST_F(StyleSetTest, FillSourcesAndFallbacks) {
  WriteTagged("DS1-P1.MID", 1);
  WriteTagged("DS1-F1.MID", 11);
  WriteTagged("DS1-F3.MID", 13);
  WriteTagged("ds4-p1.mid", 4);  // any case
  WriteTagged("DS4-F1.MID", 41);
  WriteTagged("SG1-P1.MID", 6);
  WriteTagged("SG1-F1.MID", 61);
  WriteTagged("DS2-P1.MID", 2);  // no fills at all
  struct Case {
    const wchar_t* style;
    std::array<int, 4> fills;
  };
  // Columns are F1 to F4. The search order is the style's own file, then the same fill of DS1,
  // then the style's own F1. DS4 has no F2 and neither has DS1, so it takes its own F1 (41), while
  // its F3 comes from DS1 (13). DS2 gets -1 for F2: DS1's F1 is not used to stand in for another
  // fill.
  const std::vector<Case> cases = {
      {L"DS4", {41, 41, 13, 41}},  // F3 from DS1, the others its own F1
      {L"SG1", {61, 61, 61, 61}},  // no fallback style: its own F1
      {L"DS1", {11, 11, 13, 11}},  // never its own fallback
      {L"DS2", {11, -1, 13, -1}},  // DS1's fills where it has them; no own F1 to fall back on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.style, c.style + 3));
    ASSERT_TRUE(LoadStyleSet(c.style, 1));
    // The load fills the pending set; nothing is committed here, so the active set would not show
    // the result.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(Tag(RhythmStyles.pending.fills[k].events), c.fills[k]) << k;
  }
}

TEST_F(StyleSetTest, MainPartRulesAndVariation) {
  WriteTagged("DS3-P1.MID", 31);
  WriteTagged("DS3-P2.MID", 32);
  WriteTagged("DS5-P1.MID", 51);
  Write("DS7-P1.MID", TestTrack());  // valid but empty
  EXPECT_FALSE(LoadStyleSet(L"", 1));
  EXPECT_FALSE(LoadStyleSet(L"DS8", 1));
  EXPECT_FALSE(LoadStyleSet(L"DS7", 1));
  // Checked after three refusals in a row: an empty name, a missing file and a main part without
  // notes must not leave a set marked ready to swap in.
  EXPECT_FALSE(RhythmStyles.PendingStyleReady.load());
  ASSERT_TRUE(LoadStyleSet(L"DS3", 2));
  EXPECT_EQ(Tag(RhythmStyles.pending.main.events), 32);
  EXPECT_EQ(RhythmStyles.pending.variation, 2);
  ASSERT_TRUE(LoadStyleSet(L"DS5", 2));  // no P2: P1 and variation 1
  EXPECT_EQ(Tag(RhythmStyles.pending.main.events), 51);
  EXPECT_EQ(RhythmStyles.pending.variation, 1);
  EXPECT_TRUE(RhythmStyles.PendingStyleReady.load());
  EXPECT_EQ(RhythmStyles.StyleLoadPpq.load(), 120);
}

TEST_F(StyleSetTest, FillChannelWithoutProgramIsDropped) {
  WriteTagged("DS1-P1.MID", 1);
  // Channel 13 has notes but no program, so it would sound with whatever tone was set before; its
  // notes are dropped. Channel 9 has no program either but stays.
  Write("DS1-F1.MID", TestTrack().On(0, 9, 36, 100).On(0, 13, 60, 100).Off(10, 9, 36).Off(10, 13, 60));
  Write("DS1-F2.MID",
        TestTrack().Cc(0, 13, 0, 8).Program(0, 13, 117).On(0, 9, 36, 100).On(0, 13, 60, 100).Off(10, 9, 36).Off(10, 13, 60));
  ASSERT_TRUE(LoadStyleSet(L"DS1", 1));
  const auto& f1 = RhythmStyles.pending.fills[0];
  EXPECT_EQ(f1.events, (std::vector<StyleEvent>{On(0, 9, 36, 100), Off(10, 9, 36)}));
  EXPECT_TRUE(f1.programs.empty());
  const auto& f2 = RhythmStyles.pending.fills[1];
  EXPECT_EQ(f2.programs, (std::vector<StyleEvent>{Cc(0, 13, 0, 8), Prog(0, 13, 117)}));
  // The set-up events are copied into the programs list and also stay in the events: one
  // controller, one program, two note ons and two note offs make 6.
  EXPECT_EQ(f2.events.size(), 6u);
}

TEST_F(StyleSetTest, CommitSwapsAndKeepsTheOldDefaultFill) {
  WriteTagged("DS1-P1.MID", 1);
  WriteTagged("DS1-F1.MID", 11);
  WriteTagged("DS2-P1.MID", 2);
  WriteTagged("DS2-ED.MID", 22);
  // With nothing loaded the commit reports false, so a caller can tell that no swap took place.
  EXPECT_FALSE(CommitPendingStyle());
  ASSERT_TRUE(LoadAndCommitStyle(L"DS1", 1));
  EXPECT_EQ(Tag(RhythmStyles.active.defaultFill), 11);
  // Set before the load to show that loading leaves it alone: the commit moves 65 to the active
  // tempo and puts the pending one back to -1, so it is not applied twice.
  RhythmStyles.PendingStyleBpm = 65;
  ASSERT_TRUE(LoadStyleSet(L"DS2", 1));
  ASSERT_TRUE(CommitPendingStyle());
  EXPECT_EQ(RhythmStyles.active.name, L"DS2");
  EXPECT_EQ(ActiveStyleName(), L"DS2");
  EXPECT_EQ(Tag(RhythmStyles.active.main.events), 2);
  EXPECT_EQ(Tag(RhythmStyles.active.defaultFill), 11);  // DS2 has no F1
  EXPECT_EQ(Tag(RhythmStyles.active.ending.events), 22);
  EXPECT_EQ(RhythmStyles.active.ending.length, 480u);
  EXPECT_EQ(RhythmStyles.ActiveStyleBpm.load(), 65);
  EXPECT_EQ(RhythmStyles.PendingStyleBpm.load(), -1);
  EXPECT_FALSE(RhythmStyles.PendingStyleReady.load());
}

TEST_F(StyleSetTest, InitialProgramsFirstPerChannel) {
  // Channel 9 changes program twice, 25 at tick 0 and 26 at tick 10. The first must win, since the
  // capture describes how the style starts.
  Write("DS1-P1.MID", TestTrack().Program(0, 9, 25).Program(0, 8, 33).Note(0, 9, 36, 100, 10).Program(10, 9, 26));
  ASSERT_TRUE(LoadAndCommitStyle(L"DS1", 1));
  CaptureStyleInitialPrograms();
  const auto& r = RhythmStyles.StyleInitialPrograms;
  // The first byte tells whether a program was found and the last holds it. The bytes between are
  // 0 here, as the file has no bank select. Channel 10 has no program, so its row is all zero and
  // its tone below stays unknown.
  EXPECT_EQ(r[9], (std::array<uint8_t, 5>{1, 0, 0, 0, 25}));
  EXPECT_EQ(r[8], (std::array<uint8_t, 5>{1, 0, 0, 0, 33}));
  EXPECT_EQ(r[10], (std::array<uint8_t, 5>{0, 0, 0, 0, 0}));
  // The same programs are the style's own tones of a "Default" rhythm-part choice.
  EXPECT_TRUE(Tones.InitialTones[1][9].known.load());
  EXPECT_EQ(Tones.InitialTones[1][9].program.load(), 25);
  EXPECT_FALSE(Tones.InitialTones[1][9].hasBank.load());
  EXPECT_FALSE(Tones.InitialTones[1][10].known.load());
}

TEST_F(StyleSetTest, StyleChoices) {
  WriteTagged("SG1-P1.MID", 6);
  // Neither a number without a style nor a style without files is a refusal: the key still
  // starts the rhythm with the style in force.
  EXPECT_TRUE(SelectRhythmStyle(10));
  // Number 10 has no style name, so the call returns true without counting as a pick. Number 3
  // below has a name and does count, even though its file is missing.
  EXPECT_FALSE(RhythmStyles.UserPickedStyle.load());
  EXPECT_TRUE(SelectRhythmStyle(3));  // no file: an alert, no load
  EXPECT_TRUE(RhythmStyles.UserPickedStyle.load());
  EXPECT_EQ(RhythmStyles.PendingStyleBpm.load(), 0);
  SelectRhythmStyle(6);
  // The tempo is there as soon as the call returns, before the files are read. The set itself
  // becomes ready later on another thread, so the test polls for about 2 seconds at most.
  EXPECT_EQ(RhythmStyles.PendingStyleBpm.load(), 65);
  for (int i = 0; i < 2000 && !RhythmStyles.PendingStyleReady.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(RhythmStyles.PendingStyleReady.load());
  // Wait for the loader to let go before the root goes away.
  std::lock_guard wait(RhythmStyles.LoadMutex);
  EXPECT_EQ(RhythmStyles.pending.name, L"SG1");
}

TEST_F(StyleSetTest, AStyleWhoseMainPartCannotPlayIsRefusedWithWhyAndTheActiveOneStays) {
  // Style key 3 with its main part empty, cut, no MIDI at all or a FIFO: the page hears why, the
  // style that plays stays, and nothing is loaded.
  WriteTagged("DS1-P1.MID", 1);
  ASSERT_TRUE(LoadAndCommitStyle(L"DS1", 1));
  const std::filesystem::path p1 = root_.path() / "pxr" / "DS3-P1.MID";
  // One valid file serves three purposes: its first 14 bytes, the complete header chunk, make the
  // cut case where one track is announced and none follows; whole, it is the file that must be
  // accepted at the end.
  const std::string whole = MakeMidiFile(120, {TestTrack().Note(0, 9, 36, 100, 10)});
  const struct {
    const char* what;
    std::string bytes;  // "fifo": a FIFO in the file's place
    std::wstring why;
  } cases[] = {
      {"empty", "", L"파일이 비어 있습니다 (0바이트)."},
      {"cut after its header", whole.substr(0, 14), L"파일이 중간에 끊겼습니다 (트랙 1개 중 0개만 있습니다)."},
      {"no MIDI", "RIFF....WAVE", L"MIDI 파일이 아닙니다."},
      {"fifo", "fifo", L"파일은 있지만 일반 파일이 아닙니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The path must be free first, because mkfifo fails on an existing name. Removing a file that
    // isn't there is no error, which covers the first round.
    std::filesystem::remove(p1);
    // Opening a FIFO for reading normally blocks until a writer appears, and none comes here, so
    // the file type has to be found out without such an open or the test would hang.
    if (c.bytes == "fifo") ASSERT_EQ(::mkfifo(p1.c_str(), 0600), 0);
    else ASSERT_TRUE(plat::WriteFileAtomic(p1, c.bytes));
    bool taken = true;
    std::wstring all;
    // The refusal is expected before the call returns: both its result and its messages are
    // collected here without waiting. The messages are joined because the general text and the
    // reason may arrive in separate ones.
    for (const auto& p : PostedBy([&] { taken = SelectRhythmStyle(3); })) all += p;
    EXPECT_FALSE(taken);
    EXPECT_NE(all.find(L"리듬 스타일 DS3을(를) 쓸 수 없습니다. 지금 리듬을 그대로 둡니다."), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(c.why), std::wstring::npos) << WideToUtf8(all);
    EXPECT_EQ(ActiveStyleName(), L"DS1");
    EXPECT_FALSE(RhythmStyles.PendingStyleReady.load());
    // A refused choice must not leave a fill waiting to announce a style change that will not
    // come.
    EXPECT_EQ(RhythmStyles.StyleChangeFillPending.load(), 0);
  }
  // The same key with a whole file is taken.
  std::filesystem::remove(p1);
  ASSERT_TRUE(plat::WriteFileAtomic(p1, whole));
  EXPECT_TRUE(SelectRhythmStyle(3));
  // The loop doesn't assert that the flag was set; if the load never finishes, the name check
  // below fails instead. Holding the mutex keeps the loader out while the pending set is read.
  for (int i = 0; i < 2000 && !RhythmStyles.PendingStyleReady.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard wait(RhythmStyles.LoadMutex);
  EXPECT_EQ(RhythmStyles.pending.name, L"DS3");
}

TEST_F(StyleSetTest, StyleCodesFromMainParts) {
  WriteTagged("DS1-P1.MID", 1);
  WriteTagged("ds2-p1.mid", 2);
  WriteTagged("XY9-P1.Mid", 3);
  WriteTagged("DS3-P2.MID", 4);
  WriteTagged("-P1.MID", 5);
  // The code is whatever stands before "-P1.MID", with the file's own letter case kept. The order
  // is by character code, so lower-case ds2 comes after XY9. DS3 has just a second part and the
  // last file has an empty code, so neither is listed.
  EXPECT_EQ(ListStyleCodes(), (std::vector<std::wstring>{L"DS1", L"XY9", L"ds2"}));
  // The lookup ignores case, finding ds2-p1.mid under an upper-case name, and the Windows-style
  // path is resolved inside the temporary root.
  EXPECT_TRUE(FileExists(L"C:/tavelo/pxr/DS2-P1.MID"));
  EXPECT_FALSE(FileExists(L"C:/tavelo/pxr/DS3-P1.MID"));
}

}  // namespace
