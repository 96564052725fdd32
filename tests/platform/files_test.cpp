// Whole-file readers: lines that cross a block, the last line, missing files, what is not a regular
// file, the limit on the bytes read; whole-file rewrites.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"

namespace fs = std::filesystem;

TEST(ReadFileLines, GivesTheLinesOfTheWholeFileWhateverTheBlocks) {
  const fs::path dir = fs::temp_directory_path() / ("tavelo_files_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);

  // A line longer than a read block, and one that ends exactly at a block's end.
  const std::string huge(300000, 'x');
  const std::string toBlockEnd((size_t{1} << 18) - 3, 'y');
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\nb\n", {"a\r", "", "b"}},
      {"\n", {""}},
      {"a\n" + huge + "\nz", {"a", huge, "z"}},
      {"1\n" + toBlockEnd + "\nnext\n", {"1", toBlockEnd, "next"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(plat::WriteFileAtomic(dir / "f.csv", c.bytes));
    std::vector<std::string> lines;
    EXPECT_TRUE(plat::ReadFileLines(dir / "f.csv", 1 << 20, [&](std::string_view line) { lines.emplace_back(line); }));
    EXPECT_EQ(lines, c.lines) << c.bytes.size();
  }

  int calls = 0;
  EXPECT_FALSE(plat::ReadFileLines(dir / "missing.csv", 1 << 20, [&](std::string_view) { ++calls; }));
  EXPECT_FALSE(plat::ReadFileLines(dir, 1 << 20, [&](std::string_view) { ++calls; }));
  EXPECT_EQ(calls, 0);
  fs::remove_all(dir);
}

TEST(Files, ReplacingWritesWholeFilesThatAFlushPutsOnDisk) {
  const fs::path dir = fs::temp_directory_path() / ("tavelo_replace_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    fs::path path;
    std::string bytes;
    bool ok;
  } cases[] = {
      {dir / "P0001.MID", "MThd", true},
      {dir / "P0001.MID", "", true},
      {dir / "sub" / "new.txt", "made with its folder", true},
      {dir, "a folder is not replaced", false},
      {fs::path(), "x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::WriteFileReplacing(c.path, c.bytes), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(plat::ReadFileBytes(c.path).value_or("<missing>"), c.bytes);
    }
  }
  EXPECT_EQ(plat::ListFileNames(dir), std::vector<std::string>{"P0001.MID"});  // no temporary file left
  EXPECT_TRUE(plat::FlushFileSystemOf(dir));
  EXPECT_FALSE(plat::FlushFileSystemOf(dir / "missing"));
  fs::remove_all(dir);
}

// Readers take regular files only, and no more bytes than their limit, whatever size they are told.
TEST(Files, ReadersRefuseWhatIsNotARegularFileAtOnceAndBoundWhatTheyRead) {
  const fs::path dir = fs::temp_directory_path() / ("tavelo_kinds_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  fs::create_symlink("/dev/zero", dir / "zero");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "link_to_fifo");
  ASSERT_TRUE(plat::WriteFileAtomic(dir / "big", std::string(5000, 'x') + "\n"));
  fs::create_symlink(dir / "big", dir / "link_to_big");
  const struct {
    const char* name;
    bool regular;
  } cases[] = {{"zero", false}, {"fifo", false}, {"link_to_fifo", false}, {"folder", false}, {"missing", false},
               {"big", true},   {"link_to_big", true}};
  for (const auto& c : cases) {
    const fs::path p = dir / c.name;
    uint64_t size = 1;
    int calls = 0;
    EXPECT_EQ(plat::CanReadFile(p), c.regular) << c.name;
    EXPECT_EQ(plat::ReadFileBytes(p, 4096).has_value(), false) << c.name;  // over the limit or not a file
    EXPECT_FALSE(plat::ReadFileBytesUpTo(p, 4096, size)) << c.name;
    EXPECT_EQ(size, c.regular ? 5001u : 0u) << c.name;
    EXPECT_EQ(plat::ReadFileBytes(p, 5001).has_value(), c.regular) << c.name;
    EXPECT_FALSE(plat::ReadFileLines(p, 4096, [&](std::string_view) { ++calls; })) << c.name;
    EXPECT_EQ(plat::ReadFileLines(p, 5001, [&](std::string_view) { ++calls; }), c.regular) << c.name;
    EXPECT_EQ(calls, c.regular ? 1 : 0) << c.name;
    uint64_t delivered = 0;
    EXPECT_FALSE(plat::ReadFileBlocks(p, 1000, 4096, [&](std::string_view b) {
      delivered += b.size();
      return true;
    })) << c.name;
    EXPECT_LE(delivered, 4096u) << c.name;
    // Without a limit the whole file is read, not nothing.
    delivered = 0;
    EXPECT_EQ(plat::ReadFileBlocks(p, 1000, UINT64_MAX, [&](std::string_view b) {
      delivered += b.size();
      return true;
    }), c.regular) << c.name;
    EXPECT_EQ(delivered, c.regular ? 5001u : 0u) << c.name;
  }
  fs::remove_all(dir);
}

// A folder listing keeps the regular files, links followed (a file of another folder linked in),
// and passes over folders, FIFOs, devices, dangling links and link loops without waiting on any;
// a sweep's listing keeps everything but folders. A held file stays the file that was checked.
TEST(Files, ListingsKeepRegularFilesAfterTheirLinks) {
  const fs::path dir = fs::temp_directory_path() / ("tavelo_listing_" + std::to_string(::getpid()));
  const fs::path elsewhere = dir.string() + "_다른 곳";
  fs::remove_all(dir);
  fs::remove_all(elsewhere);
  fs::create_directories(dir / "폴더");
  fs::create_directories(elsewhere);
  ASSERT_TRUE(plat::WriteFileAtomic(dir / "보통 파일", "plain"));
  ASSERT_TRUE(plat::WriteFileAtomic(elsewhere / "file", "linked"));
  fs::create_symlink(elsewhere / "file", dir / "링크 파일");
  fs::create_symlink(elsewhere, dir / "folder_link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  fs::create_symlink(dir / "fifo", dir / "link_to_fifo");
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_symlink(dir / "loop_b", dir / "loop_a");
  fs::create_symlink(dir / "loop_a", dir / "loop_b");
  fs::create_symlink(dir / "missing", dir / "dangling");

  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(plat::ListFileNames(dir)), sorted({"보통 파일", "링크 파일"}));
  EXPECT_EQ(plat::ListFileNames(dir, [](std::string_view n) { return n.starts_with("링크"); }),
            std::vector<std::string>{"링크 파일"});
  EXPECT_EQ(sorted(plat::ListNonFolderNames(dir, [](std::string_view) { return true; })),
            sorted({"보통 파일", "링크 파일", "fifo", "link_to_fifo", "zero", "loop_a", "loop_b", "dangling"}));
  EXPECT_TRUE(plat::ListFileNames(dir / "missing").empty());

  for (const char* name : {"폴더", "fifo", "link_to_fifo", "zero", "loop_a", "dangling"})
    EXPECT_FALSE(plat::HeldRegularFile(dir / name).ok()) << name;
  const plat::HeldRegularFile held(dir / "링크 파일");
  ASSERT_TRUE(held.ok());
  // What lies at the path later is not what a library given the held name reads.
  fs::remove(dir / "링크 파일");
  ASSERT_EQ(::mkfifo((dir / "링크 파일").c_str(), 0644), 0);
  EXPECT_EQ(plat::ReadFileBytes(held.LibraryName()).value_or(""), "linked");
  fs::remove_all(dir);
  fs::remove_all(elsewhere);
}
