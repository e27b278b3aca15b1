/*
 * Answers three questions about one stored file: which indexed files it imports, which modules
 * outside the repository it imports, and which files share edges with it. SQL does the grouping
 * and counting. For the two import lists, a loop then folds the rows of one path or module into a
 * single entry, through a map from its name to its index in the result vector. The indexed imports
 * need a second source, the file's bindings record, because the edges alone do not tell a star
 * import from a whole-file one.
 */
#include "vantel_zorvane/storage/queries/file_links.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/rows/import_modules.h"

namespace vantel_zorvane::storage {

namespace {

// The import edges' kinds: the binder's and the older one.
constexpr std::string_view IMPORT_KINDS_SQL = "('import', 'imports')";

// The name a module text or a path ends with: its last part after "/" or ".", without the
// extension of a path, and the folder's name for a package's own file.
std::string module_stem(std::string_view text, bool is_path) {
  // Brings module texts and file paths to one comparable form: the text "pkg.db" and the path
  // "src/pkg/db.py" both give "db", and "src/pkg/__init__.py" gives "pkg".
  std::string_view rest = text;
  if (is_path) {
    const std::size_t slash = rest.rfind('/');
    std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    const std::size_t dot = name.find('.');
    // The cut is at the first dot, so "db.test.js" gives "db". A name that starts with a dot, such
    // as ".env", stays whole instead of becoming empty.
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if ((name == "__init__" || name == "index" || name == "mod") && slash != std::string_view::npos) {
      return module_stem(rest.substr(0, slash), true);
    }
    return std::string(name);
  }
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '.')) rest.remove_suffix(1);
  // A text of dots and slashes alone, such as "..", is empty by now and gives an empty stem.
  std::size_t cut = rest.find_last_of("/.");
  // A path-like specifier ("./db.js") ends with a file name, extension and all.
  if (rest.find('/') != std::string_view::npos) return module_stem(rest, true);
  return std::string(cut == std::string_view::npos ? rest : rest.substr(cut + 1));
}

}  // namespace

std::vector<ImportedFile> FileLinkQueries::imported_files(std::int64_t file_id) const {
  // The first two placeholders are the kinds whose name becomes "*", the third is the file.
  // Grouping by path and name leaves one row for each pair with its least line; a null line counts
  // as 0.
  const std::string sql =
      "SELECT tf.path, CASE WHEN t.kind IN (?, ?) THEN '*' ELSE t.name END, min(coalesce(e.line, 0)) AS first_line "
      "FROM symbols s JOIN edges e ON e.source_id = s.id JOIN symbols t ON t.id = e.target_id "
      "JOIN files tf ON tf.id = t.file_id "
      "WHERE s.file_id = ? AND t.file_id <> s.file_id AND e.kind IN " + std::string(IMPORT_KINDS_SQL) +
      " GROUP BY tf.path, 2 ORDER BY tf.path, first_line, 2";
  // A whole-module import and a star import both reach the module's anchor; the star
  // imports of the file's bindings record tell them apart by the module they name.
  std::set<std::string> star_stems;
  // json_each fails the whole statement on malformed JSON, so an invalid record is read as an
  // empty object, which has no stars.
  for (const auto& row : db_.fetchall(
           "SELECT st.value FROM import_bindings b, "
           "json_each(CASE WHEN json_valid(b.bindings) THEN b.bindings ELSE '{}' END, '$.stars') st "
           "WHERE b.file_id = ? AND st.type = 'text'",
           {file_id})) {
    star_stems.insert(module_stem(row.at(0).as_text(), false));
  }
  std::vector<ImportedFile> files;
  std::map<std::string, std::size_t> at;
  for (const auto& row : db_.fetchall(sql, {models::TOPLEVEL_KIND, models::SymbolKind::file, file_id})) {
    const std::string path = row.at(0).as_text();
    const std::int64_t line = row.at(2).as_int();
    auto [place, added] = at.emplace(path, files.size());
    // The entry is made before the "*" test below, so a file imported whole is still listed, with
    // no names.
    if (added) files.push_back({path, {}, line});
    ImportedFile& file = files[place->second];
    const std::string name = row.at(1).as_text();
    if (name == "*" && !star_stems.contains(module_stem(path, true))) continue;
    file.names.push_back(name);
    if (line < file.line) file.line = line;
  }
  // The rows come in path order, and a stable sort keeps that order among files with the same
  // first line.
  std::stable_sort(files.begin(), files.end(),
                   [](const ImportedFile& a, const ImportedFile& b) { return a.line < b.line; });
  return files;
}

std::vector<OutsideModule> FileLinkQueries::outside_modules(std::int64_t file_id) const {
  // The shared fragment sits in the middle of the WITH clause: candidate_files has to come before
  // it, and "ordered" reads the "outside" rows after it. The star flag is 1 as soon as one row of
  // the module and name has an ord of at least STAR_ORDER_FROM.
  const std::string sql =
      "WITH candidate_files AS (SELECT id AS file_id, language FROM files WHERE id = ?), " +
      std::string(OUTSIDE_MODULES_SQL) +
      "ordered AS (SELECT module, name, min(ord) AS first, max(ord >= " + std::to_string(STAR_ORDER_FROM) +
      ") AS star FROM outside GROUP BY module, name) "
      "SELECT module, name, star FROM ordered ORDER BY first, module, name";
  std::vector<OutsideModule> modules;
  std::map<std::string, std::size_t> at;
  for (const auto& row : db_.fetchall(sql, {file_id, IMPORT_PYTHON_LANGUAGE})) {
    const std::string module = row.at(0).as_text();
    auto [place, added] = at.emplace(module, modules.size());
    if (added) modules.push_back({module, {}});
    // "*" of a names binding is the module imported whole, which names nothing; "*" of a
    // star import stays.
    const std::string name = row.at(1).is_null() ? std::string("*") : row.at(1).as_text();
    // The module's entry exists by now, so skipping the name leaves it in the result with an empty
    // list.
    if (name == "*" && row.at(2).as_int() == 0) continue;
    modules[place->second].names.push_back(name);
  }
  return modules;
}

std::vector<LinkedFile> FileLinkQueries::linked_files(std::int64_t file_id) const {
  const std::string imports = "e.kind IN " + std::string(IMPORT_KINDS_SQL);
  // Each direction is counted by itself, and the UNION lists a file once even when edges go both
  // ways. The left joins and coalesce give 0 for a direction without edges: three edges in, one of
  // them an import, and none out give 3, 0, 1, 0. The selected columns follow the field order of
  // LinkedFile.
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
