// Class members and bases: the class that is or encloses a declaration of the file, the
// bases of a class (bound this run for the file's own classes, else the stored hierarchy
// edges), and a member of a class or of its bases up to MAX_BASE_DEPTH levels.
//
// A class's stored bases are read once per binding, and a member search remembers where
// it found nothing, so a diamond or a cycle of bases costs one read per class and one
// search per class and depth instead of one per path through the hierarchy.
#include "vantel_zorvane/workers/reference_binder.h"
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
  if (const auto it = _local_bases.find(owner.fqn); it != _local_bases.end()) return it->second;
  if (!owner.id) return {};
  std::vector<Found> bases;
  for (const auto& target : _hierarchy_of(*owner.id)) {
    if (in_set(CLASS_KINDS, target.kind)) {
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
    if (auto found = _member(*base.target, name, depth + 1)) return found;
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
  return it != by_fqn.end() && in_set(CLASS_KINDS, it->second.kind);
}

}  // namespace vantel_zorvane::workers
