#include "platform/key_grab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "platform/display_probe.h"
#include "platform/message_loop.h"
#include "platform/x_connection.h"

namespace plat {
namespace {

// The block in force: its thread holds the grabs on its own connection and reads (and drops)
// the key events they bring, until woken through the pipe. Touched under `mutex` only.
struct KeyBlockState {
  std::mutex mutex;
  std::thread thread;
  int wake[2] = {-1, -1};
  std::atomic<bool> lost{false};  // the server went away
};
KeyBlockState block;

// Wakes a thread that polls `wake[0]`, waits for its end and closes the pipe.
void EndWakeableThread(std::thread& thread, int wake[2]) {
  char b = 1;
  (void)!::write(wake[1], &b, 1);
  thread.join();
  ::close(wake[0]);
  ::close(wake[1]);
}

constexpr const char* kAltTab = "Alt+Tab";
constexpr const char* kAltEsc = "Alt+Esc";
constexpr const char* kCtrlEsc = "Ctrl+Esc";
constexpr const char* kWindows = "Windows";

// The modifier bit that Alt sets in this keymap (Mod1 on nearly every one).
unsigned AltMask(Display* dpy) {
  unsigned mask = Mod1Mask;
  const KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return mask;
  for (int mod = 0; mod < 8 && alt; ++mod)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[mod * map->max_keypermod + k] == alt) mask = 1u << mod;
  XFreeModifiermap(map);
  return mask;
}

struct KeyGrab {
  KeyCode code;
  unsigned modifiers;
  const char* name;
};

// Every (key, modifiers) pair to grab. A grab names exact modifiers, so each combination of the
// eight modifier bits that the block covers is grabbed on its own; a combination another
// program already holds then fails alone.
std::vector<KeyGrab> SwitchKeyGrabs(Display* dpy) {
  const unsigned alt = AltMask(dpy);
  std::vector<KeyGrab> grabs;
  const KeyCode tab = XKeysymToKeycode(dpy, XK_Tab);
  const KeyCode esc = XKeysymToKeycode(dpy, XK_Escape);
  const KeyCode supers[] = {XKeysymToKeycode(dpy, XK_Super_L), XKeysymToKeycode(dpy, XK_Super_R)};
  for (unsigned m = 0; m < 256; ++m) {
    if (tab && (m & alt)) grabs.push_back({tab, m, kAltTab});
    if (esc && (m & alt)) grabs.push_back({esc, m, kAltEsc});
    else if (esc && (m & ControlMask)) grabs.push_back({esc, m, kCtrlEsc});
    for (KeyCode s : supers)
      if (s) grabs.push_back({s, m, kWindows});
  }
  return grabs;
}

void BlockThread(int wake, std::promise<KeyBlockResult> promise) {
  Display* dpy = x11::OpenConnection(&block.lost);
  if (!dpy) {
    promise.set_value({});
    return;
  }
  const Window root = DefaultRootWindow(dpy);
  const std::vector<KeyGrab> grabs = SwitchKeyGrabs(dpy);
  KeyBlockResult result;
  result.status = KeyBlockStatus::kBlocked;
  {
    x11::ErrorTrap trap(dpy);
    std::vector<unsigned long> serials;
    serials.reserve(grabs.size());
    for (const KeyGrab& g : grabs) {
      serials.push_back(NextRequest(dpy));
      XGrabKey(dpy, g.code, g.modifiers, root, False, GrabModeAsync, GrabModeAsync);
    }
    for (const auto& failure : trap.Sync()) {
      auto it = std::find(serials.begin(), serials.end(), failure.serial);
      if (it == serials.end()) continue;
      const std::string name = grabs[it - serials.begin()].name;
      if (std::find(result.heldElsewhere.begin(), result.heldElsewhere.end(), name) == result.heldElsewhere.end())
        result.heldElsewhere.push_back(name);
    }
  }
  if (!result.heldElsewhere.empty()) result.status = KeyBlockStatus::kPartly;
  if (block.lost.load()) result = {};
  promise.set_value(result);

  // Grabbed keys come to this connection: they are read and dropped, so they never reach the
  // window manager or the page.
  for (;;) {
    while (!block.lost.load() && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
    }
    if (x11::WaitForEvent(dpy, block.lost.load(), wake)) break;
  }
  if (!block.lost.load()) {
    KeyCode done[4] = {};
    int n = 0;
    for (const KeyGrab& g : grabs) {
      if (std::find(done, done + n, g.code) != done + n) continue;
      done[n++] = g.code;
      XUngrabKey(dpy, g.code, AnyModifier, root);  // only our own grabs are released
      if (n == 4) break;
    }
    XSync(dpy, False);
  }
  x11::CloseConnection(dpy);
}

}  // namespace

