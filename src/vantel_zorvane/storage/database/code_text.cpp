/*
 * Cuts a file's text into chunks, lays them out as code_chunks rows and applies the rule that
 * leaves large data files on disk. code_chunks makes the chunks and code_chunk_rows turns them
 * into insert parameters, with row ids from file_rowids. The size rule can be fed from the text
 * through stored_text_bytes or from stored rows through the SQL expression; the two measures must
 * stay equal, or a file would be treated differently depending on which one was used.
 */
#include "vantel_zorvane/storage/database/code_text.h"

#include <algorithm>

#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/utils/text_lines.h"

namespace vantel_zorvane::storage {

namespace {

// Stays above the SQL strings that use it: constants at namespace scope are initialised in the
// order they are defined.
const std::string STRIDE = std::to_string(CODE_CHUNK_STRIDE);

// UNINDEXED columns are stored but not searchable. With detail = none the index records which rows
// hold a trigram, not where in the row it stands.
const std::string CODE_CHUNKS_TABLE =
    "CREATE VIRTUAL TABLE IF NOT EXISTS code_chunks USING fts5(\n"
    "text, start_line UNINDEXED, end_line UNINDEXED, exact UNINDEXED,\n"
    "tokenize = 'trigram', detail = none\n"
    ")";

// Uses the same half-open range as file_rowids: deleting file 3 drops row ids 3145728 up to but
// not including 4194304.
const std::string CODE_CHUNKS_TRIGGER =
    "CREATE TRIGGER IF NOT EXISTS code_chunks_of_deleted_file AFTER DELETE ON files BEGIN\n"
    "DELETE FROM code_chunks WHERE rowid >= old.id * " + STRIDE + "\n"
    "AND rowid < (old.id + 1) * " + STRIDE + ";\n"
    "END";

// The stored-text size of the file row aliased f, from its chunks: the true text of each
// plus one LF between them; 0 for a file without chunks. Equals stored_text_bytes of the
// text they were cut from.
const std::string CHUNKED_TEXT_BYTES_SQL =
    "(SELECT coalesce(sum(length(CAST(coalesce(c.exact, c.text) AS BLOB)) + 1), 1) - 1 FROM code_chunks c "
    "WHERE c.rowid >= f.id * " + STRIDE + " AND c.rowid < (f.id + 1) * " + STRIDE + ")";

}  // namespace

namespace detail {

bool is_large_data_language(std::string_view language) {
  return std::find(LARGE_DATA_LANGUAGES.begin(), LARGE_DATA_LANGUAGES.end(), language) != LARGE_DATA_LANGUAGES.end();
}

}  // namespace detail

const Ddl CODE_CHUNKS_DDL = {CODE_CHUNKS_TABLE, CODE_CHUNKS_TRIGGER};

std::vector<CodeChunk> code_chunks(std::string_view text) {
  const auto lines = utils::text_lines(text);
  // A text without lines still gets a row, its end before its start. Its measure in SQL is 0 + 1 -
  // 1 = 0, the same as stored_text_bytes gives.
  if (lines.empty()) return {CodeChunk{1, 0, ""}};
  const auto count = static_cast<std::int64_t>(lines.size());
  std::vector<CodeChunk> chunks;
  chunks.reserve(static_cast<std::size_t>((count + CODE_CHUNK_LINES - 1) / CODE_CHUNK_LINES));
  for (std::int64_t start = 0; start < count; start += CODE_CHUNK_LINES) {
    const std::int64_t end = std::min(start + CODE_CHUNK_LINES, count);
    CodeChunk chunk{start + 1, end, {}};
    for (std::int64_t i = start; i < end; ++i) {
      if (i > start) chunk.text += '\n';
      chunk.text += lines[static_cast<std::size_t>(i)];
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

std::int64_t stored_text_bytes(std::string_view text) {
  std::int64_t bytes = 0;
  std::int64_t count = 0;
  utils::for_each_line(text, [&](std::string_view line) {
    bytes += static_cast<std::int64_t>(line.size());
    ++count;
    return true;
  });
  // One LF between neighbouring lines and none after the last: lines of 1 and 2 bytes measure 3 +
  // 2 - 1 = 4.
  return count == 0 ? 0 : bytes + count - 1;
}

bool text_kept_on_disk(std::string_view language, std::int64_t text_bytes) {
  // Strictly greater, so a JSON text of exactly 32768 bytes is still chunked.
  return detail::is_large_data_language(language) && text_bytes > LARGE_DATA_TEXT_BYTES;
}

std::pair<std::int64_t, std::int64_t> file_rowids(std::int64_t file_id) {
  return {file_id * CODE_CHUNK_STRIDE, (file_id + 1) * CODE_CHUNK_STRIDE};
}

std::vector<Params> code_chunk_rows(std::int64_t file_id, std::vector<CodeChunk> chunks) {
  std::vector<Params> rows;
  rows.reserve(chunks.size());
  // Numbering restarts at the file's first row id, so the file's old rows must be gone before
  // these are inserted, or the ids collide.
  std::int64_t rowid = file_rowids(file_id).first;
  for (auto& chunk : chunks) {
    const bool has_nul = chunk.text.find('\0') != std::string::npos;
    if (!has_nul) {
      rows.push_back({rowid++, std::move(chunk.text), chunk.start_line, chunk.end_line, Value()});
      continue;
    }
    // Copied before chunk.text is moved into the exact column below. Each NUL becomes one space,
    // so both versions have the same length and byte offsets.
    std::string searchable = chunk.text;
    std::replace(searchable.begin(), searchable.end(), '\0', ' ');
    rows.push_back({rowid++, std::move(searchable), chunk.start_line, chunk.end_line, Value(std::move(chunk.text))});
  }
  return rows;
}

std::int64_t keep_large_data_on_disk(Cursor& cursor) {
  if (!cursor.execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'").fetchone()) return 0;
  Params languages(LARGE_DATA_LANGUAGES.begin(), LARGE_DATA_LANGUAGES.end());  // sorted already
  // All rows are fetched before the first delete, so the query is not reading code_chunks while
  // the loop below changes it. Files already marked are skipped, which makes a second run over
  // unchanged data return 0.
  const auto rows = cursor
                        .execute("SELECT f.id, f.language, " + CHUNKED_TEXT_BYTES_SQL +
                                     " FROM files f WHERE f.text_on_disk = 0 AND f.language IN (" +
                                     placeholders(LARGE_DATA_LANGUAGES.size()) + ")",
                                 languages)
                        .fetchall();
  std::vector<std::int64_t> kept;
  for (const auto& row : rows) {
    // SQL narrows by language only; the size limit is left to text_kept_on_disk so that the rule
    // lives in one place.
    if (text_kept_on_disk(row[1].as_text(), row[2].as_int())) kept.push_back(row[0].as_int());
  }
  std::vector<Params> marks;
  marks.reserve(kept.size());
  for (const auto file_id : kept) {
    const auto [first, end] = file_rowids(file_id);
    cursor.execute("DELETE FROM code_chunks WHERE rowid >= ? AND rowid < ?", {first, end});
    marks.push_back({file_id});
  }
  // Deletes and marks have to commit together: a file without chunks whose mark is still 0 would
  // measure 0 bytes and not be picked up by a later run.
  cursor.executemany("UPDATE files SET text_on_disk = 1 WHERE id = ?", marks);
  return static_cast<std::int64_t>(kept.size());
}

}  // namespace vantel_zorvane::storage
