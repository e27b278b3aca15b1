#include "vantel_zorvane/binding/binding_reach.h"

#include "vantel_zorvane/models/edge.h"

namespace vantel_zorvane::binding {

namespace {

// Subclasses first (down, the class itself included), then every base of anything found
// (up). UNION keeps each id once, so a cycle of bases ends.
constexpr std::string_view FAMILY_SQL =
    "WITH RECURSIVE "
    "down(id) AS (SELECT ? UNION SELECT e.source_id FROM edges e JOIN down d ON e.target_id = d.id "
    "WHERE e.kind IN (?, ?)), "
    "up(id) AS (SELECT id FROM down UNION SELECT e.target_id FROM edges e JOIN up u ON e.source_id = u.id "
    "WHERE e.kind IN (?, ?)) "
    "SELECT DISTINCT s.fqn FROM up JOIN symbols s ON s.id = up.id";

}  // namespace

ClassFamily class_family(storage::Database& db, std::int64_t class_id) {
  const auto& kinds = models::HIERARCHY_KINDS;
  ClassFamily fqns;
  for (const auto& row : db.fetchall(FAMILY_SQL, {class_id, kinds[0], kinds[1], kinds[0], kinds[1]})) {
    fqns.insert(row[0].as_text());
  }
  return fqns;
}

std::unordered_set<std::int64_t> stored_import_files(storage::Database& db, std::int64_t file_id) {
  std::unordered_set<std::int64_t> files;
  for (const auto& row :
       db.fetchall("SELECT DISTINCT t.file_id FROM edges e JOIN symbols s ON s.id = e.source_id "
                   "JOIN symbols t ON t.id = e.target_id WHERE s.file_id = ? AND e.kind = ?",
                   {file_id, models::EdgeKind::import})) {
    files.insert(row[0].as_int());
  }
  return files;
}

}  // namespace vantel_zorvane::binding
