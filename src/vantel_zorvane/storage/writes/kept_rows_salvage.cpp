#include "vantel_zorvane/storage/writes/kept_rows_salvage.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "vantel_zorvane/storage/database/sqlite_setup.h"

namespace vantel_zorvane::storage {

namespace fs = std::filesystem;

namespace {

using SalvageClock = std::chrono::steady_clock;

// Virtual machine steps between two looks at the clock.
constexpr int SALVAGE_STEPS_PER_LOOK = 1000;
// The unreadable stretches of ids a loss names one by one; the rest are counted.
constexpr std::size_t NAMED_STRETCHES = 5;

constexpr std::int64_t LOWEST_ROWID = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t HIGHEST_ROWID = std::numeric_limits<std::int64_t>::max();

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
      return Value(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, column))));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, column));
      const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
      return Value(Blob{bytes ? std::string(bytes, size) : std::string()});
    }
    default:
      return Value();
  }
}

// The end of one run of a statement: SQLITE_DONE, or the error that stopped it with
// SQLite's message, and the rows read before it.
struct SalvageStep {
  int code = SQLITE_DONE;
  std::string message;
  std::int64_t rows = 0;
  bool done() const { return code == SQLITE_DONE; }
  bool out_of_time() const { return (code & 0xff) == SQLITE_INTERRUPT; }
};

// One statement, prepared once and run again with other integer values.
class SalvageQuery {
 public:
  SalvageQuery(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
      unprepared_ = {sqlite3_extended_errcode(db), sqlite3_errmsg(db), 0};
      sqlite3_finalize(statement_);
      statement_ = nullptr;
    }
  }
  SalvageQuery(const SalvageQuery&) = delete;
  SalvageQuery& operator=(const SalvageQuery&) = delete;
  ~SalvageQuery() { sqlite3_finalize(statement_); }

  // Runs the statement with `binds`, handing each row to `on_row` as it is read; the rows
  // before an error are handed on too.
  SalvageStep run(const std::vector<std::int64_t>& binds, const std::function<void(sqlite3_stmt*)>& on_row) {
    if (statement_ == nullptr) return unprepared_;
    sqlite3_reset(statement_);
    for (std::size_t i = 0; i < binds.size(); ++i) sqlite3_bind_int64(statement_, static_cast<int>(i + 1), binds[i]);
    SalvageStep step;
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step(statement_)) == SQLITE_ROW) {
      on_row(statement_);
      ++step.rows;
    }
    if (rc != SQLITE_DONE) {
      step.code = sqlite3_extended_errcode(db_);
      step.message = sqlite3_errmsg(db_);
    }
    sqlite3_reset(statement_);
    return step;
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* statement_ = nullptr;
  SalvageStep unprepared_;
};

std::string salvage_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// The names given by a one-column query on `table` (bound as ?1), or none with why not.
std::optional<std::vector<std::string>> salvage_names(sqlite3* db, const char* sql, const std::string& table,
                                                      std::string& failure) {
  sqlite3_stmt* statement = nullptr;
  std::vector<std::string> names;
  int rc = sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
      names.emplace_back(text ? text : "");
    }
  }
  failure = sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  if (rc != SQLITE_DONE) return std::nullopt;
  return names;
}

// The row ids an index holds, read through the index alone; `complete` when it was read to its end.
struct IndexedRowids {
  std::set<std::int64_t> ids;
  bool complete = false;
};

IndexedRowids salvage_indexed_rowids(sqlite3* db, const std::string& table) {
  IndexedRowids indexed;
  std::string ignored;
  const auto indexes =
      salvage_names(db, "SELECT name FROM pragma_index_list(?1) WHERE partial = 0 ORDER BY name", table, ignored);
  if (!indexes) return indexed;
  for (const auto& index : *indexes) {
    SalvageQuery scan(db, "SELECT rowid FROM " + salvage_identifier(table) + " INDEXED BY " + salvage_identifier(index));
    std::set<std::int64_t> ids;
    const SalvageStep step = scan.run({}, [&ids](sqlite3_stmt* statement) { ids.insert(sqlite3_column_int64(statement, 0)); });
    if (step.done()) return {std::move(ids), true};
    indexed.ids.merge(ids);
  }
  return indexed;
}

