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

#include "vantel_zorvane/wiki/planner_records.h"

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
std::optional<std::vector<std::vector<std::string>>> detect_communities(const std::vector<std::string>& files,
                                                                         const FactsByPath& facts, const Graph& graph);

}  // namespace vantel_zorvane::wiki
