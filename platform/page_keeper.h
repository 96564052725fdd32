#pragma once
// Keeps a browser window's page shown, from what the browser says over the DevTools protocol
// (platform/devtools_pipe.h): the page whose renderer ended is loaded again at its own address,
// until it ends too often, when a stand-in document takes its place for a pause, after which the
// page is loaded again; a page that stops answering while its renderer does not work (stopped, or
// using no processor time) is reported, so that its renderer is ended and it comes back the same
// way, and one whose renderer works is given far longer; a window the browser opens by itself (its
// help, a new window, its developer tools) is closed at once; and the page can be given the
// keyboard focus. The protocol only: the caller carries the messages, the clock and the renderers'
// state (tests feed them by hand).
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/page_report.h"

namespace plat {

// The keeper's clock: how often the page is asked whether it answers, how long it may stay silent,
// and how long the stand-in stays before the page is tried again.
struct PageKeeperTimes {
  int64_t askEveryMs = 5000;       // while the page shows
  int64_t askStandInEveryMs = 500; // while the stand-in shows: it carries the operator's quit answer
  // No answer for this long: the renderers are looked at, and again after each such span. When none
  // works (each is stopped, or used no processor time over the last span) the page is taken for dead.
  int64_t silentLimitMs = 12000;
  // A page that is loading (until its boot is done): a busy machine may take longer to start a
  // renderer and run the page's first scripts; a renderer that does not work is waited for this long.
  int64_t loadingSilentLimitMs = 60000;
  // A renderer that works and still does not answer for this long runs a loop without end.
  int64_t busyLimitMs = 90000;
  int64_t loadingBusyLimitMs = 180000;
  // A page taken for dead whose renderer end is not heard this soon (no renderer was left to end,
  // or the one ended was not yet the page's) is loaded again all the same.
  int64_t endAwaitMs = 5000;
  // A renderer end heard this long after the page was loaded again without it is the late news of
  // the end already counted, not a new one.
  int64_t lateEndMs = 30000;
  int64_t retryPauseMs = 60000;    // after too many ends, the page is tried again this much later
};

// One renderer process of the browser, as the caller reads it from the system.
struct RendererState {
  int pid = 0;
  bool stopped = false;  // stopped by a signal or a debugger
  int64_t cpuMs = 0;     // the processor time it has used
};
// What the browser's renderer processes do, each on its own: the page's renderer is not told apart
// from a spare one, so the most alive of them speaks for the page.
struct RendererActivity {
  std::vector<RendererState> renderers;  // those that run
};

class PageKeeper {
 public:
  // Renderer ends this close together: the last one is not followed by a reload.
  static constexpr int kMaxRendererEnds = 3;
  static constexpr int64_t kRendererEndWindowMs = 60000;
  // The global the stand-in sets to 1 when the operator answers its quit question with yes.
  static constexpr const char* kQuitFlag = "__tvQuit";
  // The global a page that has a boot sets to 1 when its boot is done (until then it is loading).
  static constexpr const char* kBootedFlag = "__tvBooted";

  // `pageAddress`: the address the page is opened at; the first page at its origin is the one kept,
  // and it is loaded again at that address or where it went since at that origin. `standIn`: the
  // address shown in place of a page whose renderer ends too often. With `bootTold`, the page counts
  // as loading until it sets kBootedFlag; else until its first answer. `activity` reads the
  // browser's renderers (none given: they count as working).
  PageKeeper(std::string pageAddress, std::string standIn, PageKeeperTimes times = {}, bool bootTold = false,
             std::function<RendererActivity()> activity = {});

  // The commands that start the watch.
  std::vector<nlohmann::json> Start();
  // Takes one message of the browser (any JSON object: answers and events alike); `nowMs` is a
  // steady clock. Returns the commands to send and adds what to report to `reports`.
  std::vector<nlohmann::json> OnMessage(const nlohmann::json& message, int64_t nowMs,
                                        std::vector<BrowserPageReport>& reports);
  // Called now and then (every second or so, and at once after each message): asks the page
  // whether it answers, reports one that stays silent, and loads the page again once the pause
  // after too many ends is over.
  std::vector<nlohmann::json> OnTick(int64_t nowMs, std::vector<BrowserPageReport>& reports);
  // The command that gives the page the keyboard focus (the browser's focus inside its window, as
  // a crash page left it elsewhere), activating its window; nothing before the page is attached.
  std::vector<nlohmann::json> FocusPage();

