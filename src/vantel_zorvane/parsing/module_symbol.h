// The symbol of a code file itself, and the header it carries: what the file says of
// itself before its first declaration.
//
// The file's own symbol is where references written outside every declaration belong.
// Its fqn is the file's path and its name the file's name, which no dotted declaration
// name and no identifier can equal, so a lookup by name never finds it. Its docstring
// is the header, so that a question about what a module does finds the file by the
// words its author wrote at the top: a Python module docstring (or the leading comments
// when there is none or it opens with a notice), or in other languages the comments
// before the first declaration, less the block that the language reads as that
// declaration's doc, shebangs, tool directives and licence notices (holds_notice). Pure
// functions; any thread may call them.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/models/symbol.h"

namespace vantel_zorvane::parsing {

// The file's own symbol: fqn the path with "/" for every "\", name its last segment,
// kind TOPLEVEL_KIND, lines 1 to max(1, last_line), exported, no signature, the header
// as docstring. Throws std::invalid_argument when the record refuses (an empty name).
models::Symbol module_symbol(std::string_view path, std::int64_t file_id, int last_line,
                             std::optional<std::string> header = std::nullopt);

// The header of the file whose syntax tree has this root, parsed from `source`, in the
// registry language `language`: at most MAX_DOCSTRING_LENGTH characters, none (never
// empty) when the file says nothing of itself. Reads only the root's named children up
// to the first declaration. Throws NodeTextError when a text it reads is not UTF-8.
std::optional<std::string> file_header(TSNode root, std::string_view source, std::string_view language);

}  // namespace vantel_zorvane::parsing
