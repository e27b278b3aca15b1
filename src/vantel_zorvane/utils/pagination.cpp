#include "vantel_zorvane/utils/pagination.h"

#include <fmt/format.h>

#include <cstdint>

namespace vantel_zorvane::utils {

namespace {

std::int64_t whole(const nlohmann::ordered_json& page, const char* key) {
  const auto found = page.find(key);
  if (found == page.end() || !found->is_number_integer()) return 0;
  return found->get<std::int64_t>();
}

}  // namespace

nlohmann::ordered_json add_pagination_hint(nlohmann::ordered_json page, std::size_t items) {
  const auto more = page.find("has_more");
  if (more == page.end() || !more->is_boolean() || !more->get<bool>()) return page;
  const std::int64_t offset = whole(page, "offset");
  const std::int64_t next = offset + static_cast<std::int64_t>(items);
  const std::int64_t total = whole(page, "total_count");
  const std::string shown = items == 0 ? std::string("Showing no rows")
                                       : fmt::format("Showing rows {}-{}", offset + 1, next);
  page["hint"] = fmt::format("{} of {}; call again with offset={} for more", shown, total, next);
  return page;
}

}  // namespace vantel_zorvane::utils
