#include <gtest/gtest.h>

#include <algorithm>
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
    auto enable = keeper.OnMessage({{"id", attach.at(0)["id"]}, {"result", {{"sessionId", "S"}}}}, 0, reports);
    EXPECT_EQ(enable.size(), 1u);
    EXPECT_EQ(enable.at(0)["method"], "Page.enable");
    EXPECT_EQ(enable.at(0)["sessionId"], "S");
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
      {"after giving up the stand-in again", {0, 1, 2, 3}, {"Page.reload", "Page.reload", "Page.navigate", "Page.navigate"}},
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
  ASSERT_EQ(reload.size(), 2u);
  EXPECT_EQ(reload[0]["method"], "Page.enable");
  EXPECT_EQ(reload[1]["method"], "Page.reload");
  EXPECT_EQ(reload[1]["sessionId"], "S");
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

namespace {

// The methods of `commands`, in order.
std::vector<std::string> Methods(const std::vector<json>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.value("method", ""));
  return out;
}

// Three ends within a minute, the last at `at`: the stand-in shows.
void EndThreeTimes(Kept& k, int64_t at) {
  k.Take(Crashed("P"), at - 2);
  k.Take(Crashed("P"), at - 1);
  EXPECT_EQ(Methods(k.Take(Crashed("P"), at)), std::vector<std::string>{"Page.navigate"});
  ASSERT_TRUE(k.keeper.GaveUp());
  // Once it shows, the stand-in is given the keys, once.
  const json shown = {{"method", "Target.targetInfoChanged"},
                      {"params", {{"targetInfo", {{"targetId", "P"}, {"type", "page"}, {"url", "data:text/html,stand-in"}}}}}};
  EXPECT_EQ(Methods(k.Take(shown, at)), std::vector<std::string>{"Page.bringToFront"});
  EXPECT_TRUE(k.Take(shown, at).empty());
}

}  // namespace

TEST(PageKeeper, AfterThePauseThePageIsLoadedAgainAtItsAddress) {
  const int64_t pause = plat::PageKeeperTimes{}.retryPauseMs;
  Kept k;
  // The page's address as it went, not the one it was opened at.
  k.Take({{"method", "Target.targetInfoChanged"},
          {"params", {{"targetInfo", {{"targetId", "P"}, {"type", "page"}, {"url", std::string(kOrigin) + "/?t=x"}}}}}});
  EndThreeTimes(k, 10000);
  EXPECT_EQ(k.reports.back().retryInMs, pause);
  k.reports.clear();
  // The stand-in's own renderer ending shows the stand-in again; the pause runs on.
  auto standIn = k.Take(Crashed("P"), 20000);
  ASSERT_EQ(Methods(standIn), std::vector<std::string>{"Page.navigate"});
  EXPECT_EQ(standIn[0]["params"]["url"], "data:text/html,stand-in");
  for (int64_t t = 10000; t < 10000 + pause; t += 250)
    for (const auto& c : k.keeper.OnTick(t, k.reports)) EXPECT_NE(c["method"], "Page.navigate") << t;
  auto back = k.keeper.OnTick(10000 + pause, k.reports);
  ASSERT_EQ(Methods(back), std::vector<std::string>{"Page.navigate"});
  EXPECT_EQ(back[0]["params"]["url"], std::string(kOrigin) + "/?t=x");
  EXPECT_EQ(back[0]["sessionId"], "S");
  EXPECT_FALSE(k.keeper.GaveUp());
  ASSERT_FALSE(k.reports.empty());
  EXPECT_EQ(k.reports.back().kind, plat::BrowserPageReport::Kind::kTryingAgain);
  // Tried once: the next end is reloaded as the first of a new count.
  EXPECT_EQ(Methods(k.Take(Crashed("P"), 10000 + pause + 1000)), std::vector<std::string>{"Page.reload"});
  EXPECT_EQ(k.reports.back().recentEnds, 1);
}

TEST(PageKeeper, APlannedRetryChecksThatThePageIsStillThere) {
  Kept k;
  EndThreeTimes(k, 0);
  k.Take({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "P"}}}});
  EXPECT_TRUE(k.keeper.PageClosed());
  for (int64_t t = 0; t < 200000; t += 1000) EXPECT_TRUE(k.keeper.OnTick(t, k.reports).empty()) << t;
}

