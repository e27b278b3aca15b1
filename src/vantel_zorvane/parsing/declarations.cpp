/*
 * Walks a syntax tree and adds the declarations it finds to the symbol collector. An explicit
 * stack replaces recursion: walk queues the root's children, then each popped node is declared
 * through its handler, passed through in the same scope, or entered under the scope inside()
 * gives. A declared node with members queues them under a new scope.
 */
#include "vantel_zorvane/parsing/declarations.h"

#include <algorithm>

#include "vantel_zorvane/parsing/signatures.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing::detail {

Declarations::Declarations(SymbolCollector& symbols, const HandlerRegistry& handler_registry,
                           std::span<const std::string_view> pass_through_types)
    : _symbols(symbols), _lineage(symbols.lineage), handlers(handler_registry), pass_through(pass_through_types) {}

void Declarations::walk(TSNode root, const ScopeRef& scope) {
  _enter(root, scope);
  while (!_pending.empty()) {
    // The entry is moved out and popped first, because _visit pushes onto the same stack and could
    // invalidate a reference into it.
    auto [node, node_scope] = std::move(_pending.back());
    _pending.pop_back();
    _visit(node, node_scope);
  }
}

void Declarations::_enter(TSNode node, const ScopeRef& scope) {
  const NamedChildren children = _lineage.named_children(node);
  // Pushed in reverse, so the first child is popped first and its subtree finishes before its
  // sibling starts.
  for (auto it = children.rbegin(); it != children.rend(); ++it) _pending.emplace_back(*it, scope);
}

void Declarations::_visit(TSNode node, const ScopeRef& scope) {
  const std::string_view type = node_type(node);
  if (const Handler* handler = handlers.find(type)) {
    _declare(node, scope, *handler);
  } else if (std::find(pass_through.begin(), pass_through.end(), type) != pass_through.end()) {
    _enter(node, scope);
  } else {
    _enter(node, inside(scope));
  }
}

void Declarations::_declare(TSNode node, const ScopeRef& scope, const Handler& handler) {
  const std::string_view source = _symbols.source;
  const auto kind = handler.kind(node, *scope, _lineage, source);
  const auto name = kind ? handler.name(node, source) : std::nullopt;
  if (!kind || !name) {
    _enter(node, inside(scope));
    return;
  }
  // An overload with another after it adds no symbol; the last one does, with its start taken from
  // _first_overload.
  if (_overloads_next(node, *name, _lineage, source)) return;
  const bool exported = _exported(node, *name, *scope);
  std::string signature = _symbols.signature(node, handler.head_end(node), std::nullopt, _declarator_skip(node, _lineage));
  const auto start = _first_overload(node, *name, _lineage, source);
  const auto fqn = _symbols.add(*scope, node, *name, *kind,
                                {.exported = exported, .signature = std::move(signature), .start = start});
  const auto members = handler.members(node);
  if (!members) return;
  const bool ambient = scope->ambient || _opens_ambient_scope(node, _lineage);
  _enter(members->first, _member_scope(scope, fqn, members->second, exported, ambient));
}

// This version throws as soon as _declare calls it, before that declaration is added.
bool Declarations::_exported(TSNode, std::string_view, const Scope&) { throw NotImplementedError(); }

}  // namespace vantel_zorvane::parsing::detail
