// Reciprocal-rank fusion: each list ranks ids from 1; a symbol's fused score is the sum,
// over the lists that ranked it, of 1 / (k + its rank there).
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vantel_zorvane::utils {

// id -> 1-based rank, in the order ranked (equal ranks keep the order they were given).
using RankList = std::vector<std::pair<std::int64_t, int>>;

// Each id of `ids` at its 1-based place (an id met again keeps its first place).
RankList ranks_in_order(const std::vector<std::int64_t>& ids);

struct FusedItem {
  std::int64_t id = 0;
  double score = 0.0;
  std::vector<std::pair<std::size_t, int>> ranks;  // (list index, rank), in list order
  bool operator==(const FusedItem&) const = default;
};

// One item per id that any list ranked, highest score first; equal scores in the order
// the ids were first met (list by list, each in its order).
std::vector<FusedItem> reciprocal_rank_fusion(const std::vector<const RankList*>& lists, int k);

}  // namespace vantel_zorvane::utils
