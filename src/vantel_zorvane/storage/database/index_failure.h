// Why an index file could not be opened or written, in words a user acts on: SQLite's own
// message ("disk I/O error", "unable to open database file") names no file and no cause,
// so the file system is looked at (a read-only directory or file, a file where the index
// directory belongs) and the result code read (a file that is not a database). Paths are
// given relative to the repository.
#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// `path` relative to `root` with "/" separators when it lies under it, else as given.
std::string path_in_repository(const std::filesystem::path& root, const std::filesystem::path& path);

// Why the index file `db_path` of the repository `root` could not be opened after `error`
// ended the attempt: the first cause the file system shows, else the error's own message.
// Never empty. Blocking (reads the file system).
std::string index_open_failure(const std::filesystem::path& root, const std::filesystem::path& db_path,
                               const std::exception& error);

// When `error` is a write the index file `db_path` refused (a read-only file, directory or
// connection, or an I/O error of a file that cannot be written): "the index cannot be
// written: ..." with the cause. Otherwise nullopt: the error is something else. Blocking.
std::optional<std::string> index_write_failure(const std::filesystem::path& root, const std::filesystem::path& db_path,
                                               const DatabaseError& error);

}  // namespace vantel_zorvane::storage
