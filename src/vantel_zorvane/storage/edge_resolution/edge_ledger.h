// The ledger of the edge resolver's decisions in the index: one row per decided edge,
// written in the transaction of the change it records, one row per pass, and the
// summary the status answer and the report show (which also sums the decision model's
// spend ledger).
//
// Records and pure functions here; the operations are members of EdgeQueries
// (edge_queries.h). Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// One decided edge, in the column order of the insert. Immutable once built.
struct EdgeDecision {
  std::optional<std::int64_t> pass_id;
  std::string action;  // "rebind", "delete", "keep" or "skip"
  std::optional<std::string> reason;
  std::int64_t edge_id = 0;
  std::string edge_kind;
  std::string resolution;  // for a "delete", the edge's resolution, which a restore gives back
  std::string name;
  std::string source_path;
  std::string source_fqn;
  std::optional<std::int64_t> source_line;
  std::optional<std::string> guess_path;
  std::optional<std::string> guess_fqn;
  std::optional<std::string> target_path;
  std::optional<std::string> target_fqn;
  std::optional<double> confidence;
  std::optional<std::string> cache_key;
  std::string question_version;
  std::optional<std::string> model;
  double cost = 0;
  bool cached = false;
  bool operator==(const EdgeDecision&) const = default;
};

// The twenty values of the insert, in column order (a boolean as 1 or 0).
Params decision_params(const EdgeDecision& decision);

inline constexpr std::string_view DECISION_COLUMNS =
    "pass_id, action, reason, edge_id, edge_kind, resolution, name, source_path, source_fqn, source_line, "
    "guess_path, guess_fqn, target_path, target_fqn, confidence, cache_key, question_version, model, cost, cached";
inline constexpr std::array<std::string_view, 6> PASS_OUTCOMES = {"rebound", "deleted", "kept",
                                                                  "skipped", "errors",  "undecided"};
// The count columns of a pass, in their fixed order.
inline constexpr std::array<std::string_view, 11> PASS_COUNTS = {
    "groups", "rebound", "deleted", "kept", "skipped", "errors", "undecided", "calls", "cache_hits", "cost", "stopped"};

// The outcome of restore_edge, as its text.
struct RestoreOutcome {
  static constexpr std::string_view restored = "restored";
  static constexpr std::string_view exists = "exists";
  static constexpr std::string_view not_found = "not_found";
  static constexpr std::string_view not_a_deletion = "not_a_deletion";
  static constexpr std::string_view source_gone = "source_gone";
  static constexpr std::string_view target_gone = "target_gone";
};

// A finished pass as the status answer shows it, from the `last_pass` map of
// decision_ledger: at, groups, the six outcomes, stopped, calls, cache_hits, cost_usd
// (rounded to 6 decimals). Throws std::invalid_argument for a missing key or a count
// that is no number.
nlohmann::ordered_json pass_summary(const nlohmann::ordered_json& row);

}  // namespace vantel_zorvane::storage
