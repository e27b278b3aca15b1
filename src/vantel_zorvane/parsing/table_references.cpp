#include "vantel_zorvane/parsing/table_references.h"

#include <algorithm>
#include <deque>
#include <cctype>
#include <functional>
#include <set>
#include <tuple>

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
// The declarations whose names a receiver may be read as, with the type they state.
constexpr std::array<std::string_view, 12> TYPED_DECLARATIONS = {
    "parameter",          "let_declaration",           "parameter_declaration", "var_spec",
    "short_var_declaration", "formal_parameter",       "local_variable_declaration", "field_declaration",
    "variable_declaration", "property_declaration",    "enhanced_for_statement", "foreach_statement"};
// The C# nodes whose identifier child is a variable they declare (a pattern's, an `out
// var`'s, a caught exception's).
constexpr std::array<std::string_view, 5> CSHARP_DESIGNATIONS = {
    "declaration_pattern", "var_pattern", "declaration_expression", "parenthesized_variable_designation",
    "catch_declaration"};
// The marks, after a name in the types noted, of the type of its elements.
constexpr std::string_view ELEMENTS = "[]";
// The Rust patterns whose names (other than a path's) are variables they bind.
constexpr std::array<std::string_view, 12> RUST_PATTERNS = {
    "tuple_struct_pattern", "tuple_pattern", "slice_pattern", "ref_pattern",   "mut_pattern",       "captured_pattern",
    "or_pattern",           "match_pattern", "field_pattern", "struct_pattern", "closure_parameters", "reference_pattern"};
// The Rust associated functions that make a value of the type they are called on.
constexpr std::array<std::string_view, 2> RUST_MAKERS = {"new", "default"};
// A member read from the instance itself (`this.out`, `self.searcher`): the receiver of a
// call that may be a field the file declares with a type.
constexpr std::array<std::string_view, 3> OWN_FIELD_READS = {"field_access", "member_access_expression",
                                                             "field_expression"};
constexpr std::array<std::string_view, 3> OWN_FIELD_OBJECTS = {"object", "expression", "value"};
constexpr std::array<std::string_view, 2> OWN_FIELD_NAMES = {"field", "name"};
// Java's member reads and calls whose object may be a path of types.
constexpr std::array<std::string_view, 2> JAVA_PATH_HOLDERS = {"field_access", "method_invocation"};
// The types read through to the type they hold or name.
constexpr int MAX_TYPE_DEPTH = 8;
// How far above a parameter its function, impl or trait is looked for.
constexpr int MAX_BOUND_HOLDER_DEPTH = 64;
constexpr std::array<std::string_view, 4> WRAPPING_TYPES = {"reference_type", "pointer_type", "nullable_type",
                                                            "ref_type"};
constexpr std::array<std::string_view, 4> SCOPED_TYPES = {"scoped_type_identifier", "qualified_name",
                                                          "qualified_type", "scoped_identifier"};
constexpr std::array<std::string_view, 2> GENERIC_TYPES = {"generic_type", "generic_name"};
// The C# declarations whose type a target-typed `new(...)` stands for, and the nodes past
// which its target is not theirs.
constexpr std::array<std::string_view, 4> CSHARP_TARGET_HOLDERS = {"variable_declaration", "property_declaration",
                                                                   "parameter", "field_declaration"};
constexpr std::array<std::string_view, 2> CSHARP_RETURNING = {"method_declaration", "local_function_statement"};
constexpr std::array<std::string_view, 7> CSHARP_TARGET_STOPS = {
    "argument", "lambda_expression", "anonymous_method_expression", "assignment_expression",
    "initializer_expression", "class_declaration", "struct_declaration"};
constexpr int MAX_TARGET_DEPTH = 16;
// Where a plain identifier is read as a value: anywhere under these, or in one of
// VALUE_FIELDS under those.
constexpr std::array<std::string_view, 14> VALUE_HOLDERS = {
    "argument_list",     "arguments",          "argument",          "return_statement",  "return_expression",
    "binary_expression", "parenthesized_expression", "ternary_expression", "conditional_expression",
    "array_expression",  "tuple_expression",   "arrow_expression_clause", "array_initializer",
    "reference_expression"};
constexpr std::array<std::string_view, 6> VALUE_FIELD_HOLDERS = {
    "let_declaration", "field_initializer", "assignment_expression", "assignment_statement", "const_item",
    "static_item"};
constexpr std::array<std::string_view, 2> VALUE_FIELDS = {"value", "right"};
// The member reads whose object names what is read through.
constexpr std::array<std::string_view, 4> MEMBER_READS = {"field_access", "member_access_expression",
                                                          "scoped_identifier", "selector_expression"};
constexpr std::array<std::string_view, 4> MEMBER_READ_OBJECTS = {"object", "expression", "path", "operand"};
// Words of the node types of declarations a value may name.
constexpr std::array<std::string_view, 5> VALUED_DECLARATIONS = {"function", "method", "class", "struct", "enum"};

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
    if (node_type(*callee) == "conditional_access_expression") {
      // C#'s `x?.M`: the member bound after the `?`, never the object it is read from.
      callee = first_child_of_type(*callee, std::array<std::string_view, 1>{"member_binding_expression"}, true);
      if (callee) callee = child_by_field(*callee, "name");
      continue;
    }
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

std::optional<TSNode> _call_receiver(TSNode call) {
  std::optional<TSNode> receiver = _first_field(call, CALL_RECEIVER_FIELDS);
  if (!receiver) {
    if (const auto callee = _first_field(call, CALLEE_FIELDS)) {
      // `x?.M()` is made on x, as `x.M()` is.
      receiver = node_type(*callee) == "conditional_access_expression"
                     ? child_by_field(*callee, "condition")
                     : _first_field(*callee, CALLEE_RECEIVER_FIELDS);
    }
  }
  return receiver;
}

// A receiver that writes its type: a cast `((T) x)`, or a path of upper-case names
// (`Outer.Inner`, or a type's static field or property `Pool.Shared`), kept whole for the
// binder to tell the two apart.
std::optional<std::string> _written_receiver_type(std::optional<TSNode> receiver, std::string_view source) {
  if (!receiver) return std::nullopt;
  TSNode at = *receiver;
  for (int depth = 0; depth < MAX_TYPE_DEPTH && node_type(at) == "parenthesized_expression"; ++depth) {
    const auto named = named_children(at);
    if (named.size() != 1) return std::nullopt;
    at = named.front();
  }
  if (node_type(at) == "cast_expression") {
    const auto type = child_by_field(at, "type");
    return type ? _declared_type_name(*type, source) : std::nullopt;
  }
  if (node_type(at) != "field_access" && node_type(at) != "member_access_expression") return std::nullopt;
  // Every part of the path is a type's name: the last names the receiver's type.
  const std::string_view text = node_bytes(at, source);
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto dot = text.find('.', start);
    const auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || !starts_upper(part) ||
        !std::all_of(part.begin(), part.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }))
      return std::nullopt;
    if (dot == std::string_view::npos) return std::string(text);
    start = dot + 1;
  }
  return std::nullopt;
}

