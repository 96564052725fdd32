#include "platform/browser_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/browser_temp.h"
#include "platform/devtools_pipe.h"
#include "platform/display_probe.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/page_keeper.h"
#include "platform/process.h"
#include "platform/x_connection.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <utility>

namespace fs = std::filesystem;

namespace plat {
namespace {

pid_t ParentOf(pid_t pid) {
  auto stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return 0;
  size_t close = stat->rfind(')');  // the name may hold blanks and parentheses
  if (close == std::string::npos) return 0;
  char state = 0;
  int ppid = 0;
  if (std::sscanf(stat->c_str() + close + 1, " %c %d", &state, &ppid) != 2) return 0;
  return ppid;
}

bool IsOwnProcess(pid_t pid) {
  const pid_t self = ::getpid();
  for (int depth = 0; depth < 6 && pid > 1; ++depth) {
    if (pid == self) return true;
    pid = ParentOf(pid);
  }
  return false;
}

// The holder of the customer browser's window (0 when none): the window manager lists it in place
// of the browser's window.
std::atomic<unsigned long> heldFrame{0};
// The process group of the browser whose window is kept open (the customer's; 0 when none).
std::atomic<int> keptGroup{0};
// The empty window that stands in for a customer window without its page (0 when none).
std::atomic<unsigned long> emptyFrame{0};

// Whether the listed window `w` of process `pid` is the customer's: its holder, a window of the
// customer's browser, or the empty window in their place. It is not among the windows the program raises, minimises,
// sets full screen or hears activated: a click on it leaves the main window where it is.
bool IsCustomerWindow(Window w, long pid) {
  if (w == heldFrame.load() || w == emptyFrame.load()) return true;
  const int group = keptGroup.load();
  return group > 0 && pid > 0 && ::getpgid(static_cast<pid_t>(pid)) == group;
}

// Calls fn for every managed top-level window of our process family but the customer's.
bool ForEachOwnWindow(const std::function<void(Display*, Window)>& fn) {
  if (!DisplayAvailable()) return false;
  Display* dpy = x11::OpenDisplay();
  if (!dpy) return false;
  Window root = DefaultRootWindow(dpy);
  Atom clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  Atom wmPid = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool any = false;
  if (XGetWindowProperty(dpy, root, clientList, 0, 4096, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success && data && format == 32) {
    const std::vector<Window> listed(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
    XFree(data);
    std::vector<Window> windows, dialogs;
    for (Window w : listed) {
      unsigned char* pidData = nullptr;
      unsigned long n = 0;
      if (XGetWindowProperty(dpy, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                             &pidData) != Success || !pidData) continue;
      long pid = n == 1 ? *reinterpret_cast<long*>(pidData) : 0;
      XFree(pidData);
      if (pid > 0 && IsOwnProcess(static_cast<pid_t>(pid)) && !IsCustomerWindow(w, pid)) {
        // A dialog (transient for another window) comes after the windows it stands over: raised
        // last, it stays above them and keeps the keys.
        Window owner = None;
        (XGetTransientForHint(dpy, w, &owner) && owner != None ? dialogs : windows).push_back(w);
      }
    }
    for (const auto* group : {&windows, &dialogs})
      for (Window w : *group) {
        fn(dpy, w);
        any = true;
      }
  } else if (data) {
    XFree(data);
  }
  XFlush(dpy);
  XCloseDisplay(dpy);
  return any;
}

void SendClientMessage(Display* dpy, Window w, const char* name, long a0, long a1, long a2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(dpy, name, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  ev.xclient.data.l[2] = a2;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

// The focus watcher: its thread follows the root window's active-window property on a connection
// of its own until woken through the pipe. Touched under `mutex` only.
struct FocusWatch {
  std::mutex mutex;
  std::thread thread;
  int wake[2] = {-1, -1};
  std::atomic<bool> lost{false};  // the server went away
};
FocusWatch focusWatch;

// Whether the active window (as the window manager publishes it) is one of ours (the customer's
// aside).
bool ActiveWindowIsOwn(Display* dpy, Atom activeAtom, Atom pidAtom) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), activeAtom, 0, 1, False, XA_WINDOW, &type,
                         &format, &n, &after, &data) != Success || !data) return false;
  const Window active = (n == 1 && format == 32) ? *reinterpret_cast<Window*>(data) : 0;
  XFree(data);
  if (!active) return false;
  data = nullptr;
  if (XGetWindowProperty(dpy, active, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                         &data) != Success || !data) return false;
  const long pid = (n == 1 && format == 32) ? *reinterpret_cast<long*>(data) : 0;
  XFree(data);
  return pid > 0 && IsOwnProcess(static_cast<pid_t>(pid)) && !IsCustomerWindow(active, pid);
}

void FocusWatchThread(Display* dpy, int wake, uint32_t messageId) {
  const Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  bool own = false;
  {
    x11::ErrorTrap trap(dpy);  // the active window may vanish while we read it
    own = ActiveWindowIsOwn(dpy, activeAtom, pidAtom);
  }
  for (;;) {
    bool changed = false;
    while (!focusWatch.lost.load() && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == PropertyNotify && ev.xproperty.atom == activeAtom) changed = true;
    }
    if (changed && !focusWatch.lost.load()) {
      x11::ErrorTrap trap(dpy);
      const bool nowOwn = ActiveWindowIsOwn(dpy, activeAtom, pidAtom);
      if (nowOwn && !own) PostWindowMessage(messageId);
      own = nowOwn;
    }
    if (x11::WaitForEvent(dpy, focusWatch.lost.load(), wake)) break;
  }
  x11::CloseConnection(dpy);
}

}  // namespace


bool WatchOwnWindowFocus(uint32_t messageId) {
  if (!DisplayAvailable()) return false;
  std::lock_guard lock(focusWatch.mutex);
  if (focusWatch.thread.joinable()) return true;
  Display* dpy = x11::OpenConnection(&focusWatch.lost);
  if (!dpy) return false;
  // Selected before the thread starts, so no change after this call is missed.
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
  XSync(dpy, False);
  if (::pipe2(focusWatch.wake, O_CLOEXEC) != 0) {
    x11::CloseConnection(dpy);
    return false;
  }
  try {
    focusWatch.thread = std::thread(FocusWatchThread, dpy, focusWatch.wake[0], messageId);
  } catch (...) {
    ::close(focusWatch.wake[0]);
    ::close(focusWatch.wake[1]);
    x11::CloseConnection(dpy);
    return false;
  }
  return true;
}

void StopWatchingOwnWindowFocus() {
  std::lock_guard lock(focusWatch.mutex);
  if (!focusWatch.thread.joinable()) return;
  char b = 1;
  (void)!::write(focusWatch.wake[1], &b, 1);
  focusWatch.thread.join();
  ::close(focusWatch.wake[0]);
  ::close(focusWatch.wake[1]);
}

bool BringOwnWindowsForward() {
  return ForEachOwnWindow([](Display* dpy, Window w) {
    XMapRaised(dpy, w);
    SendClientMessage(dpy, w, "_NET_ACTIVE_WINDOW", 2 /* from a pager: honoured */, CurrentTime, 0);
  });
}

bool MinimizeOwnWindows() {
  return ForEachOwnWindow([](Display* dpy, Window w) { XIconifyWindow(dpy, w, DefaultScreen(dpy)); });
}

bool SetOwnWindowsFullscreen(bool on) {
  return ForEachOwnWindow([on](Display* dpy, Window w) {
    Atom full = XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False);
    SendClientMessage(dpy, w, "_NET_WM_STATE", on ? 1 : 0, static_cast<long>(full), 0);
  });
}

namespace {

// The DevTools pipe of a started browser and the keeper of its page. The pipe's reader thread
// owns the descriptor it reads; the command descriptor is written under `mu` by that thread and
// by FocusMainPage, and closed under it once the browser has gone.
struct PageLink {
  std::mutex mu;
  int toBrowser = -1;  // under mu; -1 once the browser has gone
  PageKeeper keeper;   // under mu
  std::function<void(const BrowserPageReport&)> report;
  pid_t group = 0;     // the browser's process group, set before the reader starts
  std::atomic<bool> pageClosed{false};  // the kept page's window went before the browser ended
  std::atomic<bool> readerDone{false};  // the browser's side of the pipe has closed
  PageLink(std::string address, std::string standIn, PageKeeperTimes times, bool bootTold,
           std::function<RendererActivity()> activity)
      : keeper(std::move(address), std::move(standIn), times, bootTold, std::move(activity)) {}

