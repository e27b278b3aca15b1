/*
 * Pins down the written form of a wiki citation, a path and a line or line range in square
 * brackets, and the key it is compared by. Text goes through find_citations, whose matches carry a
 * key plus code point and byte offsets, while stored JSON goes through stored_citation_key, and
 * both routes must give equal keys for the same place. Keys hold forward slashes, a single line
 * has equal start and end, and 0 to 0 stands for the whole file.
 */
#include "vantel_zorvane/wiki/anchors/citation_form.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

struct FormCase {
  std::string label;
  std::string text;
  std::vector<CitationKey> expected;
};

// Drops the offsets of each match, so the tables compare keys alone, in the order found.
std::vector<CitationKey> keys_in(const std::string& text) {
  std::vector<CitationKey> keys;
  for (const CitationMatch& match : find_citations(text)) keys.push_back(match.key);
  return keys;
}

TEST(CitationForm, ReadsTheCitationsOfProse) {
  const std::vector<FormCase> cases = {
      {"a range", "x [src/a.py:L7-L9] y", {{"src/a.py", 7, 9}}},
      {"one line", "[src/a.py:L7]", {{"src/a.py", 7, 7}}},
      {"the whole file", "[README.md:L0]", {{"README.md", 0, 0}}},
      {"backslashes become slashes", "[src\\a.py:L3]", {{"src/a.py", 3, 3}}},
      {"several, left to right", "[a:L1][b:L2-L3] [c d.txt:L4]", {{"a", 1, 1}, {"b", 2, 3}, {"c d.txt", 4, 4}}},
      {"a colon in the path", "[a:b.py:L5]", {{"a:b.py", 5, 5}}},
      {"a link text is not a citation", "[see here](a.py) [a.py] [a.py:7] [a.py:Lx]", {}},
      {"no line break inside", "[a.py\n:L1]", {}},
      {"a line past nine digits is not read", "[a.py:L1234567890]", {}},
      {"Unicode digits are not lines", "[a.py:L\u0663]", {}},
      {"the innermost bracket", "[x [a.py:L2]]", {{"a.py", 2, 2}}},
  };
  for (const FormCase& c : cases) {
    EXPECT_EQ(keys_in(c.text), c.expected) << c.label;
  }
}

TEST(CitationForm, GivesOffsetsInCodePointsWithinASlice) {
  // Each é is one code point but two bytes. The second citation therefore starts at code point 15
  // but byte 18, which is why start and byte_start are checked apart.
  const std::string text = "\u00e9 [a.py:L1] \u00e9\u00e9 [b.py:L2-L3]";
  const std::vector<CitationMatch> all = find_citations(text);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].start, 2u);
  EXPECT_EQ(all[0].end, 11u);
  EXPECT_EQ(all[1].start, 15u);
  EXPECT_EQ(all[1].end, 27u);
  EXPECT_EQ(text.substr(all[1].byte_start, all[1].byte_end - all[1].byte_start), "[b.py:L2-L3]");
  // Only citations wholly inside the slice count.
  EXPECT_EQ(find_citations(text, 3).size(), 1u);
  // The second citation ends at 27, exclusive. An end of 26 cuts its closing bracket, so only the
  // first counts.
  EXPECT_EQ(find_citations(text, 0, 26).size(), 1u);
  EXPECT_EQ(find_citations(text, 0, 27).size(), 2u);
  EXPECT_EQ(find_citations(text, 12, 12).size(), 0u);
}

TEST(CitationForm, WritesAndRemovesCitations) {
  EXPECT_EQ(format_citation("src/a.py", 7, 9), "[src/a.py:L7-L9]");
  EXPECT_EQ(format_citation("src/a.py", 7, 7), "[src/a.py:L7]");
  EXPECT_EQ(keys_in(format_citation("a\\b.py", 3, 4)), (std::vector<CitationKey>{{"a/b.py", 3, 4}}));
  // Only the brackets go; the spaces around them stay, hence the double space and the space before
  // the full stop.
  EXPECT_EQ(remove_citations("It parses [a.py:L1-L2] files [b.py:L3]."), "It parses  files .");
}

TEST(CitationForm, KeysAStoredCitationLikeItsWrittenForm) {
  // A missing, empty or zero end falls back to the start, and a null start reads as 0. Integers
  // may arrive as text or as a whole float such as 3.0.
  const std::vector<std::pair<Json, CitationKey>> cases = {
      {Json{{"path", "a.py"}, {"line_start", 7}, {"line_end", 9}}, {"a.py", 7, 9}},
      {Json{{"path", "a.py"}, {"line_start", 7}}, {"a.py", 7, 7}},
      {Json{{"path", "a.py"}, {"line_start", "7"}, {"line_end", ""}}, {"a.py", 7, 7}},
      {Json{{"path", "a.py"}, {"line_start", 7}, {"line_end", 0}}, {"a.py", 7, 7}},
      {Json{{"path", "src\\a.py"}, {"line_start", nullptr}}, {"src/a.py", 0, 0}},
      {Json{{"path", ""}, {"line_start", "-2"}, {"line_end", 3.0}}, {"", -2, 3}},
      {Json{{"line_start", 1}}, {"", 1, 1}},
      {Json{{"path", 12}, {"line_start", 1}}, {"12", 1, 1}},
  };
  for (const auto& [citation, expected] : cases) {
    EXPECT_EQ(stored_citation_key(citation), expected) << citation.dump();
  }
  // Values that are no whole number in range throw rather than becoming 0, which would turn them
  // into a citation of the whole file.
  for (const Json& bad : {Json{{"line_start", "7.5"}}, Json{{"line_start", true}}, Json{{"line_end", Json::array()}},
                          Json{{"line_start", "99999999999999999999"}}, Json{{"line_start", 1e300}}}) {
    EXPECT_THROW(stored_citation_key(bad), std::invalid_argument) << bad.dump();
  }
}

TEST(CitationForm, KeysCompareByValueAndKeyMaps) {
  const CitationKey key = CitationKey::make("src\\a.py", 1, 2);
  EXPECT_EQ(key, (CitationKey{"src/a.py", 1, 2}));
  EXPECT_LT(key, (CitationKey{"src/a.py", 1, 3}));
  EXPECT_LT((CitationKey{"a", 9, 9}), (CitationKey{"b", 1, 1}));
  std::map<CitationKey, int> ordered{{key, 1}};
  std::unordered_map<CitationKey, int, CitationKeyHash> hashed{{key, 2}};
  EXPECT_EQ(ordered.at(CitationKey::make("src/a.py", 1, 2)), 1);
  EXPECT_EQ(hashed.at(CitationKey::make("src/a.py", 1, 2)), 2);
  EXPECT_EQ(hashed.count(CitationKey::make("src/a.py", 2, 1)), 0u);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
