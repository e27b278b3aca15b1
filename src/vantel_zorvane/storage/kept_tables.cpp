/*
 * Moves the rows of the kept tables into another database, either straight from an open one or
 * from rows read earlier. Both ways end in one writer, which narrows the rows to the columns the
 * target has and inserts them in a single transaction. The table's KeptRows mode decides how they
 * meet rows already there: replace clears the table first, add skips rows that conflict, and
 * ledger puts the carried rows ahead of the target's own.
 */
#include "vantel_zorvane/storage/kept_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/decision_tables.h"

namespace vantel_zorvane::storage {

// Column 1 of table_info is the column's name. A table that does not exist gives no rows, hence an
// empty list and no error.
std::vector<std::string> kept_table_columns(Database& db, std::string_view table) {
  std::vector<std::string> columns;
  for (const auto& row : db.fetchall(fmt::format("PRAGMA table_info({})", table))) columns.push_back(row.at(1).as_text());
  return columns;
}

namespace {

// Placeholders for one insert: 3 gives "?, ?, ?".
std::string kept_table_marks(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

// The ledger's rows in `into` go after those carried: they are read, the delete trigger
// is set aside for the one delete that makes room, and every trigger is made again, all
// inside the carrying transaction.
std::int64_t kept_table_ledger(Cursor& cursor, std::string_view table, const std::vector<std::string>& columns,
                               const std::vector<Row>& carried) {
  // No shared columns means nothing can be carried, so the target's ledger stays untouched.
  if (columns.empty()) return 0;
  std::vector<std::string> later_columns;
  for (const auto& column : columns) {
    // The target's own rows go back without their id and are numbered anew; otherwise an own row 1
    // would meet a carried row 1.
    if (column != "id") later_columns.push_back(column);
  }
  const auto own = cursor
                       .execute(fmt::format("SELECT {} FROM {} ORDER BY id", fmt::join(later_columns, ", "), table))
                       .fetchall();
  // With an empty ledger there is no delete to make room for, so the trigger stays in place.
  if (!own.empty()) {
    cursor.execute("DROP TRIGGER IF EXISTS decision_spend_no_delete");
    cursor.execute(fmt::format("DELETE FROM {}", table));
    for (const auto statement : DECISION_SPEND_DDL) cursor.execute(statement);
  }
  const std::string insert = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(columns, ", "),
                                         kept_table_marks(columns.size()));
  for (const auto& row : carried) cursor.execute(insert, row);
  const std::string insert_own = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(later_columns, ", "),
                                             kept_table_marks(later_columns.size()));
  for (const auto& row : own) cursor.execute(insert_own, row);
  // Counts the carried rows only, not the target's own that were put back.
  return static_cast<std::int64_t>(carried.size());
}

}  // namespace

std::int64_t carry_kept_tables(Database& from, Database& into) {
  // Read first, outside the target's transaction: the source may be another file.
  std::vector<KeptTableRows> carried;
  for (const KeptTable& table : KEPT_TABLES) {
    const auto source_columns = kept_table_columns(from, table.name);
    const std::unordered_set<std::string> held(source_columns.begin(), source_columns.end());
    KeptTableRows one{table, {}, {}};
    for (auto& column : kept_table_columns(into, table.name)) {
      // Only columns both sides have are read, in the target's order: a source with id, a, b and a
      // target with id, b, c gives id, b.
      if (held.count(column) != 0) one.columns.push_back(std::move(column));
    }
    if (!one.columns.empty()) {
      one.rows =
          from.fetchall(fmt::format("SELECT {} FROM {} ORDER BY rowid", fmt::join(one.columns, ", "), table.name));
    }
    carried.push_back(std::move(one));
  }
  return write_kept_rows(into, carried);
}

std::int64_t write_kept_rows(Database& into, const std::vector<KeptTableRows>& tables) {
  // Each entry narrowed to the columns `into` holds, in the order the rows were read.
  std::vector<KeptTableRows> carried;
  for (const auto& read : tables) {
    std::vector<std::string> target_columns = kept_table_columns(into, read.table.name);
    const std::unordered_set<std::string> target(target_columns.begin(), target_columns.end());
    std::vector<std::size_t> kept_at;
    KeptTableRows one{read.table, {}, {}};
    for (std::size_t i = 0; i < read.columns.size(); ++i) {
      if (target.count(read.columns[i]) == 0) continue;
      // Remembers the position in the row as read, since dropped columns shift the later ones:
      // keeping the first and third of three gives 0 and 2.
      kept_at.push_back(i);
      one.columns.push_back(read.columns[i]);
    }
    if (!one.columns.empty()) {
      one.rows.reserve(read.rows.size());
      for (const auto& row : read.rows) {
        Row narrowed;
        narrowed.reserve(kept_at.size());
        // A row shorter than its column list is filled up with nulls, so the value count matches
        // the placeholders.
        for (const std::size_t i : kept_at) narrowed.push_back(i < row.size() ? row[i] : Value());
        one.rows.push_back(std::move(narrowed));
      }
    }
    carried.push_back(std::move(one));
  }
  std::int64_t total = 0;
  // All tables share this one transaction, so they are not committed one by one.
  into.transaction([&](Cursor& cursor) {
    for (const auto& one : carried) {
      const std::string_view name = one.table.name;
      switch (one.table.rows) {
        case KeptRows::replace:
          // Runs before the check for empty rows, so an entry with no rows still clears its table.
          // A table with no entry in the list is left alone.
          cursor.execute(fmt::format("DELETE FROM {}", name));
          break;
        case KeptRows::add:
          break;
        case KeptRows::ledger:
          total += kept_table_ledger(cursor, name, one.columns, one.rows);
          // continue moves on to the next table, past the general insert below; a break would
          // leave only the switch and insert the rows a second time.
          continue;
      }
      if (one.rows.empty()) continue;
      const std::string insert =
          fmt::format("{} INTO {} ({}) VALUES ({})", one.table.rows == KeptRows::add ? "INSERT OR IGNORE" : "INSERT",
                      name, fmt::join(one.columns, ", "), kept_table_marks(one.columns.size()));
      std::int64_t added = 0;
      // Summed from the statements, not taken from the number of rows, because INSERT OR IGNORE
      // may pass over some of them.
      for (const auto& row : one.rows) added += cursor.execute(insert, row).rowcount();
      total += added;
    }
    return 0;
  });
  return total;
}

}  // namespace vantel_zorvane::storage
