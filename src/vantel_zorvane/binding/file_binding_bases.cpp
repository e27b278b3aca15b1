// Class members and bases: the class that is or encloses a declaration of the file, the
// bases of a class (bound this run for the file's own classes, else the stored hierarchy
// edges), and a member of a class or of its bases up to MAX_BASE_DEPTH levels.
//
// A class's stored bases are read once per binding, and a member search remembers where
// it found nothing, so a diamond or a cycle of bases costs one read per class and one
// search per class and depth instead of one per path through the hierarchy.
#include <algorithm>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"

namespace vantel_zorvane::binding {

std::optional<models::Symbol> FileBinding::_enclosing_class(const std::optional<std::string>& source_fqn) const {
  if (!source_fqn) return std::nullopt;
  std::string fqn = *source_fqn;
  while (!fqn.empty()) {
    if (const auto it = by_fqn.find(fqn); it != by_fqn.end() && in_set(CLASS_KINDS, it->second->kind)) {
      return *it->second;
    }
    fqn = parent_fqn(fqn);
  }
  return std::nullopt;
}

bool FileBinding::_outside_base(const std::optional<std::string>& source_fqn) {
  const auto owner = _enclosing_class(source_fqn);
  if (!owner) return false;
  auto [known, fresh] = _outside_bases.try_emplace(owner->fqn, false);
  if (!fresh) return known->second;
  for (const auto& ref : references) {
    // An interface (Java's `implements`, a C# base named as its convention names
    // interfaces) adds no method a bare call reaches.
    if (ref.kind != parsing::REF_EXTENDS || ref.source_fqn != owner->fqn) continue;
    if (file.language == "csharp" && ref.name.size() > 1 && ref.name[0] == 'I' && ref.name[1] >= 'A' &&
        ref.name[1] <= 'Z') {
      continue;
    }
    const auto& named = _candidates(ref.name);
    const bool held = std::any_of(named.begin(), named.end(),
                                  [](const Candidate& candidate) { return in_set(TYPE_KINDS, candidate.symbol.kind); });
    if (!held) return known->second = true;
  }
  return false;
}

std::vector<Found> FileBinding::_bases(const models::Symbol& owner) {
  if (const auto it = _local_bases.find(owner.fqn); it != _local_bases.end()) return it->second;
  if (!owner.id) return {};
  std::vector<Found> bases;
  for (const auto& target : _hierarchy_of(*owner.id)) {
    // A Ruby class's bases include the modules it mixes in.
    if (in_set(CLASS_KINDS, target.kind) || (file.language == "ruby" && target.kind == models::SymbolKind::module)) {
      bases.push_back(found(target, models::EdgeResolution::import));
    }
  }
  return bases;
}

const std::vector<models::Symbol>& FileBinding::_hierarchy_of(std::int64_t class_id) {
  // The binding writes no edges, so a class's stored bases cannot change while it lives.
  if (const auto it = _hierarchy.find(class_id); it != _hierarchy.end()) return it->second;
  ++_hierarchy_reads;
  auto targets = binder.outgoing(class_id, models::HIERARCHY_KINDS);
  return _hierarchy.emplace(class_id, std::move(targets)).first->second;
}

namespace {

bool is_word_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

// `fqn` is `wanted` or one of its repeats (wanted#2, ...).
bool is_member_or_repeat(std::string_view fqn, std::string_view wanted) {
  if (!fqn.starts_with(wanted)) return false;
  if (fqn.size() == wanted.size()) return true;
  if (fqn[wanted.size()] != '#' || fqn.size() == wanted.size() + 1) return false;
  for (const char c : fqn.substr(wanted.size() + 1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool is_static_member(const models::Symbol& symbol) {
  if (!symbol.signature || symbol.name.empty()) return false;
  std::string_view text = *symbol.signature;
  // Only the modifiers before the member's name count.
  text = text.substr(0, std::min(text.find(symbol.name), text.find('(')));
  constexpr std::string_view word = "static";
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool starts = at == 0 || !is_word_character(text[at - 1]);
    const bool ends = at + word.size() == text.size() || !is_word_character(text[at + word.size()]);
    if (starts && ends) return true;
  }
  return false;
}

std::optional<models::Symbol> FileBinding::_declared_member(const models::Symbol& owner, std::string_view name,
                                                            Access access) {
  const auto wanted = owner.fqn + "." + std::string(name);
  std::vector<models::Symbol> declared;  // the member, then its repeats
  if (owner.file_id == file_id) {
    if (const auto it = by_fqn.find(wanted); it != by_fqn.end()) declared.push_back(*it->second);
    for (int repeat = 2; access != Access::any && !declared.empty(); ++repeat) {
      const auto it = by_fqn.find(wanted + "#" + std::to_string(repeat));
      if (it == by_fqn.end()) break;
      declared.push_back(*it->second);
    }
  } else {
    for (const auto& symbol : _symbols_of(owner.file_id)) {
      if (symbol.fqn == wanted) declared.insert(declared.begin(), symbol);
      if (access != Access::any && symbol.fqn != wanted && is_member_or_repeat(symbol.fqn, wanted)) {
        declared.push_back(symbol);
      }
    }
    if (!declared.empty() && declared.front().fqn != wanted) return std::nullopt;
  }
  if (declared.empty()) return std::nullopt;
  if (access != Access::any) {
    for (const auto& symbol : declared) {
      if (is_static_member(symbol) == (access == Access::type)) return symbol;
    }
  }
  return declared.front();
}

std::vector<models::Symbol> FileBinding::_overloads(const models::Symbol& owner, std::string_view name) {
  const auto wanted = owner.fqn + "." + std::string(name);
  std::vector<models::Symbol> declared;
  if (owner.file_id == file_id) {
    for (int repeat = 1;; ++repeat) {
      const auto it = by_fqn.find(repeat == 1 ? wanted : wanted + "#" + std::to_string(repeat));
      if (it == by_fqn.end()) break;
      declared.push_back(*it->second);
    }
    return declared;
  }
  for (const auto& symbol : _symbols_of(owner.file_id)) {
    if (is_member_or_repeat(symbol.fqn, wanted)) declared.push_back(symbol);
  }
  return declared;
}

std::optional<models::Symbol> FileBinding::_member(const models::Symbol& owner, std::string_view name, int depth,
                                                   Access access) {
  auto member = _declared_member(owner, name, access);
  if (member || depth >= MAX_BASE_DEPTH || !in_set(CLASS_KINDS, owner.kind)) return member;
  if (owner.id) {
    if (const auto by_name = _misses.find(*owner.id); by_name != _misses.end()) {
      if (const auto it = by_name->second.find(name); it != by_name->second.end() && it->second <= depth) {
        return std::nullopt;
      }
    }
  }
  // Depth first: the whole ancestry of the first base before the second base.
  for (const auto& base : _bases(owner)) {
    if (!base.target || (base.target->id && base.target->id == owner.id)) continue;
    if (auto found = _member(*base.target, name, depth + 1, access)) return found;
  }
  if (owner.id) {
    auto& by_name = _misses[*owner.id];
    const auto it = by_name.find(name);
    if (it == by_name.end()) {
      by_name.emplace(std::string(name), depth);
    } else if (depth < it->second) {
      it->second = depth;
    }
  }
  return std::nullopt;
}

bool FileBinding::_is_member(const models::Symbol& symbol) const {
  if (symbol.kind == "method") return true;
  const auto it = by_fqn.find(parent_fqn(symbol.fqn));
  return it != by_fqn.end() && in_set(CLASS_KINDS, it->second->kind);
}

}  // namespace vantel_zorvane::binding
