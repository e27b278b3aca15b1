/*
 * Declares the symbols of JavaScript, TypeScript and TSX trees. A handler table covers plain
 * declarations; JsDeclarations steps in ahead of it for what rests on module conventions: export
 * statements, ambient blocks, CommonJS assignments, methods assigned to a known name and
 * Object.defineProperty. Its constructor reads the tree before the walk to collect exported names
 * and possible method owners, so an export below its declaration still counts. The walk shares one
 * pending stack and one lineage, and a node's children must be recorded in the lineage before
 * anything climbs from them to their parent.
 */
#include "vantel_zorvane/parsing/js_declarations.h"

#include <algorithm>
#include <span>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/path_separators.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing::detail {

namespace {

bool among(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_comment(TSNode node) { return among(COMMENT_TYPES, node_type(node)); }

// The node's text, or "" when it has none. Bytes that are not UTF-8 read as no text, so
// that a rule answers none instead of throwing.
std::string text_or_empty(TSNode node, std::string_view source) {
  const std::string_view bytes = node_bytes(node, source);
  if (!utils::is_valid_utf8(bytes)) return {};
  return std::string(bytes);
}

// The first named child, passing comments when asked.
std::optional<TSNode> first_named_child(TSNode node, bool past_comments) {
  return first_child_where(node, [past_comments](TSNode child) {
    return ts_node_is_named(child) && !(past_comments && is_comment(child));
  });
}

// Schedules the named children of an already recorded list, as entering their parent
// would, without recording them a second time.
void push_named(std::vector<std::pair<TSNode, ScopeRef>>& pending, const std::vector<TSNode>& children,
                const ScopeRef& scope) {
  // The pending list is a stack: pushing the last child first makes the first child come out
  // first.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (ts_node_is_named(*it)) pending.emplace_back(*it, scope);
  }
}

// The kind a member name gives when nothing else decides: UPPER names are constants.
std::string_view name_kind(const std::optional<std::string>& name) {
  if (name && _is_constant_name(*name)) return "constant";
  return "variable";
}

// The path's last component, trailing separators ignored; the separators are those of
// the file's FQN prefix.
std::string_view file_name(std::string_view path) {
  while (!path.empty() && utils::is_path_separator(path.back())) path.remove_suffix(1);
  const std::size_t slash = path.find_last_of(utils::PATH_SEPARATORS);
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The most assignments read through in one chain (`a = b = c = value`): chains of real
// code hold two or three.
constexpr int MAX_CHAINED_ASSIGNMENTS = 8;

// The node read through parentheses and the other VALUE_WRAPPERS, or none when a wrapper
// holds nothing.
std::optional<TSNode> unwrapped(std::optional<TSNode> node) {
  while (node && among(VALUE_WRAPPERS, node_type(*node))) node = first_named_child(*node, /*past_comments=*/true);
  return node;
}

// The identifier `exports` itself.
bool is_exports_name(TSNode node, std::string_view source) {
  return node_type(node) == "identifier" && node_bytes(node, source) == "exports";
}

// Whether one of the targets of an assignment chain is `module.exports` itself.
bool assigns_module_exports(std::optional<TSNode> value, std::string_view source) {
  // For `app = exports = module.exports = {}` the first target that is `module.exports` ends the
  // search with true. A chain is followed for 8 assignments at most, so a very deep one answers
  // false.
  for (int step = 0; value && node_type(*value) == "assignment_expression" && step < MAX_CHAINED_ASSIGNMENTS; ++step) {
    const auto left = child_by_field(*value, "left");
    if (left && _is_module_exports(*left, source)) return true;
    value = unwrapped(child_by_field(*value, "right"));
  }
  return false;
}

// The declaration's name as a plain identifier's text (a TypeScript class's is a type
// identifier), or none.
std::optional<std::string> declared_name(TSNode node, std::string_view source) {
  // A destructuring pattern has no single name and gives none, as does a name whose bytes are not
  // UTF-8.
  const auto name = child_by_field(node, "name");
  if (!name || (node_type(*name) != "identifier" && node_type(*name) != "type_identifier")) return std::nullopt;
  std::string text = text_or_empty(*name, source);
  if (text.empty()) return std::nullopt;
  return text;
}

// Adds what one statement of a block declares to `owners`; `exported` when the statement
// is an export statement.
void add_owners(TSNode statement, std::string_view source, bool exported, MethodOwners& owners) {
  // `names` holds whatever may own an assigned method, `functions` the names whose value is known
  // to be a function, and `exported` those visible outside. A node that is neither a function, a
  // class nor a variable declaration adds nothing.
  const std::string_view type = node_type(statement);
  const auto add = [&](std::string name, bool function) {
    if (exported) owners.exported.insert(name);
    if (function) owners.functions.insert(name);
    // The move comes last because the two inserts above still copy `name`.
    owners.names.insert(std::move(name));
  };
  if (type == "function_declaration" || type == "generator_function_declaration" || type == "class_declaration" ||
      type == "abstract_class_declaration") {
    if (auto name = declared_name(statement, source)) add(std::move(*name), type != "class_declaration" &&
                                                                           type != "abstract_class_declaration");
  } else if (type == "lexical_declaration" || type == "variable_declaration") {
    for_each_child(statement, [&](TSNode declarator) {
      if (node_type(declarator) != "variable_declarator") return;
      const std::optional<TSNode> value = _value(declarator);
      // A name bound to `require(...)` holds another module's object, so methods assigned to it
      // are not declared as this file's.
      if (value && _is_require(*value, source)) return;
      const auto pattern = child_by_field(declarator, "name");
      if (pattern && node_type(*pattern) == "object_pattern" && value &&
          (is_exports_name(*value, source) || _is_module_exports(*value, source))) {
        // `const { formatters } = module.exports`: each name is a member of the exported object.
        for_each_child(*pattern, [&](TSNode part) {
          std::optional<TSNode> bound;
          if (node_type(part) == "shorthand_property_identifier_pattern") bound = part;
          if (node_type(part) == "pair_pattern") bound = child_by_field(part, "value");
          // In `{ a: b }` the bound name is `b`, the one the file goes on to use, not the key `a`.
          // Nested patterns and defaults are passed over.
          if (!bound || node_type(*bound) != "identifier" && node_type(*bound) != "shorthand_property_identifier_pattern") {
            return;
          }
          std::string name = text_or_empty(*bound, source);
          if (name.empty()) return;
          // Inserted directly, because `add` marks a name exported only when the whole statement
          // is an export.
          owners.exported.insert(name);
          add(std::move(name), false);
        });
        return;
      }
      if (auto name = declared_name(declarator, source)) add(std::move(*name), _value_kind(value) == "function");
    });
  }
}

// The function a statement calls at once, read through `!`, `void` and parentheses.
std::optional<TSNode> immediate_call(TSNode statement) {
  // `!function () {...}()` reaches the call through the unary expression's argument. A statement
  // that ends in anything but a call gives none.
  if (node_type(statement) != "expression_statement") return std::nullopt;
  std::optional<TSNode> expression = unwrapped(first_named_child(statement, /*past_comments=*/true));
  while (expression && node_type(*expression) == "unary_expression") {
    expression = unwrapped(child_by_field(*expression, "argument"));
  }
  if (!expression || node_type(*expression) != "call_expression") return std::nullopt;
  return expression;
}

}  // namespace

// Maps node types to the rules for declaring them. Built once and never destroyed before exit,
// which meets the base walk's demand that its registry outlive it. An entry without `members`,
// such as an enum or a signature, declares one symbol and gives no rule for going inside.
const HandlerRegistry& JS_HANDLERS() {
  static const HandlerRegistry registry = [] {
    HandlerRegistry handlers;
    handlers.insert_or_assign("function_declaration",
                              {.kind = _anywhere("function"), .members = _body_members(Role::local)});
    handlers.insert_or_assign("generator_function_declaration",
                              {.kind = _anywhere("function"), .members = _body_members(Role::local)});
    handlers.insert_or_assign("function_signature", {.kind = _anywhere("function")});
    handlers.insert_or_assign("class_declaration",
                              {.kind = _anywhere("class"), .members = _body_members(Role::class_)});
    handlers.insert_or_assign("abstract_class_declaration",
                              {.kind = _anywhere("class"), .members = _body_members(Role::class_)});
    // Interface bodies take the class role, because the signature rules answer only there.
    handlers.insert_or_assign("interface_declaration",
                              {.kind = _anywhere("interface"), .members = _body_members(Role::class_)});
    handlers.insert_or_assign("type_alias_declaration", {.kind = _anywhere("type"), .members = _object_type_members});
    handlers.insert_or_assign("property_signature", {.kind = _js_signature_kind});
    handlers.insert_or_assign("enum_declaration", {.kind = _anywhere("enum")});
    handlers.insert_or_assign("internal_module",
                              {.kind = _anywhere("module"), .members = _body_members(Role::namespace_)});
    handlers.insert_or_assign("module", {.kind = _anywhere("module"), .members = _body_members(Role::namespace_)});
    handlers.insert_or_assign("method_definition",
                              {.kind = _anywhere("method"), .members = _body_members(Role::local)});
    handlers.insert_or_assign("method_signature", {.kind = _in_class("method")});
    handlers.insert_or_assign("abstract_method_signature", {.kind = _in_class("method")});
    // The TypeScript grammar calls a class field `public_field_definition`, the JavaScript grammar
    // `field_definition`. Both entries must carry the same rules, or fields would be declared in
    // only one of the languages.
    handlers.insert_or_assign(
        "public_field_definition",
        {.kind = _js_field_kind, .name = _js_member_name, .members = _value_members, .head_end = _value_head_end});
    handlers.insert_or_assign(
        "field_definition",
        {.kind = _js_field_kind, .name = _js_member_name, .members = _value_members, .head_end = _value_head_end});
    handlers.insert_or_assign("variable_declarator", {.kind = _js_declarator_kind,
                                                      .name = _js_declarator_name,
                                                      .members = _value_members,
                                                      .head_end = _value_head_end});
    return handlers;
  }();
  return registry;
}

// Reads through parentheses and the other wrappers, so `(() => 1)` counts as the arrow function
// itself. None when the field is absent or a wrapper is empty.
std::optional<TSNode> _value(TSNode node, std::string_view field) {
  std::optional<TSNode> value = child_by_field(node, field);
  while (value && among(VALUE_WRAPPERS, node_type(*value))) value = first_named_child(*value, /*past_comments=*/true);
  return value;
}

// None stands both for no value and for a value that is neither a function nor a class; callers
// that need the difference test `value` themselves.
std::optional<std::string_view> _value_kind(std::optional<TSNode> value) {
  if (!value) return std::nullopt;
  const std::string_view type = node_type(*value);
  if (among(FUNCTION_VALUES, type)) return "function";
  if (type == "class") return "class";
  return std::nullopt;
}

// Picks what to walk inside a declared value. A function or class gives its body; any other value
// is entered itself as local, so a function inside `wrap(function () {...})` is still reached. No
// value, or a function without a body, gives none.
std::optional<std::pair<TSNode, Role>> _value_members(TSNode node) {
  const std::optional<TSNode> value = _value(node);
  if (!value) return std::nullopt;
  const auto kind = _value_kind(value);
  if (!kind) return std::make_pair(*value, Role::local);
  const auto body = child_by_field(*value, "body");
  if (!body) return std::nullopt;
  return std::make_pair(*body, *kind == "class" ? Role::class_ : Role::local);
}

// Marks where the signature stops: `const f = (a) => {...}` is cut before the body, while `const n
// = 5` runs to the end of the node.
uint32_t _value_head_end(TSNode node) {
  const std::optional<TSNode> value = _value(node);
  if (value && _value_kind(value)) return _body_start(*value);
  return ts_node_end_byte(node);
}

// Matches the bare call only. `require("x").y` is a member expression, so a constant bound to it
// is still declared.
bool _is_require(TSNode value, std::string_view source) {
  if (node_type(value) != "call_expression") return false;
  const auto function = child_by_field(value, "function");
  return function && node_bytes(*function, source) == "require";
}

std::optional<std::string> _js_declarator_name(TSNode node, std::string_view source) {
  const auto name = child_by_field(node, "name");
  if (!name || node_type(*name) != "identifier") return std::nullopt;
  std::string text = text_or_empty(*name, source);
  if (text.empty()) return std::nullopt;
  return text;
}

// The value outranks the keyword: `const f = () => 1` is a function, `const n = 5` a constant and
// `let n = 5` a variable. Outside module and namespace scope a variable is local and gets no kind.
// The keyword sits on the parent, which the lineage must already know.
std::optional<std::string_view> _js_declarator_kind(TSNode node, const Scope& scope, const Lineage& lineage,
                                                    std::string_view source) {
  if (scope.role != Role::module && scope.role != Role::namespace_) return std::nullopt;
  const std::optional<TSNode> value = _value(node);
  if (value && _is_require(*value, source)) return std::nullopt;
  if (const auto kind = _value_kind(value)) return kind;
  if (const auto parent = lineage.parent(node)) {
    const auto keyword = child_by_field(*parent, "kind");
    if (keyword && node_type(*keyword) == "const") return "constant";
  }
  return "variable";
}

// The two grammars keep a field's name under different fields, `name` or `property`; the first one
// present is used.
std::optional<std::string> _js_member_name(TSNode node, std::string_view source) {
  if (const auto name = child_by_field(node, "name")) return _name_text(name, source);
  return _name_text(child_by_field(node, "property"), source);
}

// `run = () => {...}` in a class is a method, `MAX = 3` a constant and `count = 0` a variable.
std::optional<std::string_view> _js_field_kind(TSNode node, const Scope& scope, const Lineage&,
                                               std::string_view source) {
  if (scope.role != Role::class_) return std::nullopt;
  if (_value_kind(_value(node)) == "function") return "method";
  return name_kind(_js_member_name(node, source));
}

// Goes by the annotated type, as a signature has no value: `done: () => void` is a method, `size:
// number` a variable. The annotation node wraps the type, hence the step to its first named child.
std::optional<std::string_view> _js_signature_kind(TSNode node, const Scope& scope, const Lineage&,
                                                   std::string_view source) {
  if (scope.role != Role::class_) return std::nullopt;
  std::optional<TSNode> held;
  if (const auto annotation = child_by_field(node, "type")) {
    held = first_named_child(*annotation, /*past_comments=*/false);
  }
  if (held && node_type(*held) == "function_type") return "method";
  return name_kind(_js_member_name(node, source));
}

// Only a literal object type has members to declare. An alias of a union or of another name gives
// none and stays a single symbol.
std::optional<std::pair<TSNode, Role>> _object_type_members(TSNode node) {
  const auto value = child_by_field(node, "value");
  if (value && node_type(*value) == "object_type") return std::make_pair(*value, Role::class_);
  return std::nullopt;
}

// `#x` is private by its node type, without any modifier. Protected members count as private here,
// so they are not exported either.
bool _is_private_member(TSNode node, std::string_view source) {
  std::optional<TSNode> name = child_by_field(node, "name");
  if (!name) name = child_by_field(node, "property");
  if (name && node_type(*name) == "private_property_identifier") return true;
  bool hidden = false;
  for_each_child(node, [&](TSNode child) {
    if (node_type(child) != "accessibility_modifier") return;
    const std::string_view modifier = node_bytes(child, source);
    if (modifier == "private" || modifier == "protected") hidden = true;
  });
  return hidden;
}

// Climbs through recorded parents, so the children of the export statement must be in the lineage
// before this is asked.
bool _has_export_keyword(TSNode node, const Lineage& lineage) { return _wrapped_in(node, "export_statement", lineage); }

// Has three answers that callers must keep apart: an empty string for `module.exports` itself, the
// member name for `exports.m` or `module.exports.m`, and none for any other target, `module.id`
// included.
std::optional<std::string> _commonjs_target(std::optional<TSNode> left, std::string_view source) {
  if (!left || node_type(*left) != "member_expression") return std::nullopt;
  const auto target = child_by_field(*left, "object");
  const auto property = child_by_field(*left, "property");
  if (!target || !property) return std::nullopt;
  std::string member = text_or_empty(*property, source);
  if (node_type(*target) == "identifier") {
    const std::string_view object = node_bytes(*target, source);
    if (object == "module") {
      if (member == "exports") return std::string();
      return std::nullopt;
    }
    if (object == "exports") return member;
    return std::nullopt;
  }
  if (_is_module_exports(*target, source)) return member;
  return std::nullopt;
}

bool _is_module_exports(TSNode node, std::string_view source) {
  if (node_type(node) != "member_expression") return false;
  const auto property = child_by_field(node, "property");
  if (!property || node_bytes(*property, source) != "exports") return false;
  const auto object = child_by_field(node, "object");
  return object && node_type(*object) == "identifier" && node_bytes(*object, source) == "module";
}

// Steps over bare `exports` targets: for `exports = module.exports = X` it returns the inner
// assignment. A plain `exports = X` is returned as it stands, and _commonjs_target then answers
// none for it.
TSNode _commonjs_assignment(TSNode assignment, std::string_view source) {
  TSNode at = assignment;
  for (int step = 0; step < MAX_CHAINED_ASSIGNMENTS; ++step) {
    const auto left = child_by_field(at, "left");
    if (!left || !is_exports_name(*left, source)) return at;
    const auto right = unwrapped(child_by_field(at, "right"));
    if (!right || node_type(*right) != "assignment_expression") return at;
    at = *right;
  }
  return at;
}

// The value at the end of a chain: `a = b = f` gives `f`. Wrappers are read through at each step,
// and the step limit bounds the loop.
std::optional<TSNode> _assigned_value(TSNode assignment) {
  std::optional<TSNode> value = _value(assignment, "right");
  for (int step = 0; value && node_type(*value) == "assignment_expression" && step < MAX_CHAINED_ASSIGNMENTS; ++step) {
    value = _value(*value, "right");
  }
  return value;
}

// Lists names declared elsewhere in the file that the assignment hands out. `module.exports = { a,
// b: c, d: 1 }` gives `a` and `c`, the local names, and `exports.x = f` gives `f`. An object
// assigned to a single member names nothing, as its properties are not the module's exports.
std::vector<std::string> _commonjs_local_exports(TSNode written, std::string_view source) {
  const TSNode assignment = _commonjs_assignment(written, source);
  const auto target = _commonjs_target(child_by_field(assignment, "left"), source);
  const std::optional<TSNode> value = _assigned_value(assignment);
  if (!target || !value) return {};
  if (node_type(*value) == "identifier") return {text_or_empty(*value, source)};
  if (!target->empty() || node_type(*value) != "object") return {};
  std::vector<std::string> names;
  for_each_child(*value, [&](TSNode child) {
    if (!ts_node_is_named(child)) return;
    const std::string_view type = node_type(child);
    if (type == "shorthand_property_identifier") {
      names.push_back(text_or_empty(child, source));
    } else if (type == "pair") {
      const std::optional<TSNode> held = _value(child);
      if (held && node_type(*held) == "identifier") names.push_back(text_or_empty(*held, source));
    }
  });
  return names;
}

// Collects local names that are exported apart from their declaration, whichever of the two comes
// first. Only the root's direct statements are read.
JsNameSet _js_named_exports(TSNode root, std::string_view source) {
  JsNameSet names;
  for_each_child(root, [&](TSNode statement) {
    if (!ts_node_is_named(statement)) return;
    const std::string_view type = node_type(statement);
    if (type == "export_statement") {
      // `export { a } from "./x"` names a declaration of the other module, not one of this file.
      if (child_by_field(statement, "source")) return;
      if (const auto value = child_by_field(statement, "value"); value && node_type(*value) == "identifier") {
        names.insert(text_or_empty(*value, source));
      }
      // Marks the TypeScript form `export = name`, whose identifier sits in no field. The token is
      // looked for first, so that an identifier child counts only in this form.
      bool assigned = false;
      for_each_child(statement, [&](TSNode child) {
        if (node_type(child) == "=") assigned = true;
      });
      for_each_child(statement, [&](TSNode child) {
        if (!ts_node_is_named(child)) return;
        if (node_type(child) == "export_clause") {
          for_each_child(child, [&](TSNode item) {
            if (!ts_node_is_named(item) || node_type(item) != "export_specifier") return;
            // For `export { a as b }` this takes `a`: the set is compared with declared names, and
            // `b` is only the outside name.
            if (const auto name = child_by_field(item, "name")) names.insert(text_or_empty(*name, source));
          });
        } else if (assigned && node_type(child) == "identifier") {
          names.insert(text_or_empty(child, source));
        }
      });
    } else if (type == "expression_statement") {
      for_each_child(statement, [&](TSNode child) {
        if (!ts_node_is_named(child) || node_type(child) != "assignment_expression") return;
        for (std::string& name : _commonjs_local_exports(child, source)) names.insert(std::move(name));
      });
    } else if (type == "lexical_declaration" || type == "variable_declaration") {
      // `var app = exports = module.exports = {}`: the variable is the module's object.
      for_each_child(statement, [&](TSNode declarator) {
        if (node_type(declarator) != "variable_declarator") return;
        if (!assigns_module_exports(_value(declarator), source)) return;
        if (auto name = declared_name(declarator, source)) names.insert(std::move(*name));
      });
    }
  });
  // Unreadable names arrive here as empty strings; left in, one would match a declaration with an
  // empty name.
  names.erase(std::string());
  return names;
}

// Gathers the names at the top of the module that assigned methods may belong to. `named_exports`
// has to be complete before this runs, since a name can be exported by a list rather than by its
// own statement.
MethodOwners _module_method_owners(TSNode root, std::string_view source, const JsNameSet& named_exports) {
  MethodOwners owners;
  for_each_child(root, [&](TSNode statement) {
    if (!ts_node_is_named(statement)) return;
    if (node_type(statement) == "export_statement") {
      if (const auto declaration = child_by_field(statement, "declaration")) {
        add_owners(*declaration, source, /*exported=*/true, owners);
      }
      return;
    }
    add_owners(statement, source, /*exported=*/false, owners);
  });
  // Completes the exported owners with those named by an export list or a CommonJS assignment.
  for (const std::string& name : owners.names) {
    if (named_exports.contains(name)) owners.exported.insert(name);
  }
  return owners;
}

// Finds functions run as soon as the module loads, as in `(function () {...})()` or a factory
// passed to such a call, and gives each body its own set of owners. What such a body declares is
// local to the walk, so its methods would otherwise have no owner to attach to.
std::vector<std::pair<TSNode, MethodOwners>> _module_builders(TSNode root, std::string_view source) {
  std::vector<std::pair<TSNode, MethodOwners>> builders;
  const auto add_builder = [&](std::optional<TSNode> function) {
    function = unwrapped(function);
    if (!function || _value_kind(function) != "function") return;
    const auto body = child_by_field(*function, "body");
    // An arrow function with a bare expression as its body has no statements that could declare
    // owners.
    if (!body || node_type(*body) != "statement_block") return;
    MethodOwners owners;
    // The owners are collected in a pass of their own, because `return X` may stand above the
    // declaration of X.
    for_each_child(*body, [&](TSNode statement) {
      if (ts_node_is_named(statement)) add_owners(statement, source, /*exported=*/false, owners);
    });
    // What the body hands out: `module.exports = X` and `return X`.
    for_each_child(*body, [&](TSNode statement) {
      std::optional<TSNode> handed;
      if (node_type(statement) == "return_statement") {
        handed = unwrapped(first_named_child(statement, /*past_comments=*/true));
      } else if (node_type(statement) == "expression_statement") {
        const auto expression = first_named_child(statement, /*past_comments=*/true);
        if (expression && node_type(*expression) == "assignment_expression") {
          const TSNode assignment = _commonjs_assignment(*expression, source);
          const auto target = _commonjs_target(child_by_field(assignment, "left"), source);
          // Only a value assigned to `module.exports` itself is handed out; `exports.x = X` does
          // not mark X here.
          if (target && target->empty()) handed = _assigned_value(assignment);
        }
      }
      if (!handed || node_type(*handed) != "identifier") return;
      std::string name = text_or_empty(*handed, source);
      // A name from outside the body, such as a parameter, is not among its owners and is passed
      // over.
      if (owners.names.contains(name)) owners.exported.insert(std::move(name));
    });
    builders.emplace_back(*body, std::move(owners));
  };
  for_each_child(root, [&](TSNode statement) {
    const auto call = immediate_call(statement);
    if (!call) return;
    // Both the called function and each argument are tried; add_builder drops whatever is not a
    // function with a block body.
    add_builder(child_by_field(*call, "function"));
    if (const auto arguments = child_by_field(*call, "arguments")) {
      for_each_child(*arguments, [&](TSNode argument) {
        if (ts_node_is_named(argument)) add_builder(argument);
      });
    }
  });
  return builders;
}

// Cuts at the first dot, after leading dots are gone: "src/a.test.js" gives "a" and ".eslintrc.js"
// gives "eslintrc". A name made of dots alone gives "default". This names exports that have no
// name of their own.
std::string _module_stem(std::string_view path) {
  std::string_view name = file_name(path);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  name = name.substr(0, name.find('.'));
  if (name.empty()) return "default";
  return std::string(name);
}

bool _is_declaration_file(std::string_view path) {
  const std::string_view name = file_name(path);
  return name.ends_with(".d.ts") || name.ends_with(".d.mts") || name.ends_with(".d.cts");
}

// The module counts as CommonJS when none of its top-level statements is an import or an export,
// so a file with neither qualifies. `_module_owners` is built from `_named_exports`, and members
// are initialised in the order the class declares them, not the order written here, so that order
// must be kept.
JsDeclarations::JsDeclarations(SymbolCollector& symbols, TSNode root, std::string_view path)
    : Declarations(symbols, JS_HANDLERS(), JS_PASS_THROUGH),
      _named_exports(_js_named_exports(root, symbols.source)),
      _stem(_module_stem(path)),
      _commonjs_module(!first_child_where(root,
                                          [](TSNode statement) {
                                            const std::string_view type = node_type(statement);
                                            return type == "import_statement" || type == "export_statement";
                                          })
                            .has_value()),
      _module_owners(_module_method_owners(root, symbols.source, _named_exports)) {
  // Keyed by the id of the body node, which is unique within one tree; _owners_at looks a block up
  // by the same id. The map must not be filled from another tree.
  for (auto& [body, owners] : _module_builders(root, symbols.source)) _builder_owners.emplace(body.id, std::move(owners));
}

// The order of the tests decides who owns a node. Export statements come first, and inside an
// exported object everything else goes to _exported_property. CommonJS targets are tried before
// assigned methods, so `exports.m = ...` is an export and not a method of something called
// `exports`. A helper that answers false must have declared and scheduled nothing, since the node
// then goes on to the next test or to the base walk.
void JsDeclarations::_visit(TSNode node, const ScopeRef& scope) {
  const std::string_view type = node_type(node);
  if (type == "export_statement") {
    _export(node, scope);
  } else if (type == "ambient_declaration") {
    _ambient(node, scope);
  } else if (scope->role == Role::exports) {
    _exported_property(node, scope);
  } else if (_orphan_member(node, *scope)) {
    // The method is no symbol; the file's syntax error is reported by the engine.
    _enter(node, inside(scope));
  } else if (scope->role == Role::module && type == "assignment_expression" && _commonjs(node, scope)) {
    return;
  } else if (type == "assignment_expression" && _assigned_method(node, scope)) {
    return;
  } else if (type == "call_expression" && _defined_property(node, scope)) {
    return;
  } else {
    Declarations::_visit(node, scope);
  }
}

// Tells a method that error recovery left outside its broken class from one that belongs where it
// stands. It climbs to the nearest ERROR or boundary node, and whichever comes first decides.
bool JsDeclarations::_orphan_member(TSNode node, const Scope& scope) const {
  if (node_type(node) != "method_definition" || scope.role == Role::class_) return false;
  for (auto parent = _lineage.parent(node); parent; parent = _lineage.parent(*parent)) {
    const std::string_view type = node_type(*parent);
    if (type == "ERROR") return true;
    if (among(MEMBER_BOUNDARIES, type)) return false;
  }
  return false;
}

// A scope that is not exported hides whatever it holds. In a class, only privacy counts; an
// ambient scope exports all else it declares, and the keyword or an export list is asked last.
bool JsDeclarations::_exported(TSNode node, std::string_view name, const Scope& scope) {
  if (!scope.exported) return false;
  if (scope.role == Role::class_) return !_is_private_member(node, _symbols.source);
  if (scope.ambient || _names_a_module(node) || _has_export_keyword(node, _lineage)) return true;
  // An export list names the module's own declarations, never a namespace's.
  return scope.role == Role::module && _named_exports.contains(name);
}

void JsDeclarations::_export(TSNode statement, const ScopeRef& scope) {
  // Recorded so that the export keyword test can climb from the declaration.
  const std::vector<TSNode>& children = _lineage.children(statement);
  // `export const a = 1` is visited at once instead of being queued, with the scope unchanged;
  // _exported later finds the statement by climbing.
  if (const auto declaration = child_by_field(statement, "declaration")) {
    _visit(*declaration, scope);
    return;
  }
  const auto written = child_by_field(statement, "value");
  if (!written) return;  // export lists and re-exports: read elsewhere
  const std::optional<TSNode> value = _value(statement);
  const auto kind = _value_kind(value);
  // A default export that is neither function nor class, such as an object or a call, declares no
  // symbol itself, but functions inside it are still walked as local.
  if (!value || !kind) {
    push_named(_pending, children, inside(scope));
    return;
  }
  // A default export without a name takes the file's stem: in "src/button.js" it is called
  // "button".
  const std::string name = _name_field(*value, _symbols.source).value_or(_stem);
  // A value read through parentheses or `as` has no wrapper chain up to the statement,
  // so the statement is named as where its text and doc start.
  const bool wrapped = !ts_node_eq(*written, *value);
  _declare_value(*value, name, *kind, scope, wrapped ? std::optional<TSNode>(statement) : std::nullopt);
}

// `declare` in front of a declaration changes nothing about the scope, so the children are passed
// on in it. `declare global` gets a scope of its own for its block.
void JsDeclarations::_ambient(TSNode node, const ScopeRef& scope) {
  const std::vector<TSNode>& children = _lineage.children(node);
  const bool global =
      std::any_of(children.begin(), children.end(), [](TSNode child) { return node_type(child) == "global"; });
  if (!global) {
    push_named(_pending, children, scope);
    return;
  }
  // Keeps the enclosing FQN and depth, so names in a global block get no extra segment. The
  // ambient flag makes them exported, and the namespace role lets variables be declared.
  const ScopeRef global_scope = make_scope(
      {.fqn = scope->fqn, .role = Role::namespace_, .exported = true, .ambient = true, .depth = scope->depth});
  // Blocks are entered last first, so that their declarations come out in document order.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (node_type(*it) == "statement_block") _enter(*it, global_scope);
  }
}