  // Under mu.
  void Send(const std::vector<nlohmann::json>& commands) {
    for (const auto& c : commands)
      if (toBrowser < 0 || !WriteDevToolsMessage(toBrowser, c)) return;
  }
};

// Browser processes started by LaunchBrowser. A browser stays listed until its leader is reaped,
// and its leader is reaped only once nothing of its process group runs any more (or after the last
// kill): until then the leader, ended or not, keeps its process id, so the group's id cannot be
// handed to another process group, and a signal to a listed browser's group (sent under the list's
// lock) reaches that browser's processes only.
struct BrowserProcess {
  pid_t pid = 0;
  bool mainWindow = false;  // the main page's browser (LaunchBrowser), not the customer window's
  std::shared_ptr<PageLink> page;  // its DevTools pipe; null when it could not be made
  fs::path tempFolder;  // its TMPDIR, removed once nothing of it runs (empty: none could be made)
  std::atomic<bool> endedByUs{false};
  std::atomic<int64_t> endRequestedMs{0};  // steady clock of the first end request (0: none yet)
  // The end of what it writes on standard error, kept for the report of an early end.
  std::mutex errMu;
  std::condition_variable errDone;
  std::string errTail;  // under errMu
  bool errClosed = false;  // under errMu: every writer has closed the pipe
};

constexpr size_t kStderrTailBytes = 2000;

// Passes the browser's standard error on to ours and keeps its end.
void ReadBrowserStderr(std::shared_ptr<BrowserProcess> proc, int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)!::write(STDERR_FILENO, buf, static_cast<size_t>(n));
    std::lock_guard lock(proc->errMu);
    proc->errTail.append(buf, static_cast<size_t>(n));
    if (proc->errTail.size() > 2 * kStderrTailBytes)
      proc->errTail.erase(0, proc->errTail.size() - kStderrTailBytes);
  }
  ::close(fd);
  std::lock_guard lock(proc->errMu);
  proc->errClosed = true;
  proc->errDone.notify_all();
}
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A browser's processes have this long after the end request to go on SIGTERM; then they are killed.
constexpr int64_t kEndGraceMs = 5000;
// A browser is ended by first asking it over its pipe to close, as its window's close would: it
// then ends its own helpers and lets go of its profile and its files in TMPDIR. What still runs of
// it this long after the request gets SIGTERM, within kEndGraceMs all the same.
constexpr int64_t kCloseGraceMs = 2000;
// The id of that request (the keeper's own commands count up from 1 and never reach it).
constexpr int kCloseRequestId = 2000000000;

// The browsers started and not yet reaped. Their watcher threads are detached and may still reap
// one while the process exits, so the list is never destroyed.
struct BrowserList {
  std::mutex mu;
  std::vector<std::shared_ptr<BrowserProcess>> procs;  // guarded by mu
};
BrowserList& Browsers() {
  static auto* list = new BrowserList;
  return *list;
}

std::vector<std::string> SplitArgs(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool Executable(const fs::path& p) { return !p.empty() && ::access(p.c_str(), X_OK) == 0; }


}  // namespace

bool RunningAsRoot() { return ::geteuid() == 0; }



BrowserChoice FindBrowser() {
  BrowserChoice choice;
  const char* env = std::getenv("TAVELO_BROWSER");
  std::string want = env ? env : "";
  if (want == "none") {
    choice.none = true;
    return choice;
  }
  if (!want.empty() && want != "chromium") {
    if (Executable(want)) choice.program = want;
    return choice;
  }
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (Executable(p)) {
      choice.program = p;
      return choice;
    }
  }
  if (const char* path = std::getenv("PATH")) {
    std::string dirs(path);
    size_t pos = 0;
    while (pos <= dirs.size()) {
      size_t next = dirs.find(':', pos);
      if (next == std::string::npos) next = dirs.size();
      fs::path candidate = fs::path(dirs.substr(pos, next - pos)) / "chromium";
      if (Executable(candidate)) {
        choice.program = candidate;
        break;
      }
      pos = next + 1;
    }
  }
  return choice;
}

namespace {

// A copy of `fd` numbered 10 or higher (close-on-exec), the original closed: clear of the
// descriptors 0 to 4 that the browser gets. -1 on failure.
int HighDescriptor(int fd) {
  const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return high;
}

// The DevTools pipe's two ends on our side, and on the browser's (its descriptors 3 and 4).
struct DevToolsPipe {
  int toBrowser = -1, browserReads = -1;  // commands
  int fromBrowser = -1, browserWrites = -1;  // answers and events
  bool Make() {
    int cmd[2], evt[2];
    if (::pipe2(cmd, O_CLOEXEC) != 0) return false;
    if (::pipe2(evt, O_CLOEXEC) != 0) {
      ::close(cmd[0]);
      ::close(cmd[1]);
      return false;
    }
    toBrowser = HighDescriptor(cmd[1]);
    browserReads = HighDescriptor(cmd[0]);
    fromBrowser = HighDescriptor(evt[0]);
    browserWrites = HighDescriptor(evt[1]);
    if (toBrowser >= 0 && browserReads >= 0 && fromBrowser >= 0 && browserWrites >= 0) return true;
    CloseAll();
    return false;
  }
  void CloseBrowserEnds() {
    for (int* fd : {&browserReads, &browserWrites})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
  void CloseAll() {
    CloseBrowserEnds();
    for (int* fd : {&toBrowser, &fromBrowser})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
  }
};

// How often the keeper's clock runs while the browser says nothing.
constexpr int kKeeperTickMs = 250;

// Calls `each` with the process id and /proc stat line (after the name) of every renderer process
// of the browser whose process group is `group`.
template <typename Each>
void ForEachRendererOf(pid_t group, Each each) {
  if (group <= 0) return;
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == group || ::getpgid(pid) != group) continue;
    const auto cmdline = ReadFileBytes(it->path() / "cmdline");
    if (!cmdline || cmdline->find("--type=renderer") == std::string::npos) continue;
    const auto stat = ReadFileBytes(it->path() / "stat");
    const size_t close = stat ? stat->rfind(')') : std::string::npos;  // the name may hold blanks
    if (close == std::string::npos) continue;  // gone meanwhile
    each(pid, stat->c_str() + close + 1);
  }
}

// Ends the renderer processes of the browser whose process group is `group`: a page that stopped
// answering is ended so, as a crash would end it, and then loaded again as after a crash (a stopped
// process still goes on SIGKILL). The browser itself, its GPU and utility processes stay.
int EndRenderersOf(pid_t group) {
  int ended = 0;
  ForEachRendererOf(group, [&](pid_t pid, const char*) { ended += ::kill(pid, SIGKILL) == 0; });
  return ended;
}

// What each renderer of the browser of `group` does: whether it is stopped, and the processor time
// it used (user and system), from /proc/<pid>/stat.
RendererActivity RendererActivityOf(pid_t group) {
  RendererActivity activity;
  static const long ticksPerSecond = std::max(1L, ::sysconf(_SC_CLK_TCK));
  ForEachRendererOf(group, [&](pid_t pid, const char* stat) {
    char state = 0;
    unsigned long long user = 0, system = 0;
    if (std::sscanf(stat, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system) != 3)
      return;
    if (state == 'Z' || state == 'X') return;  // ended, not yet reaped
    activity.renderers.push_back(
        {pid, state == 'T' || state == 't',
         static_cast<int64_t>((user + system) * 1000 / static_cast<unsigned long long>(ticksPerSecond))});
  });
  return activity;
}

