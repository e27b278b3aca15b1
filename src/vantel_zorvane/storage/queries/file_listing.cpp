/*
 * Builds the file listing in two steps: one statement selects the files a filter admits, and a
 * second call counts the symbols of the ids the caller passes. The filter grows the SQL text and
 * the bound values side by side, so the order of the two must stay the same. A third call gives
 * the distinct languages.
 */
#include "vantel_zorvane/storage/queries/file_listing.h"

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/rows/language_sets.h"
#include "vantel_zorvane/storage/rows/like.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

namespace {

// The most ids one symbol-count statement binds.
constexpr std::size_t IDS_PER_STATEMENT = 500;

std::vector<std::string> texts(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall(sql)) out.push_back(row.at(0).as_text());
  return out;
}

}  // namespace

// "WHERE 1" lets each condition start with AND, whichever of them are present. The left join keeps
// files without a component, but a component filter drops them, since a null name equals nothing.
std::vector<ListedFile> listed_files(Database& db, const FileFilter& filter) {
  std::string sql =
      "SELECT f.id, f.path, f.language, c.name, " + sql_test_file("f", false) +
      " FROM files f LEFT JOIN components c ON c.id = f.component_id "
      "WHERE 1";
  Params params;
  if (filter.like) {
    sql += " AND f.path LIKE ? " + std::string(ESCAPE_CLAUSE);
    params.emplace_back(*filter.like);
  }
  if (filter.language) {
    sql += " AND f.language = ?";
    params.emplace_back(*filter.language);
  }
  if (filter.component) {
    sql += " AND c.name = ?";
    params.emplace_back(*filter.component);
  }
  if (filter.source_only) {
    const auto& languages = SOURCE_LANGUAGES();
    sql += " AND " + sql_test_file("f", true) + " AND f.language IN (" + placeholders(languages.size()) + ")";
    for (const auto& name : languages) params.emplace_back(name);
  }
  sql += " ORDER BY f.path";
  std::vector<ListedFile> files;
  for (const auto& row : db.fetchall(sql, params)) {
    files.push_back({row.at(0).as_int(), row.at(1).as_text(), row.at(2).as_text(), row.at(3).as_optional_text(),
                     row.at(4).as_int() != 0});
  }
  return files;
}

// Counts in batches to bound the placeholders of one statement: 1200 ids run as 500, 500 and 200.
// A file with no listed symbol gets no entry, so a caller has to read a missing id as 0. An id
// repeated in a later batch overwrites its count with the same query's result and does not add to
// it.
std::unordered_map<std::int64_t, std::int64_t> symbol_counts(Database& db, const std::vector<std::int64_t>& file_ids) {
  std::unordered_map<std::int64_t, std::int64_t> counts;
  for (std::size_t start = 0; start < file_ids.size(); start += IDS_PER_STATEMENT) {
    const std::size_t end = std::min(file_ids.size(), start + IDS_PER_STATEMENT);
    Params params;
    for (std::size_t i = start; i < end; ++i) params.emplace_back(file_ids[i]);
    for (const auto& row : db.fetchall("SELECT s.file_id, count(*) FROM symbols s WHERE s.file_id IN (" +
                                           placeholders(end - start) + ") AND " + listed_sql("s") +
                                           " GROUP BY s.file_id",
                                       params)) {
      counts[row.at(0).as_int()] = row.at(1).as_int();
    }
  }
  return counts;
}

std::vector<std::string> indexed_languages(Database& db) {
  return texts(db, "SELECT DISTINCT language FROM files ORDER BY language");
}

}  // namespace vantel_zorvane::storage
