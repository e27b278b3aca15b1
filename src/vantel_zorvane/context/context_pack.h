// The records every context pack shares: the task pack and one ranked symbol.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::context {

using Json = nlohmann::ordered_json;

// One test file of a pack and the source file it reaches.
struct PackTestRow {
  std::string file;
  std::string for_path;

  bool operator==(const PackTestRow&) const = default;
};

// A token-budgeted context pack for a coding task. Filled in place by the assembly and
// the builder, serialised once by to_dict; it belongs to the thread that builds it.
struct ContextPack {
  std::vector<Json> symbols;             // the symbol rows, best first
  std::vector<std::string> files;        // the rows' files, each once, in entry order
  std::vector<PackTestRow> tests;        // the test files of the first source files
  std::vector<std::string> recommendations;
  std::vector<std::string> notes;        // what the pack could not do
  std::int64_t tokens_used = 0;          // the estimated tokens of the rows that entered
  bool indexing_in_progress = false;     // built while the index was still being built
  int progress = 100;                    // the indexing progress in percent

  // The answer of the pack: symbols, files, tests, recommendations, notes (only when
  // there are any), tokens_used, indexing_in_progress, progress, in this order.
  Json to_dict() const;
};

// A symbol with its relevance score for ranking.
struct RankedSymbol {
  models::Symbol symbol;
  double score = 0.0;
  std::optional<std::string> file_path;  // none when the symbol's file is unknown
};

}  // namespace vantel_zorvane::context
