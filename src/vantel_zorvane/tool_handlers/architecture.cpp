/*
 * Copies two listings of repository.navigation into JSON, row by row in the order the queries give
 * them. Nothing is sorted or filtered here, so a change of order or of what counts as hidden
 * belongs in the queries.
 */
#include "vantel_zorvane/tool_handlers/architecture.h"

#include "vantel_zorvane/storage/repository.h"

namespace vantel_zorvane::tool_handlers {

Json handle_get_components(const storage::Repository& repository) {
  const auto listing = repository.navigation.component_listing();
  Json components = Json::array();
  for (const auto& component : listing.components) {
    Json row = Json::object();
    row["name"] = component.name;
    row["layer"] = component.layer;
    // A component without a parent keeps the key with null, so the rows built here all have the
    // same keys.
    row["parent"] = component.parent ? Json(*component.parent) : Json(nullptr);
    row["file_count"] = component.file_count;
    row["symbol_count"] = component.symbol_count;
    components.push_back(std::move(row));
  }
  Json answer = Json::object();
  answer["components"] = std::move(components);
  answer["hidden"] = listing.hidden;
  return answer;
}

Json handle_get_dependencies(const storage::Repository& repository) {
  // Starts as an array, so an index without dependencies answers [] and not null.
  Json dependencies = Json::array();
  for (const auto& dependency : repository.navigation.component_dependencies()) {
    Json row = Json::object();
    row["source"] = dependency.source;
    row["target"] = dependency.target;
    row["count"] = dependency.count;
    dependencies.push_back(std::move(row));
  }
  Json answer = Json::object();
  answer["dependencies"] = std::move(dependencies);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