TEST(PageKeeper, APageThatStopsAnsweringIsReported) {
  const plat::PageKeeperTimes times{};
  Kept k;
  auto ask = k.keeper.OnTick(0, k.reports);
  ASSERT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"});
  EXPECT_EQ(ask[0]["sessionId"], "S");
  // Answered: the next question comes a whole interval later.
  k.Take({{"id", ask[0]["id"]}, {"result", {{"result", {{"type", "boolean"}, {"value", false}}}}}, {"sessionId", "S"}}, 100);
  EXPECT_TRUE(k.keeper.OnTick(times.askEveryMs - 1, k.reports).empty());
  ask = k.keeper.OnTick(times.askEveryMs, k.reports);
  ASSERT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"});
  // Not answered: silent up to the limit is still fine, at the limit it is reported once.
  const int64_t asked = times.askEveryMs;
  for (int64_t t = asked; t < asked + times.silentLimitMs; t += 250) EXPECT_TRUE(k.keeper.OnTick(t, k.reports).empty());
  EXPECT_TRUE(k.reports.empty());
  k.keeper.OnTick(asked + times.silentLimitMs, k.reports);
  ASSERT_EQ(k.reports.size(), 1u);
  EXPECT_EQ(k.reports[0].kind, plat::BrowserPageReport::Kind::kNotAnswering);
  EXPECT_EQ(k.reports[0].silentMs, times.silentLimitMs);
  // Its renderer then ends: loaded again, and the late answer to the old question means nothing.
  EXPECT_EQ(Methods(k.Take(Crashed("P"), asked + times.silentLimitMs + 100)), std::vector<std::string>{"Page.reload"});
  EXPECT_TRUE(k.Take({{"id", ask[0]["id"]}, {"result", json::object()}}).empty());
  EXPECT_EQ(k.reports.size(), 2u);
}

namespace {

// Asks the page at `at` and answers at once, as a page that runs does.
void Answered(Kept& k, int64_t at) {
  auto ask = k.keeper.OnTick(at, k.reports);
  ASSERT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"}) << at;
  k.Take({{"id", ask[0]["id"]}, {"result", {{"result", {{"value", false}}}}}}, at);
}

// When a question asked at `at` and never answered is reported (-1: not within two minutes).
int64_t SilentReportedAt(Kept& k, int64_t at) {
  auto ask = k.keeper.OnTick(at, k.reports);
  EXPECT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"}) << at;
  for (int64_t t = at; t < at + 120000; t += 250) {
    k.keeper.OnTick(t, k.reports);
    if (!k.reports.empty() && k.reports.back().kind == plat::BrowserPageReport::Kind::kNotAnswering) return t - at;
  }
  return -1;
}

}  // namespace

TEST(PageKeeper, APageThatIsLoadingHasLongerToAnswer) {
  const plat::PageKeeperTimes times{};
  const json loading = {{"method", "Page.frameStartedLoading"}, {"params", {{"frameId", "P"}}}, {"sessionId", "S"}};
  struct Case {
    const char* name;
    std::vector<json> before;  // after a first answer
    bool answeredFirst;
    int64_t limit;
  } cases[] = {
      {"never answered since it was attached", {}, false, times.loadingSilentLimitMs},
      {"answered", {}, true, times.silentLimitMs},
      {"answered, then a load began", {loading}, true, times.loadingSilentLimitMs},
      {"answered, then another frame's load", {{{"method", "Page.frameStartedLoading"}, {"params", {{"frameId", "F"}}}, {"sessionId", "S"}}},
       true, times.silentLimitMs},
      {"answered, then a load in another session", {{{"method", "Page.frameStartedLoading"}, {"params", {{"frameId", "P"}}}, {"sessionId", "X"}}},
       true, times.silentLimitMs},
  };
  for (const auto& c : cases) {
    Kept k;
    int64_t at = 0;
    if (c.answeredFirst) {
      Answered(k, 0);
      at = times.askEveryMs;
    }
    for (const auto& m : c.before) k.Take(m, at);
    EXPECT_EQ(SilentReportedAt(k, at), c.limit) << c.name;
  }
  // A page loaded again after its renderer ended has the longer time once more.
  Kept k;
  Answered(k, 0);
  k.Take(Crashed("P"), 1000);
  EXPECT_EQ(SilentReportedAt(k, 1000 + times.askEveryMs), times.loadingSilentLimitMs);
}

