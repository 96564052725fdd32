#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <unistd.h>

#include "platform/devtools_pipe.h"
#include "platform/page_keeper.h"

using nlohmann::json;

namespace {

// Every message the inbox gives for `chunks` fed one after another, as dumped JSON.
std::vector<std::string> Messages(plat::DevToolsInbox& inbox, const std::vector<std::string>& chunks) {
  std::vector<std::string> out;
  for (const auto& chunk : chunks) {
    inbox.Append(chunk);
    while (auto m = inbox.Next()) out.push_back(m->dump());
  }
  return out;
}

}  // namespace

TEST(DevToolsInbox, SplitsWhatTheBrowserWritesIntoMessages) {
  const std::string nul(1, '\0');
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<std::string> want;
    uint64_t dropped;
  } cases[] = {
      {"two in one read", {R"({"id":1})" + nul + R"({"id":2})" + nul}, {R"({"id":1})", R"({"id":2})"}, 0},
      {"one cut across reads", {R"({"me)", R"(thod":"a"})", nul}, {R"({"method":"a"})"}, 0},
      {"unfinished: nothing yet", {R"({"id":1})"}, {}, 0},
      {"not JSON", {"{nope" + nul + R"({"id":3})" + nul}, {R"({"id":3})"}, 1},
      {"not an object", {"[1,2]" + nul + "7" + nul + "\"x\"" + nul}, {}, 3},
      {"empty", {nul + nul + R"({})" + nul}, {"{}"}, 2},
      {"cut UTF-8", {"{\"a\":\"\xed\x95\"}" + nul}, {}, 1},
      {"over the limit, cut across reads", {"{\"a\":\"" + std::string(40, 'x'), std::string(40, 'y') + "\"}" + nul,
                                            R"({"id":4})" + nul},
       {R"({"id":4})"}, 1},
      {"over the limit in one read", {"{\"a\":\"" + std::string(100, 'x') + "\"}" + nul + R"({"id":5})" + nul},
       {R"({"id":5})"}, 1},
  };
  for (const auto& c : cases) {
    plat::DevToolsInbox inbox(64);
    EXPECT_EQ(Messages(inbox, c.chunks), c.want) << c.name;
    EXPECT_EQ(inbox.Dropped(), c.dropped) << c.name;
    EXPECT_LE(inbox.Waiting(), 64u + 1) << c.name;
  }
}

TEST(DevToolsInbox, ABrowserThatWritesWithoutEndKeepsNoMoreThanTheLimit) {
  plat::DevToolsInbox inbox(1024);
  const std::string chunk(4096, 'x');
  for (int i = 0; i < 1000; ++i) {
    inbox.Append(chunk);
    EXPECT_FALSE(inbox.Next());
    ASSERT_LE(inbox.Waiting(), 1024u);
  }
  inbox.Append(std::string(1, '\0') + R"({"id":9})" + std::string(1, '\0'));
  auto m = inbox.Next();
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)["id"], 9);
  EXPECT_EQ(inbox.Dropped(), 1u);
}

TEST(DevToolsInbox, WrittenMessagesReadBackWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const json sent = {{"id", 1}, {"method", "Page.navigate"}, {"params", {{"url", "data:text/html,화면"}}}};
  ASSERT_TRUE(plat::WriteDevToolsMessage(fds[1], sent));
  ::close(fds[1]);
  char buf[256];
  plat::DevToolsInbox inbox;
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) inbox.Append(std::string_view(buf, static_cast<size_t>(n)));
  ::close(fds[0]);
  auto got = inbox.Next();
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, sent);
}

namespace {

constexpr const char* kOrigin = "http://127.0.0.1:4000";

json Created(const std::string& id, const std::string& type, const std::string& url) {
  return {{"method", "Target.targetCreated"},
          {"params", {{"targetInfo", {{"targetId", id}, {"type", type}, {"url", url}}}}}};
}
json Crashed(const std::string& id) {
  return {{"method", "Target.targetCrashed"}, {"params", {{"targetId", id}, {"status", "killed"}, {"errorCode", 9}}}};
}

// A keeper whose page "P" is attached as session "S".
struct Kept {
  plat::PageKeeper keeper{kOrigin, "data:text/html,stand-in"};
  std::vector<plat::BrowserPageReport> reports;

