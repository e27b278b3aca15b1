/*
 * Reads the kept tables out of a database file that may be damaged, through a read-only
 * connection, and reports for each table what could not be read. A table is scanned forward by
 * rowid; if that breaks, it is scanned backward from the end, and the ids in between are looked up
 * one at a time. Rows gather in a map keyed by rowid, so the order in which the passes find them
 * does not matter. Errors do not throw: they end up in the report, beside whatever rows were
 * recovered.
 */
#include "vantel_zorvane/storage/kept_rows_salvage.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "vantel_zorvane/storage/sqlite_setup.h"

namespace vantel_zorvane::storage {

namespace fs = std::filesystem;

namespace {

using SalvageClock = std::chrono::steady_clock;

// Virtual machine steps between two looks at the clock.
constexpr int SALVAGE_STEPS_PER_LOOK = 1000;

// SQLite's progress handler: a nonzero return interrupts the running statement, which then ends
// with SQLITE_INTERRUPT.
int salvage_past_deadline(void* deadline) {
  return SalvageClock::now() >= *static_cast<SalvageClock::time_point*>(deadline);
}

Value salvage_column(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(sqlite3_column_int64(statement, column)));
    case SQLITE_FLOAT:
      return Value(sqlite3_column_double(statement, column));
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The text is fetched before its byte count, as the count then belongs to the UTF-8 form.
      // Using the count keeps text with embedded zero bytes whole.
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      // SQLite returns a null pointer for a blob of length zero, which must stay an empty blob and
      // not become a null value.
      return Value(Blob{bytes ? std::string(bytes, size) : std::string()});
    }
    default:
      return Value();
  }
}

// The end of one statement read row by row: SQLITE_DONE, or the error that stopped it
// with SQLite's message.
struct SalvageStep {
  int code = SQLITE_DONE;
  std::string message;
  bool done() const { return code == SQLITE_DONE; }
};

// Runs `sql` with the integer values `binds`, handing each row to `on_row` as it is read;
// the rows before an error are handed on too.
SalvageStep salvage_rows(sqlite3* db, const std::string& sql, const std::vector<std::int64_t>& binds,
                         const std::function<void(sqlite3_stmt*)>& on_row) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    // Code and message are copied before the finalize, since later calls on the connection may
    // overwrite them.
    SalvageStep failed{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
    sqlite3_finalize(statement);
    return failed;
  }
  // SQLite numbers parameters from 1, the vector from 0.
  for (std::size_t i = 0; i < binds.size(); ++i) sqlite3_bind_int64(statement, static_cast<int>(i + 1), binds[i]);
  int rc = SQLITE_OK;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) on_row(statement);
  SalvageStep step;
  if (rc != SQLITE_DONE) step = {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
  sqlite3_finalize(statement);
  return step;
}

