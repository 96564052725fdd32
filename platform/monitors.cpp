/*
 * Lists the monitors as rectangles and picks the one a window belongs on. A non-empty test switch
 * supplies the list and can mark the main monitor; otherwise XRandR is asked, with the whole
 * screen as one monitor when it gives no list. The pickers take the monitor nearest to a window's
 * centre, or the primary or first one where their rules allow it. Each X query here opens its own
 * connection and closes it before returning.
 */
#include "platform/monitors.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <limits>
#include <string>

#include "platform/display_probe.h"
#include "platform/stand_in_switches.h"
#include "platform/x_connection.h"

namespace plat {

namespace {

// The XRandR 1.5 monitor record (Xrandr.h), bound at run time so the program needs only the
// library that the display stack already carries.
struct RandrMonitor {
  // The library's memory is read through this struct, so the order and types of the fields must
  // match its own record.
  Atom name;
  Bool primary;
  Bool automatic;
  int noutput;
  int x, y, width, height;
  int mwidth, mheight;
  unsigned long* outputs;
};
using GetMonitorsFn = RandrMonitor* (*)(Display*, Window, Bool, int*);
using FreeMonitorsFn = void (*)(RandrMonitor*);

struct Randr {
  GetMonitorsFn get = nullptr;
  FreeMonitorsFn release = nullptr;
};
const Randr& LoadRandr() {
  static const Randr randr = [] {
    Randr r;
    void* lib = ::dlopen("libXrandr.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return r;
    r.get = reinterpret_cast<GetMonitorsFn>(::dlsym(lib, "XRRGetMonitors"));
    r.release = reinterpret_cast<FreeMonitorsFn>(::dlsym(lib, "XRRFreeMonitors"));
    // Both functions or neither: a list that could not be released is never asked for, and callers
    // need to test only `get`.
    if (!r.get || !r.release) r = Randr{};
    return r;
  }();
  return randr;
}

std::string TestSwitch() { return StandInSwitch(StandIn::kMonitors); }

}  // namespace

// "1920x1080+0+0*;1280x1024+1920+0@" gives {0, 0, 1920, 1080} as primary and {1920, 0, 3200,
// 1024}, with mainIndex 1. Malformed entries are skipped and do not count in the index; without
// "@" it stays -1.
std::vector<MonitorInfo> ParseMonitorList(const char* text, int& mainIndex) {
  mainIndex = -1;
  std::vector<MonitorInfo> out;
  std::string all = text ? text : "";
  size_t pos = 0;
  while (pos < all.size()) {
    size_t next = all.find(';', pos);
    if (next == std::string::npos) next = all.size();
    const std::string entry = all.substr(pos, next - pos);
    pos = next + 1;
    int w = 0, h = 0, x = 0, y = 0, used = 0;
    // %d reads the sign as part of the number, so "+1920-200" is x 1920 and y -200. %n notes where
    // the marks begin and is not among the 4 conversions. The limits keep x + w and y + h within
    // an int.
    if (std::sscanf(entry.c_str(), "%dx%d%d%d%n", &w, &h, &x, &y, &used) != 4 || w <= 0 || h <= 0 ||
        w > 100000 || h > 100000 || x < -1000000 || x > 1000000 || y < -1000000 || y > 1000000)
      continue;
    MonitorInfo m;
    m.rect = {x, y, x + w, y + h};
    for (size_t i = static_cast<size_t>(used); i < entry.size(); ++i) {
      if (entry[i] == '*') m.primary = true;
      if (entry[i] == '@') mainIndex = static_cast<int>(out.size());
    }
    // Handles count from 1 in list order, so 0 is never one.
    m.handle = out.size() + 1;
    out.push_back(m);
  }
  return out;
}

std::vector<MonitorInfo> ListMonitors() {
  int mainIndex = -1;
  if (const std::string test = TestSwitch(); !test.empty()) return ParseMonitorList(test.c_str(), mainIndex);
  std::vector<MonitorInfo> out;
  if (!DisplayAvailable()) return out;
  const Randr& randr = LoadRandr();
  Display* dpy = x11::OpenDisplay();
  if (!dpy) return out;
  int count = 0;
  RandrMonitor* list = randr.get ? randr.get(dpy, DefaultRootWindow(dpy), True, &count) : nullptr;
  if (list) {
    for (int i = 0; i < count; ++i) {
      if (list[i].width <= 0 || list[i].height <= 0) continue;
      MonitorInfo m;
      m.rect = {list[i].x, list[i].y, list[i].x + list[i].width, list[i].y + list[i].height};
      m.primary = list[i].primary != 0;
      m.handle = out.size() + 1;
      out.push_back(m);
    }
    randr.release(list);
  } else {
    // No XRandR: the whole screen is one monitor.
    MonitorInfo m;
    m.rect = {0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
    m.primary = true;
    m.handle = 1;
    out.push_back(m);
  }
  XCloseDisplay(dpy);
  return out;
}

namespace {

// The monitor of `list` nearest to the point (x, y): the one that holds it when one does.
std::optional<ScreenRect> NearestMonitor(const std::vector<MonitorInfo>& list, int x, int y) {
  std::optional<ScreenRect> best;
  long long bestDistance = std::numeric_limits<long long>::max();
  for (const auto& m : list) {
    // Right and bottom edges lie outside: for a monitor from 0 to 1920, x 1919 is at distance 0
    // and x 1920 at distance 1. Distances are compared squared, and on a tie the earlier monitor
    // stays.
    const long long dx = x < m.rect.left ? m.rect.left - x : x >= m.rect.right ? x - m.rect.right + 1 : 0;
    const long long dy = y < m.rect.top ? m.rect.top - y : y >= m.rect.bottom ? y - m.rect.bottom + 1 : 0;
    const long long d = dx * dx + dy * dy;
    if (d < bestDistance) {
      bestDistance = d;
      best = m.rect;
    }
  }
  return best;
}

// The monitor marked "@" by the test switch; nothing without the switch or the mark.
std::optional<ScreenRect> TestMainMonitor(const std::string& test) {
  int mainIndex = -1;
  auto list = ParseMonitorList(test.c_str(), mainIndex);
  if (mainIndex < 0) return std::nullopt;
  return list[static_cast<size_t>(mainIndex)].rect;
}

}  // namespace

std::optional<ScreenRect> MainWindowMonitor(int skipGroup) {
  // With the switch set but no "@" the answer is nothing, and no window is looked for;
  // MainBrowserMonitor goes on with the listed monitors instead.
  if (const std::string test = TestSwitch(); !test.empty()) return TestMainMonitor(test);
  int x = 0, y = 0;
  if (!OwnWindowCenter(skipGroup, x, y)) return std::nullopt;
  return NearestMonitor(ListMonitors(), x, y);
}

std::optional<ScreenRect> MainBrowserMonitor() {
  if (const std::string test = TestSwitch(); !test.empty())
    if (auto marked = TestMainMonitor(test)) return marked;
  const std::vector<MonitorInfo> list = ListMonitors();
  if (list.empty()) return std::nullopt;
  int x = 0, y = 0;
  // Without a browser window the primary monitor is taken, else the first; the list is not empty
  // here.
  if (MainBrowserWindowCenter(x, y)) return NearestMonitor(list, x, y);
  for (const auto& m : list)
    if (m.primary) return m.rect;
  return list.front().rect;
}

namespace {

// Whether a window manager runs on the display (it publishes its check window on the root).
bool WindowManagerRunning() {
  if (!DisplayAvailable()) return false;
  Display* dpy = x11::OpenDisplay();
  if (!dpy) return false;
  Atom type;
  int format;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  // A missing property also returns Success, with no items, so the count is checked as well.
  const bool running = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, XA_WINDOW, &type,
                                          &format, &n, &after, &data) == Success &&
                       data && n == 1;
  if (data) XFree(data);
  XCloseDisplay(dpy);
  return running;
}

}  // namespace

// Nothing when there is no display, or when a window manager runs and can size the window itself.
// Otherwise the primary monitor, else the first listed.
std::optional<ScreenRect> MonitorToFillWithoutWindowManager() {
  if (!DisplayAvailable() || WindowManagerRunning()) return std::nullopt;
  const std::vector<MonitorInfo> monitors = ListMonitors();
  auto it = std::find_if(monitors.begin(), monitors.end(), [](const MonitorInfo& m) { return m.primary; });
  if (it == monitors.end() && !monitors.empty()) it = monitors.begin();
  if (it == monitors.end()) return std::nullopt;
  return it->rect;
}

}  // namespace plat
