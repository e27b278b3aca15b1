/*
 * Keeps the error rows of indexed files, addressed by path: each statement resolves the path
 * through the files table, since the rows themselves hold only file_id. Clearing or recording for
 * an unknown path therefore changes nothing and raises no error.
 */
#include "vantel_zorvane/storage/writes/index_errors.h"

namespace vantel_zorvane::storage {

void clear_file_errors(Database& db, std::string_view path, std::optional<std::string_view> kind) {
  if (kind) {
    db.execute("DELETE FROM index_errors WHERE file_id IN (SELECT id FROM files WHERE path = ?) AND kind = ?",
               {path, *kind});
  } else {
    db.execute("DELETE FROM index_errors WHERE file_id IN (SELECT id FROM files WHERE path = ?)", {path});
  }
}

void record_error(Database& db, std::string_view path, std::string_view kind, std::string_view message,
                  std::optional<std::int64_t> line) {
  // The SELECT supplies the file id, so path is bound last, after the three values in its column
  // list.
  db.execute(
      "INSERT OR REPLACE INTO index_errors (file_id, kind, line, message) SELECT id, ?, ?, ? FROM files WHERE path = ?",
      {kind, line, message, path});
}

std::vector<IndexErrorRow> file_errors(Database& db, std::optional<std::string_view> path) {
  std::string sql =
      "SELECT f.path, e.kind, e.message, e.line FROM index_errors e JOIN files f ON f.id = e.file_id";
  // The parameter is added together with its WHERE clause, keeping placeholders and values equal
  // in number.
  Params params;
  if (path) {
    sql += " WHERE f.path = ?";
    params.push_back(*path);
  }
  sql += " ORDER BY f.path, e.kind";
  std::vector<IndexErrorRow> out;
  for (const auto& row : db.fetchall(sql, params)) {
    // A NULL line comes back as an empty optional.
    out.push_back({row[0].as_text(), row[1].as_text(), row[2].as_text(), row[3].as_optional_int()});
  }
  return out;
}

}  // namespace vantel_zorvane::storage
