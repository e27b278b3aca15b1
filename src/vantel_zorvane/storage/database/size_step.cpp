/*
 * Brings an older index under the size rules in two halves that run at different times.
 * shrink_rows works on a cursor: it re-encodes vectors batch by batch, then has large data files
 * keep their text on disk. rewrite_pages works on a connection: it rebuilds the whole file through
 * rewrite_file, which must leave WAL first and return to it through restore_wal. Failures of the
 * rewrite end as log lines, so the caller goes on with the file as it stands, while errors of the
 * row half reach the caller.
 */
#include "vantel_zorvane/storage/database/size_step.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/vector_codec.h"

namespace vantel_zorvane::storage {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.storage.size_step");
  return instance;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::optional<std::string> first_text(Cursor& cursor) {
  auto row = cursor.fetchone();
  if (!row || row->empty()) return std::nullopt;
  return (*row)[0].as_text();
}

}  // namespace

namespace detail {

Converted converted(std::string_view table, const std::vector<std::pair<std::int64_t, std::string>>& rows) {
  Converted out;
  std::string problem;
  for (const auto& [rowid, vector] : rows) {
    try {
      // A conversion that throws does so before anything is appended, so a rowid lands in exactly
      // one of the two lists.
      out.stored.emplace_back(float32_to_stored(vector), rowid);
    } catch (const VectorFormatError& error) {
      out.dropped.push_back(rowid);
      // The first error stands for the whole batch in the warning.
      if (problem.empty()) problem = error.what();
    }
  }
  if (!out.dropped.empty()) {
    std::string listed;
    // Caps the list at ten ids: 12 dropped rows give ten ids and then ", ...".
    for (std::size_t i = 0; i < out.dropped.size() && i < 10; ++i) {
      if (i) listed += ", ";
      listed += std::to_string(out.dropped[i]);
    }
    if (out.dropped.size() > 10) listed += ", ...";
    logger().warning("Schema 3.1.0: {} vector(s) of {} cannot be converted (rows {}; {}): they are dropped and made again",
                     out.dropped.size(), table, listed, problem);
  }
  return out;
}

}  // namespace detail

void shrink_rows(Cursor& cursor) {
  const auto vectors = convert_vectors(cursor);
  const auto on_disk = keep_large_data_on_disk(cursor);
  if (vectors != 0 || on_disk != 0) {
    logger().info("Schema 3.1.0: {} vectors stored as float16, {} large data files keep their text on disk", vectors,
                  on_disk);
  }
}

std::int64_t convert_vectors(Cursor& cursor) {
  cursor.execute("SELECT value FROM schema_info WHERE key = ?", {VECTOR_FORMAT_KEY});
  // The recorded format is what makes a second run harmless: without this test, bytes already
  // stored as float16 would be read as float32 and converted again.
  if (auto recorded = first_text(cursor)) {
    if (*recorded == VECTOR_FORMAT) return 0;
    throw std::invalid_argument("the index records vector format '" + *recorded + "', not float32");
  }
  std::int64_t converted = 0;
  for (const auto& [table, column, drop] : detail::VECTOR_COLUMNS) {
    std::int64_t after = -1;
    const std::string select = "SELECT rowid, " + std::string(column) + " FROM " + std::string(table) +
                               " WHERE rowid > ? AND " + std::string(column) + " IS NOT NULL ORDER BY rowid LIMIT ?";
    const std::string update = "UPDATE " + std::string(table) + " SET " + std::string(column) + " = ? WHERE rowid = ?";
    for (;;) {
      // Pages by rowid instead of OFFSET, because dropped rows leave the result: after 3 deletions
      // in a batch of 2000, OFFSET 2000 would skip 3 unread rows. Fetching the whole batch also
      // ends the read before the same cursor runs the updates.
      const auto rows = cursor.execute(select, {after, detail::CONVERT_BATCH}).fetchall();
      if (rows.empty()) break;
      std::vector<std::pair<std::int64_t, std::string>> batch;
      batch.reserve(rows.size());
      for (const auto& row : rows) batch.emplace_back(row[0].as_int(), row[1].as_text());
      auto result = detail::converted(table, batch);
      std::vector<Params> updates;
      updates.reserve(result.stored.size());
      // The order follows the placeholders of the update: the bytes first, then the rowid. Blob
      // marks the value as binary instead of text.
      for (auto& [bytes, rowid] : result.stored) updates.push_back({Blob{std::move(bytes)}, rowid});
      cursor.executemany(update, updates);
      if (!result.dropped.empty()) {
        std::vector<Params> drops;
        for (const auto rowid : result.dropped) drops.push_back({rowid});
        cursor.executemany(drop, drops);
      }
      converted += static_cast<std::int64_t>(result.stored.size());
      // Rows come in rowid order, so the last one is the highest. It is taken from the batch and
      // not from the stored rows, so a batch whose vectors were all dropped still moves the loop
      // on.
      after = batch.back().first;
    }
  }
  // Written after the last batch and in the same transaction, so a rollback takes back the vectors
  // and the record together. A plain INSERT is enough, since the key was found absent above.
  cursor.execute("INSERT INTO schema_info (key, value) VALUES (?, ?)", {VECTOR_FORMAT_KEY, VECTOR_FORMAT});
  return converted;
}

