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

// A keeper whose page "P" is attached as session "S". Its renderers do what `renderers` says (by
// default: none runs).
struct Kept {
  plat::RendererActivity renderers;
  plat::PageKeeper keeper;
  std::vector<plat::BrowserPageReport> reports;

  explicit Kept(bool bootTold = false)
      : keeper(std::string(kOrigin) + "/?k=1", "data:text/html,stand-in", {}, bootTold,
               [this] { return renderers; }) {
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
  EXPECT_EQ(reload[0]["method"], "Page.navigate");
  EXPECT_EQ(reload[0]["params"]["url"], std::string(kOrigin) + "/?k=1");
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
    std::vector<std::string> shown;  // what each end loads: the page, or the stand-in
  } cases[] = {
      {"three within a minute", {0, 20000, 59999}, {"page", "page", "stand-in"}},
      {"spread over more than a minute", {0, 40000, 60000, 100000}, {"page", "page", "page", "page"}},
      {"after giving up the stand-in again", {0, 1, 2, 3}, {"page", "page", "stand-in", "stand-in"}},
  };
  for (const auto& c : cases) {
    Kept k;
    std::vector<std::string> shown;
    for (int64_t at : c.endsMs) {
      auto sent = k.Take(Crashed("P"), at);
      ASSERT_EQ(sent.size(), 1u) << c.name;
      EXPECT_EQ(sent[0]["method"], "Page.navigate") << c.name;
      const std::string url = sent[0]["params"]["url"];
      shown.push_back(url == "data:text/html,stand-in" ? "stand-in" : url == std::string(kOrigin) + "/?k=1" ? "page" : url);
    }
    EXPECT_EQ(shown, c.shown) << c.name;
    EXPECT_EQ(k.reports.size(), c.endsMs.size()) << c.name;
    EXPECT_EQ(k.keeper.GaveUp(), c.shown.size() > 2 && c.shown[2] == "stand-in") << c.name;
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
  EXPECT_EQ(reload[1]["method"], "Page.navigate");
  EXPECT_EQ(reload[1]["params"]["url"], std::string(kOrigin) + "/");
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
  EXPECT_EQ(Methods(k.Take(Crashed("P"), 10000 + pause + 1000)), std::vector<std::string>{"Page.navigate"});
  EXPECT_TRUE(k.reports.back().reloading);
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
  EXPECT_EQ(Methods(k.Take(Crashed("P"), asked + times.silentLimitMs + 100)), std::vector<std::string>{"Page.navigate"});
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
    if (!c.before.empty()) at += times.askEveryMs;  // a new document is asked a whole interval later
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
    EXPECT_EQ(sent[0], "Page.navigate") << endHeard;
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Page.navigate"), 1) << endHeard;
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
      {"stand-in, yes", true, 1, true},
      {"stand-in, not yet", true, 0, false},
      {"stand-in, odd answer", true, "yes", false},
      {"the page itself", false, 1, false},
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

namespace {

// How the renderers go while a question waits, looked at every 250 ms from the question on: the
// page's own renderer, and beside it a spare one the browser keeps for the next load.
enum class Renderers {
  kWorking,
  kIdle,
  kNone,
  kStopped,  // both
  kWorkingThenStoppedAt20s,  // both
  kIdleThenWorking,
  kWorkingBesideAStoppedSpare,
  kIdleBesideAStoppedSpare,
  kStoppedBesideAnIdleSpare,
};

void Go(plat::RendererActivity& r, Renderers how, int64_t sinceAsk) {
  if (how == Renderers::kNone) {
    r.renderers.clear();
    return;
  }
  if (r.renderers.size() != 2) r.renderers = {{11, false, 0}, {12, false, 0}};
  plat::RendererState& page = r.renderers[0];
  plat::RendererState& spare = r.renderers[1];
  const bool works = how == Renderers::kWorking || how == Renderers::kWorkingBesideAStoppedSpare ||
                     (how == Renderers::kWorkingThenStoppedAt20s && sinceAsk < 20000) ||
                     (how == Renderers::kIdleThenWorking && sinceAsk >= 3000);
  if (works) page.cpuMs += 40;  // a starved renderer: a little now and then
  const bool allStopped =
      how == Renderers::kStopped || (how == Renderers::kWorkingThenStoppedAt20s && sinceAsk >= 20000);
  page.stopped = allStopped || how == Renderers::kStoppedBesideAnIdleSpare;
  spare.stopped = allStopped || how == Renderers::kWorkingBesideAStoppedSpare || how == Renderers::kIdleBesideAStoppedSpare;
}

// When the question asked at `at` and never answered is reported, its renderers going `how`
// (-1: not within four minutes).
int64_t ReportedAfter(Kept& k, int64_t at, Renderers how) {
  auto ask = k.keeper.OnTick(at, k.reports);
  EXPECT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"}) << at;
  for (int64_t t = at + 250; t < at + 240000; t += 250) {
    Go(k.renderers, how, t - at);
    k.keeper.OnTick(t, k.reports);
    if (!k.reports.empty() && k.reports.back().kind == plat::BrowserPageReport::Kind::kNotAnswering) return t - at;
  }
  return -1;
}

// The page answers the question it was asked last, saying `said` (1: quit asked, 2: booted).
void Answer(Kept& k, const json& ask, int said, int64_t at) {
  k.Take({{"id", ask["id"]}, {"result", {{"result", {{"type", "number"}, {"value", said}}}}}, {"sessionId", "S"}}, at);
}

}  // namespace

TEST(PageKeeper, APageIsTakenForDeadOnlyWhenNoRendererWorks) {
  const plat::PageKeeperTimes times{};
  struct Case {
    const char* name;
    Renderers how;
    int64_t shown, loading;  // when the page is taken for dead, shown and loading
    bool stopped, working;   // what the report says of the renderers
  } cases[] = {
      {"working: a loop without end", Renderers::kWorking, times.busyLimitMs, times.loadingBusyLimitMs, false, true},
      {"idle", Renderers::kIdle, times.silentLimitMs, times.loadingSilentLimitMs, false, false},
      {"no renderer", Renderers::kNone, times.silentLimitMs, times.loadingSilentLimitMs, false, false},
      {"stopped", Renderers::kStopped, times.silentLimitMs, times.silentLimitMs, true, false},
      {"working, then stopped", Renderers::kWorkingThenStoppedAt20s, 2 * times.silentLimitMs, 2 * times.silentLimitMs,
       true, false},
      {"idle a moment, then working", Renderers::kIdleThenWorking, times.busyLimitMs, times.loadingBusyLimitMs, false,
       true},
      // A stopped spare renderer says nothing of the page's own.
      {"working beside a stopped spare", Renderers::kWorkingBesideAStoppedSpare, times.busyLimitMs,
       times.loadingBusyLimitMs, false, true},
      {"idle beside a stopped spare", Renderers::kIdleBesideAStoppedSpare, times.silentLimitMs,
       times.loadingSilentLimitMs, false, false},
      {"stopped beside an idle spare", Renderers::kStoppedBesideAnIdleSpare, times.silentLimitMs,
       times.loadingSilentLimitMs, false, false},
  };
  for (const auto& c : cases) {
    for (const bool loading : {false, true}) {
      Kept k;
      int64_t at = 0;
      if (!loading) {
        Answered(k, 0);
        at = times.askEveryMs;
      }
      EXPECT_EQ(ReportedAfter(k, at, c.how), loading ? c.loading : c.shown) << c.name << (loading ? " (loading)" : "");
      EXPECT_EQ(k.reports.back().stopped, c.stopped) << c.name;
      EXPECT_EQ(k.reports.back().working, c.working) << c.name;
    }
  }
}

TEST(PageKeeper, AHealthyPageThatAnswersLateBesideAStoppedSpareIsKept) {
  Kept k;
  Answered(k, 0);
  auto ask = k.keeper.OnTick(5000, k.reports);
  ASSERT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"});
  for (int64_t t = 5250; t < 18000; t += 250) {
    Go(k.renderers, Renderers::kWorkingBesideAStoppedSpare, t - 5000);
    for (const auto& c : k.keeper.OnTick(t, k.reports)) ADD_FAILURE() << c.dump();
  }
  Answer(k, ask[0], 0, 18000);
  EXPECT_TRUE(k.reports.empty());
  EXPECT_EQ(k.keeper.State(), plat::PageKeeper::Life::kShown);
}

TEST(PageKeeper, APageBusyForHalfAMinuteIsKept) {
  Kept k;
  Answered(k, 0);
  auto ask = k.keeper.OnTick(5000, k.reports);
  ASSERT_EQ(Methods(ask), std::vector<std::string>{"Runtime.evaluate"});
  for (int64_t t = 5250; t < 35000; t += 250) {
    Go(k.renderers, Renderers::kWorking, t - 5000);
    for (const auto& c : k.keeper.OnTick(t, k.reports)) ADD_FAILURE() << c.dump();
  }
  Answer(k, ask[0], 0, 35000);
  EXPECT_TRUE(k.reports.empty());
  EXPECT_EQ(k.keeper.State(), plat::PageKeeper::Life::kShown);
  // Asked again as before.
  EXPECT_EQ(Methods(k.keeper.OnTick(40000, k.reports)), std::vector<std::string>{"Runtime.evaluate"});
}

TEST(PageKeeper, APageWithABootIsLoadingUntilItSaysItsBootIsDone) {
  const plat::PageKeeperTimes times{};
  for (const bool bootTold : {false, true}) {
    Kept k(bootTold);
    EXPECT_EQ(k.keeper.State(), plat::PageKeeper::Life::kLoading);
    // Its first answer, before the boot is done.
    auto ask = k.keeper.OnTick(0, k.reports);
    Answer(k, ask[0], 0, 0);
    EXPECT_EQ(k.keeper.State(), bootTold ? plat::PageKeeper::Life::kLoading : plat::PageKeeper::Life::kShown);
    // Then the boot holds the page's thread, its renderer idle to the keeper (a starved one).
    EXPECT_EQ(ReportedAfter(k, times.askEveryMs, Renderers::kIdle),
              bootTold ? times.loadingSilentLimitMs : times.silentLimitMs) << bootTold;
  }
  // The boot done: the page shows, until a load of its own frame begins again.
  Kept k(true);
  Answer(k, k.keeper.OnTick(0, k.reports)[0], 2, 0);
  EXPECT_EQ(k.keeper.State(), plat::PageKeeper::Life::kShown);
  k.Take({{"method", "Page.frameStartedLoading"}, {"params", {{"frameId", "P"}}}, {"sessionId", "S"}}, 1000);
  EXPECT_EQ(k.keeper.State(), plat::PageKeeper::Life::kLoading);
  // The question asks for both: the quit flag and the boot's end.
  const std::string expression = k.keeper.OnTick(6000, k.reports).at(0)["params"]["expression"];
  EXPECT_NE(expression.find(plat::PageKeeper::kBootedFlag), std::string::npos);
  EXPECT_NE(expression.find(plat::PageKeeper::kQuitFlag), std::string::npos);
}

TEST(PageKeeper, ARendererEndHeardLateCountsOnce) {
  const plat::PageKeeperTimes times{};
  Kept k;
  int64_t t = 0;
  // Twice in a minute the page is taken for dead, and its renderer's end is heard only after the
  // keeper loaded the page again without it.
  for (int round = 1; round <= 2; ++round) {
    if (round > 1) t += times.askEveryMs;
    Answered(k, t);
    t += times.askEveryMs;
    t += ReportedAfter(k, t, Renderers::kIdle);
    ASSERT_EQ(k.keeper.State(), plat::PageKeeper::Life::kEnding);
    t += times.endAwaitMs;
    EXPECT_EQ(Methods(k.keeper.OnTick(t, k.reports)), std::vector<std::string>{"Page.navigate"});
    EXPECT_EQ(k.reports.back().status, "hung");
    EXPECT_EQ(k.reports.back().recentEnds, round);
    t += 2000;
    auto late = k.Take(Crashed("P"), t);
    ASSERT_EQ(Methods(late), std::vector<std::string>{"Page.navigate"});  // asked for again, not the stand-in
    EXPECT_EQ(late[0]["params"]["url"], std::string(kOrigin) + "/?k=1");
    EXPECT_TRUE(k.reports.back().lateEnd);
    EXPECT_EQ(k.reports.back().recentEnds, round);
    EXPECT_FALSE(k.keeper.GaveUp());
  }
  ASSERT_LT(t, plat::PageKeeper::kRendererEndWindowMs);
  // The page answers again: an end heard now is a new one.
  Answered(k, t + times.askEveryMs);
  k.Take(Crashed("P"), t + times.askEveryMs + 1000);
  EXPECT_FALSE(k.reports.back().lateEnd);
  EXPECT_EQ(k.reports.back().recentEnds, 3);
  EXPECT_TRUE(k.keeper.GaveUp());
}

TEST(PageKeeper, EveryRecoveryLoadsThePageAtItsOwnAddress) {
  const plat::PageKeeperTimes times{};
  // What the tab shows when its first load is cut off: the keeper still loads the page's own
  // address, whatever the tab holds.
  for (const char* held : {"", "about:blank", "chrome-error://chromewebdata/"}) {
    for (const bool crashHeard : {true, false}) {
      Kept k;
      k.Take({{"method", "Target.targetInfoChanged"},
              {"params", {{"targetInfo", {{"targetId", "P"}, {"type", "page"}, {"url", held}}}}}});
      std::vector<json> sent;
      if (crashHeard) {
        sent = k.Take(Crashed("P"), 1000);
      } else {
        // No renderer, no answer: taken for dead once the loading time is over, then loaded again.
        const int64_t dead = ReportedAfter(k, 0, Renderers::kNone);
        EXPECT_EQ(dead, times.loadingSilentLimitMs) << held;
        sent = k.keeper.OnTick(dead + times.endAwaitMs, k.reports);
      }
      ASSERT_EQ(Methods(sent), std::vector<std::string>{"Page.navigate"}) << held << crashHeard;
      EXPECT_EQ(sent[0]["params"]["url"], std::string(kOrigin) + "/?k=1") << held;
      EXPECT_EQ(k.keeper.State(), plat::PageKeeper::Life::kLoading);
    }
  }
}

TEST(BrowserRestarts, BrowsersEndingBeforeTheirPageLoadsAreStartedAFewTimesOnly) {
  struct Case {
    const char* name;
    std::string events;  // s: started, l: its page loaded, e: ended by itself
    std::vector<int> pauses;
  } cases[] = {
      {"each page loaded: the first pause each time", "sle" "sle" "sle", {1000, 1000, 1000}},
      {"ending before the page loads: longer pauses, then given up", "sle" "se" "se" "se" "se", {1000, 3000, 10000, 30000, -1}},
      {"a page loaded again starts a new row", "sle" "se" "sle", {1000, 3000, 1000}},
  };
  for (const auto& c : cases) {
    plat::BrowserRestarts restarts;
    std::vector<int> pauses;
    for (const char e : c.events) {
      if (e == 's') restarts.Started();
      if (e == 'l') restarts.PageLoaded();
      if (e == 'e') pauses.push_back(restarts.EndedByItself());
    }
    EXPECT_EQ(pauses, c.pauses) << c.name;
  }
  // A restart planned is dropped when another start came first, or when the program is ending.
  plat::BrowserRestarts restarts;
  const uint64_t first = restarts.Started();
  EXPECT_GE(restarts.EndedByItself(), 0);
  EXPECT_TRUE(restarts.StillWanted(first));
  restarts.Started();
  EXPECT_FALSE(restarts.StillWanted(first));
  EXPECT_TRUE(restarts.StillWanted(restarts.LastStart()));
  restarts.Ending();
  EXPECT_FALSE(restarts.StillWanted(restarts.LastStart()));
  EXPECT_EQ(restarts.EndedByItself(), -1);
}

TEST(PageKeeper, TheFirstTabIsKeptBeforeItsDocumentComes) {
  const plat::PageKeeperTimes times{};
  for (const char* url : {"", "about:blank"}) {
    plat::PageKeeper keeper(std::string(kOrigin) + "/?k=1", "about:blank", times, true);
    std::vector<plat::BrowserPageReport> reports;
    auto attach = keeper.OnMessage(Created("P", "page", url), 0, reports);
    ASSERT_EQ(Methods(attach), std::vector<std::string>{"Target.attachToTarget"}) << url;
    keeper.OnMessage({{"id", attach[0]["id"]}, {"result", {{"sessionId", "S"}}}}, 0, reports);
    // No renderer, no answer: loaded at the page's address once the loading time is over.
    std::vector<json> sent;
    for (int64_t t = 0; t <= times.loadingSilentLimitMs + times.endAwaitMs && sent.empty(); t += 250)
      for (auto& c : keeper.OnTick(t, reports))
        if (c["method"] != "Runtime.evaluate") sent.push_back(std::move(c));
    ASSERT_EQ(Methods(sent), std::vector<std::string>{"Page.navigate"}) << url;
    EXPECT_EQ(sent[0]["params"]["url"], std::string(kOrigin) + "/?k=1");
  }
  // A tab at the page's origin that comes after an empty first tab is the page's; the empty one is
  // not closed, and windows after that are.
  plat::PageKeeper keeper(kOrigin, "about:blank");
  std::vector<plat::BrowserPageReport> reports;
  keeper.OnMessage(Created("E", "page", "about:blank"), 0, reports);
  EXPECT_EQ(keeper.PageTarget(), "E");
  EXPECT_EQ(Methods(keeper.OnMessage(Created("P", "page", std::string(kOrigin) + "/?k=1"), 0, reports)),
            std::vector<std::string>{"Target.attachToTarget"});
  EXPECT_EQ(keeper.PageTarget(), "P");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(Methods(keeper.OnMessage(Created("H", "page", "about:blank"), 0, reports)),
            std::vector<std::string>{"Target.closeTarget"});
}
