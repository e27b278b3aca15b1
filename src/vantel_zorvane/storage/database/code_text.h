// The format of the index's code text: every indexed file's text cut into chunks of whole
// lines, one row of the FTS5 table code_chunks per chunk, and the one rule by which a
// large data file keeps its text on disk instead.
//
// A file owns the row-id range [file id * CODE_CHUNK_STRIDE, (file id + 1) * CODE_CHUNK_STRIDE),
// chunk n at the start of the range plus n, so a chunk maps to its file by division and a
// file's chunks go by one range delete. `text` holds the chunk with NUL as a space (the
// trigram tokenizer stops at a NUL); `exact` holds the true text when it differs, so
// readers take coalesce(exact, text).
//
// Free functions without state; any thread. keep_large_data_on_disk runs on the caller's
// cursor inside the caller's transaction.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/migrations.h"

namespace vantel_zorvane::storage {

// Row ids reserved for each file in code_chunks: room for 2^20 chunks of CODE_CHUNK_LINES.
inline constexpr std::int64_t CODE_CHUNK_STRIDE = 1048576;
// The table, then the trigger that drops a file's chunks with its files row. Both say
// IF NOT EXISTS; the table needs SQLite's trigram tokenizer.
extern const Ddl CODE_CHUNKS_DDL;
// Most lines in one chunk.
inline constexpr std::int64_t CODE_CHUNK_LINES = 64;
// Languages whose large files keep their text on disk (sorted): mostly data values that
// nobody searches as code, and a search that reads them from disk still finds their keys.
inline constexpr std::array<std::string_view, 1> LARGE_DATA_LANGUAGES = {"json"};
// Such a file keeps its text on disk when its stored text is longer than this.
inline constexpr std::int64_t LARGE_DATA_TEXT_BYTES = 32768;

namespace detail {
// Membership in LARGE_DATA_LANGUAGES, exact and case-sensitive.
bool is_large_data_language(std::string_view language);
}  // namespace detail

// One chunk: its first and last line (1-based, inclusive) and its lines joined by LF.
struct CodeChunk {
  std::int64_t start_line = 0;
  std::int64_t end_line = 0;
  std::string text;
  bool operator==(const CodeChunk&) const = default;
};

// The chunks of a text in order: its lines by the line model of utils/text_lines.h (at LF,
// a CR before the LF dropped, a final LF opening no line), CODE_CHUNK_LINES lines a
// chunk. A text without a line gives the one chunk (1, 0, "").
std::vector<CodeChunk> code_chunks(std::string_view text);
// The bytes of the text as its chunks hold it: its lines joined by single LFs, none
// after the last; 0 for a text without a line.
std::int64_t stored_text_bytes(std::string_view text);
// True when a file of `language` (exact, case-sensitive) whose stored text measures
// `text_bytes` keeps its text on disk: a LARGE_DATA_LANGUAGES member over LARGE_DATA_TEXT_BYTES.
bool text_kept_on_disk(std::string_view language, std::int64_t text_bytes);
// The file's row-id range: its first row id and the first row id after it.
std::pair<std::int64_t, std::int64_t> file_rowids(std::int64_t file_id);
// The statement that writes one chunk row, with the values of code_chunk_rows.
inline constexpr std::string_view CODE_CHUNK_INSERT =
    "INSERT INTO code_chunks (rowid, text, start_line, end_line, exact) VALUES (?, ?, ?, ?, ?)";
// The rows of the file's chunks for CODE_CHUNK_INSERT, in order: the row id, the text with
// NUL as a space, the first and last line, and the true text when it held a NUL (else NULL).
std::vector<Params> code_chunk_rows(std::int64_t file_id, std::vector<CodeChunk> chunks);
// For an index chunked before the rule: drops the chunks of every file the rule keeps on
// disk, measuring each from its stored chunks (no file is read), and marks those files
// text_on_disk. Returns how many it moved; 0 without a code_chunks table. Database
// errors reach the caller.
std::int64_t keep_large_data_on_disk(Cursor& cursor);

}  // namespace vantel_zorvane::storage