// Handles an assignment to `module.exports` or to one of its members. False means it is some other
// assignment, and the caller then tries it as a method; true means it is dealt with, even if no
// symbol was made.
bool JsDeclarations::_commonjs(TSNode written, const ScopeRef& scope) {
  const std::string_view source = _symbols.source;
  const TSNode assignment = _commonjs_assignment(written, source);
  const auto target = _commonjs_target(child_by_field(assignment, "left"), source);
  const std::optional<TSNode> value = _assigned_value(assignment);
  if (!target || !value) return false;
  // Recorded so that the value's text and doc can be found from it.
  _lineage.children(written);
  std::optional<TSNode> statement;
  if (const auto parent = _lineage.parent(written); parent && node_type(*parent) == "expression_statement") {
    statement = parent;
  }
  const auto kind = _value_kind(value);
  // A name is declared where it stands, and _js_named_exports has already marked it exported;
  // `require(...)` passes on another module. A symbol here would be a second one for the same
  // thing.
  if (node_type(*value) == "identifier" || _is_require(*value, source)) return true;
  if (!target->empty()) {
    _declare_value(*value, *target, kind.value_or("constant"), scope, statement);
    // A value that declares nothing itself (a call) still holds declarations, as the
    // same value assigned to module.exports does.
    if (!kind) _enter(*value, inside(scope));
  } else if (node_type(*value) == "object") {
    // In `module.exports = { a() {}, b: 1 }` each property is an export. The exports role sends
    // the object's children to _exported_property, while the FQN and depth stay those of the
    // module.
    Scope exports = *scope;
    exports.role = Role::exports;
    _enter(*value, make_scope(std::move(exports)));
  } else if (kind) {
    // The same naming as a default export: the value's own name, or else the file's stem.
    const std::string name = _name_field(*value, source).value_or(_stem);
    _declare_value(*value, name, *kind, scope, statement);
  } else {
    _enter(*value, inside(scope));
  }
  return true;
}

