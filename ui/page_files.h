#pragma once
// Pictures and fonts reach the pages by address: the page host serves the images and fonts
// folders, and the browser fetches and decodes a file beside the page's main thread, as it does
// for audio and video. A file sent inside a script or as a data address held the page for seconds.
// Window thread; nothing here reads a file, it only looks at it.
#include <cstdint>
#include <string>
#include <string_view>

// Above the largest real font (Noto Serif CJK, 27 MB) and phone photo (12-25 MB): a larger file is
// refused with its name and size.
inline constexpr uint64_t kMaxPageFileBytes = 64ull << 20;

// What became of a file asked for by the pages.
// kNone: missing (a link that leads nowhere too), unreadable or empty; kNotAFile: the name leads to
// something that is not a regular file (a folder, a device, a pipe).
enum class PageFileResult { kOk, kNone, kTooLarge, kNotAFile };
struct PageFileAddress {
  PageFileResult result = PageFileResult::kNone;
  uint64_t size = 0;      // the file's size as found (also of one too large)
  std::wstring address;   // empty unless kOk
};

// The address of a picture below "<root>/images" (a name, or "random/<name>") and of a font of
// "<root>/fonts": "/<host>/<path as URI components>?v=<version>". The version changes with the
// file's size and times, so a file replaced under the same name is fetched again, never taken from
// the browser's cache. A link in these folders is the operator's own and is followed wherever it
// leads; a name that would leave its folder ("..") is kNone.
PageFileAddress PictureAddress(std::wstring_view name);
PageFileAddress FontAddress(std::wstring_view name);

// A name from the page that stays inside its folder: not empty, no folder separator, no "..".
bool IsPlainFileName(std::wstring_view name);

// The operator's words for a file refused for its size: what it is ("글꼴 파일", "그림 파일"),
// its name, its size and the limit.
std::wstring TooLargeForPageText(std::wstring_view what, std::wstring_view name, uint64_t size, uint64_t limit);

// The same for a name that leads to something other than a regular file.
std::wstring NotAFileForPageText(std::wstring_view what, std::wstring_view name);

// Window thread: a file the program would not send (kTooLarge, kNotAFile; nothing for the others).
// The operator is told once per run and file (its name and the reason, in the badge and the log);
// a later refusal of the same file is only logged.
void SayFileRefused(std::wstring_view what, std::wstring_view name, const PageFileAddress& file);
