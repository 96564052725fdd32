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

// "scheme://host:port" of an address, the whole address when it has no path.
std::string AddressOrigin(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const size_t path = address.find('/', scheme + 3);
  return path == std::string::npos ? address : address.substr(0, path);
}

// What the page's answer says, as bits.
constexpr int kAnswerQuit = 1;    // the stand-in's quit question was answered with yes
constexpr int kAnswerBooted = 2;  // the page's boot is done

}  // namespace

PageKeeper::PageKeeper(std::string pageAddress, std::string standIn, PageKeeperTimes times, bool bootTold,
                       std::function<RendererActivity()> activity)
    : origin_(AddressOrigin(pageAddress)),
      standIn_(std::move(standIn)),
      times_(times),
      bootTold_(bootTold),
      activity_(std::move(activity)),
      pageUrl_(std::move(pageAddress)) {}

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

void PageKeeper::Enter(Life next, int64_t nowMs) {
  // An unanswered question belongs to the state left. A new document is asked a whole interval
  // later, so that a page that is loading again is not asked at once.
  life_ = next;
  sinceMs_ = nowMs;
  askId_ = 0;
  if (next != Life::kShown) lastAskMs_ = nowMs;
  answered_ = false;
  standInFocused_ = false;
  // A planned rest lasts through the stand-in's own end; any other state has none.
  if (next != Life::kResting && next != Life::kEnding) retryAtMs_ = -1;
  if (next == Life::kClosed) endOwedUntilMs_ = -1;
}

std::vector<json> PageKeeper::LoadPage(int64_t nowMs) {
  // Always the page's own address: the tab may hold no document at all (its first load was cut
  // off) or the browser's crash page, and a reload would load that again.
  Enter(Life::kLoading, nowMs);
  return PageCommand("Page.navigate", {{"url", pageUrl_}});
}

std::vector<json> PageKeeper::ShowStandIn(int64_t nowMs) {
  const int64_t retryAt = retryAtMs_ >= 0 ? retryAtMs_ : nowMs + times_.retryPauseMs;
  Enter(Life::kResting, nowMs);
  retryAtMs_ = retryAt;
  return PageCommand("Page.navigate", {{"url", standIn_}});
}

std::vector<json> PageKeeper::OnRendererEnd(const json& params, int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  BrowserPageReport report;
  report.kind = BrowserPageReport::Kind::kRendererGone;
  report.status = Text(params, "status");
  if (const json& code = Member(params, "errorCode"); code.is_number_integer()) report.errorCode = code.get<int>();
  while (!ends_.empty() && nowMs - ends_.front() >= kRendererEndWindowMs) ends_.pop_front();
  // The end of a renderer ended as the page's and already counted, heard late (a busy browser): the
  // page is asked for again, as the load asked for meanwhile may have gone with that renderer.
  report.lateEnd = endOwedUntilMs_ >= 0 && nowMs < endOwedUntilMs_ && life_ != Life::kShown;
  endOwedUntilMs_ = -1;
  if (!report.lateEnd) ends_.push_back(nowMs);
  report.recentEnds = static_cast<int>(ends_.size());
  std::vector<json> commands;
  if (retryAtMs_ >= 0 || report.recentEnds >= kMaxRendererEnds) {
    // Too many ends, or the stand-in's own renderer ended: the stand-in shows (it carries the quit
    // question), and the page is tried again when the pause is over.
    commands = ShowStandIn(nowMs);
    report.retryInMs = std::max<int64_t>(0, retryAtMs_ - nowMs);
  } else {
    report.reloading = true;
    commands = LoadPage(nowMs);
  }
  reports.push_back(std::move(report));
  return commands;
}

