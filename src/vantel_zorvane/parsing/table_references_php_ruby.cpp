// The PHP and Ruby branches of the node-type reference reader: the uses these languages
// write without a call or a base list the shared tables read.
#include <algorithm>
#include <array>
#include <cctype>
#include <span>
#include <string>
#include <string_view>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/parsing/table_references.h"

namespace vantel_zorvane::parsing {

namespace {

// The PHP scopes that name the class at hand, never another.
constexpr std::array<std::string_view, 3> PHP_OWN_SCOPES = {"self", "static", "parent"};
// The PHP nodes that write a class's name.
constexpr std::array<std::string_view, 2> PHP_CLASS_NAMES = {"name", "qualified_name"};

bool php_in(std::span<const std::string_view> set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

std::vector<TSNode> php_named_children(TSNode node) {
  std::vector<TSNode> named;
  for_each_child(node, [&named](TSNode child) {
    if (ts_node_is_named(child)) named.push_back(child);
  });
  return named;
}

// The last part of a PHP name (`\App\Routing\Route` gives "Route"), its leading "\" gone.
std::string_view php_last_part(std::string_view name) {
  const auto slash = name.rfind('\\');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool php_word(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text.front()))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
  });
}

// The text of a string literal of one part and no interpolation, or none.
std::optional<std::string_view> php_plain_string(TSNode node, std::string_view source) {
  const std::string_view type = node_type(node);
  if (type != "string" && type != "encapsed_string") return std::nullopt;
  const auto parts = php_named_children(node);
  if (parts.size() != 1 || node_type(parts.front()) != "string_content") return std::nullopt;
  return node_bytes(parts.front(), source);
}

// The Ruby nodes that open a scope of locals: a method, class or module sees none of
// the locals around it; a block sees those around it as well as its own.
constexpr std::array<std::string_view, 6> RUBY_CLOSED_SCOPES = {"method", "singleton_method", "class",
                                                                "module", "singleton_class", "program"};
constexpr std::array<std::string_view, 3> RUBY_OPEN_SCOPES = {"block", "do_block", "lambda"};
// The nodes whose identifiers, at the given field or (for none) anywhere directly under
// them, bind a local.
constexpr std::array<std::string_view, 12> RUBY_BINDING_HOLDERS = {
    "method_parameters", "block_parameters", "lambda_parameters", "optional_parameter",
    "splat_parameter",   "hash_splat_parameter", "block_parameter", "keyword_parameter",
    "destructured_parameter", "left_assignment_list", "exception_variable", "rest_assignment"};
// Words Ruby's grammar reads as a plain identifier that call no method of the file.
constexpr std::array<std::string_view, 4> RUBY_VISIBILITY = {"public", "protected", "private", "module_function"};
// Calls of a class or module body that mix a module's methods in.
constexpr std::array<std::string_view, 3> RUBY_MIXINS = {"include", "prepend", "extend"};
// The statements that name methods, never call them.
constexpr std::array<std::string_view, 2> RUBY_METHOD_NAMING = {"alias", "undef"};

}  // namespace

std::optional<std::string> TypeReferences::_php_class(TSNode name) const {
  if (!php_in(PHP_CLASS_NAMES, node_type(name))) return std::nullopt;
  const std::string_view text = node_bytes(name, _source);
  if (php_in(PHP_OWN_SCOPES, text)) return std::nullopt;
  const std::string last(php_last_part(text));
  if (!php_word(last)) return std::nullopt;
  // An alias stands for the class it was imported as; a qualified name is never one.
  if (text.find('\\') == std::string_view::npos) {
    if (const auto it = _php_aliases.find(last); it != _php_aliases.end()) return it->second;
  }
  return last;
}

