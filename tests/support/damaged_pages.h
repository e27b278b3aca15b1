// A page of a closed (or checkpointed) SQLite file overwritten with bytes no page holds, or
// zeroed: the damage the index checks and repairs are tested against. Beside it, the pages to
// damage (a table's root, a leaf of its b-tree), an index's kept tables filled with rows over
// several pages each, and the plain reader the salvage of a damaged file is measured against.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::test_support {

namespace damaged_detail {

inline void write_page(const std::filesystem::path& db_path, long long page, const std::string& bytes) {
  std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * static_cast<long long>(bytes.size()));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.flush();
  ASSERT_TRUE(file.good()) << "page " << page << " of " << db_path;
}

// A value as text: NULL, a number, 'text' or x'hex'.
inline std::string column_text(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      return "NULL";
    case SQLITE_INTEGER:
      return std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
      return fmt::format("{:.17g}", sqlite3_column_double(statement, column));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      std::string hex = "x'";
      for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) hex += fmt::format("{:02x}", bytes[i]);
      return hex + "'";
    }
    default:
      return "'" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column))) + "'";
  }
}

// A read-only connection of its own to `uri`, closed with it.
struct OwnConnection {
  explicit OwnConnection(const std::string& uri) {
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << uri << ": " << sqlite3_errmsg(db);
    }
  }
  ~OwnConnection() { sqlite3_close_v2(db); }
  long long number(const std::string& sql, const std::string& bound) const {
    sqlite3_stmt* statement = nullptr;
    long long value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, bound.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(statement) == SQLITE_ROW) value = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    return value;
  }
  sqlite3* db = nullptr;
};

}  // namespace damaged_detail

// Overwrites page `page` (1 is the first) of `db_path`, pages being `page_size` bytes.
inline void overwrite_page(const std::filesystem::path& db_path, long long page, long long page_size) {
  std::string garbage(static_cast<std::size_t>(page_size), '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>((i * 131 + 7) & 0xff);
  damaged_detail::write_page(db_path, page, garbage);
}

// Zeroes page `page` of `db_path`.
inline void zero_page(const std::filesystem::path& db_path, long long page, long long page_size) {
  damaged_detail::write_page(db_path, page, std::string(static_cast<std::size_t>(page_size), '\0'));
}

// The page size of the file `db_path`.
inline long long page_size_of(const std::filesystem::path& db_path) {
  return damaged_detail::OwnConnection(db_path.string()).number("PRAGMA page_size", "");
}

// The root page of the b-tree of the table or index `name`, as sqlite_schema gives it.
inline long long root_page(const std::filesystem::path& db_path, const std::string& name) {
  return damaged_detail::OwnConnection(db_path.string()).number("SELECT rootpage FROM sqlite_schema WHERE name = ?1", name);
}

// The leaf page in the middle of `table`'s b-tree (by the dbstat table); -1 when the table
// fits in its root.
inline long long middle_leaf_page(const std::filesystem::path& db_path, const std::string& table) {
  const damaged_detail::OwnConnection connection(db_path.string());
  if (connection.number("SELECT count(*) FROM dbstat WHERE name = ?1 AND pagetype = 'internal'", table) == 0) return -1;
  return connection.number(
      "SELECT pageno FROM dbstat WHERE name = ?1 AND pagetype = 'leaf' ORDER BY pageno LIMIT 1 "
      "OFFSET (SELECT count(*) FROM dbstat WHERE name = ?1 AND pagetype = 'leaf') / 2",
      table);
}

// The rows of one table: its columns, and each row's values as text by row id.
struct TableRows {
  std::vector<std::string> columns;
  std::map<long long, std::vector<std::string>> rows;
  // The value of `column` in each row, in row id order.
  std::vector<std::string> values(const std::string& column) const {
    std::vector<std::string> out;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c] != column) continue;
      for (const auto& [rowid, row] : rows) out.push_back(row[c]);
    }
    return out;
  }
};

