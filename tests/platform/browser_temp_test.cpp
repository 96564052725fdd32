// Each browser's own TMPDIR folder: where it is made, and which folders a start clears.
#include "platform/browser_temp.h"
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// TMPDIR set for one test, as it was afterwards.
struct TmpdirFor {
  std::string before;
  bool had = false;
  explicit TmpdirFor(const std::string& value) {
    if (const char* t = std::getenv("TMPDIR")) {
      had = true;
      before = t;
    }
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpdirFor() {
    if (had) ::setenv("TMPDIR", before.c_str(), 1);
    else ::unsetenv("TMPDIR");
  }
};

struct Scratch {
  fs::path dir;
  Scratch() {
    std::string path = "/tmp/tv-bt-XXXXXX";
    if (::mkdtemp(path.data())) dir = path;
  }
  ~Scratch() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

// The id of a process that has ended.
pid_t GonePid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

// When a process started, as a folder's name holds it.
std::string StartInName(unsigned long long ticks) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%llx", ticks);
  return hex;
}

}  // namespace

TEST(BrowserTempFolder, IsMadeUnderTmpdirWhenTheBrowsersSocketFitsElseUnderTmp) {
  const Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const std::string prefix = "tvb-" + std::to_string(::getpid()) + "-";
  // The name says when this program started, which tells it from a later one given its id again.
  const auto started = plat::ProcessStartTicks(::getpid());
  ASSERT_TRUE(started);
  const std::string named = prefix + StartInName(*started) + "-";
  struct Case {
    const char* name;
    fs::path tmpdir;
    bool inside;  // made inside it
  } cases[] = {
      {"Korean letters and a space", scratch.dir / "노래 방", true},
      {"a trailing slash", scratch.dir / "노래 방/", true},
      {"too long for the socket", scratch.dir / std::string(40, 'a'), false},
      {"not there", scratch.dir / "없음", false},
  };
  fs::create_directories(cases[0].tmpdir);
  fs::create_directories(cases[2].tmpdir);
  for (const auto& c : cases) {
    const TmpdirFor tmpdir(c.tmpdir.string());
    const fs::path folder = plat::MakeBrowserTempFolder();
    ASSERT_FALSE(folder.empty()) << c.name;
    EXPECT_TRUE(fs::is_directory(folder)) << c.name;
    EXPECT_EQ(folder.filename().string().rfind(prefix, 0), 0u) << folder;
    EXPECT_EQ(folder.filename().string().rfind(named, 0), 0u) << folder;
    std::string base = c.tmpdir.string();
    while (base.back() == '/') base.pop_back();
    EXPECT_EQ(folder.parent_path().string(), c.inside ? base : "/tmp") << c.name;
    // The browser's socket folder and socket fit in a Unix socket path.
    EXPECT_LE(folder.string().size() + std::string("/org.chromium.Chromium.XXXXXX/SingletonSocket").size(), 107u)
        << c.name;
    const auto env = plat::EnvironmentWithTmpdir(folder);
    EXPECT_EQ(std::count(env.begin(), env.end(), "TMPDIR=" + folder.string()), 1) << c.name;
    EXPECT_EQ(std::count_if(env.begin(), env.end(), [](const std::string& e) { return e.rfind("TMPDIR=", 0) == 0; }), 1);
    std::ofstream(folder / "made by the browser") << "x";
    plat::RemoveBrowserTempFolder(folder);
    EXPECT_FALSE(fs::exists(folder)) << c.name;
  }
  // A folder that is not one of these is never removed.
  plat::RemoveBrowserTempFolder(cases[0].tmpdir);
  EXPECT_TRUE(fs::exists(cases[0].tmpdir));
}

