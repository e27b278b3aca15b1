// The one-pass table walk run the way the engine runs it on one file: the real grammar,
// a symbol collector with the file's FQN prefix and the language's docstring reader, and
// the file's top scope. The rows hold what the declaration tests compare.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/parsing/declaration_docs.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/table_pass.h"

namespace vantel_zorvane::parsing::test_support {

// What a test compares of one declared symbol.
struct SymbolRow {
  std::string fqn;
  std::string kind;
  int start_line;
  int end_line;
  bool is_export;
  std::optional<std::string> signature;

  bool operator==(const SymbolRow&) const = default;
  friend void PrintTo(const SymbolRow& row, std::ostream* out) {
    *out << "{\"" << row.fqn << "\", \"" << row.kind << "\", " << row.start_line << ", " << row.end_line << ", "
         << (row.is_export ? "true" : "false") << ", \"" << row.signature.value_or("<none>") << "\"}";
  }
};

struct Walked {
  std::vector<models::Symbol> symbols;
  std::vector<int> depths;
  std::vector<std::string> errors;
  std::vector<ReferenceInfo> references;

  std::vector<SymbolRow> rows() const {
    std::vector<SymbolRow> out;
    for (const auto& symbol : symbols) {
      out.push_back({symbol.fqn, symbol.kind, symbol.start_line, symbol.end_line, symbol.is_export,
                     symbol.signature});
    }
    return out;
  }
  const models::Symbol* find(std::string_view fqn) const {
    for (const auto& symbol : symbols) {
      if (symbol.fqn == fqn) return &symbol;
    }
    return nullptr;
  }
};

// Walks `source` as the file at `path` of `language`.
inline Walked walk_table_file(std::string_view language, std::string_view path, const std::string& source) {
  Walked walked;
  TreePtr tree = parse_source(get_language(language), source);
  if (tree == nullptr) {
    ADD_FAILURE() << "no tree for " << language;
    return walked;
  }
  const std::string language_name(language);
  detail::SymbolCollector symbols(source, fqn_prefix(path), 1, [&source, language_name](TSNode node, const Lineage& lineage) {
    return extract_docstring(node, source, language_name, lineage);
  });
  const auto top = detail::make_scope({.fqn = symbols.prefix, .role = detail::Role::module, .exported = true});
  walked.references = detail::_walk_table(ts_tree_root_node(tree.get()), language, symbols, top);
  walked.symbols = symbols.symbols;
  walked.depths = symbols.depths;
  walked.errors = symbols.errors;
  return walked;
}

}  // namespace vantel_zorvane::parsing::test_support
