// Files picked or loaded by the operator that are no whole file of their kind: the older
// program's key file and settings file, a preset slot, a saved medley, a rhythm style and a
// SoundFont. For each
// route an empty file, a cut one, one of another kind and one far too large: nothing the operator
// had changes (every file of the install root byte for byte, and what the program holds), the
// word names the file and says truly why, and the next command is answered. The picks come from
// a folder named in Korean with spaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/settings/app_settings.h"
#include "base/settings/settings_files.h"
#include "base/settings/song_settings.h"
#include "base/text.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "common/tiny_pictures.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "playback/medley.h"
#include "playback/rhythm_style.h"
#include "playback/services.h"
#include "songs/midi_writer.h"
#include "sound/mixer.h"
#include "ui/page_commands.h"
#include "ui/presets.h"

namespace fs = std::filesystem;
namespace tp = tiny_pictures;

namespace {

void Put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(plat::WriteFileAtomic(file, bytes));
}

// A file of 200 MiB that takes no room: a reader that took it whole would hold the window thread.
void PutHuge(const fs::path& file) {
  Put(file, "");
  fs::resize_file(file, 200ull << 20);
}

// Every file of the root but the logs, with its bytes.
std::map<std::string, std::string> RootFiles(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file() || e.path().filename().string().find("log") != std::string::npos) continue;
    if (e.path().parent_path() == skip || e.path().filename() == "answer.txt") continue;
    out[fs::relative(e.path(), root).string()] = plat::ReadFileBytes(e.path(), 1 << 20).value_or("<unread>");
  }
  return out;
}

std::wstring All(const std::vector<std::wstring>& posted) {
  std::wstring all;
  for (const auto& p : posted) all += p + L"\n";
  return all;
}

// The medley the operator has loaded, and the three songs of it as a file.
std::vector<MedleyItem> ThreeSongs() {
  return {{1001, 0, 3, 0, 0, 0, 1, L"아리랑"}, {1002, 2, 5, 1, 2, -5, 1, L"도라지 타령"}, {1003, 1, 4, 0, 0, 0, 1, L"한오백년"}};
}

// A whole preset whose mixer section sets the melody to 50 %.
// As older versions saved it: without the end line.
const std::string kPreset =
    "[meta]\nsaved=2024-01-02 03:04\n[app]\nhelpFontPx=40\n[env]\n{\"a\":2}\n[mixer]\nM 0 0 50\nCV 9 70\n"
    "[eq]\nEQ 1 70 1 70\n[sound]\nTONE 0 1 0 0 0 0 64 0 0\nTONE 9 1 0 0 0 0 64 0 0\n";
// The same preset as a save writes it now: its meta lines promise the end line it ends with.
const std::string kMarkedPreset = "[meta]\nsaved=2024-01-02 03:04\nend=[end]\n" +
                                  kPreset.substr(kPreset.find("[app]")) + "[end]\n";
const std::string kBom = "\xEF\xBB\xBF";

// The text with CR LF line ends, as a text editor may save it.
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

std::string StyleFile(int note) {
  return MakeMidiFile(120, {TestTrack().Note(0, 9, note, 100, 10).Note(240, 9, note, 90, 10)});
}

struct BadFile {
  const char* what;
  std::string bytes;  // "huge": a sparse file of 200 MiB
  std::wstring why;   // in the page's word and the log line
};

void Place(const fs::path& file, const BadFile& c) {
  fs::remove(file);
  if (c.bytes == "huge") PutHuge(file);
  else Put(file, c.bytes);
}

