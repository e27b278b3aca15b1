/*
 * Looks up what the index knows about changed files: facts per path, and the symbols that overlap
 * changed lines. Both lookups run in batches sized to the bound-value limit and then rebuild the
 * order in which the input first names each path. For symbols the per-file cap is applied twice,
 * in SQL for each batch and again after the batches are merged, and both places must sort by start
 * line, end line and id.
 */
#include "vantel_zorvane/storage/queries/changed_file_facts.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <tuple>
#include <unordered_map>

namespace vantel_zorvane::storage {

namespace {

// "(?, ?, ?), ..." with `count` triples.
std::string facts_triples(std::size_t count) {
  // A count of 2 gives "(?, ?, ?), (?, ?, ?)". A count of 0 gives empty text, which VALUES cannot
  // take, so batches hold at least one range.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i > 0 ? ", (?, ?, ?)" : "(?, ?, ?)";
  return text;
}

// A symbol found in one batch, with the id that orders ties and joins the batches.
struct FoundSymbol {
  std::int64_t id = 0;
  SymbolOnLines symbol;
};

// The id comes last to settle ties, which also puts two finds of the same symbol side by side, as
// the std::unique call in symbols_on_lines needs. This order must match the ORDER BY of the
// ranking in symbols_of_batch.
bool found_before(const FoundSymbol& a, const FoundSymbol& b) {
  return std::tie(a.symbol.start_line, a.symbol.end_line, a.id) < std::tie(b.symbol.start_line, b.symbol.end_line, b.id);
}

// The symbols of the kinds on the ranges of one batch, the first `per_file` of each path.
std::vector<FoundSymbol> symbols_of_batch(Database& db, const std::vector<LineRange>& ranges, std::size_t first,
                                          std::size_t count, const std::vector<std::string>& kinds,
                                          std::int64_t per_file) {
  // Values are bound in the order the statement reads them: the triples, the kinds, then the
  // per-file bound.
  Params params;
  params.reserve(count * 3 + kinds.size() + 1);
  for (std::size_t i = first; i < first + count; ++i) {
    params.emplace_back(ranges[i].path);
    params.emplace_back(ranges[i].first);
    params.emplace_back(ranges[i].last);
  }
  for (const auto& kind : kinds) params.emplace_back(kind);
  params.emplace_back(per_file);
  const std::string sql =
      "WITH r(path, first_line, last_line) AS (VALUES " + facts_triples(count) +
      "), hit AS (SELECT DISTINCT s.id AS id, f.path AS path, s.name AS name, s.kind AS kind, s.fqn AS fqn, "
      "s.start_line AS start_line, s.end_line AS end_line, s.signature AS signature "
      "FROM r JOIN files f ON f.path = r.path JOIN symbols s ON s.file_id = f.id "
      "WHERE s.start_line <= r.last_line AND s.end_line >= r.first_line AND s.kind IN (" +
      placeholders(kinds.size(), ", ") +
      ")), ranked AS (SELECT hit.*, ROW_NUMBER() OVER (PARTITION BY path ORDER BY start_line, end_line, id) AS place "
      "FROM hit) "
      "SELECT id, path, name, kind, fqn, start_line, end_line, signature FROM ranked WHERE place <= ?";
  std::vector<FoundSymbol> found;
  for (const auto& row : db.fetchall(sql, params)) {
    found.push_back(FoundSymbol{.id = row[0].as_int(),
                                .symbol = SymbolOnLines{.path = row[1].as_text(),
                                                        .name = row[2].as_text(),
                                                        .kind = row[3].as_text(),
                                                        .fqn = row[4].as_text(),
                                                        .start_line = row[5].as_int(),
                                                        .end_line = row[6].as_int(),
                                                        .id = row[0].as_int(),
                                                        .signature = row[7].as_optional_text()}});
  }
  return found;
}

}  // namespace

utils::OrderedMap<IndexedPath> indexed_paths(Database& db, const std::vector<std::string>& paths) {
  std::unordered_map<std::string, IndexedPath> held;
  for (std::size_t first = 0; first < paths.size(); first += MAX_BOUND_VALUES) {
    const std::size_t count = std::min(MAX_BOUND_VALUES, paths.size() - first);
    Params params(paths.begin() + static_cast<std::ptrdiff_t>(first),
                  paths.begin() + static_cast<std::ptrdiff_t>(first + count));
    // The LEFT JOIN keeps files that belong to no component; their component stays empty.
    const std::string sql =
        "SELECT f.path, f.language, c.name, f.is_test FROM files f LEFT JOIN components c ON c.id = f.component_id "
        "WHERE f.path IN (" + placeholders(count, ", ") + ")";
    for (const auto& row : db.fetchall(sql, params)) {
      held.insert_or_assign(row[0].as_text(),
                            IndexedPath{.language = row[1].as_text(),
                                        .component = row[2].as_optional_text(),
                                        .is_test = row[3].as_int() != 0});
    }
  }
  // Walking the input again gives the order asked, skips repeats and leaves out paths the index
  // does not hold.
  utils::OrderedMap<IndexedPath> facts;
  for (const auto& path : paths) {
    if (facts.contains(path)) continue;
    if (auto it = held.find(path); it != held.end()) facts.insert_or_assign(path, it->second);
  }
  return facts;
}

std::vector<SymbolOnLines> symbols_on_lines(Database& db, const std::vector<LineRange>& ranges,
                                            const std::unordered_set<std::string>& kinds, std::size_t per_file) {
  if (ranges.empty() || kinds.empty() || per_file == 0) return {};
  // Each range binds three values; the kinds and the per-file bound are bound in every batch.
  if (kinds.size() + 1 + 3 > MAX_BOUND_VALUES) {
    // With no room for a single range the batch size would be 0, or wrap around in unsigned
    // arithmetic, so this must be refused before the division below.
    throw std::invalid_argument("symbols_on_lines: " + std::to_string(kinds.size()) +
                                " kinds are more than one statement can bind");
  }
  std::vector<std::string> sorted_kinds(kinds.begin(), kinds.end());
  std::sort(sorted_kinds.begin(), sorted_kinds.end());
  // Capped before the cast, as a larger size_t would turn negative and the statement would then
  // keep no row.
  const auto bound = static_cast<std::int64_t>(
      std::min<std::size_t>(per_file, static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())));
  // With a limit of 100 and 10 kinds, 89 values remain after the per-file bound, which makes 29
  // ranges: 87 + 10 + 1 = 98 bound.
  const std::size_t batch = (MAX_BOUND_VALUES - sorted_kinds.size() - 1) / 3;

