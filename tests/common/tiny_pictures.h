#pragma once
// Small whole pictures of every kind the page shows, for the tests of picture checks and picks.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image_codec.h"

namespace tiny_pictures {

// 4 x 3 pixels of a colour ramp, encoded by the program's own encoder.
inline std::string Encoded(bool png) {
  std::vector<uint8_t> rows(4 * 3 * 3);
  for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 20);
  std::string out;
  plat::EncodeImage(rows.data(), 4 * 3, 4, 3, png, 90, &out);
  return out;
}

inline std::string Jpeg() { return Encoded(false); }
inline std::string Png() { return Encoded(true); }

// 1 x 1, 24 bits, one row of 4 bytes.
inline std::string Bmp() {
  std::string b = "BM";
  auto le = [&b](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) b += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(58, 4), le(0, 4), le(54, 4);                    // file size, reserved, pixel data offset
  le(40, 4), le(1, 4), le(1, 4), le(1, 2), le(24, 2);  // header size, width, height, planes, bits
  le(0, 4), le(4, 4), le(2835, 4), le(2835, 4), le(0, 4), le(0, 4);
  b += std::string("\x20\x40\x80\x00", 4);
  return b;
}

// 1 x 1 with a global colour table and a graphic control extension.
inline std::string Gif() {
  return std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff"
                     "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                     43);
}

// 1 x 1 lossless.
inline std::string Webp() {
  return std::string("RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00",
                     34);
}

// The first half of a picture: its start is right, its data ends early.
inline std::string Cut(const std::string& whole) { return whole.substr(0, whole.size() / 2); }

}  // namespace tiny_pictures
