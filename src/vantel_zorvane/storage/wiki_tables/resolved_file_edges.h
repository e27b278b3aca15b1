// The file-level dependency edges of production code, with how the index resolved them:
// one record per (source file, target file, resolution), its weight the references of
// that resolution from the source's symbols to the target's. Code edges only (no document
// link), never a file with itself, no test file at either end.
//
// Free functions without state: they read only, open no transaction and catch nothing.
// Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

struct ResolvedFileEdge {
  std::string source;      // the dependent file
  std::string target;      // the file it depends on
  std::int64_t weight = 0; // references of this resolution
  std::string resolution;
  bool operator==(const ResolvedFileEdge&) const = default;
};

// The edges that have their source or their target among `paths` (exact equality), by
// source, target and resolution.
std::vector<ResolvedFileEdge> file_dependency_edges(Database& db, const std::vector<std::string>& paths);
// The most edges heaviest_file_dependency_edges gives, whatever is asked.
inline constexpr std::int64_t MAX_HEAVIEST_EDGES = 10000;

// The `limit` heaviest edges of the repository, heaviest first (ties by source, target and
// resolution); `limit` is held to 0..MAX_HEAVIEST_EDGES.
std::vector<ResolvedFileEdge> heaviest_file_dependency_edges(Database& db, std::int64_t limit);

namespace detail {
// file_dependency_edges with `paths` bound `batch_values` at a time (held to
// 1..MAX_BOUND_VALUES); the same edges whatever the batch.
std::vector<ResolvedFileEdge> file_dependency_edges_in_batches(Database& db, const std::vector<std::string>& paths,
                                                               std::size_t batch_values);
}  // namespace detail

// The edges resolved by evidence or a unique match (models::TRUSTED_RESOLUTIONS), in order.
std::vector<ResolvedFileEdge> trusted_edges(const std::vector<ResolvedFileEdge>& edges);

}  // namespace vantel_zorvane::storage
