// Picks that would make things worse: a picture that is empty, cut, too large for the page or no
// picture at all, picked as the main or top-bar background or lying among the random pictures, a
// video file that is empty, cut or holds no video, and a font that is none. Nothing the operator
// had is replaced by such a file, every answer says truly why, and every file is checked off the
// window thread. The picks go through the page's commands and the program's open-file dialog
// (answered by the test switch) from folders named in Korean with spaces.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <filesystem>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/file_check_thread.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/file_checks_answered.h"
#include "common/temp_root.h"
#include "common/tiny_media.h"
#include "common/tiny_pictures.h"
#include "test_paths.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/paths.h"
#include "posted_scripts.h"
#include "ui/backgrounds.h"
#include "ui/customer_commands.h"
#include "ui/page_commands.h"
#include "ui/page_host.h"

namespace fs = std::filesystem;
namespace tp = tiny_pictures;
namespace tmd = tiny_media;

namespace {

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string PngChunk(std::string_view type, const std::string& data) {
  const std::string typed = std::string(type) + data;
  return tmd::Be(data.size(), 4) + typed + tmd::Be(Crc32(typed), 4);
}

// The start of a PNG whose header says width x height (8-bit colour), with a few data bytes:
// enough for every check that reads its size first.
std::string PngClaiming(uint32_t width, uint32_t height) {
  return "\x89PNG\r\n\x1A\n" + PngChunk("IHDR", tmd::Be(width, 4) + tmd::Be(height, 4) + std::string("\x08\x02\0\0\0", 5)) +
         PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + PngChunk("IEND", "");
}

// A small whole JPEG whose frame header is made to claim width x height.
std::string JpegClaiming(uint32_t width, uint32_t height) {
  std::string jpeg = tp::Jpeg();
  const size_t frame = jpeg.find("\xFF\xC0");
  if (frame == std::string::npos) return {};
  jpeg.replace(frame + 5, 4, tmd::Be(height, 2) + tmd::Be(width, 2));
  return jpeg;
}

void Put(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(plat::WriteFileAtomic(file, bytes));
}

std::string Read(const fs::path& file) { return plat::ReadFileBytes(file).value_or("<missing>"); }

std::wstring All(const std::vector<std::wstring>& posted) {
  std::wstring all;
  for (const auto& p : posted) all += p + L"\n";
  return all;
}

std::wstring LogText(const TempRoot& root) {
  FlushDebugLogQueue();
  return Utf8ToWide(Read(root.path() / "system" / "debug_log.txt"));
}

// The files of a folder with their bytes.
std::vector<std::pair<std::string, std::string>> FolderFiles(const fs::path& folder) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.is_regular_file()) out.emplace_back(e.path().filename().string(), Read(e.path()));
  std::sort(out.begin(), out.end());
  return out;
}

const std::wstring kTooLargeWord =
    L"그림이 너무 큽니다 (40000 x 40000 화소). 화면에 보일 수 있는 그림은 1억 2000만 화소까지입니다.";

