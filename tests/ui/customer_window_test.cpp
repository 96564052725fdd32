/*
 * Checks the customer window's logic without opening a real window: reading the monitor list,
 * refusing or delaying an open, and handling messages from the customer page. TAVELO_MONITORS
 * supplies the monitors, and with no main page present an open goes no further than its log lines.
 * Results are read from the global Settings, CustomerWindow and Backgrounds and from the debug log
 * below the test's TempRoot. Tests that change these globals put back the values that would matter
 * to later ones.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "platform/message_loop.h"
#include "platform/monitors.h"
#include "ui/backgrounds.h"
#include "ui/customer_commands.h"
#include "ui/customer_window.h"

namespace {

std::string Log(const TempRoot& root) {
  return plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sets the monitor list for as long as the object lives. It must outlast the calls that read the
// list. At its end the variable is removed, not put back to an earlier value.
struct MonitorSwitch {
  explicit MonitorSwitch(const char* value) { ::setenv("TAVELO_MONITORS", value, 1); }
  ~MonitorSwitch() { ::unsetenv("TAVELO_MONITORS"); }
};

}  // namespace

TEST(Monitors, TestSwitchEntries) {
  // An entry is width x height followed by a signed position, and the rectangle holds edges, not
  // sizes: 1280x720+1920+0 ends at x = 1920 + 1280 = 3200. "*" marks the primary monitor and "@"
  // the main one, in either order. Malformed, zero-sized and huge entries are dropped, and main is
  // an index into what remains: of the four entries in the third row two survive, so the last has
  // index 1.
  const struct {
    const char* text;
    std::vector<plat::ScreenRect> rects;
    std::vector<bool> primary;
    int main;
  } cases[] = {
      {"", {}, {}, -1},
      {"1920x1080+0+0*@;1280x720+1920+0", {{0, 0, 1920, 1080}, {1920, 0, 3200, 720}}, {true, false}, 0},
      {"800x600-800+0;bad;0x10+0+0;1024x768+0+0@*", {{-800, 0, 0, 600}, {0, 0, 1024, 768}}, {false, true}, 1},
      {"99999999x1+0+0", {}, {}, -1},
  };
  for (const auto& c : cases) {
    // Starts at a value the parser does not give in these cases, so an expected -1 proves that the
    // parser wrote it.
    int main = -2;
    const auto list = plat::ParseMonitorList(c.text, main);
    ASSERT_EQ(list.size(), c.rects.size()) << c.text;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i].rect, c.rects[i]) << c.text;
      EXPECT_EQ(list[i].primary, c.primary[i]) << c.text;
    }
    EXPECT_EQ(main, c.main) << c.text;
  }
}

TEST(CustomerWindow, MonitorListJson) {
  MonitorSwitch monitors("1920x1080+0+0*;1280x720+1920+0");
  EnumerateMonitors();
  // Each entry is number, width, height and primary flag. Numbers start at 1 here, as in the
  // setting, where 0 means no customer window.
  EXPECT_EQ(BuildMonitorListJson(), L"[[1,1920,1080,1],[2,1280,720,0]]");
  // Without a main page there is no main window to find.
  EXPECT_EQ(FindMainMonitorIndex(), -1);
}

TEST(CustomerWindow, MissingMonitorIsRefusedAndResetsTheSetting) {
  TempRoot root;
  MonitorSwitch monitors("1920x1080+0+0*@;1280x720+1920+0");
  // Only two monitors exist, so 3 names none. The setting goes back to 0 and does not keep asking
  // for a monitor that is gone.
  Settings.customerMonitor = 3;
  OpenCustomerWindow(3);
  EXPECT_EQ(Settings.customerMonitor.load(), 0);
  const std::string log = Log(root);
  EXPECT_NE(log.find(WideToUtf8(L"[CW] 손님 화면: 3번 모니터가 없습니다(연결된 모니터 2개) - 띄우지 않음")), std::string::npos) << log;
  EXPECT_FALSE(CustomerWindow.CustomerWindowOpen);
}

TEST(CustomerWindow, WithoutAMainPageNothingOpensAndTheSettingStays) {
  TempRoot root;
  MonitorSwitch monitors("1920x1080+0+0*;1280x720+1920+0");
  Settings.customerMonitor = 2;
  OpenCustomerWindow(2);
  // Here the monitor exists and just the browser is not ready. The choice is kept, unlike with a
  // missing monitor, so a later open can still use it.
  EXPECT_EQ(Settings.customerMonitor.load(), 2);
  EXPECT_NE(Log(root).find(WideToUtf8(L"[CW] 웹뷰 환경이 아직 준비되지 않았습니다")), std::string::npos);
  EXPECT_FALSE(CustomerWindow.CustomerWindowOpen);
  Settings.customerMonitor = 0;
}

TEST(CustomerWindow, CameraListAndErrorsFromTheCustomerPage) {
  TempRoot root;
  // Labels are separated by tabs, and empty pieces are dropped: two tabs alone give no label, and
  // the double tab in the last row does not make a third one.
  const struct {
    std::wstring message;
    std::vector<std::wstring> labels;
    std::wstring logged;
  } cases[] = {
      {L"CW_CAMLIST:", {}, L"[CW] 캡처 장치 0개"},
      {L"CW_CAMLIST:\t\t", {}, L"[CW] 캡처 장치 0개"},
      {L"CW_CAMLIST:USB Video\t\tit's cam", {L"USB Video", L"it's cam"}, L"[CW] 캡처 장치 2개 - USB Video"},
  };
  for (const auto& c : cases) {
    OnCustomerWebMessage(&c.message);
    EXPECT_EQ(Backgrounds.CameraLabelList, c.labels);
    EXPECT_NE(Log(root).find(WideToUtf8(c.logged)), std::string::npos) << WideToUtf8(c.logged);
  }
  // Uses the two labels left by the last row above. The apostrophe in "it's cam" is escaped, as it
  // would otherwise end the quoted script string.
  EXPECT_EQ(BuildCamListScript(), L"try{ initCamList(['USB Video','it\\'s cam'],0,''); }catch(e){console.error('initCamList',e)}");
  const std::wstring err = L"CW_CAMERR:Not'Allowed";
  OnCustomerWebMessage(&err);
  EXPECT_NE(Log(root).find(WideToUtf8(L"[CW] 캡처 장치 열기 실패: Not'Allowed")), std::string::npos);
  // Other messages and non-text ones are dropped.
  const std::wstring quit = L"QUIT_APP";
  OnCustomerWebMessage(&quit);
  OnCustomerWebMessage(nullptr);
  // Neither the foreign command nor the null message may touch the list, which still holds the
  // same two labels.
  EXPECT_EQ(Backgrounds.CameraLabelList.size(), 2u);
  Backgrounds.CameraLabelList.clear();
}

TEST(CustomerWindow, StaleControllerCallbacksAreIgnored) {
  TempRoot root;
  // A callback carries the generation it was started under. Raising the counter makes this one
  // outdated, so even a timeout result must not use up the DPI retry or write a result to the log.
  const uint64_t stale = CustomerWindow.Generation;
  ++CustomerWindow.Generation;
  const bool dpiUsed = CustomerWindow.CustomerDpiRetryUsed;
  OnCustomerControllerCreated(stale, kCustomerResultTimeout);
  EXPECT_EQ(CustomerWindow.CustomerDpiRetryUsed, dpiUsed);
  EXPECT_EQ(Log(root).find("hr="), std::string::npos);
}

// A delayed open (a failed start's retry, the boot's open) acts only when no open or close of the
// window, and no request for one from the page, came after it was scheduled: Ctrl+F12 and "사용 안
// 함" turn it off, a monitor chosen (the same or another) opens it anew. A request counts from its
// command on, while its own open still waits in the queue behind the delayed one.
TEST(CustomerWindow, ADelayedOpenGivesWayToAnOpenOrCloseAfterIt) {
  MonitorSwitch monitors("1920x1080+0+0*;1280x720+1920+0");
  const std::string opened = WideToUtf8(L"[CW] OpenCustomerWindow(2) 진입");
  const std::string dropped = WideToUtf8(L"[CW] 미뤄 둔 손님 화면 열기(2번 모니터)를 버림");
  // Each row is something that happens between scheduling the delayed open and its turn. Choosing
  // the same monitor counts as well: the newer request brings its own open, so the delayed one
  // would be a second.
  const struct {
    const char* what;
    std::function<void()> after;
    bool opens;
  } cases[] = {
      {"nothing", [] {}, true},
      {"Ctrl+F12 or 사용 안 함", [] { HandleSetCustomerMonitor(L"SET_CUSTOMER_MONITOR:0"); }, false},
      {"the same monitor chosen", [] { HandleSetCustomerMonitor(L"SET_CUSTOMER_MONITOR:2"); }, false},
      {"another monitor chosen", [] { HandleSetCustomerMonitor(L"SET_CUSTOMER_MONITOR:1"); }, false},
      {"a close that ran", [] { OpenCustomerWindow(0); }, false},
      {"an open that ran", [] { OpenCustomerWindow(2); }, false},
  };
  for (const auto& c : cases) {
    TempRoot root;
    plat::ResetMessageLoop();
    plat::SetWindowProcedure([](plat::WindowMessage&) {});  // the requests' own opens are not run
    Settings.customerMonitor = 2;
    OpenCustomerWindowLater(2, 0);
    c.after();
    // Counted after the row's action, because "an open that ran" logs an entry of its own. The
    // difference taken below is then the delayed open alone.
    const size_t opensBefore = Count(Log(root), opened);
    // The quit is queued behind the delayed open, so the loop deals with that open before it ends.
    plat::PostWindowTask([] { plat::PostQuit(0); });
    plat::RunMessageLoop();
    plat::SetWindowProcedure(nullptr);
    plat::ResetMessageLoop();
    const std::string log = Log(root);
    EXPECT_EQ(Count(log, opened) - opensBefore, c.opens ? 1u : 0u) << c.what << "\n" << log;
    EXPECT_EQ(Count(log, dropped), c.opens ? 0u : 1u) << c.what << "\n" << log;
  }
  Settings.customerMonitor = 0;
}

TEST(CustomerWindow, AStartedBrowserIsWaitedForAMinuteOrAsTheTestSwitchSays) {
  // Whole seconds from 1 to 600 are taken and turned into milliseconds, so "4" gives 4000. Values
  // outside that range, trailing letters and empty text fall back to one minute.
  const struct {
    const char* value;  // null: unset
    int ms;
  } cases[] = {{nullptr, 60000}, {"4", 4000}, {"600", 600000}, {"0", 60000}, {"601", 60000}, {"5s", 60000}, {"", 60000}};
  for (const auto& c : cases) {
    // setenv needs a real string, so the null row removes the variable instead.
    if (c.value) ::setenv("TAVELO_CUSTOMER_WAIT_S", c.value, 1);
    else ::unsetenv("TAVELO_CUSTOMER_WAIT_S");
    EXPECT_EQ(CustomerConnectWaitMs(), c.ms) << (c.value ? c.value : "unset");
  }
  ::unsetenv("TAVELO_CUSTOMER_WAIT_S");
}