// Takes methods and key-value pairs; a spread or a shorthand `{ a }` makes no symbol here, as the
// shorthand's declaration is the symbol.
void JsDeclarations::_exported_property(TSNode node, const ScopeRef& scope) {
  const std::string_view source = _symbols.source;
  const std::string_view type = node_type(node);
  if (type != "method_definition" && type != "pair") return;
  // Back to the module role, so the property is declared like a declaration at the top of the
  // file.
  Scope module_level = *scope;
  module_level.role = Role::module;
  const ScopeRef module_scope = make_scope(std::move(module_level));
  if (type == "method_definition") {
    // A method has no start node to pass, since its own text already begins with its name.
    if (const auto name = _name_field(node, source)) _declare_value(node, *name, "function", module_scope);
    return;
  }
  // Recorded so that the value's text and doc can be found from it.
  _lineage.children(node);
  const std::optional<TSNode> value = _value(node);
  const auto name = _name_text(child_by_field(node, "key"), source);
  if (!value || !name) return;
  if (node_type(*value) == "identifier" || _is_require(*value, source)) return;
  // The pair is passed as the start, so the text of `b: () => 1` begins at the key `b` and not at
  // the arrow function.
  _declare_value(*value, *name, _value_kind(value).value_or("constant"), module_scope, node);
}

