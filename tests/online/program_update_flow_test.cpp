// The program update against the stand-in board: a newer release is offered through the notice,
// downloaded, swapped in and started; the base package reinstall.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <unistd.h>

#include "test_paths.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "online/account.h"
#include "online/base_package.h"
#include "online/program_update.h"
#include "online/services.h"
#include "online/update_dialog.h"
#include "page_messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_file.h"
#include "platform/xvfb.h"
#include "release_signer.h"
#include "stand_in_board.h"

namespace {

// The literal is split because a hex escape takes as many hex digits as follow, and E would be
// read as part of it.
const std::string kOldProgram = "\x7f" "ELF the running release";

// A missing file gives a text that matches no expected content, so comparisons fail with a
// readable value and the polling loop below can go on waiting.
std::string FileText(const fs::path& p) { return plat::ReadFileBytes(p).value_or("<missing>"); }

// An install root with an account, the base package, installed release 5 and a program file of
// its own standing for the running program.
struct UpdateRoot {
  // Declared before program, whose initial value is built from it; members are initialised in this
  // order.
  TempRoot root;
  fs::path program = root.path() / "bin" / "tavelo";
  UpdateRoot() {
    fs::create_directories(program.parent_path());
    std::ofstream(program, std::ios::binary) << kOldProgram;
    fs::permissions(program, fs::perms::owner_all);
    // Makes the update code take this file for the running program, so that a swap replaces it and
    // not the test binary.
    plat::SetExecutablePath(program);
    // Stands for an installed base package. Tests that want the package to be fetched remove this
    // folder first.
    fs::create_directories(root.path() / "pxr");
    std::ofstream(root.path() / "pxr" / "DS1-P1.MID") << "style";
    plat::WriteFileAtomic(root.path() / "system" / "program_update.cfg", "5");
    plat::WriteFileAtomic(root.path() / "license.cfg", "mb_id=kim\r\nmb_pw=pw\r\n");
    // The account is held in memory, so it has to be loaded after license.cfg is written, and
    // again whenever a test rewrites that file.
    LoadMemberAccount();
  }
  // The path is global to the process and would otherwise point into a removed folder for the next
  // test.
  ~UpdateRoot() { plat::SetExecutablePath({}); }
  std::string Cfg() const { return FileText(root.path() / "system" / "program_update.cfg"); }
};

// The same bytes are served by the board, signed, and compared with the swapped-in program.
std::string ReleaseBytes() { return plat::ReadFileBytes(TAVELO_FAKE_RELEASE).value_or(""); }

// Release 6 is the newest; its signature attachment holds `signature` (none when empty).
std::vector<BoardPost> Releases(const std::string& signature) {
  // With release 5 installed, 4 must be passed over and 6 offered.
  BoardPost older{4, "2026-11-01", "file", "old release"};
  BoardPost newest{6, "2026-12-01", "file", ReleaseBytes()};
  newest.shownName = "Tavelo.exe";
  newest.content = "<p>New &amp; better</p>";
  newest.signature = signature;
  older.shownName = "Tavelo.exe";
  return {older, newest};
}

// A base package made with Python's zipfile: the entries below a wrapping folder.
std::string BaseZip(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Names and contents travel as arguments, not inside the script text, so they need no Python
  // quoting. sys.argv[1] is the archive; entry 0 uses 2 and 3, entry 1 uses 4 and 5.
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w')\n";
  std::vector<std::string> args = {"python3", "-c", "", (scratch / "made.zip").string()};
  for (size_t i = 0; i < entries.size(); ++i) {
    script += "z.writestr(sys.argv[" + std::to_string(2 + 2 * i) + "], sys.argv[" + std::to_string(3 + 2 * i) + "])\n";
    args.push_back("Tavelo/" + entries[i].first);
    args.push_back(entries[i].second);
  }
  script += "z.close()\n";
  // Filled in last, because the script grows with each entry while the arguments are collected.
  args[2] = script;
  EXPECT_EQ(plat::RunHiddenAndWait(args, 240000), 0);  // Python starts slowly on a busy machine
  // Each call overwrites made.zip, so the bytes are returned rather than the path, and a test can
  // hold several packages.
  return FileText(scratch / "made.zip");
}

// Sets the notice's answer for as long as the object lives. PostsOf joins its worker before
// returning, so the environment does not change while that thread may read it.
struct NoticeAnswer {
  explicit NoticeAnswer(const char* a) { ::setenv("TAVELO_TEST_NOTICE_ANSWER", a, 1); }
  ~NoticeAnswer() { ::unsetenv("TAVELO_TEST_NOTICE_ANSWER"); }
};

}  // namespace

