/*
 * Checks how files become text a page can take: Base64, media types, data addresses, the font
 * list, and the size limits with their refusal text. The encoder is tested by itself first,
 * against fixed vectors and a second implementation, and the later tests build on it with small
 * files below a TempRoot. The wide helpers answer a refusal with an empty string, while the
 * functions that append or fill a buffer return a result and must leave the buffer as it was.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/temp_root.h"
#include "platform/files.h"
#include "ui/data_urls.h"
#include "ui/page_assets.h"

namespace {

// A second encoder written another way: the bytes as a bit string, cut into groups of six.
std::wstring BitwiseBase64(const std::vector<uint8_t>& bytes) {
  const std::wstring alphabet = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // "f" is 01100110. Filled up to twelve bits it is cut into 011001 and 100000, which are 25 and
  // 32, or "Z" and "g". Two "=" then complete the group of four: "Zg==".
  std::string bits;
  for (uint8_t b : bytes)
    for (int i = 7; i >= 0; --i) bits += ((b >> i) & 1) ? '1' : '0';
  while (bits.size() % 6) bits += '0';
  std::wstring out;
  for (size_t i = 0; i < bits.size(); i += 6) out += alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)];
  while (out.size() % 4) out += L'=';
  return out;
}

}  // namespace

TEST(Base64, KnownVectors) {
  // The lengths cover all three remainders of a division by three, and so no, one or two "=" at
  // the end. The last input is built with its length, since it contains a zero byte, and its high
  // bytes would show an encoder that treats char as signed.
  const struct {
    std::string in;
    std::wstring out;
  } cases[] = {{"", L""},           {"f", L"Zg=="},         {"fo", L"Zm8="},        {"foo", L"Zm9v"},
               {"foob", L"Zm9vYg=="}, {"fooba", L"Zm9vYmE="}, {"foobar", L"Zm9vYmFy"},
               {std::string("\xff\xfe\x00", 3), L"//4A"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
    // The overload for byte vectors must agree with the one for strings.
    EXPECT_EQ(Base64Encode(std::vector<uint8_t>(c.in.begin(), c.in.end())), c.out) << c.in;
  }
}

TEST(Base64, RandomBytesMatchAnIndependentEncoder) {
  // A fixed seed gives the same inputs on each run, so a failure can be repeated. Sizes run from 0
  // to 299, the empty input included.
  std::mt19937 rng(12345);
  for (int round = 0; round < 200; ++round) {
    std::vector<uint8_t> bytes(rng() % 300);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    ASSERT_EQ(Base64Encode(bytes), BitwiseBase64(bytes)) << "size " << bytes.size();
  }
}

TEST(DataUrls, MediaTypesByExtension) {
  // Extensions count in any case of letters. Unknown or absent ones fall back to JPEG for pictures
  // and TTF for fonts, so a name gets an answer from both functions. In "dir.png/file" the dot
  // belongs to the folder and must not be taken for an extension.
  const struct {
    std::wstring name, image, font;
  } cases[] = {
      {L"a.PNG", L"image/png", L"font/ttf"},       {L"a.JPEG", L"image/jpeg", L"font/ttf"},
      {L"noext", L"image/jpeg", L"font/ttf"},      {L"x.webp", L"image/webp", L"font/ttf"},
      {L"x.Gif", L"image/gif", L"font/ttf"},       {L"x.bmp", L"image/bmp", L"font/ttf"},
      {L"f.OTF", L"image/jpeg", L"font/otf"},      {L"f.woff", L"image/jpeg", L"font/woff"},
      {L"f.woff2", L"image/jpeg", L"font/woff2"},  {L"f.TTC", L"image/jpeg", L"font/ttf"},
      {L"dir.png/file", L"image/jpeg", L"font/ttf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageMimeFromExt(c.name), c.image) << c.name;
    EXPECT_EQ(FontMimeFromExt(c.name), c.font) << c.name;
  }
}

TEST(DataUrls, FilesBecomeDataAddressesOrNothing) {
  TempRoot root;
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "a.png", "abc"));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "images" / "empty.jpg", ""));
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / "My Font.otf", "xy"));
  // The drive path leads to the file written below the test's root, as its three bytes "abc" come
  // back as "YWJj".
  EXPECT_EQ(MakeDataUrl(L"C:/tavelo/images/a.png"), L"data:image/png;base64,YWJj");
  // An empty file gives the same answer as a missing one, so a caller gets no address without
  // content.
  EXPECT_EQ(MakeDataUrl(L"C:/tavelo/images/empty.jpg"), L"");
  EXPECT_EQ(MakeDataUrl(L"C:/tavelo/images/missing.jpg"), L"");
  EXPECT_EQ(MakeFontDataUrl(L"My Font.otf"), L"data:font/otf;base64,eHk=");
  // Names from the page stay inside the fonts folder.
  for (const wchar_t* bad : {L"../images/a.png", L"..", L"", L"sub/x.ttf"}) EXPECT_EQ(MakeFontDataUrl(bad), L"") << bad;
  EXPECT_TRUE(ReadFileBytes(L"C:/tavelo/images/empty.jpg").empty());
}

TEST(DataUrls, FontListKeepsFontFilesOnly) {
  TempRoot root;
  for (const char* name : {"a.TTF", "b.otf", "c.ttc", "d.woff", "e.woff2", "notes.txt", "noext", "it's.ttf"})
    ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / name, "x"));
  // A folder whose name ends like a font must not be listed, so the extension alone does not
  // decide.
  std::filesystem::create_directories(root.path() / "fonts" / "dir.ttf");
  // The list is the text of a script array with quoted names, which is why the apostrophe in
  // it's.ttf has to come out escaped.
  const std::wstring list = ListFontFiles();
  for (const wchar_t* kept : {L"'a.TTF'", L"'b.otf'", L"'c.ttc'", L"'d.woff'", L"'e.woff2'", L"'it\\'s.ttf'"})
    EXPECT_NE(list.find(kept), std::wstring::npos) << kept;
  for (const wchar_t* dropped : {L"notes", L"noext", L"dir.ttf"}) EXPECT_EQ(list.find(dropped), std::wstring::npos);
  EXPECT_EQ(list.front(), L'[');
  EXPECT_EQ(list.back(), L']');
}

TEST(DataUrls, FontListOfAMissingFolderIsEmptyAndMakesIt) {
  TempRoot root;
  // This call also creates the folder, which the next check relies on, so the order matters.
  EXPECT_EQ(ListFontFiles(), L"[]");
  EXPECT_TRUE(std::filesystem::is_directory(root.path() / "fonts"));
}

TEST(DataUrls, FilesOverTheirLimitAreRefusedUnread) {
  TempRoot root;
  // Rows lie on both sides of a limit: a file of exactly the limit is taken, one byte more is
  // refused. Empty and missing files are neither and give kNone.
  const struct {
    const char* name;  // in the fonts folder; nullptr: no file
    uint64_t size;
    uint64_t limit;
    PageFileResult result;
  } cases[] = {
      {"at.ttf", kMaxPageFontBytes, kMaxPageFontBytes, PageFileResult::kOk},
      {"over.ttf", kMaxPageFontBytes + 1, kMaxPageFontBytes, PageFileResult::kTooLarge},
      {"big.ttf", 30ull << 20, kMaxPageFontBytes, PageFileResult::kTooLarge},
      {"big.jpg", 60ull << 20, kMaxPagePictureBytes, PageFileResult::kTooLarge},
      {"huge.png", 300ull << 20, kMaxPagePictureBytes, PageFileResult::kTooLarge},
      {"small.png", 4, 3, PageFileResult::kTooLarge},
      {"three.png", 3, 3, PageFileResult::kOk},
      {"empty.png", 0, 3, PageFileResult::kNone},
      {nullptr, 0, 3, PageFileResult::kNone},
  };
  for (const auto& c : cases) {
    const std::string name = c.name ? c.name : "missing.png";
    if (c.name) {
      ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / name, ""));
      std::filesystem::resize_file(root.path() / "fonts" / name, c.size);  // sparse: nothing written
    }
    // Starts with a character already in place, to show that the function appends on success and
    // leaves earlier content alone on refusal.
    std::string out = "[";
    const PageFileRead read = AppendDataUrlUtf8(out, L"<root>/fonts/" + Utf8ToWide(name), L"x/y", c.limit, 2);
    EXPECT_EQ(read.result, c.result) << name;
    // The size is reported for refused files too, which lets a caller name it in the notice.
    EXPECT_EQ(read.size, c.size) << name;
    if (c.result == PageFileResult::kOk) {
      // One character was there before, "data:x/y;base64," has 16, and each started group of three
      // bytes adds four. For three.png that is 1 + 16 + 4 = 21. The grown files hold zero bytes,
      // which is why the content begins with "AAAA".
      EXPECT_EQ(out.size(), 1 + 16 + (c.size + 2) / 3 * 4) << name;
      EXPECT_TRUE(out.starts_with("[data:x/y;base64,AAAA")) << name;
    } else {
      EXPECT_EQ(out, "[") << name;  // nothing appended
    }
  }
  // The wide helpers keep the limits too.
  EXPECT_EQ(MakeFontDataUrl(L"over.ttf"), L"");
  // The path is one the loop above left behind, a 60 MB picture, so an empty answer here means
  // refused and not missing.
  EXPECT_EQ(MakeDataUrl(L"<root>/fonts/big.jpg"), L"");
}

TEST(DataUrls, FontArgumentsAndTheRefusalText) {
  TempRoot root;
  // Both kinds of quotes are in the name. In the JSON text below, the double ones need a backslash
  // and the single ones stay as they are.
  ASSERT_TRUE(plat::WriteFileAtomic(root.path() / "fonts" / "My \"Font\" 'x'.otf", "xy"));
  std::string json;
  PageFileRead read = BuildFontDataArguments(L"My \"Font\" 'x'.otf", json);
  EXPECT_EQ(read.result, PageFileResult::kOk);
  EXPECT_EQ(json, R"(["My \"Font\" 'x'.otf","data:font/otf;base64,eHk="])");
  for (const wchar_t* bad : {L"../images/a.png", L"..", L".", L"", L"sub/x.ttf", L"a\\b.ttf", L"a..b.ttf"}) {
    // Filled beforehand, so that a refused name which cleared or partly wrote the text would be
    // noticed.
    json = "unchanged";
    EXPECT_EQ(BuildFontDataArguments(bad, json).result, PageFileResult::kNone) << WideToUtf8(bad);
    EXPECT_EQ(json, "unchanged");
  }
  EXPECT_EQ(TooLargeForPageText(L"글꼴 파일", L"큰 글꼴.ttf", 30ull << 20, kMaxPageFontBytes),
            L"글꼴 파일이 너무 커서 화면에 보내지 않습니다: 큰 글꼴.ttf (30.0MB, 최대 16MB)");
  // Sizes are shown in units of 1024 x 1024 bytes with one decimal: 8912896 / 1048576 = 8.5. The
  // limit is shown without a decimal.
  EXPECT_EQ(TooLargeForPageText(L"그림 파일", L"a.jpg", 8912896, kMaxPagePictureBytes),
            L"그림 파일이 너무 커서 화면에 보내지 않습니다: a.jpg (8.5MB, 최대 8MB)");
}
