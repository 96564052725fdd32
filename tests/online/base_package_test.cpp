// The base package: finding its root, unpacking it safely into the install folder, judging
// download answers; the installed-release file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "base/debug_log.h"
#include "common/temp_root.h"
#include "online/base_package.h"
#include "online/program_update.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "python_zip.h"

namespace fs = std::filesystem;

namespace {

// Makes the parent folders first, because an ofstream does not create them. The stream is a
// temporary, so the file is closed and complete when the call returns. An existing file is
// overwritten.
void Touch(const fs::path& p, const std::string& bytes = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// The "<missing>" text keeps an absent file distinct from an empty one, and lets a test expect
// absence with a plain comparison.
std::string Read(const fs::path& p) { return plat::ReadFileBytes(p).value_or("<missing>"); }

}  // namespace

TEST(BasePackageTest, FindsTheBaseRootUpToFourLevelsDown) {
  // The marker has to lie in a pxr or system folder, spelled in exactly this case. With a depth of
  // 4, a/b/c/d is still found as the root, while a/b/c/d/e is one level too deep and gives an
  // empty path.
  const struct {
    const char* marker;  // below the extraction folder
    const char* root;    // expected base root, "" none
  } cases[] = {
      {"pxr/DS1-P1.MID", "."},
      {"system/DS1-P1.MID", "."},
      {"Tavelo/pxr/DS1-P1.MID", "Tavelo"},
      {"a/b/c/d/pxr/DS1-P1.MID", "a/b/c/d"},
      {"a/b/c/d/e/pxr/DS1-P1.MID", ""},
      {"pxr/ds1-p1.mid", ""},
      {"a/DS1-P1.MID", ""},
  };
  for (const auto& c : cases) {
    // A new root for each case, so that a marker left by an earlier one cannot be found in its
    // place.
    TempRoot root;
    const fs::path ext = root.path() / "ext";
    Touch(ext / c.marker);
    Touch(ext / "aaa" / "readme.txt");  // a folder without the marker is passed over
    fs::path found = FindBaseRoot(ext, 4);
    // Compared as folders and not as text, since the expected "ext/." and a returned "ext" are the
    // same place.
    if (*c.root) { EXPECT_TRUE(fs::equivalent(found, ext / c.root)) << c.marker << " -> " << found; }
    else EXPECT_TRUE(found.empty()) << c.marker << " -> " << found;
  }
}

TEST(BasePackageTest, ListsFolderEntriesForTheLog) {
  TempRoot root;
  // Starts as true so that the call has to clear it for a missing folder; the second call then has
  // to set it again.
  bool any = true;
  EXPECT_EQ(ListDirEntries(root.path() / "missing", any), L"");
  EXPECT_FALSE(any);
  Touch(root.path() / "ext" / "pxr" / "a");
  // A folder is shown with a trailing backslash and each entry is followed by a space. The file
  // inside pxr does not appear, as the listing goes one level deep.
  EXPECT_EQ(ListDirEntries(root.path() / "ext", any), L"pxr\\ ");
  EXPECT_TRUE(any);
}

TEST(BasePackageTest, JudgesDownloadAnswers) {
  // White space before the tag is skipped, but forty spaces push it out of reach and the body no
  // longer counts as a page. A tag that is itself cut, "<ht", does not count either. The ELF
  // literal is split because E is a hex digit and would otherwise be read as part of the \x7f
  // escape.
  const struct {
    std::string body;
    bool page;
  } pages[] = {{"<!DOCTYPE html><html>", true}, {" \r\n\t<html lang=ko>", true}, {"<?php echo", true},
               {"<br />", true}, {"<meta x>", true}, {"<script>", true}, {"PK\x03\x04 data", false},
               {"<ht", false}, {"\x7f" "ELF....", false}, {std::string(40, ' ') + "<html>", false}};
  for (const auto& c : pages) EXPECT_EQ(IsWebPageAnswer(c.body), c.page) << c.body;
  // Six bytes received where ten were announced is a cut answer. The check needs all of it: the
  // first argument true, a known length, fewer bytes than that length, and a body that is not a
  // web page.
  EXPECT_TRUE(IsCutShortAnswer(true, std::string(6, 'x'), 10));
  EXPECT_FALSE(IsCutShortAnswer(true, std::string(10, 'x'), 10));
  EXPECT_FALSE(IsCutShortAnswer(true, std::string(6, 'x'), 0));  // no Content-Length
  EXPECT_FALSE(IsCutShortAnswer(false, std::string(6, 'x'), 10));
  EXPECT_FALSE(IsCutShortAnswer(true, "<html> login", 100));  // a page is not a cut file
}

TEST(BasePackageTest, InstallsAWrappedPackageIntoTheRoot) {
  TempRoot root;
  const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
  fs::create_directories(zip.parent_path());
  // Everything sits below a Tavelo folder, so the base root is that folder and its name must not
  // appear in the installed paths.
  WritePythonZip(zip, {{"Tavelo/pxr/DS1-P1.MID", "style"}, {"Tavelo/system/help.txt", "도움말"}});
  EXPECT_TRUE(InstallBaseZip(zip));
  EXPECT_EQ(Read(root.path() / "pxr" / "DS1-P1.MID"), "style");
  EXPECT_EQ(Read(root.path() / "system" / "help.txt"), "도움말");
  EXPECT_FALSE(fs::exists(root.path() / "_dl" / "ext"));  // removed after the copy
  EXPECT_TRUE(fs::exists(zip));                           // the archive stays
}

TEST(BasePackageTest, WithoutBsdtarUnzipUnpacks) {
  TempRoot root;
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  // The search path set below holds nothing but these three links, so bsdtar cannot be found even
  // on a machine that has it.
  for (const char* tool : {"unzip", "cp", "rm"}) fs::create_symlink(fs::path("/usr/bin") / tool, bin / tool);
  const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
  fs::create_directories(zip.parent_path());
  // unzip strips what leaves the folder ("../", a leading "/") and unpacks the rest of the name.
  WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"}, {"../evil", "x"}, {"/abs_evil", "x"}});
  // Copied into a string, because the pointer getenv returns may no longer be valid once setenv
  // has changed the variable.
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", bin.c_str(), 1);
  // The result is kept and checked later, so that the normal PATH is back before anything else
  // runs.
  const bool installed = InstallBaseZip(zip);
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_TRUE(installed);
  EXPECT_EQ(Read(root.path() / "pxr" / "DS1-P1.MID"), "style");
  // With the leading parts stripped, both names would lie next to pxr in the extraction folder,
  // which is the base root here. Neither may be carried on into the install root.
  for (const char* refused : {"evil", "abs_evil"}) EXPECT_FALSE(fs::exists(root.path() / refused)) << refused;
}

TEST(BasePackageTest, NothingLandsOutsideTheRoot) {
  TempRoot root;
  // A sibling of the root, named after its random name so that it collides with nothing. The
  // archive is unpacked in _dl/ext below the root, so the three "../" of the second entry lead
  // exactly to the root's parent, and the entry aims at this folder.
  const fs::path outside = root.path().parent_path() / (root.path().filename().string() + "_outside");
  const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
  fs::create_directories(zip.parent_path());
  WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"},
                {"../../../" + outside.filename().string() + "/evil", "x"},
                {outside.string() + "/abs", "x"},
                {"system/link", "->" + outside.string()}});
  // The result is left unchecked: what matters here is where the files land, not whether such an
  // archive counts as installed.
  InstallBaseZip(zip);
  EXPECT_EQ(Read(root.path() / "pxr" / "DS1-P1.MID"), "style");
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_FALSE(fs::is_symlink(root.path() / "system" / "link"));
  std::error_code ec;
  // The folder lies outside the root that TempRoot deletes, so a failed run would leave it behind.
  // The error code keeps the cleanup from throwing.
  fs::remove_all(outside, ec);
}