// Reads the browser's DevTools messages until it has gone, hands each to the page's keeper and
// sends what the keeper answers; the keeper's clock runs every kKeeperTickMs; reports go to the
// window thread.
void ReadDevToolsPipe(std::shared_ptr<PageLink> link, int fd) {
  DevToolsInbox inbox;
  char buf[65536];
  std::vector<BrowserPageReport> reports;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, kKeeperTickMs);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      inbox.Append(std::string_view(buf, static_cast<size_t>(n)));
      while (auto message = inbox.Next()) {
        std::lock_guard lock(link->mu);
        link->Send(link->keeper.OnMessage(*message, SteadyMs(), reports));
      }
    }
    {
      std::lock_guard lock(link->mu);
      link->Send(link->keeper.OnTick(SteadyMs(), reports));
    }
    for (auto& report : reports) {
      if (report.kind == BrowserPageReport::Kind::kNotAnswering) {
        EndRenderersOf(link->group);
      } else if (report.kind == BrowserPageReport::Kind::kPageClosed) {
        link->pageClosed.store(true);
      }
      if (link->report) PostWindowTask([report = std::move(report), tell = link->report] { tell(report); });
    }
    reports.clear();
  }
  ::close(fd);
  {
    std::lock_guard lock(link->mu);
    if (link->toBrowser >= 0) ::close(std::exchange(link->toBrowser, -1));
  }
  link->readerDone.store(true);
}

// Closes every descriptor numbered `first` or higher; async-signal-safe (used between fork and
// exec).
void CloseDescriptorsFrom(int first) {
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, 0u) == 0) return;
  for (int fd = first; fd < 65536; ++fd) ::close(fd);  // a kernel without close_range
}

pid_t StartBrowser(std::vector<std::string> args, const std::string& address, const fs::path& profileDir,
                   const std::string& extraArgs, BrowserExited exited, bool mainWindow, PageWatch watch) {
  std::error_code ec;
  fs::create_directories(profileDir, ec);
  for (auto& a : SplitArgs(extraArgs)) args.push_back(a);
  // The page's keeper talks with the browser over a pipe of its own; without one the browser
  // shows its page all the same, unwatched.
  DevToolsPipe devtools;
  if (devtools.Make()) {
    args.push_back("--remote-debugging-pipe");
    ::signal(SIGPIPE, SIG_IGN);  // a write to a browser that has gone fails instead
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Its files in TMPDIR go into a folder of ours, which goes when the browser has: one killed by a
  // signal leaves what it made there.
  const fs::path tempFolder = MakeBrowserTempFolder();
  std::vector<std::string> env = EnvironmentWithTmpdir(tempFolder);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int err[2] = {-1, -1};
  if (::pipe2(err, O_CLOEXEC) != 0) {
    devtools.CloseAll();
    RemoveBrowserTempFolder(tempFolder);
    return 0;
  }
  static const char kExecFailed[] = "the browser program cannot be executed\n";
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(err[0]);
    ::close(err[1]);
    devtools.CloseAll();
    RemoveBrowserTempFolder(tempFolder);
    return 0;
  }
  if (pid == 0) {
    // Only async-signal-safe calls here. The browser dies with us, in its own process group
    // so that EndBrowserProcesses reaches its helpers too.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(0);
    ::dup2(err[1], STDERR_FILENO);  // dup2 clears close-on-exec on the copy
    if (devtools.browserReads >= 0) {  // both numbered 10 or higher: nothing of ours is overwritten
      ::dup2(devtools.browserReads, 3);
      ::dup2(devtools.browserWrites, 4);
    }
    // Nothing else of ours goes with it. A descriptor the program opened without close-on-exec
    // (the page server's connections among them) kept open in a browser would keep that
    // connection from ever closing: the other browser's page, whose kept-alive connection it is,
    // would send its next load there and wait for an answer for ever.
    CloseDescriptorsFrom(devtools.browserReads >= 0 ? 5 : 3);
    ::execve(argv[0], argv.data(), envp.data());
    (void)!::write(STDERR_FILENO, kExecFailed, sizeof kExecFailed - 1);
    ::_exit(127);
  }
  ::close(err[1]);
  ::setpgid(pid, pid);
  const auto started = std::chrono::steady_clock::now();
  auto proc = std::make_shared<BrowserProcess>();
  proc->pid = pid;
  proc->mainWindow = mainWindow;
  proc->tempFolder = tempFolder;
  std::thread(ReadBrowserStderr, proc, err[0]).detach();
  devtools.CloseBrowserEnds();
  if (devtools.toBrowser >= 0) {
    auto link = std::make_shared<PageLink>(address, std::move(watch.standIn), watch.times, watch.bootTold,
                                           [group = pid] { return RendererActivityOf(group); });
    link->report = std::move(watch.report);
    link->group = pid;
    link->toBrowser = devtools.toBrowser;
    {
      std::lock_guard lock(link->mu);
      link->Send(link->keeper.Start());
    }
    proc->page = link;
    std::thread(ReadDevToolsPipe, link, devtools.fromBrowser).detach();
  }
  {
    std::lock_guard lock(Browsers().mu);
    Browsers().procs.push_back(proc);
  }
  std::thread([proc, started, exited = std::move(exited)] {
    // The leader's end is heard without reaping it (see BrowserProcess).
    siginfo_t info{};
    int rc = 0;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(proc->pid), &info, WEXITED | WNOWAIT)) < 0 && errno == EINTR) {
    }
    if (rc < 0) {  // reaped elsewhere: its group id is no longer ours to signal
      RemoveBrowserTempFolder(proc->tempFolder);  // its leader has gone: the browser is over
      std::lock_guard lock(Browsers().mu);
      std::erase(Browsers().procs, proc);
      return;
    }
    BrowserExit how;
    how.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    how.signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
    how.code = info.si_status;
    const bool byItself = !proc->endedByUs;
    // A browser whose leader has gone is over: what it left running is ended as if asked.
    int64_t requested = 0;
    if (proc->endRequestedMs.compare_exchange_strong(requested, SteadyMs())) ::kill(-proc->pid, SIGTERM);
    if (byItself && exited) {
      if (proc->page) {
        // The page's last messages (its window closing) are read before the end is judged.
        for (int waited = 0; !proc->page->readerDone.load() && waited < 1000; waited += 20)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        how.pageClosed = proc->page->pageClosed.load();
      }
      {
        // Its helpers may hold the pipe a moment longer; the report does not wait long for them.
        std::unique_lock lock(proc->errMu);
        proc->errDone.wait_for(lock, std::chrono::seconds(1), [&] { return proc->errClosed; });
        how.stderrTail = proc->errTail.size() > kStderrTailBytes
                             ? proc->errTail.substr(proc->errTail.size() - kStderrTailBytes)
                             : proc->errTail;
      }
      PostWindowTask([exited, how] { exited(how); });
    }
    // Whatever still runs of its group when the grace is over is killed; then the leader is reaped.
    bool killed = false;
    for (int64_t since = SteadyMs(); ProcessGroupRuns(proc->pid);) {
      if (!killed && SteadyMs() >= proc->endRequestedMs.load() + kEndGraceMs) {
        ::kill(-proc->pid, SIGKILL);
        killed = true;
        since = SteadyMs();
      } else if (killed && SteadyMs() - since > kEndGraceMs) {
        break;  // stuck in the kernel: its group keeps its id while it has a member
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Nothing of it runs any more: what it left in its TMPDIR goes.
    RemoveBrowserTempFolder(proc->tempFolder);
    std::lock_guard lock(Browsers().mu);
    int status = 0;
    ::waitpid(proc->pid, &status, WNOHANG);
    std::erase(Browsers().procs, proc);
  }).detach();
  return pid;
}

std::vector<std::string> AppModeArgs(const fs::path& program, const std::string& address,
                                     const fs::path& profileDir) {
  std::vector<std::string> args = {program.string(),
                                   "--app=" + address,
                                   "--user-data-dir=" + profileDir.string(),
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-features=Translate",
                                   // No bar over the page for a switch Chromium calls unsupported
                                   // (--no-sandbox as root, the operator's own switches).
                                   "--test-type",
                                   "--autoplay-policy=no-user-gesture-required"};
  // Chromium refuses to start as root with its sandbox (containers, kiosks, CI run as root).
  if (RunningAsRoot()) args.push_back("--no-sandbox");
  return args;
}

}  // namespace

bool LaunchBrowser(const fs::path& program, const std::string& address,
                   const fs::path& profileDir, const std::string& extraArgs,
                   BrowserExited exited, PageWatch watch) {
  auto args = AppModeArgs(program, address, profileDir);
  args.insert(args.begin() + 2, "--start-maximized");
  return StartBrowser(std::move(args), address, profileDir, extraArgs, std::move(exited), true, std::move(watch)) != 0;
}