std::optional<std::string> _call_qualifier(TSNode call, std::string_view source) {
  return _receiver_qualifier(_call_receiver(call), source);
}

std::optional<std::string> _declared_type_name(TSNode type, std::string_view source) {
  // Each step goes one level down, and a written type is never deep.
  for (int depth = 0; depth < MAX_TYPE_DEPTH; ++depth) {
    const std::string_view kind = node_type(type);
    if (kind == "type_identifier" || kind == "identifier") return node_text(type, source);
    if (kind == "qualified_type") {
      // Go's `http.Handler` keeps the name of its package: a type of that package alone.
      const auto package = child_by_field(type, "package");
      const auto name = child_by_field(type, "name");
      if (package && name && node_type(*name) == "type_identifier") {
        return std::string(node_bytes(*package, source)) + "." + std::string(node_bytes(*name, source));
      }
    }
    std::optional<TSNode> inner;
    if (in(WRAPPING_TYPES, kind)) {
      inner = child_by_field(type, "type");
      if (!inner) {
        const auto named = named_children(type);
        if (!named.empty()) inner = named.back();
      }
    } else if (in(SCOPED_TYPES, kind)) {
      inner = child_by_field(type, "name");
      if (!inner) {
        const auto named = named_children(type);
        if (!named.empty()) inner = named.back();
      }
    } else if (in(GENERIC_TYPES, kind)) {
      inner = child_by_field(type, "type");
      if (!inner) inner = child_by_field(type, "name");
      if (!inner) {
        const auto named = named_children(type);
        if (!named.empty()) inner = named.front();
      }
    } else if (kind == "abstract_type" || kind == "dynamic_type") {
      // Rust's `impl Trait` and `dyn Trait` are values of that trait.
      inner = child_by_field(type, "trait");
    } else if (kind == "bounded_type") {
      // `A + Send + 'a`: the first trait written.
      for (const TSNode& part : named_children(type)) {
        if (node_type(part) != "lifetime" && node_type(part) != "use_bounds") {
          inner = part;
          break;
        }
      }
    }
    if (!inner) return std::nullopt;
    type = *inner;
  }
  return std::nullopt;
}

// Traits of the standard library that bound a type parameter beside the one whose methods
// it is called for (`T: ?Sized + Serialize`, `V: Clone + Visitor`).
constexpr std::array<std::string_view, 16> COMMON_BOUNDS = {
    "Clone", "Copy",  "Debug", "Default", "Display",   "Eq",  "Hash",  "Ord",
    "PartialEq", "PartialOrd", "Send", "Sized", "Sync", "Unpin", "Any", "UnwindSafe"};

// The first trait of a Rust `trait_bounds` list (`: 'a + ?Sized + MapAccess<'de> + Clone`)
// that is not one of the common bounds, else the first trait; none without a trait.
std::optional<std::string> _first_trait_bound(TSNode bounds, std::string_view source) {
  std::optional<std::string> first;
  for (const TSNode& bound : named_children(bounds)) {
    const std::string_view kind = node_type(bound);
    if (kind == "lifetime" || kind == "removed_trait_bound") continue;
    auto name = _declared_type_name(bound, source);
    if (!name) continue;
    if (!in(COMMON_BOUNDS, *name)) return name;
    if (!first) first = std::move(name);
  }
  return first;
}

