/*
 * Runs the SQLite wrapper against real files in a temporary directory and checks what callers
 * depend on: file settings, transactions, error types, hooks and the ending of long statements.
 * Writes go through one writer connection, while reads outside a block use a limited set of reader
 * connections and see committed data. Several tests put threads in a fixed order with latches, so
 * what one thread sees while another holds the writer is certain and not a matter of timing. Hooks
 * installed on a database show which statements ran and how blocks ended, and are cleared before
 * later work that must not be recorded. The halt tests must resume the database before using it
 * again.
 */
#include "vantel_zorvane/storage/database/database.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <thread>

#include "test_support.h"
#include "vantel_zorvane/storage/database/read_snapshot.h"
#include "vantel_zorvane/storage/database/sqlite_setup.h"
#include "vantel_zorvane/storage/database/statement_limit.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::storage {
namespace {

using testing::TempDirTest;
// Holds no database of its own: each test opens one, so a test can close, reopen or swap files
// within its own scopes.
class DatabaseTest : public TempDirTest {
 protected:
  // Outside a block this reads committed rows through a reader; inside one, the thread that owns
  // the block also sees its own uncommitted rows. The table name is pasted into the SQL, so pass
  // only fixed names.
  std::int64_t count(Database& db, const std::string& table) {
    return db.fetchone("SELECT count(*) FROM " + table)->at(0).as_int();
  }
  // Goes through the writer: the row joins the calling thread's open block, or commits at once
  // when there is none. Paths are unique, so a repeated one throws IntegrityError.
  std::int64_t add_file(Database& db, const std::string& file_path) {
    return db.execute("INSERT INTO files (path, language, content_hash) VALUES (?, 'python', 'h')", {file_path})
        .lastrowid();
  }
};

TEST_F(DatabaseTest, NewFileHasLargePagesWalAndForeignKeysOnEveryConnection) {
  Database db(path("index.db"));
  // SQLite takes the page size and the auto-vacuum mode while a file is still empty; a file
  // already in WAL mode cannot change its page size, so both must be right at creation.
  EXPECT_EQ(db.fetchone("PRAGMA page_size")->at(0).as_int(), 16384);
  EXPECT_EQ(db.fetchone("PRAGMA auto_vacuum")->at(0).as_int(), 2);  // incremental
  EXPECT_EQ(db.fetchone("PRAGMA journal_mode")->at(0).as_text(), "wal");
  // fetchone reads through a reader connection, execute through the writer.
  EXPECT_EQ(db.fetchone("PRAGMA foreign_keys")->at(0).as_int(), 1);
  // SQLite keeps foreign_keys per connection and not in the file, so the reader's answer above
  // proves nothing about the writer.
  EXPECT_EQ(db.execute("PRAGMA foreign_keys").fetchone()->at(0).as_int(), 1);
  EXPECT_FALSE(db.shares_writer());
}

TEST_F(DatabaseTest, TemporaryFilesGoToThePrivateStateDirectoryNotTheSharedOne) {
  Database db(path("index.db"));
  const std::filesystem::path expected = sqlite_temporary_dir();
  ASSERT_NE(sqlite3_temp_directory, nullptr);
  EXPECT_EQ(std::string(sqlite3_temp_directory), expected.string());
  EXPECT_EQ(sqlite_temporary_dir_in_use(), expected);
  struct stat info {};
  ASSERT_EQ(::stat(expected.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions: access
  // for the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A temporary table kept in a file: SQLite opens (and at once unlinks) it in that directory.
  db.execute("PRAGMA temp_store=FILE");
  // A temporary table belongs to the connection that made it, so the inserts must also go through
  // execute, which uses the same writer.
  db.execute("CREATE TEMP TABLE spill (x BLOB)");
  // 200 blobs of 65536 bytes are 12.5 MiB, enough to push pages out of the cache and make SQLite
  // open its temporary file.
  for (int i = 0; i < 200; ++i) db.execute("INSERT INTO spill VALUES (zeroblob(65536))");
  bool found = false;
  // An unlinked file has no directory entry left, so it can be found only through the process's
  // open descriptors. The link text of such a file has a suffix after the old path, hence the
  // comparison by prefix.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    // A descriptor may close between the listing and the reading of its link; the error code lets
    // the loop pass over it instead of throwing.
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.rfind(expected.string() + "/", 0) == 0) found = true;
  }
  EXPECT_TRUE(found) << "no open temporary file under " << expected;
  db.execute("DROP TABLE spill");
}

TEST_F(DatabaseTest, TheStatementHookSeesEveryStatementOnEveryConnectionUntilCleared) {
  Database db(path("index.db"));
  std::vector<std::string> seen;
  // The text is copied into a string because the view need not outlive the call. The list has no
  // lock, which is enough here since the statements run on this one thread.
  db.set_statement_hook([&](std::string_view sql) { seen.emplace_back(sql); });
  add_file(db, "a.py");                       // the writer
  count(db, "files");                         // a reader
  db.transaction([&](Cursor& cursor) {        // a cursor of the writer's transaction
    return cursor.execute("SELECT count(*) FROM symbols").fetchone();
  });
  // The hook hears this once per parameter row, so two rows give two equal entries in the expected
  // list.
  db.executemany("UPDATE files SET language = ? WHERE path = 'a.py'", {{"go"}, {"ruby"}});
  // An empty function removes the hook; the count that follows must leave no entry.
  db.set_statement_hook({});
  count(db, "files");
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "INSERT INTO files (path, language, content_hash) VALUES (?, 'python', 'h')",
                      "SELECT count(*) FROM files", "SELECT count(*) FROM symbols",
                      "UPDATE files SET language = ? WHERE path = 'a.py'",
                      "UPDATE files SET language = ? WHERE path = 'a.py'"}));
}

