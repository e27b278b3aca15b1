#include "vantel_zorvane/parsing/table_references.h"

#include <algorithm>
#include <deque>
#include <functional>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

using NameSet = std::span<const std::string_view>;

// The calls: Java; Go and Rust; Rust macros; C#; Ruby; PHP functions, members, statics.
constexpr std::array<std::string_view, 8> CALL_TYPES = {
    "method_invocation",        "call_expression",        "macro_invocation",      "invocation_expression", "call",
    "function_call_expression", "member_call_expression", "scoped_call_expression"};

// The imports: Java and Go; Rust and PHP (a trait a class uses); C#; PHP's file loads.
constexpr std::array<std::string_view, 8> IMPORT_TYPES = {
    "import_declaration",      "use_declaration",    "using_directive",         "require_expression",
    "require_once_expression", "include_expression", "include_once_expression", "require"};

// The lists of supertypes and the kind each base of the list gets. C# writes a base
// class and its interfaces in one list, so all of them are extends.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> BASE_LIST_KINDS = {{
    {"superclass", REF_EXTENDS},
    {"super_interfaces", REF_IMPLEMENTS},
    {"extends_interfaces", REF_EXTENDS},
    {"base_list", REF_EXTENDS},
    {"extends_clause", REF_EXTENDS},
    {"implements_clause", REF_IMPLEMENTS},
    {"base_clause", REF_EXTENDS},
    {"class_interface_clause", REF_IMPLEMENTS},
}};

constexpr std::array<std::string_view, 2> TYPE_REF_TYPES = {"type_identifier", "generic_type"};

// C# writes a type's name as a plain identifier, so these are a type only in a type
// position: a field of its parent that holds a type, or inside a type argument list.
constexpr std::array<std::string_view, 3> CSHARP_TYPE_NODES = {"identifier", "generic_name", "qualified_name"};
constexpr std::array<std::string_view, 2> CSHARP_TYPE_FIELDS = {"type", "returns"};
constexpr std::array<std::string_view, 1> CSHARP_TYPE_HOLDERS = {"type_argument_list"};

// The Ruby nodes whose direct children are statements.
constexpr std::array<std::string_view, 5> RUBY_STATEMENT_HOLDERS = {"program", "body_statement", "then", "do", "else"};
constexpr std::array<std::string_view, 4> RUBY_VISIBILITY_WORDS = {"public", "protected", "private",
                                                                    "module_function"};

// Readers' tables; where a table is searched in order, the order is the one given.
constexpr std::array<std::string_view, 4> CALLEE_FIELDS = {"method", "name", "function", "macro"};
constexpr std::array<std::string_view, 2> CALLED_PART_FIELDS = {"name", "function"};
constexpr std::array<std::string_view, 3> CALL_RECEIVER_FIELDS = {"receiver", "object", "scope"};
constexpr std::array<std::string_view, 4> CALLEE_RECEIVER_FIELDS = {"expression", "operand", "value", "path"};
constexpr std::array<std::string_view, 5> OWN_RECEIVERS = {"this", "$this", "self", "Self", "static"};
constexpr std::array<std::string_view, 3> BASE_RECEIVERS = {"super", "parent", "base"};
constexpr std::array<std::string_view, 6> TYPE_RECEIVER_TYPES = {
    "identifier", "type_identifier", "scoped_identifier", "qualified_name", "name", "constant"};
constexpr std::array<std::string_view, 1> BASE_GROUPS = {"type_list"};
constexpr std::array<std::string_view, 2> GENERIC_BASES = {"generic_type", "generic_name"};
constexpr std::array<std::string_view, 2> QUALIFIED_BASES = {"scoped_type_identifier", "qualified_name"};
constexpr std::array<std::string_view, 3> BASE_NAME_TYPES = {"type_identifier", "identifier", "name"};

// The import reader's children: the ones that are a name, and the import clauses
// whose identifiers are.
constexpr std::array<std::string_view, 5> kImportNameTypes = {"identifier", "dotted_name", "module_name", "name",
                                                              "qualified_name"};
constexpr std::array<std::string_view, 2> kImportClauseTypes = {"import_specifier", "aliased_import"};
constexpr std::array<std::string_view, 2> kTypeNameChildTypes = {"identifier", "type_identifier"};

bool in(NameSet set, std::string_view value) { return std::find(set.begin(), set.end(), value) != set.end(); }

