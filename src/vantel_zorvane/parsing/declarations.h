// The declaration walk of the languages whose declarations depend on where they stand
// (TypeScript, JavaScript, Python): a node with a handler declares a symbol and the walk
// goes on into its members; a pass-through node keeps the scope; what any other node
// holds is local. An explicit work stack replaces recursion, so deeply nested files
// cannot exhaust the call stack; symbols come out in document order.
//
// Internal to the parsing engine. A language walk derives from Declarations, supplies
// its registry and pass-through set, answers `exported`, and may replace `visit`.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/symbol_collector.h"

namespace vantel_zorvane::parsing::detail {

// A language walk that does not answer `exported`. A runtime error, as every failure of
// the engine is, so that whoever runs a file's walk and reports its failures catches it.
class NotImplementedError : public std::runtime_error {
 public:
  NotImplementedError() : std::runtime_error("") {}
};

class Declarations {
 public:
  // `handlers` and `pass_through` are constants of the language walk; they must outlive
  // the walk.
  Declarations(SymbolCollector& symbols, const HandlerRegistry& handlers, std::span<const std::string_view> pass_through);
  virtual ~Declarations() = default;
  Declarations(const Declarations&) = delete;
  Declarations& operator=(const Declarations&) = delete;

  // Declares the symbols of a file: the root's named children in the top scope, then
  // everything they hold, in document order.
  void walk(TSNode root, const ScopeRef& scope);

 protected:
  // Schedules the node's named children, in document order, in `scope`.
  void _enter(TSNode node, const ScopeRef& scope);
  // What one node does: declare through its handler, or pass its children on.
  virtual void _visit(TSNode node, const ScopeRef& scope);
  // Makes the symbol a node declares and schedules what it holds.
  void _declare(TSNode node, const ScopeRef& scope, const Handler& handler);
  // Whether a declaration of `scope` is exported; the base has no rule and throws
  // NotImplementedError.
  virtual bool _exported(TSNode node, std::string_view name, const Scope& scope);

  SymbolCollector& _symbols;
  Lineage& _lineage;
  const HandlerRegistry& handlers;
  std::span<const std::string_view> pass_through;
  std::vector<std::pair<TSNode, ScopeRef>> _pending;
};

}  // namespace vantel_zorvane::parsing::detail
