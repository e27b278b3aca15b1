// The rules that keep an index file small since schema 3.1.0, and the two halves of the
// 3.1.0 step that bring an older file under them: the row half (float32 vectors to the
// stored float16 form, large data files' text kept on disk) inside the step's
// transaction, and the file half (16 KiB pages by one VACUUM, with the journal switched
// to a rollback journal and back to WAL) outside any transaction.
//
// The row half runs on the caller's cursor and commits nothing. The file half needs the
// only connection open on the file and waits on the calling thread between WAL tries.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

inline constexpr int PAGE_SIZE = 16384;
inline constexpr int WAL_RESTORE_TRIES = 3;
inline constexpr std::chrono::milliseconds WAL_RESTORE_WAIT{500};

namespace detail {
inline constexpr std::int64_t MIB = 1048576;
inline constexpr std::int64_t CONVERT_BATCH = 2000;
struct VectorColumn {
  std::string_view table;
  std::string_view column;
  std::string_view drop;  // takes one rowid
};
// Every vector here can be made again, so one that cannot be converted is dropped.
inline constexpr std::array<VectorColumn, 3> VECTOR_COLUMNS = {{
    {"symbol_embeddings", "embedding", "DELETE FROM symbol_embeddings WHERE rowid = ?"},
    {"wiki_chunks", "embedding", "DELETE FROM wiki_chunks WHERE rowid = ?"},
    {"memories", "embedding",
     "UPDATE memories SET embedding = NULL, embedding_model = NULL, embedding_version = NULL WHERE rowid = ?"},
}};
struct Converted {
  std::vector<std::pair<std::string, std::int64_t>> stored;  // (stored bytes, rowid)
  std::vector<std::int64_t> dropped;
};
// Converts one batch of (rowid, float32 bytes) of `table`; logs one warning for the
// vectors it drops.
Converted converted(std::string_view table, const std::vector<std::pair<std::int64_t, std::string>>& rows);
}  // namespace detail

// The journal stayed in rollback mode after a rewrite; `rewritten` says whether the
// VACUUM went through.
class WalNotRestored : public OperationalError {
 public:
  WalNotRestored(bool rewritten, const std::exception& last_failure)
      : OperationalError(std::string("the journal stays in rollback mode: ") + last_failure.what()),
        rewritten_(rewritten) {}
  bool rewritten() const { return rewritten_; }

 private:
  bool rewritten_;
};

// The row half: convert_vectors, then keep_large_data_on_disk (code_text.h); logs the counts.
void shrink_rows(Cursor& cursor);
// Converts every float32 vector of an index that records no vector format, and records
// the format; 0 and nothing touched when the format is recorded. Throws
// std::invalid_argument for a recorded format other than VECTOR_FORMAT.
std::int64_t convert_vectors(Cursor& cursor);
// Merges the trigram index into one segment; false (nothing done) without code_chunks.
bool optimize_text_index(Connection& connection);
// Rewrites the file with PAGE_SIZE pages (see the file comment for the journal).
void rewrite_file(Connection& connection);
// Switches the journal back to WAL, WAL_RESTORE_TRIES tries; throws WalNotRestored.
void restore_wal(Connection& connection, bool rewritten);
// Rewrites the file unless `why_not` says why it cannot; logs the outcome and lets no
// database error of the rewrite escape.
void rewrite_pages(Connection& connection, const std::filesystem::path& db_path,
                   const std::optional<std::string>& why_not);

}  // namespace vantel_zorvane::storage
