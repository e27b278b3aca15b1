// The records every grounding of a page passes along: the fact blocks gathered in reading
// order with the files they stand on, the one shape in which a declaration reaches the
// symbol blocks, the digest of another page as a synthesis page shows it, and the rule by
// which duplicate symbol records are dropped wherever symbol lists meet.
//
// Pure; a Prose belongs to one grounding call. Any thread.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/ground/scope_facts.h"

namespace vantel_zorvane::wiki {

// The fact blocks of one grounding as they are gathered.
struct Prose {
  std::vector<FactBlock> blocks;  // reading order
  std::set<std::string> files;    // the files the blocks stand on; callers add them

  // Appends the block unless its text and seeds are both empty. Records no file.
  void add(std::string text, std::vector<Json> seeds = {}, std::string name = {}, std::string key = {});
};

// One detail page's digest as a synthesis page's grounding shows it.
struct Digest {
  std::string page_id;
  std::string text;
  std::vector<Json> seeds;
  bool operator==(const Digest&) const = default;
};

// The grounding symbol record of a declaration: "fqn", "name", "file", "kind", "line",
// "end_line", "sid", "signature", "docstring", "body_digest" (absent ones ""), then
// "fan_in", "inside_refs" and "api" from `fan_in` (none: a fan-in that knows nothing).
Json symbol_dict(const storage::ScopeSymbol& symbol, const FanIn* fan_in = nullptr);

// The records without duplicates: of several with one ("file", "fqn") pair (missing: "")
// the first stays; the order is kept.
std::vector<Json> dedupe_symbols(std::vector<Json> symbols);

}  // namespace vantel_zorvane::wiki
