// By-name binding of the languages without a scope-aware walk: the references know their
// name, kind and qualifier but not their scope, so the name decides, in this order: the
// file itself, then what it imports, then the one declaration it can see, then a guess.
// A reference's kind narrows the declarations it may name first, and a member of a type
// written plain is looked for in that type.
#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"

namespace vantel_zorvane::binding {

namespace {

// All the candidates are declared in one scope: overloads of one method (name, name#2, ...),
// which a call of the name reaches whichever it is; the first declared stands for them.
bool one_owner(const CandidateRefs& candidates) {
  const auto owner = parent_fqn(candidates.front()->symbol.fqn);
  return std::all_of(candidates.begin(), candidates.end(), [&](const Candidate* candidate) {
    return candidate->symbol.file_id == candidates.front()->symbol.file_id && parent_fqn(candidate->symbol.fqn) == owner;
  });
}

}  // namespace

Found FileBinding::by_name(const parsing::ReferenceInfo& ref) {
  const auto& named = _candidates(ref.name);
  // The name may appear once a file that declares it is indexed.
  if (named.empty()) return PENDING;
  const bool namespaces = ref.kind == parsing::REF_IMPORT && in_set(NAMESPACE_IMPORTS, file.language);
  const auto kinds = namespaces ? std::optional<KindSet>(NAMESPACE_KINDS) : target_kinds(ref.kind);
  CandidateRefs candidates;
  for (const auto& candidate : named) {
    if (!kinds || in_set(*kinds, candidate.symbol.kind)) candidates.push_back(&candidate);
  }
  // A namespace no file declares is the runtime's or a library's.
  if (candidates.empty()) return namespaces ? EXTERNAL : UNRESOLVED;
  // A class and its own constructors (Java's and C#'s carry the class's name) are one
  // declaration, never rivals: the class stands for them.
  std::unordered_set<std::string_view> classes;
  for (const auto* candidate : candidates) {
    if (in_set(CLASS_KINDS, candidate->symbol.kind)) classes.insert(candidate->symbol.fqn);
  }
  if (!classes.empty()) {
    std::erase_if(candidates, [&](const Candidate* candidate) {
      return candidate->symbol.kind == models::SymbolKind::method && classes.contains(parent_fqn(candidate->symbol.fqn));
    });
  }

  if (ref.qualifier && !in_set(RECEIVERS_NOT_TYPES, *ref.qualifier)) {
    if (auto found = _member_of_type(last_part(*ref.qualifier), candidates)) return *found;
  } else if (ref.qualifier == parsing::RECEIVER_UNKNOWN && runtime_members->contains(ref.name)) {
    return _runtime_member(candidates);
  }

  const auto& imported = _imported_files();
  if (!is_test) {
    // Test code is no target for the rest of the repository unless imported.
    std::erase_if(candidates, [&](const Candidate* candidate) {
      return candidate->in_test && !imported.contains(candidate->symbol.file_id);
    });
    if (candidates.empty()) return PENDING;
  }
  // A method called on a value of a type the file does not state may be any type's: the
  // file or package that declares one is no evidence that the value is of its type.
  if (ref.qualifier == parsing::RECEIVER_UNKNOWN) {
    CandidateRefs methods;
    for (const auto* candidate : candidates) {
      if (candidate->symbol.kind == models::SymbolKind::method) methods.push_back(candidate);
    }
    if (!methods.empty() && methods.size() == candidates.size()) return _member_guess(methods);
  }
  for (const auto* candidate : candidates) {
    if (candidate->symbol.file_id == file_id) return found(candidate->symbol, models::EdgeResolution::local);
  }
  // A bare name may be a static member of a class the project's static usings name.
  if (!ref.qualifier) {
    CandidateRefs statics;
    for (const auto* candidate : candidates) {
      if (_static_used(*candidate)) statics.push_back(candidate);
    }
    if (!statics.empty()) {
      return found(_pick(statics), one_owner(statics) ? models::EdgeResolution::import : models::EdgeResolution::ambiguous);
    }
  }
  CandidateRefs through_import;
  for (const auto* candidate : candidates) {
    if (imported.contains(candidate->symbol.file_id)) through_import.push_back(candidate);
  }
  if (through_import.size() == 1) return found(through_import.front()->symbol, models::EdgeResolution::import);
  if (through_import.size() > 1) return found(_pick(through_import), models::EdgeResolution::ambiguous);
  // What the file's package holds by its language's rule is evidence; a namesake in
  // another package is no rival to it.
  CandidateRefs packaged;
  for (const auto* candidate : candidates) {
    if (_package_sees(*candidate, ref)) packaged.push_back(candidate);
  }
  if (!packaged.empty()) {
    return found(_pick(packaged), one_owner(packaged) ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous);
  }
  CandidateRefs visible;
  for (const auto* candidate : candidates) {
    if (_visible(*candidate)) visible.push_back(candidate);
  }
  if (visible.size() == 1 && candidates.size() == 1) {
    return found(visible.front()->symbol, models::EdgeResolution::unique);
  }
  return found(_pick(visible.empty() ? candidates : visible), models::EdgeResolution::ambiguous);
}

Found FileBinding::_member_guess(const CandidateRefs& methods) {
  // One method of the name in the whole index, reached by the file, is the only one the
  // call can mean; among namesakes, any pick is a guess.
  if (one_owner(methods)) {
    const auto& method = methods.front()->symbol;
    const bool reached = method.file_id == file_id || _imported_files().contains(method.file_id) ||
                         _visible(*methods.front());
    if (reached) return found(method, models::EdgeResolution::unique);
  }
  return found(_pick(methods), models::EdgeResolution::ambiguous);
}

std::optional<Found> FileBinding::_member_of_type(std::string_view type_name, const CandidateRefs& candidates) {
  // The FQNs of the declarations of the type, and of those the file sees: its own, an
  // imported one, a type of its package. A type the file sees is the one its name means.
  std::unordered_set<std::string_view> every, seen;
  for (const auto& candidate : _candidates(type_name)) {
    if (!in_set(TYPE_KINDS, candidate.symbol.kind)) continue;
    every.insert(candidate.symbol.fqn);
    if (candidate.symbol.file_id == file_id || _imported_files().contains(candidate.symbol.file_id) ||
        (package_scoped && _package_level(candidate) && _in_package(candidate))) {
      seen.insert(candidate.symbol.fqn);
    }
  }
  // No file of the index declares the type: it is the runtime's or a library's.
  if (every.empty()) return EXTERNAL;
  const auto& owners = seen.empty() ? every : seen;
  CandidateRefs members;
  for (const auto* candidate : candidates) {
    if (owners.contains(parent_fqn(candidate->symbol.fqn))) members.push_back(candidate);
  }
  if (members.empty()) {
    // One type the name means, whose base declares the member: its inherited member.
    std::vector<const models::Symbol*> types;
    for (const auto& candidate : _candidates(type_name)) {
      if (in_set(TYPE_KINDS, candidate.symbol.kind) && owners.contains(candidate.symbol.fqn)) types.push_back(&candidate.symbol);
    }
    if (types.size() == 1 && !candidates.empty()) {
      if (auto inherited = _member(*types.front(), candidates.front()->symbol.name, 0)) {
        if (inherited->file_id == file_id) return found(*inherited, models::EdgeResolution::local);
        if (_imported_files().contains(inherited->file_id)) return found(*inherited, models::EdgeResolution::import);
        return found(*inherited, models::EdgeResolution::unique);
      }
    }
    // No base the index holds declares it either: the name decides.
    return std::nullopt;
  }
  if (!one_owner(members)) return found(_pick(members), models::EdgeResolution::ambiguous);
  const auto& member = _pick(members);
  if (member.file_id == file_id) return found(member, models::EdgeResolution::local);
  if (_imported_files().contains(member.file_id)) return found(member, models::EdgeResolution::import);
  return found(member, owners.size() == 1 ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous);
}

}  // namespace vantel_zorvane::binding
