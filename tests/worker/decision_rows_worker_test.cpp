// The decision model's cached answers and spend ledger through a real worker: a staging
// rebuild (status reindex with clear_existing) carries every row into the new index.
#include <gtest/gtest.h>

#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/storage/repository.h"

namespace vantel_zorvane::worker::testing {
namespace {

asio::awaitable<bool> decision_rows_within(const std::function<bool()>& done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 50) && !done(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
  co_return done();
}

// Every ledger row and cached answer of the repository's index, on a connection of its own.
std::vector<std::string> decision_rows_of(const std::filesystem::path& repo) {
  storage::Repository repository(indexing::index_db_path(repo));
  std::vector<std::string> out;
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
      storage::Repository repository(indexing::index_db_path(fixture.repo()));
      storage::PaidAnswer paid{.key = "k1", .feature = "rerank", .model = "m-1", .answers = {{"pick", "a"}},
                               .input_tokens = 40, .output_tokens = 5, .cost = 0.75, .valid = true};
      repository.decisions.record_decision(paid);
      paid.key = "k2";
      paid.valid = false;
      repository.decisions.record_decision(paid);
    }
    const auto before = decision_rows_of(fixture.repo());
    EXPECT_EQ(before.size(), 3u);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json reindex = Json{{"action", "reindex"}, {"clear_existing", true}};
    const Json accepted = co_await test_support::call(*client, 1, "status", reindex);
    EXPECT_EQ(accepted.value("status", ""), "accepted") << accepted.dump();
    EXPECT_TRUE(co_await decision_rows_within(
        [&] { return worker.state().indexer_task && worker.state().indexer_task->done(); }, 20.0));
    EXPECT_GT(test_support::index_count(fixture.repo(), "SELECT count(*) FROM symbols"), 0);
    EXPECT_EQ(decision_rows_of(fixture.repo()), before);
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
