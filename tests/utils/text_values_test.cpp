// Flags and lists read from text.
#include "vantel_zorvane/utils/text_values.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::utils {
namespace {

TEST(ParseBool, ReadsEveryWordWhateverItsCaseAndSurroundingSpace) {
  // The last entry is wrapped in a no-break space and an ideographic space, so the trimming before
  // the lookup has to know Unicode white space and not just ASCII.
  const std::pair<const char*, bool> cases[] = {{"1", true},     {"true", true},  {" TRUE ", true}, {"Yes", true},
                                                {"on", true},    {"y", true},     {"t", true},      {"0", false},
                                                {"false", false}, {"\tNo\n", false}, {"off", false}, {"n", false},
                                                {"F", false},    {"\u00a0yes\u3000", true}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_bool(text), expected);
    // is_true_word agrees with parse_bool on these words. For text that is no flag the two differ:
    // parse_bool throws, while is_true_word returns false.
    EXPECT_EQ(is_true_word(text), expected);
  }
}

TEST(ParseBool, RefusesTextThatNamesNoFlagWithTheTextInItsMessage) {
  for (const char* text : {"", "  ", "maybe", "2", "truee", "nope"}) {
    SCOPED_TRACE(text);
    try {
      parse_bool(text);
      ADD_FAILURE() << "read a flag";
    } catch (const std::invalid_argument& error) {
      // The text is quoted as it was given, before any trimming: for two spaces the message must
      // contain them between the quotes.
      EXPECT_NE(std::string(error.what()).find("'" + std::string(text) + "'"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(is_true_word(text));
  }
}

TEST(SplitCsv, StripsItemsAndDropsEmptyOnes) {
  // An item of white space alone counts as empty, so "  " gives no items, and " a , b ,, c " gives
  // three because nothing stands between the double commas.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a,b,c", {"a", "b", "c"}}, {" a , b ,, c ", {"a", "b", "c"}}, {"", {}}, {"  ", {}},
      {",,,", {}},                {"one", {"one"}},                  {"é, 日本 ", {"é", "日本"}}};
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(split_csv(text), expected);
  }
}

// Trimming: white space by default, a given set otherwise; the inside and any non-ASCII
// byte stay.
TEST(AsciiTrim, TrimsTheGivenBytesAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view chars;
    std::string_view expected;
  };
  // Trimming stops at the first byte outside the set. In "\t a\r\n" with space, tab and \r the
  // final \n is not in the set, so the \r before it stays as well. An empty set trims nothing.
  const Case cases[] = {
      {"  a b \t", ASCII_SPACE, "a b"},
      {"\v\f\r\n x\n", ASCII_SPACE, "x"},
      {" \t\n ", ASCII_SPACE, ""},
      {"", ASCII_SPACE, ""},
      {"\xc2\xa0x\xc2\xa0", ASCII_SPACE, "\xc2\xa0x\xc2\xa0"},  // a no-break space is not ASCII
      {"\n a \n", " \t", "\n a \n"},
      {"\t a\r\n", " \t\r", "a\r\n"},
      {"xx", "", "xx"},
  };
  for (const auto& [text, chars, expected] : cases) EXPECT_EQ(trim_ascii(text, chars), expected) << text;
  // Holds the function to being usable at compile time, with white space as its default set.
  static_assert(trim_ascii(" a ") == "a");
}

}  // namespace
}  // namespace vantel_zorvane::utils