bool PageKeeper::SilentTooLong(int64_t nowMs) {
  if (nowMs < nextLookMs_) return false;
  const bool loading = life_ == Life::kLoading || (life_ == Life::kResting && !answered_);
  const int64_t idleLimit = loading ? times_.loadingSilentLimitMs : times_.silentLimitMs;
  const int64_t busyLimit = loading ? times_.loadingBusyLimitMs : times_.busyLimitMs;
  const RendererActivity look = activity_ ? activity_() : RendererActivity{};
  // The page's renderer is one of them, and which one is not known (a spare one waits for the next
  // load): the most alive speaks for the page. Working: one that is not stopped used processor time
  // since the last look; a page whose own thread is busy, or starved on a loaded machine, answers
  // late but does answer. Stopped: every one is stopped, so the page's is too.
  bool working = false;
  for (const RendererState& now : look.renderers) {
    if (now.stopped) continue;
    int64_t before = 0;  // a renderer new since the last look has worked to get where it is
    for (const RendererState& then : lastLook_.renderers)
      if (then.pid == now.pid) before = then.cpuMs;
    working = working || now.cpuMs != before;
  }
  const bool stopped = !look.renderers.empty() &&
                       std::all_of(look.renderers.begin(), look.renderers.end(),
                                   [](const RendererState& r) { return r.stopped; });
  lastLook_ = look;
  lastLookWorking_ = working;
  lastLookStopped_ = stopped;
  const int64_t silent = nowMs - askedAtMs_;
  if (stopped || silent >= busyLimit || (!working && silent >= idleLimit)) return true;
  nextLookMs_ = nowMs + times_.silentLimitMs;
  for (const int64_t limit : {idleLimit, busyLimit})
    if (askedAtMs_ + limit > nowMs) nextLookMs_ = std::min(nextLookMs_, askedAtMs_ + limit);
  return false;
}

std::vector<json> PageKeeper::Ask(int64_t nowMs) {
  const int64_t every = life_ == Life::kResting ? times_.askStandInEveryMs : times_.askEveryMs;
  if (lastAskMs_ >= 0 && nowMs - lastAskMs_ < every) return {};
  // The question is answered by the page's own thread; the answer says whether the stand-in's
  // quit question was answered with yes since the last one (and clears that), and whether the
  // page's boot is done.
  const std::string quit = std::string("window.") + kQuitFlag;
  const std::string booted = std::string("window.") + kBootedFlag;
  json ask = Command("Runtime.evaluate",
                     {{"expression", "(" + quit + "===1&&!(" + quit + "=0)?" + std::to_string(kAnswerQuit) + ":0)|(" +
                                         booted + "===1?" + std::to_string(kAnswerBooted) + ":0)"},
                      {"returnByValue", true},
                      {"silent", true}});
  ask["sessionId"] = session_;
  askId_ = ask["id"].get<int>();
  askedAtMs_ = nowMs;
  lastAskMs_ = nowMs;
  // What the renderers have done so far, to tell later whether they work while the answer waits.
  lastLook_ = activity_ ? activity_() : RendererActivity{};
  nextLookMs_ = nowMs + times_.silentLimitMs;
  return {std::move(ask)};
}

std::vector<json> PageKeeper::OnTick(int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  if (target_.empty()) return {};
  if (life_ == Life::kResting && nowMs >= retryAtMs_) {
    // The pause after too many ends is over: the page is loaded again.
    ends_.clear();
    BrowserPageReport report;
    report.kind = BrowserPageReport::Kind::kTryingAgain;
    reports.push_back(std::move(report));
    return LoadPage(nowMs);
  }
  if (life_ == Life::kEnding) {
    // The page was taken for dead and its renderers ended, but no end of the page's renderer came: it
    // had none left (it had ended before, unheard), or the one ended was a spare or the next
    // document's. The page is loaded again as after an end, else it would stay dead; an end heard
    // later is this one.
    if (nowMs - sinceMs_ < times_.endAwaitMs) return {};
    auto commands = OnRendererEnd({{"status", "hung"}}, nowMs, reports);
    endOwedUntilMs_ = nowMs + times_.lateEndMs;
    return commands;
  }
  if (session_.empty()) return {};
  if (!askId_) return Ask(nowMs);
  if (!SilentTooLong(nowMs)) return {};
  BrowserPageReport report;
  report.kind = BrowserPageReport::Kind::kNotAnswering;
  report.silentMs = nowMs - askedAtMs_;
  report.stopped = lastLookStopped_;
  report.working = lastLookWorking_;
  reports.push_back(std::move(report));
  Enter(Life::kEnding, nowMs);
  return {};
}

