/*
 * Decides whether a video or font file is complete enough to use and returns an operator message,
 * or an empty string when nothing is wrong. The first bytes, not the file name, choose the checker
 * for the container. Videos are walked through small reads that follow the declared sizes, while
 * fonts are checked in memory against their table directory. The helpers keep apart a file that
 * can't be read, one that is cut or damaged, and one that is whole but lacks a required part,
 * since each has its own message.
 */
#include "ui/media_checks.h"

#include <cstdint>
#include <optional>

#include "platform/files.h"
#include "ui/page_files.h"

namespace fs = std::filesystem;

namespace {

// Reads n bytes, most significant first: 00 00 01 10 gives 272. There is no bounds check, so
// callers must make sure that at + n lies inside b, and n may be at most 8.
uint64_t Be(std::string_view b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// No real video has this many boxes or elements at one level; a file that claims more is refused
// rather than walked for ever.
constexpr int kMaxEntries = 1'000'000;

const wchar_t* const kVideoCut = L"동영상 파일이 중간에 끊겼거나 손상되었습니다 (";

std::wstring CutVideo(uint64_t size) { return kVideoCut + std::to_wstring(size) + L"바이트)."; }

// MP4, M4V and MOV: boxes of a 32-bit size (1: a 64-bit size follows the type; 0: to the end of
// what holds it) and a four-letter type. `end` is where the holder ends; `found` is called with each
// box's type, start of content and end.
template <class Found>
std::optional<bool> WalkBoxes(const plat::FilePieces& f, uint64_t at, uint64_t end, Found found) {
  // Gives true when the boxes end exactly at `end`, false when one is malformed or `found` refuses
  // it, and nullopt when a read fails. An empty range counts as whole.
  for (int n = 0; at < end; ++n) {
    if (n > kMaxEntries || end - at < 8) return false;
    // Sixteen bytes cover the longer header form; a shorter result is accepted as long as it holds
    // the header form actually used.
    const std::optional<std::string> h = f.Read(at, 16);
    if (!h) return std::nullopt;
    if (h->size() < 8) return false;
    uint64_t length = Be(*h, 0, 4), head = 8;
    if (length == 1) {
      if (h->size() < 16) return false;
      length = Be(*h, 8, 8);
      head = 16;
    } else if (length == 0) {
      length = end - at;
    }
    // A size below its own header would keep the walk from passing that header. Comparing with end
    // - at, rather than adding, can't overflow on a huge 64-bit size: at 100 with end 150, a
    // length of 60 is refused because 60 > 50.
    if (length < head || length > end - at) return false;
    if (!found(std::string_view(*h).substr(4, 4), at + head, at + length)) return false;
    at += length;
  }
  return true;
}

// Walks the top-level boxes and goes one level down, into moov, to look for a trak. Other boxes
// are stepped over by size, so a large mdat costs no more reads than a small one.
std::wstring Mp4Problem(const plat::FilePieces& f) {
  bool movie = false, data = false, unreadable = false;
  const std::optional<bool> whole = WalkBoxes(f, 0, f.size(), [&](std::string_view type, uint64_t from, uint64_t to) {
    if (type == "mdat") data = true;
    if (type != "moov") return true;
    bool track = false;
    const std::optional<bool> inner = WalkBoxes(f, from, to, [&](std::string_view child, uint64_t, uint64_t) {
      track = track || child == "trak";
      return true;
    });
    // The callback can only answer true or false, so a read failure inside moov is carried out
    // through this flag. The outer walk then ends as false, which is why the flag is tested before
    // the "cut" message is chosen.
    if (!inner) unreadable = true;
    movie = movie || (inner.value_or(false) && track);
    return inner.value_or(false);
  });
  if (!whole || unreadable) return L"동영상 파일을 읽을 수 없습니다.";
  if (!*whole) return CutVideo(f.size());
  if (!movie || !data)
    return L"동영상 파일에 영상이 없습니다 (영상 정보 moov 와 영상 데이터 mdat 가 함께 있어야 합니다).";
  return {};
}

// WebM (EBML): an element is its ID (1 to 4 bytes, marker bits kept) and its size (1 to 8 bytes,
// marker bits dropped; all ones: unknown, to the end of what holds it).
struct Element {
  uint64_t id = 0, contentAt = 0, end = 0;
  bool unknownSize = false;
};

// nullopt means that the element is malformed or doesn't fit before `end`, unless `unreadable` was
// set, which means the read itself failed. Callers must test the flag first. Twelve bytes are the
// largest header accepted here, a 4-byte ID and an 8-byte size.
std::optional<Element> ReadElement(const plat::FilePieces& f, uint64_t at, uint64_t end, bool& unreadable) {
  const std::optional<std::string> h = f.Read(at, 12);
  if (!h) {
    unreadable = true;
    return std::nullopt;
  }
  // Reads one variable-length number and moves pos past it. The place of the first set bit gives
  // the length: 0x82 is one byte with value 2, while 0x40 0x02 is two bytes with the same value. A
  // first byte of 0 leaves length at 9 and is refused.
  auto vint = [&](size_t& pos, int maxBytes, bool keepMarker, bool& allOnes) -> std::optional<uint64_t> {
    if (pos >= h->size()) return std::nullopt;
    const auto first = static_cast<unsigned char>((*h)[pos]);
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    if (length > maxBytes || pos + static_cast<size_t>(length) > h->size()) return std::nullopt;
    uint64_t v = keepMarker ? first : first & (0xFFu >> length);
    // Every value bit must be set for "unknown": 0xFF alone qualifies, and so does 0x01 followed
    // by seven 0xFF bytes, where the first byte has no value bits left.
    allOnes = (first & (0xFFu >> length)) == (0xFFu >> length);
    for (int i = 1; i < length; ++i) {
      const auto byte = static_cast<unsigned char>((*h)[pos + static_cast<size_t>(i)]);
      allOnes = allOnes && byte == 0xFF;
      v = (v << 8) | byte;
    }
    pos += static_cast<size_t>(length);
    return v;
  };
  size_t pos = 0;
  bool ignored = false;
  Element e;
  const std::optional<uint64_t> id = vint(pos, 4, true, ignored);
  const std::optional<uint64_t> size = id ? vint(pos, 8, false, e.unknownSize) : std::nullopt;
  if (!size) return std::nullopt;
  e.id = *id;
  e.contentAt = at + pos;
  // Must come before the subtraction below, which would wrap round if the header itself ran past
  // `end`.
  if (e.contentAt > end) return std::nullopt;
  if (e.unknownSize) {
    e.end = end;
  } else {
    if (*size > end - e.contentAt) return std::nullopt;
    e.end = e.contentAt + *size;
  }
  return e;
}

// Expects the header element at offset 0 and the segment directly after it, then steps through the
// segment's children by their end positions. It looks for the tracks element and at least one
// cluster, and doesn't descend into either.
std::wstring WebmProblem(const plat::FilePieces& f) {
  bool unreadable = false;
  const std::optional<Element> header = ReadElement(f, 0, f.size(), unreadable);
  if (unreadable) return L"동영상 파일을 읽을 수 없습니다.";
  if (!header || header->id != 0x1A45DFA3) return CutVideo(f.size());
  const std::optional<Element> segment = ReadElement(f, header->end, f.size(), unreadable);
  if (unreadable) return L"동영상 파일을 읽을 수 없습니다.";
  if (!segment || segment->id != 0x18538067) return CutVideo(f.size());
  bool tracks = false, cluster = false;
  uint64_t at = segment->contentAt;
  for (int n = 0; at < segment->end; ++n) {
    const std::optional<Element> child = ReadElement(f, at, segment->end, unreadable);
    if (unreadable) return L"동영상 파일을 읽을 수 없습니다.";
    if (!child || n > kMaxEntries) return CutVideo(f.size());
    tracks = tracks || child->id == 0x1654AE6B;
    if (child->id == 0x1F43B675) {
      cluster = true;
      if (child->unknownSize) break;  // a live recording's cluster runs on to the end
    }
    at = child->end;
  }
  if (!tracks || !cluster) return L"동영상 파일에 영상이 없습니다 (트랙 정보와 영상 데이터가 함께 있어야 합니다).";
  return {};
}

// The sfnt table directory at `at`: every table inside the file, the character map and the header
// among them. False when cut; `missing` when whole but without those two.
bool SfntWhole(std::string_view b, uint64_t at, bool& missing) {
  if (at > b.size() || b.size() - at < 12) return false;
  const uint64_t count = Be(b, at + 4, 2);
  // Each table record takes 16 bytes after the 12-byte header, so 10 tables need 160 more. This
  // keeps the record reads below in bounds.
  if (count == 0 || b.size() - at - 12 < count * 16) return false;
  bool cmap = false, head = false;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t record = static_cast<size_t>(at + 12 + i * 16);
    const std::string_view tag = b.substr(record, 4);
    const uint64_t offset = Be(b, record + 8, 4), length = Be(b, record + 12, 4);
    // Offsets are measured from the start of b, not from `at`, which matters for the fonts of a
    // collection.
    if (offset > b.size() || length > b.size() - offset) return false;
    cmap = cmap || tag == "cmap";
    head = head || tag == "head" || tag == "bhed";
  }
  missing = !cmap || !head;
  return true;
}

// Same result rules as SfntWhole, for a 44-byte header and 20-byte records. The length declared at
// byte 8 may be smaller than the file but not larger, and the length tested for each table is its
// stored, compressed one.
bool WoffWhole(std::string_view b, bool& missing) {
  if (b.size() < 44 || Be(b, 8, 4) > b.size()) return false;
  const uint64_t count = Be(b, 12, 2);
  if (count == 0 || b.size() - 44 < count * 20) return false;
  bool cmap = false, head = false;
  for (uint64_t i = 0; i < count; ++i) {
    const size_t record = static_cast<size_t>(44 + i * 20);
    const std::string_view tag = b.substr(record, 4);
    const uint64_t offset = Be(b, record + 4, 4), length = Be(b, record + 8, 4);
    if (offset > b.size() || length > b.size() - offset) return false;
    cmap = cmap || tag == "cmap";
    head = head || tag == "head";
  }
  missing = !cmap || !head;
  return true;
}

// A variable-length number of WOFF2's table directory: 7 bits a byte, at most 5 bytes.
bool Base128(std::string_view b, size_t& at, uint64_t& value) {
  // The top bit of a byte says that another follows: 0x81 0x00 gives 1 * 128 + 0 = 128. Five bytes
  // can carry 35 bits, hence the 32-bit limit below.
  value = 0;
  for (int i = 0; i < 5; ++i) {
    if (at >= b.size()) return false;
    const auto byte = static_cast<unsigned char>(b[at++]);
    // A leading byte that adds only zero bits is an invalid, padded form.
    if (i == 0 && byte == 0x80) return false;
    value = (value << 7) | (byte & 0x7F);
    if (!(byte & 0x80)) return value <= 0xFFFFFFFFu;
  }
  return false;
}

// This directory has records of varying size and no table offsets, because the tables share one
// compressed block. So the records are stepped through one by one, and then the block's declared
// size is compared with the bytes left. Nothing is decompressed.
bool Woff2Whole(std::string_view b, bool& missing) {
  if (b.size() < 48 || Be(b, 8, 4) > b.size()) return false;
  const uint64_t count = Be(b, 12, 2), compressed = Be(b, 20, 4);
  if (count == 0) return false;
  size_t at = 48;
  bool cmap = false, head = false;
  for (uint64_t i = 0; i < count; ++i) {
    if (at >= b.size()) return false;
    const auto flags = static_cast<unsigned char>(b[at++]);
    const unsigned known = flags & 0x3F, transform = flags >> 6;
    std::string_view tag;
    // 63 means that the tag is spelled out in the next four bytes; other values stand for a known
    // tag, and `tag` stays empty.
    if (known == 63) {
      if (b.size() - at < 4) return false;
      tag = b.substr(at, 4);
      at += 4;
    }
    cmap = cmap || known == 0 || tag == "cmap";
    head = head || known == 1 || tag == "head";
    uint64_t length = 0;
    if (!Base128(b, at, length)) return false;
    // A second length follows in opposite cases: for glyf and loca when the transform number is 0,
    // for other tables when it isn't. Getting this wrong would misplace every later record.
    const bool glyphs = known == 10 || known == 11 || tag == "glyf" || tag == "loca";
    if (glyphs ? transform == 0 : transform != 0)
      if (!Base128(b, at, length)) return false;
  }
  if (compressed == 0 || b.size() - at < compressed) return false;
  missing = !cmap || !head;
  return true;
}

}  // namespace

