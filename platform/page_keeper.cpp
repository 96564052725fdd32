#include "platform/page_keeper.h"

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

PageKeeper::PageKeeper(std::string pageOrigin, std::string standIn)
    : origin_(std::move(pageOrigin)), standIn_(std::move(standIn)) {}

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
  whenAttached_ = std::move(command);
  if (attachId_ || target_.empty()) return {};
  return {Attach()};
}

std::vector<json> PageKeeper::Start() {
  // Every target, those there already included, is announced by Target.targetCreated.
  return {Command("Target.setDiscoverTargets", {{"discover", true}})};
}

std::vector<json> PageKeeper::FocusPage() {
  if (session_.empty() || gaveUp_) return {};
  json command = Command("Page.bringToFront", json::object());
  command["sessionId"] = session_;
  return {std::move(command)};
}

std::vector<json> PageKeeper::OnRendererEnd(const json& params, int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  BrowserPageReport report;
  report.kind = BrowserPageReport::Kind::kRendererGone;
  report.status = Text(params, "status");
  if (const json& code = Member(params, "errorCode"); code.is_number_integer()) report.errorCode = code.get<int>();
  while (!ends_.empty() && nowMs - ends_.front() >= kRendererEndWindowMs) ends_.pop_front();
  ends_.push_back(nowMs);
  report.recentEnds = static_cast<int>(ends_.size());
  std::vector<json> commands;
  if (gaveUp_) {
    // The stand-in's renderer ended as well: nothing more is tried.
  } else if (report.recentEnds >= kMaxRendererEnds) {
    gaveUp_ = true;
    commands = PageCommand("Page.navigate", {{"url", standIn_}});
  } else {
    report.reloading = true;
    commands = PageCommand("Page.reload", json::object());
  }
  reports.push_back(std::move(report));
  return commands;
}

std::vector<json> PageKeeper::OnMessage(const json& message, int64_t nowMs, std::vector<BrowserPageReport>& reports) {
  if (!message.is_object()) return {};
  // The answer to our attach: the session the page commands go through.
  if (const json& id = Member(message, "id"); id.is_number_integer() && attachId_ && id.get<int>() == attachId_) {
    attachId_ = 0;
    const std::string session = Text(Member(message, "result"), "sessionId");
    if (session.empty()) {
      whenAttached_ = nullptr;  // the page went meanwhile
      return {};
    }
    session_ = session;
    if (whenAttached_.is_null()) return {};
    json command = std::move(whenAttached_);
    whenAttached_ = nullptr;
    command["sessionId"] = session_;
    return {std::move(command)};
  }
  const std::string method = Text(message, "method");
  const json& params = Member(message, "params");
  if (method == "Target.targetCreated") {
    const json& info = Member(params, "targetInfo");
    if (Text(info, "type") != "page") return {};  // the browser's own views, workers
    const std::string id = Text(info, "targetId");
    if (id.empty() || id == target_) return {};
    const std::string url = Text(info, "url");
    if (target_.empty() && (origin_.empty() || url.compare(0, origin_.size(), origin_) == 0)) {
      target_ = id;
      return {Attach()};
    }
    if (target_.empty() || !closing_.insert(id).second) return {};
    BrowserPageReport report;
    report.kind = BrowserPageReport::Kind::kWindowClosed;
    report.url = url;
    reports.push_back(std::move(report));
    return {Command("Target.closeTarget", {{"targetId", id}})};
  }
  if (method == "Target.targetDestroyed") {
    const std::string id = Text(params, "targetId");
    if (id == target_) {
      target_.clear();
      session_.clear();
      whenAttached_ = nullptr;
    }
    closing_.erase(id);
    return {};
  }
  if (method == "Target.detachedFromTarget") {
    if (session_.empty() || Text(params, "sessionId") != session_) return {};
    session_.clear();
    if (target_.empty() || attachId_) return {};
    return {Attach()};  // still there: attached again
  }
  if (method == "Target.targetCrashed") {
    if (target_.empty() || Text(params, "targetId") != target_) return {};
    return OnRendererEnd(params, nowMs, reports);
  }
  return {};
}

}  // namespace plat
