#pragma once
// While the page is fullscreen, the keys that would take the operator out of the program are
// held by us, in place of a low-level keyboard hook: Alt+Tab, Alt+Esc, Ctrl+Esc and the Windows
// (Super) keys, each with any other modifiers, are grabbed on the X display and swallowed;
// every other key, F11 included, reaches the page as before.
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class KeyBlockStatus {
  kBlocked,    // every combination is ours
  kPartly,     // some are held by another program (a window manager's Alt+Tab, say): those pass
  kNoDisplay,  // no X display: nothing is blocked
};

struct KeyBlockResult {
  KeyBlockStatus status = KeyBlockStatus::kNoDisplay;
  std::vector<std::string> heldElsewhere;  // "Alt+Tab", "Alt+Esc", "Ctrl+Esc", "Windows"
};

// Takes the keys until UnblockSwitchKeys. While already blocked: kBlocked, nothing more is done.
KeyBlockResult BlockSwitchKeys();
// Gives the keys back; harmless when none are held or the X server has gone.
void UnblockSwitchKeys();
bool SwitchKeysBlocked();

}  // namespace plat

namespace plat {

// Keys of the page that another program may hold on the X display before the main page's
// browser window sees them: a window manager binds ALT+F4 to closing the window, ALT+F1 to a menu,
// and so on. Such a binding is a grab on the root window, which comes before every window's own
// keys. Two ways around it, while the main window has the focus:
// - a press of Alt there starts a keyboard grab of ours (a grab of Alt on that window), so the key
//   pressed with Alt comes to us instead of the window manager; a listed key is reported, any
//   other key pressed with Alt is dropped;
// - for the other listed keys (Ctrl ones), the X input extension still tells every client of each
//   key pressed, whatever grabs are held: a press that another client's root grab took is
//   reported. Keys that reach the browser as usual are not reported.
enum PageKeyModifier : unsigned {
  kPageKeyAlt = 1,
  kPageKeyCtrl = 2,
  kPageKeyShift = 4,
  kPageKeyRepeat = 8,  // in a report only: an automatic repeat of a held key
};
struct PageKeyCombo {
  std::string code;    // the key's physical code as the page names it: "F4", "KeyZ", "Digit0", "BracketLeft"
  unsigned modifiers;  // PageKeyModifier bits that must be held (others may be held too)
};
enum class TakenKeyWatch {
  kWatching,
  kNoDisplay,
  kUnsupported,  // the X server lacks the input extension's raw key events
};
// Each reported press posts `messageId` with wParam = the index of the first combination of
// `keys` that it matches and lParam = the PageKeyModifier bits held.
TakenKeyWatch PassTakenPageKeys(const std::vector<PageKeyCombo>& keys, uint32_t messageId);
void StopPassingTakenPageKeys();

}  // namespace plat
