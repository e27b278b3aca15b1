// Reach, candidates and the pick: the index's declarations of a name, whether a reference
// of the file sees and reaches one, and the stable choice every guess makes.
#include <algorithm>
#include <array>
#include <tuple>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::binding {

namespace {

// The reference kinds that name a type.
constexpr std::array<std::string_view, 4> TYPE_NAMING_REFERENCES = {parsing::REF_TYPE, parsing::REF_EXTENDS,
                                                                    parsing::REF_IMPLEMENTS, parsing::REF_NEW};

}  // namespace

const std::vector<Candidate>& FileBinding::_candidates(std::string_view name) {
  if (const auto it = _named.find(name); it != _named.end()) return *it->second;
  return *_named.emplace(std::string(name), binder.named(name, languages, path)).first->second;
}

bool FileBinding::_visible(const Candidate& candidate) {
  if (candidate.symbol.file_id == file_id) return true;
  if (_imported_files().contains(candidate.symbol.file_id)) return true;
  return _in_package(candidate);
}

bool FileBinding::_in_package(const Candidate& candidate) {
  // The answer is the candidate's file's: asked for every namesake of every reference, it
  // is worked out once per file.
  if (const auto kept = _package_files.find(candidate.symbol.file_id); kept != _package_files.end()) {
    return kept->second;
  }
  const auto in_package = [&] {
    const auto& theirs = binder.package_of(candidate.path);
    if (theirs == package) return true;
    if (!theirs || file.language != "csharp" || candidate.language != "csharp") return false;
    // C# code sees the types of the namespaces around its own, and of those it uses.
    if (package && package->size() > theirs->size() && package->starts_with(*theirs) &&
        (*package)[theirs->size()] == '.') {
      return true;
    }
    return _used_namespaces().contains(*theirs);
  }();
  _package_files.emplace(candidate.symbol.file_id, in_package);
  return in_package;
}

const std::unordered_set<std::string>& FileBinding::_used_namespaces() {
  if (_namespaces_used) return *_namespaces_used;
  _namespaces_used.emplace();
  if (file.language != "csharp") return *_namespaces_used;
  // `using Lib.Execution;` gives the whole name and its last part; the part alone is no
  // namespace of its own.
  std::unordered_set<std::string> last_parts;
  for (const auto& ref : references) {
    if (ref.kind != parsing::REF_IMPORT || ref.module || ref.name.find('.') == std::string::npos) continue;
    _namespaces_used->insert(ref.name);
    last_parts.insert(std::to_string(ref.line) + " " + last_part(ref.name));
  }
  for (const auto& ref : references) {
    if (ref.kind != parsing::REF_IMPORT || ref.module || ref.name.find('.') != std::string::npos) continue;
    if (!last_parts.contains(std::to_string(ref.line) + " " + ref.name)) _namespaces_used->insert(ref.name);
  }
  for (const auto& each : _usings_of_project()) {
    if (!each.is_static) _namespaces_used->insert(each.name);
  }
  return *_namespaces_used;
}

const std::vector<ProjectUsing>& FileBinding::_usings_of_project() {
  if (!_project_usings) {
    _project_usings.emplace();
    if (file.language == "csharp") *_project_usings = binder.project_usings(path);
  }
  return *_project_usings;
}

bool FileBinding::_static_used(const Candidate& candidate) {
  if (candidate.language != "csharp" || candidate.symbol.kind == models::SymbolKind::module) return false;
  const auto owner = parent_fqn(candidate.symbol.fqn);
  const auto class_name = std::string_view(owner).substr(owner.rfind('.') + 1);
  if (class_name.empty()) return false;
  const auto& namespace_name = binder.package_of(candidate.path);
  for (const auto& each : _usings_of_project()) {
    if (!each.is_static || last_part(each.name) != class_name) continue;
    // `Lib.Tools.Guard` names the class Guard of the namespace Lib.Tools.
    const auto dot = each.name.rfind('.');
    const auto written = dot == std::string::npos ? std::string_view() : std::string_view(each.name).substr(0, dot);
    if (written == namespace_name.value_or("")) return true;
  }
  return false;
}

bool FileBinding::_package_level(const Candidate& candidate) {
  if (const auto kept = _package_levels.find(&candidate); kept != _package_levels.end()) return kept->second;
  const auto level = [&] {
    const auto inside = inside_file(parent_fqn(candidate.symbol.fqn), candidate.path);
    if (!inside) return false;
    if (inside->empty() || candidate.language != "csharp") return inside->empty();
    // A C# namespace block nests its declarations in its name.
    const auto& namespace_name = binder.package_of(candidate.path);
    return namespace_name && *inside == *namespace_name;
  }();
  _package_levels.emplace(&candidate, level);
  return level;
}

