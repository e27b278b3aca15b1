// The code-page planner: which code pages a wiki has, from the production files with their
// sizes, the project units and the evidence-backed file edges. Units, small units merged into
// the unit they link to, families of sibling units, units too big for one page split, every
// page scored, and the page budget given to the most important units with the rest in the
// catch-all. Pure and deterministic: the same input in any order gives the same pages,
// anchors and order; any thread.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

// Per-file signals by name: a path's number under each signal (a missing path counts 0).
using Signals = std::map<std::string, std::unordered_map<std::string, double>>;

// The file graph over `nodes`: the weights of each unordered pair summed (a negative weight as
// 0), a pair summing to 0 left out, every other pair weighted log1p of its sum both ways.
Graph file_graph(const std::vector<FileEdge>& edges, const std::set<std::string>& nodes);

// Every code page of the files, parents before their children.
std::vector<Cluster> cluster_files(const std::vector<FileFacts>& files, const std::vector<UnitRef>& units,
                                   const std::vector<FileEdge>& edges, const ClusterLimits& limits);

// One community per page with files, in the pages' order: id, title, kind, unit, parent, files.
nlohmann::ordered_json communities(const std::vector<Cluster>& clusters);

// The page id of a unit root: "module-" and the slug of its components, a leading "src"
// dropped; "module-repo-root" for the repository.
std::string unit_anchor(std::string_view root);

// Sets every page's importance: the sum over the signals of the z-score of its files' total
// among the pages that own files; a parent as its best child.
void score_importance(std::vector<Cluster>& clusters, const Signals& signals);

// "high", "medium" or "low" for every page's anchor, a third each by descending importance.
std::map<std::string, std::string> importance_tiers(const std::vector<Cluster>& clusters);

// The tier each page shows, by its unit's weight in the code graph: its files' PageRank
// summed (a parent as its best child), a third each as importance_tiers cuts them. A unit
// that signals of use and change rank high while nothing depends on it (a test helper of
// many callerless functions) is no high page, and the page the code leans on is no low one.
std::map<std::string, std::string> graph_weight_tiers(const std::vector<Cluster>& clusters,
                                                      const std::unordered_map<std::string, double>& pagerank);

// The weight of each top page's claim, 1.0 to 2.0 by its importance among them.
std::map<std::string, double> importance_weights(const std::vector<Cluster>& tops);

// The plan of the pages at a page budget; the pages are only read.
UnitPlan allocate(const std::vector<Cluster>& clusters, long long budget, const Graph& graph = {});

// The plan of a wiki's code pages: clustered, scored and allocated, the budget grown one page
// at a time up to `ceiling` while the plan wants pages.
UnitPlan plan_units(const std::vector<FileFacts>& files, const std::vector<UnitRef>& units,
                    const std::vector<FileEdge>& edges, const Signals& signals, const ClusterLimits& limits,
                    long long budget, std::optional<long long> ceiling = std::nullopt);

}  // namespace vantel_zorvane::wiki
