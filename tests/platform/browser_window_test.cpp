// The browser windows on a real X server (Xvfb, started here when it is installed): the window loop
// hears each time one of our windows becomes active after another program's (the test plays the
// window manager), under a window manager the customer browser's window outlives its close
// requests, and with or without one a click on it leaves the keys with the main window.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/browser_window.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "window_manager.h"
#include "xvfb.h"

namespace {

Window WindowOfProcess(Display* d, long pid) {
  Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  XChangeProperty(d, w, pidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  return w;
}

void Activate(Display* d, Window w) {
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  XChangeProperty(d, DefaultRootWindow(d), active, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&w), 1);
  XSync(d, False);
}

}  // namespace

TEST(FocusWatch, OwnWindowBecomingActiveIsReportedOncePerActivation) {
  Xvfb x;
  if (!x.ready()) GTEST_SKIP() << "no X server to test with";
  setenv("DISPLAY", x.display().c_str(), 1);
  std::atomic<int> focused{0};
  plat::ResetMessageLoop();
  plat::SetWindowProcedure([&](plat::WindowMessage& m) {
    if (m.id == plat::kWmSetFocus) ++focused;
  });
  ASSERT_TRUE(plat::WatchOwnWindowFocus(plat::kWmSetFocus));

  std::thread wm([&] {
    Display* d = XOpenDisplay(x.display().c_str());
    const Window ours = WindowOfProcess(d, ::getpid());
    const Window theirs = WindowOfProcess(d, 1);
    auto waitFor = [&](int n) {
      for (int i = 0; i < 500 && focused < n; ++i) plat::SleepMs(10);
    };
    Activate(d, theirs);
    plat::SleepMs(300);
    Activate(d, ours);
    waitFor(1);
    Activate(d, ours);  // written again, still ours: no new activation
    plat::SleepMs(300);
    Activate(d, theirs);
    plat::SleepMs(300);
    Activate(d, ours);
    waitFor(2);
    plat::SleepMs(300);
    XCloseDisplay(d);
    plat::PostQuit(0);
  });
  plat::RunMessageLoop();
  wm.join();
  plat::ResetMessageLoop();
  plat::StopWatchingOwnWindowFocus();
  EXPECT_EQ(focused.load(), 2);
  plat::StopWatchingOwnWindowFocus();  // stopped already: harmless
}

TEST(FocusWatch, WithoutDisplayNothingIsWatched) {
  unsetenv("DISPLAY");
  EXPECT_FALSE(plat::WatchOwnWindowFocus(plat::kWmSetFocus));
  plat::StopWatchingOwnWindowFocus();
}

namespace {

// A stand-in for the customer browser: its own process group, one window that it shows a moment
// after it starts and takes away with the process, as the browser does, on the window manager's
// close request. It maps its window full screen. As the browser does without a window manager, it takes the keys each time its
// window is shown and on a click; a click renames it "customer page clicked".
// With a `gate`, it shows its window only once a byte can be read from it (the test has begun
// to watch by then), else 200 ms after it starts.
pid_t StartWindowProcess(const std::string& display, int gate = -1) {
  const pid_t pid = fork();
  if (pid != 0) {
    if (pid > 0) setpgid(pid, pid);  // its group is there on return, as the program's browser's is
    return pid;
  }
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  Display* d = XOpenDisplay(display.c_str());
  if (!d) _exit(2);
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // a focus taken as it goes away
  const Window w = WindowOfProcess(d, getpid());
  XStoreName(d, w, "customer page");
  Atom close = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, w, &close, 1);
  XSelectInput(d, w, StructureNotifyMask | ButtonPressMask);
  // Mapped full screen, as the browser maps its window on the customer monitor.
  Atom fullscreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&fullscreen), 1);
  char go = 0;
  if (gate < 0) usleep(200000);
  else if (read(gate, &go, 1) != 1) _exit(3);
  XMapWindow(d, w);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == ClientMessage && static_cast<Atom>(ev.xclient.data.l[0]) == close) _exit(0);
    if (ev.type == ButtonPress) XStoreName(d, w, "customer page clicked");
    if (ev.type == MapNotify || ev.type == ButtonPress) {
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
      XFlush(d);
    }
  }
}

// The stand-in browser goes whatever the test's outcome, and the X error handler is put back.
struct EndsBrowser {
  pid_t pid;
  XErrorHandler handler;
  ~EndsBrowser() {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XSetErrorHandler(handler);
  }
};

// The window that has the keys.
Window Focus(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

Window ParentWindow(Display* d, Window w) {
  Window root = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return None;
  if (children) XFree(children);
  return parent;
}

// Where window `w` stands on the screen (its own area, without a frame around it).
plat::ScreenRect ScreenRectOf(Display* d, Window w) {
  XWindowAttributes attr{};
  Window child = None;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(d, w, &attr) || !XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
    return {};
  return {x, y, x + attr.width, y + attr.height};
}

// The stand-in's window was clicked.
bool Clicked(Display* d, Window page) {
  char* name = nullptr;
  const bool clicked = XFetchName(d, page, &name) && name && std::string(name) == "customer page clicked";
  if (name) XFree(name);
  return clicked;
}

// A real click of the first button at (x, y) on the X server.
void ClickAt(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, DefaultScreen(d), x, y, 0);
  XTestFakeButtonEvent(d, 1, True, 0);
  XTestFakeButtonEvent(d, 1, False, 0);
  XFlush(d);
}

