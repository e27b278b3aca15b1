/*
 * Reads and writes the rows of the files table. Each write first passes the file through
 * models::File::make and then stores the normalised path, while lookups bind the path or id as
 * given. The three writes differ in how they meet an existing row: one overwrites the row of the
 * same path, one leaves it alone, and one addresses it by id.
 */
#include "vantel_zorvane/storage/queries/file_queries.h"

#include <stdexcept>

#include "vantel_zorvane/storage/rows/paths.h"
#include "vantel_zorvane/storage/rows/symbol_rows.h"

namespace vantel_zorvane::storage {

// The path is not normalised here, so a caller holding another spelling of a stored path gets
// none.
std::optional<models::File> FileQueries::get_file_by_path(std::string_view path) const {
  auto row = db_.fetchone("SELECT " + std::string(FILE_COLUMNS) + " FROM files WHERE path = ?", {path});
  if (!row) return std::nullopt;
  return file_from_row(*row);
}

std::optional<models::File> FileQueries::get_file_by_id(std::int64_t file_id) const {
  auto row = db_.fetchone("SELECT " + std::string(FILE_COLUMNS) + " FROM files WHERE id = ?", {file_id});
  if (!row) return std::nullopt;
  return file_from_row(*row);
}

// The conflict clause updates the row in place and keeps its id, so rows that refer to the file
// stay attached; replacing the row would delete it and set off the cascade. RETURNING gives the id
// for an insert and an update alike, which is why the row is read without a check. The values must
// follow the column list.
std::int64_t FileQueries::upsert_file(const models::File& file) {
  const auto checked = models::File::make(file);
  auto row = db_.fetchone(
      "INSERT INTO files (path, language, content_hash, file_mtime, component_id, is_test, text_on_disk, "
      "file_size, file_ctime, file_inode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO UPDATE SET language = excluded.language, "
      "content_hash = excluded.content_hash, file_mtime = excluded.file_mtime, component_id = excluded.component_id, "
      "indexed_at = datetime('now'), is_test = excluded.is_test, text_on_disk = excluded.text_on_disk, "
      "file_size = excluded.file_size, file_ctime = excluded.file_ctime, file_inode = excluded.file_inode RETURNING id",
      {normalize_path(checked.path), checked.language, checked.content_hash, checked.file_mtime, checked.component_id,
       checked.is_test, checked.text_on_disk, checked.file_size, checked.file_ctime, checked.file_inode});
  return (*row)[0].as_int();
}

// DO NOTHING covers a conflict on the path alone; another broken constraint still fails the
// statement.
std::int64_t FileQueries::insert_file(const models::File& file) {
  const auto checked = models::File::make(file);
  // No RETURNING: SQLite gathers what it returns in a temporary table, a file of its own.
  const auto cursor = db_.execute(
      "INSERT INTO files (path, language, content_hash, file_mtime, component_id, is_test, text_on_disk, "
      "file_size, file_ctime, file_inode) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(path) DO NOTHING",
      {normalize_path(checked.path), checked.language, checked.content_hash, checked.file_mtime, checked.component_id,
       checked.is_test, checked.text_on_disk, checked.file_size, checked.file_ctime, checked.file_inode});
  // A path already stored adds no row, and the connection's last id is then another's.
  return cursor.rowcount() > 0 ? cursor.lastrowid() : 0;
}

// A missing id is refused before the statement runs. An id that no row has changes nothing and
// raises no error here. Unlike the upsert, this can move a row to another path.
void FileQueries::update_file(const models::File& file) {
  const auto checked = models::File::make(file);
  if (!checked.id) throw std::invalid_argument("update_file needs the id of a stored file");
  db_.execute(
      "UPDATE files SET path = ?, language = ?, content_hash = ?, file_mtime = ?, component_id = ?, "
      "indexed_at = datetime('now'), is_test = ?, text_on_disk = ?, file_size = ?, file_ctime = ?, file_inode = ? "
      "WHERE id = ?",
      {normalize_path(checked.path), checked.language, checked.content_hash, checked.file_mtime, checked.component_id,
       checked.is_test, checked.text_on_disk, checked.file_size, checked.file_ctime, checked.file_inode,
       *checked.id});
}

std::vector<models::File> FileQueries::get_all_files() const {
  std::vector<models::File> out;
  for (const auto& row : db_.fetchall("SELECT " + std::string(FILE_COLUMNS) + " FROM files ORDER BY path")) {
    out.push_back(file_from_row(row));
  }
  return out;
}

// Selects two columns instead of loading whole files; the map orders the paths, so the SQL needs
// no ORDER BY.
std::map<std::string, std::string> FileQueries::get_file_content_hashes() const {
  std::map<std::string, std::string> hashes;
  for (const auto& row : db_.fetchall("SELECT path, content_hash FROM files")) {
    hashes.emplace(row.at(0).as_text(), row.at(1).as_text());
  }
  return hashes;
}

// An unknown id deletes nothing. SQLite carries out the cascade only on a connection with foreign
// keys enabled.
void FileQueries::delete_file(std::int64_t file_id) { db_.execute("DELETE FROM files WHERE id = ?", {file_id}); }

}  // namespace vantel_zorvane::storage
