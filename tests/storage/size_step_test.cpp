/*
 * Tests the conversion of old index files: vectors go from float32 to float16 and the file is
 * rewritten with larger pages and a write-ahead log. One test opens a hand-made 3.0.0 file and
 * follows the whole path, and the others call single parts of it: converted, convert_vectors,
 * rewrite_file, restore_wal, rewrite_pages and optimize_text_index. Some outcomes, such as which
 * rows were dropped, are checked through log messages, so the fixture collects the records in a
 * list. The last test checks the float32 conversion on its own, without a database.
 */
#include "vantel_zorvane/storage/database/size_step.h"

#include <cstring>

#include "test_support.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/database/vector_codec.h"

namespace vantel_zorvane::storage {
namespace {

using testing::RawFile;
using testing::TempDirTest;

// Copies the values in the machine's own byte order, 4 bytes each, so four floats give a 16-byte
// blob.
std::string float32_bytes(const std::vector<float>& values) {
  std::string out(values.size() * 4, '\0');
  std::memcpy(out.data(), values.data(), out.size());
  return out;
}

class SizeStepTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The sink may be called from whichever thread logs, so it takes the same mutex that
    // messages() holds while reading.
    logging::set_log_sink([this](const logging::LogRecord& record) {
      std::lock_guard lock(mutex_);
      logged_.push_back(record);
    });
    // At the default the fixture restores, warning, the info messages that some tests compare
    // would not be expected to arrive.
    logging::set_log_level(logging::LogLevel::info);
  }
  void TearDown() override {
    // The sink holds a pointer to this fixture, so it has to be removed before the fixture is
    // destroyed.
    logging::set_log_sink({});
    logging::set_log_level(logging::LogLevel::warning);
    TempDirTest::TearDown();
  }
  std::vector<std::string> messages(logging::LogLevel level) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& record : logged_) {
      if (record.level == level) out.push_back(record.message);
    }
    return out;
  }

  // An index as schema 3.0.0 left it: 4 KiB pages, a rollback journal, float32 vectors.
  void make_old_index(const std::filesystem::path& file) {
    RawFile raw(file);
    // The page size takes effect when the database is first written, so it must be set before the
    // first CREATE TABLE.
    raw.exec("PRAGMA page_size=4096");
    raw.exec("PRAGMA journal_mode=DELETE");
    raw.exec("CREATE TABLE files (id INTEGER PRIMARY KEY AUTOINCREMENT, path TEXT NOT NULL UNIQUE, language TEXT NOT NULL, "
             "content_hash TEXT NOT NULL, file_mtime REAL, component_id INTEGER, indexed_at TEXT NOT NULL DEFAULT "
             "(datetime('now')), is_test INTEGER NOT NULL DEFAULT 0, text_on_disk INTEGER NOT NULL DEFAULT 0)");
    raw.exec("CREATE TABLE symbol_embeddings (symbol_id INTEGER PRIMARY KEY, model TEXT NOT NULL, embedding BLOB NOT NULL, "
             "text_hash TEXT)");
    raw.exec("CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT NOT NULL, content TEXT NOT NULL, "
             "created_at TEXT NOT NULL DEFAULT (datetime('now')), embedding BLOB, embedding_model TEXT, embedding_version TEXT)");
    raw.exec("CREATE TABLE schema_info (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    raw.exec("INSERT INTO schema_info VALUES ('version', '3.0.0')");
    raw.exec("CREATE TABLE filler (text TEXT)");
    // Adds 300 rows of 500 digits, about 150,000 bytes, so the rewrite has many 4 KiB pages to
    // move.
    raw.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
             "INSERT INTO filler SELECT printf('%0500d', i) FROM n");
    // Row 1 can be converted: its four values are exact in float16. Row 2 has 10 bytes, not a
    // multiple of 4, and row 3 holds 1e6, beyond the float16 maximum of 65504.
    raw.insert_blob("INSERT INTO symbol_embeddings (symbol_id, model, embedding) VALUES (1, 'm', ?)",
                    float32_bytes({0.5f, -0.25f, 3.0f, 1024.0f}));
    raw.insert_blob("INSERT INTO symbol_embeddings (symbol_id, model, embedding) VALUES (2, 'm', ?)", std::string(10, 'x'));
    raw.insert_blob("INSERT INTO symbol_embeddings (symbol_id, model, embedding) VALUES (3, 'm', ?)",
                    float32_bytes({1e6f}));
    raw.insert_blob("INSERT INTO memories (topic, content, embedding, embedding_model, embedding_version) "
                    "VALUES ('t', 'c', ?, 'm', '1')",
                    std::string(6, 'y'));
  }

  std::mutex mutex_;
  std::vector<logging::LogRecord> logged_;
};