TEST(BasePackageTest, AnArchiveWithoutABaseRootLeavesTheExtractionFolder) {
  TempRoot root;
  const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
  fs::create_directories(zip.parent_path());
  WritePythonZip(zip, {{"a/b/c/d/e/pxr/DS1-P1.MID", "deep"}});
  EXPECT_FALSE(InstallBaseZip(zip));
  EXPECT_FALSE(BaseMarkerPresent());
  // Unlike after a successful install, the unpacked files stay where they are.
  EXPECT_TRUE(fs::exists(root.path() / "_dl" / "ext" / "a"));
}

TEST(BasePackageTest, ReplacesTheShippedTablesAndKeepsWhatTheOperatorOrTheProgramWrote) {
  // Neither the extension nor the case of a name decides alone: SOUNDTBL.CFG is replaced, while
  // SONG_UPDATE.CFG is kept.
  const struct {
    const char* path;
    bool replaced;
  } cases[] = {
      {"system/SOUNDTBL.CFG", true},       {"system/PATCHTBL.CFG", true},      {"system/keysig.txt", true},
      {"system/NEWTABLE.CFG", true},       {"license.cfg", false},             {"system/license.cfg", false},
      {"system/userkey.txt", false},       {"system/app_settings.cfg", false}, {"system/env_settings.cfg", false},
      {"system/mixer.cfg", false},         {"system/eq.cfg", false},           {"system/soundsel.cfg", false},
      {"system/song_gain.cfg", false},     {"system/song_tempo.cfg", false},   {"system/score_oct.cfg", false},
      {"system/usermarks.cfg", false},     {"system/support.cfg", false},      {"system/program_update.cfg", false},
      {"system/applied_wrids.cfg", false}, {"system/SONG_UPDATE.CFG", false},  {"system/favorites.log", false},
      {"presets/p3.cfg", false},
  };
  TempRoot root;
  std::vector<std::pair<std::string, std::string>> content = {{"pxr/DS1-P1.MID", "style"}};
  // Every path exists on both sides with different content, so each case is a real conflict, and
  // the word read back tells which side won.
  for (const auto& c : cases) {
    Touch(root.path() / c.path, "mine");
    content.push_back({c.path, "theirs"});
  }
  const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
  fs::create_directories(zip.parent_path());
  WritePythonZip(zip, content);
  // Entries passed over in favour of the existing file do not make the install fail.
  EXPECT_TRUE(InstallBaseZip(zip));
  for (const auto& c : cases) EXPECT_EQ(Read(root.path() / c.path), c.replaced ? "theirs" : "mine") << c.path;
}

