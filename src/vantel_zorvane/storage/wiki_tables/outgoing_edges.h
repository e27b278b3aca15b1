// The call edges the wiki's flow planner walks: the edges leaving one symbol, with the
// symbols they point to, and the files whose code calls a set of declarations.
//
// Free functions without state: they read only (one statement each, its values bound, a
// statement joining the calling thread's open transaction, see Database) and catch
// nothing. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One edge leaving a symbol: its target, kind and resolution ("legacy" for a row that
// records none).
struct SymbolEdge {
  models::Symbol target;
  std::string kind;
  std::string resolution;

  bool operator==(const SymbolEdge&) const = default;
};

// The most edges read of one symbol: a huge fan-out is cut, not walked whole.
inline constexpr std::int64_t MAX_OUTGOING_EDGES = 1000;

// The edges leaving the symbol `symbol_id`, of every kind and resolution, in call order:
// by line (edges without one last), then by edge id; at most `limit` (clamped to
// 0..MAX_OUTGOING_EDGES). None for an unknown id.
std::vector<SymbolEdge> outgoing_edges(Database& db, std::int64_t symbol_id,
                                       std::int64_t limit = MAX_OUTGOING_EDGES);

// A declaration asked for by its file and its own name.
struct NamedSymbol {
  std::string path;
  std::string name;

  bool operator==(const NamedSymbol&) const = default;
};

// A file that calls some of the asked declarations, and how many distinct ones.
struct FileCalls {
  std::string path;
  std::int64_t symbols_called = 0;

  bool operator==(const FileCalls&) const = default;
};

// The files holding a symbol with an evidence-backed call edge (kind "call", resolution
// local, import or unique) to one of the asked declarations (a symbol of that name in the
// file of that path, both matched exactly; repeats count once), each with how many distinct
// asked declarations it calls, calls from the declaration's own file never counting; by
// path. The declarations are bound as one value, however many.
std::vector<FileCalls> files_calling(Database& db, const std::vector<NamedSymbol>& symbols);

}  // namespace vantel_zorvane::storage