TEST_F(SizeStepTest, OldFormatFileIsConvertedOnOpen) {
  make_old_index(path("index.db"));
  Database db(path("index.db"));
  EXPECT_EQ(db.fetchone("PRAGMA page_size")->at(0).as_int(), PAGE_SIZE);
  EXPECT_EQ(db.fetchone("PRAGMA journal_mode")->at(0).as_text(), "wal");
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = ?", {VECTOR_FORMAT_KEY})->at(0).as_text(),
            VECTOR_FORMAT);
  EXPECT_EQ(db.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);
  const auto rows = db.fetchall("SELECT symbol_id, embedding FROM symbol_embeddings ORDER BY symbol_id");
  ASSERT_EQ(rows.size(), 1u);  // the 10-byte and the out-of-range vectors are dropped
  EXPECT_EQ(decode_vector(rows[0][1].as_text()), (std::vector<float>{0.5f, -0.25f, 3.0f, 1024.0f}));
  // A memory keeps its row and loses its vector, model and version.
  const auto memory = db.fetchone("SELECT topic, embedding, embedding_model, embedding_version FROM memories");
  EXPECT_EQ(memory->at(0).as_text(), "t");
  EXPECT_TRUE(memory->at(1).is_null() && memory->at(2).is_null() && memory->at(3).is_null());
  const auto warnings = messages(logging::LogLevel::warning);
  // One warning for each table that lost vectors: symbol_embeddings and memories. The text quotes
  // a single reason for both rows, that of row 2, the first to fail.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0],
            "Schema 3.1.0: 2 vector(s) of symbol_embeddings cannot be converted (rows 2, 3; a vector of 10 bytes is not "
            "whole float32 values): they are dropped and made again");
  const auto infos = messages(logging::LogLevel::info);
  ASSERT_GE(infos.size(), 2u);
  EXPECT_EQ(infos[0], "Schema 3.1.0: 1 vectors stored as float16, 0 large data files keep their text on disk");
  // rfind with position 0 finds the text just at the start, so this tests the prefix and leaves
  // the size after the rewrite open.
  EXPECT_EQ(infos[1].rfind("Rewrote " + path("index.db").string() + " with 16384-byte pages (0 -> ", 0), 0u)
      << infos[1];
  // A second open converts nothing again.
  std::string first = testing::dump(db);
  Database again(path("index.db"));
  EXPECT_EQ(testing::dump(again), first);
}

// Rows 1 to 11 have 3 bytes each and fail; row 12 is the one good vector. Eleven failures are one
// more than the message lists, so it ends in an ellipsis.
TEST_F(SizeStepTest, ConvertedBatchListsTenRowsThenEllipsis) {
  std::vector<std::pair<std::int64_t, std::string>> rows;
  for (int i = 1; i <= 11; ++i) rows.emplace_back(i, std::string(3, 'z'));
  rows.emplace_back(12, float32_bytes({1.0f}));
  const auto result = detail::converted("wiki_chunks", rows);
  EXPECT_EQ(result.dropped.size(), 11u);
  ASSERT_EQ(result.stored.size(), 1u);
  EXPECT_EQ(result.stored[0].second, 12);
  // Without row 1 exactly ten failures remain, 2 to 11. All are listed and no ellipsis follows,
  // which pins the limit from the other side.
  rows.erase(rows.begin());
  detail::converted("wiki_chunks", rows);
  const auto warnings = messages(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("11 vector(s) of wiki_chunks cannot be converted (rows 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, ...; "),
            std::string::npos);
  EXPECT_NE(warnings[1].find("(rows 2, 3, 4, 5, 6, 7, 8, 9, 10, 11; "), std::string::npos);
}

TEST_F(SizeStepTest, ConvertVectorsWalksBatchesPastAFullOne) {
  Database db(path("index.db"));
  // A new file already records its vector format, and with that row present convert_vectors does
  // nothing and returns 0, as the second call below shows.
  db.execute("DELETE FROM schema_info WHERE key = ?", {VECTOR_FORMAT_KEY});
  db.execute("INSERT INTO files (path, language, content_hash) VALUES ('a.py', 'python', 'h')");
  db.transaction([&](Cursor& cursor) {
    std::vector<Params> symbols, vectors;
    for (int i = 1; i <= 2001; ++i) {
      symbols.push_back({"f" + std::to_string(i)});
      // Float16 holds every whole number up to 2048 exactly, so 2001 can be compared for equality
      // after the conversion.
      vectors.push_back({i, Blob{float32_bytes({static_cast<float>(i)})}});
    }
    cursor.executemany("INSERT INTO symbols (file_id, name, kind, fqn, start_line, end_line) VALUES (1, 'f', 'function', ?, 1, 1)",
                       symbols);
    cursor.executemany("INSERT INTO symbol_embeddings (symbol_id, model_name, embedding) VALUES (?, 'm', ?)", vectors);
    EXPECT_EQ(convert_vectors(cursor), 2001);
    EXPECT_EQ(convert_vectors(cursor), 0);  // recorded now
    return 0;
  });
  // Checks the last row, which a walk that stopped after a full batch would have left as float32.
  EXPECT_EQ(decode_vector(db.fetchone("SELECT embedding FROM symbol_embeddings WHERE symbol_id = 2001")->at(0).as_text()),
            std::vector<float>{2001.0f});
}

