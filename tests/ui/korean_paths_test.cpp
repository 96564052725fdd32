// Paths as an operator in Korea has them: the install root, the home and the picked files in
// folders named in Korean, with spaces, an emoji, and a name as long as the file system takes
// (255 bytes). Every place where such a path turns from wide text into a file of this machine,
// or back, takes it as the program takes an ASCII path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/settings/song_settings.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "common/tiny_pictures.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "posted_scripts.h"
#include "ui/av_exclusion.h"
#include "ui/old_config_import.h"
#include "ui/settings_commands.h"
#include "ui/sound_commands.h"

namespace fs = std::filesystem;

namespace {

// With a four-byte ending (".CFG") a name of 255 bytes of UTF-8, the longest the file system takes.
std::wstring LongestName() { return std::wstring(83, L'가') + L"ab"; }

struct Names {
  const char* what;
  std::wstring folder;  // a folder below the test's root, for the install root and the picks
  std::wstring file;    // the picked files' name, before their ending
};

const Names kNames[] = {
    {"korean_with_spaces", L"노래방 설치", L"옛 반주기 설정"},
    {"emoji", L"🎤 노래방", L"설정 🎵"},
    {"longest_name", L"사진", LongestName()},
    {"ascii", L"karaoke", L"Quellor02"},
};

void PrintTo(const Names& n, std::ostream* os) { *os << n.what; }

void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

bool Has(const std::vector<std::wstring>& scripts, std::wstring_view part) {
  for (const auto& s : scripts)
    if (s.find(part) != std::wstring::npos) return true;
  return false;
}

class KoreanPaths : public testing::TestWithParam<Names> {
 protected:
  void SetUp() override {
    base_ = plat::PathFromWide(plat::WideFromPath(temp_.path()) + L"/" + GetParam().folder);
    plat::SetRootDir(base_ / "tavelo");
    fs::create_directories(base_ / "tavelo" / "system");
    answer_ = temp_.path() / "answer.txt";
    setenv("TAVELO_TEST_PICK_FILE", answer_.c_str(), 1);
    SongSettings.UserKeyMap.clear();
  }
  void TearDown() override {
    unsetenv("TAVELO_TEST_PICK_FILE");
    SongSettings.UserKeyMap.clear();
    plat::SetRootDir(temp_.path());
  }
  // A file in the picks' folder named from the case's name and `ending` (".CFG", ".jpg", ...).
  fs::path Picked(const std::wstring& ending) { return plat::PathFromWide(plat::WideFromPath(base_) + L"/" + GetParam().file + ending); }
  // The next open-file dialog answers `file`.
  void Pick(const fs::path& file) { Write(answer_, file.string() + "\n"); }

