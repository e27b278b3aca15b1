/*
 * Turns a failed open or write of an index file into one message, asking the file system first and
 * reading SQLite's result code second. Both failure functions share one helper that looks for a
 * cause on disk: the open path returns its answer as it is, while the write path first drops
 * errors of other kinds and then puts a prefix before the cause. The disk is read after the
 * failure, so a message describes what is there at that moment, and nothing on disk is changed.
 */
#include "vantel_zorvane/storage/database/index_failure.h"

#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vantel_zorvane::storage {

namespace fs = std::filesystem;

namespace {

// Most directories walked up from the index directory to the nearest one that exists.
constexpr int MAX_PARENTS_WALKED = 64;

bool index_path_writable(const fs::path& path) { return ::access(path.c_str(), W_OK) == 0; }

// The cause the file system shows why the index file `db_path` cannot be made or written
// there, if it shows one. Permissions are read with access(2): the process's own user,
// which for root grants every write.
std::optional<std::string> index_file_system_cause(const fs::path& root, const fs::path& db_path) {
  const fs::path dir = db_path.parent_path();
  std::error_code error;
  // The nearest part of the index directory's path that exists.
  fs::path existing = dir;
  // With only /r present, /r/a/b is walked to /r/a and then to /r. A symbolic link counts as
  // existing by itself, whether or not its target does.
  for (int walked = 0; walked < MAX_PARENTS_WALKED && !existing.empty() && !fs::exists(fs::symlink_status(existing, error));
       ++walked) {
    // The parent of a root directory is that root again, so no further step up is possible.
    if (existing == existing.parent_path()) break;
    existing = existing.parent_path();
  }
  // Unlike the walk, these checks follow links, so a link to a directory passes as a directory.
  if (!existing.empty() && fs::exists(existing, error) && !fs::is_directory(existing, error)) {
    if (existing == dir) {
      return fmt::format("the index directory {} is a file: move it away and restart the worker",
                         path_in_repository(root, dir));
    }
    return fmt::format("{} is a file where the index directory {} belongs: move it away and restart the worker",
                       path_in_repository(root, existing), path_in_repository(root, dir));
  }
  // The index directory is missing here, and making it needs write permission on the nearest
  // existing parent. If that is granted, no cause is named and the caller falls back to the error.
  if (existing != dir) {
    if (!existing.empty() && fs::is_directory(existing, error) && !index_path_writable(existing)) {
      return fmt::format("the directory {} is read-only, so the index directory {} cannot be made: make it writable "
                         "for this user",
                         path_in_repository(root, existing), path_in_repository(root, dir));
    }
    return std::nullopt;
  }
  if (!index_path_writable(dir)) {
    return fmt::format("the index directory {} is read-only (SQLite writes its journal beside the index): make it "
                       "writable for this user",
                       path_in_repository(root, dir));
  }
  // A missing database file is no cause: its status does not count as existing.
  const fs::file_status status = fs::status(db_path, error);
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    return fmt::format("{} is not a file: move it away and restart the worker", path_in_repository(root, db_path));
  }
  // In WAL mode SQLite also writes the -wal and -shm files beside the database. Those not present
  // are passed over.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const fs::path file = db_path.string() + suffix;
    if (fs::is_regular_file(file, error) && !index_path_writable(file)) {
      return fmt::format("{} is read-only: make it writable for this user", path_in_repository(root, file));
    }
  }
  return std::nullopt;
}

// Extended codes keep the primary code in their low byte: 778 (SQLITE_IOERR_WRITE) & 0xff is 10,
// SQLITE_IOERR. Other exception types give 0, which takes the default branch in
// index_open_failure.
int index_error_code(const std::exception& error) {
  const auto* database = dynamic_cast<const DatabaseError*>(&error);
  return database ? (database->code() & 0xff) : 0;
}

}  // namespace

std::string path_in_repository(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_relative(root);
  // The comparison is purely textual: from /r, /r/a/x.db gives a/x.db, but /s/x.db gives ../s/x.db
  // and is returned unshortened.
  if (root.empty() || relative.empty() || *relative.begin() == "..") return path.string();
  return relative.generic_string();
}

std::string index_open_failure(const fs::path& root, const fs::path& db_path, const std::exception& error) {
  if (auto cause = index_file_system_cause(root, db_path)) return *cause;
  const std::string file = path_in_repository(root, db_path);
  switch (index_error_code(error)) {
    case SQLITE_NOTADB:
      return fmt::format("{} is not a SQLite database: move it away and restart the worker, which builds the index anew",
                         file);
    case SQLITE_CORRUPT:
      return fmt::format("{} is damaged ({}): move it away and restart the worker, which builds the index anew", file,
                         error.what());
    default:
      return error.what();
  }
}

std::optional<std::string> index_write_failure(const fs::path& root, const fs::path& db_path, const DatabaseError& error) {
  const int code = error.code() & 0xff;
  // A full disk or a busy database, for example, ends here with nullopt.
  if (code != SQLITE_READONLY && code != SQLITE_IOERR && code != SQLITE_CANTOPEN && code != SQLITE_PERM) {
    return std::nullopt;
  }
  if (auto cause = index_file_system_cause(root, db_path)) return "the index cannot be written: " + *cause;
  const std::string file = path_in_repository(root, db_path);
  if (code == SQLITE_READONLY) {
    return fmt::format("the index cannot be written: {} refuses writes on this connection ({})", file, error.what());
  }
  return fmt::format("the index cannot be written: {}: {}", file, error.what());
}

}  // namespace vantel_zorvane::storage
