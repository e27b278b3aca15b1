// The next-page hint of a paged answer.
//
// Every list answer pages the same way ("offset", "total_count", "has_more"), so the one
// line that tells an agent how to get the next page is written here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace vantel_zorvane::utils {

// The page with a "hint" added last when its "has_more" is true: "Showing rows A-B of
// TOTAL; call again with offset=B for more" (rows counted from 1; "Showing no rows" for an
// empty page). A page without more rows is returned unchanged. `items` is the number of
// rows on the page; "offset" and "total_count" are read as whole numbers (0 when absent).
nlohmann::ordered_json add_pagination_hint(nlohmann::ordered_json page, std::size_t items);

// The rows [first, last) of one page of a list held in memory: `limit` rows from `offset`
// in a list of `total`, both ends within [0, total] whatever the three numbers are (a
// negative offset starts at 0; a page past the end, or of no rows, is empty).
struct PageSpan {
  std::size_t first = 0;
  std::size_t last = 0;

  bool operator==(const PageSpan&) const = default;
};
PageSpan page_span(std::int64_t total, std::int64_t offset, std::int64_t limit);

}  // namespace vantel_zorvane::utils
