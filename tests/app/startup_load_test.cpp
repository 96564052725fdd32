#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/debug_log.h"
#include "base/settings/app_settings.h"
#include "ui/presets.h"
#include "base/settings/settings_files.h"
#include "base/settings/song_settings.h"
#include "app/startup_load.h"
#include "base/text.h"
#include "songs/song_list.h"
#include "common/catalogue_forms.h"
#include "common/mixer_levels.h"
#include "common/temp_root.h"
#include "platform/paths.h"
#include "playback/rhythm_style.h"
#include "songs/midi_writer.h"
#include "sound/services.h"
#include "ui/backgrounds.h"
#include "platform/message_loop.h"
#include "platform/numlock.h"
#include "platform/xvfb.h"

namespace {

std::vector<std::wstring> BootLines() {
  FlushDebugLogQueue();
  std::vector<std::wstring> lines;
  for (auto& line : SplitWide(Utf8ToWide(ReadFileText(L"C:/tavelo/system/debug_log.txt")), L'\n')) {
    size_t at = line.find(L"[BOOT] ");
    if (at == std::wstring::npos) continue;
    std::wstring text = line.substr(at);
    if (!text.empty() && text.back() == L'\r') text.pop_back();
    lines.push_back(text);
  }
  return lines;
}

}  // namespace

TEST(RunStartupLoad, RestoresTheBasePresetBeforeReadingTheSettingsAndEndsWithItsLine) {
  TempRoot root;
  Settings = AppSettings{};
  // The working file of the last run, and a base preset that the start restores over it.
  ASSERT_TRUE(WriteFileText(AppSettingsFilePath, "helpFontPx=30\ncustomerMonitor=0\nport1Device=Mine\n"));
  ASSERT_TRUE(WriteFileText(PresetPath(1), "[meta]\nsaved=2024-01-01 00:00\n[app]\nhelpFontPx=44\ncustomerMonitor=2\n"
                                         "[mixer]\n[eq]\n[sound]\n"));
  ASSERT_TRUE(WriteFileText(UserKeyFilePath, "12,3,-2\n"));
  ASSERT_TRUE(WriteFileText(SongGainFilePath, "12 150\n"));
  ASSERT_TRUE(WriteFileText(SongTempoFilePath, "12 -5\n"));

  RunStartupLoad();

  EXPECT_EQ(Settings.helpFontPx, 44);
  EXPECT_EQ(Settings.customerMonitor, 2);
  EXPECT_EQ(Settings.port1Device, L"Mine");  // this computer's device survives the restore
  EXPECT_EQ(SongSettings.UserKeyMap.at(12), (UserKey{3, -2}));
  EXPECT_EQ(SongSettings.SongGainMap.at(12), 150);
  EXPECT_EQ(SongSettings.SongTempoMap.at(12), -5);
  EXPECT_EQ(GetSongCount(), 0);

  std::vector<std::wstring> expected = {
      L"[BOOT] 프리셋 복원 끝 - app_settings 읽기",
      L"[BOOT] app_settings 읽음(customerMonitor=2)",
      L"[BOOT] 스타일 파일 로드 완료 - songs.csv 읽기 시작",
      L"[BOOT] songs.csv 읽음 - 곡 0개",
      L"[BOOT] 장르 인덱스 읽음",
      L"[BOOT] 장르 인덱스 준비 끝",
      L"[BOOT] 팝송 한글검색 인덱스 읽음 - E####.txt 0개 보유",
      L"[BOOT] 팝송 한글검색 준비 끝",
      L"[BOOT] 수동 추가곡 동기화는 백그라운드로 미룸 - SOUNDTBL 읽기",
      L"[BOOT] SOUNDTBL 읽음",
      L"[BOOT] 히스토리/애창곡 읽음 - 프리셋 반영본 읽기(mixer/eq/sound)",
      L"[BOOT] mixer/eq/sound 읽음",
      L"[BOOT] *** 시작 로드 스레드 정상 종료 ***",
  };
  EXPECT_EQ(BootLines(), expected);
}