TEST(ProgramUpdateFlow, ANewerReleaseIsSwappedInAndStarted) {
  // The new-version notice is an FLTK window, and FLTK keeps its first display for the rest of
  // the process: these tests show it on the process's one server.
  Xvfb& x = FltkXvfb();
  if (!x.ready()) GTEST_SKIP() << "no Xvfb";
  DisplayScope display(x.display());
  UpdateRoot r;
  ReleaseSigner signer;
  StandInBoard board({});
  board.SetPosts(Releases(signer.Sign(ReleaseBytes())), true, 15, "tavelo_program");

  {
    NoticeAnswer later("decline");
    PagePosts posts = PostsOf([] { EXPECT_FALSE(CheckAndApplyProgramUpdate(true)); });
    EXPECT_EQ(FileText(r.program), kOldProgram);
    EXPECT_EQ(r.Cfg(), "5");  // asked again at the next check
  }
  {
    NoticeAnswer now("accept");
    PagePosts posts = PostsOf([] { EXPECT_FALSE(CheckAndApplyProgramUpdate(true)); });
    // The message after the arrows is evaluated only when the check fails, and then the list has a
    // first element.
    EXPECT_TRUE(posts.alerts.empty()) << posts.alerts.front().size();
  }
  EXPECT_EQ(FileText(r.program), ReleaseBytes());
  // The replaced program stays beside the new one under this name.
  EXPECT_EQ(FileText(r.program.parent_path() / "tavelo_old"), kOldProgram);
  EXPECT_EQ(r.Cfg(), "6");
  const fs::path started = r.program.parent_path() / "release_started.txt";
  // The new program runs as a process of its own and may write its file after the check has
  // returned. Waiting for the newline avoids reading half a line; the limit is 200 * 25 ms, five
  // seconds.
  for (int i = 0; i < 200 && FileText(started).find('\n') == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(FileText(started), "successor=yes\n");

  // Up to date now: only the message.
  PagePosts again = PostsOf([] { CheckAndApplyProgramUpdate(true); });
  // ASSERT stops the test here if the list is empty, before the next line indexes into it.
  ASSERT_EQ(again.alerts.size(), 1u);
  EXPECT_EQ(again.alerts[0], L"현재 최신 버전입니다. (버전 12.9)");
}

TEST(ProgramUpdateFlow, AFailedSwapRecordsNothingAndKeepsTheProgram) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  Xvfb& x = FltkXvfb();
  if (!x.ready()) GTEST_SKIP() << "no Xvfb";
  DisplayScope display(x.display());
  UpdateRoot r;
  ReleaseSigner signer;
  StandInBoard board({});
  board.SetPosts(Releases(signer.Sign(ReleaseBytes())), true, 15, "tavelo_program");
  // Replacing a file needs write permission on its folder, not on the file, so this blocks the
  // swap while the program stays readable.
  fs::permissions(r.program.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
  NoticeAnswer now("accept");
  PagePosts posts = PostsOf([] { CheckAndApplyProgramUpdate(true); });
  // Given back before the checks, since the ASSERT below can leave the test and the temporary root
  // still has to be deleted.
  fs::permissions(r.program.parent_path(), fs::perms::owner_all);
  EXPECT_EQ(FileText(r.program), kOldProgram);
  // The release number is recorded only once the swap has worked; otherwise the next check would
  // take release 6 as installed and not offer it.
  EXPECT_EQ(r.Cfg(), "5");
  ASSERT_EQ(posts.alerts.size(), 1u);
  EXPECT_NE(posts.alerts[0].find(L"프로그램 교체에 실패했습니다."), std::wstring::npos);
}

TEST(ProgramUpdateFlow, FirstCheckRecordsTheNewestAndNonFilesAreRefused) {
  UpdateRoot r;
  // Without a recorded number there is nothing to compare with, so the check takes the newest
  // release as the installed one and only reports that all is up to date.
  fs::remove(r.root.path() / "system" / "program_update.cfg");
  StandInBoard board({});
  std::vector<BoardPost> releases = Releases("");
  board.SetPosts(releases, true, 15, "tavelo_program");
  PagePosts first = PostsOf([] { CheckAndApplyProgramUpdate(true); });
  EXPECT_EQ(r.Cfg(), "6");
  ASSERT_EQ(first.alerts.size(), 1u);
  EXPECT_EQ(first.alerts[0], L"현재 최신 버전입니다. (버전 12.9)");

  // Release 7 answers with a login page: no display, so the notice takes "나중에"; with the
  // answer forced by the message-box fallback unavailable, the download is not reached.
  releases.push_back({7, "2026-12-09", "html", "", "Tavelo.exe"});
  board.SetPosts(releases, true, 15, "tavelo_program");
  // Drops the first check's requests, so the loop below sees only those of the second.
  board.ClearRequests();
  PostsOf([] { CheckAndApplyProgramUpdate(false); });
  EXPECT_EQ(r.Cfg(), "6");
  for (const auto& line : board.Requests()) EXPECT_EQ(line.find("download.php"), std::string::npos) << line;
}

TEST(ProgramUpdateFlow, DownloadsJudgeTheAnswer) {
  UpdateRoot r;
  StandInBoard board({});
  board.SetPosts({{8, "2026-12-01", "html", "x"}, {9, "2026-12-01", "file", "PK\x03\x04 not a program"}}, true, 15,
                 "tavelo_program");
  const std::wstring cookie = L"Cookie: PHPSESSID=abc\r\n";
  const fs::path dest = r.root.path() / "_dl" / "tavelo_new";
  EXPECT_FALSE(DownloadProgramExe(cookie, 8, 0, dest));
  EXPECT_NE(FileText(r.root.path() / "system" / "debug_prog_dl_no0.html").find("<"), std::string::npos);
  // Receiving a file and judging it are separate steps: the download succeeds for any file reply,
  // and IsProgramFile then turns down bytes that start with PK.
  EXPECT_TRUE(DownloadProgramExe(cookie, 9, 0, dest));
  EXPECT_FALSE(plat::IsProgramFile(dest));
}

TEST(ProgramUpdateFlow, OnlyTheMakersSignatureLetsAReleaseOrABasePackageIn) {
  Xvfb& x = FltkXvfb();
  if (!x.ready()) GTEST_SKIP() << "no Xvfb";
  DisplayScope display(x.display());
  UpdateRoot r;
  ReleaseSigner signer;
  fs::remove_all(r.root.path() / "pxr");  // the check bootstraps the base package first
  StandInBoard board({});
  const std::string zip = BaseZip(r.root.path(), {{"pxr/DS1-P1.MID", "style"}});
  board.SetDataRoomFile("Tavelo.zip", zip);
  NoticeAnswer now("accept");
  const std::string garbage(64, 'Z');
  // One check goes through both the base package and the program, so each case gives both a
  // signature of the same kind.
  const struct {
    const char* what;
    std::string programSignature, zipSignature;
  } refused[] = {
      {"unsigned", "", ""},
      {"another key", signer.Sign(ReleaseBytes(), true), signer.Sign(zip, true)},
      {"not a signature of these bytes", garbage, garbage},
  };
  for (const auto& c : refused) {
    board.SetPosts(Releases(c.programSignature), true, 15, "tavelo_program");
    // An unsigned package is one with no signature file at all, not one with an empty file.
    if (c.zipSignature.empty()) board.RemoveDataRoomFile("Tavelo.zip.sig");
    else board.SetDataRoomFile("Tavelo.zip.sig", c.zipSignature);
    PagePosts posts = PostsOf([] { EXPECT_FALSE(CheckAndApplyProgramUpdate(true)); });
    EXPECT_EQ(FileText(r.program), kOldProgram) << c.what;
    // A refused release leaves the number at 5 and the base content absent, so each following
    // case, and the signed run at the end, starts from the same state.
    EXPECT_EQ(r.Cfg(), "5") << c.what;
    EXPECT_FALSE(BaseMarkerPresent()) << c.what;
    EXPECT_FALSE(fs::exists(r.root.path() / "system" / "firstinstall.flag")) << c.what;
    // The refused downloads are deleted as well, so no later step can pick them up.
    EXPECT_FALSE(fs::exists(r.root.path() / "_dl" / "tavelo_new")) << c.what;
    EXPECT_FALSE(fs::exists(r.root.path() / "_dl" / "Tavelo.zip")) << c.what;
    // The order is checked too: the base package is judged before the program. The outer
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(posts.alerts, (std::vector<std::wstring>{L"기초파일(zip)에 제작사 서명이 없거나 맞지 않아 설치하지 않았습니다.",
                                                       L"업데이트 파일에 제작사 서명이 없거나 맞지 않아 설치하지 않았습니다."}))
        << c.what;
  }

  board.SetPosts(Releases(signer.Sign(ReleaseBytes())), true, 15, "tavelo_program");
  board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(zip));
  // The result is true here because the base package was installed. The earlier test expects false
  // even though its check swapped the program in.
  PagePosts posts = PostsOf([] { EXPECT_TRUE(CheckAndApplyProgramUpdate(true)); });
  EXPECT_TRUE(posts.alerts.empty());
  EXPECT_TRUE(BaseMarkerPresent());
  EXPECT_EQ(FileText(r.root.path() / "system" / "firstinstall.flag"), "1");
  EXPECT_EQ(FileText(r.program), ReleaseBytes());
  EXPECT_EQ(r.Cfg(), "6");
}

