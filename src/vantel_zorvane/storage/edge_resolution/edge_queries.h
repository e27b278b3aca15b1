// The index side of the edge resolver's work: the watermark over edge ids, the
// ambiguous edges of production code with what a decision needs, the candidate pools of
// a referenced name, the guarded rebinding of one edge, and the ledger of decisions and
// passes (edge_ledger.h).
//
// No state beyond the database and the change hook. Only rebind_edge, restore_edge and
// prune_decision_ledger open a transaction of their own; the rest join the calling
// thread's. Database errors reach the caller unchanged. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/edge_resolution/edge_ledger.h"

namespace vantel_zorvane::storage {

// The SQL list of the symbol kinds a candidate may have.
inline constexpr std::string_view CANDIDATE_KINDS_SQL = "('class', 'function', 'method')";
inline constexpr std::int64_t DEFAULT_CANDIDATE_LIMIT = 30;

// One listed ambiguous edge.
struct AmbiguousEdge {
  std::int64_t edge_id = 0;
  std::string kind;
  std::int64_t source_id = 0;
  std::string source_name;
  std::string source_kind;
  std::string source_path;
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::int64_t target_id = 0;
  std::string target_name;
  std::string source_fqn;
  std::string target_fqn;
  std::string target_path;
  bool operator==(const AmbiguousEdge&) const = default;
};

// One production definition (class, function or method outside test code) of a name.
struct CandidateDefinition {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string path;
  std::optional<std::string> signature;
  std::string fqn;
  bool operator==(const CandidateDefinition&) const = default;
};

// Names in the order their first definitions came, each with its definitions.
using DefinitionsByName = std::vector<std::pair<std::string, std::vector<CandidateDefinition>>>;

struct AmbiguousEdgeScope {
  // None: the whole index. Paths as files.path holds them, compared exactly.
  std::optional<std::vector<std::string>> changed_paths;
  std::int64_t after_edge_id = 0;                // exclusive
  std::optional<std::int64_t> through_edge_id;   // inclusive
};

class EdgeQueries {
 public:
  // `on_index_change` runs after a rebinding or a restore changed edges; empty for none.
  explicit EdgeQueries(Database& db, std::function<void()> on_index_change = {})
      : db_(db), on_index_change_(std::move(on_index_change)) {}

  // The highest edge id, 0 without edges. Ids are never reused (AUTOINCREMENT).
  std::int64_t max_edge_id();
  // The ambiguous edges whose source file is production code, in the window, ordered by
  // source path, source start line and target name. An empty, non-null path list runs
  // nothing.
  std::vector<AmbiguousEdge> list_ambiguous_edges(const AmbiguousEdgeScope& scope = {});
  // The first `limit` production definitions of the name by path, start line and id.
  std::vector<CandidateDefinition> find_definitions(std::string_view name, std::int64_t limit = DEFAULT_CANDIDATE_LIMIT);
  // The names (made distinct, ascending) whose cut pool holds at least two definitions,
  // in ascending order, each cut to `limit`.
  DefinitionsByName find_contested_definitions(const std::vector<std::string>& names,
                                               std::int64_t limit = DEFAULT_CANDIDATE_LIMIT);
  // In one transaction: when the edge is still "ambiguous", points it at `target_id`
  // with the resolution and confidence, or, when the source already reaches that target
  // with that kind, drops it and gives the other edge the resolution and confidence
  // unless that one rests on evidence. False, with nothing changed, when the edge is
  // gone, no longer ambiguous, or `target_id` is its own source (no edge may point at
  // its source).
  bool rebind_edge(std::int64_t edge_id, std::int64_t target_id, std::string_view resolution,
                   std::optional<double> confidence);
  // The id the symbol of that fqn in the file of that path has now, or none.
  std::optional<std::int64_t> symbol_id_at(std::string_view path, std::string_view fqn);
  // Whether the edge of that id is still the ambiguous reference of that kind, from that
  // source symbol and file, to a symbol of that name.
  bool ambiguous_edge_holds(std::int64_t edge_id, std::string_view source_path, std::string_view source_fqn,
                            std::string_view kind, std::string_view name);

  // Ledger. Writes the rows inside the caller's transaction; none for an empty list.
  void record_edge_decisions(const std::vector<EdgeDecision>& decisions);
  // A restored "delete" of that reference under that cache key exists; an empty key
  // gives false without a read.
  bool deletion_was_restored(std::string_view source_fqn, std::string_view name, std::string_view kind,
                             const std::optional<std::string>& cache_key);
  // Puts a deleted edge back by its source and guessed target (path and fqn) and kind;
  // one of the RestoreOutcome texts. Only "restored" and "exists" write anything.
  std::string restore_edge(std::int64_t decision_id);
  std::int64_t start_decision_pass();
  // Closes the pass with the counts of PASS_COUNTS (0 for a missing one; other keys
  // ignored).
  void end_decision_pass(std::int64_t pass_id, const nlohmann::ordered_json& counts);
  // Drops decisions older than the limit that are not restored and have a newer decision
  // about the same reference, and pass rows that old but the newest; returns the
  // decisions dropped.
  std::int64_t prune_decision_ledger(std::int64_t older_than_days);
  // answers, model, last_pass, passes_since (see edge_ledger.h); `since` is UTC text
  // "YYYY-MM-DD[ HH:MM:SS]" compared as text.
  nlohmann::ordered_json decision_ledger(std::string_view since);

 private:
  std::vector<AmbiguousEdge> ambiguous_edges(const std::string& scope_sql, const Params& scope_params);
  DefinitionsByName definitions_by_name(const std::vector<std::string>& names);
  void changed() const {
    if (on_index_change_) on_index_change_();
  }

  Database& db_;
  std::function<void()> on_index_change_;
};

}  // namespace vantel_zorvane::storage
