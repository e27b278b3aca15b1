// The index's error rows of a file: where its first syntax error is, and a clash of fully
// qualified names with another file. One row per file and kind; rows are kept by the
// file's row, so they go with it.
//
// Statements join the calling thread's open transaction (see Database). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The kind of a file's clash row: some of its names were numbered to stay unique.
inline constexpr std::string_view FQN_COLLISION_ERROR = "fqn_collision";
// The kind of a file's partial-parse row: the file was indexed from a partial tree.
inline constexpr std::string_view PARTIAL_PARSE_ERROR = "partial_parse";

struct IndexErrorRow {
  std::string path;
  std::string kind;
  std::string message;
  std::optional<std::int64_t> line;

  bool operator==(const IndexErrorRow&) const = default;
};

// Deletes the path's error rows, of `kind` only when one is given.
void clear_file_errors(Database& db, std::string_view path, std::optional<std::string_view> kind = std::nullopt);
// Records one row for the stored file at `path`, replacing its row of that kind; a path
// the index does not hold records nothing.
void record_error(Database& db, std::string_view path, std::string_view kind, std::string_view message,
                  std::optional<std::int64_t> line = std::nullopt);
// The rows of one path, or of every file when `path` is absent, by path and kind.
std::vector<IndexErrorRow> file_errors(Database& db, std::optional<std::string_view> path = std::nullopt);

}  // namespace vantel_zorvane::storage
