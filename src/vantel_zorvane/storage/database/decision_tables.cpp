/*
 * Defines the SQL that creates the answer cache and the spend ledger, rebuilds either table when
 * its column list differs from the current one, and trims the cache to a row limit. An upgrade
 * reads the live column names, renames the old table, creates the new one, copies rows through a
 * SELECT built from whichever old columns exist, then drops the old table. The cache copy may skip
 * rows, while the ledger copy fails rather than lose one. Statements depend on their order and run
 * on the caller's cursor, so the caller's transaction decides whether a half-done rebuild
 * survives.
 */
#include "vantel_zorvane/storage/database/decision_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

namespace vantel_zorvane::storage {

// The primary key on key is what makes INSERT OR IGNORE drop duplicates during an upgrade. Only
// feature and used_at are meant to stay NULL: a NULL used_at makes pruning fall back to
// created_at.
const std::vector<std::string_view> DECISION_CACHE_DDL = {
    "CREATE TABLE IF NOT EXISTS decision_cache ("
    "key TEXT PRIMARY KEY, "
    "model TEXT NOT NULL, "
    "answers TEXT NOT NULL, "
    "input_tokens INTEGER NOT NULL DEFAULT 0, "
    "output_tokens INTEGER NOT NULL DEFAULT 0, "
    "cost REAL NOT NULL DEFAULT 0, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "feature TEXT, "
    "used_at TEXT)",
};

// AUTOINCREMENT keeps the highest id ever given in sqlite_sequence, which the upgrade carries
// over. The triggers abort UPDATE and DELETE but not INSERT, so rows can still be copied in after
// they exist.
const std::vector<std::string_view> DECISION_SPEND_DDL = {
    "CREATE TABLE IF NOT EXISTS decision_spend ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, "
    "paid_at TEXT NOT NULL DEFAULT (datetime('now')), "
    "feature TEXT NOT NULL, "
    "key TEXT NOT NULL, "
    "model TEXT NOT NULL, "
    "input_tokens INTEGER NOT NULL DEFAULT 0, "
    "output_tokens INTEGER NOT NULL DEFAULT 0, "
    "cost REAL NOT NULL DEFAULT 0, "
    "valid INTEGER NOT NULL DEFAULT 1)",
    "CREATE INDEX IF NOT EXISTS idx_decision_spend_paid_at ON decision_spend(paid_at)",
    "CREATE TRIGGER IF NOT EXISTS decision_spend_no_update BEFORE UPDATE ON decision_spend "
    "BEGIN SELECT RAISE(ABORT, 'decision_spend is append-only'); END",
    "CREATE TRIGGER IF NOT EXISTS decision_spend_no_delete BEFORE DELETE ON decision_spend "
    "BEGIN SELECT RAISE(ABORT, 'decision_spend is append-only'); END",
};

namespace {

// Must name the columns of DECISION_CACHE_DDL in the same order. If the two drift apart, the
// comparison in upgrade_decision_tables never matches and each call rebuilds the table.
const std::vector<std::string> DECISION_TABLES_CACHE_COLUMNS = {
    "key", "model", "answers", "input_tokens", "output_tokens", "cost", "created_at", "feature", "used_at"};
// Bound to DECISION_SPEND_DDL by the same rule; it is also the column list of the copying INSERT,
// so the SELECT expressions must follow this order.
const std::vector<std::string> DECISION_TABLES_SPEND_COLUMNS = {
    "id", "paid_at", "feature", "key", "model", "input_tokens", "output_tokens", "cost", "valid"};

std::vector<std::string> decision_tables_columns(Cursor& cursor, std::string_view table) {
  std::vector<std::string> out;
  for (const auto& row : cursor.execute("SELECT name FROM pragma_table_info(?) ORDER BY cid", {table}).fetchall()) {
    out.push_back(row[0].as_text());
  }
  return out;
}

// What the copy selects of the old table: the new table's columns in order, and the
// condition a carried row meets.
struct DecisionTablesCopy {
  // SQL expressions separated by commas, one for each column of the new table; they are matched by
  // position, not by name.
  std::string columns;
  // The default condition holds for every row, so a copy that sets no condition carries the whole
  // table.
  std::string where = "1";
  // A cached answer that cannot be carried is asked again; a ledger row must not be lost.
  std::string_view insert = "INSERT";
};

// Moves `table` aside, makes it anew with `ddl`, copies the rows of the old one that
// `select` gives (none when it gives nothing), and drops the old one. `select` gets the
// set of the old table's columns.
template <class Select>
void decision_tables_rebuild(Cursor& cursor, std::string_view table, const std::vector<std::string_view>& ddl,
                             const std::vector<std::string>& columns, Select&& select) {
  const std::string before = fmt::format("{}_before_upgrade", table);
  // Clears a leftover of the same name, which would make the rename fail.
  cursor.execute(fmt::format("DROP TABLE IF EXISTS {}", before));
  cursor.execute(fmt::format("ALTER TABLE {} RENAME TO {}", table, before));
  // Has to follow the rename: while a table still holds the name, CREATE TABLE IF NOT EXISTS does
  // nothing and the old layout stays.
  for (const auto statement : ddl) cursor.execute(statement);
  const auto old_columns = decision_tables_columns(cursor, before);
  const std::set<std::string> had(old_columns.begin(), old_columns.end());
  if (const auto chosen = select(had)) {
    // Copying in rowid order keeps the old sequence of rows. With INSERT OR IGNORE it also settles
    // duplicates: of two rows with one key, the one with the lower rowid is kept.
    cursor.execute(fmt::format("{} INTO {} ({}) SELECT {} FROM {} WHERE {} ORDER BY rowid", chosen->insert, table,
                               fmt::join(columns, ", "), chosen->columns, before, chosen->where));
  }
  cursor.execute(fmt::format("DROP TABLE {}", before));
}

// `column` when the old table had it, else the first of `others` it had, else nothing.
std::optional<std::string> decision_tables_source(const std::set<std::string>& had, std::string_view column,
                                                  std::initializer_list<std::string_view> others = {}) {
  if (had.count(std::string(column))) return std::string(column);
  for (const auto other : others) {
    if (had.count(std::string(other))) return std::string(other);
  }
  return std::nullopt;
}

// Builds one SELECT expression; fallback is SQL text, so a string literal brings its own quotes.
// With source "cost" and fallback "0" it gives coalesce(cost, 0), which also replaces a NULL that
// the new NOT NULL column would refuse; with no source it gives plain 0.
std::string decision_tables_or(const std::optional<std::string>& source, std::string_view fallback) {
  return source ? fmt::format("coalesce({}, {})", *source, fallback) : std::string(fallback);
}

}  // namespace

// Compares names and order of columns only. Both tables must already exist, since a missing one
// reads as an empty list, counts as different and then fails at the rename.
void upgrade_decision_tables(Cursor& cursor) {
  if (decision_tables_columns(cursor, "decision_cache") != DECISION_TABLES_CACHE_COLUMNS) {
    decision_tables_rebuild(
        cursor, "decision_cache", DECISION_CACHE_DDL, DECISION_TABLES_CACHE_COLUMNS,
        [](const std::set<std::string>& had) -> std::optional<DecisionTablesCopy> {
          const auto key = decision_tables_source(had, "key", {"cache_key"});
          const auto answers = decision_tables_source(had, "answers", {"answer"});
          // An answer with no key or no answers text cannot be served: it is not carried.
          if (!key || !answers) return std::nullopt;
          // Both columns may be NULL in the new table, so they are copied as they are, without a
          // coalesce.
          const auto feature = decision_tables_source(had, "feature");
          const auto used_at = decision_tables_source(had, "used_at");
          return DecisionTablesCopy{
              fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}", *key,
                             decision_tables_or(decision_tables_source(had, "model"), "'unknown'"), *answers,
                             decision_tables_or(decision_tables_source(had, "input_tokens"), "0"),
                             decision_tables_or(decision_tables_source(had, "output_tokens"), "0"),
                             decision_tables_or(decision_tables_source(had, "cost"), "0"),
                             decision_tables_or(decision_tables_source(had, "created_at"), "datetime('now')"),
                             feature ? *feature : "NULL", used_at ? *used_at : "NULL"),
              fmt::format("{} IS NOT NULL AND {} IS NOT NULL", *key, *answers), "INSERT OR IGNORE"};
        });
  }
  if (decision_tables_columns(cursor, "decision_spend") != DECISION_TABLES_SPEND_COLUMNS) {
    // The index and the triggers would move with the renamed table and keep their names.
    cursor.execute("DROP TRIGGER IF EXISTS decision_spend_no_update");
    // Dropped by name first, because the IF NOT EXISTS statements would otherwise find the names
    // taken and leave the new table without its index and triggers.
    cursor.execute("DROP TRIGGER IF EXISTS decision_spend_no_delete");
    cursor.execute("DROP INDEX IF EXISTS idx_decision_spend_paid_at");
    // Read before the rebuild, since SQLite removes a table's sequence row when the table is
    // dropped.
    const auto sequence = cursor.execute("SELECT seq FROM sqlite_sequence WHERE name = 'decision_spend'").fetchone();
    decision_tables_rebuild(
        cursor, "decision_spend", DECISION_SPEND_DDL, DECISION_TABLES_SPEND_COLUMNS,
        [](const std::set<std::string>& had) -> std::optional<DecisionTablesCopy> {
          // Without an old id column, NULL is inserted and SQLite assigns ids in copy order.
          const auto id = decision_tables_source(had, "id");
          return DecisionTablesCopy{fmt::format("{}, {}, {}, {}, {}, {}, {}, {}, {}", id ? *id : "NULL",
                             decision_tables_or(decision_tables_source(had, "paid_at"), "datetime('now')"),
                             decision_tables_or(decision_tables_source(had, "feature"),
                                                fmt::format("'{}'", UNRECORDED_FEATURE)),
                             decision_tables_or(decision_tables_source(had, "key", {"cache_key"}), "''"),
                             decision_tables_or(decision_tables_source(had, "model"), "'unknown'"),
                             decision_tables_or(decision_tables_source(had, "input_tokens"), "0"),
                             decision_tables_or(decision_tables_source(had, "output_tokens"), "0"),
                             decision_tables_or(decision_tables_source(had, "cost"), "0"),
                             decision_tables_or(decision_tables_source(had, "valid"), "1"))};
        });
    // Ids are never reused: the new sequence starts past the old one.
    if (sequence && !(*sequence)[0].is_null()) {
      const auto seq = (*sequence)[0].as_int();
      // The copy alone raises the sequence only to the highest id copied. If the old sequence
      // stood at 12 and the highest row left is 9, max(9, 12) makes the next id 13 instead of 10.
      cursor.execute("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = 'decision_spend'", {seq});
      // No row changed means the new table has no sequence entry yet, so one is inserted.
      if (cursor.rowcount() == 0) {
        cursor.execute("INSERT INTO sqlite_sequence (name, seq) VALUES ('decision_spend', ?)", {seq});
      }
    }
  }
}

std::int64_t prune_decision_cache(Cursor& cursor, std::int64_t max_rows) {
  if (max_rows <= 0) return 0;
  const auto row = cursor.execute("SELECT COUNT(*) FROM decision_cache").fetchone();
  const std::int64_t count = row ? (*row)[0].as_int() : 0;
  if (count <= max_rows) return 0;
  // With 105 answers and a limit of 100, the 5 oldest go. An answer without a use mark is ranked
  // by its creation time, and rowid breaks ties so the choice is fixed.
  const std::int64_t excess = count - max_rows;
  cursor.execute(
      "DELETE FROM decision_cache WHERE rowid IN "
      "(SELECT rowid FROM decision_cache ORDER BY coalesce(used_at, created_at), rowid LIMIT ?)",
      {excess});
  return excess;
}

}  // namespace vantel_zorvane::storage