  Kept() {
    keeper.Start();
    auto attach = keeper.OnMessage(Created("P", "page", std::string(kOrigin) + "/?k=1"), 0, reports);
    EXPECT_EQ(attach.size(), 1u);
    EXPECT_EQ(attach.at(0)["method"], "Target.attachToTarget");
    EXPECT_EQ(attach.at(0)["params"]["targetId"], "P");
    EXPECT_TRUE(keeper.OnMessage({{"id", attach.at(0)["id"]}, {"result", {{"sessionId", "S"}}}}, 0, reports).empty());
  }
  std::vector<json> Take(const json& message, int64_t nowMs = 0) { return keeper.OnMessage(message, nowMs, reports); }
};

}  // namespace

TEST(PageKeeper, LoadsThePageAgainWhenItsRendererEnds) {
  Kept k;
  auto reload = k.Take(Crashed("P"), 1000);
  ASSERT_EQ(reload.size(), 1u);
  EXPECT_EQ(reload[0]["method"], "Page.reload");
  EXPECT_EQ(reload[0]["sessionId"], "S");
  ASSERT_EQ(k.reports.size(), 1u);
  EXPECT_EQ(k.reports[0].kind, plat::BrowserPageReport::Kind::kRendererGone);
  EXPECT_EQ(k.reports[0].status, "killed");
  EXPECT_EQ(k.reports[0].errorCode, 9);
  EXPECT_EQ(k.reports[0].recentEnds, 1);
  EXPECT_TRUE(k.reports[0].reloading);
  // Another target's crash is not the page's.
  EXPECT_TRUE(k.Take(Crashed("other"), 2000).empty());
  EXPECT_EQ(k.reports.size(), 1u);
}

TEST(PageKeeper, ARendererThatKeepsEndingGivesWayToTheStandIn) {
  struct Case {
    const char* name;
    std::vector<int64_t> endsMs;
    std::vector<std::string> methods;
  } cases[] = {
      {"three within a minute", {0, 20000, 59999}, {"Page.reload", "Page.reload", "Page.navigate"}},
      {"spread over more than a minute", {0, 40000, 60000, 100000}, {"Page.reload", "Page.reload", "Page.reload", "Page.reload"}},
      {"after giving up nothing more", {0, 1, 2, 3}, {"Page.reload", "Page.reload", "Page.navigate", ""}},
  };
  for (const auto& c : cases) {
    Kept k;
    std::vector<std::string> methods;
    for (int64_t at : c.endsMs) {
      auto sent = k.Take(Crashed("P"), at);
      methods.push_back(sent.empty() ? "" : sent[0]["method"].get<std::string>());
      if (!sent.empty() && sent[0]["method"] == "Page.navigate") {
        EXPECT_EQ(sent[0]["params"]["url"], "data:text/html,stand-in") << c.name;
      }
    }
    EXPECT_EQ(methods, c.methods) << c.name;
    EXPECT_EQ(k.reports.size(), c.endsMs.size()) << c.name;
    EXPECT_EQ(k.keeper.GaveUp(), c.methods.size() > 2 && c.methods[2] == "Page.navigate") << c.name;
  }
}

TEST(PageKeeper, ClosesWindowsTheBrowserOpensByItself) {
  Kept k;
  auto close = k.Take(Created("H", "page", "https://support.google.com/chrome?p=help"));
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0]["method"], "Target.closeTarget");
  EXPECT_EQ(close[0]["params"]["targetId"], "H");
  ASSERT_EQ(k.reports.size(), 1u);
  EXPECT_EQ(k.reports[0].kind, plat::BrowserPageReport::Kind::kWindowClosed);
  EXPECT_EQ(k.reports[0].url, "https://support.google.com/chrome?p=help");
  EXPECT_TRUE(k.Take(Created("H", "page", "x")).empty());  // asked once
  // The browser's own views and workers are no windows.
  for (const char* type : {"browser_ui", "service_worker", "iframe", "other"})
    EXPECT_TRUE(k.Take(Created("V", type, "chrome://omnibox-popup.top-chrome/")).empty()) << type;
}

