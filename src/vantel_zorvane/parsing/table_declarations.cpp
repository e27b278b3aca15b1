#include "vantel_zorvane/parsing/table_declarations.h"

#include <algorithm>
#include <array>
#include <span>
#include <unordered_map>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

using models::SymbolKind;
using NameSet = std::span<const std::string_view>;

// What one question to the tables carries: the node, its parent, and the walk's lineage
// (which answers the parents above it and the siblings beside it) over the source.
struct Asked {
  TSNode node;
  std::optional<TSNode> parent;
  const Lineage& lineage;
  std::string_view source;

  std::optional<TSNode> above(std::optional<TSNode> of) const {
    return of ? lineage.parent(*of) : std::nullopt;
  }
  std::optional<TSNode> grandparent() const { return above(parent); }
};

using Rule = std::optional<TableDeclaration> (*)(const Asked& asked);
using RuleTable = std::unordered_map<std::string_view, Rule>;

bool in(NameSet set, std::string_view value) { return std::find(set.begin(), set.end(), value) != set.end(); }

bool is(std::optional<TSNode> node, std::string_view type) { return node && node_type(*node) == type; }

bool is_any(std::optional<TSNode> node, NameSet types) { return node && in(types, node_type(*node)); }

uint32_t start_of(TSNode node) { return ts_node_start_byte(node); }
uint32_t end_of(TSNode node) { return ts_node_end_byte(node); }