TEST(BasePackageTest, ThroughALinkedRootTheProgramFilesAreStillKnown) {
  // The install root, or the program's own path, is reached through a symbolic link.
  for (const bool linkedRoot : {true, false}) {
    TempRoot root;
    const fs::path link = root.path().parent_path() / (root.path().filename().string() + "_link");
    fs::create_directory_symlink(root.path(), link);
    if (linkedRoot) plat::SetRootDir(link);
    // In both rounds the root and the program path are spelled differently, one through the link
    // and one without it, although they meet in the same folder. Comparing the path texts alone
    // would miss that bin/tavelo is the running program and let the package overwrite it.
    const fs::path program = (linkedRoot ? root.path() : link) / "bin" / "tavelo";
    Touch(program, "running");
    Touch(program.parent_path() / "tavelo_old", "previous");
    plat::SetExecutablePath(program);
    const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
    fs::create_directories(zip.parent_path());
    WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"}, {"bin/tavelo", "theirs"}, {"bin/tavelo_old", "theirs"}});
    EXPECT_TRUE(InstallBaseZip(zip)) << linkedRoot;
    // The path is a setting of the whole process and would otherwise still apply in later tests.
    plat::SetExecutablePath({});
    EXPECT_EQ(Read(root.path() / "bin" / "tavelo"), "running") << linkedRoot;
    EXPECT_EQ(Read(root.path() / "bin" / "tavelo_old"), "previous") << linkedRoot;
    EXPECT_EQ(Read(root.path() / "pxr" / "DS1-P1.MID"), "style") << linkedRoot;
    // Removes the link itself and not the folder it leads to; it lies beside the root, where
    // TempRoot does not clean up.
    fs::remove(link);
  }
}

TEST(BasePackageTest, NoEntryWritesThroughAFileLinkOutOfTheRootAndFolderLinksAreFollowed) {
  // The installed program file and a file whose target does not exist yet are links out of the
  // root, and a folder is one to another disk; the root itself is reached through a link. The
  // folder links are the operator's: the package's files land where they lead.
  for (const bool linkedRoot : {false, true}) {
    TempRoot root;
    const fs::path outside = root.path().parent_path() / (root.path().filename().string() + "_outside");
    const fs::path link = root.path().parent_path() / (root.path().filename().string() + "_link");
    fs::create_directories(outside / "fonts");
    Touch(outside / "tavelo", "the program elsewhere");
    Touch(outside / "fonts" / "a.ttf", "a font elsewhere");
    fs::create_symlink(outside / "tavelo", root.path() / "tavelo");
    fs::create_directory_symlink(outside / "fonts", root.path() / "fonts");
    // The target does not exist, so a write through this link would create a new file outside the
    // root; a check that looks just for existing targets would not notice it.
    fs::create_symlink(outside / "help_elsewhere.txt", root.path() / "help.txt");
    fs::create_directory_symlink(root.path(), link);
    if (linkedRoot) plat::SetRootDir(link);
    // Keys are relative to the outside folder, so two snapshots can be compared as whole maps,
    // which also reveals files that were added or lost.
    auto outsideFiles = [&] {
      std::map<std::string, std::string> files;  // every file out there with its content
      for (const auto& e : fs::recursive_directory_iterator(outside))
        if (e.is_regular_file()) files[e.path().lexically_relative(outside).string()] = Read(e.path());
      return files;
    };
    const auto before = outsideFiles();
    const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
    fs::create_directories(zip.parent_path());
    WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"},
                  {"tavelo", "theirs"},
                  {"fonts/a.ttf", "theirs"},
                  {"fonts/new.ttf", "theirs"},
                  {"help.txt", "theirs"},
                  {"system/SOUNDTBL.CFG", "table"}});
    EXPECT_TRUE(InstallBaseZip(zip)) << linkedRoot;
    // The expected state is built from the first snapshot: two files become three, with
    // fonts/a.ttf replaced and fonts/new.ttf added through the folder link. The program file keeps
    // its old content, and help_elsewhere.txt must not appear.
    auto after = before;
    after["fonts/a.ttf"] = after["fonts/new.ttf"] = "theirs";
    EXPECT_EQ(outsideFiles(), after) << linkedRoot;
    // The links stay as the operator made them, and the rest of the package is installed.
    EXPECT_TRUE(fs::is_symlink(root.path() / "tavelo"));
    EXPECT_TRUE(fs::is_symlink(root.path() / "fonts"));
    EXPECT_TRUE(fs::is_symlink(root.path() / "help.txt"));
    EXPECT_EQ(Read(root.path() / "pxr" / "DS1-P1.MID"), "style") << linkedRoot;
    EXPECT_EQ(Read(root.path() / "system" / "SOUNDTBL.CFG"), "table") << linkedRoot;
    // Log lines are queued, so they have to be written out before the file is read.
    FlushDebugLogQueue();
    const std::string log = Read(root.path() / "system" / "debug_log.txt");
    for (const char* refused : {"tavelo", "help.txt"})
      EXPECT_NE(log.find(std::string("설치 폴더 밖으로 이어지는 링크를 지나는 항목은 쓰지 않음 - ") + refused),
                std::string::npos)
          << refused << "\n" << log;
    // The root setting may still lead through the link, which is deleted next, so it goes back to
    // the real folder first.
    plat::SetRootDir(root.path());
    fs::remove(link);
    fs::remove_all(outside);
  }
}

