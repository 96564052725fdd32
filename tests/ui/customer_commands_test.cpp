/*
 * Drives the handlers behind the page's text commands and checks what they leave behind: scripts
 * or alerts posted to the window, values in the global Settings, the script kept in PageHost, and
 * lines in the debug log. A test makes a TempRoot first, because the handlers read and write
 * fonts, pictures and the log below it. Posted messages are collected either through PostedBy or
 * by a window procedure set by hand. Settings, PageHost and environment variables outlive a single
 * test, so several tests put back what they changed.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "base/program_messages.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/posted_to_window.h"
#include "common/temp_root.h"
#include "common/tiny_media.h"
#include "common/tiny_pictures.h"
#include "platform/files.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "ui/backgrounds.h"
#include "ui/customer_commands.h"
#include "ui/page_files.h"
#include "ui/page_host.h"

namespace {

// An unreadable or missing log counts as empty text, so a search in it finds nothing instead of
// stopping the test.
std::string Log(const TempRoot& root) {
  return plat::ReadFileBytes(root.path() / "system" / "debug_log.txt").value_or("");
}

// The page scripts a handler posted, joined.
template <class F>
std::wstring PostedText(F handler) {
  // The line break after each script keeps a searched text from matching across the end of one
  // script and the start of the next. A handler that posts nothing gives "", which the refused
  // names below are compared with.
  std::wstring all;
  for (const std::wstring& t : PostedBy(handler)) all += t + L"\n";
  return all;
}

bool AnyHas(const std::vector<std::wstring>& texts, std::wstring_view part) {
  for (const auto& t : texts)
    if (t.find(part) != std::wstring::npos) return true;
  return false;
}

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa", at 0 and at 1.
size_t CountIn(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(CustomerCommands, CustomFontsGoByAddress) {
  TempRoot root;
  std::filesystem::create_directories(root.path() / "fonts");
  plat::WriteFileAtomic(root.path() / "fonts" / "My Font.ttf", tiny_media::Font());
  // names that could leave the folder: no reply at all
  for (const wchar_t* bad : {L"../x.ttf", L"a\\b.ttf", L"sub/x.ttf", L"a..b.ttf", L""})
    EXPECT_EQ(PostedText([&] { HandleLoadCustomFont(std::wstring(L"LOAD_CUSTOM_FONT:") + bad); }), L"") << WideToUtf8(bad);
  // A font the page can have: its name and address, which the page host serves.
  const std::wstring sent = PostedText([] { HandleLoadCustomFont(L"LOAD_CUSTOM_FONT:My Font.ttf"); });
  // The name is passed as it stands, while the address has its space written as %20. The text
  // searched for stops at "?v=", so the test does not depend on the value that follows.
  EXPECT_NE(sent.find(L"onCustomFontData('My Font.ttf','/fonts.tavelo/My%20Font.ttf?v="), std::wstring::npos)
      << WideToUtf8(sent);
  // No data address may be in the script: the page gets a place to load the font from, not its
  // bytes.
  EXPECT_EQ(sent.find(L"data:"), std::wstring::npos);
  // A font linked in from elsewhere goes the same way; a missing one, or a link to nothing, gets the alert.
  plat::WriteFileAtomic(root.path() / "elsewhere" / "DejaVuSerif.ttf", tiny_media::Font());
  std::filesystem::create_symlink(root.path() / "elsewhere" / "DejaVuSerif.ttf", root.path() / "fonts" / "Serif.ttf");
  // A symbolic link can be made without its target. The directory entry gone.ttf therefore exists,
  // but opening it fails as for a missing file.
  std::filesystem::create_symlink(root.path() / "elsewhere" / "gone.ttf", root.path() / "fonts" / "gone.ttf");
  const std::wstring linked = PostedText([] { HandleLoadCustomFont(L"LOAD_CUSTOM_FONT:Serif.ttf"); });
  EXPECT_NE(linked.find(L"onCustomFontData('Serif.ttf','/fonts.tavelo/Serif.ttf?v="), std::wstring::npos)
      << WideToUtf8(linked);
  for (const wchar_t* name : {L"없는.ttf", L"gone.ttf"}) {
    const std::wstring missing = PostedText([&] { HandleLoadCustomFont(std::wstring(L"LOAD_CUSTOM_FONT:") + name); });
    EXPECT_NE(missing.find(L"글꼴 파일을 읽지 못했습니다: " + std::wstring(name)), std::wstring::npos)
        << WideToUtf8(missing);
  }
}

// A font or picture the program will not send, too large or not a regular file, is named with the
// reason: on the page once, in the log each time; nothing goes to the page by address for it.
TEST(CustomerCommands, FontsAndPicturesTheProgramWillNotSendAreNamedOnce) {
  enum class Kind { kSparse, kLinkToZero, kLinkToPipe };
  // Each row pairs a file that must be refused with the command that would send it and the exact
  // notice. The size counts for sparse files alone and is shown in megabytes: 70ull << 20 bytes
  // becomes "70.0MB".
  const struct {
    const char* file;  // below the root
    Kind kind;
    uint64_t size;     // of a sparse file
    std::function<void()> handler;
    std::wstring notice;
  } cases[] = {
      {"fonts/big font.ttf", Kind::kSparse, 70ull << 20, [] { HandleLoadCustomFont(L"LOAD_CUSTOM_FONT:big font.ttf"); },
       L"글꼴 파일이 너무 커서 화면에 보내지 않습니다: big font.ttf (70.0MB, 최대 64MB)"},
      {"images/random/big.jpg", Kind::kSparse, 300ull << 20, [] { HandleBgRandomNext(L"BG_RANDOM_NEXT"); },
       L"그림 파일이 너무 커서 화면에 보내지 않습니다: big.jpg (300.0MB, 최대 64MB)"},
      {"fonts/zero.ttf", Kind::kLinkToZero, 0, [] { HandleLoadCustomFont(L"LOAD_CUSTOM_FONT:zero.ttf"); },
       L"글꼴 파일이 일반 파일이 아니라서 화면에 보내지 않습니다: zero.ttf"},
      {"images/random/pipe.jpg", Kind::kLinkToPipe, 0, [] { HandleBgRandomNext(L"BG_RANDOM_NEXT"); },
       L"그림 파일이 일반 파일이 아니라서 화면에 보내지 않습니다: pipe.jpg"},
      {"images/main_bg.jpg", Kind::kLinkToZero, 0, [] { SendBgImages(); },
       L"그림 파일이 일반 파일이 아니라서 화면에 보내지 않습니다: main_bg.jpg"},
  };
  for (const auto& c : cases) {
    TempRoot root;
    const std::filesystem::path file = root.path() / c.file;
    std::filesystem::create_directories(file.parent_path());
    if (c.kind == Kind::kSparse) {
      ASSERT_TRUE(plat::WriteFileAtomic(file, ""));
      // Growing the empty file sets its length without writing its content, so a 300 MB picture
      // costs the test almost no disk space or time.
      std::filesystem::resize_file(file, c.size);
    } else if (c.kind == Kind::kLinkToZero) {
      // /dev/zero reports a size of 0 but can be read without end, so a size limit alone would let
      // it through. The refusal has to come from the kind of file.
      std::filesystem::create_symlink("/dev/zero", file);
    } else {
      // Opening a pipe for reading normally blocks until a writer comes, and none comes here. A
      // handler that simply opened it would hang the test.
      ASSERT_EQ(::mkfifo((root.path() / "pipe").c_str(), 0644), 0);
      std::filesystem::create_symlink(root.path() / "pipe", file);
    }
    const auto got = PostedBy(c.handler);
    EXPECT_TRUE(AnyHas(got, c.notice)) << WideToUtf8(c.notice);
    // ".tavelo/" is part of both the /fonts.tavelo/ and the /images.tavelo/ addresses, so one
    // check serves the font and the picture rows.
    EXPECT_FALSE(AnyHas(got, L".tavelo/")) << c.file;
    // Said once: a second request is refused as well, and only logged.
    const auto again = PostedBy(c.handler);
    EXPECT_FALSE(AnyHas(again, c.notice)) << WideToUtf8(c.notice);
    // Two requests give two log lines, although the page was told at the first one alone.
    EXPECT_EQ(CountIn(Log(root), WideToUtf8(c.notice)), 2u);
    // The script cache is shared state and is read under its mutex. A refused picture must not be
    // kept there for a page that asks later.
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    EXPECT_TRUE(PageHost.RandomBgScript.empty());
  }
}

TEST(CustomerCommands, NumbersAreLimitedAsEachSettingAllows) {
  TempRoot root;
  // The pointer to member names the setting a row's command writes, so one loop can check them
  // all. Out of range does not mean the same everywhere: a lyrics size of 99 is cut to 62, while a
  // lite mode of 5 becomes -1 and a video source of 2 becomes 0. Trailing letters are ignored
  // ("150abc" gives 150).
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
  // Read once after the loop, so the log holds the lines of every row. The graphics line with -1
  // comes from the row that sent -7, which shows that the value kept is logged, not the one sent.
  const std::string log = Log(root);
  EXPECT_NE(log.find(WideToUtf8(L"[LITE] 성능 모드 설정 = 저사양 -> 지금 저사양")), std::string::npos);
  EXPECT_NE(log.find(WideToUtf8(L"[CW] 그래픽 가속 = -1 (-1=자동, 재시작 후 적용)")), std::string::npos);
  EXPECT_NE(log.find(WideToUtf8(L"[CW] 배경 출처 = 외부 입력")), std::string::npos);
  // Settings is global and would carry the last rows' values, such as monitor 2, into tests run
  // later in the same process.
  Settings.customerMonitor = 0;
  Settings.customerVideo = 0;
  Settings.customerVideoSrc = 0;
  Settings.liteMode = -1;
  Settings.gpuForce = -1;
}

TEST(CustomerCommands, CameraLabelIsTakenAsItStands) {
  TempRoot root;
  // The label is all that follows the command's own colon. The leading space, the second colon and
  // both kinds of quotes must survive, so trimming or splitting the message again would break
  // this.
  HandleSetCustomerCam(L"SET_CUSTOMER_CAM: USB: Cam's \"x\"");
  // The label is a string, so it is read and cleared under the settings mutex, unlike the numbers
  // above, which are read with load().
  std::lock_guard lock(AppSettings::Mutex);
  EXPECT_EQ(Settings.customerCamLabel, L" USB: Cam's \"x\"");
  Settings.customerCamLabel.clear();
}

TEST(CustomerCommands, RandomPictureTakesTurnsAndIsKeptForTheCustomerPage) {
  TempRoot root;
  // Returns a copy made while the lock is held. The lock is free again before the next handler
  // runs.
  auto stored = [] {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    return PageHost.RandomBgScript;
  };
  HandleBgRandomNext(L"BG_RANDOM_NEXT");  // no pictures: nothing
  EXPECT_EQ(stored(), L"");
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "a.png", tiny_pictures::Png()));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "b b.jpg", tiny_pictures::Jpeg()));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "random" / "notes.txt", "N"));
  std::wstring last;
  // Six rounds with two usable pictures: as no picture may follow itself, they have to alternate.
  // notes.txt lies in the same folder and would fail the a-or-b check if it were chosen.
  for (int i = 0; i < 6; ++i) {
    const auto posted = PostedBy([] { HandleBgRandomNext(L"BG_RANDOM_NEXT"); });
    const std::wstring script = stored();
    // Exactly one script is posted, and it is the same text as the one kept, so a customer page
    // that takes the kept script shows the same picture.
    ASSERT_EQ(posted, std::vector<std::wstring>{script});
    const bool a = script.find(L"bgRandomOn = 1; onRandomBgApplied('/images.tavelo/random/a.png?v=") != std::wstring::npos;
    const bool b = script.find(L"bgRandomOn = 1; onRandomBgApplied('/images.tavelo/random/b%20b.jpg?v=") != std::wstring::npos;
    EXPECT_TRUE(a || b) << WideToUtf8(script);
    EXPECT_NE(script, last);  // two pictures: never the same one twice in a row
    last = script;
  }
  // Turning random pictures off must also empty the kept script, or a page that takes it later
  // would turn them on again.
  HandleSetBgRandom(L"SET_BG_RANDOM:0");
  EXPECT_EQ(stored(), L"");
}

// A picked picture is copied into the images folder and reaches the pages by its address there.
TEST(CustomerCommands, PickedPicturesGoByTheirAddressInTheImagesFolder) {
  TempRoot root;
  const std::filesystem::path picked = root.path() / "photos" / "Stage Photo.PNG";
  const std::filesystem::path answer = root.path() / "answer.txt";
  const std::string stage = tiny_pictures::Png();
  ASSERT_TRUE(plat::WriteFileAtomic(picked, stage));
  // The file named by TAVELO_TEST_PICK_FILE holds the path that counts as picked, so no chooser
  // has to be operated.
  ASSERT_TRUE(plat::WriteFileAtomic(answer, picked.string() + "\n"));
  setenv("TAVELO_TEST_PICK_FILE", answer.c_str(), 1);
  const struct {
    void (*handler)(const std::wstring&);
    std::wstring call;
  } cases[] = {
      {HandlePickMainImage, L"onMainImagePicked('main_bg.png','/images.tavelo/main_bg.png?v="},
      {HandlePickHeaderImage, L"onHeaderImagePicked('header_bg.png','/images.tavelo/header_bg.png?v="},
  };
  for (const auto& c : cases) {
    const std::wstring sent = PostedText([&] { c.handler(L""); });
    EXPECT_NE(sent.find(c.call), std::wstring::npos) << WideToUtf8(sent);
  }
  unsetenv("TAVELO_TEST_PICK_FILE");
  // The extension is lowered on the way (Stage Photo.PNG becomes main_bg.png), but the bytes must
  // arrive unchanged.
  EXPECT_EQ(plat::ReadFileBytes(root.path() / "images" / "main_bg.png").value_or(""), stage);
}

// A picked picture that cannot become the background (gone after the chooser took it, a copy that
// fails, its name in the images folder taken by a folder) is said in the page's alert with the
// path picked and the cause; the old picture stays and the page is sent no new one.
TEST(CustomerCommands, APictureThatCannotBeTakenIsSaidInTheAlert) {
  TempRoot root;
  const std::filesystem::path picked = root.path() / "고른 그림" / "바다 풍경.JPG";
  const std::filesystem::path answer = root.path() / "answer.txt";
  const std::filesystem::path images = root.path() / "images";
  ASSERT_TRUE(plat::WriteFileAtomic(answer, picked.string() + "\n"));
  const struct {
    const char* what;
    std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> copy;  // null: the real copy
    bool nameTaken;  // "main_bg.jpg" is a folder holding a file
    std::wstring cause;
  } cases[] = {
      {"gone before the copy",
       [](const std::filesystem::path& from, const std::filesystem::path&) {
         // Removes the file and then reports failure. The handler can tell this from the next row,
         // where the copy fails as well but the picked file is still there, and so names another
         // cause.
         std::filesystem::remove(from);
         return false;
       },
       false, L"고른 파일이 없습니다 (그 사이에 옮겨졌거나 지워졌습니다)."},
      {"the copy failed", [](const std::filesystem::path&, const std::filesystem::path&) { return false; }, false,
       L"그림을 images 폴더에 복사하지 못했습니다."},
      {"the name taken", nullptr, true, L"images 폴더에 main_bg.jpg 을(를) 만들지 못했습니다 ("},
  };
  setenv("TAVELO_TEST_PICK_FILE", answer.c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew in each round, because the first case deletes it.
    ASSERT_TRUE(plat::WriteFileAtomic(picked, tiny_pictures::Jpeg()));
    ASSERT_TRUE(plat::WriteFileAtomic(images / "main_bg.gif", "old"));
    if (c.nameTaken) {
      // Puts a folder with a file in it where the copy should go. A folder that is not empty
      // cannot be replaced by renaming a file over it.
      ASSERT_TRUE(plat::WriteFileAtomic(images / "main_bg.jpg" / "inside", "x"));
    }
    SetBackgroundCopyForTest(c.copy);
    // Collects the message ids as well as the texts, since the test must know that an alert came
    // and not a script. The loop is reset first so that nothing left over is counted.
    std::vector<std::pair<uint32_t, std::wstring>> posted;
    plat::ResetMessageLoop();
    plat::SetWindowProcedure([&](plat::WindowMessage& m) { posted.emplace_back(m.id, m.text ? *m.text : L""); });
    HandlePickMainImage(L"PICK_MAIN_IMAGE");
    // Asked for after the command, so that the loop ends once the file checks the command started
    // have been answered.
    QuitOnceFileChecksAnswered();
    plat::RunMessageLoop();
    // The procedure holds a reference to this round's list, so it is taken off before the list
    // goes away.
    plat::SetWindowProcedure(nullptr);
    plat::ResetMessageLoop();
    SetBackgroundCopyForTest(nullptr);

    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].first, WM_PAGE_ALERT);
    const std::wstring said = posted[0].second;
    // Compared by its start, because the last row's cause ends in an open bracket and the system's
    // reason follows.
    EXPECT_TRUE(said.starts_with(L"그림 파일을 가져오지 못했습니다. 예전 그림을 그대로 둡니다.\n\n" + plat::WideFromPath(picked) +
                                 L"\n\n" + c.cause))
        << WideToUtf8(said);
    EXPECT_EQ(plat::ReadFileBytes(images / "main_bg.gif").value_or(""), "old");
    // Nothing but the old picture and, in the last case, the blocking folder may be there: a
    // failed copy leaves no partial file.
    for (const auto& e : std::filesystem::directory_iterator(images))
      EXPECT_TRUE(e.path().filename() == "main_bg.gif" || e.path().filename() == "main_bg.jpg") << e.path();
    std::filesystem::remove_all(images / "main_bg.jpg");
  }
  unsetenv("TAVELO_TEST_PICK_FILE");
}
