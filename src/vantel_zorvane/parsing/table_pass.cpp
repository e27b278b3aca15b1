/*
 * Walks a syntax tree once, adding symbols to the collector and gathering references on the way.
 * An explicit stack holds the nodes still to visit, each with the scope that names its
 * declarations and the symbol its references belong to. At each node the declaration step runs
 * first, because it marks name nodes that the reference reader must skip and may change the scope
 * and source handed to the children. Data files take a separate branch, where keys become symbols
 * down to a depth limit.
 */
#include "vantel_zorvane/parsing/table_pass.h"

#include "vantel_zorvane/parsing/data_keys.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/table_declarations.h"
#include "vantel_zorvane/parsing/table_exports.h"
#include "vantel_zorvane/parsing/table_references.h"

namespace vantel_zorvane::parsing::detail {

namespace {

struct WorkItem {
  TSNode node;
  TSNode parent;
  ScopeRef scope;
  // FQN of the symbol that references are attributed to. It can differ from the scope's FQN: a
  // symbol that does not nest still owns the references inside it.
  std::optional<std::string> source;
  // Once false it stays false for the whole subtree, while references there are still read.
  bool declaring;
};

ScopeRef local_scope_under(const ScopeRef& scope, const std::optional<std::string>& fqn) {
  return _member_scope(scope, fqn, Role::local, /*exported=*/false, /*ambient=*/false);
}

}  // namespace

// Declares what a node of a code language declares; answers the FQN of the symbol around
// what the node holds and the scope of what it holds.
std::pair<std::optional<std::string>, ScopeRef> _declare_table(SymbolCollector& symbols, TableExports& visibility,
                                                               TypeReferences& references, TSNode node,
                                                               const TableDeclaration& declared, ScopeRef scope,
                                                               const std::optional<std::string>& source) {
  if (declared.owner) {
    // Siblings share this scope, so the owner goes onto a copy: under "m", owner "T" gives "m.T"
    // for this subtree only.
    Scope owned = *scope;
    owned.fqn += "." + *declared.owner;
    scope = make_scope(std::move(owned));
  }
  // Must precede the early return: an impl is no symbol, yet its target type's nodes have to be
  // marked or they would be read as type uses.
  references.declared(node);
  if (!declared.symbol) return {scope->fqn, local_scope_under(scope, scope->fqn)};
  const std::optional<TSNode> start = declared.start;
  const bool exported = visibility.is_exported(declared.holder.value_or(node), declared.name);
  // A later declarator of a field leaves the earlier ones out of its header.
  std::string signature = symbols.signature(node, declared.head_end, start, _declarator_skip(node, symbols.lineage));
  const auto fqn = symbols.add(*scope, node, declared.name, declared.kind,
                               {.exported = exported, .signature = std::move(signature), .start = start});
  // Without nesting, inner declarations keep the enclosing FQN as their prefix.
  const std::optional<std::string> held = declared.nests ? fqn : std::optional<std::string>(scope->fqn);
  return {fqn ? fqn : source, local_scope_under(scope, held)};
}

std::vector<ReferenceInfo> _walk_table(TSNode root, std::string_view language, SymbolCollector& symbols,
                                       const ScopeRef& top_scope) {
  const bool data = emits_data_keys(language);
  Lineage& lineage = symbols.lineage;
  const std::string_view source_bytes = symbols.source;
  TypeReferences references(language, lineage, source_bytes);
  references.read(root, std::nullopt, std::nullopt);
  TableExports visibility(language, lineage, source_bytes);

  std::vector<WorkItem> pending;
  auto push_children = [&](TSNode node, const ScopeRef& scope, const std::optional<std::string>& source,
                           bool declaring) {
    const auto& children = lineage.children(node);
    // Pushed in reverse so the stack pops them in source order, which matters because the first
    // record of a name, line and kind wins.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      pending.push_back(WorkItem{*it, node, scope, source, declaring});
    }
  };
  push_children(root, top_scope, std::nullopt, true);

  while (!pending.empty()) {
    WorkItem item = std::move(pending.back());
    pending.pop_back();
    ScopeRef inner = item.scope;
    if (!item.declaring) {
      // Too deep in a data file: nothing under here declares.
    } else if (data) {
      if (const auto kind = data_key_kind(node_type(item.node))) {
        // Keys at depths below the limit are declared; the first one at the limit stops declaring
        // for itself and everything beneath it.
        if (item.scope->depth >= MAX_DATA_KEY_DEPTH) {
          item.declaring = false;
        } else if (const auto name = data_key_name(item.node, language, source_bytes)) {
          const auto fqn = symbols.add(*item.scope, item.node, *name, *kind,
                                       {.exported = false,
                                        .signature = symbols.first_line(item.node),
                                        .segment = _key_segment(*name, language)});
          if (fqn) item.source = fqn;
          inner = local_scope_under(item.scope, fqn);
        }
      }
    } else if (const auto declared = table_declaration(item.node, item.parent, language, lineage, source_bytes)) {
      auto [source, scope] = _declare_table(symbols, visibility, references, item.node, *declared, item.scope,
                                            item.source);
      item.source = std::move(source);
      inner = std::move(scope);
    }
    references.read(item.node, item.parent, item.source);
    push_children(item.node, inner, item.source, item.declaring);
  }
  // Value reads are queued until here, since a function may be named before the walk reaches its
  // declaration.
  references.finish();
  return std::move(references.found);
}

}  // namespace vantel_zorvane::parsing::detail