std::wstring VideoFileProblem(const fs::path& real) {
  const plat::FilePieces f(real);
  if (!f.ok()) return L"동영상 파일을 읽을 수 없습니다.";
  if (f.size() == 0) return L"동영상 파일이 비어 있습니다 (0바이트).";
  const std::optional<std::string> head = f.Read(0, 12);
  if (!head) return L"동영상 파일을 읽을 수 없습니다.";
  const std::string_view h = *head;
  // MP4, M4V and MOV open with a box whose type stands at bytes 4 to 7; WebM with the EBML mark.
  if (h.size() >= 8)
    for (const char* box : {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot"})
      if (h.substr(4, 4) == box) return Mp4Problem(f);
  if (h.starts_with("\x1A\x45\xDF\xA3")) return WebmProblem(f);
  return L"동영상 파일(mp4, m4v, mov, webm)의 내용이 아닙니다 (다른 종류의 파일이거나 앞부분이 손상되었습니다).";
}

std::wstring FontBytesProblem(std::string_view b) {
  if (b.empty()) return L"글꼴 파일이 비어 있습니다 (0바이트).";
  bool whole = false, missing = false;
  const std::string_view mark = b.substr(0, 4);
  // The explicit length is needed because the mark starts with a zero byte, where a plain literal
  // would end.
  if (mark == std::string_view("\0\1\0\0", 4) || mark == "OTTO" || mark == "true" || mark == "typ1") {
    whole = SfntWhole(b, 0, missing);
  } else if (mark == "ttcf") {
    // A collection: every font it lists must be whole; the page shows its first.
    const uint64_t fonts = b.size() >= 12 ? Be(b, 8, 4) : 0;
    // fonts > 0 already implies at least 12 bytes, so the subtraction can't wrap. The test also
    // keeps every read of the offset list in bounds: 3 fonts need 12 bytes after the header.
    whole = fonts > 0 && (b.size() - 12) / 4 >= fonts;
    for (uint64_t i = 0; whole && i < fonts; ++i) {
      bool lacks = false;
      whole = SfntWhole(b, Be(b, static_cast<size_t>(12 + i * 4), 4), lacks);
      missing = missing || lacks;
    }
  } else if (mark == "wOFF") {
    whole = WoffWhole(b, missing);
  } else if (mark == "wOF2") {
    whole = Woff2Whole(b, missing);
  } else {
    return L"글꼴 파일(ttf, otf, ttc, woff, woff2)이 아닙니다.";
  }
  // Tested before `missing`, which the checkers set only once they have got through the whole
  // directory.
  if (!whole) return L"글꼴 파일이 중간에 끊겼거나 손상되었습니다 (" + std::to_wstring(b.size()) + L"바이트).";
  if (missing) return L"글꼴 파일에 꼭 있어야 할 표(글자 대응표 cmap, 머리 정보 head)가 없습니다.";
  return {};
}

std::wstring FontFileProblem(const fs::path& real) {
  uint64_t size = 0;
  const std::optional<std::string> bytes = plat::ReadFileBytesUpTo(real, kMaxPageFileBytes, size);
  if (!bytes) return L"글꼴 파일을 읽을 수 없습니다.";
  return FontBytesProblem(*bytes);
}
