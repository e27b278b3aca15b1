/*
 * Runs SQL text against one SQLite index file, through a single writing connection and a small
 * pool of read-only ones. A call picks its connection first, by whether the calling thread owns an
 * open transaction, then prepares or reuses a cached statement, binds the values, steps it to the
 * end and copies the rows out, so a result outlives the loan of the connection. Threads queue by
 * ticket for the writer, and the owning thread's id decides whether a nested call joins its
 * transaction. Result codes become typed exceptions in one place. A progress callback cuts long
 * statements short on a halt or when a time limit passes.
 */
#include "vantel_zorvane/storage/database/database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>
#include <fmt/format.h>

#include "vantel_zorvane/storage/database/index_schema.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/read_snapshot.h"
#include "vantel_zorvane/storage/database/size_step.h"
#include "vantel_zorvane/storage/database/sql_lists.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"
#include "vantel_zorvane/storage/database/statement_limit.h"

namespace vantel_zorvane::storage {

namespace {

// Runs `done` when the scope ends, by return or by exception.
template <class F>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(F done) : done_(std::move(done)) {}
  // `done_` runs inside a destructor, which is implicitly noexcept: a callable that throws here
  // would end the process.
  ~AtScopeEnd() { done_(); }
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;

 private:
  F done_;
};

// Prepared statements kept per connection; the queries of the store are a fixed set
// far below this, and texts built per call (IN lists) fall out first.
constexpr std::size_t STATEMENT_CACHE_SIZE = 256;

// How many virtual machine steps run between two looks at the halt flag: a look is a load
// of one atomic, and a few thousand steps take well under a millisecond.
constexpr int HALT_STEPS_PER_LOOK = 1000;

// SQLite calls this as its progress handler; a nonzero answer makes the running statement fail
// with SQLITE_INTERRUPT.
int halted_now(void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_acquire) ? 1 : 0; }

// The end of the statement the calling thread runs on the reader kept for short reads.
thread_local std::optional<StatementClock::time_point> kept_reader_deadline;

// An empty deadline means the thread is not on the kept reader, so it is never late. with_reader
// asks again after a failure, to learn whether this limit was what ended the statement.
bool kept_reader_late() { return kept_reader_deadline && StatementClock::now() >= *kept_reader_deadline; }

// A read connection's statements end on a halt, past the time a statement may hold the
// reader kept for short reads, and past the limit of the tool call that runs them.
int halted_or_late(void* flag) {
  if (halted_now(flag) != 0) return 1;
  return kept_reader_late() || statement_limit_passed() ? 1 : 0;
}

}  // namespace

void throw_database_error(int code, const std::string& message) {
  // The low byte of an extended code is its primary code: SQLITE_CONSTRAINT_UNIQUE is 2067, and
  // 2067 & 0xff is 19, SQLITE_CONSTRAINT. The exception still carries the full code, so catchers
  // must mask it before comparing.
  const int primary = code & 0xff;
  if (primary == SQLITE_CONSTRAINT) throw IntegrityError(message, code);
  if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_ERROR || primary == SQLITE_READONLY ||
      primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_PROTOCOL) {
    throw OperationalError(message, code);
  }
  // SQLITE_INTERRUPT ends up here as a plain DatabaseError, which is why with_reader catches the
  // base class and looks at the code.
  throw DatabaseError(message, code);
}

std::int64_t Value::as_int() const {
  // Text is not parsed: a value holding the string 12 throws just as NULL does.
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  if (auto* d = std::get_if<double>(&v_)) return static_cast<std::int64_t>(*d);
  throw DatabaseError("expected an integer value, got " + (is_null() ? std::string("NULL") : "'" + as_text() + "'"));
}

double Value::as_double() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return static_cast<double>(*i);
  throw DatabaseError("expected a number value, got " + (is_null() ? std::string("NULL") : "'" + as_text() + "'"));
}

std::string Value::as_text() const {
  if (auto* s = std::get_if<std::string>(&v_)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&v_)) return std::to_string(*i);
  // The default format gives the shortest decimal that reads back as the same double, so 0.1 stays
  // 0.1.
  if (auto* d = std::get_if<double>(&v_)) return fmt::format("{}", *d);
  if (auto* b = std::get_if<Blob>(&v_)) return b->bytes;
  return {};
}

std::optional<std::string> Value::as_optional_text() const {
  // Keeps NULL apart from empty text, which as_text alone would both give as an empty string.
  if (is_null()) return std::nullopt;
  return as_text();
}

