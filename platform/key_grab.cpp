#include "platform/key_grab.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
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

#include "platform/message_box.h"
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
    pollfd p[2] = {{wake, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
    const int watched = block.lost.load() ? 1 : 2;  // a broken connection is not watched
    if (::poll(p, watched, -1) < 0) continue;
    if (p[0].revents) break;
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

// The taken-key watch: its thread reads raw key events of the whole display on its own
// connection until woken through the pipe. Touched under `mutex` only.
struct TakenKeyState {
  std::mutex mutex;
  std::thread thread;
  int wake[2] = {-1, -1};
  std::atomic<bool> lost{false};
};
TakenKeyState taken;

KeySym KeySymOfCode(const std::string& code) {
  if (code.size() == 4 && code.compare(0, 3, "Key") == 0 && code[3] >= 'A' && code[3] <= 'Z')
    return XK_a + (code[3] - 'A');
  if (code.size() == 6 && code.compare(0, 5, "Digit") == 0 && code[5] >= '0' && code[5] <= '9')
    return XK_0 + (code[5] - '0');
  if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
    const int n = std::atoi(code.c_str() + 1);
    if (n >= 1 && n <= 12) return XK_F1 + (n - 1);
  }
  if (code == "BracketLeft") return XK_bracketleft;
  if (code == "BracketRight") return XK_bracketright;
  return NoSymbol;
}

struct WatchedKey {
  KeyCode keycode;
  unsigned modifiers;  // PageKeyModifier bits
  size_t index;        // in the caller's list
};

// The modifiers each key sets, as PageKeyModifier bits and as the X modifier mask.
struct ModifierKeys {
  unsigned pageBits[256] = {};
  unsigned xMask[256] = {};
};

ModifierKeys ReadModifierKeys(Display* dpy) {
  ModifierKeys keys;
  const unsigned alt = AltMask(dpy);
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return keys;
  for (int mod = 0; mod < 8; ++mod) {
    const unsigned mask = 1u << mod;
    unsigned bits = 0;
    if (mask == ShiftMask) bits = kPageKeyShift;
    else if (mask == ControlMask) bits = kPageKeyCtrl;
    else if (mask == alt) bits = kPageKeyAlt;
    for (int k = 0; k < map->max_keypermod; ++k) {
      const KeyCode code = map->modifiermap[mod * map->max_keypermod + k];
      if (!code) continue;
      keys.pageBits[code] |= bits;
      keys.xMask[code] |= mask;
    }
  }
  XFreeModifiermap(map);
  return keys;
}

// Whether another client holds `keycode` with exactly `mask` on the root window: our own grab of
// that combination is refused then. When nobody does, the grab is given back at once.
bool HeldOnRoot(Display* dpy, KeyCode keycode, unsigned mask) {
  const Window root = DefaultRootWindow(dpy);
  x11::ErrorTrap trap(dpy);
  const unsigned long serial = NextRequest(dpy);
  XGrabKey(dpy, keycode, mask, root, False, GrabModeAsync, GrabModeAsync);
  for (const auto& failure : trap.Sync())
    if (failure.serial == serial && failure.code == BadAccess) return true;
  XUngrabKey(dpy, keycode, mask, root);
  return false;
}

// The first combination of `watched` that a press of `keycode` with the modifiers `held` matches.
const WatchedKey* MatchKey(const std::vector<WatchedKey>& watched, int keycode, unsigned held) {
  for (const WatchedKey& w : watched)
    if (w.keycode == keycode && (w.modifiers & held) == w.modifiers) return &w;
  return nullptr;
}

unsigned PageBitsOfState(unsigned state, unsigned altMask) {
  return ((state & altMask) ? kPageKeyAlt : 0u) | ((state & ControlMask) ? kPageKeyCtrl : 0u) |
         ((state & ShiftMask) ? kPageKeyShift : 0u);
}

void TakenKeyThread(int wake, std::vector<WatchedKey> watched, uint32_t messageId, int xiOpcode, Display* dpy) {
  const ModifierKeys modifiers = ReadModifierKeys(dpy);
  const unsigned altMask = AltMask(dpy);
  const Atom listAtom = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
  const KeyCode altKeys[] = {XKeysymToKeycode(dpy, XK_Alt_L), XKeysymToKeycode(dpy, XK_Alt_R)};
  auto isAlt = [&](int keycode) { return keycode && (keycode == altKeys[0] || keycode == altKeys[1]); };
  // A window manager's grab of ALT+F4 (or ALT+F1, ...) on the root window takes the key before our
  // window sees it, and a close binding then ends the browser. A press of Alt in our window
  // starts a grab of the keyboard by us instead: the key pressed with it comes here, not to the
  // window manager, and goes to the page from here. Alt's own press and release are ours then.
  std::vector<unsigned long> grabbedWindows;
  auto grabAltOnMainWindows = [&] {
    x11::ErrorTrap trap(dpy);  // a window may be gone by now
    for (unsigned long w : x11::MainBrowserWindows(dpy)) {
      if (std::find(grabbedWindows.begin(), grabbedWindows.end(), w) != grabbedWindows.end()) continue;
      for (KeyCode alt : altKeys)
        if (alt) XGrabKey(dpy, alt, AnyModifier, w, False, GrabModeAsync, GrabModeAsync);
      grabbedWindows.push_back(w);
    }
    trap.Sync();
  };
  grabAltOnMainWindows();
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  bool down[256] = {}, grabDown[256] = {};
  bool altGrab = false;  // our keyboard grab, begun by a press of Alt, is on
  for (;;) {
    bool listChanged = false;
    while (!taken.lost.load() && XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type == PropertyNotify) {
        if (ev.xproperty.atom == listAtom) listChanged = true;
        continue;
      }
      if (ev.type == KeyPress || ev.type == KeyRelease) {
        // Keys of our grab. A press of a key still down is its automatic repeat (the repeats
        // come without releases: detectable auto-repeat is on).
        const int keycode = static_cast<int>(ev.xkey.keycode) & 255;
        const bool repeat = ev.type == KeyPress && grabDown[keycode];
        grabDown[keycode] = ev.type == KeyPress;
        if (isAlt(keycode)) {
          altGrab = ev.type == KeyPress;
        } else if (ev.type == KeyPress) {
          const unsigned held = PageBitsOfState(ev.xkey.state, altMask);
          if (const WatchedKey* match = MatchKey(watched, keycode, held))
            PostWindowMessage(messageId, static_cast<int64_t>(match->index), held | (repeat ? kPageKeyRepeat : 0u));
        }
        continue;
      }
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xiOpcode || !XGetEventData(dpy, cookie)) continue;
      const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
      const int evtype = cookie->evtype;
      const int keycode = raw->detail;
      XFreeEventData(dpy, cookie);
      if (keycode < 0 || keycode > 255) continue;
      if (evtype == XI_RawKeyRelease) {
        down[keycode] = false;
        if (isAlt(keycode)) altGrab = false;  // also when the grab's own release never came
        continue;
      }
      if (evtype != XI_RawKeyPress) continue;
      down[keycode] = true;
      if (altGrab) continue;  // the key comes through our grab
      unsigned held = 0, xMask = 0;
      for (int k = 0; k < 256; ++k)
        if (down[k] && k != keycode) {
          held |= modifiers.pageBits[k];
          xMask |= modifiers.xMask[k];
        }
      const WatchedKey* match = MatchKey(watched, keycode, held);
      if (!match) continue;
      // The lock modifiers (Caps Lock, Num Lock) are part of the combination a grab names.
      XkbStateRec state{};
      if (XkbGetState(dpy, XkbUseCoreKbd, &state) == Success) xMask |= state.locked_mods;
      bool ours = false;
      {
        x11::ErrorTrap trap(dpy);
        ours = x11::FocusIsMainWindow(dpy);
      }
      if (ours && HeldOnRoot(dpy, static_cast<KeyCode>(keycode), xMask))
        PostWindowMessage(messageId, static_cast<int64_t>(match->index), held);
    }
    if (listChanged && !taken.lost.load()) grabAltOnMainWindows();
    pollfd p[2] = {{wake, POLLIN, 0}, {ConnectionNumber(dpy), POLLIN, 0}};
    if (::poll(p, taken.lost.load() ? 1 : 2, -1) < 0) continue;
    if (p[0].revents) break;
  }
  x11::CloseConnection(dpy);  // our grabs end with the connection
}

}  // namespace

