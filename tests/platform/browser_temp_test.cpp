// Each browser's own TMPDIR folder: where it is made, and which folders a start clears.
#include "platform/browser_temp.h"
#include "platform/process.h"

#include <gtest/gtest.h>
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
  };
  for (const auto& c : cases) {
    fs::create_directories(tmp / c.name / "org.chromium.Chromium.q1w2e3");
    std::ofstream(tmp / c.name / "org.chromium.Chromium.q1w2e3" / "SingletonCookie") << "x";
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
}
