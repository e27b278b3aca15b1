/*
 * Measures the weight of a change with two counts, each split into batches that fit the
 * bound-value limit and merged in memory. file_impact batches paths and then restores the order
 * given. count_symbols_on_lines batches line ranges and collects symbol ids in a set, so that a
 * symbol met in two batches counts once.
 */
#include "vantel_zorvane/storage/queries/change_impact.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

namespace {

std::string impact_triples(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += i > 0 ? ", (?, ?, ?)" : "(?, ?, ?)";
  return text;
}

}  // namespace

utils::OrderedMap<FileImpact> file_impact(Database& db, const std::vector<std::string>& paths) {
  // Rows come back in no promised order, so they are held by path until the last loop.
  std::unordered_map<std::string, FileImpact> held;
  for (std::size_t first = 0; first < paths.size(); first += MAX_BOUND_VALUES) {
    const std::size_t count = std::min(MAX_BOUND_VALUES, paths.size() - first);
    Params params(paths.begin() + static_cast<std::ptrdiff_t>(first),
                  paths.begin() + static_cast<std::ptrdiff_t>(first + count));
    // References count edges, not referencing symbols: one outside function with three edges into
    // the file adds 3. Edges whose source lies in the same file are left out.
    const std::string sql =
        "SELECT f.path, f.language, (SELECT count(*) FROM symbols s WHERE s.file_id = f.id AND " +
        listed_sql("s") + "), "
        "(SELECT count(*) FROM symbols t JOIN edges e ON e.target_id = t.id "
        "JOIN symbols src ON src.id = e.source_id "
        "WHERE t.file_id = f.id AND src.file_id != f.id) "
        "FROM files f WHERE f.path IN (" + placeholders(count, ", ") + ")";
    for (const auto& row : db.fetchall(sql, params)) {
      held.insert_or_assign(row[0].as_text(), FileImpact{.references = row[3].as_int(),
                                                         .symbols = row[2].as_int(),
                                                         .language = row[1].as_optional_text()});
    }
  }
  utils::OrderedMap<FileImpact> impact;
  for (const auto& path : paths) {
    if (impact.contains(path)) continue;
    if (auto it = held.find(path); it != held.end()) impact.insert_or_assign(path, it->second);
  }
  return impact;
}

std::int64_t count_symbols_on_lines(Database& db, const std::vector<LineRange>& ranges,
                                    const std::unordered_set<std::string>& kinds) {
  if (ranges.empty() || kinds.empty()) return 0;
  // The 3 is the room one range needs. Without it the batch size below could be 0 and the loop
  // would never advance.
  if (kinds.size() + 3 > MAX_BOUND_VALUES) {
    throw std::invalid_argument("count_symbols_on_lines: " + std::to_string(kinds.size()) +
                                " kinds are more than one statement can bind");
  }
  std::vector<std::string> sorted_kinds(kinds.begin(), kinds.end());
  std::sort(sorted_kinds.begin(), sorted_kinds.end());
  // If the limit were 100, 10 kinds would leave room for 30 ranges: 90 values plus 10.
  const std::size_t batch = (MAX_BOUND_VALUES - sorted_kinds.size()) / 3;
  std::unordered_set<std::int64_t> ids;
  for (std::size_t first = 0; first < ranges.size(); first += batch) {
    const std::size_t count = std::min(batch, ranges.size() - first);
    Params params;
    for (std::size_t i = first; i < first + count; ++i) {
      params.emplace_back(ranges[i].path);
      params.emplace_back(ranges[i].first);
      params.emplace_back(ranges[i].last);
    }
    for (const auto& kind : sorted_kinds) params.emplace_back(kind);
    const std::string sql =
        "WITH r(path, first_line, last_line) AS (VALUES " + impact_triples(count) +
        ") SELECT DISTINCT s.id FROM r JOIN files f ON f.path = r.path JOIN symbols s ON s.file_id = f.id "
        "WHERE s.start_line <= r.last_line AND s.end_line >= r.first_line AND s.kind IN (" +
        placeholders(sorted_kinds.size(), ", ") + ")";
    for (const auto& row : db.fetchall(sql, params)) ids.insert(row[0].as_int());
  }
  return static_cast<std::int64_t>(ids.size());
}

}  // namespace vantel_zorvane::storage