// Declares a value that is exported through its position, so `exported` is fixed to true without
// asking _exported. `start` names an outer node where text and doc begin when the value itself
// starts too late, as in `exports.m = function () {...}`.
void JsDeclarations::_declare_value(TSNode value, std::string_view name, std::string_view kind, const ScopeRef& scope,
                                    std::optional<TSNode> start) {
  std::string signature = _symbols.signature(value, _body_start(value), start);
  const auto fqn =
      _symbols.add(*scope, value, name, kind, {.exported = true, .signature = std::move(signature), .start = start});
  // Other kinds stop here, and a caller that wants the inside of a constant walked must enter it
  // itself, as _commonjs does.
  if (kind != "function" && kind != "class") return;
  const auto body = child_by_field(value, "body");
  if (!body) return;
  // Members hang under the FQN that `add` returned, not under one rebuilt from `name`.
  _enter(*body, _member_scope(scope, fqn, kind == "class" ? Role::class_ : Role::local, /*exported=*/true,
                              /*ambient=*/false));
}

// Finds which names may own a method at this place, or nullptr when none may. At module level it
// is the module's set. In local scope the node must be a whole statement directly in a builder's
// body, two steps up; one inside a nested block finds nothing. The pointer leads into a member of
// this walk, so it is valid only as long as the walk.
const MethodOwners* JsDeclarations::_owners_at(TSNode node, const ScopeRef& scope) {
  if (scope->role == Role::module) return &_module_owners;
  if (scope->role != Role::local || _builder_owners.empty()) return nullptr;
  const auto statement = _lineage.parent(node);
  if (!statement || node_type(*statement) != "expression_statement") return nullptr;
  const auto block = _lineage.parent(*statement);
  if (!block) return nullptr;
  const auto found = _builder_owners.find(block->id);
  return found == _builder_owners.end() ? nullptr : &found->second;
}

