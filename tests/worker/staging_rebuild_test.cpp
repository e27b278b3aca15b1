// The rebuild into a staging database against a real git repository and real index files:
// the swap under a loop of queries, what the swap changes for the readers of the old index,
// the catch-up after the swap, a staging pass that fails on a file, a failed opening, and
// the clean-up of leftovers.
#include "vantel_zorvane/worker/staging_rebuild.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "support/worker_socket.h"
#include "support/git_fixture.h"
#include "support/index_dump.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using namespace test_support::names;
using test_support::git;
using test_support::write_file;

bool any_exists(const std::vector<fs::path>& paths) {
  for (const auto& path : paths) {
    if (fs::exists(path)) return true;
  }
  return false;
}

bool logged(const test_support::CapturedLog& log, std::string_view fragment) {
  for (const auto& message : log.messages()) {
    if (message.find(fragment) != std::string::npos) return true;
  }
  return false;
}

// A repository indexed once, then changed on disk, so that a rebuild has work to do.
struct StagingFixture {
  test_support::TempDir dir;
  fs::path root = dir.path() / "repo";
  std::shared_ptr<const parsing::ParseEngine> engine = std::make_shared<parsing::ExtractionEngine>();
  std::unique_ptr<storage::Repository> live;
  runtime::Offloader lane{1, runtime::OffloaderOptions{"zorvane-pass", 0, runtime::DEFAULT_SLOW_WAITING}};

  StagingFixture() {
    fs::create_directories(root);
    test_support::git_init(root);
    write_file(root / "app.py", "from util import helper\n\n\ndef main():\n    return helper()\n");
    write_file(root / "util.py", "def helper():\n    return 1\n");
    write_file(root / "gone.py", "def old():\n    return 0\n");
    git(root, {"add", "-A"});
    git(root, {"commit", "-q", "-m", "start"});
    fs::create_directories(indexing::index_db_path(root).parent_path());
    live = std::make_unique<storage::Repository>(indexing::index_db_path(root));
    indexing::Indexer indexer(root, *live, engine);
    indexer.run_pass();
    // Behind the index's back: a new file, a changed one, a deleted one.
    write_file(root / "util.py", "def helper():\n    return 2\n\n\ndef extra():\n    return helper()\n");
    write_file(root / "more.py", "from util import extra\n\n\ndef more():\n    return extra()\n");
    fs::remove(root / "gone.py");
  }

  StagingRebuild rebuild() {
    StagingRebuild rebuild;
    rebuild.live = live.get();
    rebuild.repo_root = root;
    rebuild.engine = engine;
    rebuild.lane = &lane;
    return rebuild;
  }
  StagingPaths paths() const { return staging_db_paths(indexing::index_db_path(root)); }
};

TEST(StagingRebuild, StagingPathsSitBesideTheLiveFile) {
  const StagingPaths paths = staging_db_paths("/data/idx/index.db");
  EXPECT_EQ(paths.staging, fs::path("/data/idx/index.db.reindex-staging"));
  EXPECT_EQ(paths.cleanup, (std::vector<fs::path>{"/data/idx/index.db.reindex-staging",
                                                  "/data/idx/index.db.reindex-staging-wal",
                                                  "/data/idx/index.db.reindex-staging-shm",
                                                  "/data/idx/index.db.reindex-staging.text-staging",
                                                  "/data/idx/index.db.reindex-staging.text-staging-journal",
                                                  "/data/idx/index.db.reindex-staging.text-staging-wal",
                                                  "/data/idx/index.db.reindex-staging.text-staging-shm"}));
}

