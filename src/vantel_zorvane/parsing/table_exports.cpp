#include "vantel_zorvane/parsing/table_exports.h"

#include <algorithm>
#include <array>

#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {

namespace {

using NameSet = std::span<const std::string_view>;
using RubyChanges = std::vector<std::pair<uint32_t, std::string>>;

constexpr std::array<std::string_view, 3> kModifierTypes = {"modifiers", "modifier", "visibility_modifier"};
// A substring test, as written: "Controller" also matches `[ApiController]`.
constexpr std::array<std::string_view, 5> kCsharpControllerAttributes = {"ApiController", "Controller", "Route",
                                                                         "HttpGet", "HttpPost"};
constexpr std::string_view kCsharpAttributeList = "attribute_list";
constexpr std::array<std::string_view, 3> kPhpClassLikes = {"class_declaration", "interface_declaration",
                                                            "trait_declaration"};
constexpr std::array<std::string_view, 2> kPhpModifierTypes = {"visibility_modifier", "modifier"};
constexpr std::array<std::string_view, 2> kPhpHiddenWords = {"private", "protected"};
constexpr std::string_view kRustVisibility = "visibility_modifier";
constexpr std::string_view kRustPublicPrefix = "pub";
constexpr std::array<std::string_view, 2> kRubyMethods = {"method", "singleton_method"};
constexpr std::array<std::string_view, 3> kRubyVisibilityWords = {"private", "protected", "public"};

bool in(NameSet set, std::string_view value) { return std::find(set.begin(), set.end(), value) != set.end(); }

// Every rule compares a node's text with ASCII words only, so the source bytes answer
// exactly as the decoded text would, and a body's text is never copied.
std::string_view text_of(TSNode node, std::string_view source) { return node_bytes(node, source); }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Whether any child passes `test`, reading the children in order and stopping at the
// first that does.
template <class Test>
bool any_child(TSNode node, Test&& test) {
  TSTreeCursor cursor = ts_tree_cursor_new(node);
  bool found = false;
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      found = test(ts_tree_cursor_current_node(&cursor));
    } while (!found && ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
  return found;
}

bool _has_modifier(TSNode node, std::string_view modifier, std::string_view source) {
  // In a Java `modifiers` list the annotations stand inside the text too, so a substring
  // test counts `@publicApi` as public.
  return any_child(node, [&](TSNode child) {
    const std::string_view type = node_type(child);
    const std::string_view text = text_of(child, source);
    return (in(kModifierTypes, type) && contains(text, modifier)) || type == modifier || text == modifier;
  });
}

bool _is_csharp_public_or_controller(TSNode node, std::string_view source) {
  if (_has_modifier(node, "public", source)) return true;
  // Only attribute lists written on the declaration itself count.
  return any_child(node, [&](TSNode child) {
    if (node_type(child) != kCsharpAttributeList) return false;
    const std::string_view text = text_of(child, source);
    return std::any_of(kCsharpControllerAttributes.begin(), kCsharpControllerAttributes.end(),
                       [&](std::string_view word) { return contains(text, word); });
  });
}

bool _is_rust_public(TSNode node, std::string_view source) {
  std::optional<TSNode> visibility;
  any_child(node, [&](TSNode child) {
    if (node_type(child) != kRustVisibility) return false;
    visibility = child;
    return true;
  });
  // `pub(crate)`, `pub(super)` and `pub(in path)` count as public too.
  return visibility && text_of(*visibility, source).starts_with(kRustPublicPrefix);
}

bool _is_php_public(TSNode node, std::string_view source) {
  if (in(kPhpClassLikes, node_type(node))) return true;
  const bool hidden = any_child(node, [&](TSNode child) {
    const std::string_view text = text_of(child, source);
    if (in(kPhpModifierTypes, node_type(child)) &&
        std::any_of(kPhpHiddenWords.begin(), kPhpHiddenWords.end(),
                    [&](std::string_view word) { return contains(text, word); })) {
      return true;
    }
    return in(kPhpHiddenWords, text);
  });
  return !hidden;
}

std::optional<std::string_view> _get_ruby_call_name(TSNode node, std::string_view source) {
  std::optional<std::string_view> name;
  any_child(node, [&](TSNode child) {
    if (node_type(child) != "identifier") return false;
    name = text_of(child, source);
    return true;
  });
  return name;
}

RubyChanges _build_ruby_visibility_map(TSNode parent, std::string_view source) {
  RubyChanges changes;
  for_each_child(parent, [&](TSNode child) {
    const uint32_t line = ts_node_start_point(child).row;
    const std::string_view type = node_type(child);
    if (type == "call") {
      // A call form changes the section at its line whatever its arguments:
      // `private :helper` leaves a `helper` defined above untouched.
      const auto name = _get_ruby_call_name(child, source);
      if (name && in(kRubyVisibilityWords, *name)) changes.emplace_back(line, std::string(*name));
    } else if (type == "identifier") {
      const std::string_view text = text_of(child, source);
      if (in(kRubyVisibilityWords, text)) changes.emplace_back(line, std::string(text));
    }
  });
  std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return changes;
}

template <class Cache>
bool _is_ruby_public(TSNode node, const Lineage& lineage, Cache& ruby_visibility_cache, std::string_view source) {
  if (!in(kRubyMethods, node_type(node))) return true;
  const auto parent = lineage.parent(node);
  if (!parent) return true;
  const TSPoint start = ts_node_start_point(*parent);
  const auto key = std::make_pair(start.row, start.column);
  auto entry = ruby_visibility_cache.find(key);
  if (entry == ruby_visibility_cache.end()) {
    entry = ruby_visibility_cache.emplace(key, _build_ruby_visibility_map(*parent, source)).first;
  }
  const uint32_t method_line = ts_node_start_point(node).row;
  std::string_view visibility = "public";
  // A change on the method's own line applies to it.
  for (const auto& [line, change] : entry->second) {
    if (line > method_line) break;
    visibility = change;
  }
  return visibility == "public";
}

// Go exports a name whose first character has Unicode's upper-case property (as
// Python's str.isupper of that character): not "_", a digit or a title-case letter.
bool _starts_upper(std::string_view name) { return !name.empty() && utils::isupper(utils::cut_code_points(name, 1)); }

}  // namespace

TableExports::TableExports(std::string_view language, const Lineage& lineage, std::string_view source)
    : _language(language), _lineage(lineage), _source(source) {}

bool TableExports::is_exported(TSNode node, std::string_view name) {
  if (_language == "csharp") return _is_csharp_public_or_controller(node, _source);
  if (_language == "java") return _has_modifier(node, "public", _source);
  if (_language == "php") return _is_php_public(node, _source);
  if (_language == "go") return _starts_upper(name);
  if (_language == "rust") return _is_rust_public(node, _source);
  if (_language == "ruby") return _is_ruby_public(node, _lineage, _ruby_maps, _source);
  // Every SQL declaration is exported; the data, configuration and documentation
  // languages export nothing.
  return _language == "sql";
}

}  // namespace vantel_zorvane::parsing
