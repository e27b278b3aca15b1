// The tree-sitter grammars linked into the program.
//
// A grammar record names a module and an entry function; this fixed table binds each
// such pair to the C function of the grammar library compiled into the build. Looking a
// pair up loads nothing; calling the function returns the grammar's static language.
#pragma once

#include <span>
#include <string_view>

#include <tree_sitter/api.h>

#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::parsing {

using GrammarFunction = const TSLanguage* (*)();

// One linked grammar: the (module, function) pair a registry row names, and its entry.
struct LinkedGrammar {
  std::string_view module;
  std::string_view function;
  GrammarFunction entry;
};

// Every linked grammar, in a fixed order.
std::span<const LinkedGrammar> linked_grammars();

// The entry function of a grammar record, or nullptr when no linked grammar has that
// module and function.
GrammarFunction find_linked_grammar(const utils::Grammar& grammar);

}  // namespace vantel_zorvane::parsing
