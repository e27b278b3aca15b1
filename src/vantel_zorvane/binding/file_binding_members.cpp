// Own members (this., self., super.), members called on values of unknown type and the
// implementations of a type's member. An own member is looked up in the enclosing class
// and its bases; an unknown receiver binds among the methods of its name the reference can
// see, a method the file does not reach being only a guess, as is an own member (this.,
// self., super.) of a class outside the caller's class family; a member a class or
// interface lacks binds the method of the classes that directly extend or implement it.
#include <algorithm>
#include <string>
#include <vector>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::binding {

namespace {

// Every ASCII character other than a letter, digit or "_" escaped, as the regular
// expression takes it literally.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte >= 0x80 || (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= 'A' && byte <= 'Z') || byte == '_';
    if (!plain) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// The part of a class's signature that names its bases: the text before its first "{",
// then, when the class's own name occurs in it, only the text after that name.
std::string_view heritage(const models::Symbol& owner) {
  std::string_view text = owner.signature ? std::string_view(*owner.signature) : std::string_view();
  if (const auto brace = text.find('{'); brace != std::string_view::npos) text = text.substr(0, brace);
  if (const auto own = text.find(owner.name); !owner.name.empty() && own != std::string_view::npos) {
    text = text.substr(own + owner.name.size());
  }
  return text;
}

}  // namespace

std::optional<Found> FileBinding::_own_member(const parsing::ReferenceInfo& ref, std::string_view qualifier) {
  auto owner = _enclosing_class(ref.source_fqn);
  // `this` in a method assigned to a function or object is that owner.
  if (const auto* assigning = owner ? nullptr : _assigning_owner(ref.source_fqn)) owner = *assigning;
  if (!owner) return std::nullopt;
  // `this` and `self` are the instance.
  if (qualifier != parsing::QUALIFIER_SUPER) {
    if (auto member = _declared_member(*owner, ref.name, Access::instance);
        member && !in_set(MODULE_KINDS, member->kind)) {
      return found(std::move(*member), models::EdgeResolution::local);
    }
  }
  for (const auto& base : _bases(*owner)) {
    if (!base.target) continue;
    // The base itself is the first level of the depth bound.
    if (auto member = _member(*base.target, ref.name, 1, Access::instance)) {
      auto resolution = member->file_id == file_id ? std::string(models::EdgeResolution::local) : base.resolution;
      return Found{std::move(member), std::move(resolution), std::nullopt};
    }
  }
  return std::nullopt;
}

Found FileBinding::_unknown_receiver(const parsing::ReferenceInfo& ref, const models::Symbol* typed) {
  // A receiver other than `this` is rarely the declaration the call sits in: a method
  // that calls its namesake on another value delegates.
  const bool own = ref.qualifier == parsing::QUALIFIER_THIS || ref.qualifier == parsing::QUALIFIER_SELF ||
                   ref.qualifier == parsing::QUALIFIER_SUPER;
  CandidateRefs candidates;
  for (const auto& candidate : _candidates(ref.name)) {
    if (candidate.symbol.kind != models::SymbolKind::method) continue;
    if (!own && ref.source_fqn && candidate.symbol.file_id == file_id && candidate.symbol.fqn == *ref.source_fqn) {
      continue;
    }
    if (!is_test && candidate.in_test && !_imported_files().contains(candidate.symbol.file_id)) {
      continue;
    }
    candidates.push_back(&candidate);
  }
  // A runtime member name (get, join, ...) is the runtime's unless this file or one it
  // imports declares such a method, or the receiver's class is kin to one that does.
  const bool kin = typed && std::any_of(candidates.begin(), candidates.end(), [&](const Candidate* candidate) {
                     return _in_family(*candidate, *typed);
                   });
  if (runtime_members->contains(ref.name) && !kin) return _runtime_member(candidates);
  std::optional<std::string> own_of;
  if (ref.qualifier == parsing::QUALIFIER_THIS || ref.qualifier == parsing::QUALIFIER_SELF) own_of = ref.source_fqn;
  // An own member found by its name alone is evidence only through the class's family:
  // the one method of the name in the file or its imports may belong to any class.
  auto found = _reached_or_guess(candidates, own_of, typed, own);
  return found ? *found : EXTERNAL;
}

std::optional<Found> FileBinding::_implementation(const models::Symbol& owner, std::string_view name) {
  if (!in_set(CLASS_KINDS, owner.kind)) return std::nullopt;
  CandidateRefs derived;
  std::optional<utils::Regex> base_name;
  for (const auto& candidate : _candidates(name)) {
    if (candidate.symbol.kind != models::SymbolKind::method) continue;
    if (!is_test && candidate.in_test) continue;
    if (!_derives_from(candidate.symbol, owner, base_name)) continue;
    derived.push_back(&candidate);
  }
  if (derived.empty()) return std::nullopt;
  if (derived.size() == 1) {
    const auto& symbol = derived.front()->symbol;
    const auto resolution = symbol.file_id == file_id ? models::EdgeResolution::local : models::EdgeResolution::unique;
    return found(symbol, resolution);
  }
  return found(_pick(derived), models::EdgeResolution::ambiguous);
}

bool FileBinding::_derives_from(const models::Symbol& method, const models::Symbol& base,
                                std::optional<utils::Regex>& base_name) {
  const auto owner = _class_named(parent_fqn(method.fqn));
  if (!owner || !owner->id) return false;
  for (const auto& target : _hierarchy_of(*owner->id)) {
    if (target.id && target.id == base.id) return true;
  }
  // The heritage stands in for edges not stored yet: those of a file bound later in the pass.
  if (!base_name) base_name.emplace("(?<![\\w$])" + escaped(base.name) + "(?![\\w$])");
  return base_name->search(heritage(*owner)).has_value();
}

}  // namespace vantel_zorvane::binding
