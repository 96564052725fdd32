// A full reinstall and a base package install ended at each of their moments, as a kill would end
// them, then the next start: the library is what it was or what the install makes it, every row of
// songs.csv has its song file, the operator is told which, and nothing downloaded or staged stays.
// Also an install that a full disk stops: nothing is called complete, and the word names the disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/page_script.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "online/account.h"
#include "online/base_package.h"
#include "online/library_change.h"
#include "online/package.h"
#include "online/services.h"
#include "online/song_commands.h"
#include "online/song_update.h"
#include "package_maker.h"
#include "page_messages.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "python_zip.h"
#include "release_signer.h"
#include "songs/song_catalog.h"
#include "songs/song_list.h"
#include "stand_in_board.h"

namespace {

std::string Csv(int id, const std::string& title) {
  return std::to_string(id) + ",KR,M,C,1,120,가요," + title + ",,,,,가수,첫줄,,,,,,,";
}

std::string Read(const fs::path& p) { return plat::ReadFileBytes(p).value_or("<missing>"); }

// Every file below the install root with its bytes, but for what a run writes for diagnosis (the
// log, the board pages, the help text, the login's browser data) and the emptied work folders.
std::map<std::string, std::string> InstallFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(root).generic_string();
    const std::string leaf = it->path().filename().string();
    if (leaf == "wv2_login_cache" || leaf == "login_cache" || name == "_dl" || name == "system/reinstall_staging") {
      it.disable_recursion_pending();
      continue;
    }
    if (leaf.starts_with("debug_") || leaf == "help.txt" || leaf.ends_with(".log") || leaf == "license.cfg" ||
        it->is_directory())
      continue;
    const std::string bytes = Read(it->path());
    // A large file is told by its size and a hash, so a failure does not print it.
    files[name] = bytes.size() < 4096 ? bytes : std::to_string(bytes.size()) + " bytes, hash " +
                                                    std::to_string(std::hash<std::string>{}(bytes));
  }
  return files;
}

// The songs of songs.csv whose MIDI file is missing; and the song list's numbers.
std::vector<int> RowsWithoutSongFile(const fs::path& root) {
  std::vector<int> missing;
  bool header = true;
  ForEachTextLine(Read(root / "system" / "songs.csv"), [&](std::string_view line) {
    if (std::exchange(header, false) || line.empty()) return;
    const int id = LeadingInt(line.substr(0, line.find(',')), true);
    if (!fs::exists(root / "system" / ("P" + std::to_string(id) + ".MID"))) missing.push_back(id);
  });
  return missing;
}

std::set<int> ListedSongs() {
  std::set<int> ids;
  std::shared_lock lock(SongLibrary.SongListMutex);
  for (const SongRecord& song : SongLibrary.SongList) ids.insert(song.id);
  return ids;
}

bool FolderEmpty(const fs::path& dir) { return !fs::exists(dir) || fs::is_empty(dir); }

// A folder beside the install root, outside it, removed afterwards.
class OutsideFolder {
 public:
  OutsideFolder(const fs::path& root, const std::string& name)
      : path_(root.parent_path() / (root.filename().string() + " " + name)) {}
  ~OutsideFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The call that ends the page's update dialog among the scripts an install posted; empty when none.
std::wstring DoneCall(const std::wstring& scripts) {
  const size_t done = scripts.find(L"updateDone(");
  return done == std::wstring::npos ? std::wstring() : scripts.substr(done, scripts.find(L'\n', done) - done);
}

// The install's files but for the work folders a start kept aside (what they hold, or lead to).
std::map<std::string, std::string> WithoutKeptWorkFolders(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& file) {
    return file.first.starts_with("_dl.kept/") || file.first.starts_with("system/reinstall_staging.kept/");
  });
  return files;
}

// Every entry below `dir` as it stands, links not followed: a file's bytes, a folder, a link and
// where it leads.
std::map<std::string, std::string> Entries(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().lexically_relative(dir).generic_string();
    if (it->is_symlink()) out[name] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) out[name] = "folder";
    else out[name] = Read(it->path());
  }
  return out;
}

// Runs the install in a child process that the step hook ends at (step, index), as a kill would
// end it: no clean-up of its own runs.
void EndAt(const char* step, int index, void (*install)()) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        SetLibraryChangeStepHookForTest([step, index](std::string_view s, int i) {
          if (s == step && i == index) std::_Exit(9);
        });
        install();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(9), "")
      << step << " " << index;
}

void RunFullReinstall() {
  SongUpdateState.SongUpdateRunningFlag.store(1);
  PostsOf([] { RunSongUpdateFromModal(true); });
}

void RunBaseInstall() {
  PostsOf([] { ForceReinstallBaseZip(); });
}

void WriteAccount() {
  plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/license.cfg"), "mb_id=a\nmb_pw=b\n");
  LoadMemberAccount();
}

// Songs 1001 to 1011, some with song texts, the catalogue and the records of earlier runs.
void MakeSongLibrary(const fs::path& root) {
  std::string rows = std::string(kSongsCsvHeader) + "\n";
  for (int id = 1001; id <= 1011; ++id) {
    plat::WriteFileAtomic(root / "system" / ("P" + std::to_string(id) + ".MID"), "MThd-old-" + std::to_string(id));
    rows += Csv(id, "old " + std::to_string(id)) + "\n";
  }
  for (const char* f : {"P1001.txt", "J1002.txt", "PATCHTBL.CFG"}) plat::WriteFileAtomic(root / "system" / f, f);
  plat::WriteFileAtomic(root / "system" / "songs.csv", rows);
  plat::WriteFileAtomic(root / "system" / "applied_wrids.cfg", "3\n5\n");
}

