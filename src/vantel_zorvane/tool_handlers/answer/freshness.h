// The freshness block of an answer: what the answer came from that is not current.
//
// An index pass running or a failed forced reindex (the index), and wiki pages whose code
// or steering changed since they were written. The wiki tool builds a block from the pages
// it reads; the last step of every answer joins the index's block to whatever block the
// handler set. Pure; any thread.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

inline constexpr std::string_view FRESHNESS_KEY = "freshness";
// The most stale page ids a block lists (the hint counts them all).
inline constexpr std::size_t MAX_STALE_PAGES = 10;

// The three facts a block is built from.
struct FreshnessFacts {
  bool indexing = false;                       // an index pass is running
  std::optional<std::string> reindex_error;    // why the last forced reindex failed
  std::vector<std::string> wiki_stale_pages;   // wiki pages the answer reads that are stale
};

// The flat block, keys in the order "index", "hint", "wiki", "stale_pages", "wiki_hint",
// each present only with its fact (a failed reindex wins over a running pass); null when
// everything is current, never an empty object.
Json freshness_block(const FreshnessFacts& facts);

// Joins `block` (null or empty: nothing happens) into the answer's "freshness": the keys the
// answer's block already has stay in place and take the new values, the others follow. The
// answer holds a new object afterwards; "freshness" keeps its place, or is added last.
void add_freshness(Json& result, const Json& block);

}  // namespace vantel_zorvane::tool_handlers
