#include "ui/page_files.h"

#include <cwchar>
#include <set>
#include <system_error>
#include <utility>

#include "base/debug_log.h"
#include "base/page_script.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/page_server.h"
#include "platform/paths.h"
#include "ui/page_host.h"

namespace {

// The UTF-8 bytes of a path below a media folder as the page writes an address: every byte but
// the unreserved ones percent-encoded, "/" kept between components.
std::wstring EncodeMediaPath(std::wstring_view path) {
  static const char hex[] = "0123456789ABCDEF";
  std::wstring out;
  for (unsigned char c : WideToUtf8(path)) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<wchar_t>(c);
    } else {
      out += L'%';
      out += static_cast<wchar_t>(hex[c >> 4]);
      out += static_cast<wchar_t>(hex[c & 15]);
    }
  }
  return out;
}

std::wstring Hex(uint64_t v) {
  wchar_t buf[24];
  std::swprintf(buf, 24, L"%llx", static_cast<unsigned long long>(v));
  return buf;
}

// The file `name` below the install folder `folder`, as the page host serves it at `host`.
PageFileAddress AddressOf(std::wstring_view host, std::wstring_view folder, std::wstring_view name) {
  PageFileAddress file;
  const std::filesystem::path realFolder = plat::RealPath(folder);
  if (realFolder.empty() || name.empty()) return file;
  // The page host's own checks: the name stays inside the folder (a link there is followed) and
  // what it leads to is a regular file.
  const std::filesystem::path real = plat::ResolvePageMediaFile(realFolder, WideToUtf8(name));
  if (real.empty()) return file;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(real, ec)) {
    if (!ec) file.result = PageFileResult::kNotAFile;  // a folder, a device, a pipe
    return file;
  }
  const auto stamp = plat::StatFile(real);
  if (!stamp || stamp->size == 0) return file;
  file.size = stamp->size;
  if (stamp->size > kMaxPageFileBytes) {
    file.result = PageFileResult::kTooLarge;
    return file;
  }
  if (!plat::CanReadFile(real)) return file;  // the page host could not open it either
  file.result = PageFileResult::kOk;
  file.address = L"/" + std::wstring(host) + L"/" + EncodeMediaPath(name) + L"?v=" + Hex(stamp->size) + L"-" +
                 Hex(static_cast<uint64_t>(stamp->mtimeNs)) + L"-" + Hex(static_cast<uint64_t>(stamp->ctimeNs)) +
                 L"-" + Hex(stamp->fileId);
  return file;
}

}  // namespace

PageFileAddress PictureAddress(std::wstring_view name) { return AddressOf(kImagesHostName, L"<root>/images", name); }

PageFileAddress FontAddress(std::wstring_view name) {
  if (!IsPlainFileName(name)) return {};
  return AddressOf(kFontsHostName, L"<root>/fonts", name);
}

bool IsPlainFileName(std::wstring_view name) {
  return !name.empty() && name != L"." && name.find_first_of(L"/\\") == std::wstring_view::npos &&
         name.find(L"..") == std::wstring_view::npos;
}

std::wstring TooLargeForPageText(std::wstring_view what, std::wstring_view name, uint64_t size, uint64_t limit) {
  wchar_t mb[32];
  std::swprintf(mb, 32, L"%.1fMB", static_cast<double>(size) / 1048576.0);
  return std::wstring(what) + L"이 너무 커서 화면에 보내지 않습니다: " + std::wstring(name) + L" (" + mb + L", 최대 " +
         std::to_wstring(limit >> 20) + L"MB)";
}

std::wstring NotAFileForPageText(std::wstring_view what, std::wstring_view name) {
  return std::wstring(what) + L"이 일반 파일이 아니라서 화면에 보내지 않습니다: " + std::wstring(name);
}

void SayFileRefused(std::wstring_view what, std::wstring_view name, const PageFileAddress& file) {
  std::wstring text;
  if (file.result == PageFileResult::kTooLarge) text = TooLargeForPageText(what, name, file.size, kMaxPageFileBytes);
  else if (file.result == PageFileResult::kNotAFile) text = NotAFileForPageText(what, name);
  else return;
  static std::set<std::wstring> told;  // window thread
  if (told.insert(text).second) ShowPageNotice(text);
  else DebugLog(text);
}