TakenKeyWatch PassTakenPageKeys(const std::vector<PageKeyCombo>& keys, uint32_t messageId) {
  if (!DisplayAvailable()) return TakenKeyWatch::kNoDisplay;
  std::lock_guard lock(taken.mutex);
  if (taken.thread.joinable()) return TakenKeyWatch::kWatching;
  Display* dpy = x11::OpenConnection(&taken.lost);
  if (!dpy) return TakenKeyWatch::kNoDisplay;
  // Raw events reach every client whatever grabs are held from version 2.1 of the extension on.
  int opcode = 0, event = 0, error = 0, major = 2, minor = 2;
  if (!XQueryExtension(dpy, "XInputExtension", &opcode, &event, &error) || XIQueryVersion(dpy, &major, &minor) != Success ||
      major < 2 || (major == 2 && minor < 1)) {
    x11::CloseConnection(dpy);
    return TakenKeyWatch::kUnsupported;
  }
  std::vector<WatchedKey> watched;
  for (size_t i = 0; i < keys.size(); ++i) {
    const KeySym sym = KeySymOfCode(keys[i].code);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (code) watched.push_back({code, keys[i].modifiers, i});
  }
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XISetMask(mask, XI_RawKeyRelease);
  XIEventMask events{XIAllMasterDevices, static_cast<int>(sizeof mask), mask};
  XISelectEvents(dpy, DefaultRootWindow(dpy), &events, 1);
  XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);  // the window manager's list of windows
  XSync(dpy, False);
  if (::pipe2(taken.wake, O_CLOEXEC) != 0) {
    x11::CloseConnection(dpy);
    return TakenKeyWatch::kNoDisplay;
  }
  try {
    taken.thread = std::thread(TakenKeyThread, taken.wake[0], std::move(watched), messageId, opcode, dpy);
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
