/*
 * Holds the small decisions that binding a reference rests on: which symbol kinds it may name,
 * which edge it makes, and which symbol or waiting result a file link gets. The rest takes type
 * paths and FQNs apart as plain text. Apart from BoundReferences::count, which changes its own
 * object, the functions depend on their arguments and fixed tables and keep no state between
 * calls.
 */
#include "vantel_zorvane/binding/binding_vocabulary.h"

#include "vantel_zorvane/binding/doc_link_paths.h"
#include "vantel_zorvane/binding/import_bindings.h"

#include <algorithm>

#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace vantel_zorvane::binding {

namespace {

// The separators of a type's path other than ".", in the order they are replaced.
constexpr std::array<std::string_view, 2> TYPE_PATH_SEPARATORS = {"::", "\\"};

}  // namespace

bool is_external(const Found& found) { return !found.target && found.resolution == OUTCOME_EXTERNAL; }

// The map's transparent comparison lets the lookup use the view directly, so a string is built
// only for the first count of a word.
void BoundReferences::count(std::string_view outcome) {
  auto it = outcomes.find(outcome);
  if (it == outcomes.end()) {
    outcomes.emplace(std::string(outcome), 1);
  } else {
    ++it->second;
  }
}

bool in_set(KindSet set, std::string_view word) { return std::find(set.begin(), set.end(), word) != set.end(); }

std::optional<KindSet> target_kinds(std::string_view ref_kind) {
  for (const auto& [kind, kinds] : TARGET_KINDS) {
    if (kind == ref_kind) return kinds;
  }
  return std::nullopt;
}

// Only `new` in the JavaScript family differs, also accepting constants and variables; other pairs
// fall through to the general table.
std::optional<KindSet> target_kinds(std::string_view ref_kind, std::string_view family) {
  if (family == FAMILY_JS && ref_kind == parsing::REF_NEW) return detail::JS_NEW_TARGET_KINDS;
  return target_kinds(ref_kind);
}

std::string edge_kind_of(std::string_view ref_kind, const models::Symbol& source,
                         const std::optional<models::Symbol>& target) {
  std::string kind(ref_kind);
  for (const auto& [from, to] : EDGE_KIND_OF) {
    if (from == ref_kind) {
      kind = std::string(to);
      break;
    }
  }
  // A base list (C#'s `class A : B, IFoo`) names the base class and the interfaces alike.
  if (kind == models::EdgeKind::extends && source.kind == "class" && target && target->kind == "interface") {
    return std::string(models::EdgeKind::implements);
  }
  return kind;
}

std::optional<models::Symbol> whole_file(std::span<const models::Symbol> symbols) {
  for (const auto& symbol : symbols) {
    if (in_set(MODULE_KINDS, symbol.kind)) return symbol;
  }
  if (symbols.empty()) return std::nullopt;
  const models::Symbol* best = &symbols.front();
  for (const auto& symbol : symbols) {
    const auto key = std::pair(symbol.start_line, symbol.start_line - symbol.end_line);
    const auto best_key = std::pair(best->start_line, best->start_line - best->end_line);
    if (key < best_key) best = &symbol;
  }
  return *best;
}

Found waiting_link(std::string_view path) {
  // Only a path that climbs out leaves the repository: "..notes.md" is a file of the root.
  if (leaves_repository(path)) return UNRESOLVED;
  if (!utils::detect_language(path)) return UNRESOLVED;
  return Found{std::nullopt, std::string(OUTCOME_PENDING), std::string(path)};
}

// Both separators become dots before the cut: "std::collections::HashMap" turns into
// "std.collections.HashMap" and yields "HashMap". Text without a separator comes back whole, and a
// trailing one gives an empty string.
std::string last_part(std::string_view type_path) {
  std::string text(type_path);
  for (const auto separator : TYPE_PATH_SEPARATORS) {
    std::string replaced;
    std::size_t from = 0;
    for (auto at = text.find(separator, from); at != std::string::npos; at = text.find(separator, from)) {
      replaced.append(text, from, at - from);
      replaced.push_back('.');
      from = at + separator.size();
    }
    replaced.append(text, from, std::string::npos);
    text = std::move(replaced);
  }
  const auto dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(dot + 1);
}

std::pair<std::string, std::string> fqn_prefixes(std::string_view path) {
  return {parsing::fqn_prefix(path), parsing::fqn_prefix_with_extension(path)};
}

std::string parent_fqn(std::string_view fqn) {
  const auto dot = fqn.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(fqn.substr(0, dot));
}

std::optional<std::string> inside_file(std::string_view fqn, std::string_view path) {
  const auto [plain, with_extension] = fqn_prefixes(path);
  // The longer prefix is tried first. With prefixes "src.a" and "src.a.py", the FQN "src.a.py.f"
  // would otherwise match the plain one and give "py.f" instead of "f".
  for (const std::string_view prefix : {std::string_view(with_extension), std::string_view(plain)}) {
    if (fqn == prefix) return std::string();
    // The dot check stops "src.ab.f" from counting as part of "src.a", and the size check keeps
    // the index in range.
    if (fqn.size() > prefix.size() && fqn.starts_with(prefix) && fqn[prefix.size()] == '.') {
      return std::string(fqn.substr(prefix.size() + 1));
    }
  }
  return std::nullopt;
}

}  // namespace vantel_zorvane::binding
