#include "platform/page_keeper.h"

#include <algorithm>
#include <utility>

namespace plat {

using json = nlohmann::json;

namespace {

// A string member of a JSON object, empty when missing or not a string.
std::string Text(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const json& Member(const json& object, const char* key) {
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

}  // namespace

PageKeeper::PageKeeper(std::string pageOrigin, std::string standIn, PageKeeperTimes times)
    : origin_(std::move(pageOrigin)), standIn_(std::move(standIn)), times_(times) {}

json PageKeeper::Command(const std::string& method, json params) {
  return json{{"id", nextId_++}, {"method", method}, {"params", std::move(params)}};
}

json PageKeeper::Attach() {
  json attach = Command("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}});
  attachId_ = attach["id"].get<int>();
  return attach;
}

std::vector<json> PageKeeper::PageCommand(const std::string& method, json params) {
  json command = Command(method, std::move(params));
  if (!session_.empty()) {
    command["sessionId"] = session_;
    return {std::move(command)};
  }
  whenAttached_.push_back(std::move(command));
  if (attachId_ || target_.empty()) return {};
  return {Attach()};
}

std::vector<json> PageKeeper::Start() {
  // Every target, those there already included, is announced by Target.targetCreated.
  return {Command("Target.setDiscoverTargets", {{"discover", true}})};
}

std::vector<json> PageKeeper::FocusPage() {
  if (session_.empty()) return {};
  json command = Command("Page.bringToFront", json::object());
  command["sessionId"] = session_;
  return {std::move(command)};
}

void PageKeeper::ForgetQuestion(int64_t nowMs) {
  // An unanswered question is dropped, and the next waits a whole interval: a page that is
  // loading again is not asked at once.
  askId_ = 0;
  lastAskMs_ = nowMs;
}

void PageKeeper::ExpectNewLoad(int64_t nowMs) {
  // A new document is asked for: nothing more is awaited from the old one, and the new one has the
  // loading page's time for its first answer.
  ForgetQuestion(nowMs);
  endAwaitedSinceMs_ = -1;
  answeredSinceLoad_ = false;
}

std::vector<json> PageKeeper::OnRendererEnd(const json& params, int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  BrowserPageReport report;
  report.kind = BrowserPageReport::Kind::kRendererGone;
  report.status = Text(params, "status");
  if (const json& code = Member(params, "errorCode"); code.is_number_integer()) report.errorCode = code.get<int>();
  while (!ends_.empty() && nowMs - ends_.front() >= kRendererEndWindowMs) ends_.pop_front();
  ends_.push_back(nowMs);
  report.recentEnds = static_cast<int>(ends_.size());
  ExpectNewLoad(nowMs);
  std::vector<json> commands;
  if (gaveUp_) {
    // The stand-in's renderer ended as well: it is shown again (it carries the quit question), and
    // the page is tried again when the pause is over.
    report.retryInMs = std::max<int64_t>(0, retryAtMs_ - nowMs);
    standInFocused_ = false;
    commands = PageCommand("Page.navigate", {{"url", standIn_}});
  } else if (report.recentEnds >= kMaxRendererEnds) {
    gaveUp_ = true;
    retryAtMs_ = nowMs + times_.retryPauseMs;
    report.retryInMs = times_.retryPauseMs;
    standInFocused_ = false;
    commands = PageCommand("Page.navigate", {{"url", standIn_}});
  } else {
    report.reloading = true;
    commands = PageCommand("Page.reload", json::object());
  }
  reports.push_back(std::move(report));
  return commands;
}

std::vector<json> PageKeeper::OnTick(int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  std::vector<json> commands;
  if (target_.empty()) return commands;
  // The pause after too many ends is over: the page is loaded again, if the stand-in still shows.
  if (gaveUp_ && retryAtMs_ >= 0 && nowMs >= retryAtMs_) {
    gaveUp_ = false;
    retryAtMs_ = -1;
    ends_.clear();
    ExpectNewLoad(nowMs);
    BrowserPageReport report;
    report.kind = BrowserPageReport::Kind::kTryingAgain;
    reports.push_back(std::move(report));
    return PageCommand("Page.navigate", {{"url", pageUrl_.empty() ? origin_ + "/" : pageUrl_}});
  }
  // The page was taken for dead and its renderers ended, but no end of the page's renderer came: it
  // had none left (it had ended before, unheard), or the one ended was a spare or the next
  // document's. The page is loaded again as after an end, else it would stay dead, asked for ever.
  if (endAwaitedSinceMs_ >= 0) {
    if (nowMs - endAwaitedSinceMs_ < times_.endAwaitMs) return commands;
    return OnRendererEnd({{"status", "hung"}}, nowMs, reports);
  }
  if (session_.empty()) return commands;
  if (askId_) {
    const int64_t limit = answeredSinceLoad_ ? times_.silentLimitMs : times_.loadingSilentLimitMs;
    if (nowMs - askedAtMs_ < limit) return commands;
    BrowserPageReport report;
    report.kind = BrowserPageReport::Kind::kNotAnswering;
    report.silentMs = nowMs - askedAtMs_;
    reports.push_back(std::move(report));
    ForgetQuestion(nowMs);
    endAwaitedSinceMs_ = nowMs;
    return commands;
  }
  const int64_t every = gaveUp_ ? times_.askStandInEveryMs : times_.askEveryMs;
  if (lastAskMs_ >= 0 && nowMs - lastAskMs_ < every) return commands;
  // The question is answered by the page's own thread; the answer says whether the stand-in's
  // quit question was answered with yes since the last one (and clears that).
  const std::string flag = std::string("window.") + kQuitFlag;
  json ask = Command("Runtime.evaluate", {{"expression", flag + "===1&&!(" + flag + "=0)"},
                                          {"returnByValue", true},
                                          {"silent", true}});
  ask["sessionId"] = session_;
  askId_ = ask["id"].get<int>();
  askedAtMs_ = nowMs;
  lastAskMs_ = nowMs;
  commands.push_back(std::move(ask));
  return commands;
}

std::vector<json> PageKeeper::OnMessage(const json& message, int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  if (!message.is_object()) return {};
  if (const json& id = Member(message, "id"); id.is_number_integer()) {
    // The answer to our attach: the session the page commands go through.
    if (attachId_ && id.get<int>() == attachId_) {
      attachId_ = 0;
      const std::string session = Text(Member(message, "result"), "sessionId");
      if (session.empty()) {
        whenAttached_.clear();  // the page went meanwhile
        return {};
      }
      session_ = session;
      // The page's loads are heard (Page.frameStartedLoading), then what waited for the attach is sent.
      std::vector<json> commands{Command("Page.enable", json::object())};
      for (auto& command : whenAttached_) commands.push_back(std::move(command));
      whenAttached_.clear();
      for (auto& command : commands) command["sessionId"] = session_;
      return commands;
    }
    // The page's answer to our question: it lives.
    if (askId_ && id.get<int>() == askId_) {
      askId_ = 0;
      answeredSinceLoad_ = true;
      const json& value = Member(Member(Member(message, "result"), "result"), "value");
      if (gaveUp_ && value.is_boolean() && value.get<bool>()) {
        BrowserPageReport report;
        report.kind = BrowserPageReport::Kind::kQuitAsked;
        reports.push_back(std::move(report));
      }
      return {};
    }
  }
  const std::string method = Text(message, "method");
  const json& params = Member(message, "params");
  if (method == "Target.targetCreated") {
    const json& info = Member(params, "targetInfo");
    if (Text(info, "type") != "page") return {};  // the browser's own views, workers
    const std::string id = Text(info, "targetId");
    if (id.empty() || id == target_) return {};
    const std::string url = Text(info, "url");
    if (target_.empty() && !pageClosed_ && (origin_.empty() || url.compare(0, origin_.size(), origin_) == 0)) {
      target_ = id;
      pageUrl_ = url;
      answeredSinceLoad_ = false;
      return {Attach()};
    }
    if (target_.empty() || !closing_.insert(id).second) return {};
    BrowserPageReport report;
    report.kind = BrowserPageReport::Kind::kWindowClosed;
    report.url = url;
    reports.push_back(std::move(report));
    return {Command("Target.closeTarget", {{"targetId", id}})};
  }
  if (method == "Target.targetInfoChanged") {
    // The page's own address as it goes (the one it was opened at holds a key used once).
    const json& info = Member(params, "targetInfo");
    const std::string url = Text(info, "url");
    if (target_.empty() || Text(info, "targetId") != target_) return {};
    if (!origin_.empty() && url.compare(0, origin_.size(), origin_) == 0) pageUrl_ = url;
    // The stand-in has come: it takes the keys, once (the crash page may have left the browser's
    // focus on a view of its own, where the keys go to the browser's shortcuts).
    const bool standIn = url == standIn_ || (url.rfind("data:", 0) == 0 && standIn_.rfind("data:", 0) == 0);
    if (gaveUp_ && !standInFocused_ && standIn) {
      standInFocused_ = true;
      return FocusPage();
    }
    return {};
  }
  if (method == "Target.targetDestroyed") {
    const std::string id = Text(params, "targetId");
    if (!id.empty() && id == target_) {
      target_.clear();
      session_.clear();
      whenAttached_.clear();
      askId_ = 0;
      retryAtMs_ = -1;
      endAwaitedSinceMs_ = -1;
      pageClosed_ = true;
      BrowserPageReport report;
      report.kind = BrowserPageReport::Kind::kPageClosed;
      reports.push_back(std::move(report));
    }
    closing_.erase(id);
    return {};
  }
  if (method == "Target.detachedFromTarget") {
    if (session_.empty() || Text(params, "sessionId") != session_) return {};
    session_.clear();
    askId_ = 0;
    if (target_.empty() || attachId_) return {};
    return {Attach()};  // still there: attached again
  }
  if (method == "Page.frameStartedLoading") {
    // The page's own frame (its id is the target's) begins a load: a new document that may take a
    // while to answer on a busy machine.
    if (!session_.empty() && Text(message, "sessionId") == session_ && Text(params, "frameId") == target_)
      answeredSinceLoad_ = false;
    return {};
  }
  if (method == "Target.targetCrashed") {
    if (target_.empty() || Text(params, "targetId") != target_) return {};
    return OnRendererEnd(params, nowMs, reports);
  }
  return {};
}

}  // namespace plat
