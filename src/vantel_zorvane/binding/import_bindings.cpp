/*
 * Turns the references parsed from one source file into a record of what its imports bind, answers
 * lookups in that record, and converts it to JSON text and back. collect_import_bindings sorts
 * references into module-level names, scoped imports, star modules and links;
 * scoped_imports_by_name then indexes the scoped ones, and scoped_import picks the one that holds
 * at a given declaration. import_bindings_text and import_bindings_from_text must agree on the
 * position of each entry, since the entries are plain arrays without field names.
 */
#include "vantel_zorvane/binding/import_bindings.h"

#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/binding/binding_vocabulary.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::binding {

namespace {

// Grammar module -> family; every other module (or none) is "other".
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> FAMILY_OF_GRAMMAR = {{
    {"tree_sitter_typescript", FAMILY_JS},
    {"tree_sitter_javascript", FAMILY_JS},
    {"tree_sitter_python", FAMILY_PYTHON},
}};

}  // namespace

bool is_link_kind(std::string_view kind) { return in_set(LINK_KINDS, kind); }

bool is_import_kind(std::string_view kind) { return kind == parsing::REF_IMPORT || kind == parsing::REF_REEXPORT; }

// The family follows from the grammar module, not the language's name, so languages parsed by the
// TypeScript and JavaScript grammars share one. An unknown language or one without a grammar falls
// through to the "other" family.
std::string language_family(std::string_view language) {
  const auto* spec = utils::language_spec(language);
  if (spec && spec->grammar) {
    for (const auto& [module, family] : FAMILY_OF_GRAMMAR) {
      if (module == spec->grammar->module) return std::string(family);
    }
  }
  return std::string(FAMILY_OTHER);
}

std::vector<std::string> binding_languages(std::string_view language) {
  const auto family = language_family(language);
  // "Other" is a catch-all, not a real family: without this return, unrelated languages would be
  // bound to each other's declarations.
  if (family == FAMILY_OTHER) return {std::string(language)};
  std::vector<std::string> languages;
  for (const auto& spec : utils::LANGUAGES()) {
    if (language_family(spec->name) == family) languages.push_back(spec->name);
  }
  return languages;
}

namespace {

// Binds `local` at the module level, or in `scope` when the import is written inside a
// declaration; the first binding of a name in a scope keeps it. `bound` holds the
// (scope, local) pairs of the scoped imports so far.
void import_bind(ImportBindings& record, std::set<std::pair<std::string, std::string>>& bound,
                 const std::optional<std::string>& scope, const std::string& local, ImportedName imported) {
  if (!scope) {
    // insert_or_assign would overwrite an earlier binding, so the contains check is what lets the
    // first one stand.
    if (!record.names.contains(local)) record.names.insert_or_assign(local, std::move(imported));
  } else if (bound.emplace(*scope, local).second) {
    // The scoped list itself accepts duplicates; the emplace into `bound` is what keeps a repeated
    // (scope, local) pair out of it.
    record.scoped.push_back(ScopedImport{*scope, local, std::move(imported)});
  }
}

// `scope` encloses the declaration `fqn`: it is that declaration or one of its parents.
bool import_scope_encloses(std::string_view scope, std::string_view fqn) {
  // The dot check stops a match in the middle of a name: scope "a.f" encloses "a.f" and "a.f.g",
  // but not "a.fg".
  return fqn.starts_with(scope) && (fqn.size() == scope.size() || fqn[scope.size()] == '.');
}

}  // namespace

// References are taken in their given order, which decides the winner when two imports bind the
// same name. global_usings stays unset here.
ImportBindings collect_import_bindings(std::span<const parsing::ReferenceInfo> references, std::string_view family) {
  ImportBindings record;
  std::set<std::pair<std::string, std::string>> bound;
  for (const auto& reference : references) {
    if (is_link_kind(reference.kind)) {
      record.links.push_back(reference);
      continue;
    }
    // An import without a module, as a C# `using` of a namespace is, adds nothing to the record.
    if (!is_import_kind(reference.kind) || !reference.module) continue;
    // This test must come before the alias branch, which would otherwise bind the glob's marker as
    // a local name.
    if (reference.name == parsing::MODULE_IMPORT && reference.alias == parsing::MODULE_IMPORT) {
      record.stars.push_back(*reference.module);  // a glob: every name of the module
    } else if (reference.alias && !reference.alias->empty()) {
      // Python's imports inside a function or class bind in that scope only.
      const auto scope = family == FAMILY_PYTHON ? reference.source_fqn : std::nullopt;
      import_bind(record, bound, scope, *reference.alias, ImportedName{*reference.module, reference.name});
      // `import pkg.sub` binds `pkg` too, to the package, as `import pkg` would.
      if (family == FAMILY_PYTHON && reference.name == parsing::MODULE_IMPORT && *reference.alias == *reference.module) {
        // The first dot ends the head, so "a.b.c" binds "a" as well as "a.b.c", but not "a.b".
        // Requiring dot > 0 keeps a module that starts with a dot from binding an empty name.
        if (const auto dot = reference.module->find('.'); dot != std::string::npos && dot > 0) {
          auto head = reference.module->substr(0, dot);
          import_bind(record, bound, scope, head, ImportedName{head, std::string(parsing::MODULE_IMPORT)});
        }
      }
    } else if (reference.name == parsing::MODULE_IMPORT &&
               (reference.kind == parsing::REF_REEXPORT || family == FAMILY_PYTHON)) {
      record.stars.push_back(*reference.module);
    }
  }
  return record;
}

