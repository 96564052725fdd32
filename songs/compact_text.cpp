#include "songs/compact_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "base/text.h"
#include "platform/codepage.h"

CompactText::CompactText(std::wstring_view text) {
  if (!text.empty()) Set(WideToUtf8(text));
}

CompactText CompactText::FromUtf8(std::string_view utf8) {
  CompactText text;
  text.Set(utf8);
  return text;
}

void CompactText::Set(std::string_view utf8) {
  Free();
  if (utf8.empty()) return;
  if (utf8.size() <= kInline) {
    unsigned char bytes[sizeof word_] = {static_cast<unsigned char>(utf8.size() << 1 | 1)};
    std::memcpy(bytes + 1, utf8.data(), utf8.size());
    std::memcpy(&word_, bytes, sizeof word_);
    return;
  }
  // A text comes from one line of a file the readers cap far below 4 GiB; a longer one is cut.
  const uint32_t size = static_cast<uint32_t>(std::min<size_t>(utf8.size(), std::numeric_limits<uint32_t>::max()));
  auto* block = static_cast<char*>(::operator new(sizeof size + size));
  std::memcpy(block, &size, sizeof size);
  std::memcpy(block + sizeof size, utf8.data(), size);
  word_ = reinterpret_cast<uintptr_t>(block);
}

void CompactText::Free() {
  if (!(word_ & 1)) ::operator delete(reinterpret_cast<char*>(word_));
  word_ = kEmpty;
}

std::string_view CompactText::utf8() const {
  if (word_ & 1) {
    const char* bytes = reinterpret_cast<const char*>(&word_);
    return {bytes + 1, size_t(static_cast<unsigned char>(bytes[0]) >> 1)};
  }
  const char* block = reinterpret_cast<const char*>(word_);
  uint32_t size;
  std::memcpy(&size, block, sizeof size);
  return {block + sizeof size, size};
}

std::wstring CompactText::wide() const {
  // The bytes are valid UTF-8 (NULs included) unless FromUtf8 was given other bytes.
  std::wstring out;
  if (empty() || plat::DecodeUtf8StrictInto(utf8(), out)) return out;
  return Utf8ToWide(utf8());
}