// The main page's window for the keys: another program's (no process named), that takes input.
Window MainWindow(Display* d, int x, int y) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, 60, 60, 0, 0, 0);
  XWMHints hints{};
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XStoreName(d, w, "main page");
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

Window Active(Display* d) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  Window w = None;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success && data) {
    if (format == 32 && n == 1) w = *reinterpret_cast<Window*>(data);
    XFree(data);
  }
  return w;
}

std::vector<Window> Listed(Display* d) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                         &type, &format, &n, &after, &data) == Success && data) {
    if (format == 32) out.assign(reinterpret_cast<Window*>(data), reinterpret_cast<Window*>(data) + n);
    XFree(data);
  }
  return out;
}

// The window of process `pid`, anywhere in the tree (None when there is none).
Window OfProcess(Display* d, Window under, long pid) {
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, under, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL, &type, &format, &n,
                         &after, &data) == Success && data) {
    const bool same = n == 1 && *reinterpret_cast<long*>(data) == pid;
    XFree(data);
    if (same) return under;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &count)) return None;
  Window found = None;
  for (unsigned i = 0; i < count && !found; ++i) found = OfProcess(d, children[i], pid);
  if (children) XFree(children);
  return found;
}

// A request to the window manager about window `w`, as a pager or a window's buttons send it.
void Request(Display* d, Window w, const char* name, long a0, long a1) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, name, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = a0;
  ev.xclient.data.l[1] = a1;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XFlush(d);
}
void CloseRequest(Display* d, Window w) { Request(d, w, "_NET_CLOSE_WINDOW", CurrentTime, 2 /* the close button */); }

template <typename F>
bool WaitUntil(F done, int ms = 10000) {
  for (int i = 0; i < ms / 10; ++i) {
    if (done()) return true;
    plat::SleepMs(10);
  }
  return done();
}

// The window managers the hold is tried under, where installed: openbox keeps its close function
// whatever a window asks; metacity frames a window again that it lost as it was being managed;
// xfwm4 reads its settings over a session bus of its own; icewm keeps the focus on a window of
// its own when it finds no window to give it to.
struct WindowManager {
  const char* name;
  std::vector<const char*> argv;
};
const WindowManager kWindowManagers[] = {
    {"openbox", {"/usr/bin/openbox", "--sm-disable"}},
    {"metacity", {"/usr/bin/metacity", "--sm-disable"}},
    {"xfwm4", {"/usr/bin/dbus-run-session", "/usr/bin/xfwm4", "--compositor=off"}},
    {"icewm", {"/usr/bin/icewm"}},
};

void PrintTo(const WindowManager& manager, std::ostream* os) { *os << manager.name; }

// Window manager `manager` on the display of `d`, ended with its group (a session bus goes with it)
// when this goes.
using RunningManager = std::optional<WindowManagerProcess>;
// Starts it; true once it manages a window (a window mapped as it starts may be passed over).
bool StartManager(const WindowManager& manager, Display* d, RunningManager& running) {
  running.emplace(manager.argv);
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  const bool ready = WaitUntil([&] {
    XMapWindow(d, probe);
    XSync(d, False);
    return Listed(d).size() == 1;
  }, 60000);
  XDestroyWindow(d, probe);
  return ready && WaitUntil([&] { return Listed(d).empty(); });
}

bool Installed(const WindowManager& manager) {
  for (const char* program : manager.argv)
    if (program[0] == '/' && access(program, X_OK) != 0) return false;
  return true;
}

// An X server with the window manager running on it, the display of the program, and the test's
// connection `d` to it; skipped without either program.
class CustomerWindowHold : public testing::TestWithParam<WindowManager> {
 protected:
  void SetUp() override {
    if (!Installed(GetParam())) GTEST_SKIP() << "no " << GetParam().name;
    if (!x_.ready()) GTEST_SKIP() << "no X server to test with";
    scope_.emplace(x_.display());
    d = XOpenDisplay(x_.display().c_str());
    ASSERT_NE(d, nullptr);
    // The windows walked here may go away while they are read (the window manager's own among them).
    previousHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    ASSERT_TRUE(StartManager(GetParam(), d, wm_)) << GetParam().name << " did not start";
  }
  void TearDown() override {
    if (!d) return;
    XSetErrorHandler(previousHandler_);
    XCloseDisplay(d);
  }
  const std::string& display() const { return x_.display(); }

  Display* d = nullptr;

 private:
  Xvfb x_;
  std::optional<DisplayScope> scope_;
  RunningManager wm_;
  XErrorHandler previousHandler_ = nullptr;
};

}  // namespace