std::vector<BoardPost> NewSongPosts() {
  const std::string header(kSongsCsvHeader);
  auto pack = [](const std::vector<TestZipEntry>& e) { return plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), MakeZip(e)); };
  return {{7, "2026-04-01", "file",
           pack({{"P1003.MID", "MThd-new-1003"},
                 {"P1012.MID", "MThd-new-1012"},
                 {"P1013.MID", "MThd-new-1013"},
                 {"songs.csv", header + "\r\n" + Csv(1012, "new a") + "\r\n" + Csv(1013, "new b") + "\r\n" +
                                   Csv(1003, "new c") + "\r\n"}})},
          {8, "2026-04-02", "file", pack({{"P1014.MID", "MThd-new-1014"}, {"songs.csv", header + "\n" + Csv(1014, "new d") + "\n"}})}};
}

// Styles and songs 3001, 3002 with their catalogue; the package brings a new style, a new 3001 and
// 3009, with its own catalogue.
void MakeBaseLibrary(const fs::path& root) {
  plat::WriteFileAtomic(root / "pxr" / "DS1-P1.MID", "old style");
  plat::WriteFileAtomic(root / "system" / "P3001.MID", "old 3001");
  plat::WriteFileAtomic(root / "system" / "P3002.MID", "old 3002");
  plat::WriteFileAtomic(root / "system" / "songs.csv",
                        std::string(kSongsCsvHeader) + "\n" + Csv(3001, "a") + "\n" + Csv(3002, "b") + "\n");
}

// With `more` entries after the package's own.
std::string BasePackage(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& more = {}) {
  const fs::path zip = dir / "Tavelo.zip";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"Tavelo/pxr/DS1-P1.MID", "new style"},
      {"Tavelo/system/P3001.MID", "new 3001"},
      {"Tavelo/system/P3009.MID", "new 3009"},
      {"Tavelo/system/songs.csv", std::string(kSongsCsvHeader) + "\n" + Csv(3001, "a2") + "\n" + Csv(3002, "b") +
                                      "\n" + Csv(3009, "c") + "\n"}};
  entries.insert(entries.end(), more.begin(), more.end());
  WritePythonZip(zip, entries);
  const std::string bytes = Read(zip);
  fs::remove(zip);
  return bytes;
}

// The next start's recovery: what it found, the program's alerts it left for the page (as the
// page gets them) and how far it told the page it had got, report by report.
struct StartRecovery {
  LibraryRecovery found;
  std::wstring alerts;
  std::vector<LibraryRecoveryProgress> progress;
};
StartRecovery RecoverAtStart() {
  StartRecovery start;
  const PagePosts posts = PostsOf([&start] {
    start.found = RecoverLibraryChange([&start](const LibraryRecoveryProgress& p) { start.progress.push_back(p); });
  });
  for (const std::wstring& alert : posts.alerts) start.alerts += AlertScript(alert, 0);
  return start;
}

// The reports of a recovery that finished or put back a change of `files` files: the record read,
// then each file in order, in one stage, up to the last.
void ExpectFileByFile(const std::vector<LibraryRecoveryProgress>& progress, LibraryRecoveryProgress::Stage stage,
                      size_t files, const std::string& what) {
  ASSERT_GE(progress.size(), 2u) << what;
  EXPECT_EQ(progress.front().stage, LibraryRecoveryProgress::Stage::kReading) << what;
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].stage, stage) << what << " " << i;
    EXPECT_EQ(progress[i].total, files) << what << " " << i;
    EXPECT_EQ(progress[i].done, std::min(i - 1, files)) << what << " " << i;
  }
  EXPECT_EQ(progress.back().done, files) << what;
}

// The layouts of an install root the program supports: a plain folder; a root reached through a
// link (the program is given the link); system/ a link to a folder on another disk.
enum class Layout { kPlain, kLinkedRoot, kLinkedSystem };
constexpr Layout kLayouts[] = {Layout::kPlain, Layout::kLinkedRoot, Layout::kLinkedSystem};
const char* LayoutName(Layout layout) {
  return layout == Layout::kPlain ? "plain" : layout == Layout::kLinkedRoot ? "root through a link" : "system/ elsewhere";
}

// An install root laid out so, with Korean letters and spaces in its names; path() is the root
// as the program is given it.
class LaidOutRoot {
 public:
  explicit LaidOutRoot(Layout layout) : root_(temp_.path()) {
    if (layout == Layout::kLinkedRoot) {
      const fs::path real = temp_.path() / "실제 설치 폴더";
      fs::create_directories(real / "system");
      root_ = temp_.path() / "노래방 루트";
      fs::create_directory_symlink(real, root_);
      plat::SetRootDir(root_);
    } else if (layout == Layout::kLinkedSystem) {
      disk_ = temp_.path().parent_path() / (temp_.path().filename().string() + " 다른 디스크");
      fs::create_directories(disk_ / "system");
      fs::remove_all(root_ / "system");
      fs::create_directory_symlink(disk_ / "system", root_ / "system");
    }
  }
  ~LaidOutRoot() {
    std::error_code ec;
    if (!disk_.empty()) fs::remove_all(disk_, ec);
  }
  const fs::path& path() const { return root_; }

