// The next-page hint of a paged answer.
//
// Every list answer pages the same way ("offset", "total_count", "has_more"), so the one
// line that tells an agent how to get the next page is written here once.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>

namespace vantel_zorvane::utils {

// The page with a "hint" added last when its "has_more" is true: "Showing rows A-B of
// TOTAL; call again with offset=B for more" (rows counted from 1; "Showing no rows" for an
// empty page). A page without more rows is returned unchanged. `items` is the number of
// rows on the page; "offset" and "total_count" are read as whole numbers (0 when absent).
nlohmann::ordered_json add_pagination_hint(nlohmann::ordered_json page, std::size_t items);

}  // namespace vantel_zorvane::utils
