// Bare names and globals of the scope-aware languages: what the function or class the
// name is read in imports under it (a class body's imports only for its own statements),
// a declaration of the file, then what the module level imports under the name, then what
// its star imports bring in, and last a global (in TypeScript and JavaScript only one a
// declaration file declares).
#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/reference_binder.h"

namespace vantel_zorvane::binding {

namespace {

constexpr std::array<std::string_view, 3> DECLARATION_FILE_SUFFIXES = {".d.ts", ".d.mts", ".d.cts"};

bool is_declaration_file(std::string_view path) {
  for (const auto suffix : DECLARATION_FILE_SUFFIXES) {
    if (path.ends_with(suffix)) return true;
  }
  return false;
}

}  // namespace

const ImportedName* FileBinding::_scoped_import(std::string_view local,
                                                const std::optional<std::string>& source_fqn) const {
  const auto it = scoped_by_name.find(local);
  if (it == scoped_by_name.end()) return nullptr;
  return scoped_import(it->second, source_fqn,
                       [this, &source_fqn](std::string_view scope) { return _sees_scope(scope, *source_fqn); });
}

bool FileBinding::_sees_scope(std::string_view scope, std::string_view source_fqn) const {
  if (source_fqn.size() == scope.size()) return true;
  const auto it = by_fqn.find(scope);
  if (it == by_fqn.end() || !in_set(CLASS_KINDS, it->second->kind)) return true;
  // In a class body: only its own statements (fields, assignments), never a nested
  // function or class or anything inside one.
  const auto rest = source_fqn.substr(scope.size() + 1);
  if (rest.find('.') != std::string_view::npos) return false;
  const auto source = by_fqn.find(source_fqn);
  if (source == by_fqn.end()) return false;
  const auto& kind = source->second->kind;
  return kind != models::SymbolKind::function && kind != models::SymbolKind::method && !in_set(CLASS_KINDS, kind);
}

Found FileBinding::_bare(const parsing::ReferenceInfo& ref) {
  const auto kinds = target_kinds(ref.kind, family);
  // An import of the scope the reference is written in shadows the module's names.
  if (const auto* entry = _scoped_import(ref.name, ref.source_fqn)) {
    const auto [spec, there] = *entry;
    return _import(spec, there, ref.name, path, ref.kind);
  }
  if (const auto it = bare.find(ref.name); it != bare.end()) {
    std::vector<const models::Symbol*> local;
    for (const auto* symbol : it->second) {
      if (!kinds || in_set(*kinds, symbol->kind)) local.push_back(symbol);
    }
    if (!local.empty()) return found(_nearest(local, ref.source_fqn), models::EdgeResolution::local);
  }
  if (const auto* entry = bindings.names.find(ref.name)) {
    const auto [spec, there] = *entry;
    return _import(spec, there, ref.name, path, ref.kind);
  }
  if (auto symbol = _star_export(ref.name)) return found(std::move(*symbol), models::EdgeResolution::import);
  return _global(ref);
}

std::optional<models::Symbol> FileBinding::_star_export(std::string_view name) {
  for (const auto& spec : bindings.stars) {
    const auto file = _file_id(_module(spec, path));
    // A module that names the file itself brings in nothing its own names do not.
    if (!file || *file == file_id) continue;
    FileIdSet seen;
    if (auto symbol = _export(*file, name, std::string(name), 0, seen)) return symbol;
  }
  return std::nullopt;
}

Found FileBinding::_global(const parsing::ReferenceInfo& ref) {
  const auto kinds = target_kinds(ref.kind, family);
  CandidateRefs candidates;
  for (const auto& candidate : _candidates(ref.name)) {
    if (kinds && !in_set(*kinds, candidate.symbol.kind)) continue;
    if (!is_test && candidate.in_test) continue;
    candidates.push_back(&candidate);
  }
  if (family == FAMILY_JS) {
    std::erase_if(candidates, [](const Candidate* candidate) { return !is_declaration_file(candidate->path); });
    if (candidates.size() == 1) return found(candidates.front()->symbol, models::EdgeResolution::unique);
  }
  if (candidates.empty()) return EXTERNAL;
  CandidateRefs visible;
  for (const auto* candidate : candidates) {
    if (_visible(*candidate)) visible.push_back(candidate);
  }
  return found(_pick_reached(visible.empty() ? candidates : visible, std::nullopt), models::EdgeResolution::ambiguous);
}

}  // namespace vantel_zorvane::binding