TEST_F(DatabaseTest, TransactionCommitsAsOneWhileAnotherThreadReadsTheOldState) {
  Database db(path("index.db"));
  // The two latches fix the order: the writer writes, the main thread reads, and only then may the
  // writer's block end and commit.
  std::latch written(1), read_old(1);
  // Starts at -1 so that a read that never happened cannot pass for the expected 0.
  std::int64_t seen_during = -1;
  std::thread writer([&] {
    auto block = db.transaction();
    add_file(db, "a.py");
    block->cursor().execute("INSERT INTO files (path, language, content_hash) VALUES ('b.py', 'python', 'h')");
    // The writing thread sees its own writes.
    EXPECT_EQ(count(db, "files"), 2);
    written.count_down();
    read_old.wait();
  });
  written.wait();
  // The block is still open here. In WAL mode a reader goes on with the last committed state, so
  // this returns 0 without waiting for the writer.
  seen_during = count(db, "files");
  read_old.count_down();
  writer.join();
  EXPECT_EQ(seen_during, 0);
  EXPECT_EQ(count(db, "files"), 2);
}

TEST_F(DatabaseTest, TransactionRollsBackEverythingWhenAnErrorLeavesIt) {
  Database db(path("index.db"));
  EXPECT_THROW(
      {
        db.transaction([&](Cursor& cursor) {
          // One row goes through the database object and the next through the cursor; both must
          // belong to the same block and vanish together.
          add_file(db, "a.py");
          cursor.execute("INSERT INTO files (path, language, content_hash) VALUES ('b.py', 'python', 'h')");
          throw std::runtime_error("stop");
          // Never reached; it gives the lambda an int return type.
          return 0;
        });
      },
      std::runtime_error);
  EXPECT_EQ(count(db, "files"), 0);
  // The writer is free again for another thread.
  std::thread([&] { add_file(db, "c.py"); }).join();
  EXPECT_EQ(count(db, "files"), 1);
}