// The highest id an AUTOINCREMENT table has given, from sqlite_sequence; none when unknown.
std::optional<std::int64_t> salvage_sequence(sqlite3* db, const std::string& table) {
  sqlite3_stmt* statement = nullptr;
  std::optional<std::int64_t> sequence;
  if (sqlite3_prepare_v2(db, "SELECT seq FROM sqlite_sequence WHERE name = ?1", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(statement, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_INTEGER) {
      sequence = sqlite3_column_int64(statement, 0);
    }
  }
  sqlite3_finalize(statement);
  return sequence;
}

std::string salvage_rows_text(std::int64_t count) { return fmt::format("{} {}", count, count == 1 ? "row" : "rows"); }

std::string salvage_stretches(const std::vector<std::pair<std::int64_t, std::int64_t>>& stretches) {
  std::string text;
  for (std::size_t i = 0; i < stretches.size() && i < NAMED_STRETCHES; ++i) {
    const auto [first, last] = stretches[i];
    text += (i == 0 ? "" : ", ") + (first == last ? std::to_string(first) : fmt::format("{}-{}", first, last));
  }
  if (stretches.size() > NAMED_STRETCHES) {
    text += fmt::format(" and {} more stretches", stretches.size() - NAMED_STRETCHES);
  }
  return text;
}

// Reads one table of `db` into `rows` (by rowid) and says what it could not read.
SalvagedTable salvage_table(sqlite3* db, const KeptTable& table, std::vector<std::string>& columns,
                            std::map<std::int64_t, Row>& rows) {
  SalvagedTable result{std::string(table.name), 0, true, {}};
  std::string failure;
  if (auto names = salvage_names(db, "SELECT name FROM pragma_table_info(?1)", result.table, failure)) {
    columns = std::move(*names);
  } else {
    result.complete = false;
    result.lost = fmt::format("cannot be read ({})", failure);
    return result;
  }
  if (columns.empty()) return result;  // the file has no such table: nothing to carry
  std::string selected = "rowid";
  for (const auto& column : columns) selected += ", " + salvage_identifier(column);
  const std::string from = " FROM " + salvage_identifier(table.name);
  std::int64_t last_read = 0;
  auto keep = [&rows, &columns, &last_read](sqlite3_stmt* statement) {
    Row row;
    row.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) row.push_back(salvage_column(statement, static_cast<int>(c + 1)));
    last_read = sqlite3_column_int64(statement, 0);
    rows[last_read] = std::move(row);
  };

  SalvageQuery ascending(db, "SELECT " + selected + from + " WHERE rowid BETWEEN ?1 AND ?2 ORDER BY rowid");
  const SalvageStep forward = ascending.run({LOWEST_ROWID, HIGHEST_ROWID}, keep);
  if (forward.done()) {
    result.rows_read = static_cast<std::int64_t>(rows.size());
    return result;
  }
  // The scan broke after its last row: the rest is read from the other end, then across
  // what lies between, by row id.
  const std::optional<std::int64_t> head_end = forward.rows > 0 ? std::optional(last_read) : std::nullopt;
  std::optional<std::int64_t> tail_start;
  SalvageQuery descending(db, "SELECT " + selected + from + " ORDER BY rowid DESC");
  descending.run({}, [&](sqlite3_stmt* statement) {
    keep(statement);
    tail_start = last_read;
  });
  const IndexedRowids indexed = salvage_indexed_rowids(db, result.table);
  const std::optional<std::int64_t> sequence = salvage_sequence(db, result.table);

  // The stretch to read: from past the head to before the tail, or to the highest id the
  // table can hold when no tail was read (none known: every id up to the probe bound).
  std::int64_t gap_first = head_end ? *head_end + 1 : 1;
  if (!head_end && !indexed.ids.empty()) gap_first = std::min(gap_first, *indexed.ids.begin());
  std::optional<std::int64_t> gap_last;
  if (tail_start) {
    gap_last = *tail_start - 1;
  } else if (indexed.complete) {
    gap_last = indexed.ids.empty() ? gap_first - 1 : *indexed.ids.rbegin();
  } else if (sequence) {
    gap_last = *sequence;
  }

  std::vector<std::pair<std::int64_t, std::int64_t>> stretches;
  std::int64_t lost_rows = 0;
  std::int64_t probed = 0;
  std::optional<std::int64_t> unprobed_from;
  bool out_of_time = forward.out_of_time();
  std::int64_t id = gap_first;
  while (!out_of_time && (!gap_last || id <= *gap_last)) {
    if (indexed.complete) {
      // Only the ids the index holds are rows.
      const auto next = indexed.ids.lower_bound(id);
      if (next == indexed.ids.end() || (gap_last && *next > *gap_last)) break;
      id = *next;
    }
    if (probed >= MAX_PROBED_ROWIDS) {
      unprobed_from = id;
      break;
    }
    const SalvageStep step = ascending.run({id, gap_last.value_or(HIGHEST_ROWID)}, keep);
    if (step.out_of_time()) {
      out_of_time = true;
      break;
    }
    if (step.rows > 0) {
      if (step.done() || last_read == HIGHEST_ROWID) break;
      id = last_read + 1;
      continue;
    }
    if (step.done()) break;  // no row from `id` to the end of the stretch
    // `id` lies in what cannot be read.
    ++probed;
    if (indexed.complete) ++lost_rows;
    if (!stretches.empty() && stretches.back().second + 1 == id) {
      stretches.back().second = id;
    } else {
      stretches.emplace_back(id, id);
    }
    if (id == HIGHEST_ROWID) break;
    ++id;
  }
  // A partly read index may still name rows past where the lookups stopped.
  if (!indexed.complete && unprobed_from) {
    for (auto next = indexed.ids.lower_bound(*unprobed_from); next != indexed.ids.end() && !out_of_time; ++next) {
      if (rows.count(*next) != 0) continue;
      const SalvageStep step = ascending.run({*next, *next}, keep);
      out_of_time = step.out_of_time();
    }
  }

  result.rows_read = static_cast<std::int64_t>(rows.size());
  if (stretches.empty() && !unprobed_from && !out_of_time) return result;
  result.complete = false;
  std::string what = salvage_rows_text(result.rows_read) + " read";
  if (indexed.complete) {
    what += "; " + salvage_rows_text(lost_rows) + " could not be read";
  } else if (!stretches.empty()) {
    what += "; the rows at the ids " + salvage_stretches(stretches) + " could not be read";
  }
  what += fmt::format(" ({})", forward.message);
  if (unprobed_from) what += fmt::format(", and the ids from {} on were not looked up", *unprobed_from);
  if (out_of_time) what += ", and the salvage ran out of time";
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
  struct CloseSalvage {
    sqlite3*& db;
    ~CloseSalvage() { sqlite3_close_v2(db); }
  } close_salvage{db};
  prepare_sqlite();
  const int opened = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_EXRESCODE, nullptr);
  if (opened != SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(opened);
    for (const KeptTable& table : KEPT_TABLES) {
      salvage.report.push_back({std::string(table.name), 0, false, fmt::format("cannot be read ({})", message)});
    }
    return salvage;
  }
  SalvageClock::time_point deadline = SalvageClock::now() + limit;
  sqlite3_busy_timeout(db, static_cast<int>(limit.count()));
  sqlite3_progress_handler(db, SALVAGE_STEPS_PER_LOOK, salvage_past_deadline, &deadline);
  for (const KeptTable& table : KEPT_TABLES) {
    std::vector<std::string> columns;
    std::map<std::int64_t, Row> rows;
    salvage.report.push_back(salvage_table(db, table, columns, rows));
    if (columns.empty()) continue;
    KeptTableRows read{table, std::move(columns), {}};
    read.rows.reserve(rows.size());
    for (auto& [rowid, row] : rows) read.rows.push_back(std::move(row));
    salvage.tables.push_back(std::move(read));
  }
  return salvage;
}

}  // namespace vantel_zorvane::storage
