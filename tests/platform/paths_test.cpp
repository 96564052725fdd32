// Install paths to real paths: the root, case-blind matching of existing names, refusals.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/files.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

TEST(RealPath, MapsInstallPathsUnderTheRoot) {
  const fs::path root = fs::temp_directory_path() / ("tavelo_paths_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "system");
  ASSERT_TRUE(plat::WriteFileAtomic(root / "system" / "P0012.MID", "x"));
  plat::SetRootDir(root);

  struct Case {
    std::wstring in;
    fs::path out;
  } cases[] = {
      {L"C:/tavelo/system/p0012.mid", root / "system" / "P0012.MID"},  // existing name, any case
      {L"c:\\TAVELO\\System\\P0012.MID", root / "system" / "P0012.MID"},
      {L"C:/tavelo/system/new.cfg", root / "system" / "new.cfg"},      // missing: kept as given
      {L"C:/tavelo", root},
      {L"C:/tavelo/Tavelo.exe", root / "tavelo"},                      // the program's own file
      {L"C:/tavelo/system/../../etc/passwd", {}},                      // never leaves by ".."
      {L"C:/tavelo/system/...exe", root / "system" / "...exe"},        // a name, not ".." once cut
      {L"C:/tavelo/system/..EXE", root / "system" / "..EXE"},
      {L"C:/tavelox/system", {}},
      {L"D:/other", {}},
      {L"relative/path", {}},
      {L"/usr/share", "/usr/share"},
  };
  for (const Case& c : cases) EXPECT_EQ(plat::RealPath(c.in), c.out) << fs::path(c.in);
  EXPECT_EQ(plat::InstallPath(L"system/x"), L"<root>/system/x");
  EXPECT_EQ(plat::RealPath(L"<root>/system/p0012.mid"), root / "system" / "P0012.MID");
  EXPECT_EQ(plat::ShownPath(L"<root>/synth"), (root / "synth").wstring());
  fs::remove_all(root);
}

TEST(RealPath, CaseBlindMatchFollowsChangesOfAnUnchangedLookingFolder) {
  const fs::path root = fs::temp_directory_path() / ("tavelo_paths_cache_" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "system");
  plat::SetRootDir(root);
  const fs::path system = root / "system";
  // Listings are kept for folders that did not change in the last moments before the lookup.
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(150)); };
  settle();
  EXPECT_EQ(plat::RealPath(L"C:/tavelo/system/genre.idx"), system / "genre.idx");
  ASSERT_TRUE(plat::WriteFileAtomic(system / "GENRE.IDX", "x"));
  EXPECT_EQ(plat::RealPath(L"C:/tavelo/system/genre.idx"), system / "GENRE.IDX");
  settle();
  EXPECT_EQ(plat::RealPath(L"C:/tavelo/system/Genre.Idx"), system / "GENRE.IDX");
  fs::rename(system / "GENRE.IDX", system / "Genre.idx");
  EXPECT_EQ(plat::RealPath(L"C:/tavelo/system/genre.IDX"), system / "Genre.idx");
  settle();
  fs::remove(system / "Genre.idx");
  EXPECT_EQ(plat::RealPath(L"C:/tavelo/system/genre.idx"), system / "genre.idx");
  fs::remove_all(root);
}

