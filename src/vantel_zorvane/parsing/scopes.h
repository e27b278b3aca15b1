// Where a declaration walk stands (Scope, with its role) and what a node of a given type
// declares there (Handler, built from rule constructors), with the name rules and the
// small tree predicates the walks and the signatures share.
//
// Internal to the parsing engine. The names follow the engine's own; a private name that
// would begin with an underscore and a capital (reserved in C++) drops the underscore.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <tree_sitter/api.h>

#include "vantel_zorvane/parsing/tree_reading.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::parsing::detail {

// What the walk makes of declarations where it stands.
enum class Role { module, namespace_, class_, local, exports };
std::string_view to_string(Role role);

// Where the walk of a file stands: the symbol around it and what it makes of
// declarations. Immutable; shared between the pending entries of a walk.
struct Scope {
  std::string fqn;
  Role role = Role::module;
  bool exported = false;
  bool ambient = false;
  int depth = 0;

  bool operator==(const Scope&) const = default;
};
using ScopeRef = std::shared_ptr<const Scope>;

ScopeRef make_scope(Scope scope);

// The scope of what a function or block here holds: local and never exported. A local
// scope gives itself (the same record).
ScopeRef inside(const ScopeRef& scope);

// The scope of what a symbol holds. Without an FQN (the declaration made no symbol) the
// parent's inside(); otherwise one level deeper, exported only when the symbol is and
// the role is not local.
ScopeRef _member_scope(const ScopeRef& parent, const std::optional<std::string>& fqn, Role role, bool exported,
                       bool ambient);

// A declaration's kind in a scope (a SymbolKind text), or none when it declares nothing.
using KindRule = std::function<std::optional<std::string_view>(TSNode node, const Scope& scope,
                                                               const Lineage& lineage, std::string_view source)>;
// The symbol's name, or none when it has none to be indexed by.
using NameRule = std::function<std::optional<std::string>(TSNode node, std::string_view source)>;
// Where the declarations nested in the symbol are written, and their role; or none.
using MembersRule = std::function<std::optional<std::pair<TSNode, Role>>(TSNode node)>;
// The byte offset where the symbol's signature ends.
using OffsetRule = std::function<uint32_t(TSNode node)>;

// The start byte of the node's "body" child, or the node's end byte without one.
uint32_t _body_start(TSNode node);
// Always none: nothing in the declaration is indexed.
std::optional<std::pair<TSNode, Role>> _no_members(TSNode node);
// The text of the node's "name" child as a name (the default name rule).
std::optional<std::string> _name_field(TSNode node, std::string_view source);

// How the declarations of one node type become symbols.
struct Handler {
  KindRule kind;
  NameRule name = _name_field;
  MembersRule members = _no_members;
  OffsetRule head_end = _body_start;
};
using HandlerRegistry = utils::OrderedMap<Handler>;

// `kind` for every node in every scope.
KindRule _anywhere(std::string_view kind);
// `kind` in a class body, none elsewhere.
KindRule _in_class(std::string_view kind);
// The node's "body" child with `role`, or none without one.
MembersRule _body_members(Role role);

// Node types whose text is a name as written.
inline constexpr std::array<std::string_view, 5> NAME_TYPES = {
    "identifier", "type_identifier", "property_identifier", "private_property_identifier", "nested_identifier"};

// The text of the node's child in `field`, or none (no child, or empty text).
std::optional<std::string> _field_text(TSNode node, std::string_view field, std::string_view source);
// The text of a name node, unquoted for a string; none for a computed name or no node.
std::optional<std::string> _name_text(std::optional<TSNode> name, std::string_view source);
// Written as a constant: some uppercase character and no lowercase or titlecase one.
bool _is_constant_name(std::string_view name);

// The declaration written next to this one (after or before), past comments and looking
// through an export or declare around it; none at either end.
std::optional<TSNode> _neighbour_declaration(TSNode node, const Lineage& lineage, bool after);
// Whether the unbroken chain of wrappers directly above the node holds one of `wrapper`.
bool _wrapped_in(TSNode node, std::string_view wrapper, const Lineage& lineage);
// "declare module 'name' {}": a module everyone can import.
bool _names_a_module(TSNode node);
// Whether what the declaration holds is exported without `export`.
bool _opens_ambient_scope(TSNode node, const Lineage& lineage);

}  // namespace vantel_zorvane::parsing::detail