bool optimize_text_index(Connection& connection) {
  if (!connection.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'").fetchone()) {
    return false;
  }
  // FTS5 takes commands as an insert into the column named after the table; no row is added.
  connection.execute("INSERT INTO code_chunks (code_chunks) VALUES ('optimize')");
  return true;
}

void restore_wal(Connection& connection, bool rewritten) {
  OperationalError failure("not tried");
  for (int attempt = 0; attempt < WAL_RESTORE_TRIES; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(WAL_RESTORE_WAIT);
    try {
      auto cursor = connection.execute("PRAGMA journal_mode=WAL");
      auto mode = first_text(cursor);
      // SQLite answers with the mode now in force and may keep the old one without an error, so
      // the answer itself is checked.
      if (mode && lower(*mode) == "wal") return;
      failure = OperationalError("the journal mode is " + (mode ? *mode : std::string("unknown")));
    } catch (const DatabaseError& error) {
      failure = OperationalError(error.what(), error.code());
    }
  }
  throw WalNotRestored(rewritten, failure);
}

void rewrite_file(Connection& connection) {
  // Moves what the WAL holds into the main file and empties the log before the journal is
  // switched.
  connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
  {
    // The block ends this cursor before VACUUM, which SQLite refuses while another statement is
    // active on the connection.
    auto cursor = connection.execute("PRAGMA journal_mode=DELETE");
    auto mode = first_text(cursor);
    if (!mode || lower(*mode) != "delete") {
      throw OperationalError("the journal stays in " + (mode ? *mode : std::string("an unknown")) +
                                 " mode: another connection has the file open",
                             SQLITE_BUSY);
    }
  }
  try {
    optimize_text_index(connection);
    // SQLite cannot change the page size in WAL mode, and on an existing file both settings take
    // effect through the VACUUM that follows.
    connection.execute(fmt::format("PRAGMA page_size={}", PAGE_SIZE));
    connection.execute("PRAGMA auto_vacuum=INCREMENTAL");
    connection.execute("VACUUM");
  } catch (const DatabaseError&) {
    // When this fails too, WalNotRestored replaces the first error, with rewritten() false.
    restore_wal(connection, false);
    throw;
  }
  restore_wal(connection, true);
}

void rewrite_pages(Connection& connection, const std::filesystem::path& db_path,
                   const std::optional<std::string>& why_not_given) {
  auto page_cursor = connection.execute("PRAGMA page_size");
  // Read before the rewrite, so the warnings can name the old size.
  const int page_size = static_cast<int>((*page_cursor.fetchone())[0].as_int());
  const auto started = std::chrono::steady_clock::now();
  const auto size_before = static_cast<std::int64_t>(std::filesystem::file_size(db_path));
  std::optional<std::string> why_not = why_not_given;
  if (!why_not) {
    try {
      rewrite_file(connection);
    } catch (const WalNotRestored& error) {
      // This handler must stay ahead of the DatabaseError one, which would catch the derived type
      // and report old pages even after a finished VACUUM.
      logger().warning(
          "{} {} {}-byte pages, but its journal could not be switched back to WAL ({}): its queries share the "
          "writer's connection until the next open",
          db_path.string(), error.rewritten() ? "was rewritten with" : "keeps its",
          error.rewritten() ? PAGE_SIZE : page_size, error.what());
      return;
    } catch (const DatabaseError& error) {
      why_not = error.what();
    }
  }
  if (why_not) {
    logger().warning("{} keeps its {}-byte pages until the next open: {}", db_path.string(), page_size, *why_not);
    return;
  }
  const auto size_after = static_cast<std::int64_t>(std::filesystem::file_size(db_path));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Whole-number division rounds down: 1,572,864 bytes show as 1 MiB.
  logger().info("Rewrote {} with {}-byte pages ({} -> {} MiB) in {:.1f}s", db_path.string(), PAGE_SIZE,
                size_before / detail::MIB, size_after / detail::MIB, seconds);
}

}  // namespace vantel_zorvane::storage