// What a plain reader still gets of `table` out of the file `db_path` as it lies on disk
// (SQLite's immutable mode: no log, no locks): each row looked up alone by its row id, from 1
// to `highest_id`, so that the damage costs only the rows that sit on the damaged pages.
inline TableRows readable_rows(const std::filesystem::path& db_path, const std::string& table, long long highest_id) {
  TableRows read;
  std::string uri = "file:";
  for (const char c : db_path.string()) {
    uri += (c == '%' || c == '?' || c == '#') ? fmt::format("%{:02X}", c) : std::string(1, c);
  }
  const damaged_detail::OwnConnection connection(uri + "?immutable=1");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, ("SELECT * FROM \"" + table + "\" WHERE rowid = ?1").c_str(), -1, &statement,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return read;  // not even the schema can be read
  }
  for (int c = 0; c < sqlite3_column_count(statement); ++c) read.columns.emplace_back(sqlite3_column_name(statement, c));
  for (long long id = 1; id <= highest_id; ++id) {
    sqlite3_reset(statement);
    sqlite3_bind_int64(statement, 1, id);
    if (sqlite3_step(statement) != SQLITE_ROW) continue;
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) row.push_back(damaged_detail::column_text(statement, c));
    read.rows[id] = std::move(row);
  }
  sqlite3_finalize(statement);
  return read;
}

// Every row of `table` in the sound file `db_path`, read as readable_rows reads them.
inline TableRows all_rows(const std::filesystem::path& db_path, const std::string& table) {
  TableRows read;
  const damaged_detail::OwnConnection connection(db_path.string());
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(connection.db, ("SELECT rowid, * FROM \"" + table + "\"").c_str(), -1, &statement, nullptr) ==
      SQLITE_OK) {
    for (int c = 1; c < sqlite3_column_count(statement); ++c) read.columns.emplace_back(sqlite3_column_name(statement, c));
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 1; c < sqlite3_column_count(statement); ++c) row.push_back(damaged_detail::column_text(statement, c));
      read.rows[sqlite3_column_int64(statement, 0)] = std::move(row);
    }
  }
  sqlite3_finalize(statement);
  return read;
}

// How many rows of each kept table fill_kept_tables writes; the highest id of each is its count.
inline constexpr int KEPT_MEMORIES = 60;
inline constexpr int KEPT_WIKI_PAGES = 24;
inline constexpr int KEPT_CHUNKS_PER_PAGE = 3;
inline constexpr int KEPT_WIKI_STATES = 2;
inline constexpr int KEPT_DECISIONS = 5;

// Fills the kept tables of `db` (after the rows they hold, ids from 1 on when empty) with rows
// that span several pages of 16 KiB each: memories, wiki pages of the branch "release" with
// their chunks, wiki states, cached decisions and spend.
inline void fill_kept_tables(storage::Database& db) {
  db.transaction([](storage::Cursor& cursor) {
    for (int i = 1; i <= KEPT_MEMORIES; ++i) {
      cursor.execute("INSERT INTO memories (topic, content) VALUES (?, ?)",
                     {"topic-" + std::to_string(i % 5), fmt::format("memory {} {}", i, std::string(900, 'a' + i % 26))});
    }
    for (int page = 1; page <= KEPT_WIKI_PAGES; ++page) {
      const long long id =
          cursor
              .execute("INSERT INTO wiki_pages (branch, page_id, title, summary) VALUES ('release', ?, ?, ?)",
                       {"page-" + std::to_string(page), "Page " + std::to_string(page), std::string(1500, 'A' + page % 26)})
              .lastrowid();
      for (int chunk = 1; chunk <= KEPT_CHUNKS_PER_PAGE; ++chunk) {
        cursor.execute("INSERT INTO wiki_chunks (page_fk, branch, heading, content, token_count) VALUES (?, 'release', ?, ?, ?)",
                       {id, "Part " + std::to_string(chunk), fmt::format("chunk {}.{} {}", page, chunk, std::string(1400, 'k')),
                        chunk * 10});
      }
    }
    for (int i = 1; i <= KEPT_WIKI_STATES; ++i) {
      cursor.execute("INSERT INTO wiki_state (branch, last_commit, page_count) VALUES (?, 'c0ffee', ?)",
                     {"release-" + std::to_string(i), KEPT_WIKI_PAGES});
    }
    for (int i = 1; i <= KEPT_DECISIONS; ++i) {
      cursor.execute("INSERT INTO decision_cache (key, model, answers) VALUES (?, 'm-1', '{}')", {"key-" + std::to_string(i)});
      cursor.execute("INSERT INTO decision_spend (feature, key, model, cost) VALUES ('rerank', ?, 'm-1', 0.25)",
                     {"key-" + std::to_string(i)});
    }
    return 0;
  });
}

}  // namespace vantel_zorvane::test_support