// Declares `X.m = function () {...}` as a method of X when X is declared in this module or builder
// body. It covers prototypes, aliases and chains too. Each false before the first declaration
// leaves the assignment to the base walk.
bool JsDeclarations::_assigned_method(TSNode assignment, const ScopeRef& scope) {
  const std::string_view source = _symbols.source;
  const MethodOwners* owners = _owners_at(assignment, scope);
  if (owners == nullptr) return false;
  const auto left = child_by_field(assignment, "left");
  if (!left || node_type(*left) != "member_expression") return false;
  const auto property = child_by_field(*left, "property");
  std::optional<TSNode> object = child_by_field(*left, "object");
  if (!property || node_type(*property) != "property_identifier" || !object) return false;
  const std::string name = text_or_empty(*property, source);
  // `X.prototype.m` is a method of X as `X.m` is.
  if (node_type(*object) == "member_expression") {
    const auto prototype = child_by_field(*object, "property");
    // A longer path such as `a.b.m` is refused unless its middle part is `prototype`, because `b`
    // is not a name this file declares.
    if (!prototype || node_bytes(*prototype, source) != "prototype") return false;
    object = child_by_field(*object, "object");
    if (!object) return false;
  }
  const std::string_view object_type = node_type(*object);
  // `this` stands for the exports only at the top of a CommonJS module; inside a function, or in a
  // file with import or export statements, it does not count.
  const bool own_module = object_type == "this" && scope->role == Role::module && _commonjs_module;
  if (name.empty() || (object_type != "identifier" && !own_module)) return false;
  const std::string owner = own_module ? std::string() : text_or_empty(*object, source);
  // Keeps objects from elsewhere out: `window.go = function () {}` makes no symbol unless the file
  // itself declares `window`.
  if (!own_module && !owners->names.contains(owner)) return false;
  const std::optional<TSNode> value = _assigned_value(assignment);
  if (!value) return false;
  const bool function = _value_kind(value) == "function";
  // `X.m = helper` counts when `helper` is a function among the same owners, although the value is
  // just a name.
  const bool named_function = node_type(*value) == "identifier" && owners->functions.contains(node_bytes(*value, source));
  // `X.prototype.a = X.prototype.b` and `X.a = X.b`: `a` is another name of the method.
  const bool alias = !own_module && _owned_member(*value) == owner;
  if (!function && !named_function && !alias) return false;
  // Recorded so that the value's text and doc can be found from it.
  _lineage.children(assignment);
  std::optional<TSNode> statement;
  if (const auto parent = _lineage.parent(assignment); parent && node_type(*parent) == "expression_statement") {
    statement = parent;
  }
  if (own_module) {
    // `this` at the top of a CommonJS module is its exports: `this.m = ...` is `exports.m = ...`.
    if (function) _declare_value(*value, name, "function", scope, statement);
    // Another name or an alias assigned to `this.m` is no method here; false hands the assignment
    // to the base walk.
    return function;
  }
  // The body of a builder is local and so not exported as a scope; there the owner alone decides,
  // or a class returned by a factory would never show its methods.
  const bool exported = owners->exported.contains(owner) && (scope->exported || scope->role == Role::local);
  _declare_method(*value, owner, name, exported, scope, statement ? statement : std::optional<TSNode>(assignment));
  // `A.x = A.y = function () {...}`: each member the chain assigns is the method.
  std::optional<TSNode> inner = _value(assignment, "right");
  for (int step = 0; inner && node_type(*inner) == "assignment_expression" && step < MAX_CHAINED_ASSIGNMENTS; ++step) {
    const auto inner_left = child_by_field(*inner, "left");
    const auto inner_property = inner_left && node_type(*inner_left) == "member_expression"
                                    ? child_by_field(*inner_left, "property")
                                    : std::nullopt;
    // Only members of the same owner join in. In `A.x = B.y = f` the second target belongs to B
    // and is passed over.
    if (inner_property && node_type(*inner_property) == "property_identifier" &&
        _owned_member(*inner_left, /*any_member=*/true) == owner) {
      // The same owner scope as in _declare_method: with the prefix "src.app" and owner A, its FQN
      // is "src.app.A", one level deeper than the module.
      const ScopeRef owner_scope = make_scope({.fqn = scope->fqn + "." + owner,
                                               .role = Role::class_,
                                               .exported = exported,
                                               .ambient = false,
                                               .depth = scope->depth + 1});
      // The text starts at this inner assignment and ends before the body of the shared function,
      // which sits at the end of the chain.
      std::string signature = _symbols.signature(*inner, function ? _body_start(*value) : ts_node_end_byte(*value),
                                                 std::nullopt);
      // Adds the symbol without entering the body. _declare_method has already scheduled it, and a
      // second entry would declare its contents twice.
      _symbols.add(*owner_scope, *inner, text_or_empty(*inner_property, source), "method",
                   {.exported = exported, .signature = std::move(signature), .start = std::nullopt});
    }
    inner = _value(*inner, "right");
  }
  return true;
}