std::optional<std::int64_t> Value::as_optional_int() const {
  // Only NULL becomes none; text or a blob still throws in as_int.
  if (is_null()) return std::nullopt;
  return as_int();
}

// ---- Connection ----

bool is_damage_code(int code) {
  // Extended codes count too: SQLITE_CORRUPT_INDEX is 779, and 779 & 0xff is 11, SQLITE_CORRUPT.
  const int primary = code & 0xff;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

void DamageHook::operator()(int code, const std::string& message) const {
  Callback callback;
  {
    // The callback is copied under the lock and called without it, so a slow callback does not
    // block other threads' failures, and one that calls set() does not deadlock.
    std::lock_guard hold(mutex_);
    callback = callback_;
  }
  if (!callback) return;
  try {
    callback(code, message);
  } catch (...) {
    // The statement's own error is what the caller gets.
  }
}

Connection::Connection(const std::filesystem::path& path, bool read_only, const StatementHook* hook,
                       const DamageHook* damage, const std::atomic<bool>* halted)
    : hook_(hook), damage_(damage) {
  // NOMUTEX below turns off SQLite's own locking of the connection, so keeping it to one thread at
  // a time is up to the owner.
  prepare_sqlite();
  // A symbolic link at the file is refused: the index is written only where its path says.
  const int flags = (read_only ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
                    SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE | SQLITE_OPEN_NOFOLLOW;
  const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // sqlite3_open_v2 usually hands back a handle even when it fails, and that handle holds the
    // better message. It has to be closed here, since the destructor does not run for an object
    // whose constructor throws.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw_database_error(rc, "cannot open the index " + path.string() + ": " + message);
  }
  sqlite3_busy_timeout(db_, static_cast<int>(Database::WRITER_WAIT.count()));
  // Without a flag no handler is installed, so neither a halt nor a time limit ends statements on
  // such a connection. Only read connections get the time limits; the writer looks at the halt
  // flag alone.
  if (halted) {
    sqlite3_progress_handler(db_, HALT_STEPS_PER_LOOK, read_only ? halted_or_late : halted_now,
                             const_cast<std::atomic<bool>*>(halted));
  }
  // SQLite keeps this setting per connection, not in the file, so each new connection has to turn
  // it on.
  exec_script("PRAGMA foreign_keys=ON");
}

Connection::~Connection() {
  // Statements go before the handle: sqlite3_close_v2 keeps a connection alive in the background
  // for as long as an unfinalized statement belongs to it.
  for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
  sqlite3_close_v2(db_);
}

void Connection::fail(int code, std::string_view context) const {
  // The message is copied at once, because the next SQLite call on this handle may overwrite it.
  // The damage hook then hears of the failure before the exception starts to unwind.
  std::string message = sqlite3_errmsg(db_);
  if (!context.empty()) message = std::string(context) + ": " + message;
  if (damage_ && is_damage_code(code)) (*damage_)(code, message);
  throw_database_error(code, message);
}

void Connection::exec_script(std::string_view sql) {
  char* error = nullptr;
  // The copy gives sqlite3_exec the terminating zero that a string_view does not promise. This
  // path skips the statement hook and the cache.
  const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    const int code = sqlite3_extended_errcode(db_);
    if (damage_ && is_damage_code(code)) (*damage_)(code, message);
    throw_database_error(code, message);
  }
}

void Connection::in_transaction(const std::function<void()>& body) {
  exec_script("BEGIN IMMEDIATE");
  try {
    body();
    exec_script("COMMIT");
  } catch (...) {
    // Covers both a throwing body and a failed COMMIT. Nothing here touches the owner or depth of
    // the Database, so such a transaction is not a Transaction block and no block end is reported
    // for it.
    rollback_if_open();
    throw;
  }
}

