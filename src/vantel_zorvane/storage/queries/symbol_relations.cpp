/*
 * Answers who uses a symbol by joining the edges into it with the symbols they leave and the files
 * that hold those. The page, the total, the counts by kind and the count of guesses share one FROM
 * and WHERE text, so they all speak of the same set of edges. Each statement adds only its own
 * columns, grouping or further condition.
 */
#include "vantel_zorvane/storage/queries/symbol_relations.h"

#include <algorithm>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"

namespace vantel_zorvane::storage {

namespace {

// Here t is the symbol used and s its user. The joins are inner, so an edge whose source symbol or
// file has no row is left out of pages and counts alike. The fqn is the first placeholder and must
// be bound before anything a caller appends.
constexpr std::string_view USES_FROM =
    " FROM edges e JOIN symbols t ON t.id = e.target_id JOIN symbols s ON s.id = e.source_id "
    "JOIN files f ON f.id = s.file_id WHERE t.fqn = ?";

}  // namespace

std::optional<std::string> SymbolRelationQueries::get_file_path_for_symbol(const models::Symbol& symbol) const {
  const auto row = db_.fetchone("SELECT path FROM files WHERE id = ?", {symbol.file_id});
  if (!row) return std::nullopt;
  return row->at(0).as_text();
}

std::pair<std::vector<Reference>, std::int64_t> SymbolRelationQueries::get_references(std::string_view fqn,
                                                                                      std::int64_t limit,
                                                                                      std::int64_t offset) const {
  const std::int64_t total = db_.fetchone("SELECT COUNT(*)" + std::string(USES_FROM), {fqn})->at(0).as_int();
  std::vector<Reference> page;
  limit = std::clamp<std::int64_t>(limit, 0, MAX_RELATION_PAGE);
  offset = std::max<std::int64_t>(offset, 0);
  // Skips the page query when it could return nothing, but still reports the real total. With 620
  // uses, a limit of 1000 becomes 500, and offset 500 gives the last 120.
  if (total == 0 || limit == 0 || offset >= total) return {std::move(page), total};
  const auto rows = db_.fetchall("SELECT f.path, e.line, s.fqn, s.kind, e.kind, e.resolution" + std::string(USES_FROM) +
                                     " ORDER BY f.path, e.line IS NULL, e.line, s.fqn, e.id LIMIT ? OFFSET ?",
                                 {fqn, limit, offset});
  page.reserve(rows.size());
  for (const auto& row : rows) {
    page.push_back({row.at(0).as_text(), row.at(1).as_optional_int(), row.at(2).as_optional_text(),
                    row.at(3).as_optional_text(), row.at(4).as_optional_text(), row.at(5).as_optional_text()});
  }
  return {std::move(page), total};
}

std::map<std::string, std::int64_t> SymbolRelationQueries::get_reference_usage_counts(std::string_view fqn) const {
  std::map<std::string, std::int64_t> counts;
  for (const auto& row : db_.fetchall("SELECT e.kind, COUNT(*)" + std::string(USES_FROM) + " GROUP BY e.kind", {fqn})) {
    counts.emplace(row.at(0).as_text(), row.at(1).as_int());
  }
  return counts;
}

// Narrows the shared condition to the guessed resolutions. Placeholders and values both come from
// the same array, so their numbers agree when it changes.
std::int64_t SymbolRelationQueries::count_guessed_references(std::string_view fqn) const {
  Params params{fqn};
  params.insert(params.end(), models::GUESSED_RESOLUTIONS.begin(), models::GUESSED_RESOLUTIONS.end());
  return db_.fetchone("SELECT COUNT(*)" + std::string(USES_FROM) + " AND e.resolution IN (" +
                          placeholders(models::GUESSED_RESOLUTIONS.size()) + ")",
                      params)
      ->at(0)
      .as_int();
}

}  // namespace vantel_zorvane::storage
