// Index passes over a real git work tree: a new index parses everything, a second pass
// nothing, a touched file is read but not parsed, an edited one parsed alone, a removed
// one leaves the index, and a rebuild from scratch gives the same rows and ids.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::indexing::testing {
namespace fs = std::filesystem;
namespace {


class IndexPass : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    write("app/models.py", "class User:\n    def save(self):\n        return helper()\n\n\ndef helper():\n    return 1\n");
    write("app/__init__.py", "");
    write("web/main.ts", "import { render } from './view';\nexport function start(): void { render(); }\n");
    write("web/view.ts", "export function render(): void {}\n");
    write("lib/Greeter.java", "public class Greeter { public void greet() {} }\n");
    write("cmd/main.go", "package main\n\nfunc main() {}\n");
    write("README.md", "# Demo\n\nSee [models](app/models.py).\n");
    write("config.json", "{\"name\": \"demo\"}\n");
  }
};

TEST_F(IndexPass, NewIndexThenNothingThenOnlyWhatChanged) {
  auto first = pass();
  EXPECT_EQ(first.index_type, "full");
  EXPECT_EQ(first.files_found, 8);
  EXPECT_EQ(first.files_parsed, 8);
  EXPECT_EQ(first.files_added, 8);
  EXPECT_EQ(first.files_failed, 0);
  EXPECT_GT(first.symbols_added, 8);
  EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE content_hash = ?", {std::string(storage::EDGES_PENDING_HASH)}),
            "0");
  EXPECT_EQ(indexer_->stats().progress(), 100);
  expect_sound();
  const auto indexed = snapshot();

  auto second = pass();
  EXPECT_EQ(second.index_type, "delta");
  EXPECT_EQ(second.files_parsed, 0);
  EXPECT_EQ(second.files_added + second.files_updated + second.files_deleted, 0);
  EXPECT_EQ(snapshot(), indexed);

  // Touched: read and hashed, not parsed; the row takes the new time.
  const auto old_mtime = scalar("SELECT file_mtime FROM files WHERE path = 'web/view.ts'");
  fs::last_write_time(root_ / "web/view.ts", fs::last_write_time(root_ / "web/view.ts") + std::chrono::seconds(5));
  auto touched = pass();
  EXPECT_EQ(touched.files_parsed, 0);
  EXPECT_EQ(touched.files_unchanged, 1);
  EXPECT_NE(scalar("SELECT file_mtime FROM files WHERE path = 'web/view.ts'"), old_mtime);
  EXPECT_EQ(pass().files_unchanged, 0);

  // Edited: exactly that file is parsed and stored again under its id.
  const auto id = scalar("SELECT id FROM files WHERE path = 'app/models.py'");
  write("app/models.py", "class User:\n    def save(self):\n        return 2\n\n    def load(self):\n        return 3\n");
  auto edited = pass();
  EXPECT_EQ(edited.files_parsed, 1);
  EXPECT_EQ(edited.files_updated, 1);
  EXPECT_EQ(scalar("SELECT id FROM files WHERE path = 'app/models.py'"), id);
  EXPECT_EQ(fqns_of("app/models.py"),
            (std::vector<std::string>{"app.models.User", "app.models.User.load", "app.models.User.save",
                                      "app/models.py"}));
  expect_sound();

  // Removed from the work tree: gone from the index with all its rows.
  fs::remove(root_ / "cmd/main.go");
  auto removed = pass();
  EXPECT_EQ(removed.files_deleted, 1);
  EXPECT_EQ(removed.files_parsed, 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM files WHERE path = 'cmd/main.go'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols WHERE fqn LIKE 'cmd.main%'"), "0");
  expect_sound();
}