// The settings bound or shape what other files give: the mixer levels stop at the ceiling (150 with
// the output trim at 50) and a rhythm style's bass notes take the gate. Saved together, they come
// back together after a restart, and one more mixer change keeps every other level as it was saved.
TEST(RunStartupLoad, ValuesTheSettingsBoundComeBackAsSavedAfterARestart) {
  struct Case {
    const char* what;
    bool basePreset;  // saved as the base preset too, and the working files spoilt before the start
  } cases[] = {{"the working files", false}, {"the base preset restored over spoilt working files", true}};
  const std::string eq = "EQ 1 70 0 58\n";
  const std::string sound = "SEL 2 0 0 0 0 33 0 Fingered\nTONE 0 4 90 3 70 40 64 0 0\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    std::filesystem::create_directories(root.path() / "pxr");
    // A bass note of 100 ticks in the first rhythm style.
    ASSERT_TRUE(WriteFileText(L"C:/tavelo/pxr/DS1-P1.MID", MakeMidiFile(120, {TestTrack().Note(0, 8, 40, 100, 100)})));

    // The run before: its choices, saved as the program saves them.
    Settings = AppSettings{};
    ResetMixerLevelsForTest();
    Settings.outTrim = 50;
    Settings.mixerMaxPct = 150;
    Settings.cvtBassGatePct = 60;
    ASSERT_TRUE(SaveAppSettings());
    SetMixerChannelPercent(0, 3, 150);
    SetMixerChannelPercent(1, 15, 130);
    SetRhythmChannelPercent(9, 140);
    ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/eq.cfg", eq));
    ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/soundsel.cfg", sound));
    const std::string mixer = ReadFileText(L"C:/tavelo/system/mixer.cfg");
    ASSERT_EQ(mixer, "M 0 3 150\nM 1 15 130\nCV 9 140\n");
    if (c.basePreset) {
      ASSERT_TRUE(SavePreset(1));
      ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/app_settings.cfg", "outTrim=80\ncvtBassGatePct=100\n"));
      for (const wchar_t* file : {L"C:/tavelo/system/mixer.cfg", L"C:/tavelo/system/eq.cfg", L"C:/tavelo/system/soundsel.cfg"})
        ASSERT_TRUE(WriteFileText(file, ""));
    }

    // The restart: every value at its default until the start reads the files.
    Settings = AppSettings{};
    ResetMixerLevelsForTest();
    EqSettings = EqSettingsValues{};
    RhythmStyles.active = StyleSet{};
    RhythmStyles.StylesLoadedOnce = 0;
    RunStartupLoad();

    EXPECT_EQ(Settings.mixerMaxPct, 150);
    EXPECT_EQ(Mixer.MixerChannelPercent[0][3].load(), 150);
    EXPECT_EQ(Mixer.EffectiveChannelPercent[0][3].load(), 150);
    EXPECT_EQ(Mixer.MixerChannelPercent[1][15].load(), 130);
    EXPECT_EQ(Mixer.RhythmChannelPercent[9].load(), 140);
    EXPECT_EQ(Mixer.EffectiveRhythmPercent[9].load(), 140);
    const std::vector<StyleEvent>& style = RhythmStyles.active.main.events;
    const auto bassOff = std::find_if(style.begin(), style.end(),
                                      [](const StyleEvent& e) { return e.channel == 8 && e.kind == kStyleNoteOff; });
    ASSERT_NE(bassOff, style.end());
    EXPECT_EQ(bassOff->tick, 60u);  // the saved gate of 60 percent
    EXPECT_EQ(EqSettings.lowGain, 70);
    EXPECT_EQ(EqSettings.highGain, 58);

    // One more change writes the mixer file again: the other levels are as they were saved, and
    // the files the change does not touch are as they were.
    SetMixerChannelPercent(0, 5, 90);
    EXPECT_EQ(ReadFileText(L"C:/tavelo/system/mixer.cfg"), "M 0 3 150\nM 0 5 90\nM 1 15 130\nCV 9 140\n");
    EXPECT_EQ(ReadFileText(L"C:/tavelo/system/eq.cfg"), eq);
    EXPECT_EQ(ReadFileText(L"C:/tavelo/system/soundsel.cfg"), sound);
  }
  Settings = AppSettings{};
  ResetMixerLevelsForTest();
}

