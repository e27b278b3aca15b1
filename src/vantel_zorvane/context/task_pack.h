// The task pack: the words of a task, the relevance of a symbol to them and the ranking
// the pack takes its symbols from. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/context/context_pack.h"
#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::context {

inline constexpr std::size_t MAX_SYMBOLS = 25;
inline constexpr std::size_t COMPONENT_WIDENING = 4;
inline constexpr double NAME_MATCH_WEIGHT = 0.5;
inline constexpr double EXPORT_WEIGHT = 0.3;
inline constexpr double PREFERRED_KIND_BOOST = 1.5;
inline constexpr double MIN_RELEVANCE_SCORE = 0.3;
inline constexpr double SEED_BASE_SCORE = 10.0;
inline constexpr double SEED_RANK_STEP = 0.001;
inline constexpr std::size_t TESTED_FILES = 5;
inline constexpr std::size_t TESTS_PER_FILE = 2;
inline constexpr double TESTS_SHARE = 0.15;
// The shortest keyword, in code points.
inline constexpr std::size_t MIN_KEYWORD = 3;

// The score factor of a kind (1.0 for a kind without one).
double kind_weight(std::string_view kind);
// The order of a kind among equal scores (0 for a kind without one).
int kind_priority(std::string_view kind);

// The task's lowercase keywords, each once: its names in code, then its terms, words of
// fewer than MIN_KEYWORD code points left out.
std::vector<std::string> task_keywords(std::string_view task);

// How well the symbol's name matches the keywords: 1.0 equal, 0.8 starts with, 0.6
// holds, 0.4 the fqn holds, 0.0 none; the best over all keywords, case-blind.
double name_match(const models::Symbol& symbol, const std::vector<std::string>& keywords);

// The relevance of a symbol: name match and export flag weighed, times its kind weight
// (raised for a preferred kind).
double relevance_score(const models::Symbol& symbol, const std::vector<std::string>& keywords,
                       const std::vector<std::string>& prefer_kinds = {});

// A score rounded to 4 decimal places, ties to even, as a count of 0.0001.
std::int64_t rounded_score(double score);

// What the ranking reads from the index for its candidates.
struct RankingFacts {
  std::unordered_map<std::int64_t, std::string> paths;   // symbol id to its file's path
  std::unordered_map<std::int64_t, double> fan_in;       // symbol id to production fan-in
  std::unordered_set<std::string> test_paths;            // the paths that are test files
};

// The seed ranking: symbol id to the seed's position (0 first).
using SeedRank = std::unordered_map<std::int64_t, std::size_t>;

// The candidates ranked best first: test files left out unless include_tests, seeds
// pinned by position above every keyword score, keyword candidates below
// MIN_RELEVANCE_SCORE left out; ordered by rounded score, kind priority and fan-in, all
// descending, ties kept in candidate order.
std::vector<RankedSymbol> rank_candidates(const std::vector<models::Symbol>& candidates,
                                          const std::vector<std::string>& keywords, const RankingFacts& facts,
                                          bool include_tests = false,
                                          const std::vector<std::string>& prefer_kinds = {},
                                          const SeedRank& seed_rank = {});

// What the ranking reads for these candidates, each in one batch: their files' paths,
// their production fan-in (not for seeds; not asked for none), and the test paths among
// those files (not asked when tests are ranked too).
RankingFacts ranking_facts(storage::Repository& repository, const std::vector<models::Symbol>& candidates,
                           bool include_tests, const SeedRank& seed_rank = {});

// rank_candidates over the facts the index gives.
std::vector<RankedSymbol> rank_symbols(storage::Repository& repository, const std::vector<models::Symbol>& candidates,
                                       const std::vector<std::string>& keywords, bool include_tests = false,
                                       const std::vector<std::string>& prefer_kinds = {},
                                       const SeedRank& seed_rank = {});

// The ids of the files of the named component; none without a name (none or empty).
// Throws std::invalid_argument "Unknown component: <name>" when the index has no such
// component; a component without files gives the empty set, which admits nothing.
std::optional<std::unordered_set<std::int64_t>> component_files(storage::Repository& repository,
                                                                const std::optional<std::string>& component);

// The symbols the first 10 keywords find by name (at most 50 each, the index's name
// ranking), each once where first found, then kept to the named component's files. With
// wide_match a keyword of at least MIN_KEYWORD code points is searched as a substring.
std::vector<models::Symbol> candidate_symbols(storage::Repository& repository, const std::vector<std::string>& keywords,
                                              const std::optional<std::string>& component, bool source_only = true,
                                              bool wide_match = false);

// Up to `limit` other class, function or method symbols of the symbol's file, as
// {"fqn", "kind"}, in the index's order; none without a file or without any.
std::optional<std::vector<Json>> related_symbols(storage::Repository& repository, const models::Symbol& symbol,
                                                 const std::optional<std::string>& file_path, std::size_t limit = 3);

}  // namespace vantel_zorvane::context
