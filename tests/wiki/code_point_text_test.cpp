/*
 * Checks the white-space predicate against chosen code points and against the Python-style one in
 * utils, then checks that a text indexed by code points still returns its original bytes,
 * malformed ones included.
 */
#include "vantel_zorvane/wiki/records/code_point_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::wiki {
namespace {

TEST(CodePointText, WhiteSpaceIsTheUnicodeSeparatorSet) {
  for (const char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', char32_t{0x1C}, char32_t{0x1D}, char32_t{0x1E},
                           char32_t{0x1F}, char32_t{0x85}, char32_t{0xA0}, char32_t{0x1680}, char32_t{0x2000},
                           char32_t{0x200A}, char32_t{0x2028}, char32_t{0x2029}, char32_t{0x202F}, char32_t{0x205F},
                           char32_t{0x3000}}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (const char32_t c : {U'a', U'#', char32_t{0}, char32_t{0x08}, char32_t{0x7F}, char32_t{0x180E}, char32_t{0x200B},
                           char32_t{0xFEFF}, char32_t{0xFFFD}}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // The same set as Python's str.isspace, over every code point.
  std::vector<char32_t> differ;
  // Differences are collected rather than asserted one by one, so a failure prints the whole list
  // of disagreeing code points once.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c) != utils::is_space(c)) differ.push_back(c);
  }
  EXPECT_EQ(differ, std::vector<char32_t>{});
}

TEST(CodePointText, SlicesTheOriginalBytesByCodePoints) {
  // The five code points start at bytes 0, 1, 3, 4 and 8 of nine. The lone 0xFF counts as one and
  // reads as U+FFFD, yet a slice keeps the raw byte.
  const std::string bytes = "a\u00e9\xFF\U0001F600z";
  const CodePointText text(bytes);
  ASSERT_EQ(text.size(), 5u);
  EXPECT_EQ(text[1], U'\u00e9');
  EXPECT_EQ(text[2], U'\uFFFD');
  EXPECT_EQ(text.byte_at(3), 4u);
  // A position past the end maps to the byte length, which fits slice(3, 99) running to the end.
  EXPECT_EQ(text.byte_at(99), bytes.size());
  EXPECT_EQ(text.slice(1, 3), "\u00e9\xFF");
  EXPECT_EQ(text.slice(3, 99), "\U0001F600z");
  EXPECT_EQ(text.slice(4, 2), "");
  EXPECT_EQ(CodePointText("\xE2\x82").size(), utils::code_point_length("\xE2\x82"));
}

}  // namespace
}  // namespace vantel_zorvane::wiki
