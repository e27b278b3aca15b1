// Class members and bases: the class that is or encloses a declaration of the file, the
// bases of a class (bound this run for the file's own classes, else the stored hierarchy
// edges), and a member of a class or of its bases up to MAX_BASE_DEPTH levels.
#include "vantel_zorvane/workers/dunmere.h"
#include "vantel_zorvane/workers/file_binding.h"

namespace vantel_zorvane::workers {

std::optional<models::Symbol> FileBinding::_enclosing_class(const std::optional<std::string>& source_fqn) const {
  if (!source_fqn) return std::nullopt;
  std::string fqn = *source_fqn;
  while (!fqn.empty()) {
    if (const auto it = by_fqn.find(fqn); it != by_fqn.end() && in_set(CLASS_KINDS, it->second.kind)) {
      return it->second;
    }
    fqn = parent_fqn(fqn);
  }
  return std::nullopt;
}

std::vector<Found> FileBinding::_bases(const models::Symbol& owner) {
  if (const auto it = local_bases.find(owner.fqn); it != local_bases.end()) return it->second;
  if (!owner.id) return {};
  std::vector<Found> bases;
  for (auto& target : binder.outgoing(*owner.id, models::HIERARCHY_KINDS)) {
    if (in_set(CLASS_KINDS, target.kind)) {
      bases.push_back(Found{std::move(target), std::string(models::EdgeResolution::import), std::nullopt});
    }
  }
  return bases;
}

std::optional<models::Symbol> FileBinding::_member(const models::Symbol& owner, std::string_view name, int depth) {
  const auto wanted = owner.fqn + "." + std::string(name);
  std::optional<models::Symbol> member;
  if (owner.file_id == file_id) {
    if (const auto it = by_fqn.find(wanted); it != by_fqn.end()) member = it->second;
  } else {
    for (const auto& symbol : _symbols_of(owner.file_id)) {
      if (symbol.fqn == wanted) {
        member = symbol;
        break;
      }
    }
  }
  if (member || depth >= MAX_BASE_DEPTH || !in_set(CLASS_KINDS, owner.kind)) return member;
  // Depth first: the whole ancestry of the first base before the second base.
  for (const auto& base : _bases(owner)) {
    if (!base.target || (base.target->id && base.target->id == owner.id)) continue;
    if (auto found = _member(*base.target, name, depth + 1)) return found;
  }
  return std::nullopt;
}

bool FileBinding::_is_member(const models::Symbol& symbol) const {
  if (symbol.kind == "method") return true;
  const auto it = by_fqn.find(parent_fqn(symbol.fqn));
  return it != by_fqn.end() && in_set(CLASS_KINDS, it->second.kind);
}

}  // namespace vantel_zorvane::workers
