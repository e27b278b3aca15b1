// The next-page hint of a paged answer.
#include "vantel_zorvane/utils/pagination.h"

#include <gtest/gtest.h>

namespace vantel_zorvane::utils {
namespace {

using Json = nlohmann::ordered_json;

TEST(PaginationHint, NamesTheShownRowsAndTheNextOffsetOnlyWhenMoreFollow) {
  const Json more = {{"items", {1, 2}}, {"total_count", 10}, {"has_more", true}, {"offset", 4}};
  EXPECT_EQ(add_pagination_hint(more, 2)["hint"], "Showing rows 5-6 of 10; call again with offset=6 for more");
  EXPECT_EQ(add_pagination_hint(more, 2).back(), "Showing rows 5-6 of 10; call again with offset=6 for more");
  const Json empty = {{"items", Json::array()}, {"total_count", 3}, {"has_more", true}, {"offset", 0}};
  EXPECT_EQ(add_pagination_hint(empty, 0)["hint"], "Showing no rows of 3; call again with offset=0 for more");
  const Json last = {{"items", {1}}, {"total_count", 5}, {"has_more", false}, {"offset", 4}};
  EXPECT_EQ(add_pagination_hint(last, 1), last);
}

}  // namespace
}  // namespace vantel_zorvane::utils
