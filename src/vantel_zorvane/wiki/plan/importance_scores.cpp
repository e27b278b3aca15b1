// The importance of the code pages: per signal the z-score of each file-holding page's total
// among those pages, summed; a parent scores as its best child. And the thirds of the ranking,
// of the importance or of the weight in the code graph alone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/code_page_steps.h"

namespace vantel_zorvane::wiki {

namespace {

// The ranking of the tiers: higher importance first, then the lower anchor.
bool importance_ranks_before(const Cluster* a, const Cluster* b) {
  if (a->importance != b->importance) return a->importance > b->importance;
  return a->anchor < b->anchor;
}

}  // namespace

double round_to_6_places(double value) {
  if (!std::isfinite(value)) return value;
  // printf rounds the exact binary value to the nearest six decimals, an exact half to even.
  char text[400];
  std::snprintf(text, sizeof text, "%.6f", value);
  const double rounded = std::strtod(text, nullptr);
  return rounded == 0.0 ? 0.0 : rounded;  // no negative zero
}

std::vector<double> zscores(const std::vector<double>& values) {
  if (values.empty()) return {};
  const double count = static_cast<double>(values.size());
  const double mean = std::accumulate(values.begin(), values.end(), 0.0) / count;
  double squares = 0.0;
  for (const double value : values) squares += (value - mean) * (value - mean);
  const double spread = std::sqrt(squares / count);
  std::vector<double> scores(values.size(), 0.0);
  if (spread == 0.0) return scores;
  for (std::size_t i = 0; i < values.size(); ++i) scores[i] = (values[i] - mean) / spread;
  return scores;
}

int page_depth(const Cluster& page, const std::map<std::string, const Cluster*>& by_anchor) {
  int depth = 0;
  std::optional<std::string> parent = page.parent;
  // Bounded by the number of pages, so a cycle of parent links cannot hold it.
  while (parent && depth <= static_cast<int>(by_anchor.size())) {
    const auto found = by_anchor.find(*parent);
    if (found == by_anchor.end()) break;
    ++depth;
    parent = found->second->parent;
  }
  return depth;
}

void score_importance(std::vector<Cluster>& clusters, const Signals& signals) {
  std::vector<std::size_t> leaves;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    if (!clusters[i].files.empty()) leaves.push_back(i);
  }
  std::vector<double> totals(leaves.size(), 0.0);
  for (const auto& [name, by_path] : signals) {  // a std::map: signals in name order
    std::vector<double> values;
    values.reserve(leaves.size());
    for (const std::size_t leaf : leaves) {
      double value = 0.0;
      for (const std::string& path : clusters[leaf].files) {
        const auto found = by_path.find(path);
        if (found != by_path.end()) value += found->second;
      }
      values.push_back(value);
    }
    const std::vector<double> scores = zscores(values);
    for (std::size_t i = 0; i < leaves.size(); ++i) totals[i] += scores[i];
  }
  for (std::size_t i = 0; i < leaves.size(); ++i) clusters[leaves[i]].importance = round_to_6_places(totals[i]);

  std::map<std::string, const Cluster*> by_anchor;
  std::map<std::string, std::size_t> index_of;
  for (std::size_t i = 0; i < clusters.size(); ++i) {
    by_anchor.insert_or_assign(clusters[i].anchor, &clusters[i]);
    index_of.insert_or_assign(clusters[i].anchor, i);
  }
  std::vector<std::pair<int, std::size_t>> by_depth;
  for (std::size_t i = 0; i < clusters.size(); ++i) by_depth.emplace_back(page_depth(clusters[i], by_anchor), i);
  std::stable_sort(by_depth.begin(), by_depth.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& [depth, i] : by_depth) {
    Cluster& page = clusters[i];
    std::optional<double> best;
    for (const std::string& child : page.children) {
      const auto found = index_of.find(child);
      if (found == index_of.end()) continue;
      const double score = clusters[found->second].importance;
      if (!best || score > *best) best = score;
    }
    // A page none of whose children is listed keeps the score it had.
    if (best) page.importance = *best;
  }
}

std::map<std::string, std::string> importance_tiers(const std::vector<Cluster>& clusters) {
  std::vector<const Cluster*> ranked;
  ranked.reserve(clusters.size());
  for (const Cluster& page : clusters) ranked.push_back(&page);
  std::stable_sort(ranked.begin(), ranked.end(), importance_ranks_before);
  const std::size_t count = ranked.size();
  const std::size_t high = (count + 2) / 3;
  const std::size_t medium = (2 * count + 2) / 3;
  std::map<std::string, std::string> tiers;
  for (std::size_t i = 0; i < count; ++i) {
    tiers.emplace(ranked[i]->anchor, i < high ? "high" : (i < medium ? "medium" : "low"));
  }
  return tiers;
}

std::map<std::string, std::string> graph_weight_tiers(const std::vector<Cluster>& clusters,
                                                      const std::unordered_map<std::string, double>& pagerank) {
  // One signal's z-score ranks the pages as its sums do.
  std::vector<Cluster> weighed = clusters;
  score_importance(weighed, {{"pagerank", pagerank}});
  return importance_tiers(weighed);
}

}  // namespace vantel_zorvane::wiki
