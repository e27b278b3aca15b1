// The quality tool through a real repository worker and its socket: the shared calls answer
// the rows the handler gives, in both request shapes, the tool is listed, and its steps name
// served tools and actions only.
#include <gtest/gtest.h>

#include "support/quality_repo.h"
#include "support/repo_worker_fixture.h"
#include "support/served_tool_rows.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

TEST(QualityToolWorker, TheSharedCallsAnswerTheirRowsInBothShapes) {
  test_support::WorkerFixture fixture;
  std::filesystem::remove_all(fixture.repo());
  test_support::write_quality_repo(fixture.repo());
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    co_await test_support::expect_served_rows(*client, id, "quality", test_support::quality_cases());
    // The impact's usual follow-up: the tests of the files it touches.
    const Json impact_asked{{"action", "impact"}, {"fqn", "orders.order.order_total"}};
    const Json impact = co_await test_support::call(*client, ++id, "quality", impact_asked);
    EXPECT_EQ(impact["next_steps"][0]["tool"], "tests") << impact.dump();
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