const std::optional<std::string>& FileBinding::_inside_file(const Candidate& candidate) {
  auto kept = _inside_files.find(&candidate);
  if (kept == _inside_files.end()) {
    kept = _inside_files.emplace(&candidate, inside_file(candidate.symbol.fqn, candidate.path)).first;
  }
  return kept->second;
}

const std::unordered_set<std::string_view>& FileBinding::_named_types() {
  if (_type_names) return *_type_names;
  _type_names.emplace();
  for (const auto& ref : references) {
    if (in_set(TYPE_NAMING_REFERENCES, ref.kind)) _type_names->insert(ref.name);
    // A member read on a type written plain (Writer.of()) names the type too.
    if (ref.qualifier && !in_set(RECEIVERS_NOT_TYPES, *ref.qualifier)) _type_qualifiers.insert(last_part(*ref.qualifier));
  }
  for (const auto& qualifier : _type_qualifiers) _type_names->insert(qualifier);
  return *_type_names;
}

bool FileBinding::_package_sees(const Candidate& candidate, const parsing::ReferenceInfo& ref) {
  if (!package_scoped || candidate.symbol.file_id == file_id || !_in_package(candidate)) return false;
  const bool top = _package_level(candidate);
  // A member read on a value belongs to one of the package's types, and to the one the file
  // names when it names one.
  if (ref.qualifier == parsing::RECEIVER_UNKNOWN) {
    if (top) return false;
    const auto owner = parent_fqn(candidate.symbol.fqn);
    return _named_types().contains(std::string_view(owner).substr(owner.rfind('.') + 1));
  }
  if (ref.qualifier) return false;
  if (file.language == "go") return top;
  // A Java, Kotlin or C# name without a qualifier is the package's only where it names a
  // type (a bare call is a method of the class or its bases), and a nested type is seen
  // only through its class.
  return top && in_set(TYPE_NAMING_REFERENCES, ref.kind) && in_set(TYPE_KINDS, candidate.symbol.kind) &&
         candidate.symbol.kind != "module";
}

bool FileBinding::_reaches(const Candidate& candidate, const std::optional<std::string>& own_of) {
  if (candidate.symbol.file_id == file_id || _imported_files().contains(candidate.symbol.file_id)) return true;
  return _in_own_family(candidate, own_of);
}

bool FileBinding::_in_own_family(const Candidate& candidate, const std::optional<std::string>& own_of) {
  if (!own_of) return false;
  const auto owner = _enclosing_class(own_of);
  if (!owner || !owner->id) return false;
  return _family_of(*owner->id).contains(parent_fqn(candidate.symbol.fqn));
}

const ClassFamily& FileBinding::_family_of(std::int64_t class_id) {
  auto it = _families.find(class_id);
  if (it == _families.end()) it = _families.emplace(class_id, binder.family(class_id)).first;
  return it->second;
}

bool FileBinding::_in_family(const Candidate& candidate, const models::Symbol& typed) {
  const auto owner = parent_fqn(candidate.symbol.fqn);
  if (owner == typed.fqn) return true;
  return typed.id && _family_of(*typed.id).contains(owner);
}

std::optional<Found> FileBinding::_reached_or_guess(const CandidateRefs& candidates,
                                                    const std::optional<std::string>& own_of,
                                                    const models::Symbol* typed, bool linked_only) {
  CandidateRefs visible;
  for (const auto* candidate : candidates) {
    if (_visible(*candidate)) visible.push_back(candidate);
  }
  const auto evidence = [&](const Candidate& candidate) {
    return linked_only ? _in_own_family(candidate, own_of) : _reaches(candidate, own_of);
  };
  // A receiver typed by a class makes a namesake outside its family no more than a guess.
  if (visible.size() == 1 && evidence(*visible.front()) && (!typed || _in_family(*visible.front(), *typed))) {
    return found(visible.front()->symbol, models::EdgeResolution::unique);
  }
  if (visible.empty() && candidates.empty()) return std::nullopt;
  return found(_pick_reached(visible.empty() ? candidates : visible, own_of, typed),
               models::EdgeResolution::ambiguous);
}