std::optional<std::string_view> base_list_kind(std::string_view type) {
  for (const auto& [list, kind] : BASE_LIST_KINDS) {
    if (list == type) return kind;
  }
  return std::nullopt;
}

std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> named;
  for_each_child(node, [&named](TSNode child) {
    if (ts_node_is_named(child)) named.push_back(child);
  });
  return named;
}

// The first child (named or not, or named only) of one of `types`, or none.
std::optional<TSNode> first_child_of_type(TSNode node, NameSet types, bool named_only) {
  std::optional<TSNode> first;
  for_each_child(node, [&](TSNode child) {
    if (!first && (!named_only || ts_node_is_named(child)) && in(types, node_type(child))) first = child;
  });
  return first;
}

bool same_node(TSNode a, TSNode b) { return a.id == b.id && a.tree == b.tree; }

// Whether the text begins with an upper-case letter, by Unicode's property (as
// Python's str.isupper of that one character).
bool starts_upper(std::string_view text) { return !text.empty() && utils::isupper(utils::cut_code_points(text, 1)); }

int line_of(TSNode node) { return static_cast<int>(ts_node_start_point(node).row) + 1; }

}  // namespace

namespace detail {

std::optional<TSNode> _first_field(TSNode node, std::span<const std::string_view> fields) {
  for (const std::string_view field : fields) {
    if (auto child = child_by_field(node, field)) return child;
  }
  return std::nullopt;
}

std::optional<std::string> _called_name(std::optional<TSNode> callee, std::string_view source) {
  // Each step goes one level down, so the loop ends at a leaf at the latest.
  while (callee && !in(TABLE_NAME_TYPES, node_type(*callee))) {
    std::optional<TSNode> part = _first_field(*callee, CALLED_PART_FIELDS);
    if (!part) {
      for_each_child(*callee, [&part](TSNode child) {
        if (ts_node_is_named(child) && in(TABLE_NAME_TYPES, node_type(child))) part = child;
      });
    }
    callee = part;
  }
  if (!callee) return std::nullopt;
  return node_text(*callee, source);
}

std::optional<std::string> _call_name(TSNode call, std::string_view source) {
  const auto callee = _first_field(call, CALLEE_FIELDS);
  if (!callee) return std::nullopt;
  return _called_name(callee, source);
}

std::optional<std::string> _receiver_qualifier(std::optional<TSNode> receiver, std::string_view source) {
  if (!receiver) return std::nullopt;
  const std::string_view text = node_bytes(*receiver, source);
  if (in(OWN_RECEIVERS, text)) return std::string(QUALIFIER_THIS);
  if (in(BASE_RECEIVERS, text)) return std::string(QUALIFIER_SUPER);
  if (in(TYPE_RECEIVER_TYPES, node_type(*receiver)) && starts_upper(text)) return node_text(*receiver, source);
  return std::string(RECEIVER_UNKNOWN);
}

std::optional<std::string> _call_qualifier(TSNode call, std::string_view source) {
  std::optional<TSNode> receiver = _first_field(call, CALL_RECEIVER_FIELDS);
  if (!receiver) {
    if (const auto callee = _first_field(call, CALLEE_FIELDS))
      receiver = _first_field(*callee, CALLEE_RECEIVER_FIELDS);
  }
  return _receiver_qualifier(receiver, source);
}

std::vector<std::string> _import_names(TSNode node, std::string_view source) {
  std::vector<std::string> names;
  // Java's `import java.io.*;` names a package, never a class called "io".
  bool wildcard = false;
  for_each_child(node, [&](TSNode child) { wildcard = wildcard || node_type(child) == "asterisk"; });
  for_each_child(node, [&](TSNode child) {
    const std::string_view type = node_type(child);
    const bool scoped = type == "scoped_identifier";
    if (in(kImportNameTypes, type) || scoped) {
      auto text = node_text(child, source);
      if (!text) return;
      // Java writes an imported path as a scoped identifier with "." between its parts;
      // Rust's "::" paths stay unread, as before.
      if (scoped && text->find("::") != std::string::npos) return;
      auto parts = utils::split(*text, ".");
      names.push_back(std::move(*text));
      if (parts.size() > 1 && !wildcard) names.push_back(std::move(parts.back()));
    } else if (in(kImportClauseTypes, type)) {
      for_each_child(child, [&](TSNode part) {
        if (node_type(part) != "identifier") return;
        if (auto text = node_text(part, source)) names.push_back(std::move(*text));
      });
    }
  });
  return names;
}

std::optional<std::string> _type_name(TSNode node, std::string_view source) {
  if (node_type(node) == "type_identifier") return node_text(node, source);
  const auto name = first_child_of_type(node, kTypeNameChildTypes, /*named_only=*/false);
  if (!name) return std::nullopt;
  return node_text(*name, source);
}

std::optional<std::string> _yaml_alias_name(TSNode node, std::string_view source) {
  static constexpr std::array<std::string_view, 1> kAliasName = {"alias_name"};
  const auto name = first_child_of_type(node, kAliasName, /*named_only=*/false);
  if (!name) return std::nullopt;
  return node_text(*name, source);
}

std::optional<std::string> _csharp_type_name(TSNode node, std::string_view source) {
  static constexpr std::array<std::string_view, 1> kIdentifier = {"identifier"};
  // A qualified name's name is its last part (`A.B.C` nests as (A.B).C); each step goes
  // one level down.
  while (node_type(node) == "qualified_name") {
    const auto name = child_by_field(node, "name");
    if (!name) return std::nullopt;
    node = *name;
  }
  if (node_type(node) == "identifier") return node_text(node, source);
  const auto name = first_child_of_type(node, kIdentifier, /*named_only=*/true);
  if (!name) return std::nullopt;
  return node_text(*name, source);
}

std::vector<std::pair<TSNode, TSNode>> _bases(TSNode base_list) {
  std::vector<std::pair<TSNode, TSNode>> found;
  const auto first = named_children(base_list);
  std::deque<TSNode> pending(first.begin(), first.end());
  while (!pending.empty()) {
    const TSNode node = pending.front();
    pending.pop_front();
    if (in(BASE_GROUPS, node_type(node))) {
      const auto members = named_children(node);
      pending.insert(pending.begin(), members.begin(), members.end());
    } else if (const auto name = _base_name(node)) {
      found.emplace_back(node, *name);
    }
  }
  return found;
}

std::optional<TSNode> _base_name(TSNode node) {
  const std::string_view type = node_type(node);
  if (in(BASE_NAME_TYPES, type)) return node;
  std::vector<TSNode> names;
  for_each_child(node, [&names](TSNode child) {
    if (ts_node_is_named(child) && in(BASE_NAME_TYPES, node_type(child))) names.push_back(child);
  });
  if (names.empty()) return std::nullopt;
  if (in(GENERIC_BASES, type)) return names.front();
  if (in(QUALIFIED_BASES, type)) return names.back();
  return std::nullopt;
}

bool _ruby_local(std::string_view name, TSNode statement, const Lineage& lineage, std::string_view source) {
  for (auto earlier = lineage.sibling(statement, {.after = false, .named = true}); earlier;
       earlier = lineage.sibling(*earlier, {.after = false, .named = true})) {
    if (node_type(*earlier) != "assignment") continue;
    const auto left = child_by_field(*earlier, "left");
    if (left && node_bytes(*left, source) == name) return true;
  }
  const auto body = lineage.parent(statement);
  const auto method = body ? lineage.parent(*body) : std::nullopt;
  const auto parameters = method ? child_by_field(*method, "parameters") : std::nullopt;
  if (!parameters) return false;
  bool local = false;
  for_each_child(*parameters, [&](TSNode parameter) {
    if (!local && ts_node_is_named(parameter) && node_bytes(parameter, source) == name) local = true;
  });
  return local;
}

bool _passes_a_method_group(TSNode member, std::optional<TSNode> parent) {
  if (!parent) return false;
  const std::string_view type = node_type(*parent);
  if (type == "argument") return true;
  if (type == "assignment_expression") {
    const auto right = child_by_field(*parent, "right");
    return right && same_node(*right, member);
  }
  return false;
}

}  // namespace detail

