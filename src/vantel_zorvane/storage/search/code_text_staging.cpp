/*
 * Builds the text index rows of newly stored files in a scratch SQLite database on a separate
 * thread, then moves the finished index into the main database in one transaction. A text given to
 * stage inside a transaction waits in pending_ until the outermost block commits; on_block_end
 * then queues it, run drains the queue through write, and finish joins the thread before
 * copy_into_index. A marker row, written before the first text and deleted with the copy, tells
 * repair_unstaged_text that stored files may lack chunks. The scratch connection belongs to the
 * thread from its start to its join.
 */
#include "vantel_zorvane/storage/search/code_text_staging.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/size_step.h"
#include "vantel_zorvane/storage/search/code_search.h"

namespace vantel_zorvane::storage {

namespace {

const logging::Logger& staging_logger() {
  static const logging::Logger instance("vantel_zorvane.storage.code_text_staging");
  return instance;
}

std::atomic<detail::StagingFault> staging_fault{detail::StagingFault::none};

bool staging_faulty(detail::StagingFault fault) { return staging_fault.load() == fault; }

// FTS5's shadow tables of code_chunks that hold the index and its rows; code_chunks_config
// stays the index's own.
constexpr std::array<std::string_view, 4> SHADOW_TABLES = {"code_chunks_data", "code_chunks_idx",
                                                            "code_chunks_content", "code_chunks_docsize"};

const std::string STAGED_STRIDE = std::to_string(CODE_CHUNK_STRIDE);

}  // namespace

// The scratch file must stay first, because the constructor takes front() as the path to open. For
// index.db that is index.db.text-staging, followed by index.db.text-staging-journal and the rest.
std::vector<std::filesystem::path> text_staging_files(const std::filesystem::path& db_path) {
  const std::string scratch = db_path.string() + std::string(STAGING_FILE_SUFFIX);
  return {scratch, scratch + "-journal", scratch + "-wal", scratch + "-shm"};
}

void remove_text_staging_files(const std::filesystem::path& db_path) {
  for (const auto& path : text_staging_files(db_path)) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

namespace detail {

void set_staging_fault(StagingFault fault) { staging_fault.store(fault); }

}  // namespace detail

// An in-memory database has no file that copy_into_index could open through its second connection,
// and an existing chunk would make that copy refuse.
bool can_stage_text(Database& db) {
  if (db.shares_writer() || db.db_path().empty() || db.db_path() == ":memory:") return false;
  if (!db.fetchone("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'")) return false;
  return !db.fetchone("SELECT 1 FROM code_chunks LIMIT 1");
}

std::int64_t repair_unstaged_text(Database& db) {
  if (!db.fetchone("SELECT 1 FROM schema_info WHERE key = ?", {STAGING_MARKER_KEY})) return 0;
  Transaction block(db);
  std::int64_t marked = 0;
  if (block.cursor().execute("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'code_chunks'").fetchone()) {
    // A file's first chunk has the row id files.id * stride, so probing that single id tells
    // whether the file has its chunks.
    marked = block.cursor()
                 .execute("UPDATE files SET file_mtime = NULL, content_hash = ? WHERE text_on_disk = 0 AND NOT EXISTS "
                          "(SELECT 1 FROM code_chunks c WHERE c.rowid = files.id * " + STAGED_STRIDE + ")",
                          {REINDEX_SENTINEL_HASH})
                 .rowcount();
  }
  // Deleted in the transaction that marks the files: if that is cut short, the marker survives and
  // the next call repeats the repair.
  block.cursor().execute("DELETE FROM schema_info WHERE key = ?", {STAGING_MARKER_KEY});
  block.commit();
  remove_text_staging_files(db.db_path());
  if (marked > 0) {
    staging_logger().warning("{} files of the index have no text, their staged text index never reached it: a pass "
                             "stores them again",
                             marked);
  }
  return marked;
}

CodeTextStaging::CodeTextStaging(Database& db, CodeSearchQueries& chunks)
    : db_(db), chunks_(chunks), scratch_path_(text_staging_files(db.db_path()).front()) {
  remove_text_staging_files(db_.db_path());
  try {
    if (staging_faulty(detail::StagingFault::scratch)) throw OperationalError("the scratch file was refused (test fault)");
    scratch_ = std::make_unique<Connection>(scratch_path_, /*read_only=*/false);
    // A scratch file: what a crash leaves is deleted and made again, so nothing is synced.
    // The index's page size: the text index's 4 KB leaf blocks then fit in their rows'
    // pages instead of running over into overflow pages.
    scratch_->exec_script(fmt::format("PRAGMA page_size={}; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; "
                                      "PRAGMA locking_mode=EXCLUSIVE",
                                      PAGE_SIZE));
    scratch_->execute(CODE_CHUNKS_DDL.front());
    // Automatic merging is off, so commits leave their segments for the one 'optimize' that run
    // issues after the last text.
    scratch_->execute("INSERT INTO code_chunks (code_chunks, rank) VALUES ('automerge', 0)");
    scratch_->execute("INSERT INTO code_chunks (code_chunks, rank) VALUES ('crisismerge', 64)");
    scratch_->execute("INSERT INTO code_chunks (code_chunks, rank) VALUES ('hashsize', ?)", {STAGING_HASH_BYTES});
    // Written once the scratch table is ready but before a text can be staged, so a process that
    // dies later leaves it for repair_unstaged_text to find.
    db_.execute("INSERT OR REPLACE INTO schema_info (key, value) VALUES (?, '1')", {STAGING_MARKER_KEY});
  } catch (...) {
    scratch_.reset();
    remove_text_staging_files(db_.db_path());
    throw;
  }
  db_.set_block_end_hook([this](int depth, bool kept) { on_block_end(depth, kept); });
  chunks_.set_staging(this);
  thread_ = std::thread([this] { run(); });
}

CodeTextStaging::~CodeTextStaging() {
  try {
    finish();
  } catch (const std::exception& error) {
    staging_logger().warning("The staged text index was not finished: {}", error.what());
  }
  // Covers a finish that threw before its own join; destroying a joinable std::thread would
  // terminate the process.
  if (thread_.joinable()) thread_.join();
}

bool CodeTextStaging::stage(std::int64_t file_id, std::string text) {
  if (failed_.load()) return false;
  const int depth = db_.transaction_depth();
  std::lock_guard lock(mutex_);
  if (closing_) return false;
  if (depth == 0) {
    // Outside a transaction the file's row is committed already.
    queued_bytes_ += text.size();
    queue_.push_back({file_id, std::move(text)});
    work_.notify_one();
  } else {
    // Pending text is not counted in queued_bytes_: the thread cannot take it before the commit,
    // so waiting for it to drain would be pointless.
    pending_.push_back({depth, {file_id, std::move(text)}});
  }
  return true;
}

void CodeTextStaging::on_block_end(int depth, bool kept) {
  std::lock_guard lock(mutex_);
  if (pending_.empty()) return;
  if (!kept) {
    std::erase_if(pending_, [&](const Pending& entry) { return entry.depth >= depth; });
    return;
  }
  if (depth > 1) {
    // The kept block's texts now belong to its parent. A file stored at depth 2 drops to 1 here,
    // so a later sibling block at depth 2 that rolls back leaves it alone, while a rollback of the
    // outer block (1 >= 1) still discards it.
    for (auto& entry : pending_) entry.depth = std::min(entry.depth, depth - 1);
    return;
  }
  // After a failure the committed texts are simply dropped; their files have no chunks, and the
  // repair in finish marks them to be stored again.
  if (!failed_.load()) {
    for (auto& entry : pending_) {
      queued_bytes_ += entry.text.text.size();
      queue_.push_back(std::move(entry.text));
    }
    work_.notify_one();
  }
  pending_.clear();
}

// The limit is checked before more text is added, not while adding, so one large text can exceed
// it. A failure also ends the wait, since no thread is left to make room.
void CodeTextStaging::wait_for_room() {
  std::unique_lock lock(mutex_);
  while (queued_bytes_ >= STAGING_QUEUE_BYTES && !failed_.load()) room_.wait_for(lock, STAGING_POLL);
}

void CodeTextStaging::run() {
  while (true) {
    std::vector<Text> texts;
    {
      std::unique_lock lock(mutex_);
      while (queue_.empty() && !closing_) work_.wait_for(lock, STAGING_POLL);
      // Reached with an empty queue only when closing_ is set, so everything handed over is
      // written before the loop ends.
      if (queue_.empty()) break;
      texts.swap(queue_);
    }
    // Summed before write, which empties each text as it goes.
    std::size_t bytes = 0;
    for (const auto& text : texts) bytes += text.text.size();
    const auto start = std::chrono::steady_clock::now();
    try {
      write(texts);
    } catch (const std::exception& error) {
      fail(std::string("writing it failed: ") + error.what());
      return;
    }
    seconds_.store(seconds_.load() + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    {
      std::lock_guard lock(mutex_);
      // Subtracted only after the write, so text being written still counts against the limit in
      // wait_for_room.
      queued_bytes_ -= bytes;
    }
    room_.notify_all();
  }
  const auto start = std::chrono::steady_clock::now();
  try {
    scratch_->execute("INSERT INTO code_chunks (code_chunks) VALUES ('optimize')");
  } catch (const std::exception& error) {
    fail(std::string("merging it failed: ") + error.what());
  }
  seconds_.store(seconds_.load() + std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void CodeTextStaging::write(std::vector<Text>& texts) {
  if (staging_faulty(detail::StagingFault::write)) throw OperationalError("the scratch file refused a write (test fault)");
  scratch_->exec_script("BEGIN");
  try {
    std::size_t uncommitted = 0;
    for (auto& text : texts) {
      Cursor(scratch_.get()).executemany(CODE_CHUNK_INSERT, code_chunk_rows(text.file_id, code_chunks(text.text)));
      uncommitted += text.text.size();
      // Swapping with an empty string releases the buffer at once, where clear() could keep its
      // capacity until the batch ends.
      std::string().swap(text.text);
      // Tested after each whole file, so a file's chunks never straddle two commits. With files of
      // 200 KB, the second brings the sum to 400 KB, past the 256 KB bound, and commits both.
      if (uncommitted >= STAGING_COMMIT_BYTES) {
        scratch_->exec_script("COMMIT; BEGIN");
        uncommitted = 0;
      }
    }
    scratch_->exec_script("COMMIT");
  } catch (...) {
    scratch_->rollback_if_open();
    throw;
  }
}

// Runs on the staging thread, or on the finishing thread after the join. The flag changes under
// the mutex, so a waiter in wait_for_room cannot miss it between its check and its sleep.
void CodeTextStaging::fail(const std::string& what) {
  staging_logger().warning("The text index staged in {} is given up, {}; the texts still to come are written directly and the "
                           "files stored before are stored again by the next pass",
                   scratch_path_.string(), what);
  std::lock_guard lock(mutex_);
  failed_.store(true);
  queue_.clear();
  queued_bytes_ = 0;
  room_.notify_all();
}

void CodeTextStaging::copy_into_index() {
  if (staging_faulty(detail::StagingFault::copy)) throw OperationalError("the copy was refused (test fault)");
  // Not through the index's writer: FTS5 caches the index's structure per connection and
  // the writer's cache must see this as another connection's commit.
  Connection index(db_.db_path(), /*read_only=*/false);
  index.execute("ATTACH DATABASE ? AS staged", {scratch_path_.string()});
  index.in_transaction([&] {
    // The copy replaces an empty text index only: a text written beside the staging stays.
    if (index.execute("SELECT 1 FROM main.code_chunks_content LIMIT 1").fetchone()) {
      throw OperationalError("the index's text index holds rows written beside the staging");
    }
    for (const auto table : SHADOW_TABLES) {
      // Even an empty FTS5 table keeps structure records in its data table, which would collide
      // with the copied ones. SELECT * relies on both tables having the same columns in the same
      // order.
      index.execute(fmt::format("DELETE FROM main.{}", table));
      index.execute(fmt::format("INSERT INTO main.{0} SELECT * FROM staged.{0}", table));
    }
    index.execute("DELETE FROM main.schema_info WHERE key = ?", {STAGING_MARKER_KEY});
  });
  index.exec_script("DETACH DATABASE staged");
}

void CodeTextStaging::end_input() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  work_.notify_all();
}

bool CodeTextStaging::finish() {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return copied_;
    // Set before the work starts, so a second call, such as the destructor's after an exception,
    // does not repeat it.
    finished_ = true;
  }
  end_input();
  // The thread ends once it has written what it was handed and merged it.
  if (thread_.joinable()) thread_.join();
  chunks_.set_staging(nullptr);
  db_.set_block_end_hook({});
  // Closing the connection releases its exclusive lock, without which copy_into_index could not
  // read the attached scratch file.
  scratch_.reset();
  if (staging_faulty(detail::StagingFault::end_before_copy)) return false;
  if (!failed_.load()) {
    try {
      copy_into_index();
      copied_ = true;
    } catch (const std::exception& error) {
      fail(std::string("copying it into the index failed: ") + error.what());
    }
  }
  remove_text_staging_files(db_.db_path());
  if (!copied_) repair_unstaged_text(db_);
  return copied_;
}

}  // namespace vantel_zorvane::storage
