/*
 * Looks up each name through the index search, fetches the file paths of the hits in one batch,
 * and keeps the hits whose name is identical and whose file is not test code. Results follow the
 * order of the names, so a name given twice yields its records twice.
 */
#include "vantel_zorvane/wiki/ground/exact_symbols.h"

#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::wiki {

std::vector<nlohmann::ordered_json> exact_symbols(storage::Repository& repository,
                                                  const std::vector<std::string>& names) {
  std::vector<nlohmann::ordered_json> records;
  if (names.empty()) return records;
  const storage::TestFileRule rule = storage::stored_test_rule(repository.db());
  storage::SearchOptions options;
  // The limit applies before the filters below, so a name can end with fewer records than it has
  // declarations.
  options.limit = EXACT_PER_NAME;
  for (const std::string& name : names) {
    const storage::SymbolPage found = repository.search.search_symbols({name}, options, true);
    std::vector<std::int64_t> ids;
    for (const auto& symbol : found.symbols) {
      if (symbol.id && *symbol.id != 0) ids.push_back(*symbol.id);
    }
    const auto paths = repository.navigation.get_file_paths_batch(ids);
    for (const auto& symbol : found.symbols) {
      std::string path;
      if (symbol.id && *symbol.id != 0) {
        if (const auto at = paths.find(*symbol.id); at != paths.end()) path = norm(at->second);
      }
      // A symbol without a usable id never gets a path and is dropped here, which is what lets
      // "sid" dereference the id below.
      if (symbol.name != name || path.empty() || rule.is_test(path)) continue;
      nlohmann::ordered_json record = nlohmann::ordered_json::object();
      record["fqn"] = symbol.fqn;
      record["name"] = symbol.name;
      record["file"] = path;
      record["kind"] = symbol.kind;
      record["line"] = symbol.start_line;
      record["end_line"] = symbol.end_line;
      record["sid"] = *symbol.id;
      record["signature"] = symbol.signature.value_or("");
      record["docstring"] = symbol.docstring.value_or("");
      records.push_back(std::move(record));
    }
  }
  return records;
}

}  // namespace vantel_zorvane::wiki
