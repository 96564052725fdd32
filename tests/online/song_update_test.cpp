#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>

#include "base/debug_log.h"
#include "base/text.h"
#include "common/catalogue_forms.h"
#include "common/child_checks.h"
#include "common/peak_memory.h"
#include "common/temp_root.h"
#include "online/account.h"
#include "online/board.h"
#include "online/library_change.h"
#include "online/package.h"
#include "online/services.h"
#include "online/song_commands.h"
#include "online/song_update.h"
#include "package_maker.h"
#include "page_messages.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/login_browser.h"
#include "platform/paths.h"
#include "songs/song_catalog.h"
#include "songs/reservation_queue.h"
#include "songs/song_list.h"
#include "stand_in_board.h"

namespace {

std::string Encrypt(const std::string& zip) { return plat::Aes256CbcEncrypt(PackageKey(), PackageIv(), zip); }

std::string SystemFile(const std::wstring& name) {
  return plat::ReadFileBytes(plat::RealPath(L"C:/tavelo/system/" + name)).value_or("<missing>");
}

void WriteAccount(const std::string& text) {
  plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/license.cfg"), text);
  LoadMemberAccount();
}

std::string CsvRow(int id, const std::string& title) {
  return std::to_string(id) + ",KR,M,C,1,120,가요," + title + ",,,,,가수,첫줄,,,,,,,";
}

// Processes of this machine whose command line mentions `needle`.
int ProcessesMentioning(const std::string& needle) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "cmdline", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    if (s.str().find(needle) != std::string::npos) ++n;
  }
  return n;
}

// The same once the killed browser's processes have had up to five seconds to go: a process killed
// with the rest of its group still shows while the system tears it down.
int ProcessesLeftMentioning(const std::string& needle) {
  int n = ProcessesMentioning(needle);
  for (int i = 0; i < 50 && n > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    n = ProcessesMentioning(needle);
  }
  return n;
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kUnderAddressSanitizer = true;
#else
constexpr bool kUnderAddressSanitizer = false;
#endif
#else
constexpr bool kUnderAddressSanitizer = false;
#endif

}  // namespace

TEST(AccountFile, ReadsKeysExactlyAndMigratesTheOlderFile) {
  struct Case {
    const char* main;   // nullptr: no file
    const char* older;  // nullptr: no file
    const wchar_t* id;
    const wchar_t* password;
    const char* mainAfter;
  } cases[] = {
      {"mb_id=kim\r\nmb_pw=a=b=c\r\n", nullptr, L"kim", L"a=b=c", "mb_id=kim\r\nmb_pw=a=b=c\r\n"},
      {"mb_id=lee\nmb_pw=pw\n", "mb_id=old\nmb_pw=x\n", L"lee", L"pw", "mb_id=lee\nmb_pw=pw\n"},
      {"mb_pw=only\n", "mb_id=old\r\nmb_pw=oldpw\r\n", L"old", L"oldpw", "mb_id=old\r\nmb_pw=oldpw\r\n"},
      {"MB_ID=x\nmb_id =y\nmb_pw=z\n", nullptr, L"", L"z", "MB_ID=x\nmb_id =y\nmb_pw=z\n"},
      {"\xEF\xBB\xBFmb_id=bom\nmb_pw=p\n", nullptr, L"", L"p", "\xEF\xBB\xBFmb_id=bom\nmb_pw=p\n"},
      {"mb_id=a\nmb_id=한글\nmb_pw= sp \n", nullptr, L"한글", L" sp ", "mb_id=a\nmb_id=한글\nmb_pw= sp \n"},
      {nullptr, nullptr, L"", L"", "<missing>"},
  };
  for (const auto& c : cases) {
    TempRoot root;
    if (c.main) plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/license.cfg"), c.main);
    if (c.older) plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/license.cfg"), c.older);
    std::wstring id, pw;
    LoadAccount(id, pw);
    EXPECT_EQ(id, c.id) << (c.main ? c.main : "-");
    if (*c.id) {
      EXPECT_EQ(pw, c.password) << (c.main ? c.main : "-");
    }
    EXPECT_EQ(plat::ReadFileBytes(plat::RealPath(L"C:/tavelo/license.cfg")).value_or("<missing>"), c.mainAfter);
  }
}

TEST(WebLogin, TheBrowserSubmitsTheFormAndReturnsTheSiteCookiesHttpOnlyToo) {
  TempRoot root;
  StandInBoard board({});
  WriteAccount("mb_id=o'ne\\\nmb_pw=p\"w\n");
  std::wstring diagnostics;
  std::wstring cookies = GnuboardLoginViaWebView2(diagnostics);
  EXPECT_NE(cookies.find(L"PHPSESSID=abc"), std::wstring::npos) << WideToUtf8(diagnostics);
  EXPECT_NE(cookies.find(L"mb_auth=ok"), std::wstring::npos);
  EXPECT_NE(diagnostics.find(L"폼 제출 스크립트 결과=\"SUBMITTED\""), std::wstring::npos);
  EXPECT_NE(diagnostics.find(L"수집된 쿠키 개수=2"), std::wstring::npos);
  // The id with an apostrophe and a backslash reached the form unchanged.
  EXPECT_NE(board.Read("last_login.txt").find("mb_id=o%27ne%5C"), std::string::npos) << board.Read("last_login.txt");
  EXPECT_EQ(ProcessesLeftMentioning(root.path().string()), 0);
}

TEST(WebLogin, APageWithoutTheFormEndsAtTheLimitWithNoBrowserLeft) {
  TempRoot root;
  StandInBoard board({}, /*form=*/false);
  WriteAccount("mb_id=a\nmb_pw=b\n");
  // The time-out is what this test waits for: a shorter one than the other login tests run with.
  const std::string raised = std::getenv("TAVELO_LOGIN_TIMEOUT_S") ? std::getenv("TAVELO_LOGIN_TIMEOUT_S") : "";
  ::setenv("TAVELO_LOGIN_TIMEOUT_S", "30", 1);
  std::wstring diagnostics;
  std::wstring cookies = GnuboardLoginViaWebView2(diagnostics);
  if (raised.empty()) ::unsetenv("TAVELO_LOGIN_TIMEOUT_S");
  else ::setenv("TAVELO_LOGIN_TIMEOUT_S", raised.c_str(), 1);
  EXPECT_EQ(cookies, L"");
  EXPECT_NE(diagnostics.find(L"\"NO_FORM\""), std::wstring::npos) << WideToUtf8(diagnostics);
  EXPECT_NE(diagnostics.find(L"타임아웃(20초)"), std::wstring::npos);
  EXPECT_EQ(ProcessesLeftMentioning(root.path().string()), 0);
}