KeyBlockResult BlockSwitchKeys() {
  if (!DisplayAvailable()) return {};
  std::lock_guard lock(block.mutex);
  if (block.thread.joinable()) return {KeyBlockStatus::kBlocked, {}};
  if (::pipe2(block.wake, O_CLOEXEC) != 0) return {};
  std::promise<KeyBlockResult> promise;
  auto answer = promise.get_future();
  try {
    block.thread = std::thread(BlockThread, block.wake[0], std::move(promise));
  } catch (...) {
    ::close(block.wake[0]);
    ::close(block.wake[1]);
    return {};
  }
  KeyBlockResult result = answer.get();
  if (result.status == KeyBlockStatus::kNoDisplay) EndWakeableThread(block.thread, block.wake);
  return result;
}

void UnblockSwitchKeys() {
  std::lock_guard lock(block.mutex);
  if (!block.thread.joinable()) return;
  EndWakeableThread(block.thread, block.wake);
}

bool SwitchKeysBlocked() {
  std::lock_guard lock(block.mutex);
  return block.thread.joinable();
}

namespace {

// The key pass: its thread holds the grabs of Alt and Ctrl on our browser windows on its own
// connection and hands the grabbed keys on, until woken through the pipe. Touched under `mutex`.
struct TakenKeyState {
  std::mutex mutex;
  std::thread thread;
  int wake[2] = {-1, -1};
  std::atomic<bool> lost{false};
};
TakenKeyState taken;

// Which of `keys` are down on the keyboard now.
std::vector<KeyCode> DownOf(Display* dpy, const std::vector<KeyCode>& keys) {
  char map[32] = {};
  XQueryKeymap(dpy, map);
  std::vector<KeyCode> down;
  for (KeyCode k : keys)
    if (map[k / 8] & (1 << (k % 8))) down.push_back(k);
  return down;
}

void TakenKeyThread(int wake, Display* dpy) {
  const unsigned altMask = AltMask(dpy);
  const Atom listAtom = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  std::vector<KeyCode> holders;  // the keys whose press starts our grab
  for (KeySym sym : {XK_Alt_L, XK_Alt_R, XK_Control_L, XK_Control_R})
    if (const KeyCode code = XKeysymToKeycode(dpy, sym)) holders.push_back(code);
  const KeyCode tab = XKeysymToKeycode(dpy, XK_Tab), esc = XKeysymToKeycode(dpy, XK_Escape);
  // A window manager's grab of ALT+F4 (or ALT+F1, ...) on the root window takes the key before our
  // window sees it, and a close binding then ends the browser. Nobody binds Alt or Ctrl alone, so
  // our grab of them on our browser windows wins: from their press on, the keyboard is ours.
  std::vector<unsigned long> grabbedWindows;
  auto grabOnMainWindows = [&] {
    x11::ErrorTrap trap(dpy);  // a window may be gone by now
    for (unsigned long w : x11::BrowserWindows(dpy)) {
      if (std::find(grabbedWindows.begin(), grabbedWindows.end(), w) != grabbedWindows.end()) continue;
      for (KeyCode k : holders) XGrabKey(dpy, k, AnyModifier, w, False, GrabModeAsync, GrabModeSync);
      grabbedWindows.push_back(w);
    }
    trap.Sync();
  };
  grabOnMainWindows();
  // Repeats of a held key come to us as presses without releases, as the browser asks for them too.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  // Our grab: from the press of Alt or Ctrl until the last of them is released, every key event
  // comes here and is handed on. The keyboard stays frozen while we handle an event (a grab in
  // synchronous mode lets one event through at a time), so when the grab ends no later key has
  // gone its own way yet: the browser sees the keys in the order they were typed, however fast.
  bool grabbing = false;
  std::vector<KeyCode> held;  // the holders down while we grab
  for (;;) {
    bool listChanged = false;
    while (!taken.lost.load() && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == PropertyNotify) {
        if (ev.xproperty.atom == listAtom) listChanged = true;
        continue;
      }
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      XKeyEvent& key = ev.xkey;
      const bool press = ev.type == KeyPress;
      const bool holder = std::find(holders.begin(), holders.end(), key.keycode) != holders.end();
      if (press && !grabbing) {
        // The grab that the press began froze the keyboard, so the keys down now are those down
        // at that press. Our own grab then replaces it: the first would end with this key's
        // release, while Ctrl then Alt, say, hold ours on.
        held = DownOf(dpy, holders);
        if (std::find(held.begin(), held.end(), key.keycode) == held.end()) held.push_back(static_cast<KeyCode>(key.keycode));
        XGrabKeyboard(dpy, key.window, False, GrabModeAsync, GrabModeSync, CurrentTime);
        grabbing = true;
      } else if (holder && press) {
        if (std::find(held.begin(), held.end(), key.keycode) == held.end()) held.push_back(static_cast<KeyCode>(key.keycode));
      } else if (holder) {
        std::erase(held, static_cast<KeyCode>(key.keycode));
      }
      const bool switchKey = (key.keycode == tab && (key.state & altMask)) ||
                             (key.keycode == esc && (key.state & (altMask | ControlMask)));
      if (switchKey) {
        if (press && !SwitchKeysBlocked()) {
          // The window manager's, as if we had not grabbed the keyboard: our grab ends and the key
          // is pressed again through the test extension (released first, as it is held).
          XTestFakeKeyEvent(dpy, key.keycode, False, CurrentTime);
          XUngrabKeyboard(dpy, CurrentTime);
          XSync(dpy, False);  // the keys held back by our grab have gone their way: the new press comes after them
          grabbing = false;
          XTestFakeKeyEvent(dpy, key.keycode, True, CurrentTime);
          XTestFakeKeyEvent(dpy, key.keycode, False, CurrentTime);
        }
        // in fullscreen the switch keys are nobody's
      } else {
        key.send_event = True;
        XSendEvent(dpy, key.window, False, press ? KeyPressMask : KeyReleaseMask, &ev);
      }
      if (grabbing && held.empty()) {
        XUngrabKeyboard(dpy, CurrentTime);  // after the events handed on: they stay first
        grabbing = false;
      }
      if (grabbing) XAllowEvents(dpy, SyncKeyboard, CurrentTime);  // the next key event
      XFlush(dpy);
    }
    if (listChanged && !taken.lost.load()) grabOnMainWindows();
    if (x11::WaitForEvent(dpy, taken.lost.load(), wake)) break;
  }
  x11::CloseConnection(dpy);  // our grabs end with the connection
}

}  // namespace