void FocusMainPage() {
  std::shared_ptr<PageLink> link;
  {
    std::lock_guard lock(Browsers().mu);
    for (const auto& proc : Browsers().procs)
      if (proc->mainWindow && !proc->endedByUs && proc->page) link = proc->page;
  }
  if (!link) return;
  std::lock_guard lock(link->mu);
  link->Send(link->keeper.FocusPage());
}

bool MainBrowserListed() {
  std::lock_guard lock(Browsers().mu);
  for (const auto& proc : Browsers().procs)
    if (proc->mainWindow) return true;
  return false;
}

int LaunchBrowserOnRect(const fs::path& program, const std::string& address, const fs::path& profileDir,
                        const std::string& extraArgs, const ScreenRect& rect, BrowserExited exited, PageWatch watch) {
  auto args = AppModeArgs(program, address, profileDir);
  // Placed on the rectangle, then full screen there: no frame, nothing else on that monitor.
  args.push_back("--window-position=" + std::to_string(rect.left) + "," + std::to_string(rect.top));
  args.push_back("--window-size=" + std::to_string(rect.right - rect.left) + "," +
                 std::to_string(rect.bottom - rect.top));
  args.push_back("--kiosk");
  return StartBrowser(std::move(args), address, profileDir, extraArgs, std::move(exited), false, std::move(watch));
}

namespace {

// Asks the browser over its DevTools pipe to close; false when it has no pipe any more, or one it
// has stopped reading: the request never waits on the browser (a write to a full pipe, or another
// writer stuck on one, would).
bool AskBrowserToClose(BrowserProcess& proc) {
  if (!proc.page) return false;
  std::unique_lock lock(proc.page->mu, std::defer_lock);
  for (int tries = 0; tries < 100 && !lock.try_lock(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!lock.owns_lock() || proc.page->toBrowser < 0) return false;
  pollfd room{proc.page->toBrowser, POLLOUT, 0};
  return ::poll(&room, 1, 0) == 1 && (room.revents & POLLOUT) &&
         WriteDevToolsMessage(proc.page->toBrowser, {{"id", kCloseRequestId}, {"method", "Browser.close"}});
}

}  // namespace

void EndBrowserProcess(int pid) {
  if (pid <= 0) return;
  std::shared_ptr<BrowserProcess> ended;
  bool asked = false;
  {
    std::lock_guard lock(Browsers().mu);
    for (auto& proc : Browsers().procs) {
      if (proc->pid != pid) continue;
      proc->endedByUs = true;
      int64_t requested = 0;
      proc->endRequestedMs.compare_exchange_strong(requested, SteadyMs());
      // Closed as the program's end closes it, so that it lets go of its profile and TMPDIR.
      asked = AskBrowserToClose(*proc);
      if (!asked) ::kill(-proc->pid, SIGTERM);
      ended = proc;
    }
  }
  EndGroupWindowHold(pid);
  if (!ended) return;
  // A browser too busy or stuck to end on the request is not left to show its page later. Its
  // group id cannot be reused before its leader is reaped, which takes it off the list; once its
  // leader has gone, its watcher kills what is left of the group in the same way.
  try {
    std::thread([ended, asked] {
      auto listed = [&] {
        const auto& procs = Browsers().procs;
        return std::find(procs.begin(), procs.end(), ended) != procs.end();
      };
      // Waits until `ms` after the request; false once the browser is off the list.
      auto stillListedAt = [&](int64_t ms) {
        while (SteadyMs() < ended->endRequestedMs.load() + ms) {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          std::lock_guard lock(Browsers().mu);
          if (!listed()) return false;
        }
        return true;
      };
      if (asked) {
        if (!stillListedAt(kCloseGraceMs)) return;
        std::lock_guard lock(Browsers().mu);
        if (listed()) ::kill(-ended->pid, SIGTERM);
      }
      if (!stillListedAt(kEndGraceMs)) return;
      std::lock_guard lock(Browsers().mu);
      if (listed()) ::kill(-ended->pid, SIGKILL);
    }).detach();
  } catch (...) {
    // without a thread the request stands alone
  }
}

namespace {

Window ActiveWindow(Display* dpy) {
  const Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), activeAtom, 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) != Success || !data) return None;
  const Window active = (n == 1 && format == 32) ? *reinterpret_cast<Window*>(data) : None;
  XFree(data);
  return active;
}

// The windows of the root window's list `name` (_NET_CLIENT_LIST, _NET_CLIENT_LIST_STACKING);
// empty when the window manager keeps none.
std::vector<Window> RootWindowList(Display* dpy, const char* name) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> list;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, name, False), 0, 4096, False, XA_WINDOW, &type,
                         &format, &count, &after, &data) != Success || !data) return list;
  if (format == 32) list.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + count);
  XFree(data);
  return list;
}

// The windows the window manager lists, each with the process that made it (0 when unknown).
std::vector<std::pair<Window, pid_t>> ListedWindows(Display* dpy) {
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long after = 0;
  std::vector<std::pair<Window, pid_t>> listed;
  for (Window w : RootWindowList(dpy, "_NET_CLIENT_LIST")) listed.emplace_back(w, 0);
  for (auto& [w, pid] : listed) {
    unsigned char* pidData = nullptr;
    unsigned long n = 0;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &pidData) !=
            Success || !pidData) continue;
    if (n == 1 && format == 32) pid = static_cast<pid_t>(*reinterpret_cast<long*>(pidData));
    XFree(pidData);
  }
  return listed;
}

// The first window the window manager lists whose process is in the process group `group`.
Window GroupWindow(Display* dpy, int group) {
  for (const auto& [w, pid] : ListedWindows(dpy))
    if (pid > 0 && ::getpgid(pid) == group) return w;
  return None;
}

// Whether a window manager runs (one that names itself, as every EWMH one does).
bool WindowManagerRuns(Display* dpy) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                         XA_WINDOW, &type, &format, &n, &after, &data) != Success || !data) return false;
  XFree(data);
  return n == 1;
}

// The first shown top-level window of the process group `group` (without a window manager, which
// would list it), None when there is none.
Window ShownGroupWindow(Display* dpy, int group) {
  Window root = None, parent = None, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return None;
  const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
  Window shown = None;
  for (unsigned i = 0; i < count && !shown; ++i) {
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, children[i], &attr) || attr.map_state != IsViewable || attr.c_class != InputOutput)
      continue;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) !=
            Success || !data) continue;
    const long pid = (n == 1 && format == 32) ? *reinterpret_cast<long*>(data) : 0;
    XFree(data);
    if (pid > 0 && ::getpgid(static_cast<pid_t>(pid)) == group) shown = children[i];
  }
  if (children) XFree(children);
  return shown;
}

// The last group whose window watch was ended, and when (steady clock, milliseconds): the watch
// goes on a moment longer, as a window manager may activate the window again as it settles.
std::atomic<int> shownGroup{0};
std::atomic<int64_t> shownAt{0};
constexpr int64_t kSettleMs = 1500;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The thread of the one window watch (there is one customer window), or of the empty window
// (ShowEmptyWindow): a stop ends it at once through the pipe. Never destroyed, so a thread that
// runs while the process exits finds it whole.
struct WindowThread {
  std::mutex mu;
  std::thread thread;  // under mu
  int group = 0;       // under mu: the group it watches (the window watch)
  std::atomic<bool> stop{false};
  int wake[2] = {-1, -1};  // made once
};
WindowThread* NewWindowThread() {
  auto* w = new WindowThread;
  if (::pipe2(w->wake, O_CLOEXEC | O_NONBLOCK) != 0) w->wake[0] = w->wake[1] = -1;
  return w;
}
WindowThread& Watch() {
  static auto* watch = NewWindowThread();
  return *watch;
}

// Ends the thread of `w`, if any; under w.mu.
void StopWindowThread(WindowThread& w) {
  if (!w.thread.joinable()) return;
  w.stop.store(true);
  if (w.wake[1] >= 0) (void)!::write(w.wake[1], "x", 1);
  w.thread.join();
  char drain[16];
  while (w.wake[0] >= 0 && ::read(w.wake[0], drain, sizeof drain) > 0) {
  }
  w.stop.store(false);
  w.group = 0;
}
// Ends the running watch, if any; under Watch().mu.
void StopGroupWatch() { StopWindowThread(Watch()); }