  TempRoot temp_;
  fs::path base_, answer_;
};

TEST_P(KoreanPaths, TheConversionsKeepEveryLetter) {
  const std::wstring wide = plat::WideFromPath(base_) + L"/" + GetParam().file + L".txt";
  const fs::path file = plat::PathFromWide(wide);
  EXPECT_EQ(file.string(), plat::WideToUtf8Bytes(wide));
  EXPECT_EQ(plat::WideFromPath(file), wide);
  Write(file, "내용");
  EXPECT_EQ(plat::ReadFileBytes(plat::PathFromWide(wide)).value_or(""), "내용");
  EXPECT_EQ(plat::ShownPath(L"<root>/system"), plat::WideFromPath(base_ / "tavelo" / "system"));
  // Wide text that is no real character becomes a replacement character, not an exception.
  EXPECT_NO_THROW(plat::PathFromWide(std::wstring(L"a") + static_cast<wchar_t>(0xD800) + L"b"));
  EXPECT_EQ(plat::WideFromPath(fs::path("x\xffy")), L"x\uFFFDy");
}

TEST_P(KoreanPaths, TheOlderKeyFileIsImportedFromItsChooser) {
  // The chooser opens in the root's system folder, whatever letters its path holds.
  EXPECT_EQ(OldUserKeyFileDialog().startFolder, plat::WideFromPath(base_ / "tavelo" / "system"));
  const fs::path keys = Picked(L".CFG");
  Write(keys, std::string("\0\0\0\0\0\0\0\0\x3c\0\x43\0\xff\0\0\0", 16));
  Pick(keys);
  const std::vector<std::wstring> posted = PostedBy({L"IMPORT_QUELLOR_KEYS"});
  EXPECT_TRUE(Has(posted, L"userKeyImportDone(1,0)")) << (posted.empty() ? "" : WideToUtf8(posted.back()));
  EXPECT_EQ(plat::ReadFileBytes(base_ / "tavelo" / "system" / "userkey.txt").value_or("").substr(0, 8), "1,-5,99\n");
}

TEST_P(KoreanPaths, TheOlderSettingsFileIsImportedFromItsChooser) {
  const fs::path cfg = Picked(L".cfg");
  Write(cfg, "Assign_Volume_Melody=3\r\nUserVolume_03=120\r\nEqualizer_L=-12\r\n");
  OldConfigMap map;
  EXPECT_EQ(ParseOldConfigFile(plat::WideFromPath(cfg), map), 3u);
  Pick(cfg);
  const std::vector<std::wstring> posted = PostedBy({L"IMPORT_OLDCFG"});
  EXPECT_TRUE(Has(posted, L"멜로디 120%")) << (posted.empty() ? "" : WideToUtf8(posted.back()));
}

TEST_P(KoreanPaths, APictureIsCopiedFromItsChooser) {
  const fs::path picture = Picked(L".jpg");
  const std::string jpeg = tiny_pictures::Jpeg();
  Write(picture, jpeg);
  Pick(picture);
  const std::vector<std::wstring> posted = PostedBy({L"PICK_MAIN_IMAGE"});
  EXPECT_TRUE(Has(posted, L"onMainImagePicked('main_bg.jpg'")) << (posted.empty() ? "" : WideToUtf8(posted.back()));
  EXPECT_EQ(plat::ReadFileBytes(base_ / "tavelo" / "images" / "main_bg.jpg").value_or(""), jpeg);
}

TEST_P(KoreanPaths, AnEmptyOrCutPictureFromItsChooserLeavesThePictureThatWasThere) {
  const fs::path images = base_ / "tavelo" / "images";
  Write(images / "header_bg.png", tiny_pictures::Png());
  const std::string cut = tiny_pictures::Cut(tiny_pictures::Jpeg());
  for (const std::string& bytes : {std::string(), cut}) {
    const fs::path picture = Picked(L".jpg");
    Write(picture, bytes);
    Pick(picture);
    const std::vector<std::wstring> posted = PostedBy({L"PICK_HEADER_IMAGE"});
    EXPECT_FALSE(Has(posted, L"onHeaderImagePicked("));
    EXPECT_TRUE(Has(posted, plat::WideFromPath(picture))) << (posted.empty() ? "" : WideToUtf8(posted.back()));
    EXPECT_TRUE(Has(posted, bytes.empty() ? L"그림 파일이 비어 있습니다" : L"JPEG 그림의 데이터가 중간에 끊겼거나"));
    EXPECT_EQ(plat::ReadFileBytes(images / "header_bg.png").value_or(""), tiny_pictures::Png());
    EXPECT_FALSE(fs::exists(images / "header_bg.jpg"));
  }
}

TEST_P(KoreanPaths, ASoundFontAndTheAntivirusCheckUnderTheRoot) {
  const std::wstring font = GetParam().file + L".sf2";
  Write(plat::PathFromWide(plat::WideFromPath(base_ / "tavelo" / "synth") + L"/" + font), "RIFF");
  EXPECT_TRUE(IsSelectableSoundFont(font));
  EXPECT_FALSE(IsSelectableSoundFont(L"없는 " + font));
  EXPECT_NO_THROW(QueryDefenderStatus());
}

INSTANTIATE_TEST_SUITE_P(Names, KoreanPaths, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<Names>& info) { return std::string(info.param.what); });

}  // namespace
