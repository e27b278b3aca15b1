// A first index whose text index is built beside it on a thread of its own: the index
// equals one built with the text written on the store thread (whole dumps, the answers of
// text searches, FTS5's own integrity check), a file that fails in a staged batch leaves
// no chunk, and a pass that ends before the copy or a staging that fails loses nothing:
// the next pass brings the index to what a rebuild makes, and the pass after does nothing.
#include <gtest/gtest.h>

#include "support/indexer_fixture.h"
#include "support/corpus.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/search/code_search.h"
#include "vantel_zorvane/storage/search/code_text_staging.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {

using storage::detail::StagingFault;

// Sets a staging fault for one scope.
class StagingFaultScope {
 public:
  explicit StagingFaultScope(StagingFault fault) { storage::detail::set_staging_fault(fault); }
  ~StagingFaultScope() { storage::detail::set_staging_fault(StagingFault::none); }
  StagingFaultScope(const StagingFaultScope&) = delete;
  StagingFaultScope& operator=(const StagingFaultScope&) = delete;
};

// Searches as the tools ask them, each answer compared whole.
const std::vector<storage::CodeSearch> STAGED_SEARCHES = {
    {.query = "import", .limit = 500},
    {.query = "ERROR", .case_sensitive = false, .limit = 500},
    {.query = "def\\s+_\\w+\\(self", .is_regex = true, .limit = 500},
    {.query = "zero byte", .limit = 50},
    {.query = "value_42", .context_lines = 0, .limit = 20},
};

class TextStaging : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    fs::create_directories(root_ / "py");
    for (const char* package : {"json", "email", "logging"}) {
      if (!test_support::copy_tree(test_support::PYTHON_LIBRARY / package, root_ / "py" / package)) {
        GTEST_SKIP() << "python3's library is not on this machine";
      }
    }
    // Enough small files of our own for a large pass, and the texts a chunk row treats apart.
    for (int i = 0; i < 120; ++i) {
      write("gen/mod_" + std::to_string(i) + ".py",
            "from gen.mod_" + std::to_string((i + 1) % 120) + " import f_" + std::to_string((i + 1) % 120) +
                "\n\n\ndef f_" + std::to_string(i) + "():\n    value_" + std::to_string(i) + " = " +
                std::to_string(i) + "\n    return f_" + std::to_string((i + 1) % 120) + "\n");
    }
    std::string long_file;
    for (int i = 0; i < 300; ++i) long_file += "line_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    write("gen/long.py", long_file);
    write("gen/empty.py", "");
    write("gen/crlf.py", "def crlf():\r\n    return 1\r\n");
    write("gen/nul.py", std::string("text = 'a zero byte \0 here'\n", 29));
    std::string data = "{\n";
    for (int i = 0; i < 3000; ++i) data += "  \"key_" + std::to_string(i) + "\": " + std::to_string(i) + ",\n";
    data += "  \"end\": 0\n}\n";
    write("gen/large.json", data);
    write("gen/small.json", "{\"a\": 1}\n");
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "corpus"});
  }

  PassSummary pass_with(bool stage_text) {
    PassOptions options;
    options.parse_threads = 4;
    options.stage_text = stage_text;
    return indexer_->run_pass(options);
  }
  // The index of the same tree built with the text written on the store thread, in a file
  // of its own; `prepare` runs on its database first.
  std::vector<std::string> unstaged_dump(const std::function<void(storage::Database&)>& prepare = {}) {
    const auto path = dir_.path() / "unstaged" / "index.db";
    fs::create_directories(path.parent_path());
    storage::Repository other(path);
    if (prepare) prepare(other.db());
    Indexer indexer(root_, other, std::make_shared<parsing::ExtractionEngine>());
    PassOptions options;
    options.parse_threads = 4;
    options.stage_text = false;
    const auto summary = indexer.run_pass(options);
    EXPECT_EQ(summary.text_seconds, 0.0);
    searches_unstaged_ = search_answers(other);
    return test_support::index_dump(other.db());
  }
  static std::vector<std::string> search_answers(storage::Repository& repository) {
    std::vector<std::string> answers;
    for (const auto& search : STAGED_SEARCHES) answers.push_back(repository.chunks.search_code(search).dump());
    return answers;
  }
  bool marker() { return scalar("SELECT count(*) FROM schema_info WHERE key = ?", {storage::STAGING_MARKER_KEY}) != "0"; }
  bool scratch_left() {
    return fs::exists(index_db_path(root_).string() + std::string(storage::STAGING_FILE_SUFFIX));
  }
  void expect_text_index_sound() {
    EXPECT_NO_THROW(repository_->db().execute("INSERT INTO code_chunks (code_chunks) VALUES ('integrity-check')"));
    expect_sound();
  }
  // The next pass changes nothing.
  void expect_next_pass_idle() {
    const auto before = test_support::index_dump(repository_->db());
    const auto again = pass();
    EXPECT_EQ(again.files_parsed, 0);
    EXPECT_EQ(test_support::dump_difference(before, test_support::index_dump(repository_->db())), "");
  }

  std::vector<std::string> searches_unstaged_;
};

