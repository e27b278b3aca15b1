/*
 * Scores each name against the wanted one, both cut and lower-cased alike, sorts those that reach
 * the threshold and copies out the first few.
 */
#include "vantel_zorvane/tool_handlers/answer/listing_names.h"

#include <algorithm>
#include <utility>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/similarity.h"

namespace vantel_zorvane::tool_handlers {

std::vector<std::string> nearest_names(const std::vector<std::string>& names, std::string_view wanted) {
  const std::string key = utils::lower(utils::cut_code_points(wanted, NEAR_NAME_CHARS));
  // The pointers go into `names`, which must stay unchanged until the copies are made.
  std::vector<std::pair<double, const std::string*>> scored;
  for (const auto& name : names) {
    const double ratio = utils::similarity_ratio(key, utils::lower(utils::cut_code_points(name, NEAR_NAME_CHARS)));
    if (ratio >= NEAR_NAME_RATIO) scored.emplace_back(ratio, &name);
  }
  std::sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    // std::sort is not stable, so equal ratios need this second key for a repeatable order.
    return *a.second < *b.second;
  });
  std::vector<std::string> near;
  for (std::size_t i = 0; i < scored.size() && i < NEAR_NAMES; ++i) near.push_back(*scored[i].second);
  return near;
}

}  // namespace vantel_zorvane::tool_handlers
