/*
 * Answers three questions about one file from the index: which indexed files it imports, which
 * outside modules it names, and which files share edges with it in either direction. Each method
 * runs a single query and keeps nothing between calls. The two import listings come back from SQL
 * as one row per name, which a map from key to vector position folds into one entry per file or
 * module.
 */
#include "vantel_zorvane/storage/file_links.h"

#include <algorithm>
#include <map>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/import_modules.h"

namespace vantel_zorvane::storage {

namespace {

// The import edges' kinds: the binder's and the older one.
constexpr std::string_view IMPORT_KINDS_SQL = "('import', 'imports')";

}  // namespace

std::vector<ImportedFile> FileLinkQueries::imported_files(std::int64_t file_id) const {
  const std::string sql =
      "SELECT tf.path, CASE WHEN t.kind IN (?, ?) THEN '*' ELSE t.name END, min(coalesce(e.line, 0)) AS first_line "
      "FROM symbols s JOIN edges e ON e.source_id = s.id JOIN symbols t ON t.id = e.target_id "
      "JOIN files tf ON tf.id = t.file_id "
      "WHERE s.file_id = ? AND t.file_id <> s.file_id AND e.kind IN " + std::string(IMPORT_KINDS_SQL) +
      " GROUP BY tf.path, 2 ORDER BY tf.path, first_line, 2";
  std::vector<ImportedFile> files;
  std::map<std::string, std::size_t> at;
  for (const auto& row : db_.fetchall(sql, {models::TOPLEVEL_KIND, models::SymbolKind::file, file_id})) {
    const std::string path = row.at(0).as_text();
    const std::int64_t line = row.at(2).as_int();
    // emplace leaves an existing path alone and returns its old position, so a repeated path adds
    // a name to the entry it already has.
    auto [place, added] = at.emplace(path, files.size());
    if (added) files.push_back({path, {}, line});
    ImportedFile& file = files[place->second];
    file.names.push_back(row.at(1).as_text());
    if (line < file.line) file.line = line;
  }
  // Sorting waits until the loop ends because the map holds positions in the vector. Being stable,
  // it keeps files with the same first line in path order.
  std::stable_sort(files.begin(), files.end(),
                   [](const ImportedFile& a, const ImportedFile& b) { return a.line < b.line; });
  return files;
}

// Modules come in the order of their first appearance, and so do the names within each. Rows (os,
// path), (re, null), (os, sep) give os with path and sep, then re with "*".
std::vector<OutsideModule> FileLinkQueries::outside_modules(std::int64_t file_id) const {
  const std::string sql =
      "WITH candidate_files AS (SELECT id AS file_id, language FROM files WHERE id = ?), " +
      std::string(OUTSIDE_MODULES_SQL) + "ordered AS (SELECT module, name, min(ord) AS first FROM outside GROUP BY module, name) "
      "SELECT module, name FROM ordered ORDER BY first, module, name";
  std::vector<OutsideModule> modules;
  std::map<std::string, std::size_t> at;
  for (const auto& row : db_.fetchall(sql, {file_id, IMPORT_PYTHON_LANGUAGE})) {
    const std::string module = row.at(0).as_text();
    auto [place, added] = at.emplace(module, modules.size());
    if (added) modules.push_back({module, {}});
    modules[place->second].names.push_back(row.at(1).is_null() ? std::string("*") : row.at(1).as_text());
  }
  return modules;
}

// Counts are taken per direction, and a file linked in only one of them gets 0 for the other
// through coalesce. The sum over the kind test adds 1 for each import edge, so the import counts
// are part of the edge counts, not an addition to them. Edges inside the file are left out.
std::vector<LinkedFile> FileLinkQueries::linked_files(std::int64_t file_id) const {
  const std::string imports = "e.kind IN " + std::string(IMPORT_KINDS_SQL);
  const std::string sql =
      "WITH mine AS (SELECT id FROM symbols WHERE file_id = ?), "
      "incoming AS (SELECT s.file_id AS other, count(*) AS edges, sum(" + imports + ") AS imports "
      "FROM edges e JOIN symbols s ON s.id = e.source_id "
      "WHERE e.target_id IN (SELECT id FROM mine) AND s.file_id <> ? GROUP BY s.file_id), "
      "outgoing AS (SELECT t.file_id AS other, count(*) AS edges, sum(" + imports + ") AS imports "
      "FROM edges e JOIN symbols t ON t.id = e.target_id "
      "WHERE e.source_id IN (SELECT id FROM mine) AND t.file_id <> ? GROUP BY t.file_id), "
      "others AS (SELECT other FROM incoming UNION SELECT other FROM outgoing) "
      "SELECT f.path, coalesce(i.edges, 0), coalesce(o.edges, 0), coalesce(i.imports, 0), coalesce(o.imports, 0) "
      "FROM others x JOIN files f ON f.id = x.other "
      "LEFT JOIN incoming i ON i.other = x.other LEFT JOIN outgoing o ON o.other = x.other ORDER BY f.path";
  std::vector<LinkedFile> linked;
  for (const auto& row : db_.fetchall(sql, {file_id, file_id, file_id})) {
    linked.push_back({row.at(0).as_text(), row.at(1).as_int(), row.at(2).as_int(), row.at(3).as_int(),
                      row.at(4).as_int()});
  }
  return linked;
}

}  // namespace vantel_zorvane::storage