class BadFilePicks : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = AppSettings{};
    picks_ = plat::PathFromWide(plat::WideFromPath(root_.path()) + L"/고른 파일 모음");
    fs::create_directories(picks_);
    answer_ = root_.path() / "answer.txt";
    setenv("TAVELO_TEST_PICK_FILE", answer_.c_str(), 1);

    // What the operator has: two singer keys, the melody at 80 %, settings files, a saved and
    // loaded three-song medley, and rhythm style DS1 playing.
    SongSettings.UserKeyMap = {{5, {1, 2}}, {7, {-3, 99}}};
    ASSERT_TRUE(SaveUserKeys());
    Put(root_.path() / "system" / "mixer.cfg", "M 0 0 80\n");
    LoadMixerConfig();
    ASSERT_TRUE(SaveAppSettings());
    Put(root_.path() / "system" / "env_settings.cfg", "{\"a\":1}\n");
    Put(root_.path() / "system" / "eq.cfg", "EQ 0 60 0 64\n");
    Put(root_.path() / "system" / "soundsel.cfg", "TONE 0 2 0 0 0 0 64 0 0\n");
    Medley = MedleyState{};
    Medley.MedleyList = ThreeSongs();
    ASSERT_TRUE(SaveMedleyFile(L"세 곡"));
    Put(root_.path() / "pxr" / "DS1-P1.MID", StyleFile(36));
    ASSERT_TRUE(LoadAndCommitStyle(L"DS1", 1));
  }
  void TearDown() override {
    unsetenv("TAVELO_TEST_PICK_FILE");
    SongSettings.UserKeyMap.clear();
    Medley = MedleyState{};
    Settings = AppSettings{};
  }

  fs::path Picked(const std::wstring& name) { return plat::PathFromWide(plat::WideFromPath(picks_) + L"/" + name); }
  void Pick(const fs::path& file) { Put(answer_, file.string() + "\n"); }
  std::map<std::string, std::string> Files() { return RootFiles(root_.path(), picks_); }
  std::wstring Log() {
    FlushDebugLogQueue();
    return Utf8ToWide(plat::ReadFileBytes(root_.path() / "system" / "debug_log.txt").value_or(""));
  }

  // The command, then the next one: the refusal is posted, and the next command is answered after it.
  std::wstring Run(const std::wstring& command) {
    return All(PostedBy([&] {
      DispatchPageCommand(command, MainPageCommandStages());
      DispatchPageCommand(L"PRESET_INFO", MainPageCommandStages());
    }));
  }

  // The bad file placed as `picked`, picked in the open-file dialog of `command`.
  std::wstring PickAndRun(const fs::path& picked, const BadFile& c, const std::wstring& command) {
    Place(picked, c);
    Pick(picked);
    return Run(command);
  }

  TempRoot root_;
  fs::path picks_, answer_;
};

// The page's next command was answered after the refusal.
void ExpectAnsweredNext(const std::wstring& all) {
  const size_t info = all.find(L"setPresetInfo(");
  EXPECT_NE(info, std::wstring::npos) << WideToUtf8(all.substr(0, 600));
}

