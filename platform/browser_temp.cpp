#include "platform/browser_temp.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/process.h"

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

// The program that made a folder: its id and, in the names made since ids are told apart, when it
// started (clock ticks since boot, in hex): "tvb-<id>-<start>-XXXXXX". The older names,
// "tvb-<id>-XXXXXX", carry the id alone.
struct Owner {
  pid_t pid = 0;
  std::optional<unsigned long long> start;
};

// A run of 1 to `most` digits of that base, as a number; nothing for any other text.
std::optional<unsigned long long> Digits(std::string_view text, size_t most, int base) {
  if (text.empty() || text.size() > most) return std::nullopt;
  unsigned long long n = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    n = n * static_cast<unsigned>(base) + static_cast<unsigned>(d);
  }
  return n;
}

// The program that made a folder of that name; nothing when the name is not one of ours.
std::optional<Owner> OwnerOf(const std::string& name) {
  if (name.size() < kPrefixLength + 2 + kRandomLength || name.compare(0, kPrefixLength, kPrefix) != 0 ||
      name[name.size() - kRandomLength - 1] != '-')
    return std::nullopt;
  const std::string_view middle =
      std::string_view(name).substr(kPrefixLength, name.size() - kPrefixLength - kRandomLength - 1);
  const size_t dash = middle.find('-');
  const auto pid = Digits(middle.substr(0, dash), 7, 10);
  if (!pid || *pid == 0) return std::nullopt;
  Owner owner{static_cast<pid_t>(*pid), std::nullopt};
  if (dash != std::string_view::npos) {
    owner.start = Digits(middle.substr(dash + 1), 16, 16);
    if (!owner.start) return std::nullopt;
  }
  return owner;
}

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// When this program started, for the names of its folders (nothing when it cannot be read).
const std::optional<unsigned long long>& OwnStart() {
  static const std::optional<unsigned long long> start = ProcessStartTicks(::getpid());
  return start;
}

// The folder's program has ended. Its id alone cannot say so once ids have wrapped and another
// process has it: a folder whose name says when its program started is left over as well when the
// process with that id started at another time.
bool OwnerGone(const Owner& owner) {
  if (owner.pid == ::getpid() && (!owner.start || owner.start == OwnStart())) return false;  // this program's
  if (ProcessGone(owner.pid)) return true;
  if (!owner.start) return false;
  const std::optional<unsigned long long> live = ProcessStartTicks(owner.pid);
  return live && *live != *owner.start;
}

// A folder's lock: while a program holds it, the folder is in use, whatever its name says. Another
// program's id means nothing in this program's pid namespace (a container sharing TMPDIR): its
// lock tells. The lock goes with the program, however it ends.
int OpenFolder(const fs::path& folder) { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); }

enum class Lock { kTaken, kHeldElsewhere, kNone };
Lock TakeLock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::kTaken;
  return errno == EWOULDBLOCK ? Lock::kHeldElsewhere : Lock::kNone;  // kNone: a file system without locks
}

// The locks of this program's own folders, by folder, held until each folder is removed. Never
// destroyed: a browser's watcher may remove its folder while the process exits.
struct HeldLocks {
  std::mutex mu;
  std::map<std::string, int> fds;
};
HeldLocks& Held() {
  static auto* held = new HeldLocks;
  return *held;
}

void ClearLeftIn(const std::vector<std::string>& bases) {
  for (const std::string& base : bases) {
    std::error_code ec;
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
      const std::optional<Owner> owner = OwnerOf(it->path().filename().string());
      if (!owner) continue;
      struct stat st {};
      if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
      // Locked while it is judged and removed, so that a program making it just now makes another.
      const int fd = OpenFolder(it->path());
      if (fd < 0) continue;
      if (TakeLock(fd) != Lock::kHeldElsewhere && OwnerGone(*owner)) {
        std::error_code removed;
        fs::remove_all(it->path(), removed);
      }
      ::close(fd);
    }
  }
}

// Locks a folder just made. False when a start's clearing took it meanwhile (it holds the lock, or
// the folder has gone from under the name): the caller makes another.
bool HoldFolder(const std::string& folder) {
  const int fd = OpenFolder(folder);
  if (fd < 0) return false;
  const Lock lock = TakeLock(fd);
  struct stat opened {}, named {};
  const bool same = ::fstat(fd, &opened) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
                    opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  if (lock == Lock::kHeldElsewhere || !same) {
    if (same) ::rmdir(folder.c_str());  // still empty: it goes, however the clearing judges it
    ::close(fd);
    return false;
  }
  if (lock == Lock::kNone) {
    ::close(fd);  // known by its name alone, as folders were before they had locks
    return true;
  }
  std::lock_guard guard(Held().mu);
  Held().fds[folder] = fd;
  return true;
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
  std::string name = std::string(kPrefix) + std::to_string(::getpid()) + "-";
  if (const auto& start = OwnStart()) {
    char hex[20];
    std::snprintf(hex, sizeof hex, "%llx-", *start);
    name += hex;
  }
  name += "XXXXXX";
  for (const std::string& base : Bases()) {
    if (base.size() + 1 + name.size() > kMaxFolderBytes) continue;
    for (int attempt = 0; attempt < 3; ++attempt) {
      std::string folder = base + "/" + name;
      if (!::mkdtemp(folder.data())) break;
      if (HoldFolder(folder)) return folder;
    }
  }
  return {};
}

void RemoveBrowserTempFolder(const fs::path& folder) {
  if (folder.empty() || !OwnerOf(folder.filename().string())) return;
  std::error_code ec;
  fs::remove_all(folder, ec);  // links inside are removed, never followed
  std::lock_guard guard(Held().mu);
  if (auto it = Held().fds.find(folder.string()); it != Held().fds.end()) {
    ::close(it->second);
    Held().fds.erase(it);
  }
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
