// The page budget: the units ranked by their claim (mass times importance weight) get a page
// each while the budget lasts, the leftover pages go to the splits they still lack, each unit
// is coarsened to its pages and the units left out form the catch-all. And the planner's
// driver, which grows the budget while the plan wants pages.
#include <algorithm>

#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/unit_coarsening.h"

namespace vantel_zorvane::wiki {

namespace {

// One placed unit of an allocation.
struct AllocationShare {
  const Cluster* top = nullptr;
  double claim = 0.0;
  long long have = 1;
  long long tree_size = 1;
};

// The tie-break of the leftover hand-out: at the first differing character the lower code
// point wins; when one anchor is a prefix of the other the longer one wins.
bool allocation_anchor_wins(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (ca != cb) return ca < cb;
  }
  return a.size() > b.size();
}

// Whether `a` takes a leftover page before `b`: a unit still at one page first, then the
// greater claim per page, then the anchor.
bool allocation_share_wins(const AllocationShare& a, const AllocationShare& b) {
  const bool a_single = a.have == 1;
  const bool b_single = b.have == 1;
  if (a_single != b_single) return a_single;
  const double a_per_page = a.claim / static_cast<double>(a.have);
  const double b_per_page = b.claim / static_cast<double>(b.have);
  if (a_per_page != b_per_page) return a_per_page > b_per_page;
  return allocation_anchor_wins(a.top->anchor, b.top->anchor);
}

}  // namespace

std::map<std::string, double> importance_weights(const std::vector<Cluster>& tops) {
  std::map<std::string, double> weights;
  if (tops.empty()) return weights;
  double low = tops.front().importance;
  double high = tops.front().importance;
  for (const Cluster& top : tops) {
    low = std::min(low, top.importance);
    high = std::max(high, top.importance);
  }
  const double span = high - low;
  for (const Cluster& top : tops) {
    weights.insert_or_assign(top.anchor, span != 0.0 ? 1.0 + (top.importance - low) / span : 1.0);
  }
  return weights;
}

UnitPlan allocate(const std::vector<Cluster>& clusters, long long budget, const Graph& graph) {
  PagesByAnchor by_anchor;
  for (const Cluster& page : clusters) by_anchor.insert_or_assign(page.anchor, page);
  std::vector<Cluster> tops;
  for (const Cluster& page : clusters) {
    if (!page.parent) tops.push_back(page);
  }
  std::map<std::string, std::vector<Cluster>> trees;
  std::size_t tree_pages = 0;
  for (const Cluster& top : tops) {
    auto& tree = trees[top.anchor];
    tree = subtree(top, by_anchor);
    tree_pages += tree.size();
  }
  if (static_cast<long long>(tree_pages) <= budget) return UnitPlan{clusters, {}, 0.0, {}};

  const std::map<std::string, double> weight = importance_weights(tops);
  std::vector<AllocationShare> ranked;
  ranked.reserve(tops.size());
  for (const Cluster& top : tops) {
    const std::vector<Cluster>& tree = trees.at(top.anchor);
    std::int64_t mass = 0;
    for (const Cluster& page : tree) {
      if (!page.files.empty()) mass += page.mass();
    }
    ranked.push_back({&top, static_cast<double>(mass) * weight.at(top.anchor), 1,
                      static_cast<long long>(tree.size())});
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const AllocationShare& a, const AllocationShare& b) {
    if (a.claim != b.claim) return a.claim > b.claim;
    return a.top->anchor < b.top->anchor;
  });

  const long long unit_count = static_cast<long long>(ranked.size());
  const long long placed_count = unit_count <= budget ? unit_count : std::max(0LL, budget - 1);
  std::vector<AllocationShare> placed(ranked.begin(), ranked.begin() + placed_count);
  std::vector<const Cluster*> left;
  for (auto unit = ranked.begin() + placed_count; unit != ranked.end(); ++unit) {
    for (const Cluster& page : trees.at(unit->top->anchor)) {
      if (!page.files.empty()) left.push_back(&page);
    }
  }

  long long room = budget - placed_count - (left.empty() ? 0 : 1);
  while (room > 0) {
    AllocationShare* best = nullptr;
    long long best_step = 0;
    for (AllocationShare& unit : placed) {
      const long long step = std::min(unit.have == 1 ? 2LL : 1LL, unit.tree_size - unit.have);
      if (step <= 0 || step > room) continue;
      if (best == nullptr || allocation_share_wins(unit, *best)) {
        best = &unit;
        best_step = step;
      }
    }
    if (best == nullptr) break;  // every tree whole, or no step fits the pages left
    best->have += best_step;
    room -= best_step;
  }

  UnitPlan plan;
  for (const AllocationShare& unit : placed) {
    std::vector<Cluster> pages = fit_unit(trees.at(unit.top->anchor), unit.have, graph);
    plan.pages.insert(plan.pages.end(), std::make_move_iterator(pages.begin()), std::make_move_iterator(pages.end()));
  }
  std::int64_t total_mass = 0;
  for (const Cluster& page : clusters) {
    if (!page.files.empty()) total_mass += page.mass();
  }
  if (total_mass == 0) total_mass = 1;
  std::int64_t left_mass = 0;
  for (const Cluster* page : left) {
    left_mass += page->mass();
    plan.catch_all.insert(plan.catch_all.end(), page->files.begin(), page->files.end());
  }
  std::sort(plan.catch_all.begin(), plan.catch_all.end());
  plan.catch_all_share = static_cast<double>(left_mass) / static_cast<double>(total_mass);
  for (const AllocationShare& unit : placed) {
    if (unit.tree_size > 1 && unit.have < 3) plan.unsplit.push_back(unit.top->anchor);
  }
  std::sort(plan.unsplit.begin(), plan.unsplit.end());
  return plan;
}

UnitPlan plan_units(const std::vector<FileFacts>& files, const std::vector<UnitRef>& units,
                    const std::vector<FileEdge>& edges, const Signals& signals, const ClusterLimits& limits,
                    long long budget, std::optional<long long> ceiling) {
  std::vector<Cluster> clusters = cluster_files(files, units, edges, limits);
  score_importance(clusters, signals);
  std::set<std::string> nodes;
  for (const FileFacts& file : files) nodes.insert(file.path);
  const Graph graph = file_graph(edges, nodes);
  UnitPlan plan = allocate(clusters, budget, graph);
  const long long upper = ceiling && *ceiling != 0 ? *ceiling : budget;
  for (long long candidate = budget + 1; candidate <= upper; ++candidate) {
    if (!plan.wants_pages()) break;
    plan = allocate(clusters, candidate, graph);
  }
  return plan;
}

}  // namespace vantel_zorvane::wiki