void Connection::rollback_if_open() noexcept {
  // Autocommit is off exactly while a transaction is open. SQLite ends the transaction by itself
  // on some errors, such as a full disk, and a second ROLLBACK would then only fail.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

// The cache keeps ownership of the statement returned: callers must not finalize it, and should
// run it before preparing others, since a later miss may evict it.
sqlite3_stmt* Connection::prepare(std::string_view sql) {
  for (std::size_t i = 0; i < cache_.size(); ++i) {
    if (cache_[i].first == sql) {
      // Moves the hit to the front and keeps the order of the rest: with A, B, C, D cached, a hit
      // on C (i = 2) leaves C, A, B, D.
      if (i != 0) std::rotate(cache_.begin(), cache_.begin() + static_cast<std::ptrdiff_t>(i),
                              cache_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
      return cache_.front().second;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) fail(rc);
  // SQLite reports success with a null statement for text that holds only spaces or comments;
  // caching that would hand a null to run().
  if (stmt == nullptr) throw DatabaseError("the statement is empty: '" + std::string(sql) + "'");
  // sqlite3_prepare_v2 compiles only the first statement and points `tail` behind it. Without this
  // check a second statement in the text would be dropped silently; spaces and semicolons may
  // follow.
  if (tail != nullptr && std::string_view(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail))
                                 .find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    sqlite3_finalize(stmt);
    throw DatabaseError("one statement at a time, got more: '" + std::string(sql) + "'");
  }
  // Evicting before inserting keeps the cache within its bound, and the last entry is the one
  // unused for longest.
  if (cache_.size() >= STATEMENT_CACHE_SIZE) {
    sqlite3_finalize(cache_.back().second);
    cache_.pop_back();
  }
  cache_.insert(cache_.begin(), {std::string(sql), stmt});
  return stmt;
}

// The statement prepared for this question stays in the cache, so an execute of the same text
// right after it does not compile it again.
bool Connection::is_read_only(std::string_view sql) { return sqlite3_stmt_readonly(prepare(sql)) != 0; }

void Connection::run(sqlite3_stmt* stmt, std::span<const Value> params, std::vector<Row>* rows, std::int64_t& rowcount,
                     std::int64_t& lastrowid) {
  // Resets on every way out, exceptions included. A read statement left unreset would keep its WAL
  // snapshot open, and bindings left in place would carry over to the next user of the cached
  // statement.
  struct Reset {
    sqlite3_stmt* s;
    ~Reset() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } reset{stmt};
  if (hook_) (*hook_)(sqlite3_sql(stmt));
  const int expected = sqlite3_bind_parameter_count(stmt);
  // SQLite would treat a missing value as NULL without complaint, so the counts must match
  // exactly.
  if (expected != static_cast<int>(params.size())) {
    throw DatabaseError(fmt::format("the statement takes {} values, {} given: '{}'", expected, params.size(),
                                    sqlite3_sql(stmt)));
  }
  for (int i = 0; i < expected; ++i) {
    const auto& value = params[static_cast<std::size_t>(i)].variant();
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::monostate>(value)) {
      // SQLite numbers parameters from 1, the span from 0.
      rc = sqlite3_bind_null(stmt, i + 1);
    } else if (auto* n = std::get_if<std::int64_t>(&value)) {
      rc = sqlite3_bind_int64(stmt, i + 1, *n);
    } else if (auto* d = std::get_if<double>(&value)) {
      rc = sqlite3_bind_double(stmt, i + 1, *d);
    } else if (auto* s = std::get_if<std::string>(&value)) {
      rc = sqlite3_bind_text64(stmt, i + 1, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else if (auto* b = std::get_if<Blob>(&value)) {
      // SQLITE_TRANSIENT makes SQLite take its own copy, so the parameters need not outlive the
      // call. data() of an empty std::string is not null, so an empty blob is bound as an empty
      // blob and not as NULL.
      rc = sqlite3_bind_blob64(stmt, i + 1, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail(rc);
  }
  const bool read_only = sqlite3_stmt_readonly(stmt) != 0;
  // sqlite3_changes64 keeps its last count when a statement changes nothing: after an INSERT of 5
  // rows, a CREATE TABLE would still read 5. Comparing the running total before and after tells
  // the two apart and gives 0.
  const auto changes_before = sqlite3_total_changes64(db_);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) fail(sqlite3_extended_errcode(db_));
    // The statement is still stepped to its end when nobody wants the rows, since its work is
    // complete only at SQLITE_DONE.
    if (rows == nullptr) continue;
    const int columns = sqlite3_column_count(stmt);
    Row row;
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      switch (sqlite3_column_type(stmt, c)) {
        case SQLITE_INTEGER: row.emplace_back(static_cast<long long>(sqlite3_column_int64(stmt, c))); break;
        case SQLITE_FLOAT: row.emplace_back(sqlite3_column_double(stmt, c)); break;
        case SQLITE_TEXT: {
          // The text is fetched before its length, so that sqlite3_column_bytes measures the UTF-8
          // form. Passing the length also keeps zero bytes inside the text.
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
          row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
          break;
        }
        case SQLITE_BLOB: {
          // SQLite returns a null pointer for a blob of zero length, hence the fallback below.
          const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, c));
          row.emplace_back(Blob{std::string(data ? data : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))});
          break;
        }
        default: row.emplace_back(); break;
      }
    }
    rows->push_back(std::move(row));
  }
  // Only a statement that changed rows reports a count; a read or DDL reports -1 / 0.
  if (read_only) {
    rowcount = -1;
  } else {
    rowcount = sqlite3_total_changes64(db_) != changes_before ? sqlite3_changes64(db_) : 0;
  }
  // This belongs to the connection, not the statement: one that inserts nothing reports the id of
  // an earlier insert.
  lastrowid = sqlite3_last_insert_rowid(db_);
}

