#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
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

// Only what the page host would serve gets an address: no way out of the folder, no link out,
// nothing but regular files.
TEST(PageFiles, OnlyFilesInsideTheirFolderGetAnAddress) {
  TempRoot root;
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "a.png", "A"));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "secret.png", "S"));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / "ok.ttf", "F"));
  fs::create_symlink(root.path() / "secret.png", root.path() / "images" / "link.png");
  fs::create_symlink(root.path() / "images" / "a.png", root.path() / "images" / "inside.png");
  fs::create_directories(root.path() / "images" / "dir.png");
  for (const wchar_t* bad : {L"../secret.png", L"link.png", L"dir.png", L"", L"random/../../secret.png"})
    EXPECT_EQ(PictureAddress(bad).result, PageFileResult::kNone) << WideToUtf8(bad);
  EXPECT_EQ(PictureAddress(L"inside.png").result, PageFileResult::kOk);
  EXPECT_EQ(PictureAddress(L"A.PNG").result, PageFileResult::kOk);  // names are case-blind
  for (const wchar_t* bad : {L"../images/a.png", L"..", L".", L"", L"sub/x.ttf", L"a\\b.ttf", L"a..b.ttf"})
    EXPECT_EQ(FontAddress(bad).result, PageFileResult::kNone) << WideToUtf8(bad);
  EXPECT_EQ(FontAddress(L"ok.ttf").result, PageFileResult::kOk);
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

TEST(PageFiles, TheRefusalNamesTheFileAndItsSize) {
  EXPECT_EQ(TooLargeForPageText(L"글꼴 파일", L"큰 글꼴.ttf", 70ull << 20, kMaxPageFileBytes),
            L"글꼴 파일이 너무 커서 화면에 보내지 않습니다: 큰 글꼴.ttf (70.0MB, 최대 64MB)");
  EXPECT_EQ(TooLargeForPageText(L"그림 파일", L"a.jpg", 68157440 + 524288, kMaxPageFileBytes),
            L"그림 파일이 너무 커서 화면에 보내지 않습니다: a.jpg (65.5MB, 최대 64MB)");
}
