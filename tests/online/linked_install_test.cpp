// An install whose system folder, a song folder in it and pxr/ are links to another disk (the
// usual way to keep a large library there): a song update and a base package land their files
// there, and what would leave the install folder is refused, logged and, for a song update,
// reported. Both log in to the stand-in board, so their suites are among the login suites.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "base/debug_log.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "online/account.h"
#include "online/base_package.h"
#include "online/board.h"
#include "online/package.h"
#include "online/services.h"
#include "online/song_update.h"
#include "page_messages.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "python_zip.h"
#include "release_signer.h"
#include "songs/song_catalog.h"
#include "stand_in_board.h"

namespace {

std::string FileText(const fs::path& p) { return plat::ReadFileBytes(p).value_or("<missing>"); }

// <root>/system and <root>/pxr lead to folders of another disk, and so does the song folder
// <root>/system/songs; <root>/tavelo is a link to a program file out there, and a song file of
// the linked system folder is a link to a file elsewhere again. The account stays in the root.
struct LinkedInstall {
  TempRoot root;
  fs::path disk = root.path().parent_path() / (root.path().filename().string() + "_disk");
  fs::path elsewhere = root.path().parent_path() / (root.path().filename().string() + "_elsewhere");
  LinkedInstall() {
    for (const char* folder : {"system", "pxr", "songs"}) fs::create_directories(disk / folder);
    fs::remove_all(root.path() / "system");
    fs::create_directory_symlink(disk / "system", root.path() / "system");
    fs::create_directory_symlink(disk / "pxr", root.path() / "pxr");
    fs::create_directory_symlink(disk / "songs", disk / "system" / "songs");
    plat::WriteFileAtomic(disk / "tavelo", "the program elsewhere");
    fs::create_symlink(disk / "tavelo", root.path() / "tavelo");
    plat::WriteFileAtomic(elsewhere / "P0803.MID", "elsewhere");
    fs::create_symlink(elsewhere / "P0803.MID", disk / "system" / "P0803.MID");
    plat::WriteFileAtomic(disk / "system" / "app_settings.cfg", "mine=1\n");
    plat::WriteFileAtomic(root.path() / "license.cfg", "mb_id=kim\r\nmb_pw=pw\r\n");
    LoadMemberAccount();
  }
  ~LinkedInstall() {
    std::error_code ec;
    fs::remove_all(disk, ec);
    fs::remove_all(elsewhere, ec);
  }
  std::string Log() const {
    FlushDebugLogQueue();
    return FileText(disk / "system" / "debug_log.txt");
  }
};

// A folder link that cannot take files: one to a folder made read-only (to a sysfs folder when
// the tests run as root, who writes into read-only folders), or one that leads nowhere. The
// error text of the log line is the system's own.
struct SpoiledLink {
  bool readOnly;
  const char* name;
};
constexpr SpoiledLink kSpoiledLinks[] = {{true, "a read-only folder"}, {false, "a link that leads nowhere"}};

void Spoil(const fs::path& link, bool readOnly, const fs::path& elsewhere) {
  fs::path target = elsewhere / "gone";
  if (readOnly) {
    target = elsewhere / "read-only";
    fs::create_directories(target);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_exec);
    if (plat::TryCreateFile(target / "probe") == 0) target = "/sys/kernel";
    ASSERT_NE(plat::TryCreateFile(target / "probe"), 0) << target;
  }
  fs::remove(link);
  fs::create_directory_symlink(target, link);
}

std::string ReasonOf(int error) { return " (" + std::generic_category().message(error) + ")"; }

}  // namespace

