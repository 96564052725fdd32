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

// Keys of the page that a window manager binds on the root window (ALT+F4 to close the window,
// ALT+F1 to a menu, Ctrl keys of its own) would never reach the browser: a grab on the root window
// comes before every window's own keys. While one of our browser windows (the main page's, the
// customer window's) has the focus, a press of Alt or Ctrl there starts a keyboard grab of ours,
// which comes before those bindings;
// each key event of the grab is handed on to the browser window unchanged (its key, time and
// modifiers), so the browser sees the same presses, releases and repeats as without a window
// manager. The grab ends once no Alt or Ctrl is held. The switch keys (Alt+Tab, Alt+Esc, Ctrl+Esc)
// go back to the window manager outside fullscreen, as if we had not grabbed them, and are
// swallowed while fullscreen blocks them. Without a window manager nothing is grabbed: the keys
// reach the browser directly.
enum class TakenKeyWatch {
  kWatching,
  kNoDisplay,
  kUnsupported,  // the X server lacks the test extension that gives the switch keys back
};
TakenKeyWatch PassTakenPageKeys();
void StopPassingTakenPageKeys();

}  // namespace plat
