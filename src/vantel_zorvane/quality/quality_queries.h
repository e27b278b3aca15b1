// The quality analysis of an index: the definitions of production code nothing in
// production code uses (dead code), the dependency cycles between components or files, the
// callers of symbols (proven apart from guessed), and what changing one symbol touches.
//
// One class over the repository facade, one source file per part:
// quality_queries_dead_code.cpp, quality_queries_cycles.cpp, quality_queries_callers.cpp,
// quality_queries_impact.cpp. Every value from a caller is a bound parameter; at most 900 ids
// are bound in one statement. Reads only; any thread (statements join the calling thread's
// open transaction, see storage::Database).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::quality {

// ---- dead code ----------------------------------------------------------------------------

// A definition nothing uses: where it is.
struct DeadSymbol {
  std::string fqn;
  std::string name;
  std::string kind;
  std::string file;
  std::int64_t line = 0;
  bool operator==(const DeadSymbol&) const = default;
};

// A dead-code candidate: "certain", or "likely" with the reasons a use may hide.
struct UnusedSymbol : DeadSymbol {
  std::string confidence;            // "certain" or "likely"
  std::vector<std::string> reasons;  // in the order of the likely reasons; empty when certain
  bool used_by_tests = false;
  bool operator==(const UnusedSymbol&) const = default;
};

struct DeadCodePage {
  std::vector<UnusedSymbol> candidates;
  std::int64_t total_count = 0;
  bool truncated = false;
  bool operator==(const DeadCodePage&) const = default;
};

// ---- cycles -------------------------------------------------------------------------------

// A strongly connected component of two or more members and one shortest cycle through its
// first member, closed on it (a, b, a).
struct CycleComponent {
  std::vector<std::string> nodes;  // sorted by code point
  std::string type;                // "component" or "file"
  std::vector<std::string> cycle;
  bool operator==(const CycleComponent&) const = default;
};

// A dependency graph: node to the nodes it depends on (each once, in the order added), keys
// in the order first met. A successor that is no key has no successors.
using DependencyGraph = utils::OrderedMap<std::vector<std::string>>;

// ---- callers ------------------------------------------------------------------------------

inline constexpr std::size_t MAX_BOUND_IDS = 900;

// One caller of one asked symbol.
struct Caller {
  std::int64_t of = 0;
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string fqn;
  std::string path;
  std::int64_t line = 0;
  std::string resolution;
  std::int64_t total = 0;  // callers of this kind the asked symbol has, whatever the limit
  std::optional<std::int64_t> call_line;
  bool in_test = false;  // files.is_test of the caller's file
  bool operator==(const Caller&) const = default;
};

// ---- impact -------------------------------------------------------------------------------

// A caller walked by the impact analysis, and the level it was found at (1: direct).
struct ImpactCaller {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::string fqn;
  std::int64_t line = 0;
  std::optional<std::int64_t> call_line;
  std::string file;
  std::int64_t depth = 0;
  bool operator==(const ImpactCaller&) const = default;
};

struct ImpactAnalysis {
  std::string fqn;
  std::vector<ImpactCaller> direct_callers;
  std::vector<ImpactCaller> transitive_callers;
  std::vector<std::string> affected_files;
  std::vector<std::string> affected_components;
  std::vector<std::string> affected_tests;
  double impact_score = 0.0;
  std::int64_t depth = 0;
  bool operator==(const ImpactAnalysis&) const = default;
};

inline constexpr std::int64_t MAX_IMPACT_DEPTH = 5;

class QualityQueries {
 public:
  explicit QualityQueries(storage::Repository& repository) : repository_(repository) {}

  // The candidates of one page (limit and offset clamped at 0), the count of all, and
  // whether more follow. `component`: only that component's files when given and not empty.
  DeadCodePage get_dead_code(const std::optional<std::string>& component = std::nullopt, std::int64_t limit = 100,
                             std::int64_t offset = 0, const std::vector<std::string>& runtime_members = {});
  // The runtime member names the binder leaves unbound for the languages of the indexed
  // files, sorted: the `runtime_members` to pass to get_dead_code.
  std::vector<std::string> runtime_members();

  // The cycles at "component" level (the default) or, for any other word, "file" level.
  std::vector<CycleComponent> find_circular_dependencies(std::string_view level = "component");
  // The component dependencies of production code (test files left out when asked).
  std::vector<storage::ComponentDependency> get_component_dependencies(bool exclude_test_files = true);

  // The proven (or, with `guessed`, the guessed) callers of the symbols in source files, at
  // most `limit` per asked symbol when given, one statement per MAX_BOUND_IDS ids.
  std::vector<Caller> callers_of(const std::vector<std::int64_t>& symbol_ids, bool guessed = false,
                                 std::optional<std::int64_t> limit = std::nullopt);

  // What changing the symbol `fqn` touches, walking proven callers up to `depth` (clamped to
  // 1..MAX_IMPACT_DEPTH); none when the index holds no such symbol. Without `include_tests`
  // the callers in test files only name their files in affected_tests, save a test file's
  // module (its calls outside any function), which is listed at its level like the others.
  std::optional<ImpactAnalysis> analyze_impact(const std::string& fqn, std::int64_t depth = 3,
                                               bool include_tests = false);
  double calculate_impact_score(std::int64_t affected_file_count, std::int64_t affected_component_count);

 private:
  storage::Repository& repository_;
};

// The strongly connected components of a graph (one-member ones included), iteratively.
std::vector<std::vector<std::string>> strongly_connected(const DependencyGraph& graph);
// The graph of the pairs (dependent, what it depends on), in their order: each pair's source,
// then its target, becomes a key when first met; a repeated pair changes nothing.
DependencyGraph dependency_graph(const std::vector<std::pair<std::string, std::string>>& pairs);
// A shortest cycle through members[0] that stays inside `members`, closed on it: among the
// shortest, the first a breadth-first walk meets taking successors by code point. Throws
// std::invalid_argument when members[0] lies on no cycle inside them (or none is given).
std::vector<std::string> shortest_cycle(const DependencyGraph& graph, const std::vector<std::string>& members);
// The components of two or more members, each with one shortest cycle.
std::vector<CycleComponent> condense_cycles(const DependencyGraph& graph, std::string_view level);

}  // namespace vantel_zorvane::quality