// The close button's request and ALT+F4 reach the window that holds the customer browser's, which
// stays open and shown; the program's own end of the browser takes both away.
TEST_P(CustomerWindowHold, CloseRequestsOfTheWindowManagerLeaveTheWindowOpen) {
  // The main page's window has the keys, in a corner away from the customer window's middle.
  const Window main = MainWindow(d, 0, 0);
  ASSERT_TRUE(WaitUntil([&] {
    const auto listed = Listed(d);
    return std::find(listed.begin(), listed.end(), main) != listed.end();
  })) << GetParam().name << " does not list the main window";
  ASSERT_TRUE(WaitUntil([&] {
    Request(d, main, "_NET_ACTIVE_WINDOW", 2 /* from a pager: honoured */, CurrentTime);
    XSync(d, False);
    plat::SleepMs(50);
    return Focus(d) == main;
  })) << "the main window never got the keys";

  const pid_t browser = StartWindowProcess(display());
  struct Ends {  // the browser goes whatever the test's outcome
    pid_t pid;
    ~Ends() {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } ends{browser};
  plat::KeepGroupWindowOpenUnfocused(browser, {100, 50, 700, 450});
  const Window page = [&] {
    Window w = None;
    WaitUntil([&] { return (w = OfProcess(d, DefaultRootWindow(d), browser)) != None; });
    return w;
  }();
  ASSERT_NE(page, None);
  // The window manager lists our holder in place of the browser's window.
  Window holder = None;
  ASSERT_TRUE(WaitUntil([&] {
    auto listed = Listed(d);
    std::erase(listed, main);
    holder = listed.size() == 1 && listed[0] != page ? listed[0] : None;
    return holder != None;
  })) << [&] {
    XWindowAttributes a{};
    XGetWindowAttributes(d, page, &a);
    std::string listed;
    for (Window w : Listed(d))
      listed += " " + std::to_string(w) + (w == main ? " (main)" : w == page ? " (page)" : "") + " in " +
                std::to_string(ParentWindow(d, w)) + ",";
    return "listed:" + listed + " the page's map state " + std::to_string(a.map_state) + ", the root " +
           std::to_string(DefaultRootWindow(d));
  }();

  // The keys stay with the main window as the customer window opens, and after a click on it once
  // its page is shown and it has settled, as a window that is not activated keeps none.
  EXPECT_TRUE(WaitUntil([&] { return Focus(d) == main; })) << "the keys went to " << Focus(d) << " as it opened";
  plat::EndGroupWindowWatch(browser);
  plat::SleepMs(2000);
  ASSERT_TRUE(WaitUntil([&] {
    XWindowAttributes attr{};
    return ParentWindow(d, page) == holder && XGetWindowAttributes(d, page, &attr) && attr.map_state == IsViewable;
  })) << "the page is not shown in its holder";
  ClickAt(d, 400, 250);
  EXPECT_TRUE(WaitUntil([&] { return Clicked(d, page) && Focus(d) == main; }))
      << GetParam().name << ": clicked " << Clicked(d, page) << ", the keys go to " << Focus(d) << ", not to the main window " << main
      << " (page " << page << ", holder " << holder << ", active " << Active(d) << ")";
  plat::SleepMs(300);
  EXPECT_EQ(Focus(d), main) << GetParam().name << ": the keys left the main window after the click (page " << page << ", holder " << holder
                            << ", active " << Active(d) << ")";

  // The program raises its own windows (as it goes full screen): not the customer's.
  EXPECT_FALSE(plat::BringOwnWindowsForward()) << "the customer window was raised as the program's own";
  plat::SleepMs(300);
  EXPECT_EQ(Focus(d), main);

  CloseRequest(d, holder);
  plat::SleepMs(300);
  CloseRequest(d, holder);
  plat::SleepMs(700);
  int status = 0;
  EXPECT_EQ(waitpid(browser, &status, WNOHANG), 0) << "the browser obeyed a close request";
  XWindowAttributes page_attr{}, holder_attr{};
  ASSERT_TRUE(XGetWindowAttributes(d, page, &page_attr));
  ASSERT_TRUE(XGetWindowAttributes(d, holder, &holder_attr));
  EXPECT_EQ(page_attr.map_state, IsViewable);
  // It fills its holder, which stands exactly on its rectangle: the window manager's full screen
  // covers the X server's one monitor, wider than the rectangle, and is taken back.
  EXPECT_EQ(page_attr.x, 0);
  EXPECT_EQ(page_attr.y, 0);
  EXPECT_EQ(page_attr.width, holder_attr.width);
  EXPECT_EQ(page_attr.height, holder_attr.height);
  EXPECT_TRUE(WaitUntil([&] { return ScreenRectOf(d, holder) == plat::ScreenRect{100, 50, 700, 450}; }))
      << GetParam().name << ": the holder stands at " << ScreenRectOf(d, holder).left << "," << ScreenRectOf(d, holder).top
      << " " << ScreenRectOf(d, holder).right << "," << ScreenRectOf(d, holder).bottom;

  plat::EndBrowserProcess(browser);  // not started here: only the hold ends
  EXPECT_TRUE(WaitUntil([&] { return Listed(d) == std::vector<Window>{main}; })) << "the holder stays after the end";
}

// The empty window that stands for a customer window without its page: shown on the monitor
// without taking the focus, left open by the window manager's close requests, not raised as one of
// the program's own windows, and gone when the program closes it.
TEST_P(CustomerWindowHold, TheEmptyWindowTakesNoFocusAndOutlivesCloseRequests) {
  // Another program's window has the focus.
  const Window other = WindowOfProcess(d, 1);
  XMapWindow(d, other);
  XSync(d, False);
  ASSERT_TRUE(WaitUntil([&] { return Listed(d).size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] {
    Request(d, other, "_NET_ACTIVE_WINDOW", 2 /* from a pager */, CurrentTime);
    plat::SleepMs(50);
    return Active(d) == other;
  }));

  plat::ShowEmptyWindow({100, 50, 700, 450});
  Window empty = None;
  ASSERT_TRUE(WaitUntil([&] {
    for (Window w : Listed(d))
      if (w != other) empty = w;
    return empty != None;
  }));
  plat::SleepMs(500);
  EXPECT_EQ(Active(d), other) << "the empty window took the focus";
  EXPECT_TRUE(WaitUntil([&] { return ScreenRectOf(d, empty) == plat::ScreenRect{100, 50, 700, 450}; }))
      << GetParam().name << ": the empty window stands at " << ScreenRectOf(d, empty).left << ","
      << ScreenRectOf(d, empty).top << " " << ScreenRectOf(d, empty).right << "," << ScreenRectOf(d, empty).bottom;
  EXPECT_FALSE(plat::BringOwnWindowsForward()) << "the empty window was raised as the program's own";
  CloseRequest(d, empty);
  plat::SleepMs(300);
  CloseRequest(d, empty);
  plat::SleepMs(700);
  XWindowAttributes attr{};
  ASSERT_TRUE(XGetWindowAttributes(d, empty, &attr)) << "closed by the window manager";
  EXPECT_EQ(attr.map_state, IsViewable);
  EXPECT_EQ(Listed(d).size(), 2u);

  plat::CloseEmptyWindow();
  EXPECT_TRUE(WaitUntil([&] { return Listed(d).size() == 1; })) << "the empty window stays after its close";
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, CustomerWindowHold, testing::ValuesIn(kWindowManagers),
                         [](const testing::TestParamInfo<WindowManager>& info) {
                           return std::string(info.param.name);
                         });

namespace {

// The shown window of class "customer" (a holder or the empty window), managed or not; None when
// there is none.
Window ShownCustomerWindow(Display* d, Window under) {
  Window root = None, parent = None, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &n)) return None;
  Window found = None;
  for (unsigned i = 0; i < n && found == None; ++i) {
    XClassHint cls{};
    XWindowAttributes attr{};
    if (XGetClassHint(d, children[i], &cls)) {
      if (cls.res_name && std::string(cls.res_name) == "customer" && XGetWindowAttributes(d, children[i], &attr) &&
          attr.map_state == IsViewable)
        found = children[i];
      if (cls.res_name) XFree(cls.res_name);
      if (cls.res_class) XFree(cls.res_class);
    }
    if (found == None) found = ShownCustomerWindow(d, children[i]);
  }
  if (children) XFree(children);
  return found;
}

