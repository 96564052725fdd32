#pragma once
// Files handed to the page as data: addresses ("data:<type>;base64,<bytes>"), since the page
// reaches the install folder only through the media routes. Pure functions of their argument and
// the disk.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The whole file at an install path, or nothing when it cannot be opened or is empty.
std::vector<uint8_t> ReadFileBytes(std::wstring_view installPath);

// Standard Base64 (basic alphabet, "=" padding, no line breaks).
std::wstring Base64Encode(const std::vector<uint8_t>& bytes);
std::wstring Base64Encode(std::string_view bytes);

// The media type of a picture by its extension (after the last ".", any case); JPEG otherwise.
std::wstring ImageMimeFromExt(std::wstring_view path);
// The media type of a font file by its extension; TrueType otherwise.
std::wstring FontMimeFromExt(std::wstring_view fileName);

// Every file handed to the page travels whole through the page's connection, a third larger as
// Base64, and the page decodes it at once: a limit keeps one file from holding the program and
// the page for seconds and from passing what a connection may have unsent (32 MB). Pictures go
// two at a time in the first script; a font goes alone.
inline constexpr uint64_t kMaxPagePictureBytes = 8ull << 20;
inline constexpr uint64_t kMaxPageFontBytes = 16ull << 20;

// What became of a file asked for as a data address.
enum class PageFileResult { kOk, kNone, kTooLarge };  // kNone: missing, unreadable or empty
struct PageFileRead {
  PageFileResult result = PageFileResult::kNone;
  uint64_t size = 0;  // the file's size as found (also of one too large)
};

// "data:<image type>;base64,..." of the picture at the install path, empty when it has no bytes
// or more than kMaxPagePictureBytes.
std::wstring MakeDataUrl(std::wstring_view installPath);
// Appends "data:<mime>;base64,..." of the file at the install path as UTF-8 text to `out`, with
// capacity for `spare` more characters, so that a call around a picture is built in one buffer
// without wide or whole copies. The size is checked before anything is read: a file of more than
// `maxBytes` is not read. Nothing is appended unless the result is kOk.
PageFileRead AppendDataUrlUtf8(std::string& out, std::wstring_view installPath, std::wstring_view mime,
                               uint64_t maxBytes, size_t spare = 0);
// The same for a font file of the fonts folder (name without folder), empty without bytes or
// with more than kMaxPageFontBytes.
std::wstring MakeFontDataUrl(std::wstring_view fileName);
// A name from the page that stays inside its folder: not empty, no folder separator, no "..".
bool IsPlainFileName(std::wstring_view name);

// Appends the text as a JSON string (quoted; characters below U+0020 dropped as in a script).
void AppendJsonStringUtf8(std::string& out, std::wstring_view text);

// The operator's words for a file refused for its size: what it is ("글꼴 파일", "그림 파일"),
// its name, its size and the limit.
std::wstring TooLargeForPageText(std::wstring_view what, std::wstring_view name, uint64_t size, uint64_t limit);

// The arguments of a page call that hands over a file: a JSON array of the texts followed by the
// file's data address, ["<text>",...,"data:<mime>;base64,..."], put into `json` when the result
// is kOk.
PageFileRead BuildDataArguments(const std::vector<std::wstring>& texts, std::wstring_view installPath,
                                std::wstring_view mime, uint64_t maxBytes, std::string& json);
// The arguments of the page's onCustomFontData for a font file of the fonts folder:
// ["<name>","data:<font type>;base64,..."]; nothing for a name that would leave the folder.
PageFileRead BuildFontDataArguments(std::wstring_view fileName, std::string& json);
