// The node-type sets and expression readers of the TypeScript/JavaScript reference walk.
#include <algorithm>
#include <array>
#include <span>

#include "vantel_zorvane/parsing/js_walk.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing::detail {
namespace {

// Compares whole strings, case included, by a linear scan; the largest set below has ten entries.
// N is deduced from the set passed in.
template <std::size_t N>
bool member_of(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

// Signatures and abstract methods count as functions here although they have no body, so code that
// takes a node from this set must not assume one.
constexpr std::array<std::string_view, 10> JS_FUNCTIONS = {
    "function_declaration", "generator_function_declaration", "function_expression", "function",
    "generator_function",   "arrow_function",                 "method_definition",   "function_signature",
    "method_signature",     "abstract_method_signature"};
constexpr std::array<std::string_view, 3> JS_CLASSES = {"class_declaration", "abstract_class_declaration", "class"};
constexpr std::array<std::string_view, 3> JS_TYPE_DECLARATIONS = {"interface_declaration", "type_alias_declaration",
                                                                  "enum_declaration"};
constexpr std::array<std::string_view, 2> JS_VARIABLES = {"variable_declaration", "lexical_declaration"};
constexpr std::array<std::string_view, 4> JS_VALUE_HOLDERS = {"arguments", "array", "jsx_expression",
                                                              "return_statement"};
constexpr std::array<std::string_view, 4> JS_DEFAULTED = {"required_parameter", "optional_parameter",
                                                          "assignment_pattern", "object_assignment_pattern"};
// js_unwrap replaces a node of these types by its first named child, so a type added here must
// keep the inner expression in that place. `(x as T)!` is peeled as non_null_expression,
// parenthesized_expression, as_expression, and leaves `x`.
constexpr std::array<std::string_view, 4> JS_WRAPPERS = {"as_expression", "satisfies_expression",
                                                         "non_null_expression", "parenthesized_expression"};
constexpr std::array<std::string_view, 3> JS_CHOICE_OPERATORS = {"??", "||", "&&"};
// Generic types a for-of loop walks element by element, each element of the one argument.
constexpr std::array<std::string_view, 6> JS_ELEMENT_HOLDERS = {"Array",    "ReadonlyArray", "Set",
                                                                "ReadonlySet", "Iterable",   "IterableIterator"};

// The utility types whose values have the members of their first type argument.
constexpr std::array<std::string_view, 5> JS_SAME_MEMBER_TYPES = {"Partial", "Required", "Readonly", "NonNullable",
                                                                   "NoInfer"};

// (type, method, result): runtime methods whose result is again a value of the runtime.
struct RuntimeResult {
  // In the static table this is the name of the global that is called on, such as `JSON`, not the
  // type of a value.
  std::string_view type;
  std::string_view method;
  // Spelled the way js_type_name and js_literal_type spell the runtime's types, so one result can
  // be the type of the next lookup: `s.trim().split(",")` goes from string to string to Array.
  std::string_view result;
};
// Methods that hand out a held value, such as `pop`, `find` or a Map's `get`, have no row, because
// the container's name alone does not tell their type. `match` and `exec` can give null at run
// time; their rows name the result of a successful match.
constexpr RuntimeResult JS_RUNTIME_RESULTS[] = {
    {"string", "charAt", "string"},       {"string", "concat", "string"},
    {"string", "normalize", "string"},    {"string", "padEnd", "string"},
    {"string", "padStart", "string"},     {"string", "repeat", "string"},
    {"string", "replace", "string"},      {"string", "replaceAll", "string"},
    {"string", "slice", "string"},        {"string", "substring", "string"},
    {"string", "substr", "string"},       {"string", "toLowerCase", "string"},
    {"string", "toUpperCase", "string"},  {"string", "toLocaleLowerCase", "string"},
    {"string", "toLocaleUpperCase", "string"}, {"string", "trim", "string"},
    {"string", "trimEnd", "string"},      {"string", "trimStart", "string"},
    {"string", "toString", "string"},     {"string", "split", "Array"},
    {"string", "match", "Array"},         {"string", "indexOf", "number"},
    {"string", "charCodeAt", "number"},   {"string", "localeCompare", "number"},
    {"number", "toFixed", "string"},      {"number", "toPrecision", "string"},
    {"number", "toExponential", "string"}, {"number", "toString", "string"},
    {"Array", "concat", "Array"},         {"Array", "filter", "Array"},
    {"Array", "flat", "Array"},           {"Array", "flatMap", "Array"},
    {"Array", "map", "Array"},            {"Array", "reverse", "Array"},
    {"Array", "slice", "Array"},          {"Array", "sort", "Array"},
    {"Array", "splice", "Array"},         {"Array", "toReversed", "Array"},
    {"Array", "toSorted", "Array"},       {"Array", "toSpliced", "Array"},
    {"Array", "join", "string"},          {"Array", "indexOf", "number"},
    {"Array", "push", "number"},          {"Array", "keys", "IterableIterator"},
    {"Array", "entries", "IterableIterator"}, {"Array", "values", "IterableIterator"},
    {"Promise", "then", "Promise"},       {"Promise", "catch", "Promise"},
    {"Promise", "finally", "Promise"},    {"Map", "set", "Map"},
    {"Map", "keys", "IterableIterator"},  {"Map", "values", "IterableIterator"},
    {"Map", "entries", "IterableIterator"}, {"Set", "add", "Set"},
    {"Set", "union", "Set"},              {"Set", "intersection", "Set"},
    {"Set", "difference", "Set"},         {"Set", "values", "IterableIterator"},
    {"RegExp", "exec", "Array"},          {"Date", "toISOString", "string"},
    {"Date", "getTime", "number"},        {"Date", "toString", "string"},
};

// (global, method, result): static methods of the runtime's globals.
constexpr RuntimeResult JS_RUNTIME_STATIC_RESULTS[] = {
    {"Promise", "all", "Promise"},        {"Promise", "allSettled", "Promise"},
    {"Promise", "any", "Promise"},        {"Promise", "race", "Promise"},
    {"Promise", "reject", "Promise"},     {"Promise", "resolve", "Promise"},
    {"Promise", "withResolvers", "Object"}, {"Object", "keys", "Array"},
    {"Object", "values", "Array"},        {"Object", "entries", "Array"},
    {"Object", "getOwnPropertyNames", "Array"}, {"Array", "from", "Array"},
    {"Array", "of", "Array"},             {"JSON", "stringify", "string"},
    {"String", "fromCharCode", "string"}, {"Number", "parseFloat", "number"},
    {"Number", "parseInt", "number"},     {"Date", "now", "number"},
};

std::optional<std::string> runtime_lookup(std::span<const RuntimeResult> table, std::string_view type,
                                          std::string_view method) {
  // The readonly forms have the members of the plain ones.
  if (type == "ReadonlyArray") type = "Array";
  // Renaming before the search lets both forms share one set of rows. The result is then the plain
  // name too: ReadonlySet with `union` gives Set.
  if (type == "ReadonlyMap") type = "Map";
  if (type == "ReadonlySet") type = "Set";
  // The first matching row wins, so a second row for the same type and method would have no
  // effect.
  for (const auto& row : table) {
    if (row.type == type && row.method == method) return std::string(row.result);
  }
  // A pair without a row is an ordinary outcome, meaning that the result type is not known, and
  // not an error.
  return std::nullopt;
}

// Leaves out anonymous nodes, the punctuation and keywords of the grammar, so that callers can
// count and read the children without stepping over commas and brackets.
std::vector<TSNode> named_children(TSNode node) {
  std::vector<TSNode> out;
  for_each_child(node, [&out](TSNode child) {
    if (ts_node_is_named(child)) out.push_back(child);
  });
  return out;
}

}  // namespace

bool in_js_functions(std::string_view type) { return member_of(JS_FUNCTIONS, type); }
bool in_js_classes(std::string_view type) { return member_of(JS_CLASSES, type); }
// Narrower than in_js_functions: function expressions, arrow functions, methods and signatures
// give false, while whatever in_js_classes accepts passes.
bool in_js_def_statements(std::string_view type) {
  return in_js_classes(type) || type == "function_declaration" || type == "generator_function_declaration";
}
bool in_js_type_declarations(std::string_view type) { return member_of(JS_TYPE_DECLARATIONS, type); }
bool in_js_variables(std::string_view type) { return member_of(JS_VARIABLES, type); }
bool in_js_value_holders(std::string_view type) { return member_of(JS_VALUE_HOLDERS, type); }
bool in_js_defaulted(std::string_view type) { return member_of(JS_DEFAULTED, type); }
bool in_js_wrappers(std::string_view type) { return member_of(JS_WRAPPERS, type); }
bool in_js_choice_operators(std::string_view op) { return member_of(JS_CHOICE_OPERATORS, op); }

std::optional<std::string> js_operator(TSNode node, std::string_view source) {
  const auto op = child_by_field(node, "operator");
  if (!op) return std::nullopt;
  return _text(op, source);
}

// Peels one layer per round until a node of another type is left, so `(await load())!` gives the
// call `load()`. The await is dropped as well, and a caller that must tell a promise from its
// value has to look before calling this. None comes back for none, or when a wrapper has no named
// child.
std::optional<TSNode> js_unwrap(std::optional<TSNode> node) {
  while (node && (in_js_wrappers(node_type(*node)) || node_type(*node) == "await_expression")) {
    node = first_named_child(*node);
  }
  return node;
}

// Collects the names a pattern binds, not the other identifiers in it: `{a: b = c, ...d}` adds b
// and d, since a is a property key and c a default value. Node types not listed below, such as a
// member expression used as a target, add nothing.
void js_pattern_names(std::optional<TSNode> pattern, std::string_view source, NameSet& into) {
  if (!pattern) return;
  // An explicit work list takes the place of recursion, so deeply nested patterns do not deepen
  // the call stack. The last child is visited first, which means names do not arrive in source
  // order.
  std::vector<TSNode> work{*pattern};
  while (!work.empty()) {
    // Copied, not referenced: the pop and the pushes below would leave a reference into the vector
    // dangling.
    const TSNode node = work.back();
    work.pop_back();
    const std::string_view type = node_type(node);
    if (type == "identifier" || type == "shorthand_property_identifier_pattern") {
      into.insert(_text(node, source));
    } else if (type == "pair_pattern") {
      // The key only selects the property to read; the name, or a further nested pattern, stands
      // on the value side.
      if (auto value = child_by_field(node, "value")) work.push_back(*value);
    } else if (type == "assignment_pattern" || type == "object_assignment_pattern") {
      // The right side is the default expression, whose identifiers are uses and not bindings.
      if (auto left = child_by_field(node, "left")) work.push_back(*left);
    } else if (type == "object_pattern" || type == "array_pattern" || type == "rest_pattern") {
      for (const TSNode child : named_children(node)) work.push_back(child);
    }
  }
}

namespace {

// The one member of a union that is neither null nor undefined (`Repo | undefined`), or
// none.
std::optional<TSNode> js_only_member(TSNode union_type, std::string_view source) {
  // `Repo | null | undefined` parses as one union inside another. The outer round then leaves the
  // inner union, and the loops in js_type_name and js_element_type come back here with it until
  // `Repo` is left.
  std::optional<TSNode> only;
  for (const TSNode child : named_children(union_type)) {
    const std::string text = _text(child, source);
    if (text == "null" || text == "undefined") continue;
    // A second real member makes the type ambiguous, so `A | B` gives none and not the first of
    // the two.
    if (only) return std::nullopt;
    only = child;
  }
  return only;
}

}  // namespace

// Each round either answers or moves `current` one layer inwards. `Readonly<Repo> | undefined`
// goes from the annotation to the union, to the generic type, to its argument, and ends as `Repo`.
// Object, function and literal types reach the last branch and give none.
std::optional<std::string> js_type_name(std::optional<TSNode> annotation, std::string_view source) {
  std::optional<TSNode> current = annotation;
  while (current) {
    const std::string_view type = node_type(*current);
    if (type == "type_annotation" || type == "readonly_type") {
      current = first_named_child(*current);
    } else if (type == "type_identifier") {
      return _text(current, source);
    } else if (type == "array_type" || type == "tuple_type") {
      return std::string("Array");  // `T[]`, `[A, B]`: the runtime's arrays
    } else if (type == "predefined_type") {
      // string, number, ...: values of the runtime's own types; any and unknown tell nothing.
      auto name = _text(current, source);
      // These predefined names are refused because no member can be looked up on them; the others
      // are returned as written and can serve as a type in js_runtime_result.
      if (name == "any" || name == "unknown" || name == "never" || name == "void") return std::nullopt;
      return name;
    } else if (type == "generic_type" && member_of(JS_SAME_MEMBER_TYPES, _text(child_by_field(*current, "name"),
                                                                                source))) {
      // This branch has to stand before the plain generic one below, which would answer `Partial`
      // for `Partial<Repo>`. Without type arguments `current` becomes none and the loop ends
      // without a name.
      const auto arguments = child_by_field(*current, "type_arguments");
      current = arguments ? first_named_child(*arguments) : std::nullopt;
    } else if (type == "nested_type_identifier") {
      // `ns.Type`: the whole path, which the binder follows through what ns names.
      std::string path;
      // White space is legal around the dot, so `ns . Type` and `ns.Type` have to come out as the
      // same path.
      for (const char c : _text(current, source)) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') path.push_back(c);
      }
      return path;
    } else if (type == "generic_type") {
      // The arguments are dropped: `Map<string, Repo>` gives `Map`. The name goes through the loop
      // again because it can itself be a path, as in `ns.Box<T>`, which gives `ns.Box`.
      current = child_by_field(*current, "name");
    } else if (type == "union_type") {
      current = js_only_member(*current, source);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Opens the container, where js_type_name would name it: `readonly Repo[]` gives `Repo` here and
// `Array` there. The element itself is read by js_type_name, so `string[][]` gives `Array` and
// `Set<Repo | null>` gives `Repo`. Tuples give none, as their elements may differ in type.
std::optional<std::string> js_element_type(std::optional<TSNode> annotation, std::string_view source) {
  std::optional<TSNode> current = annotation;
  while (current) {
    const std::string_view type = node_type(*current);
    if (type == "type_annotation" || type == "readonly_type") {
      current = first_named_child(*current);
    } else if (type == "array_type") {
      return js_type_name(first_named_child(*current), source);
    } else if (type == "generic_type") {
      const std::string name = _text(child_by_field(*current, "name"), source);
      const auto arguments = child_by_field(*current, "type_arguments");
      // A Map is not among the holders, since looping over one yields key and value pairs and
      // neither argument is the element type.
      if (!arguments || !member_of(JS_ELEMENT_HOLDERS, name)) return std::nullopt;
      const auto held = named_children(*arguments);
      // With more than one argument it is not clear which one is the element, so nothing is
      // guessed.
      if (held.size() != 1) return std::nullopt;
      return js_type_name(held.front(), source);
    } else if (type == "union_type") {
      current = js_only_member(*current, source);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Wrappers are peeled first, so `(new Repo() as Base)` gives `Repo`, the class built and not the
// one asserted. Constructors that are neither a name nor a member access give none.
std::optional<std::string> js_constructed(std::optional<TSNode> value, std::string_view source) {
  const auto node = js_unwrap(value);
  if (!node || node_type(*node) != "new_expression") return std::nullopt;
  const auto constructor = child_by_field(*node, "constructor");
  if (!constructor) return std::nullopt;
  if (node_type(*constructor) == "identifier") return _text(constructor, source);
  // Just the last part is kept: `new ns.Repo()` gives `Repo`. js_names_nested_type reports this
  // case, so that the lost qualifier can be taken into account.
  if (node_type(*constructor) == "member_expression") return _text(child_by_field(*constructor, "property"), source);
  return std::nullopt;
}

// Gives a class name for `new`, and for a call the callee's dotted path with RETURNED appended:
// `await api.repos.open()` becomes `api.repos.open` plus that suffix. A result with the suffix
// names a function whose return type is still to be found, so it must not be used as a type name.
std::optional<std::string> js_value_type(std::optional<TSNode> value, std::string_view source) {
  if (auto constructed = js_constructed(value, source)) return constructed;
  const auto node = js_unwrap(value);
  if (!node || node_type(*node) != "call_expression") return std::nullopt;
  const auto function = child_by_field(*node, "function");
  if (!function) return std::nullopt;
  if (node_type(*function) == "identifier") return _text(function, source) + std::string(RETURNED);
  // A callee whose path does not start at a plain identifier, such as `this.open()` or
  // `make().open()`, has no path and leaves the type unknown.
  const auto path = js_path(function, source);
  if (!path) return std::nullopt;
  std::string joined;
  for (const auto& part : *path) joined += (joined.empty() ? "" : ".") + part;
  return joined + std::string(RETURNED);
}

// An annotation that is present settles the answer alone; the value counts only without one.
// `const r: Repo = new ns.Repo()` is therefore false, while `const r = new ns.Repo()` is true.
bool js_names_nested_type(std::optional<TSNode> annotation, std::optional<TSNode> value) {
  std::optional<TSNode> current = annotation;
  while (current && node_type(*current) == "type_annotation") current = first_named_child(*current);
  // The qualifier of `ns.Box<T>` sits in the name below the generic node, so that name is what has
  // to be tested.
  if (current && node_type(*current) == "generic_type") current = child_by_field(*current, "name");
  if (current) return node_type(*current) == "nested_type_identifier";
  const auto made = js_unwrap(value);
  if (!made || node_type(*made) != "new_expression") return false;
  const auto constructor = child_by_field(*made, "constructor");
  return constructor && node_type(*constructor) == "member_expression";
}

// The names match the type column of JS_RUNTIME_RESULTS, so `"a,b".split(",")` can be looked up as
// string and `split`. The node is not unwrapped here: a parenthesized literal gives none unless
// the caller has called js_unwrap.
std::optional<std::string> js_literal_type(TSNode node) {
  const std::string_view type = node_type(node);
  if (type == "string" || type == "template_string") return std::string("string");
  if (type == "number") return std::string("number");
  if (type == "array") return std::string("Array");
  if (type == "regex") return std::string("RegExp");
  return std::nullopt;
}

std::optional<std::string> js_runtime_result(std::string_view type, std::string_view method) {
  return runtime_lookup(JS_RUNTIME_RESULTS, type, method);
}

// Goes by the spelling of `object` alone. Whether `Promise` in the source really is the global,
// and not a local name that hides it, has to be settled by the caller.
std::optional<std::string> js_runtime_static_result(std::string_view object, std::string_view method) {
  return runtime_lookup(JS_RUNTIME_STATIC_RESULTS, object, method);
}

// The outermost member expression holds the last name, so `a.b.c` is gathered as c, b, a and
// reversed at the end. A path that is returned has at least one part.
std::optional<std::vector<std::string>> js_path(std::optional<TSNode> node, std::string_view source) {
  std::vector<std::string> parts;
  std::optional<TSNode> current = node;
  while (current && node_type(*current) == "member_expression") {
    parts.push_back(_text(child_by_field(*current, "property"), source));
    current = child_by_field(*current, "object");
  }
  // The chain must end at an identifier; one that starts at `this`, a call or an index has no
  // fixed name to begin from and gives none as a whole, not a partial path.
  if (!current || node_type(*current) != "identifier") return std::nullopt;
  parts.push_back(_text(current, source));
  std::reverse(parts.begin(), parts.end());
  return parts;
}

// Template strings give none, as their text may depend on run-time values. An empty literal has no
// fragment and gives an empty string, which callers have to tell apart from none.
std::optional<std::string> js_string(std::optional<TSNode> node, std::string_view source) {
  if (!node || node_type(*node) != "string") return std::nullopt;
  std::string value;
  for (const TSNode child : named_children(*node)) {
    if (node_type(child) == "string_fragment") value += _text(child, source);
  }
  return value;
}

// Reads the module named by `require("./a")` or `import("./a")`, with `await` and the other
// wrappers peeled off. A computed argument, as in `require(name)`, gives none because js_string
// accepts literals alone.
std::optional<std::string> js_required(std::optional<TSNode> value, std::string_view source) {
  const auto node = js_unwrap(value);
  if (!node || node_type(*node) != "call_expression") return std::nullopt;
  const auto function = child_by_field(*node, "function");
  if (!function) return std::nullopt;
  // A dynamic import has a node of its own type as callee, so it is recognised by type and
  // `require` by its text. `loader.require` fails this test because the whole callee is compared.
  if (node_type(*function) != "import" && _text(function, source) != "require") return std::nullopt;
  const auto arguments = child_by_field(*node, "arguments");
  if (!arguments) return std::nullopt;
  return js_string(first_named_child(*arguments), source);
}

}  // namespace vantel_zorvane::parsing::detail
