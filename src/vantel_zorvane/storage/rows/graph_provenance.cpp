#include "vantel_zorvane/storage/rows/graph_provenance.h"

#include <stdexcept>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/language_sets.h"

namespace vantel_zorvane::storage {

SqlFragment source_lang_filter() {
  const auto& languages = SOURCE_LANGUAGES();
  // No source language at all: a condition that holds for no file, with nothing to bind.
  if (languages.empty()) return {"0", {}};
  return {"f.language IN (" + placeholders(languages.size(), ", ") + ")", Params(languages.begin(), languages.end())};
}

SqlFragment non_test_filter(std::string_view via) {
  if (via == "id") return {"(SELECT tp.is_test FROM files tp WHERE tp.id = s.file_id) = 0", {}};
  if (via == "path") return {sql_test_file("f", true), {}};
  throw std::invalid_argument("via must be 'id' or 'path', got '" + std::string(via) + "'");
}

bool is_aside_path(std::string_view path) {
  std::string folded = "/" + std::string(path);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // A needle ends in "/", so it never matches the file's own name.
  for (const std::string_view directory : ASIDE_DIRECTORIES) {
    if (folded.find("/" + std::string(directory) + "/") != std::string::npos) return true;
  }
  return false;
}

SqlFragment outside_aside_filter() {
  std::string sql;
  Params values;
  for (const std::string_view directory : ASIDE_DIRECTORIES) {
    if (!sql.empty()) sql += " AND ";
    // The names hold no LIKE wildcard; LIKE ignores ASCII letter case as is_aside_path does.
    sql += "('/' || f.path) NOT LIKE ?";
    values.emplace_back("%/" + std::string(directory) + "/%");
  }
  return {"(" + sql + ")", values};
}

}  // namespace vantel_zorvane::storage