 private:
  TempRoot temp_;
  fs::path root_, disk_;
};

}  // namespace

TEST(ReinstallRecovery, AFullReinstallEndedAtEachMomentIsFinishedOrPutBackAtTheNextStart) {
  struct Case {
    const char* step;
    int index;
    bool lostStaging;  // what was staged is gone before the start: the change cannot be finished
    bool changed;      // the library is the new one afterwards
    const wchar_t* word;
  } cases[] = {
      {"download", 1, false, false, L"전체곡 재설치가 중간에 끊겨 하지 않았습니다"},
      {"check", 0, false, false, L"전체곡 재설치가 중간에 끊겨 하지 않았습니다"},
      {"remove", 3, false, true, L"중간에 끊긴 전체곡 재설치를 마저 끝냈습니다"},
      {"move", 1, false, true, L"중간에 끊긴 전체곡 재설치를 마저 끝냈습니다"},
      {"catalogue", 4, false, true, L"중간에 끊긴 전체곡 재설치를 마저 끝냈습니다"},
      {"move", 2, true, false, L"중간에 끊긴 전체곡 재설치를 되돌려 예전 곡을 그대로 두었습니다"},
  };
  for (const Layout layout : kLayouts)
  for (const auto& c : cases) {
    const std::string what = std::string(LayoutName(layout)) + ": " + c.step + " " + std::to_string(c.index) +
                             (c.lostStaging ? " lost" : "");
    LaidOutRoot root(layout);
    MakeSongLibrary(root.path());
    const auto before = InstallFiles(root.path());
    StandInBoard board(NewSongPosts());
    WriteAccount();
    EndAt(c.step, c.index, RunFullReinstall);
    if (c.lostStaging) fs::remove_all(root.path() / "system" / "reinstall_staging" / "new");

    const StartRecovery start = RecoverAtStart();
    const LibraryRecovery& recovery = start.found;
    LoadSongDb();
    EXPECT_TRUE(recovery.found) << what;
    EXPECT_EQ(recovery.finished, c.changed) << what;
    EXPECT_TRUE(recovery.word.starts_with(c.word)) << what << " " << WideToUtf8(recovery.word);
    EXPECT_NE(start.alerts.find(EscapeForScript(recovery.word)), std::wstring::npos) << what;
    // A cut commit tells the page of each of its 17 files: the old song files that go, the new
    // ones and songs.csv that come.
    if (c.changed || c.lostStaging)
      ExpectFileByFile(start.progress, c.changed ? LibraryRecoveryProgress::Stage::kFinishing
                                                 : LibraryRecoveryProgress::Stage::kPuttingBack, 17, what);
    const auto after = InstallFiles(root.path());
    if (c.changed) {
      EXPECT_EQ(ListedSongs(), (std::set<int>{1003, 1012, 1013, 1014})) << what;
      EXPECT_EQ(Read(root.path() / "system" / "P1003.MID"), "MThd-new-1003") << what;
      for (const char* gone : {"system/P1001.MID", "system/P1011.MID", "system/P1001.txt", "system/J1002.txt"})
        EXPECT_EQ(after.count(gone), 0u) << what << " " << gone;
      EXPECT_EQ(after.at("system/PATCHTBL.CFG"), "PATCHTBL.CFG") << what;
    } else {
      EXPECT_EQ(after, before) << what;
      EXPECT_EQ(ListedSongs().size(), 11u) << what;
    }
    EXPECT_EQ(RowsWithoutSongFile(root.path()), std::vector<int>{}) << what;
    EXPECT_TRUE(FolderEmpty(root.path() / "_dl")) << what;
    EXPECT_TRUE(FolderEmpty(root.path() / "system" / "reinstall_staging")) << what;
    EXPECT_FALSE(fs::exists(root.path() / "library_change.journal")) << what;
  }
}

TEST(ReinstallRecovery, ABasePackageEndedAtEachMomentIsFinishedOrLeftOutAtTheNextStart) {
  ReleaseSigner signer;
  struct Case {
    const char* step;
    int index;
    bool changed;
    const wchar_t* word;
  } cases[] = {
      {"download", 0, false, L"기초파일(zip) 설치가 중간에 끊겨 설치하지 않았습니다"},
      {"check", 0, false, L"기초파일(zip) 설치가 중간에 끊겨 설치하지 않았습니다"},
      {"extract", 0, false, L"기초파일(zip) 설치가 중간에 끊겨 설치하지 않았습니다"},
      {"move", 1, true, L"중간에 끊긴 기초파일(zip) 설치를 마저 끝냈습니다"},
      {"catalogue", 3, true, L"중간에 끊긴 기초파일(zip) 설치를 마저 끝냈습니다"},
  };
  for (const Layout layout : kLayouts)
  for (const auto& c : cases) {
    const std::string what = std::string(LayoutName(layout)) + ": " + c.step + " " + std::to_string(c.index);
    LaidOutRoot root(layout);
    MakeBaseLibrary(root.path());
    const auto before = InstallFiles(root.path());
    const std::string package = BasePackage(root.path());
    StandInBoard board({});
    board.SetDataRoomFile("Tavelo.zip", package);
    board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(package));
    WriteAccount();
    EndAt(c.step, c.index, RunBaseInstall);

    const StartRecovery start = RecoverAtStart();
    const LibraryRecovery& recovery = start.found;
    LoadSongDb();
    EXPECT_TRUE(recovery.found) << what;
    EXPECT_EQ(recovery.finished, c.changed) << what;
    EXPECT_TRUE(recovery.word.starts_with(c.word)) << what << " " << WideToUtf8(recovery.word);
    EXPECT_NE(start.alerts.find(EscapeForScript(recovery.word)), std::wstring::npos) << what;
    if (c.changed) {
      EXPECT_EQ(ListedSongs(), (std::set<int>{3001, 3002, 3009})) << what;
      EXPECT_EQ(Read(root.path() / "pxr" / "DS1-P1.MID"), "new style") << what;
      EXPECT_EQ(Read(root.path() / "system" / "P3001.MID"), "new 3001") << what;
    } else {
      EXPECT_EQ(InstallFiles(root.path()), before) << what;
      EXPECT_EQ(ListedSongs(), (std::set<int>{3001, 3002})) << what;
    }
    EXPECT_EQ(RowsWithoutSongFile(root.path()), std::vector<int>{}) << what;
    EXPECT_TRUE(FolderEmpty(root.path() / "_dl")) << what;
    EXPECT_TRUE(FolderEmpty(root.path() / "system" / "reinstall_staging")) << what;
    EXPECT_FALSE(fs::exists(root.path() / "library_change.journal")) << what;
  }
}