bool TypeReferences::_read_php(TSNode node, std::optional<TSNode> /*parent*/, const std::optional<std::string>& source) {
  const std::string_view type = node_type(node);
  if (type == "namespace_use_declaration") {
    // `use Ns\X;`, `use Ns\X as Y;`, `use Ns\{A, B as C};`, `use function Ns\f;`: each
    // imports the whole name and the last part it binds.
    std::string group;
    std::vector<TSNode> clauses;
    for (const TSNode& child : php_named_children(node)) {
      const std::string_view kind = node_type(child);
      if (kind == "namespace_name") group = std::string(node_bytes(child, _source)) + "\\";
      if (kind == "namespace_use_clause") clauses.push_back(child);
      if (kind == "namespace_use_group") {
        for (const TSNode& clause : php_named_children(child)) {
          if (node_type(clause) == "namespace_use_clause") clauses.push_back(clause);
        }
      }
    }
    for (const TSNode& clause : clauses) {
      const auto alias = child_by_field(clause, "alias");
      std::optional<TSNode> imported;
      for (const TSNode& part : php_named_children(clause)) {
        if (php_in(PHP_CLASS_NAMES, node_type(part)) && (!alias || part.id != alias->id)) {
          imported = part;
          break;
        }
      }
      if (!imported) continue;
      std::string whole = group + std::string(node_bytes(*imported, _source));
      if (whole.starts_with('\\')) whole.erase(0, 1);
      const std::string last(php_last_part(whole));
      if (!php_word(last)) continue;
      if (whole != last) _add(whole, *imported, REF_IMPORT, source);
      _add(last, *imported, REF_IMPORT, source);
      if (alias) _php_aliases.insert_or_assign(std::string(node_bytes(*alias, _source)), last);
    }
    return true;
  }
  if (type == "object_creation_expression") {
    // `new X(...)`, `new \Ns\X`: a construction of X; `new static`, `new class {}` name none.
    for (const TSNode& child : php_named_children(node)) {
      if (php_in(PHP_CLASS_NAMES, node_type(child))) {
        _named.insert(child.id);
        _add(_php_class(child), node, REF_NEW, source);
        break;
      }
    }
    return false;
  }
  if (type == "class_constant_access_expression") {
    // `X::class`, `X::CONST` read the class X.
    const auto parts = php_named_children(node);
    if (!parts.empty()) {
      _named.insert(parts.front().id);
      _add(_php_class(parts.front()), node, REF_TYPE, source);
    }
    return false;
  }
  if (type == "scoped_call_expression") {
    // `X::create()` calls a member of X and uses X; `self::`, `static::`, `parent::` go
    // the shared way.
    const auto scope = child_by_field(node, "scope");
    const auto name = child_by_field(node, "name");
    if (!scope || !name) return false;
    auto owner = _php_class(*scope);
    if (!owner) return false;
    _named.insert(scope->id);
    _add(node_text(*name, _source), node, REF_CALL, source, owner);
    _add(std::move(owner), node, REF_TYPE, source);
    return true;
  }
  if (type == "nullsafe_member_call_expression") {
    // `$x?->m()` calls m as `$x->m()` does.
    const auto name = child_by_field(node, "name");
    const auto object = child_by_field(node, "object");
    if (!name) return true;
    const bool own = object && node_bytes(*object, _source) == "$this";
    _add(node_text(*name, _source), node, REF_CALL, source,
         std::string(own ? QUALIFIER_THIS : RECEIVER_UNKNOWN));
    return true;
  }
  if (type == "named_type") {
    // A parameter's, return's, property's or caught type.
    for (const TSNode& child : php_named_children(node)) {
      if (php_in(PHP_CLASS_NAMES, node_type(child))) {
        _named.insert(child.id);
        _add(_php_class(child), node, REF_TYPE, source);
      }
    }
    return true;
  }
  if (type == "binary_expression") {
    // `$x instanceof X` reads the class X.
    const auto op = child_by_field(node, "operator");
    const auto right = child_by_field(node, "right");
    if (op && right && node_bytes(*op, _source) == "instanceof") {
      _named.insert(right->id);
      _add(_php_class(*right), *right, REF_TYPE, source);
    }
    return false;
  }
  if (type == "array_creation_expression") {
    // A callable array: `[$this, 'm']`, `[X::class, 'm']`, `['X', 'm']` names the method m
    // of the object or class.
    const auto elements = php_named_children(node);
    if (elements.size() != 2) return false;
    const auto target = first_named_child(elements[0]);
    const auto method = first_named_child(elements[1]);
    if (!target || !method || ts_node_named_child_count(elements[0]) != 1 ||
        ts_node_named_child_count(elements[1]) != 1)
      return false;
    const auto name = php_plain_string(*method, _source);
    if (!name || !php_word(*name)) return false;
    std::optional<std::string> owner;
    if (node_type(*target) == "variable_name" && node_bytes(*target, _source) == "$this") {
      owner = std::string(QUALIFIER_THIS);
    } else if (node_type(*target) == "class_constant_access_expression") {
      const auto parts = php_named_children(*target);
      if (parts.size() == 2 && node_bytes(parts.back(), _source) == "class") {
        const std::string_view scope = node_bytes(parts.front(), _source);
        owner = scope == "self" || scope == "static" ? std::string(QUALIFIER_THIS) : _php_class(parts.front());
      }
    } else if (const auto text = php_plain_string(*target, _source)) {
      const std::string last(php_last_part(*text));
      if (php_word(last) && std::isupper(static_cast<unsigned char>(last.front()))) owner = last;
    }
    if (owner) _add(std::string(*name), *method, REF_VALUE, source, std::move(owner));
    return false;
  }
  if (type == "string") {
    // The callable string 'X::m' names the method m of the class X.
    const auto text = php_plain_string(node, _source);
    if (!text) return false;
    const auto colons = text->find("::");
    if (colons == std::string_view::npos) return false;
    const std::string owner(php_last_part(text->substr(0, colons)));
    const std::string_view name = text->substr(colons + 2);
    if (php_word(owner) && php_word(name) && std::isupper(static_cast<unsigned char>(owner.front()))) {
      const std::string_view qualified = text->substr(0, colons);
      const bool plain_path = std::all_of(qualified.begin(), qualified.end(), [](char c) {
        return c == '\\' || std::isalnum(static_cast<unsigned char>(c)) || c == '_';
      });
      if (plain_path) _add(std::string(name), node, REF_VALUE, source, owner);
    }
    return false;
  }
  return false;
}

