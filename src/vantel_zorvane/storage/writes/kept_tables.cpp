#include "vantel_zorvane/storage/writes/kept_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/decision_tables.h"

namespace vantel_zorvane::storage {

std::vector<std::string> kept_table_columns(Database& db, std::string_view table) {
  std::vector<std::string> columns;
  for (const auto& row : db.fetchall(fmt::format("PRAGMA table_info({})", table))) columns.push_back(row.at(1).as_text());
  return columns;
}

std::int64_t KeptRowsWritten::rows() const {
  std::int64_t total = 0;
  for (const auto& table : tables) total += table.rows;
  return total;
}

std::int64_t KeptRowsWritten::dropped() const {
  std::int64_t total = 0;
  for (const auto& table : tables) total += table.dropped;
  return total;
}

namespace {

std::string kept_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// One foreign key of a kept table: the query that finds the parent row, and where the
// key's values sit in the rows carried.
struct KeptParent {
  std::string exists;
  std::vector<std::size_t> at;
};

// The foreign keys of `table` in the target whose columns are all carried; a key whose
// columns are not carried takes their defaults, which the insert checks itself.
std::vector<KeptParent> kept_parents(Cursor& cursor, std::string_view table, const std::vector<std::string>& columns) {
  struct Key {
    std::string parent;
    std::vector<std::pair<std::string, std::string>> pairs;  // (child column, parent column)
  };
  std::map<std::int64_t, Key> keys;
  const auto rows = cursor
                        .execute("SELECT id, \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?) ORDER BY id, seq",
                                 {table})
                        .fetchall();
  for (const auto& row : rows) {
    Key& key = keys[row.at(0).as_int()];
    key.parent = row.at(1).as_text();
    key.pairs.emplace_back(row.at(2).as_text(), row.at(3).is_null() ? std::string("rowid") : row.at(3).as_text());
  }
  std::vector<KeptParent> parents;
  for (const auto& [id, key] : keys) {
    KeptParent parent;
    std::string where;
    for (const auto& [child, column] : key.pairs) {
      const auto found = std::find(columns.begin(), columns.end(), child);
      if (found == columns.end()) break;
      parent.at.push_back(static_cast<std::size_t>(found - columns.begin()));
      where += fmt::format("{}{} = ?", where.empty() ? "" : " AND ", kept_identifier(column));
    }
    if (parent.at.size() != key.pairs.size()) continue;
    parent.exists = fmt::format("SELECT 1 FROM {} WHERE {} LIMIT 1", kept_identifier(key.parent), where);
    parents.push_back(std::move(parent));
  }
  return parents;
}

// Whether every foreign key of `row` names a row of the target (a key with a NULL holds).
bool kept_parents_present(Cursor& cursor, const std::vector<KeptParent>& parents, const Row& row) {
  for (const auto& parent : parents) {
    Params key;
    bool unset = false;
    for (const std::size_t i : parent.at) {
      unset = unset || row[i].is_null();
      key.push_back(row[i]);
    }
    if (!unset && !cursor.execute(parent.exists, key).fetchone()) return false;
  }
  return true;
}

std::string kept_table_marks(std::size_t count) {
  std::string marks;
  for (std::size_t i = 0; i < count; ++i) marks += i == 0 ? "?" : ", ?";
  return marks;
}

// The ledger's rows in `into` go after those carried: they are read, the delete trigger
// is set aside for the one delete that makes room, and every trigger is made again, all
// inside the carrying transaction.
std::int64_t kept_table_ledger(Cursor& cursor, std::string_view table, const std::vector<std::string>& columns,
                               const std::vector<const Row*>& carried) {
  if (columns.empty()) return 0;
  std::vector<std::string> later_columns;
  for (const auto& column : columns) {
    if (column != "id") later_columns.push_back(column);
  }
  const auto own = cursor
                       .execute(fmt::format("SELECT {} FROM {} ORDER BY id", fmt::join(later_columns, ", "), table))
                       .fetchall();
  if (!own.empty()) {
    cursor.execute("DROP TRIGGER IF EXISTS decision_spend_no_delete");
    cursor.execute(fmt::format("DELETE FROM {}", table));
    for (const auto statement : DECISION_SPEND_DDL) cursor.execute(statement);
  }
  const std::string insert = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(columns, ", "),
                                         kept_table_marks(columns.size()));
  for (const Row* row : carried) cursor.execute(insert, *row);
  const std::string insert_own = fmt::format("INSERT INTO {} ({}) VALUES ({})", table, fmt::join(later_columns, ", "),
                                             kept_table_marks(later_columns.size()));
  for (const auto& row : own) cursor.execute(insert_own, row);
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
      if (held.count(column) != 0) one.columns.push_back(std::move(column));
    }
    if (!one.columns.empty()) {
      one.rows =
          from.fetchall(fmt::format("SELECT {} FROM {} ORDER BY rowid", fmt::join(one.columns, ", "), table.name));
    }
    carried.push_back(std::move(one));
  }
  return write_kept_rows(into, carried).rows();
}

