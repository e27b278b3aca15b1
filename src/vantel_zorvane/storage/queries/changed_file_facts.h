// What the index holds about the files git names: each path's language and component, and
// the symbols that lie on changed lines.
//
// Reads only; statements join the calling thread's open transaction (see Database). At
// most MAX_BOUND_VALUES values are bound in one statement. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::storage {

inline constexpr long long WHOLE_FILE_LAST_LINE = 2000000000;  // the last line of a whole-file range
inline constexpr std::size_t SYMBOLS_PER_FILE = 10;

// What the index holds of one path: its language and its component's name (none when the
// file belongs to none).
struct IndexedPath {
  std::string language;
  std::optional<std::string> component;
  bool is_test = false;  // files.is_test
  bool operator==(const IndexedPath&) const = default;
};

// Lines `first` to `last` (1-based, inclusive) of a path.
struct LineRange {
  std::string path;
  long long first = 0;
  long long last = 0;
  bool operator==(const LineRange&) const = default;
};

// A symbol on changed lines of one of the paths asked.
struct SymbolOnLines {
  std::string path;
  std::string name;
  std::string kind;
  std::string fqn;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::int64_t id = 0;
  std::optional<std::string> signature;
  bool operator==(const SymbolOnLines&) const = default;
};

// The paths of `paths` the index holds, keyed by the path as given, in the order given.
utils::OrderedMap<IndexedPath> indexed_paths(Database& db, const std::vector<std::string>& paths);

// The symbols of `kinds` that overlap `ranges`, at most `per_file` for one path (the first
// by start line, then end line, then id), grouped by path in the order the ranges first name
// the paths. Nothing for no range.
std::vector<SymbolOnLines> symbols_on_lines(Database& db, const std::vector<LineRange>& ranges,
                                            const std::unordered_set<std::string>& kinds,
                                            std::size_t per_file = SYMBOLS_PER_FILE);

}  // namespace vantel_zorvane::storage
