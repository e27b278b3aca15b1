// The shape-tolerant readers of parsed manifest documents the format readers share: a
// value of the wrong type counts as absent and is no error. JSON documents are
// nlohmann::json values, TOML documents toml++ tables; the YAML safe load builds JSON
// values. Only the two parse functions throw (ManifestError). Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "vantel_zorvane/structure/manifest.h"

namespace vantel_zorvane::structure::detail {

// The deepest nesting of arrays, objects and tables (and of XML elements) a manifest may
// have; a deeper one is refused with a ManifestError before anything recurses over it.
inline constexpr std::size_t MAX_MANIFEST_DEPTH = 256;

// The JSON text's top-level object. Throws ManifestError with the JSON reader's message for
// a syntax error or a text nested too deep, and "not a JSON object" for another top level.
nlohmann::json json_object(std::string_view text);
// The TOML text as a table. Throws ManifestError with the TOML reader's message for a
// syntax error, and for a text whose keys or values nest too deep.
toml::table toml_document(std::string_view text);
// The YAML text's one document as plain data, read as a safe load (null for an empty
// stream). Throws ManifestError for a text that is no YAML, more than one document, an
// unknown tag or a value its tag does not fit, and past the bounds on nesting and values.
nlohmann::json yaml_safe_load(std::string_view text);

// The mapping stored under `key`, else an empty mapping (a missing key, any other type).
const nlohmann::json& table(const nlohmann::json& data, std::string_view key);
const toml::table& table(const toml::table& data, std::string_view key);
// The value under `key`, or null when `data` is no mapping or lacks the key.
const nlohmann::json* member(const nlohmann::json& data, std::string_view key);
const toml::node* member(const toml::table& data, std::string_view key);
// A text trimmed of white space when it is non-empty then; none for anything else.
std::optional<std::string> string(const nlohmann::json* value);
std::optional<std::string> string(const toml::node* value);
// The texts among an array's items, untrimmed and in order; empty for any non-array.
std::vector<std::string> strings(const nlohmann::json* value);
std::vector<std::string> strings(const toml::node* value);

}  // namespace vantel_zorvane::structure::detail