// The program's end while a login waits on the board (a login page without the form holds it to
// its limit): the login's browser goes with its folder in TMPDIR before the end's wait is over, the
// login ends without waiting for its limit, and no login browser starts after it.
namespace {
void EndALoginUnderWay(ChildChecks& check) {
  TempRoot root;
  StandInBoard board({}, /*form=*/false);
  WriteAccount("mb_id=a\nmb_pw=b\n");
  std::string tmp = "/tmp/tv-wl-XXXXXX";
  check(::mkdtemp(tmp.data()) != nullptr, "a TMPDIR of the test's own");
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("TAVELO_LOGIN_TIMEOUT_S", "600", 1);  // far past the wait below
  auto browserFolders = [&] {
    int n = 0;
    for (const auto& e : fs::directory_iterator(tmp)) n += e.path().filename().string().rfind("tvb-", 0) == 0;
    return n;
  };
  std::wstring diagnostics, cookies = L"(none yet)";
  std::thread login([&] { cookies = GnuboardLoginViaWebView2(diagnostics); });
  // Under way: its browser has asked for the login page, found no form, and waits on.
  for (int i = 0; i < 3000 && board.Read("requests.log").find("/bbs/login.php") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  check(board.Read("requests.log").find("/bbs/login.php") != std::string::npos, "the login page asked for");
  check(browserFolders() == 1, "the login browser's folder while it runs");
  plat::EndLoginBrowsers();
  check(plat::WaitForLoginBrowsers(), "the login browser gone within the end's wait");
  check(browserFolders() == 0, "the login browser's folder gone with it");
  check(ProcessesLeftMentioning(root.path().string()) == 0, "no process of the login browser left");
  login.join();
  check(cookies.empty(), "no cookies");
  check(diagnostics.find(L"프로그램 종료") != std::wstring::npos, "the end named: " + WideToUtf8(diagnostics));
  check(diagnostics.find(L"타임아웃") == std::wstring::npos, "not a time-out: " + WideToUtf8(diagnostics));
  // A login asked for later starts no browser.
  board.ClearRequests();
  check(GnuboardLoginViaWebView2(diagnostics).empty(), "no cookies later");
  check(board.Read("requests.log").empty() && browserFolders() == 0, "no login browser later");
  std::error_code ec;
  fs::remove_all(tmp, ec);
}
}  // namespace

// The end holds for the rest of the process, so the checks run in a fresh copy of this program
// (whose board has ended before it does: the test waits for the copy's output to close).
TEST(WebLogin, TheProgramsEndEndsALoginUnderWayWithItsBrowserAndFolder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto checks = [] {
    ChildChecks check;
    EndALoginUnderWay(check);
    check.Exit();
  };
  EXPECT_EXIT(checks(), ::testing::ExitedWithCode(0), "");
}

TEST(SongUpdate, AppliesOnlyTheGoodNewPostAndFetchesNothingTheSecondTime) {
  TempRoot root;
  std::string header(kSongsCsvHeader);
  plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/songs.csv"), header + "\n" + CsvRow(100, "old") + "\n");
  plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/applied_wrids.cfg"), "1\n");
  std::string good = Encrypt(MakeZip({{"P0501.MID", "MThd-501"},
                                      {"P0501.txt", "text"},
                                      {"songs.csv", header + "\r\n" + CsvRow(501, "new") + "\r\n"},
                                      {"../evil.mid", "x"},
                                      {"..\\evil2.mid", "x"},
                                      {"C:evil3.mid", "x"},
                                      {"/evil4", "x"}}));
  StandInBoard board({{1, "2026-01-01", "file", good},   // A: applied already
                      {2, "", "file", good},             // B: no list date
                      {3, "2026-01-03", "html", good},   // C: the attachment is a server page
                      {4, "2026-01-04", "file", good},   // D: good
                      {5, "2026-01-05", "cut", good}});  // E: the transfer ends halfway
  WriteAccount("mb_id=a\nmb_pw=b\n");
  auto posts = PostsOf([] { CheckAndApplySongUpdate(false); });
  std::wstring result = SongUpdateResultText();
  EXPECT_EQ(result.substr(0, result.find(L'\n')),
            L"[신곡 업데이트 완료] 1건 받음(파일 2개, songs.csv 1곡). 마지막 받은 등록일: 2026-01-04")
      << WideToUtf8(result);
  EXPECT_NE(result.find(L"wr_id=3: download.php가 파일 대신 HTML 페이지를 반환함"), std::wstring::npos);
  const std::wstring cutLine = L"  wr_id=5: 첨부파일이 끝까지 받아지지 않음(받은 " + std::to_wstring(good.size() / 2) +
                               L"바이트 / 알린 " + std::to_wstring(good.size()) + L"바이트)\n";
  EXPECT_NE(result.find(cutLine), std::wstring::npos) << WideToUtf8(result);
  EXPECT_EQ(result.find(L"AES 복호화 실패"), std::wstring::npos) << WideToUtf8(result);
  EXPECT_EQ(SystemFile(L"P0501.MID"), "MThd-501");
  EXPECT_EQ(SystemFile(L"songs.csv"), header + "\n" + CsvRow(100, "old") + "\n" + CsvRow(501, "new") + "\n");
  EXPECT_EQ(SystemFile(L"song_new.csv"), "\xEF\xBB\xBF" + header + "\r\n" + CsvRow(501, "new") + "\r\n");
  EXPECT_EQ(LoadAppliedPostIds(), (AppliedPostSet{1, 4}));
  EXPECT_EQ(LoadSongLastDate(), L"2026-01-04");
  EXPECT_EQ(SystemFile(L"song_update.cfg"), "4");
  for (const char* evil : {"evil.mid", "evil2.mid", "system/..\\evil2.mid", "evil4", "system/C:evil3.mid"})
    EXPECT_FALSE(fs::exists(root.path() / evil)) << evil;
  EXPECT_FALSE(fs::exists(fs::path("/evil4")));
  FlushDebugLogQueue();
  std::string log = SystemFile(L"debug_log.txt");
  for (const char* name : {"../evil.mid", "..\\evil2.mid", "C:evil3.mid", "/evil4"})
    EXPECT_NE(log.find(std::string("위험한 파일 이름이라 쓰지 않음: ") + name), std::string::npos) << name;
  EXPECT_FALSE(SongUpdateState.SongUpdateRunningFlag.load());
  // The manual run leaves the song list refresh: one new song is merged.
  EXPECT_NE(TakePendingSongListUpdate().value_or("").find("mergeSongDb("), std::string::npos);

  board.ClearRequests();
  PostsOf([] { CheckAndApplySongUpdate(false); });
  // Only the failed posts C and E are tried again; A and D are not fetched.
  for (const auto& line : board.Requests()) {
    if (line.find("wr_id=") == std::string::npos) continue;
    EXPECT_TRUE(line.find("wr_id=3") != std::string::npos || line.find("wr_id=5") != std::string::npos) << line;
  }
  result = SongUpdateResultText();
  EXPECT_EQ(result, L"게시판 글 5개, 마지막 받은 등록일 2026-01-04, 새로 받을 글 2개\n  wr_id=3: download.php가 파일 대신 HTML "
                    L"페이지를 반환함(첨부파일이 실제로 없거나 접근 불가) - " +
                        plat::ShownPath(L"<root>/system/debug_download_3.html") + L"에 저장함\n" + cutLine);
}

TEST(SongUpdate, ASecondStartLeavesTheRunningOneAlone) {
  TempRoot root;
  SongUpdateState.SongUpdateRunningFlag.store(1);
  CheckAndApplySongUpdate(false);
  EXPECT_EQ(SongUpdateResultText(), L"이미 신곡 업데이트를 확인하는 중입니다. 잠시 후 다시 시도해주세요.");
  EXPECT_EQ(SongUpdateState.SongUpdateRunningFlag.load(), 1);  // the owner's flag stays
  SongUpdateState.SongUpdateRunningFlag.store(0);
}

TEST(SongPackage, FolderLinksAreFollowedAndFileLinksOutOfTheRootAreNot) {
  // A folder in the song folder, or the song folder itself, is a link to another disk: the files
  // land there. A song file that is a link out of the root is left as it is; one to a file inside
  // the root is written through and stays a link.
  for (const bool systemLinked : {false, true}) {
    TempRoot root;
    const fs::path outside = root.path().parent_path() / (root.path().filename().string() + "_outside");
    const fs::path elsewhere = root.path().parent_path() / (root.path().filename().string() + "_elsewhere");
    fs::create_directories(outside / "sub");
    plat::WriteFileAtomic(elsewhere / "P0900.MID", "elsewhere");
    plat::WriteFileAtomic(outside / "sub" / "P0901.MID", "old");
    plat::WriteFileAtomic(root.path() / "pxr" / "P0904.MID", "old");
    const fs::path system = systemLinked ? outside : root.path() / "system";
    if (systemLinked) {
      fs::remove_all(root.path() / "system");
      fs::create_directory_symlink(outside, root.path() / "system");
    } else {
      fs::create_directory_symlink(outside / "sub", system / "sub");
    }
    fs::create_symlink(elsewhere / "P0900.MID", system / "P0900.MID");
    fs::create_symlink(root.path() / "pxr" / "P0904.MID", system / "P0904.MID");
    PackageApplyResult result;
    EXPECT_TRUE(WritePackageEntries(MakeZip({{"P0900.MID", "x"},
                                             {"sub/P0901.MID", "x"},
                                             {"sub/P0902.MID", "x"},
                                             {"P0903.MID", "y"},
                                             {"P0904.MID", "z"}}),
                                    5, result));
    EXPECT_EQ(plat::ReadFileBytes(elsewhere / "P0900.MID"), "elsewhere") << systemLinked;
    EXPECT_TRUE(fs::is_symlink(system / "P0900.MID"));
    EXPECT_EQ(plat::ReadFileBytes(outside / "sub" / "P0901.MID"), "x") << systemLinked;
    EXPECT_EQ(plat::ReadFileBytes(outside / "sub" / "P0902.MID"), "x") << systemLinked;
    EXPECT_EQ(SystemFile(L"P0903.MID"), "y") << systemLinked;
    EXPECT_EQ(plat::ReadFileBytes(root.path() / "pxr" / "P0904.MID"), "z") << systemLinked;
    EXPECT_TRUE(fs::is_symlink(system / "P0904.MID"));
    EXPECT_EQ(result.filesWritten, 4);
    EXPECT_EQ(result.refusedEntries, std::vector<std::wstring>{L"P0900.MID"});
    EXPECT_FALSE(result.writeFailed);
    fs::remove_all(outside);
    fs::remove_all(elsewhere);
  }
}

TEST(SongUpdate, APackageListsTheSongFolderOnceWhateverItsSize) {
  TempRoot root;
  plat::WriteFileAtomic(root.path() / "system" / "p0001.mid", "old");
  std::vector<TestZipEntry> entries = {{"P0001.MID", "new"}, {"sub/P0002.MID", "s"}};
  fs::create_directories(root.path() / "system" / "sub");
  for (int i = 10; i < 1010; ++i) entries.push_back({"P" + std::to_string(i) + ".MID", "m"});
  entries.push_back({"p10.mid", "again"});  // the same file as P10.MID, written before
  const uint64_t before = plat::CaseMatchListings();
  PackageApplyResult result;
  EXPECT_TRUE(WritePackageEntries(MakeZip(entries), 6, result));
  EXPECT_LE(plat::CaseMatchListings() - before, 2u);  // the song folder and "sub", once each
  EXPECT_EQ(result.filesWritten, 1003);
  EXPECT_EQ(SystemFile(L"p0001.mid"), "new");  // the file of another case is replaced, not doubled
  EXPECT_FALSE(fs::exists(root.path() / "system" / "P0001.MID"));
  EXPECT_EQ(SystemFile(L"P10.MID"), "again");
  EXPECT_FALSE(fs::exists(root.path() / "system" / "p10.mid"));
  EXPECT_EQ(SystemFile(L"sub/P0002.MID"), "s");
}

TEST(SongUpdate, AFileThatCannotBeWrittenLeavesThePostForTheNextRun) {
  // A folder stands where a song file or the catalogue must go.
  std::string header(kSongsCsvHeader);
  std::string songFile = Encrypt(MakeZip({{"P0600.MID", "midi"}, {"P0601.MID", "midi"}}));
  std::string catalogue = Encrypt(MakeZip({{"P0601.MID", "midi"}, {"songs.csv", header + "\n" + CsvRow(601, "t") + "\n"}}));
  struct Case {
    const char* blocked;
    std::string package;
  } cases[] = {{"P0600.MID", songFile}, {"songs.csv", catalogue}};
  for (const auto& c : cases) {
    TempRoot root;
    fs::create_directories(root.path() / "system" / c.blocked);
    StandInBoard board({{9, "2026-02-01", "file", c.package}});
    WriteAccount("mb_id=a\nmb_pw=b\n");
    PostsOf([] { CheckAndApplySongUpdate(false); });
    EXPECT_EQ(SystemFile(L"P0601.MID"), "midi") << c.blocked;
    EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{}) << c.blocked;
    EXPECT_NE(SongUpdateResultText().find(L"wr_id=9: 일부 파일을 쓰지 못해 다음에 다시 받음"), std::wstring::npos)
        << c.blocked;
  }
}