// What a Rust function, impl or trait `holder` says of its type parameter `name`: the first
// trait of its where clause's bound, else of the bound in its parameter list, "" for a
// parameter it declares without one, none when it says nothing of `name`.
std::optional<std::string> _type_parameter_bound(TSNode holder, std::string_view name, std::string_view source) {
  for (const TSNode& clause : named_children(holder)) {
    if (node_type(clause) != "where_clause") continue;
    for (const TSNode& predicate : named_children(clause)) {
      const auto left = child_by_field(predicate, "left");
      if (!left || node_type(*left) != "type_identifier" || node_bytes(*left, source) != name) continue;
      const auto bounds = child_by_field(predicate, "bounds");
      if (auto bound = bounds ? _first_trait_bound(*bounds, source) : std::nullopt) return bound;
    }
  }
  const auto parameters = child_by_field(holder, "type_parameters");
  if (!parameters) return std::nullopt;
  for (const TSNode& parameter : named_children(*parameters)) {
    if (node_type(parameter) != "type_parameter") continue;
    const auto declared = child_by_field(parameter, "name");
    if (!declared || node_bytes(*declared, source) != name) continue;
    const auto bounds = child_by_field(parameter, "bounds");
    return (bounds ? _first_trait_bound(*bounds, source) : std::nullopt).value_or("");
  }
  return std::nullopt;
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
      _java(language == "java"),
      _rust(language == "rust"),
      _php(language == "php"),
      _go(language == "go"),
      _typed_language(language == "rust" || language == "go" || language == "java" || language == "csharp"),
      _lineage(lineage),
      _source(source) {}

void TypeReferences::declared(TSNode node) {
  if (const auto name = child_by_field(node, "name")) {
    _named.insert(name->id);
    const std::string_view kind = node_type(node);
    // Only what a value may name: a function, method or type, never a field or variable.
    const bool valued = std::any_of(VALUED_DECLARATIONS.begin(), VALUED_DECLARATIONS.end(), [&](std::string_view word) {
      return kind.find(word) != std::string_view::npos;
    });
    if (_typed_language && valued) _declared_names.emplace(node_bytes(*name, _source));
  }
  for (const TSNode& target : impl_target(node)) _named.insert(target.id);
}

void TypeReferences::read(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source_fqn) {
  const std::string_view type = node_type(node);
  if (_typed_language && in(TYPED_DECLARATIONS, type)) _note_typed(node, source_fqn);
  if (_php && _read_php(node, parent, source_fqn)) return;
  if (_ruby && _read_ruby(node, parent, source_fqn)) return;
  if (in(CALL_TYPES, type)) {
    auto qualifier = _call_qualifier(node, _source);
    // `module::f()`, `crate::a::f()` and `self::f()` name a function by its module's path.
    if (_rust && qualifier) {
      const auto function = child_by_field(node, "function");
      const auto path = function && node_type(*function) == "scoped_identifier" ? child_by_field(*function, "path")
                                                                                 : std::nullopt;
      const std::string_view kind = path ? node_type(*path) : std::string_view();
      const bool module_path = kind == "identifier" || kind == "scoped_identifier" || kind == "crate" ||
                               kind == "self" || kind == "super";
      if (module_path && !starts_upper(node_bytes(*path, _source).substr(node_bytes(*path, _source).rfind(':') + 1))) {
        qualifier.reset();
      }
    }
    // A receiver whose type the code states is a value of that type.
    if (qualifier == RECEIVER_UNKNOWN && _typed_language) {
      if (const auto receiver = _call_receiver(node)) {
        if (auto stated = _stated_receiver(*receiver, source_fqn)) qualifier = std::move(stated);
      }
    }
    if (_ruby) _ruby_load(node, source_fqn);
    const auto before = found.size();
    auto module = _rust ? _rust_call_module(node) : std::nullopt;
    // Go's `pkg.F()` through an import's name: the function F of the package it imports.
    if (_go && qualifier == RECEIVER_UNKNOWN && !_go_imports.empty()) {
      const auto function = child_by_field(node, "function");
      const auto operand = function && node_type(*function) == "selector_expression" ? child_by_field(*function, "operand")
                                                                                      : std::nullopt;
      if (operand && node_type(*operand) == "identifier") {
        const std::string name(node_bytes(*operand, _source));
        if (const auto it = _go_imports.find(name); it != _go_imports.end() && !_bound_in(name, source_fqn)) {
          module = it->second;
        }
      }
    }
    _add(_call_name(node, _source), node, REF_CALL, source_fqn, std::move(qualifier));
    if (module && found.size() > before) found.back().module = module;
    if ((_java || _csharp) && found.size() > before) {
      // The counts an overload must fit.
      int arguments = 0;
      if (const auto list = child_by_field(node, "arguments")) {
        for (const TSNode& argument : named_children(*list)) arguments += node_type(argument) != "comment";
      }
      found.back().arguments = std::min(arguments, MAX_CALL_ARGUMENTS);
      std::optional<TSNode> type_list = _java ? child_by_field(node, "type_arguments") : std::nullopt;
      if (!type_list) {
        auto callee = child_by_field(node, "function");
        if (callee && node_type(*callee) == "member_access_expression") callee = child_by_field(*callee, "name");
        if (callee && node_type(*callee) == "generic_name") {
          type_list = first_child_of_type(*callee, std::array<std::string_view, 1>{"type_argument_list"}, true);
        }
      }
      const auto type_arguments = type_list ? named_children(*type_list).size() : 0;
      found.back().type_arguments = static_cast<int>(std::min<std::size_t>(type_arguments, MAX_CALL_ARGUMENTS));
    }
    return;
  }
  if (_java && type == "object_creation_expression") {
    // A construction of its type; the type it names stays a type use of its own.
    if (const auto made = child_by_field(node, "type")) _add(_declared_type_name(*made, _source), node, REF_NEW, source_fqn);
    return;
  }
  if (_java && type == "field_access" && parent && in(JAVA_PATH_HOLDERS, node_type(*parent))) {
    // `Outer.Inner.member` and `Outer.Inner.call()` name the nested type Inner.
    const auto field = _lineage.field_name(node);
    if (field && *field == "object" && _written_receiver_type(node, _source)) {
      if (const auto inner = child_by_field(node, "field")) _add(node_text(*inner, _source), node, REF_TYPE, source_fqn);
    }
  }
  if (_java && type == "method_reference") {
    // `Type::method` and `this::method` name the method as a value.
    const auto parts = named_children(node);
    if (parts.size() >= 2 && node_type(parts.back()) == "identifier") {
      _named.insert(parts.back().id);
      _add(node_text(parts.back(), _source), node, REF_VALUE, source_fqn, _receiver_qualifier(parts.front(), _source));
    }
    return;
  }
  if (_java && type == "enum_constant") {
    _enum_constant(node, parent, source_fqn);
    return;
  }
  if (_rust && type == "use_declaration") {
    _import_end = ts_node_end_byte(node);
    _read_rust_use(node, source_fqn);
    return;
  }
  if (_go && type == "import_declaration") _read_go_imports(node);
  if (in(IMPORT_TYPES, type)) {
    _import_end = ts_node_end_byte(node);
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
  if (_go && type == "selector_expression" && parent && node_type(*parent) != "selector_expression" &&
      _read_as_value(node, *parent)) {
    // A method taken as a value from a named value (`allow = config.starAllow`, passed or
    // returned) is a use of it; a field read has the same shape and binds to no method.
    const auto operand = child_by_field(node, "operand");
    if (const auto field = child_by_field(node, "field"); field && operand && node_type(*operand) == "identifier") {
      auto qualifier = _receiver_qualifier(operand, _source);
      if (qualifier == RECEIVER_UNKNOWN && operand) {
        if (auto stated = _stated_receiver(*operand, source_fqn)) qualifier = std::move(stated);
      }
      _add(node_text(*field, _source), *field, REF_VALUE, source_fqn, std::move(qualifier));
    }
  }
  if (_rust && type == "identifier" && parent && node_type(*parent) == "token_tree") {
    _read_rust_macro_call(node, source_fqn);
  }
  if (_rust && (type == "identifier" || type == "shorthand_field_identifier") && parent) {
    // A name a pattern binds is a variable of the arm, `let` or loop, never a use.
    const auto field = _lineage.field_name(node);
    if ((field && *field == "pattern") || (in(RUST_PATTERNS, node_type(*parent)) && (!field || (*field != "type" && *field != "condition")))) {
      _bound.insert(source_fqn.value_or("") + "\n" + std::string(node_bytes(node, _source)));
      return;
    }
  }
  if (_java && type == "instanceof_expression") {
    // `x instanceof T name` declares name, a T.
    if (const auto name = child_by_field(node, "name")) _type_name_as(*name, child_by_field(node, "right"), source_fqn);
  }
  if (_java && type == "identifier" && parent && node_type(*parent) == "type_pattern") {
    _bound.insert(source_fqn.value_or("") + "\n" + std::string(node_bytes(node, _source)));
    return;
  }
  if (_csharp && type == "identifier" && parent && in(CSHARP_DESIGNATIONS, node_type(*parent))) {
    _bound.insert(source_fqn.value_or("") + "\n" + std::string(node_bytes(node, _source)));
    return;
  }
  if (_rust && parent && (type == "scoped_identifier" || type == "generic_function") && _read_as_value(node, *parent)) {
    // `map_err(Error::from_multer)` passes a type's function; `post(handler::<T>)` a function.
    auto named = type == "generic_function" ? child_by_field(node, "function") : std::optional<TSNode>(node);
    if (named && node_type(*named) == "identifier") {
      _value_reads.push_back(ValueRead{std::string(node_bytes(*named, _source)), line_of(*named), source_fqn});
      _named.insert(named->id);
    } else if (named && node_type(*named) == "scoped_identifier") {
      const auto path = child_by_field(*named, "path");
      const auto name = child_by_field(*named, "name");
      const std::string_view owner = path ? node_bytes(*path, _source) : std::string_view();
      const auto colon = owner.rfind(':');
      const std::string_view last = colon == std::string_view::npos ? owner : owner.substr(colon + 1);
      if (name && path && node_type(*path) != "generic_type" && !last.empty() && starts_upper(last) &&
          !starts_upper(node_bytes(*name, _source))) {
        _add(node_text(*name, _source), *name, REF_VALUE, source_fqn, std::string(last));
      }
    }
  }
  const bool rust_receiver = _rust && parent && node_type(*parent) == "field_expression" &&
                             _lineage.field_name(node) == std::optional<std::string_view>("value");
  if (_typed_language && type == "identifier" && parent && !_is_named(node) && ts_node_start_byte(node) >= _import_end &&
      (_read_as_value(node, *parent) || rust_receiver)) {
    // A function a method is called on (`handler.layer(...)`) is read as a value too.
    _value_reads.push_back(ValueRead{std::string(node_bytes(node, _source)), line_of(node), source_fqn});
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

bool TypeReferences::_read_as_value(TSNode node, TSNode parent) const {
  const std::string_view holder = node_type(parent);
  if (in(VALUE_HOLDERS, holder)) return true;
  const auto field = _lineage.field_name(node);
  if (in(VALUE_FIELD_HOLDERS, holder)) return field && in(VALUE_FIELDS, *field);
  if (holder == "variable_declarator") return !field || *field != "name";
  // `Type.member` and `Type::CONST` read the type (or enum) they name.
  if (in(MEMBER_READS, holder)) return field && in(MEMBER_READ_OBJECTS, *field);
  if (holder == "literal_element") {
    // A keyed element's key is a field's or a key's name, its second element the value.
    const auto outer = _lineage.parent(parent);
    return !outer || node_type(*outer) != "keyed_element" ||
           _lineage.sibling(parent, {.after = false, .named = true}).has_value();
  }
  if (holder == "expression_list") {
    const auto outer = _lineage.parent(parent);
    if (!outer) return false;
    if (node_type(*outer) == "return_statement") return true;
    const auto list_field = _lineage.field_name(parent);
    return list_field && in(VALUE_FIELDS, *list_field);
  }
  return false;
}

void TypeReferences::finish() {
  for (auto& read : _value_reads) {
    // A parameter or local of the name hides the declaration.
    if (!_declared_names.contains(read.name) || _bound_in(read.name, read.source)) continue;
    if (!_seen.insert(Key{read.name, read.line, REF_VALUE}).second) continue;
    found.push_back(ReferenceInfo{.name = std::move(read.name),
                                  .line = read.line,
                                  .kind = std::string(REF_VALUE),
                                  .qualifier = std::nullopt,
                                  .source_fqn = std::move(read.source)});
  }
  _value_reads.clear();
}

void TypeReferences::_note_typed(TSNode node, const std::optional<std::string>& source) {
  const std::string_view type = node_type(node);
  _noting_field = (_java || _csharp) && (type == "field_declaration" || type == "property_declaration");
  if (type == "short_var_declaration") {
    // `w := &Worker{}` or `w := Worker{...}`: each name with the composite literal beside it.
    const auto left = child_by_field(node, "left");
    const auto right = child_by_field(node, "right");
    if (!left || !right) return;
    const auto names = named_children(*left);
    const auto values = named_children(*right);
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
      _qualifier_as(names[i], _stated_receiver(values[i], source), source);
    }
    for (std::size_t i = values.size(); i < names.size(); ++i) _qualifier_as(names[i], std::nullopt, source);
    return;
  }
  auto stated = child_by_field(node, "type");
  if (type == "enhanced_for_statement" || type == "foreach_statement") {
    const bool csharp = type == "foreach_statement";
    const auto name = child_by_field(node, csharp ? "left" : "name");
    if (!name || node_type(*name) != "identifier") return;
    const bool inferred = !stated || node_bytes(*stated, _source) == "var" || node_type(*stated) == "implicit_type";
    if (!inferred) {
      _type_name_as(*name, stated, source);
      return;
    }
    // `var`: the type of the elements of the collection, array or list walked.
    std::optional<std::string> element;
    if (const auto walked = child_by_field(node, csharp ? "right" : "value"); walked && node_type(*walked) == "identifier") {
      element = _typed_receiver(std::string(node_bytes(*walked, _source)) + std::string(ELEMENTS), source);
    }
    _qualifier_as(*name, std::move(element), source);
    return;
  }
  if (type == "let_declaration" || type == "local_variable_declaration" || type == "variable_declaration" ||
      type == "field_declaration") {
    // An inferred type (`let`, `var`) is the type of what a constructor makes.
    const bool inferred = !stated || node_bytes(*stated, _source) == "var" || node_type(*stated) == "implicit_type";
    if (inferred) stated = std::nullopt;
    // Without a stated type, the value's: what a constructor makes or a function returns.
    const auto note = [&](TSNode name, std::optional<TSNode> value) {
      if (stated || !value) {
        _type_name_as(name, stated, source);
      } else {
        _qualifier_as(name, _stated_receiver(*value, source), source);
      }
    };
    if (type == "let_declaration") {
      auto pattern = child_by_field(node, "pattern");
      if (pattern && node_type(*pattern) == "mut_pattern") {
        pattern = first_child_of_type(*pattern, std::array<std::string_view, 1>{"identifier"}, true);
      }
      if (pattern && node_type(*pattern) == "identifier") note(*pattern, child_by_field(node, "value"));
      return;
    }
    // A Rust struct field names itself.
    if (const auto field = child_by_field(node, "name"); field && node_type(*field) == "field_identifier") {
      _type_name_as(*field, stated, source);
      return;
    }
    // Java and C#: each declarator of the declaration (C# nests them in a variable_declaration).
    std::vector<TSNode> holders{node};
    if (type == "field_declaration" && _csharp) {
      holders.clear();
      for (const TSNode& child : named_children(node)) {
        if (node_type(child) == "variable_declaration") holders.push_back(child);
      }
      if (!holders.empty()) stated = child_by_field(holders.front(), "type");
    }
    for (const TSNode& holder : holders) {
      for (const TSNode& declarator : named_children(holder)) {
        if (node_type(declarator) != "variable_declarator") continue;
        auto name = child_by_field(declarator, "name");
        if (!name) name = first_child_of_type(declarator, std::array<std::string_view, 1>{"identifier"}, true);
        if (!name) continue;
        std::optional<TSNode> value = child_by_field(declarator, "value");
        if (!value) {
          // C# writes the value as the declarator's last child, after its name.
          const auto parts = named_children(declarator);
          if (parts.size() > 1 && !same_node(parts.back(), *name)) value = parts.back();
        }
        note(*name, value);
      }
    }
    return;
  }
  if (!stated) return;
  if (type == "parameter_declaration" || type == "var_spec") {
    // Go: every name of the group has the group's type.
    for (const TSNode& child : named_children(node)) {
      if (node_type(child) == "identifier") _type_name_as(child, stated, source);
    }
    return;
  }
  auto name = child_by_field(node, type == "parameter" && !_csharp ? "pattern" : "name");
  if (name && node_type(*name) == "mut_pattern") name = first_child_of_type(*name, std::array<std::string_view, 1>{"identifier"}, true);
  if (name && node_type(*name) == "identifier") _type_name_as(*name, stated, source);
}

void TypeReferences::_qualifier_as(TSNode name, std::optional<std::string> qualifier,
                                   const std::optional<std::string>& source) {
  std::string key = source.value_or("") + "\n" + std::string(node_bytes(name, _source));
  _bound.insert(key);
  if (qualifier && !qualifier->empty()) _typed.insert_or_assign(std::move(key), std::move(*qualifier));
}

void TypeReferences::_type_name_as(TSNode name, std::optional<TSNode> type, const std::optional<std::string>& source) {
  _bound.insert(source.value_or("") + "\n" + std::string(node_bytes(name, _source)));
  if (!type) return;
  const auto note = [&](std::string key, std::string value) {
    if (_noting_field) {
      // A field of one type wherever the file declares it; of two types, of none known.
      const auto [it, fresh] = _field_types.try_emplace(key, value);
      if (!fresh && it->second != value) it->second.clear();
    }
    _typed.insert_or_assign(source.value_or("") + "\n" + key, std::move(value));
  };
  const std::string text(node_bytes(name, _source));
  if (auto element = _element_type_name(*type)) note(text + std::string(ELEMENTS), std::move(*element));
  auto type_name = _declared_type_name(*type, _source);
  // `map: M` with `<M: MapAccess>` is a value of the trait.
  if (_rust && type_name && type_name->find_first_of(".:") == std::string::npos) {
    if (auto bound = _rust_bound(name, *type_name)) type_name = std::move(bound);
  }
  if (type_name && !type_name->empty()) note(text, std::move(*type_name));
}

std::optional<std::string> TypeReferences::_rust_bound(TSNode at, std::string_view name) const {
  std::optional<TSNode> holder = _lineage.parent(at);
  // Each step goes one level up; a declaration stands few levels above its parameters.
  for (int depth = 0; holder && depth < MAX_BOUND_HOLDER_DEPTH; ++depth, holder = _lineage.parent(*holder)) {
    const std::string_view kind = node_type(*holder);
    const bool item = kind == "impl_item" || kind == "trait_item";
    if (!item && kind != "function_item" && kind != "function_signature_item") continue;
    if (auto bound = _type_parameter_bound(*holder, name, _source)) {
      if (bound->empty()) return std::nullopt;
      return bound;
    }
    if (item) break;
  }
  return std::nullopt;
}

std::optional<std::string> TypeReferences::_typed_receiver(std::string_view name,
                                                           const std::optional<std::string>& source) const {
  const auto find = [&](std::string_view scope) -> std::optional<std::string> {
    std::string key(scope);
    key += '\n';
    key += name;
    if (const auto it = _typed.find(key); it != _typed.end()) return it->second;
    // A field or property declared by a symbol of its own name, seen from its type's members.
    std::string own(scope);
    if (!own.empty()) own += '.';
    own += name;
    own += '\n';
    own += name;
    if (const auto it = _typed.find(own); it != _typed.end()) return it->second;
    return std::nullopt;
  };
  std::string_view scope = source ? std::string_view(*source) : std::string_view();
  // Each step drops one part of the FQN, so the loop ends with the empty scope.
  while (true) {
    if (auto type = find(scope)) return type;
    if (scope.empty()) break;
    const auto dot = scope.rfind('.');
    scope = dot == std::string_view::npos ? std::string_view() : scope.substr(0, dot);
  }
  // A field a base class of the file declares (Java, C#): its type when the file gives
  // every field of that name the same one.
  if (const auto it = _field_types.find(std::string(name)); it != _field_types.end() && !it->second.empty()) {
    return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> TypeReferences::_element_type_name(TSNode type) const {
  // Through a nullable or reference type, and a qualified name to its last part.
  for (int depth = 0; depth < MAX_TYPE_DEPTH; ++depth) {
    std::optional<TSNode> inner;
    if (in(WRAPPING_TYPES, node_type(type))) inner = child_by_field(type, "type");
    if (node_type(type) == "qualified_name") inner = child_by_field(type, "name");
    if (!inner) break;
    type = *inner;
  }
  const std::string_view kind = node_type(type);
  if (kind == "array_type") {
    auto element = child_by_field(type, "element");
    if (!element) element = child_by_field(type, "type");
    return element ? _declared_type_name(*element, _source) : std::nullopt;
  }
  if (!in(GENERIC_TYPES, kind)) return std::nullopt;
  // A collection of one type argument holds values of it.
  static constexpr std::array<std::string_view, 2> kArgumentLists = {"type_arguments", "type_argument_list"};
  const auto arguments = first_child_of_type(type, kArgumentLists, true);
  if (!arguments) return std::nullopt;
  const auto named = named_children(*arguments);
  if (named.size() != 1) return std::nullopt;
  return _declared_type_name(named.front(), _source);
}

bool TypeReferences::_bound_in(std::string_view name, const std::optional<std::string>& source) const {
  if (_typed_receiver(name, source)) return true;
  std::string_view scope = source ? std::string_view(*source) : std::string_view();
  // Each step drops one part of the FQN, so the loop ends with the empty scope.
  while (true) {
    std::string key(scope);
    key += '\n';
    key += name;
    if (_bound.contains(key)) return true;
    if (scope.empty()) return false;
    const auto dot = scope.rfind('.');
    scope = dot == std::string_view::npos ? std::string_view() : scope.substr(0, dot);
  }
}

std::optional<std::string> TypeReferences::_stated_receiver(TSNode receiver, const std::optional<std::string>& source,
                                                            int depth) const {
  if (auto written = _written_receiver_type(receiver, _source)) return written;
  TSNode at = receiver;
  // `(T{..})`, `&T{}` and `&value` state what they hold.
  for (int depth = 0; depth < MAX_TYPE_DEPTH; ++depth) {
    const std::string_view kind = node_type(at);
    std::optional<TSNode> inner;
    if (kind == "parenthesized_expression") {
      const auto named = named_children(at);
      if (named.size() == 1) inner = named.front();
    } else if (kind == "unary_expression" && node_bytes(at, _source).starts_with("&")) {
      inner = child_by_field(at, "operand");
    } else if (kind == "reference_expression") {
      inner = child_by_field(at, "value");
    } else if (kind == "assignment_expression") {
      inner = child_by_field(at, "right");
    }
    if (!inner) break;
    at = *inner;
  }
  const std::string_view kind = node_type(at);
  // A cast `(T) x` and a Go type assertion `x.(*T)` state their type.
  if (kind == "cast_expression" || kind == "type_assertion_expression") {
    const auto cast = child_by_field(at, "type");
    return cast ? _declared_type_name(*cast, _source) : std::nullopt;
  }
  if (kind == "composite_literal" || kind == "object_creation_expression" || kind == "struct_expression") {
    const auto made = child_by_field(at, kind == "struct_expression" ? "name" : "type");
    auto name = made ? _declared_type_name(*made, _source) : std::nullopt;
    if (name && *name == "Self") return std::nullopt;
    return name;
  }
  if (in(CALL_TYPES, kind)) return _returned_by(at, source, depth);
  const std::string_view text = node_bytes(at, _source);
  if (kind == "identifier" || kind == "field_identifier") {
    if (auto typed = _typed_receiver(text, source)) return typed;
    // Java and C# read a field of the caller's class by its bare name.
    if ((_java || _csharp) && kind == "identifier" && !starts_upper(text) && !_bound_in(text, source)) {
      return std::string(QUALIFIER_THIS) + std::string(FIELD_READ) + std::string(text);
    }
    return std::nullopt;
  }
  if (in(OWN_FIELD_READS, kind) || kind == "selector_expression") {
    const auto object = kind == "selector_expression" ? child_by_field(at, "operand") : _first_field(at, OWN_FIELD_OBJECTS);
    const auto field = _first_field(at, OWN_FIELD_NAMES);
    if (!object || !field) return std::nullopt;
    const std::string_view name = node_bytes(*field, _source);
    // Java's `Outer.this` is the instance of the class it names.
    if (_java && name == "this" && node_type(*object) == "identifier" && starts_upper(node_bytes(*object, _source))) {
      return node_text(*object, _source);
    }
    if (in(OWN_RECEIVERS, node_bytes(*object, _source))) {
      if (auto typed = _typed_receiver(name, source)) return typed;
      // A field the file does not declare: the binder reads it where the type is declared
      // (a Rust impl often stands in another file than its struct).
      if (_java || _csharp || _rust) return std::string(QUALIFIER_THIS) + std::string(FIELD_READ) + std::string(name);
      return std::nullopt;
    }
    // A field of a value whose type is a plain name: a typed name, or (one hop on) what a
    // cast, construction or assignment of one states.
    std::optional<std::string> typed;
    if (node_type(*object) == "identifier") {
      typed = _typed_receiver(node_bytes(*object, _source), source);
    } else if (depth < MAX_TYPE_DEPTH) {
      typed = _stated_receiver(*object, source, depth + 1);
    }
    if (!typed || typed->find('(') != std::string::npos) return std::nullopt;
    // A field of a field (`self.a.b`, `c.Request.URL`) is a chain the binder follows type
    // by type.
    return *typed + std::string(FIELD_READ) + std::string(name);
  }
  return std::nullopt;
}

std::optional<std::string> TypeReferences::_returned_by(TSNode call, const std::optional<std::string>& source,
                                                       int depth) const {
  const auto returned = [](std::string_view owner, std::string_view function) {
    std::string text(owner);
    if (!text.empty()) text += '.';
    text += function;
    text += RETURNED;
    return text;
  };
  // A method called on a value whose type the code states returns what that method
  // declares: "T.m()" for a value of type T, "T->f.m()" for a field of one.
  const auto of_value = [&](TSNode object, std::string_view function) -> std::optional<std::string> {
    if (depth >= MAX_TYPE_DEPTH) return std::nullopt;
    auto typed = _stated_receiver(object, source, depth + 1);
    if (!typed || typed->empty()) return std::nullopt;
    return returned(*typed, function);
  };
  if (_java) {
    if (node_type(call) != "method_invocation") return std::nullopt;
    const auto name = child_by_field(call, "name");
    if (!name) return std::nullopt;
    const auto object = child_by_field(call, "object");
    if (!object) return returned("", node_bytes(*name, _source));
    if (node_type(*object) == "identifier" && starts_upper(node_bytes(*object, _source))) {
      return returned(node_bytes(*object, _source), node_bytes(*name, _source));
    }
    return of_value(*object, node_bytes(*name, _source));
  }
  auto function = child_by_field(call, "function");
  if (!function) return std::nullopt;
  if (node_type(*function) == "generic_function") function = child_by_field(*function, "function");
  if (!function) return std::nullopt;
  const std::string_view kind = node_type(*function);
  if (kind == "identifier") return returned("", node_bytes(*function, _source));
  if (kind == "generic_name") {
    auto name = _csharp_type_name(*function, _source);
    return name ? std::optional<std::string>(returned("", *name)) : std::nullopt;
  }
  std::optional<TSNode> owner, name;
  if (kind == "scoped_identifier") {
    owner = child_by_field(*function, "path");
    name = child_by_field(*function, "name");
  } else if (kind == "selector_expression") {
    owner = child_by_field(*function, "operand");
    name = child_by_field(*function, "field");
  } else if (kind == "member_access_expression") {
    owner = child_by_field(*function, "expression");
    name = child_by_field(*function, "name");
  } else if (_rust && kind == "field_expression") {
    // A Rust method call `value.m()`: what m returns on the value's stated type.
    owner = child_by_field(*function, "value");
    name = child_by_field(*function, "field");
  }
  if (!owner || !name) return std::nullopt;
  std::optional<std::string> function_name =
      node_type(*name) == "generic_name" ? _csharp_type_name(*name, _source) : node_text(*name, _source);
  if (!function_name) return std::nullopt;
  auto type = _declared_type_name(*owner, _source);
  // `Pool.Shared.Get()`: the path whole, a nested type or a static member of a type.
  if (_java || _csharp) {
    if (auto path = _written_receiver_type(owner, _source); path && path->find('.') != std::string::npos) type = path;
  }
  if (!type || !starts_upper(*type) || *type == "Self") {
    // A path (`module::f()`, `Self::f()`) names no value.
    if (kind == "scoped_identifier") return std::nullopt;
    return of_value(*owner, *function_name);
  }
  // `T::new()` and `T::default()` make a T.
  if (_rust && in(RUST_MAKERS, *function_name)) return type;
  return returned(*type, *function_name);
}

void TypeReferences::_enum_constant(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source) {
  if (!parent || node_type(*parent) != "enum_body") return;
  const auto declaration = _lineage.parent(*parent);
  const auto enum_name = declaration ? child_by_field(*declaration, "name") : std::nullopt;
  if (!enum_name) return;
  auto [it, fresh] = _enum_constructors.try_emplace(parent->id, false);
  if (fresh) {
    for (const TSNode& part : named_children(*parent)) {
      if (node_type(part) != "enum_body_declarations") continue;
      for (const TSNode& member : named_children(part)) {
        if (node_type(member) == "constructor_declaration") it->second = true;
      }
    }
  }
  if (!it->second) return;
  auto name = node_text(*enum_name, _source);
  _add(name, node, REF_CALL, source, name);
}

std::optional<std::string> TypeReferences::_csharp_target_type(TSNode node) const {
  bool returned = false;
  std::optional<TSNode> at = _lineage.parent(node);
  for (int depth = 0; at && depth < MAX_TARGET_DEPTH; ++depth, at = _lineage.parent(*at)) {
    const std::string_view kind = node_type(*at);
    if (in(CSHARP_TARGET_STOPS, kind)) return std::nullopt;
    if (kind == "return_statement" || kind == "arrow_expression_clause") returned = true;
    if (in(CSHARP_TARGET_HOLDERS, kind)) {
      const auto type = child_by_field(*at, "type");
      return type ? _declared_type_name(*type, _source) : std::nullopt;
    }
    if (in(CSHARP_RETURNING, kind)) {
      if (!returned) return std::nullopt;
      auto type = child_by_field(*at, "returns");
      if (!type) type = child_by_field(*at, "type");
      return type ? _declared_type_name(*type, _source) : std::nullopt;
    }
  }
  return std::nullopt;
}

void TypeReferences::_read_csharp(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source) {
  const std::string_view type = node_type(node);
  if (type == "implicit_object_creation_expression") {
    _add(_csharp_target_type(node), node, REF_NEW, source);
    return;
  }
  if (type == "attribute") {
    // `[Name]` and `[Name(...)]` construct the class NameAttribute.
    if (const auto named = child_by_field(node, "name")) {
      _named.insert(named->id);
      if (auto name = _csharp_type_name(*named, _source)) {
        if (!name->ends_with("Attribute")) *name += "Attribute";
        _add(std::move(name), node, REF_NEW, source);
      }
    }
    return;
  }
  if (type == "object_creation_expression") {
    if (const auto made = child_by_field(node, "type")) {
      _named.insert(made->id);
      _add(_csharp_type_name(*made, _source), node, REF_NEW, source);
    }
    return;
  }
  // A generic method passed as a method group (`Configure(CallAction<int>)`) is a use of it,
  // not a type.
  if (type == "generic_name" && parent && node_type(*parent) == "argument") {
    if (const auto name = named_children(node); !name.empty() && node_type(name.front()) == "identifier") {
      _add(node_text(name.front(), _source), node, REF_VALUE, source);
      return;
    }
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
    auto qualifier = _receiver_qualifier(receiver, _source);
    // Read through a value whose type the code states, it is that type's member: a
    // property of the name is no other type's method.
    if (qualifier == RECEIVER_UNKNOWN && receiver) {
      if (auto stated = _stated_receiver(*receiver, source)) qualifier = std::move(stated);
    }
    _add(_called_name(node, _source), node, REF_VALUE, source, std::move(qualifier));
  }
  // `Type.Member` or `Type<T>.Member` read, not called (`Limits.Default` in an initializer
  // or an attribute's argument), names the type of the capitalised name it is read through.
  if (type == "member_access_expression" && parent) {
    auto receiver = child_by_field(node, "expression");
    if (receiver && node_type(*receiver) == "generic_name") {
      const auto parts = named_children(*receiver);
      receiver = parts.empty() ? std::nullopt : std::optional<TSNode>(parts.front());
    }
    const bool called = node_type(*parent) == "invocation_expression" && _lineage.field_name(node) == "function";
    if (!called && receiver && node_type(*receiver) == "identifier" && starts_upper(node_bytes(*receiver, _source))) {
      _add(node_text(*receiver, _source), *receiver, REF_TYPE, source);
    }
  }
}

void TypeReferences::_read_rust_macro_call(TSNode name, const std::optional<std::string>& source) {
  // A macro's arguments are tokens, not code: `name(...)` and `Type::name(...)` among them
  // (`format!("{}", f(x))`, a macro body's helper call) call the function when expanded. A
  // method call `.name(...)`, a declaration `fn name(`, a metavariable `$name(` and an
  // interpolation `#name(` are none.
  const TSNode next = ts_node_next_sibling(name);
  const TSNode previous = ts_node_prev_sibling(name);
  const std::string_view after = ts_node_is_null(next) ? std::string_view() : node_bytes(next, _source);
  const std::string_view ahead = ts_node_is_null(previous) ? std::string_view() : node_bytes(previous, _source);
  const std::string_view written = node_bytes(name, _source);
  if (starts_upper(written) && !ts_node_is_null(next) && node_type(next) == "token_tree" && after.starts_with("{") && ahead != "struct" &&
      ahead != "enum" && ahead != "union" && ahead != "$" && ahead != "#" && ahead != ".") {
    // `Type { field: x }` among the tokens makes a value of the type.
    _add(std::string(written), name, REF_TYPE, source);
    return;
  }
  if ((ts_node_is_null(previous) || ahead == ",") && (ts_node_is_null(next) || after == ",")) {
    // A lone argument (`helper!(a, nop_reserve, b)`) passes the function of its name, if
    // the file declares one and no local of the name hides it.
    _value_reads.push_back(ValueRead{std::string(written), line_of(name), source});
    return;
  }
  if (ts_node_is_null(next) || node_type(next) != "token_tree" || !after.starts_with("(")) return;
  std::optional<std::string> qualifier;
  const TSNode before = ts_node_prev_sibling(name);
  if (!ts_node_is_null(before)) {
    const std::string_view mark = node_bytes(before, _source);
    if (mark == "." || mark == "fn" || mark == "$" || mark == "#") return;
    if (mark == "::") {
      const TSNode path = ts_node_prev_sibling(before);
      if (ts_node_is_null(path) || node_type(path) != "identifier") return;
      const std::string_view written = node_bytes(path, _source);
      if (starts_upper(written)) qualifier = std::string(written);
    }
  }
  _add(node_text(name, _source), name, REF_CALL, source, std::move(qualifier));
}

void TypeReferences::_add(std::optional<std::string> name, TSNode at, std::string_view kind,
                          const std::optional<std::string>& source, std::optional<std::string> qualifier) {
  if (!name || name->empty()) return;
  if (_php && (kind == REF_EXTENDS || kind == REF_IMPLEMENTS)) {
    // A base written by its `use ... as` alias is the class imported.
    if (const auto it = _php_aliases.find(*name); it != _php_aliases.end()) *name = it->second;
  }
  const int line = line_of(at);
  // The first record of a name, line and kind wins, whatever its qualifier.
  if (!_seen.insert(Key{*name, line, kind}).second) return;
  found.push_back(ReferenceInfo{.name = std::move(*name),
                                .line = line,
                                .kind = std::string(kind),
                                .qualifier = std::move(qualifier),
                                .source_fqn = source});
}

void TypeReferences::_read_go_imports(TSNode declaration) {
  constexpr std::size_t MAX_GO_IMPORTS = 4096;
  std::vector<TSNode> specs;
  for (const TSNode& child : named_children(declaration)) {
    if (node_type(child) == "import_spec") specs.push_back(child);
    if (node_type(child) != "import_spec_list") continue;
    for (const TSNode& spec : named_children(child)) {
      if (node_type(spec) == "import_spec") specs.push_back(spec);
    }
  }
  for (const TSNode& spec : specs) {
    if (_go_imports.size() >= MAX_GO_IMPORTS) return;
    const auto path_node = child_by_field(spec, "path");
    if (!path_node) continue;
    std::string path(node_bytes(*path_node, _source));
    if (path.size() < 2) continue;
    path = path.substr(1, path.size() - 2);
    std::string name;
    if (const auto alias = child_by_field(spec, "name")) {
      // `_` and `.` imports give no name to call through.
      if (node_type(*alias) != "package_identifier") continue;
      name = node_bytes(*alias, _source);
    } else {
      // The last element, past a major version (`validator/v10`) and a `.vN` suffix
      // (`yaml.v3`); a package named otherwise is not read.
      std::string_view rest = path;
      auto slash = rest.rfind('/');
      std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
      const auto is_version = [](std::string_view part) {
        return part.size() > 1 && part[0] == 'v' &&
               std::all_of(part.begin() + 1, part.end(), [](char c) { return c >= '0' && c <= '9'; });
      };
      if (is_version(last) && slash != std::string_view::npos) {
        rest = rest.substr(0, slash);
        slash = rest.rfind('/');
        last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
      }
      if (const auto dot = last.rfind('.'); dot != std::string_view::npos && is_version(last.substr(dot + 1))) {
        last = last.substr(0, dot);
      }
      name = last;
    }
    if (!name.empty()) _go_imports.insert_or_assign(std::move(name), std::move(path));
  }
}

std::optional<std::string> TypeReferences::_rust_call_module(TSNode call) const {
  // `crate::a::f()`, `super::f()`, `self::m::f()`, `a::f()`: the module path before the name.
  const auto function = child_by_field(call, "function");
  if (!function || node_type(*function) != "scoped_identifier") return std::nullopt;
  const auto path = child_by_field(*function, "path");
  if (!path) return std::nullopt;
  const std::string_view kind = node_type(*path);
  if (kind != "identifier" && kind != "scoped_identifier" && kind != "crate" && kind != "self" && kind != "super") {
    return std::nullopt;
  }
  const std::string_view text = node_bytes(*path, _source);
  const auto colon = text.rfind(':');
  const std::string_view last = colon == std::string_view::npos ? text : text.substr(colon + 1);
  // A type's path (`Type::new`) names no module.
  if (last.empty() || starts_upper(last) || text.find('<') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

void TypeReferences::_read_rust_use(TSNode declaration, const std::optional<std::string>& source) {
  // Each name a `use` brings in, with the module path it is read from and the name it
  // binds: `use a::b::C;`, `use a::{self, C, d::E, F as G};` (G names F). A glob `use a::*`
  // is the name "*" bound as "*": every name of the module.
  constexpr std::size_t MAX_USE_NAMES = 512;
  const auto argument = child_by_field(declaration, "argument");
  if (!argument) return;
  // Inside an inline `mod m { ... }` of the file, a leading `super` names a module of the
  // file itself: each inline module around the `use` takes one.
  int inline_modules = 0;
  std::optional<TSNode> holder = _lineage.parent(declaration);
  for (int depth = 0; holder && depth < MAX_BOUND_HOLDER_DEPTH; ++depth, holder = _lineage.parent(*holder)) {
    if (node_type(*holder) == "mod_item") ++inline_modules;
  }
  const auto in_file = [inline_modules](std::string path) {
    int taken = 0;
    while (taken < inline_modules && (path == "super" || path.starts_with("super::"))) {
      path = path.size() == 5 ? std::string() : path.substr(7);
      ++taken;
    }
    if (taken == 0) return path;
    return path.empty() ? std::string("self") : "self::" + path;
  };
  // Two names of one line are two imports when their modules or local names differ
  // (`use a::{b::*, c::*};`, `use a::{x::Error, y::Error as E};`).
  std::set<std::tuple<std::string, std::string, std::string>> added;
  const auto add = [&](std::string name, std::string module, TSNode at, std::string alias = {}) {
    if (name.empty() || name == "self" || name == "super" || name == "crate") return;
    if (module.empty()) {
      _add(std::move(name), at, REF_IMPORT, source);
      return;
    }
    module = in_file(std::move(module));
    if (alias.empty()) alias = name;
    if (!added.emplace(name, module, alias).second) return;
    const int line = line_of(at);
    _seen.insert(Key{name, line, REF_IMPORT});
    found.push_back(ReferenceInfo{.name = std::move(name),
                                  .line = line,
                                  .kind = std::string(REF_IMPORT),
                                  .source_fqn = source,
                                  .module = std::move(module),
                                  .alias = std::move(alias)});
  };
  std::vector<std::pair<TSNode, std::string>> stack{{*argument, std::string()}};
  std::size_t names = 0;
  while (!stack.empty() && names < MAX_USE_NAMES) {
    // Plain variables: a lambda below captures them.
    const TSNode node = stack.back().first;
    const std::string prefix = std::move(stack.back().second);
    stack.pop_back();
    ++names;
    const std::string_view kind = node_type(node);
    const auto joined = [&](std::string_view more) {
      return prefix.empty() ? std::string(more) : more.empty() ? prefix : prefix + "::" + std::string(more);
    };
    if (kind == "identifier") {
      add(std::string(node_bytes(node, _source)), prefix, node);
    } else if (kind == "scoped_identifier") {
      const auto path = child_by_field(node, "path");
      const auto name = child_by_field(node, "name");
      if (!name) continue;
      add(std::string(node_bytes(*name, _source)), joined(path ? node_bytes(*path, _source) : ""), node);
    } else if (kind == "scoped_use_list") {
      const auto path = child_by_field(node, "path");
      const auto list = child_by_field(node, "list");
      if (!list) continue;
      const std::string inner = joined(path ? node_bytes(*path, _source) : "");
      for (const TSNode& item : named_children(*list)) stack.emplace_back(item, inner);
    } else if (kind == "use_as_clause") {
      const auto path = child_by_field(node, "path");
      const auto alias = child_by_field(node, "alias");
      if (!path || !alias) continue;
      const std::string local(node_bytes(*alias, _source));
      if (local == "_") continue;  // `use a::Trait as _` binds no name
      if (node_type(*path) == "identifier") {
        add(std::string(node_bytes(*path, _source)), prefix, node, local);
      } else if (node_type(*path) == "scoped_identifier") {
        const auto head = child_by_field(*path, "path");
        const auto name = child_by_field(*path, "name");
        if (!name) continue;
        add(std::string(node_bytes(*name, _source)), joined(head ? node_bytes(*head, _source) : ""), node, local);
      }
    } else if (kind == "use_list") {
      for (const TSNode& item : named_children(node)) stack.emplace_back(item, prefix);
    } else if (kind == "use_wildcard") {
      // `use a::b::*`, `use super::*`, `use a::{b::*}`: the path before the `*`.
      const auto children = named_children(node);
      const std::string module = joined(children.empty() ? "" : node_bytes(children.front(), _source));
      if (!module.empty()) add(std::string(MODULE_IMPORT), module, node, std::string(MODULE_IMPORT));
    } else if (kind == "self" && !prefix.empty()) {
      // `use a::b::{self}` binds b, the module a::b.
      const auto colons = prefix.rfind("::");
      add(colons == std::string::npos ? prefix : prefix.substr(colons + 2),
          colons == std::string::npos ? std::string() : prefix.substr(0, colons), node);
    }
  }
}

void TypeReferences::_ruby_load(TSNode call, const std::optional<std::string>& source) {
  constexpr std::size_t MAX_LOADED_PATH = 512;
  if (child_by_field(call, "receiver")) return;
  const auto method = child_by_field(call, "method");
  if (!method) return;
  const std::string_view word = node_bytes(*method, _source);
  if (word != "require" && word != "require_relative") return;
  const auto arguments = child_by_field(call, "arguments");
  if (!arguments || ts_node_named_child_count(*arguments) != 1) return;
  const TSNode literal = ts_node_named_child(*arguments, 0);
  // Only a plain string: an interpolated one names no file the index can know.
  if (node_type(literal) != "string" || ts_node_named_child_count(literal) != 1) return;
  const TSNode content = ts_node_named_child(literal, 0);
  if (node_type(content) != "string_content") return;
  std::string module(node_bytes(content, _source));
  if (module.empty() || module.size() > MAX_LOADED_PATH || module.starts_with('/')) return;
  // require_relative reads from the file's own folder.
  if (word == "require_relative" && !module.starts_with("./") && !module.starts_with("../")) module = "./" + module;
  found.push_back(ReferenceInfo{.name = std::string(MODULE_IMPORT),
                                .line = line_of(call),
                                .kind = std::string(REF_IMPORT),
                                .source_fqn = source,
                                .module = std::move(module)});
}

}  // namespace vantel_zorvane::parsing
