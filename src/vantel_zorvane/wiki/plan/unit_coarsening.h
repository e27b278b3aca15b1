// The coarsening of a unit's pages to the number of pages the budget grants it: parts under a
// part collapsed into one page, the smallest parts merged into the parts they link to most.
// Pure; the pages given are never changed; any thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

using PagesByAnchor = std::map<std::string, Cluster>;

// `top` first, then the subtree of each child that `by_anchor` holds, parents first.
std::vector<Cluster> subtree(const Cluster& top, const PagesByAnchor& by_anchor);

// A unit's tree (its top page first) coarsened to at most `pages` pages; the tree itself when
// it fits, one page when `pages` is below 3.
std::vector<Cluster> fit_unit(const std::vector<Cluster>& tree, long long pages, const Graph& graph);

// The parts merged, smallest first into the part it links to most, down to `pages` parts.
std::vector<Cluster> merge_smallest(const std::vector<Cluster>& parts, long long pages, const std::string& head,
                                    const Graph& graph = {});

// The page and everything under it as one page: the files of its subtree sorted, no children,
// kind "subsystem" where it was "group"; a page without children comes back as it is.
Cluster collapse(const Cluster& cluster, const PagesByAnchor& by_anchor);

// How strongly `small` links to `other`: the graph's weights from each file of `small` to
// each file of `other`, summed, over the square root of the larger of 1 and other's mass.
double affinity(const Cluster& small, const Cluster& other, const Graph& graph);

// The title of a page that holds several parts of the unit titled `head`.
std::string merged_title(const std::string& head, const std::vector<std::string>& titles);

}  // namespace vantel_zorvane::wiki