namespace {

// The song numbers the song list holds now.
std::vector<int> ListedSongIds() {
  std::shared_lock lock(SongLibrary.SongListMutex);
  std::vector<int> ids;
  for (const SongRecord& song : SongLibrary.SongList) ids.push_back(song.id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Every file of the system folder with its bytes, but for the run's own diagnostics and log.
std::map<std::string, std::string> LibraryFiles(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root / "system"); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& e = *it;
    const std::string name = e.path().lexically_relative(root / "system").string();
    if (name == "wv2_login_cache") it.disable_recursion_pending();
    if (name.starts_with("debug_") || name == "help.txt" || name == "wv2_login_cache") continue;
    files[name] = e.is_regular_file() ? plat::ReadFileBytes(e.path()).value_or("<unreadable>") : "<folder>";
  }
  return files;
}

// An install with songs 1001 to 1011 (MIDI files, some song texts, the catalogue with a byte-order
// mark and CR LF) and the records of earlier runs, listed.
void MakeLibrary(const fs::path& root) {
  const std::string header(kSongsCsvHeader);
  std::string rows = "\xEF\xBB\xBF" + header + "\r\n";
  for (int id = 1001; id <= 1011; ++id) {
    plat::WriteFileAtomic(root / "system" / ("P" + std::to_string(id) + ".MID"), "MThd-old-" + std::to_string(id));
    rows += CsvRow(id, "old " + std::to_string(id)) + "\r\n";
  }
  for (const char* f : {"P1001.txt", "J1002.txt", "C1003.txt", "E1004.txt", "PATCHTBL.CFG", "keysig.txt"})
    plat::WriteFileAtomic(root / "system" / f, std::string("kept ") + f);
  plat::WriteFileAtomic(root / "system" / "songs.csv", rows);
  plat::WriteFileAtomic(root / "system" / "applied_wrids.cfg", "3\n5\n");
  plat::WriteFileAtomic(root / "system" / "song_update.cfg", "5");
  plat::WriteFileAtomic(root / "system" / "song_last_date.cfg", "2025-12-01");
  plat::WriteFileAtomic(root / "system" / "post_songs.cfg", "old");
  LoadSongDb();
}

std::string NewSongsPackage() {
  const std::string header(kSongsCsvHeader);
  return Encrypt(MakeZip({{"P1003.MID", "MThd-new-1003"},
                          {"P1012.MID", "MThd-new-1012"},
                          {"P1013.MID", "MThd-new-1013"},
                          {"songs.csv", header + "\r\n" + CsvRow(1012, "new a") + "\r\n" + CsvRow(1013, "new b") +
                                            "\r\n" + CsvRow(1003, "new c") + "\r\n"}}));
}

}  // namespace