TEST_F(DatabaseTest, AnotherThreadsWriteWaitsForTheOpenTransactionAndStaysOutOfIt) {
  Database db(path("index.db"));
  std::latch started(1);
  // Declared outside the try block so it can be joined after the exception: destroying a thread
  // that is still joinable ends the process.
  std::thread other;
  try {
    auto block = db.transaction();
    add_file(db, "rolled_back.py");
    other = std::thread([&] {
      started.count_down();
      add_file(db, "other.py");  // autocommit, after the block ends
    });
    started.wait();
    // Unwinding destroys the block, which rolls back rolled_back.py and frees the writer for the
    // waiting thread.
    throw std::runtime_error("abandon the block");
  } catch (const std::runtime_error&) {
  }
  other.join();
  const auto rows = db.fetchall("SELECT path FROM files");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].as_text(), "other.py");
}

TEST_F(DatabaseTest, NestedBlockIsASavepointThatRollsBackAlone) {
  Database db(path("index.db"));
  {
    auto outer = db.transaction();
    add_file(db, "kept.py");
    try {
      auto inner = db.transaction();
      add_file(db, "dropped.py");
      throw std::runtime_error("inner fails");
    } catch (const std::runtime_error&) {
    }
    // Declared after the outer block, so it is destroyed first: the savepoint is released before
    // the outer block commits. Swapping the two would break the nesting.
    auto inner_ok = db.transaction();
    add_file(db, "also_kept.py");
  }
  EXPECT_EQ(count(db, "files"), 2);
  EXPECT_FALSE(db.fetchone("SELECT 1 FROM files WHERE path = 'dropped.py'").has_value());
}

TEST_F(DatabaseTest, TheBlockEndHookHearsEachBlockAfterItEndsWithItsDepth) {
  Database db(path("index.db"));
  std::vector<std::string> heard;
  // Each entry is the ended block's depth, its outcome and the depth that remains. The failed
  // inner block gives "2 dropped 1", the good one "2 kept 1" and their outer block "1 kept 0"; the
  // two failing outer blocks below give "1 dropped 0" each.
  db.set_block_end_hook([&](int depth, bool kept) {
    heard.push_back(std::to_string(depth) + (kept ? " kept " : " dropped ") + std::to_string(db.transaction_depth()));
  });
  {
    auto outer = db.transaction();
    EXPECT_EQ(db.transaction_depth(), 1);
    try {
      auto inner = db.transaction();
      EXPECT_EQ(db.transaction_depth(), 2);
      throw std::runtime_error("inner fails");
    } catch (const std::runtime_error&) {
    }
    auto inner_ok = db.transaction();
  }
  try {
    auto failing = db.transaction();
    add_file(db, "a.py");
    throw std::runtime_error("outer fails");
  } catch (const std::runtime_error&) {
  }
  // A COMMIT that fails is heard as a rollback: here a deferred foreign key stays broken.
  {
    Transaction broken(db);
    // Puts the foreign key check off until COMMIT, so the insert with the absent file 999 succeeds
    // and the commit is what fails. The setting ends with the transaction, so later blocks are not
    // affected.
    broken.cursor().execute("PRAGMA defer_foreign_keys = ON");
    broken.cursor().execute("INSERT INTO symbols (file_id, name, fqn, kind, start_line, end_line) VALUES (999, 'x', "
                            "'x', 'function', 1, 1)");
    EXPECT_THROW(broken.commit(), DatabaseError);
  }
  db.set_block_end_hook({});
  // Runs after the hook is cleared, so this successful block must not add a sixth entry.
  db.transaction([](Cursor&) { return 0; });
  EXPECT_EQ(db.transaction_depth(), 0);
  // Each block is heard while its thread still holds the outer one (depth after the end).
  EXPECT_EQ(heard, (std::vector<std::string>{"2 dropped 1", "2 kept 1", "1 kept 0", "1 dropped 0", "1 dropped 0"}));
  EXPECT_EQ(count(db, "files"), 0);
  EXPECT_EQ(count(db, "symbols"), 0);
}