TEST(PageKeeper, AWindowBeforeThePageIsNotTakenForIt) {
  plat::PageKeeper keeper(kOrigin, "about:blank");
  std::vector<plat::BrowserPageReport> reports;
  EXPECT_TRUE(keeper.OnMessage(Created("N", "page", "chrome://newtab/"), 0, reports).empty());
  EXPECT_EQ(keeper.PageTarget(), "");
  EXPECT_EQ(keeper.OnMessage(Created("P", "page", std::string(kOrigin) + "/"), 0, reports).size(), 1u);
  EXPECT_EQ(keeper.PageTarget(), "P");
}

TEST(PageKeeper, ACrashBeforeTheAttachIsAnsweredOnceAttached) {
  plat::PageKeeper keeper(kOrigin, "about:blank");
  std::vector<plat::BrowserPageReport> reports;
  auto attach = keeper.OnMessage(Created("P", "page", std::string(kOrigin) + "/"), 0, reports);
  ASSERT_EQ(attach.size(), 1u);
  EXPECT_TRUE(keeper.FocusPage().empty());  // no session yet
  EXPECT_TRUE(keeper.OnMessage(Crashed("P"), 0, reports).empty());
  auto reload = keeper.OnMessage({{"id", attach[0]["id"]}, {"result", {{"sessionId", "S"}}}}, 0, reports);
  ASSERT_EQ(reload.size(), 1u);
  EXPECT_EQ(reload[0]["method"], "Page.reload");
  EXPECT_EQ(reload[0]["sessionId"], "S");
  auto focus = keeper.FocusPage();
  ASSERT_EQ(focus.size(), 1u);
  EXPECT_EQ(focus[0]["method"], "Page.bringToFront");
  EXPECT_EQ(focus[0]["sessionId"], "S");
}

TEST(PageKeeper, AttachesAgainWhenDetachedFromAPageThatStays) {
  Kept k;
  auto again = k.Take({{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S"}}}});
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0]["method"], "Target.attachToTarget");
  EXPECT_TRUE(k.keeper.FocusPage().empty());
  // The page gone: nothing to attach to, nothing to focus.
  k.Take({{"id", again[0]["id"]}, {"error", {{"message", "No target"}}}});
  k.Take({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "P"}}}});
  EXPECT_TRUE(k.Take(Crashed("P")).empty());
  EXPECT_TRUE(k.keeper.FocusPage().empty());
}

TEST(PageKeeper, MessagesOfTheWrongShapeAreIgnored) {
  Kept k;
  const json odd[] = {
      json::array(),
      json(7),
      json::object(),
      {{"method", 5}},
      {{"method", "Target.targetCrashed"}},
      {{"method", "Target.targetCrashed"}, {"params", "P"}},
      {{"method", "Target.targetCrashed"}, {"params", {{"targetId", 1}}}},
      {{"method", "Target.targetCreated"}, {"params", {{"targetInfo", json::array()}}}},
      {{"method", "Target.targetCreated"}, {"params", {{"targetInfo", {{"type", "page"}}}}}},
      {{"method", "Target.detachedFromTarget"}, {"params", nullptr}},
      {{"id", "1"}, {"result", 5}},
      {{"id", 1.5}},
  };
  for (const auto& m : odd) EXPECT_TRUE(k.Take(m).empty()) << m.dump();
  EXPECT_TRUE(k.reports.empty());
  // A crash with an odd status and code is still a crash.
  auto reload = k.Take({{"method", "Target.targetCrashed"}, {"params", {{"targetId", "P"}, {"errorCode", "x"}}}});
  ASSERT_EQ(reload.size(), 1u);
  EXPECT_EQ(k.reports.at(0).errorCode, 0);
  EXPECT_EQ(k.reports.at(0).status, "");
}