TEST(ReinstallRecovery, AnInstallThatAFullDiskStopsIsNeverCalledCompleteAndNamesTheDisk) {
  // The system folder is a small file system filled to the brim but for some room: the packages
  // arrive, their files do not fit beside them. Mounting needs root.
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  ReleaseSigner signer;
  // A full reinstall whose files do not fit, one whose disk fills just before its last step (the
  // rows made from the song texts), and a base package whose files do not fit.
  enum Mode { kFullFiles, kFullLastStep, kBase };
  for (const Mode mode : {kFullFiles, kFullLastStep, kBase}) {
    const bool full = mode != kBase;
    TempRoot root;
    const fs::path system = root.path() / "system";
    fs::create_directories(system);
    ASSERT_EQ(plat::RunHiddenAndWait({"mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", system.string()}, 60000), 0);
    struct Unmount {
      fs::path dir;
      ~Unmount() { plat::RunHiddenAndWait({"umount", "-l", dir.string()}, 60000); }
    } unmount{system};
    // The login's browser keeps its data off the small disk.
    fs::create_directories(root.path() / "login_cache");
    fs::create_directory_symlink(root.path() / "login_cache", system / "wv2_login_cache");
    if (full) MakeSongLibrary(root.path());
    else MakeBaseLibrary(root.path());
    // Room for the package, not for its files as well (a base package is unpacked elsewhere).
    const std::string big((full ? 600 : 120) * 1024, 'x');
    const uintmax_t room = (full ? 900 : 100) * 1024;
    {
      plat::FileReplacer filler(system / "filler.bin");
      while (filler.Write(std::string(4096, 'f')) && fs::space(system).available > room) {
      }
      filler.Commit(true);
    }
    const std::vector<TestZipEntry> entries =
        mode == kFullLastStep
            ? std::vector<TestZipEntry>{{"P1012.MID", "MThd-new-1012"}, {"P1012.txt", "1012\n새 노래\n"}}
            : std::vector<TestZipEntry>{{"P1012.MID", big}, {"songs.csv", std::string(kSongsCsvHeader) + "\n" + Csv(1012, "n") + "\n"}};
    StandInBoard board(full ? std::vector<BoardPost>{{7, "2026-04-01", "file",
                                                      plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), MakeZip(entries))}}
                            : std::vector<BoardPost>{});
    // The last step finds the disk full: everything else is in place by then.
    const fs::path filler2 = system / "filler2.bin";
    if (mode == kFullLastStep)
      SetLibraryChangeStepHookForTest([filler2](std::string_view step, int) {
        if (step != "rebuild") return;
        while (plat::AppendFileBytes(filler2, std::string(4096, 'f'))) {
        }
      });
    std::string package;
    if (!full) {
      package = BasePackage(root.path(), {{"Tavelo/system/big.bin", big}});
      board.SetDataRoomFile("Tavelo.zip", package);
      board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(package));
    }
    WriteAccount();
    const auto before = InstallFiles(root.path());
    const PagePosts posts = full ? PostsOf([] {
      SongUpdateState.SongUpdateRunningFlag.store(1);
      RunSongUpdateFromModal(true);
    })
                                 : PostsOf([] { ForceReinstallBaseZip(); });
    const std::wstring all = posts.AllScripts();
    const size_t done = all.find(L"updateDone(");
    ASSERT_NE(done, std::wstring::npos) << full;
    const std::wstring doneCall = all.substr(done, all.find(L'\n', done) - done);
    // The folder named is the system folder or one inside it.
    const std::wstring notDone = full ? L"전체곡 재설치를 하지 않았습니다: 디스크가 가득 찼습니다(" + Utf8ToWide(system.string())
                                      : L"기초파일(zip)을 설치하지 못했습니다: 디스크가 가득 찼습니다(" + Utf8ToWide(system.string());
    EXPECT_NE(doneCall.find(EscapeForScript(notDone)), std::wstring::npos) << full << " " << WideToUtf8(doneCall);
    EXPECT_EQ(doneCall.find(L"완료"), std::wstring::npos) << full << " " << WideToUtf8(doneCall);
    EXPECT_NE(doneCall.find(L",1);"), std::wstring::npos) << full << " " << WideToUtf8(doneCall);  // marked failed
    if (mode == kFullLastStep) {
      // Space is freed and the program starts again: the old library stands whole.
      SetLibraryChangeStepHookForTest(nullptr);
      fs::remove(filler2);
      EXPECT_FALSE(RecoverLibraryChange().found);
      LoadSongDb();
      EXPECT_EQ(ListedSongs().size(), 11u);
    }
    EXPECT_EQ(InstallFiles(root.path()), before) << full;
    EXPECT_EQ(RowsWithoutSongFile(root.path()), std::vector<int>{}) << full;
    EXPECT_FALSE(fs::exists(root.path() / "library_change.journal")) << full;
  }
}

