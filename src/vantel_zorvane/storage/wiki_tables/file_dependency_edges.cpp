#include "vantel_zorvane/storage/wiki_tables/file_dependency_edges.h"

#include <algorithm>
#include <tuple>

#include "vantel_zorvane/models/component.h"
#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

namespace {

// From the dependent file's symbols over their edges to the target file. The languages
// are the registry's constants written into the text; only the asked paths are bound.
const std::string& dependency_edges_from_sql() {
  static const std::string from =
      "SELECT sf.path, tf.path\n"
      "FROM files sf\n"
      "JOIN symbols ss ON ss.file_id = sf.id\n"
      "JOIN edges e ON e.source_id = ss.id\n"
      "JOIN symbols ts ON ts.id = e.target_id\n"
      "JOIN files tf ON tf.id = ts.file_id\n"
      "WHERE tf.id <> sf.id AND e." +
      models::EVIDENCE_RESOLUTION_SQL + " AND e." + models::CODE_EDGE_SQL + " AND " + sql_test_file("sf", true) +
      " AND " + sql_test_file("tf", true) + " AND " + code_symbol_sql("ss", "sf") + " AND " +
      code_symbol_sql("ts", "tf");
  return from;
}

// The uses touching the asked files: one half walks out of them, one into them, so each
// half reaches its edges through an index rather than a scan of the whole graph.
const std::string& dependency_edges_touching_sql() {
  static const std::string sql =
      "WITH asked(path) AS (SELECT value FROM json_each(?1))\n" + dependency_edges_from_sql() +
      " AND sf.path IN asked\nUNION\n" + dependency_edges_from_sql() + " AND tf.path IN asked\nORDER BY 1, 2";
  return sql;
}

const std::string& dependency_edges_all_sql() {
  static const std::string sql = "SELECT DISTINCT * FROM (" + dependency_edges_from_sql() + ")\nORDER BY 1, 2";
  return sql;
}

}  // namespace

std::vector<FileUse> get_file_dependency_edges(Database& db, const std::optional<std::vector<std::string>>& paths) {
  std::vector<FileUse> out;
  if (paths && paths->empty()) return out;
  const auto rows = paths ? db.fetchall(dependency_edges_touching_sql(), {json_array(unique_in_order(*paths))})
                          : db.fetchall(dependency_edges_all_sql());
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(FileUse{row.at(0).as_text(), row.at(1).as_text()});
  return out;
}

std::vector<models::UnitRef> dependency_units(Database& db) {
  std::vector<models::UnitRef> out;
  for (const auto& row : db.fetchall("SELECT name, path_pattern FROM components")) {
    auto root = models::root_of_pattern(row.at(1).as_text());
    if (root) out.push_back(models::UnitRef{std::move(*root), row.at(0).as_text()});
  }
  std::sort(out.begin(), out.end(), [](const models::UnitRef& a, const models::UnitRef& b) {
    return std::tie(a.root, a.name) < std::tie(b.root, b.name);
  });
  return out;
}

}  // namespace vantel_zorvane::storage