std::optional<TSNode> TypeReferences::_ruby_scope(TSNode node) const {
  // Each step goes one level up, so the loop ends at the root at the latest.
  for (auto at = _lineage.parent(node); at; at = _lineage.parent(*at)) {
    const std::string_view type = node_type(*at);
    if (php_in(RUBY_CLOSED_SCOPES, type) || php_in(RUBY_OPEN_SCOPES, type)) return at;
  }
  return std::nullopt;
}

void TypeReferences::_ruby_bind(TSNode name) {
  const auto scope = _ruby_scope(name);
  _ruby_locals[scope ? scope->id : nullptr].emplace(node_bytes(name, _source));
}

bool TypeReferences::_ruby_is_local(TSNode name) const {
  const std::string text(node_bytes(name, _source));
  for (auto scope = _ruby_scope(name); scope; scope = _ruby_scope(*scope)) {
    if (const auto it = _ruby_locals.find(scope->id); it != _ruby_locals.end() && it->second.contains(text)) return true;
    if (php_in(RUBY_CLOSED_SCOPES, node_type(*scope))) return false;
  }
  const auto top = _ruby_locals.find(nullptr);
  return top != _ruby_locals.end() && top->second.contains(text);
}

// A statement of a class's or module's own body (not of a method, a block or `class << self`).
bool TypeReferences::_in_ruby_body(TSNode statement) const {
  auto holder = _lineage.parent(statement);
  if (holder && node_type(*holder) == "body_statement") holder = _lineage.parent(*holder);
  return holder && (node_type(*holder) == "class" || node_type(*holder) == "module");
}

// The class or module a Ruby constant path names: `A::B` gives B.
static std::optional<TSNode> ruby_constant_name(TSNode node) {
  if (node_type(node) == "constant") return node;
  if (node_type(node) == "scope_resolution") {
    const auto name = child_by_field(node, "name");
    if (name && node_type(*name) == "constant") return name;
  }
  return std::nullopt;
}

