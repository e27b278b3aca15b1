/*
 * Turns a parsed Python module into declared symbols by giving a generic tree walk its Python
 * rules. declare_python builds the walker, whose constructor first folds the module's `__all__`
 * changes into one optional set of names, and then runs it from the root. For a node type in the
 * handler table, the kind rule judges the node by the role of the enclosing scope, and an empty
 * answer means no symbol. The `__all__` set does not change after construction, and _exported
 * consults it beside the scope and the privacy convention. Unexpected tree shapes travel as empty
 * optionals, so callers must keep "none" apart from "present but empty".
 */
#include "vantel_zorvane/parsing/python_declarations.h"

#include <algorithm>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace detail {

namespace {

using models::SymbolKind;

bool among(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

bool is_comment(TSNode node) { return among(COMMENT_TYPES, node_type(node)); }

// The node's text as a name: none when it spans no bytes (a node the parser inserted)
// or is not UTF-8, so a broken tree never makes a rule throw.
std::optional<std::string> name_text(TSNode node, std::string_view source) {
  const std::string_view bytes = node_bytes(node, source);
  if (bytes.empty() || !utils::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// The named children, read through a tree cursor.
std::vector<TSNode> named_children_of(TSNode node) {
  // Copying the nodes into a vector lets callers return from the middle of their loops, which a
  // callback passed to for_each_child cannot do for them.
  std::vector<TSNode> named;
  for_each_child(node, [&named](TSNode child) {
    if (ts_node_is_named(child)) named.push_back(child);
  });
  return named;
}

// Python's str.isupper of the name's first character.
bool starts_upper(std::string_view name) {
  if (name.empty()) return false;
  // Cuts a whole code point, not a byte, so a name starting with a non-ASCII capital such as "É"
  // is judged by that letter.
  return utils::isupper(utils::cut_code_points(name, 1));
}

// Takes the set by value so that its storage can be moved through; an absent set counts as empty,
// and a name listed twice is kept once.
PythonNameSet united(std::optional<PythonNameSet> names, const std::vector<std::string>& listed) {
  PythonNameSet out = names ? std::move(*names) : PythonNameSet{};
  out.insert(listed.begin(), listed.end());
  return out;
}

}  // namespace

const HandlerRegistry& PYTHON_HANDLERS() {
  static const HandlerRegistry registry = [] {
    HandlerRegistry handlers;
    // The role given to _body_members is what the kind rules later read as scope.role:
    // Role::class_ turns a nested function into a method, and Role::local silences assignments and
    // aliases.
    handlers.insert_or_assign("class_definition",
                              Handler{.kind = _anywhere(SymbolKind::class_), .members = _body_members(Role::class_)});
    handlers.insert_or_assign("function_definition",
                              Handler{.kind = _python_function_kind, .members = _body_members(Role::local)});
    handlers.insert_or_assign("assignment", Handler{.kind = _python_assignment_kind, .name = _python_assignment_name});
    handlers.insert_or_assign("type_alias_statement", Handler{.kind = _python_alias_kind, .name = _python_alias_name});
    return handlers;
  }();
  return registry;
}

bool _is_dunder(std::string_view name) {
  // The length test keeps names made of too few underscores out: "____" has four characters and
  // fails, "__x__" has five and passes. Counting code points keeps the limit the same for
  // non-ASCII names.
  return utils::code_point_length(name) > 4 && name.starts_with("__") && name.ends_with("__");
}

bool _is_private_python_name(std::string_view name) { return name.starts_with("_") && !_is_dunder(name); }

std::optional<std::string> _python_assignment_name(TSNode node, std::string_view source) {
  const auto left = child_by_field(node, "left");
  if (!left || node_type(*left) != "identifier") return std::nullopt;
  return name_text(*left, source);
}

bool _is_python_type_factory(std::optional<TSNode> value, std::string_view source) {
  if (!value || node_type(*value) != "call") return false;
  const auto function = child_by_field(*value, "function");
  if (!function) return false;
  std::string_view callee = node_bytes(*function, source);
  // For `typing.NewType` the last dot is at index 6, so seven bytes go and "NewType" is compared;
  // a callee without a dot is compared whole.
  if (const auto dot = callee.rfind('.'); dot != std::string_view::npos) callee.remove_prefix(dot + 1);
  return among(PYTHON_TYPE_FACTORIES, callee);
}

bool _is_python_type_expression(std::optional<TSNode> value) {
  // A union nests to the left once per member, so its depth is the input's to choose.
  std::vector<std::optional<TSNode>> pending{value};
  while (!pending.empty()) {
    const std::optional<TSNode> node = pending.back();
    pending.pop_back();
    // Only the value passed in can be empty here, since the sides pushed below have already been
    // checked.
    if (!node) return false;
    const std::string_view type = node_type(*node);
    // Only what stands before the bracket is checked, not what is inside it.
    if (type == "subscript") {
      const auto subscripted = child_by_field(*node, "value");
      if (!subscripted) return false;
      const std::string_view subscripted_type = node_type(*subscripted);
      if (subscripted_type != "identifier" && subscripted_type != "attribute") return false;
      continue;
    }
    const auto op = type == "binary_operator" ? child_by_field(*node, "operator") : std::nullopt;
    if (!op || node_type(*op) != "|") return false;
    const auto left = child_by_field(*node, "left");
    const auto right = child_by_field(*node, "right");
    if (!left || !right) return false;
    for (const TSNode side : {*left, *right}) {
      const std::string_view side_type = node_type(side);
      // Plain names and `None` are accepted here and not pushed, because the loop would reject
      // them as whole values: `Base` alone is no type expression, but `Base | None` is. For `int |
      // None | list[str]` both sides of the outer union are pushed; the subscript passes, then
      // `int | None` adds nothing, and the emptied stack means true.
      if (side_type != "identifier" && side_type != "attribute" && side_type != "none") pending.emplace_back(side);
    }
  }
  return true;
}

std::optional<std::string_view> _python_function_kind(TSNode, const Scope& scope, const Lineage&, std::string_view) {
  // Only the nearest scope counts, so a function nested in a method's body is a "function".
  return scope.role == Role::class_ ? SymbolKind::method : SymbolKind::function;
}

std::optional<std::string_view> _python_assignment_kind(TSNode node, const Scope& scope, const Lineage&,
                                                        std::string_view source) {
  if (scope.role == Role::local) return std::nullopt;
  const auto name = _python_assignment_name(node, source);
  if (!name || _is_dunder(*name)) return std::nullopt;
  const auto annotation = child_by_field(node, "type");
  // A suffix test on the annotation's text, so `TypeAlias` and `typing.TypeAlias` both match.
  if (annotation && node_bytes(*annotation, source).ends_with("TypeAlias")) return SymbolKind::type;
  const auto value = child_by_field(node, "right");
  // Must come before the constant test, so that `T = TypeVar("T")` is a type whatever
  // _is_constant_name says of `T`.
  if (_is_python_type_factory(value, source)) return SymbolKind::type;
  if (_is_constant_name(*name)) return SymbolKind::constant;
  if (starts_upper(*name) && _is_python_type_expression(value)) return SymbolKind::type;
  if (scope.role == Role::class_) return SymbolKind::variable;
  // Needs no value: a bare `timeout: int` at module level is declared too.
  if (annotation) return SymbolKind::constant;
  // A module-level name bound to what a call, an attribute or another name gives may be a
  // callable (`handler = functools.partial(f, 1)`, `Pair = namedtuple(...)`, `X = Base`):
  // its calls need a declaration to bind to. A literal never is one.
  if (value && among(PYTHON_CALLABLE_VALUES, node_type(*value))) return SymbolKind::variable;
  return std::nullopt;
}

std::optional<std::string_view> _python_alias_kind(TSNode, const Scope& scope, const Lineage&, std::string_view) {
  if (scope.role == Role::local) return std::nullopt;
  return SymbolKind::type;
}

std::optional<std::string> _python_alias_name(TSNode node, std::string_view source) {
  // Goes down through first named children until an identifier turns up; for `Pair[T]` that is
  // `Pair`, and the parameter is never reached.
  std::optional<TSNode> current = child_by_field(node, "left");
  while (current && node_type(*current) != "identifier") current = first_named_child(*current);
  if (!current) return std::nullopt;
  return name_text(*current, source);
}

std::optional<std::string> _python_string(TSNode node, std::string_view source) {
  if (node_type(node) != "string") return std::nullopt;
  std::string value;
  bool interpolated = false;
  for_each_child(node, [&](TSNode child) {
    const std::string_view type = node_type(child);
    if (type == "interpolation") interpolated = true;
    // The raw bytes: an entry of `__all__` is only ever compared with declared names.
    if (type == "string_content") value += node_bytes(child, source);
  });
  // Checked after the children are read because the callback can only set a flag. A literal
  // without content, `""`, gives an empty string and not none.
  if (interpolated) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> _python_strings(std::optional<TSNode> node, std::string_view source) {
  if (!node) return std::nullopt;
  const std::string_view type = node_type(*node);
  if (type != "list" && type != "tuple") return std::nullopt;
  std::vector<std::string> values;
  for (const TSNode child : named_children_of(*node)) {
    if (is_comment(child)) continue;
    auto value = _python_string(child, source);
    // One unreadable entry rejects the whole list: `["a", NAME]` gives none, not a list holding
    // just "a".
    if (!value) return std::nullopt;
    values.push_back(std::move(*value));
  }
  return values;
}

// The pair has three readings: false hands the names back untouched, true with a set gives the new
// state, and true with none means `__all__` changed in a way that cannot be followed. The names
// are moved in, so the caller must take them back from the result.
std::pair<bool, std::optional<PythonNameSet>> _python_all_change(TSNode expression,
                                                                 std::optional<PythonNameSet> names,
                                                                 std::string_view source) {
  const std::string_view type = node_type(expression);
  if (type == "assignment" || type == "augmented_assignment") {
    const auto left = child_by_field(expression, "left");
    if (!left || node_bytes(*left, source) != "__all__") return {false, std::move(names)};
    const auto listed = _python_strings(child_by_field(expression, "right"), source);
    // Also reached by a bare annotation such as `__all__: list[str]`, which has no right side.
    if (!listed) return {true, std::nullopt};
    if (type == "assignment") return {true, PythonNameSet(listed->begin(), listed->end())};
    const auto op = child_by_field(expression, "operator");
    if (op && node_bytes(*op, source) == "+=") return {true, united(std::move(names), *listed)};
    return {true, std::nullopt};
  }
  if (type != "call") return {false, std::move(names)};
  const auto function = child_by_field(expression, "function");
  if (!function || node_type(*function) != "attribute") return {false, std::move(names)};
  const auto object = child_by_field(*function, "object");
  if (!object || node_bytes(*object, source) != "__all__") return {false, std::move(names)};

  std::vector<TSNode> arguments;
  if (const auto argument_list = child_by_field(expression, "arguments")) {
    for (const TSNode argument : named_children_of(*argument_list)) {
      if (!is_comment(argument)) arguments.push_back(argument);
    }
  }
  const auto method = child_by_field(*function, "attribute");
  const std::string_view method_name = method ? node_bytes(*method, source) : std::string_view();
  std::optional<std::vector<std::string>> listed;
  if (arguments.size() == 1 && method_name == "append") {
    if (auto value = _python_string(arguments.front(), source)) listed = std::vector<std::string>{std::move(*value)};
  } else if (arguments.size() == 1 && method_name == "extend") {
    listed = _python_strings(arguments.front(), source);
  }
  // Any other method called on `__all__`, such as `remove`, or a wrong number of arguments ends
  // here as unreadable.
  if (!listed) return {true, std::nullopt};
  return {true, united(std::move(names), *listed)};
}

std::optional<PythonNameSet> _python_all(TSNode root, std::string_view source) {
  std::optional<PythonNameSet> names;
  for (const TSNode statement : named_children_of(root)) {
    if (node_type(statement) != "expression_statement") continue;
    for (const TSNode expression : named_children_of(statement)) {
      // `__all__ = ["a"]` followed by `__all__ += ["b"]` goes from none to {a} to {a, b}. A later
      // readable assignment does not repair an unreadable change, because the loop has already
      // returned.
      auto [touched, after] = _python_all_change(expression, std::move(names), source);
      // One change that cannot be read leaves the whole list unknown.
      if (touched && !after) return std::nullopt;
      // Needed even when nothing was touched, since the set was moved into the call.
      names = std::move(after);
    }
  }
  return names;
}

// `root` must come from parsing symbols.source, because names are cut out of that text by the
// nodes' positions.
PythonDeclarations::PythonDeclarations(SymbolCollector& symbols, TSNode root)
    : Declarations(symbols, PYTHON_HANDLERS(), PYTHON_PASS_THROUGH), _all(_python_all(root, symbols.source)) {}

bool PythonDeclarations::_exported(TSNode, std::string_view name, const Scope& scope) {
  if (!scope.exported) return false;
  // A class's members are never compared with `__all__`: only the module's own names.
  if (scope.role == Role::module && _all) return _all->contains(name);
  return !_is_private_python_name(name);
}

}  // namespace detail

void declare_python(detail::SymbolCollector& symbols, TSNode root, const detail::ScopeRef& top_scope) {
  detail::PythonDeclarations walk(symbols, root);
  walk.walk(root, top_scope);
}

}  // namespace vantel_zorvane::parsing