// The root's child that holds `w`: the window manager's frame around it, or `w` itself.
Window TopLevelOf(Display* d, Window w) {
  for (Window parent; (parent = ParentWindow(d, w)) != None && parent != DefaultRootWindow(d);) w = parent;
  return w;
}

// Each window manager on an X server of its own, started by the test once it has made the monitors.
class WindowOnMonitor : public testing::TestWithParam<WindowManager> {};

}  // namespace

// On a desk of two monitors that the X server has (XRandR), the second without an output of its
// own as Xvfb makes it, the window that stands for the customer window covers exactly the second
// monitor under each window manager, whether the manager knows that monitor or not: xfwm4 knows
// only a monitor with an output, keeps the windows it manages within the monitors it knows and
// would show the window full screen on the first.
TEST_P(WindowOnMonitor, TheCustomerWindowStandsOnAMonitorTheWindowManagerMayNotKnow) {
  if (!Installed(GetParam())) GTEST_SKIP() << "no " << GetParam().name;
  Xvfb x;
  if (!x.ready()) GTEST_SKIP() << "no X server to test with";
  DisplayScope scope(x.display());
  Display* desk = XOpenDisplay(x.display().c_str());
  ASSERT_NE(desk, nullptr);
  // The windows walked here may go away while they are read (the window manager's own among them).
  const XErrorHandler previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  unsetenv("TAVELO_MONITORS");
  const int width = WidthOfScreen(DefaultScreenOfDisplay(desk)), height = HeightOfScreen(DefaultScreenOfDisplay(desk));
  if (!AddMonitor(desk, "first", 0, width / 2, true, height, true) ||
      !AddMonitor(desk, "second", width / 2, width - width / 2, false, height)) {
    XSetErrorHandler(previousHandler);
    XCloseDisplay(desk);
    GTEST_SKIP() << "no RandR monitors";
  }
  {
    RunningManager manager;
    ASSERT_TRUE(StartManager(GetParam(), desk, manager)) << GetParam().name << " did not start";
    const plat::ScreenRect second{width / 2, 0, width, height};
    plat::ShowEmptyWindow(second);
    Window shown = None;
    const bool placed = WaitUntil([&] {
      shown = ShownCustomerWindow(desk, DefaultRootWindow(desk));
      return shown != None && ScreenRectOf(desk, shown) == second && ScreenRectOf(desk, TopLevelOf(desk, shown)) == second;
    }, 30000);
    const plat::ScreenRect at = ScreenRectOf(desk, shown), frame = ScreenRectOf(desk, TopLevelOf(desk, shown));
    EXPECT_TRUE(placed) << GetParam().name << ": the window " << shown << " stands at " << at.left << "," << at.top << " "
                        << at.right << "," << at.bottom << ", its frame at " << frame.left << "," << frame.top << " "
                        << frame.right << "," << frame.bottom;
    plat::SleepMs(1000);  // and stays there
    EXPECT_EQ(ScreenRectOf(desk, TopLevelOf(desk, shown)), second) << GetParam().name;
    plat::CloseEmptyWindow();
    EXPECT_TRUE(WaitUntil([&] { return ShownCustomerWindow(desk, DefaultRootWindow(desk)) == None; }));
  }
  XSetErrorHandler(previousHandler);
  XCloseDisplay(desk);
}
INSTANTIATE_TEST_SUITE_P(WindowManagers, WindowOnMonitor, testing::ValuesIn(kWindowManagers),
                         [](const testing::TestParamInfo<WindowManager>& info) {
                           return std::string(info.param.name);
                         });

