#include "vantel_zorvane/storage/search/code_search.h"

#include <algorithm>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/search/code_text_staging.h"

namespace vantel_zorvane::storage {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.storage.code_search");
  return instance;
}

}  // namespace

void CodeSearchQueries::replace_code_chunks(std::int64_t file_id, std::string_view text, std::string_view language) {
  if (!has_code_chunks()) return;
  auto* staging = staging_.load();
  if (staging && staging->failed()) staging = nullptr;
  const auto [first, end] = file_rowids(file_id);
  // A write over many rows opens a statement savepoint, and the text index writes out its
  // pending rows at each savepoint: a file without chunks (every new file) skips it, so a
  // batch's texts go out together. A staging starts from an empty text index.
  if (!staging && db_.fetchone("SELECT 1 FROM code_chunks WHERE rowid >= ? AND rowid < ? LIMIT 1", {first, end})) {
    db_.execute("DELETE FROM code_chunks WHERE rowid >= ? AND rowid < ?", {first, end});
  }
  // Only a large-data language is measured, so the common file is not walked twice.
  bool on_disk = detail::is_large_data_language(language) && text_kept_on_disk(language, stored_text_bytes(text));
  std::vector<CodeChunk> chunks;
  bool chunked = false;
  // A text has at most one line per byte and one more, so only a text this long can need
  // more chunks than a file's row-id range holds: a staged text is cut on the staging's thread.
  if (!on_disk && (!staging || text.size() >= static_cast<std::size_t>(CODE_CHUNK_STRIDE * CODE_CHUNK_LINES))) {
    chunks = code_chunks(text);
    chunked = true;
    // More chunks than the file's row-id range holds would take the next file's ids; such
    // a text is searched on disk instead.
    if (static_cast<std::int64_t>(chunks.size()) > CODE_CHUNK_STRIDE) {
      logger().warning("File {} has {} lines, more than the index keeps for one file: its text stays on disk", file_id,
                       chunks.back().end_line);
      chunks.clear();
      on_disk = true;
    }
  }
  db_.execute("UPDATE files SET text_on_disk = ? WHERE id = ?", {on_disk ? 1 : 0, file_id});
  if (on_disk) return;
  if (staging && staging->stage(file_id, std::string(text))) return;
  if (!chunked) chunks = code_chunks(text);
  db_.executemany(CODE_CHUNK_INSERT, code_chunk_rows(file_id, std::move(chunks)));
}

void CodeSearchQueries::set_bulk_merging(bool bulk) {
  if (!has_code_chunks()) return;
  // SQLite's defaults: merge 4 segments of a level as they come, and at once when 16
  // have gathered. A bulk load only merges in large steps, far below the segment limit.
  db_.execute("INSERT INTO code_chunks (code_chunks, rank) VALUES ('automerge', ?)", {bulk ? 0 : 4});
  db_.execute("INSERT INTO code_chunks (code_chunks, rank) VALUES ('crisismerge', ?)", {bulk ? 64 : 16});
}

bool CodeSearchQueries::has_code_chunks() {
  int known = _code_chunks_table.load();
  if (known < 0) {
    known = db_.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'") ? 1 : 0;
    _code_chunks_table.store(known);
  }
  return known == 1;
}

}  // namespace vantel_zorvane::storage