  // The page's life, one state at a time.
  enum class Life {
    kAwaited,  // no page at the origin seen yet
    kLoading,  // a document of the page is asked for and its boot not yet done
    kShown,    // the page has booted
    kEnding,   // taken for dead: its renderers were ended, the end is awaited
    kResting,  // the stand-in shows until the page is tried again
    kClosed,   // the page's window went
  };
  Life State() const { return life_; }
  bool GaveUp() const { return life_ == Life::kResting; }
  // The kept page's window went (the browser's own close): the browser ends as the operator asked.
  bool PageClosed() const { return life_ == Life::kClosed; }
  const std::string& PageTarget() const { return target_; }

 private:
  nlohmann::json Command(const std::string& method, nlohmann::json params);
  // A command to the kept page: sent now, or kept until it is attached.
  std::vector<nlohmann::json> PageCommand(const std::string& method, nlohmann::json params);
  nlohmann::json Attach();
  // The one change of the page's life: what belonged to the state left is dropped.
  void Enter(Life next, int64_t nowMs);
  // The page's document asked for anew at its own address, or the stand-in.
  std::vector<nlohmann::json> LoadPage(int64_t nowMs);
  std::vector<nlohmann::json> ShowStandIn(int64_t nowMs);
  std::vector<nlohmann::json> OnRendererEnd(const nlohmann::json& params, int64_t nowMs,
                                            std::vector<BrowserPageReport>& reports);
  // The page has not answered since `askedAtMs_`: whether it is taken for dead now.
  bool SilentTooLong(int64_t nowMs);
  std::vector<nlohmann::json> Ask(int64_t nowMs);
  void OnAnswer(const nlohmann::json& message, int64_t nowMs, std::vector<BrowserPageReport>& reports);

  std::string origin_;
  std::string standIn_;
  PageKeeperTimes times_;
  bool bootTold_;
  std::function<RendererActivity()> activity_;
  int nextId_ = 1;

  Life life_ = Life::kAwaited;
  int64_t sinceMs_ = 0;              // when the page entered its state
  bool answered_ = false;            // the document asked for answered since (the stand-in's too)
  std::string target_;               // the kept page's target id (empty until it is seen)
  std::string pageUrl_;              // the kept page's address
  bool keptEmpty_ = false;           // the tab kept has not shown the page's origin yet
  std::string session_;              // our session with it (empty until attached)
  int attachId_ = 0;                 // the pending attach command, 0 when none
  std::vector<nlohmann::json> whenAttached_;  // page commands waiting for the attach, in order
  std::deque<int64_t> ends_;         // when its renderer ended lately
  std::set<std::string> closing_;    // windows asked to close
  int64_t endOwedUntilMs_ = -1;      // an end counted unheard may still be heard until then
  // kResting:
  int64_t retryAtMs_ = -1;           // when the page is tried again
  bool standInFocused_ = false;      // the stand-in, once there, was given the keys
  // The question the page has not answered yet (0: none), and what the renderers did since.
  int askId_ = 0;
  int64_t askedAtMs_ = 0;
  int64_t lastAskMs_ = -1;           // when the page was last asked or entered its state (-1: never)
  int64_t nextLookMs_ = 0;           // when the renderers are looked at next, while the question waits
  RendererActivity lastLook_;        // what they were at the last look (or at the question)
  bool lastLookWorking_ = false;     // one of them worked up to the last look
  bool lastLookStopped_ = false;     // every one of them was stopped at the last look
};

// When the main browser, ended by itself (killed, crashed), is started again: after a pause that
// grows with the browsers that ended in a row before their page loaded, and not at all after the
// last pause, nor once the program is ending. One thread (the window thread).
class BrowserRestarts {
 public:
  static constexpr int kPausesMs[] = {1000, 3000, 10000, 30000};
  static constexpr int kTries = static_cast<int>(sizeof kPausesMs / sizeof kPausesMs[0]);

  // A browser is started: the start a planned restart belongs to.
  uint64_t Started() { return ++starts_; }
  // Its page has loaded: a browser that ends from now on starts a new row.
  void PageLoaded() { pageLoadedSince_ = true; }
  // The browser ended by itself: the pause before it is started again, -1 when it is given up.
  int EndedByItself();
  int InARow() const { return inARow_; }
  // A restart planned after start `start` is still wanted when it is due.
  bool StillWanted(uint64_t start) const { return !ending_ && start == starts_; }
  uint64_t LastStart() const { return starts_; }
  void Ending() { ending_ = true; }
  bool IsEnding() const { return ending_; }

 private:
  int inARow_ = 0;               // restarts whose browser ended again before its page loaded
  bool pageLoadedSince_ = false; // the page of the last start has loaded
  uint64_t starts_ = 0;
  bool ending_ = false;
};

}  // namespace plat
