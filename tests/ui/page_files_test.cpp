#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/text.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "ui/page_assets.h"
#include "ui/page_files.h"

namespace fs = std::filesystem;

namespace {

// The address up to its version query.
std::wstring PathOf(const PageFileAddress& file) { return file.address.substr(0, file.address.find(L'?')); }

void Sized(const fs::path& file, uint64_t size) {
  ASSERT_TRUE(plat::WriteFileAtomic(file, ""));
  fs::resize_file(file, size);  // sparse: nothing written
}

}  // namespace

TEST(PageFiles, FontListKeepsFontFilesOnly) {
  TempRoot root;
  for (const char* name : {"a.TTF", "b.otf", "c.ttc", "d.woff", "e.woff2", "notes.txt", "noext", "it's.ttf"})
    ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / name, "x"));
  fs::create_directories(root.path() / "fonts" / "dir.ttf");
  const std::wstring list = ListFontFiles();
  for (const wchar_t* kept : {L"'a.TTF'", L"'b.otf'", L"'c.ttc'", L"'d.woff'", L"'e.woff2'", L"'it\\'s.ttf'"})
    EXPECT_NE(list.find(kept), std::wstring::npos) << kept;
  for (const wchar_t* dropped : {L"notes", L"noext", L"dir.ttf"}) EXPECT_EQ(list.find(dropped), std::wstring::npos);
  EXPECT_EQ(list.front(), L'[');
  EXPECT_EQ(list.back(), L']');
}

TEST(PageFiles, FontListOfAMissingFolderIsEmptyAndMakesIt) {
  TempRoot root;
  EXPECT_EQ(ListFontFiles(), L"[]");
  EXPECT_TRUE(fs::is_directory(root.path() / "fonts"));
}

// Real fonts and phone photos load; above 64 MB a file is refused with its size, unread.
TEST(PageFiles, FilesGetAnAddressUpToTheLimit) {
  TempRoot root;
  const struct {
    const char* name;  // in the fonts folder; nullptr: no file
    uint64_t size;
    PageFileResult result;
  } cases[] = {
      {"NotoSansCJK-Regular.ttc", 19484784, PageFileResult::kOk},
      {"NotoSerifCJK-Regular.ttc", 27ull << 20, PageFileResult::kOk},
      {"at.otf", kMaxPageFileBytes, PageFileResult::kOk},
      {"over.ttf", kMaxPageFileBytes + 1, PageFileResult::kTooLarge},
      {"huge.woff2", 300ull << 20, PageFileResult::kTooLarge},
      {"empty.ttf", 0, PageFileResult::kNone},
      {nullptr, 0, PageFileResult::kNone},
  };
  for (const auto& c : cases) {
    const std::string name = c.name ? c.name : "missing.ttf";
    if (c.name) Sized(root.path() / "fonts" / name, c.size);
    const PageFileAddress file = FontAddress(Utf8ToWide(name));
    EXPECT_EQ(file.result, c.result) << name;
    EXPECT_EQ(file.size, c.size) << name;
    if (c.result == PageFileResult::kOk) EXPECT_EQ(PathOf(file), L"/fonts.tavelo/" + Utf8ToWide(name)) << name;
    else EXPECT_EQ(file.address, L"") << name;
  }
  Sized(root.path() / "images" / "random" / "48mp photo.JPG", 25ull << 20);
  const PageFileAddress photo = PictureAddress(L"random/48mp photo.JPG");
  EXPECT_EQ(photo.result, PageFileResult::kOk);
  EXPECT_EQ(PathOf(photo), L"/images.tavelo/random/48mp%20photo.JPG");
}

// Every character but the unreserved ones is percent-encoded as UTF-8, so the address passes the
// page's CSS url() whole and the page host finds the file again.
TEST(PageFiles, NamesAreWrittenAsUriComponents) {
  TempRoot root;
  const struct {
    const char* name;
    const wchar_t* path;
  } cases[] = {
      {"My Font (1).ttf", L"/fonts.tavelo/My%20Font%20%281%29.ttf"},
      {"it's \"x\".otf", L"/fonts.tavelo/it%27s%20%22x%22.otf"},
      {"나눔 고딕.ttf", L"/fonts.tavelo/%EB%82%98%EB%88%94%20%EA%B3%A0%EB%94%95.ttf"},
      {"a+b%c#d?e&f.woff", L"/fonts.tavelo/a%2Bb%25c%23d%3Fe%26f.woff"},
      {"A-Z_a.z~0.TTF", L"/fonts.tavelo/A-Z_a.z~0.TTF"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / c.name, "xy"));
    const PageFileAddress file = FontAddress(Utf8ToWide(c.name));
    ASSERT_EQ(file.result, PageFileResult::kOk) << c.name;
    EXPECT_EQ(PathOf(file), c.path) << c.name;
  }
}

