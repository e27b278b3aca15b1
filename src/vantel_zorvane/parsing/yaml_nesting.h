// How deep a YAML document nests its block collections, and the guard that refuses one
// nested past what the YAML grammar can read. Its scanner keeps one entry per open block
// collection in tree-sitter's fixed state buffer, which holds 253 of them; deeper ones
// are lost, and the tree of the rest of the file would be wrong.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantel_zorvane::parsing {

// The most block collections (mappings, sequences, block scalars) a YAML document may
// nest inside each other.
inline constexpr std::size_t MAX_YAML_NESTING = 250;

// Why a YAML document is not parsed because its blocks nest too deep, or none. Follows
// the indentation of block mapping keys, sequence entries ("- ", "? " and compact
// "- - x") and block scalars line by line; flow collections, comments and scalar
// content never count.
std::optional<std::string> yaml_too_deep(std::string_view text);

}  // namespace vantel_zorvane::parsing
