/*
 * Passes the questions of the worker's socket about tools on to the tool registry and the
 * functions over it. It holds only a reference to that registry, which must outlive it. An action
 * is a string or JSON null on this side and an optional on the other.
 */
#include "vantel_zorvane/worker/registry_tool_directory.h"

#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/tools/tool_schemas.h"

namespace vantel_zorvane::worker {

bool RegistryToolDirectory::is_registered(std::string_view tool) const { return registry_.contains(tool); }

Json RegistryToolDirectory::effective_action(std::string_view tool, const Json& arguments) const {
  // Arguments that are not an object, an array say, count as an empty object.
  const auto action = tools::effective_action(tool, arguments.is_object() ? arguments : Json::object(), registry_);
  return action ? Json(*action) : Json(nullptr);
}

bool RegistryToolDirectory::is_slow_call(std::string_view tool, const Json& action) const {
  return tools::is_slow_call(tool, action.is_string() ? std::optional<std::string>(action.get<std::string>()) : std::nullopt, registry_);
}

Json RegistryToolDirectory::tools_list() const { return tools::get_mcp_tools_list(registry_); }

std::string RegistryToolDirectory::instructions_text(const std::optional<std::string>& notice) const {
  return tools::instructions_text(notice, registry_);
}

std::string RegistryToolDirectory::package_version() const { return std::string(tools::package_version()); }

const ToolDirectory& registry_tool_directory() {
  static const RegistryToolDirectory directory;
  return directory;
}

}  // namespace vantel_zorvane::worker
