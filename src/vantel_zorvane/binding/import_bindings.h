// Two small things the binder reads for every file: the family of a language's scope
// rules (and from it the languages a reference may name), and what a parsed file's
// imports, re-exports and document links bind (ImportBindings).
//
// Pure functions; an ImportBindings is immutable once made. Any thread.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/binding/project_usings.h"
#include "vantel_zorvane/parsing/references.h"
#include "vantel_zorvane/utils/ordered_map.h"

namespace vantel_zorvane::binding {

inline constexpr std::string_view FAMILY_JS = "js";
inline constexpr std::string_view FAMILY_PYTHON = "python";
inline constexpr std::string_view FAMILY_OTHER = "other";

// The reference kinds of document links.
inline constexpr std::array<std::string_view, 2> LINK_KINDS = {parsing::REF_DOC_LINK, parsing::REF_WIKI_LINK};
bool is_link_kind(std::string_view kind);
// The reference kinds of import statements: "import" and "reexport".
bool is_import_kind(std::string_view kind);

// What a module specifier binds a local name to: (the module as written, the name there;
// MODULE_IMPORT for a whole module, DEFAULT_EXPORT for a default export).
using ImportedName = std::pair<std::string, std::string>;

// A Python import written inside a function or class: it binds `local` only in the
// declaration `scope` (an FQN) and the declarations nested in it.
struct ScopedImport {
  std::string scope;
  std::string local;
  ImportedName imported;

  bool operator==(const ScopedImport&) const = default;
};

// What one parsed file's imports, re-exports and links bind.
struct ImportBindings {
  // Local (or exported) name -> ImportedName of the module level, in the order first
  // bound; the first binding of a name keeps it.
  utils::OrderedMap<ImportedName> names;
  // The imports of inner scopes, in reference order; the first of a name in a scope keeps it.
  std::vector<ScopedImport> scoped;
  // Modules all of whose names the file passes on (a Rust glob `use`: brings in), in
  // reference order (repeats kept).
  std::vector<std::string> stars;
  // The file's document links, in reference order.
  std::vector<parsing::ReferenceInfo> links;
  // A C# file's `global using` lines (file_global_usings), none in another language's
  // record and in one an older build stored: kept so that a pass storing the file again
  // knows its project's usings change when the lines go, and so that the project's usings
  // are read without the file's text.
  std::optional<std::vector<ProjectUsing>> global_usings;

  bool operator==(const ImportBindings&) const = default;
};

// "js" (javascript, typescript, tsx), "python", or "other" for any other name.
std::string language_family(std::string_view language);
// The languages whose declarations a reference of `language` may name: the language
// alone for "other", else every registered language of its family in registry order.
std::vector<std::string> binding_languages(std::string_view language);
// The record of a file from all its references, as the extractor gave them.
ImportBindings collect_import_bindings(std::span<const parsing::ReferenceInfo> references, std::string_view family);

// The imports of inner scopes of a record by local name, each list in record order; the
// pointers are into the record, which must outlive the map.
using ScopedImportsByName =
    std::unordered_map<std::string, std::vector<const ScopedImport*>, utils::StringHash, std::equal_to<>>;
ScopedImportsByName scoped_imports_by_name(const ImportBindings& record);
// Of `imports` (those of one local name), the one of the innermost scope around a
// reference written in `source_fqn` (none: the module level) whose names that reference
// sees (`seen(scope)`; every enclosing scope when `seen` is empty); null when there is none.
const ImportedName* scoped_import(std::span<const ScopedImport* const> imports,
                                  const std::optional<std::string>& source_fqn,
                                  const std::function<bool(std::string_view scope)>& seen = {});
// Calls `each(local, imported)` for every import of the record, the module level's first.
template <typename Each>
void for_each_import(const ImportBindings& record, Each&& each) {
  for (const auto& [local, imported] : record.names) each(local, imported);
  for (const auto& scoped : record.scoped) each(scoped.local, scoped.imported);
}
// The first import, in that order, for which `test(local, imported)` holds, or null.
template <typename Test>
const ImportedName* find_import(const ImportBindings& record, Test&& test) {
  for (const auto& [local, imported] : record.names) {
    if (test(local, imported)) return &imported;
  }
  for (const auto& scoped : record.scoped) {
    if (test(scoped.local, scoped.imported)) return &scoped.imported;
  }
  return nullptr;
}

// The record as the index keeps it (a JSON text), and back; std::invalid_argument for a
// text that is no record.
std::string import_bindings_text(const ImportBindings& record);
ImportBindings import_bindings_from_text(std::string_view text);

}  // namespace vantel_zorvane::binding