TEST(SongCommands, AFullReinstallThatCannotGoOnLeavesTheLibraryAsItWasAndSaysWhy) {
  // Nothing of the library goes before every new package is in hand: without login data, with the
  // board unreachable, with a package that cannot be fetched or with no post, every song file and
  // songs.csv stay byte for byte, and the dialog's word tells why.
  struct Case {
    const char* what;
    const char* account;
    bool boardUp;
    std::vector<BoardPost> posts;
    std::wstring word;
  } cases[] = {
      {"no password", "mb_id=a\n", true, {{7, "2026-04-01", "file", NewSongsPackage()}},
       L"license.cfg에 mb_id/mb_pw가 모두 설정되어 있어야 합니다."},
      {"the board unreachable", "mb_id=a\nmb_pw=b\n", false, {}, L" 서버가 응답하지 않습니다(인터넷 연결 또는 서버 상태를 확인해주세요)."},
      {"a package not in hand", "mb_id=a\nmb_pw=b\n", true,
       {{7, "2026-04-01", "file", NewSongsPackage()}, {8, "2026-04-02", "html", NewSongsPackage()}},
       L"전체곡 재설치를 하지 않았습니다: 받지 못한 글이 있어 기존 곡을 그대로 둡니다."},
      {"no post on the board", "mb_id=a\nmb_pw=b\n", true, {}, L"신곡 게시판에서 게시글을 찾지 못했습니다."},
  };
  for (const auto& c : cases) {
    TempRoot root;
    MakeLibrary(root.path());
    const auto before = LibraryFiles(root.path());
    {
      std::optional<StandInBoard> board;
      if (c.boardUp) board.emplace(c.posts);
      else plat::SetEnvironmentVariable("TAVELO_WEB_BASE", "127.0.0.1:1");
      WriteAccount(c.account);
      SongUpdateState.SongUpdateRunningFlag.store(1);
      const PagePosts posts = PostsOf([] { RunSongUpdateFromModal(true); });
      EXPECT_EQ(LibraryFiles(root.path()), before) << c.what;
      EXPECT_EQ(ListedSongIds().size(), 11u) << c.what;
      const std::wstring all = posts.AllScripts();
      const size_t done = all.find(L"updateDone(");
      ASSERT_NE(done, std::wstring::npos) << c.what;
      const std::wstring doneCall = all.substr(done, all.find(L'\n', done) - done);
      EXPECT_NE(doneCall.find(EscapeForScript(c.word)), std::wstring::npos) << c.what << "\n" << WideToUtf8(doneCall);
      EXPECT_FALSE(SongUpdateState.SongUpdateRunningFlag.load()) << c.what;
    }
  }
}

