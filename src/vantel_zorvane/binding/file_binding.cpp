// The frame of one file's binding: construction, the order of the references, the
// declaration each sits in, the dispatch and the records.
#include "vantel_zorvane/binding/file_binding.h"

#include <algorithm>
#include <stdexcept>
#include <tuple>

#include "vantel_zorvane/binding/reference_binder.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/storage/rows/paths.h"

namespace vantel_zorvane::binding {

namespace {

std::int64_t required_id(const models::File& file) {
  if (!file.id) throw std::invalid_argument("A file is bound only once it is stored: " + file.path + " has no id");
  return *file.id;
}

}  // namespace

FileBinding::FileBinding(ReferenceBinder& binder_, models::File file_, std::span<const parsing::ReferenceInfo> references_,
                         std::optional<ImportBindings> bindings_, std::optional<FileIdSet> imported_)
    : binder(binder_),
      file(std::move(file_)),
      file_id(required_id(file)),
      path(storage::forward_slashes(file.path)),
      family(language_family(file.language)),
      references(references_),
      is_test(file.is_test),
      package(binder.package_of(path)),
      package_scoped(in_set(PACKAGE_SCOPED_LANGUAGES, file.language)),
      own_symbols(binder.symbols_of(file_id)),
      runtime_members(nullptr),
      _imported(std::move(imported_)) {
  std::tie(_prefix, _prefix_with_extension) = fqn_prefixes(path);
  const auto& symbols = *own_symbols;
  by_fqn.reserve(symbols.size());
  for (const auto& symbol : symbols) by_fqn.insert_or_assign(symbol.fqn, &symbol);
  if (const auto it = by_fqn.find(path); it != by_fqn.end()) module = *it->second;
  for (const auto& symbol : symbols) {
    if (!in_set(MODULE_KINDS, symbol.kind)) ranged.push_back(&symbol);
  }
  std::stable_sort(ranged.begin(), ranged.end(), [](const models::Symbol* a, const models::Symbol* b) {
    return a->end_line - a->start_line < b->end_line - b->start_line;
  });
  // The member test reads by_fqn, so bare is filled once by_fqn is complete.
  for (const auto& symbol : symbols) {
    if (in_set(NEVER_TARGETS, symbol.kind) || _is_member(symbol)) continue;
    bare[symbol.name].push_back(&symbol);
  }
  if (family == FAMILY_JS) {
    for (const auto& symbol : symbols) {
      if (symbol.kind != models::SymbolKind::method) continue;
      const auto owner = by_fqn.find(parent_fqn(symbol.fqn));
      if (owner == by_fqn.end()) continue;
      const auto& kind = owner->second->kind;
      if (kind == models::SymbolKind::function || in_set(JS_VALUE_KINDS, kind)) _method_owners.insert(owner->first);
    }
  }
  bindings = bindings_ ? std::move(*bindings_) : collect_import_bindings(references, family);
  scoped_by_name = scoped_imports_by_name(bindings);
  languages = binding_languages(file.language);
  runtime_members = &utils::builtin_members(family);
  if (runtime_members->empty()) runtime_members = &utils::builtin_members(file.language);
  _symbols.emplace(file_id, own_symbols);
}

BoundReferences FileBinding::run(std::optional<KindSet> kinds) {
  std::vector<const parsing::ReferenceInfo*> order;
  order.reserve(references.size());
  for (const auto& ref : references) order.push_back(&ref);
  std::stable_sort(order.begin(), order.end(), [](const parsing::ReferenceInfo* a, const parsing::ReferenceInfo* b) {
    const bool a_later = !in_set(detail::BASE_KINDS, a->kind);
    const bool b_later = !in_set(detail::BASE_KINDS, b->kind);
    if (a_later != b_later) return b_later;
    return a->line < b->line;
  });
  for (const auto* ref : order) {
    if (kinds && !in_set(*kinds, ref->kind)) continue;
    if (ref->kind == parsing::IMPORT_MODULE_KIND) continue;
    const auto source = _source_of(*ref);
    if (!source) {
      out.count(OUTCOME_NO_SOURCE);
      continue;
    }
    auto outcome = _bind(*ref);
    if (in_set(detail::BASE_KINDS, ref->kind) && ref->source_fqn) {
      _local_bases[*ref->source_fqn].push_back(outcome);
      // What a member search missed may be found through the base just bound.
      _misses.clear();
    }
    _record(*ref, *source, outcome);
  }
  return out;
}

Found FileBinding::bind_one(const parsing::ReferenceInfo& ref) { return _bind(ref); }

std::optional<models::Symbol> FileBinding::_source_of(const parsing::ReferenceInfo& ref) const {
  if (ref.source_fqn) {
    const auto& fqn = *ref.source_fqn;
    if (const auto it = by_fqn.find(fqn); it != by_fqn.end()) return *it->second;
    // The file's declarations carry the prefix with its extension when another file
    // holds the plain one.
    if (fqn.size() > _prefix.size() && fqn.starts_with(_prefix) && fqn[_prefix.size()] == '.') {
      const auto moved = _prefix_with_extension + fqn.substr(_prefix.size());
      if (const auto it = by_fqn.find(moved); it != by_fqn.end()) return *it->second;
    }
  } else if (module) {
    return module;
  }
  for (const auto* symbol : ranged) {
    if (symbol->start_line <= ref.line && symbol->end_line >= ref.line) return *symbol;
  }
  return module;
}

Found FileBinding::_bind(const parsing::ReferenceInfo& ref) {
  auto outcome = _dispatch(ref);
  // A C# member call its receiver's type does not bind may be a call of an extension method.
  if (file.language == "csharp" && ref.kind == parsing::REF_CALL && ref.qualifier &&
      *ref.qualifier != parsing::QUALIFIER_SUPER) {
    if (auto extension = _extension_call(ref, outcome)) outcome = std::move(*extension);
  }
  // Whatever path found it, a target is one of the kinds the reference may name: a
  // declaration of another kind stands for its namesake of the same scope that is (the
  // constant beside a TypeScript interface of its name).
  if (outcome.target && !is_link_kind(ref.kind) && !is_import_kind(ref.kind)) {
    const auto kinds = target_kinds(ref.kind, family);
    if (!kinds && family == FAMILY_JS && ref.kind == parsing::REF_CALL &&
        in_set(JS_TYPE_ONLY_KINDS, outcome.target->kind)) {
      // A call names a value; a type of its name without one stays the target.
      if (auto value = _namesake_of_kind(*outcome.target, detail::JS_NEW_TARGET_KINDS)) outcome.target = std::move(value);
      return outcome;
    }
    if (kinds && !in_set(*kinds, outcome.target->kind)) {
      auto namesake = _namesake_of_kind(*outcome.target, *kinds);
      if (!namesake) return UNRESOLVED;
      outcome.target = std::move(namesake);
    }
  }
  return outcome;
}

std::optional<models::Symbol> FileBinding::_namesake_of_kind(const models::Symbol& symbol, KindSet kinds) {
  auto& by_file = _fqns_of[symbol.file_id];
  if (by_file.empty()) {
    for (const auto& each : _symbols_of(symbol.file_id)) by_file.emplace(each.fqn, &each);
  }
  const std::string base = symbol.fqn.substr(0, symbol.fqn.find(parsing::DUPLICATE_FQN_MARK));
  // The repeats of a name are numbered from 2 on without gaps.
  for (int repeat = 1; repeat <= MAX_NAMESAKES; ++repeat) {
    const auto it = by_file.find(repeat == 1 ? base
                                             : base + std::string(parsing::DUPLICATE_FQN_MARK) + std::to_string(repeat));
    if (it == by_file.end()) {
      if (repeat == 1) continue;
      break;
    }
    if (in_set(kinds, it->second->kind) && it->second->fqn != symbol.fqn) return *it->second;
  }
  return std::nullopt;
}

Found FileBinding::_dispatch(const parsing::ReferenceInfo& ref) {
  if (is_link_kind(ref.kind)) return _link(ref);
  if (file.language == "rust") {
    // A Rust path the crate's files declare binds on evidence; any other is bound by name.
    if (auto through = _rust_path(ref)) return *through;
    return by_name(ref);
  }
  if (is_import_kind(ref.kind) && ref.module) {
    return _import(*ref.module, ref.name, ref.alias, path, ref.kind);
  }
  if (family == FAMILY_OTHER) {
    // PHP's `$this->m()` and `parent::m()`, Ruby's `self.m` and bare `m`: the class's own
    // member or its bases' first.
    const bool own_call = ref.kind == parsing::REF_CALL || ref.kind == parsing::REF_VALUE;
    const bool own = ref.qualifier == parsing::QUALIFIER_THIS || ref.qualifier == parsing::QUALIFIER_SUPER ||
                     (!ref.qualifier && file.language == "ruby");
    if (own_call && own && (file.language == "php" || file.language == "ruby")) {
      if (auto member = _own_member(ref, ref.qualifier.value_or(std::string(parsing::QUALIFIER_THIS)))) return *member;
    }
    return by_name(ref);
  }
  if (!ref.qualifier) return _bare(ref);
  const auto& qualifier = *ref.qualifier;
  if (qualifier == parsing::QUALIFIER_THIS || qualifier == parsing::QUALIFIER_SELF ||
      qualifier == parsing::QUALIFIER_SUPER) {
    if (auto found = _own_member(ref, qualifier)) return *found;
    return _unknown_receiver(ref);
  }
  if (qualifier == parsing::RECEIVER_UNKNOWN) return _unknown_receiver(ref);
  return _qualified(ref, qualifier);
}

void FileBinding::_record(const parsing::ReferenceInfo& ref, const models::Symbol& source, const Found& outcome) {
  const auto edge_kind = edge_kind_of(ref.kind, source, outcome.target);
  if (outcome.resolution == OUTCOME_PENDING) {
    const auto& waits = outcome.waits_for && !outcome.waits_for->empty() ? *outcome.waits_for : ref.name;
    out.pending.emplace_back(file_id, source.id.value_or(0), waits, ref.line, edge_kind);
    out.count(OUTCOME_PENDING);
    return;
  }
  if (!outcome.target || !outcome.target->id || !source.id) {
    out.count(outcome.resolution);
    return;
  }
  if (outcome.target->id == source.id) {
    out.count(OUTCOME_SELF);
    return;
  }
  out.edges.emplace_back(std::nullopt, *source.id, *outcome.target->id, edge_kind, outcome.resolution, std::nullopt,
                         ref.line);
  out.count(outcome.resolution);
  if (ref.kind == parsing::REF_NEW && in_set(CLASS_KINDS, outcome.target->kind)) {
    _record_constructor(ref, source, *outcome.target, outcome);
  }
}

void FileBinding::_record_constructor(const parsing::ReferenceInfo& ref, const models::Symbol& source,
                                      const models::Symbol& made, const Found& outcome) {
  // TypeScript names a constructor "constructor"; Java and C# by the class's name.
  auto constructor = _member(made, "constructor", 0);
  if (!constructor) constructor = _member(made, made.name, 0);
  if (!constructor || !constructor->id || constructor->id == source.id) return;
  out.edges.emplace_back(std::nullopt, *source.id, *constructor->id, std::string(models::EdgeKind::call),
                         outcome.resolution, std::nullopt, ref.line);
}

}  // namespace vantel_zorvane::binding
