// By-name binding of the languages without a scope-aware walk: the references know their
// name, kind and qualifier but not their scope, so the name decides, in this order: the
// file itself, then what it imports, then the one declaration it can see, then a guess.
// A reference's kind narrows the declarations it may name first, and a member of a type
// written plain is looked for in that type.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/binding/signature_types.h"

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

// The languages whose references state a receiver's type where the code does.
constexpr std::array<std::string_view, 4> STATED_TYPE_LANGUAGES = {"rust", "go", "java", "csharp"};

}  // namespace

Found FileBinding::by_name(const parsing::ReferenceInfo& ref) {
  if (file.language == "go" && ref.module && ref.kind == parsing::REF_CALL) {
    if (auto through = _go_package_call(ref)) return *through;
  }
  const bool states_types = in_set(STATED_TYPE_LANGUAGES, file.language);
  if (states_types && ref.qualifier && (ref.qualifier->ends_with(parsing::RETURNED) ||
                        ref.qualifier->find(parsing::FIELD_READ) != std::string::npos)) {
    // A value whose type the code states: bound as a member of that type, or as a value of
    // no stated type when the index does not say which.
    parsing::ReferenceInfo typed = ref;
    auto stated = _stated_type(*ref.qualifier, ref);
    typed.qualifier = stated ? *stated : std::string(parsing::RECEIVER_UNKNOWN);
    if (stated) {
      CandidateRefs methods;
      for (const auto& candidate : _candidates(ref.name)) {
        if (candidate.symbol.kind == models::SymbolKind::method) methods.push_back(&candidate);
      }
      if (auto found = _member_of_type(*typed.qualifier, _fitting(methods, ref), &ref)) return *found;
      return _guess_beside(ref, *typed.qualifier);
    }
    return by_name(typed);
  }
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

  candidates = _fitting(candidates, ref);
  // Rust reaches an impl's or a trait's associated type or constant only by a path
  // (`Self::Writer`, `T::Item`): a bare name is never one of them.
  if (file.language == "rust" && !ref.qualifier) {
    const auto associated = [&](const Candidate* candidate) {
      const auto& kind = candidate->symbol.kind;
      if (kind != models::SymbolKind::type && kind != models::SymbolKind::constant) return false;
      const auto owner = parent_fqn(candidate->symbol.fqn);
      if (owner.empty()) return false;
      for (const auto& other : _candidates(last_part(owner))) {
        if (other.symbol.fqn == owner) {
          return other.symbol.kind == models::SymbolKind::class_ || other.symbol.kind == models::SymbolKind::interface;
        }
      }
      return false;
    };
    if (std::any_of(candidates.begin(), candidates.end(), associated)) {
      std::erase_if(candidates, associated);
      if (candidates.empty()) return EXTERNAL;
    }
  }
  // `self.m()`, `this.m()`, `Self::m()`: the method of the type the call stands in (or of
  // its bases) before any namesake of the file.
  if (states_types && ref.qualifier == parsing::QUALIFIER_THIS && ref.kind == parsing::REF_CALL) {
    if (auto own = _own_member(ref, parsing::QUALIFIER_THIS);
        own && own->target && own->target->kind == models::SymbolKind::method) {
      return *own;
    }
    // Rust: the type around the call (an enum, its variant, a type alias), else the type
    // an impl whose struct another file declares names its methods under.
    if (file.language == "rust" && ref.source_fqn) {
      std::optional<std::string> type;
      for (std::string fqn = *ref.source_fqn; !fqn.empty() && !type; fqn = parent_fqn(fqn)) {
        const auto it = by_fqn.find(fqn);
        if (it != by_fqn.end() && in_set(TYPE_KINDS, it->second->kind) && !in_set(NAMESPACE_KINDS, it->second->kind)) {
          type = it->second->name;
        }
      }
      if (const auto it = by_fqn.find(*ref.source_fqn);
          !type && it != by_fqn.end() && it->second->kind == models::SymbolKind::method) {
        type = std::string(last_part(parent_fqn(*ref.source_fqn)));
      }
      if (type) {
        if (auto found = _member_of_type(*type, candidates, &ref)) return *found;
      }
    }
  }
  // `super.m()`, `base.m()`: a base's method; a base the index lacks holds it, never a
  // namesake of the class itself or of one deriving from it.
  if ((file.language == "java" || file.language == "csharp") && ref.qualifier == parsing::QUALIFIER_SUPER &&
      ref.kind == parsing::REF_CALL) {
    if (auto inherited = _own_member(ref, parsing::QUALIFIER_SUPER)) return *inherited;
    return EXTERNAL;
  }
  if (ref.qualifier && !in_set(RECEIVERS_NOT_TYPES, *ref.qualifier)) {
    // Go names a type of another package with the package's name, which decides.
    std::string type = file.language == "go" ? *ref.qualifier : std::string(last_part(*ref.qualifier));
    // `Pool.Shared.Get()`: a path whose last name is no type's is a type's static field or
    // property, a value of the type it declares.
    if (const auto dot = ref.qualifier->rfind('.');
        (file.language == "java" || file.language == "csharp") && dot != std::string::npos) {
      const auto& named_types = _candidates(type);
      const bool a_type = std::any_of(named_types.begin(), named_types.end(),
                                      [](const Candidate& candidate) { return in_set(TYPE_KINDS, candidate.symbol.kind); });
      if (!a_type) {
        const auto owner = last_part(std::string_view(*ref.qualifier).substr(0, dot));
        if (auto declared = _stated_type(owner + std::string(parsing::FIELD_READ) + type, ref)) type = *declared;
      }
    }
    // C# names its properties and fields as its types: `Component.Run()` where no type of
    // the index is named Component reads the member of the class the call stands in.
    if (file.language == "csharp" && type == *ref.qualifier &&
        std::none_of(_candidates(type).begin(), _candidates(type).end(),
                     [](const Candidate& c) { return in_set(TYPE_KINDS, c.symbol.kind); })) {
      const auto read = std::string(parsing::QUALIFIER_THIS) + std::string(parsing::FIELD_READ) + type;
      if (const auto stated = _stated_type(read, ref)) {
        CandidateRefs methods;
        for (const auto* candidate : candidates) {
          if (candidate->symbol.kind == models::SymbolKind::method) methods.push_back(candidate);
        }
        if (auto found = _member_of_type(*stated, methods, &ref)) return *found;
        return _guess_beside(ref, *stated);
      }
    }
    if (auto found = _member_of_type(type, candidates, &ref)) return *found;
    if (states_types) return _guess_beside(ref, type);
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
  // file or package that declares one is no evidence that the value is of its type, and
  // the method the call stands in is no more likely than another.
  if (ref.qualifier == parsing::RECEIVER_UNKNOWN) {
    if (file.language == "go") {
      // `x.F()` never names what the caller's own package declares at its top: the package
      // calls that bare, and another package reaches it only through an import's name.
      std::erase_if(candidates, [&](const Candidate* candidate) {
        return (candidate->symbol.file_id == file_id || _in_package(*candidate)) && _package_level(*candidate);
      });
      // A row kept to wait would be bound again by its bare name.
      if (candidates.empty()) return EXTERNAL;
    }
    CandidateRefs methods, others;
    for (const auto* candidate : candidates) {
      if (candidate->symbol.kind != models::SymbolKind::method) continue;
      const bool itself = ref.source_fqn && candidate->symbol.file_id == file_id && candidate->symbol.fqn == *ref.source_fqn;
      methods.push_back(candidate);
      if (!itself) others.push_back(candidate);
    }
    // Rust, Java and C# call only a method on a value; a Go value may be a package.
    const bool only_methods = states_types && file.language != "go";
    if (!methods.empty() && (only_methods || methods.size() == candidates.size())) {
      return _member_guess(others.empty() ? methods : others, states_types);
    }
    if (only_methods) return EXTERNAL;
  }
  // A bare name: Rust and Go reach a method only through a value or a path, so a bare call or
  // read names none (Go's `time` in `time.Sleep` is the package); Java and C# call that of the
  // class the call stands in or of its bases first.
  const bool bare_rust_or_go = !ref.qualifier && (file.language == "rust" || file.language == "go");
  if (bare_rust_or_go && ref.kind == parsing::REF_VALUE) {
    std::erase_if(candidates, [](const Candidate* candidate) { return candidate->symbol.kind == models::SymbolKind::method; });
    if (candidates.empty()) return EXTERNAL;
  }
  if (!ref.qualifier && ref.kind == parsing::REF_CALL) {
    if (bare_rust_or_go) {
      std::erase_if(candidates, [](const Candidate* candidate) { return candidate->symbol.kind == models::SymbolKind::method; });
      if (candidates.empty()) return EXTERNAL;
      // Nor a struct's field: a function of the name is the one called.
      const bool functions = std::any_of(candidates.begin(), candidates.end(), [](const Candidate* candidate) {
        return candidate->symbol.kind == models::SymbolKind::function;
      });
      if (functions) {
        std::erase_if(candidates, [](const Candidate* candidate) {
          return candidate->symbol.kind == models::SymbolKind::variable;
        });
      }
    } else if (file.language == "java" || file.language == "csharp") {
      // A call names a method, never a field or constant of its name.
      const bool methods = std::any_of(candidates.begin(), candidates.end(), [](const Candidate* candidate) {
        return candidate->symbol.kind == models::SymbolKind::method;
      });
      if (methods) {
        std::erase_if(candidates, [](const Candidate* candidate) {
          return candidate->symbol.kind == models::SymbolKind::variable ||
                 candidate->symbol.kind == models::SymbolKind::constant;
        });
      }
      // A field of the name is no method the call names.
      if (auto own = _own_member(ref, parsing::QUALIFIER_THIS);
          own && own->target && own->target->kind == models::SymbolKind::method) {
        return *own;
      }
      // A class whose base the index lacks may call that base's method: another class's
      // namesake is a guess at most.
      if (_outside_base(ref.source_fqn)) {
        CandidateRefs methods;
        for (const auto* candidate : candidates) {
          if (candidate->symbol.kind == models::SymbolKind::method) methods.push_back(candidate);
        }
        if (methods.size() == candidates.size()) return found(_pick(methods), models::EdgeResolution::ambiguous);
      }
    }
  }
  // Of the file's own, the one declared in the innermost scope around the reference (a
  // function's own enum), else the first.
  const Candidate* own = nullptr;
  std::size_t own_depth = 0;
  for (const auto* candidate : candidates) {
    if (candidate->symbol.file_id != file_id) continue;
    const auto scope = parent_fqn(candidate->symbol.fqn);
    const bool around = ref.source_fqn && !scope.empty() && ref.source_fqn->size() > scope.size() &&
                        ref.source_fqn->starts_with(scope) && (*ref.source_fqn)[scope.size()] == '.';
    const std::size_t depth = around || (ref.source_fqn && *ref.source_fqn == scope) ? scope.size() + 1 : 0;
    if (!own || depth > own_depth) {
      own = candidate;
      own_depth = depth;
    }
  }
  if (own) return found(own->symbol, models::EdgeResolution::local);
  // A bare name may be a static member of a class the project's static usings name; a C#
  // call only one whose parameters take its arguments.
  const bool csharp_call = !ref.qualifier && file.language == "csharp" && ref.kind == parsing::REF_CALL;
  if (!ref.qualifier) {
    CandidateRefs statics;
    for (const auto* candidate : candidates) {
      if (_static_used(*candidate) && (!csharp_call || _takes_arguments(*candidate, ref))) statics.push_back(candidate);
    }
    if (!statics.empty()) {
      return found(_pick(statics), one_owner(statics) ? models::EdgeResolution::import : models::EdgeResolution::ambiguous);
    }
  }
  if (csharp_call) {
    // A bare C# call reaches the members of the classes around it (any part of a partial
    // one), the static members of a class a file's using names, and its bases' (looked at
    // above). Any other namesake is a guess, and none where an outside class a static
    // using names, or an outside base, may declare the name.
    const auto source = ref.source_fqn ? inside_file(*ref.source_fqn, path) : std::nullopt;
    CandidateRefs reached;
    for (const auto* candidate : candidates) {
      const auto owner = inside_file(parent_fqn(candidate->symbol.fqn), candidate->path);
      const bool around = source && owner && !owner->empty() && source->starts_with(*owner + ".");
      if ((around || _file_static_used(*candidate)) && _takes_arguments(*candidate, ref)) reached.push_back(candidate);
    }
    if (reached.empty()) {
      if (_outside_static_using() || _outside_base(ref.source_fqn)) return EXTERNAL;
      return found(_pick(candidates), models::EdgeResolution::ambiguous);
    }
    candidates = std::move(reached);
  }
  // A Ruby constant is looked up in the modules the reference is written in, innermost
  // first: `Basic < AbstractHandler` inside `module Rack; module Auth` is Rack::Auth's.
  if (file.language == "ruby" && ref.source_fqn) {
    if (auto scope = inside_file(*ref.source_fqn, path)) {
      for (bool more = true; more;) {
        CandidateRefs nested;
        const std::string wanted = scope->empty() ? ref.name : *scope + "." + ref.name;
        for (const auto* candidate : candidates) {
          if (!in_set(TYPE_KINDS, candidate->symbol.kind)) continue;
          if (_inside_file(*candidate) == wanted) nested.push_back(candidate);
        }
        if (!nested.empty()) {
          return found(_pick(nested),
                       one_owner(nested) ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous);
        }
        more = !scope->empty();
        const auto dot = scope->rfind('.');
        scope->resize(dot == std::string::npos ? 0 : dot);
      }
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

bool FileBinding::_takes_arguments(const Candidate& candidate, const parsing::ReferenceInfo& ref) const {
  if (ref.arguments < 0 || candidate.symbol.kind != models::SymbolKind::method || !candidate.symbol.signature) return true;
  auto [it, fresh] = _parameter_counts.try_emplace(&candidate);
  if (fresh) it->second = table_parameter_counts(*candidate.symbol.signature, candidate.symbol.name);
  return !it->second || fits(*it->second, ref.arguments, ref.type_arguments);
}

bool FileBinding::_file_static_used(const Candidate& candidate) {
  if (!is_static_member(candidate.symbol)) return false;
  const auto owner = parent_fqn(candidate.symbol.fqn);
  const auto class_name = last_part(owner);
  // `using static Lib.Guard;` reads as a using of the name, whose last part is the class's.
  return std::any_of(references.begin(), references.end(), [&](const parsing::ReferenceInfo& each) {
    return each.kind == parsing::REF_IMPORT && !each.module && !each.alias && last_part(each.name) == class_name;
  });
}

bool FileBinding::_outside_static_using() {
  const auto& usings = _usings_of_project();
  return std::any_of(usings.begin(), usings.end(), [&](const ProjectUsing& each) {
    return each.is_static && !_declares_type(last_part(each.name));
  });
}

std::optional<Found> FileBinding::_go_package_call(const parsing::ReferenceInfo& ref) {
  // Without a go.mod the import paths of the repository's packages are unknown.
  const auto module = binder.go_module_of(path);
  if (!module) return std::nullopt;
  const std::string_view imported = *ref.module;
  const std::string& module_path = module->path;
  // A package outside the module: none of the repository's functions.
  if (imported != module_path && !(imported.starts_with(module_path) && imported.size() > module_path.size() &&
                                   imported[module_path.size()] == '/')) {
    return EXTERNAL;
  }
  std::string directory = module->directory;
  if (imported != module_path) {
    if (!directory.empty()) directory += '/';
    directory += imported.substr(module_path.size() + 1);
  }
  CandidateRefs functions;
  for (const auto& candidate : _candidates(ref.name)) {
    if (candidate.symbol.kind == models::SymbolKind::method || !_package_level(candidate)) continue;
    if (!is_test && candidate.in_test) continue;
    const auto slash = candidate.path.rfind('/');
    const std::string_view in = slash == std::string::npos ? std::string_view() : std::string_view(candidate.path).substr(0, slash);
    if (in == directory) functions.push_back(&candidate);
  }
  // The package declares no such function among the files indexed: nothing the index holds.
  if (functions.empty()) return EXTERNAL;
  if (functions.size() == 1) return found(functions.front()->symbol, models::EdgeResolution::import);
  return found(_pick(functions), models::EdgeResolution::ambiguous);
}

Found FileBinding::_member_guess(const CandidateRefs& methods, bool states_types) {
  // Where the code states the types it knows, a value of no stated type may be of one the
  // index does not hold: even the one method of the name it holds is a guess. Elsewhere
  // the one method of the name in the whole index, reached by the file, is the only one
  // the call can mean.
  if (!states_types && one_owner(methods)) {
    const auto& method = methods.front()->symbol;
    const bool reached = method.file_id == file_id || _imported_files().contains(method.file_id) ||
                         _visible(*methods.front());
    if (reached) return found(method, models::EdgeResolution::unique);
  }
  return found(_pick(methods), models::EdgeResolution::ambiguous);
}

Found FileBinding::_guess_beside(const parsing::ReferenceInfo& ref, std::string_view type_name) {
  // The type the index holds lacks the member: it is inherited from outside or an
  // extension's. A namesake is no more than a guess, and one of a type nested in it none.
  std::vector<std::string> nested_in;
  for (const auto& candidate : _candidates(type_name)) {
    if (in_set(TYPE_KINDS, candidate.symbol.kind)) nested_in.push_back(candidate.symbol.fqn + ".");
  }
  CandidateRefs methods;
  for (const auto& candidate : _candidates(ref.name)) {
    if (candidate.symbol.kind != models::SymbolKind::method) continue;
    if (!is_test && candidate.in_test && !_imported_files().contains(candidate.symbol.file_id)) continue;
    if (ref.source_fqn && candidate.symbol.fqn == *ref.source_fqn && candidate.symbol.file_id == file_id) continue;
    const auto owner = parent_fqn(candidate.symbol.fqn);
    const bool nested = std::any_of(nested_in.begin(), nested_in.end(),
                                    [&](const std::string& prefix) { return owner.starts_with(prefix); });
    if (!nested) methods.push_back(&candidate);
  }
  if (methods.empty()) return EXTERNAL;
  return found(_pick(methods), models::EdgeResolution::ambiguous);
}

std::optional<std::string> FileBinding::_stated_type(std::string_view qualifier, const parsing::ReferenceInfo& ref) {
  if (qualifier.ends_with(parsing::RETURNED)) {
    const auto called = qualifier.substr(0, qualifier.size() - parsing::RETURNED.size());
    const auto dot = called.rfind('.');
    parsing::ReferenceInfo call{.name = std::string(dot == std::string_view::npos ? called : called.substr(dot + 1)),
                                .line = ref.line,
                                .kind = std::string(parsing::REF_CALL),
                                .source_fqn = ref.source_fqn};
    if (dot != std::string_view::npos) call.qualifier = std::string(called.substr(0, dot));
    auto function = by_name(call);
    // A call names a method, never a field of its name the type also declares.
    if (function.target && function.target->kind == models::SymbolKind::variable && call.qualifier &&
        !call.qualifier->ends_with(parsing::RETURNED) && call.qualifier->find(parsing::FIELD_READ) == std::string::npos) {
      CandidateRefs methods;
      for (const auto& candidate : _candidates(call.name)) {
        if (candidate.symbol.kind == models::SymbolKind::method) methods.push_back(&candidate);
      }
      const std::string type = file.language == "go" ? *call.qualifier : std::string(last_part(*call.qualifier));
      if (auto member = _member_of_type(type, _fitting(methods, call), &call)) function = *member;
    }
    if (!function.target || !function.target->signature || function.resolution == models::EdgeResolution::ambiguous) {
      return std::nullopt;
    }
    auto type = table_return_type(*function.target->signature, file.language, function.target->name);
    // `Self` is the type the function is declared in.
    if (type && *type == "Self" && function.target->kind == models::SymbolKind::method) {
      return last_part(parent_fqn(function.target->fqn));
    }
    if (type && *type == "Self") return std::nullopt;
    return type;
  }
  auto arrow = qualifier.find(parsing::FIELD_READ);
  if (arrow == std::string_view::npos) return std::nullopt;
  std::optional<std::string> type(qualifier.substr(0, arrow));
  if (*type == parsing::QUALIFIER_THIS) {
    if (const auto owner = _enclosing_class(ref.source_fqn)) {
      type = owner->name;
    } else if (file.language == "rust" && ref.source_fqn && ref.source_fqn->find('.') != std::string::npos) {
      // A method of an impl whose struct another file declares: the impl's type is the
      // part its methods are named under.
      type = std::string(last_part(parent_fqn(*ref.source_fqn)));
    } else {
      return std::nullopt;
    }
  }
  // Field by field (`a->b->c`), each read on the type the one before declares.
  while (type && arrow != std::string_view::npos) {
    const std::string written = *type;
    // Go's `http.Server`: only a type of a package of that name is it.
    std::string package_name;
    if (const auto dot = type->find('.'); file.language == "go" && dot != std::string::npos) {
      package_name = type->substr(0, dot);
      type = type->substr(dot + 1);
    }
    const auto start = arrow + parsing::FIELD_READ.size();
    arrow = qualifier.find(parsing::FIELD_READ, start);
    const auto field = qualifier.substr(start, arrow == std::string_view::npos ? std::string_view::npos : arrow - start);
    // The declarations of the type the file sees, else every one: a C# partial class is
    // each of its parts.
    std::vector<std::string> every, seen;
    std::vector<const models::Symbol*> every_types, seen_types;
    for (const auto& candidate : _candidates(*type)) {
      if (!in_set(TYPE_KINDS, candidate.symbol.kind)) continue;
      if (!package_name.empty()) {
        if (_in_go_package(candidate.symbol.file_id, package_name)) {
          every.push_back(candidate.symbol.fqn);
          every_types.push_back(&candidate.symbol);
        }
        continue;
      }
      every.push_back(candidate.symbol.fqn);
      every_types.push_back(&candidate.symbol);
      if (candidate.symbol.file_id == file_id || _imported_files().contains(candidate.symbol.file_id) ||
          (package_scoped && _in_package(candidate))) {
        seen.push_back(candidate.symbol.fqn);
        seen_types.push_back(&candidate.symbol);
      }
    }
    // A field of a type the index lacks is of a type it lacks: the chain ends outside.
    if (every.empty()) return written;
    bool declared = false;
    type = _field_type(field, seen.empty() ? every : seen, &declared);
    const auto& types = seen.empty() ? every_types : seen_types;
    if (!declared && types.size() == 1) {
      // A field the one type the name means inherits from a base the index holds.
      const auto inherited = _member(*types.front(), field, 0);
      if (inherited && inherited->signature && inherited->kind != models::SymbolKind::method &&
          inherited->kind != models::SymbolKind::function) {
        type = table_field_type(*inherited->signature, file.language, field);
      }
    }
  }
  return type;
}

std::optional<std::string> FileBinding::_field_type(std::string_view field, const std::vector<std::string>& owners,
                                                    bool* declared) {
  std::optional<std::string> type;
  for (const auto& candidate : _candidates(field)) {
    if (candidate.symbol.kind == models::SymbolKind::method || candidate.symbol.kind == models::SymbolKind::function ||
        !candidate.symbol.signature) {
      continue;
    }
    const auto owner = parent_fqn(candidate.symbol.fqn);
    if (std::find(owners.begin(), owners.end(), owner) == owners.end()) continue;
    if (declared) *declared = true;
    auto declared = table_field_type(*candidate.symbol.signature, candidate.language, field);
    if (!declared) return std::nullopt;
    // Two fields of the name that differ leave the type unknown.
    if (type && *type != *declared) return std::nullopt;
    type = std::move(declared);
  }
  return type;
}

CandidateRefs FileBinding::_fitting(const CandidateRefs& candidates, const parsing::ReferenceInfo& ref) const {
  if (ref.arguments < 0) return candidates;
  // The methods whose parameters take the call's arguments; all of them where none does
  // (a signature cut short, a call through a base the index lacks).
  CandidateRefs fitting;
  bool any_method = false;
  for (const auto* candidate : candidates) {
    any_method = any_method || (candidate->symbol.kind == models::SymbolKind::method && candidate->symbol.signature);
    if (_takes_arguments(*candidate, ref)) fitting.push_back(candidate);
  }
  const bool fitted = std::any_of(fitting.begin(), fitting.end(), [](const Candidate* candidate) {
    return candidate->symbol.kind == models::SymbolKind::method;
  });
  return !any_method || fitted ? fitting : candidates;
}

std::optional<Found> FileBinding::_member_of_type(std::string_view type_name, const CandidateRefs& candidates,
                                                  const parsing::ReferenceInfo* ref) {
  // The FQNs of the declarations of the type, and of those the file sees: its own, an
  // imported one, a type of its package. A type the file sees is the one its name means.
  std::unordered_set<std::string_view> every, seen;
  // Go's `http.Handler`: only a type of a package of that name is it.
  std::string_view package_name;
  if (const auto dot = type_name.find('.'); file.language == "go" && dot != std::string_view::npos) {
    package_name = type_name.substr(0, dot);
    type_name = type_name.substr(dot + 1);
  }
  for (const auto& candidate : _candidates(type_name)) {
    if (!in_set(TYPE_KINDS, candidate.symbol.kind)) continue;
    if (!package_name.empty()) {
      if (!_in_go_package(candidate.symbol.file_id, package_name)) continue;
      every.insert(candidate.symbol.fqn);
      seen.insert(candidate.symbol.fqn);
      continue;
    }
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
  if (ref && ref->arguments >= 0) {
    // A call names a method, not a field of its name; overloads the call's counts leave
    // more than one of: the type is known, the overload a guess.
    CandidateRefs methods;
    for (const auto* candidate : members) {
      if (candidate->symbol.kind == models::SymbolKind::method) methods.push_back(candidate);
    }
    if (!methods.empty()) members = std::move(methods);
    if (members.size() > 1) return found(_pick(members), models::EdgeResolution::ambiguous);
  }
  const auto& member = _pick(members);
  if (member.file_id == file_id) return found(member, models::EdgeResolution::local);
  if (_imported_files().contains(member.file_id)) return found(member, models::EdgeResolution::import);
  bool one_type = owners.size() == 1;
  if (!one_type && file.language == "csharp") {
    // C# types of one name in one namespace differ in their type parameters (`Outcome` and
    // `Outcome<T>`): of such twins only the one declaring the member has it.
    const auto member_path = binder.file_path(member.file_id);
    const auto member_package = member_path ? binder.package_of(*member_path) : std::optional<std::string>();
    one_type = member_package.has_value();
    for (const auto& candidate : _candidates(type_name)) {
      if (!one_type) break;
      if (!in_set(TYPE_KINDS, candidate.symbol.kind) || !owners.contains(candidate.symbol.fqn)) continue;
      one_type = binder.package_of(candidate.path) == member_package;
    }
  }
  return found(member, one_type ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous);
}

bool FileBinding::_in_go_package(std::int64_t id, std::string_view package_name) {
  // The package clause is the file's module symbol.
  for (const auto& symbol : _symbols_of(id)) {
    if (symbol.kind == models::SymbolKind::module) return symbol.name == package_name;
  }
  return false;
}

}  // namespace vantel_zorvane::binding
