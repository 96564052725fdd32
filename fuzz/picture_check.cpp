// Fuzzes the picture check that stands before a picked picture replaces the background: whatever
// the bytes, the check ends with a verdict, reads nothing outside them and keeps its memory small
// (a JPEG is decoded at an eighth of its size, a PNG one row at a time, and a picture whose header
// claims more pixels than the page may show is not decoded at all). A verdict of a whole, cut or
// too large picture names its kind; bytes that start as no known kind have none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const plat::PictureCheck check = plat::CheckPicture(bytes);
  const bool named = check.kind && check.kind[0] != '\0';
  if (check.verdict == plat::PictureVerdict::kUnknown && named) std::abort();
  if ((check.verdict == plat::PictureVerdict::kWhole || check.verdict == plat::PictureVerdict::kCut ||
       check.verdict == plat::PictureVerdict::kTooLarge) &&
      !named)
    std::abort();
  if (check.verdict == plat::PictureVerdict::kTooLarge &&
      uint64_t{check.width} * check.height <= plat::kMaxPicturePixels)
    std::abort();
  if ((check.verdict == plat::PictureVerdict::kEmpty) != (size == 0)) std::abort();
  return 0;
}