TEST(WritesInsideRoot, FollowsEveryLinkOnTheWayAlsoOneToNothing) {
  const fs::path base = fs::temp_directory_path() / ("tavelo_links_" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path real = base / "real", outside = base / "outside";
  fs::create_directories(real / "system" / "sub");
  fs::create_directories(outside);
  ASSERT_TRUE(plat::WriteFileAtomic(outside / "prog", "theirs"));
  fs::create_directory_symlink(real, base / "linked_root");
  fs::create_symlink(outside / "prog", real / "tavelo");                   // a file out of the root
  fs::create_symlink(outside / "none", real / "help.txt");                 // to nothing out of the root
  fs::create_directory_symlink(outside, real / "fonts");                   // a folder out of the root
  fs::create_directory_symlink(real / "system" / "sub", real / "inner");   // inside
  fs::create_symlink("../system/sub/../../../outside_rel", real / "system" / "rel");  // relative, out
  fs::create_symlink("loop_b", real / "loop_a");
  fs::create_symlink("loop_a", real / "loop_b");
  const struct {
    fs::path path;  // below the root
    bool inside;
  } cases[] = {
      {"system/songs.csv", true}, {"system/sub/new/file", true}, {"inner/x.cfg", true},
      {".", true},                {"tavelo", false},             {"help.txt", false},
      {"fonts/a.ttf", false},     {"fonts", false},              {"system/rel", false},
      {"system/../tavelo", false}, {"loop_a", false},            {"system/../../real2/x", false},
  };
  for (const fs::path& root : {real, base / "linked_root"}) {
    plat::SetRootDir(root);
    for (const auto& c : cases) EXPECT_EQ(plat::WritesInsideRoot(root / c.path), c.inside) << root << " " << c.path;
  }
  EXPECT_EQ(plat::WriteTargetOf(base / "linked_root" / "inner" / "x"), real / "system" / "sub" / "x");
  EXPECT_EQ(plat::WriteTargetOf(real / "help.txt"), outside / "none");
  EXPECT_EQ(plat::WriteTargetOf(real / "loop_a"), fs::path());
  plat::SetRootDir({});
  fs::remove_all(base);
}

TEST(InstallWriteTarget, FollowsFolderLinksAnywhereAndFileLinksOnlyWithinTheirFolders) {
  const fs::path base = fs::temp_directory_path() / ("tavelo_install_links_" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path root = base / "root", disk = base / "disk", outside = base / "outside";
  for (const fs::path& dir : {root / "system", disk / "songs", outside}) fs::create_directories(dir);
  fs::create_directory_symlink(disk, root / "pxr");                                // a folder on another disk
  fs::create_directory_symlink(disk / "songs", root / "system" / "songs");         // a song folder there
  fs::create_symlink(outside / "prog", root / "tavelo");                           // a file out of the root
  fs::create_symlink(disk / "songs" / "real.mid", root / "pxr" / "in_disk.mid");   // stays in its linked folder
  fs::create_symlink(outside / "x.mid", root / "pxr" / "out.mid");                 // leaves it
  fs::create_symlink(root / "system" / "a.cfg", root / "b.cfg");                   // inside the root
  fs::create_symlink("loop_b", root / "loop_a");
  fs::create_symlink("loop_a", root / "loop_b");
  const struct {
    fs::path path;
    fs::path landing;  // empty: refused
  } cases[] = {
      {root / "system" / "songs.csv", root / "system" / "songs.csv"},
      {root / "system" / "songs" / "P1.MID", disk / "songs" / "P1.MID"},
      {root / "pxr" / "DS1-P1.MID", disk / "DS1-P1.MID"},
      {root / "pxr" / "in_disk.mid", disk / "songs" / "real.mid"},
      {root / "b.cfg", root / "system" / "a.cfg"},
      {root / "pxr" / "out.mid", {}},
      {root / "tavelo", {}},
      {root / "loop_a", {}},
      {root / ".." / "outside" / "x", {}},
      {outside / "x", {}},
      {root, {}},
  };
  for (const fs::path& shown : {root, base / "linked_root"}) {
    if (shown != root) fs::create_directory_symlink(root, shown);
    plat::SetRootDir(shown);
    for (const auto& c : cases) {
      const fs::path path = shown / c.path.lexically_relative(root);
      EXPECT_EQ(plat::InstallWriteTarget(path), c.landing) << path;
    }
  }
  plat::SetRootDir({});
  fs::remove_all(base);
}

// A work folder below a root reached through a link, in a system folder that is a link to another
// disk: the links on the way to it are followed, a link at or below it is found by its own parts,
// and a folder held open keeps its names whatever is later linked into its place.
TEST(HeldFolder, FollowsTheWayToItsTopButNoLinkAtOrBelowItAndKeepsItsFolder) {
  const fs::path base = fs::temp_directory_path() / ("tavelo_held_" + std::to_string(getpid()));
  fs::remove_all(base);
  const fs::path real = base / "실제 설치 폴더", disk = base / "다른 디스크", outside = base / "밖의 폴더";
  for (const fs::path& dir : {real, disk / "system" / "작업 폴더" / "new", disk / "system" / "a", outside})
    fs::create_directories(dir);
  const fs::path root = base / "노래방 루트";
  fs::create_directory_symlink(real, root);
  fs::create_directory_symlink(disk / "system", real / "system");
  fs::create_directory_symlink(outside, disk / "system" / "작업 폴더" / "trash");
  fs::create_directory_symlink(outside, disk / "system" / "a" / "b c");
  std::ofstream(outside / "r0") << "outside";
  std::ofstream(disk / "system" / "작업 폴더" / "new" / "P1.MID") << "staged";
  const fs::path top = root / "system" / "작업 폴더";

  const struct {
    fs::path top, path;
    int fromLevel;
    fs::path link;
  } cases[] = {
      {top, top / "trash" / "r0", 0, top / "trash"},
      {top, top / "trash", 0, top / "trash"},
      {top, top / "new" / "P1.MID", 0, {}},
      {top, top / "missing" / "x", 0, {}},
      {root, root / "system" / "a" / "b c" / "r0", 3, root / "system" / "a" / "b c"},
      {root, root / "system" / "a" / "b c" / "r0", 1, root / "system"},
      {root, root / "system" / "작업 폴더" / "new", 3, {}},
      {top, root / "system" / "a", 0, {}},  // not below `top`
  };
  for (const auto& c : cases) EXPECT_EQ(plat::FirstLinkAtOrBelow(c.top, c.path, c.fromLevel), c.link) << c.path;

  const plat::HeldFolder trash(top, top / "trash");
  EXPECT_FALSE(trash.ok());
  EXPECT_EQ(trash.error(), ELOOP);
  EXPECT_EQ(trash.link(), top / "trash");
  EXPECT_TRUE(trash.PathOf("r0").empty());
  const plat::HeldFolder missing(top, top / "missing");
  EXPECT_EQ(missing.error(), ENOENT);
  EXPECT_TRUE(missing.link().empty());
  const plat::HeldFolder whole(top, top);
  EXPECT_TRUE(whole.ok());
  EXPECT_TRUE(whole.IsLink("trash"));
  EXPECT_FALSE(whole.IsLink("new"));

  // The folder is moved away and a link to the outside folder put in its place: a name used
  // through the held folder still is the staged file, and the outside folder is not touched.
  const plat::HeldFolder staged(top, top / "new");
  ASSERT_TRUE(staged.ok());
  fs::rename(top / "new", top / "new moved");
  fs::create_directory_symlink(outside, top / "new");
  fs::rename(staged.PathOf("P1.MID"), root / "P1.MID");
  std::ifstream in(root / "P1.MID");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "staged");
  EXPECT_TRUE(fs::exists(outside / "r0"));
  EXPECT_FALSE(fs::exists(outside / "P1.MID"));
  fs::remove_all(base);
}