// A link the operator made in the fonts or images folder is followed wherever it leads, and what
// it leads to gets an address when it is a regular file; a name never leaves its folder.
TEST(PageFiles, LinksAreFollowedToRegularFilesOnly) {
  TempRoot root;
  const fs::path images = root.path() / "images", fonts = root.path() / "fonts";
  const fs::path elsewhere = root.path() / "elsewhere";  // outside both folders
  ASSERT_TRUE(plat::WriteFileAtomic(images / "a.png", "A"));
  ASSERT_TRUE(plat::WriteFileAtomic(fonts / "ok.ttf", "F"));
  ASSERT_TRUE(plat::WriteFileAtomic(elsewhere / "photo.jpg", "P"));
  ASSERT_TRUE(plat::WriteFileAtomic(elsewhere / "photos" / "Holiday.JPG", "H"));
  ASSERT_TRUE(plat::WriteFileAtomic(elsewhere / "DejaVuSerif.ttf", "D"));
  ASSERT_EQ(::mkfifo((elsewhere / "pipe").c_str(), 0644), 0);
  fs::create_directories(images / "dir.png");
  fs::create_symlink(elsewhere / "photo.jpg", images / "main_bg.jpg");
  fs::create_symlink(elsewhere / "photos", images / "random");
  fs::create_symlink(images / "a.png", images / "inside.png");
  fs::create_symlink(elsewhere / "DejaVuSerif.ttf", fonts / "DejaVuSerif.ttf");
  const struct {
    const char* name;  // in images/ or fonts/ (by its extension)
    const char* target;  // what it is a link to; nullptr: as made above
    PageFileResult result;
  } cases[] = {
      {"main_bg.jpg", nullptr, PageFileResult::kOk},
      {"random/Holiday.JPG", nullptr, PageFileResult::kOk},
      {"RANDOM/holiday.jpg", nullptr, PageFileResult::kOk},  // names are case-blind, also past a link
      {"inside.png", nullptr, PageFileResult::kOk},
      {"A.PNG", nullptr, PageFileResult::kOk},
      {"DejaVuSerif.ttf", nullptr, PageFileResult::kOk},
      {"dir.png", nullptr, PageFileResult::kNotAFile},
      {"folder.jpg", "elsewhere/photos", PageFileResult::kNotAFile},
      {"zero.jpg", "/dev/zero", PageFileResult::kNotAFile},
      {"pipe.jpg", "elsewhere/pipe", PageFileResult::kNotAFile},
      {"zero.ttf", "/dev/zero", PageFileResult::kNotAFile},
      {"folder.ttf", "elsewhere", PageFileResult::kNotAFile},
      {"broken.jpg", "elsewhere/gone.jpg", PageFileResult::kNone},
      {"broken.ttf", "elsewhere/gone.ttf", PageFileResult::kNone},
      {"../elsewhere/photo.jpg", nullptr, PageFileResult::kNone},
      {"random/../../elsewhere/photo.jpg", nullptr, PageFileResult::kNone},
      {"", nullptr, PageFileResult::kNone},
  };
  for (const auto& c : cases) {
    const std::string name = c.name;
    const bool font = name.size() > 4 && name.substr(name.size() - 4) == ".ttf";
    if (c.target) {
      const fs::path target = c.target[0] == '/' ? fs::path(c.target) : root.path() / c.target;
      fs::create_symlink(target, (font ? fonts : images) / name);
    }
    const PageFileAddress file = font ? FontAddress(Utf8ToWide(name)) : PictureAddress(Utf8ToWide(name));
    EXPECT_EQ(file.result, c.result) << name;
    EXPECT_EQ(file.address.empty(), c.result != PageFileResult::kOk) << name;
  }
  // A font's name is one plain file name.
  for (const wchar_t* bad : {L"../images/a.png", L"..", L".", L"", L"sub/x.ttf", L"a\\b.ttf", L"a..b.ttf"})
    EXPECT_EQ(FontAddress(bad).result, PageFileResult::kNone) << WideToUtf8(bad);
}

// A file replaced under the same name gets another address, so no browser shows the old one.
TEST(PageFiles, TheAddressChangesWithTheFile) {
  TempRoot root;
  const fs::path file = root.path() / "images" / "main_bg.jpg";
  ASSERT_TRUE(plat::WriteFileAtomic(file, "first"));
  const std::wstring first = PictureAddress(L"main_bg.jpg").address;
  EXPECT_EQ(PictureAddress(L"main_bg.jpg").address, first);  // the same file: the same address
  ASSERT_TRUE(plat::WriteFileAtomic(file, "other"));          // same size, put in place by a rename
  const std::wstring second = PictureAddress(L"main_bg.jpg").address;
  EXPECT_NE(second, first);
  {
    std::ofstream grow(file, std::ios::app);
    grow << "!";
  }
  EXPECT_NE(PictureAddress(L"main_bg.jpg").address, second);
  EXPECT_EQ(first.substr(0, first.find(L'?')), second.substr(0, second.find(L'?')));
}

TEST(PageFiles, TheRefusalNamesTheFileAndTheReason) {
  EXPECT_EQ(NotAFileForPageText(L"그림 파일", L"main_bg.jpg"),
            L"그림 파일이 일반 파일이 아니라서 화면에 보내지 않습니다: main_bg.jpg");
  EXPECT_EQ(TooLargeForPageText(L"글꼴 파일", L"큰 글꼴.ttf", 70ull << 20, kMaxPageFileBytes),
            L"글꼴 파일이 너무 커서 화면에 보내지 않습니다: 큰 글꼴.ttf (70.0MB, 최대 64MB)");
  EXPECT_EQ(TooLargeForPageText(L"그림 파일", L"a.jpg", 68157440 + 524288, kMaxPageFileBytes),
            L"그림 파일이 너무 커서 화면에 보내지 않습니다: a.jpg (65.5MB, 최대 64MB)");
}