class BadPicks : public ::testing::Test {
 protected:
  void SetUp() override {
    Settings = AppSettings{};
    picks_ = plat::PathFromWide(plat::WideFromPath(root_.path()) + L"/고른 그림 모음");
    answer_ = root_.path() / "answer.txt";
    setenv("TAVELO_TEST_PICK_FILE", answer_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVELO_TEST_PICK_FILE");
    Settings = AppSettings{};
  }
  fs::path Picked(const std::wstring& name) { return plat::PathFromWide(plat::WideFromPath(picks_) + L"/" + name); }
  void Pick(const fs::path& file) { Put(answer_, file.string() + "\n"); }

  TempRoot root_;
  fs::path picks_, answer_;
};

TEST(PictureCheck, EveryKindWholeEmptyCutOrNone) {
  using plat::PictureVerdict;
  const std::string cmyk = Read(fs::path(TAVELO_SOURCE_DIR) / "tests/fixtures/pictures/cmyk.jpg");
  const struct {
    const char* what;
    std::string bytes;
    PictureVerdict verdict;
  } cases[] = {
      {"jpeg", tp::Jpeg(), PictureVerdict::kWhole},
      {"png", tp::Png(), PictureVerdict::kWhole},
      {"bmp", tp::Bmp(), PictureVerdict::kWhole},
      {"gif", tp::Gif(), PictureVerdict::kWhole},
      {"webp", tp::Webp(), PictureVerdict::kWhole},
      {"gif without its closing byte", tp::Gif().substr(0, 42), PictureVerdict::kWhole},
      {"empty", "", PictureVerdict::kEmpty},
      {"cut jpeg", tp::Cut(tp::Jpeg()), PictureVerdict::kCut},
      {"cut png", tp::Cut(tp::Png()), PictureVerdict::kCut},
      {"cut bmp", tp::Cut(tp::Bmp()), PictureVerdict::kCut},
      {"bmp without its last pixel byte", tp::Bmp().substr(0, 57), PictureVerdict::kCut},
      {"cut gif", tp::Cut(tp::Gif()), PictureVerdict::kCut},
      {"cut webp", tp::Cut(tp::Webp()), PictureVerdict::kCut},
      {"jpeg start alone", "\xff\xd8\xff", PictureVerdict::kCut},
      {"png signature alone", "\x89PNG\r\n\x1a\n", PictureVerdict::kCut},
      {"text", "this is no picture", PictureVerdict::kUnknown},
      {"png of 40000 x 40000", PngClaiming(40000, 40000), PictureVerdict::kTooLarge},
      {"jpeg claiming 40000 x 40000", JpegClaiming(40000, 40000), PictureVerdict::kTooLarge},
      // A 60-megapixel camera photo is within the limit: this one is refused only for its missing data.
      {"jpeg claiming 9504 x 6336", JpegClaiming(9504, 6336), PictureVerdict::kCut},
      {"png claiming 9504 x 6336", PngClaiming(9504, 6336), PictureVerdict::kCut},
      // 8 x 8 in CMYK, as print work saves photos (made with libjpeg-turbo), whole and cut.
      {"cmyk jpeg", cmyk, PictureVerdict::kWhole},
      {"cut cmyk jpeg", tp::Cut(cmyk), PictureVerdict::kCut},
  };
  for (const auto& c : cases) EXPECT_EQ(static_cast<int>(plat::CheckPicture(c.bytes).verdict), static_cast<int>(c.verdict)) << c.what;
}

TEST_F(BadPicks, ABadPictureNeverReplacesTheMainOrTopBarPicture) {
  const fs::path images = root_.path() / "images";
  Put(images / "main_bg.bmp", tp::Bmp());
  Put(images / "header_bg.png", tp::Png());
  const auto before = FolderFiles(images);
  const struct {
    std::wstring name;
    std::string bytes;
    std::wstring why;
    const char* linkTo = nullptr;  // the pick is a link to this instead
  } cases[] = {
      {L"빈 그림.jpg", "", L"그림 파일이 비어 있습니다 (0바이트)."},
      {L"잘린 사진.jpg", tp::Cut(tp::Jpeg()), L"JPEG 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"잘린 그림.png", tp::Cut(tp::Png()), L"PNG 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"잘린 그림.bmp", tp::Cut(tp::Bmp()), L"BMP 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"반쪽 움짤.gif", tp::Cut(tp::Gif()), L"GIF 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"잘린 그림.webp", tp::Cut(tp::Webp()), L"WebP 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"그림 아님.jpg", "hello, this is text", L"그림 파일(jpg, png, bmp, gif, webp)이 아닙니다."},
      {L"큰 그림.png", PngClaiming(40000, 40000), kTooLargeWord},
      {L"큰 척하는 사진.jpg", JpegClaiming(40000, 40000), kTooLargeWord},
      {L"장치 링크.jpg", "", L"파일은 있지만 일반 파일이 아닙니다 (파이프, 소켓, 장치 같은 특수 파일이거나 그리로 가는 링크).",
       "/dev/zero"},
      {L"폴더 링크.png", "", L"파일이 아니라 폴더입니다.", "/"},
  };
  for (const auto& c : cases) {
    for (const std::wstring command : {L"PICK_MAIN_IMAGE", L"PICK_HEADER_IMAGE"}) {
      SCOPED_TRACE(WideToUtf8(c.name + L" " + command));
      const fs::path picked = Picked(c.name);
      if (c.linkTo) {
        fs::remove(picked);
        fs::create_symlink(c.linkTo, picked);
      } else {
        Put(picked, c.bytes);
      }
      Pick(picked);
      const std::wstring all = All(PostedBy({command}));
      EXPECT_EQ(all.find(L"ImagePicked("), std::wstring::npos) << WideToUtf8(all);
      // The page's alert names the picked file and why, and says the old picture stays.
      EXPECT_NE(all.find(L"그림 파일을 가져오지 못했습니다. 예전 그림을 그대로 둡니다."), std::wstring::npos) << WideToUtf8(all);
      EXPECT_NE(all.find(plat::WideFromPath(picked)), std::wstring::npos) << WideToUtf8(all);
      EXPECT_NE(all.find(c.why), std::wstring::npos) << WideToUtf8(all);
      EXPECT_NE(LogText(root_).find(L"[BG] 그림이 아니어서 쓰지 않음 - 예전 그림을 둡니다: " + plat::WideFromPath(picked) +
                                   L" - " + c.why),
                std::wstring::npos);
      EXPECT_EQ(FolderFiles(images), before);  // byte for byte, and no copy left behind
    }
  }

  // A path longer than a pick can be is named, and logged.
  Put(answer_, "/" + std::string(4095, 'a') + "\n");
  const std::wstring all = All(PostedBy({L"PICK_MAIN_IMAGE"}));
  EXPECT_NE(all.find(L"경로가 너무 깁니다 (4096자). 260자를 넘는 경로의 파일은 열 수 없습니다."), std::wstring::npos)
      << WideToUtf8(all.substr(0, 300));
  EXPECT_NE(LogText(root_).find(L"[BG] 그림 경로가 너무 길어 쓰지 않음 - 예전 그림을 둡니다 (4096자)"), std::wstring::npos);
  EXPECT_EQ(FolderFiles(images), before);

  // Whole pictures of every kind are taken.
  const struct {
    std::wstring name, installed;
    std::string bytes;
  } good[] = {{L"바다 풍경.jpg", L"main_bg.jpg", tp::Jpeg()}, {L"노을 풍경.PNG", L"main_bg.png", tp::Png()},
              {L"옛 그림.bmp", L"main_bg.bmp", tp::Bmp()},     {L"움직이는 그림.gif", L"main_bg.gif", tp::Gif()},
              {L"새 그림.webp", L"main_bg.webp", tp::Webp()}};
  for (const auto& g : good) {
    SCOPED_TRACE(WideToUtf8(g.name));
    Put(Picked(g.name), g.bytes);
    Pick(Picked(g.name));
    const std::wstring posted = All(PostedBy({L"PICK_MAIN_IMAGE"}));
    EXPECT_NE(posted.find(L"onMainImagePicked('" + g.installed + L"'"), std::wstring::npos) << WideToUtf8(posted);
    EXPECT_EQ(Read(plat::PathFromWide(plat::WideFromPath(images) + L"/" + g.installed)), g.bytes);
  }
}

TEST_F(BadPicks, ARandomPictureThatIsNoWholePictureIsPassedOver) {
  const fs::path random = root_.path() / "images" / "random";
  Put(random / "empty.jpg", "");
  Put(random / "cut.gif", tp::Cut(tp::Gif()));
  Put(random / "huge.png", PngClaiming(40000, 40000));
  Put(random / "claims.jpg", JpegClaiming(40000, 40000));
  Put(random / "\xb3\xeb\xb7\xa1.jpg", tp::Jpeg());  // "노래" in CP949
  // With no good picture every file is tried, and each is named with why.
  EXPECT_EQ(All(PostedBy({L"BG_RANDOM_NEXT"})).find(L"onRandomBgApplied("), std::wstring::npos);
  const std::wstring log = LogText(root_);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: empty.jpg - 그림 파일이 비어 있습니다 (0바이트)."), std::wstring::npos);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: cut.gif - GIF 그림의 데이터가 중간에 끊겼거나 손상되었습니다"),
            std::wstring::npos);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: huge.png - " + kTooLargeWord), std::wstring::npos);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: claims.jpg - " + kTooLargeWord), std::wstring::npos);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: 노래.jpg - 파일 이름에 읽을 수 없는 글자가 있어 열 수 없습니다"),
            std::wstring::npos);
  // A good one among them is the one shown, whichever file the draw starts at.
  Put(random / "good.png", tp::Png());
  for (int i = 0; i < 6; ++i) {
    const std::wstring all = All(PostedBy({L"BG_RANDOM_NEXT"}));
    EXPECT_NE(all.find(L"onRandomBgApplied('/images.tavelo/random/good.png?v="), std::wstring::npos) << WideToUtf8(all);
  }
  // Only bad pictures left: the picture shown stays, also for a customer page that opens later.
  std::wstring kept;
  {
    std::lock_guard lock(PageHost.PageScriptCacheMutex);
    kept = PageHost.RandomBgScript;
  }
  fs::remove(random / "good.png");
  EXPECT_EQ(All(PostedBy({L"BG_RANDOM_NEXT"})).find(L"onRandomBgApplied("), std::wstring::npos);
  std::lock_guard lock(PageHost.PageScriptCacheMutex);
  EXPECT_EQ(PageHost.RandomBgScript, kept);
  PageHost.RandomBgScript.clear();  // no later test's customer page gets it
}

