/*
 * Drives the program's side of remote support without a real page or agent: reading the config,
 * the agent picker, the banner, start and stop, rejoining after a restart, and the network probe.
 * PostsOf runs a callback and collects the scripts and alerts posted meanwhile, while the
 * Standing...Script functions give what a newly loaded page must be sent. The tests share the
 * globals RsClient, RsFront and Online, so each sets the flags and limits it depends on and puts
 * changed limits back for the next one. Blocking calls such as PickSupportAgent need a second
 * thread to answer them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/temp_root.h"
#include "online/rs_front.h"
#include "online/rs_state.h"
#include "online/services.h"
#include "page_messages.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sockets.h"
#include "stand_in_agent.h"

namespace fs = std::filesystem;

TEST(RsFront, SupportConfigReadsKeysExactlyAndClampsAfterReading) {
  TempRoot root;
  auto& cfg = RsClient.SupportConfig;
  // One config text and the settings expected after it. Numbers are read first and clamped later:
  // quality=-3x reads as -3 and ends at 20, fps=16 ends at 15, scale=250 at 100. A port out of
  // range is dropped instead, so 70000 and 0 leave 7777. The value starts after the first '=',
  // which makes key=abc=d give "abc=d", and "quality =90" matches no key because of the space.
  struct Case {
    std::string text;
    int port, quality, fps, scale;
    std::string key;
    std::wstring host;
  } cases[] = {
      {"quality=5\nfps=0\nscale=250\n", 7777, 20, 1, 100, kSupportSharedKey, L"tavelo-support.invalid"},
      {"# c\n;x\nport= 9001  \r\nquality=-3x\nkey=abc=d\nhost=\xED\x98\xB8\xEC\x8A\xA4\xED\x8A\xB8\nfps=7\nscale=40\n",
       9001, 20, 7, 40, "abc=d", L"호스트"},
      {"quality =90\nport\nfps=16\n", 7777, 80, 15, 100, kSupportSharedKey, L"tavelo-support.invalid"},
      {"port=70000\n", 7777, 80, 8, 100, kSupportSharedKey, L"tavelo-support.invalid"},
      {"port=0\n", 7777, 80, 8, 100, kSupportSharedKey, L"tavelo-support.invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // LoadSupportConfig leaves a setting alone when the file doesn't name it, so without this
    // reset the values of the previous case would show through.
    cfg.port = 7777;
    cfg.quality = 80;
    cfg.framesPerSecond = 8;
    cfg.scalePercent = 100;
    SetSupportSharedKey(kSupportSharedKey);
    RsFront.DefaultSupportHost = L"tavelo-support.invalid";
    ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(kSupportConfigFile), c.text));
    LoadSupportConfig();
    EXPECT_EQ(cfg.port.load(), c.port);
    EXPECT_EQ(cfg.quality.load(), c.quality);
    EXPECT_EQ(cfg.framesPerSecond.load(), c.fps);
    EXPECT_EQ(cfg.scalePercent.load(), c.scale);
    EXPECT_EQ(SupportSharedKey(), c.key);
    EXPECT_EQ(RsFront.DefaultSupportHost, c.host);
  }
  // No file: nothing changes, not even the clamps.
  fs::remove(plat::RealPath(kSupportConfigFile));
  // 3 lies below the floor of 20 seen in the first case, so a clamp that ran without a file would
  // show here.
  cfg.quality = 3;
  LoadSupportConfig();
  EXPECT_EQ(cfg.quality.load(), 3);
  cfg.quality = 80;
  SetSupportSharedKey(kSupportSharedKey);
  RsFront.DefaultSupportHost = L"tavelo-support.invalid";
}

TEST(RsFront, PickerScriptKeepsNetworkTextsInsideTheirLiterals) {
  // A quote gets a backslash, a backslash is doubled and a newline becomes a space, since a raw
  // newline would end the JavaScript literal with an error. Angle brackets pass through unchanged:
  // the script protects the literal, not HTML. An empty slot still gives id:''.
  std::vector<SupportAgent> agents(2);
  agents[0].name = L"<img src=x onerror=alert(1)>";
  agents[0].slot = L"s'1";
  agents[1].name = L"b\\\n";
  EXPECT_EQ(SupportPickerScript({L"홍'", L"id"}, agents),
            L"try{ showRemoteSupportDialog({name:'홍\\'',id:'id'},[{name:'<img src=x onerror=alert(1)>',id:'s\\'1'},"
            L"{name:'b\\\\ ',id:''}]); }catch(e){console.error('showRemoteSupportDialog',e)}");
}

TEST(RsFront, PickAnswersOutOfRangeAreCancels) {
  // With three agents the valid answers are 0 to 2, so 3 is the first one past the end.
  std::vector<SupportAgent> three(3);
  RsClient.SessionStopFlag = 0;
  struct Case {
    int answer;  // -2: no answer
    int result;
  } cases[] = {{1, 1}, {2, 2}, {7, -1}, {-1, -1}, {3, -1}, {-2, -1}};
  for (const auto& c : cases) {
    // A small limit lets the case without an answer run out quickly; the answered cases raise it
    // below.
    RsFront.pickTests = 3;
    int result = 0;
    PagePosts posts = PostsOf([&] {
      std::thread page([&] {
        if (c.answer == -2) return;
        // The page answers the question once it has been asked, however late a busy machine asks.
        while (StandingSupportPickerScript().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        SetSupportPick(c.answer);
      });
      // The long limit keeps a slow page thread from losing to the timeout, which also returns -1
      // and would hide what the bad answers do.
      if (c.answer != -2) RsFront.pickTests = 1800;
      result = PickSupportAgent({}, three);
      // The thread uses c by reference and must end before the next case; destroying it unjoined
      // would terminate the program.
      page.join();
    });
    EXPECT_EQ(result, c.result) << c.answer;
    bool hidden = posts.AllScripts().find(L"hideRemoteSupportDialog") != std::wstring::npos;
    // The dialog is taken down by script only when the wait ran out; after an answer, even a
    // cancel, no hide script is posted.
    EXPECT_EQ(hidden, c.answer == -2);
  }
  RsFront.pickTests = 1800;
}

// A page that loads while the picker waits is asked again; once the page has answered, or the
// wait has run out, a new page is asked nothing.
TEST(RsFront, APageThatLoadsWhileThePickerWaitsIsAskedAgain) {
  std::vector<SupportAgent> two(2);
  two[0].name = L"a";
  two[1].name = L"b";
  const MemberInfo member{L"홍", L"id"};
  RsClient.SessionStopFlag = 0;
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered);
    // The unanswered round must time out, yet last long enough for this thread to see the question
    // standing first.
    RsFront.pickTests = answered ? 1800 : 20;
    int result = 0;
    PagePosts posts = PostsOf([&] {
      std::thread picker([&] { result = PickSupportAgent(member, two); });
      while (StandingSupportPickerScript().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(StandingSupportPickerScript(), SupportPickerScript(member, two));
      if (answered) {
        SetSupportPick(1);
        // Checked before the picker is joined: the answer itself withdraws the question, so a page
        // loading right now isn't asked again.
        EXPECT_EQ(StandingSupportPickerScript(), L"");
      }
      picker.join();
    });
    EXPECT_EQ(result, answered ? 1 : -1);
    EXPECT_EQ(StandingSupportPickerScript(), L"");
  }
  RsFront.pickTests = 1800;
}

// The banner a page that loads now must show is the last one sent, and none after its removal.
TEST(RsFront, APageThatLoadsGetsTheBannerLastShown) {
  PagePosts posts = PostsOf([] {
    EXPECT_EQ(StandingSupportBannerScript(), L"");
    ShowSupportBanner(L"연결하는 중", false);
    ShowSupportBanner(L"● 원격지원 연결 중", true);
    EXPECT_EQ(StandingSupportBannerScript(), SupportBannerScript(L"● 원격지원 연결 중", true));
    HideSupportBanner();
    EXPECT_EQ(StandingSupportBannerScript(), L"");
  });
  // Two shows and one removal; asking for the standing script posts nothing.
  ASSERT_EQ(posts.scripts.size(), 3u);
  EXPECT_EQ(posts.scripts[1], SupportBannerScript(L"● 원격지원 연결 중", true));
}

TEST(RsFront, SecondStartIsRefusedAndStopWithoutARequestDoesNothing) {
  TempRoot root;
  Online.RemoteSupportActive = 1;
  PagePosts posts = PostsOf([] { StartRemoteSupport(); });
  ASSERT_EQ(posts.alerts.size(), 1u);
  EXPECT_EQ(posts.alerts[0], L"이미 원격지원이 진행 중입니다.");

  Online.RemoteSupportActive = 0;
  RsClient.SupportUserStopFlag = 0;
  // A resume file left while no request is active must survive a stop, or the session it describes
  // could not be rejoined.
  ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(kRsResumeFile), "host=h\n"));
  StopRemoteSupport();
  EXPECT_EQ(RsClient.SupportUserStopFlag.load(), 0);
  EXPECT_TRUE(fs::exists(plat::RealPath(kRsResumeFile)));

  // With a request active, the same call raises both stop flags and deletes the resume file, so
  // the next start does not rejoin a session the user ended.
  Online.RemoteSupportActive = 1;
  StopRemoteSupport();
  EXPECT_EQ(RsClient.SupportUserStopFlag.load(), 1);
  EXPECT_EQ(RsClient.SessionStopFlag.load(), 1);
  EXPECT_FALSE(fs::exists(plat::RealPath(kRsResumeFile)));
  Online.RemoteSupportActive = 0;
  RsClient.SupportUserStopFlag = 0;
  RsClient.SessionStopFlag = 0;
}

TEST(RsFront, AStaleResumeFileAtStartRejoinsNothing) {
  TempRoot root;
  RsFront.resumeDelayMs = 0;
  ASSERT_TRUE(plat::WriteFileAtomic(plat::RealPath(kRsResumeFile), "host=127.0.0.1\r\nat=1000\r\n"));
  // Set by the caller beforehand; ResumeSupportThread must clear it even when it rejoins nothing,
  // or later starts would be refused as already running.
  Online.RemoteSupportActive = 1;
  PagePosts posts = PostsOf([] { ResumeSupportThread(); });
  EXPECT_EQ(Online.RemoteSupportActive.load(), 0);
  EXPECT_FALSE(fs::exists(plat::RealPath(kRsResumeFile)));
  EXPECT_TRUE(posts.scripts.empty());
  RsFront.resumeDelayMs = 8000;
}

TEST(RsFront, NetProbePostsEveryStateAndLogsOnlyChanges) {
  TempRoot root;
  int open = 0, closedA = 0, closedB = 0;
  // Stays open until the end of the test. Nothing accepts on it, so a completed connect is enough
  // for the probe.
  int listener = plat::ListenLoopback(&open);
  // Listening and closing at once yields a port number where a connect should be refused.
  plat::CloseSocket(plat::ListenLoopback(&closedA));
  plat::CloseSocket(plat::ListenLoopback(&closedB));
  auto hostPort = [](int p) { return "127.0.0.1:" + std::to_string(p); };
  // State 2 means the web address answered, 1 that only a resolver did, 0 that neither did. The
  // third case finds the web port closed, passes over the first resolver and reaches the second,
  // giving 1; coming from 2, that is a change and is logged. A previous state of -1 differs from
  // all three, so the first probe logs.
  struct Case {
    std::string web, resolvers;
    int previous, state;
    bool logged;
  } cases[] = {
      {hostPort(open), hostPort(closedA), -1, 2, true},
      {hostPort(open), hostPort(closedA), 2, 2, false},
      {hostPort(closedA), hostPort(closedB) + ";" + hostPort(open), 2, 1, true},
      {hostPort(closedA), hostPort(closedB), 1, 0, true},
      {hostPort(closedA), hostPort(closedB), 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.web + " " + c.resolvers);
    setenv("TAVELO_WEB_BASE", c.web.c_str(), 1);
    setenv("TAVELO_NET_PROBE", c.resolvers.c_str(), 1);
    // A log not yet written counts as empty, so growth in size alone tells whether this probe
    // logged.
    auto before = plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
    int state = -1;
    PagePosts posts = PostsOf([&] { state = RunNetProbe(c.previous); });
    auto after = plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
    EXPECT_EQ(state, c.state);
    ASSERT_EQ(posts.scripts.size(), 1u);
    EXPECT_EQ(posts.scripts[0], L"try{ setNetStatus(" + std::to_wstring(c.state) + L"); }catch(e){console.error('setNetStatus',e)}");
    EXPECT_EQ(StandingNetStatusScript(), posts.scripts[0]) << "a page that loads now shows the same";
    EXPECT_EQ(after.size() > before.size(), c.logged);
    if (c.logged && c.state == 1) {
      EXPECT_NE(after.find("[NET] \xEC\x9D\xB8\xED\x84\xB0\xEB\x84\xB7\xEC\x9D\x80 \xEC\x97\xB0\xEA\xB2\xB0\xEB\x90\xA8 / 127.0.0.1 "),
                std::string::npos);
    }
  }
  unsetenv("TAVELO_WEB_BASE");
  unsetenv("TAVELO_NET_PROBE");
  plat::CloseSocket(listener);
}

// A session cut by the end of the program is rejoined at the next start: the hello says
// "resume=1", and the agent's End finishes it without leaving the resume file.
TEST(RsFront, AFreshResumeFileAtStartRejoinsTheAgent) {
  TempRoot root;
  RsFront.resumeDelayMs = 0;
  std::string hello;
  StandInPeer viewer([&](int s) {
    SendFrame(s, RsMessageType::Challenge, "n");
    if (auto f = RecvFrame(s)) hello = f->payload;
    SendFrame(s, RsMessageType::Accept);
    SendFrame(s, RsMessageType::End);
    char ch;
    // Blocks until the client sends something or closes, so the connection isn't dropped while End
    // may still be unread.
    plat::SocketReceive(s, &ch, 1);
  });
  SupportTarget t;
  t.host = L"127.0.0.1";
  t.port = viewer.port();
  t.name = L"상담";
  SaveRsResumeFile(t);
  Online.RemoteSupportActive = 1;
  PagePosts posts = PostsOf([] { ResumeSupportThread(); });
  // hello is filled in by the viewer's handler, so it is read only after Finish.
  viewer.Finish();
  EXPECT_NE(hello.find("\nresume=1\n"), std::string::npos);
  EXPECT_EQ(Online.RemoteSupportActive.load(), 0);
  EXPECT_FALSE(fs::exists(plat::RealPath(kRsResumeFile)));
  EXPECT_TRUE(posts.alerts.empty());
  EXPECT_NE(posts.scripts.back().find(L"remove()"), std::wstring::npos);
  RsFront.resumeDelayMs = 8000;
}
