/*
 * Reads the page-size limits from the wiki settings. ClusterLimits::from_config passes each of
 * four keys through one helper, which clamps the value to 1..INT64_MAX or throws
 * std::invalid_argument, so the struct's own defaults never stand in for a missing key.
 */
#include "vantel_zorvane/wiki/plan/planner_records.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace vantel_zorvane::wiki {

namespace {

// A setting of the wiki section as a whole number of at least 1; a fraction is cut toward zero.
std::int64_t page_limit_setting(const config::Value& wiki, const char* name) {
  if (!wiki.is_object() || !wiki.contains(name)) {
    throw std::invalid_argument(std::string("the wiki settings lack wiki.") + name);
  }
  const config::Value& value = wiki.at(name);
  // Tested first because is_number_integer also holds for unsigned values: one above INT64_MAX
  // would there turn negative and end up as 1 instead of INT64_MAX.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : std::max<std::int64_t>(1, static_cast<std::int64_t>(number));
  }
  if (value.is_number_integer()) return std::max<std::int64_t>(1, value.get<std::int64_t>());
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number)) {
      throw std::invalid_argument(std::string("wiki.") + name + " is not a finite number: " + value.dump());
    }
    if (number < 1.0) return 1;
    // Casting a double beyond the int64 range is undefined, so values from just below 2^63
    // saturate. In between, 2.9 gives 2.
    if (number >= 9.2e18) return INT64_MAX;
    return std::max<std::int64_t>(1, static_cast<std::int64_t>(std::trunc(number)));
  }
  throw std::invalid_argument(std::string("wiki.") + name + " is not a number: " + value.dump());
}

}  // namespace

ClusterLimits ClusterLimits::from_config(const config::Value& wiki) {
  return ClusterLimits{page_limit_setting(wiki, "max_symbols_per_page"), page_limit_setting(wiki, "max_loc_per_page"),
                       page_limit_setting(wiki, "god_file_symbols"), page_limit_setting(wiki, "god_file_loc")};
}

}  // namespace vantel_zorvane::wiki
