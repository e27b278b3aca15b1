// The scope-free readers of one Python expression: what a target binds, what an
// annotation or a value names. Each loops over the nodes it descends into.
#include <algorithm>

#include "vantel_zorvane/parsing/python_walk.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/runtime_names.h"

namespace vantel_zorvane::parsing::detail {
namespace {

// Node types that only group other targets. An attribute or subscript target such as `self.x` or
// `a[0]` is in neither this list nor the identifier case, so it binds no name.
constexpr std::array<std::string_view, 8> kTargetContainers = {
    "pattern_list", "tuple_pattern", "list_pattern", "list_splat_pattern", "as_pattern_target",
    "parenthesized_expression", "tuple", "list"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& set, std::string_view type) {
  return std::find(set.begin(), set.end(), type) != set.end();
}

// The builtin classes whose subscript (`dict[str, int]`) is still that class.
constexpr std::array<std::string_view, 5> kPyBuiltinContainers = {"list", "dict", "set", "frozenset", "tuple"};

// Literal node type -> the builtin class of its value.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kPyLiteralTypes = {{
    {"string", "str"},
    {"concatenated_string", "str"},
    {"integer", "int"},
    {"float", "float"},
    {"true", "bool"},
    {"false", "bool"},
    {"list", "list"},
    {"list_comprehension", "list"},
    {"dictionary", "dict"},
    {"dictionary_comprehension", "dict"},
    {"set", "set"},
    {"set_comprehension", "set"},
    {"tuple", "tuple"},
}};

// `pkg.mod.Repo` for an attribute chain of identifiers, or none.
std::optional<std::string> py_dotted(std::optional<TSNode> node, std::string_view source) {
  // A chain that does not start at a plain name, such as `f().x`, has no path and so gives none
  // here.
  const auto parts = _py_path(node, source);
  if (!parts) return std::nullopt;
  std::string joined;
  for (const auto& part : *parts) {
    if (!joined.empty()) joined += '.';
    joined += part;
  }
  return joined;
}

}  // namespace

// Adds to `into` without clearing it, so one set can gather several targets. For `a, (b, *c)` the
// nested groups are unpacked through `pending` until a, b and c are inserted. Nodes come off in
// reverse order, which does not matter for a set.
void _py_targets(std::optional<TSNode> node, NameSet& into, std::string_view source) {
  if (!node) return;
  std::vector<TSNode> pending{*node};
  while (!pending.empty()) {
    const TSNode current = pending.back();
    pending.pop_back();
    const std::string_view type = node_type(current);
    if (type == "identifier") {
      into.insert(_text(current, source));
    } else if (among(kTargetContainers, type)) {
      for_each_child(current, [&pending](TSNode child) {
        // Unnamed children are the commas, brackets and stars, which bind nothing.
        if (ts_node_is_named(child)) pending.push_back(child);
      });
    }
  }
}

