/*
 * Writes the next-page hint of a paged answer and works out which rows of an in-memory list a page
 * covers, defaulting or clamping odd numbers instead of failing.
 */
#include "vantel_zorvane/utils/pagination.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>

#include "vantel_zorvane/utils/whole_numbers.h"

namespace vantel_zorvane::utils {

namespace {

std::int64_t whole(const nlohmann::ordered_json& page, const char* key) {
  const auto found = page.find(key);
  // A missing key, a string or a fraction such as 2.5 counts as 0.
  if (found == page.end() || !found->is_number_integer()) return 0;
  return clamped_whole(*found).value_or(0);
}

}  // namespace

nlohmann::ordered_json add_pagination_hint(nlohmann::ordered_json page, std::size_t items) {
  const auto more = page.find("has_more");
  if (more == page.end() || !more->is_boolean() || !more->get<bool>()) return page;
  const std::int64_t offset = whole(page, "offset");
  // Offset 20 with 10 items gives 30: both the last row shown, counted from 1, and the offset of
  // the following page.
  const std::int64_t next = saturating_add(offset, static_cast<std::int64_t>(std::min<std::size_t>(items, WHOLE_MAX)));
  const std::int64_t total = whole(page, "total_count");
  const std::string shown = items == 0 ? std::string("Showing no rows")
                                       : fmt::format("Showing rows {}-{}", saturating_add(offset, 1), next);
  page["hint"] = fmt::format("{} of {}; call again with offset={} for more", shown, total, next);
  return page;
}

PageSpan page_span(std::int64_t total, std::int64_t offset, std::int64_t limit) {
  const std::int64_t size = std::max<std::int64_t>(total, 0);
  const std::int64_t first = std::clamp<std::int64_t>(offset, 0, size);
  // Total 25, offset 20 and limit 10 give [20, 25). A negative limit counts as 0; `first` never
  // exceeds `size`, as std::clamp requires of its bounds.
  const std::int64_t last = std::clamp<std::int64_t>(saturating_add(first, std::max<std::int64_t>(limit, 0)), first, size);
  return {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

}  // namespace vantel_zorvane::utils