// The owner's name for `X.m` and `X.prototype.m`, here X, or "" for anything else. `any_member`
// waives the test of the property's node type, for callers that have made it themselves.
std::string JsDeclarations::_owned_member(TSNode member, bool any_member) const {
  const std::string_view source = _symbols.source;
  if (node_type(member) != "member_expression") return {};
  const auto property = child_by_field(member, "property");
  std::optional<TSNode> object = child_by_field(member, "object");
  if (!property || !object || (!any_member && node_type(*property) != "property_identifier")) return {};
  if (node_type(*object) == "member_expression") {
    const auto prototype = child_by_field(*object, "property");
    if (!prototype || node_bytes(*prototype, source) != "prototype") return {};
    object = child_by_field(*object, "object");
  }
  if (!object || node_type(*object) != "identifier") return {};
  return text_or_empty(*object, source);
}

// Declares the property of `Object.defineProperty(X, "name", {...})` as a method of X. False, for
// an unknown owner or a call of another shape, sends the call to the base walk with nothing
// scheduled.
bool JsDeclarations::_defined_property(TSNode call, const ScopeRef& scope) {
  const std::string_view source = _symbols.source;
  const auto function = child_by_field(call, "function");
  if (!function || node_bytes(*function, source) != "Object.defineProperty") return false;
  const MethodOwners* owners = _owners_at(call, scope);
  const auto arguments = child_by_field(call, "arguments");
  if (owners == nullptr || !arguments) return false;
  const std::vector<TSNode>& given = _lineage.children(*arguments);
  std::vector<TSNode> named;
  for (const TSNode argument : given) {
    if (ts_node_is_named(argument) && !is_comment(argument)) named.push_back(argument);
  }
  // Comments were left out of the count, so a note between the arguments does not spoil the match.
  if (named.size() != 3 || node_type(named[0]) != "identifier" || node_type(named[2]) != "object") return false;
  const std::string owner = text_or_empty(named[0], source);
  // Only a string literal gives a name that can be read from the text; a variable or a computed
  // key does not.
  const auto name = node_type(named[1]) == "string" ? _name_text(named[1], source) : std::nullopt;
  if (!owners->names.contains(owner) || !name) return false;
  // The getter is what reading the property runs; a value or a setter stands in without one.
  const std::vector<TSNode>& descriptor = _lineage.children(named[2]);
  std::optional<TSNode> chosen;
  std::optional<TSNode> chosen_value;
  // The outer loop sets the preference, whatever the order in the source: with `set` written above
  // `get`, the getter is still chosen.
  for (const std::string_view wanted : {"get", "value", "set"}) {
    for (const TSNode part : descriptor) {
      if (chosen || node_type(part) != "pair") continue;
      // Recorded before the choice, so that the climb from a chosen value reaches its pair and the
      // descriptor.
      _lineage.children(part);
      const auto key = _name_text(child_by_field(part, "key"), source);
      const std::optional<TSNode> value = _value(part);
      // The key alone is not enough: `value: 3` is no function, so the search goes on, and a
      // descriptor without a function pair makes no method.
      if (key == wanted && _value_kind(value) == "function") {
        chosen = part;
        chosen_value = value;
      }
    }
    if (chosen) break;
  }
  if (!chosen) return false;
  std::optional<TSNode> statement;
  if (const auto parent = _lineage.parent(call); parent && node_type(*parent) == "expression_statement") {
    statement = parent;
  }
  const bool exported = owners->exported.contains(owner) && (scope->exported || scope->role == Role::local);
  // The statement is the start when there is one, so a comment above the call can be found as the
  // doc; otherwise the call itself is.
  _declare_method(*chosen_value, owner, *name, exported, scope, statement ? statement : std::optional<TSNode>(call));
  // The rest of the descriptor (a setter beside the getter) holds locals.
  for (auto it = descriptor.rbegin(); it != descriptor.rend(); ++it) {
    // The chosen pair is left out because its function body is already scheduled; entering it
    // again would repeat its declarations.
    if (ts_node_is_named(*it) && !ts_node_eq(*it, *chosen)) _pending.emplace_back(*it, inside(scope));
  }
  return true;
}

