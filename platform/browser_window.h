#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/page_keeper.h"
#include "platform/page_report.h"

// The windows of the browser this program started stand in for its main window: bringing it to
// the front, minimising it, fullscreen. Done through the X display's window manager; without a
// display each call does nothing and returns false.
namespace plat {

// Top-level windows that belong to this process or to a process it started, but for the customer
// window (KeepGroupWindowOpenUnfocused), which stays on its monitor as it is.
bool BringOwnWindowsForward();   // restores when minimised, then activates
bool MinimizeOwnWindows();
bool SetOwnWindowsFullscreen(bool on);

// In place of WM_SETFOCUS: posts `messageId` to the window loop each time the window manager
// makes one of our windows (the customer window aside) the active one after another program's.
// The browser moves keyboard focus into its page by itself; this is for what the program does on
// top. False without a display; a window manager that does not publish the active window simply
// never reports.
bool WatchOwnWindowFocus(uint32_t messageId);
void StopWatchingOwnWindowFocus();

// --- Starting the browser ---

// True when this program runs as root: Chromium then starts only with --no-sandbox, which the
// launch functions below add.
bool RunningAsRoot();

// How a browser process ended by itself.
struct BrowserExit {
  int code = 0;             // its exit code, or the signal number when `signaled`
  bool signaled = false;
  double seconds = 0;       // how long it ran
  std::string stderrTail;   // the last lines it wrote on standard error (also passed on to ours)
  bool pageClosed = false;  // its page's window went first: closed as a window is (not a crash)
  // Whether it ended as the operator's close of its window ends it (not killed or crashed).
  bool Closed() const { return pageClosed || (!signaled && code == 0); }
};
using BrowserExited = std::function<void(const BrowserExit&)>;

// The watch over a started browser's page: while the browser runs, its page's renderer that ends
// is followed by a reload of the page, unless three ended within a minute: then `standIn` (an
// address, such as a data: one) takes the page's place for a pause, and then the page is loaded
// again. A page that stops answering while its renderer does not work (stopped, or idle), or works
// without end, has its renderers ended, and comes back the same way. A window the browser opens by
// itself is closed. Each event is reported to `report` on the window thread.
struct PageWatch {
  std::string standIn = "about:blank";
  std::function<void(const BrowserPageReport&)> report;
  PageKeeperTimes times;
  // The page says when its boot is done (PageKeeper::kBootedFlag); until then it counts as loading.
  bool bootTold = false;
};

// The browser to start: "" when TAVELO_BROWSER is "none", the value of TAVELO_BROWSER when it is
// another path, else /usr/bin/chromium (or chromium on PATH). Empty path too when none is found.
struct BrowserChoice {
  bool none = false;             // TAVELO_BROWSER=none: start no browser
  std::filesystem::path program; // empty when none was found
  std::string version;           // the browser's version text, empty when unknown
};
BrowserChoice FindBrowser();

// Starts the browser in app mode on `address`, maximised, with the profile folder `profileDir`
// and the extra switches `extraArgs` (space separated). Each browser started here has a TMPDIR
// folder of its own (platform/browser_temp.h), removed once nothing of it runs, however it ended. `exited` runs on the window thread when
// the browser process ends by itself; `watch` keeps its page. False when it cannot be started.
bool LaunchBrowser(const std::filesystem::path& program, const std::string& address,
                   const std::filesystem::path& profileDir, const std::string& extraArgs,
                   BrowserExited exited, PageWatch watch = {});

// Gives the main browser's page the keyboard focus inside its window, and activates the window:
// after a load, the browser may have left its focus on a view of its own (where the crash page's
// button was), whose keys go to the browser's own shortcuts. Nothing before the page is known.
void FocusMainPage();
// Whether the main page's browser (LaunchBrowser) is still listed: one that ended is listed until
// nothing of it runs any more, and a new one is started only after that (its profile is free).
bool MainBrowserListed();

// A rectangle of the virtual screen in pixels (right and bottom exclusive).
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Starts the browser in app mode on `address`, full screen without frame on `rect`, as its own
// process (with its own profile), its page kept by `watch`. Returns its process id, 0 when it
// cannot be started.
int LaunchBrowserOnRect(const std::filesystem::path& program, const std::string& address,
                        const std::filesystem::path& profileDir, const std::string& extraArgs,
                        const ScreenRect& rect, BrowserExited exited, PageWatch watch = {});
// For the window that the browser process group `group` is about to show on `rect`: once the
// window manager lists it, it is held inside a window of this program's, full screen on `rect`,
// which the window manager manages in its place. The window manager's close key, button and menu
// then ask this program, which leaves the window open. Until EndGroupWindowWatch(group) and a
// moment after, the focus goes back to the window that had it whenever the window manager makes
// the new window the active one. It never keeps the keys, as a window that is not activated: the
// holder takes no input, so a click on it leaves them where they were, and whatever keys the
// browser takes itself (as it shows its window or on a click, without a window manager) go back
// at once. The hold lasts until the browser's window goes or EndGroupWindowHold(group); without a
// window manager nothing is held (nothing can close it), only the keys are watched.
void KeepGroupWindowOpenUnfocused(int group, const ScreenRect& rect);
// The window of `group` is shown: a moment later the window manager's activations of it are no
// longer undone.
void EndGroupWindowWatch(int group);
// Lets go of the window of `group`: its holder goes, and the browser's window with it (the
// browser is being ended). EndBrowserProcess does it.
void EndGroupWindowHold(int group);
// Ends one browser process started here (its whole group); `exited` is not called for it. It is
// asked over its pipe to close, so that it lets go of its profile and its files in TMPDIR; what
// still runs of the group gets SIGTERM 2 s after the request (at once without a pipe to ask over)
// and is killed after 5 s, whether its leader has gone or not. A browser whose leader ends by
// itself has the rest of its group ended the same way.
void EndBrowserProcess(int pid);

// An empty black window of this program's, full screen on `rect`, that never takes the focus and
// that the window manager's close leaves open; it stands in for a window whose page could not be
// shown. One at a time: a new one replaces the last. Nothing without a display.
void ShowEmptyWindow(const ScreenRect& rect);
void CloseEmptyWindow();

// Ends every browser process this program started (and their children), as the program ends:
// waits until they have gone, and kills what still runs of them after 5 s. Their TMPDIR folders
// (platform/browser_temp.h) go with them.
void EndBrowserProcesses();

// --- Dialogs of the main window ---

// While it lives, the window of this process titled `title` (UTF-8), a dialog that the window
// thread shows, is made the own of the main page's browser window that stands now, once the
// window manager lists both, and of each main window that comes after it (the browser started
// again): transient for that window (WM_TRANSIENT_FOR) and modal, raised and given the keys. The
// window manager then keeps it above the main window, also when the main window is activated; a
// main window found above it all the same has it raised again, and the main window (or the
// customer's) made active gives it the keys back, a few times in a row at most; another program's
// window made active is left so. Without a window manager (nothing is listed) or without the main
// browser window nothing is done.
class MainWindowDialogLink {
 public:
  explicit MainWindowDialogLink(std::string title);
  ~MainWindowDialogLink();
  MainWindowDialogLink(const MainWindowDialogLink&) = delete;
  MainWindowDialogLink& operator=(const MainWindowDialogLink&) = delete;

 private:
  std::thread thread_;
  int wake_[2] = {-1, -1};
};

// The centre of our first top-level window that does not belong to the process group
// `skipGroup` (the main browser window when the customer's is skipped). False without one.
bool OwnWindowCenter(int skipGroup, int& x, int& y);
// The centre of the main page's browser window as the window manager lists it. False without one.
bool MainBrowserWindowCenter(int& x, int& y);


}  // namespace plat