// The journal names only files of the install root: a record that names one outside it, plainly or
// by stepping back out, or names none, is kept aside unread and nothing it names is touched.
TEST(ReinstallRecovery, AJournalNamingFilesOutsideTheRootIsNotActedOn) {
  TempRoot root;
  MakeSongLibrary(root.path());
  const fs::path outside = root.path().parent_path() / ("밖의 파일 " + root.path().filename().string() + ".MID");
  plat::WriteFileAtomic(outside, "the operator's own");
  struct Remove {
    fs::path file;
    ~Remove() { fs::remove(file); }
  } removeAfter{outside};
  const std::string trash = (root.path() / "system" / "trash").string();
  const std::string stepOut = (root.path() / "system" / ".." / ".." / outside.filename()).string();
  for (const std::string& named : {outside.string(), stepOut, std::string()}) {
    for (const std::string& line : {"remove\t" + named + "\n",
                                    "put\t" + (root.path() / "system" / "P1001.MID").string() + "\t" + named + "\tkept\n"}) {
      SCOPED_TRACE(line);
      const auto before = InstallFiles(root.path());
      plat::WriteFileAtomic(root.path() / "library_change.journal",
                            "tavelo library change 1\nkind\tfull\nstate\tcommit\ntrash\t" + trash + "\n" + line + "end\n");
      const LibraryRecovery r = RecoverLibraryChange();
      EXPECT_TRUE(r.found);
      EXPECT_FALSE(r.finished);
      EXPECT_NE(r.word.find(L"읽지 못해 곡 파일을 그대로 두었습니다"), std::wstring::npos) << WideToUtf8(r.word);
      EXPECT_EQ(Read(outside), "the operator's own");
      EXPECT_EQ(InstallFiles(root.path()).erase("library_change.journal.unread"), 1u);
      auto after = InstallFiles(root.path());
      after.erase("library_change.journal.unread");
      EXPECT_EQ(after, before);
      fs::remove(root.path() / "library_change.journal.unread");
    }
  }
  // A second record the start cannot read is kept beside the first, which it never replaces.
  const fs::path journal = root.path() / "library_change.journal";
  for (const char* body : {"first record", "second record"}) {
    plat::WriteFileAtomic(journal, body);
    EXPECT_NE(RecoverLibraryChange().word.find(L".unread"), std::wstring::npos);
  }
  EXPECT_EQ(Read(root.path() / "library_change.journal.unread"), "first record");
  EXPECT_EQ(Read(root.path() / "library_change.journal.unread2"), "second record");
  EXPECT_FALSE(fs::exists(journal));
}