TEST_F(TextStaging, AStagedFirstIndexEqualsOneWrittenOnTheStoreThread) {
  const auto expected = unstaged_dump();
  const auto summary = pass_with(true);
  EXPECT_EQ(summary.files_failed, 0);
  EXPECT_GT(summary.text_seconds, 0.0);
  EXPECT_EQ(test_support::dump_difference(expected, test_support::index_dump(repository_->db())), "");
  EXPECT_EQ(search_answers(*repository_), searches_unstaged_);
  // The searches find what they look for in the chunks, not on disk.
  const auto answer = repository_->chunks.search_code(STAGED_SEARCHES[4]);
  EXPECT_EQ(answer["total_count"], 1) << answer.dump();
  EXPECT_FALSE(answer.contains("note")) << answer.dump();
  EXPECT_EQ(scalar("SELECT text_on_disk FROM files WHERE path = 'gen/large.json'"), "1");
  EXPECT_FALSE(marker());
  EXPECT_FALSE(scratch_left());
  expect_text_index_sound();
  // The copied index takes later writes as its own.
  write("gen/mod_0.py", "def f_0():\n    return 'value_42 again'\n");
  pass();
  EXPECT_EQ(repository_->chunks.search_code(STAGED_SEARCHES[4])["total_count"], 2);
  expect_text_index_sound();
}

// A file refused while its batch is stored (its symbols), or when the batch writes the
// texts (its files row), leaves no row and no chunk; the others keep theirs.
TEST_F(TextStaging, AFileThatFailsInAStagedBatchLeavesNoChunk) {
  for (const std::string trigger :
       {"CREATE TRIGGER refuse BEFORE INSERT ON symbols WHEN NEW.name = 'f_7' BEGIN SELECT RAISE(ABORT, 'refused'); END",
        "CREATE TRIGGER refuse BEFORE UPDATE OF text_on_disk ON files WHEN NEW.path = 'gen/mod_7.py' BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END"}) {
    SCOPED_TRACE(trigger);
    clear();
    fs::remove_all(dir_.path() / "unstaged");
    const auto expected = unstaged_dump([&](storage::Database& db) { db.execute(trigger); });
    repository_->db().execute(trigger);
    const auto summary = pass_with(true);
    EXPECT_EQ(summary.files_failed, 1);
    EXPECT_GT(summary.text_seconds, 0.0);
    EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path = 'gen/mod_7.py'"), "0");
    EXPECT_EQ(scalar("SELECT count(*) FROM code_chunks WHERE rowid / " + std::to_string(storage::CODE_CHUNK_STRIDE) +
                     " NOT IN (SELECT id FROM files)"),
              "0");
    EXPECT_EQ(test_support::dump_difference(expected, test_support::index_dump(repository_->db())), "");
    expect_text_index_sound();
  }
}

TEST_F(TextStaging, AnIndexLeftBeforeTheCopyIsRepairedByTheNextPass) {
  {
    StagingFaultScope fault(StagingFault::end_before_copy);
    pass_with(true);
  }
  EXPECT_TRUE(marker());
  EXPECT_TRUE(scratch_left());
  EXPECT_EQ(scalar("SELECT count(*) FROM code_chunks"), "0");
  const auto files = std::stoll(scalar("SELECT count(*) FROM files WHERE text_on_disk = 0"));
  // A later process finds the marker.
  open();
  const auto repaired = pass();
  // Those files are more than a third of the index: the pass stores every file again.
  ASSERT_GT(3 * files, std::stoll(scalar("SELECT count(*) FROM files")));
  EXPECT_EQ(repaired.files_updated, std::stoll(scalar("SELECT count(*) FROM files")));
  EXPECT_FALSE(marker());
  EXPECT_FALSE(scratch_left());
  EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / "fresh"), test_support::index_dump(repository_->db())), "");
  expect_text_index_sound();
  expect_next_pass_idle();
}

TEST_F(TextStaging, AStagingThatFailsLosesNothing) {
  const auto expected = test_support::rebuild_dump(root_, dir_.path() / "fresh");
  for (const auto kind : {StagingFault::scratch, StagingFault::write, StagingFault::copy}) {
    SCOPED_TRACE(static_cast<int>(kind));
    clear();
    {
      StagingFaultScope fault(kind);
      const auto summary = pass_with(true);
      EXPECT_EQ(summary.files_failed, 0);
    }
    EXPECT_FALSE(marker());
    EXPECT_FALSE(scratch_left());
    // Whatever lacks its text is stored again by the next pass.
    pass();
    EXPECT_EQ(test_support::dump_difference(expected, test_support::index_dump(repository_->db())), "");
    expect_text_index_sound();
    expect_next_pass_idle();
  }
}

TEST_F(TextStaging, ADeltaPassAfterAStagedIndexEqualsARebuild) {
  ASSERT_GT(pass_with(true).text_seconds, 0.0);
  write("gen/mod_3.py", "def f_3():\n    return 'changed'\n");
  write("gen/added.py", "from gen.mod_3 import f_3\n\n\ndef added():\n    return f_3()\n");
  test_support::git(root_, {"rm", "-q", "gen/mod_9.py", "py/logging/handlers.py"});
  const auto delta = pass();
  EXPECT_EQ(delta.index_type, "delta");
  EXPECT_EQ(delta.text_seconds, 0.0);
  EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / "fresh"), test_support::index_dump(repository_->db())), "");
  expect_text_index_sound();
  expect_next_pass_idle();
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
