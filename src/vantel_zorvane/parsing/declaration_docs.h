// The doc of one declaration, read the way its language writes one, and the cleaners
// that turn a doc's source text into the text a symbol stores.
//
// Python: the string a body starts with. JavaScript, TypeScript, TSX, Java, PHP: the
// "/**" comment directly above. Go, Rust, C#, Ruby: the line (and Go/Rust block)
// comments directly above, each kept or dropped by the language's rule. Which comments
// stand directly above is decided by comment_block_above (tree_reading.h). Pure functions
// over one tree and its source bytes; invalid UTF-8 is replaced, never refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/tree_reading.h"

namespace vantel_zorvane::parsing {

// A cleaned doc (none when nothing is left) and whether it was cut to the limit.
using CleanedDoc = std::pair<std::optional<std::string>, bool>;

// A Python string literal as written (prefix and quotes included): without one prefix
// directly followed by a quote, without its quotes, stripped, cut.
CleanedDoc clean_python_docstring(std::string_view text);

// A block comment as written: without its opener and closer and the star each line
// starts with, lines joined by one space, stripped, cut.
CleanedDoc clean_block_comment(std::string_view text);

// The doc of a declaration of `language` (a registry name), or none; none too for a doc
// that opens with a licence, copyright or banner notice (opens_with_notice). `content` is
// the whole source the tree was parsed from; `lineage` is the walk's.
std::optional<std::string> extract_docstring(TSNode node, std::string_view content, std::string_view language,
                                             const Lineage& lineage);

}  // namespace vantel_zorvane::parsing