TEST(StagingRebuild, SwapUnderAQueryLoopLeavesTheIndexAFreshRebuildWouldAndRefusesABatchReadBefore) {
  StagingFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.staging_rebuild");
  // A crashed rebuild's leftovers, a write-ahead log without its database among them.
  write_file(fixture.paths().cleanup[1], "stale wal");
  write_file(fixture.paths().cleanup[2], "stale shm");
  const std::string generation = fixture.live->db().index_generation();
  const storage::PendingEmbeddings before_swap = fixture.live->embeddings.pending_embeddings("tfidf", 100);
  ASSERT_FALSE(before_swap.symbols.empty());

  // Queries keep answering on their own thread while the rebuild runs.
  std::atomic<bool> querying{true};
  std::atomic<long long> answers{0};
  std::atomic<long long> failures{0};
  std::thread queries([&] {
    while (querying) {
      try {
        const auto rows = fixture.live->db().fetchall("SELECT fqn FROM symbols WHERE name = 'helper'");
        if (rows.size() == 1) ++answers;
      } catch (const std::exception&) {
        ++failures;
      }
    }
  });
  StagingRebuild rebuild = fixture.rebuild();
  int reports = 0;
  rebuild.write_report = [&reports](storage::Repository&) {
    ++reports;
    throw std::runtime_error("disk full");
  };
  indexing::PassSummary summary;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> { summary = co_await rebuild_via_staging(rebuild); }));
  querying = false;
  queries.join();

  EXPECT_EQ(summary.errors, 0);
  EXPECT_EQ(summary.index_type, "full");
  EXPECT_GT(answers.load(), 0);
  EXPECT_EQ(failures.load(), 0);
  test_support::expect_sound(fixture.live->db(), "after the swap");
  EXPECT_EQ(test_support::index_dump(fixture.live->db()),
            test_support::rebuild_dump(fixture.root, fixture.dir.path() / "fresh"))
      << "the live index after the swap";
  EXPECT_FALSE(any_exists(fixture.paths().cleanup));
  // The report failed after the swap: logged, and the rebuild still succeeded.
  EXPECT_EQ(reports, 1);
  EXPECT_TRUE(logged(log, "Force-reindex swap committed (rows: files=3, symbols="));
  EXPECT_TRUE(logged(log, "disk full"));

  // The swap moved the generation on: a batch of vectors read before it is refused.
  EXPECT_NE(fixture.live->db().index_generation(), generation);
  std::vector<storage::SymbolVector> rows;
  for (const auto& symbol : before_swap.symbols) rows.push_back({*symbol.id, std::vector<double>(8, 0.5)});
  EXPECT_THROW(fixture.live->embeddings.store_symbol_embeddings(rows, "tfidf", before_swap.generation, 1),
               storage::IndexReplacedError);
}

// The catch-up runs on the swapped-in index before the report; its failure is logged and
// leaves the new index live.
TEST(StagingRebuild, TheCatchUpFollowsTheSwapBeforeTheReportAndItsFailureKeepsTheNewIndex) {
  StagingFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.staging_rebuild");
  const auto fresh = test_support::rebuild_dump(fixture.root, fixture.dir.path() / "fresh");
  StagingRebuild rebuild = fixture.rebuild();
  std::vector<std::string> steps;
  rebuild.catch_up = [&steps, &fresh](storage::Repository& live) {
    steps.push_back(test_support::index_dump(live.db()) == fresh ? "catch-up on the new index" : "catch-up on another index");
    throw std::runtime_error("disk gone");
  };
  rebuild.write_report = [&steps](storage::Repository&) { steps.push_back("report"); };
  indexing::PassSummary summary;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> { summary = co_await rebuild_via_staging(rebuild); }));
  EXPECT_EQ(summary.errors, 0);
  EXPECT_EQ(steps, (std::vector<std::string>{"catch-up on the new index", "report"}));
  EXPECT_EQ(test_support::index_dump(fixture.live->db()), fresh);
  EXPECT_TRUE(logged(log, "did not catch up with the changes made during its rebuild: disk gone"));
  EXPECT_FALSE(any_exists(fixture.paths().cleanup));
}

TEST(StagingRebuild, AFailureBeforeTheSwapLeavesTheLiveIndexAndNoStagingFile) {
  struct Case {
    std::string name;
    bool fail_a_store;  // else the opening fails
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a store fails", true, "Rebuild incomplete: 1 files or directories could not be indexed; the live index was kept."},
      {"the opening fails", false, "cannot open the index"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    StagingFixture fixture;
    const auto live_before = test_support::index_dump(fixture.live->db());
    const std::string generation = fixture.live->db().index_generation();
    StagingRebuild rebuild = fixture.rebuild();
    if (test.fail_a_store) {
      // The first file's symbols cannot be stored in the staging database.
      rebuild.staging_opened = [](storage::Database& staging) {
        auto failed = std::make_shared<bool>(false);
        staging.set_statement_hook([failed](std::string_view sql) {
          if (!*failed && sql.find("INSERT INTO symbols") != std::string_view::npos) {
            *failed = true;
            throw storage::OperationalError("disk I/O error");
          }
        });
      };
    } else {
      // A directory where the staging database belongs: it can be neither deleted nor opened.
      fs::create_directories(fixture.paths().staging / "in-the-way");
    }
    std::string error;
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      try {
        co_await rebuild_via_staging(rebuild);
      } catch (const std::exception& failure) {
        error = failure.what();
      }
    }));
    EXPECT_NE(error.find(test.message), std::string::npos) << error;
    EXPECT_EQ(test_support::index_dump(fixture.live->db()), live_before);
    EXPECT_EQ(fixture.live->db().index_generation(), generation);
    EXPECT_FALSE(fs::exists(fixture.paths().cleanup[1]));
    EXPECT_FALSE(fs::exists(fixture.paths().cleanup[2]));
    EXPECT_EQ(fs::is_regular_file(fixture.paths().staging), false);
  }
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