TEST(RunStartupLoad, NumLockFollowsTheSavedSettingFromTheStart) {
  Xvfb x;
  if (!x.ready()) GTEST_SKIP() << "Xvfb is not available";
  setenv("DISPLAY", x.display().c_str(), 1);
  // This machine reports no battery, so only "always" (2) differs from the default (1) here.
  ASSERT_FALSE(HasBattery());
  for (const auto& [saved, wantOn] : std::vector<std::pair<int, bool>>{{2, false}, {0, true}}) {
    TempRoot root;
    Settings = AppSettings{};
    if (!plat::NumLockOn()) {
      ASSERT_TRUE(PressNumLock(x.display()));
    }
    ASSERT_TRUE(plat::NumLockOn());
    ASSERT_TRUE(WriteFileText(AppSettingsFilePath, "numLockOff=" + std::to_string(saved) + "\n"));

    plat::ResetMessageLoop();
    RunStartupLoad();
    plat::PostWindowTask([] { plat::PostQuit(0); });
    plat::RunMessageLoop();
    plat::ResetMessageLoop();

    EXPECT_EQ(plat::NumLockOn(), wantOn) << "numLockOff=" << saved;
  }
  unsetenv("DISPLAY");
}

TEST(LoadUntilFileSettles, ReadsAgainOnlyWhileTheFileIsBeingReplaced) {
  struct Case {
    const char* what;
    bool file;          // the file exists before the first load
    int replacedLoads;  // the first this many loads find the file replaced while they read
    bool emptyResult;
    int loads;
  } cases[] = {
      {"no file", false, 0, true, 1},
      {"a file that gives nothing and stays as it is", true, 0, true, 1},
      {"a file that gives something", true, 0, false, 1},
      {"replaced during the first read", true, 1, true, 2},
      {"replaced during three reads", true, 3, true, 4},
      {"replaced, but the first read gave something", true, 3, false, 1},
  };
  for (const Case& c : cases) {
    TempRoot root;
    const std::wstring_view path = L"C:/tavelo/system/SOUNDTBL.CFG";
    if (c.file) {
      ASSERT_TRUE(WriteFileText(path, "x"));
    }
    int loads = 0;
    const int done = LoadUntilFileSettles(
        path,
        [&] {
          if (++loads <= c.replacedLoads) {
            ASSERT_TRUE(WriteFileText(path, "v" + std::to_string(loads)));
          }
        },
        [&] { return c.emptyResult; });
    EXPECT_EQ(done, c.loads) << c.what;
    EXPECT_EQ(loads, c.loads) << c.what;
  }
}

TEST(RunStartupLoad, AHugeCatalogueWithoutSongsIsReadOnce) {
  TempRoot root;
  Settings = AppSettings{};
  ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/songs.csv", std::string(10 * 1024 * 1024, 'x')));  // one line
  ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/SOUNDTBL.CFG", "1 0 0 Piano\n"));
  RunStartupLoad();
  FlushDebugLogQueue();
  const std::string log = ReadFileText(L"C:/tavelo/system/debug_log.txt");
  size_t reads = 0;
  for (size_t at = 0; (at = log.find("LoadSongDb: songs.csv", at)) != std::string::npos; ++at) ++reads;
  EXPECT_EQ(reads, 1u);
  EXPECT_EQ(GetSongCount(), 0);
}

TEST(RunStartupLoad, ARefusedCatalogueIsKeptWholeBesideTheRebuiltOne) {
  TempRoot root;
  Settings = AppSettings{};
  const std::filesystem::path csv = plat::RealPath(L"C:/tavelo/system/songs.csv");
  ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/songs.csv", "id\n5,a song without a text file\n"));
  std::filesystem::resize_file(csv, 2ULL << 30);  // 2 GB, sparse
  // One song with its text (with a genre, so no index build is started) and the first style file.
  ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/P0012.txt", "12\nTwelve\n\n\nSinger\n\n\n\nBallad\n"));
  ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/P0012.MID", "MThd"));
  ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/DS1-P1.MID", "MThd"));

  RunStartupLoad();

  const std::filesystem::path kept = plat::RealPath(L"C:/tavelo/system/songs.csv.refused");
  ASSERT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(std::filesystem::file_size(kept), 2ULL << 30);
  std::string head(64, '\0');
  {
    std::ifstream in(kept, std::ios::binary);
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
  }
  EXPECT_TRUE(head.starts_with("id\n5,a song without a text file\n"));
  EXPECT_EQ(GetSongCount(), 1);
  EXPECT_LT(std::filesystem::file_size(csv), 1024u);
  FlushDebugLogQueue();
  const std::wstring log = Utf8ToWide(ReadFileText(L"C:/tavelo/system/debug_log.txt"));
  EXPECT_NE(log.find(L"곡 목록을 읽을 수 없습니다: " + plat::ShownPath(L"<root>/system/songs.csv") +
                     L" (파일이 너무 큽니다: 2048 MB, 최대 128 MB)"),
            std::wstring::npos);
  EXPECT_NE(log.find(L"곡 목록 파일을 읽을 수 없어 그대로 " + plat::ShownPath(L"<root>/system/songs.csv.refused") +
                     L" 로 옮겨 두고 곡 텍스트에서 새로 만듭니다"),
            std::wstring::npos);
}

