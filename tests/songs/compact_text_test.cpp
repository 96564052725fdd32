/*
 * Checks that CompactText holds wide strings as the same UTF-8 that WideToUtf8 yields, and that
 * copies, moves and assignments keep it. The sample texts fall on both sides of the inline limit,
 * so the same checks run against both kinds of storage.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "base/text.h"
#include "songs/compact_text.h"

namespace {

TEST(CompactText, HoldsEveryTextAsItsUtf8) {
  // Up to 7 bytes are held in the object itself, longer text on the heap.
  const std::wstring cases[] = {L"", L"k", L"C/D/A", L"1234567", L"12345678", L"민요", L"아리랑 1",
                                L"진도 아리랑, 긴 소리 \"x\" \\ 'y'\t", std::wstring(5000, L'가'), std::wstring(L"🎤 a\0b", 5)};
  for (const std::wstring& wide : cases) {
    const CompactText text(wide);
    EXPECT_EQ(text.utf8(), WideToUtf8(wide)) << WideToUtf8(wide);
    EXPECT_EQ(text.wide(), wide) << WideToUtf8(wide);
    EXPECT_EQ(text.empty(), wide.empty());
    EXPECT_EQ(CompactText::FromUtf8(WideToUtf8(wide)), text);
    CompactText copy = text, moved = CompactText(wide), assigned = L"old text on the heap";
    // The target already holds 20 characters on the heap, so the assignment must replace heap
    // storage, in the short cases with inline bytes.
    assigned = copy;
    EXPECT_EQ(copy, text);
    EXPECT_EQ(moved, text);
    EXPECT_EQ(assigned, text);
    CompactText taken = std::move(moved);
    EXPECT_EQ(taken, text);
    EXPECT_TRUE(moved.empty());  // NOLINT(bugprone-use-after-move): a moved-from text is empty
  }
  EXPECT_NE(CompactText(L"1234567"), CompactText(L"12345678"));
  EXPECT_NE(CompactText(L"a"), CompactText());
}

TEST(CompactText, KeepsALoneSurrogateAsWideToUtf8Does) {
  // A high surrogate without its partner has no valid UTF-8 form, so this text cannot round-trip
  // like the others.
  const std::wstring lone(1, wchar_t(0xD800));
  EXPECT_EQ(CompactText(lone).utf8(), WideToUtf8(lone));
  EXPECT_EQ(CompactText(lone).wide(), L"\uFFFD");
}

}  // namespace
