#pragma once
// Modal message boxes, in place of MessageBoxW: an FLTK dialog when a display is there; without
// one nobody can answer, so the box is not shown and the caller's default answer is returned.
#include <functional>
#include <mutex>
#include <string_view>

#include "platform/display_probe.h"

namespace plat {

enum class BoxButtons { kOk, kYesNo };
enum class BoxIcon { kNone, kInformation, kWarning, kQuestion, kError };
enum class BoxAnswer { kOk, kYes, kNo };

struct BoxResult {
  BoxAnswer answer;
  bool shown;           // false: no display, the default answer was taken
  bool closed = false;  // closed by the program (CloseQuestionBoxes) with the default answer
};

// Closes every open question box (message boxes and the new-version notice) with its default
// answer; any thread. A signal or a page command must not wait until a person answers. With
// `alsoLaterOnes` (the program is ending) every later box takes its default answer unshown.
void CloseQuestionBoxes(bool alsoLaterOnes);

// Question boxes count the CloseQuestionBoxes calls: a box that opened in one round is closed by
// the next.
unsigned QuestionBoxRound();
bool QuestionBoxesClosedSince(unsigned round);

// Lets FLTK handle events until `finished` says so (true), or until the question boxes are closed
// after `round` (false). `lock` holds FltkMutex and is let go between rounds, so that a window of
// another thread keeps working meanwhile; null for a caller that keeps the lock for its whole
// window. `finished` is called holding FltkMutex.
bool RunFltkUntil(const std::function<bool()>& finished, unsigned round, std::unique_lock<std::mutex>* lock);

// FLTK is not thread-safe: every FLTK call is made holding this. A window's thread lets it go
// between rounds of events (RunFltkUntil), so windows of two threads can be open at once.
std::mutex& FltkMutex();

// FLTK's default face has no Hangul: its two Helvetica faces are mapped, once, to a Korean family
// (Nanum Gothic when installed, else Noto Sans CJK KR), whose name is returned. Hold FltkMutex.
const char* UseKoreanFltkFont();

// Opens FLTK's display (once; it is kept for the process). False when there is none. Hold
// FltkMutex. FLTK's handler of a lost server, which ends the process, is left to FLTK's own
// connection: the program's other X connections still outlive their server.
bool OpenFltkDisplay();

// The program's own windows that wait on a person over the main window: the open-file dialogs and
// the message boxes (ShowMessageBox). Each belongs to the main window as it stands (on X:
// MainWindowDialogLink), opens centred on that window's monitor (OwnDialogPlace), and counts as
// shown from just before it shows until it has closed.
bool OwnDialogShown();
// Called on the dialog's thread with true just before one of them shows and with false once it
// has closed (OwnDialogShown is already so), as the window it belongs to is disabled and enabled
// again: the page host holds the main page's keys and clicks meanwhile. Not called when no window
// shows (a test stand-in, no display).
void SetOwnDialogHold(std::function<void(bool held)> hold);
// Counts one of them as shown while it lives (see above).
class OwnDialogScope {
 public:
  OwnDialogScope();
  ~OwnDialogScope();
  OwnDialogScope(const OwnDialogScope&) = delete;
  OwnDialogScope& operator=(const OwnDialogScope&) = delete;
};
// Where a window of `w` x `h` stands centred on the main window's monitor (MainBrowserMonitor),
// kept whole on it; without one, centred on the screen FLTK knows. Hold FltkMutex.
void OwnDialogPlace(int w, int h, int& x, int& y);

// Shows the box over the main window (see above) and waits for the answer, or until
// CloseQuestionBoxes.
BoxResult ShowMessageBox(std::wstring_view caption, std::wstring_view text, BoxButtons buttons,
                         BoxIcon icon, BoxAnswer defaultAnswer);
// The same on a thread that already holds FltkMutex because it runs an FLTK window of its own; the
// box is that window's, not the main window's.
BoxResult ShowMessageBoxHoldingFltk(std::wstring_view caption, std::wstring_view text, BoxButtons buttons,
                                    BoxIcon icon, BoxAnswer defaultAnswer);

}  // namespace plat