TakenKeyWatch PassTakenPageKeys() {
  if (!DisplayAvailable()) return TakenKeyWatch::kNoDisplay;
  std::lock_guard lock(taken.mutex);
  if (taken.thread.joinable()) return TakenKeyWatch::kWatching;
  Display* dpy = x11::OpenConnection(&taken.lost);
  if (!dpy) return TakenKeyWatch::kNoDisplay;
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(dpy, &event, &error, &major, &minor)) {
    x11::CloseConnection(dpy);
    return TakenKeyWatch::kUnsupported;
  }
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);  // the window manager's list of windows
  XSync(dpy, False);
  if (::pipe2(taken.wake, O_CLOEXEC) != 0) {
    x11::CloseConnection(dpy);
    return TakenKeyWatch::kNoDisplay;
  }
  try {
    taken.thread = std::thread(TakenKeyThread, taken.wake[0], dpy);
  } catch (...) {
    ::close(taken.wake[0]);
    ::close(taken.wake[1]);
    x11::CloseConnection(dpy);
    return TakenKeyWatch::kNoDisplay;
  }
  return TakenKeyWatch::kWatching;
}

void StopPassingTakenPageKeys() {
  std::lock_guard lock(taken.mutex);
  if (!taken.thread.joinable()) return;
  EndWakeableThread(taken.thread, taken.wake);
}

}  // namespace plat