TEST(SongCommands, AFullReinstallReplacesTheLibraryOnceItsPackagesAreInHand) {
  // Songs 1001 to 1011; the board's one package holds 1003 again, 1012 and 1013. Afterwards the
  // library is the new set: the others' files and rows are gone, the records start again, the pages
  // get the whole list, and no reservation of a removed song is left, in the program or the page.
  TempRoot root;
  MakeLibrary(root.path());
  ASSERT_EQ(GetSongCount(), 11);
  ASSERT_TRUE(SaveReservationQueue(L"1005\t0\t0\t-1\told 1005\n1012\t1\t0\t-1\tnew a\n77777\t0\t0\t-1\t메들리 곡\n"
                                   L"1003\t0\t2\t1\told 1003\n1007\t0\t0\t-1\told 1007"));
  StandInBoard board({{7, "2026-04-01", "file", NewSongsPackage()}});
  WriteAccount("mb_id=a\nmb_pw=b\n");
  SongUpdateState.SongUpdateRunningFlag.store(1);
  const PagePosts posts = PostsOf([] { RunSongUpdateFromModal(true); });

  EXPECT_EQ(ListedSongIds(), (std::vector<int>{1003, 1012, 1013})) << WideToUtf8(SongUpdateResultText());
  const std::string header(kSongsCsvHeader);
  auto files = LibraryFiles(root.path());
  EXPECT_EQ(files["songs.csv"], header + "\n" + CsvRow(1003, "new c") + "\n" + CsvRow(1012, "new a") + "\n" +
                                    CsvRow(1013, "new b") + "\n");
  EXPECT_EQ(files["P1003.MID"], "MThd-new-1003");
  for (const char* gone : {"P1001.MID", "P1011.MID", "P1001.txt", "J1002.txt", "C1003.txt", "E1004.txt", "post_songs.cfg",
                           "reinstall_staging"})
    EXPECT_EQ(files.count(gone), 0u) << gone;
  for (const char* kept : {"PATCHTBL.CFG", "keysig.txt", "P1012.MID", "P1013.MID"}) EXPECT_EQ(files.count(kept), 1u) << kept;
  EXPECT_EQ(files["song_update.cfg"], "7");
  EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{7});
  EXPECT_EQ(LoadSongLastDate(), L"2026-04-01");
  EXPECT_NE(std::find(posts.scripts.begin(), posts.scripts.end(), kWholeSongListPost), posts.scripts.end());
  EXPECT_NE(posts.AllScripts().find(L"[신곡 업데이트 완료] 1건 받음"), std::wstring::npos);

  EXPECT_EQ(BuildReservationQueuePayload(),
            L"[{id:1012,t:1,p:0,km:-1,title:'new a'},{id:77777,t:0,p:0,km:-1,title:'메들리 곡'},"
            L"{id:1003,t:0,p:2,km:1,title:'old 1003'}]");
  EXPECT_NE(posts.AllScripts().find(L"dropReservedSongs([1001,1002,1004,1005,1006,1007,1008,1009,1010,1011])"),
            std::wstring::npos)
      << WideToUtf8(posts.AllScripts());
  SaveReservationQueue(L"");
}

TEST(SongUpdate, ARunWhoseReloadDropsSongsSendsTheWholeList) {
  // A song whose MIDI file went while the program ran leaves the list at the next reload: an
  // automatic run that brought a new song sends the pages the whole list, not only the new song.
  TempRoot root;
  const std::string header(kSongsCsvHeader);
  plat::WriteFileAtomic(root.path() / "system" / "P0100.MID", "MThd");
  plat::WriteFileAtomic(root.path() / "system" / "P0101.MID", "MThd");
  plat::WriteFileAtomic(root.path() / "system" / "songs.csv",
                        header + "\n" + CsvRow(100, "a") + "\n" + CsvRow(101, "b") + "\n");
  LoadSongDb();
  ASSERT_EQ(GetSongCount(), 2);
  fs::remove(root.path() / "system" / "P0101.MID");
  StandInBoard board({{8, "2026-04-02", "file",
                       Encrypt(MakeZip({{"P0102.MID", "MThd"},
                                        {"songs.csv", header + "\r\n" + CsvRow(102, "c") + "\r\n"}}))}});
  WriteAccount("mb_id=a\nmb_pw=b\n");
  const PagePosts posts = PostsOf([] { CheckAndApplySongUpdate(true); });
  EXPECT_EQ(ListedSongIds(), (std::vector<int>{100, 102}));
  EXPECT_NE(std::find(posts.scripts.begin(), posts.scripts.end(), kWholeSongListPost), posts.scripts.end())
      << WideToUtf8(posts.AllScripts());
  EXPECT_EQ(posts.AllScripts().find(L"mergeSongDb("), std::wstring::npos);
}

TEST(SongCommands, TheDateReportListsEveryPostWithItsState) {
  TempRoot root;
  plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/applied_wrids.cfg"), "1\n");
  StandInBoard board({{1, "2026-01-01", "file", "x"}, {2, "", "file", "x"}, {3, "2026-01-03", "file", "x"}});
  WriteAccount("mb_id=a\nmb_pw=b\n");
  auto posts = PostsOf(CheckSongDatesThread);
  ASSERT_EQ(posts.alerts.size(), 1u);
  EXPECT_EQ(posts.alerts[0],
            L"[신곡 게시판 등록일 점검]\n이미 받은 글(집합) 개수 = 1\n마지막 받은 등록일(참고) = (없음)\n"
            L"글 3  |  등록일 2026-01-03  |  받을 예정\n글 2  |  등록일 (등록일 못읽음)  |  \n"
            L"글 1  |  등록일 2026-01-01  |  이미 받음\n\n=> 이번에 받을 글 1개");
  EXPECT_NE(posts.AllScripts().find(L"updateDone('날짜 점검 완료 - 결과 창을 확인하세요.')"), std::wstring::npos);
  EXPECT_EQ(SystemFile(L"applied_wrids.cfg"), "1\n");
}

