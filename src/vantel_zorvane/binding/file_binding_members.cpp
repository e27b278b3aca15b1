// Own members (this., self., super.), members called on values of unknown type and the
// implementations of a type's member. An own member is looked up in the enclosing class
// and its bases; an unknown receiver binds among the methods of its name the reference can
// see, a method the file does not reach being only a guess, as is an own member (this.,
// self., super.) of a class outside the caller's class family; a member a class or
// interface lacks binds the method of the classes that directly extend or implement it.
// A C# member call nothing else binds is one of the extension methods of its name the
// file's namespaces and usings reach.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/binding/signature_types.h"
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

// A C# extension method: static, its first parameter marked `this`.
bool is_extension_method(const models::Symbol& method) {
  if (method.kind != models::SymbolKind::method || !method.signature) return false;
  const std::string_view text = *method.signature;
  const std::string_view name = method.name;
  for (auto at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (at > 0 && text[at - 1] != ' ') continue;
    auto rest = text.substr(at + name.size());
    // Type parameters (`DelayAsync<T>(...)`) come before the parameters.
    if (rest.starts_with('<')) {
      int depth = 0;
      std::size_t end = 0;
      for (; end < rest.size(); ++end) {
        if (rest[end] == '<') ++depth;
        if (rest[end] == '>' && --depth == 0) break;
      }
      if (end == rest.size()) return false;
      rest.remove_prefix(end + 1);
    }
    if (!rest.starts_with('(')) continue;
    const auto head = text.substr(0, at);
    if (!head.starts_with("static ") && head.find(" static ") == std::string_view::npos) return false;
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    return rest.starts_with("this ");
  }
  return false;
}

// The name of the type an extension method's `this` parameter takes, less its namespace
// and type arguments: "Beta" for `M(this Lib.Beta<T> b)`; empty when none is written.
std::string_view this_parameter_type(std::string_view signature) {
  const auto at = signature.find("(this ");
  if (at == std::string_view::npos) return {};
  auto type = signature.substr(at + 6);
  type = type.substr(0, type.find_first_of(" <,)"));
  if (const auto dot = type.rfind('.'); dot != std::string_view::npos) type.remove_prefix(dot + 1);
  return type;
}

// The instance methods of the runtime's collections (List, Dictionary, HashSet and their
// interfaces) by name and parameter count: a call that fits one is the collection's own.
constexpr std::array<std::string_view, 8> RUNTIME_COLLECTIONS = {
    "List", "IList", "ICollection", "Dictionary", "IDictionary", "HashSet", "ISet", "SortedSet"};
constexpr std::array<std::pair<std::string_view, int>, 12> COLLECTION_METHODS = {{
    {"Add", 1}, {"Add", 2}, {"AddRange", 1}, {"Remove", 1}, {"RemoveAt", 1}, {"Clear", 0},
    {"Contains", 1}, {"ContainsKey", 1}, {"Insert", 2}, {"IndexOf", 1}, {"TryGetValue", 2}, {"TryAdd", 2}}};

// The runtime's collection types and the interfaces each implements.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> RUNTIME_INTERFACES = {{
    {"List", " IList ICollection IEnumerable IReadOnlyList IReadOnlyCollection "},
    {"IList", " ICollection IEnumerable "},
    {"ICollection", " IEnumerable "},
    {"IReadOnlyList", " IReadOnlyCollection IEnumerable "},
    {"IReadOnlyCollection", " IEnumerable "},
    {"Dictionary", " IDictionary ICollection IEnumerable IReadOnlyDictionary IReadOnlyCollection "},
    {"IDictionary", " ICollection IEnumerable "},
    {"HashSet", " ISet ICollection IEnumerable IReadOnlyCollection "},
    {"ISet", " ICollection IEnumerable "}}};