TEST_F(BadFilePicks, TheOlderProgramsKeyFile) {
  const std::string record = std::string("\x3c\x00\x43\x00\xff\x00\x00\x00", 8);
  const BadFile cases[] = {
      {"empty", "", L"파일이 비어 있습니다 (0바이트)."},
      {"a picture", tp::Jpeg(), L"옛 Quellor 키 파일이 아닙니다 ("},
      {"text", "1,2,3\n4,5,6\nhello keys\n", L"옛 Quellor 키 파일이 아닙니다 (8바이트 기록이 아닌 글자 파일입니다)."},
      {"huge", "huge", L"옛 Quellor 키 파일이 아닙니다 (209715200바이트: 키 파일은 8MB를 넘지 않습니다)."},
  };
  const auto before = Files();
  const auto keys = SongSettings.UserKeyMap;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path picked = Picked(L"옛 키 파일.CFG");
    const std::wstring all = PickAndRun(picked, c, L"IMPORT_QUELLOR_KEYS");
    EXPECT_NE(all.find(L"남/여 키를 불러오지 못했습니다. 저장된 키는 그대로입니다."), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(EscapeForScript(plat::WideFromPath(picked))), std::wstring::npos);
    EXPECT_NE(all.find(EscapeForScript(c.why)), std::wstring::npos) << WideToUtf8(all);
    EXPECT_EQ(all.find(L"userKeyImportDone("), std::wstring::npos);
    EXPECT_NE(Log().find(L"[남여키] Quellor 불러오기 안 함 - " + plat::WideFromPath(picked) + L" - " + c.why), std::wstring::npos);
    ExpectAnsweredNext(all);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(SongSettings.UserKeyMap, keys);
  }
  // A file whose last record was cut is read up to its last whole record, as the older program's
  // files are (a shorter tail is no record): the operator's keys stay and the word counts truly.
  const fs::path picked = Picked(L"잘린 키 파일.CFG");
  Put(picked, std::string(8, '\0') + record + record + record.substr(0, 5));
  Pick(picked);
  const std::wstring all = Run(L"IMPORT_QUELLOR_KEYS");
  EXPECT_NE(all.find(L"userKeyImportDone(2,0)"), std::wstring::npos) << WideToUtf8(all);
  EXPECT_NE(Log().find(L"[남여키] Quellor 불러오기 - 끝의 5바이트는 8바이트 기록이 못 되어 건너뜀"), std::wstring::npos);
  EXPECT_EQ(SongSettings.UserKeyMap.at(5), keys.at(5));
  EXPECT_EQ(SongSettings.UserKeyMap.at(7), keys.at(7));
  EXPECT_EQ(SongSettings.UserKeyMap.size(), 4u);
}

TEST_F(BadFilePicks, TheOlderProgramsSettingsFile) {
  const BadFile cases[] = {
      {"empty", "", L"파일이 비어 있습니다 (0바이트). 가져오지 않았습니다."},
      // The melody's level line whole, its volume line cut: the melody would become 100 %.
      {"cut inside its last line", "[Volume]\r\nnAssign_Volume_Melody = 3\r\nUserVolu",
       L"파일이 중간에 끊겼습니다: 마지막 줄(3번째 줄)이 값이 없는 항목입니다. 가져오지 않았습니다."},
      {"cut after its equals sign", "nAssign_Volume_Melody = 3\nUserVolume_03 =",
       L"파일이 중간에 끊겼습니다: 마지막 줄(2번째 줄)이 값이 없는 항목입니다. 가져오지 않았습니다."},
      {"cut inside a section line", "nAssign_Volume_Melody = 3\n[Vol", L"닫히지 않은 구역 이름입니다."},
      {"cut inside a letter", "ModuleName = SC-8850 \xEC\x86", L"글자 중간에서 끝납니다."},
      {"a picture", tp::Jpeg(), L"설정 파일이 아닙니다 (글자가 아닌 내용이 들어 있음)."},
      {"text of another kind", "노래 가사\n둘째 줄\n", L"이 파일에서는 가져올 수 있는 항목을 찾지 못했습니다."},
      {"huge", "huge", L"설정 파일이 너무 큽니다 (209715200 바이트). 가져오지 않았습니다."},
  };
  const auto before = Files();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path picked = Picked(L"옛 설정 Quellor02.CFG");
    const std::wstring all = PickAndRun(picked, c, L"IMPORT_OLDCFG");
    EXPECT_NE(all.find(L"showImportReport(0,'"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(EscapeForScript(c.why)), std::wstring::npos) << WideToUtf8(all);
    EXPECT_EQ(all.find(L"initMixerFromApp("), std::wstring::npos);
    EXPECT_NE(Log().find(L"[설정] 구프로그램 설정 가져오지 않음 - " + plat::WideFromPath(picked) + L" - "), std::wstring::npos);
    ExpectAnsweredNext(all);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Mixer.MixerChannelPercent[0][0].load(), 80);
  }
  // The same file whole, with or without its last line end or with an end-of-file mark, is taken.
  for (const std::string whole : {"nAssign_Volume_Melody = 3\r\nUserVolume_03 = 120\r\n", "nAssign_Volume_Melody = 3\nUserVolume_03 = 120",
                                  "nAssign_Volume_Melody = 3\r\nUserVolume_03 = 120\r\n\x1a"}) {
    Mixer.MixerChannelPercent[0][0] = 80;
    Put(Picked(L"옛 설정 Quellor02.CFG"), whole);
    Pick(Picked(L"옛 설정 Quellor02.CFG"));
    EXPECT_NE(Run(L"IMPORT_OLDCFG").find(L"showImportReport(1,'<b>F4 볼륨</b> → 멜로디 120%"), std::wstring::npos);
    EXPECT_EQ(Mixer.MixerChannelPercent[0][0].load(), 120);
  }
}