// Without a window manager the browser takes the keys itself, as it shows its window and on a
// click: they go back at once to the window that had them, and the window is left where it is.
TEST(CustomerWindowHold, WithoutWindowManagerTheKeysStayWithTheMainWindow) {
  Xvfb x;
  if (!x.ready()) GTEST_SKIP() << "no X server to test with";
  DisplayScope scope(x.display());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const XErrorHandler previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Window main = MainWindow(d, 100, 100);
  XSetInputFocus(d, main, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_EQ(Focus(d), main);

  // It shows its window, and takes the keys, at once as the watch begins.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  const pid_t browser = StartWindowProcess(x.display(), gate[0]);
  const EndsBrowser ends{browser, previousHandler};
  close(gate[0]);
  plat::KeepGroupWindowOpenUnfocused(browser, {0, 0, 10, 10});
  ASSERT_EQ(write(gate[1], "g", 1), 1);
  close(gate[1]);
  Window page = None;
  ASSERT_TRUE(WaitUntil([&] {
    page = OfProcess(d, DefaultRootWindow(d), browser);
    XWindowAttributes attr{};
    return page != None && XGetWindowAttributes(d, page, &attr) && attr.map_state == IsViewable;
  }));
  // (the stand-in takes the keys as it shows: the watch may hear of it only after)
  plat::SleepMs(300);
  EXPECT_TRUE(WaitUntil([&] { return Focus(d) == main; })) << "the keys went to " << Focus(d) << " as it opened";
  plat::EndGroupWindowWatch(browser);
  plat::SleepMs(2000);
  ClickAt(d, 5, 5);
  EXPECT_TRUE(WaitUntil([&] { return Clicked(d, page) && Focus(d) == main; }))
      << "clicked " << Clicked(d, page) << ", the keys go to " << Focus(d) << ", not to the main window " << main;
  plat::SleepMs(300);
  EXPECT_EQ(Focus(d), main) << "the keys left the main window after the click";
  EXPECT_EQ(ParentWindow(d, page), DefaultRootWindow(d)) << "the window was moved without a window manager";

  plat::EndBrowserProcess(browser);  // not started here: only the watch ends
  XCloseDisplay(d);
}

namespace {

// A window manager without frames that lists a window as its map is asked and shows it a moment
// later, and lets go of a window that its program hides or withdraws, not of one moved away while
// hidden (metacity shows a full-screen window so, and under load the watch finds it listed while
// still hidden).
class ListsBeforeShowing {
 public:
  explicit ListsBeforeShowing(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    const Window root = DefaultRootWindow(d_);
    const Window check = XCreateSimpleWindow(d_, root, 0, 0, 1, 1, 0, 0, 0);
    XChangeProperty(d_, root, XInternAtom(d_, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&check), 1);
    XSelectInput(d_, root, SubstructureRedirectMask | SubstructureNotifyMask);
    Publish();
    thread_ = std::thread([this] { Run(); });
  }
  ~ListsBeforeShowing() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool ready() const { return d_ != nullptr; }

 private:
  void Publish() {
    XChangeProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_CLIENT_LIST", False), XA_WINDOW, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(managed_.data()),
                    static_cast<int>(managed_.size()));
    XFlush(d_);
  }
  void Run() {
    std::vector<std::pair<Window, double>> toShow;  // listed, shown at the time given
    while (!stop_) {
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == MapRequest) {
          const Window w = ev.xmaprequest.window;
          if (std::find(managed_.begin(), managed_.end(), w) == managed_.end()) managed_.push_back(w);
          XSelectInput(d_, w, StructureNotifyMask);  // its end wherever it is
          Publish();
          toShow.emplace_back(w, plat::NowMs() + 300);
        } else if (ev.type == ConfigureRequest) {
          const XConfigureRequestEvent& r = ev.xconfigurerequest;
          XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
          XConfigureWindow(d_, r.window, static_cast<unsigned>(r.value_mask), &changes);
        } else if ((ev.type == UnmapNotify && ev.xunmap.event == DefaultRootWindow(d_)) || ev.type == DestroyNotify) {
          // hidden or withdrawn by its program, or gone: no longer managed
          const Window w = ev.type == UnmapNotify ? ev.xunmap.window : ev.xdestroywindow.window;
          std::erase(managed_, w);
          std::erase_if(toShow, [&](const auto& s) { return s.first == w; });
          Publish();
        }
      }
      for (auto it = toShow.begin(); it != toShow.end();) {
        if (plat::NowMs() < it->second) {
          ++it;
          continue;
        }
        XMapWindow(d_, it->first);
        XFlush(d_);
        it = toShow.erase(it);
      }
      plat::SleepMs(5);
    }
  }

  Display* d_;
  std::vector<Window> managed_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace

