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
};
struct PictureCheck {
  PictureVerdict verdict = PictureVerdict::kUnknown;
  const char* kind = "";  // "JPEG", "PNG", "BMP", "GIF" or "WebP" as its first bytes say; "" when unknown
};
// JPEG and PNG are decoded (JPEG at an eighth of its size, PNG row by row, so a large picture needs
// little memory); BMP, GIF and WebP are walked through their headers and blocks and must hold the
// data these announce.
PictureCheck CheckPicture(std::string_view bytes);

}  // namespace plat