// Whether the extension method's `this` parameter may take a value of the type `stated`:
// it names that type, an interface the runtime's collection implements, `object`, or a
// type parameter of the method (`Name<T>(this T value`).
bool takes_receiver(const models::Symbol& method, std::string_view stated) {
  const std::string_view signature = *method.signature;
  const auto type = this_parameter_type(signature);
  if (type == stated || type == "object") return true;
  for (const auto& [collection, interfaces] : RUNTIME_INTERFACES) {
    if (collection == stated && !type.empty() && interfaces.find(" " + std::string(type) + " ") != std::string_view::npos) {
      return true;
    }
  }
  const auto at = signature.find(method.name + "<");
  const auto open = signature.find("(this ");
  if (type.empty() || at == std::string_view::npos || open == std::string_view::npos || at > open) return false;
  const auto parameters = signature.substr(at + method.name.size(), open - at - method.name.size());
  for (std::size_t from = 0; (from = parameters.find(type, from)) != std::string_view::npos; from += type.size()) {
    const auto before = parameters[from - 1];
    const auto end = from + type.size();
    if ((before == '<' || before == ' ' || before == ',') && end < parameters.size() &&
        (parameters[end] == '>' || parameters[end] == ',')) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> FileBinding::_receiver_type(const parsing::ReferenceInfo& ref) {
  std::string qualifier = *ref.qualifier;
  if (in_set(RECEIVERS_NOT_TYPES, qualifier)) return std::nullopt;
  const auto plain = [](const std::string& written) { return std::string(last_part(written.substr(0, written.find('<')))); };
  // `Pool.Shared` whose last name is no type's is a static field or property of the type
  // before it, read as a field of that type.
  if (const auto written = qualifier.substr(0, qualifier.find('<')); written.find('.') != std::string::npos &&
      qualifier.find(parsing::FIELD_READ) == std::string::npos && !qualifier.ends_with(parsing::RETURNED) &&
      !_declares_type(last_part(written))) {
    const auto owner = written.substr(0, written.rfind('.'));
    qualifier = std::string(last_part(owner)) + std::string(parsing::FIELD_READ) + std::string(last_part(written));
  }
  if (qualifier.ends_with(parsing::RETURNED) || qualifier.find(parsing::FIELD_READ) != std::string::npos) {
    auto stated = _stated_type(qualifier, ref);
    if (!stated) return std::nullopt;
    stated = plain(*stated);
    // A field read on an outside type, or a chain of reads that reached one, ends there:
    // the type the read gives is not known.
    const auto arrow = qualifier.find(parsing::FIELD_READ);
    if (arrow != std::string::npos && !qualifier.ends_with(parsing::RETURNED) && !_declares_type(*stated)) {
      const std::string head = qualifier.substr(0, arrow);
      const bool one_read = qualifier.find(parsing::FIELD_READ, arrow + 1) == std::string::npos;
      if (!one_read || (head != parsing::QUALIFIER_THIS && !_declares_type(head))) return std::nullopt;
    }
    return stated;
  }
  auto type = plain(qualifier);
  // A property of the class named as its type ("Color Color") is a value of its declared type.
  if (!_declares_type(type) && type == qualifier) {
    const auto read = std::string(parsing::QUALIFIER_THIS) + std::string(parsing::FIELD_READ) + type;
    // A property named as its type (`public Type Type { get; }`) may read as its modifier.
    constexpr std::array<std::string_view, 6> modifiers = {"public", "private", "protected", "internal", "static", "readonly"};
    if (const auto declared = _stated_type(read, ref); declared && !in_set(modifiers, *declared)) return plain(*declared);
  }
  return type;
}

bool FileBinding::_declares_type(std::string_view name) {
  const auto& named = _candidates(name);
  return std::any_of(named.begin(), named.end(), [](const Candidate& candidate) {
    return in_set(TYPE_KINDS, candidate.symbol.kind) && !in_set(NAMESPACE_KINDS, candidate.symbol.kind);
  });
}

bool FileBinding::_namespace_used(const Candidate& candidate) {
  const auto& declared_in = binder.package_of(candidate.path);
  if (!declared_in) return false;
  // `using Lib;` brings the types declared directly in Lib.
  return std::any_of(references.begin(), references.end(), [&](const parsing::ReferenceInfo& ref) {
    return ref.kind == parsing::REF_IMPORT && !ref.module && !ref.alias && ref.name == *declared_in;
  });
}

std::optional<Found> FileBinding::_extension_call(const parsing::ReferenceInfo& ref, const Found& bound) {
  const bool guessed = bound.target.has_value();
  if (guessed && (bound.resolution != models::EdgeResolution::ambiguous || !is_extension_method(*bound.target))) {
    return std::nullopt;
  }
  CandidateRefs extensions;
  bool instance_rival = false;
  for (const auto& candidate : _candidates(ref.name)) {
    if (candidate.language != "csharp" || candidate.symbol.kind != models::SymbolKind::method) continue;
    if (!is_test && candidate.in_test && !_imported_files().contains(candidate.symbol.file_id)) continue;
    const bool extension = is_extension_method(candidate.symbol);
    if (!_visible(candidate) && !(extension && _namespace_used(candidate))) continue;
    if (!extension) {
      instance_rival = true;
      continue;
    }
    // The receiver is the first argument.
    if (ref.arguments >= 0) {
      const auto counts = table_parameter_counts(*candidate.symbol.signature, candidate.symbol.name);
      if (counts && !fits(*counts, ref.arguments + 1, ref.type_arguments)) continue;
    }
    extensions.push_back(&candidate);
  }
  // A guess at an extension method of a namespace the file does not see is no call of it:
  // the compiler binds only those its namespaces and usings bring.
  if (extensions.empty()) return guessed && !instance_rival ? std::optional<Found>(EXTERNAL) : std::nullopt;
  // A receiver of a stated type the repository does not declare: its collection's own
  // method comes before any extension, and only an extension whose `this` parameter takes
  // that type is evidence (the type's bases are unknown, so any other is a guess).
  if (const auto stated = _receiver_type(ref)) {
    if (!stated->empty() && !_declares_type(*stated)) {
      const bool own_method = in_set(RUNTIME_COLLECTIONS, *stated) &&
                              std::any_of(COLLECTION_METHODS.begin(), COLLECTION_METHODS.end(), [&](const auto& method) {
                                return method.first == ref.name && method.second == ref.arguments;
                              });
      if (own_method) return EXTERNAL;
      CandidateRefs taking;
      for (const auto* candidate : extensions) {
        if (takes_receiver(candidate->symbol, *stated)) taking.push_back(candidate);
      }
      if (taking.empty()) return found(_pick(extensions), models::EdgeResolution::ambiguous);
      // Of several, the type may have an instance method of the name: the pick is a guess.
      if (extensions.size() > 1) return found(_pick(taking), models::EdgeResolution::ambiguous);
    }
  }
  // Of several, the receiver's stated type picks those whose `this` parameter names it. A
  // type of the index lacks an instance method of the name (its own members were looked at
  // first); an outside type may have one, so the pick stays a guess.
  bool outside_type = false;
  if (extensions.size() > 1) {
    auto stated = std::string_view(*ref.qualifier);
    stated = stated.substr(0, stated.find('<'));
    if (const auto dot = stated.rfind('.'); dot != std::string_view::npos) stated.remove_prefix(dot + 1);
    CandidateRefs typed;
    for (const auto* candidate : extensions) {
      if (!stated.empty() && this_parameter_type(*candidate->symbol.signature) == stated) typed.push_back(candidate);
    }
    if (!typed.empty()) {
      extensions = std::move(typed);
      const auto& types = _candidates(stated);
      outside_type = std::none_of(types.begin(), types.end(), [](const Candidate& type) {
        return in_set(CLASS_KINDS, type.symbol.kind);
      });
    }
  }
  // A name the runtime's types declare, called on a value the repository declares no type
  // of (`errors.Add(e)` on a List): the value's own method comes before any extension.
  const bool runtime_rival = !guessed && runtime_members->contains(ref.name);
  if (extensions.size() > 1 || (guessed && instance_rival) || outside_type || runtime_rival) {
    return found(_pick(extensions), models::EdgeResolution::ambiguous);
  }
  const auto& symbol = extensions.front()->symbol;
  if (symbol.file_id == file_id) return found(symbol, models::EdgeResolution::local);
  if (_imported_files().contains(symbol.file_id)) return found(symbol, models::EdgeResolution::import);
  return found(symbol, models::EdgeResolution::unique);
}

std::optional<Found> FileBinding::_own_member(const parsing::ReferenceInfo& ref, std::string_view qualifier) {
  auto owner = _enclosing_class(ref.source_fqn);
  // Ruby: the innermost class or module around the method; a module's methods call the
  // module's own (its instance methods, mixed in, and its `self.` ones alike).
  bool ruby_module = false;
  if (file.language == "ruby" && ref.source_fqn && qualifier != parsing::QUALIFIER_SUPER) {
    for (std::string fqn = *ref.source_fqn; !fqn.empty(); fqn = parent_fqn(fqn)) {
      const auto it = by_fqn.find(fqn);
      if (it == by_fqn.end()) continue;
      if (in_set(CLASS_KINDS, it->second->kind)) break;
      if (it->second->kind == models::SymbolKind::module) {
        owner = *it->second;
        ruby_module = true;
        break;
      }
    }
  }
  // `this` in a method assigned to a function or object is that owner.
  if (const auto* assigning = owner ? nullptr : _assigning_owner(ref.source_fqn)) owner = *assigning;
  if (!owner) return std::nullopt;
  // `this` and `self` are the instance.
  if (qualifier != parsing::QUALIFIER_SUPER) {
    if (auto member = _declared_member(*owner, ref.name, ruby_module ? Access::any : Access::instance);
        member && !in_set(MODULE_KINDS, member->kind)) {
      // A call names a method: one of the overloads that take its arguments, never a field of the name.
      if (ref.arguments >= 0 && ref.kind == parsing::REF_CALL) {
        if (auto overload = _fitting_overload(*owner, ref)) return *overload;
      }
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

std::optional<Found> FileBinding::_fitting_overload(const models::Symbol& owner, const parsing::ReferenceInfo& ref) {
  std::vector<models::Symbol> fitting, exact;
  for (auto& overload : _overloads(owner, ref.name)) {
    if (overload.kind != models::SymbolKind::method || !overload.signature) continue;
    auto [it, fresh] = _overload_counts.try_emplace(overload.fqn);
    if (fresh) it->second = table_parameter_counts(*overload.signature, overload.name);
    const auto& counts = it->second;
    if (!counts || !fits(*counts, ref.arguments, ref.type_arguments)) continue;
    // Java and C# take an overload whose parameters are the arguments before one that
    // needs its defaults or a variable list.
    if (counts->required == ref.arguments && counts->most == ref.arguments) exact.push_back(overload);
    fitting.push_back(std::move(overload));
  }
  // None fits: a signature cut short, or a call the index cannot count; the first stands.
  if (fitting.empty()) return std::nullopt;
  if (!exact.empty()) fitting = std::move(exact);
  // An instance's own overload before a static one of the same counts.
  std::vector<models::Symbol> instance;
  for (const auto& overload : fitting) {
    if (!is_static_member(overload)) instance.push_back(overload);
  }
  const auto& chosen = instance.empty() ? fitting : instance;
  if (chosen.size() == 1) return found(chosen.front(), models::EdgeResolution::local);
  // Of several, the guess is another overload than the caller: one that delegates.
  for (const auto& overload : chosen) {
    if (!ref.source_fqn || overload.fqn != *ref.source_fqn) return found(overload, models::EdgeResolution::ambiguous);
  }
  return found(chosen.front(), models::EdgeResolution::ambiguous);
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
