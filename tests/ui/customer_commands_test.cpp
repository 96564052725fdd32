#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "ui/backgrounds.h"
#include "ui/customer_commands.h"
#include "ui/data_urls.h"
#include "ui/page_host.h"

namespace {

std::string Log(const TempRoot& root) {
  return plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
}

// The page scripts a handler posted, joined.
template <class F>
std::wstring PostedText(F handler) {
  std::wstring all;
  for (const std::wstring& t : PostedBy(handler)) all += t + L"\n";
  return all;
}

// Runs the handler, then the window loop until `done` holds, and returns the page scripts posted
// meanwhile: files are read on a worker, which hands its result back to the window thread. Gives
// up after a minute, so a result that never comes fails the test instead of hanging it.
std::vector<std::wstring> PostedUntil(const std::function<void()>& handler,
                                      const std::function<bool(const std::vector<std::wstring>&)>& done) {
  plat::ResetMessageLoop();
  std::vector<std::wstring> got;
  plat::SetWindowProcedure([&](plat::WindowMessage& m) { got.push_back(m.text ? *m.text : L""); });
  handler();
  const uint32_t start = plat::TimeGetTime();
  std::function<void()> poll = [&] {
    if (done(got) || plat::TimeGetTime() - start > 60000) {
      plat::PostQuit(0);
      return;
    }
    plat::SleepMs(1);
    plat::PostWindowTask(poll);
  };
  plat::PostWindowTask(poll);
  plat::RunMessageLoop();
  plat::SetWindowProcedure(nullptr);
  plat::ResetMessageLoop();
  return got;
}

bool AnyHas(const std::vector<std::wstring>& texts, std::wstring_view part) {
  for (const auto& t : texts)
    if (t.find(part) != std::wstring::npos) return true;
  return false;
}

}  // namespace

TEST(CustomerCommands, CustomFontNamesStayInTheFontsFolder) {
  TempRoot root;
  std::filesystem::create_directories(root.path() / "fonts");
  plat::WriteFileAtomic(root.path() / "fonts" / "a.ttf", "xy");
  // names that could leave the folder: no reply at all
  for (const wchar_t* bad : {L"../x.ttf", L"a\\b.ttf", L"sub/x.ttf", L"a..b.ttf", L""})
    EXPECT_EQ(PostedText([&] { HandleLoadCustomFont(std::wstring(L"LOAD_CUSTOM_FONT:") + bad); }), L"") << WideToUtf8(bad);
  // A font the page can have goes as the arguments of onCustomFontData.
  std::string json;
  EXPECT_EQ(BuildFontDataArguments(L"a.ttf", json).result, PageFileResult::kOk);
  EXPECT_EQ(json, R"(["a.ttf","data:font/ttf;base64,eHk="])");
  EXPECT_TRUE(Backgrounds.FontsBeingRead.empty());
  const auto missing = PostedUntil([] { HandleLoadCustomFont(L"LOAD_CUSTOM_FONT:없는.ttf"); },
                                   [](const auto& got) { return AnyHas(got, L"alert('"); });
  EXPECT_TRUE(AnyHas(missing, L"alert('글꼴 파일을 읽지 못했습니다: 없는.ttf')"));
  EXPECT_TRUE(Backgrounds.FontsBeingRead.empty());
}

TEST(CustomerCommands, FontsAndPicturesOverTheLimitAreRefusedWithNameAndSize) {
  TempRoot root;
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / "big font.ttf", ""));
  std::filesystem::resize_file(root.path() / "fonts" / "big font.ttf", 30ull << 20);  // sparse
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "big.jpg", ""));
  std::filesystem::resize_file(root.path() / "images" / "random" / "big.jpg", 60ull << 20);
  const std::wstring fontNotice = L"글꼴 파일이 너무 커서 화면에 보내지 않습니다: big font.ttf (30.0MB, 최대 16MB)";
  const std::wstring pictureNotice = L"그림 파일이 너무 커서 화면에 보내지 않습니다: big.jpg (60.0MB, 최대 8MB)";
  const struct {
    std::function<void()> handler;
    std::wstring notice;
  } cases[] = {
      {[] { HandleLoadCustomFont(L"LOAD_CUSTOM_FONT:big font.ttf"); }, fontNotice},
      {[] { HandleBgRandomNext(L"BG_RANDOM_NEXT"); }, pictureNotice},
  };
  for (const auto& c : cases) {
    const auto got = PostedUntil(c.handler, [&](const auto& texts) { return AnyHas(texts, c.notice); });
    EXPECT_TRUE(AnyHas(got, c.notice)) << WideToUtf8(c.notice);
    // Said once: a second request is refused as well, and only logged.
    const auto again = PostedUntil(c.handler, [&](const auto&) {
      const std::string log = Log(root);
      size_t n = 0;
      for (size_t at = log.find(WideToUtf8(c.notice)); at != std::string::npos; at = log.find(WideToUtf8(c.notice), at + 1)) ++n;
      return n == 2;
    });
    EXPECT_FALSE(AnyHas(again, c.notice)) << WideToUtf8(c.notice);
  }
  EXPECT_TRUE(Backgrounds.FontsBeingRead.empty());
  std::lock_guard lock(PageHost.PageScriptCacheMutex);
  EXPECT_FALSE(PageHost.RandomBgScript);
}

