#pragma once
// Text of a song-list record held in as little memory as a list of millions of records allows:
// UTF-8, up to 7 bytes inside the object itself, longer text in one heap block with its length
// in front. 8 bytes per text, against the 32 of a std::wstring and its 4 bytes per character.
#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class CompactText {
 public:
  CompactText() noexcept = default;
  // Wide text, kept as WideToUtf8 writes it (a lone surrogate becomes U+FFFD).
  CompactText(std::wstring_view text);  // NOLINT(google-explicit-constructor): it stands for the text
  CompactText(const std::wstring& text) : CompactText(std::wstring_view(text)) {}  // NOLINT
  CompactText(const wchar_t* text) : CompactText(std::wstring_view(text)) {}        // NOLINT
  // UTF-8 as WideToUtf8 writes it (valid, no surrogates), taken as it is.
  static CompactText FromUtf8(std::string_view utf8);

  CompactText(const CompactText& other) { Set(other.utf8()); }
  CompactText(CompactText&& other) noexcept : word_(other.word_) { other.word_ = kEmpty; }
  CompactText& operator=(const CompactText& other) {
    if (this != &other) *this = CompactText(other);
    return *this;
  }
  CompactText& operator=(CompactText&& other) noexcept {
    std::swap(word_, other.word_);
    return *this;
  }
  ~CompactText() { Free(); }

  bool empty() const { return word_ == kEmpty; }
  std::string_view utf8() const;
  std::wstring wide() const;

  friend bool operator==(const CompactText& a, const CompactText& b) { return a.utf8() == b.utf8(); }

 private:
  // Inline text: the lowest byte is (length << 1) | 1, the bytes follow it. Otherwise the word is
  // a pointer (even, as every allocation is aligned) to a 32-bit length and the bytes.
  static_assert(std::endian::native == std::endian::little);
  static constexpr uintptr_t kEmpty = 1;
  static constexpr size_t kInline = sizeof(uintptr_t) - 1;
  void Set(std::string_view utf8);
  void Free();
  uintptr_t word_ = kEmpty;
};