const models::Symbol& FileBinding::_pick_reached(const CandidateRefs& candidates,
                                                 const std::optional<std::string>& own_of,
                                                 const models::Symbol* typed) {
  // The members of the receiver's class's family (its bases, subclasses and their bases)
  // come first.
  if (typed) {
    CandidateRefs kin;
    for (const auto* candidate : candidates) {
      if (_in_family(*candidate, *typed)) kin.push_back(candidate);
    }
    if (!kin.empty()) return _pick_reached(kin, own_of);
  }
  // Then what the caller reaches (its file, its imports and what they re-export, its
  // class's family) comes before the rest.
  CandidateRefs reached;
  for (const auto* candidate : candidates) {
    if (_reaches(*candidate, own_of)) reached.push_back(candidate);
  }
  if (reached.empty()) return _pick(candidates);
  // Among those, a member of a class the file names (declares or imports by its name).
  CandidateRefs named;
  for (const auto* candidate : reached) {
    const auto owner = parent_fqn(candidate->symbol.fqn);
    const auto class_name = std::string_view(owner).substr(owner.rfind('.') + 1);
    if (!class_name.empty() && (bare.contains(class_name) || bindings.names.find(class_name) != nullptr)) {
      named.push_back(candidate);
    }
  }
  return _pick(named.empty() ? reached : named);
}

const models::Symbol& FileBinding::_pick(std::span<const Candidate* const> candidates) {
  // The shallowest file, then the path by code point (byte order of UTF-8), then the id:
  // the same guess in every run over the same index, whatever the list order.
  const auto key = [](const Candidate& candidate) {
    return std::tuple(std::count(candidate.path.begin(), candidate.path.end(), '/'), std::string_view(candidate.path),
                      candidate.symbol.id.value_or(0));
  };
  const Candidate* best = candidates.front();
  for (const auto* candidate : candidates) {
    if (key(*candidate) < key(*best)) best = candidate;
  }
  return best->symbol;
}

const models::Symbol& FileBinding::_nearest(std::span<const models::Symbol* const> symbols,
                                            const std::optional<std::string>& source_fqn) {
  if (symbols.size() == 1 || !source_fqn) return *symbols.front();
  const models::Symbol* best = symbols.front();
  long best_score = -2;
  for (const auto* symbol : symbols) {
    const auto parent = parent_fqn(symbol->fqn);
    long score = -1;
    if (*source_fqn == parent || (source_fqn->starts_with(parent) && source_fqn->size() > parent.size() &&
                                  (*source_fqn)[parent.size()] == '.')) {
      score = static_cast<long>(utils::code_point_length(parent));
    }
    if (score > best_score) {
      best = symbol;
      best_score = score;
    }
  }
  return *best;
}

Found FileBinding::_runtime_member(const CandidateRefs& candidates) {
  // A method of the file's own, or of a class it names (declares or imports by its name):
  // a module imported whole says nothing of what its classes' namesakes are called on.
  CandidateRefs near;
  for (const auto* candidate : candidates) {
    if (candidate->symbol.file_id == file_id) {
      near.push_back(candidate);
      continue;
    }
    if (!_imported_files().contains(candidate->symbol.file_id)) continue;
    const auto owner = parent_fqn(candidate->symbol.fqn);
    const auto class_name = std::string_view(owner).substr(owner.rfind('.') + 1);
    if (!class_name.empty() && (bare.contains(class_name) || bindings.names.find(class_name) != nullptr)) {
      near.push_back(candidate);
    }
  }
  if (near.empty()) return EXTERNAL;
  return found(_pick(near), models::EdgeResolution::ambiguous);
}

Found FileBinding::rebound(const parsing::ReferenceInfo& ref, std::int64_t source_id) {
  const auto kinds = target_kinds(ref.kind, family);
  const auto& imported = _imported_files();
  CandidateRefs candidates;
  for (const auto& candidate : _candidates(ref.name)) {
    if (kinds && !in_set(*kinds, candidate.symbol.kind)) continue;
    if (!is_test && candidate.in_test && !imported.contains(candidate.symbol.file_id)) continue;
    candidates.push_back(&candidate);
  }
  std::optional<std::string> own_of;
  for (const auto& symbol : _symbols_of(file_id)) {
    if (symbol.id == source_id) {
      own_of = symbol.fqn;
      break;
    }
  }
  auto found = _reached_or_guess(candidates, own_of);
  return found ? *found : PENDING;
}

}  // namespace vantel_zorvane::binding