TEST(CustomerCommands, NumbersAreLimitedAsEachSettingAllows) {
  TempRoot root;
  const struct {
    void (*handler)(const std::wstring&);
    std::wstring message;
    SettingInt AppSettings::*setting;
    int stored;
  } cases[] = {
      {HandleSetCwLyricsPct, L"SET_CW_LYRICS_PCT:99", &AppSettings::cwLyricsPct, 62},
      {HandleSetCwLyricsPct, L"SET_CW_LYRICS_PCT:-5", &AppSettings::cwLyricsPct, 35},
      {HandleSetCustomerBright, L"SET_CUSTOMER_BRIGHT:10", &AppSettings::customerBright, 50},
      {HandleSetCustomerBright, L"SET_CUSTOMER_BRIGHT:150abc", &AppSettings::customerBright, 150},
      {HandleSetCwScoreFill, L"SET_CW_SCORE_FILL:1000", &AppSettings::cwScoreFill, 150},
      {HandleSetCwScoreFill, L"SET_CW_SCORE_FILL:", &AppSettings::cwScoreFill, 50},
      {HandleSetCustomerMonitor, L"SET_CUSTOMER_MONITOR:-2", &AppSettings::customerMonitor, 0},
      {HandleSetCustomerMonitor, L"SET_CUSTOMER_MONITOR:2", &AppSettings::customerMonitor, 2},
      {HandleSetLiteMode, L"SET_LITE_MODE:5", &AppSettings::liteMode, -1},
      {HandleSetLiteMode, L"SET_LITE_MODE:0", &AppSettings::liteMode, 0},
      {HandleSetLiteMode, L"SET_LITE_MODE:1", &AppSettings::liteMode, 1},
      {HandleSetGpuForce, L"SET_GPU_FORCE:x", &AppSettings::gpuForce, 0},
      {HandleSetGpuForce, L"SET_GPU_FORCE:-7", &AppSettings::gpuForce, -1},
      {HandleSetCustomerVideoSrc, L"SET_CUSTOMER_VIDEO_SRC:2", &AppSettings::customerVideoSrc, 0},
      {HandleSetCustomerVideoSrc, L"SET_CUSTOMER_VIDEO_SRC:1", &AppSettings::customerVideoSrc, 1},
      {HandleSetCustomerVideo, L"SET_CUSTOMER_VIDEO:7", &AppSettings::customerVideo, 1},
      {HandleSetBgRandom, L"SET_BG_RANDOM:0", &AppSettings::bgRandom, 0},
  };
  for (const auto& c : cases) {
    c.handler(c.message);
    EXPECT_EQ((Settings.*c.setting).load(), c.stored) << WideToUtf8(c.message);
  }
  const std::string log = Log(root);
  EXPECT_NE(log.find(WideToUtf8(L"[LITE] 성능 모드 설정 = 저사양 -> 지금 저사양")), std::string::npos);
  EXPECT_NE(log.find(WideToUtf8(L"[CW] 그래픽 가속 = -1 (-1=자동, 재시작 후 적용)")), std::string::npos);
  EXPECT_NE(log.find(WideToUtf8(L"[CW] 배경 출처 = 외부 입력")), std::string::npos);
  Settings.customerMonitor = 0;
  Settings.customerVideo = 0;
  Settings.customerVideoSrc = 0;
  Settings.liteMode = -1;
  Settings.gpuForce = -1;
}

TEST(CustomerCommands, CameraLabelIsTakenAsItStands) {
  TempRoot root;
  HandleSetCustomerCam(L"SET_CUSTOMER_CAM: USB: Cam's \"x\"");
  std::lock_guard lock(AppSettings::Mutex);
  EXPECT_EQ(Settings.customerCamLabel, L" USB: Cam's \"x\"");
  Settings.customerCamLabel.clear();
}

TEST(CustomerCommands, RandomPictureTakesTurnsAndIsKeptForTheCustomerPage) {
  TempRoot root;
  HandleBgRandomNext(L"BG_RANDOM_NEXT");  // no pictures: nothing
  {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    EXPECT_FALSE(PageHost.RandomBgScript);
  }
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "a.png", "A"));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "b.jpg", "B"));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "notes.txt", "N"));
  std::string last;
  auto stored = [] {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    return PageHost.RandomBgScript;
  };
  for (int i = 0; i < 6; ++i) {
    const auto before = stored();
    PostedUntil([] { HandleBgRandomNext(L"BG_RANDOM_NEXT"); }, [&](const auto&) { return stored() != before; });
    std::string script;
    {
      std::lock_guard lock(PageHost.PageScriptCacheMutex);
      ASSERT_TRUE(PageHost.RandomBgScript);
      script = *PageHost.RandomBgScript;
    }
    EXPECT_TRUE(script == R"(["data:image/png;base64,QQ=="])" || script == R"(["data:image/jpeg;base64,Qg=="])")
        << script;
    EXPECT_NE(script, last);  // two pictures: never the same one twice in a row
    last = script;
  }
  HandleSetBgRandom(L"SET_BG_RANDOM:0");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(stored());
}