TEST(RunStartupLoad, ACatalogueWithoutAReadableSongIsCopiedBeforeTheRebuildChangesIt) {
  const std::string header(kSongsCsvHeader);
  struct Case {
    std::string what;
    std::string csv;
    const char* earlier;  // a copy kept by an earlier start, or nullptr
    const char* keptAs;   // nullptr: the catalogue holds songs and no copy is made
  };
  std::vector<Case> cases;
  for (CatalogueForm& form : UnreadableCatalogueForms({header, FullCatalogueRow(5, "no text"), FullCatalogueRow(12, "stale")}))
    cases.push_back({form.what, std::move(form.bytes), nullptr, "songs.csv.refused"});
  cases.push_back({"UTF-16 beside an earlier copy", cases[0].csv, "earlier", "songs.csv.refused.2"});
  cases.push_back({"every MIDI file missing", header + "\n" + FullCatalogueRow(5, "a") + "\n" + FullCatalogueRow(7, "b") + "\n", nullptr, nullptr});
  for (const Case& c : cases) {
    TempRoot root;
    Settings = AppSettings{};
    ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/songs.csv", c.csv));
    if (c.earlier) {
      ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/songs.csv.refused", c.earlier));
    }
    // Two songs with their texts (with a genre, so no index build is started) and the first style file.
    for (int n : {12, 13}) {
      const std::wstring name = L"C:/tavelo/system/P00" + std::to_wstring(n);
      ASSERT_TRUE(WriteFileText(name + L".txt", std::to_string(n) + "\nSong\n\n\nSinger\n\n\n\nBallad\n"));
      ASSERT_TRUE(WriteFileText(name + L".MID", "MThd"));
    }
    ASSERT_TRUE(WriteFileText(L"C:/tavelo/system/DS1-P1.MID", "MThd"));

    RunStartupLoad();

    EXPECT_EQ(ListedSongNumbers(), (std::vector<int>{12, 13})) << c.what;
    const std::string csv = ReadFileText(L"C:/tavelo/system/songs.csv");
    EXPECT_NE(csv.find("\n" + BuildSongsCsvRow(13) + "\n"), std::string::npos) << c.what;
    FlushDebugLogQueue();
    const std::wstring log = Utf8ToWide(ReadFileText(L"C:/tavelo/system/debug_log.txt"));
    EXPECT_EQ(KeptCatalogueCopies(root.path() / "system"), !c.keptAs ? 0 : c.earlier ? 2 : 1) << c.what;
    if (!c.keptAs) {
      EXPECT_TRUE(csv.starts_with(c.csv)) << c.what;  // the rows of songs without a MIDI file stay
      continue;
    }
    EXPECT_EQ(ReadFileText(L"C:/tavelo/system/" + Utf8ToWide(c.keptAs)), c.csv) << c.what;
    if (c.earlier) {
      EXPECT_EQ(ReadFileText(L"C:/tavelo/system/songs.csv.refused"), c.earlier) << c.what;
    }
    EXPECT_NE(log.find(L"songs.csv 에 읽을 수 있는 곡 줄이 없어 고쳐 쓰기 전에 그대로 " +
                       plat::ShownPath(L"<root>/system/" + Utf8ToWide(c.keptAs)) + L" 에 복사해 둠"),
              std::wstring::npos)
        << c.what;
  }
}