// Random bytes, the same at every run.
std::string RandomBytes(size_t count) {
  std::mt19937 random(20240102);
  std::string out(count, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

TEST_F(BadFilePicks, APresetSlot) {
  const auto without = [](const std::string& text, const std::string& part) {
    std::string out = text;
    return out.erase(out.find(part), part.size());
  };
  const BadFile cases[] = {
      // Its settings line cut to "helpFontPx=4": read as a whole line, it would set the help font.
      {"cut inside a line", kPreset.substr(0, kPreset.find("helpFontPx=40") + 12),
       L"파일이 중간에 끊겼습니다 (마지막 줄이 줄 끝 없이 끝납니다)."},
      {"cut inside the page's settings", kPreset.substr(0, kPreset.find("[env]\n") + 9),
       L"파일이 중간에 끊겼습니다 (마지막 줄이 줄 끝 없이 끝납니다)."},
      {"cut at a line end", kPreset.substr(0, kPreset.find("[eq]\n")), L"파일이 중간에 끊겼거나 일부가 빠졌습니다 ([eq], [sound] 구역이 없습니다)."},
      {"cut after its meta lines", kPreset.substr(0, kPreset.find("[app]\n")),
       L"파일이 중간에 끊겼거나 일부가 빠졌습니다 ([app], [mixer], [eq], [sound] 구역이 없습니다)."},
      {"without its mixer section", without(kPreset, "[mixer]\nM 0 0 50\nCV 9 70\n"),
       L"파일이 중간에 끊겼거나 일부가 빠졌습니다 ([mixer] 구역이 없습니다)."},
      {"without its meta lines", without(kPreset, "[meta]\nsaved=2024-01-02 03:04\n"),
       L"파일이 중간에 끊겼거나 일부가 빠졌습니다 ([meta] 구역이 없습니다)."},
      {"empty", "", L"파일이 비어 있습니다 (0바이트)."},
      {"cut inside a letter", "[meta]\nsaved=2024-01-02 03:04\n[app]\nlyricFont=나눔\xEA\xB3",
       L"파일이 중간에 끊겼습니다 (마지막 줄이 글자 중간에서 끝납니다)."},
      {"a picture", tp::Png(), L"프리셋 파일이 아닙니다 (3번째 줄이 글자가 아닙니다)."},
      {"random bytes", RandomBytes(4096), L"프리셋 파일이 아닙니다 (1번째 줄이 글자가 아닙니다)."},
      {"text of another kind", "노래 가사\n둘째 줄\n", L"프리셋 파일이 아닙니다 (설정 구역이 하나도 없습니다)."},
      {"huge", "huge", L"파일이 너무 큽니다 (209715200바이트). 프리셋 파일이 아닙니다."},
      // Saved now, cut at a line end inside its last section or just before its end line: the
      // sound choices after the cut would be dropped.
      {"cut at a line end inside its last section", kMarkedPreset.substr(0, kMarkedPreset.find("TONE 9")),
       L"파일이 중간에 끊겼습니다 (마지막 [sound] 구역 뒤의 끝 줄 [end] 가 없습니다)."},
      {"cut before its end line", kMarkedPreset.substr(0, kMarkedPreset.rfind("[end]\n")),
       L"파일이 중간에 끊겼습니다 (마지막 [sound] 구역 뒤의 끝 줄 [end] 가 없습니다)."},
      {"with CR LF and a byte-order mark, cut inside its last section",
       kBom + WithCrLf(kMarkedPreset.substr(0, kMarkedPreset.find("TONE 9"))),
       L"파일이 중간에 끊겼습니다 (마지막 [sound] 구역 뒤의 끝 줄 [end] 가 없습니다)."},
      {"with CR LF, cut at a line end", WithCrLf(kPreset.substr(0, kPreset.find("[eq]\n"))),
       L"파일이 중간에 끊겼거나 일부가 빠졌습니다 ([eq], [sound] 구역이 없습니다)."},
      {"with CR LF, cut between CR and LF", WithCrLf(kPreset).substr(0, WithCrLf(kPreset).find("\r\n[env]") + 1),
       L"파일이 중간에 끊겼습니다 (마지막 줄이 줄 끝 없이 끝납니다)."},
      {"a byte-order mark alone", kBom, L"파일이 비어 있습니다 (바이트 순서 표시만 있습니다)."},
  };
  const auto before = Files();
  const int melody = Mixer.MixerChannelPercent[0][0].load();
  const AppSettings settings = Settings;
  const fs::path slot = plat::RealPath(PresetPath(3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place(slot, c);
    auto expected = before;
    expected[fs::relative(slot, root_.path()).string()] = c.bytes == "huge" ? "<unread>" : c.bytes;
    const std::wstring all = Run(L"PRESET_LOAD:3");
    EXPECT_NE(all.find(L"presetModalClose()"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"프리셋 3번을 불러오지 못했습니다. 설정은 그대로입니다."), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(EscapeForScript(c.why)), std::wstring::npos) << WideToUtf8(all);
    EXPECT_EQ(all.find(L"initMixerFromApp("), std::wstring::npos);
    EXPECT_NE(Log().find(L"프리셋 불러오기: 3번 자리를 읽지 못함 - " + plat::WideFromPath(slot) + L" - " + c.why), std::wstring::npos);
    ExpectAnsweredNext(all);
    EXPECT_EQ(Files(), expected);
    EXPECT_EQ(Mixer.MixerChannelPercent[0][0].load(), melody);
    EXPECT_EQ(Settings.helpFontPx, settings.helpFontPx);
  }
  // A missing slot is the empty slot the page names.
  fs::remove(slot);
  EXPECT_NE(Run(L"PRESET_LOAD:3").find(L"presetModal('empty',3,'')"), std::wstring::npos);
  // The whole preset is taken, as saved now or by an older version, with CR LF line ends or a
  // byte-order mark: each gives the working files the same bytes. A preset without the page's
  // settings (a save leaves them out when they are no whole object) leaves their file as it was,
  // and an older one cut at a line end inside its last section is read as before.
  const std::string bothTones = "TONE 0 1 0 0 0 0 64 0 0\nTONE 9 1 0 0 0 0 64 0 0\n";
  const struct {
    const char* what;
    std::string bytes;
    std::string env, sound;  // what their files hold after the load
  } wholes[] = {
      {"as older versions saved it", kPreset, "{\"a\":2}\n", bothTones},
      {"as saved now", kMarkedPreset, "{\"a\":2}\n", bothTones},
      {"with CR LF", WithCrLf(kPreset), "{\"a\":2}\n", bothTones},
      {"with a byte-order mark", kBom + kPreset, "{\"a\":2}\n", bothTones},
      {"saved now, with a byte-order mark and CR LF", kBom + WithCrLf(kMarkedPreset), "{\"a\":2}\n", bothTones},
      {"without the page's settings", without(kMarkedPreset, "[env]\n{\"a\":2}\n"), "{\"a\":1}\n", bothTones},
      {"older, cut at a line end inside its last section", kPreset.substr(0, kPreset.find("TONE 9")), "{\"a\":2}\n",
       "TONE 0 1 0 0 0 0 64 0 0\n"},
  };
  const fs::path system = root_.path() / "system";
  std::optional<std::map<std::string, std::string>> first;  // the working files after the first load
  for (const auto& c : wholes) {
    SCOPED_TRACE(c.what);
    Put(system / "env_settings.cfg", "{\"a\":1}\n");
    Put(slot, c.bytes);
    Mixer.MixerChannelPercent[0][0] = 80;
    Settings.helpFontPx = 0;
    EXPECT_EQ(Run(L"PRESET_LOAD:3").find(L"불러오지 못했습니다"), std::wstring::npos);
    EXPECT_EQ(Mixer.MixerChannelPercent[0][0].load(), 50);
    EXPECT_EQ(Settings.helpFontPx, 40);
    EXPECT_EQ(ReadFileText(L"<root>/system/soundsel.cfg"), c.sound);
    EXPECT_EQ(ReadFileText(L"<root>/system/env_settings.cfg"), c.env);
    auto files = Files();
    files.erase(fs::relative(slot, root_.path()).string());
    files.erase("system/soundsel.cfg");
    files.erase("system/env_settings.cfg");
    if (!first) first = files;
    EXPECT_EQ(files, *first);
  }
}

TEST_F(BadFilePicks, ASavedMedley) {
  const std::string whole = FormatMedleyFile(ThreeSongs());
  const BadFile cases[] = {
      {"empty", "", L"파일이 비어 있습니다 (0바이트)."},
      // Cut inside the first song's title: one song with a garbled title would replace three.
      {"cut inside a letter", whole.substr(0, whole.find("아리랑") + 4), L"파일이 중간에 끊겼습니다 (마지막 줄이 글자 중간에서 끝납니다)."},
      {"cut inside its numbers", whole.substr(0, whole.find("item=1002") + 12),
       L"파일이 중간에 끊겼습니다 (마지막 곡 줄이 온전하지 않습니다)."},
      {"a picture", tp::Png(), L"메들리 파일이 아닙니다 ("},
      {"text of another kind", "노래 가사\n둘째 줄\n", L"메들리 파일이 아닙니다 (담긴 곡이 하나도 없습니다)."},
      {"huge", "huge", L"파일이 너무 큽니다 (209715200바이트). 메들리 파일이 아닙니다."},
  };
  const fs::path file = plat::PathFromWide(plat::WideFromPath(root_.path()) + L"/medley/고른 메들리.mdl");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place(file, c);
    const auto before = Files();
    const std::wstring all = Run(L"MEDLEY_LOAD:고른 메들리");
    EXPECT_NE(all.find(L"불러오지 못했습니다 - 고른 메들리: " + EscapeForScript(c.why)), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"목록은 그대로입니다."), std::wstring::npos);
    // The page gets the medley it had back, with its three songs.
    EXPECT_NE(all.find(L"initMedley([{id:1001,"), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"{id:1003,"), std::wstring::npos);
    EXPECT_NE(Log().find(L"[메들리] 불러오지 않음 - 목록은 그대로: 고른 메들리 - " + c.why), std::wstring::npos);
    ExpectAnsweredNext(all);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Medley.MedleyList, ThreeSongs());
    EXPECT_EQ(Medley.MedleyName, L"세 곡");
  }
  // The whole file, with or without its last line end, is taken.
  for (const std::string& good : {whole, whole.substr(0, whole.size() - 2)}) {
    Medley.MedleyList.clear();
    Put(file, good);
    EXPECT_NE(Run(L"MEDLEY_LOAD:고른 메들리").find(L"불러왔습니다: 고른 메들리"), std::wstring::npos);
    EXPECT_EQ(Medley.MedleyList, ThreeSongs());
  }
}

