// The hand-off of a staged text index: only what the index committed reaches it (a block
// or savepoint rolled back hands nothing), the copy makes a sound text index the writer
// reads at once, and a text written beside the staging is kept while the files whose text
// the staging held are marked to be stored again.
#include <gtest/gtest.h>

#include "test_support.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/database/migrations.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/search/code_text_staging.h"

namespace vantel_zorvane::storage {
namespace {

using testing::TempDirTest;

class CodeTextStagingTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    repository_ = std::make_unique<Repository>(path("index.db"));
    for (const char* file : {"a.py", "b.py", "c.py", "d.py"}) {
      db().execute("INSERT INTO files (path, language, content_hash) VALUES (?, 'python', 'h')", {file});
    }
  }
  void TearDown() override {
    repository_.reset();
    TempDirTest::TearDown();
  }
  Database& db() { return repository_->db(); }
  std::int64_t id(const std::string& file) {
    return db().fetchone("SELECT id FROM files WHERE path = ?", {file})->at(0).as_int();
  }
  void store(const std::string& file, const std::string& text) {
    repository_->chunks.replace_code_chunks(id(file), text, "python");
  }
  // "path:first line:text" of every chunk, by row id, read through the writer.
  std::vector<std::string> chunks() {
    std::vector<std::string> out;
    for (const auto& row : db().execute("SELECT (SELECT path FROM files WHERE id = c.rowid / " +
                                        std::to_string(CODE_CHUNK_STRIDE) +
                                        ") || ':' || start_line || ':' || text FROM code_chunks c ORDER BY rowid")
                               .fetchall()) {
      out.push_back(row.at(0).as_text());
    }
    return out;
  }
  std::string hash(const std::string& file) {
    return db().fetchone("SELECT content_hash FROM files WHERE path = ?", {file})->at(0).as_text();
  }

  std::unique_ptr<Repository> repository_;
};

TEST_F(CodeTextStagingTest, OnlyCommittedTextReachesTheIndex) {
  ASSERT_TRUE(can_stage_text(db()));
  // The writer's text index is read once before, so a stale cache would show.
  EXPECT_TRUE(chunks().empty());
  CodeTextStaging staging(db(), repository_->chunks);
  {
    Transaction outer(db());
    store("a.py", "kept = 1\n");
    try {
      Transaction inner(db());
      store("b.py", "dropped = 1\n");
      throw std::runtime_error("the file fails");
    } catch (const std::runtime_error&) {
    }
    {
      Transaction inner(db());
      store("c.py", "released = 1\n");
    }
  }
  try {
    Transaction failing(db());
    store("d.py", "rolled back = 1\n");
    throw std::runtime_error("the batch fails");
  } catch (const std::runtime_error&) {
  }
  // Nothing is in the index before the copy.
  EXPECT_TRUE(chunks().empty());
  EXPECT_EQ(db().fetchone("SELECT count(*) FROM schema_info WHERE key = ?", {STAGING_MARKER_KEY})->at(0).as_int(), 1);
  EXPECT_TRUE(staging.finish());
  EXPECT_EQ(chunks(), (std::vector<std::string>{"a.py:1:kept = 1", "c.py:1:released = 1"}));
  EXPECT_NO_THROW(db().execute("INSERT INTO code_chunks (code_chunks) VALUES ('integrity-check')"));
  EXPECT_EQ(db().fetchone("SELECT count(*) FROM schema_info WHERE key = ?", {STAGING_MARKER_KEY})->at(0).as_int(), 0);
  EXPECT_FALSE(std::filesystem::exists(path("index.db").string() + std::string(STAGING_FILE_SUFFIX)));
  // The writer takes the copied index as its own: a file's chunks replaced, a search finds them.
  store("a.py", "again = 2\n");
  EXPECT_EQ(chunks(), (std::vector<std::string>{"a.py:1:again = 2", "c.py:1:released = 1"}));
  EXPECT_EQ(db().fetchone("SELECT count(*) FROM code_chunks WHERE text LIKE '%released%'")->at(0).as_int(), 1);
  EXPECT_NO_THROW(db().execute("INSERT INTO code_chunks (code_chunks) VALUES ('integrity-check')"));
}

TEST_F(CodeTextStagingTest, ATextWrittenBesideTheStagingIsKeptAndTheStagedFilesStoredAgain) {
  CodeTextStaging staging(db(), repository_->chunks);
  {
    Transaction block(db());
    store("a.py", "staged = 1\n");
  }
  staging.end_input();
  {
    Transaction block(db());
    store("b.py", "direct = 1\n");
  }
  EXPECT_FALSE(staging.finish());
  EXPECT_EQ(chunks(), (std::vector<std::string>{"b.py:1:direct = 1"}));
  // a.py lost its text (as c.py and d.py, never stored), so it is parsed again; b.py keeps its row.
  EXPECT_EQ(hash("a.py"), REINDEX_SENTINEL_HASH);
  EXPECT_EQ(hash("b.py"), "h");
  EXPECT_EQ(db().fetchone("SELECT count(*) FROM schema_info WHERE key = ?", {STAGING_MARKER_KEY})->at(0).as_int(), 0);
  EXPECT_FALSE(can_stage_text(db()));
}

}  // namespace
}  // namespace vantel_zorvane::storage