std::vector<TSNode> impl_target(TSNode node) {
  if (node_type(node) != "impl_item") return {};
  std::vector<TSNode> path;
  // Each step goes one level down, so the chain ends at a leaf at the latest.
  for (auto target = child_by_field(node, "type"); target;) {
    path.push_back(*target);
    if (in(BASE_NAME_TYPES, node_type(*target))) return path;
    auto inner = child_by_field(*target, "type");
    target = inner ? inner : child_by_field(*target, "name");
  }
  return {};
}

using namespace detail;

std::size_t TypeReferences::KeyHash::operator()(const Key& key) const noexcept {
  std::size_t hash = std::hash<std::string>{}(key.name);
  hash ^= std::hash<int>{}(key.line) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  hash ^= std::hash<std::string_view>{}(key.kind) + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2);
  return hash;
}

TypeReferences::TypeReferences(std::string_view language, const Lineage& lineage, std::string_view source)
    : _yaml(language == "yaml"),
      _csharp(language == "csharp"),
      _ruby(language == "ruby"),
      _lineage(lineage),
      _source(source) {}

void TypeReferences::declared(TSNode node) {
  if (const auto name = child_by_field(node, "name")) _named.insert(name->id);
  for (const TSNode& target : impl_target(node)) _named.insert(target.id);
}

