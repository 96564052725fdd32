/*
 * Checks what the pages are told about the computer and about the operator's media: the PC score
 * and lite mode, the power state, and the lists of videos, pictures and audio files. The tests
 * that need files build a small folder tree in a temporary root, call the listing or script
 * builder, and compare the exact names or script text. Picture installs are also checked by the
 * bytes left on disk, after good copies and failed ones. Settings, the copy hook, the power folder
 * and the environment are shared by the whole process, so a test that changes one puts it back
 * before it ends.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "common/tiny_media.h"
#include "common/tiny_pictures.h"
#include "platform/files.h"
#include "platform/power.h"
#include "ui/audio_list.h"
#include "ui/backgrounds.h"
#include "ui/page_files.h"
#include "ui/page_host.h"

namespace fs = std::filesystem;

namespace {

// Relies on WriteFileAtomic to make missing parent folders, since most tests write into folders
// they never created. The ASSERT leaves only this helper: a failed write is recorded, but the
// calling test runs on.
void Touch(const fs::path& p, const std::string& bytes = "x") { ASSERT_TRUE(plat::WriteFileAtomic(p, bytes)); }

// A file that cannot be read gives a marker instead of empty text, so a lost file never compares
// equal to an empty one.
std::string Read(const fs::path& p) { return plat::ReadFileBytes(p).value_or("<missing>"); }

}  // namespace

// The rows sit on both sides of the steps: 8 cores with 16 GiB reach the same 95 as 16 with 32,
// while 7 with 15 drop to 83. Zero cores must still give a score, even beside a huge memory
// figure.
TEST(PcScore, FromCoresMemoryAndPower) {
  const struct {
    unsigned cores;
    unsigned long long gib;
    PowerSource power;
    int score;
  } cases[] = {
      {16, 32, PowerSource::kCharger, 95}, {8, 16, PowerSource::kUnknown, 95}, {7, 15, PowerSource::kCharger, 83},
      {6, 8, PowerSource::kBattery, 73},   {5, 7, PowerSource::kCharger, 67},  {4, 4, PowerSource::kBattery, 57},
      {3, 3, PowerSource::kCharger, 42},   {2, 0, PowerSource::kBattery, 32},  {1, 0, PowerSource::kBattery, 25},
      {0, 1000, PowerSource::kCharger, 55},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PcScoreFromFacts(c.cores, c.gib, c.power), c.score) << c.cores << " " << c.gib;
}

// Settings 1 and 0 decide alone, whatever the weakness; any other value, here -1 and 7, follows
// the weakness.
TEST(PcScore, LiteModeFromSettingAndWeakness) {
  const struct {
    int setting;
    bool weak, lite;
  } cases[] = {{1, false, true}, {1, true, true},  {0, true, false}, {0, false, false},
               {-1, true, true}, {-1, false, false}, {7, true, true}, {7, false, false}};
  for (const auto& c : cases) EXPECT_EQ(LiteFromSetting(c.setting, c.weak), c.lite) << c.setting << c.weak;
}

TEST(PcScore, MeasuredScoreWinsAndSetsLiteMode) {
  TempRoot root;
  // A score already in the settings is returned as it is, so the result does not depend on the
  // machine running the test.
  Settings.pcScore = 40;
  Settings.liteMode = -1;
  EXPECT_EQ(CurrentPcScore(), 40);
  EXPECT_EQ(BuildLiteModeScript(), L"try{ setLiteMode(1,-1); }catch(e){console.error('setLiteMode',e)}");
  // Building the script also stores the result in LiteModeActive. The first script argument is the
  // mode in force and the second the raw setting: score 40 with setting -1 gives (1,-1), score 70
  // gives (0,-1).
  EXPECT_EQ(PageHost.LiteModeActive.load(), 1);
  Settings.pcScore = 70;
  EXPECT_EQ(BuildLiteModeScript(), L"try{ setLiteMode(0,-1); }catch(e){console.error('setLiteMode',e)}");
  Settings.liteMode = 1;
  EXPECT_EQ(BuildLiteModeScript(), L"try{ setLiteMode(1,1); }catch(e){console.error('setLiteMode',e)}");
  EXPECT_EQ(BuildPcVideoInfoScript(), L"try{ initPcVideoInfo(-1,70,0,1,0); }catch(e){console.error('initPcVideoInfo',e)}");
  // Settings outlives the temporary root, so both values go back to -1 for the tests that follow.
  Settings.pcScore = -1;
  Settings.liteMode = -1;
}

TEST(Power, BatteryAndChargerFromThePowerSupplyFolder) {
  TempRoot root;
  const fs::path dir = root.path() / "power";
  struct Supply {
    const char* name;
    const char* type;
    const char* extra;  // "online=1" / "status=Discharging" / "scope=Device"
  };
  // A connected charger outweighs a battery that reports Discharging, and a charging battery
  // without any charger entry is not "on battery". A battery with scope Device belongs to an
  // accessory such as a mouse and must not make the computer count as having one.
  const struct {
    std::vector<Supply> supplies;
    bool readable, battery, onBattery;
  } cases[] = {
      {{}, true, false, false},
      {{{"AC", "Mains", "online=1"}, {"BAT0", "Battery", "status=Discharging"}}, true, true, false},
      {{{"AC", "Mains", "online=0"}, {"BAT0", "Battery", "status=Discharging"}}, true, true, true},
      {{{"BAT0", "Battery", "status=Charging"}}, true, true, false},
      {{{"hid-mouse", "Battery", "scope=Device"}}, true, false, false},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty folder, or the supplies of the case before would still be
    // read.
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& s : c.supplies) {
      Touch(dir / s.name / "type", std::string(s.type) + "\n");
      std::string extra = s.extra;
      // The part before the equals sign names the file and the rest is its content: "online=1"
      // becomes a file "online" holding "1".
      Touch(dir / s.name / extra.substr(0, extra.find('=')), extra.substr(extra.find('=') + 1) + "\n");
    }
    plat::SetPowerSupplyDir(dir);
    const auto status = plat::ReadPowerStatus();
    EXPECT_EQ(status.readable, c.readable);
    EXPECT_EQ(status.hasBattery, c.battery);
    EXPECT_EQ(status.onBattery, c.onBattery);
  }
  // An empty folder is readable and simply has no supplies, as in the first case; only a missing
  // folder counts as unreadable.
  plat::SetPowerSupplyDir(dir / "missing");
  EXPECT_FALSE(plat::ReadPowerStatus().readable);
  plat::SetPowerSupplyDir({});
}

TEST(Backgrounds, VideoListsByExtension) {
  TempRoot root;
  // Playable only when the content is checked whole as such a video.
  const std::string mp4 = tiny_media::Mp4(), webm = tiny_media::Webm();
  // All of these hold the same MP4 bytes, so only the extension decides the list: .wmv and .AVI go
  // to the other videos, while .txt and a name without extension appear nowhere.
  for (const char* n : {"b.mp4", "c.m4v", "d.mov", "e.wmv", "f.AVI", "g.txt", "noext"}) Touch(root.path() / "video" / n, mp4);
  Touch(root.path() / "video" / "A.WEBM", webm);
  Touch(root.path() / "video" / "empty.mp4", "");
  Touch(root.path() / "video" / "text.webm", "hello");
  fs::create_directories(root.path() / "video" / "dir.mp4");
  // The verdicts are not known until the check has run, so the lists are read only after
  // WhenVideosChecked has been waited for.
  EXPECT_FALSE(VideoVerdictsKnown());
  PostedBy([] { WhenVideosChecked([] {}); });
  EXPECT_TRUE(VideoVerdictsKnown());
  EXPECT_EQ(ListPlayableVideos(), (std::vector<std::wstring>{L"A.WEBM", L"b.mp4", L"c.m4v", L"d.mov"}));
  EXPECT_EQ(ListOtherVideos(), (std::vector<std::wstring>{L"e.wmv", L"f.AVI"}));
  // Only files with a playable extension and bad content are refused, each with its reason. The
  // folder named dir.mp4 is in none of the lists.
  const std::vector<RefusedVideo> refused = ListRefusedVideos();
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].name, L"empty.mp4");
  EXPECT_EQ(refused[0].why, L"동영상 파일이 비어 있습니다 (0바이트).");
  EXPECT_EQ(refused[1].name, L"text.webm");
  // Five bytes over 3 MiB still give 3, because the size is rounded down to whole megabytes.
  Touch(root.path() / "video" / "big.mp4", std::string(3 * 1048576 + 5, 'x'));
  EXPECT_EQ(GetVideoFileSizeMb(L"big.mp4"), 3);
  EXPECT_EQ(GetVideoFileSizeMb(L""), 0);
  EXPECT_EQ(GetVideoFileSizeMb(L"missing.mp4"), 0);
  // This path would lead to the existing big.mp4, yet gives 0: only a plain file name is accepted.
  EXPECT_EQ(GetVideoFileSizeMb(L"../video/big.mp4"), 0);
}

TEST(Backgrounds, FindsThePictureByBaseName) {
  TempRoot root;
  EXPECT_EQ(FindBackgroundImageFile(L"main_bg"), L"");
  Touch(root.path() / "images" / "main_bg.txt");
  // A longer name that merely starts with the base name is no match, nor is the right base name
  // with a .txt extension.
  Touch(root.path() / "images" / "main_bgx.png");
  EXPECT_EQ(FindBackgroundImageFile(L"main_bg"), L"");
  Touch(root.path() / "images" / "MAIN_BG.PNG");
  // The match ignores case, but the name comes back as it is spelled on disk.
  EXPECT_EQ(FindBackgroundImageFile(L"main_bg"), L"MAIN_BG.PNG");
  EXPECT_EQ(FindBackgroundImageFile(L"header_bg"), L"");
  std::vector<RefusedPicture> refused;
  const std::wstring script = BuildBgImagesScript(&refused);
  EXPECT_NE(script.find(L"initBgImages('MAIN_BG.PNG','/images.tavelo/MAIN_BG.PNG?v="), std::wstring::npos) << WideToUtf8(script);
  // A picture that does not exist is sent as an empty name and an empty address.
  EXPECT_NE(script.find(L"','',''); }"), std::wstring::npos) << WideToUtf8(script);
  EXPECT_TRUE(refused.empty());
}

TEST(Backgrounds, FirstPicturesOverTheLimitAreLeftOutAndNamed) {
  TempRoot root;
  const struct {
    uint64_t size;
    // The limit itself is still allowed; one byte more is refused.
    bool sent;
  } cases[] = {{25ull << 20, true}, {kMaxPageFileBytes, true}, {kMaxPageFileBytes + 1, false}, {300ull << 20, false}};
  for (const auto& c : cases) {
    Touch(root.path() / "images" / "main_bg.png", "M");
    // Emptied in each round and then grown to the size under test. Neither file holds a real
    // picture, so here only the size decides.
    Touch(root.path() / "images" / "header_bg.jpg", "");
    fs::resize_file(root.path() / "images" / "header_bg.jpg", c.size);  // sparse: nothing written
    std::vector<RefusedPicture> refused;
    const std::string script = WideToUtf8(BuildBgImagesScript(&refused));
    EXPECT_NE(script.find("initBgImages('main_bg.png','/images.tavelo/main_bg.png?v="), std::string::npos) << script;
    if (c.sent) {
      EXPECT_NE(script.find("','header_bg.jpg','/images.tavelo/header_bg.jpg?v="), std::string::npos) << script;
      EXPECT_TRUE(refused.empty());
    } else {
      EXPECT_NE(script.find("','',''); }"), std::string::npos) << script;
      // Only the oversized header picture is left out and reported; the main picture still goes to
      // the page.
      ASSERT_EQ(refused.size(), 1u) << c.size;
      EXPECT_EQ(refused[0].name, L"header_bg.jpg");
      EXPECT_EQ(refused[0].file.size, c.size);
    }
  }
}

TEST(Backgrounds, InstallingAPictureKeepsTheOldOneUntilTheCopyIsThere) {
  TempRoot root;
  const fs::path images = root.path() / "images";
  const fs::path picked = root.path() / "pick" / "New.JPEG";
  const std::string newer = tiny_pictures::Jpeg(), old = tiny_pictures::Png(), older = tiny_pictures::Gif();
  Touch(picked, newer);
  Touch(images / "main_bg.png", old);
  Touch(images / "main_bg.gif", older);

  // A failed copy keeps both old pictures and leaves no temporary file.
  SetBackgroundCopyForTest([](const fs::path&, const fs::path& to) {
    // Leaves a partial file behind before reporting failure, as a copy broken off midway would.
    // The file count at the end of the test shows whether it was removed.
    plat::WriteFileAtomic(to, "ha");
    return false;
  });
  EXPECT_EQ(InstallBackgroundImage(L"main_bg", picked), L"");
  EXPECT_EQ(Read(images / "main_bg.png"), old);
  EXPECT_EQ(Read(images / "main_bg.gif"), older);
  SetBackgroundCopyForTest(nullptr);
  EXPECT_EQ(InstallBackgroundImage(L"main_bg", root.path() / "pick" / "missing.png"), L"");
  EXPECT_EQ(Read(images / "main_bg.png"), old);

  // A picture too large for the pages is refused before anything is copied.
  const fs::path huge = root.path() / "pick" / "huge.png";
  Touch(huge);
  fs::resize_file(huge, kMaxPageFileBytes + 1);
  bool copied = false;
  // Notes that it was called and reports success; the size check has to refuse the picture before
  // this runs. The hook refers to a local variable, so it must be taken out before the test ends.
  SetBackgroundCopyForTest([&](const fs::path&, const fs::path&) { return copied = true; });
  EXPECT_EQ(InstallBackgroundImage(L"main_bg", huge), L"");
  SetBackgroundCopyForTest(nullptr);
  EXPECT_FALSE(copied);
  EXPECT_EQ(Read(images / "main_bg.png"), old);
  const std::string log = Read(root.path() / "system" / "debug_log.txt");
  // One byte over the limit is shown rounded, so the size and the maximum read the same in this
  // line.
  EXPECT_NE(log.find("그림 파일이 너무 커서 화면에 보내지 않습니다: huge.png (64.0MB, 최대 64MB)"), std::string::npos) << log;

  // A good copy replaces every other main_bg.* file.
  EXPECT_EQ(InstallBackgroundImage(L"main_bg", picked), L"main_bg.jpeg");
  EXPECT_EQ(Read(images / "main_bg.jpeg"), newer);
  // Old pictures with another extension must go, or the search by base name would find more than
  // one file.
  EXPECT_FALSE(fs::exists(images / "main_bg.png"));
  EXPECT_FALSE(fs::exists(images / "main_bg.gif"));

  // Picking the current file again works; a name without a dot becomes .jpg.
  EXPECT_EQ(InstallBackgroundImage(L"main_bg", images / "main_bg.jpeg"), L"main_bg.jpeg");
  // Source and target are the same file here, so clearing away the old pictures must not delete
  // it.
  EXPECT_EQ(Read(images / "main_bg.jpeg"), newer);
  // The name decides the extension, not the content: a BMP without a dot in its name is still
  // installed as .jpg.
  Touch(root.path() / "pick" / "plain", tiny_pictures::Bmp());
  EXPECT_EQ(InstallBackgroundImage(L"header_bg", root.path() / "pick" / "plain"), L"header_bg.jpg");
  EXPECT_EQ(Read(images / "main_bg.jpeg"), newer);
  size_t files = 0;
  for (auto& e : fs::directory_iterator(images)) files += e.is_regular_file();
  // Just main_bg.jpeg and header_bg.jpg; a leftover from any of the failed installs above would
  // raise the count.
  EXPECT_EQ(files, 2u);  // no temporary copy left behind
}

// The picture choice goes through the program's open-file dialog, which the test switch answers.
TEST(Backgrounds, ThePictureChoiceIsTheOpenFileDialog) {
  TempRoot root;
  const fs::path images = root.path() / "images";
  const fs::path picked = root.path() / "pick" / "Stage.PNG";
  const fs::path answer = root.path() / "answer.txt";
  const std::string stage = tiny_pictures::Png();
  Touch(picked, stage);
  Touch(images / "header_bg.gif", tiny_pictures::Gif());
  setenv("TAVELO_TEST_PICK_FILE", answer.c_str(), 1);
  // The copy is checked off the window thread; the name comes back to it.
  auto pick = [](const std::wstring& base) {
    // The placeholder tells a callback that never came from the empty name that a cancelled choice
    // gives.
    std::wstring got = L"<no answer>";
    PostedBy([&] { PickBackgroundImage(base, [&](const std::wstring& name) { got = name; }); });
    return got;
  };
  Touch(answer, "\n");  // cancelled
  EXPECT_EQ(pick(L"header_bg"), L"");
  EXPECT_EQ(Read(images / "header_bg.gif"), tiny_pictures::Gif());
  Touch(answer, picked.string() + "\n");
  EXPECT_EQ(pick(L"header_bg"), L"header_bg.png");
  // The answer file is not rewritten, so the same picture is chosen again, this time for the other
  // base name.
  EXPECT_EQ(pick(L"main_bg"), L"main_bg.png");
  // The environment belongs to the whole process; left set, it would answer the file dialogs of
  // later tests too.
  unsetenv("TAVELO_TEST_PICK_FILE");
  EXPECT_EQ(Read(images / "header_bg.png"), stage);
  EXPECT_EQ(Read(images / "main_bg.png"), stage);
  EXPECT_FALSE(fs::exists(images / "header_bg.gif"));
}

TEST(AudioList, PlayableFilesSortedWithoutCase) {
  const struct {
    std::vector<std::wstring> names;
    std::wstring payload;
  } cases[] = {
      {{}, L"[]"},
      {{L"c.mp3", L"A.mp3", L"b.mp3"}, L"[{f:'A.mp3',t:'A'},{f:'b.mp3',t:'b'},{f:'c.mp3',t:'c'}]"},
      {{L"LOUD.WAV", L"x.y.ogg", L"noext", L"v.mp4", L"it's.flac"},
       L"[{f:'it\\'s.flac',t:'it\\'s'},{f:'LOUD.WAV',t:'LOUD'},{f:'x.y.ogg',t:'x.y'}]"},
      {{L"a.m4a", L"b.wma", L"c.aac", L"d.opus", L"e.txt"},
       L"[{f:'a.m4a',t:'a'},{f:'b.wma',t:'b'},{f:'c.aac',t:'c'},{f:'d.opus',t:'d'}]"},
  };
  for (const auto& c : cases) EXPECT_EQ(BuildAudioFileListFrom(c.names), c.payload);
}

TEST(AudioList, FolderMissingOrPresent) {
  TempRoot root;
  EXPECT_EQ(BuildAudioFileList(), L"[]");
  Touch(root.path() / "audio" / "b.mp3");
  Touch(root.path() / "audio" / "a.MP3");
  // A folder with an audio extension must not be listed as a file.
  fs::create_directories(root.path() / "audio" / "dir.mp3");
  EXPECT_EQ(BuildAudioFileList(), L"[{f:'a.MP3',t:'a'},{f:'b.mp3',t:'b'}]");
}