// Quotes a name for use in SQL by doubling the quotes inside it: a"b becomes "a""b".
std::string salvage_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// Reads one table of `db` into `rows` (by rowid) and says what it could not read.
SalvagedTable salvage_table(sqlite3* db, const KeptTable& table, std::vector<std::string>& columns,
                            std::map<std::int64_t, Row>& rows) {
  SalvagedTable result{std::string(table.name), 0, true, {}};
  {
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, result.table.c_str(), -1, SQLITE_TRANSIENT);
      while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      }
    }
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    // Also reached when the prepare failed. The columns are cleared because a partial list would
    // pass for the table's real shape; the caller skips a table without columns but keeps its
    // report.
    if (rc != SQLITE_DONE) {
      columns.clear();
      result.complete = false;
      result.lost = fmt::format("cannot be read ({})", message);
      return result;
    }
  }
  if (columns.empty()) return result;  // the file has no such table: nothing to carry
  std::string selected = "rowid";
  for (const auto& column : columns) selected += ", " + salvage_identifier(column);
  const std::string from = " FROM " + salvage_identifier(table.name);
  // Column 0 of the select is the rowid, so the table's own columns start at 1. A row met twice
  // replaces itself under the same key.
  auto keep = [&rows, &columns](sqlite3_stmt* statement) {
    Row row;
    row.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) row.push_back(salvage_column(statement, static_cast<int>(c + 1)));
    rows[sqlite3_column_int64(statement, 0)] = std::move(row);
  };

  const SalvageStep forward = salvage_rows(db, "SELECT " + selected + from + " ORDER BY rowid", {}, keep);
  if (forward.done()) {
    result.rows_read = static_cast<std::int64_t>(rows.size());
    return result;
  }
  // The scan broke after its last row: the rest is read from the other end, then id by id
  // across what lies between.
  const std::int64_t last_read = rows.empty() ? 0 : rows.rbegin()->first;
  // Tail rows all have ids above `last_read`, so growth of the map from here on means the backward
  // scan found something.
  const std::size_t before_tail = rows.size();
  const SalvageStep backward =
      salvage_rows(db, "SELECT " + selected + from + " WHERE rowid > ?1 ORDER BY rowid DESC", {last_read}, keep);
  std::optional<std::int64_t> first_of_tail;
  // The lowest id the backward scan reached. With 100 as the last id read forward and a tail of
  // 200 down to 150, this is 150 and the ids 101 to 149 remain to be probed.
  if (rows.size() > before_tail) first_of_tail = rows.upper_bound(last_read)->first;
  std::optional<std::int64_t> upper = first_of_tail;
  if (!upper) {
    // Without a tail, the end of the gap comes from the highest id SQLite recorded for an
    // AUTOINCREMENT table: a seq of 120 makes the exclusive bound 121. If there is no such record,
    // `upper` stays empty.
    salvage_rows(db, "SELECT seq FROM sqlite_sequence WHERE name = '" + result.table + "'", {},
                 [&upper](sqlite3_stmt* statement) { upper = sqlite3_column_int64(statement, 0) + 1; });
  }
  const bool upper_known = upper.has_value() && backward.done();
  // The bound is exclusive and allows at most MAX_PROBED_ROWIDS lookups, so a huge gap or an
  // unknown end cannot make the loop run on.
  const std::int64_t probe_end =
      upper ? std::min(*upper, last_read + MAX_PROBED_ROWIDS + 1) : last_read + MAX_PROBED_ROWIDS + 1;
  std::int64_t unreadable = 0;
  bool out_of_time = false;
  for (std::int64_t id = last_read + 1; id < probe_end; ++id) {
    const SalvageStep probe = salvage_rows(db, "SELECT " + selected + from + " WHERE rowid = ?1", {id}, keep);
    // A lookup that finds no row also ends as done: the id is simply unused and is not counted as
    // unreadable.
    if (probe.done()) continue;
    if ((probe.code & 0xff) == SQLITE_INTERRUPT) {
      out_of_time = true;
      break;
    }
    ++unreadable;
  }
  result.rows_read = static_cast<std::int64_t>(rows.size());
  const bool gap_probed = upper && probe_end == *upper && !out_of_time;
  // A broken forward scan may still count as complete, but only if no lookup failed, the gap was
  // probed up to a known end, and the backward scan finished without an error.
  if (unreadable == 0 && gap_probed && upper_known) return result;
  result.complete = false;
  std::string what = fmt::format("{} rows read; the scan broke after id {} ({})", result.rows_read, last_read,
                                 forward.message);
  if (unreadable > 0) what += fmt::format(", {} ids past it could not be read", unreadable);
  if (out_of_time) what += ", and the salvage ran out of time";
  // Covers both an end beyond the probe limit and an end that is not known.
  if (!gap_probed && !out_of_time) what += fmt::format(", and the ids past {} were not looked up", probe_end - 1);
  result.lost = std::move(what);
  return result;
}

}  // namespace

std::vector<std::string> KeptRowsSalvage::incomplete_tables() const {
  std::vector<std::string> names;
  for (const auto& table : report) {
    if (!table.complete) names.push_back(table.table);
  }
  return names;
}

// One line for a message, with the incomplete tables joined as "a: reason; b: reason"; empty when
// nothing was lost.
std::string KeptRowsSalvage::losses() const {
  std::string text;
  for (const auto& table : report) {
    if (table.complete) continue;
    text += (text.empty() ? "" : "; ") + table.table + ": " + table.lost;
  }
  return text;
}

KeptRowsSalvage salvage_kept_tables(const fs::path& db_path, std::chrono::milliseconds limit) {
  KeptRowsSalvage salvage;
  sqlite3* db = nullptr;
  // Holds a reference because `db` is still null here and is set by the open below. SQLite can
  // hand out a connection even when opening fails, and that one must be closed too.
  struct CloseSalvage {
    sqlite3*& db;
    ~CloseSalvage() { sqlite3_close_v2(db); }
  } close_salvage{db};
  prepare_sqlite();
  const int opened = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  if (opened != SQLITE_OK) {
    // A null handle means SQLite could not allocate the connection, so the text has to come from
    // the result code alone.
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    for (const KeptTable& table : KEPT_TABLES) {
      salvage.report.push_back({std::string(table.name), 0, false, fmt::format("cannot be read ({})", message)});
    }
    return salvage;
  }
  // Set once for the whole call, so the tables share one deadline instead of each getting the full
  // limit.
  SalvageClock::time_point deadline = SalvageClock::now() + limit;
  sqlite3_busy_timeout(db, static_cast<int>(limit.count()));
  sqlite3_progress_handler(db, SALVAGE_STEPS_PER_LOOK, salvage_past_deadline, &deadline);
  for (const KeptTable& table : KEPT_TABLES) {
    std::vector<std::string> columns;
    std::map<std::int64_t, Row> rows;
    salvage.report.push_back(salvage_table(db, table, columns, rows));
    // The report has an entry for each kept table, `tables` only for those whose columns are
    // known. An incomplete table is still passed on with the rows that were read.
    if (columns.empty()) continue;
    KeptTableRows read{table, std::move(columns), {}};
    read.rows.reserve(rows.size());
    // The map iterates by key, so the rows leave in rowid order whichever pass read them.
    for (auto& [rowid, row] : rows) read.rows.push_back(std::move(row));
    salvage.tables.push_back(std::move(read));
  }
  return salvage;
}

}  // namespace vantel_zorvane::storage
