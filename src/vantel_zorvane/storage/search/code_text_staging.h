// The text index of a large first index built beside the index instead of in it: the
// code_chunks rows of the files a pass stores go, once the transaction that stored their
// file committed, to a thread of its own that writes them into a scratch SQLite file next
// to the index (the same code_chunks table, the same row ids and values), so the trigram
// tokenising runs beside parsing, storing and binding rather than on the store thread. At
// the end the scratch index is merged into one segment and its shadow tables are copied
// into the index in one transaction, the index keeping its own code_chunks_config.
//
// Only for an index file in WAL mode whose code_chunks is empty when the pass starts
// storing: then the copy replaces nothing. Until the copy, searches of the index see none
// of the staged chunks: they read the files that lack chunks from disk, as they do for any
// such file, and use the chunks from the copy on.
//
// While staging, STAGING_MARKER_KEY stands in schema_info; the copy's transaction removes
// it. A pass that finds it (the process ended before the copy) stores the files that lack
// their chunks again (repair_unstaged_text). When the staging fails (the scratch file
// cannot be written, the copy fails), the files after the failure have their text written
// directly and those before it are marked to be stored again; the index loses nothing it
// held.
//
// The store thread (the pass's) calls stage, wait_for_room and finish; the staging
// thread only touches the scratch file. A mutex guards the hand-off.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

class CodeSearchQueries;

// The schema_info key that stands while a pass stages the text index.
inline constexpr std::string_view STAGING_MARKER_KEY = "code_chunks_staged";
// The scratch file: the index file's name with this suffix, in its directory.
inline constexpr std::string_view STAGING_FILE_SUFFIX = ".text-staging";
// The scratch file of the index file `db_path` (its name with STAGING_FILE_SUFFIX, in its
// directory) first, then the files SQLite may make beside it ("-journal", "-wal", "-shm"):
// what a staging makes and what its clean-up deletes, nothing else. Pure.
std::vector<std::filesystem::path> text_staging_files(const std::filesystem::path& db_path);
// Deletes each of text_staging_files(db_path) that exists; errors are swallowed.
void remove_text_staging_files(const std::filesystem::path& db_path);
// Most bytes of text handed off and not yet written: the store thread waits beyond it.
inline constexpr std::size_t STAGING_QUEUE_BYTES = 8 * 1024 * 1024;
// How long one wait for room or for work lasts before it looks again at the thread's state.
inline constexpr std::chrono::milliseconds STAGING_POLL{100};
// The text index's hash of pending terms in the scratch file (SQLite's default is 1 MiB),
// large enough that only a commit writes it out.
inline constexpr std::int64_t STAGING_HASH_BYTES = 8 * 1024 * 1024;
// Text written between two commits of the scratch file: FTS5 loads the trigrams of a few
// hundred KB at a time fastest (measured: a few MB in one transaction take twice as long).
inline constexpr std::size_t STAGING_COMMIT_BYTES = 256 * 1024;

namespace detail {
// Faults a test makes the staging meet: the scratch file refused, a write of it failing,
// the copy failing, or the process ending just before the copy (nothing copied, the
// marker left).
enum class StagingFault { none, scratch, write, copy, end_before_copy };
void set_staging_fault(StagingFault fault);
}  // namespace detail

// Whether a pass may stage the text index of `db`: a file in WAL mode with a code_chunks
// table that holds no row.
bool can_stage_text(Database& db);

// When the marker stands: marks every file that keeps its text in the index and has no
// chunk to be parsed and stored again (no modification time, REINDEX_SENTINEL_HASH) and
// removes the marker, in one transaction, then a scratch file left beside the index. Gives
// how many files it marked; 0 without the marker.
std::int64_t repair_unstaged_text(Database& db);

class CodeTextStaging {
 public:
  // Makes the scratch file, writes the marker, starts the thread and takes over the text
  // writes of `chunks`. Throws DatabaseError (nothing left behind) when the scratch file
  // cannot be made or the marker written.
  CodeTextStaging(Database& db, CodeSearchQueries& chunks);
  // Finishes when finish was not called (a pass that ends early still copies what its
  // stores committed); logs what fails.
  ~CodeTextStaging();
  CodeTextStaging(const CodeTextStaging&) = delete;
  CodeTextStaging& operator=(const CodeTextStaging&) = delete;

  // The text of a file stored in the calling thread's open block, handed to the thread
  // when the outermost block commits and dropped when its block rolls back. False when the
  // staging has failed: the caller writes the text itself.
  bool stage(std::int64_t file_id, std::string text);
  // Waits until the hand-off holds fewer than STAGING_QUEUE_BYTES, or the thread failed.
  // Outside any transaction (the writer stays free meanwhile).
  void wait_for_room();
  // No text comes after this: the thread writes what it holds and merges the scratch index
  // while the pass goes on. A text staged later is refused (the caller writes it itself,
  // and the copy then does not take place).
  void end_input();
  // The thread writes what it holds, merges the scratch index, and the index takes it in
  // one transaction that removes the marker; the scratch file goes. When any of it fails:
  // logs a warning, repairs (repair_unstaged_text) and gives false. Once; later calls give
  // the first answer.
  bool finish();
  // Whether the staging failed (texts are then written directly).
  bool failed() const { return failed_.load(); }
  // Seconds the thread spent writing and merging.
  double seconds() const { return seconds_.load(); }

 private:
  struct Text {
    std::int64_t file_id = 0;
    std::string text;
  };
  struct Pending {
    int depth = 0;  // the block that stored the file
    Text text;
  };

  void run();
  void write(std::vector<Text>& texts);
  void on_block_end(int depth, bool kept);
  void copy_into_index();
  void fail(const std::string& what);

  Database& db_;
  CodeSearchQueries& chunks_;
  std::filesystem::path scratch_path_;
  std::unique_ptr<Connection> scratch_;  // the thread's alone once it runs
  std::mutex mutex_;                     // guards everything below up to the thread
  std::condition_variable work_;
  std::condition_variable room_;
  std::vector<Pending> pending_;  // staged in blocks not yet committed
  std::vector<Text> queue_;       // committed, for the thread
  std::size_t queued_bytes_ = 0;  // text in queue_ and being written
  bool closing_ = false;
  bool finished_ = false;
  bool copied_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<double> seconds_{0.0};
  std::thread thread_;
};

}  // namespace vantel_zorvane::storage