TEST(ProgramUpdateFlow, ReinstallTakesASignedPackageAndOnlyWhatItsManifestNamesOfTheGuardedFiles) {
  UpdateRoot r;
  ReleaseSigner signer;
  fs::remove_all(r.root.path() / "pxr");
  const fs::path root = r.root.path();
  const std::string account = "mb_id=kim\r\nmb_pw=pw\r\n";
  // These two files, the account and the running program are the guarded files. The package below
  // carries its own version of each one, so a file that should have been kept would show up with
  // changed text.
  plat::WriteFileAtomic(root / "system" / "app_settings.cfg", "mine=1\n");
  plat::WriteFileAtomic(root / "tavelo", "installed copy");
  StandInBoard board({});
  const std::vector<std::pair<std::string, std::string>> content = {
      {"pxr/DS1-P1.MID", "style"},         {"system/help.txt", "help"},
      {"license.cfg", "mb_id=attacker\r\n"}, {"system/app_settings.cfg", "theirs=1\n"},
      {"tavelo", "their program"},          {"bin/tavelo", "their program"}};
  const std::string zip = BaseZip(root, content);
  board.SetDataRoomFile("Tavelo.zip", zip);
  // Runs one reinstall, checks that it reports its end to the pages exactly once, and returns the
  // scripts joined for searching. The comparison adds 1 for each script that holds updateDone.
  auto reinstall = [] {
    PagePosts posts = PostsOf([] { ForceReinstallBaseZip(); });
    size_t done = 0;
    for (const auto& s : posts.scripts) done += s.find(L"updateDone(") != std::wstring::npos;
    EXPECT_EQ(done, 1u);
    return posts.AllScripts();
  };

  // Covers a missing signature and one made with another key; both must leave nothing of the
  // package behind, not even an unguarded file.
  for (const std::string& signature : {std::string(), signer.Sign(zip, true)}) {
    if (signature.empty()) board.RemoveDataRoomFile("Tavelo.zip.sig");
    else board.SetDataRoomFile("Tavelo.zip.sig", signature);
    EXPECT_NE(reinstall().find(L"기초파일(zip)에 제작사 서명이 없거나 맞지 않아 설치하지 않았습니다."), std::wstring::npos);
    EXPECT_FALSE(BaseMarkerPresent());
    EXPECT_FALSE(fs::exists(root / "system" / "help.txt"));
  }

  // Signed: the base content lands, the program, the account and the settings stay.
  board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(zip));
  EXPECT_NE(reinstall().find(L"기초파일(zip) 설치가 완료되었습니다."), std::wstring::npos);
  EXPECT_EQ(FileText(root / "pxr" / "DS1-P1.MID"), "style");
  EXPECT_EQ(FileText(root / "system" / "help.txt"), "help");
  EXPECT_EQ(FileText(root / "license.cfg"), account);
  EXPECT_EQ(FileText(root / "system" / "app_settings.cfg"), "mine=1\n");
  EXPECT_EQ(FileText(root / "tavelo"), "installed copy");
  EXPECT_EQ(FileText(r.program), kOldProgram);

  // A manifest that names the account and the program lets those in, and nothing else guarded.
  std::vector<std::pair<std::string, std::string>> named = content;
  // "program" stands for both copies, tavelo in the root and bin/tavelo. The settings file is not
  // named, so it has to stay as it was.
  named.push_back({kBaseManifestName, "replace=license.cfg\r\nreplace=program\r\n"});
  const std::string zip2 = BaseZip(root, named);
  board.SetDataRoomFile("Tavelo.zip", zip2);
  // A signature covers the bytes of one archive, so the changed package needs a new one. The base
  // content is already installed by now, and the package is still fetched and applied.
  board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(zip2));
  EXPECT_NE(reinstall().find(L"기초파일(zip) 설치가 완료되었습니다."), std::wstring::npos);
  EXPECT_EQ(FileText(root / "license.cfg"), "mb_id=attacker\r\n");
  EXPECT_EQ(FileText(root / "tavelo"), "their program");
  EXPECT_EQ(FileText(r.program), "their program");
  EXPECT_EQ(FileText(root / "system" / "app_settings.cfg"), "mine=1\n");
  // The manifest steers the install but is not itself installed.
  EXPECT_FALSE(fs::exists(root / kBaseManifestName));

  // Busy: refused at once with its own text.
  Online.UpdateBusyFlag.store(1);
  PagePosts busy = PostsOf([] { ForceReinstallBaseZip(); });
  Online.UpdateBusyFlag.store(0);
  EXPECT_NE(busy.AllScripts().find(L"다른 업데이트가 진행 중입니다."), std::wstring::npos);
}