TEST_F(BadPicks, AVideoFileThatHoldsNoVideoIsNeverTheBackground) {
  const fs::path video = plat::PathFromWide(plat::WideFromPath(root_.path()) + L"/video");
  const std::string mp4 = tmd::Mp4();
  // A real clip (VP8 in WebM) as the customer page plays it, and the same cut inside a cluster.
  const std::string clip = Read(fs::path(TAVELO_SOURCE_DIR) / "tests/fixtures/video/loop.webm");
  const std::wstring cut = L"동영상 파일이 중간에 끊겼거나 손상되었습니다 (";
  const struct {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> files;
    std::wstring answer;  // in the page's notice or badge
    std::wstring shown;   // the video the customer page gets
    std::string cp949Name = {};  // a whole mp4 besides, named in CP949
  } cases[] = {
      {"empty", {{L"빈 영상.mp4", ""}}, L"손님 화면 배경 동영상으로 쓸 수 없습니다: 빈 영상.mp4 - 동영상 파일이 비어 있습니다 (0바이트).", L""},
      {"text", {{L"글자 파일.webm", "hello"}}, L"글자 파일.webm - 동영상 파일(mp4, m4v, mov, webm)의 내용이 아닙니다", L""},
      {"a cut mp4", {{L"잘린 영상.mp4", tp::Cut(mp4)}}, L"잘린 영상.mp4 - " + cut, L""},
      {"an mp4 of its first 12 bytes", {{L"머리만.mp4", mp4.substr(0, 12)}}, L"머리만.mp4 - " + cut, L""},
      {"an mp4 without a movie", {{L"빈 상자.m4v", tmd::Mp4WithoutMovie()}},
       L"빈 상자.m4v - 동영상 파일에 영상이 없습니다 (영상 정보 moov 와 영상 데이터 mdat 가 함께 있어야 합니다).", L""},
      {"a cut webm", {{L"잘린 영상.webm", tp::Cut(tmd::Webm())}}, L"잘린 영상.webm - " + cut, L""},
      {"a picture named as a video", {{L"사진.mov", tp::Jpeg()}}, L"사진.mov - 동영상 파일(mp4, m4v, mov, webm)의 내용이 아닙니다", L""},
      {"a whole webm", {{L"좋은 영상.webm", tmd::Webm()}}, L"손님 화면 배경 동영상: 좋은 영상.webm", L"좋은 영상.webm"},
      {"a real clip", {{L"반복 영상.webm", clip}}, L"손님 화면 배경 동영상: 반복 영상.webm", L"반복 영상.webm"},
      {"a real clip cut", {{L"잘린 반복 영상.webm", clip.substr(0, 1000)}}, L"잘린 반복 영상.webm - " + cut, L""},
      {"a whole mp4 named in CP949", {},
       L"손님 화면 배경 동영상으로 쓸 수 없습니다: 노래.mp4 - 파일 이름에 읽을 수 없는 글자가 있어 열 수 없습니다 (UTF-8이 아닌 이름", L"",
       "\xb3\xeb\xb7\xa1.mp4"},  // "노래"
      {"a good one beside an empty one",
       {{L"가 빈 영상.mp4", ""}, {L"나 좋은 영상.mp4", mp4}},
       L"손님 화면 배경 동영상: 나 좋은 영상.mp4",
       L"나 좋은 영상.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(video);
    for (const auto& [name, bytes] : c.files) Put(plat::PathFromWide(plat::WideFromPath(video) + L"/" + name), bytes);
    if (!c.cp949Name.empty()) Put(video / c.cp949Name, mp4);
    const std::wstring all = All(PostedBy({L"SET_CUSTOMER_VIDEO:1"}));
    EXPECT_NE(all.find(c.answer), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"initCustomerVideo(1,'" + c.shown + L"'," + (c.shown.empty() ? L"0" : L"1") + L")"),
              std::wstring::npos)
        << WideToUtf8(all);
    EXPECT_EQ(ListPlayableVideos(), c.shown.empty() ? std::vector<std::wstring>{} : std::vector<std::wstring>{c.shown});
  }
  EXPECT_NE(LogText(root_).find(L"[CW] 배경 동영상으로 쓰지 않음: 가 빈 영상.mp4 - 동영상 파일이 비어 있습니다 (0바이트)."),
            std::wstring::npos);
}

