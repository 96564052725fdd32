// Install paths to real paths: the root, case-blind matching of existing names, refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