TEST_F(DatabaseTest, ConstraintAndValueErrorsAreClearAndLoseNothing) {
  Database db(path("index.db"));
  add_file(db, "a.py");
  try {
    add_file(db, "a.py");
    FAIL() << "a repeated path was accepted";
  } catch (const IntegrityError& error) {
    EXPECT_NE(std::string(error.what()).find("UNIQUE constraint failed: files.path"), std::string::npos);
  }
  try {
    // SQLite itself would treat an unbound parameter as NULL and return a row; the wrapper
    // compares the counts and refuses instead.
    db.fetchone("SELECT ? + ?", {1});
    FAIL() << "a missing value was accepted";
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("takes 2 values, 1 given"), std::string::npos);
  }
  EXPECT_THROW(db.fetchone("SELECT * FROM no_such_table"), OperationalError);
  EXPECT_EQ(count(db, "files"), 1);
}

TEST_F(DatabaseTest, DeletingAFileRowRemovesItsSymbolsEdgesAndPendingReferences) {
  Repository repo(path("index.db"));
  auto& db = repo.db();
  const auto a = add_file(db, "a.py");
  const auto b = add_file(db, "b.py");
  auto symbol = [&](std::int64_t file, const std::string& fqn) {
    return db.execute("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (?, ?, 'function', ?, 1, 2)",
                      {file, fqn, fqn})
        .lastrowid();
  };
  const auto fa = symbol(a, "a.f");
  const auto fb = symbol(b, "b.g");
  // One edge in each direction, so the removal must work both where the deleted file's symbol is
  // the source and where it is the target.
  db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", {fb, fa});
  db.execute("INSERT INTO edges (source_id, target_id, kind) VALUES (?, ?, 'call')", {fa, fb});
  db.execute("INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES (?, ?, 'x', 3, 'call')",
             {a, fa});
  // A reference of b whose referring symbol stays, and one of b made by a's symbol.
  db.execute("INSERT INTO pending_references (file_id, source_symbol_id, target_name, line, kind) VALUES (?, ?, 'y', 3, 'call')",
             {b, fb});
  repo.symbols.delete_file(a);
  EXPECT_EQ(count(db, "symbols"), 1);
  EXPECT_EQ(count(db, "edges"), 0);
  EXPECT_EQ(count(db, "pending_references"), 1);
  const auto kept = db.fetchone("SELECT target_name, target_fqn, target_path, resolution FROM pending_references");
  EXPECT_EQ(kept->at(0).as_text(), "y");
  // These columns were left out of the insert, so NULL shows that deleting the other file did not
  // touch the surviving reference.
  EXPECT_TRUE(kept->at(1).is_null() && kept->at(2).is_null() && kept->at(3).is_null());
}

TEST_F(DatabaseTest, AFileThatIsNoIndexIsRefusedWithItsPathAndLeftAlone) {
  const std::string text = "these are notes, not an index\n";
  {
    std::ofstream out(path("notes.db"), std::ios::binary);
    // An SQLite file starts with a fixed header; a first page full of 'x' lacks it, which leads to
    // the "not a database" error.
    out << std::string(4096, 'x') << text;
  }
  try {
    Database db(path("notes.db"));
    FAIL() << "a text file was opened as an index";
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("cannot open the index " + path("notes.db").string() + ": "),
              std::string::npos);
    EXPECT_NE(std::string(error.what()).find("not a database"), std::string::npos) << error.what();
  }
  // Read back in binary mode, as it was written, so the comparison covers the exact bytes and
  // shows that the failed open changed nothing.
  std::ifstream in(path("notes.db"), std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, std::string(4096, 'x') + text);
}