TEST_F(BadPicks, AFontThatIsNoWholeFontIsNeverSent) {
  const fs::path fonts = root_.path() / "fonts";
  const struct {
    std::wstring name;
    std::string bytes;
    std::wstring why;  // empty: sent
  } cases[] = {
      {L"빈 글꼴.ttf", "", L"글꼴 파일이 비어 있습니다 (0바이트)."},
      {L"잘린 글꼴.ttf", tp::Cut(tmd::Font()), L"글꼴 파일이 중간에 끊겼거나 손상되었습니다 ("},
      {L"잘린 웹 글꼴.woff", tp::Cut(tmd::Woff()), L"글꼴 파일이 중간에 끊겼거나 손상되었습니다 ("},
      {L"그림 글꼴.otf", tp::Png(), L"글꼴 파일(ttf, otf, ttc, woff, woff2)이 아닙니다."},
      {L"글자 파일.woff2", "just some text, no font", L"글꼴 파일(ttf, otf, ttc, woff, woff2)이 아닙니다."},
      {L"나눔 글꼴.ttf", tmd::Font(), L""},
      {L"웹 글꼴.woff", tmd::Woff(), L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    Put(plat::PathFromWide(plat::WideFromPath(fonts) + L"/" + c.name), c.bytes);
    const std::wstring all = All(PostedBy({L"LOAD_CUSTOM_FONT:" + c.name}));
    if (c.why.empty()) {
      EXPECT_NE(all.find(L"onCustomFontData('" + c.name + L"','/fonts.tavelo/"), std::wstring::npos) << WideToUtf8(all);
      continue;
    }
    EXPECT_EQ(all.find(L"onCustomFontData("), std::wstring::npos) << WideToUtf8(all);
    EXPECT_NE(all.find(L"글꼴 파일을 쓸 수 없습니다. 가사는 기본 글꼴로 보입니다.\n\n" + c.name + L"\n\n" + c.why),
              std::wstring::npos)
        << WideToUtf8(all);
    EXPECT_NE(LogText(root_).find(L"[글꼴] 글꼴 파일을 쓰지 않음: " + c.name + L" - " + c.why), std::wstring::npos);
  }
  // A font the browser still cannot load (its tables hold what the check does not read) is said
  // once, and logged each time the lyrics ask for it.
  const std::wstring why = L"화면이 이 글꼴을 읽지 못했습니다";
  EXPECT_NE(All(PostedBy({L"CUSTOM_FONT_FAILED:웹 글꼴.woff"})).find(L"글꼴 파일을 쓸 수 없습니다. 가사는 기본 글꼴로 보입니다.\n\n웹 글꼴.woff\n\n" + why),
            std::wstring::npos);
  EXPECT_EQ(All(PostedBy({L"CUSTOM_FONT_FAILED:웹 글꼴.woff", L"CUSTOM_FONT_FAILED:../x.ttf"})), L"");
  const std::wstring log = LogText(root_);
  const std::wstring line = L"[글꼴] 글꼴 파일을 쓰지 않음: 웹 글꼴.woff - " + why;
  EXPECT_NE(log.find(line, log.find(line) + 1), std::wstring::npos);
}

// Every route hands its file to the check thread and returns: the window thread is free for the
// next command while a large file is read, and the answer comes once the check is done. A pick
// whose copy is held up shows it: the window's loop runs on while the copy still waits, on
// another thread.
TEST_F(BadPicks, EveryCheckRunsOffTheWindowThread) {
  Put(root_.path() / "images" / "random" / "새 그림.png", tp::Png());
  Put(root_.path() / "fonts" / "글꼴.ttf", tmd::Font());
  Put(root_.path() / "video" / "영상.mp4", tmd::Mp4());
  Put(Picked(L"고른 그림.png"), tp::Png());
  Pick(Picked(L"고른 그림.png"));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> copier;
  SetBackgroundCopyForTest([&](const fs::path& from, const fs::path& to) {
    copier.set_value(std::this_thread::get_id());
    released.wait_for(std::chrono::seconds(20));  // a copy made on the window thread would wait here
    return fs::copy_file(from, to);
  });
  plat::ResetMessageLoop();
  std::vector<std::wstring> posted;
  plat::SetWindowProcedure([&](plat::WindowMessage& m) { posted.push_back(m.text ? *m.text : L""); });
  for (const std::wstring command : {L"PICK_MAIN_IMAGE", L"BG_RANDOM_NEXT", L"LOAD_CUSTOM_FONT:글꼴.ttf", L"SET_CUSTOMER_VIDEO:1"}) {
    const int before = FileChecksPending();
    DispatchPageCommand(command, MainPageCommandStages());
    EXPECT_GT(FileChecksPending(), before) << WideToUtf8(command);
  }
  // The copy is let go once it has begun, from beside the window's loop.
  std::thread::id copiedOn;
  std::thread releaser([&] {
    copiedOn = copier.get_future().get();
    release.set_value();
  });
  QuitOnceFileChecksAnswered();
  plat::RunMessageLoop();
  releaser.join();
  EXPECT_NE(copiedOn, std::this_thread::get_id());
  plat::SetWindowProcedure(nullptr);
  plat::ResetMessageLoop();
  SetBackgroundCopyForTest(nullptr);
  const std::wstring all = All(posted);
  for (const wchar_t* answer : {L"onMainImagePicked('main_bg.png'", L"onRandomBgApplied('/images.tavelo/random/",
                                L"onCustomFontData('글꼴.ttf'", L"initCustomerVideo(1,'영상.mp4',1)"})
    EXPECT_NE(all.find(answer), std::wstring::npos) << WideToUtf8(answer) << "\n" << WideToUtf8(all);
  std::lock_guard lock(PageHost.PageScriptCacheMutex);
  PageHost.RandomBgScript.clear();
}

}  // namespace