TEST(BrowserTempFolder, AStartClearsOnlyTheFoldersOfProgramsThatHaveGone) {
  const Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const fs::path tmp = scratch.dir / "노래 방";
  fs::create_directories(tmp);
  const fs::path outside = scratch.dir / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "kept") << "x";
  const std::string gone = std::to_string(GonePid()), self = std::to_string(::getpid());
  const auto selfStart = plat::ProcessStartTicks(::getpid()), initStart = plat::ProcessStartTicks(1);
  ASSERT_TRUE(selfStart && initStart);
  struct Case {
    std::string name;
    bool cleared;
    bool held = false;  // another program, which lives, holds it locked
  } cases[] = {
      {"tvb-" + gone + "-aB3xYz", true},    // its program has gone
      {"tvb-" + self + "-aB3xYz", false},   // this program's own
      {"tvb-1-aB3xYz", false},              // a program that runs
      {"tvb-" + gone + "-aB3", false},      // not a name of ours
      {"tvb--aB3xYz", false},
      {"tvb-" + gone + "x-aB3xYz", false},
      {"other-" + gone + "-aB3xYz", false},
      // Names that say when their program started: an id in use again is told apart.
      {"tvb-" + self + "-" + StartInName(*selfStart) + "-aB3xYz", false},     // this program's own
      {"tvb-" + self + "-" + StartInName(*selfStart - 1) + "-aB3xYz", true},  // an earlier one with its id
      {"tvb-1-" + StartInName(*initStart) + "-aB3xYz", false},               // a program that runs
      {"tvb-1-" + StartInName(*initStart + 1) + "-aB3xYz", true},            // its id is another process's now
      {"tvb-" + gone + "-" + StartInName(*selfStart) + "-aB3xYz", true},     // its program has gone
      {"tvb-1-" + StartInName(*initStart) + "X-aB3xYz", false},              // not names of ours
      {"tvb-1--aB3xYz", false},
      {"tvb-1-" + std::string(17, 'a') + "-aB3xYz", false},
      // A program in another pid namespace that shares TMPDIR: its id and start mean nothing here.
      // While it runs, its lock keeps its folders; once it has gone, they are cleared as any other.
      {"tvb-1-" + StartInName(*initStart + 2) + "-cD4eFg", false, true},  // it is pid 1 there
      {"tvb-" + gone + "-" + StartInName(*selfStart) + "-cD4eFg", false, true},
      {"tvb-" + gone + "-cD4eFg", false, true},                           // named the older way
      {"tvb-1-" + StartInName(*initStart + 2) + "-hI5jKl", true},         // it has gone
  };
  std::vector<int> locks;
  for (const auto& c : cases) {
    fs::create_directories(tmp / c.name / "org.chromium.Chromium.q1w2e3");
    std::ofstream(tmp / c.name / "org.chromium.Chromium.q1w2e3" / "SingletonCookie") << "x";
    if (!c.held) continue;
    locks.push_back(::open((tmp / c.name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(::flock(locks.back(), LOCK_EX | LOCK_NB), 0) << c.name;
  }
  // A link of that name is not a folder of ours: it stays, and what it leads to.
  const fs::path link = tmp / ("tvb-" + gone + "-Lnk123");
  fs::create_directory_symlink(outside, link);
  {
    const TmpdirFor tmpdir(tmp.string());
    plat::ClearLeftBrowserTempFolders();
  }
  for (const auto& c : cases) EXPECT_EQ(fs::exists(tmp / c.name), !c.cleared) << c.name;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(outside / "kept"));
  for (const int fd : locks) ::close(fd);
}

// A program in a pid namespace of its own (a container) with the same TMPDIR: it is pid 1 there,
// its /proc its own. The folder it makes stays through a start's clearing here while it runs, and
// goes once it has ended without clearing it (as when killed). Needs root for the namespaces.
TEST(BrowserTempFolder, AFolderOfAProgramInAnotherPidNamespaceStaysWhileItRuns) {
  const Scratch scratch;
  ASSERT_FALSE(scratch.dir.empty());
  const fs::path tmp = scratch.dir / "노래 방";
  fs::create_directories(tmp);
  const TmpdirFor tmpdir(tmp.string());
  // This program's own start clears TMPDIR and /tmp once, here; the program made in the other
  // namespace is a copy of this one and does not clear them again from there.
  plat::RemoveBrowserTempFolder(plat::MakeBrowserTempFolder());
  int made[2], release[2];
  ASSERT_EQ(::pipe(made), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(made[0]);
    ::close(release[1]);
    if (::unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) ::_exit(77);
    const pid_t program = ::fork();
    if (program == 0) {
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("proc", "/proc", "proc", 0, nullptr) != 0)
        ::_exit(77);
      const std::string folder = plat::MakeBrowserTempFolder().string();
      (void)!::write(made[1], folder.data(), folder.size());
      ::close(made[1]);
      char c;
      (void)!::read(release[0], &c, 1);  // until the test lets it end
      ::_exit(0);
    }
    ::close(made[1]);
    ::close(release[0]);
    int status = 0;
    if (program < 0 || ::waitpid(program, &status, 0) != program) ::_exit(1);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  ::close(made[1]);
  ::close(release[0]);
  std::string folder;
  char buf[256];
  for (ssize_t n; (n = ::read(made[0], buf, sizeof buf)) > 0;) folder.append(buf, static_cast<size_t>(n));
  ::close(made[0]);
  auto end = [&] {
    ::close(release[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  if (folder.empty()) {
    const int code = end();
    if (code == 77) GTEST_SKIP() << "no pid namespace of its own here (not root)";
    FAIL() << "the program in the other namespace made no folder: " << code;
  }
  // Its name holds its id there.
  EXPECT_EQ(fs::path(folder).parent_path(), tmp);
  EXPECT_EQ(fs::path(folder).filename().string().rfind("tvb-1-", 0), 0u) << folder;
  plat::ClearLeftBrowserTempFolders();
  EXPECT_TRUE(fs::is_directory(folder)) << "cleared while its program runs: " << folder;
  EXPECT_EQ(end(), 0);
  plat::ClearLeftBrowserTempFolders();
  EXPECT_FALSE(fs::exists(folder)) << "left after its program ended: " << folder;
}