TEST_F(DatabaseTest, HaltedStatementsEndOnEveryConnectionAndResumeLosesNothing) {
  Database db(path("index.db"));
  add_file(db, "kept.py");
  // Minutes of work unless something ends it.
  const std::string endless =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 4000000000) SELECT count(*) FROM n";
  // True only for a database error with SQLite's interrupt code. A normal end or another database
  // error gives false, and exceptions of other types pass through.
  const auto interrupted = [](const std::function<void()>& run) {
    try {
      run();
    } catch (const DatabaseError& error) {
      return error.code() == SQLITE_INTERRUPT;
    }
    return false;
  };

  // A reader's statement that runs when the halt comes ends.
  std::latch running(1);
  db.set_statement_hook([&](std::string_view sql) {
    if (sql.starts_with("WITH RECURSIVE")) running.count_down();
  });
  bool reader_interrupted = false;
  std::thread reader([&] { reader_interrupted = interrupted([&] { db.fetchall(endless); }); });
  running.wait();
  // The halt is a lasting state, not a single signal: it ends the running statement and also those
  // started later, until resume_statements. So it does not matter how far the reader has got after
  // the hook fired.
  db.halt_statements();
  reader.join();
  // The latch is already at zero and must not be counted down again, so the hook has to go before
  // the next endless SELECT runs.
  db.set_statement_hook({});
  EXPECT_TRUE(reader_interrupted);

  // While halted: a write inside a transaction ends and the block rolls back, and a read
  // snapshot's statement ends as well.
  EXPECT_TRUE(interrupted([&] {
    db.transaction([&](Cursor& cursor) {
      add_file(db, "lost.py");
      // The substr keeps the endless query up to the end of its WITH clause and replaces the final
      // count with "SELECT i FROM n", so the insert would add p1.py, p2.py and so on until it is
      // ended.
      cursor.execute("INSERT INTO files (path, language, content_hash) SELECT 'p' || i || '.py', 'python', 'h' FROM (" +
                     endless.substr(0, endless.find(" SELECT count(*)")) + " SELECT i FROM n)");
      return 0;
    });
  }));
  EXPECT_TRUE(interrupted([&] {
    ReadSnapshot snapshot(db);
    const ReadSnapshot::Use use(snapshot);
    db.fetchall(endless);
  }));
  EXPECT_TRUE(db.statements_halted());

  db.resume_statements();
  // One joined string covers every row: lost.py or any of the generated paths would show up here
  // beside kept.py.
  EXPECT_EQ(db.fetchone("SELECT group_concat(path) FROM files")->at(0).as_text(), "kept.py");
  add_file(db, "after.py");
  EXPECT_EQ(count(db, "files"), 2);
  EXPECT_EQ(db.fetchone("PRAGMA integrity_check")->at(0).as_text(), "ok");
}

// Minutes of work unless something ends it.
constexpr std::string_view ENDLESS =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 4000000000) SELECT count(*) FROM n";

// Used inside threads as well, where an exception of another type would escape the thread and end
// the process.
bool interrupted(const std::function<void()>& run) {
  try {
    run();
  } catch (const DatabaseError& error) {
    return error.code() == SQLITE_INTERRUPT;
  }
  return false;
}

TEST_F(DatabaseTest, LongReadsOnEveryOtherReaderLeaveOneForAShortRead) {
  Database db(path("index.db"));
  add_file(db, "kept.py");
  // Atomic because the hook is called from several reading threads at once.
  std::atomic<int> started{0};
  db.set_statement_hook([&](std::string_view sql) {
    if (sql.starts_with("WITH RECURSIVE")) started.fetch_add(1);
  });
  // As many long reads as there are readers: the last one runs on the kept reader only for
  // a while, then waits for another.
  std::vector<std::thread> long_reads;
  std::atomic<int> ended{0};
  for (std::size_t i = 0; i < Database::MAX_READERS; ++i) {
    long_reads.emplace_back([&] {
      if (interrupted([&] { db.fetchall(ENDLESS); })) ended.fetch_add(1);
    });
  }
  while (started.load() < static_cast<int>(Database::MAX_READERS)) std::this_thread::yield();
  // No halt has come yet, so the long reads are still going; this returns only if a reader becomes
  // free for it.
  EXPECT_EQ(db.fetchone("SELECT path FROM files")->at(0).as_text(), "kept.py");
  db.halt_statements();
  // Join before clearing the hook and resuming: a resume that came first could let a long read run
  // on for minutes.
  for (auto& thread : long_reads) thread.join();
  db.set_statement_hook({});
  db.resume_statements();
  EXPECT_EQ(ended.load(), static_cast<int>(Database::MAX_READERS));
  EXPECT_EQ(count(db, "files"), 1);
}