void PageKeeper::OnAnswer(const json& message, int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  askId_ = 0;
  endOwedUntilMs_ = -1;  // a document runs again: a renderer end heard from now on is a new one
  const json& value = Member(Member(Member(message, "result"), "result"), "value");
  const int said = value.is_number_integer() ? value.get<int>() : 0;
  answered_ = true;
  if (life_ == Life::kResting) {
    if (said & kAnswerQuit) {
      BrowserPageReport report;
      report.kind = BrowserPageReport::Kind::kQuitAsked;
      reports.push_back(std::move(report));
    }
  } else if (life_ == Life::kLoading && (!bootTold_ || (said & kAnswerBooted))) {
    Enter(Life::kShown, nowMs);
  }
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
    if (askId_ && id.get<int>() == askId_) OnAnswer(message, nowMs, reports);
    return {};
  }
  const std::string method = Text(message, "method");
  const json& params = Member(message, "params");
  if (method == "Target.targetCreated") {
    const json& info = Member(params, "targetInfo");
    if (Text(info, "type") != "page") return {};  // the browser's own views, workers
    const std::string id = Text(info, "targetId");
    if (id.empty() || id == target_) return {};
    const std::string url = Text(info, "url");
    const bool atOrigin = origin_.empty() || url.compare(0, origin_.size(), origin_) == 0;
    // The browser's first tab is the page's, also while it holds no document yet (its first load
    // was cut off before anything came): it is kept, and loaded again at the page's address. A
    // tab at the page's origin that comes while the one kept has never shown it is the page's.
    const bool empty = url.empty() || url == "about:blank";
    if ((life_ == Life::kAwaited && (atOrigin || empty)) || (atOrigin && keptEmpty_ && life_ != Life::kClosed)) {
      target_ = id;
      keptEmpty_ = !atOrigin;
      if (atOrigin && !url.empty()) pageUrl_ = url;
      session_.clear();
      whenAttached_.clear();
      Enter(Life::kLoading, nowMs);
      lastAskMs_ = -1;  // asked as soon as it is attached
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
    if (!origin_.empty() && url.compare(0, origin_.size(), origin_) == 0) {
      pageUrl_ = url;
      keptEmpty_ = false;
    }
    // The stand-in has come: it takes the keys, once (the crash page may have left the browser's
    // focus on a view of its own, where the keys go to the browser's shortcuts).
    const bool standIn = url == standIn_ || (url.rfind("data:", 0) == 0 && standIn_.rfind("data:", 0) == 0);
    if (life_ == Life::kResting && !standInFocused_ && standIn) {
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
      Enter(Life::kClosed, nowMs);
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
    // The page's own frame (its id is the target's) begins a load (a reload, its own navigation): a
    // new document that may take a while to answer on a busy machine.
    if (life_ == Life::kShown && !session_.empty() && Text(message, "sessionId") == session_ &&
        Text(params, "frameId") == target_)
      Enter(Life::kLoading, nowMs);
    return {};
  }
  if (method == "Target.targetCrashed") {
    if (target_.empty() || Text(params, "targetId") != target_) return {};
    return OnRendererEnd(params, nowMs, reports);
  }
  return {};
}

int BrowserRestarts::EndedByItself() {
  if (ending_) return -1;
  if (pageLoadedSince_) inARow_ = 0;
  if (inARow_ >= kTries) return -1;
  pageLoadedSince_ = false;
  return kPausesMs[inARow_++];
}

}  // namespace plat