// The node's text as a name: none for no node, a node that spans no bytes (one the
// parser inserted) or text that is not UTF-8, so an odd tree never makes a rule throw.
std::optional<std::string> name_text(std::optional<TSNode> node, std::string_view source) {
  if (!node) return std::nullopt;
  const std::string_view bytes = node_bytes(*node, source);
  if (bytes.empty() || !utils::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

std::optional<std::string> field_text(TSNode node, std::string_view field, std::string_view source) {
  return name_text(child_by_field(node, field), source);
}

std::optional<TSNode> child_of_type(TSNode node, std::string_view type) {
  return first_child_where(node, [type](TSNode child) { return node_type(child) == type; });
}

std::optional<TSNode> child_of_types(TSNode node, NameSet types) {
  return first_child_where(node, [types](TSNode child) { return in(types, node_type(child)); });
}

// The children that stand in `field`, in order.
std::vector<TSNode> field_children(TSNode node, std::string_view field) {
  std::vector<TSNode> found;
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const char* name = ts_tree_cursor_current_field_name(&cursor);
      if (name != nullptr && field == name) found.push_back(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

// Whether the node holds a child whose type or whole text is `word` (a keyword token, or
// a modifier node that reads as the word).
bool has_word(TSNode node, std::string_view word, std::string_view source) {
  return first_child_where(node, [&](TSNode child) {
           return node_type(child) == word || node_bytes(child, source) == word;
         }).has_value();
}

TableDeclaration symbol(std::string name, std::string_view kind, uint32_t head_end, bool nests = false) {
  TableDeclaration declared;
  declared.symbol = true;
  declared.name = std::move(name);
  declared.kind = std::string(kind);
  declared.head_end = head_end;
  declared.nests = nests;
  return declared;
}

// A symbol named by the node's "name" field, or none without a name.
std::optional<TableDeclaration> named(const Asked& asked, std::string_view kind, uint32_t head_end,
                                      bool nests = false) {
  auto name = field_text(asked.node, "name", asked.source);
  if (!name) return std::nullopt;
  return symbol(std::move(*name), kind, head_end, nests);
}

// A declaration that names what it holds without being a symbol itself.
TableDeclaration owning(std::string owner) {
  TableDeclaration declared;
  declared.owner = std::move(owner);
  return declared;
}

// Where the header of a field or constant ends: before the body of a function or
// anonymous class it is bound to, else at the declarator's end (a value included).
uint32_t value_head_end(TSNode declarator, std::optional<TSNode> value) {
  static constexpr std::array<std::string_view, 4> kFunctionValues = {"lambda_expression", "anonymous_function",
                                                                     "arrow_function", "anonymous_method_expression"};
  if (value && in(kFunctionValues, node_type(*value))) {
    if (auto body = child_by_field(*value, "body")) return start_of(*body);
  }
  if (is(value, "object_creation_expression")) {
    if (auto body = child_of_type(*value, "class_body")) return start_of(*body);
  }
  return end_of(declarator);
}

// An identifier as a name: without one pair of SQL quotes ("x", `x`, [x]).
std::string unquoted_identifier(std::string text) {
  if (text.size() >= 2) {
    const char first = text.front();
    const char last = text.back();
    if ((first == '"' && last == '"') || (first == '`' && last == '`') || (first == '[' && last == ']')) {
      return text.substr(1, text.size() - 2);
    }
  }
  return text;
}

// ---------------------------------------------------------------------------------------
// Java

// A member written in the body of an anonymous class or of an enum constant belongs to
// no named type: declaring it would hang it under the enclosing one.
bool in_anonymous_java_body(std::optional<TSNode> body, const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kAnonymousHolders = {"object_creation_expression",
                                                                       "enum_constant"};
  return is(body, "class_body") && is_any(asked.above(body), kAnonymousHolders);
}

std::optional<TableDeclaration> java_type(const Asked& asked) {
  static const std::unordered_map<std::string_view, std::string_view> kKinds = {
      {"class_declaration", SymbolKind::class_},     {"record_declaration", SymbolKind::class_},
      {"interface_declaration", SymbolKind::interface}, {"annotation_type_declaration", SymbolKind::interface},
      {"enum_declaration", SymbolKind::enum_}};
  return named(asked, kKinds.at(node_type(asked.node)), detail::_body_start(asked.node), /*nests=*/true);
}

std::optional<TableDeclaration> java_method(const Asked& asked) {
  if (in_anonymous_java_body(asked.parent, asked)) return std::nullopt;
  return named(asked, SymbolKind::method, detail::_body_start(asked.node), /*nests=*/true);
}

// One declarator of a field or of an interface constant: the declaration around it holds
// the modifiers, the doc and the start of the text.
std::optional<TableDeclaration> java_declarator(const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kFieldTypes = {"field_declaration", "constant_declaration"};
  if (!is_any(asked.parent, kFieldTypes) || asked.lineage.field_name(asked.node) != "declarator") return std::nullopt;
  const TSNode field = *asked.parent;
  if (in_anonymous_java_body(asked.lineage.parent(field), asked)) return std::nullopt;
  std::string_view kind = SymbolKind::constant;
  if (node_type(field) == "field_declaration") {
    const auto modifiers = child_of_type(field, "modifiers");
    const bool constant = modifiers && has_word(*modifiers, "static", asked.source) &&
                          has_word(*modifiers, "final", asked.source);
    kind = constant ? SymbolKind::constant : SymbolKind::variable;
  }
  auto declared = named(asked, kind, value_head_end(asked.node, child_by_field(asked.node, "value")));
  if (declared) declared->start = declared->holder = field;
  return declared;
}

std::optional<TableDeclaration> java_enum_constant(const Asked& asked) {
  auto declared = named(asked, SymbolKind::constant, detail::_body_start(asked.node));
  // A constant is as visible as its enum.
  if (declared && is(asked.parent, "enum_body")) {
    if (auto enumeration = asked.grandparent(); is(enumeration, "enum_declaration")) declared->holder = enumeration;
  }
  return declared;
}

// A record's component: a field with an accessor, as visible as the record.
std::optional<TableDeclaration> java_record_component(const Asked& asked) {
  const auto record = asked.grandparent();
  if (!is(asked.parent, "formal_parameters") || !is(record, "record_declaration") ||
      asked.lineage.field_name(*asked.parent) != "parameters") {
    return std::nullopt;
  }
  auto declared = named(asked, SymbolKind::variable, end_of(asked.node));
  if (declared) declared->holder = record;
  return declared;
}

std::optional<TableDeclaration> java_package(const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kNames = {"scoped_identifier", "identifier"};
  auto name = name_text(child_of_types(asked.node, kNames), asked.source);
  if (!name) return std::nullopt;
  return symbol(std::move(*name), SymbolKind::module, end_of(asked.node));
}

const RuleTable& java_rules() {
  static const RuleTable rules = {
      {"package_declaration", java_package},
      {"class_declaration", java_type},
      {"record_declaration", java_type},
      {"interface_declaration", java_type},
      {"annotation_type_declaration", java_type},
      {"enum_declaration", java_type},
      {"method_declaration", java_method},
      {"constructor_declaration", java_method},
      {"compact_constructor_declaration", java_method},
      {"annotation_type_element_declaration", java_method},
      {"variable_declarator", java_declarator},
      {"enum_constant", java_enum_constant},
      {"formal_parameter", java_record_component},
  };
  return rules;
}

// ---------------------------------------------------------------------------------------
// Go

// The name of a method's receiver type: `(s *Server)`, `(l List[T])` and `(Server)` all
// give the type's own name.
std::optional<std::string> go_receiver_type(TSNode method, std::string_view source) {
  const auto receiver = child_by_field(method, "receiver");
  if (!receiver) return std::nullopt;
  auto type = first_child_where(*receiver, [](TSNode child) { return node_type(child) == "parameter_declaration"; });
  if (type) type = child_by_field(*type, "type");
  // Each step goes one level down; a type is never deeper than the text is long.
  while (type) {
    const std::string_view kind = node_type(*type);
    if (kind == "type_identifier") return name_text(type, source);
    if (kind == "pointer_type" || kind == "parenthesized_type") {
      type = first_child_where(*type, [](TSNode child) { return ts_node_is_named(child); });
    } else if (kind == "generic_type") {
      type = child_by_field(*type, "type");
    } else if (kind == "qualified_type") {
      type = child_by_field(*type, "name");
    } else {
      type = std::nullopt;
    }
  }
  return std::nullopt;
}

std::optional<TableDeclaration> go_package(const Asked& asked) {
  auto name = name_text(child_of_type(asked.node, "package_identifier"), asked.source);
  if (!name) return std::nullopt;
  return symbol(std::move(*name), SymbolKind::module, end_of(asked.node));
}

std::optional<TableDeclaration> go_function(const Asked& asked) {
  return named(asked, SymbolKind::function, detail::_body_start(asked.node), /*nests=*/true);
}

std::optional<TableDeclaration> go_method(const Asked& asked) {
  auto declared = named(asked, SymbolKind::method, detail::_body_start(asked.node), /*nests=*/true);
  if (declared) declared->owner = go_receiver_type(asked.node, asked.source);
  return declared;
}

// Whether a declaration holds more than one entry: `type ( ... )`, `const ( ... )`,
// `var ( ... )`.
bool go_grouped(TSNode declaration) {
  return first_child_where(declaration, [](TSNode child) {
           const std::string_view type = node_type(child);
           return type == "(" || type == "var_spec_list";
         }).has_value();
}

std::optional<TableDeclaration> go_type(const Asked& asked) {
  const auto type = child_by_field(asked.node, "type");
  std::string_view kind = SymbolKind::type;
  uint32_t head_end = end_of(asked.node);
  if (is(type, "struct_type")) {
    kind = SymbolKind::class_;
    if (auto fields = child_of_type(*type, "field_declaration_list")) head_end = start_of(*fields);
  } else if (is(type, "interface_type")) {
    kind = SymbolKind::interface;
    if (auto brace = child_of_type(*type, "{")) head_end = start_of(*brace);
  }
  if (node_type(asked.node) == "type_alias") kind = SymbolKind::type;
  const bool nests = is(type, "struct_type") || is(type, "interface_type");
  auto declared = named(asked, kind, head_end, nests);
  // `type Config struct` reads whole only from its keyword.
  if (declared && is(asked.parent, "type_declaration") && !go_grouped(*asked.parent)) declared->start = asked.parent;
  return declared;
}

// Whether the struct or interface type a field or method element is written in is a
// declared type (not the anonymous struct of a parameter or a variable).
bool go_in_declared_type(std::optional<TSNode> type, const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kTypeDeclarations = {"type_spec", "type_alias"};
  return type && is_any(asked.lineage.parent(*type), kTypeDeclarations);
}

// An entry (a field, a const or var clause) names one symbol or several (`port, host
// int`, `const a, b = 1, 2`): an entry with one name is that symbol; with several, each
// name node is one, read whole from the entry.
std::optional<TableDeclaration> go_entry(const Asked& asked, std::string_view kind, uint32_t head_end,
                                        std::optional<TSNode> start) {
  const auto names = field_children(asked.node, "name");
  if (names.size() != 1) return std::nullopt;
  auto name = name_text(names.front(), asked.source);
  if (!name) return std::nullopt;
  auto declared = symbol(std::move(*name), kind, head_end);
  declared.start = start;
  return declared;
}

std::optional<TableDeclaration> go_field(const Asked& asked) {
  const auto list = asked.parent;
  if (!is(list, "field_declaration_list") || !go_in_declared_type(asked.above(list), asked)) return std::nullopt;
  return go_entry(asked, SymbolKind::variable, end_of(asked.node), std::nullopt);
}

std::optional<TableDeclaration> go_method_element(const Asked& asked) {
  if (!is(asked.parent, "interface_type") || !go_in_declared_type(asked.parent, asked)) return std::nullopt;
  return named(asked, SymbolKind::method, end_of(asked.node));
}

// The const or var declaration an entry belongs to, when it is written at the top of the
// file: one inside a function is a local.
std::optional<TSNode> go_top_declaration(const Asked& asked, std::optional<TSNode> entry_parent) {
  auto declaration = is(entry_parent, "var_spec_list") ? asked.above(entry_parent) : entry_parent;
  if (!declaration || !is(asked.lineage.parent(*declaration), "source_file")) return std::nullopt;
  return declaration;
}

std::optional<TableDeclaration> go_value_entry(const Asked& asked) {
  const auto declaration = go_top_declaration(asked, asked.parent);
  if (!declaration) return std::nullopt;
  const std::string_view kind = node_type(asked.node) == "const_spec" ? SymbolKind::constant : SymbolKind::variable;
  const std::optional<TSNode> start = go_grouped(*declaration) ? std::nullopt : declaration;
  return go_entry(asked, kind, end_of(asked.node), start);
}

// One name of an entry that has several.
std::optional<TableDeclaration> go_entry_name(const Asked& asked) {
  static constexpr std::array<std::string_view, 3> kEntries = {"field_declaration", "const_spec", "var_spec"};
  // Most identifiers stand elsewhere: the parent's type answers first.
  if (!is_any(asked.parent, kEntries) || asked.lineage.field_name(asked.node) != "name") return std::nullopt;
  const TSNode entry = *asked.parent;
  const std::string_view entry_type = node_type(entry);
  std::string_view kind;
  std::optional<TSNode> start = entry;
  if (entry_type == "field_declaration") {
    const auto list = asked.lineage.parent(entry);
    if (!is(list, "field_declaration_list") || !go_in_declared_type(asked.above(list), asked)) return std::nullopt;
    kind = SymbolKind::variable;
  } else if (entry_type == "const_spec" || entry_type == "var_spec") {
    const auto declaration = go_top_declaration(asked, asked.lineage.parent(entry));
    if (!declaration) return std::nullopt;
    kind = entry_type == "const_spec" ? SymbolKind::constant : SymbolKind::variable;
    if (!go_grouped(*declaration)) start = declaration;
  } else {
    return std::nullopt;
  }
  if (field_children(entry, "name").size() < 2) return std::nullopt;
  auto name = name_text(asked.node, asked.source);
  if (!name) return std::nullopt;
  auto declared = symbol(std::move(*name), kind, end_of(entry));
  declared.start = start;
  return declared;
}

const RuleTable& go_rules() {
  static const RuleTable rules = {
      {"package_clause", go_package},   {"function_declaration", go_function},
      {"method_declaration", go_method}, {"type_spec", go_type},
      {"type_alias", go_type},           {"field_declaration", go_field},
      {"method_elem", go_method_element}, {"const_spec", go_value_entry},
      {"var_spec", go_value_entry},       {"field_identifier", go_entry_name},
      {"identifier", go_entry_name},
  };
  return rules;
}

// ---------------------------------------------------------------------------------------
// C#

std::optional<TableDeclaration> csharp_namespace(const Asked& asked) {
  const bool block = node_type(asked.node) == "namespace_declaration";
  return named(asked, SymbolKind::module, block ? detail::_body_start(asked.node) : end_of(asked.node), block);
}

std::optional<TableDeclaration> csharp_type(const Asked& asked) {
  static const std::unordered_map<std::string_view, std::string_view> kKinds = {
      {"class_declaration", SymbolKind::class_},        {"struct_declaration", SymbolKind::class_},
      {"record_declaration", SymbolKind::class_},       {"interface_declaration", SymbolKind::interface},
      {"enum_declaration", SymbolKind::enum_},          {"delegate_declaration", SymbolKind::type}};
  const std::string_view type = node_type(asked.node);
  return named(asked, kKinds.at(type), detail::_body_start(asked.node), type != "delegate_declaration");
}

std::optional<TableDeclaration> csharp_method(const Asked& asked) {
  return named(asked, SymbolKind::method, detail::_body_start(asked.node), /*nests=*/true);
}

std::optional<TableDeclaration> csharp_local_function(const Asked& asked) {
  return named(asked, SymbolKind::function, detail::_body_start(asked.node), /*nests=*/true);
}

std::optional<TableDeclaration> csharp_destructor(const Asked& asked) {
  auto name = field_text(asked.node, "name", asked.source);
  if (!name) return std::nullopt;
  return symbol("~" + *name, SymbolKind::method, detail::_body_start(asked.node), /*nests=*/true);
}

// `operator +`, `implicit operator int`: how C# names the operator it overloads.
std::optional<TableDeclaration> csharp_operator(const Asked& asked) {
  std::optional<std::string> name;
  if (node_type(asked.node) == "operator_declaration") {
    if (auto symbol_text = field_text(asked.node, "operator", asked.source)) name = "operator " + *symbol_text;
  } else if (auto type = field_text(asked.node, "type", asked.source)) {
    const bool implicit = has_word(asked.node, "implicit", asked.source);
    name = std::string(implicit ? "implicit" : "explicit") + " operator " + *type;
  }
  if (!name) return std::nullopt;
  return symbol(std::move(*name), SymbolKind::method, detail::_body_start(asked.node), /*nests=*/true);
}

// Where a property's header ends: before its accessors or its `=>` body.
uint32_t csharp_property_head_end(TSNode node) {
  if (auto accessors = child_by_field(node, "accessors")) return start_of(*accessors);
  if (auto value = child_by_field(node, "value"); is(value, "arrow_expression_clause")) return start_of(*value);
  return end_of(node);
}

std::optional<TableDeclaration> csharp_property(const Asked& asked) {
  if (node_type(asked.node) == "indexer_declaration") {
    return symbol("this[]", SymbolKind::variable, csharp_property_head_end(asked.node));
  }
  return named(asked, SymbolKind::variable, csharp_property_head_end(asked.node));
}

// One declarator of a field or an event field: the declaration two levels up holds the
// modifiers, attributes and doc.
std::optional<TableDeclaration> csharp_declarator(const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kFieldTypes = {"field_declaration", "event_field_declaration"};
  const auto field = asked.grandparent();
  if (!is(asked.parent, "variable_declaration") || !is_any(field, kFieldTypes)) return std::nullopt;
  const bool constant = first_child_where(*field, [&](TSNode child) {
                          return node_type(child) == "modifier" && node_bytes(child, asked.source) == "const";
                        }).has_value();
  // The value is the expression after `=`; the declarator names no field for it.
  const auto name = child_by_field(asked.node, "name");
  const auto value = first_child_where(asked.node, [&](TSNode child) {
    return ts_node_is_named(child) && name && start_of(child) > start_of(*name) &&
           node_type(child) != "bracketed_argument_list";
  });
  auto declared = named(asked, constant ? SymbolKind::constant : SymbolKind::variable,
                        value_head_end(asked.node, value));
  if (declared) declared->start = declared->holder = field;
  return declared;
}

std::optional<TableDeclaration> csharp_enum_member(const Asked& asked) {
  auto declared = named(asked, SymbolKind::constant, end_of(asked.node));
  if (declared && is(asked.parent, "enum_member_declaration_list")) {
    if (auto enumeration = asked.grandparent(); is(enumeration, "enum_declaration")) declared->holder = enumeration;
  }
  return declared;
}

// A positional record's parameter: a property as visible as the record.
std::optional<TableDeclaration> csharp_record_parameter(const Asked& asked) {
  const auto record = asked.grandparent();
  if (!is(asked.parent, "parameter_list") || !is(record, "record_declaration")) return std::nullopt;
  auto declared = named(asked, SymbolKind::variable, end_of(asked.node));
  if (declared) declared->holder = record;
  return declared;
}

const RuleTable& csharp_rules() {
  static const RuleTable rules = {
      {"namespace_declaration", csharp_namespace},
      {"file_scoped_namespace_declaration", csharp_namespace},
      {"class_declaration", csharp_type},
      {"struct_declaration", csharp_type},
      {"record_declaration", csharp_type},
      {"interface_declaration", csharp_type},
      {"enum_declaration", csharp_type},
      {"delegate_declaration", csharp_type},
      {"method_declaration", csharp_method},
      {"constructor_declaration", csharp_method},
      {"destructor_declaration", csharp_destructor},
      {"operator_declaration", csharp_operator},
      {"conversion_operator_declaration", csharp_operator},
      {"local_function_statement", csharp_local_function},
      {"property_declaration", csharp_property},
      {"indexer_declaration", csharp_property},
      {"event_declaration", csharp_property},
      {"variable_declarator", csharp_declarator},
      {"enum_member_declaration", csharp_enum_member},
      {"parameter", csharp_record_parameter},
  };
  return rules;
}

// ---------------------------------------------------------------------------------------
// Rust

// The name an impl hangs its items under: the type's own name through references,
// pointers, generics and paths (`impl<T> Display for &crate::geo::Point<T>` gives
// "Point"); the type's text for a type without one (a tuple, an array).
std::optional<std::string> rust_impl_type(TSNode impl, std::string_view source) {
  const auto written = child_by_field(impl, "type");
  auto type = written;
  // Each step goes one level down; a type is never deeper than the text is long.
  while (type) {
    const std::string_view kind = node_type(*type);
    if (kind == "type_identifier" || kind == "primitive_type") return name_text(type, source);
    if (kind == "generic_type" || kind == "reference_type" || kind == "pointer_type") {
      type = child_by_field(*type, "type");
    } else if (kind == "scoped_type_identifier") {
      type = child_by_field(*type, "name");
    } else if (kind == "dynamic_type" || kind == "abstract_type") {
      type = child_by_field(*type, "trait");
    } else {
      break;
    }
  }
  if (!written) return std::nullopt;
  auto text = name_text(written, source);
  if (!text) return std::nullopt;
  return utils::strip(*text);
}

// The item an item of a declaration list belongs to (impl, trait, mod, extern block).
std::optional<TSNode> rust_container(const Asked& asked) {
  if (!is(asked.parent, "declaration_list")) return std::nullopt;
  return asked.grandparent();
}

// Rust writes attributes as items before the item they belong to: the symbol's text
// starts at the first of the run directly above it.
std::optional<TSNode> rust_attributes_start(const Asked& asked) {
  std::optional<TSNode> first;
  for (auto before = asked.lineage.sibling(asked.node, {.after = false, .named = true});
       before && node_type(*before) == "attribute_item";
       before = asked.lineage.sibling(*before, {.after = false, .named = true})) {
    first = before;
  }
  return first;
}

// Inside a function body an item is local to it; constants and statics there are locals.
bool rust_local(const Asked& asked) { return is(asked.parent, "block"); }

std::optional<TableDeclaration> rust_item(const Asked& asked, std::string_view kind, uint32_t head_end,
                                          bool nests = false) {
  auto declared = named(asked, kind, head_end, nests);
  if (declared) declared->start = rust_attributes_start(asked);
  return declared;
}

// Items of a trait are as visible as the trait.
void rust_hold_by_trait(const Asked& asked, std::optional<TableDeclaration>& declared) {
  if (!declared) return;
  if (auto container = rust_container(asked); is(container, "trait_item")) declared->holder = container;
}

std::optional<TableDeclaration> rust_struct(const Asked& asked) {
  // A tuple struct's fields are its header; a record struct's header ends at its brace.
  const auto body = child_by_field(asked.node, "body");
  const uint32_t head_end = is(body, "field_declaration_list") ? start_of(*body) : end_of(asked.node);
  return rust_item(asked, SymbolKind::class_, head_end, /*nests=*/true);
}

std::optional<TableDeclaration> rust_enum(const Asked& asked) {
  return rust_item(asked, SymbolKind::enum_, detail::_body_start(asked.node), /*nests=*/true);
}

std::optional<TableDeclaration> rust_variant(const Asked& asked) {
  const auto body = child_by_field(asked.node, "body");
  const uint32_t head_end = is(body, "field_declaration_list") ? start_of(*body) : end_of(asked.node);
  auto declared = rust_item(asked, SymbolKind::constant, head_end);
  // A variant is as visible as its enum.
  if (declared && is(asked.parent, "enum_variant_list")) {
    if (auto enumeration = asked.grandparent(); is(enumeration, "enum_item")) declared->holder = enumeration;
  }
  return declared;
}

std::optional<TableDeclaration> rust_field(const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kRecords = {"struct_item", "union_item"};
  if (!is(asked.parent, "field_declaration_list") || !is_any(asked.grandparent(), kRecords)) return std::nullopt;
  return rust_item(asked, SymbolKind::variable, end_of(asked.node));
}

std::optional<TableDeclaration> rust_type(const Asked& asked) {
  auto declared = rust_item(asked, SymbolKind::type, end_of(asked.node));
  rust_hold_by_trait(asked, declared);
  return declared;
}

std::optional<TableDeclaration> rust_trait(const Asked& asked) {
  return rust_item(asked, SymbolKind::interface, detail::_body_start(asked.node), /*nests=*/true);
}

std::optional<TableDeclaration> rust_impl(const Asked& asked) {
  auto owner = rust_impl_type(asked.node, asked.source);
  if (!owner || owner->empty()) return std::nullopt;
  return owning(std::move(*owner));
}

std::optional<TableDeclaration> rust_function(const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kTypeItems = {"impl_item", "trait_item"};
  const std::string_view kind = is_any(rust_container(asked), kTypeItems) ? SymbolKind::method : SymbolKind::function;
  // A body may hold items of its own (a helper function); a signature holds none.
  const bool body = child_by_field(asked.node, "body").has_value();
  auto declared = rust_item(asked, kind, detail::_body_start(asked.node), body);
  rust_hold_by_trait(asked, declared);
  return declared;
}

std::optional<TableDeclaration> rust_constant(const Asked& asked) {
  if (rust_local(asked)) return std::nullopt;
  const bool mutable_static = child_of_type(asked.node, "mutable_specifier").has_value();
  auto declared = rust_item(asked, mutable_static ? SymbolKind::variable : SymbolKind::constant, end_of(asked.node));
  rust_hold_by_trait(asked, declared);
  return declared;
}

std::optional<TableDeclaration> rust_module(const Asked& asked) {
  return rust_item(asked, SymbolKind::module, detail::_body_start(asked.node), /*nests=*/true);
}

// `macro_rules! name`: called like a function, so searched as one; its rules are its body.
std::optional<TableDeclaration> rust_macro(const Asked& asked) {
  const auto name = child_by_field(asked.node, "name");
  if (!name) return std::nullopt;
  return rust_item(asked, SymbolKind::function, end_of(*name));
}

const RuleTable& rust_rules() {
  static const RuleTable rules = {
      {"struct_item", rust_struct},
      {"union_item", rust_struct},
      {"enum_item", rust_enum},
      {"enum_variant", rust_variant},
      {"field_declaration", rust_field},
      {"type_item", rust_type},
      {"associated_type", rust_type},
      {"trait_item", rust_trait},
      {"impl_item", rust_impl},
      {"function_item", rust_function},
      {"function_signature_item", rust_function},
      {"const_item", rust_constant},
      {"static_item", rust_constant},
      {"mod_item", rust_module},
      {"macro_definition", rust_macro},
  };
  return rules;
}

// ---------------------------------------------------------------------------------------
// Ruby

// A class or module name: `Cart` is the name; in `Shop::Cart` the scope becomes the owner,
// so the FQN reads Shop.Cart; `::Top` names Top at the top.
std::optional<TableDeclaration> ruby_named_scope(const Asked& asked, std::string_view kind, uint32_t head_end) {
  const auto name = child_by_field(asked.node, "name");
  if (!name) return std::nullopt;
  if (node_type(*name) != "scope_resolution") {
    auto text = name_text(name, asked.source);
    if (!text) return std::nullopt;
    return symbol(std::move(*text), kind, head_end, /*nests=*/true);
  }
  auto last = field_text(*name, "name", asked.source);
  if (!last) return std::nullopt;
  auto declared = symbol(std::move(*last), kind, head_end, /*nests=*/true);
  if (auto scope = field_text(*name, "scope", asked.source)) {
    std::string owner;
    for (const auto& part : utils::split(*scope, "::")) {
      if (part.empty()) continue;
      if (!owner.empty()) owner += '.';
      owner += part;
    }
    if (!owner.empty()) declared.owner = std::move(owner);
  }
  return declared;
}

std::optional<TableDeclaration> ruby_class(const Asked& asked) {
  // The header is the name and the superclass; the body follows on its own lines.
  const auto superclass = child_by_field(asked.node, "superclass");
  const auto name = child_by_field(asked.node, "name");
  const uint32_t head_end = superclass ? end_of(*superclass) : name ? end_of(*name) : end_of(asked.node);
  return ruby_named_scope(asked, SymbolKind::class_, head_end);
}

std::optional<TableDeclaration> ruby_module(const Asked& asked) {
  const auto name = child_by_field(asked.node, "name");
  return ruby_named_scope(asked, SymbolKind::module, name ? end_of(*name) : end_of(asked.node));
}

// A method's header is `def`, its name and its parameters: a one-line `def x; 1; end` or
// an endless `def x = 1` stops there too.
uint32_t ruby_method_head_end(TSNode method) {
  if (auto parameters = child_by_field(method, "parameters")) return end_of(*parameters);
  if (auto name = child_by_field(method, "name")) return end_of(*name);
  return end_of(method);
}

std::optional<TableDeclaration> ruby_method(const Asked& asked) {
  // A `def` at the top of a file defines what the file's code calls as a function.
  const bool top = node_type(asked.node) == "method" && is(asked.parent, "program");
  return named(asked, top ? SymbolKind::function : SymbolKind::method, ruby_method_head_end(asked.node),
               /*nests=*/true);
}

// `Point = Struct.new(:x) do ... end` and `Error = Class.new(StandardError)` make a
// class; its block holds the class's methods.
bool ruby_makes_class(std::optional<TSNode> value, std::string_view source) {
  if (!is(value, "call")) return false;
  const auto receiver = child_by_field(*value, "receiver");
  const auto method = child_by_field(*value, "method");
  if (!is(receiver, "constant") || !method) return false;
  const std::string_view maker = node_bytes(*receiver, source);
  const std::string_view call = node_bytes(*method, source);
  return ((maker == "Struct" || maker == "Class") && call == "new") || (maker == "Data" && call == "define");
}

std::optional<TableDeclaration> ruby_constant(const Asked& asked) {
  const auto left = child_by_field(asked.node, "left");
  if (!is(left, "constant")) return std::nullopt;
  auto name = name_text(left, asked.source);
  if (!name) return std::nullopt;
  const auto value = child_by_field(asked.node, "right");
  if (ruby_makes_class(value, asked.source)) {
    const auto block = child_by_field(*value, "block");
    return symbol(std::move(*name), SymbolKind::class_, block ? start_of(*block) : end_of(asked.node),
                  /*nests=*/true);
  }
  return symbol(std::move(*name), SymbolKind::constant, end_of(asked.node));
}

// `attr_reader :id, :total` declares one attribute per symbol, read whole from the call.
std::optional<TableDeclaration> ruby_attribute(const Asked& asked) {
  static constexpr std::array<std::string_view, 3> kAttributeMakers = {"attr_reader", "attr_writer",
                                                                      "attr_accessor"};
  const auto call = asked.grandparent();
  if (!is(asked.parent, "argument_list") || !is(call, "call") || child_by_field(*call, "receiver")) {
    return std::nullopt;
  }
  const auto method = child_by_field(*call, "method");
  if (!method || !in(kAttributeMakers, node_bytes(*method, asked.source))) return std::nullopt;
  auto text = name_text(asked.node, asked.source);
  if (!text || text->size() < 2 || text->front() != ':') return std::nullopt;
  auto declared = symbol(text->substr(1), SymbolKind::variable, end_of(*call));
  declared.start = call;
  return declared;
}

const RuleTable& ruby_rules() {
  static const RuleTable rules = {
      {"class", ruby_class},           {"module", ruby_module},       {"method", ruby_method},
      {"singleton_method", ruby_method}, {"assignment", ruby_constant}, {"simple_symbol", ruby_attribute},
  };
  return rules;
}

// ---------------------------------------------------------------------------------------
// PHP

std::optional<TableDeclaration> php_namespace(const Asked& asked) {
  // `namespace App;` holds nothing; `namespace App { ... }` holds its declarations.
  const bool block = child_by_field(asked.node, "body").has_value();
  return named(asked, SymbolKind::module, detail::_body_start(asked.node), block);
}

std::optional<TableDeclaration> php_type(const Asked& asked) {
  static const std::unordered_map<std::string_view, std::string_view> kKinds = {
      {"class_declaration", SymbolKind::class_},
      {"interface_declaration", SymbolKind::interface},
      {"trait_declaration", SymbolKind::interface},
      {"enum_declaration", SymbolKind::enum_}};
  return named(asked, kKinds.at(node_type(asked.node)), detail::_body_start(asked.node), /*nests=*/true);
}

// A member of an anonymous class belongs to no named type.
bool php_in_anonymous_class(std::optional<TSNode> list, const Asked& asked) {
  return is(list, "declaration_list") && is(asked.above(list), "anonymous_class");
}

// PHP functions declared inside a function or method are global; what a method holds
// is therefore named under the class, as its promoted constructor properties are.
std::optional<TableDeclaration> php_method(const Asked& asked) {
  if (php_in_anonymous_class(asked.parent, asked)) return std::nullopt;
  return named(asked, SymbolKind::method, detail::_body_start(asked.node));
}

std::optional<TableDeclaration> php_function(const Asked& asked) {
  return named(asked, SymbolKind::function, detail::_body_start(asked.node));
}

// A `$name` as a name: without its "$".
std::optional<std::string> php_variable_name(std::optional<TSNode> variable, std::string_view source) {
  if (!is(variable, "variable_name")) return std::nullopt;
  return name_text(child_of_type(*variable, "name"), source);
}

std::optional<TableDeclaration> php_property(const Asked& asked) {
  if (!is(asked.parent, "property_declaration") || php_in_anonymous_class(asked.grandparent(), asked)) {
    return std::nullopt;
  }
  auto name = php_variable_name(child_by_field(asked.node, "name"), asked.source);
  if (!name) return std::nullopt;
  auto declared = symbol(std::move(*name), SymbolKind::variable,
                         value_head_end(asked.node, child_by_field(asked.node, "default_value")));
  declared.start = declared.holder = asked.parent;
  return declared;
}

// `public function __construct(private Repo $repo)` declares the property `repo`.
std::optional<TableDeclaration> php_promoted_property(const Asked& asked) {
  const auto method = asked.grandparent();
  if (!is(asked.parent, "formal_parameters") || !method || php_in_anonymous_class(asked.above(method), asked)) {
    return std::nullopt;
  }
  auto name = php_variable_name(child_by_field(asked.node, "name"), asked.source);
  if (!name) return std::nullopt;
  return symbol(std::move(*name), SymbolKind::variable, end_of(asked.node));
}

std::optional<TableDeclaration> php_constant(const Asked& asked) {
  if (!is(asked.parent, "const_declaration")) return std::nullopt;
  auto name = name_text(child_of_type(asked.node, "name"), asked.source);
  if (!name) return std::nullopt;
  auto declared = symbol(std::move(*name), SymbolKind::constant, end_of(asked.node));
  declared.start = declared.holder = asked.parent;
  return declared;
}

std::optional<TableDeclaration> php_enum_case(const Asked& asked) {
  return named(asked, SymbolKind::constant, end_of(asked.node));
}

// `define('NAME', value);` as a statement declares the constant NAME.
std::optional<TableDeclaration> php_define(const Asked& asked) {
  if (!is(asked.parent, "expression_statement")) return std::nullopt;
  const auto function = child_by_field(asked.node, "function");
  if (!is(function, "name") || node_bytes(*function, asked.source) != "define") return std::nullopt;
  const auto arguments = child_by_field(asked.node, "arguments");
  if (!arguments) return std::nullopt;
  const auto first = child_of_type(*arguments, "argument");
  if (!first) return std::nullopt;
  static constexpr std::array<std::string_view, 2> kStrings = {"string", "encapsed_string"};
  const auto literal = child_of_types(*first, kStrings);
  if (!literal) return std::nullopt;
  auto text = name_text(literal, asked.source);
  if (!text || text->find('$') != std::string::npos) return std::nullopt;
  std::string name = strip_matching_quotes(*text);
  if (name.empty() || name == *text) return std::nullopt;
  return symbol(std::move(name), SymbolKind::constant, end_of(asked.node));
}

const RuleTable& php_rules() {
  static const RuleTable rules = {
      {"namespace_definition", php_namespace},
      {"class_declaration", php_type},
      {"interface_declaration", php_type},
      {"trait_declaration", php_type},
      {"enum_declaration", php_type},
      {"method_declaration", php_method},
      {"function_definition", php_function},
      {"property_element", php_property},
      {"property_promotion_parameter", php_promoted_property},
      {"const_element", php_constant},
      {"enum_case", php_enum_case},
      {"function_call_expression", php_define},
  };
  return rules;
}

// ---------------------------------------------------------------------------------------
// SQL

// An object's name and the schema (and database) it is written in: `public.users` is
// users owned by public.
struct SqlName {
  std::string name;
  std::optional<std::string> owner;
};

std::optional<SqlName> sql_name(std::optional<TSNode> reference, std::string_view source) {
  if (!is(reference, "object_reference")) return std::nullopt;
  auto name = field_text(*reference, "name", source);
  if (!name) return std::nullopt;
  SqlName found{unquoted_identifier(std::move(*name)), std::nullopt};
  for (std::string_view field : {"database", "schema"}) {
    if (auto part = field_text(*reference, field, source)) {
      found.owner = found.owner ? *found.owner + "." + unquoted_identifier(*part) : unquoted_identifier(*part);
    }
  }
  if (found.name.empty()) return std::nullopt;
  return found;
}

// The whole qualified name, as the owner of what hangs under the object (an index or a
// trigger under its table).
std::optional<std::string> sql_qualified(std::optional<TSNode> reference, std::string_view source) {
  auto found = sql_name(reference, source);
  if (!found) return std::nullopt;
  return found->owner ? *found->owner + "." + found->name : found->name;
}

std::optional<TableDeclaration> sql_object(const Asked& asked, std::string_view kind, uint32_t head_end,
                                           bool nests = false) {
  auto found = sql_name(child_of_type(asked.node, "object_reference"), asked.source);
  if (!found) return std::nullopt;
  auto declared = symbol(std::move(found->name), kind, head_end, nests);
  declared.owner = std::move(found->owner);
  return declared;
}

// The start of the first child of one of `types`, or the node's end.
uint32_t sql_head_end(TSNode node, NameSet types) {
  const auto found = child_of_types(node, types);
  return found ? start_of(*found) : end_of(node);
}

// Tables and views are what queries read and write: the class-like kind of the index.
std::optional<TableDeclaration> sql_table(const Asked& asked) {
  static constexpr std::array<std::string_view, 4> kBodies = {"column_definitions", "keyword_as", "create_query",
                                                             "select"};
  return sql_object(asked, SymbolKind::class_, sql_head_end(asked.node, kBodies), /*nests=*/true);
}

std::optional<TableDeclaration> sql_view(const Asked& asked) {
  static constexpr std::array<std::string_view, 2> kBodies = {"keyword_as", "create_query"};
  return sql_object(asked, SymbolKind::class_, sql_head_end(asked.node, kBodies));
}

std::optional<TableDeclaration> sql_column(const Asked& asked) {
  if (!is(asked.parent, "column_definitions") || !is(asked.grandparent(), "create_table")) return std::nullopt;
  auto name = field_text(asked.node, "name", asked.source);
  if (!name) return std::nullopt;
  std::string unquoted = unquoted_identifier(std::move(*name));
  if (unquoted.empty()) return std::nullopt;
  return symbol(std::move(unquoted), SymbolKind::variable, end_of(asked.node));
}

std::optional<TableDeclaration> sql_function(const Asked& asked) {
  static constexpr std::array<std::string_view, 1> kBodies = {"function_body"};
  return sql_object(asked, SymbolKind::function, sql_head_end(asked.node, kBodies));
}

// An index hangs under the table it is on.
std::optional<TableDeclaration> sql_index(const Asked& asked) {
  auto name = field_text(asked.node, "column", asked.source);
  if (!name) return std::nullopt;
  std::string unquoted = unquoted_identifier(std::move(*name));
  if (unquoted.empty()) return std::nullopt;
  auto declared = symbol(std::move(unquoted), SymbolKind::variable, end_of(asked.node));
  declared.owner = sql_qualified(child_of_type(asked.node, "object_reference"), asked.source);
  return declared;
}

// A trigger is code the database runs; it hangs under the table it is on (the object
// after ON).
std::optional<TableDeclaration> sql_trigger(const Asked& asked) {
  std::optional<TSNode> name;
  std::optional<TSNode> table;
  bool after_on = false;
  for_each_child(asked.node, [&](TSNode child) {
    const std::string_view type = node_type(child);
    if (type == "keyword_on") after_on = true;
    if (type != "object_reference") return;
    if (!name) {
      name = child;
    } else if (after_on && !table) {
      table = child;
    }
  });
  auto found = sql_name(name, asked.source);
  if (!found) return std::nullopt;
  auto declared = symbol(std::move(found->name), SymbolKind::function, end_of(asked.node));
  declared.owner = table ? sql_qualified(table, asked.source) : std::move(found->owner);
  return declared;
}

std::optional<TableDeclaration> sql_type(const Asked& asked) {
  const bool enumeration = child_of_type(asked.node, "enum_elements").has_value();
  return sql_object(asked, enumeration ? SymbolKind::enum_ : SymbolKind::type, end_of(asked.node));
}

std::optional<TableDeclaration> sql_schema(const Asked& asked) {
  auto name = name_text(child_of_type(asked.node, "identifier"), asked.source);
  if (!name) return std::nullopt;
  std::string unquoted = unquoted_identifier(std::move(*name));
  if (unquoted.empty()) return std::nullopt;
  return symbol(std::move(unquoted), SymbolKind::module, end_of(asked.node));
}

std::optional<TableDeclaration> sql_sequence(const Asked& asked) {
  return sql_object(asked, SymbolKind::variable, end_of(asked.node));
}

bool sql_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// Reads the SQL keyword `word` (any case) at `at` and the whitespace after it.
bool sql_keyword(std::string_view text, std::size_t& at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  std::size_t end = at + word.size();
  if (end < text.size() && sql_word_char(text[end])) return false;
  while (end < text.size() && utils::is_space(static_cast<unsigned char>(text[end]))) ++end;
  at = end;
  return true;
}

// The procedure header written at `at` of the source, read from its text: `CREATE [OR
// REPLACE|OR ALTER] PROCEDURE name(...)` (or PROC), the name qualified or quoted; none
// for any other text. The header runs to the parameter list's end.
std::optional<TableDeclaration> sql_procedure_at(uint32_t at_byte, uint32_t end_byte, std::string_view source) {
  // The words of a header stand within its first few hundred bytes.
  static constexpr std::size_t kHeaderBytes = 512;
  if (at_byte >= source.size() || end_byte <= at_byte) return std::nullopt;
  const std::string_view text =
      source.substr(at_byte, std::min<std::size_t>({end_byte - at_byte, source.size() - at_byte, kHeaderBytes}));
  std::size_t at = 0;
  if (!sql_keyword(text, at, "CREATE")) return std::nullopt;
  if (sql_keyword(text, at, "OR") && !sql_keyword(text, at, "REPLACE") && !sql_keyword(text, at, "ALTER")) {
    return std::nullopt;
  }
  if (!sql_keyword(text, at, "PROCEDURE") && !sql_keyword(text, at, "PROC")) return std::nullopt;
  std::vector<std::string> parts;
  std::size_t end = at;
  while (end < text.size()) {
    const std::size_t part_start = end;
    const char open = text[end];
    const char close = open == '"' ? '"' : open == '`' ? '`' : open == '[' ? ']' : '\0';
    if (close != '\0') {
      const std::size_t closing = text.find(close, end + 1);
      if (closing == std::string_view::npos) return std::nullopt;
      parts.emplace_back(text.substr(end + 1, closing - end - 1));
      end = closing + 1;
    } else {
      while (end < text.size() && sql_word_char(text[end])) ++end;
      if (end == part_start) break;
      parts.emplace_back(text.substr(part_start, end - part_start));
    }
    if (end >= text.size() || text[end] != '.') break;
    ++end;
  }
  if (parts.empty() || parts.back().empty()) return std::nullopt;
  for (const auto& part : parts) {
    if (!utils::is_valid_utf8(part)) return std::nullopt;
  }
  uint32_t head_end = at_byte + static_cast<uint32_t>(end);
  std::size_t after = end;
  while (after < text.size() && utils::is_space(static_cast<unsigned char>(text[after]))) ++after;
  if (after < text.size() && text[after] == '(') {
    int depth = 0;
    for (std::size_t i = after; i < text.size(); ++i) {
      if (text[i] == '(') ++depth;
      if (text[i] == ')' && --depth == 0) {
        head_end = at_byte + static_cast<uint32_t>(i + 1);
        break;
      }
    }
  }
  auto declared = symbol(parts.back(), SymbolKind::function, head_end);
  parts.pop_back();
  std::string owner;
  for (const auto& part : parts) {
    if (part.empty()) continue;
    if (!owner.empty()) owner += '.';
    owner += part;
  }
  if (!owner.empty()) declared.owner = std::move(owner);
  return declared;
}

// The grammar knows no procedures: a procedure's header parses as an error stretch,
// which may begin with what is left of the statement before it (the `$$;` closing the
// previous body). The first CREATE in the stretch that opens a procedure declares it,
// its text starting at that CREATE.
std::optional<TableDeclaration> sql_procedure(const Asked& asked) {
  // A stretch nested in one that starts at the same byte holds the same words.
  if (is(asked.parent, "ERROR") && start_of(*asked.parent) == start_of(asked.node)) return std::nullopt;
  std::optional<TableDeclaration> declared;
  for_each_child(asked.node, [&](TSNode child) {
    if (declared || node_type(child) != "keyword_create") return;
    declared = sql_procedure_at(start_of(child), end_of(asked.node), asked.source);
    if (declared && start_of(child) != start_of(asked.node)) declared->start = child;
  });
  return declared;
}

const RuleTable& sql_rules() {
  static const RuleTable rules = {
      {"create_table", sql_table},
      {"column_definition", sql_column},
      {"create_view", sql_view},
      {"create_materialized_view", sql_view},
      {"create_function", sql_function},
      {"create_index", sql_index},
      {"create_trigger", sql_trigger},
      {"create_type", sql_type},
      {"create_schema", sql_schema},
      {"create_sequence", sql_sequence},
      {"ERROR", sql_procedure},
  };
  return rules;
}

const RuleTable* rules_of(std::string_view language) {
  if (language == "java") return &java_rules();
  if (language == "go") return &go_rules();
  if (language == "csharp") return &csharp_rules();
  if (language == "rust") return &rust_rules();
  if (language == "ruby") return &ruby_rules();
  if (language == "php") return &php_rules();
  if (language == "sql") return &sql_rules();
  return nullptr;
}

}  // namespace

std::optional<TableDeclaration> table_declaration(TSNode node, std::optional<TSNode> parent, std::string_view language,
                                                  const Lineage& lineage, std::string_view source) {
  // Every declaration is a named node; anonymous tokens are most of a tree.
  if (ts_node_is_null(node) || !ts_node_is_named(node)) return std::nullopt;
  const RuleTable* rules = rules_of(language);
  if (rules == nullptr) return std::nullopt;
  const auto rule = rules->find(node_type(node));
  if (rule == rules->end()) return std::nullopt;
  return rule->second(Asked{node, parent, lineage, source});
}

}  // namespace vantel_zorvane::parsing