// The map holds pointers into record.scoped, so the record must outlive it and its scoped list
// must not change meanwhile.
ScopedImportsByName scoped_imports_by_name(const ImportBindings& record) {
  ScopedImportsByName by_name;
  for (const auto& each : record.scoped) by_name[each.local].push_back(&each);
  return by_name;
}

// Returns null when there is no source declaration or no import encloses it. Otherwise the result
// points into the record behind `imports`. An empty `seen` accepts every scope.
const ImportedName* scoped_import(std::span<const ScopedImport* const> imports,
                                  const std::optional<std::string>& source_fqn,
                                  const std::function<bool(std::string_view scope)>& seen) {
  if (!source_fqn) return nullptr;
  const ScopedImport* innermost = nullptr;
  for (const auto* each : imports) {
    if (!import_scope_encloses(each->scope, *source_fqn) || (seen && !seen(each->scope))) continue;
    // Every scope that gets here is a prefix of the same source_fqn, so the longest is the
    // innermost: for "m.C.f", scope "m.C.f" beats "m.C".
    if (!innermost || each->scope.size() > innermost->scope.size()) innermost = each;
  }
  return innermost ? &innermost->imported : nullptr;
}

namespace {

using nlohmann::json;

// Null stands for an absent value, so an absent text and an empty one stay distinct after a round
// trip.
json optional_text(const std::optional<std::string>& value) { return value ? json(*value) : json(nullptr); }

std::optional<std::string> text_or_none(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

}  // namespace

std::string import_bindings_text(const ImportBindings& record) {
  json names = json::array();
  for (const auto& [local, imported] : record.names) names.push_back({local, imported.first, imported.second});
  json links = json::array();
  for (const auto& link : record.links) {
    links.push_back({link.name, link.line, link.kind, optional_text(link.qualifier), optional_text(link.source_fqn),
                     optional_text(link.module), optional_text(link.alias)});
  }
  json text{{"names", std::move(names)}, {"stars", record.stars}, {"links", std::move(links)}};
  // Only a record with imports of inner scopes carries the key.
  if (!record.scoped.empty()) {
    json scoped = json::array();
    for (const auto& each : record.scoped) {
      scoped.push_back({each.scope, each.local, each.imported.first, each.imported.second});
    }
    text["scoped"] = std::move(scoped);
  }
  // So does only a C# file's record, with global usings or none.
  if (record.global_usings) {
    // An engaged but empty list is still written, as [], so the reader can tell it from a record
    // without usings.
    json usings = json::array();
    for (const auto& each : *record.global_usings) usings.push_back({each.name, each.is_static});
    text["usings"] = std::move(usings);
  }
  // json objects keep their keys sorted, so the order in which the keys were added doesn't show in
  // the text. With its default settings dump() throws on a string that isn't valid UTF-8.
  return text.dump();
}

// Text that nests too deep, isn't JSON, lacks a required key or holds a wrong type ends in
// std::invalid_argument, so callers have one exception type to handle for a bad record.
ImportBindings import_bindings_from_text(std::string_view text) {
  if (utils::json_too_deep(text)) {
    throw std::invalid_argument("not a record of import bindings: it nests deeper than " +
                                std::to_string(utils::MAX_JSON_DEPTH) + " levels");
  }
  try {
    const auto value = json::parse(text);
    ImportBindings record;
    for (const auto& entry : value.at("names")) {
      auto local = entry.at(0).get<std::string>();
      // A repeated local name keeps its first entry, the same rule as when the bindings are
      // collected.
      if (!record.names.contains(local)) {
        record.names.insert_or_assign(local, ImportedName{entry.at(1).get<std::string>(), entry.at(2).get<std::string>()});
      }
    }
    if (const auto scoped = value.find("scoped"); scoped != value.end()) {
      for (const auto& entry : *scoped) {
        record.scoped.push_back(ScopedImport{entry.at(0).get<std::string>(), entry.at(1).get<std::string>(),
                                             ImportedName{entry.at(2).get<std::string>(), entry.at(3).get<std::string>()}});
      }
    }
    // Without the key global_usings stays unset; "scoped" may be missing too, while "names",
    // "stars" and "links" are required through at().
    if (const auto usings = value.find("usings"); usings != value.end()) {
      record.global_usings.emplace();
      for (const auto& entry : *usings) {
        record.global_usings->push_back(ProjectUsing{entry.at(0).get<std::string>(), entry.at(1).get<bool>()});
      }
    }
    for (const auto& star : value.at("stars")) record.stars.push_back(star.get<std::string>());
    for (const auto& entry : value.at("links")) {
      // The positions are name, line, kind, qualifier, source_fqn, module and alias, as
      // import_bindings_text writes them; a change to one side needs the same change in the other.
      record.links.push_back(parsing::ReferenceInfo{entry.at(0).get<std::string>(), entry.at(1).get<int>(),
                                                    entry.at(2).get<std::string>(), text_or_none(entry.at(3)),
                                                    text_or_none(entry.at(4)), text_or_none(entry.at(5)),
                                                    text_or_none(entry.at(6))});
    }
    return record;
  } catch (const json::exception& error) {
    throw std::invalid_argument(std::string("not a record of import bindings: ") + error.what());
  }
}

}  // namespace vantel_zorvane::binding
