#pragma once
// Keeps a browser window's page shown, from what the browser says over the DevTools protocol
// (platform/devtools_pipe.h): the page whose renderer ended is loaded again, until it ends too
// often, when a stand-in document takes its place; a window the browser opens by itself (its
// help, a new window, its developer tools) is closed at once; and the page can be given the
// keyboard focus. The protocol only: the caller carries the messages (tests feed them by hand).
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/page_report.h"

namespace plat {

class PageKeeper {
 public:
  // Renderer ends this close together: the last one is not followed by a reload.
  static constexpr int kMaxRendererEnds = 3;
  static constexpr int64_t kRendererEndWindowMs = 60000;

  // `pageOrigin` ("http://127.0.0.1:<port>"): the first page at it is the one kept. `standIn`:
  // the address shown in place of a page whose renderer ends too often.
  PageKeeper(std::string pageOrigin, std::string standIn);

  // The commands that start the watch.
  std::vector<nlohmann::json> Start();
  // Takes one message of the browser (any JSON object: answers and events alike); `nowMs` is a
  // steady clock. Returns the commands to send and adds what to report to `reports`.
  std::vector<nlohmann::json> OnMessage(const nlohmann::json& message, int64_t nowMs,
                                        std::vector<BrowserPageReport>& reports);
  // The command that gives the page the keyboard focus (the browser's focus inside its window, as
  // a crash page left it elsewhere), activating its window; nothing before the page is attached.
  std::vector<nlohmann::json> FocusPage();

  bool GaveUp() const { return gaveUp_; }
  const std::string& PageTarget() const { return target_; }

 private:
  nlohmann::json Command(const std::string& method, nlohmann::json params);
  // A command to the kept page: sent now, or kept until it is attached (one at a time).
  std::vector<nlohmann::json> PageCommand(const std::string& method, nlohmann::json params);
  nlohmann::json Attach();
  std::vector<nlohmann::json> OnRendererEnd(const nlohmann::json& params, int64_t nowMs,
                                            std::vector<BrowserPageReport>& reports);

  std::string origin_;
  std::string standIn_;
  int nextId_ = 1;
  std::string target_;             // the kept page's target id (empty until it is seen)
  std::string session_;            // our session with it (empty until attached)
  int attachId_ = 0;               // the pending attach command, 0 when none
  nlohmann::json whenAttached_;     // the page command waiting for the attach (null when none)
  bool gaveUp_ = false;
  std::deque<int64_t> ends_;       // when its renderer ended lately
  std::set<std::string> closing_;  // windows asked to close
};

}  // namespace plat