// A window manager that lists the browser's window before it shows it lets go of it as it is held:
// it lists the holder alone, which holds the window shown.
TEST(CustomerWindowHold, AWindowListedBeforeItIsShownIsHeldOnceShown) {
  Xvfb x;
  if (!x.ready()) GTEST_SKIP() << "no X server to test with";
  DisplayScope scope(x.display());
  Display* d = XOpenDisplay(x.display().c_str());
  ASSERT_NE(d, nullptr);
  const XErrorHandler previousHandler = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  ListsBeforeShowing manager(x.display());
  ASSERT_TRUE(manager.ready());

  const pid_t browser = StartWindowProcess(x.display());
  const EndsBrowser ends{browser, previousHandler};
  plat::KeepGroupWindowOpenUnfocused(browser, {0, 0, 200, 100});
  Window page = None, holder = None;
  EXPECT_TRUE(WaitUntil([&] {
    page = OfProcess(d, DefaultRootWindow(d), browser);
    const auto listed = Listed(d);
    holder = listed.size() == 1 && listed[0] != page ? listed[0] : None;
    XWindowAttributes attr{};
    return page != None && holder != None && ParentWindow(d, page) == holder &&
           XGetWindowAttributes(d, page, &attr) && attr.map_state == IsViewable;
  })) << "page " << page << " in " << ParentWindow(d, page) << ", " << Listed(d).size() << " windows listed";
  plat::SleepMs(500);  // and it stays so once the manager has shown what it listed
  EXPECT_EQ(Listed(d), std::vector<Window>{holder});
  EXPECT_EQ(ParentWindow(d, page), holder);

  plat::EndBrowserProcess(browser);  // not started here: only the hold ends
  EXPECT_TRUE(WaitUntil([&] { return Listed(d).empty(); })) << "the holder stays after the end";
  XCloseDisplay(d);
}

namespace {

// Whether a process of group `group` still runs (a zombie runs nothing).
bool GroupRunsHere(pid_t group) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t close = stat.rfind(')');
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 &&
        pgrp == group && state != 'Z' && state != 'X')
      return true;
  }
  return false;
}

// Whatever the outcome, nothing of a stand-in browser's group outlives the test.
struct GroupKill {
  pid_t group;
  ~GroupKill() {
    if (group > 0 && GroupRunsHere(group)) kill(-group, SIGKILL);
  }
};

// A stand-in browser `program` started as the customer window's is, without a display.
int LaunchStandInOnRect(const std::filesystem::path& program, const std::filesystem::path& profile) {
  unsetenv("DISPLAY");
  return plat::LaunchBrowserOnRect(program, "http://127.0.0.1:1/", profile, "", {0, 0, 10, 10}, nullptr);
}

bool ProcessRuns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// What the program does with a browser whose group holds a process that ignores SIGTERM.
struct Leftover {
  const char* name;
  bool leaderExits;  // its leader exits by itself once that process runs; else it waits to be ended
  enum Action { kEndRequest, kNothing, kQuit } action;
};
const Leftover kLeftovers[] = {
    {"LeaderEndsOnTheRequest", false, Leftover::kEndRequest},
    {"LeaderEndedByItself", true, Leftover::kNothing},
    {"LeaderEndedByItselfThenEndRequest", true, Leftover::kEndRequest},
    {"LeaderEndedByItselfThenQuit", true, Leftover::kQuit},
    {"LeaderRunsAtQuit", false, Leftover::kQuit},
};
void PrintTo(const Leftover& c, std::ostream* os) { *os << c.name; }

class BrowserLeftovers : public testing::TestWithParam<Leftover> {};

// A folder of its own under /tmp for one test, removed with everything in it as the test ends
// (empty `dir` when it could not be made).
struct ScratchDir {
  std::filesystem::path dir;
  explicit ScratchDir(const std::string& name) {
    std::string path = "/tmp/tavelo-" + name + "-XXXXXX";
    if (mkdtemp(path.data())) dir = path;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
};

}  // namespace

// A browser's last process, one that ignores SIGTERM, is gone 7 s after the program gave the
// browser up, whether its leader ended on the request, by itself before any, or not at all; and
// none is left once the program has ended its browsers as it quits.
TEST_P(BrowserLeftovers, NothingOfTheBrowserIsLeft) {
  const Leftover& c = GetParam();
  const ScratchDir scratch("leftover");
  ASSERT_FALSE(scratch.dir.empty());
  const std::filesystem::path& dir = scratch.dir;
  const auto childFile = dir / "child";
  const auto program = dir / "browser.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
           << "sh -c 'trap \"\" TERM; echo $$ > \"$0.tmp\"; mv \"$0.tmp\" \"$0\"; exec sleep 600' '" << childFile.string()
           << "' &\n"
           << "while [ ! -s '" << childFile.string() << "' ]; do sleep 0.05; done\n"
           << (c.leaderExits ? "exit 3\n" : "exec sleep 600\n");
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const int leader = LaunchStandInOnRect(program, dir / "profile");
  ASSERT_GT(leader, 0);
  const GroupKill kills{leader};
  pid_t child = 0;
  ASSERT_TRUE(WaitUntil([&] {
    std::ifstream in(childFile);
    return static_cast<bool>(in >> child) && child > 0;
  }, 60000)) << "the browser's child never started";
  if (c.leaderExits) {
    ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(leader); }, 60000));
  }

  const auto givenUp = std::chrono::steady_clock::now();
  if (c.action == Leftover::kEndRequest) plat::EndBrowserProcess(leader);
  if (c.action == Leftover::kQuit) {
    plat::EndBrowserProcesses();
    // Killed as the call returns: gone a moment later.
    EXPECT_TRUE(WaitUntil([&] { return !GroupRunsHere(leader); }, 2000)) << "left after the quit: " << ProcessRuns(child);
    return;
  }
  // The child outlives its leader's end for a while: it does ignore the request.
  ASSERT_TRUE(WaitUntil([&] { return !ProcessRuns(leader); }));
  EXPECT_TRUE(ProcessRuns(child)) << "the stand-in's child did not ignore SIGTERM";
  EXPECT_TRUE(WaitUntil([&] { return !GroupRunsHere(leader); }, 7000)) << "left after 7 s: child " << ProcessRuns(child);
  EXPECT_LT(std::chrono::steady_clock::now() - givenUp, std::chrono::seconds(7));
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserLeftovers, testing::ValuesIn(kLeftovers),
                         [](const testing::TestParamInfo<Leftover>& info) { return std::string(info.param.name); });

