// Every folder the program lists or opens files from takes regular files only, links followed: a
// FIFO, a link loop and a link to a device in it are neither listed nor waited on, while a plain
// file and a link to a file elsewhere (a font of the system, a song folder on a second disk) are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/no_hang.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "common/tiny_media.h"
#include "platform/synth_library.h"
#include "playback/medley.h"
#include "playback/rhythm_style.h"
#include "songs/song_file_cache.h"
#include "songs/song_list.h"
#include "sound/services.h"
#include "ui/audio_list.h"
#include "ui/backgrounds.h"
#include "ui/page_assets.h"
#include "ui/presets.h"

namespace fs = std::filesystem;

namespace {

// The entries of a folder's case, in this order: a FIFO, a link loop (two links to each other), a
// link to /dev/zero, then a plain file and a link to a file outside the folder.
enum Entry { kFifo, kLoopA, kLoopB, kDevice, kPlain, kLinked, kEntries };

struct FolderCase {
  const char* folder;  // below the install root
  std::vector<std::string> names;  // one per Entry
  std::string content;             // what the plain and the linked file hold
  // What the program lists of the folder, as file names.
  std::function<std::vector<std::string>()> list;
  // The program's reads of each name (they must end, and find nothing to read where nothing is).
  std::function<void(const std::vector<std::string>& names)> read;
  bool firstOnly = false;  // the listing gives one name: the first that fits
  bool folderIsLink = false;  // the folder itself lives elsewhere ("a second disk")
};

std::vector<std::string> Narrow(const std::vector<std::wstring>& names, const std::string& suffix = "") {
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(WideToUtf8(n) + suffix);
  return out;
}

// The quoted names of a page list "['a','b']" or "[{f:'a',t:'x'}]" (the first of each item).
std::vector<std::string> QuotedNames(const std::wstring& list, const std::wstring& key) {
  std::vector<std::string> out;
  for (size_t at = list.find(key); at != std::wstring::npos; at = list.find(key, at)) {
    at += key.size();
    const size_t end = list.find(L'\'', at);
    out.push_back(WideToUtf8(list.substr(at, end - at)));
    at = end + 1;
  }
  return out;
}

void MakeEntries(const fs::path& dir, const fs::path& outside, const FolderCase& c) {
  ASSERT_EQ(::mkfifo((dir / c.names[kFifo]).c_str(), 0644), 0);
  fs::create_symlink(dir / c.names[kLoopB], dir / c.names[kLoopA]);
  fs::create_symlink(dir / c.names[kLoopA], dir / c.names[kLoopB]);
  fs::create_symlink("/dev/zero", dir / c.names[kDevice]);
  std::ofstream(dir / c.names[kPlain], std::ios::binary) << c.content;
  std::ofstream(outside / "elsewhere", std::ios::binary) << c.content;
  fs::create_symlink(outside / "elsewhere", dir / c.names[kLinked]);
}

const std::string kPresetText = "[meta]\nsaved=2024-05-06 07:08\n";
const std::string kMedleyText = "\xEF\xBB\xBF#MDL1\r\nitem=1|0|4|0|0|100|0|곡\r\n";

std::vector<FolderCase> Cases() {
  return {
      {"synth",
       {"a.sf2", "b.sf2", "c.sf2", "d.sf2", "보통 폰트.sf2", "링크 폰트.sf2"},
       "RIFF",
       [] {
         std::vector<std::string> out;
         for (const auto& f : SoundFontFiles()) out.push_back(f.filename().string());
         EXPECT_EQ(QuotedNames(BuildSoundFontList(), L"'").size(), out.size());
         return out;
       },
       nullptr},
      {"synth",
       {"libfluidsynth-a.so", "libfluidsynth-b.so", "libfluidsynth-c.so", "libfluidsynth-d.so",
        "libfluidsynth-plain.so", "libfluidsynth-linked.so"},
       "not a library",
       [] {
         std::vector<std::string> out;
         for (const auto& f : plat::SynthLibraryFiles(plat::RealPath(L"<root>/synth"))) out.push_back(f.filename().string());
         return out;
       },
       [](const std::vector<std::string>& names) {
         for (const auto& n : names) {
           plat::LibraryLoadError error;
           EXPECT_EQ(plat::LoadLibraryFile((plat::RealPath(L"<root>/synth") / n).string(), &error), nullptr) << n;
         }
       }},
      {"images",
       {"main_bg.a.png", "main_bg.b.png", "main_bg.c.png", "main_bg.d.png", "main_bg.보통 그림.png",
        "main_bg.링크 그림.png"},
       "png",
       [] { return std::vector<std::string>{WideToUtf8(FindBackgroundImageFile(L"main_bg"))}; },
       [](const std::vector<std::string>&) { BuildBgImagesScript(nullptr); },
       true},
      {"images/random",
       {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "보통 그림.jpg", "링크 그림.jpg"},
       "jpg",
       [] { return Narrow(ListRandomPictures()); },
       nullptr},
      {"fonts",
       {"a.ttf", "b.ttf", "c.ttf", "d.ttf", "보통 글꼴.ttf", "링크 글꼴.ttf"},
       "ttf",
       [] { return QuotedNames(ListFontFiles(), L"'"); },
       nullptr},
      {"video",
       {"a.mp4", "b.mp4", "c.mp4", "d.mp4", "보통 영상.mp4", "링크 영상.mp4"},
       tiny_media::Mp4(),  // a whole MP4 file: a video is checked as one
       [] {
         EXPECT_TRUE(ListOtherVideos().empty());
         PostedBy([] { WhenVideosChecked([] {}); });  // the check runs off the window thread
         return Narrow(ListPlayableVideos());
       },
       [](const std::vector<std::string>& names) {
         for (const auto& n : names) GetVideoFileSizeMb(Utf8ToWide(n));
       }},
      {"medley",
       {"a.mdl", "b.mdl", "c.mdl", "d.mdl", "보통 메들리.mdl", "링크 메들리.mdl"},
       kMedleyText,
       [] { return Narrow(ListMedleyFiles(), ".mdl"); },
       [](const std::vector<std::string>& names) {
         for (int i = kFifo; i <= kDevice; ++i) {
           const std::string& n = names[static_cast<size_t>(i)];
           EXPECT_FALSE(LoadMedleyFile(Utf8ToWide(n.substr(0, n.size() - 4)))) << n;
         }
       }},
      {"presets",
       {"p1.cfg", "p2.cfg", "p3.cfg", "p4.cfg", "p5.cfg", "p6.cfg"},
       kPresetText,
       [] {
         std::vector<std::string> out;
         for (int slot = 1; slot <= 6; ++slot)
           if (!ReadPresetSavedTime(slot).empty()) out.push_back("p" + std::to_string(slot) + ".cfg");
         return out;
       },
       [](const std::vector<std::string>&) {
         BuildPresetInfoList();
         for (int slot = 1; slot <= 4; ++slot) EXPECT_FALSE(LoadPreset(slot)) << slot;
       }},
      {"pxr",
       {"AA-P1.MID", "BB-P1.MID", "CC-P1.MID", "DD-P1.MID", "보통-P1.MID", "링크-P1.MID"},
       "MThd",
       [] { return Narrow(ListStyleCodes(), "-P1.MID"); },
       [](const std::vector<std::string>&) {
         for (const wchar_t* code : {L"AA", L"BB", L"CC", L"DD"}) EXPECT_FALSE(LoadStyleSet(code, 1));
       }},
      {"system",
       {"P0001.MID", "P0002.MID", "P0003.MID", "P0004.MID", "P0005.MID", "P0006.MID"},
       "MThd",
       [] {
         std::vector<std::string> out;
         for (int n : CollectMidiSongNumbers()) out.push_back("P000" + std::to_string(n) + ".MID");
         return out;
       },
       [](const std::vector<std::string>& names) {
         for (int i = kFifo; i <= kDevice; ++i) {
           const std::wstring path = L"<root>/system/" + Utf8ToWide(names[static_cast<size_t>(i)]);
           EXPECT_FALSE(SongFileAvailable(path)) << i;
           EXPECT_TRUE(ReadSongBytesCached(path).empty()) << i;
         }
       },
       false,
       true},
      {"audio",
       {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "보통 노래.mp3", "링크 노래.mp3"},
       "mp3",
       [] { return QuotedNames(BuildAudioFileList(), L"{f:'"); },
       nullptr},
  };
}

}  // namespace