void SetCardinal(Display* dpy, Window w, const char* name, long value) {
  XChangeProperty(dpy, w, XInternAtom(dpy, name, False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
}

// Copies a text property (the title) from one window to another.
void CopyProperty(Display* dpy, Window from, Window to, Atom property) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, from, property, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
          Success && data) {
    if (format == 8) XChangeProperty(dpy, to, property, type, 8, PropModeReplace, data, static_cast<int>(n));
    XFree(data);
  }
}

// Moves the browser's `window` into `holder`, filling it, and shows it there, with the server to
// ourselves so that no window manager acts on it in between.
void MoveInto(Display* dpy, Window window, Window holder, unsigned width, unsigned height) {
  XAddToSaveSet(dpy, window);  // should this program end first, the server hands it back to the root
  XGrabServer(dpy);
  XReparentWindow(dpy, window, holder, 0, 0);
  XMoveResizeWindow(dpy, window, 0, 0, width, height);
  XMapWindow(dpy, window);
  XUngrabServer(dpy);
}

// A window of our own on `rect`, full screen there, without frame and without the close function,
// that the browser's `window` is moved into. The window manager manages the holder in the
// browser window's place, so its close key, button and menu ask this program, which keeps the
// window open: the browser never hears of them. Its title follows the browser window's. Without a
// `window` (None) it stays empty and black, under the customer window's title. It takes no input
// (nor WM_TAKE_FOCUS), so the window manager never gives it the keys, on a click or else.
Window MakeHolder(Display* dpy, Window window, const ScreenRect& rect) {
  const int width = std::max(1, rect.right - rect.left), height = std::max(1, rect.bottom - rect.top);
  XSetWindowAttributes attr{};
  attr.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  attr.event_mask = SubstructureNotifyMask | StructureNotifyMask | FocusChangeMask;
  const Window frame = XCreateWindow(dpy, DefaultRootWindow(dpy), rect.left, rect.top, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWBackPixel | CWEventMask, &attr);
  XSizeHints size{};
  size.flags = USPosition | USSize;
  size.x = rect.left;
  size.y = rect.top;
  size.width = width;
  size.height = height;
  XSetWMNormalHints(dpy, frame, &size);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = False;
  XSetWMHints(dpy, frame, &hints);
  Atom deleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(dpy, frame, &deleteWindow, 1);
  XClassHint cls{const_cast<char*>("customer"), const_cast<char*>("Tavelo")};
  XSetClassHint(dpy, frame, &cls);
  if (window != None) {
    CopyProperty(dpy, window, frame, XA_WM_NAME);
    CopyProperty(dpy, window, frame, XInternAtom(dpy, "_NET_WM_NAME", False));
  } else {
    static const char kTitle[] = "Tavelo 손님화면";
    XStoreName(dpy, frame, "Tavelo");
    XChangeProperty(dpy, frame, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(kTitle), sizeof kTitle - 1);
  }
  SetCardinal(dpy, frame, "_NET_WM_PID", ::getpid());
  SetCardinal(dpy, frame, "_NET_WM_USER_TIME", 0);  // shown without taking the focus
  // Not mapped full screen: icewm takes the keys from every window as such a window maps (its own
  // window gets them) and then refuses to give them back to the window that had them. It goes
  // full screen once the window manager has shown it (HolderPlacement).
  constexpr long kFunctionsFlag = 1, kDecorationsFlag = 2, kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16;
  long motif[5] = {kFunctionsFlag | kDecorationsFlag, kResize | kMove | kMinimize | kMaximize, 0, 0, 0};
  const Atom motifAtom = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(dpy, frame, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  XMapWindow(dpy, frame);
  return frame;
}

// Keeps a holder on its rectangle, which is a monitor as the X server lists it (XRandR). Once the
// window manager has shown the holder (its MapNotify), it is asked to make it full screen: asked
// for a window already shown, no window manager moves the keys. A window manager that does not
// know that monitor puts the holder elsewhere: xfwm4 leaves out a monitor that has no output of its
// own and keeps every window it manages within the monitors it knows, so it shows the holder full
// screen on the first one, over the main window; a window manager that knows one monitor as wide
// as the screen makes it full screen over the whole screen. Each time the holder's place has
// settled it is judged: not exactly on its rectangle, full screen is taken back and the rectangle
// asked as a window's place; where the window manager then still puts it elsewhere, the holder is
// taken from it (withdrawn) and shown again unmanaged (override-redirect) on its rectangle, where
// no window manager moves it; it takes no input there either.
class HolderPlacement {
 public:
  HolderPlacement(Window frame, const ScreenRect& rect) : frame_(frame), rect_(rect) {}

  void OnEvent(Display* dpy, const XEvent& ev) {
    // (only the holder's own changes, not those of the window it holds)
    if (ev.xany.window != frame_) return;
    switch (ev.type) {
      case MapNotify:
        if (ev.xmap.window != frame_) break;
        if (stage_ == Stage::kShowing) {
          SetFullScreen(dpy, true);
          stage_ = Stage::kFullScreen;
          JudgeLater();
        }
        break;
      case ConfigureNotify:
        if (ev.xconfigure.window == frame_ && (stage_ == Stage::kFullScreen || stage_ == Stage::kPlaced)) JudgeLater();
        break;
      case ReparentNotify:
        if (ev.xreparent.window != frame_) break;
        if (stage_ == Stage::kLeaving && ev.xreparent.parent == DefaultRootWindow(dpy)) ShowUnmanaged(dpy);
        else if (stage_ == Stage::kFullScreen || stage_ == Stage::kPlaced) JudgeLater();
        break;
      case UnmapNotify:
        // A window manager that does not frame its windows lets go of the holder as it hides it.
        if (stage_ == Stage::kLeaving && ev.xunmap.window == frame_ && ParentIsRoot(dpy)) ShowUnmanaged(dpy);
        break;
      default:
        break;
    }
  }

  // Judges the holder's place once it has settled.
  void Tick(Display* dpy) {
    if (!judgeAt_ || NowMs() < judgeAt_) return;
    judgeAt_ = 0;
    if (OnRect(dpy)) return;  // (a later change is judged again)
    if (stage_ == Stage::kFullScreen) {
      SetFullScreen(dpy, false);
      XMoveResizeWindow(dpy, frame_, rect_.left, rect_.top, Width(), Height());
      stage_ = Stage::kPlaced;  // judged again once the window manager has answered
    } else if (stage_ == Stage::kPlaced) {
      stage_ = Stage::kLeaving;
      XWithdrawWindow(dpy, frame_, DefaultScreen(dpy));
      if (ParentIsRoot(dpy)) ShowUnmanaged(dpy);  // (no frame around it: its UnmapNotify may be the only answer)
    }
  }

  // How long the event loop may wait before the next Tick (-1: until an event).
  int WaitMs() const {
    if (!judgeAt_) return -1;
    return static_cast<int>(std::clamp<int64_t>(judgeAt_ - NowMs(), 1, kSettleMs));
  }

 private:
  enum class Stage { kShowing, kFullScreen, kPlaced, kLeaving, kUnmanaged };
  // A window manager answers a request with a few changes in a row: the place is judged once none
  // came for this long.
  static constexpr int64_t kSettleMs = 500;

  unsigned Width() const { return static_cast<unsigned>(std::max(1, rect_.right - rect_.left)); }
  unsigned Height() const { return static_cast<unsigned>(std::max(1, rect_.bottom - rect_.top)); }
  void JudgeLater() { judgeAt_ = NowMs() + kSettleMs; }

  void SetFullScreen(Display* dpy, bool on) {
    SendClientMessage(dpy, frame_, "_NET_WM_STATE", on ? 1 /* add */ : 0 /* remove */,
                      static_cast<long>(XInternAtom(dpy, "_NET_WM_STATE_FULLSCREEN", False)), 0);
  }
  bool ParentIsRoot(Display* dpy) const {
    Window root = None, parent = None, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy, frame_, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    return parent == root;
  }
  // Whether the holder covers exactly its rectangle of the screen.
  bool OnRect(Display* dpy) const {
    XWindowAttributes attr{};
    Window child = None;
    int x = 0, y = 0;
    if (!XGetWindowAttributes(dpy, frame_, &attr) ||
        !XTranslateCoordinates(dpy, frame_, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
      return true;  // gone: nothing to place
    return x == rect_.left && y == rect_.top && static_cast<unsigned>(attr.width) == Width() &&
           static_cast<unsigned>(attr.height) == Height();
  }
  void ShowUnmanaged(Display* dpy) {
    stage_ = Stage::kUnmanaged;
    judgeAt_ = 0;
    XSetWindowAttributes attr{};
    attr.override_redirect = True;
    XChangeWindowAttributes(dpy, frame_, CWOverrideRedirect, &attr);
    XMoveResizeWindow(dpy, frame_, rect_.left, rect_.top, Width(), Height());
    XMapRaised(dpy, frame_);
  }

  Window frame_;
  ScreenRect rect_;
  Stage stage_ = Stage::kShowing;
  int64_t judgeAt_ = 0;  // when the place is judged next (steady clock, milliseconds; 0: not due)
};

Window ParentWindow(Display* dpy, Window w) {
  Window root = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &children, &n)) return None;
  if (children) XFree(children);
  return parent;
}

// The active window and the window with the keys as the browser starts, read before the watch's
// thread runs: a browser quick to show its window (or a thread slow to start) would otherwise have
// them taken first, and the watch would give them back to the browser's own window.
struct FocusBefore {
  Window active = None;
  Window keys = None;
};
FocusBefore ReadFocus() {
  FocusBefore before;
  Display* dpy = x11::OpenDisplay();
  if (!dpy) return before;
  before.active = ActiveWindow(dpy);
  int revert = 0;
  XGetInputFocus(dpy, &before.keys, &revert);
  XCloseDisplay(dpy);
  return before;
}

// Watches the window the browser process group `group` is about to show. Once the window manager
// lists it, the window manager is asked to let go of it (as a program withdraws its window), and it
// is then moved into a holder of ours on `rect` (MakeHolder), kept there at the holder's size and
// shown, until the browser ends or the program ends the watch. A window manager that still thinks
// the window shown as it loses it puts it back on the root shown, and metacity then manages it
// anew wherever it went: so it is let go first. Until the page is shown and a moment after, the
// focus goes back to the window that had it whenever the window manager activates the new window.
// The window manager never focuses the holder (it takes no input), so a click on the customer
// window leaves the keys with the main window; should the browser take them itself, they go back at
// once. Without a window manager no window is ever listed and nothing can close the browser's
// window: its top-level window is only watched for the keys, which the browser takes as it shows
// it and on a click. A window that never comes ends the watch a while after the page has shown (a
// browser late to show it is waited for), or when the browser has ended.
void GroupWindowThread(int group, ScreenRect rect, FocusBefore before) {
  std::atomic<bool> lost{false};
  Display* dpy = x11::OpenConnection(&lost);
  if (!dpy) return;
  Window previous = before.active, found = None, frame = None;
  std::optional<HolderPlacement> placement;  // the holder's, once made
  Window keysWith = before.keys;  // the window that had the keys as the browser started
  const Window root = DefaultRootWindow(dpy);
  const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
  unsigned width = static_cast<unsigned>(std::max(1, rect.right - rect.left));  // the holder's size
  unsigned height = static_cast<unsigned>(std::max(1, rect.bottom - rect.top));
  bool settled = false, gone = false;
  bool unmanaged = false;  // found on the root without a window manager: watched for the keys only
  constexpr int kMaxRetakes = 10;  // a program that keeps taking it away is let have it
  constexpr int64_t kLetGoMs = 1000;  // a window manager that does not let go by then is not waited for
  int retaken = 0;
  constexpr int64_t kUnlistedMs = 10000;  // not listed this long after its page showed: never will be
  int64_t settledFrom = 0;
  int64_t letGoFrom = 0;  // since when the window manager is asked to let go of it (0: not asked)
  bool awaitingShow = false;  // listed on the root but not yet shown: held once shown (from letGoFrom)
  // Asks the window manager that manages the browser's window to let go of it.
  auto letGo = [&] {
    awaitingShow = false;
    XWithdrawWindow(dpy, found, DefaultScreen(dpy));
    letGoFrom = NowMs();
  };
  // The customer window took the keys: they go back to the active window, or without one to the
  // window that had them as the watch began.
  auto giveKeysBack = [&] {
    Window to = ActiveWindow(dpy);
    if (to == None || to == frame || to == found) to = keysWith;
    if (to != None && to != PointerRoot && to != frame && to != found) XSetInputFocus(dpy, to, RevertToParent, CurrentTime);
  };
  // Moves it into the holder, made the first time.
  auto hold = [&] {
    letGoFrom = 0;
    awaitingShow = false;
    if (!frame) {
      frame = MakeHolder(dpy, found, rect);
      placement.emplace(frame, rect);
      heldFrame.store(frame);
      settledFrom = NowMs();
    }
    MoveInto(dpy, found, frame, width, height);
  };
  while (!lost.load() && !Watch().stop.load() && !gone) {
    {
      x11::ErrorTrap trap(dpy);  // the windows may go away while they are read
      if (!found && (found = GroupWindow(dpy, group)) != None) {
        // where it goes, its title, the keys
        XSelectInput(dpy, found, StructureNotifyMask | PropertyChangeMask | FocusChangeMask);
        trap.Sync();
        const Window parent = ParentWindow(dpy, found);
        if (parent == None) {
          found = None;  // gone before it could be held: the next one is awaited
        } else if (parent == root) {
          // A window manager that shows it without a frame lets go of it as the move into the
          // holder hides it. Listed before it is shown, it is held once shown, as a move of a
          // hidden window would leave the manager holding it.
          XWindowAttributes attr{};
          if (XGetWindowAttributes(dpy, found, &attr) && attr.map_state == IsViewable) {
            hold();
          } else {
            awaitingShow = true;
            letGoFrom = NowMs();
          }
        } else {
          letGo();
        }
      } else if (!found && !WindowManagerRuns(dpy) && (found = ShownGroupWindow(dpy, group)) != None) {
        unmanaged = true;
        XSelectInput(dpy, found, StructureNotifyMask | FocusChangeMask);
        Window focus = None;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        if (focus == found) giveKeysBack();  // taken as it showed, before the watch heard of it
      }
      if (letGoFrom && NowMs() - letGoFrom > kLetGoMs) hold();
      while (!lost.load() && XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (placement) placement->OnEvent(dpy, ev);
        switch (ev.type) {
          case ConfigureNotify: {
            const XConfigureEvent& c = ev.xconfigure;
            if (c.window == frame && c.event == frame) {  // full screen on its monitor, or as the manager sized it
              width = static_cast<unsigned>(c.width);
              height = static_cast<unsigned>(c.height);
              XMoveResizeWindow(dpy, found, 0, 0, width, height);
            } else if (c.window == found && c.event == frame &&
                       (c.x || c.y || static_cast<unsigned>(c.width) != width || static_cast<unsigned>(c.height) != height)) {
              XMoveResizeWindow(dpy, found, 0, 0, width, height);  // it fills its holder, whatever it asks
            }
            break;
          }
          case MapNotify:
            if (awaitingShow && ev.xmap.window == found && ev.xmap.event == found) hold();
            break;
          case UnmapNotify:
            // The window manager that showed the window lets go of it by hiding it.
            if (ev.xunmap.window == found && ev.xunmap.event == frame) XMapWindow(dpy, found);
            break;
          case DestroyNotify:
            if (ev.xdestroywindow.window != found) break;
            if (frame) {
              gone = true;
            } else {
              found = None;  // gone before it could be held: the next one is awaited
              letGoFrom = 0;
              awaitingShow = false;
              unmanaged = false;
            }
            break;
          case ReparentNotify: {
            const XReparentEvent& r = ev.xreparent;
            if (r.window != found || r.event != found || (frame && r.parent == frame)) break;
            // Back on the root as asked is held; put back there by a window manager that lost it,
            // or managed anew by one, it is taken back, ten times at most.
            if (!(r.parent == root && letGoFrom) && ++retaken > kMaxRetakes) {
              gone = true;
            } else if (r.parent == root) {
              hold();
            } else {
              letGo();
            }
            break;
          }
          case PropertyNotify:
            if (ev.xproperty.window == found && frame &&
                (ev.xproperty.atom == XA_WM_NAME || ev.xproperty.atom == netName))
              CopyProperty(dpy, found, frame, ev.xproperty.atom);
            break;
          case FocusIn:
            // The customer page takes no keys: they stay with the main window, as the holder
            // takes no input. The window manager's own focus of the new window, before it is held,
            // is given back below.
            if ((frame || unmanaged) && (ev.xfocus.window == found || ev.xfocus.window == frame) &&
                ev.xfocus.detail != NotifyPointer)
              giveKeysBack();
            break;
          default:  // a close request from the window manager (WM_DELETE_WINDOW) among them: refused
            break;
        }
      }
      if (found && !settled) {
        if (shownGroup.load() == group && NowMs() - std::max(settledFrom, shownAt.load()) > kSettleMs) {
          settled = true;
        } else if (previous != None && previous != found && previous != frame) {
          // The window manager activates a new window as it maps it (and again as it goes full
          // screen), or leaves no window active as the browser's window moves into its holder:
          // the focus goes back each time.
          const Window active = ActiveWindow(dpy);
          if (active == frame || active == found || active == None) {
            SendClientMessage(dpy, previous, "_NET_ACTIVE_WINDOW", 2 /* from a pager: honoured */, CurrentTime, 0);
            settledFrom = NowMs();
          }
        }
      }
      if (placement) placement->Tick(dpy);
      trap.Sync();
    }
    if (!found && shownGroup.load() == group && NowMs() - shownAt.load() > kUnlistedMs) break;
    if (!found && ::kill(-group, 0) != 0 && errno == ESRCH) break;  // the browser ended without a window
    // While the window is awaited, let go of or the focus watched, the lists are read again every 20 ms.
    const int placeIn = placement ? placement->WaitMs() : -1;
    const int listIn = found && (settled || unmanaged) && !letGoFrom ? -1 : 20;
    const int waitMs = listIn < 0 ? placeIn : placeIn < 0 ? listIn : std::min(listIn, placeIn);
    x11::WaitForEvent(dpy, lost.load(), Watch().wake[0], waitMs);
  }
  if (frame) {
    heldFrame.store(0);
    x11::ErrorTrap trap(dpy);
    // Ended by the program as it ends the browser: the browser's window goes with its holder
    // rather than showing for a moment as a window of its own.
    if (!gone) XRemoveFromSaveSet(dpy, found);
    XDestroyWindow(dpy, frame);
    trap.Sync();
  }
  x11::CloseConnection(dpy);
}

}  // namespace