// A board that does not answer at all is named so, by the date report and the program update
// alike; a board that answers and refuses the login is still a failed login.
TEST(SongCommands, TheDateReportAndTheProgramCheckNameABoardThatDoesNotAnswer) {
  const std::wstring silent = L"127.0.0.1:1 서버가 응답하지 않습니다(인터넷 연결 또는 서버 상태를 확인해주세요).";
  const struct {
    const char* what;
    std::function<void()> run;
  } routes[] = {
      {"the date report", CheckSongDatesThread},
      {"the program update", [] { CheckAndApplyProgramUpdate(true); }},
  };
  for (const auto& r : routes) {
    TempRoot root;
    plat::SetEnvironmentVariable("TAVELO_WEB_BASE", "127.0.0.1:1");
    WriteAccount("mb_id=a\nmb_pw=b\n");
    const PagePosts posts = PostsOf(r.run);
    ASSERT_EQ(posts.alerts.size(), 1u) << r.what << ": " << WideToUtf8(posts.AllScripts());
    EXPECT_EQ(posts.alerts[0], silent) << r.what;
  }
}

TEST(SongUpdate, DownloadProgressTexts) {
  struct Case {
    int done, total;
    uint64_t received, announced;
    std::wstring script;
  } cases[] = {
      {1, 2, 524288, 1048576, L"try{ updateModalProgress(75,'신곡 받는 중... (글 4)50%  (0.5 MB / 1.0 MB)',1,2); }catch(e){console.error('updateModalProgress',e)}"},
      {0, 1, 3145728, 0, L"try{ updateModalProgress(0,'신곡 받는 중... (글 4)3.0 MB 받음...',0,1); }catch(e){console.error('updateModalProgress',e)}"},
      {0, 0, 10, 5, L"try{ updateModalProgress(0,'신곡 받는 중... (글 4)100%  (0.0 MB / 0.0 MB)',0,0); }catch(e){console.error('updateModalProgress',e)}"},
  };
  for (const auto& c : cases) {
    auto posts = PostsOf([&] { ReportSongDownloadProgress(4, c.done, c.total, c.received, c.announced); });
    EXPECT_EQ(posts.scripts, std::vector<std::wstring>{c.script});
  }
  auto posts = PostsOf([] { PostUpdateModalProgress(150, L"x", 0, 0); });
  EXPECT_EQ(posts.scripts, std::vector<std::wstring>{L"try{ updateModalProgress(100,'x',0,0); }catch(e){console.error('updateModalProgress',e)}"});
}

TEST(SongUpdate, ALargePackageIsAppliedInBoundedMemory) {
  // A package of 1 GiB: holding it whole (let alone a decrypted
  // copy beside it) would stand far above the bound. Under AddressSanitizer, which bounds no memory
  // here (see below), a smaller one checks the songs; TAVELO_TEST_PACKAGE_MIB sets the size.
  constexpr uint64_t kMiB = 1 << 20, kSong = 16 * kMiB, kBound = 64 * kMiB;
  constexpr int kSmallSongs = 8;
  const char* asked = std::getenv("TAVELO_TEST_PACKAGE_MIB");
  const uint64_t wanted = asked ? std::strtoull(asked, nullptr, 10) : (kUnderAddressSanitizer ? 288 : 1024);
  const uint64_t packageMiB = std::max<uint64_t>(wanted, 160 + kSmallSongs * 16);
  const uint64_t kBigSong = packageMiB * kMiB - kSmallSongs * kSong;
  TempRoot root;
  const std::string header(kSongsCsvHeader);
  plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/songs.csv"), header + "\n");
  StandInBoard board({{21, "2026-03-01", "file", ""}, {22, "2026-03-02", "file", ""}});
  {
    PackageFileMaker maker(board.dir() / "post_21.bin");
    std::string rows = header + "\r\n";
    maker.AddGenerated("P0900.MID", kBigSong, 0);
    for (int i = 1; i <= kSmallSongs; ++i) maker.AddGenerated("P090" + std::to_string(i) + ".MID", kSong, static_cast<uint8_t>(i));
    for (int i = 0; i <= kSmallSongs; ++i) rows += CsvRow(900 + i, "big " + std::to_string(i)) + "\r\n";
    maker.Add("songs.csv", rows);
    ASSERT_TRUE(maker.Finish());
  }
  {
    // Whole but for its padding: nothing of it may be written.
    PackageFileMaker maker(board.dir() / "post_22.bin");
    maker.Add("P0950.MID", std::string(100000, 'b'));
    ASSERT_TRUE(maker.Finish());
    std::string bytes = plat::ReadFileBytes(board.dir() / "post_22.bin").value_or("");
    ASSERT_GT(bytes.size(), 17u);
    bytes[bytes.size() - 17] ^= 0x5A;
    plat::WriteFileAtomic(board.dir() / "post_22.bin", bytes);
  }
  WriteAccount("mb_id=a\nmb_pw=b\n");

  const bool peakReset = ResetPeakMemory();
  const uint64_t before = peakReset ? MemoryFigure("VmRSS:") : MemoryFigure("VmHWM:");
  PostsOf([] { CheckAndApplySongUpdate(false); });
  const uint64_t peak = MemoryFigure("VmHWM:");

  const std::wstring result = SongUpdateResultText();
  EXPECT_EQ(result.substr(0, result.find(L'\n')),
            L"[신곡 업데이트 완료] 1건 받음(파일 9개, songs.csv 9곡). 마지막 받은 등록일: 2026-03-01")
      << WideToUtf8(result);
  EXPECT_TRUE(PackageFileMaker::HoldsGenerated(root.path() / "system" / "P0900.MID", kBigSong, 0));
  for (int i = 1; i <= kSmallSongs; ++i)
    EXPECT_TRUE(PackageFileMaker::HoldsGenerated(root.path() / "system" / ("P090" + std::to_string(i) + ".MID"), kSong,
                                                 static_cast<uint8_t>(i)))
        << i;
  EXPECT_EQ(GetSongCount(), kSmallSongs + 1);
  EXPECT_NE(result.find(L"wr_id=22: AES 복호화 실패"), std::wstring::npos) << WideToUtf8(result);
  EXPECT_FALSE(fs::exists(root.path() / "system" / "P0950.MID"));
  EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{21});
  EXPECT_TRUE(fs::is_empty(root.path() / "_dl"));  // the downloads are not left behind
  // AddressSanitizer holds freed memory back (its quarantine, 256 MB) before reusing it: resident
  // memory then grows with what was allocated and freed on the way, not with what is kept.
  if (kUnderAddressSanitizer) return;
  EXPECT_LT(peak - std::min(peak, before), kBound)
      << "peak memory rose by " << (peak - std::min(peak, before)) / kMiB << " MiB for a package of "
      << (kBigSong + kSmallSongs * kSong) / kMiB << " MiB, to " << peak / kMiB << " MiB"
      << (peakReset ? "" : " (peak not reset)");
}

