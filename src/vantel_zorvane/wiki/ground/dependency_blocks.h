// The file-dependency and cycle fact blocks of a page's grounding, rendered from the edges
// and cycles the index gives: which file pairs carry the coupling of a page (out of its
// files and into them), how heavily, and how sure the index is of each edge; or, for a page
// without files, the heaviest edges of the repository. Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/wiki_tables/resolved_file_edges.h"

namespace vantel_zorvane::wiki {

// The most pair rows of each direction of a page's block, and of the repository's block.
inline constexpr std::size_t MAX_EDGE_ROWS = 12;
// The most cycles the cycle block lists.
inline constexpr std::size_t MAX_CYCLE_ROWS = 8;
// The edges the repository-wide block reads.
inline constexpr std::int64_t GLOBAL_EDGE_LIMIT = 60;

// The four lines that open both edge blocks.
extern const std::array<std::string_view, 4> EDGE_BLOCK_HEADER;
inline constexpr std::string_view CYCLES_HEADING = "## Dependency cycles (component level)";

// (source, target) to how many of its "unique" references are name matches.
using NameMatches = std::map<std::pair<std::string, std::string>, std::int64_t>;

// The block of the edges leaving the `scope` files and entering them (edges inside the
// scope are not shown), with `name_matches` shown as their own resolution; "" when no row.
// Records of one source, target and resolution add their weights.
std::string scoped_edges_block(const std::vector<storage::ResolvedFileEdge>& edges, const std::set<std::string>& scope,
                               const NameMatches& name_matches);
// The heaviest MAX_EDGE_ROWS pairs of `edges`, equal totals in the order the pairs first
// appear; "" for no edge.
std::string global_edges_block(const std::vector<storage::ResolvedFileEdge>& edges);
// The first MAX_CYCLE_ROWS cycles as closed paths ("- a -> b -> a"); "" when none has a path.
std::string cycles_block_text(const std::vector<quality::CycleComponent>& cycles);

}  // namespace vantel_zorvane::wiki
