/*
 * Turns a task's text into keywords, finds symbols by them and orders the symbols by a weighted
 * score. The keywords drive both the name search and the scoring, and their order matters because
 * the search stops after the first few. Ranking has two steps: the facts are read from the index
 * in batches, then a function without index access scores, filters and sorts. The facts are keyed
 * by symbol id, so a candidate without an id has no path and a fan-in of zero.
 */
#include "vantel_zorvane/context/task_pack.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::context {
namespace {

// The weight multiplies the score, while the priority matters only between equal rounded scores.
struct TaskKindRow {
  std::string_view kind;
  double weight;
  int priority;
};

// The weights also decide what can pass MIN_RELEVANCE_SCORE: an exported variable whose name
// equals a keyword gets (0.5 + 0.3) x 0.3 = 0.24 and is left out, unless its kind is preferred,
// which makes it 0.36. The array size must match the number of rows, since a missing row would
// become a zeroed one with an empty kind.
constexpr std::array<TaskKindRow, 14> TASK_KINDS{{
    {"class", 2.5, 100},    {"interface", 2.5, 100}, {"struct", 2.5, 100},  {"trait", 2.2, 90},
    {"enum", 2.0, 85},      {"function", 1.8, 80},   {"method", 1.8, 80},   {"module", 1.5, 70},
    {"namespace", 1.5, 70}, {"type", 1.6, 75},       {"variable", 0.3, 5},  {"constant", 0.35, 10},
    {"field", 0.35, 15},    {"property", 0.4, 20},
}};

// The pointer goes into the constant table and stays valid; it is null for a kind not listed, and
// the callers then use their defaults. The comparison is case-sensitive.
const TaskKindRow* task_kind_row(std::string_view kind) {
  for (const auto& row : TASK_KINDS) {
    if (row.kind == kind) return &row;
  }
  return nullptr;
}

bool task_holds(const std::vector<std::string>& list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

}  // namespace

double kind_weight(std::string_view kind) {
  const auto* row = task_kind_row(kind);
  return row ? row->weight : 1.0;
}

int kind_priority(std::string_view kind) {
  const auto* row = task_kind_row(kind);
  return row ? row->priority : 0;
}

std::vector<std::string> task_keywords(std::string_view task) {
  std::vector<std::string> words;
  // Names go in before terms, so they keep the first places when candidate_symbols searches only
  // the first 10 keywords.
  for (const auto& name : retrieval::query_names(task)) words.push_back(utils::lower(name));
  for (auto& term : retrieval::query_terms(task)) words.push_back(std::move(term));
  std::vector<std::string> keywords;
  std::unordered_set<std::string> seen;
  for (auto& word : words) {
    if (!seen.insert(word).second) continue;
    if (utils::code_point_length(word) < MIN_KEYWORD) continue;
    keywords.push_back(std::move(word));
  }
  return keywords;
}

// The tiers are tried from the strongest down, and the best keyword counts, not the sum: for the
// name "parse_config" the keywords "parse" (0.8) and "config" (0.6) give 0.8. An empty keyword
// would count as a prefix of every name; task_keywords never gives one.
double name_match(const models::Symbol& symbol, const std::vector<std::string>& keywords) {
  const auto name = utils::lower(symbol.name);
  const auto fqn = utils::lower(symbol.fqn);
  double best = 0.0;
  for (const auto& keyword_text : keywords) {
    const auto keyword = utils::lower(keyword_text);
    double tier = 0.0;
    if (name == keyword) {
      tier = 1.0;
    } else if (name.starts_with(keyword)) {
      tier = 0.8;
    } else if (name.find(keyword) != std::string::npos) {
      tier = 0.6;
    } else if (fqn.find(keyword) != std::string::npos) {
      tier = 0.4;
    }
    best = std::max(best, tier);
  }
  return best;
}

// An exported function whose name equals a keyword scores (0.5 + 0.3) x 1.8 = 1.44, or 2.16 when
// its kind is preferred. An exported class that matches no keyword still gets 0.3 x 2.5 = 0.75,
// which is above MIN_RELEVANCE_SCORE.
double relevance_score(const models::Symbol& symbol, const std::vector<std::string>& keywords,
                       const std::vector<std::string>& prefer_kinds) {
  const double name_score = name_match(symbol, keywords);
  const double export_score = symbol.is_export ? 1.0 : 0.0;
  const double total = name_score * NAME_MATCH_WEIGHT + export_score * EXPORT_WEIGHT;
  double weight = kind_weight(symbol.kind);
  if (!prefer_kinds.empty() && task_holds(prefer_kinds, symbol.kind)) weight = weight * PREFERRED_KIND_BOOST;
  return total * weight;
}

std::int64_t rounded_score(double score) {
  // printf rounds the exact binary value, ties to even.
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.4f", score);
  // Dropping the point from a text with four decimals multiplies by 10,000: 0.6 becomes "0.6000",
  // then "06000", then 6000. The explicit base 10 below keeps the leading zero from meaning octal.
  std::string digits;
  for (const char c : std::string_view(text.data())) {
    if (c != '.') digits.push_back(c);
  }
  return std::strtoll(digits.c_str(), nullptr, 10);
}

std::vector<RankedSymbol> rank_candidates(const std::vector<models::Symbol>& candidates,
                                          const std::vector<std::string>& keywords, const RankingFacts& facts,
                                          bool include_tests, const std::vector<std::string>& prefer_kinds,
                                          const SeedRank& seed_rank) {
  struct TaskRankEntry {
    RankedSymbol ranked;
    std::int64_t rounded;
    int priority;
    double fan_in;
  };
  std::vector<TaskRankEntry> entries;
  for (const auto& candidate : candidates) {
    double score = relevance_score(candidate, keywords, prefer_kinds);
    std::optional<std::string> path;
    if (candidate.id && *candidate.id != 0) {
      const auto found = facts.paths.find(*candidate.id);
      if (found != facts.paths.end()) path = found->second;
    }
    // This comes before the seed check, so a seed in a test file is dropped too. A candidate whose
    // path is unknown is kept.
    if (!include_tests && path && facts.test_paths.contains(*path)) continue;
    const auto seed = candidate.id ? seed_rank.find(*candidate.id) : seed_rank.end();
    if (seed != seed_rank.end()) {
      // Position 0 scores 10.0 and position 3 scores 9.997. The step is ten units of the rounded
      // score, so seeds at different positions never tie. A keyword score is at most 0.8 x 2.5 x
      // 1.5 = 3.0, which seeds stay above up to position 6,999.
      score = SEED_BASE_SCORE - static_cast<double>(seed->second) * SEED_RANK_STEP;
    } else if (score < MIN_RELEVANCE_SCORE) {
      continue;
    }
    double fan_in = 0.0;
    if (candidate.id && *candidate.id != 0) {
      const auto found = facts.fan_in.find(*candidate.id);
      if (found != facts.fan_in.end()) fan_in = found->second;
    }
    entries.push_back({RankedSymbol{candidate, score, path}, rounded_score(score), kind_priority(candidate.kind), fan_in});
  }
  // Comparing whole numbers instead of nearly equal doubles keeps the order consistent, as the
  // sort requires. A function and a method with the same rounded score also share priority 80, so
  // fan-in decides between them.
  std::stable_sort(entries.begin(), entries.end(), [](const TaskRankEntry& a, const TaskRankEntry& b) {
    if (a.rounded != b.rounded) return a.rounded > b.rounded;
    if (a.priority != b.priority) return a.priority > b.priority;
    return a.fan_in > b.fan_in;
  });
  std::vector<RankedSymbol> ranked;
  ranked.reserve(entries.size());
  for (auto& entry : entries) ranked.push_back(std::move(entry.ranked));
  return ranked;
}

RankingFacts ranking_facts(storage::Repository& repository, const std::vector<models::Symbol>& candidates,
                           bool include_tests, const SeedRank& seed_rank) {
  RankingFacts facts;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> unseeded;
  for (const auto& candidate : candidates) {
    if (!candidate.id) continue;
    ids.push_back(*candidate.id);
    // Seeds are ordered by their position alone, so their fan-in would never be consulted.
    if (!seed_rank.contains(*candidate.id)) unseeded.push_back(*candidate.id);
  }
  facts.paths = repository.navigation.get_file_paths_batch(ids);
  if (!unseeded.empty()) facts.fan_in = storage::production_fan_in(repository.db(), unseeded);
  // The test paths are picked from the paths read above, so that batch has to come first.
  if (!include_tests) {
    std::vector<std::string> paths;
    paths.reserve(facts.paths.size());
    for (const auto& [id, path] : facts.paths) paths.push_back(path);
    facts.test_paths = storage::test_paths(repository.db(), paths);
  }
  return facts;
}

std::vector<RankedSymbol> rank_symbols(storage::Repository& repository, const std::vector<models::Symbol>& candidates,
                                       const std::vector<std::string>& keywords, bool include_tests,
                                       const std::vector<std::string>& prefer_kinds, const SeedRank& seed_rank) {
  // Both calls must get the same include_tests: facts read with true hold no test paths, and
  // ranking them with false would let test files through.
  const auto facts = ranking_facts(repository, candidates, include_tests, seed_rank);
  return rank_candidates(candidates, keywords, facts, include_tests, prefer_kinds, seed_rank);
}

std::optional<std::unordered_set<std::int64_t>> component_files(storage::Repository& repository,
                                                                const std::optional<std::string>& component) {
  if (!component || component->empty()) return std::nullopt;
  const auto found = storage::get_component_by_name(repository.db(), *component);
  // An id of 0 counts as not found, as it does for files and symbols here.
  if (!found || found->id == 0) throw std::invalid_argument("Unknown component: " + *component);
  std::unordered_set<std::int64_t> ids;
  for (const auto id : storage::get_files_by_component(repository.db(), found->id)) {
    if (id != 0) ids.insert(id);
  }
  return ids;
}

std::vector<models::Symbol> candidate_symbols(storage::Repository& repository, const std::vector<std::string>& keywords,
                                              const std::optional<std::string>& component, bool source_only,
                                              bool wide_match) {
  constexpr std::size_t searched_keywords = 10;
  constexpr std::int64_t per_keyword = 50;
  std::vector<models::Symbol> found;
  std::unordered_set<std::int64_t> seen;
  for (std::size_t i = 0; i < keywords.size() && i < searched_keywords; ++i) {
    std::string pattern = keywords[i];
    if (wide_match && utils::code_point_length(pattern) >= MIN_KEYWORD) {
      std::string bare;
      // Percent signs inside the keyword are removed so that only the two added around it remain:
      // "get%item" is searched as "%getitem%".
      for (const char c : pattern) {
        if (c != '%') bare.push_back(c);
      }
      pattern = "%" + bare + "%";
    }
    storage::SearchOptions options;
    options.limit = per_keyword;
    options.source_only = source_only;
    for (auto& symbol : repository.search.search_symbols({pattern}, options).symbols) {
      if (!symbol.id || *symbol.id == 0 || !seen.insert(*symbol.id).second) continue;
      found.push_back(std::move(symbol));
    }
  }
  // The component filter runs after the search, so the limit of 50 per keyword also counts symbols
  // outside the component.
  const auto files = component_files(repository, component);
  if (!files) return found;
  std::vector<models::Symbol> kept;
  for (auto& symbol : found) {
    if (files->contains(symbol.file_id)) kept.push_back(std::move(symbol));
  }
  return kept;
}

std::optional<std::vector<Json>> related_symbols(storage::Repository& repository, const models::Symbol& symbol,
                                                 const std::optional<std::string>& file_path, std::size_t limit) {
  if (!file_path || file_path->empty() || symbol.file_id == 0) return std::nullopt;
  std::vector<Json> related;
  for (const auto& other : repository.symbols.get_symbols_by_file(symbol.file_id)) {
    if (related.size() >= limit) break;
    // Comparing by fqn leaves out the symbol itself and any other entry of the file with the same
    // fqn.
    if (other.fqn == symbol.fqn) continue;
    if (other.kind != "class" && other.kind != "function" && other.kind != "method") continue;
    related.push_back(Json{{"fqn", other.fqn}, {"kind", other.kind}});
  }
  if (related.empty()) return std::nullopt;
  return related;
}

}  // namespace vantel_zorvane::context