Cursor Connection::execute(std::string_view sql, const Params& params) {
  Cursor cursor(this);
  cursor.execute(sql, params);
  return cursor;
}

// ---- Cursor ----

Connection& Cursor::connection() const {
  if (connection_ == nullptr) {
    throw DatabaseError("this cursor only holds a result; run statements through the database or a transaction");
  }
  return *connection_;
}

Cursor& Cursor::execute(std::string_view sql, const Params& params) {
  // The old rows go first, so that after a failure they cannot be fetched as if they were this
  // statement's.
  rows_.clear();
  next_ = 0;
  connection().run(connection().prepare(sql), params, &rows_, rowcount_, lastrowid_);
  return *this;
}

Cursor& Cursor::executemany(std::string_view sql, const std::vector<Params>& rows) {
  rows_.clear();
  next_ = 0;
  std::int64_t total = 0;
  // Prepared once and run for each row of values. There is no transaction here: in autocommit, a
  // failure at the third row leaves the first two stored, which is why Database::executemany wraps
  // the call in write_together.
  sqlite3_stmt* stmt = connection().prepare(sql);
  for (const auto& params : rows) {
    std::int64_t count = 0;
    connection().run(stmt, params, nullptr, count, lastrowid_);
    // A statement that only reads reports -1, which must not lower the total.
    if (count > 0) total += count;
  }
  rowcount_ = total;
  return *this;
}

Cursor& Cursor::insert_rows(std::string_view insert, std::size_t columns, std::span<const Value> values,
                            std::string_view upsert) {
  // The zero test comes first because it guards the division. No values at all pass the check and
  // insert nothing, with a row count of 0.
  if (columns == 0 || values.size() % columns != 0) {
    throw DatabaseError(fmt::format("rows of {} values cannot hold {} values", columns, values.size()));
  }
  rows_.clear();
  next_ = 0;
  std::int64_t total = 0;
  const std::size_t rows = values.size() / columns;
  std::size_t done = 0;
  const std::string group = "(" + placeholders(columns) + ")";
  // The full statements, then the rest by ever smaller ones: few distinct statements to
  // prepare and keep, and few runs for any remainder.
  for (std::size_t size = ROWS_PER_INSERT; size > 0 && done < rows; size /= 4) {
    if (rows - done < size) continue;
    std::string sql(insert);
    for (std::size_t row = 0; row < size; ++row) sql += (row ? "," : " ") + group;
    if (!upsert.empty()) {
      sql += ' ';
      sql += upsert;
    }
    sqlite3_stmt* stmt = connection().prepare(sql);
    for (; rows - done >= size; done += size) {
      std::int64_t count = 0;
      connection().run(stmt, values.subspan(done * columns, size * columns), nullptr, count, lastrowid_);
      if (count > 0) total += count;
    }
  }
  rowcount_ = total;
  return *this;
}

std::optional<Row> Cursor::fetchone() {
  if (next_ >= rows_.size()) return std::nullopt;
  // The row is moved out, so each row can be read only once.
  return std::move(rows_[next_++]);
}

std::vector<Row> Cursor::fetchall() {
  std::vector<Row> rest(std::make_move_iterator(rows_.begin() + static_cast<std::ptrdiff_t>(next_)),
                        std::make_move_iterator(rows_.end()));
  // Marks the moved-out rows as read; a second call returns an empty vector.
  next_ = rows_.size();
  return rest;
}

// ---- Transaction ----

Transaction::Transaction(Database& db) : db_(db), cursor_(nullptr), exceptions_at_start_(std::uncaught_exceptions()) {
  // With no block open on this thread, the writer is taken and a real transaction begins;
  // otherwise the thread already owns the writer, and locking it again would wait for itself.
  if (!db_.holds_transaction()) {
    db_.lock_writer();
    db_.owner_.store(std::this_thread::get_id());
    try {
      db_.writer_->exec_script("BEGIN IMMEDIATE");
    } catch (...) {
      // The destructor does not run after a throwing constructor, so the writer must be handed
      // back here or every later writer would time out.
      db_.give_back_writer();
      throw;
    }
  } else {
    // The savepoint is named after the depth before the increment: the second block opens
    // vz_block_1 and gets depth_ 2, so commit and rollback use depth_ - 1. Blocks must therefore
    // end innermost first.
    db_.writer_->exec_script(fmt::format("SAVEPOINT vz_block_{}", db_.depth_));
  }
  depth_ = ++db_.depth_;
  cursor_ = Cursor(db_.writer_.get());
}

