// The one-pass walk of every language with a grammar that is not walked by scope (Java,
// Go, C#, Rust, Ruby, PHP, SQL) and of data files: it declares the symbols and reads
// the references in a single walk of the tree.
#pragma once

#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/symbol_collector.h"

namespace vantel_zorvane::parsing::detail {

// Declares the file's symbols into `symbols` and answers its references.
std::vector<ReferenceInfo> _walk_table(TSNode root, std::string_view language, SymbolCollector& symbols,
                                       const ScopeRef& top_scope);

}  // namespace vantel_zorvane::parsing::detail
