#pragma once
// A window manager for a test's X server: started in a process group of its own, which the test
// ends as a whole (a session bus started with it goes too), and killed with the test's process.
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "test_paths.h"

namespace window_manager_detail {

// `path` as a value of a D-Bus address (bytes outside the plain set as %XX), itself fit for XML.
inline std::string BusAddressValue(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string value;
  for (const unsigned char c : path) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                       c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      value += static_cast<char>(c);
    } else {
      value += '%';
      value += kHex[c >> 4];
      value += kHex[c & 15];
    }
  }
  return value;
}

// A folder under TMPDIR holding the session bus configuration of tests/fixtures with the bus's
// socket in that folder, which goes with the manager. Returns the folder, empty on failure.
inline std::filesystem::path MakeBusFolder() {
  std::ifstream in(TAVELO_SOURCE_DIR "/tests/fixtures/session-bus.conf");
  std::string config{std::istreambuf_iterator<char>(in), {}};
  const size_t at = config.find("@BUS_DIR@", config.find("<busconfig>"));
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavelo-bus-XXXXXX";
  if (at == std::string::npos || !mkdtemp(pattern.data())) return {};
  const std::filesystem::path folder = pattern;
  config.replace(at, 9, BusAddressValue(folder.string()));
  std::ofstream out(folder / "session.conf");
  if (!(out << config).flush()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return {};
  }
  return folder;
}

}  // namespace window_manager_detail

// A window manager started from `argv` (a full program path first) on the display of DISPLAY, its
// error output dropped; it is ended with its group when this goes. One started under
// dbus-run-session gets a bus whose socket lives in a folder of its own, removed with it.
class WindowManagerProcess {
 public:
  explicit WindowManagerProcess(const std::vector<const char*>& argv) {
    std::vector<std::string> words(argv.begin(), argv.end());
    if (!words.empty() && std::filesystem::path(words[0]).filename() == "dbus-run-session") {
      bus_ = window_manager_detail::MakeBusFolder();
      if (!bus_.empty()) words.insert(words.begin() + 1, "--config-file=" + (bus_ / "session.conf").string());
    }
    std::vector<char*> args;
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (!freopen("/dev/null", "w", stderr)) _exit(126);
      execv(args[0], args.data());
      _exit(127);
    }
  }
  ~WindowManagerProcess() {
    if (pid_ > 0) {
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    if (!bus_.empty()) std::filesystem::remove_all(bus_, ignored);
  }
  WindowManagerProcess(const WindowManagerProcess&) = delete;
  WindowManagerProcess& operator=(const WindowManagerProcess&) = delete;

 private:
  std::filesystem::path bus_;
  pid_t pid_ = -1;
};
