/*
 * Turns a syntax node and the place of the walk into answers: what scope its contents get, what
 * name it has and which declaration stands beside it. Scopes are shared immutable records, so
 * moving inward builds a new one from the parent and leaves the parent untouched. The rule
 * constructors return closures that the walk calls later, once per node. The tree predicates climb
 * through the Lineage passed in, and nothing here keeps state between calls.
 */
#include "vantel_zorvane/parsing/scopes.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing::detail {

namespace {

bool is_comment(TSNode node) {
  const std::string_view type = node_type(node);
  return std::find(COMMENT_TYPES.begin(), COMMENT_TYPES.end(), type) != COMMENT_TYPES.end();
}

bool is_wrapper(std::string_view type) {
  return std::find(DECLARATION_WRAPPER_TYPES.begin(), DECLARATION_WRAPPER_TYPES.end(), type) !=
         DECLARATION_WRAPPER_TYPES.end();
}

}  // namespace

std::string_view to_string(Role role) {
  switch (role) {
    case Role::module:
      return "module";
    case Role::namespace_:
      return "namespace";
    case Role::class_:
      return "class";
    case Role::local:
      return "local";
    case Role::exports:
      return "exports";
  }
  // Every role returns above, so only a value cast from outside the enum gets here.
  return "module";
}

ScopeRef make_scope(Scope scope) { return std::make_shared<const Scope>(std::move(scope)); }

// The FQN and depth carry over unchanged, because a block makes no symbol of its own: what it
// holds is still named under the symbol around it.
ScopeRef inside(const ScopeRef& scope) {
  if (scope->role == Role::local) return scope;
  return make_scope({.fqn = scope->fqn, .role = Role::local, .exported = false, .ambient = scope->ambient,
                     .depth = scope->depth});
}

ScopeRef _member_scope(const ScopeRef& parent, const std::optional<std::string>& fqn, Role role, bool exported,
                       bool ambient) {
  if (!fqn) return inside(parent);
  // Depth counts symbols, not syntax levels: a parent at depth 1 gives members at 2, however many
  // blocks lie between.
  return make_scope({.fqn = *fqn, .role = role, .exported = exported && role != Role::local, .ambient = ambient,
                     .depth = parent->depth + 1});
}

uint32_t _body_start(TSNode node) {
  if (auto body = child_by_field(node, "body")) return ts_node_start_byte(*body);
  return ts_node_end_byte(node);
}

std::optional<std::pair<TSNode, Role>> _no_members(TSNode) { return std::nullopt; }

std::optional<std::string> _name_field(TSNode node, std::string_view source) {
  return _name_text(child_by_field(node, "name"), source);
}

KindRule _anywhere(std::string_view kind) {
  // The closure keeps the view, not a copy of the text, so `kind` must outlive the rule, as a
  // string literal does.
  return [kind](TSNode, const Scope&, const Lineage&, std::string_view) -> std::optional<std::string_view> {
    return kind;
  };
}

KindRule _in_class(std::string_view kind) {
  return [kind](TSNode, const Scope& scope, const Lineage&, std::string_view) -> std::optional<std::string_view> {
    if (scope.role == Role::class_) return kind;
    return std::nullopt;
  };
}

MembersRule _body_members(Role role) {
  return [role](TSNode node) -> std::optional<std::pair<TSNode, Role>> {
    if (auto body = child_by_field(node, "body")) return std::make_pair(*body, role);
    return std::nullopt;
  };
}

std::optional<std::string> _field_text(TSNode node, std::string_view field, std::string_view source) {
  if (auto child = child_by_field(node, field)) return node_text(*child, source);
  return std::nullopt;
}

std::optional<std::string> _name_text(std::optional<TSNode> name, std::string_view source) {
  if (!name) return std::nullopt;
  const std::string_view type = node_type(*name);
  if (type == "string") {
    std::string joined;
    // Quotes are unnamed tokens, so joining the named children leaves them out. Escape sequences
    // are joined as written, not decoded, and a string with no content gives no name.
    for_each_child(*name, [&](TSNode child) {
      if (ts_node_is_named(child)) joined += node_text(child, source).value_or("");
    });
    if (joined.empty()) return std::nullopt;
    return joined;
  }
  if (std::find(NAME_TYPES.begin(), NAME_TYPES.end(), type) != NAME_TYPES.end()) return node_text(*name, source);
  return std::nullopt;
}

bool _is_constant_name(std::string_view name) {
  bool upper = false;
  for (char32_t c : utils::to_code_points(name)) {
    const auto cp = static_cast<UChar32>(c);
    // Titlecase letters such as U+01C5 have neither the lowercase nor the uppercase property, so
    // they need their own test. "MAX_2" passes, "Max" fails at "a", and "_1" fails for want of an
    // uppercase letter.
    if (u_hasBinaryProperty(cp, UCHAR_LOWERCASE) || u_charType(cp) == U_TITLECASE_LETTER) return false;
    if (u_hasBinaryProperty(cp, UCHAR_UPPERCASE)) upper = true;
  }
  return upper;
}

std::optional<TSNode> _neighbour_declaration(TSNode node, const Lineage& lineage, bool after) {
  // A wrapped declaration has its neighbours beside the wrapper, so the search starts from the
  // anchor, not the node.
  const TSNode start = declaration_anchor(node, lineage);
  std::optional<TSNode> sibling = lineage.sibling(start, {.after = after, .named = true});
  while (sibling && is_comment(*sibling)) sibling = lineage.sibling(*sibling, {.after = after, .named = true});
  // Peels one wrapper a turn: for `export declare function f()` first the export, through its
  // field, then the declare, through its first fitting child. A wrapper with no such child ends
  // the loop with none.
  while (sibling && (node_type(*sibling) == "export_statement" || node_type(*sibling) == "ambient_declaration")) {
    if (auto declaration = child_by_field(*sibling, "declaration")) {
      sibling = declaration;
      continue;
    }
    sibling = first_child_where(*sibling, [](TSNode child) {
      return ts_node_is_named(child) && !is_comment(child) && node_type(child) != "decorator";
    });
  }
  return sibling;
}

bool _wrapped_in(TSNode node, std::string_view wrapper, const Lineage& lineage) {
  // Stops at the first parent that is no wrapper, so a `declare` around an outer namespace does
  // not count for what is nested in its body.
  for (auto parent = lineage.parent(node); parent && is_wrapper(node_type(*parent)); parent = lineage.parent(*parent)) {
    if (node_type(*parent) == wrapper) return true;
  }
  return false;
}

bool _names_a_module(TSNode node) {
  if (node_type(node) != "module") return false;
  auto name = child_by_field(node, "name");
  return name && node_type(*name) == "string";
}

bool _opens_ambient_scope(TSNode node, const Lineage& lineage) {
  return _wrapped_in(node, "ambient_declaration", lineage) || _names_a_module(node);
}

}  // namespace vantel_zorvane::parsing::detail