// Declares a method under its owner even though it stands outside the owner's body. The class role
// and the owner's FQN place it beside the members written inside. Whether it is exported is the
// caller's decision, since the scope cannot tell.
void JsDeclarations::_declare_method(TSNode value, std::string_view owner, std::string_view name, bool exported,
                                     const ScopeRef& scope, std::optional<TSNode> start) {
  const ScopeRef owner_scope = make_scope({.fqn = scope->fqn + "." + std::string(owner),
                                           .role = Role::class_,
                                           .exported = exported,
                                           .ambient = false,
                                           .depth = scope->depth + 1});
  const bool function = _value_kind(value) == "function";
  // For an alias such as `X.a = X.b` there is no body to stop at, so the signature covers the
  // whole value and nothing is entered afterwards.
  std::string signature = _symbols.signature(value, function ? _body_start(value) : ts_node_end_byte(value), start);
  const auto fqn =
      _symbols.add(*owner_scope, value, name, "method", {.exported = exported, .signature = std::move(signature), .start = start});
  if (!function) return;
  const auto body = child_by_field(value, "body");
  if (!body) return;
  // Entered as local and not exported, so a function nested in the method does not inherit the
  // method's visibility.
  _enter(*body, _member_scope(owner_scope, fqn, Role::local, /*exported=*/false, /*ambient=*/false));
}

}  // namespace vantel_zorvane::parsing::detail

namespace vantel_zorvane::parsing {

// The walk serves one file and ends with this call, while what it declared stays in `symbols`. The
// tree behind `root` must stay alive as long as the collector's nodes are read.
void declare_js(detail::SymbolCollector& symbols, TSNode root, std::string_view path, const detail::ScopeRef& top_scope) {
  detail::JsDeclarations walk(symbols, root, path);
  walk.walk(root, top_scope);
}

}  // namespace vantel_zorvane::parsing