// The main browser is started with the DevTools pipe on its descriptors 3 and 4: its page's
// keeper attaches to the page it announces, loads it again at its address when its renderer ends, and gives it
// the focus when asked. The stand-in plays the browser's side of the pipe.
TEST(PageKeeperPipe, TheBrowserHearsThePageAskedForAndTheFocusOnItsPipe) {
  struct Ends {
    ~Ends() { plat::EndBrowserProcesses(); }
  } ends;  // before the folder goes
  const ScratchDir scratch("pipe");
  ASSERT_FALSE(scratch.dir.empty());
  const std::filesystem::path& dir = scratch.dir;
  const auto commands = dir / "commands", asked = dir / "pipe_asked", program = dir / "browser.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
           << "for a in \"$@\"; do [ \"$a\" = --remote-debugging-pipe ] && : > '" << asked.string() << "'; done\n"
           << "cat <&3 > '" << commands.string() << "' &\n"
           << "printf '%s\\000' '{\"method\":\"Target.targetCreated\",\"params\":{\"targetInfo\":{\"targetId\":\"P\","
              "\"type\":\"page\",\"url\":\"http://127.0.0.1:1/?k=1\"}}}' >&4\n"
           << "until grep -q attachToTarget '" << commands.string() << "' 2>/dev/null; do sleep 0.05; done\n"
           // the attach is the keeper's second command; its answer is cut across two writes
           << "printf '{\"id\":2,\"res' >&4\n"
           << "printf '%s\\000' 'ult\":{\"sessionId\":\"S\"}}' 'not json' '{\"method\":\"Target.targetCrashed\","
              "\"params\":{\"targetId\":\"P\",\"status\":\"killed\",\"errorCode\":9}}' >&4\n"
           << "exec sleep 600\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  ASSERT_TRUE(plat::LaunchBrowser(program, "http://127.0.0.1:1/?k=1", dir / "profile", "", nullptr));
  auto sent = [&] {
    std::ifstream in(commands, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  ASSERT_TRUE(WaitUntil([&] { return sent().find("Page.navigate") != std::string::npos; }, 60000)) << sent();
  EXPECT_TRUE(std::filesystem::exists(asked));
  EXPECT_NE(sent().find("Target.setDiscoverTargets"), std::string::npos);
  // Once attached the page's loads are heard, then the load of the page's address the crash asked for
  // goes out.
  EXPECT_NE(sent().find(R"({"id":3,"method":"Page.enable","params":{},"sessionId":"S"})" + std::string(1, '\0') +
                        R"({"id":4,"method":"Page.navigate","params":{"url":"http://127.0.0.1:1/?k=1"},"sessionId":"S"})"),
            std::string::npos)
      << sent();
  plat::FocusMainPage();
  EXPECT_TRUE(WaitUntil([&] { return sent().find("Page.bringToFront") != std::string::npos; })) << sent();
}

// A browser is first asked over its DevTools pipe to close, as its window's close would (a
// Chromium then lets go of its profile and its files in TMPDIR), whether the program ends them all
// as it quits or ends one while it runs (the customer window turned off); one that does not close
// gets SIGTERM after a while. The stand-in writes what it heard: "asked" when the request came over
// its pipe, "term" on SIGTERM.
struct CloseCase {
  const char* name;
  bool quit;    // all ended as the program ends, or this one alone
  bool closes;  // it ends on the request
  const char* heard;
};
const CloseCase kCloseCases[] = {
    {"ClosesOnTheRequest", true, true, "asked\n"},
    {"IgnoresTheRequest", true, false, "asked\nterm\n"},
    {"OneClosesOnTheRequest", false, true, "asked\n"},
    {"OneIgnoresTheRequest", false, false, "asked\nterm\n"},
};
void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }
class BrowserClose : public testing::TestWithParam<CloseCase> {};

TEST_P(BrowserClose, TheBrowserIsAskedToCloseBeforeItIsTerminated) {
  const CloseCase& c = GetParam();
  const ScratchDir scratch("close");
  ASSERT_FALSE(scratch.dir.empty());
  const auto commands = scratch.dir / "commands", heard = scratch.dir / "heard", program = scratch.dir / "browser.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
           << "trap 'echo term >> \"" << heard.string() << "\"; exit 0' TERM\n"
           << "cat <&3 4>&- > '" << commands.string() << "' &\n"
           << "until grep -q Browser.close '" << commands.string() << "' 2>/dev/null; do sleep 0.05; done\n"
           << "echo asked >> '" << heard.string() << "'\n"
           << (c.closes ? "exit 0\n" : "while :; do sleep 0.05; done\n");
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const int browser = LaunchStandInOnRect(program, scratch.dir / "profile");
  ASSERT_GT(browser, 0);
  const GroupKill kills{browser};
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(commands); }, 60000));
  if (c.quit) {
    plat::EndBrowserProcesses();
  } else {
    plat::EndBrowserProcess(browser);
    EXPECT_TRUE(WaitUntil([&] { return !GroupRunsHere(browser); }, 7000));
  }
  std::ifstream in(heard);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.heard);
}