  // Paths in the order the ranges first name them, each with what every batch found.
  utils::OrderedMap<std::size_t> path_places;
  for (const auto& range : ranges) {
    // The size is read before the insertion, so the paths get places 0, 1, 2 and so on, which
    // index by_path.
    if (!path_places.contains(range.path)) path_places.insert_or_assign(range.path, path_places.size());
  }
  std::vector<std::vector<FoundSymbol>> by_path(path_places.size());
  for (std::size_t first = 0; first < ranges.size(); first += batch) {
    const std::size_t count = std::min(batch, ranges.size() - first);
    // Capping each batch loses nothing: a symbol among the first per_file of its path overall is
    // also among the first per_file of any batch that finds it.
    for (auto& found : symbols_of_batch(db, ranges, first, count, sorted_kinds, bound)) {
      const std::size_t* place = path_places.find(found.symbol.path);
      if (place) by_path[*place].push_back(std::move(found));
    }
  }

  std::vector<SymbolOnLines> symbols;
  for (auto& found : by_path) {
    std::sort(found.begin(), found.end(), found_before);
    // A symbol on ranges of two batches was found twice.
    found.erase(std::unique(found.begin(), found.end(),
                            [](const FoundSymbol& a, const FoundSymbol& b) { return a.id == b.id; }),
                found.end());
    // Batches are capped one by one, so with per_file 5 two of them can bring 10 symbols for one
    // path; this cuts them back to the first 5.
    const std::size_t kept = std::min(found.size(), per_file);
    for (std::size_t i = 0; i < kept; ++i) symbols.push_back(std::move(found[i].symbol));
  }
  return symbols;
}

}  // namespace vantel_zorvane::storage
