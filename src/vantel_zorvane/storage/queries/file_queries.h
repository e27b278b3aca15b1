// The file rows of the index: a file by path or id, and the writes of a file's row.
//
// Statements join the calling thread's open transaction (see Database). Any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/models/file.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

class FileQueries {
 public:
  explicit FileQueries(Database& db) : db_(db) {}
  virtual ~FileQueries() = default;

  // The file stored at `path` (compared exactly with the stored form), or none.
  std::optional<models::File> get_file_by_path(std::string_view path) const;
  std::optional<models::File> get_file_by_id(std::int64_t file_id) const;
  // Inserts the file, or updates the row of its path; returns the row id. The path is
  // stored in its normalised form.
  std::int64_t upsert_file(const models::File& file);
  // Inserts a new file row; returns its id, or 0 when no row was inserted (a row of the
  // path exists already).
  std::int64_t insert_file(const models::File& file);
  // Writes every field of `file` over the row of its id (the id must be set).
  void update_file(const models::File& file);
  // Every stored file, by path.
  std::vector<models::File> get_all_files() const;
  // The content hash of every stored file, keyed by its path.
  std::map<std::string, std::string> get_file_content_hashes() const;
  // Deletes the file's row; its symbols, their edges, its pending references and its
  // other rows go with it (ON DELETE CASCADE).
  void delete_file(std::int64_t file_id);

 protected:
  Database& db_;
};

}  // namespace vantel_zorvane::storage