TEST(PlainFiles, EveryFolderListsAndReadsRegularFilesOnlyAndNeverWaits) {
  for (const FolderCase& c : Cases()) {
    SCOPED_TRACE(std::string(c.folder) + " " + c.names[kPlain]);
    TempRoot root;
    Settings = AppSettings{};
    const fs::path outside = root.path() / "다른 디스크";
    fs::create_directories(outside);
    const fs::path dir = root.path() / c.folder;
    if (c.folderIsLink) {
      fs::remove_all(dir);
      fs::create_directories(outside / "songs");
      fs::create_symlink(outside / "songs", dir);
    } else {
      fs::create_directories(dir);
    }
    MakeEntries(dir, outside, c);
    std::vector<std::string> listed;
    ASSERT_TRUE(EndsWithoutWaiting(std::string(c.folder) + " listed", [&] { listed = c.list(); }, {dir / c.names[kFifo]}));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> good = {c.names[kPlain], c.names[kLinked]};
    std::sort(good.begin(), good.end());
    if (c.firstOnly) {
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_TRUE(listed[0] == good[0] || listed[0] == good[1]) << listed[0];
    } else {
      EXPECT_EQ(listed, good);
    }
    if (c.read) {
      EXPECT_TRUE(EndsWithoutWaiting(std::string(c.folder) + " read", [&] { c.read(c.names); }, {dir / c.names[kFifo]}));
    }
  }
}
