/*
 * Runs SQLite's quick_check on an index file through its own read-only connection and turns the
 * outcome into a verdict. A progress handler stops the check once the time limit has passed, and
 * that interruption is reported as unfinished, not as damage. Errors from opening, preparing and
 * stepping go through one function that sorts them.
 */
#include "vantel_zorvane/storage/database/index_check.h"

#include <sqlite3.h>

#include <system_error>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"

namespace vantel_zorvane::storage {

namespace fs = std::filesystem;

namespace {

// The findings of the check named in its verdict; the check stops after as many.
constexpr int CHECK_FINDINGS = 5;
// Virtual machine steps between two looks at the clock.
constexpr int CHECK_STEPS_PER_LOOK = 1000;

using CheckClock = std::chrono::steady_clock;

// A nonzero return makes SQLite interrupt the running statement, which then fails with
// SQLITE_INTERRUPT.
int check_past_deadline(void* deadline) { return CheckClock::now() >= *static_cast<CheckClock::time_point*>(deadline); }

IndexCheck check_failure(sqlite3* db, int code) {
  const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  if (is_damage_code(code)) return {IndexCheckVerdict::damaged, message};
  // The low byte of an extended result code is its primary code, so 266 becomes 10.
  if ((code & 0xff) == SQLITE_INTERRUPT) return {IndexCheckVerdict::unfinished, "the check ran out of time"};
  return {IndexCheckVerdict::unfinished, "the check could not run: " + message};
}

}  // namespace

std::string_view to_string(IndexCheckVerdict verdict) {
  switch (verdict) {
    case IndexCheckVerdict::sound:
      return "sound";
    case IndexCheckVerdict::damaged:
      return "damaged";
    case IndexCheckVerdict::unfinished:
      return "unfinished";
  }
  return "unfinished";
}

IndexCheck check_index_file(const fs::path& db_path, std::chrono::milliseconds limit) {
  std::error_code error;
  // A missing, empty or unreadable path gives the same default result as a check without findings.
  if (!fs::is_regular_file(db_path, error) || fs::file_size(db_path, error) == 0 || error) return {};
  sqlite3* db = nullptr;
  struct CloseCheck {
    // A reference, because the handle is still null here and is set by the open call; a failed
    // open can leave a handle to close as well.
    sqlite3*& db;
    ~CloseCheck() { sqlite3_close_v2(db); }
  } close_check{db};
  prepare_sqlite();
  const int opened = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  if (opened != SQLITE_OK) return check_failure(db, opened);
  sqlite3_busy_timeout(db, static_cast<int>(limit.count()));
  CheckClock::time_point deadline = CheckClock::now() + limit;
  sqlite3_progress_handler(db, CHECK_STEPS_PER_LOOK, check_past_deadline, &deadline);
  sqlite3_stmt* statement = nullptr;
  const std::string sql = "PRAGMA quick_check(" + std::to_string(CHECK_FINDINGS) + ")";
  int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  if (rc != SQLITE_OK) return check_failure(db, sqlite3_extended_errcode(db));
  // Declared after close_check, so the statement is finalized before the connection closes.
  struct FinishCheck {
    sqlite3_stmt* statement;
    ~FinishCheck() { sqlite3_finalize(statement); }
  } finish_check{statement};
  std::string findings;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    const std::string finding = text ? text : "";
    // quick_check reports a file without problems as a single row "ok", which is no finding.
    if (finding == "ok") continue;
    findings += (findings.empty() ? "" : "; ") + finding;
  }
  if (rc != SQLITE_DONE) return check_failure(db, sqlite3_extended_errcode(db));
  if (!findings.empty()) return {IndexCheckVerdict::damaged, findings};
  return {};
}

}  // namespace vantel_zorvane::storage