TEST_F(DatabaseTest, AReadPastItsCallsLimitEndsAndFreesItsReaderWhileWritesAndPassesRunOn) {
  Database db(path("index.db"));
  add_file(db, "kept.py");
  // One cut read per reader: if a cut read failed to give its reader back, the later rounds and
  // the parallel reads below would run out of them.
  for (std::size_t i = 0; i < Database::MAX_READERS; ++i) {
    StatementLimitScope limit(std::chrono::milliseconds(20));
    EXPECT_TRUE(interrupted([&] { db.fetchall(ENDLESS); }));
    EXPECT_TRUE(limit.reached());
    // The writer is not the call's to cut, nor work that clears the limit.
    add_file(db, "written_" + std::to_string(i) + ".py");
    // Lifts the limit, already reached, for the rest of this round. The 200000-row count below
    // would otherwise be cut like the endless one.
    const NoStatementLimit unlimited;
    EXPECT_EQ(db.fetchone("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 200000) SELECT "
                          "count(*) FROM n")->at(0).as_int(),
              200000);
  }
  // Every reader came back.
  std::vector<std::thread> reads;
  std::atomic<int> answered{0};
  for (std::size_t i = 0; i < Database::MAX_READERS; ++i) {
    // 5 is kept.py plus one written file per round, so it rests on MAX_READERS being 4; a change
    // of that constant must change this number and the last check too.
    reads.emplace_back([&] { answered.fetch_add(count(db, "files") == 5 ? 1 : 0); });
  }
  for (auto& thread : reads) thread.join();
  EXPECT_EQ(answered.load(), static_cast<int>(Database::MAX_READERS));
  // A limit whose scope ended binds no longer.
  { StatementLimitScope limit(std::chrono::milliseconds(0)); }
  EXPECT_EQ(count(db, "files"), 5);
}

TEST_F(DatabaseTest, CursorReportsRowCountsAndLastRowId) {
  Database db(path("index.db"));
  auto inserted = db.execute("INSERT INTO components (name, layer, path_pattern) VALUES ('c', 'core', 'src/%')");
  EXPECT_EQ(inserted.rowcount(), 1);
  EXPECT_GT(inserted.lastrowid(), 0);
  // The name and layer repeat while the path pattern differs, and the row is still skipped as a
  // duplicate, so no change is counted.
  EXPECT_EQ(db.execute("INSERT OR IGNORE INTO components (name, layer, path_pattern) VALUES ('c', 'core', 'x')").rowcount(), 0);
  // A SELECT changes no rows, which is reported as -1 and so stays distinct from a write that
  // changed 0.
  EXPECT_EQ(db.execute("SELECT 1").rowcount(), -1);
  EXPECT_EQ(db.fetchall("SELECT name FROM components").size(), 1u);
  // The cursor of a statement run outside a block holds its result, not the writer.
  EXPECT_THROW(inserted.execute("DELETE FROM components"), DatabaseError);
  EXPECT_EQ(db.fetchall("SELECT name FROM components").size(), 1u);
}

TEST_F(DatabaseTest, IndexGenerationChangesWhenTheFileIsReplaced) {
  // The lambda runs at once and closes its database on return, so only the value is kept and no
  // connection holds the file during the swap.
  const auto before = [&] {
    Database db(path("index.db"));
    return db.index_generation();
  }();
  {
    Database same(path("index.db"));
    EXPECT_EQ(same.index_generation(), before);
  }
  {
    Database staging(path("staging.db"));
  }
  // The side files belong to the old database and must not be left beside the new one, where
  // SQLite could take them for its own. Closing the last connection may already have removed them;
  // remove then returns false without throwing.
  std::filesystem::remove(path("index.db-wal"));
  std::filesystem::remove(path("index.db-shm"));
  std::filesystem::rename(path("staging.db"), path("index.db"));
  Database swapped(path("index.db"));
  EXPECT_NE(swapped.index_generation(), before);
}

}  // namespace
}  // namespace vantel_zorvane::storage
