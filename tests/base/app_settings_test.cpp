/*
 * Checks how the program's settings are read from and written to app_settings.cfg, a text file
 * with one key=value line per key. Most tests write a file, call LoadAppSettings and compare the
 * global Settings or the text AppSettingValueText makes of a key; others save and inspect the
 * bytes. The key table ties both directions together, since its order is the order of lines in a
 * saved file. Settings, the external routing and the note map are global, so the fixture resets
 * all three before each test, and the loops over cases call SetUp again for the same reason.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "base/settings/app_settings.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "sound/services.h"
#include "common/temp_root.h"

namespace {

// Resolved anew at each call and not kept in a static, because each fixture test has a TempRoot of
// its own.
std::filesystem::path SettingsFile() { return plat::RealPath(L"C:/tavelo/system/app_settings.cfg"); }

// ASSERT_TRUE works only in a function returning void, and a failure here leaves this helper, not
// the test that called it.
void WriteSettings(std::string_view text) {
  ASSERT_TRUE(plat::WriteFileAtomic(SettingsFile(), text));
}

// A missing file reads as an empty string, so callers cannot tell it from an empty one.
std::string ReadSettings() { return plat::ReadFileBytes(SettingsFile()).value_or(""); }

class AppSettingsTest : public ::testing::Test {
 protected:
  // The routing and the note map are not reset by a fresh AppSettings; parsing an empty text
  // clears them. Without that, one case's extRoute would still be there in the next.
  void SetUp() override {
    Settings = AppSettings{};
    ParseExtRouting(L"");
    ParseExtNoteMap(L"");
  }
  TempRoot root;
};

}  // namespace

// Adding or moving a key means changing the count of 99 and perhaps index 29 here. Lookup is
// exact: a different case or a leading space finds nothing.
TEST(AppSettingKeys, NinetyNineUniqueKeysEachWithItsMember) {
  std::set<std::string> names;
  for (const AppSettingKey& key : AppSettingKeys) {
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    // A key points at one int, byte or text member, except the three list rules, whose values are
    // handled without a member pointer. A key with two pointers, or none where one is due, gives a
    // wrong sum.
    int members = (key.intMember != nullptr) + (key.byteMember != nullptr) + (key.textMember != nullptr);
    bool arrayValue = key.rule == SettingRule::IntList16 || key.rule == SettingRule::ExtRoute ||
                      key.rule == SettingRule::ExtNoteMap;
    EXPECT_EQ(members, arrayValue ? 0 : 1) << key.name;
  }
  EXPECT_EQ(names.size(), 99u);
  EXPECT_STREQ(AppSettingKeys.front().name, "autoKeyMode");
  EXPECT_STREQ(AppSettingKeys.back().name, "lyricFontScale");
  EXPECT_EQ(FindAppSettingKey("outTrim"), &AppSettingKeys[29]);
  EXPECT_EQ(FindAppSettingKey("OutTrim"), nullptr);
  EXPECT_EQ(FindAppSettingKey(" outTrim"), nullptr);
}

// Leading blanks and one sign are skipped, reading stops at the first character that is no digit,
// and no digits at all give 0. Values too large for int stop at its limits instead of wrapping.
// The lower limit is written as a subtraction because 2147483648 does not fit an int.
TEST(LeadingInt, ReadsTheLeadingDecimalInteger) {
  struct Case {
    std::wstring text;
    int value;
  } cases[] = {
      {L"42", 42},        {L"  -7x", -7},  {L"+5", 5},         {L"abc", 0},
      {L"", 0},           {L"-", 0},       {L"12.5", 12},      {L"\t3", 3},
      {L"99999999999", 2147483647},        {L"-99999999999", -2147483647 - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(LeadingInt(c.text), c.value) << WideToUtf8(c.text);
}

// Each rule treats bad input in its own way. In cvtVolCh=90,200 the 90 is kept, the 200 becomes
// -1, the missing entries are -1, and a 17th entry is dropped. Device names are trimmed at both
// ends, whereas module names keep their spaces and lose only the tab. A short extRoute is filled
// up with zeros on the right, and extNoteMap drops just the bad pairs. Blanks may stand after the
// "=" but not before the key.
TEST_F(AppSettingsTest, KeyRulesOnReading) {
  struct Case {
    const char* line;  // one line of the file
    const char* key;
    std::wstring expected;  // value text after reading
  } cases[] = {
      {"liteMode=5", "liteMode", L"-1"},
      {"liteMode=1", "liteMode", L"1"},
      {"gpuForce=-7", "gpuForce", L"-1"},
      {"customerMonitor=-3", "customerMonitor", L"0"},
      {"customerMonitor=4", "customerMonitor", L"4"},
      {"customerVideoSrc=2", "customerVideoSrc", L"0"},
      {"customerVideoSrc=1", "customerVideoSrc", L"1"},
      {"lyricSungColor=#12345", "lyricSungColor", L"#ff2000"},
      {"lyricSungColor=red", "lyricSungColor", L"#ff2000"},
      {"lyricSungColor=#00ff00", "lyricSungColor", L"#00ff00"},
      {"reverbLevel=-1", "reverbLevel", L"-1"},
      {"reverbLevel=-2", "reverbLevel", L"-1"},
      {"reverbLevel=128", "reverbLevel", L"-1"},
      {"reverbLevel=100", "reverbLevel", L"100"},
      {"cvtVolCh=90,200", "cvtVolCh", L"90,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1"},
      {"cvtVolCh=1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17", "cvtVolCh",
       L"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16"},
      {"cvtVolCh=", "cvtVolCh", L"-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1"},
      {" outTrim=50", "outTrim", L"80"},
      {"OutTrim=50", "outTrim", L"80"},
      {"outTrim= 50", "outTrim", L"50"},
      {"scLyrSize=abc", "scLyrSize", L"100"},
      {"autoKeyMode=abc", "autoKeyMode", L"0"},
      {"extToCh=abc", "extToCh", L"0"},
      {"fullScore=7", "fullScore", L"1"},
      {"builtinSynth=-3", "builtinSynth", L"1"},
      {"cvtFixedOn=0", "cvtFixedOn", L"0"},
      {"saxLayer=1", "saxLayer", L"0"},
      {"port1Device= \tSC-8850 \r", "port1Device", L"SC-8850"},
      {"port1Module=  My\tModule ", "port1Module", L"  MyModule "},
      {"lyricFont=file:나눔.ttf", "lyricFont", L"file:나눔.ttf"},
      {"extRoute=1010", "extRoute", L"10100000000000000000000000000000"},
      {"extNoteMap=36>35,99>200,x,38>40", "extNoteMap", L"36>35,38>40"},
      {"noSuchKey=1", "outTrim", L"80"},
      {"outTrim", "outTrim", L"80"},
  };
  for (const auto& c : cases) {
    // Starts each line from the defaults, so an expected default such as outTrim 80 proves that
    // the line was not taken.
    SetUp();
    WriteSettings(std::string(c.line) + "\n");
    LoadAppSettings();
    const AppSettingKey* key = FindAppSettingKey(c.key);
    ASSERT_NE(key, nullptr) << c.key;
    EXPECT_EQ(AppSettingValueText(*key), c.expected) << c.line;
  }
}

// The 1 set in memory shows that loading stores a 0 and does not merely skip the line.
TEST_F(AppSettingsTest, SaxLayerReadsAsZeroEvenWhenItWasOn) {
  Settings.saxLayer = 1;
  WriteSettings("saxLayer=1\n");
  LoadAppSettings();
  EXPECT_EQ(Settings.saxLayer, 0);
  ASSERT_TRUE(SaveAppSettings());
  EXPECT_NE(ReadSettings().find("\nsaxLayer=0\n"), std::string::npos);
}

// The least mixerMaxPct is 10000 divided by outTrim, applied after the whole file is read. A trim
// of 100 lifts 60 to 100; a trim of 90 asks for 111, so 140 stays.
TEST_F(AppSettingsTest, MixerCeilingFollowsTheOutputTrim) {
  struct Case {
    const char* file;
    int mixerMaxPct;
    int outTrim;
  } cases[] = {
      {"outTrim=50\n", 150, 50},             // floor 200, then lowered to 150
      {"mixerMaxPct=60\n", 125, 80},         // floor 10000/80
      {"outTrim=100\nmixerMaxPct=60\n", 100, 100},
      {"outTrim=90\nmixerMaxPct=140\n", 140, 90},
  };
  for (const auto& c : cases) {
    SetUp();
    WriteSettings(c.file);
    LoadAppSettings();
    EXPECT_EQ(Settings.mixerMaxPct, c.mixerMaxPct) << c.file;
    EXPECT_EQ(Settings.outTrim, c.outTrim) << c.file;
  }
}

// A trim of 30 would raise the ceiling of 60 if the limits were applied, so an unchanged 60 shows
// that a missing file skips that step as well.
TEST_F(AppSettingsTest, NoFileChangesNothing) {
  Settings.mixerMaxPct = 60;
  Settings.outTrim = 30;
  LoadAppSettings();
  EXPECT_EQ(Settings.mixerMaxPct, 60);
  EXPECT_EQ(Settings.outTrim, 30);
}

// 40 replaces 30, but 999 is refused and leaves the 40 standing, although it comes last.
TEST_F(AppSettingsTest, CrlfReadsLikeLfAndTheLastValidDuplicateWins) {
  WriteSettings("helpFontPx=30\r\nhelpPageSec=12\r\nhelpFontPx=40\r\nhelpFontPx=999\r\n");
  LoadAppSettings();
  EXPECT_EQ(Settings.helpFontPx, 40);
  EXPECT_EQ(Settings.helpPageSec, 12);
}

TEST_F(AppSettingsTest, SavedFileHasEveryKeyInOrderAndReadsBackTheSame) {
  Settings.autoKeyMode = 2;
  Settings.port1Module = L"CS88Pro";
  Settings.port2Device = L"장치 2";
  Settings.reverbLevel = 90;
  Settings.cvtFixedOn = 1;
  Settings.builtinSynth = 1;
  Settings.cvtVolCh[3] = 77;
  Settings.customerCamLabel = L"카메라 \"HD\"";
  Settings.lyricFont = L"file:font.ttf";
  Settings.lyricWaitColor = L"#010203";
  Settings.pcScore = 88;
  ParseExtRouting(L"0100000000000000000000000000001");
  ParseExtNoteMap(L"38>40,36>35");
  ASSERT_TRUE(SaveAppSettings());
  std::string text = ReadSettings();
  auto lines = SplitWide(Utf8ToWide(text), L'\n');
  // Splitting at LF leaves one empty piece after the last line, which also proves that the file
  // ends with LF.
  ASSERT_EQ(lines.size(), 100u);  // 99 lines, each ended by LF
  EXPECT_EQ(lines.back(), L"");
  for (size_t i = 0; i < 99; ++i)
    EXPECT_EQ(WideToUtf8(lines[i].substr(0, lines[i].find(L'='))), AppSettingKeys[i].name);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The pairs were given with 38 first; the saved text is ordered by the source note.
  EXPECT_NE(text.find("extNoteMap=36>35,38>40\n"), std::string::npos);
  EXPECT_NE(text.find("extRoute=01000000000000000000000000000010\n"), std::string::npos);

  std::vector<std::wstring> saved;
  // Values are compared as text because the list keys have no member to read. The texts are taken
  // before the reset, so whatever matches after loading must have come from the file.
  for (const auto& key : AppSettingKeys) saved.push_back(AppSettingValueText(key));
  Settings = AppSettings{};
  ParseExtRouting(L"");
  ParseExtNoteMap(L"");
  LoadAppSettings();
  for (size_t i = 0; i < 99; ++i)
    EXPECT_EQ(AppSettingValueText(AppSettingKeys[i]), saved[i]) << AppSettingKeys[i].name;
}

// Line breaks are removed twice, by the setter and again on saving. Without the second removal the
// label set directly would put gpuForce=1 on a line of its own, and the next load would take it as
// a setting.
TEST_F(AppSettingsTest, ControlCharactersNeverSplitALine) {
  SetSettingText(&AppSettings::lyricFont, L"Font\nfullScore=1");
  EXPECT_EQ(Settings.lyricFont, L"FontfullScore=1");
  Settings.customerCamLabel = L"cam\r\ngpuForce=1";  // set directly, bypassing the setter
  ASSERT_TRUE(SaveAppSettings());
  std::string text = ReadSettings();
  EXPECT_NE(text.find("\ncustomerCamLabel=camgpuForce=1\n"), std::string::npos);
  Settings = AppSettings{};
  LoadAppSettings();
  EXPECT_EQ(Settings.fullScore, 0);
  EXPECT_EQ(Settings.gpuForce, -1);
  EXPECT_EQ(GetSettingText(&AppSettings::customerCamLabel), L"camgpuForce=1");
}

// A file cannot replace a folder of the same name, so the write fails whatever rights the test
// runs with.
TEST_F(AppSettingsTest, SaveReportsAFailedWrite) {
  std::filesystem::create_directories(SettingsFile());  // a folder where the file should be
  EXPECT_FALSE(SaveAppSettings());
}

// Channels count from 0, and only those of the first port (0) can be dry. Either switch, rawSound
// on or dryDrumBass off, makes even channel 9 not dry.
TEST_F(AppSettingsTest, DryDrumBassChannels) {
  for (int ch = 0; ch < 16; ++ch) {
    bool dry = ch == 8 || ch == 9 || ch == 11 || ch == 12;
    EXPECT_EQ(IsDryDrumBassChannel(0, ch), dry) << ch;
    EXPECT_FALSE(IsDryDrumBassChannel(1, ch)) << ch;
  }
  Settings.rawSound = 1;
  EXPECT_FALSE(IsDryDrumBassChannel(0, 9));
  // Cleared again so that the last check depends on dryDrumBass alone.
  Settings.rawSound = 0;
  Settings.dryDrumBass = 0;
  EXPECT_FALSE(IsDryDrumBassChannel(0, 9));
}

// Three threads save 40 times each while one thread reads and the main thread keeps changing a
// text. A reader must find either no file or a complete one, never a part.
TEST_F(AppSettingsTest, ConcurrentSavesAlwaysLeaveAWholeFile) {
  std::atomic<bool> stop{false};
  std::atomic<int> partial{0};
  std::thread reader([&] {
    while (!stop) {
      std::string text = ReadSettings();
      // Empty text is let through because there may be no file before the first save; any other
      // text needs all 99 line ends.
      if (!text.empty() && std::count(text.begin(), text.end(), '\n') != 99) ++partial;
    }
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < 3; ++t)
    savers.emplace_back([] {
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(SaveAppSettings());
    });
  // The font name runs from 0 to 49 characters, so the saved files differ in length and a mixture
  // of two would be more likely to show.
  for (int i = 0; i < 200; ++i) SetSettingText(&AppSettings::lyricFont, std::wstring(i % 50, L'가'));
  for (auto& t : savers) t.join();
  // Set only after the savers are joined, so the reader keeps checking through all their saves.
  stop = true;
  reader.join();
  EXPECT_EQ(partial.load(), 0);
  std::string text = ReadSettings();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 99);
}

TEST_F(AppSettingsTest, LinesNotTakenAsWrittenAreLoggedWithTheirNumbers) {
  WriteSettings("outTrim=80\ngarbage line\nnoSuchKey=1\ncustomerBright=abc\nmixerMaxPct=999\nlyricWaitColor=red\n"
                "volAllUser=70\n");
  LoadAppSettings();
  const std::string log = plat::ReadFileBytes(plat::RealPath(L"C:/tavelo/system/debug_log.txt")).value_or("");
  for (const char* want : {"app_settings.cfg: 그대로 받지 못한 줄 5개", "줄 2 [garbage line]: '=' 없음",
                           "줄 3 [noSuchKey=1]: 모르는 항목", "줄 4 [customerBright=abc]: 숫자가 아님",
                           "줄 5 [mixerMaxPct=999]: 범위 50~150 밖", "줄 6 [lyricWaitColor=red]: 색이 #rrggbb 가 아님"})
    EXPECT_NE(log.find(want), std::string::npos) << want << "\n" << log;
  // The first and last lines are valid and must not be named.
  EXPECT_EQ(log.find("줄 1 "), std::string::npos);
  EXPECT_EQ(log.find("줄 7 "), std::string::npos);
}

// pcScore is -1 until the PC check has measured it, and the program writes that -1 itself.
TEST_F(AppSettingsTest, PcScoreReadsBackNotMeasuredOrAScore) {
  const auto logFile = plat::RealPath(L"C:/tavelo/system/debug_log.txt");
  struct Case {
    const char* line;
    int stored;       // over an earlier measured 55
    bool complained;
  } cases[] = {
      {"pcScore=-1", -1, false}, {"pcScore=0", 0, false},   {"pcScore=100", 100, false},
      {"pcScore=101", 55, true}, {"pcScore=-2", 55, true},
  };
  for (const auto& c : cases) {
    SetUp();
    // Has to follow SetUp, which would put the default back. A refused value then leaves 55, while
    // an accepted one replaces it.
    Settings.pcScore = 55;
    // The log keeps growing over the cases, so only the part added after this size is searched.
    const size_t logged = plat::ReadFileBytes(logFile).value_or("").size();
    WriteSettings(std::string(c.line) + "\n");
    LoadAppSettings();
    EXPECT_EQ(Settings.pcScore, c.stored) << c.line;
    const std::string added = plat::ReadFileBytes(logFile).value_or("").substr(logged);
    EXPECT_EQ(added.find(std::string("줄 1 [") + c.line + "]: -1 또는 범위 0~100 밖") != std::string::npos,
              c.complained)
        << c.line << "\n" << added;
    if (!c.complained) {
      EXPECT_EQ(added.find("그대로 받지 못한 줄"), std::string::npos) << added;
    }
  }
}

// Whatever the program writes on its own (every default) it reads back without a complaint.
TEST_F(AppSettingsTest, DefaultsReadBackWithoutAComplaint) {
  // SetUp has just restored the defaults, so this file holds nothing else.
  ASSERT_TRUE(SaveAppSettings());
  LoadAppSettings();
  const std::string log = plat::ReadFileBytes(plat::RealPath(L"C:/tavelo/system/debug_log.txt")).value_or("");
  EXPECT_EQ(log.find("그대로 받지 못한 줄"), std::string::npos) << log;
  EXPECT_EQ(Settings.pcScore, -1);
}
