// The decision model's cached answers and spend ledger through a real worker: a staging
// rebuild (status reindex with clear_existing) carries every row into the new index, and
// the idle upkeep keeps at most decision_model.cache_max_rows answers, the most recently used.
#include <gtest/gtest.h>

#include "support/captured_log.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::worker::testing {
namespace {

// Polls `done` every 0.02 s for `seconds * 50` rounds, so 20.0 allows up to 1000 sleeps; the time
// spent in `done` itself comes on top. The last `done()` is a fresh call, so a condition met
// during the final sleep still counts. `done` is held by reference, so await the call in the
// expression that makes it, as both tests do.
asio::awaitable<bool> decision_rows_within(const std::function<bool()>& done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 50) && !done(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
  co_return done();
}

// Every ledger row and cached answer of the repository's index, on a connection of its own.
std::vector<std::string> decision_rows_of(const std::filesystem::path& repo) {
  // The path is worked out and opened anew on each call, so a call after the rebuild reads the
  // index that is in place then.
  storage::Repository repository(indexing::index_db_path(repo));
  std::vector<std::string> out;
  // Ledger rows come first, then cached answers, each in a fixed order so two readings compare as
  // plain vectors. `used_at` is not part of the text, so the comparison says nothing about it.
  for (const auto* sql : {"SELECT id || '|' || paid_at || '|' || feature || '|' || key || '|' || model || '|' || "
                          "input_tokens || '|' || output_tokens || '|' || cost || '|' || valid FROM decision_spend "
                          "ORDER BY id",
                          "SELECT key || '|' || model || '|' || answers || '|' || created_at FROM decision_cache "
                          "ORDER BY key"}) {
    for (const auto& row : repository.db().fetchall(sql)) out.push_back(row.at(0).as_text());
  }
  return out;
}

TEST(RepoWorkerDecisionRows, TheLedgerAndTheCachedAnswersOutliveAStagingRebuild) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    {
      // The block closes this connection before the rows are read back and the rebuild is asked
      // for.
      storage::Repository repository(indexing::index_db_path(fixture.repo()));
      storage::PaidAnswer paid{.key = "k1", .feature = "rerank", .model = "m-1", .answers = {{"pick", "a"}},
                               .input_tokens = 40, .output_tokens = 5, .cost = 0.75, .valid = true};
      repository.decisions.record_decision(paid);
      paid.key = "k2";
      // `k2` was paid for but is not valid, so it is expected in the ledger and not among the
      // cached answers: 2 ledger rows + 1 answer = the 3 rows below.
      paid.valid = false;
      repository.decisions.record_decision(paid);
    }
    const auto before = decision_rows_of(fixture.repo());
    EXPECT_EQ(before.size(), 3u);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json reindex = Json{{"action", "reindex"}, {"clear_existing", true}};
    const Json accepted = co_await test_support::call(*client, 1, "status", reindex);
    EXPECT_EQ(accepted.value("status", ""), "accepted") << accepted.dump();
    // "accepted" tells that the reindex was taken on, not that it ended, so the test waits for the
    // indexer task before reading the index.
    EXPECT_TRUE(co_await decision_rows_within(
        [&] { return worker.state().indexer_task && worker.state().indexer_task->done(); }, 20.0));
    EXPECT_GT(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"), 0);
    // The texts hold ids and timestamps, so rows written afresh with new ones would fail here;
    // they have to be carried over as they were.
    EXPECT_EQ(decision_rows_of(fixture.repo()), before);
    co_await worker.stop();
  }));
}

TEST(RepoWorkerDecisionRows, TheIdleUpkeepKeepsTheMostRecentlyUsedAnswersTheSettingAllows) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log;
  // Written before the worker is built, so that it starts with these settings. The hour-long idle
  // timeout keeps the idle upkeep away until the test lowers it.
  test_support::write_file(fixture.repo() / "memory" / "codebase-index" / "config.yaml",
                           "worker:\n  idle_timeout_s: 3600\ndecision_model:\n  cache_max_rows: 2\n  cache_retention_days: 3650\n");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    WorkerState& state = worker.state();
    // A short wake and no minimum interval let the upkeep come round many times within the 10 s
    // wait below.
    state.upkeep.optimization_wake_s = 0.05;
    state.upkeep.min_optimization_interval_s = 0.0;
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(state.decision_cache_max_rows, 2);
    {
      storage::Repository repository(indexing::index_db_path(fixture.repo()));
      // `past_retention` goes by its creation in 2010, although it was used last of all. Of the
      // other four, `used_at` counts, or `created_at` where it is NULL: newest 06-04, old_but_used
      // 06-03, older 06-02, oldest 06-01. A bound of 2 removes the last two; by creation date
      // alone, `old_but_used` would have gone first.
      repository.db().execute(
          "INSERT INTO decision_cache (key, model, answers, created_at, used_at) VALUES "
          "('old_but_used', 'm', '{}', '2026-01-01 00:00:00', '2026-06-03 00:00:00'), "
          "('oldest', 'm', '{}', '2026-06-01 00:00:00', NULL), "
          "('older', 'm', '{}', '2026-06-02 00:00:00', NULL), "
          "('newest', 'm', '{}', '2026-06-04 00:00:00', NULL), "
          "('past_retention', 'm', '{}', '2010-01-01 00:00:00', '2026-06-05 00:00:00')");
      // This ledger row names an answer that is about to be removed; the count at the end shows
      // that the spend record stays.
      repository.db().execute("INSERT INTO decision_spend (feature, key, model) VALUES ('rerank', 'oldest', 'm')");
    }
    // The answers past the retention go first, then the least recently used beyond the bound.
    const auto bounded = [&log] {
      // Starts over on each poll and rereads the whole log, so the bounding message counts only
      // when the retention message stands before it.
      bool aged = false;
      for (const auto& message : log.messages()) {
        aged |= message == "Let go of 1 decision answers cached over 3650 days ago";
        if (aged && message == "Decision cache bounded to 2 answers: 2 removed") return true;
      }
      return false;
    };
    // Lowered only after all five rows are in: an upkeep run that saw fewer of them would log
    // other numbers than the 1 and 2 awaited.
    state.idle_timeout_s = 0.0;
    EXPECT_TRUE(co_await decision_rows_within(bounded, 10.0));
    // Both names present here and a total of 2 below together prove that exactly these two answers
    // are left.
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM decision_cache WHERE key IN "
                                                        "('old_but_used', 'newest')"),
              2);
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM decision_cache"), 2);
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM decision_spend"), 1);
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
