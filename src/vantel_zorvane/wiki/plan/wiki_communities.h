// The sizes of a set of files and the communities of a unit's file graph: what the split rule
// reads to divide a unit too big for one page. Pure; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/wiki/plan/planner_records.h"

namespace vantel_zorvane::wiki {

// The bare file names of package init and re-export files ("__init__.py", "index.ts", ...).
extern const std::array<std::string_view, 12> INIT_FILES;
// Whether a bare file name is one of INIT_FILES.
bool is_init_file(std::string_view name);

// The symbol total and the line total of the files; every path must have facts.
std::pair<std::int64_t, std::int64_t> size_of(const std::vector<std::string>& paths, const FactsByPath& facts);

// Whether the files make a part of their own: three files or more, or 40 symbols or more.
bool big_enough(const std::vector<std::string>& files, const FactsByPath& facts);

// The communities of the files by the links among them, in the order they become parts, each
// file in exactly one; none when they do not split into acceptable communities.
// Louvain over the links of `graph` with both ends among the files, with no randomness: the
// files in path order, each moving to the neighbouring community of the strictly best gain.
// Package init files, hubs (files linked to more than half of the others and to at least 8)
// and the files left without a link once those are out take no part; afterwards each joins
// the community it has the most link weight to, or the one with the most files when it has
// none (equal: the earlier community). Accepted with at least two communities, a modularity
// of at least 0.25 over the links among the files that took part, and every community
// big_enough. The communities come ordered by their first path, their files sorted. A path
// given twice counts once; `facts` must hold the files, as big_enough reads them.
std::optional<std::vector<std::vector<std::string>>> detect_communities(const std::vector<std::string>& files,
                                                                         const FactsByPath& facts, const Graph& graph);

}  // namespace vantel_zorvane::wiki
