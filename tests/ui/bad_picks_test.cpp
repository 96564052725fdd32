// Picks that would make things worse: a picture that is empty, cut or no picture at all, picked
// as the main or top-bar background or lying among the random pictures, and a video file that is
// empty or holds no video. Nothing the operator had is replaced by such a file, and every answer
// says truly why. The picks go through the page's commands and the program's open-file dialog
// (answered by the test switch) from folders named in Korean with spaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/debug_log.h"
#include "base/settings/app_settings.h"
#include "base/text.h"
#include "common/temp_root.h"
#include "common/tiny_pictures.h"
#include "platform/files.h"
#include "platform/image_codec.h"
#include "platform/paths.h"
#include "posted_scripts.h"
#include "ui/backgrounds.h"
#include "ui/page_host.h"

namespace fs = std::filesystem;
namespace tp = tiny_pictures;

namespace {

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
  };
  for (const auto& c : cases) EXPECT_EQ(plat::CheckPicture(c.bytes).verdict, c.verdict) << c.what;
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
  } cases[] = {
      {L"빈 그림.jpg", "", L"그림 파일이 비어 있습니다 (0바이트)."},
      {L"잘린 사진.jpg", tp::Cut(tp::Jpeg()), L"JPEG 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"잘린 그림.png", tp::Cut(tp::Png()), L"PNG 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"잘린 그림.bmp", tp::Cut(tp::Bmp()), L"BMP 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"반쪽 움짤.gif", tp::Cut(tp::Gif()), L"GIF 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"잘린 그림.webp", tp::Cut(tp::Webp()), L"WebP 그림의 데이터가 중간에 끊겼거나 손상되었습니다"},
      {L"그림 아님.jpg", "hello, this is text", L"그림 파일(jpg, png, bmp, gif, webp)이 아닙니다."},
  };
  for (const auto& c : cases) {
    for (const std::wstring command : {L"PICK_MAIN_IMAGE", L"PICK_HEADER_IMAGE"}) {
      SCOPED_TRACE(WideToUtf8(c.name + L" " + command));
      const fs::path picked = Picked(c.name);
      Put(picked, c.bytes);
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
  Put(random / "good.png", tp::Png());
  Put(random / "empty.jpg", "");
  Put(random / "cut.gif", tp::Cut(tp::Gif()));
  for (int i = 0; i < 6; ++i) {
    const std::wstring all = All(PostedBy({L"BG_RANDOM_NEXT"}));
    EXPECT_NE(all.find(L"onRandomBgApplied('/images.tavelo/random/good.png?v="), std::wstring::npos) << WideToUtf8(all);
  }
  const std::wstring log = LogText(root_);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: empty.jpg - 그림 파일이 비어 있습니다 (0바이트)."), std::wstring::npos);
  EXPECT_NE(log.find(L"랜덤 바탕 그림을 쓰지 않습니다: cut.gif - GIF 그림의 데이터가 중간에 끊겼거나 손상되었습니다"),
            std::wstring::npos);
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
  const std::string mp4 = std::string("\0\0\0\x18" "ftypisom\0\0\0\0isommp41", 24);
  const struct {
    const char* what;
    std::vector<std::pair<std::wstring, std::string>> files;
    std::wstring answer;  // in the page's notice or badge
    std::wstring shown;   // the video the customer page gets
  } cases[] = {
      {"empty", {{L"빈 영상.mp4", ""}}, L"손님 화면 배경 동영상으로 쓸 수 없습니다: 빈 영상.mp4 - 동영상 파일이 비어 있습니다 (0바이트).", L""},
      {"text", {{L"글자 파일.webm", "hello"}}, L"글자 파일.webm - 동영상 파일(mp4, m4v, mov, webm)의 내용이 아닙니다", L""},
      {"a good one beside an empty one",
       {{L"가 빈 영상.mp4", ""}, {L"나 좋은 영상.mp4", mp4}},
       L"손님 화면 배경 동영상: 나 좋은 영상.mp4",
       L"나 좋은 영상.mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(video);
    for (const auto& [name, bytes] : c.files) Put(plat::PathFromWide(plat::WideFromPath(video) + L"/" + name), bytes);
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

}  // namespace
