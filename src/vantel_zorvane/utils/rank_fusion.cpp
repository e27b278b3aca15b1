/*
 * Turns ordered ids into ranks and merges several ranked lists into one, with a hash map from id
 * to position keeping each id unique.
 */
#include "vantel_zorvane/utils/rank_fusion.h"

#include <algorithm>
#include <unordered_map>

namespace vantel_zorvane::utils {

RankList ranks_in_order(const std::vector<std::int64_t>& ids) {
  RankList ranks;
  std::unordered_map<std::int64_t, int> seen;
  for (const auto id : ids) {
    // The rank counts kept ids, so a repeat leaves no gap: 7, 9, 7, 4 gives (7,1), (9,2), (4,3).
    if (seen.emplace(id, 0).second) ranks.emplace_back(id, static_cast<int>(ranks.size()) + 1);
  }
  return ranks;
}

std::vector<FusedItem> reciprocal_rank_fusion(const std::vector<const RankList*>& lists, int k) {
  std::vector<FusedItem> items;
  std::unordered_map<std::int64_t, std::size_t> at;
  for (std::size_t list = 0; list < lists.size(); ++list) {
    for (const auto& [id, rank] : *lists[list]) {
      auto [found, fresh] = at.emplace(id, items.size());
      if (fresh) items.push_back(FusedItem{id, 0.0, {}});
      FusedItem& item = items[found->second];
      item.score += 1.0 / static_cast<double>(k + rank);
      item.ranks.emplace_back(list, rank);
    }
  }
  // Items stand in first-met order here, so only a stable sort keeps it for ties.
  std::stable_sort(items.begin(), items.end(), [](const FusedItem& a, const FusedItem& b) { return a.score > b.score; });
  return items;
}

}  // namespace vantel_zorvane::utils