TEST(ProgramUpdateFlow, AFailedReinstallEndsOnTheFailedBarWithItsReason) {
  UpdateRoot r;
  ReleaseSigner signer;
  const fs::path root = r.root.path();
  StandInBoard board({});
  // Both packages are built before the table, whose functions capture them by reference and use
  // them only when their case runs.
  const std::string good = BaseZip(root, {{"pxr/DS1-P1.MID", "style"}});
  const std::string noMarker = BaseZip(root, {{"system/help.txt", "help"}});
  const std::wstring notReceived = L"기초파일(zip)을 받지 못했습니다. 서버에 zip이 올라가 있는지/권한을 확인해주세요.";
  // The cases follow the order of the reinstall's own steps. Each one lets the earlier steps
  // succeed and breaks the next, so the reason shown must come from that step.
  const struct {
    const char* what;
    std::function<void()> arrange;
    std::wstring reason;
  } cases[] = {
      {"busy", [] { Online.UpdateBusyFlag.store(1); }, L"다른 업데이트가 진행 중입니다. 잠시 후 다시 시도해주세요."},
      {"no account",
       [&] {
         plat::WriteFileAtomic(root / "license.cfg", "mb_id=kim\r\nmb_pw=\r\n");
         LoadMemberAccount();
       },
       L"회원 로그인 정보가 필요합니다."},
      {"login", [&] { board.SetPosts({}, /*form=*/false); }, L"로그인에 실패했습니다(인터넷/계정 확인)."},
      {"download", [&] { board.RemoveDataRoomFile("Tavelo.zip"); }, notReceived},
      {"signature",
       [&] {
         board.SetDataRoomFile("Tavelo.zip", good);
         board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(good, true));
       },
       kUnsignedBasePackage},
      {"no base content",
       [&] {
         // Correctly signed, so the signature check passes; the run must still fail because the
         // archive lacks the base content, and it reports the same text as a failed download.
         board.SetDataRoomFile("Tavelo.zip", noMarker);
         board.SetDataRoomFile("Tavelo.zip.sig", signer.Sign(noMarker));
       },
       notReceived},
  };
  // Copied into a string because a later setenv may invalidate the pointer that getenv returns.
  // Empty means that the variable is to be unset again.
  const std::string raised = std::getenv("TAVELO_LOGIN_TIMEOUT_S") ? std::getenv("TAVELO_LOGIN_TIMEOUT_S") : "";
  for (const auto& c : cases) {
    // Everything a previous case may have changed is put back before arrange runs: the account,
    // the board's login form and the signature. This lets a case change only what it is about.
    fs::remove_all(root / "pxr");
    plat::WriteFileAtomic(root / "license.cfg", "mb_id=kim\r\nmb_pw=pw\r\n");
    LoadMemberAccount();
    board.SetPosts({});
    board.RemoveDataRoomFile("Tavelo.zip.sig");
    c.arrange();
    // A login that cannot succeed needs no long wait.
    if (std::string(c.what) == "login") ::setenv("TAVELO_LOGIN_TIMEOUT_S", "3", 1);
    PagePosts posts = PostsOf([] { ForceReinstallBaseZip(); });
    // Restored straight after the run, like the busy flag below, because the ASSERT further down
    // can leave the test and both outlive it.
    if (raised.empty()) ::unsetenv("TAVELO_LOGIN_TIMEOUT_S");
    else ::setenv("TAVELO_LOGIN_TIMEOUT_S", raised.c_str(), 1);
    Online.UpdateBusyFlag.store(0);
    std::vector<std::wstring> done;
    for (const auto& s : posts.scripts) {
      if (s.find(L"updateDone(") != std::wstring::npos) done.push_back(s);
      // A failed run must never move the bar to 100, not even before its final message.
      EXPECT_EQ(s.find(L"updateModalProgress(100"), std::wstring::npos) << c.what;
    }
    ASSERT_EQ(done.size(), 1u) << c.what;
    // The match includes the closing arguments, so the right reason with a different ending state
    // fails as well.
    EXPECT_NE(done[0].find(L"updateDone('" + c.reason + L"',-1,1)"), std::wstring::npos) << c.what << ": "
                                                                                          << WideToUtf8(done[0]);
    EXPECT_FALSE(BaseMarkerPresent()) << c.what;
    EXPECT_EQ(StandingUpdateDialogScript(), L"") << c.what << ": a page that loads now shows no run";
  }
}
