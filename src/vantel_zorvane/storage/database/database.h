// The owner of one index file's SQLite connections: one writer and a bounded pool of
// readers over WAL, prepared-statement caches, and transactions as scoped objects.
//
// Every statement of a thread that holds a transaction open runs on the writer inside
// that transaction (nested blocks become savepoints), so its reads see its own writes.
// A thread without one reads through a reader connection (its own WAL snapshot, so it
// sees the last committed state) and writes through the writer in autocommit, waiting
// for an open transaction of another thread at most WRITER_WAIT.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace vantel_zorvane::storage {

// Any error of the SQLite layer; carries SQLite's message and its (extended) result code.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(const std::string& message, int code = 1) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};
// A busy or locked file, a missing table, a refused pragma and the like.
class OperationalError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};
// A broken constraint (UNIQUE, NOT NULL, FOREIGN KEY, CHECK).
class IntegrityError : public DatabaseError {
 public:
  using DatabaseError::DatabaseError;
};

// Bytes stored as a BLOB.
struct Blob {
  std::string bytes;
  bool operator==(const Blob&) const = default;
};

// One SQL value: NULL, integer, real, text or blob.
class Value {
 public:
  using Variant = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
  Value() = default;
  Value(std::nullptr_t) {}
  Value(std::nullopt_t) {}
  Value(int v) : v_(std::int64_t{v}) {}
  Value(long v) : v_(std::int64_t{v}) {}
  Value(long long v) : v_(std::int64_t{v}) {}
  Value(unsigned v) : v_(std::int64_t{v}) {}
  Value(unsigned long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(unsigned long long v) : v_(static_cast<std::int64_t>(v)) {}
  Value(bool v) : v_(std::int64_t{v ? 1 : 0}) {}
  Value(double v) : v_(v) {}
  Value(const char* v) : v_(std::string(v)) {}
  Value(std::string v) : v_(std::move(v)) {}
  Value(std::string_view v) : v_(std::string(v)) {}
  Value(Blob v) : v_(std::move(v)) {}
  template <class T>
  Value(const std::optional<T>& v) {
    if (v) *this = Value(*v);
  }

  const Variant& variant() const { return v_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  // The integer (a real is truncated); throws DatabaseError for text, blob or NULL.
  std::int64_t as_int() const;
  double as_double() const;
  // The text form: text as it is, a number in decimal, a blob's bytes, NULL as "".
  std::string as_text() const;
  std::optional<std::string> as_optional_text() const;
  std::optional<std::int64_t> as_optional_int() const;
  bool operator==(const Value&) const = default;

 private:
  Variant v_;
};

using Params = std::vector<Value>;
using Row = std::vector<Value>;

class Connection;

// The result of one statement run on a connection: its rows (read in full), the rows it
// changed (-1 for a statement that reads only) and the last inserted row id. Used by the
// thread that made it.
class Cursor {
 public:
  explicit Cursor(Connection* connection) : connection_(connection) {}
  // Runs one statement with its values; returns *this.
  Cursor& execute(std::string_view sql, const Params& params = {});
  // Runs one statement once per row of values, in order.
  Cursor& executemany(std::string_view sql, const std::vector<Params>& rows);
  // Inserts rows of `columns` values each (`values` holds them row after row) through
  // `insert`, the statement up to and with its VALUES keyword: up to ROWS_PER_INSERT rows
  // to a statement, the rest in smaller ones. The rows, their ids and the rows OR IGNORE
  // skips are those of one statement per row in order. rowcount() gives the rows made.
  // `upsert`, when given, follows the rows (an ON CONFLICT clause).
  static constexpr std::size_t ROWS_PER_INSERT = 64;
  Cursor& insert_rows(std::string_view insert, std::size_t columns, std::span<const Value> values,
                      std::string_view upsert = {});
  // The next unread row, or none.
  std::optional<Row> fetchone();
  // Every unread row.
  std::vector<Row> fetchall();
  std::int64_t rowcount() const { return rowcount_; }
  std::int64_t lastrowid() const { return lastrowid_; }
  // Keeps the result and forgets the connection: a later execute throws DatabaseError.
  // Database::execute answers with such a cursor, since its connection is not held.
  void detach() { connection_ = nullptr; }

 private:
  Connection& connection() const;
  Connection* connection_;
  std::vector<Row> rows_;
  std::size_t next_ = 0;
  std::int64_t rowcount_ = -1;
  std::int64_t lastrowid_ = 0;
};

// A callback given the text of every prepared statement a database runs (not the
// transaction control of exec_script), on the thread that runs it; for counting and tracing. Set, replaced or cleared while no statement runs.
class StatementHook {
 public:
  using Callback = std::function<void(std::string_view sql)>;
  void set(Callback callback) {
    callback_ = std::move(callback);
    set_.store(static_cast<bool>(callback_), std::memory_order_release);
  }
  void operator()(std::string_view sql) const {
    if (set_.load(std::memory_order_acquire)) callback_(sql);
  }

 private:
  Callback callback_;
  std::atomic<bool> set_{false};
};

// A callback told each statement failure that shows the file damaged (SQLITE_CORRUPT or
// SQLITE_NOTADB), with its result code and message, on the thread that ran it, before the
// error is thrown. Any thread may set it while statements run; it must not throw.
class DamageHook {
 public:
  using Callback = std::function<void(int code, const std::string& message)>;
  void set(Callback callback) {
    std::lock_guard hold(mutex_);
    callback_ = std::move(callback);
  }
  void operator()(int code, const std::string& message) const;

 private:
  mutable std::mutex mutex_;
  Callback callback_;
};

// True for a result code that says the file is damaged or not a database.
bool is_damage_code(int code);

// One RAII SQLite connection with a bounded cache of prepared statements. Not
// thread-safe: one thread at a time (the Database guarantees it).
class Connection {
 public:
  // Opens (and makes, unless `read_only`) the file, with the busy timeout, foreign keys
  // on and the test-path function registered. While `*halted` is true, a statement ends
  // once past a thousand steps with DatabaseError (SQLITE_INTERRUPT).
  Connection(const std::filesystem::path& path, bool read_only, const StatementHook* hook = nullptr,
             const DamageHook* damage = nullptr, const std::atomic<bool>* halted = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs one statement and reads its rows in full.
  Cursor execute(std::string_view sql, const Params& params = {});
  // Runs a text of several statements with no values (sqlite3_exec).
  void exec_script(std::string_view sql);
  // Runs `body` between BEGIN IMMEDIATE and COMMIT; rolls back and rethrows when it throws
  // or the COMMIT fails.
  void in_transaction(const std::function<void()>& body);
  // Ends a transaction a failure left open, if any, with ROLLBACK; never throws.
  void rollback_if_open() noexcept;
  sqlite3* handle() const { return db_; }
  // True when the statement only reads (so a reader may run it).
  bool is_read_only(std::string_view sql);

  // Throws the DatabaseError subclass that matches `code`.
  [[noreturn]] void fail(int code, std::string_view context = {}) const;

 private:
  friend class Cursor;
  sqlite3_stmt* prepare(std::string_view sql);
  void run(sqlite3_stmt* stmt, std::span<const Value> params, std::vector<Row>* rows, std::int64_t& rowcount,
           std::int64_t& lastrowid);

  sqlite3* db_ = nullptr;
  const StatementHook* hook_ = nullptr;
  const DamageHook* damage_ = nullptr;
  // Most-recently-used first; bounded by STATEMENT_CACHE_SIZE.
  std::vector<std::pair<std::string, sqlite3_stmt*>> cache_;
};

// Throws the DatabaseError subclass of a SQLite result code with a message.
[[noreturn]] void throw_database_error(int code, const std::string& message);

class Database;

// A write transaction held open by one thread (only that thread may use the block and
// its cursor, and it must end the block); an inner block on the same thread is a
// savepoint. It commits (or releases its savepoint) when it ends normally, an early
// return included, and rolls back when an exception leaves its scope. Commit failures
// are thrown from the destructor when no other exception is in flight.
class Transaction {
 public:
  explicit Transaction(Database& db);
  ~Transaction() noexcept(false);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // The cursor of the block (runs on the writer, inside the transaction).
  Cursor& cursor() { return cursor_; }
  // Ends the block now: commit, or roll back.
  void commit();
  void rollback();

 private:
  Database& db_;
  Cursor cursor_;
  int depth_ = 0;
  int exceptions_at_start_ = 0;
  bool done_ = false;
};

// The index database. Any thread may call any method; see the file comment for which
// connection a statement runs on. Taking the writer guards the writer connection and the
// transaction depth (see writer_taken_); `readers_mutex_` guards the idle reader pool.
class Database {
 public:
  // Longest wait for the writer while another thread holds a transaction, and the
  // SQLite busy timeout of every connection: long enough for one file's write.
  static constexpr std::chrono::milliseconds WRITER_WAIT{30000};
  // Reader connections kept at most (more concurrent reads wait for one). The last free one
  // is kept for short reads: a statement may hold it for KEPT_READER_TIME, then runs again
  // on another reader once one comes free.
  static constexpr std::size_t MAX_READERS = 4;
  static constexpr std::chrono::milliseconds KEPT_READER_TIME{1000};

  // Opens or makes the index file: page size and WAL for a new file, the core schema and
  // the migrations in one transaction, the page rewrite for an older file.
  explicit Database(std::filesystem::path db_path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // The first row, or none / every row. A statement that writes goes to the writer.
  std::optional<Row> fetchone(std::string_view sql, const Params& params = {});
  std::vector<Row> fetchall(std::string_view sql, const Params& params = {});
  // Runs one statement on the writer; the cursor holds its rows, row count and last id.
  Cursor execute(std::string_view sql, const Params& params = {});
  // As execute, but only when the write lock is free at once: while another thread of
  // this process holds the writer, or another connection the file's write lock, throws
  // OperationalError (SQLITE_BUSY) without waiting. For writes that may wait for a later
  // chance. Inside this thread's transaction it runs there, as execute does.
  Cursor execute_if_free(std::string_view sql, const Params& params = {});
  // Runs the statement once per row, in order; outside a transaction the rows still
  // take effect together.
  void executemany(std::string_view sql, const std::vector<Params>& rows);
  // Cursor::insert_rows on the writer; outside a transaction the rows still take effect
  // together.
  void insert_rows(std::string_view insert, std::size_t columns, std::span<const Value> values,
                   std::string_view upsert = {});
  // Opens a scoped write transaction on the calling thread (see Transaction).
  std::unique_ptr<Transaction> transaction() { return std::make_unique<Transaction>(*this); }
  // Runs `body` inside a transaction block and returns what it returns.
  template <class F>
  auto transaction(F&& body) {
    Transaction block(*this);
    return body(block.cursor());
  }
  // A text that changes when the index file is replaced wholesale: its device and inode,
  // and the count of note_index_replaced calls (a rebuilt index copied into the live file
  // keeps the inode). Compare for equality only.
  std::string index_generation() const;
  // Says that a rebuilt index was swapped into the live file: the generation moves on.
  void note_index_replaced() { replacements_.fetch_add(1); }
  // Moves on with every row this process inserts, changes or deletes in the symbols and
  // files tables (a rolled-back change counts too). Compare for equality only.
  std::uint64_t code_row_writes() const { return code_row_writes_.load(std::memory_order_relaxed); }
  // The same for the rows of the edges table: an edge rebound in place (its resolution
  // decided) moves it, where the edge ids do not.
  std::uint64_t edge_row_writes() const { return edge_row_writes_.load(std::memory_order_relaxed); }
  // Replaces the whole contents of the file with those of the SQLite file at `source`, on
  // the writer in one step (SQLite's online backup): readers keep their snapshot until it
  // commits, a failure leaves the file as it was, and a success moves the generation on.
  // The source must hold no write-ahead log of its own (checkpoint it first). Throws
  // DatabaseError; not from a thread that holds a transaction.
  void replace_contents_from(const std::filesystem::path& source);
  const std::filesystem::path& db_path() const { return db_path_; }
  // True while queries share the writer because the journal stayed in rollback mode.
  bool shares_writer() const { return shares_writer_; }
  // Closes the idle readers (they reopen on demand).
  void close_readers();
  // The reader connections open and free now.
  std::size_t idle_reader_count();
  // Calls `callback` with every statement run from now on, on every connection; an empty
  // callback clears it. While no statement runs.
  void set_statement_hook(StatementHook::Callback callback) { hook_.set(std::move(callback)); }
  // Calls `callback` with every statement failure from now on that shows the file damaged
  // (DamageHook), on every connection; an empty callback clears it. Any thread, any time.
  void set_damage_hook(DamageHook::Callback callback) { damage_hook_.set(std::move(callback)); }
  // Told the end of every transaction block, on the thread that ends it, while it still
  // holds the writer: the block's depth (1 the outermost, a savepoint deeper) and whether it
  // was kept (committed, or released into its outer block) or rolled back. An outermost
  // block is told after its COMMIT went through. An empty callback clears it.
  using BlockEndHook = std::function<void(int depth, bool kept)>;
  void set_block_end_hook(BlockEndHook hook);
  // The threads of this process waiting for the writer now.
  std::size_t writers_waiting() const;
  // The depth of the calling thread's open block; 0 when it holds none.
  int transaction_depth() const { return holds_transaction() ? depth_ : 0; }
  // Until resume_statements, every statement on this database's connections (its read
  // snapshots included) that runs past a thousand steps, one running now among them, ends
  // there with DatabaseError (SQLITE_INTERRUPT); a statement shorter than that, a ROLLBACK
  // say, still runs. For a stop that must not wait for a long query. Any thread, any time.
  void halt_statements() { halted_.store(true, std::memory_order_release); }
  void resume_statements() { halted_.store(false, std::memory_order_release); }
  bool statements_halted() const { return halted_.load(std::memory_order_acquire); }
  // The flag the connections look at (for a read snapshot's connection).
  const std::atomic<bool>* halt_flag() const { return &halted_; }

 private:
  friend class Transaction;
  void create_schema();
  void maybe_rewrite_pages(bool existed);
  bool holds_transaction() const;
  // Runs `body` on the writer: inside this thread's transaction, else in one of its own, so
  // what it writes takes effect together.
  void write_together(const std::function<void(Connection&)>& body);
  // Runs `fn(writer)` with the writer, locking it unless this thread holds a transaction.
  template <class F>
  auto with_writer(F&& fn);
  template <class F>
  auto with_reader(F&& fn);
  // Takes the writer for this thread, waiting at most WRITER_WAIT, after the threads that
  // waited before it; release_writer gives it back.
  void lock_writer();
  void release_writer();
  // Ends this thread's ownership of its outermost transaction and releases the writer.
  void give_back_writer();
  void block_ended(int depth, bool kept);

  std::filesystem::path db_path_;
  static void count_code_row_write(void* database, int operation, const char* schema, const char* table,
                                   long long rowid);
  std::atomic<std::uint64_t> replacements_{0};
  std::atomic<std::uint64_t> code_row_writes_{0};
  std::atomic<std::uint64_t> edge_row_writes_{0};
  StatementHook hook_;  // before the connections, which point at it
  DamageHook damage_hook_;  // likewise
  std::atomic<bool> halted_{false};  // likewise
  std::mutex block_end_mutex_;  // guards block_end_hook_, held while it runs
  BlockEndHook block_end_hook_;
  std::unique_ptr<Connection> writer_;
  // The writer is taken (writer_taken_) by one thread at a time; writer_state_ guards the
  // flag, and whoever took it alone uses writer_, owner_ and depth_.
  mutable std::mutex writer_state_;
  std::condition_variable writer_free_;
  bool writer_taken_ = false;             // guarded by writer_state_
  std::deque<std::uint64_t> writer_line_;  // guarded by writer_state_: the waiting threads' tickets, in order
  std::uint64_t next_writer_ticket_ = 0;   // guarded by writer_state_
  std::atomic<std::thread::id> owner_{};  // written only by the thread that took the writer
  int depth_ = 0;
  bool shares_writer_ = false;
  std::mutex readers_mutex_;
  std::condition_variable readers_free_;
  std::vector<std::unique_ptr<Connection>> idle_readers_;  // guarded by readers_mutex_
  std::size_t readers_made_ = 0;                           // guarded by readers_mutex_
};

}  // namespace vantel_zorvane::storage