void EndGroupWindowWatch(int group) {
  shownAt.store(NowMs());
  shownGroup.store(group);
}

void KeepGroupWindowOpenUnfocused(int group, const ScreenRect& rect) {
  if (group <= 0 || !DisplayAvailable()) return;
  std::lock_guard lock(Watch().mu);
  StopGroupWatch();
  keptGroup.store(group);
  try {
    Watch().thread = std::thread(GroupWindowThread, group, rect, ReadFocus());
    Watch().group = group;
  } catch (...) {
    // without a thread the window opens as the window manager likes
  }
}

void EndGroupWindowHold(int group) {
  std::lock_guard lock(Watch().mu);
  if (Watch().group == group) StopGroupWatch();
}

namespace {

// The one empty window: its thread keeps it until woken through the pipe.
WindowThread& Empty() {
  static auto* keeper = NewWindowThread();
  return *keeper;
}

void EmptyWindowThread(ScreenRect rect) {
  std::atomic<bool> lost{false};
  Display* dpy = x11::OpenConnection(&lost);
  if (!dpy) return;
  std::optional<HolderPlacement> placement;
  {
    x11::ErrorTrap trap(dpy);
    emptyFrame.store(MakeHolder(dpy, None, rect));
    placement.emplace(emptyFrame.load(), rect);
    trap.Sync();
  }
  while (!lost.load() && !Empty().stop.load()) {
    {
      x11::ErrorTrap trap(dpy);
      while (!lost.load() && XPending(dpy)) {
        XEvent ev;
        XNextEvent(dpy, &ev);  // a close request from the window manager among them: refused
        placement->OnEvent(dpy, ev);
      }
      placement->Tick(dpy);
      trap.Sync();
    }
    x11::WaitForEvent(dpy, lost.load(), Empty().wake[0], placement->WaitMs());
  }
  const Window frame = emptyFrame.exchange(0);
  if (!lost.load()) {
    x11::ErrorTrap trap(dpy);
    XDestroyWindow(dpy, frame);
    trap.Sync();
  }
  x11::CloseConnection(dpy);
}

}  // namespace