void Transaction::commit() {
  if (done_) return;
  // Set before any SQL runs, so that if the commit throws, the destructor or a second call does
  // not try to end the block again.
  done_ = true;
  --db_.depth_;
  if (depth_ > 1) {
    db_.writer_->exec_script(fmt::format("RELEASE vz_block_{}", depth_ - 1));
    db_.block_ended(depth_, true);
    return;
  }
  // Declared before the COMMIT so the writer is released on each path out, and only after
  // block_ended has run.
  const AtScopeEnd give_back([this] { db_.give_back_writer(); });
  try {
    db_.writer_->exec_script("COMMIT");
  } catch (...) {
    // A failed COMMIT can leave the transaction open; end it so the writer is clean.
    db_.writer_->rollback_if_open();
    db_.block_ended(1, false);
    throw;
  }
  db_.block_ended(1, true);
}

void Transaction::rollback() {
  if (done_) return;
  done_ = true;
  --db_.depth_;
  sqlite3* handle = db_.writer_->handle();
  if (depth_ > 1) {
    const auto name = fmt::format("vz_block_{}", depth_ - 1);
    // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE then
    // removes it. The outer transaction stays open.
    sqlite3_exec(handle, ("ROLLBACK TO " + name).c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(handle, ("RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
    db_.block_ended(depth_, false);
    return;
  }
  db_.writer_->rollback_if_open();
  const AtScopeEnd give_back([this] { db_.give_back_writer(); });
  db_.block_ended(1, false);
}

Transaction::~Transaction() noexcept(false) {
  if (done_) return;
  // Comparing with the count at the start, rather than testing for any exception, lets a block
  // opened during unwinding still commit: started at 1 and ended at 1 it commits, at 2 it rolls
  // back.
  if (std::uncaught_exceptions() > exceptions_at_start_) {
    rollback();
  } else {
    commit();
  }
}

// ---- Database ----

void Database::set_block_end_hook(BlockEndHook hook) {
  std::lock_guard lock(block_end_mutex_);
  block_end_hook_ = std::move(hook);
}

void Database::block_ended(int depth, bool kept) {
  // The hook runs with this mutex held, so it must not call set_block_end_hook itself: the mutex
  // is not recursive.
  std::lock_guard lock(block_end_mutex_);
  if (block_end_hook_) block_end_hook_(depth, kept);
}

// A race with other threads does no harm: they only store their own id or the empty one, so the
// comparison is true only if this thread stored its id.
bool Database::holds_transaction() const { return owner_.load() == std::this_thread::get_id(); }

void Database::release_writer() {
  {
    std::lock_guard lock(writer_state_);
    writer_taken_ = false;
  }
  // Every waiter looks: only the first in line takes it.
  writer_free_.notify_all();
}

void Database::give_back_writer() {
  // The owner is cleared while the writer is still taken. In the other order the next thread could
  // store its id first and have it wiped by this line.
  owner_.store(std::thread::id{});
  release_writer();
}

std::size_t Database::writers_waiting() const {
  std::lock_guard lock(writer_state_);
  return writer_line_.size();
}

void Database::lock_writer() {
  std::unique_lock lock(writer_state_);
  // A free writer is not enough: with threads in line, a newcomer has to queue too, or it would
  // overtake them.
  if (!writer_taken_ && writer_line_.empty()) {
    writer_taken_ = true;
    return;
  }
  // In line, first come first served: a thread that writes in many short transactions
  // lets a waiting writer in between them rather than taking the writer straight back.
  const std::uint64_t ticket = next_writer_ticket_++;
  writer_line_.push_back(ticket);
  if (writer_free_.wait_for(lock, WRITER_WAIT, [&] { return !writer_taken_ && writer_line_.front() == ticket; })) {
    writer_line_.pop_front();
    writer_taken_ = true;
    return;
  }
  // The ticket must go on a timeout, since waiters proceed only when their own is in front: if 5
  // gave up and stayed, 6 and 7 could never take the writer.
  writer_line_.erase(std::find(writer_line_.begin(), writer_line_.end(), ticket));
  lock.unlock();
  writer_free_.notify_all();
  throw OperationalError(fmt::format("the index {} is locked: another thread kept its write transaction open for "
                                     "more than {} ms; try again later",
                                     db_path_.string(), WRITER_WAIT.count()),
                         SQLITE_BUSY);
}

template <class F>
auto Database::with_writer(F&& fn) {
  // Outside a transaction the writer is locked but owner_ is not set, so `fn` must work through
  // the connection it is given; a write through the Database from inside it would queue behind its
  // own thread.
  if (holds_transaction()) return fn(*writer_);
  lock_writer();
  const AtScopeEnd release([this] { release_writer(); });
  return fn(*writer_);
}

template <class F>
auto Database::with_reader(F&& fn) {
  // A thread in a transaction must read on the writer to see its uncommitted rows. Without WAL,
  // all reads go there as well.
  if (holds_transaction() || shares_writer_) return with_writer(fn);
  if (Connection* snapshot = detail::snapshot_reader(*this)) return fn(*snapshot);
  // The last reader is kept for short reads: a statement on it ends after KEPT_READER_TIME
  // and runs again from the start on another reader once one comes free, so that reads that
  // take long never hold every reader.
  const auto take = [this](bool may_take_kept) {
    std::unique_ptr<Connection> reader;
    bool kept = false;
    std::unique_lock lock(readers_mutex_);
    const auto lent = [this] { return readers_made_ - idle_readers_.size(); };
    // With four readers at most, a first try may borrow the fourth; a rerun may only borrow while
    // fewer than three are out, so it never lands on the kept one again.
    const std::size_t most = may_take_kept ? MAX_READERS : MAX_READERS - 1;
    if (!readers_free_.wait_for(lock, WRITER_WAIT, [&] {
          return lent() < most && (!idle_readers_.empty() || readers_made_ < MAX_READERS);
        })) {
      throw OperationalError("no reader connection of the index " + db_path_.string() + " came free; try again later",
                             SQLITE_BUSY);
    }
    // Counted before this loan: three already out means this is the fourth, and it gets the
    // deadline.
    kept = lent() == MAX_READERS - 1;
    if (!idle_readers_.empty()) {
      reader = std::move(idle_readers_.back());
      idle_readers_.pop_back();
    } else {
      // The place is counted under the lock but the connection is opened later without it, so
      // opening a file does not hold up other readers.
      ++readers_made_;
    }
    return std::pair{std::move(reader), kept};
  };
  const auto run_on = [&](bool may_take_kept, bool& cut) {
    // Plain names, not a structured binding: the lambdas below capture them.
    auto taken = take(may_take_kept);
    auto& reader = taken.first;
    const bool kept = taken.second;
    const AtScopeEnd give_back([this, &reader] {
      std::lock_guard lock(readers_mutex_);
      // A null reader here means that opening it threw; its place is given up so that another
      // thread can open one.
      if (reader) {
        idle_readers_.push_back(std::move(reader));
      } else {
        --readers_made_;
      }
      readers_free_.notify_all();
    });
    if (!reader) reader = std::make_unique<Connection>(db_path_, /*read_only=*/true, &hook_, &damage_hook_, &halted_);
    if (!kept) return fn(*reader);
    kept_reader_deadline = StatementClock::now() + KEPT_READER_TIME;
    const AtScopeEnd clear([] { kept_reader_deadline.reset(); });
    try {
      return fn(*reader);
    } catch (const DatabaseError& error) {
      // An interrupt can also come from a halt or from the tool call's own limit. Only one caused
      // by the kept reader's deadline is run again; the rest reach the caller.
      if ((error.code() & 0xff) != SQLITE_INTERRUPT || !kept_reader_late() || statements_halted()) throw;
      cut = true;
    }
    // A placeholder that the caller drops because `cut` is set; it requires the result type of
    // `fn` to be default constructible.
    return decltype(fn(*reader)){};
  };
  bool cut = false;
  auto result = run_on(true, cut);
  if (!cut) return result;
  // By now the kept reader is back in the pool, so waiting for another does not block short reads.
  // `fn` starts over, so it must tolerate running twice.
  return run_on(false, cut);
}

std::optional<Row> Database::fetchone(std::string_view sql, const Params& params) {
  auto rows = fetchall(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::vector<Row> Database::fetchall(std::string_view sql, const Params& params) {
  bool writes = false;
  auto rows = with_reader([&](Connection& connection) -> std::vector<Row> {
    // A writing statement cannot run on a read-only connection, so it is only noted here and
    // executed on the writer once the reader has been returned. If the connection is already the
    // writer, it runs in place.
    if (!connection.is_read_only(sql) && connection.handle() != writer_->handle()) {
      writes = true;
      return {};
    }
    return connection.execute(sql, params).fetchall();
  });
  if (writes) return execute(sql, params).fetchall();
  return rows;
}

Cursor Database::execute(std::string_view sql, const Params& params) {
  auto cursor = with_writer([&](Connection& connection) { return connection.execute(sql, params); });
  cursor.detach();
  return cursor;
}

Cursor Database::execute_if_free(std::string_view sql, const Params& params) {
  if (holds_transaction()) return execute(sql, params);
  {
    std::lock_guard lock(writer_state_);
    // Waiting threads count as busy too, so this call does not jump the line.
    if (writer_taken_ || !writer_line_.empty()) {
      throw OperationalError(fmt::format("the index {} is busy: another thread is writing to it", db_path_.string()),
                             SQLITE_BUSY);
    }
    writer_taken_ = true;
  }
  const AtScopeEnd release([this] { release_writer(); });
  sqlite3_busy_timeout(writer_->handle(), 0);
  // Destroyed before `release`, so the normal timeout is back before another thread can take the
  // writer.
  const AtScopeEnd restore(
      [this] { sqlite3_busy_timeout(writer_->handle(), static_cast<int>(WRITER_WAIT.count())); });
  auto cursor = writer_->execute(sql, params);
  cursor.detach();
  return cursor;
}

void Database::write_together(const std::function<void(Connection&)>& body) {
  with_writer([&](Connection& connection) {
    // Inside the thread's own transaction a BEGIN would fail, and that transaction already makes
    // the writes take effect together.
    if (holds_transaction()) {
      body(connection);
      return 0;
    }
    connection.in_transaction([&] { body(connection); });
    return 0;
  });
}

void Database::executemany(std::string_view sql, const std::vector<Params>& rows) {
  write_together([&](Connection& connection) { Cursor(&connection).executemany(sql, rows); });
}

void Database::insert_rows(std::string_view insert, std::size_t columns, std::span<const Value> values,
                           std::string_view upsert) {
  // Returns before taking the writer, so an empty batch never waits.
  if (values.empty()) return;
  write_together([&](Connection& connection) { Cursor(&connection).insert_rows(insert, columns, values, upsert); });
}

std::string Database::index_generation() const {
  struct stat info {};
  if (::stat(db_path_.c_str(), &info) != 0) return "missing";
  // Device, inode and replacement count, such as 2049:131:1. Copying into the live file leaves the
  // first two alone, so only the count shows it.
  return fmt::format("{}:{}:{}", static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino),
                     replacements_.load());
}

void Database::replace_contents_from(const std::filesystem::path& source) {
  // The backup needs a write transaction of its own on the writer, which cannot start inside an
  // open one.
  if (holds_transaction()) throw DatabaseError("the index cannot be replaced inside a transaction");
  sqlite3* staged = nullptr;
  prepare_sqlite();
  const int opened = sqlite3_open_v2(source.c_str(), &staged, SQLITE_OPEN_READONLY, nullptr);
  // Built before the result is checked, because a failed open can leave a handle that needs
  // closing too.
  struct CloseSource {
    sqlite3* db;
    ~CloseSource() { sqlite3_close_v2(db); }
  } close_source{staged};
  if (opened != SQLITE_OK) {
    throw_database_error(opened, "cannot open the rebuilt index " + source.string() + ": " + sqlite3_errmsg(staged));
  }
  sqlite3_busy_timeout(staged, static_cast<int>(WRITER_WAIT.count()));
  with_writer([&](Connection& writer) {
    sqlite3_backup* backup = sqlite3_backup_init(writer.handle(), "main", staged, "main");
    if (!backup) writer.fail(sqlite3_errcode(writer.handle()), "cannot start the copy of the rebuilt index");
    // One step copies every page inside one write transaction of the live file.
    const int stepped = sqlite3_backup_step(backup, -1);
    // Called before either result is checked: it frees the backup object and ends its transaction
    // on the file, also after a failed step.
    const int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) {
      throw_database_error(stepped, "the rebuilt index " + source.string() + " was not copied into " + db_path_.string() +
                                        ": " + sqlite3_errstr(stepped));
    }
    if (finished != SQLITE_OK) writer.fail(finished, "the copy of the rebuilt index did not finish");
    return 0;
  });
  // Reached only when the copy succeeded, as each failure above throws.
  note_index_replaced();
  close_readers();
}

void Database::close_readers() {
  std::lock_guard lock(readers_mutex_);
  // Readers on loan stay counted and rejoin the pool when returned; only the idle ones are closed.
  readers_made_ -= idle_readers_.size();
  idle_readers_.clear();
}

std::size_t Database::idle_reader_count() {
  std::lock_guard lock(readers_mutex_);
  return idle_readers_.size();
}

// Counts the row changes of the tables a retrieval corpus is built from, and apart those of
// the edges. Only the writer changes rows, so its hook sees every change this process makes.
void Database::count_code_row_write(void* database, int, const char*, const char* table, sqlite3_int64) {
  if (std::strcmp(table, "symbols") == 0 || std::strcmp(table, "files") == 0) {
    // Relaxed order is enough, since the counter is only compared with earlier readings and
    // publishes no other data.
    static_cast<Database*>(database)->code_row_writes_.fetch_add(1, std::memory_order_relaxed);
  } else if (std::strcmp(table, "edges") == 0) {
    static_cast<Database*>(database)->edge_row_writes_.fetch_add(1, std::memory_order_relaxed);
  }
}

Database::Database(std::filesystem::path db_path) : db_path_(std::move(db_path)) {
  std::error_code error;
  // An empty file counts as new, since SQLite has not written a header to it yet and the page size
  // can still be chosen.
  const bool existed = std::filesystem::exists(db_path_, error) && std::filesystem::file_size(db_path_, error) > 0;
  writer_ = std::make_unique<Connection>(db_path_, /*read_only=*/false, &hook_, &damage_hook_, &halted_);
  sqlite3_update_hook(writer_->handle(), count_code_row_write, this);
  try {
    // Incremental auto-vacuum, as a rewritten file has it: a pass that frees many pages (the
    // text index merged) gives them back to the disk.
    if (!existed) writer_->exec_script(fmt::format("PRAGMA page_size={}; PRAGMA auto_vacuum=INCREMENTAL", PAGE_SIZE));
    writer_->execute("PRAGMA journal_mode=WAL");
    create_schema();
    maybe_rewrite_pages(existed);
    const auto mode = writer_->execute("PRAGMA journal_mode").fetchone();
    // The mode is read back rather than assumed, because SQLite keeps the old one where WAL is not
    // possible, and reads then have to share the writer.
    shares_writer_ = !mode || (*mode)[0].as_text() != "wal";
    // In WAL mode NORMAL never corrupts the file; a crash can lose only the last commits,
    // which the next pass makes again. It spares one fsync per file stored.
    if (!shares_writer_) writer_->execute("PRAGMA synchronous=NORMAL");
    // A full pass inserts into the edge and symbol indexes all over: with SQLite's 2 MiB
    // default the writer reads back and spills the same pages again and again.
    writer_->execute("PRAGMA cache_size=-32768");
  } catch (const DatabaseError& error) {
    // The schema transaction rolled back: the file holds what it held before.
    throw_database_error(error.code(), "cannot open the index " + db_path_.string() + ": " + error.what());
  }
}

Database::~Database() {
  // The writer closes last: the last connection to leave a WAL file checkpoints it, which a
  // read-only one cannot do.
  close_readers();
  writer_.reset();
}

void Database::create_schema() {
  // One block around both steps, so a failed migration also undoes the tables made just before it.
  Transaction block(*this);
  create_tables(block.cursor());
  migrate_schema(block.cursor());
}

void Database::maybe_rewrite_pages(bool existed) {
  if (!existed) return;
  const auto page_size = writer_->execute("PRAGMA page_size").fetchone();
  // Only smaller pages are rewritten; a file with pages of PAGE_SIZE or larger stays as it is.
  if (!page_size || (*page_size)[0].as_int() >= PAGE_SIZE) return;
  std::optional<std::string> why_not;
  // VACUUM writes a full copy beside the file: ask for twice its size free.
  struct statvfs disk {};
  std::error_code error;
  const auto size = std::filesystem::file_size(db_path_, error);
  // A bare file name has an empty parent path, which statvfs would reject, so the current
  // directory stands in. If either size cannot be read, why_not stays empty.
  if (!error && ::statvfs(db_path_.parent_path().empty() ? "." : db_path_.parent_path().c_str(), &disk) == 0) {
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize. A 300 MB index
    // needs 600 MB free here.
    const auto free_bytes = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    if (free_bytes < 2ULL * size) {
      why_not = fmt::format("{} bytes free on its disk, {} needed", free_bytes, 2ULL * size);
    }
  }
  close_readers();
  rewrite_pages(*writer_, db_path_, why_not);
}

}  // namespace vantel_zorvane::storage
