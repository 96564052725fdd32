#include "platform/browser_temp.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr char kPrefix[] = "tvb-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
constexpr size_t kRandomLength = 6;  // mkdtemp's XXXXXX

// The longest folder the browser can take as its TMPDIR: Chromium puts its socket at
// <TMPDIR>/org.chromium.Chromium.XXXXXX/SingletonSocket (45 bytes more), and a Unix socket path
// longer than 107 bytes makes it end at once.
constexpr size_t kMaxFolderBytes = 107 - 45;

// Where the folders go, the first that serves first: TMPDIR (absolute only), then /tmp.
std::vector<std::string> Bases() {
  std::vector<std::string> bases;
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') {
    std::string base = t;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    bases.push_back(base);
  }
  if (bases.empty() || bases[0] != "/tmp") bases.push_back("/tmp");
  return bases;
}

// The program that made a folder of that name, 0 when the name is not one of ours.
pid_t OwnerOf(const std::string& name) {
  if (name.compare(0, kPrefixLength, kPrefix) != 0) return 0;
  const size_t dash = name.find('-', kPrefixLength);
  if (dash == std::string::npos || dash == kPrefixLength || dash > kPrefixLength + 7 ||
      name.size() != dash + 1 + kRandomLength)
    return 0;
  pid_t pid = 0;
  for (size_t i = kPrefixLength; i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

void ClearLeftIn(const std::vector<std::string>& bases) {
  const pid_t self = ::getpid();
  for (const std::string& base : bases) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const pid_t owner = OwnerOf(name);
      if (owner <= 0 || owner == self) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
      if (!ProcessGone(owner)) continue;
      std::error_code removed;
      fs::remove_all(it->path(), removed);
    }
  }
}

}  // namespace

fs::path MakeBrowserTempFolder() {
  static std::once_flag cleared;
  std::call_once(cleared, [] {
    try {
      std::thread(ClearLeftIn, Bases()).detach();
    } catch (...) {
      // without a thread they wait for the next start
    }
  });
  const std::string name = std::string(kPrefix) + std::to_string(::getpid()) + "-XXXXXX";
  for (const std::string& base : Bases()) {
    std::string folder = base + "/" + name;
    if (folder.size() > kMaxFolderBytes) continue;
    if (::mkdtemp(folder.data())) return folder;
  }
  return {};
}

void RemoveBrowserTempFolder(const fs::path& folder) {
  if (folder.empty() || !OwnerOf(folder.filename().string())) return;
  std::error_code ec;
  fs::remove_all(folder, ec);  // links inside are removed, never followed
}

void ClearLeftBrowserTempFolders() { ClearLeftIn(Bases()); }

std::vector<std::string> EnvironmentWithTmpdir(const fs::path& folder) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    if (!folder.empty() && std::strncmp(*e, "TMPDIR=", 7) == 0) continue;
    env.emplace_back(*e);
  }
  if (!folder.empty()) env.push_back("TMPDIR=" + folder.string());
  return env;
}

}  // namespace plat