TEST(ProgramUpdateTest, ReadsTheInstalledRelease) {
  TempRoot root;
  const fs::path cfg = root.path() / "system" / "program_update.cfg";
  EXPECT_EQ(ReadProgramUpdateCfg(), -1);  // no file
  // Just the first line counts. A blank one gives -1, like a missing file, whereas text without a
  // leading number gives 0. Digits are read up to the first other character, so "12abc" gives 12,
  // and a number too large for an int is clamped.
  const struct {
    std::string text;
    int number;
  } cases[] = {{"", -1},       {"\r\n", -1},       {"42", 42},     {"  42 \r\nignored", 42}, {"abc", 0},
               {"-5", -5},     {"+7x", 7},         {"12abc", 12},  {"99999999999", 2147483647}};
  for (const auto& c : cases) {
    Touch(cfg, c.text);
    EXPECT_EQ(ReadProgramUpdateCfg(), c.number) << c.text;
  }
  // The file still holds the eleven digits of the last case, so the exact match also shows that
  // the old content is replaced whole and that no line end is written.
  SaveProgramUpdateCfg(1234);
  EXPECT_EQ(Read(cfg), "1234");
}

TEST(BasePackageTest, ACatalogueTheProgramCannotReadIsKeptBeforeThePackagesReplacesIt) {
  // The operator's songs.csv saved as UTF-16 (no song row the list reads), or one that is read well.
  const std::string header = "id,nat,sex,keys,ch,tempo,genre,title,title1,subtitle,lyric,compose,singer,line1,title2,"
                             "lyric2,compose2,singer2,line2,chosung,singer_chosung";
  const std::string readable = header + "\n5,KR,M,C,1,120,g,t,,,,,s,l,,,,,,,\n";
  // The lengths are explicit because every second byte is a NUL, which would end a plain literal:
  // ten bytes for the five characters "id,n" and a line feed.
  const std::string utf16 = std::string("\xFF\xFE", 2) + std::string("i\0d\0,\0n\0\n\0", 10);
  for (const std::string& old : {utf16, readable}) {
    TempRoot root;
    Touch(root.path() / "system" / "songs.csv", old);
    const fs::path zip = root.path() / "_dl" / "Tavelo.zip";
    fs::create_directories(zip.parent_path());
    WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"}, {"system/songs.csv", header + "\n7,KR,M,C,1,120,g,t,,,,,s,l,,,,,,,\n"}});
    EXPECT_TRUE(InstallBaseZip(zip));
    // Three characters past the header reach "\n7,", enough to tell the package's row from the
    // operator's, which starts with 5.
    EXPECT_EQ(Read(root.path() / "system" / "songs.csv").substr(0, header.size() + 3), header + "\n7,");
    // The unreadable file is kept byte for byte under the new name, while the readable one is
    // replaced without leaving a copy.
    EXPECT_EQ(Read(root.path() / "system" / "songs.csv.refused"), old == utf16 ? utf16 : "<missing>");
  }
}