TEST(SongUpdate, AHugeCatalogueIsNamedAndNoSuccessIsReported) {
  // songs.csv far over the size its readers take: the new songs' files are stored, but no row
  // reaches the catalogue, and the run says so instead of reporting success.
  std::string header(kSongsCsvHeader);
  struct Case {
    const char* what;
    std::string package;
    std::wstring reported;
  } cases[] = {
      {"rows in the package", Encrypt(MakeZip({{"P0801.MID", "midi"}, {"songs.csv", header + "\n" + CsvRow(801, "t") + "\n"}})),
       L"wr_id=9: 일부 파일을 쓰지 못해 다음에 다시 받음"},
      {"rows built from the song texts", Encrypt(MakeZip({{"P0802.MID", "midi"}, {"P0802.txt", "802\nTitle\n"}})),
       L"songs.csv 에 1곡을 쓰지 못함 - "},
  };
  for (const auto& c : cases) {
    TempRoot root;
    plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/songs.csv"), header + "\n" + CsvRow(100, "old") + "\n");
    fs::resize_file(root.path() / "system" / "songs.csv", 2ULL << 30);  // sparse
    StandInBoard board({{9, "2026-02-01", "file", c.package}});
    WriteAccount("mb_id=a\nmb_pw=b\n");
    ResetPeakMemory();
    PostsOf([] { CheckAndApplySongUpdate(false); });
    EXPECT_LT(PeakMemoryBytes(), 300u << 20) << c.what;
    EXPECT_EQ(fs::file_size(root.path() / "system" / "songs.csv"), 2ULL << 30) << c.what;
    const std::wstring result = SongUpdateResultText();
    EXPECT_EQ(result.find(L"[신곡 업데이트 완료]"), std::wstring::npos) << c.what << WideToUtf8(result);
    EXPECT_NE(result.find(c.reported), std::wstring::npos) << c.what << WideToUtf8(result);
    EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{}) << c.what;  // fetched again by the next run
    FlushDebugLogQueue();
    const std::string log = SystemFile(L"debug_log.txt");
    EXPECT_NE(log.find(WideToUtf8(plat::ShownPath(kSongsCsvPath) + L" (파일이 너무 큽니다: 2048 MB, 최대 128 MB)")),
              std::string::npos)
        << c.what;
  }
}

TEST(SongUpdate, AMergeThatWouldPassTheCatalogueLimitIsRefusedBeforeItIsWritten) {
  // A catalogue of ten songs, and a package with one more whose row the merge would add. The limit
  // is set around the merged size: at it the merge is made and read back whole, one byte below it
  // nothing is written and the run says so.
  std::string header(kSongsCsvHeader);
  std::string old = header + "\n";
  for (int id = 100; id < 110; ++id) old += CsvRow(id, "old") + "\n";
  const std::string row = CsvRow(801, "new");
  const uint64_t merged = old.size() + row.size() + 1;
  const std::string package = Encrypt(MakeZip({{"P0801.MID", "midi"}, {"songs.csv", header + "\n" + row + "\n"}}));
  struct Limit {
    ~Limit() { SetSongsCsvMaxBytesForTest(0); }
  } limit;
  for (const uint64_t cap : {merged, merged - 1}) {
    const bool fits = cap == merged;
    TempRoot root;
    plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/songs.csv"), old);
    for (int id = 100; id < 110; ++id)
      plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/P0" + std::to_wstring(id) + L".MID"), "midi");
    SetSongsCsvMaxBytesForTest(cap);
    LoadSongDb();
    ASSERT_EQ(GetSongCount(), 10);
    StandInBoard board({{9, "2026-02-01", "file", package}});
    WriteAccount("mb_id=a\nmb_pw=b\n");
    PostsOf([] { CheckAndApplySongUpdate(false); });
    const std::wstring result = SongUpdateResultText();
    FlushDebugLogQueue();
    const std::string log = SystemFile(L"debug_log.txt");
    const std::wstring refusal = SongsCsvPastLimitText(merged);
    EXPECT_EQ(SystemFile(L"P0801.MID"), "midi") << cap;  // the song's own files are stored either way
    if (fits) {
      EXPECT_EQ(result.find(L"[신곡 업데이트 완료] 1건 받음"), 0u) << WideToUtf8(result);
      EXPECT_EQ(SystemFile(L"songs.csv"), old + row + "\n");
      EXPECT_EQ(GetSongCount(), 11);
      EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{9});
      continue;
    }
    EXPECT_EQ(result.find(L"[신곡 업데이트 완료]"), std::wstring::npos) << WideToUtf8(result);
    EXPECT_NE(result.find(L"wr_id=9: 일부 파일을 쓰지 못해 다음에 다시 받음"), std::wstring::npos) << WideToUtf8(result);
    EXPECT_NE(result.find(L"songs.csv 에 1곡을 쓰지 못함 - " + refusal), std::wstring::npos) << WideToUtf8(result);
    EXPECT_NE(log.find(WideToUtf8(L"songs.csv 를 쓰지 못함 - " + refusal)), std::string::npos) << log;
    EXPECT_EQ(SystemFile(L"songs.csv"), old);
    EXPECT_EQ(GetSongCount(), 10);
    EXPECT_EQ(LoadAppliedPostIds(), AppliedPostSet{});  // the post is fetched again by the next run
  }
}