// A new index is planned with statistics from its first pass on (a sampled ANALYZE), and the
// connection's analysis limit is left as it was, so the idle optimization measures whole
// tables; a later pass does not measure again.
TEST_F(IndexPass, NothingBelowTheWikiRootIsIndexedTrackedOrChanged) {
  write("memory/deep-wiki/main/pages/x.md", "# X\n\nSee [models](../../../../app/models.py).\n");
  write("memory/deep-wiki/main/README.md", "# Wiki\n");
  write("memory/deep-wiki/steering.yaml", "pages: []\n");
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "with the wiki"});
  const auto first = pass();
  EXPECT_EQ(first.files_found, 8);
  EXPECT_EQ(column("SELECT path FROM files WHERE path LIKE 'memory/%'"), std::vector<std::string>{});
  const auto indexed = snapshot();

  write("memory/deep-wiki/main/pages/x.md", "# X, written again\n");
  write("memory/deep-wiki/feature__y/pages/y.md", "# Y\n");
  const auto second = pass();
  EXPECT_EQ(second.files_parsed, 0);
  EXPECT_EQ(second.files_added + second.files_updated + second.files_deleted, 0);
  EXPECT_EQ(snapshot(), indexed);
  EXPECT_EQ(test_support::dump_difference(test_support::rebuild_dump(root_, dir_.path() / "scratch"),
                                          test_support::index_dump(repository_->db())),
            "");
}

TEST_F(IndexPass, TheFirstPassLeavesPlannerStatisticsAndTheAnalysisLimitAsItWas) {
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 'sqlite_stat1'"), "0");
  pass();
  EXPECT_NE(scalar("SELECT count(*) FROM sqlite_stat1"), "0");
  EXPECT_NE(scalar("SELECT count(*) FROM sqlite_stat1 WHERE tbl = 'symbols'"), "0");
  EXPECT_EQ(scalar("PRAGMA analysis_limit"), "0");
  repository_->db().execute("DELETE FROM sqlite_stat1 WHERE tbl = 'files'");
  const auto kept = scalar("SELECT count(*) FROM sqlite_stat1");
  pass();
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_stat1"), kept) << "a pass over a measured index measured again";
}

TEST_F(IndexPass, RebuildFromScratchGivesTheSameRowsAndIds) {
  // Many files, so the parse threads finish out of order.
  for (int i = 0; i < 60; ++i) write(fmt::format("pkg/mod{:02}.py", i), fmt::format("def f{}():\n    return g()\n", i));
  pass();
  const auto first = snapshot();
  clear();
  pass();
  EXPECT_EQ(snapshot(), first);
  expect_sound();
}

TEST_F(IndexPass, TouchedFilesBindNothingAgainWhileAnEditBindsTheirGuessesAgain) {
  // `shared` is declared twice: the call in use.py is a guess among both declarations.
  write("guess/one.py", "def shared():\n    return 1\n");
  write("guess/two.py", "def shared():\n    return 2\n");
  write("guess/use.py", "def run():\n    return shared()\n");
  pass();
  const auto indexed = snapshot();
  for (const char* path : {"guess/one.py", "guess/two.py", "app/models.py"}) {
    fs::last_write_time(root_ / path, fs::last_write_time(root_ / path) + std::chrono::seconds(5));
  }
  const auto touched = pass();
  EXPECT_EQ(touched.files_parsed, 0);
  EXPECT_EQ(touched.files_unchanged, 3);
  EXPECT_EQ(touched.files_rebound, 0);
  EXPECT_EQ(snapshot(), indexed);

  // A body that leaves the declaration as binding sees it changes no guess.
  write("guess/one.py", "def shared():\n    return 11\n");
  const auto body = pass();
  EXPECT_EQ(body.files_parsed, 1);
  EXPECT_EQ(body.files_rebound, 0);
  EXPECT_EQ(test_support::index_dump(repository_->db()), test_support::rebuild_dump(root_, dir_.path() / "fresh"));

  write("guess/one.py", "def shared(value=1):\n    return 11\n");
  const auto edited = pass();
  EXPECT_EQ(edited.files_parsed, 1);
  EXPECT_EQ(edited.files_rebound, 1);  // use.py, whose guess may now fall elsewhere
  EXPECT_EQ(test_support::index_dump(repository_->db()), test_support::rebuild_dump(root_, dir_.path() / "fresh2"));
}