// The program's work folders or a journal's trash that are links to a folder outside the root,
// and journals that name the library itself as their trash or as a folder to clear, or that are
// far larger than any change writes: a start removes nothing outside the staging, keeps aside
// what a journal it cannot act on may guard, says so, and the library loads whole. A journal whose
// trash lies behind a link is one it cannot act on.
TEST(ReinstallRecovery, AStartRemovesNothingThroughALinkNorAnythingAJournalNamesOutsideTheStaging) {
  const std::string staging = "%R/system/reinstall_staging";
  const std::string fullCommit = "kind\tfull\nstate\tcommit\ntrash\t" + staging + "/trash\n";
  struct Case {
    const char* what;
    const char* linked;       // made a link to the outside folder (below the root), or null
    std::string journal;      // the journal's lines between head and end; %R stands for the root
    size_t journalBytes;      // the journal is made this large with more of its last line
    bool staged;              // the staging holds old songs in its trash and a staged file
    bool finished;
    const wchar_t* word;      // what the start's word says; empty when no journal was there
  } cases[] = {
      {"_dl a link", "_dl", "", 0, false, false, L""},
      {"the staging a link", "system/reinstall_staging", "", 0, false, false, L""},
      {"the journal's trash a link", "system/reinstall_staging/trash", fullCommit + "clear\t" + staging + "\n", 0,
       false, false, L"작업 폴더 안의 링크("},
      {"the journal's trash below a linked _dl", "_dl",
       "kind\tbase\nstate\tcommit\ntrash\t%R/_dl/base_trash\nclear\t%R/_dl/ext\n", 0, false, false,
       L"작업 폴더 안의 링크("},
      {"system/ as the trash", nullptr, "kind\tfull\nstate\tcommit\ntrash\t%R/system\n", 0, false, false,
       L"을 읽지 못해 곡 파일을 그대로 두었습니다"},
      {"system/ cleared", nullptr, fullCommit + "clear\t%R/system\n", 0, false, false,
       L"을 읽지 못해 곡 파일을 그대로 두었습니다"},
      {"presets/ cleared", nullptr, "kind\tbase\nstate\tpreparing\nclear\t%R/presets\n", 0, false, false,
       L"을 읽지 못해 곡 파일을 그대로 두었습니다"},
      {"an unreadable journal guarding old songs", nullptr, fullCommit + "remove\t%O/operator.txt\n", 0, true, false,
       L"을 읽지 못해 곡 파일을 그대로 두었습니다"},
      {"a 100 MB journal of well-formed lines", nullptr, fullCommit + "remove\t%R/system/P1001.MID\n", 100u << 20, true,
       false, L"이 너무 커서(100 MB, 최대 32 MB) 읽지 않고 곡 파일을 그대로 두었습니다"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempRoot root;
    const OutsideFolder outsideFolder(root.path(), "밖의 폴더");
    const fs::path& outside = outsideFolder.path();
    for (const char* f : {"operator.txt", "base_trash/kept.txt", "sub/inner.txt"}) plat::WriteFileAtomic(outside / f, f);
    MakeSongLibrary(root.path());
    plat::WriteFileAtomic(root.path() / "presets" / "p1.cfg", "preset");
    if (c.linked) {
      fs::create_directories((root.path() / c.linked).parent_path());
      fs::create_directory_symlink(outside, root.path() / c.linked);
    }
    const fs::path kept = root.path() / "system" / "reinstall_staging.kept";
    if (c.staged) {
      plat::WriteFileAtomic(root.path() / "system" / "reinstall_staging" / "trash" / "r0", "MThd-old-1000");
      plat::WriteFileAtomic(root.path() / "system" / "reinstall_staging" / "new" / "P1012.MID", "MThd-new-1012");
    }
    const auto library = InstallFiles(root.path());
    const auto outsideBefore = InstallFiles(outside);
    if (!c.journal.empty()) {
      auto place = [&](std::string line) {
        for (const auto& [mark, path] : {std::pair{"%R", root.path()}, std::pair{"%O", outside}})
          for (size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, 2, path.string());
        return line;
      };
      std::string text = "tavelo library change 1\n" + place(c.journal);
      const std::string last = place(c.journal.substr(c.journal.rfind('\n', c.journal.size() - 2) + 1));
      while (text.size() < c.journalBytes) text += last;
      plat::WriteFileAtomic(root.path() / "library_change.journal", text + "end\n");
    }

    const LibraryRecovery r = RecoverLibraryChange();
    LoadSongDb();
    EXPECT_EQ(r.found, !c.journal.empty());
    EXPECT_EQ(r.finished, c.finished);
    EXPECT_NE(r.word.find(c.word), std::wstring::npos) << WideToUtf8(r.word);
    EXPECT_EQ(InstallFiles(outside), outsideBefore);
    EXPECT_EQ(ListedSongs().size(), 11u);
    EXPECT_EQ(RowsWithoutSongFile(root.path()), std::vector<int>{});
    EXPECT_FALSE(fs::exists(root.path() / "library_change.journal"));
    auto after = InstallFiles(root.path());
    if (!c.finished && r.found) {
      EXPECT_EQ(after.erase("library_change.journal.unread"), 1u);
    }
    if (c.staged) {
      // What the journal may guard is kept whole, where the word says.
      EXPECT_EQ(Read(kept / "trash" / "r0"), "MThd-old-1000");
      EXPECT_EQ(Read(kept / "new" / "P1012.MID"), "MThd-new-1012");
      EXPECT_NE(r.word.find(Utf8ToWide(kept.string())), std::wstring::npos) << WideToUtf8(r.word);
    }
    EXPECT_EQ(WithoutKeptWorkFolders(after), library);
    // A link in a work folder's place goes as the link; the folder it led to stays whole.
    EXPECT_FALSE(fs::is_symlink(root.path() / "_dl"));
    EXPECT_FALSE(fs::is_symlink(root.path() / "system" / "reinstall_staging"));
  }
}

// A cut change whose journal names places in the work folders that lie behind a link to a folder
// outside the root, which holds files named like the journal's entries: the staging's trash, its
// folder of new files, the staging itself, the base package's trash, its unpacked files and the
// download folder itself. Neither a journal that would finish nor one that would put back is
// acted on: nothing is moved into, out of or through the link, the library stays as it was, and
// the journal is kept aside with a word that names the link.
TEST(ReinstallRecovery, AJournalWhosePlacesLieBehindALinkInTheWorkFoldersIsKeptAsideAndMovesNothing) {
  const std::string staging = "%R/system/reinstall_staging", dl = "%R/_dl";
  const std::string fullTrash = "kind\tfull\nstate\tcommit\ntrash\t" + staging + "/trash\nclear\t" + staging + "\n";
  const std::string baseTrash = "kind\tbase\nstate\tcommit\ntrash\t" + dl + "/base_trash\nclear\t" + dl + "/ext\n";
  struct Journal {
    const char* what;
    bool base;
    std::string lines;  // %R stands for the root
  } journals[] = {
      // Everything in hand: a start would finish it.
      {"a full reinstall that finishes", false,
       fullTrash + "remove\t%R/system/P1010.MID\nremove\t%R/system/P1001.txt\nput\t" + staging +
           "/new/P1011.MID\t%R/system/P1011.MID\tkept\n"},
      // A song goes, and a new one whose staged file is gone: a start would put back.
      {"a full reinstall that puts back", false,
       fullTrash + "remove\t%R/system/P1011.MID\nput\t" + staging + "/new/P1012.MID\t%R/system/P1012.MID\tnew\n"},
      {"a base package that finishes", true,
       baseTrash + "put\t" + dl + "/ext/system/P1011.MID\t%R/system/P1011.MID\tkept\n"},
      {"a base package that puts back", true,
       baseTrash + "put\t" + dl + "/ext/system/P1011.MID\t%R/system/P1011.MID\tkept\nput\t" + dl +
           "/ext/system/P1012.MID\t%R/system/P1012.MID\tnew\n"},
  };
  struct Link {
    const char* at;      // the link, below the root
    const char* leadsTo;  // the folder it leads to, below the outside folder
    bool base;            // a place of the base package's journals, else of the full reinstall's
  } links[] = {
      {"system/reinstall_staging/trash", "", false},
      {"system/reinstall_staging/new", "", false},
      {"system/reinstall_staging", "staging", false},
      {"_dl/base_trash", "", true},
      {"_dl/ext", "ext", true},
      {"_dl", "dl", true},
  };
  // What the outside folder holds: files named like the trash's, the staged and the library's.
  const char* outsideFiles[] = {"r0", "r1", "p0", "p1", "P1011.MID", "P1012.MID", "staging/trash/r0",
                                "staging/trash/p0", "staging/new/P1011.MID", "staging/new/P1012.MID",
                                "ext/system/P1011.MID", "ext/system/P1012.MID", "dl/base_trash/p0",
                                "dl/ext/system/P1011.MID", "dl/ext/system/P1012.MID"};
  for (const Layout layout : {Layout::kPlain, Layout::kLinkedRoot})
    for (const Journal& journal : journals)
      for (const Link& link : links) {
        if (link.base != journal.base) continue;
        SCOPED_TRACE(std::string(LayoutName(layout)) + ": " + journal.what + ", " + link.at + " a link");
        LaidOutRoot root(layout);
        const OutsideFolder outsideFolder(root.path(), "밖의 폴더");
        const fs::path& outside = outsideFolder.path();
        for (const char* f : outsideFiles) plat::WriteFileAtomic(outside / f, std::string("outside ") + f);
        MakeSongLibrary(root.path());
        // What the change staged, where no link stands in the way.
        plat::WriteFileAtomic(root.path() / "system" / "reinstall_staging" / "new" / "P1011.MID", "MThd-new-1011");
        fs::create_directories(root.path() / "system" / "reinstall_staging" / "trash");
        plat::WriteFileAtomic(root.path() / "_dl" / "ext" / "system" / "P1011.MID", "base 1011");
        fs::create_directories(root.path() / "_dl" / "base_trash");
        fs::remove_all(root.path() / link.at);
        fs::create_directory_symlink(outside / link.leadsTo, root.path() / link.at);
        const auto library = InstallFiles(root.path());
        const auto outsideBefore = Entries(outside);
        std::string text = "tavelo library change 1\n" + journal.lines + "end\n";
        for (size_t at; (at = text.find("%R")) != std::string::npos;) text.replace(at, 2, root.path().string());
        plat::WriteFileAtomic(root.path() / "library_change.journal", text);

        const StartRecovery start = RecoverAtStart();
        const LibraryRecovery& r = start.found;
        LoadSongDb();
        EXPECT_TRUE(r.found);
        EXPECT_FALSE(r.finished);
        EXPECT_NE(r.word.find(L"작업 폴더 안의 링크(" + plat::WideFromPath(root.path() / link.at) + L")"), std::wstring::npos)
            << WideToUtf8(r.word);
        EXPECT_NE(start.alerts.find(EscapeForScript(r.word)), std::wstring::npos);
        EXPECT_EQ(Entries(outside), outsideBefore);
        EXPECT_FALSE(fs::exists(root.path() / "library_change.journal"));
        EXPECT_EQ(Read(root.path() / "library_change.journal.unread"), text);
        auto after = InstallFiles(root.path());
        after.erase("library_change.journal.unread");
        EXPECT_EQ(WithoutKeptWorkFolders(after), library);
        EXPECT_EQ(ListedSongs().size(), 11u);
      }
}

// A base package that brings files into a folder reached through a folder link three or more levels
// below the root, which leads out of it: the program does not follow such a link, so the package
// is refused before any library file moves, and the word names the link it does not support.
TEST(ReinstallRecovery, ABasePackageBehindAFolderLinkThreeLevelsDownIsRefusedByNameBeforeAnythingMoves) {
  ReleaseSigner signer;
  for (const Layout layout : kLayouts)
    for (const char* link : {"system/음색 모음/세트 A", "pxr/스타일 묶음/추가 패턴/새 폴더"}) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + ": " + link);
      LaidOutRoot root(layout);
      const OutsideFolder outsideFolder(root.path(), "다른 곳");
      const fs::path& outside = outsideFolder.path();
      plat::WriteFileAtomic(outside / "P3010.MID", "the operator's own");
      MakeBaseLibrary(root.path());
      fs::create_directories((root.path() / link).parent_path());
      fs::create_directory_symlink(outside, root.path() / link);
      const auto before = InstallFiles(root.path());
      const auto outsideBefore = Entries(outside);
      const std::string package =
          BasePackage(root.path(), {{std::string("Tavelo/") + link + "/P3010.MID", "new 3010"},
                                    {std::string("Tavelo/") + link + "/P3011.MID", "new 3011"}});
      StandInBoard board({});
      board.SetDataRoomFile("Tavelo.zip", package);
      board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(package));
      WriteAccount();
      std::vector<std::string> steps;
      SetLibraryChangeStepHookForTest([&steps](std::string_view step, int) { steps.emplace_back(step); });
      const std::wstring doneCall = DoneCall(PostsOf([] { ForceReinstallBaseZip(); }).AllScripts());
      SetLibraryChangeStepHookForTest(nullptr);

      const std::wstring word = L"기초파일(zip)을 설치하지 못했습니다: 설치 폴더에서 세 단계 이상 아래의 폴더 링크(" +
                                plat::WideFromPath(root.path() / link) + L")는 지원하지 않습니다.";
      EXPECT_NE(doneCall.find(EscapeForScript(word)), std::wstring::npos) << WideToUtf8(doneCall);
      EXPECT_NE(doneCall.find(L",1);"), std::wstring::npos) << WideToUtf8(doneCall);  // marked failed
      for (const std::string& step : steps) EXPECT_TRUE(step != "move" && step != "catalogue") << step;
      EXPECT_EQ(InstallFiles(root.path()), before);
      EXPECT_EQ(Entries(outside), outsideBefore);
      EXPECT_FALSE(fs::exists(root.path() / "library_change.journal"));
    }
}

