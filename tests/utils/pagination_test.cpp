// The next-page hint of a paged answer.
#include "vantel_zorvane/utils/pagination.h"
#include "vantel_zorvane/utils/whole_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vantel_zorvane::utils {
namespace {

using Json = nlohmann::ordered_json;

// Rows are named from one while offsets count from zero: offset 4 with 2 rows shown gives rows 4 +
// 1 = 5 to 4 + 2 = 6, and the next offset is 6.
TEST(PaginationHint, NamesTheShownRowsAndTheNextOffsetOnlyWhenMoreFollow) {
  const Json more = {{"items", {1, 2}}, {"total_count", 10}, {"has_more", true}, {"offset", 4}};
  EXPECT_EQ(add_pagination_hint(more, 2)["hint"], "Showing rows 5-6 of 10; call again with offset=6 for more");
  // The ordered JSON type keeps insertion order, so this checks that the hint is the last member
  // of the answer.
  EXPECT_EQ(add_pagination_hint(more, 2).back(), "Showing rows 5-6 of 10; call again with offset=6 for more");
  const Json empty = {{"items", Json::array()}, {"total_count", 3}, {"has_more", true}, {"offset", 0}};
  // With no rows shown there is no range to name, and the next offset stays where it was.
  EXPECT_EQ(add_pagination_hint(empty, 0)["hint"], "Showing no rows of 3; call again with offset=0 for more");
  const Json last = {{"items", {1}}, {"total_count", 5}, {"has_more", false}, {"offset", 4}};
  // When nothing follows, the answer comes back unchanged, without a hint member.
  EXPECT_EQ(add_pagination_hint(last, 1), last);
}

TEST(PaginationHint, AnOffsetNearTheEndOfSixtyFourBitsNeitherWrapsNorGoesBackwards) {
  // The first row is max - 1 + 1, just in range. The last row and the next offset would be max - 1
  // + 2, one too far, and stop at max.
  const Json near_end = {{"items", {1, 2}}, {"total_count", std::numeric_limits<std::int64_t>::max()},
                         {"has_more", true}, {"offset", std::numeric_limits<std::int64_t>::max() - 1}};
  EXPECT_EQ(add_pagination_hint(near_end, 2)["hint"],
            "Showing rows 9223372036854775807-9223372036854775807 of 9223372036854775807; call again with "
            "offset=9223372036854775807 for more");
  // The parser's unsigned numbers past the signed range read as its largest value.
  const Json unsigned_offset = {{"items", {1}}, {"total_count", std::numeric_limits<std::uint64_t>::max()},
                                {"has_more", true}, {"offset", std::numeric_limits<std::uint64_t>::max()}};
  EXPECT_EQ(add_pagination_hint(unsigned_offset, 1)["hint"],
            "Showing rows 9223372036854775807-9223372036854775807 of 9223372036854775807; call again with "
            "offset=9223372036854775807 for more");
}

// A span is a start and an end one past the last row: offset 4 with limit 3 gives 4 to 7, and
// offset 8 with limit 5 is cut from 13 to the total, 10. An offset past the end gives the empty
// span 10 to 10. A negative offset starts at 0 and the limit counts from there, so the lowest
// offset with limit 3 gives 0 to 3. Negative limits and totals count as 0.
TEST(PageSpan, BothEndsStayWithinTheListWhateverTheNumbers) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t total, offset, limit;
    PageSpan span;
  } cases[] = {
      {10, 4, 3, {4, 7}},     {10, 8, 5, {8, 10}},     {10, 10, 5, {10, 10}},    {10, 11, 5, {10, 10}},
      {10, MAX, 1, {10, 10}}, {10, MAX - 1, MAX, {10, 10}}, {10, 2, MAX, {2, 10}}, {10, MIN, 3, {0, 3}},
      {10, -1, 20, {0, 10}},  {10, 3, 0, {3, 3}},      {10, 3, MIN, {3, 3}},     {0, 0, 5, {0, 0}},
      {-4, 2, 2, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_span(c.total, c.offset, c.limit), c.span) << c.total << " " << c.offset << " " << c.limit;
  }
}

TEST(WholeNumbers, SumsProductsAndJsonNumbersHoldAtTheEndsOfTheRange) {
  EXPECT_EQ(saturating_add(WHOLE_MAX, 1), WHOLE_MAX);
  EXPECT_EQ(saturating_add(WHOLE_MIN, -1), WHOLE_MIN);
  EXPECT_EQ(saturating_add(WHOLE_MAX - 2, 1), WHOLE_MAX - 1);
  EXPECT_EQ(saturating_mul(WHOLE_MAX / 2, 4), WHOLE_MAX);
  // The sign of the true product picks the end of the range it stops at.
  EXPECT_EQ(saturating_mul(WHOLE_MAX / 2, -4), WHOLE_MIN);
  EXPECT_EQ(saturating_mul(-3, 4), -12);
  EXPECT_EQ(clamped_whole(Json::parse("18446744073709551615")), WHOLE_MAX);
  EXPECT_EQ(clamped_whole(Json::parse("9223372036854775807")), WHOLE_MAX);
  EXPECT_EQ(clamped_whole(Json::parse("-9223372036854775808")), WHOLE_MIN);
  // One below the signed range, so the parser reads it as a double; it still has to land on the
  // minimum.
  EXPECT_EQ(clamped_whole(Json::parse("-9223372036854775809")), WHOLE_MIN);
  EXPECT_EQ(clamped_whole(Json::parse("1e300")), WHOLE_MAX);
  EXPECT_EQ(clamped_whole(Json::parse("-1e300")), WHOLE_MIN);
  // The fraction is cut towards zero, which gives -2 and not -3.
  EXPECT_EQ(clamped_whole(Json::parse("-2.5")), -2);
  // Digits inside a string are not a number, and NaN has no nearest whole number, so both give no
  // value.
  EXPECT_EQ(clamped_whole(Json::parse("\"5\"")), std::nullopt);
  EXPECT_EQ(clamped_whole(std::numeric_limits<double>::quiet_NaN()), std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::utils
