// What a file imports: an imported name binds the top-level declaration of that name in
// its module's file, followed through re-exports at most MAX_REEXPORT_DEPTH deep; a whole
// module binds the module's own symbol; a module outside the repository is external; an
// import statement of a module not indexed yet stays pending. Also the module resolutions,
// the symbols of other files and the set of imported files, cached per binding.
#include <algorithm>
#include <string>

#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"

namespace vantel_zorvane::binding {

namespace {

// The name a default export is usually declared under: the file name without leading
// dots, cut before its first "." (src/ui/Button.tsx -> Button).
std::string stem_of(std::string_view path) {
  const auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (name.starts_with('.')) name.remove_prefix(1);
  const auto dot = name.find('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

}  // namespace

const ModuleTarget& FileBinding::_module(std::string_view module, std::string_view source_path) {
  std::string key(source_path);
  key.push_back('\0');
  key.append(module);
  if (const auto it = _modules.find(key); it != _modules.end()) return it->second;
  auto target = binder.resolve_module(module, source_path, family);
  return _modules.emplace(std::move(key), std::move(target)).first->second;
}

std::optional<std::int64_t> FileBinding::_file_id(const ModuleTarget& target) {
  if (!target.path) return std::nullopt;
  return binder.file_id(*target.path);
}

const std::vector<models::Symbol>& FileBinding::_symbols_of(std::int64_t id) {
  if (const auto it = _symbols.find(id); it != _symbols.end()) return *it->second;
  return *_symbols.emplace(id, binder.symbols_of(id)).first->second;
}

std::optional<models::Symbol> FileBinding::_module_symbol(std::int64_t id) {
  for (const auto& symbol : _symbols_of(id)) {
    if (in_set(MODULE_KINDS, symbol.kind)) return symbol;
  }
  return std::nullopt;
}

Found FileBinding::_import(std::string_view module_spec, std::string_view name,
                           const std::optional<std::string>& alias, std::string_view source_path,
                           std::string_view kind) {
  const auto& target = _module(module_spec, source_path);
  if (target.external) return EXTERNAL;
  const auto file = _file_id(target);
  if (!file) {
    // Only a statement importing a declaration by its name waits for the module.
    const bool by_name = name != parsing::MODULE_IMPORT && name != parsing::DEFAULT_EXPORT;
    return by_name && is_import_kind(kind) ? PENDING : UNRESOLVED;
  }
  if (name == parsing::MODULE_IMPORT) {
    auto own = _module_symbol(*file);
    if (!own) return UNRESOLVED;
    return found(std::move(*own), models::EdgeResolution::import);
  }
  FileIdSet seen;
  auto symbol = _export(*file, name, alias, 0, seen);
  if (!symbol && family == FAMILY_PYTHON) symbol = _submodule(module_spec, name, source_path);
  // An import statement of a name its module does not declare binds the module itself.
  if (!symbol && is_import_kind(kind)) symbol = _module_symbol(*file);
  if (!symbol) return UNRESOLVED;
  return found(std::move(*symbol), models::EdgeResolution::import);
}

std::optional<models::Symbol> FileBinding::_submodule(std::string_view module_spec, std::string_view name,
                                                      std::string_view source_path) {
  std::string joined(module_spec);
  if (!joined.ends_with('.')) joined.push_back('.');
  joined.append(name);
  const auto file = _file_id(_module(joined, source_path));
  if (!file) return std::nullopt;
  return _module_symbol(*file);
}

std::optional<models::Symbol> FileBinding::_export(std::int64_t id, std::string_view name,
                                                   const std::optional<std::string>& alias, int depth,
                                                   FileIdSet& seen) {
  // The set is tested first: a file refused for its depth is not marked as searched.
  if (seen.contains(id) || depth > MAX_REEXPORT_DEPTH) return std::nullopt;
  seen.insert(id);
  const auto& symbols = _symbols_of(id);
  std::optional<std::string> module_path;
  if (auto own = _module_symbol(id); own && !own->fqn.empty()) module_path = std::move(own->fqn);
  if (!module_path) module_path = binder.file_path(id);
  if (!module_path) return std::nullopt;
  std::vector<std::string> names;
  if (name == parsing::DEFAULT_EXPORT) {
    if (alias && !alias->empty()) names.push_back(*alias);
    if (auto stem = stem_of(*module_path); !stem.empty()) names.push_back(std::move(stem));
  } else {
    names.emplace_back(name);
  }
  const auto [plain, with_extension] = fqn_prefixes(*module_path);
  if (name == parsing::DEFAULT_EXPORT) {
    // The top-level declaration written `export default`, under whatever local name.
    for (const auto& symbol : symbols) {
      if (!symbol.signature || !symbol.signature->starts_with("export default ")) continue;
      if (symbol.fqn == plain + "." + symbol.name || symbol.fqn == with_extension + "." + symbol.name) return symbol;
    }
  }
  std::vector<std::string> tops;
  for (const auto* prefix : {&plain, &with_extension}) {
    for (const auto& each : names) tops.push_back(*prefix + "." + each);
  }
  for (const auto& symbol : symbols) {
    for (const auto& top : tops) {
      if (symbol.fqn == top) return symbol;
    }
  }
  // A CommonJS module hands out the value it assigns its methods to.
  if (family == FAMILY_JS && name != parsing::DEFAULT_EXPORT) {
    if (auto member = _whole_export_member(id, name)) return member;
  }
  return _reexported(id, *module_path, name, depth, seen);
}

std::optional<models::Symbol> FileBinding::_reexported(std::int64_t id, const std::string& module_path,
                                                       std::string_view name, int depth, FileIdSet& seen) {
  if (const ImportBindings* passed_on = binder.bindings_of(module_path)) {
    // Copies: the search below may reach this record again through another module.
    if (const auto* entry = passed_on->names.find(name)) {
      const auto [spec, there] = *entry;
      const auto next = _file_id(_module(spec, module_path));
      if (!next) return std::nullopt;
      if (there == parsing::MODULE_IMPORT) return _module_symbol(*next);
      auto found = _export(*next, there, std::string(name), depth + 1, seen);
      if (!found && family == FAMILY_PYTHON) return _submodule(spec, there, module_path);
      return found;
    }
    const auto stars = passed_on->stars;
    for (const auto& spec : stars) {
      const auto next = _file_id(_module(spec, module_path));
      if (!next) continue;
      if (auto found = _export(*next, name, std::string(name), depth + 1, seen)) return found;
    }
    return std::nullopt;
  }
  // A module without a stored record (an index of an older schema): its stored import
  // edges stand in for its bindings.
  const auto own = _module_symbol(id);
  if (!own || !own->id) return std::nullopt;
  _read_import_edges = true;
  const auto imports = binder.outgoing(*own->id, {models::EdgeKind::import});
  for (const auto& target : imports) {
    if (target.name == name && !in_set(MODULE_KINDS, target.kind)) return target;
  }
  for (const auto& target : imports) {
    if (!in_set(MODULE_KINDS, target.kind)) continue;
    if (auto found = _export(target.file_id, name, std::string(name), depth + 1, seen)) return found;
  }
  return std::nullopt;
}

std::optional<Found> FileBinding::_rust_path(const parsing::ReferenceInfo& ref) {
  std::optional<std::string> module = ref.module;
  std::string_view name = ref.name;
  if (is_import_kind(ref.kind) && module && name == parsing::MODULE_IMPORT) {
    // A glob `use`: the module it names, when the crate's files hold it.
    const auto id = _file_id(_module(*module, path));
    // `use super::*` in a test module of the file itself imports no other file.
    auto own = id && *id != file_id ? _module_symbol(*id) : std::nullopt;
    if (!own) return UNRESOLVED;
    return found(std::move(*own), models::EdgeResolution::import);
  }
  if (!module && !ref.qualifier && !is_import_kind(ref.kind)) {
    // A bare name: the module the file's `use` of it reads it from, else, unless the file
    // declares the name itself (its items shadow a glob's), a module it brings in whole.
    if (const auto* entry = bindings.names.find(ref.name)) {
      module = entry->first;
      name = entry->second;
    } else if (!bindings.stars.empty() && !_declares_item(ref.name)) {
      if (auto symbol = _star_export(ref.name)) return found(std::move(*symbol), models::EdgeResolution::import);
    }
  }
  if (!module) return std::nullopt;
  // `b::f()` after `use a::b;`: the path goes on from the module the `use` names.
  if (const auto colons = module->find("::"); !is_import_kind(ref.kind)) {
    const std::string head = module->substr(0, colons);
    if (const auto* entry = bindings.names.find(head); entry && head != "crate" && head != "self" && head != "super") {
      module = entry->first + "::" + entry->second + (colons == std::string::npos ? "" : module->substr(colons));
    }
  }
  const auto id = _file_id(_module(*module, path));
  if (!id) return std::nullopt;
  FileIdSet seen;
  auto symbol = _export(*id, name, std::nullopt, 0, seen);
  if (!symbol) return std::nullopt;
  const bool own = symbol->file_id == file_id;
  return found(std::move(*symbol), own ? models::EdgeResolution::local : models::EdgeResolution::import);
}

bool FileBinding::_declares_item(std::string_view name) const {
  const auto it = bare.find(name);
  if (it == bare.end()) return false;
  // A method is called through a value or its type, never by its bare name.
  return std::any_of(it->second.begin(), it->second.end(),
                     [](const models::Symbol* symbol) { return symbol->kind != models::SymbolKind::method; });
}

Found FileBinding::pending_import(std::string_view name, std::int64_t source_id) {
  std::optional<std::string> source_fqn;
  for (const auto& symbol : *own_symbols) {
    if (symbol.id != source_id) continue;
    if (!in_set(MODULE_KINDS, symbol.kind)) source_fqn = symbol.fqn;
    break;
  }
  // The import of the name by the innermost scope around the source, else the module's.
  const ImportedName* through = nullptr;
  if (source_fqn) {
    std::vector<const ScopedImport*> importing;
    for (const auto& each : bindings.scoped) {
      if (each.imported.second == name) importing.push_back(&each);
    }
    through = scoped_import(importing, source_fqn,
                            [this, &source_fqn](std::string_view scope) { return _sees_scope(scope, *source_fqn); });
  }
  if (!through) {
    for (const auto& [alias, imported] : bindings.names) {
      if (imported.second == name) {
        through = &imported;
        break;
      }
    }
  }
  if (through) return _import(through->first, name, std::nullopt, path, parsing::REF_IMPORT);
  return PENDING;
}

const FileIdSet& FileBinding::_imported_files() {
  if (_imported) return *_imported;
  FileIdSet imported;
  for_each_import(bindings, [&](const std::string& alias, const ImportedName& entry) {
    const auto& [spec, there] = entry;
    const auto file = _file_id(_module(spec, path));
    if (!file) return;
    imported.insert(*file);
    const auto outcome = _import(spec, there, alias, path, parsing::REF_IMPORT);
    if (outcome.target) imported.insert(outcome.target->file_id);
  });
  for (const auto& spec : bindings.stars) {
    if (const auto file = _file_id(_module(spec, path))) imported.insert(*file);
  }
  if (family == FAMILY_OTHER) {
    for (const auto id : _imported_by_name()) imported.insert(id);
  }
  _imported = std::move(imported);
  return *_imported;
}

FileIdSet FileBinding::_imported_by_name() {
  FileIdSet files;
  std::vector<std::string> names;
  for (const auto& ref : references) {
    if (ref.kind == parsing::REF_IMPORT && !ref.module) names.push_back(ref.name);
  }
  // The project's namespace usings as the file's own (its static ones bind bare names only).
  for (const auto& each : _usings_of_project()) {
    if (!each.is_static) names.push_back(each.name);
  }
  for (const auto& name : names) {
    FileIdSet declaring;
    for (const auto& candidate : _candidates(name)) declaring.insert(candidate.symbol.file_id);
    if (declaring.empty() && file.language == "java") {
      // `import com.acme.model.User;` names the class of that package: its file is
      // com/acme/model/User.java under a source root.
      if (const auto dot = name.rfind('.'); dot != std::string::npos && dot + 1 < name.size()) {
        std::string suffix = "/" + name + ".java";
        std::replace(suffix.begin(), suffix.end(), '.', '/');
        suffix.replace(suffix.size() - 5, 5, ".java");
        for (const auto& candidate : _candidates(std::string_view(name).substr(dot + 1))) {
          if (("/" + candidate.path).ends_with(suffix)) declaring.insert(candidate.symbol.file_id);
        }
      }
    }
    if (file.language == "php" && name.find('\\') != std::string::npos) {
      // `use App\Routing\RouteContext;` names the class whose file's path ends in the most
      // parts of the namespace (`.../Routing/RouteContext.php`), as a PSR-4 layout maps it.
      declaring = _php_class_files(name);
    }
    if (declaring.size() == 1) files.insert(*declaring.begin());
  }
  return files;
}

}  // namespace vantel_zorvane::binding

namespace vantel_zorvane::binding {

FileIdSet FileBinding::_php_class_files(std::string_view whole) {
  std::vector<std::string> parts = {};
  for (std::size_t from = 0; from <= whole.size();) {
    const auto slash = whole.find('\\', from);
    const auto part = whole.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  if (parts.empty()) return {};
  std::size_t best = 0;
  FileIdSet files;
  for (const auto& candidate : _candidates(parts.back())) {
    if (!in_set(TYPE_KINDS, candidate.symbol.kind) && candidate.symbol.kind != models::SymbolKind::function) continue;
    // The number of the name's last parts the file's path ends with (the file name first).
    std::string path = "/" + candidate.path;
    if (!path.ends_with(".php")) continue;
    path.resize(path.size() - 4);
    std::size_t matched = 0;
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      const std::string tail = "/" + *part;
      if (!path.ends_with(tail)) break;
      path.resize(path.size() - tail.size());
      ++matched;
    }
    if (matched == 0) continue;
    if (matched > best) {
      best = matched;
      files.clear();
    }
    if (matched == best) files.insert(candidate.symbol.file_id);
  }
  return files;
}

}  // namespace vantel_zorvane::binding