TEST(SongUpdate, ACatalogueWithoutAReadableSongIsCopiedBeforeTheMergesChangeIt) {
  // One post brings its songs' catalogue rows, the next only the song files, whose rows are built
  // from the song text at the end of the run.
  const std::string header(kSongsCsvHeader);
  const std::string withRows =
      Encrypt(MakeZip({{"P0501.MID", "midi"}, {"songs.csv", header + "\n" + CsvRow(501, "new") + "\n"}}));
  const std::string withText = Encrypt(MakeZip({{"P0502.MID", "midi"}, {"P0502.txt", "502\nTitle\n"}}));
  std::vector<CatalogueForm> forms = UnreadableCatalogueForms({header, CsvRow(100, "old")});
  forms.push_back({"every MIDI file missing", header + "\n" + CsvRow(100, "old") + "\n"});
  for (const CatalogueForm& form : forms) {
    const bool kept = form.what != std::string_view("every MIDI file missing");
    TempRoot root;
    plat::WriteFileAtomic(plat::RealPath(L"C:/tavelo/system/songs.csv"), form.bytes);
    StandInBoard board({{1, "2026-02-01", "file", withRows}, {2, "2026-02-02", "file", withText}});
    WriteAccount("mb_id=a\nmb_pw=b\n");
    PostsOf([] { CheckAndApplySongUpdate(false); });
    const std::wstring result = SongUpdateResultText();
    EXPECT_EQ(result.find(L"[신곡 업데이트 완료] 2건 받음"), 0u) << form.what << WideToUtf8(result);
    EXPECT_EQ(ListedSongNumbers(), (std::vector<int>{501, 502})) << form.what;
    EXPECT_EQ(KeptCatalogueCopies(root.path() / "system"), kept ? 1 : 0) << form.what;
    if (kept) {
      EXPECT_EQ(SystemFile(L"songs.csv.refused"), form.bytes) << form.what;
    } else {
      EXPECT_TRUE(SystemFile(L"songs.csv").starts_with(form.bytes)) << form.what;  // its row stays
    }
  }
}

namespace {

// The songs each post of the ended-run table brings: post 9 five songs and post 11 two hundred,
// both without songs.csv (so their rows are made in the batch that post 11 takes past 200), post 10
// three with songs.csv, post 12 two without it (made at the end).
std::map<int, std::vector<int>> EndedRunSongs() {
  std::map<int, std::vector<int>> songs;
  auto add = [&](int post, int first, int count) {
    for (int n = first; n < first + count; ++n) songs[post].push_back(n);
  };
  add(9, 70000, 5);
  add(10, 71000, 3);
  add(11, 72000, 200);
  add(12, 73000, 2);
  return songs;
}

std::vector<BoardPost> EndedRunPosts() {
  const std::string header(kSongsCsvHeader);
  std::vector<BoardPost> posts;
  for (const auto& [post, songs] : EndedRunSongs()) {
    std::vector<TestZipEntry> entries;
    std::string rows = header + "\r\n";
    for (int n : songs) {
      entries.push_back({"P" + std::to_string(n) + ".MID", "MThd-" + std::to_string(n)});
      if (post == 10) rows += CsvRow(n, "csv " + std::to_string(n)) + "\r\n";
      else entries.push_back({"P" + std::to_string(n) + ".txt", std::to_string(n) + "\nText " + std::to_string(n) + "\n"});
    }
    if (post == 10) entries.push_back({"songs.csv", rows});
    posts.push_back({post, std::string(post < 10 ? "2026-05-0" : "2026-05-") + std::to_string(post), "file",
                     Encrypt(MakeZip(entries))});
  }
  return posts;
}

// The song numbers songs.csv has rows for.
std::set<int> CatalogueSongs() {
  std::set<int> keys;
  bool header = true;
  ForEachTextLine(SystemFile(L"songs.csv"), [&](std::string_view line) {
    if (std::exchange(header, false) || line.empty()) return;
    keys.insert(LeadingInt(line.substr(0, line.find(',')), true));
  });
  return keys;
}

// The numbers of the song files in the system folder.
std::set<int> SongFilesThatCame(const fs::path& root) {
  std::set<int> numbers;
  for (const auto& e : fs::directory_iterator(root / "system")) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("P") && name.ends_with(".MID")) numbers.insert(LeadingInt(name.substr(1), true));
  }
  return numbers;
}

}  // namespace

TEST(SongUpdate, ARunEndedAroundEachWriteOfTheCatalogueLeavesNoSongUnlisted) {
  // The run ends (as a kill would end it: nothing of its own clean-up runs) before and after each
  // write of songs.csv and in the middle of a package's files. Every post it recorded has its
  // songs' rows by then; the next start and update list every song whose files came.
  const struct {
    const char* step;
    int index;
  } cases[] = {
      {"merge", 10}, {"merged", 10}, {"file", 100}, {"batch", 11}, {"batched", 11}, {"rest", 0}, {"rested", 0},
  };
  const std::map<int, std::vector<int>> songs = EndedRunSongs();
  std::set<int> everySong;
  for (const auto& [post, numbers] : songs) everySong.insert(numbers.begin(), numbers.end());
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const auto& c : cases) {
    const std::string what = std::string(c.step) + " " + std::to_string(c.index);
    TempRoot root;
    plat::WriteFileAtomic(root.path() / "system" / "songs.csv", std::string(kSongsCsvHeader) + "\n");
    StandInBoard board(EndedRunPosts());
    WriteAccount("mb_id=a\nmb_pw=b\n");
    EXPECT_EXIT(
        {
          SetLibraryChangeStepHookForTest([&c](std::string_view step, int index) {
            if (step == c.step && index == c.index) std::_Exit(9);
          });
          PostsOf([] { CheckAndApplySongUpdate(false); });
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(9), "")
        << what;

    // What the ended run recorded as applied, by either record, has its rows.
    const std::set<int> listed = CatalogueSongs();
    const int lastRecorded = LeadingInt(SystemFile(L"song_update.cfg"), true);
    const AppliedPostSet recorded = LoadAppliedPostIds();
    for (const auto& [post, numbers] : songs) {
      if (!recorded.count(post) && post > lastRecorded) continue;
      for (int n : numbers) EXPECT_TRUE(listed.count(n)) << what << ": post " << post << " recorded, song " << n << " unlisted";
    }

    RecoverLibraryChange();
    LoadSongDb();
    PostsOf([] { CheckAndApplySongUpdate(false); });
    const std::set<int> came = SongFilesThatCame(root.path());
    EXPECT_EQ(came, everySong) << what;
    EXPECT_EQ(CatalogueSongs(), came) << what;
    const std::vector<int> shown = ListedSongNumbers();
    EXPECT_EQ(std::set<int>(shown.begin(), shown.end()), came) << what;
    EXPECT_EQ(LoadAppliedPostIds(), (AppliedPostSet{9, 10, 11, 12})) << what;
    EXPECT_EQ(SystemFile(L"song_update.cfg"), "12") << what;
  }
}
