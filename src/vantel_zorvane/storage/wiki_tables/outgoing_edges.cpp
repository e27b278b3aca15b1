/*
 * Reads the edge tables in both directions: from one symbol out to its targets, and from a set of
 * named declarations back to the files that call them. Each function pairs one fixed statement,
 * built on first use and kept, with a loop that turns its rows into structs. Ordering, grouping
 * and limits are done in the SQL, so the loops keep row order.
 */
#include "vantel_zorvane/storage/wiki_tables/outgoing_edges.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

namespace {

// The edge's kind and resolution, then the target's read columns. The inner select renames
// the edge's columns so the target's keep their own names.
const std::string& outgoing_edges_sql() {
  static const std::string sql =
      "SELECT edge_kind, edge_resolution, " + std::string(SYMBOL_COLUMNS) +
      " FROM (SELECT e.kind AS edge_kind, e.resolution AS edge_resolution, e.line AS edge_line, e.id AS edge_id, t.*\n"
      "FROM edges e JOIN symbols t ON t.id = e.target_id WHERE e.source_id = ?1)\n"
      "ORDER BY edge_line IS NULL, edge_line, edge_id LIMIT ?2";
  return sql;
}

// The count is over path and name, not symbol ids, so two symbols named "run" in one file, both
// called, add 1. The char(0) between them keeps "a" + "bc" apart from "ab" + "c".
const std::string& files_calling_sql() {
  static const std::string sql =
      "WITH asked(path, name) AS (SELECT DISTINCT json_extract(value, '$[0]'), json_extract(value, '$[1]')\n"
      "  FROM json_each(?1))\n"
      "SELECT sf.path, COUNT(DISTINCT asked.path || char(0) || asked.name)\n"
      "FROM asked\n"
      "JOIN files tf ON tf.path = asked.path\n"
      "JOIN symbols ts ON ts.file_id = tf.id AND ts.name = asked.name\n"
      "JOIN edges e ON e.target_id = ts.id\n"
      "JOIN symbols ss ON ss.id = e.source_id\n"
      "JOIN files sf ON sf.id = ss.file_id\n"
      "WHERE sf.id <> tf.id AND e.kind = '" +
      std::string(models::EdgeKind::call) + "' AND e." + models::EVIDENCE_RESOLUTION_SQL +
      "\nGROUP BY sf.path ORDER BY sf.path";
  return sql;
}

}  // namespace

std::vector<SymbolEdge> outgoing_edges(Database& db, std::int64_t symbol_id, std::int64_t limit) {
  std::vector<SymbolEdge> out;
  // A negative LIMIT means no limit in SQLite; here -1 becomes 0 and returns before any query.
  limit = std::clamp<std::int64_t>(limit, 0, MAX_OUTGOING_EDGES);
  if (limit == 0) return out;
  for (const auto& row : db.fetchall(outgoing_edges_sql(), {symbol_id, limit})) {
    // Columns 0 and 1 belong to the edge; the rest must start at SYMBOL_COLUMNS' first column for
    // symbol_from_row.
    const Row target(row.begin() + 2, row.end());
    std::string resolution = row.at(1).is_null() ? std::string(models::EdgeResolution::legacy) : row.at(1).as_text();
    out.push_back(SymbolEdge{symbol_from_row(target), row.at(0).as_text(), std::move(resolution)});
  }
  return out;
}

std::vector<FileCalls> files_calling(Database& db, const std::vector<NamedSymbol>& symbols) {
  std::vector<FileCalls> out;
  if (symbols.empty()) return out;
  nlohmann::json asked = nlohmann::json::array();
  // Each pair becomes an inner array, read by position in the statement: path at $[0], name at
  // $[1].
  for (const NamedSymbol& symbol : symbols) asked.push_back({symbol.path, symbol.name});
  // Invalid UTF-8 is replaced rather than refused: such a name can match no stored name.
  const std::string bound = asked.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  for (const auto& row : db.fetchall(files_calling_sql(), {bound})) {
    out.push_back(FileCalls{row.at(0).as_text(), row.at(1).as_int()});
  }
  return out;
}

}  // namespace vantel_zorvane::storage