bool TypeReferences::_read_ruby(TSNode node, std::optional<TSNode> parent, const std::optional<std::string>& source) {
  const std::string_view type = node_type(node);
  if (type == "assignment" || type == "operator_assignment") {
    // `x = ...` and `x += ...` make x a local from here on.
    const auto left = child_by_field(node, "left");
    if (left && node_type(*left) == "identifier") _ruby_bind(*left);
    return false;
  }
  if (type == "superclass") {
    // `class A < B` and `class A < Ns::B` extend B.
    for (const TSNode& child : php_named_children(node)) {
      if (const auto name = ruby_constant_name(child)) {
        _named.insert(child.id);
        _named.insert(name->id);
        _add(node_text(*name, _source), *name, REF_EXTENDS, source);
        break;
      }
    }
    return true;
  }
  if (type == "call") {
    // `B.new` constructs B.
    const auto receiver = child_by_field(node, "receiver");
    const auto method = child_by_field(node, "method");
    if (receiver && method && node_bytes(*method, _source) == "new") {
      if (const auto name = ruby_constant_name(*receiver)) {
        _named.insert(name->id);
        _add(node_text(*name, _source), node, REF_NEW, source);
      }
    }
    // `include M`, `prepend M` and `extend M` in a class or module body mix M in: M is a
    // base whose methods the body's methods call as their own.
    if (!receiver && method && php_in(RUBY_MIXINS, node_bytes(*method, _source)) && _in_ruby_body(node)) {
      if (const auto arguments = child_by_field(node, "arguments")) {
        for (const TSNode& each : php_named_children(*arguments)) {
          const auto name = ruby_constant_name(each);
          if (!name) continue;
          _named.insert(each.id);
          _named.insert(name->id);
          _add(node_text(*name, _source), *name, REF_IMPLEMENTS, source);
        }
      }
    }
    // `method(:m)` and `self.method(:m)` take the method m of self as a value.
    const bool on_self = !receiver || node_type(*receiver) == "self";
    if (on_self && method && node_bytes(*method, _source) == "method") {
      const auto arguments = child_by_field(node, "arguments");
      const auto first = arguments ? php_named_children(*arguments) : std::vector<TSNode>{};
      if (first.size() == 1 && node_type(first.front()) == "simple_symbol") {
        const auto written = node_bytes(first.front(), _source);
        if (written.size() > 1) {
          _add(std::string(written.substr(1)), first.front(), REF_CALL, source, std::string(QUALIFIER_THIS));
        }
      }
    }
    return false;
  }
  if (!parent) return false;
  if (type == "constant") {
    // A constant read (`raise B`, `rescue B`, `B.new`, `A::B`, an argument) refers to the
    // class or module of its name; a declaration's or an assignment's own name does not.
    if (_is_named(node) || _is_named(*parent)) return true;
    const auto field = _lineage.field_name(node);
    if (node_type(*parent) == "assignment" && field && *field == "left") return true;
    _add(node_text(node, _source), node, REF_TYPE, source);
    return true;
  }
  if (type != "identifier") return false;
  const std::string_view holder = node_type(*parent);
  const auto field = _lineage.field_name(node);
  if (php_in(RUBY_BINDING_HOLDERS, holder) || (holder == "for" && field && *field == "pattern")) {
    _ruby_bind(node);
    return true;
  }
  if (_is_named(node) || php_in(RUBY_METHOD_NAMING, holder)) return true;
  // The name a call or a method declaration gives is no bare call.
  if ((holder == "call" && field && *field == "method") || holder == "method" || holder == "singleton_method") {
    return true;
  }
  if ((holder == "assignment" || holder == "operator_assignment") && field && *field == "left") return true;
  // A bare name that no local of its scope bears calls a method on self wherever it
  // stands: a statement, an operand, a condition, a block's body, a returned value, an
  // argument or a receiver.
  const std::string_view text = node_bytes(node, _source);
  if (!php_in(RUBY_VISIBILITY, text) && !_ruby_is_local(node)) _add(node_text(node, _source), node, REF_CALL, source);
  return true;
}

}  // namespace vantel_zorvane::parsing
