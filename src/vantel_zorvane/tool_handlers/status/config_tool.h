// The `config` tool's handler: list every key, get one, set one or set it back to its
// default, through the configuration key registry only (a change edits the key's own line
// of its file, never saves the whole record). Blocking; any thread.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// `bound`: the tool's bound arguments (action, section, key, value). A refusal of the
// registry (an unknown or secret key, a bad value, a broken file) is answered under "error"
// and changes nothing. "set" and "reset" answer the registry's record (section, key, old,
// new, restart_target, scope); "get" answers section, key, value, restart_target and scope.
Json handle_config(const Json& bound, const std::filesystem::path& repo_root);

}  // namespace vantel_zorvane::tool_handlers
