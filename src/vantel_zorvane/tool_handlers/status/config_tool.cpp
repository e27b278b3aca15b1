/*
 * Turns the bound arguments of one call into a call on the configuration registry and shapes the
 * JSON answer. The action, section and key are read as text first, then the action picks a branch,
 * and each branch returns on its own. A ConfigKeyError thrown in any branch becomes an "error"
 * answer, while other exceptions pass on to the caller.
 */
#include "vantel_zorvane/tool_handlers/status/config_tool.h"

#include <string>

#include "vantel_zorvane/config/keys.h"
#include "vantel_zorvane/config/yaml_io.h"

namespace vantel_zorvane::tool_handlers {

namespace {

// Absent and null both read as "", which is why a call without an action lists. Other types give
// their JSON text: 5 becomes "5".
std::string text_of(const Json& bound, const char* name) {
  const auto found = bound.find(name);
  if (found == bound.end() || found->is_null()) return "";
  return found->is_string() ? found->get<std::string>() : found->dump();
}

}  // namespace

Json handle_config(const Json& bound, const std::filesystem::path& repo_root) {
  const std::string action = text_of(bound, "action");
  const std::string section = text_of(bound, "section");
  const std::string key = text_of(bound, "key");
  try {
    if (action == "list" || action.empty()) return config::list_config(repo_root);
    if (action == "get") {
      const config::Config effective = config::load_effective_config(repo_root);
      Json answer = Json::object();
      answer["section"] = section;
      answer["key"] = key;
      answer["value"] = config::get_config_value(section, key, effective);
      answer["description"] = config::lookup_key(section, key).description;
      answer["restart_target"] = config::restart_target(section, key);
      answer["scope"] = config::config_scope(section, key);
      return answer;
    }
    if (action == "set") {
      // An absent value is handed on as JSON null, so the registry cannot tell it from an explicit
      // null.
      const auto value = bound.find("value");
      return config::set_config_value(repo_root, section, key, value != bound.end() ? *value : Json(nullptr));
    }
    if (action == "reset") return config::reset_config_value(repo_root, section, key);
  } catch (const config::ConfigKeyError& error) {
    Json answer = Json::object();
    answer["error"] = error.what();
    return answer;
  }
  Json answer = Json::object();
  answer["error"] = "Unknown action '" + action + "' for config; it takes: list, get, set, reset";
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
