/*
 * Produces the same list of hierarchy links from two sources, so that the two can be compared:
 * from the edges stored for a file, and from edges held in memory. Both give the class's FQN, the
 * kind, and the base's path and FQN, in that order. Since equality of two vectors depends on
 * order, the stored side sorts by edge id and the other keeps the order of its input.
 */
#include "vantel_zorvane/storage/queries/hierarchy_links.h"

#include <set>
#include <tuple>
#include <unordered_map>

#include "vantel_zorvane/storage/database/sql_lists.h"

namespace vantel_zorvane::storage {

std::optional<std::vector<HierarchyLink>> stored_hierarchy_links(Database& db, std::int64_t file_id) {
  const auto& kinds = models::HIERARCHY_KINDS;
  // No value means the links can't be known yet, while an empty vector means the file has none;
  // callers must keep the two apart.
  if (db.fetchone("SELECT 1 FROM pending_references WHERE file_id = ? AND kind IN (?, ?) LIMIT 1",
                  {file_id, kinds[0], kinds[1]})) {
    return std::nullopt;
  }
  std::vector<HierarchyLink> links;
  for (const auto& row : db.fetchall(
           "SELECT s.fqn, e.kind, tf.path, t.fqn FROM symbols s JOIN edges e ON e.source_id = s.id "
           "JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id "
           "WHERE s.file_id = ? AND e.kind IN (?, ?) ORDER BY e.id",
           {file_id, kinds[0], kinds[1]})) {
    links.push_back({row.at(0).as_text(), row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_text()});
  }
  return links;
}

std::vector<HierarchyLink> hierarchy_links_of(Database& db, const std::vector<models::Edge>& edges) {
  // The set asks for each symbol once, however many edges share it.
  std::set<std::int64_t> ids;
  for (const auto& edge : edges) {
    ids.insert(edge.source_id());
    ids.insert(edge.target_id());
  }
  // Symbol id -> (FQN, file path).
  std::unordered_map<std::int64_t, std::pair<std::string, std::string>> named;
  const std::vector<std::int64_t> all(ids.begin(), ids.end());
  for (const auto slice : chunked(all)) {
    for (const auto& row : db.fetchall("SELECT s.id, s.fqn, f.path FROM symbols s JOIN files f ON f.id = s.file_id "
                                       "WHERE s.id IN (" + placeholders(slice.size()) + ")",
                                       id_params(slice))) {
      named.emplace(row.at(0).as_int(), std::pair(row.at(1).as_text(), row.at(2).as_text()));
    }
  }
  std::vector<HierarchyLink> links;
  std::set<std::tuple<std::int64_t, std::int64_t, std::string>> stored;
  for (const auto& edge : edges) {
    // Source 1 and target 2 with the same kind twice gives one link; with two different kinds it
    // gives two.
    if (!stored.emplace(edge.source_id(), edge.target_id(), edge.kind()).second) continue;
    const auto source = named.find(edge.source_id());
    const auto target = named.find(edge.target_id());
    // An edge to or from no stored symbol is not stored either.
    if (source == named.end() || target == named.end()) continue;
    links.push_back({source->second.first, edge.kind(), target->second.second, target->second.first});
  }
  return links;
}

}  // namespace vantel_zorvane::storage
