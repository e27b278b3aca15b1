// The configuration key registry behind the `config` tool: get, list, set and reset one key,
// each change written to the file of the key's scope and answered with its restart target.
//
// A key whose restart target is "daemon" lives in the global file (scope "global"); every
// other key in the repository's file (scope "per-repo"). A change rewrites only that file's
// own content with the one key changed (a reset removes the key), under the file's lock and
// atomically, so two changes of one file at once both survive and nothing of the defaults, the
// other file or the environment is frozen into it; `old` still comes from the configuration in
// effect. Tables are built once and read-only: any thread may call every function.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::config {

// The section names in schema order, and every key section by section.
const std::vector<std::string>& SECTION_NAMES();
const std::vector<const Key*>& KEYS();

// Throws ConfigKeyError "Unknown config section: ..." or "Unknown config key: ...", and for an
// older spelling of a key, "<old>.<key> is the old name of <section>.<key>; use that name.".
const Key& lookup_key(const std::string& section, const std::string& key);
std::string restart_target(const std::string& section, const std::string& key);
std::string config_scope(const std::string& section, const std::string& key);  // "global" or "per-repo"

// The converted, checked value; refuses a secret-looking key first.
Value coerce_value(const std::string& section, const std::string& key, const Value& raw);

// The key's value in `config`; refuses a secret-looking key.
Value get_config_value(const std::string& section, const std::string& key, const Config& config);

// {"sections": {section: {key: {"value", "description", "restart_target", "scope"}}}} in schema
// order.
Value list_config(const std::filesystem::path& repo_root);

// {"section", "key", "old", "new", "restart_target", "scope"}.
Value set_config_value(const std::filesystem::path& repo_root, const std::string& section, const std::string& key,
                       const Value& raw);
Value reset_config_value(const std::filesystem::path& repo_root, const std::string& section,
                         const std::string& key);

}  // namespace vantel_zorvane::config
