#pragma once
// A private X server for a test: Xvfb picks a free display itself (-displayfd), so tests running
// side by side never share one. ready() is false when Xvfb is not installed or did not start.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Ends the server `pid` (a child of this process) and reaps it. The server looks for a SIGTERM
// just before it goes to sleep, not atomically with it: one that lands in between is seen only at
// its next timer, the screen saver's, minutes away. So the signal is sent again until the server
// has ended; one that outlasts ten seconds of them is killed outright.
inline void EndXvfb(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (i % 10 == 0) kill(pid, SIGTERM);
    if (waitpid(pid, nullptr, WNOHANG) != 0) return;  // ended, or not ours to wait for
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class Xvfb {
 public:
  Xvfb() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      if (!freopen("/dev/null", "w", stderr) || !freopen("/dev/null", "w", stdout)) _exit(126);
      // The server keeps none of the test's descriptors: a server that outlives a death test's
      // child would hold its report pipe open, and the test would wait for it forever.
      if (fds[1] != 3 && (dup2(fds[1], 3) != 3 || close(fds[1]) != 0)) _exit(125);
      close_range(4, ~0U, 0);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", nullptr);
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    // However long a busy machine takes to start it: the pipe closes when the server ends, and
    // the limit only keeps a hung start from outliving the test's own time-out.
    pollfd p{fds[0], POLLIN, 0};
    while (poll(&p, 1, 240000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    if (Display* d = XOpenDisplay(display_.c_str())) {
      XCloseDisplay(d);
      ready_ = true;
    }
  }
  ~Xvfb() { Kill(); }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ready() const { return ready_; }
  // Ends the server now and waits for it (a client blocked on it then fails instead of waiting
  // forever).
  void Kill() {
    if (pid_ > 0) EndXvfb(pid_);
    pid_ = -1;
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  bool ready_ = false;
};

// FLTK opens its display connection once and keeps it for the rest of the process: the tests of
// one process that show FLTK windows share this server (another test's server, ended with its
// test, would leave FLTK talking to a closed connection).
inline Xvfb& FltkXvfb() {
  static Xvfb x;
  return x;
}

// Points DISPLAY at `display` for its lifetime, then restores it.
class DisplayScope {
 public:
  explicit DisplayScope(const std::string& display) {
    const char* old = std::getenv("DISPLAY");
    saved_ = old ? old : "";
    setenv("DISPLAY", display.c_str(), 1);
  }
  ~DisplayScope() {
    if (saved_.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", saved_.c_str(), 1);
  }

 private:
  std::string saved_;
};

// XRandR 1.5's monitor and screen-resources records, as Xrandr.h lays them out.
struct RandrMonitor {
  Atom name;
  Bool primary;
  Bool automatic;
  int noutput;
  int x, y, width, height;
  int mwidth, mheight;
  unsigned long* outputs;
};
struct RandrResources {
  Time timestamp, configTimestamp;
  int ncrtc;
  unsigned long* crtcs;
  int noutput;
  unsigned long* outputs;
};

// Adds a monitor to the X server of `dpy` (XRandR, loaded at run time as the program does): on the
// server's output when `onOutput` (the monitor the server made of it then goes), else without an
// output of its own. False when the library has no monitors.
inline bool AddMonitor(Display* dpy, const char* name, int x, int width, bool primary, int height = 600,
                       bool onOutput = false) {
  void* lib = dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return false;
  auto allocate = reinterpret_cast<RandrMonitor* (*)(Display*, int)>(dlsym(lib, "XRRAllocateMonitor"));
  auto set = reinterpret_cast<void (*)(Display*, Window, RandrMonitor*)>(dlsym(lib, "XRRSetMonitor"));
  auto resources = reinterpret_cast<RandrResources* (*)(Display*, Window)>(dlsym(lib, "XRRGetScreenResources"));
  auto freeResources = reinterpret_cast<void (*)(RandrResources*)>(dlsym(lib, "XRRFreeScreenResources"));
  if (!allocate || !set || !resources || !freeResources) return false;
  RandrResources* res = onOutput ? resources(dpy, DefaultRootWindow(dpy)) : nullptr;
  const bool withOutput = res && res->noutput > 0;
  RandrMonitor* m = allocate(dpy, withOutput ? 1 : 0);
  if (!m) return false;
  m->name = XInternAtom(dpy, name, False);
  m->primary = primary;
  m->x = x;
  m->y = 0;
  m->width = width;
  m->height = height;
  m->mwidth = width / 4;
  m->mheight = height / 4;
  m->noutput = withOutput ? 1 : 0;
  if (withOutput) m->outputs[0] = res->outputs[0];
  if (res) freeResources(res);
  set(dpy, DefaultRootWindow(dpy), m);
  XFree(m);
  XSync(dpy, False);
  return true;
}

// Presses and releases NumLock on `display` as a keyboard would. False when the display cannot be opened.
inline bool PressNumLock(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const KeyCode key = XKeysymToKeycode(dpy, XK_Num_Lock);
  XTestFakeKeyEvent(dpy, key, True, CurrentTime);
  XTestFakeKeyEvent(dpy, key, False, CurrentTime);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return true;
}