TEST(PageKeeper, APageTakenForDeadComesBackEvenWhenNoRendererEndIsHeard) {
  const plat::PageKeeperTimes times{};
  for (const bool endHeard : {false, true}) {
    Kept k;
    Answered(k, 0);
    const int64_t dead = times.askEveryMs + SilentReportedAt(k, times.askEveryMs);
    ASSERT_EQ(dead, times.askEveryMs + times.silentLimitMs);
    k.reports.clear();
    std::vector<std::string> sent;
    for (int64_t t = dead; t <= dead + 2 * times.endAwaitMs; t += 250) {
      if (endHeard && t == dead + 1000)
        for (const auto& c : k.Take(Crashed("P"), t)) sent.push_back(c["method"]);
      for (const auto& c : k.keeper.OnTick(t, k.reports)) sent.push_back(c["method"]);
    }
    // Loaded again once, and not asked while the end was awaited.
    ASSERT_GE(sent.size(), 1u) << endHeard;
    EXPECT_EQ(sent[0], "Page.reload") << endHeard;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Page.reload"), 1) << endHeard;
    ASSERT_EQ(k.reports.size(), 1u) << endHeard;
    EXPECT_EQ(k.reports[0].kind, plat::BrowserPageReport::Kind::kRendererGone);
    EXPECT_EQ(k.reports[0].status, endHeard ? "killed" : "hung");
    EXPECT_TRUE(k.reports[0].reloading);
    EXPECT_EQ(k.reports[0].recentEnds, 1);
  }
}

TEST(PageKeeper, NoQuestionWithoutASession) {
  plat::PageKeeper keeper(kOrigin, "about:blank");
  std::vector<plat::BrowserPageReport> reports;
  for (int64_t t = 0; t < 60000; t += 1000) EXPECT_TRUE(keeper.OnTick(t, reports).empty());
  keeper.OnMessage(Created("P", "page", std::string(kOrigin) + "/"), 0, reports);  // attach asked, not answered
  for (int64_t t = 0; t < 60000; t += 1000) EXPECT_TRUE(keeper.OnTick(t, reports).empty());
  EXPECT_TRUE(reports.empty());
}

TEST(PageKeeper, TheStandInsQuitAnswerIsReportedOnlyWhileItShows) {
  struct Case {
    const char* name;
    bool standIn;
    json value;
    bool quit;
  } cases[] = {
      {"stand-in, yes", true, true, true},
      {"stand-in, not yet", true, false, false},
      {"stand-in, odd answer", true, "yes", false},
      {"the page itself", false, true, false},
  };
  for (const auto& c : cases) {
    Kept k;
    if (c.standIn) EndThreeTimes(k, 0);
    k.reports.clear();
    auto ask = k.keeper.OnTick(c.standIn ? 1000 : 0, k.reports);
    ASSERT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"}) << c.name;
    k.Take({{"id", ask[0]["id"]}, {"result", {{"result", {{"value", c.value}}}}}});
    const bool quit = !k.reports.empty() && k.reports.back().kind == plat::BrowserPageReport::Kind::kQuitAsked;
    EXPECT_EQ(quit, c.quit) << c.name;
  }
}

TEST(PageKeeper, ThePageWindowClosingIsTold) {
  Kept k;
  EXPECT_FALSE(k.keeper.PageClosed());
  k.Take({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "other"}}}});
  EXPECT_FALSE(k.keeper.PageClosed());
  k.Take({{"method", "Target.targetDestroyed"}, {"params", {{"targetId", "P"}}}});
  EXPECT_TRUE(k.keeper.PageClosed());
  ASSERT_EQ(k.reports.size(), 1u);
  EXPECT_EQ(k.reports[0].kind, plat::BrowserPageReport::Kind::kPageClosed);
}
