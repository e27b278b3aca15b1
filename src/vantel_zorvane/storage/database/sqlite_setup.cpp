/*
 * Applies the process-wide SQLite settings behind a once flag and remembers whether the temporary
 * directory was taken, so later callers wait for and share one result.
 */
#include "vantel_zorvane/storage/database/sqlite_setup.h"

#include <sqlite3.h>

#include <exception>
#include <mutex>

#include "vantel_zorvane/logging/log_files.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/state_dir.h"

namespace vantel_zorvane::storage {
namespace {

std::once_flag sqlite_setup_once;
std::optional<std::filesystem::path> sqlite_setup_temp;

}  // namespace

std::filesystem::path sqlite_temporary_dir() { return logging::get_log_dir().parent_path() / "tmp"; }

void prepare_sqlite() {
  std::call_once(sqlite_setup_once, [] {
    // Must come before sqlite3_mprintf below, which initializes the library; after that, SQLite
    // rejects this setting.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const std::filesystem::path dir = sqlite_temporary_dir();
    // Caught inside the lambda: an exception leaving call_once would keep the flag unset, and the
    // next caller would run everything again.
    try {
      utils::ensure_private_dir(dir);
      // SQLite frees the previous value itself only when it came from sqlite3_mprintf;
      // this is the first and only value it is given.
      sqlite3_temp_directory = sqlite3_mprintf("%s", dir.c_str());
      if (sqlite3_temp_directory != nullptr) sqlite_setup_temp = dir;
    } catch (const std::exception& error) {
      static const logging::Logger logger("vantel_zorvane.storage.sqlite_setup");
      logger.logf(logging::LogLevel::warning, "SQLite keeps its own temporary directory: cannot make %s: %s", dir.string(),
                  error.what());
    }
  });
}

std::optional<std::filesystem::path> sqlite_temporary_dir_in_use() {
  // Runs the set-up first, so the value read is final.
  prepare_sqlite();
  return sqlite_setup_temp;
}

}  // namespace vantel_zorvane::storage