void ShowEmptyWindow(const ScreenRect& rect) {
  if (!DisplayAvailable()) return;
  std::lock_guard lock(Empty().mu);
  StopWindowThread(Empty());
  try {
    Empty().thread = std::thread(EmptyWindowThread, rect);
  } catch (...) {
    // without a thread there is no window
  }
}

void CloseEmptyWindow() {
  std::lock_guard lock(Empty().mu);
  StopWindowThread(Empty());
}

bool OwnWindowCenter(int skipGroup, int& x, int& y) {
  bool found = false;
  ForEachOwnWindow([&](Display* dpy, Window w) {
    if (found) return;
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Atom wmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    if (XGetWindowProperty(dpy, w, wmPid, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) != Success ||
        !data)
      return;
    const long pid = n == 1 ? *reinterpret_cast<long*>(data) : 0;
    XFree(data);
    if (skipGroup > 0 && pid > 0 && ::getpgid(static_cast<pid_t>(pid)) == skipGroup) return;
    XWindowAttributes attr{};
    if (!XGetWindowAttributes(dpy, w, &attr)) return;
    Window child;
    int rx = 0, ry = 0;
    XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child);
    x = rx + attr.width / 2;
    y = ry + attr.height / 2;
    found = true;
  });
  return found;
}

void EndBrowserProcesses() {
  {
    std::lock_guard lock(Watch().mu);
    StopGroupWatch();
  }
  std::vector<pid_t> groups;
  std::vector<fs::path> folders;
  bool asked = false;
  {
    std::lock_guard lock(Browsers().mu);
    for (auto& proc : Browsers().procs) {
      folders.push_back(proc->tempFolder);
      proc->endedByUs = true;
      int64_t requested = 0;
      proc->endRequestedMs.compare_exchange_strong(requested, SteadyMs());
      if (AskBrowserToClose(*proc)) asked = true;
      else ::kill(-proc->pid, SIGTERM);
      groups.push_back(proc->pid);
    }
  }
  // The program is about to end, and with it the watchers that would kill what ignores the request
  // later: it waits for its browsers to go (a Chromium writes its profile as it ends), sends
  // SIGTERM to what has not closed after a while, then kills what still runs of them.
  auto anyRuns = [&] {
    const auto running = RunningProcessGroups();
    return std::any_of(groups.begin(), groups.end(), [&](pid_t g) {
      return std::find(running.begin(), running.end(), g) != running.end();
    });
  };
  const int64_t from = SteadyMs();
  while (asked && anyRuns() && SteadyMs() - from < kCloseGraceMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (asked) {
    std::lock_guard lock(Browsers().mu);
    for (auto& proc : Browsers().procs) ::kill(-proc->pid, SIGTERM);  // still listed: still theirs
  }
  while (anyRuns() && SteadyMs() - from < kEndGraceMs)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  {
    std::lock_guard lock(Browsers().mu);
    for (auto& proc : Browsers().procs) ::kill(-proc->pid, SIGKILL);  // still listed: still theirs
  }
  // The watchers that would remove the browsers' folders end with the program: they go now, once
  // what was just killed has gone (or a moment later; a killed process writes nothing more).
  const int64_t killedAt = SteadyMs();
  while (anyRuns() && SteadyMs() - killedAt < 1000) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (const auto& folder : folders) RemoveBrowserTempFolder(folder);
}


namespace {

// Whether `pid` is one of the browsers started here or one of their processes (with `mainOnly`,
// of the main page's browser).
bool IsStartedBrowserProcess(pid_t pid, bool mainOnly = false) {
  const pid_t group = ::getpgid(pid);
  std::lock_guard lock(Browsers().mu);
  for (const auto& proc : Browsers().procs)
    if ((proc->pid == pid || proc->pid == group) && (proc->mainWindow || !mainOnly)) return true;
  return false;
}

// The title a window shows (UTF-8), empty when it has none.
std::string WindowTitle(Display* dpy, Window w) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  for (const Atom property : {XInternAtom(dpy, "_NET_WM_NAME", False), static_cast<Atom>(XA_WM_NAME)}) {
    if (XGetWindowProperty(dpy, w, property, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success && data) {
      if (format == 8) title.assign(reinterpret_cast<char*>(data), n);
      XFree(data);
      data = nullptr;
    }
    if (!title.empty()) break;
  }
  return title;
}

// The listed window of this process titled `title` (the dialog), and the main browser's window
// with its process (a browser started again may get the window id of the one that went); None for
// a window not listed. `mainActive`: whether `active` is listed as a window of the main browser or
// the customer's.
struct DialogAndMain {
  Window dialog = None, main = None;
  pid_t mainPid = 0;
  bool mainActive = false;
};
DialogAndMain DialogAndMainWindow(Display* dpy, const std::string& title, Window active) {
  DialogAndMain found;
  for (const auto& [w, pid] : ListedWindows(dpy)) {
    const bool ofMainBrowser = pid > 0 && IsStartedBrowserProcess(pid, true);
    if (w == active && active != None && (ofMainBrowser || IsCustomerWindow(w, pid))) found.mainActive = true;
    if (pid == ::getpid() && w != heldFrame.load() && WindowTitle(dpy, w) == title) {
      found.dialog = w;
    } else if (found.main == None && ofMainBrowser) {
      found.main = w;
      found.mainPid = pid;
    }
  }
  return found;
}

// Whether the window manager stacks `upper` above `lower`; true when it does not say (no stacking
// list, or either window not in it).
bool StackedAbove(Display* dpy, Window upper, Window lower) {
  const std::vector<Window> stacking = RootWindowList(dpy, "_NET_CLIENT_LIST_STACKING");  // from the bottom
  const auto upperAt = std::find(stacking.begin(), stacking.end(), upper);
  const auto lowerAt = std::find(stacking.begin(), stacking.end(), lower);
  return upperAt == stacking.end() || lowerAt == stacking.end() || upperAt > lowerAt;
}

// Raises the dialog and gives it the keys; `at` is the time of what asks for it, `active` the
// window active then.
void BringDialogForward(Display* dpy, Window dialog, Time at = CurrentTime, Window active = None) {
  XRaiseWindow(dpy, dialog);
  SendClientMessage(dpy, dialog, "_NET_ACTIVE_WINDOW", 2 /* from a pager: honoured */, static_cast<long>(at),
                    static_cast<long>(active));
}

// Keeps the dialog titled `title` the main browser window's own while it stands: once the window
// manager lists both, and again whenever another main window comes (the browser started again, or
// its window made anew), the dialog is made transient for it and modal, raised and given the keys.
// Should the main window come above it all the same, it is raised again; a window manager that
// keeps the main window above whatever is asked is asked a few times only. Should the main window
// (or the customer's) become the active one, as icewm makes a window clicked even while its modal
// dialog stands, the keys go back to the dialog: a few times in a row at most, so that nothing that
// activates the main window again in answer is fought for ever, while a click a moment later is
// answered anew. Another program's window that becomes active is left so.
void DialogLinkThread(std::string title, int wake) {
  std::atomic<bool> lost{false};
  Display* dpy = x11::OpenConnection(&lost);
  if (!dpy) return;
  const Atom listAtom = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  const Atom stackingAtom = XInternAtom(dpy, "_NET_CLIENT_LIST_STACKING", False);
  const Atom activeAtom = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  const Atom modalAtom = XInternAtom(dpy, "_NET_WM_STATE_MODAL", False);
  // the window manager's lists of windows and its active window
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
  constexpr int kMaxRaises = 3;
  constexpr int kMaxKeysBack = 3;
  constexpr int64_t kKeysBackRowMs = 1000;  // an activation this long after the last answer starts a new row
  Window linkedTo = None;
  pid_t linkedPid = 0;
  int raises = 0;  // raises in a row after which the main window still stood above the dialog
  int keysBack = 0;  // the keys given back in a row
  int64_t keysBackAt = 0;  // when they were last given back
  Window keysBackFrom = None;  // the window they were last taken from (None once another was active)
  bool changed = true;  // (a list made before the selection is read once)
  int activations = 0;  // the active window written since the last round (the last at `activatedAt`)
  Time activatedAt = CurrentTime;
  for (;;) {
    const bool activated = activations > 0;
    if ((changed || activated) && !lost.load()) {
      x11::ErrorTrap trap(dpy);  // a window may be gone by now
      const Window active = activated ? ActiveWindow(dpy) : None;
      const auto [dialog, main, mainPid, mainActive] = DialogAndMainWindow(dpy, title, active);
      // The main window made active once more is answered once: a window manager may write the
      // same active window again at once (as it reads the focus it gave), which is not a new
      // activation, unless other writes came between or a while has passed.
      const bool quiet = SteadyMs() - keysBackAt > kKeysBackRowMs;
      if (activated && (active != keysBackFrom || activations > 1 || quiet)) keysBackFrom = None;
      if (dialog != None && main != None && main == linkedTo && mainPid == linkedPid && mainActive &&
          keysBackFrom == None) {
        if (quiet) keysBack = 0;
        if (keysBack < kMaxKeysBack) {
          ++keysBack;
          keysBackAt = SteadyMs();
          keysBackFrom = active;
          BringDialogForward(dpy, dialog, activatedAt, active);
        }
      }
      if (changed && dialog != None && main != None) {
        if (main != linkedTo || mainPid != linkedPid) {
          XSetTransientForHint(dpy, dialog, main);
          SendClientMessage(dpy, dialog, "_NET_WM_STATE", 1 /* add */, static_cast<long>(modalAtom), 0);
          BringDialogForward(dpy, dialog);
          linkedTo = main;
          linkedPid = mainPid;
          raises = 0;
        } else if (StackedAbove(dpy, dialog, main)) {
          raises = 0;
        } else if (raises < kMaxRaises) {
          ++raises;
          BringDialogForward(dpy, dialog);
        }
        XFlush(dpy);
      }
      trap.Sync();
    }
    if (x11::WaitForEvent(dpy, lost.load(), wake)) break;
    changed = false;
    activations = 0;
    while (!lost.load() && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != PropertyNotify) continue;
      if (ev.xproperty.atom == listAtom || ev.xproperty.atom == stackingAtom) changed = true;
      if (ev.xproperty.atom == activeAtom) {
        ++activations;
        activatedAt = ev.xproperty.time;
      }
    }
  }
  x11::CloseConnection(dpy);
}

}  // namespace