// Peels one layer of the annotation per pass until a name is left or the shape is not one it can
// reduce to a single class. `Optional[Repo] | None` first drops the None side, then steps into the
// subscript, and ends at the identifier `Repo`.
std::optional<std::string> _py_type_name(std::optional<TSNode> annotation, std::string_view source) {
  std::optional<TSNode> current = annotation;
  while (current) {
    const TSNode node = *current;
    const std::string_view type = node_type(node);
    if (type == "type") {
      current = first_named_child(node);
    } else if (type == "identifier") {
      return _text(node, source);
    } else if (type == "attribute") {
      // When the chain does not begin at a plain name, only its last part is kept.
      if (auto path = py_dotted(node, source)) return path;
      return _text(child_by_field(node, "attribute"), source);
    } else if (type == "string") {
      // A quoted annotation is read as text: the quotes are stripped from both ends, and a text
      // made of nothing but quotes names no type.
      std::string text = _text(node, source);
      const auto first = text.find_first_not_of("'\"");
      if (first == std::string::npos) return std::nullopt;
      text = text.substr(first, text.find_last_not_of("'\"") - first + 1);
      // The dots are taken out only for the check, so 'pkg.Repo' passes as `pkgRepo` and is
      // returned with its dot. A quoted 'list[int]' or 'Repo | None' fails the check and gives
      // none.
      std::string undotted;
      for (char c : text) {
        if (c != '.') undotted += c;
      }
      if (!utils::isidentifier(undotted)) return std::nullopt;
      return text;
    } else if (type == "binary_operator") {
      std::optional<TSNode> kept;
      int count = 0;
      for (const auto& side : {child_by_field(node, "left"), child_by_field(node, "right")}) {
        // None sides are not counted, so `Repo | None` leaves one side and the loop goes on with
        // it. `A | B` leaves two, and no single class can be named.
        if (!side || node_type(*side) == "none" || _text(side, source) == "None") continue;
        kept = side;
        ++count;
      }
      if (count != 1) return std::nullopt;
      current = kept;
    } else if (type == "subscript" || type == "generic_type") {
      std::optional<TSNode> base = child_by_field(node, "value");
      // A node without a `value` field has its base as its first named child.
      if (!base) base = first_named_child(node);
      if (!base) return std::nullopt;
      const std::string base_name = _text(base, source);
      // A builtin container stays one whatever it holds.
      if (among(kPyBuiltinContainers, base_name)) return base_name;
      // Only a base written exactly `Optional` is unwrapped. `Sequence[Repo]` gives none, because
      // the value is the container and not a Repo.
      if (base_name != "Optional") return std::nullopt;
      const TSNode base_node = *base;
      // The base is itself a named child, so it is left out by node id to reach the argument.
      const std::optional<TSNode> inner = first_child_where(
          node, [&base_node](TSNode child) { return ts_node_is_named(child) && child.id != base_node.id; });
      if (!inner) return std::nullopt;
      // A `type_parameter` node wraps the arguments, so one more step down is needed to reach the
      // first of them.
      current = node_type(*inner) == "type_parameter" ? first_named_child(*inner) : inner;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Goes from the outermost attribute inwards, so `a.b.c` is collected as c, b, a and then reversed.
// A call or subscript anywhere in the chain ends the loop on a node that is no identifier, and the
// whole path is none.
std::optional<std::vector<std::string>> _py_path(std::optional<TSNode> node, std::string_view source) {
  std::vector<std::string> names;
  while (node && node_type(*node) == "attribute") {
    names.push_back(_text(child_by_field(*node, "attribute"), source));
    node = child_by_field(*node, "object");
  }
  if (!node || node_type(*node) != "identifier") return std::nullopt;
  names.push_back(_text(node, source));
  std::reverse(names.begin(), names.end());
  return names;
}

bool _is_capitalised(std::string_view name) {
  // Leading underscores are skipped, so `_Repo` counts as capitalised while `_make` and a name of
  // underscores alone do not.
  const auto first = name.find_first_not_of('_');
  if (first == std::string_view::npos) return false;
  return utils::isupper(utils::cut_code_points(name.substr(first), 1));
}

// Capitalisation is the only sign that a call constructs an object: `Repo()` gives "Repo" and
// `db.Repo()` gives "db.Repo", while `make()` gives none. `make().Repo()` has no dotted path and
// falls back to "Repo".
std::optional<std::string> _py_constructed(std::optional<TSNode> value, std::string_view source) {
  if (!value || node_type(*value) != "call") return std::nullopt;
  const std::optional<TSNode> function = child_by_field(*value, "function");
  if (!function) return std::nullopt;
  const std::string_view type = node_type(*function);
  const std::string candidate =
      type == "attribute" ? _text(child_by_field(*function, "attribute"), source) : _text(function, source);
  // For other callee nodes the candidate is their whole text, so the type test is needed to turn
  // down `Repo[int]()`, whose text also starts with a capital.
  if (!_is_capitalised(candidate) || (type != "identifier" && type != "attribute")) return std::nullopt;
  // A class reached through names keeps the path, which says where it comes from.
  if (type == "attribute") {
    if (auto path = py_dotted(function, source)) return path;
  }
  return candidate;
}

std::optional<std::string> _py_literal_type(std::optional<TSNode> value, std::string_view source) {
  if (!value) return std::nullopt;
  const std::string_view type = node_type(*value);
  for (const auto& [literal, builtin] : kPyLiteralTypes) {
    if (type != literal) continue;
    if (type == "string") {
      const std::string text = _text(value, source);
      const auto quote = text.find_first_of("'\"");
      // Only the prefix before the opening quote is searched, so `rb'x'` is bytes while `'b'`
      // stays str.
      if (quote != std::string::npos && text.substr(0, quote).find_first_of("bB") != std::string::npos) {
        return std::string("bytes");
      }
    }
    return std::string(builtin);
  }
  return std::nullopt;
}

// The order decides the result. Construction comes first, so `Repo()` gives the class "Repo" and
// not the call form "Repo()". Literals follow, then an attribute path, and any other call becomes
// its callee plus RETURNED: `db.make()` gives "db.make()". A plain variable name gives none.
std::optional<std::string> _py_value_type(std::optional<TSNode> value, std::string_view source) {
  if (value && node_type(*value) == "await") {
    // An awaited value is typed like the expression behind the await, so `await make()` also gives
    // "make()".
    if (auto inner = first_named_child(*value)) value = inner;
  }
  if (auto constructed = _py_constructed(value, source)) return constructed;
  if (auto literal = _py_literal_type(value, source)) return literal;
  if (!value) return std::nullopt;
  if (node_type(*value) == "attribute") return py_dotted(value, source);
  if (node_type(*value) != "call") return std::nullopt;
  const std::optional<TSNode> function = child_by_field(*value, "function");
  if (!function) return std::nullopt;
  if (node_type(*function) == "identifier") return _text(function, source) + std::string(RETURNED);
  if (auto path = py_dotted(function, source)) return *path + std::string(RETURNED);
  return std::nullopt;
}

// The set is built on the first call and lives until the program ends, so callers may keep the
// reference.
const NameSet& python_global_types() {
  static const NameSet types = [] {
    NameSet all(utils::PY_BUILTINS().begin(), utils::PY_BUILTINS().end());
    all.insert(PY_IGNORED_TYPES.begin(), PY_IGNORED_TYPES.end());
    return all;
  }();
  return types;
}

}  // namespace vantel_zorvane::parsing::detail
