#pragma once
// Small whole videos and fonts in the layouts the program checks (boxes, elements, tables), for
// the tests of video and font picks. They hold no real frames or glyphs: only their structure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tiny_media {

// v big-endian in n bytes; bytes above the eighth are zero.
inline std::string Be(uint64_t v, int n) {
  std::string out;
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>(i < 8 ? (v >> (8 * i)) & 0xFF : 0);
  return out;
}

inline std::string Box(std::string_view type, const std::string& content) {
  return Be(8 + content.size(), 4) + std::string(type) + content;
}

// ftyp, a movie with one track, and its data.
inline std::string Mp4() {
  return Box("ftyp", "isom" + Be(0, 4) + "isommp41") + Box("moov", Box("mvhd", std::string(20, '\0')) + Box("trak", "")) +
         Box("mdat", std::string(64, '\x11'));
}
// Only the boxes that hold no movie: a file type and some data.
inline std::string Mp4WithoutMovie() { return Box("ftyp", "isom" + Be(0, 4)) + Box("mdat", std::string(64, '\x11')); }

// An element with a one-byte size.
inline std::string Element(uint64_t id, int idBytes, const std::string& content) {
  return Be(id, idBytes) + static_cast<char>(0x80 | content.size()) + content;
}
// The EBML header, then a segment with its tracks and a cluster.
inline std::string Webm() {
  return Element(0x1A45DFA3, 4, Element(0x4282, 2, "webm")) +
         Element(0x18538067, 4, Element(0x1654AE6B, 4, "") + Element(0x1F43B675, 4, std::string(16, '\x22')));
}

// A TrueType font: its table directory and the character map, header and glyph tables.
inline std::string Font() {
  const std::vector<std::string> tags = {"cmap", "glyf", "head"};
  std::string out = std::string("\0\1\0\0", 4) + Be(tags.size(), 2) + Be(0, 6);
  size_t at = 12 + tags.size() * 16;
  for (const auto& tag : tags) out += tag + Be(0, 4) + Be(at, 4) + Be(8, 4), at += 8;
  for (size_t i = 0; i < tags.size(); ++i) out += std::string(8, '\x33');
  return out;
}
// The same tables as WOFF: header, directory and (uncompressed) tables.
inline std::string Woff() {
  const std::vector<std::string> tags = {"cmap", "glyf", "head"};
  const size_t size = 44 + tags.size() * 20 + tags.size() * 8;
  std::string out = "wOFF" + std::string("\0\1\0\0", 4) + Be(size, 4) + Be(tags.size(), 2) + Be(0, 2) + Be(0, 28);
  size_t at = 44 + tags.size() * 20;
  for (const auto& tag : tags) out += tag + Be(at, 4) + Be(8, 4) + Be(8, 4) + Be(0, 4), at += 8;
  for (size_t i = 0; i < tags.size(); ++i) out += std::string(8, '\x33');
  return out;
}

}  // namespace tiny_media