MainWindowDialogLink::MainWindowDialogLink(std::string title) {
  if (!DisplayAvailable() || ::pipe2(wake_, O_CLOEXEC) != 0) return;
  try {
    thread_ = std::thread(DialogLinkThread, std::move(title), wake_[0]);
  } catch (...) {
    // without the thread the dialog stands where the window manager puts it
  }
}

MainWindowDialogLink::~MainWindowDialogLink() {
  if (thread_.joinable()) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
    thread_.join();
  }
  if (wake_[0] >= 0) {
    ::close(wake_[0]);
    ::close(wake_[1]);
  }
}

bool MainBrowserWindowCenter(int& x, int& y) {
  if (!DisplayAvailable()) return false;
  std::atomic<bool> lost{false};
  Display* dpy = x11::OpenConnection(&lost);
  if (!dpy) return false;
  bool found = false;
  {
    x11::ErrorTrap trap(dpy);  // the window may go as it is read
    for (const auto& [w, pid] : ListedWindows(dpy)) {
      if (pid <= 0 || !IsStartedBrowserProcess(pid, true)) continue;
      XWindowAttributes attr{};
      Window child;
      int rx = 0, ry = 0;
      if (XGetWindowAttributes(dpy, w, &attr) &&
          XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) {
        x = rx + attr.width / 2;
        y = ry + attr.height / 2;
        found = true;
      }
      break;
    }
    trap.Sync();
  }
  x11::CloseConnection(dpy);
  return found;
}

namespace x11 {

std::vector<unsigned long> BrowserWindows(Display* dpy) {
  std::vector<unsigned long> own;
  for (const auto& [w, pid] : ListedWindows(dpy))
    if (pid > 0 && IsStartedBrowserProcess(pid)) own.push_back(w);
  return own;
}

}  // namespace x11

}  // namespace plat