TEST_F(BadFilePicks, ARhythmStyle) {
  const std::string whole = StyleFile(38);
  const BadFile cases[] = {
      {"empty", "", L"파일이 비어 있습니다 (0바이트)."},
      {"cut inside its track", whole.substr(0, whole.size() - 6), L"파일이 중간에 끊겼습니다 (1번째 트랙이 적힌 길이"},
      {"a picture", tp::Jpeg(), L"MIDI 파일이 아닙니다."},
      {"huge", "huge", L"파일이 너무 큽니다 (209715200바이트). 리듬 스타일 파일이 아닙니다."},
  };
  const fs::path pxr = root_.path() / "pxr";
  for (const char* part : {"DS3-P1.MID", "DS3-F2.MID"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(part) + " " + c.what);
      Put(pxr / "DS3-P1.MID", whole);
      fs::remove(pxr / "DS3-F2.MID");
      Place(pxr / part, c);
      const auto before = Files();
      // Picked with the rhythm off: it stays off, and the page is told so.
      CvtState.rhythm = 0;
      const std::wstring all = Run(L"RHYTHM_STYLE:3");
      EXPECT_NE(all.find(L"setRhythmUi('DS1',1,false,"), std::wstring::npos) << WideToUtf8(all);
      EXPECT_EQ(all.find(L"updateCvtBadge"), std::wstring::npos) << WideToUtf8(all);
      EXPECT_FALSE(CvtState.RhythmStartPending.load());
      EXPECT_NE(all.find(L"리듬 스타일 DS3을(를) 쓸 수 없습니다. 지금 리듬을 그대로 둡니다."), std::wstring::npos) << WideToUtf8(all);
      EXPECT_NE(all.find(EscapeForScript(plat::ShownPath(L"<root>/pxr/" + Utf8ToWide(part)))), std::wstring::npos) << WideToUtf8(all);
      EXPECT_NE(all.find(EscapeForScript(c.why)), std::wstring::npos) << WideToUtf8(all);
      EXPECT_NE(Log().find(L"[STY] 리듬 스타일 DS3을(를) 쓰지 않음 - "), std::wstring::npos);
      ExpectAnsweredNext(all);
      EXPECT_EQ(Files(), before);
      EXPECT_EQ(ActiveStyleName(), L"DS1");
      EXPECT_FALSE(RhythmStyles.PendingStyleReady.load());
    }
  }
}