TEST_F(IndexPass, AFullPassOverManyFilesLeavesNoFreePagesBehindItsTextMerge) {
  // Enough files for the closing merge of the text index, which frees the pages of the
  // segments it merges.
  for (int i = 0; i < 150; ++i) {
    write(fmt::format("lib/part{:03}.py", i), fmt::format("def part{}(value):\n    return value + {}\n", i, i));
  }
  pass();
  EXPECT_EQ(scalar("PRAGMA auto_vacuum"), "2");
  EXPECT_EQ(scalar("PRAGMA freelist_count"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM code_chunks WHERE text LIKE '%return value + 149%'"), "1");
  expect_sound();
}

TEST_F(IndexPass, FullPassOverAnExistingIndexParsesOnlyChangedContent) {
  pass();
  write("web/view.ts", "export function render(): number { return 1; }\n");
  auto full = pass(true);
  EXPECT_EQ(full.index_type, "full");
  EXPECT_EQ(full.files_parsed, 1);
  EXPECT_EQ(full.files_unchanged, 7);
}

TEST_F(IndexPass, FilesWhoseEdgesWereNeverMadeAreParsedAgain) {
  pass();
  // A pass stopped between storing and binding leaves the placeholder hash and no time.
  repository_->db().execute("UPDATE files SET content_hash = ?, file_mtime = NULL WHERE path = 'web/main.ts'",
                            {std::string(storage::EDGES_PENDING_HASH)});
  auto again = pass();
  EXPECT_EQ(again.files_parsed, 1);
  EXPECT_EQ(again.files_updated, 1);
  EXPECT_NE(scalar("SELECT content_hash FROM files WHERE path = 'web/main.ts'"),
            std::string(storage::EDGES_PENDING_HASH));
}

TEST_F(IndexPass, ReferencesBindAcrossFilesAfterTheStores) {
  pass();
  const auto edges = column(
      "SELECT s.fqn || ' -> ' || t.fqn || ' ' || e.kind || ' ' || e.resolution FROM edges e JOIN symbols s ON s.id = "
      "e.source_id JOIN symbols t ON t.id = e.target_id ORDER BY 1");
  EXPECT_NE(std::find(edges.begin(), edges.end(), "app.models.User.save -> app.models.helper call local"), edges.end());
  EXPECT_NE(std::find(edges.begin(), edges.end(), "web.main.start -> web.view.render call import"), edges.end());
}

// The in-process engine, noting the order the files come to it.
class OrderEngine : public parsing::ParseEngine {
 public:
  parsing::ParseResult parse_content(std::string_view content, std::string_view language, std::string_view file_path,
                                     std::int64_t file_id) const override {
    {
      std::lock_guard lock(mutex_);
      order_.emplace_back(file_path);
    }
    return engine_.parse_content(content, language, file_path, file_id);
  }
  std::vector<std::string> order() const {
    std::lock_guard lock(mutex_);
    return order_;
  }

 private:
  parsing::ExtractionEngine engine_;
  mutable std::mutex mutex_;
  mutable std::vector<std::string> order_;
};

TEST_F(IndexPass, ALargeFileIsParsedAheadOfItsTurnAndStoredInIt) {
  for (int i = 0; i < 200; ++i) write(fmt::format("a/m{:03}.py", i), fmt::format("def f{}():\n    return g()\n", i));
  // Statements, not a run of comment lines: the grammar's scanner looks ahead over every
  // comment line that follows, which makes thousands of them slow to parse.
  std::string large = "def big():\n    return 1\n";
  while (large.size() < 160 * 1024) large += "x = 1  # " + std::string(52, 'x') + "\n";
  write("z/big.py", large);
  const auto engine = std::make_shared<OrderEngine>();
  {
    Indexer indexer(root_, *repository_, engine);
    PassOptions options;
    options.parse_threads = 1;
    EXPECT_EQ(indexer.run_pass(options).files_failed, 0);
  }
  // Taken in order, the large file would come last; it comes before the last small ones.
  const auto order = engine->order();
  ASSERT_GT(order.size(), 200u);
  const auto place = std::find(order.begin(), order.end(), "z/big.py") - order.begin();
  EXPECT_LT(place, 150) << "parsed at place " << place;
  // Stored in path order all the same, and as a rebuild on other threads stores it.
  auto paths = column("SELECT path FROM files ORDER BY id");
  EXPECT_TRUE(std::is_sorted(paths.begin(), paths.end()));
  EXPECT_EQ(test_support::index_dump(repository_->db()), test_support::rebuild_dump(root_, dir_.path() / "again"));
  expect_sound();
}

}  // namespace
}  // namespace vantel_zorvane::indexing::testing