TEST(SongUpdate, LinkedFoldersReceiveTheSongFilesAndTheReportNamesWhatWasRefused) {
  LinkedInstall install;
  const std::string header(kSongsCsvHeader);
  const std::string row = "801,KR,M,C,1,120,가요,새 노래,,,,,가수,첫줄,,,,,,,";
  const std::string package = plat::Aes256CbcEncrypt(
      PackageKey(), PackageIv(),
      MakeZip({{"P0801.MID", "MThd-801"},
               {"songs/P0802.MID", "MThd-802"},
               {"songs.csv", header + "\r\n" + row + "\r\n"},
               {"../evil.mid", "x"},
               {"/abs.mid", "x"},
               {"P0803.MID", "x"},
               {"app_settings.cfg", "theirs=1\n"}}));
  StandInBoard board({{7, "2026-05-01", "file", package}});
  PostsOf([] { CheckAndApplySongUpdate(false); });

  EXPECT_EQ(FileText(install.disk / "system" / "P0801.MID"), "MThd-801");
  EXPECT_EQ(FileText(install.disk / "songs" / "P0802.MID"), "MThd-802");
  EXPECT_EQ(FileText(install.disk / "system" / "songs.csv"), header + "\n" + row + "\n");
  // Refused: the names that leave the folder, the song file linked out of the root, the settings.
  EXPECT_EQ(FileText(install.elsewhere / "P0803.MID"), "elsewhere");
  EXPECT_EQ(FileText(install.disk / "system" / "app_settings.cfg"), "mine=1\n");
  for (const fs::path& evil : {install.disk / "evil.mid", install.root.path() / "evil.mid", fs::path("/abs.mid")})
    EXPECT_FALSE(fs::exists(evil)) << evil;
  // The post counts as applied with the files it brought; the report has a line for the refusals.
  const std::wstring result = SongUpdateResultText();
  EXPECT_EQ(result.substr(0, result.find(L'\n')),
            L"[신곡 업데이트 완료] 1건 받음(파일 2개, songs.csv 1곡). 마지막 받은 등록일: 2026-05-01")
      << WideToUtf8(result);
  EXPECT_NE(result.find(L"  wr_id=7: 적용 성공(파일 7개)\n  wr_id=7: 쓰지 않은 항목 4개(../evil.mid, /abs.mid, "
                        L"P0803.MID 외 1개) - 이유는 debug_log.txt 에\n  wr_id=7: 등록일(2026-05-01) -> 받음\n"),
            std::wstring::npos)
      << WideToUtf8(result);
  EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{7});
  const std::string log = install.Log();
  for (const char* line : {"wr_id=7 위험한 파일 이름이라 쓰지 않음: ../evil.mid", "wr_id=7 위험한 파일 이름이라 쓰지 않음: /abs.mid",
                           "wr_id=7 설치 폴더 밖으로 이어지는 링크라 쓰지 않음: P0803.MID",
                           "wr_id=7 프로그램 파일이나 보호된 파일이라 쓰지 않음: app_settings.cfg"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

TEST(SongUpdate, AWriteToALinkedFolderThatTakesNoFilesIsLoggedWithItsReason) {
  for (const SpoiledLink& spoiled : kSpoiledLinks) {
    LinkedInstall install;
    Spoil(install.disk / "system" / "songs", spoiled.readOnly, install.elsewhere);
    // Made by a common tool, with a link entry: the package is read by its local headers, which
    // do not tell a link, so the entry becomes a plain file holding the link's text.
    const fs::path zip = install.elsewhere / "song.zip";
    WritePythonZip(zip, {{"P0811.MID", "MThd-811"}, {"songs/P0810.MID", "MThd-810"}, {"link", "->/etc/hostname"}});
    const std::string package = plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), FileText(zip));
    StandInBoard board({{8, "2026-05-02", "file", package}});
    PostsOf([] { CheckAndApplySongUpdate(false); });

    EXPECT_EQ(FileText(install.disk / "system" / "P0811.MID"), "MThd-811") << spoiled.name;
    EXPECT_FALSE(fs::is_symlink(install.disk / "system" / "link")) << spoiled.name;
    EXPECT_EQ(FileText(install.disk / "system" / "link"), "/etc/hostname") << spoiled.name;
    // The post is taken again on the next run, and the log says which file failed and why.
    EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{}) << spoiled.name;
    const std::string line = "wr_id=8 파일 쓰기 실패: <root>/system/songs/P0810.MID" + ReasonOf(spoiled.readOnly ? EACCES : ENOENT);
    const std::string log = install.Log();
    EXPECT_NE(log.find(line), std::string::npos) << spoiled.name << ": " << line << "\n" << log;
  }
}