INSTANTIATE_TEST_SUITE_P(Cases, BrowserClose, testing::ValuesIn(kCloseCases),
                         [](const testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// A browser keeps its files in a TMPDIR folder of the program's own, made in the program's TMPDIR
// (Korean letters and a space in it here), which goes once nothing of the browser runs: killed
// with -9, ended while the program runs, or ended as the program quits (gone by the quit's end).
enum class BrowserEnd { kKilled, kEndedAlone, kQuit };
class BrowserTmpdir : public testing::TestWithParam<BrowserEnd> {};

TEST_P(BrowserTmpdir, TheBrowsersFolderGoesOnceItHasEnded) {
  const ScratchDir scratch("tmpdir");
  ASSERT_FALSE(scratch.dir.empty());
  const auto tmp = scratch.dir / "노래 방", told = scratch.dir / "tmpdir", program = scratch.dir / "browser.sh";
  std::filesystem::create_directories(tmp);
  {
    std::ofstream script(program);
    script << "#!/bin/sh\n"
           << "mkdir \"$TMPDIR/org.chromium.Chromium.st4nd\" && echo x > \"$TMPDIR/org.chromium.Chromium.st4nd/c\"\n"
           << "printf %s \"$TMPDIR\" > '" << told.string() << ".tmp' && mv '" << told.string() << ".tmp' '"
           << told.string() << "'\n"
           << "exec sleep 600\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const char* before = std::getenv("TMPDIR");
  const std::string was = before ? before : "";
  setenv("TMPDIR", tmp.c_str(), 1);
  const int browser = LaunchStandInOnRect(program, scratch.dir / "profile");
  if (before) setenv("TMPDIR", was.c_str(), 1);
  else unsetenv("TMPDIR");
  ASSERT_GT(browser, 0);
  const GroupKill kills{browser};
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(told); }, 60000));
  std::ifstream in(told);
  const std::filesystem::path folder = std::string(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(folder.parent_path(), tmp);
  EXPECT_TRUE(std::filesystem::exists(folder / "org.chromium.Chromium.st4nd" / "c"));
  switch (GetParam()) {
    case BrowserEnd::kKilled:
      ::kill(browser, SIGKILL);
      EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(folder); }, 60000));
      break;
    case BrowserEnd::kEndedAlone:
      plat::EndBrowserProcess(browser);
      EXPECT_TRUE(WaitUntil([&] { return !std::filesystem::exists(folder); }, 60000));
      break;
    case BrowserEnd::kQuit:
      plat::EndBrowserProcesses();
      EXPECT_FALSE(std::filesystem::exists(folder));
      break;
  }
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

INSTANTIATE_TEST_SUITE_P(Ends, BrowserTmpdir,
                         testing::Values(BrowserEnd::kKilled, BrowserEnd::kEndedAlone, BrowserEnd::kQuit),
                         [](const testing::TestParamInfo<BrowserEnd>& info) {
                           return std::string(info.param == BrowserEnd::kKilled       ? "Killed"
                                              : info.param == BrowserEnd::kEndedAlone ? "EndedAlone"
                                                                                      : "Quit");
                         });

// A started browser holds none of the program's descriptors but its own pipes, even those the
// program opened without close-on-exec: one it kept would hold a page's connection to the program
// open after the program let go of it, and the other browser's next load there would wait for ever.
TEST(PageKeeperPipe, TheBrowserGetsNoneOfTheProgramsOtherDescriptors) {
  struct Ends {
    ~Ends() { plat::EndBrowserProcesses(); }
  } ends;
  const ScratchDir scratch("descriptors");
  ASSERT_FALSE(scratch.dir.empty());
  const auto listed = scratch.dir / "listed", program = scratch.dir / "browser.sh";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nls /proc/$$/fd > '" << listed.string() << ".tmp'; mv '" << listed.string() << ".tmp' '"
           << listed.string() << "'\nexec sleep 600\n";
  }
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  const int open = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(open, 0);
  const int kept = ::fcntl(open, F_DUPFD, 50);  // without close-on-exec
  ::close(open);
  ASSERT_GE(kept, 50);
  const bool started = plat::LaunchBrowser(program, "http://127.0.0.1:1/", scratch.dir / "profile", "", nullptr);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(listed); }, 60000));
  ::close(kept);
  std::ifstream in(listed);
  std::vector<int> fds;
  for (int fd; in >> fd;) fds.push_back(fd);
  EXPECT_NE(std::find(fds.begin(), fds.end(), 3), fds.end()) << "the pipe's descriptors stay";
  EXPECT_NE(std::find(fds.begin(), fds.end(), 4), fds.end());
  EXPECT_EQ(std::find(fds.begin(), fds.end(), kept), fds.end()) << "the program's descriptor " << kept;
}