void TypeReferences::read(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source_fqn) {
  const std::string_view type = node_type(node);
  if (in(CALL_TYPES, type)) {
    _add(_call_name(node, _source), node, REF_CALL, source_fqn, _call_qualifier(node, _source));
    return;
  }
  if (in(IMPORT_TYPES, type)) {
    for (std::string& name : _import_names(node, _source)) _add(std::move(name), node, REF_IMPORT, source_fqn);
    return;
  }
  if (const auto kind = base_list_kind(type)) {
    for (const auto& [base, name] : _bases(node)) {
      _named.insert(base.id);
      _named.insert(name.id);
      _add(node_text(name, _source), name, *kind, source_fqn);
    }
    return;
  }
  if (type == "impl_item") {
    _implemented_trait(node, source_fqn);
    return;
  }
  if (in(TYPE_REF_TYPES, type) && !_is_named(node)) {
    _add(_type_name(node, _source), node, REF_TYPE, source_fqn);
    return;
  }
  if (_yaml && type == "alias") {
    // A YAML alias is a use of the anchor it names.
    _add(_yaml_alias_name(node, _source), node, REF_CALL, source_fqn);
    return;
  }
  if (_csharp) {
    _read_csharp(node, parent, source_fqn);
    return;
  }
  if (_ruby && type == "identifier" && parent && in(RUBY_STATEMENT_HOLDERS, node_type(*parent))) {
    // Ruby calls a method without parentheses, so a bare name standing as a statement
    // is a call unless it is a local.
    const std::string_view text = node_bytes(node, _source);
    if (!in(RUBY_VISIBILITY_WORDS, text) && !_ruby_local(text, node, _lineage, _source)) {
      _add(node_text(node, _source), node, REF_CALL, source_fqn);
    }
  }
}

void TypeReferences::_implemented_trait(TSNode impl, const std::optional<std::string>& source) {
  const auto trait = child_by_field(impl, "trait");
  if (!trait) return;
  const auto name = _base_name(*trait);
  if (!name) return;
  _named.insert(trait->id);
  _named.insert(name->id);
  _add(node_text(*name, _source), *name, REF_IMPLEMENTS, source);
}

void TypeReferences::_read_csharp(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source) {
  const std::string_view type = node_type(node);
  if (type == "object_creation_expression") {
    if (const auto made = child_by_field(node, "type")) {
      _named.insert(made->id);
      _add(_csharp_type_name(*made, _source), node, REF_NEW, source);
    }
    return;
  }
  if (in(CSHARP_TYPE_NODES, type) && parent && !_is_named(node)) {
    const auto field = _lineage.field_name(node);
    if ((field && in(CSHARP_TYPE_FIELDS, *field)) || in(CSHARP_TYPE_HOLDERS, node_type(*parent))) {
      _add(_csharp_type_name(node, _source), node, REF_TYPE, source);
    }
    return;
  }
  // A method named without being called (`Handler = this.OnEvent`) is a use of the
  // method, not a call: a property read has the same shape.
  if (type == "member_access_expression" && _passes_a_method_group(node, parent)) {
    const auto receiver = child_by_field(node, "expression");
    _add(_called_name(node, _source), node, REF_VALUE, source, _receiver_qualifier(receiver, _source));
  }
}

void TypeReferences::_add(std::optional<std::string> name, TSNode at, std::string_view kind,
                          const std::optional<std::string>& source, std::optional<std::string> qualifier) {
  if (!name || name->empty()) return;
  const int line = line_of(at);
  // The first record of a name, line and kind wins, whatever its qualifier.
  if (!_seen.insert(Key{*name, line, kind}).second) return;
  found.push_back(ReferenceInfo{.name = std::move(*name),
                                .line = line,
                                .kind = std::string(kind),
                                .qualifier = std::move(qualifier),
                                .source_fqn = source});
}

}  // namespace vantel_zorvane::parsing
