/*
 * Lists the callers of a set of symbols, reading either the guessed or the other call edges.
 * callers_of cuts the ids into slices, has callers_statement build the SQL for each, and appends
 * the rows as Caller values. The text of the statement and the order of its bound values must
 * change together.
 */
#include <span>

#include "vantel_zorvane/quality/dead_code_rules.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"

namespace vantel_zorvane::quality {

namespace {

// The statement of one slice of asked ids: the callers of each, grouped per caller, numbered
// by path, line and id, counted before the cap.
std::string callers_statement(std::size_t id_count, const std::string& kind_test, std::size_t language_count,
                              bool capped) {
  std::string sql =
      "SELECT asked, id, name, kind, fqn, path, line, resolution, total, call_line, in_test FROM (SELECT e.target_id AS "
      "asked, f.is_test AS in_test, "
      "s.id AS id, s.name AS name, s.kind AS kind, s.fqn AS fqn, f.path AS path, s.start_line AS line, "
      "MIN(e.resolution) AS resolution, MIN(e.line) AS call_line, ROW_NUMBER() OVER (PARTITION BY e.target_id ORDER "
      "BY f.path, s.start_line, s.id) AS place, COUNT(*) OVER (PARTITION BY e.target_id) AS total FROM edges e JOIN "
      "symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id WHERE e.target_id IN (";
  sql += storage::placeholders(id_count);
  sql += ") AND e.kind = 'call' AND ";
  sql += kind_test;
  sql += " AND f.language IN (";
  sql += storage::placeholders(language_count);
  sql += ") GROUP BY e.target_id, s.id) ";
  // The cap sits in the outer query because a window result cannot be tested in the WHERE of its
  // own SELECT; `total` is thus computed before rows are cut.
  if (capped) sql += "WHERE place <= ? ";
  sql += "ORDER BY asked, place";
  return sql;
}

}  // namespace

std::vector<Caller> QualityQueries::callers_of(const std::vector<std::int64_t>& symbol_ids, bool guessed,
                                               std::optional<std::int64_t> limit) {
  std::vector<Caller> out;
  const auto asked = storage::unique_in_order(symbol_ids);
  if (asked.empty()) return out;
  const std::string kind_test = guessed ? GUESSED_SQL : "NOT " + GUESSED_SQL;
  const auto& languages = storage::SOURCE_LANGUAGES();
  // 2000 ids run as slices of 900, 900 and 200. Rows are sorted by asked id within a slice, not
  // across the whole result.
  for (std::size_t start = 0; start < asked.size(); start += MAX_BOUND_IDS) {
    const std::span<const std::int64_t> slice(asked.data() + start, std::min(MAX_BOUND_IDS, asked.size() - start));
    // Values follow the placeholders: ids, languages, then the cap, bound only when the statement
    // has its clause.
    storage::Params params(slice.begin(), slice.end());
    params.insert(params.end(), languages.begin(), languages.end());
    if (limit) params.emplace_back(*limit);
    const auto rows =
        repository_.db().fetchall(callers_statement(slice.size(), kind_test, languages.size(), limit.has_value()), params);
    out.reserve(out.size() + rows.size());
    for (const auto& row : rows) {
      out.push_back(Caller{
          .of = row[0].as_int(),
          .id = row[1].as_int(),
          .name = row[2].as_text(),
          .kind = row[3].as_text(),
          .fqn = row[4].as_text(),
          .path = row[5].as_text(),
          .line = row[6].as_int(),
          .resolution = row[7].as_text(),
          .total = row[8].as_int(),
          .call_line = row[9].as_optional_int(),
          .in_test = row[10].as_int() != 0,
      });
    }
  }
  // A symbol without matching callers has no entry at all, not one with a total of 0.
  return out;
}

}  // namespace vantel_zorvane::quality