TEST_F(BadFilePicks, ASoundFont) {
  const BadFile cases[] = {
      {"empty", "", L"사운드폰트 파일이 비어 있습니다 (0바이트)"},
      {"cut", std::string("RIFF\x00\x10\0\0sfbkLIST", 16), L"파일이 중간에 끊겼습니다 (적힌 길이 4104바이트보다 짧은 16바이트입니다)"},
      {"a picture", tp::Jpeg(), L"사운드폰트(SF2) 파일이 아닙니다 (파일 머리에 RIFF sfbk 가 없습니다)"},
      {"huge", "huge", L"사운드폰트(SF2) 파일이 아닙니다 (파일 머리에 RIFF sfbk 가 없습니다)"},
  };
  const fs::path font = plat::PathFromWide(plat::WideFromPath(root_.path()) + L"/synth/고른 폰트.sf2");
  Put(root_.path() / "synth" / "지금 폰트.sf2", std::string("RIFF\x04\0\0\0sfbk", 12));
  Run(L"SELECT_MIDI_DEVICES:P1|P2|지금 폰트.sf2");
  ASSERT_EQ(Settings.synthSf2, L"지금 폰트.sf2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Place(font, c);
    const auto before = Files();
    const std::wstring all = Run(L"SELECT_MIDI_DEVICES:P1|P2|고른 폰트.sf2");
    EXPECT_NE(all.find(L"사운드폰트는 바꾸지 않았습니다 (설정은 그대로): " + c.why), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(Log().find(L"[MIDI] 사운드폰트 선택 안 함 - " + c.why + L": 고른 폰트.sf2"), std::wstring::npos);
    ExpectAnsweredNext(all);
    EXPECT_EQ(Files(), before);
    EXPECT_EQ(Settings.synthSf2, L"지금 폰트.sf2");
  }
}

}  // namespace
