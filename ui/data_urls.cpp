/*
 * Turns files of the install folder into Base64 data addresses and into the JSON argument text of
 * page calls. A request runs from an install path to a real path, then through a size-limited read
 * to Base64 appended straight to the caller's UTF-8 buffer. AppendDataUrlUtf8 is the core: the
 * wide-text functions convert its result, and the JSON builders let it write between their own
 * quotes. Fonts come by bare name, which is checked before it is joined to the fonts folder.
 * Nothing here keeps state between calls.
 */
#include "ui/data_urls.h"

#include <cwchar>

#include "base/text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Lower-cased extension after the last ".", empty without one.
std::wstring LowerExt(std::wstring_view name) {
  // The search covers the whole path, so a dot in a folder name counts when the file name has
  // none: "a.b/c" gives "b/c", which matches no known type and ends in the caller's default.
  const size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos) return {};
  std::wstring ext(name.substr(dot + 1));
  // Folds ASCII letters only, so the result does not depend on the locale.
  for (auto& c : ext)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  return ext;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The two Base64 characters of every 12-bit value: a 3 MB picture is encoded two characters
// per look-up.
struct Base64Pairs {
  char pair[4096][2];
  constexpr Base64Pairs() : pair() {
    // The upper six bits pick the first character and the lower six the second: 1 gives "AB", 64
    // gives "BA".
    for (int v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
constexpr Base64Pairs kPairs;

// Appends the Base64 text of the bytes to `out` (wide or UTF-8 text), growing it by exactly the
// encoded length plus `spare` characters of capacity for what the caller appends next.
template <typename Text, typename Byte>
void AppendBase64(Text& out, const Byte* data, size_t size, size_t spare = 0) {
  const size_t start = out.size();
  // Each started group of three bytes takes four characters: 0 bytes give 0, 1 to 3 give 4, and 4
  // give 8.
  const size_t encoded = (size + 2) / 3 * 4;
  // Reserving before the resize makes room for the spare characters in the same allocation; the
  // pointer taken below stays valid because the text does not grow again here.
  out.reserve(start + encoded + spare);
  out.resize(start + encoded);
  auto* o = out.data() + start;
  size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // The cast to uint8_t matters where Byte is a signed char: a byte from 0x80 up would otherwise
    // sign-extend and spoil the neighbouring bits. "Man" is 0x4D616E, split into 0x4D6 and 0x16E,
    // which give "TW" and "Fu".
    const uint32_t v = (uint32_t(uint8_t(data[i])) << 16) | (uint32_t(uint8_t(data[i + 1])) << 8) |
                       uint32_t(uint8_t(data[i + 2]));
    const char* hi = kPairs.pair[v >> 12];
    const char* lo = kPairs.pair[v & 4095];
    o[0] = hi[0];
    o[1] = hi[1];
    o[2] = lo[0];
    o[3] = lo[1];
    o += 4;
  }
  const size_t rest = size - i;
  if (rest > 0) {
    // One or two bytes are left, and the absent ones count as zero bits: "M" becomes "TQ==", "Ma"
    // becomes "TWE=".
    uint32_t v = uint32_t(uint8_t(data[i])) << 16;
    if (rest == 2) v |= uint32_t(uint8_t(data[i + 1])) << 8;
    o[0] = kAlphabet[(v >> 18) & 63];
    o[1] = kAlphabet[(v >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    o[3] = '=';
  }
}

template <typename Byte>
std::wstring EncodeBase64(const Byte* data, size_t size) {
  std::wstring out;
  AppendBase64(out, data, size);
  return out;
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(std::wstring_view installPath) {
  const auto real = plat::RealPath(installPath);
  if (real.empty()) return {};
  const auto bytes = plat::ReadFileBytes(real);
  if (!bytes) return {};
  return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

std::wstring Base64Encode(const std::vector<uint8_t>& bytes) { return EncodeBase64(bytes.data(), bytes.size()); }
std::wstring Base64Encode(std::string_view bytes) { return EncodeBase64(bytes.data(), bytes.size()); }

std::wstring ImageMimeFromExt(std::wstring_view path) {
  const std::wstring ext = LowerExt(path);
  if (ext == L"png") return L"image/png";
  if (ext == L"webp") return L"image/webp";
  if (ext == L"gif") return L"image/gif";
  if (ext == L"bmp") return L"image/bmp";
  return L"image/jpeg";
}

std::wstring FontMimeFromExt(std::wstring_view fileName) {
  const std::wstring ext = LowerExt(fileName);
  if (ext == L"otf") return L"font/otf";
  if (ext == L"woff") return L"font/woff";
  if (ext == L"woff2") return L"font/woff2";
  return L"font/ttf";
}

namespace {

// The data address of the file as wide text, empty unless it is there and within `maxBytes`.
std::wstring WideDataUrl(std::wstring_view installPath, std::wstring_view mime, uint64_t maxBytes) {
  std::string utf8;
  // A missing file and one that is too large both come back as empty text; a caller that must tell
  // them apart needs AppendDataUrlUtf8.
  if (AppendDataUrlUtf8(utf8, installPath, mime, maxBytes).result != PageFileResult::kOk) return {};
  return Utf8ToWide(utf8);
}

}  // namespace

std::wstring MakeDataUrl(std::wstring_view installPath) {
  return WideDataUrl(installPath, ImageMimeFromExt(installPath), kMaxPagePictureBytes);
}

PageFileRead AppendDataUrlUtf8(std::string& out, std::wstring_view installPath, std::wstring_view mime,
                               uint64_t maxBytes, size_t spare) {
  PageFileRead read;
  const auto real = plat::RealPath(installPath);
  if (real.empty()) return read;
  const auto bytes = plat::ReadFileBytesUpTo(real, maxBytes, read.size);
  // Tested before the bytes, so an oversized file is reported as kTooLarge with its size and not
  // as kNone. A file of exactly maxBytes passes.
  if (read.size > maxBytes) {
    read.result = PageFileResult::kTooLarge;
    return read;
  }
  if (!bytes || bytes->empty()) return read;
  out += "data:";
  out += WideToUtf8(mime);
  out += ";base64,";
  AppendBase64(out, bytes->data(), bytes->size(), spare);
  read.result = PageFileResult::kOk;
  return read;
}

bool IsPlainFileName(std::wstring_view name) {
  // Two dots are refused anywhere, so "a..b.ttf" fails too, while a single leading dot as in
  // ".a.ttf" passes.
  return !name.empty() && name != L"." && name.find_first_of(L"/\\") == std::wstring_view::npos &&
         name.find(L"..") == std::wstring_view::npos;
}

std::wstring MakeFontDataUrl(std::wstring_view fileName) {
  // A name from the page stays inside the fonts folder.
  if (!IsPlainFileName(fileName)) return {};
  return WideDataUrl(L"<root>/fonts/" + std::wstring(fileName), FontMimeFromExt(fileName), kMaxPageFontBytes);
}

void AppendJsonStringUtf8(std::string& out, std::wstring_view text) {
  out += '"';
  AppendEscapedUtf8(out, text, false);
  out += '"';
}

std::wstring TooLargeForPageText(std::wstring_view what, std::wstring_view name, uint64_t size, uint64_t limit) {
  wchar_t mb[32];
  std::swprintf(mb, 32, L"%.1fMB", static_cast<double>(size) / 1048576.0);
  return std::wstring(what) + L"이 너무 커서 화면에 보내지 않습니다: " + std::wstring(name) + L" (" + mb + L", 최대 " +
         std::to_wstring(limit >> 20) + L"MB)";
}

PageFileRead BuildDataArguments(const std::vector<std::wstring>& texts, std::wstring_view installPath,
                                std::wstring_view mime, uint64_t maxBytes, std::string& json) {
  std::string out = "[";
  for (const std::wstring& text : texts) {
    AppendJsonStringUtf8(out, text);
    out += ',';
  }
  // The data address is written between hand-placed quotes without escaping: Base64 has no quote
  // or backslash, and the mime text must have none either.
  out += '"';
  // The 2 spare characters are the closing quote and bracket added below.
  const PageFileRead read = AppendDataUrlUtf8(out, installPath, mime, maxBytes, 2);
  if (read.result != PageFileResult::kOk) return read;
  out += "\"]";
  // Reached only on success, so a failed read leaves the caller's json as it was.
  json = std::move(out);
  return read;
}

PageFileRead BuildFontDataArguments(std::wstring_view fileName, std::string& json) {
  if (!IsPlainFileName(fileName)) return {};
  const std::wstring name(fileName);
  return BuildDataArguments({name}, L"<root>/fonts/" + name, FontMimeFromExt(name), kMaxPageFontBytes, json);
}