TEST(ProgramUpdateFlow, TheBasePackageReachesLinkedFoldersAndWritesNothingOutOfTheRoot) {
  LinkedInstall install;
  ReleaseSigner signer;
  const fs::path root = install.root.path();
  // A folder linked to the system folder under another name: what lands there is judged by the
  // file it really is.
  fs::create_directory_symlink(install.disk / "system", root / "conf");
  const std::string absolute = (install.elsewhere / "abs.txt").string();
  const fs::path zip = install.elsewhere / "Tavelo.zip";
  WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"},
                       {"system/SOUNDTBL.CFG", "table"},
                       {"system/songs/P0100.MID", "song"},
                       {"tavelo", "their program"},
                       {"../evil.txt", "x"},
                       {"..\\evil2.txt", "x"},
                       {absolute, "x"},
                       {"system/link", "->/etc/hostname"},
                       {"conf/app_settings.cfg", "theirs=1\n"}});
  const std::string bytes = FileText(zip);
  StandInBoard board({});
  board.SetDataRoomFile("Tavelo.zip", bytes);
  board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(bytes));
  const PagePosts posts = PostsOf([] { ForceReinstallBaseZip(); });

  EXPECT_EQ(FileText(install.disk / "pxr" / "DS1-P1.MID"), "style");
  EXPECT_EQ(FileText(install.disk / "system" / "SOUNDTBL.CFG"), "table");
  EXPECT_EQ(FileText(install.disk / "songs" / "P0100.MID"), "song");
  EXPECT_TRUE(BaseMarkerPresent());
  // Refused: the program file linked out of the root, the names that leave it, the link entry,
  // and the settings reached under another name.
  EXPECT_EQ(FileText(install.disk / "tavelo"), "the program elsewhere");
  EXPECT_TRUE(fs::is_symlink(root / "tavelo"));
  EXPECT_FALSE(fs::exists(install.disk / "evil.txt"));
  EXPECT_FALSE(fs::exists(root.parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(root / "..\\evil2.txt"));
  EXPECT_FALSE(fs::exists(absolute));
  EXPECT_FALSE(fs::exists(root / absolute.substr(1)));
  EXPECT_FALSE(fs::exists(fs::symlink_status(install.disk / "system" / "link")));
  EXPECT_EQ(FileText(install.disk / "system" / "app_settings.cfg"), "mine=1\n");
  const std::string log = install.Log();
  for (const std::string& line :
       {std::string("설치 폴더 밖으로 이어지는 링크를 지나는 항목은 쓰지 않음 - tavelo"),
        std::string("설치 폴더를 벗어나는 이름이라 쓰지 않음 - ../evil.txt"),
        std::string("설치 폴더를 벗어나는 이름이라 쓰지 않음 - ..\\evil2.txt"),
        "설치 폴더를 벗어나는 이름이라 쓰지 않음 - " + absolute, std::string("압축 안의 링크라 쓰지 않음 - system/link"),
        std::string("서명된 목록에 없는 보호 파일은 바꾸지 않음 - conf/app_settings.cfg")})
    EXPECT_NE(log.find("프로그램 업데이트: " + line), std::string::npos) << line << "\n" << log;
  // The dialog shows the reinstall's own steps and ends as a done install, after the whole song
  // list went to the pages.
  const std::wstring shown = posts.AllScripts();
  for (const std::wstring& text : {std::wstring(L"서버 로그인 중..."), std::wstring(L"기초파일(zip) 다운로드 중... (파일이 크면 몇 분 걸립니다)"),
                                   std::wstring(L"기초파일 설치(압축 해제) 중..."), kWholeSongListPost,
                                   std::wstring(L"updateDone('기초파일(zip) 설치가 완료되었습니다.')")})
    EXPECT_NE(shown.find(text), std::wstring::npos) << WideToUtf8(text) << "\n" << WideToUtf8(shown);
  EXPECT_LT(shown.find(kWholeSongListPost), shown.find(L"updateDone("));
  EXPECT_EQ(std::count_if(posts.scripts.begin(), posts.scripts.end(),
                          [](const std::wstring& s) { return s.find(L"updateDone(") != std::wstring::npos; }),
            1);
}

TEST(ProgramUpdateFlow, AWriteToALinkedFolderThatTakesNoFilesIsLoggedWithItsReason) {
  for (const SpoiledLink& spoiled : kSpoiledLinks) {
    LinkedInstall install;
    ReleaseSigner signer;
    Spoil(install.root.path() / "pxr", spoiled.readOnly, install.elsewhere);
    const fs::path zip = install.elsewhere / "Tavelo.zip";
    WritePythonZip(zip, {{"pxr/DS1-P1.MID", "style"}, {"system/SOUNDTBL.CFG", "table"}});
    const std::string bytes = FileText(zip);
    StandInBoard board({});
    board.SetDataRoomFile("Tavelo.zip", bytes);
    board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(bytes));
    const std::string tableBefore = FileText(install.disk / "system" / "SOUNDTBL.CFG");
    PostsOf([] { ForceReinstallBaseZip(); });

    // Through the link that leads nowhere its folder cannot be made: its entries are left out and
    // the rest is installed. Into the read-only folder the file fails: the install stops and puts
    // back what it had moved in. Either line says why.
    EXPECT_EQ(FileText(install.disk / "system" / "SOUNDTBL.CFG"), spoiled.readOnly ? tableBefore : "table")
        << spoiled.name;
    const std::string line = spoiled.readOnly ? "파일을 쓰지 못해 설치 전으로 되돌림 - pxr/DS1-P1.MID" + ReasonOf(EACCES)
                                              : "폴더를 만들지 못해 그 안의 항목은 쓰지 않음 - pxr" + ReasonOf(ENOENT);
    const std::string log = install.Log();
    EXPECT_NE(log.find("프로그램 업데이트: " + line), std::string::npos) << spoiled.name << ": " << line << "\n" << log;
  }
}