// A format that is neither missing nor the current one must stop the conversion, since reading
// int8 bytes as float32 would turn them into meaningless numbers.
TEST_F(SizeStepTest, ARecordedFormatOtherThanFloat16IsRefused) {
  Database db(path("index.db"));
  db.execute("UPDATE schema_info SET value = 'int8' WHERE key = ?", {VECTOR_FORMAT_KEY});
  db.transaction([&](Cursor& cursor) {
    try {
      convert_vectors(cursor);
      ADD_FAILURE() << "an unknown format was accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "the index records vector format 'int8', not float32");
    }
    return 0;
  });
}

TEST_F(SizeStepTest, RewriteRefusedWhileAnotherConnectionHoldsTheFile) {
  Database db(path("index.db"));
  db.fetchone("SELECT count(*) FROM files");  // a reader connection stays open
  Connection other(path("index.db"), false);
  EXPECT_THROW(rewrite_file(other), OperationalError);
  // The refusal must leave the file as it was: still in WAL mode and with its page size unchanged.
  EXPECT_EQ(db.fetchone("PRAGMA journal_mode")->at(0).as_text(), "wal");
  EXPECT_EQ(db.fetchone("PRAGMA page_size")->at(0).as_int(), PAGE_SIZE);
}

TEST_F(SizeStepTest, RestoreWalGivesUpAfterThreeTriesWithTheLastFailure) {
  {
    RawFile raw(path("old.db"));
    raw.exec("PRAGMA journal_mode=DELETE");
    raw.exec("CREATE TABLE t (x)");
  }
  RawFile reader(path("old.db"));
  reader.exec("BEGIN");
  reader.exec("SELECT * FROM t");  // a read lock that keeps the journal mode from changing
  Connection connection(path("old.db"), false);
  // Without a wait each try fails at once, so the three tries do not slow the test down.
  sqlite3_busy_timeout(connection.handle(), 0);
  try {
    restore_wal(connection, true);
    FAIL() << "WAL was restored under another connection's lock";
  } catch (const WalNotRestored& error) {
    // The true passed to restore_wal comes back in the exception, so a caller can tell that the
    // file had been rewritten before WAL failed.
    EXPECT_TRUE(error.rewritten());
    EXPECT_EQ(std::string(error.what()).rfind("the journal stays in rollback mode: ", 0), 0u) << error.what();
  }
  reader.exec("COMMIT");
  // The same call on the same connection succeeds once the read lock is gone, so a failed attempt
  // leaves the connection usable.
  restore_wal(connection, true);
  EXPECT_EQ(connection.execute("PRAGMA journal_mode").fetchone()->at(0).as_text(), "wal");
}

// When a reason is passed the pages stay at 4096 bytes and one warning carries that reason; the
// rewrite is left for a later opening.
TEST_F(SizeStepTest, RewritePagesWithAReasonOnlyWarns) {
  make_old_index(path("old.db"));
  Connection connection(path("old.db"), false);
  rewrite_pages(connection, path("old.db"), std::string("too little free disk"));
  EXPECT_EQ(connection.execute("PRAGMA page_size").fetchone()->at(0).as_int(), 4096);
  const auto warnings = messages(logging::LogLevel::warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], path("old.db").string() + " keeps its 4096-byte pages until the next open: too little free disk");
}

TEST_F(SizeStepTest, OptimizeTextIndexNeedsTheTextTable) {
  RawFile raw(path("bare.db"));
  raw.exec("CREATE TABLE t (x)");
  Connection connection(path("bare.db"), false);
  // A file without the text table is a plain false and not an error.
  EXPECT_FALSE(optimize_text_index(connection));
  Database db(path("index.db"));
  EXPECT_TRUE(db.fetchone("SELECT 1 FROM sqlite_master WHERE name = 'code_chunks'"));
}

TEST(VectorCodecTest, Float32ToStoredRoundsAndRefuses) {
  // These values lie at the edges of float16 and must come back unchanged: 65504 is its largest
  // finite value and 6.1035156e-05, 2^-14, its smallest normal one.
  EXPECT_EQ(decode_vector(float32_to_stored(float32_bytes({1.0f, -65504.0f, 0.0f, 6.1035156e-05f}))),
            (std::vector<float>{1.0f, -65504.0f, 0.0f, 6.1035156e-05f}));
  // 1 + 2^-11 is halfway between two halves: ties go to even (1.0).
  EXPECT_EQ(decode_vector(float32_to_stored(float32_bytes({1.00048828125f}))), std::vector<float>{1.0f});
  // Five bytes are not whole float32 values, and 70000 would become infinity in float16. Both are
  // refused with an exception instead of being stored altered.
  EXPECT_THROW(float32_to_stored(std::string(5, 'a')), VectorFormatError);
  EXPECT_THROW(float32_to_stored(float32_bytes({70000.0f})), VectorFormatError);
}

}  // namespace
}  // namespace vantel_zorvane::storage
