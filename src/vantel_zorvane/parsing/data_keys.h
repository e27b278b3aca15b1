// The keys of data files (JSON, YAML, TOML, XML) that become symbols: which node types
// are key/value entries, the kind of symbol each makes, and a key's name.
//
// Kinds: "key" for a JSON pair, a YAML block or flow mapping pair and a TOML key/value
// pair; "table" for a TOML table and array of tables (`[tool.poetry]`, `[[bin]]`);
// "element" for an XML element. Names are the key as its reader means it: a JSON string
// with its escapes read, a YAML plain or quoted scalar without quotes (anchor and tag
// aside), a TOML key with its dotted parts unquoted and joined by "." (a table header
// `[tool.poetry]` names "tool.poetry"), an XML tag name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tree_sitter/api.h>

namespace vantel_zorvane::parsing {

// The kind of the key symbols a key/value node type of the data grammars makes, or none
// for a type that is no key entry.
std::optional<std::string_view> data_key_kind(std::string_view node_type);

// The key's name, or none when the node has no name that can name a symbol: a key that
// is no scalar (a YAML mapping, sequence, alias or block scalar as key), an empty key,
// text that is not UTF-8, or a node of another language's grammar. Never throws.
std::optional<std::string> data_key_name(TSNode node, std::string_view language, std::string_view source);

}  // namespace vantel_zorvane::parsing
