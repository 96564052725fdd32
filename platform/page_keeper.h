#pragma once
// Keeps a browser window's page shown, from what the browser says over the DevTools protocol
// (platform/devtools_pipe.h): the page whose renderer ended is loaded again, until it ends too
// often, when a stand-in document takes its place for a pause, after which the page is loaded
// again; a page that stops answering is reported, so that its renderer is ended and it comes back
// the same way; a window the browser opens by itself (its help, a new window, its developer tools)
// is closed at once; and the page can be given the keyboard focus. The protocol only: the caller
// carries the messages and the clock (tests feed them by hand).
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
  int64_t silentLimitMs = 12000;   // no answer for this long: the page is taken for dead
  // The same while the page has not answered once since it began loading: a busy machine may take
  // longer than silentLimitMs to start a renderer and run the page's first script.
  int64_t loadingSilentLimitMs = 60000;
  // A page taken for dead whose renderer end is not heard this soon (no renderer was left to end,
  // or the one ended was not yet the page's) is loaded again all the same.
  int64_t endAwaitMs = 5000;
  int64_t retryPauseMs = 60000;    // after too many ends, the page is tried again this much later
};

class PageKeeper {
 public:
  // Renderer ends this close together: the last one is not followed by a reload.
  static constexpr int kMaxRendererEnds = 3;
  static constexpr int64_t kRendererEndWindowMs = 60000;
  // The global the stand-in sets to 1 when the operator answers its quit question with yes.
  static constexpr const char* kQuitFlag = "__tvQuit";

  // `pageOrigin` ("http://127.0.0.1:<port>"): the first page at it is the one kept. `standIn`:
  // the address shown in place of a page whose renderer ends too often.
  PageKeeper(std::string pageOrigin, std::string standIn, PageKeeperTimes times = {});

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

  bool GaveUp() const { return gaveUp_; }
  // The kept page's window went (the browser's own close): the browser ends as the operator asked.
  bool PageClosed() const { return pageClosed_; }
  const std::string& PageTarget() const { return target_; }

 private:
  nlohmann::json Command(const std::string& method, nlohmann::json params);
  // A command to the kept page: sent now, or kept until it is attached.
  std::vector<nlohmann::json> PageCommand(const std::string& method, nlohmann::json params);
  nlohmann::json Attach();
  std::vector<nlohmann::json> OnRendererEnd(const nlohmann::json& params, int64_t nowMs,
                                            std::vector<BrowserPageReport>& reports);
  void ForgetQuestion(int64_t nowMs);
  void ExpectNewLoad(int64_t nowMs);

  std::string origin_;
  std::string standIn_;
  PageKeeperTimes times_;
  int nextId_ = 1;
  std::string target_;             // the kept page's target id (empty until it is seen)
  std::string pageUrl_;            // the kept page's last address at the origin
  std::string session_;            // our session with it (empty until attached)
  int attachId_ = 0;               // the pending attach command, 0 when none
  std::vector<nlohmann::json> whenAttached_;  // page commands waiting for the attach, in order
  bool gaveUp_ = false;            // the stand-in shows
  bool standInFocused_ = false;    // the stand-in, once there, was given the keys
  bool pageClosed_ = false;
  int64_t retryAtMs_ = -1;         // when the page is tried again (-1: not planned)
  int askId_ = 0;                  // the question the page has not answered yet (0: none)
  int64_t askedAtMs_ = 0;          // when it was asked
  int64_t lastAskMs_ = -1;         // when the page was last asked or last came back (-1: never)
  bool answeredSinceLoad_ = false; // the page answered since it last began loading
  int64_t endAwaitedSinceMs_ = -1; // the page was taken for dead then, its renderer end not yet heard
  std::deque<int64_t> ends_;       // when its renderer ended lately
  std::set<std::string> closing_;  // windows asked to close
};

}  // namespace plat