KeptRowsWritten write_kept_rows(Database& into, const std::vector<KeptTableRows>& tables) {
  // Each entry narrowed to the columns `into` holds, in the order the rows were read.
  std::vector<KeptTableRows> carried;
  for (const auto& read : tables) {
    std::vector<std::string> target_columns = kept_table_columns(into, read.table.name);
    const std::unordered_set<std::string> target(target_columns.begin(), target_columns.end());
    std::vector<std::size_t> kept_at;
    KeptTableRows one{read.table, {}, {}};
    for (std::size_t i = 0; i < read.columns.size(); ++i) {
      if (target.count(read.columns[i]) == 0) continue;
      kept_at.push_back(i);
      one.columns.push_back(read.columns[i]);
    }
    if (!one.columns.empty()) {
      one.rows.reserve(read.rows.size());
      for (const auto& row : read.rows) {
        Row narrowed;
        narrowed.reserve(kept_at.size());
        for (const std::size_t i : kept_at) narrowed.push_back(i < row.size() ? row[i] : Value());
        one.rows.push_back(std::move(narrowed));
      }
    }
    carried.push_back(std::move(one));
  }
  KeptRowsWritten written;
  into.transaction([&](Cursor& cursor) {
    written.tables.clear();
    for (auto& one : carried) {
      const std::string_view name = one.table.name;
      CarriedTable counts{std::string(name), 0, 0};
      switch (one.table.rows) {
        case KeptRows::replace:
          cursor.execute(fmt::format("DELETE FROM {}", name));
          break;
        case KeptRows::add:
        case KeptRows::ledger:
          break;
      }
      // The parents are carried first (KEPT_TABLES order): a row whose parent is not in
      // `into` now stays out.
      std::vector<const Row*> rows;
      const std::vector<KeptParent> parents = kept_parents(cursor, name, one.columns);
      for (const auto& row : one.rows) {
        if (parents.empty() || kept_parents_present(cursor, parents, row)) {
          rows.push_back(&row);
        } else {
          ++counts.dropped;
        }
      }
      if (one.table.rows == KeptRows::ledger) {
        counts.rows = kept_table_ledger(cursor, name, one.columns, rows);
      } else if (!rows.empty()) {
        const std::string insert =
            fmt::format("{} INTO {} ({}) VALUES ({})", one.table.rows == KeptRows::add ? "INSERT OR IGNORE" : "INSERT",
                        name, fmt::join(one.columns, ", "), kept_table_marks(one.columns.size()));
        for (const Row* row : rows) counts.rows += cursor.execute(insert, *row).rowcount();
      }
      written.tables.push_back(std::move(counts));
    }
    return 0;
  });
  return written;
}

}  // namespace vantel_zorvane::storage
