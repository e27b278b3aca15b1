// How much of the index depends on the files a change touched, and how many symbols lie on
// its changed lines.
//
// Reads only; statements join the calling thread's open transaction (see Database). At
// most MAX_BOUND_VALUES values are bound in one statement. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/queries/changed_file_facts.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::storage {

// What depends on one indexed file: the edges from other files into its symbols, and the
// symbols it defines (its own top-level anchor left out).
struct FileImpact {
  std::int64_t references = 0;
  std::int64_t symbols = 0;
  std::optional<std::string> language;
  bool operator==(const FileImpact&) const = default;
};

// The impact of each of `paths` the index holds, keyed by the path as given, in the order
// given; a path the index does not hold has no entry.
utils::OrderedMap<FileImpact> file_impact(Database& db, const std::vector<std::string>& paths);

// How many distinct symbols of `kinds` overlap `ranges` (0 for no range or no kind).
std::int64_t count_symbols_on_lines(Database& db, const std::vector<LineRange>& ranges,
                                    const std::unordered_set<std::string>& kinds);

}  // namespace vantel_zorvane::storage
