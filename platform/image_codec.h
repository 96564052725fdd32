#pragma once
// JPEG and PNG in memory for the remote-support screen stream (libturbojpeg, libpng), and the check
// of a picture file of any kind the page shows.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Encodes 24-bit rows (blue, green, red; `rowBytes` apart, top row first) as PNG, or as JPEG with
// 4:4:4 sampling at `quality` (1..100). False and no bytes when any step fails.
bool EncodeImage(const uint8_t* rows, int rowBytes, int width, int height, bool png, int quality, std::string* out);

// Decodes one JPEG or PNG file into 24-bit rows (blue, green, red, width × 3 bytes apart). False
// for anything else.
bool DecodeImage(std::string_view bytes, int* width, int* height, std::vector<uint8_t>* bgr);

// What a picture file's bytes hold, as a browser would show them.
enum class PictureVerdict {
  kWhole,    // a picture of its kind with all the data it needs
  kEmpty,    // no bytes at all
  kUnknown,  // none of the kinds below by its first bytes
  kCut,      // its kind's start, but its data ends early or does not decode
  kTooLarge, // more pixels than kMaxPicturePixels (width and height say how many); nothing decoded
};
// The most pixels a picture the page shows may have. The browser gives up on (or stalls over) a
// picture whose decoded rows would take gigabytes; the largest camera photos (100 megapixels)
// stay well below, as do long panoramas.
inline constexpr uint64_t kMaxPicturePixels = 120'000'000;
struct PictureCheck {
  PictureVerdict verdict = PictureVerdict::kUnknown;
  const char* kind = "";  // "JPEG", "PNG", "BMP", "GIF" or "WebP" as its first bytes say; "" when unknown
  uint32_t width = 0, height = 0;  // as its header says, once read (0 before)
};
// Every picture's size is read from its header first, and one above kMaxPicturePixels is refused
// before any decoding. JPEG and PNG are then decoded (JPEG at an eighth of its size, PNG row by
// row, so a large picture needs little memory and time bounded by its pixels); BMP, GIF and WebP
// are walked through their headers and blocks and must hold the data these announce. Not for the
// window thread: a large picture takes a second or more.
PictureCheck CheckPicture(std::string_view bytes);

}  // namespace plat
