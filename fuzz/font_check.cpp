// Fuzzes the font check that stands before a lyric font reaches the page: whatever the bytes, the
// check ends with an answer and reads nothing outside them; no bytes are always refused, and bytes
// that start as no font kind are refused as such.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ui/media_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::wstring problem = FontBytesProblem(bytes);
  if (size == 0 && problem.empty()) std::abort();
  const std::string_view mark = bytes.substr(0, 4);
  const bool fontMark = mark == std::string_view("\0\1\0\0", 4) || mark == "OTTO" || mark == "true" || mark == "typ1" ||
                        mark == "ttcf" || mark == "wOFF" || mark == "wOF2";
  if (!fontMark && problem.empty()) std::abort();
  return 0;
}
