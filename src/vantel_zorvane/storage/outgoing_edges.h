// The call edges the wiki's flow planner walks: the edges leaving one symbol, with the
// symbols they point to, and the files whose code calls into a set of files.
//
// Free functions without state: they read only (one statement each, its values bound, a
// statement joining the calling thread's open transaction, see Database) and catch
// nothing. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database.h"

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

// A file that calls into some of the asked files, and into how many distinct ones.
struct FileCalls {
  std::string path;
  std::int64_t files_called = 0;

  bool operator==(const FileCalls&) const = default;
};

// The files holding a symbol with an evidence-backed call edge (kind "call", resolution
// local, import or unique) to a symbol of one of `paths` (matched by exact equality;
// repeats count once), each with how many distinct asked files it calls, a file never
// counting itself; by path. The paths are bound as one value, however many.
std::vector<FileCalls> files_calling(Database& db, const std::vector<std::string>& paths);

}  // namespace vantel_zorvane::storage
