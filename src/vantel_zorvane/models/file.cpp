/*
 * Checks new file records and compares or writes a row's status. set_status writes the same four
 * fields that stored_with compares, so a value added to one belongs in the other too.
 */
#include "vantel_zorvane/models/file.h"

#include "vantel_zorvane/utils/language_registry.h"

#include <stdexcept>

namespace vantel_zorvane::models {

File File::make(File fields) {
  if (fields.path.empty()) throw std::invalid_argument("path must not be empty");
  if (fields.language.empty()) throw std::invalid_argument("language must not be empty");
  if (fields.content_hash.empty()) throw std::invalid_argument("content_hash must not be empty");
  return fields;
}

bool stored_with(const File& row, const FileStatus& status) {
  // An empty optional never equals a plain value, so a row lacking one of the four gives false,
  // even against zeros.
  return row.file_mtime == status.mtime && row.file_size == status.size && row.file_ctime == status.ctime &&
         row.file_inode == status.inode;
}

void set_status(File& row, const FileStatus& status) {
  row.file_mtime = status.mtime;
  row.file_size = status.size;
  row.file_ctime = status.ctime;
  row.file_inode = status.inode;
}

bool is_valid_language(std::string_view language) { return utils::language_spec(language) != nullptr; }

}  // namespace vantel_zorvane::models
