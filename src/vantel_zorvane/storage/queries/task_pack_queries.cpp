/*
 * Free functions that each answer one question from the index through the Database they are given,
 * keeping no state between calls. Lists of values go into a statement either as one JSON array or
 * in slices of placeholders. Names or ids without a match give an empty result, not an error.
 */
#include "vantel_zorvane/storage/queries/task_pack_queries.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "vantel_zorvane/models/edge.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::storage {

std::unordered_map<std::int64_t, double> production_fan_in(Database& db, const std::vector<std::int64_t>& ids) {
  std::unordered_map<std::int64_t, double> fan_in;
  if (ids.empty()) return fan_in;
  const auto production = sql_test_file("f", true);
  const auto rows = db.fetchall(
      "SELECT e.target_id, count(*) FROM edges e "
      "JOIN symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id "
      "WHERE e.target_id IN (SELECT value FROM json_each(?)) AND e." + models::CODE_EDGE_SQL + " AND e." +
          models::EVIDENCE_RESOLUTION_SQL + " AND " + production + " GROUP BY e.target_id",
      {nlohmann::json(ids).dump()});
  // Only ids with at least one counted edge form a group, so a reader must take a missing id as
  // zero.
  for (const auto& row : rows) fan_in[row.at(0).as_int()] = static_cast<double>(row.at(1).as_int());
  return fan_in;
}

std::unordered_set<std::string> test_paths(Database& db, const std::vector<std::string>& paths) {
  std::unordered_set<std::string> found;
  // Remembers every path that has a row, test or not. Otherwise a stored path flagged as no test
  // would be judged again by the rule below, which could contradict the flag.
  std::unordered_set<std::string> stored;
  for (const auto slice : chunked(paths)) {
    for (const auto& row : db.fetchall("SELECT path, is_test FROM files WHERE path IN (" + placeholders(slice.size()) + ")",
                                       Params(slice.begin(), slice.end()))) {
      std::string path = row.at(0).as_text();
      if (row.at(1).as_int() != 0) found.insert(path);
      stored.insert(std::move(path));
    }
  }
  std::optional<TestFileRule> rule;
  for (const auto& path : paths) {
    if (stored.contains(path)) continue;
    // The rule is read from the index at most once, and not at all when every path is stored.
    if (!rule) rule = stored_test_rule(db);
    if (rule->is_test(path)) found.insert(path);
  }
  return found;
}

std::optional<NamedComponent> get_component_by_name(Database& db, std::string_view name) {
  const auto row = db.fetchone("SELECT id, name FROM components WHERE name = ?", {std::string(name)});
  if (!row) return std::nullopt;
  return NamedComponent{row->at(0).as_int(), row->at(1).as_text()};
}

// A component without files and an id that does not exist both give an empty list.
std::vector<std::int64_t> get_files_by_component(Database& db, std::int64_t component_id) {
  std::vector<std::int64_t> ids;
  for (const auto& row : db.fetchall("SELECT id FROM files WHERE component_id = ? ORDER BY id", {component_id})) {
    ids.push_back(row.at(0).as_int());
  }
  return ids;
}

}  // namespace vantel_zorvane::storage
