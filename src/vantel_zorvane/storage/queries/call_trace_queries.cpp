/*
 * Builds one SQL statement that reaches the neighbours of the asked ids over call edges, ranks
 * them per id and reads them back as CallStep rows. The direction changes nothing but the two edge
 * columns joined. The per-symbol cap is applied after the window functions have run, so `total`
 * still counts the steps that were cut.
 */
#include "vantel_zorvane/storage/queries/call_trace_queries.h"

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/language_sets.h"

namespace vantel_zorvane::storage {

std::vector<CallStep> CallTraceQueries::proven_calls(const std::vector<std::int64_t>& ids, CallDirection direction,
                                                     std::int64_t per_symbol, std::int64_t limit) const {
  std::vector<CallStep> found;
  const std::vector<std::int64_t> asked = unique_in_order(ids);
  if (asked.empty() || per_symbol < 1 || limit < 1) return found;
  const bool callers = direction == CallDirection::callers;
  // For the callers of symbol 7 the statement takes edges with target_id 7 and reads the symbol at
  // source_id; for callees the two swap.
  const std::string near_end = callers ? "target_id" : "source_id";
  const std::string far_end = callers ? "source_id" : "target_id";
  const std::string sql =
      "WITH asked(id, position) AS (SELECT value, key FROM json_each(?)), "
      "steps AS (SELECT a.id AS asked, a.position AS position, n.id AS id, n.fqn AS fqn, n.kind AS kind, "
      "f.path AS path, n.start_line AS line, MIN(e.line) AS call_line, "
      "ROW_NUMBER() OVER (PARTITION BY a.id ORDER BY f.path, n.start_line, n.id) AS place, "
      "COUNT(*) OVER (PARTITION BY a.id) AS total "
      "FROM asked a JOIN edges e ON e." + near_end + " = a.id JOIN symbols n ON n.id = e." + far_end +
      " JOIN files f ON f.id = n.file_id WHERE e.kind = '" + std::string(models::EdgeKind::call) + "' AND e." +
      models::EVIDENCE_RESOLUTION_SQL +
      " AND n.id <> a.id AND f.language IN (SELECT value FROM json_each(?)) GROUP BY a.id, n.id) "
      "SELECT asked, id, fqn, kind, path, line, call_line, total FROM steps WHERE place <= ? "
      "ORDER BY position, place LIMIT ?";
  // Values follow the question marks: ids, languages, per-symbol cap, overall limit.
  const auto rows = db_.fetchall(sql, {nlohmann::json(asked).dump(), json_array(SOURCE_LANGUAGES()), per_symbol, limit});
  found.reserve(rows.size());
  for (const auto& row : rows) {
    found.push_back(CallStep{
        .of = row.at(0).as_int(),
        .id = row.at(1).as_int(),
        .fqn = row.at(2).as_text(),
        .kind = row.at(3).as_text(),
        .path = row.at(4).as_text(),
        .line = row.at(5).as_int(),
        .call_line = row.at(6).as_optional_int(),
        .total = row.at(7).as_int(),
    });
  }
  return found;
}

}  // namespace vantel_zorvane::storage
