// Qualified names and owners: what a qualifier names (a class, namespace or module the
// file binds, a dotted path through such names, a lone capitalized class of the index, or
// the declared return type of a function the file calls), with the evidence for it, and
// the member of that owner a reference binds. The owner's evidence carries to the member,
// except that a member declared in this file is local.
#include <string>
#include <vector>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/binding/signature_types.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::binding {

namespace {

// The first code point of UTF-8 text, as text (empty for empty text).
std::string_view first_code_point(std::string_view text) {
  if (text.empty()) return text;
  const auto lead = static_cast<unsigned char>(text.front());
  std::size_t length = 1;
  if (lead >= 0xF0) {
    length = 4;
  } else if (lead >= 0xE0) {
    length = 3;
  } else if (lead >= 0xC0) {
    length = 2;
  }
  return text.substr(0, std::min(length, text.size()));
}

// A name-only match stands for a receiver whose type says otherwise only as a guess.
Found owners_as_guess(Found outcome) {
  if (outcome.resolution == models::EdgeResolution::unique) outcome.resolution = models::EdgeResolution::ambiguous;
  return outcome;
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

}  // namespace

Found FileBinding::_qualified(const parsing::ReferenceInfo& ref, std::string_view qualifier) {
  // A value of the type, or what a function returns, reads instance members; the class
  // named itself reads static ones.
  const bool instance = qualifier.starts_with(parsing::INSTANCE_OF) || qualifier.ends_with(parsing::RETURNED) ||
                        qualifier.find(parsing::CALLBACK_PARAMETER) != std::string_view::npos;
  if (qualifier.starts_with(parsing::INSTANCE_OF)) qualifier.remove_prefix(parsing::INSTANCE_OF.size());
  if (qualifier == parsing::RECEIVER_UNKNOWN) return _unknown_receiver(ref);
  const auto owner = qualifier.find(parsing::CALLBACK_PARAMETER) != std::string_view::npos
                         ? _callback_parameter(qualifier, ref.source_fqn)
                         : _owner(qualifier, ref.source_fqn);
  if (owner && is_external(*owner)) return EXTERNAL;
  if (!owner || !owner->target) {
    // A lone capitalised name (no path, no call) of nothing the file declares is a class
    // the index lacks.
    const bool missing_class = qualifier.find_first_of(".(") == std::string_view::npos &&
                               utils::isupper(first_code_point(qualifier)) && !bare.contains(qualifier);
    return missing_class ? owners_as_guess(_unknown_receiver(ref)) : _unknown_receiver(ref);
  }
  auto access = Access::any;
  if (instance) {
    access = Access::instance;
  } else if (family == FAMILY_JS && in_set(CLASS_KINDS, owner->target->kind)) {
    access = Access::type;
  }
  auto member = _member_or_export(*owner->target, ref.name, access);
  if (!member) {
    if (auto implemented = _implementation(*owner->target, ref.name)) return *implemented;
    const auto& kind = owner->target->kind;
    if (in_set(TYPE_KINDS, kind) || in_set(MODULE_KINDS, kind)) return owners_as_guess(_unknown_receiver(ref));
    return _unknown_receiver(ref);
  }
  auto resolution =
      member->file_id == file_id ? std::string(models::EdgeResolution::local) : owner->resolution;
  return Found{std::move(member), std::move(resolution), std::nullopt};
}

std::optional<Found> FileBinding::_owner(std::string_view qualifier, const std::optional<std::string>& source_fqn) {
  if (qualifier.ends_with(parsing::RETURNED)) {
    return _returned(qualifier.substr(0, qualifier.size() - parsing::RETURNED.size()), source_fqn);
  }
  const auto parts = split_dots(qualifier);
  for (auto length = parts.size(); length >= 1; --length) {
    // The first `length` parts with the dots between them.
    const auto& last = parts[length - 1];
    const auto head = qualifier.substr(0, static_cast<std::size_t>(last.data() - qualifier.data()) + last.size());
    auto found = _bound_owner(head, source_fqn);
    if (!found) continue;
    // The longest bound prefix decides; its evidence is carried along the rest of the path.
    for (auto i = length; i < parts.size(); ++i) {
      if (is_external(*found) || !found->target) return found;
      auto inner = _member_or_export(*found->target, parts[i]);
      if (!inner) return std::nullopt;
      found = Found{std::move(inner), found->resolution, std::nullopt};
    }
    return found;
  }
  // A type of the runtime the file does not bind (Map, Promise, Array, string, ...) owns
  // its members outside the repository.
  if (is_runtime_type(parts.front())) return EXTERNAL;
  if (qualifier.find('.') == std::string_view::npos && utils::isupper(first_code_point(qualifier))) {
    const Candidate* only = nullptr;
    int classes = 0;
    for (const auto& candidate : _candidates(qualifier)) {
      if (!in_set(CLASS_KINDS, candidate.symbol.kind)) continue;
      only = &candidate;
      ++classes;
    }
    if (classes != 1) return std::nullopt;
    const auto resolution = _visible(*only) ? models::EdgeResolution::unique : models::EdgeResolution::ambiguous;
    return found(only->symbol, resolution);
  }
  return EXTERNAL;
}

std::optional<models::Symbol> FileBinding::_declared_callee(std::string_view name,
                                                           const std::optional<std::string>& source_fqn) {
  const parsing::ReferenceInfo call{.name = std::string(name),
                                    .line = 0,
                                    .kind = std::string(parsing::REF_CALL),
                                    .qualifier = std::nullopt,
                                    .source_fqn = source_fqn,
                                    .module = std::nullopt,
                                    .alias = std::nullopt};
  auto called = _bare(call);
  if (!called.target) return std::nullopt;
  if (called.resolution != models::EdgeResolution::local && called.resolution != models::EdgeResolution::import) {
    return std::nullopt;  // a guess is no evidence of a type
  }
  return std::move(called.target);
}

std::optional<Found> FileBinding::_callback_parameter(std::string_view qualifier,
                                                     const std::optional<std::string>& source_fqn) {
  // "f(N)=>M": parameter M of the function passed as argument N of f.
  const auto open = qualifier.find('(');
  const auto arrow = qualifier.find(parsing::CALLBACK_PARAMETER);
  if (open == std::string_view::npos || arrow == std::string_view::npos || arrow < open) return std::nullopt;
  std::size_t argument = 0;
  std::size_t parameter = 0;
  const auto number = [](std::string_view digits, std::size_t& into) {
    if (digits.empty() || digits.size() > 4) return false;
    for (const char c : digits) {
      if (c < '0' || c > '9') return false;
      into = into * 10 + static_cast<std::size_t>(c - '0');
    }
    return true;
  };
  if (!number(qualifier.substr(open + 1, arrow - open - 1), argument) ||
      !number(qualifier.substr(arrow + parsing::CALLBACK_PARAMETER.size()), parameter)) {
    return std::nullopt;
  }
  auto callee = _declared_callee(qualifier.substr(0, open), source_fqn);
  if (!callee) return std::nullopt;
  auto target = std::move(*callee);
  // A class passes what its constructor declares.
  if (in_set(CLASS_KINDS, target.kind)) {
    auto constructor = _member(target, "constructor", 0);
    if (!constructor) return std::nullopt;
    target = std::move(*constructor);
  }
  if (!target.signature) return std::nullopt;
  const auto type = callback_parameter_type(*target.signature, argument, parameter);
  if (!type) return std::nullopt;
  return _type_named_in(target, *type, source_fqn);
}

std::optional<Found> FileBinding::_type_named_in(const models::Symbol& declaration, const std::string& type,
                                                 const std::optional<std::string>& source_fqn) {
  if (declaration.file_id != file_id && type.find('.') == std::string::npos) {
    // Read in the declaration's own file: the name as that file declares or imports it.
    FileIdSet seen;
    if (auto declared = _export(declaration.file_id, type, type, 0, seen);
        declared && in_set(TYPE_KINDS, declared->kind)) {
      return found(std::move(*declared), models::EdgeResolution::import);
    }
  }
  auto owner = _owner(type, source_fqn);
  if (!owner) return std::nullopt;
  // A runtime type (Promise, string, ...) is the runtime's; any other name the owner rules
  // call external is no evidence.
  if (is_external(*owner)) return is_runtime_type(type.substr(0, type.find('.'))) ? owner : std::nullopt;
  return owner;
}

bool FileBinding::is_runtime_type(std::string_view name) const {
  if (family == FAMILY_JS) return utils::TS_GLOBAL_TYPES().contains(name) || utils::JS_GLOBALS().contains(name);
  if (family == FAMILY_PYTHON) return utils::PY_BUILTINS().contains(name);
  return false;
}

std::optional<Found> FileBinding::_returned(std::string_view function, const std::optional<std::string>& source_fqn) {
  // The return type is read back as a qualifier; a function met again while its own
  // return type is being read gives no owner, so no chain of return types can loop.
  std::string key(function);
  key.push_back('\0');
  key.append(source_fqn.value_or(""));
  if (_returning.contains(key)) return std::nullopt;
  _returning.insert(key);
  struct Leave {
    std::unordered_set<std::string>& returning;
    const std::string& key;
    ~Leave() { returning.erase(key); }
  } leave{_returning, key};

  std::optional<models::Symbol> callee;
  if (const auto dot = function.rfind('.'); dot != std::string_view::npos) {
    // `mod.make()`: the function as a member of what its path names.
    auto owner = _owner(function.substr(0, dot), source_fqn);
    if (!owner || is_external(*owner) || !owner->target) return owner;
    callee = _member_or_export(*owner->target, function.substr(dot + 1));
  } else {
    callee = _declared_callee(function, source_fqn);
    // A builtin function the file does not bind returns a value of the runtime's.
    if (!callee && is_runtime_type(function) && !bare.contains(function) && !bindings.names.find(function) &&
        !_scoped_import(function, source_fqn)) {
      return EXTERNAL;
    }
  }
  if (!callee) return std::nullopt;
  const auto& target = *callee;
  if (target.kind != models::SymbolKind::function && target.kind != models::SymbolKind::method) return std::nullopt;
  if (!target.signature) return std::nullopt;
  const auto type = return_type(*target.signature);
  if (!type) return std::nullopt;
  return _type_named_in(target, *type, source_fqn);
}

std::optional<Found> FileBinding::_bound_owner(std::string_view name, const std::optional<std::string>& source_fqn) {
  // The import of the scope the name is read in shadows the module's.
  const auto* entry = _scoped_import(name, source_fqn);
  if (!entry) entry = bindings.names.find(name);
  if (entry) {
    const auto [spec, there] = *entry;
    const auto file = _file_id(_module(spec, path));
    if (!file) return EXTERNAL;
    std::optional<models::Symbol> symbol;
    if (there == parsing::MODULE_IMPORT) {
      symbol = _module_symbol(*file);
    } else {
      FileIdSet seen;
      symbol = _export(*file, there, std::string(name), 0, seen);
      if (!symbol && family == FAMILY_PYTHON) symbol = _submodule(spec, there, path);
    }
    // An imported name never falls back to the file's own declarations.
    if (!symbol) return std::nullopt;
    return found(std::move(*symbol), models::EdgeResolution::import);
  }
  const auto it = bare.find(name);
  if (it == bare.end()) return std::nullopt;
  std::vector<const models::Symbol*> owners;
  for (const auto* symbol : it->second) {
    if (in_set(TYPE_KINDS, symbol->kind)) owners.push_back(symbol);
  }
  if (owners.empty()) return std::nullopt;
  return found(_nearest(owners, source_fqn), models::EdgeResolution::local);
}

std::optional<models::Symbol> FileBinding::_member_or_export(const models::Symbol& owner, std::string_view name,
                                                             Access access) {
  if (!in_set(MODULE_KINDS, owner.kind)) return _member(owner, name, 0, access);
  FileIdSet seen;
  auto found = _export(owner.file_id, name, std::string(name), 0, seen);
  if (!found && family == FAMILY_PYTHON) found = _submodule_of_path(owner.fqn, name);
  return found;
}

std::optional<models::Symbol> FileBinding::_submodule_of_path(std::string_view package_path, std::string_view name) {
  std::string_view directory;
  if (package_path.ends_with("__init__.py")) {
    const auto slash = package_path.rfind('/');
    if (slash != std::string_view::npos) directory = package_path.substr(0, slash);
  }
  if (directory.empty()) return std::nullopt;
  const std::string base = std::string(directory) + "/" + std::string(name);
  for (const auto& candidate : {base + ".py", base + "/__init__.py"}) {
    if (const auto id = binder.file_id(candidate)) return _module_symbol(*id);
  }
  return std::nullopt;
}

std::optional<models::Symbol> FileBinding::_class_named(std::string_view fqn) {
  if (const auto it = _classes.find(fqn); it != _classes.end()) return it->second;
  auto symbol = binder.symbol_by_fqn(fqn);
  if (symbol && !in_set(CLASS_KINDS, symbol->kind)) symbol.reset();
  return _classes.emplace(std::string(fqn), std::move(symbol)).first->second;
}

}  // namespace vantel_zorvane::binding
