#include "vantel_zorvane/storage/kept_tables.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <unordered_set>
#include <vector>

namespace vantel_zorvane::storage {

namespace {

std::vector<std::string> kept_table_columns(Database& db, std::string_view table) {
  std::vector<std::string> columns;
  for (const auto& row : db.fetchall(fmt::format("PRAGMA table_info({})", table))) columns.push_back(row.at(1).as_text());
  return columns;
}

}  // namespace

std::int64_t carry_kept_tables(Database& from, Database& into) {
  // Read first, outside the target's transaction: the source may be another file.
  struct Carried {
    std::string_view table;
    std::vector<std::string> columns;
    std::vector<Row> rows;
  };
  std::vector<Carried> carried;
  for (const std::string_view table : KEPT_TABLES) {
    const auto source_columns = kept_table_columns(from, table);
    const std::unordered_set<std::string> held(source_columns.begin(), source_columns.end());
    Carried one{table, {}, {}};
    for (auto& column : kept_table_columns(into, table)) {
      if (held.count(column) != 0) one.columns.push_back(std::move(column));
    }
    if (!one.columns.empty()) {
      one.rows = from.fetchall(fmt::format("SELECT {} FROM {} ORDER BY rowid", fmt::join(one.columns, ", "), table));
    }
    carried.push_back(std::move(one));
  }
  std::int64_t total = 0;
  into.transaction([&](Cursor& cursor) {
    for (const auto& one : carried) {
      cursor.execute(fmt::format("DELETE FROM {}", one.table));
      if (one.rows.empty()) continue;
      std::string marks;
      for (std::size_t i = 0; i < one.columns.size(); ++i) marks += i == 0 ? "?" : ", ?";
      const std::string insert =
          fmt::format("INSERT INTO {} ({}) VALUES ({})", one.table, fmt::join(one.columns, ", "), marks);
      for (const auto& row : one.rows) cursor.execute(insert, row);
      total += static_cast<std::int64_t>(one.rows.size());
    }
    return 0;
  });
  return total;
}

}  // namespace vantel_zorvane::storage