// A link to a folder outside the root that stands in an install's work folders when its change is
// about to begin: the staging's folder of new files swapped for one once the packages are staged,
// the base package's trash made one while the package is unpacked, the download folder one before
// the install starts. The install moves nothing through it, leaves the library as it was and says
// which link stopped it.
TEST(ReinstallRecovery, AnInstallMovesNothingThroughALinkInItsWorkFoldersAndNamesIt) {
  ReleaseSigner signer;
  struct Case {
    bool full;
    const char* at;       // the link, below the root
    const char* leadsTo;  // the folder it leads to, below the outside folder
    const char* when;     // the step at which it is made; null: before the install
    const wchar_t* word;
  } cases[] = {
      {true, "system/reinstall_staging/new", "", "file",
       L"전체곡 재설치를 하지 않았습니다: 작업 폴더 안의 링크("},
      {false, "_dl/base_trash", "", "extract", L"기초파일(zip)을 설치하지 못했습니다: 작업 폴더 안의 링크("},
      {false, "_dl", "dl", nullptr, L"기초파일(zip)을 받지 않았습니다: 작업 폴더 안의 링크("},
  };
  for (const Layout layout : kLayouts)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(LayoutName(layout)) + ": " + c.at);
      LaidOutRoot root(layout);
      const OutsideFolder outsideFolder(root.path(), "밖의 폴더");
      const fs::path& outside = outsideFolder.path();
      // Files named like what the install stages and keeps.
      for (const char* f : {"7_1", "7_2", "7_3", "8_1", "p0", "p1", "r0", "dl/Tavelo.zip", "dl/ext/Tavelo/pxr/DS1-P1.MID"})
        plat::WriteFileAtomic(outside / f, std::string("outside ") + f);
      if (c.full) MakeSongLibrary(root.path());
      else MakeBaseLibrary(root.path());
      const fs::path link = root.path() / c.at, leadsTo = outside / c.leadsTo;
      auto makeLink = [link, leadsTo] {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(link))) fs::rename(link, link.string() + " 진짜");
        fs::create_directories(link.parent_path(), ec);
        fs::create_directory_symlink(leadsTo, link);
      };
      if (!c.when) makeLink();
      const std::string package = c.full ? std::string() : BasePackage(root.path());
      StandInBoard board(c.full ? NewSongPosts() : std::vector<BoardPost>{});
      if (!c.full) {
        board.SetDataRoomFile("Tavelo.zip", package);
        board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(package));
      }
      WriteAccount();
      const auto before = InstallFiles(root.path());
      const auto outsideBefore = Entries(outside);
      // Made once everything is staged (the last package's file), or as the package is unpacked.
      const fs::path lastStaged = root.path() / "system" / "reinstall_staging" / "new" / "8_1";
      bool made = false;
      if (c.when)
        SetLibraryChangeStepHookForTest([&](std::string_view step, int) {
          if (made || step != c.when || (c.full && !fs::exists(lastStaged))) return;
          made = true;
          makeLink();
        });
      const std::wstring doneCall = DoneCall(PostsOf([full = c.full] {
                                               if (!full) return ForceReinstallBaseZip();
                                               SongUpdateState.SongUpdateRunningFlag.store(1);
                                               RunSongUpdateFromModal(true);
                                             }).AllScripts());
      SetLibraryChangeStepHookForTest(nullptr);

      EXPECT_TRUE(!c.when || made);
      EXPECT_NE(doneCall.find(EscapeForScript(c.word + plat::WideFromPath(link) + L")")), std::wstring::npos)
          << WideToUtf8(doneCall);
      EXPECT_EQ(Entries(outside), outsideBefore);
      EXPECT_EQ(InstallFiles(root.path()), before);
      EXPECT_FALSE(fs::exists(root.path() / "library_change.journal"));
    }
}
