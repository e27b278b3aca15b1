// Parse workers that die over files during an index pass: the status says how many and the
// pass's log names them.
#include "vantel_zorvane/worker/parse_worker_counts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parsing/parse_workers_support.h"
#include "support/captured_log.h"
#include "support/repo_worker_fixture.h"

namespace vantel_zorvane::worker::testing {
namespace {

using namespace test_support::names;

TEST(ParseWorkerCounts, WorkersThatDiedDuringAPassShowInTheStatusAndThePassLog) {
  test_support::WorkerFixture fixture;
  parsing::ParseWorkerPoolOptions pool_options;
  // The pool starts this command in place of a real parser, and its argument makes it die when it
  // is given a file. With a pool of one, the status must report one process.
  pool_options.command = std::vector<std::string>{test_support::FAKE_PARSE_WORKER, "die-on-file"};
  const auto pool = std::make_shared<parsing::ParseWorkerPool>(1, pool_options);
  WorkerOptions options = fixture.options();
  options.watch = false;
  options.engine = std::make_shared<parsing::ProcessParseEngine>(pool);
  // The capture is declared outside the coroutine because its records are read after the worker
  // has stopped.
  CapturedLog log("vantel_zorvane.worker.");
  run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await TestClient::connect(worker.options().socket_path);
    const Json check{{"action", "check"}};
    const Json status = co_await test_support::call(*client, 1, "status", check);
    EXPECT_TRUE(status.contains("parse_workers")) << status.dump();
    const Json workers = status.value("parse_workers", Json::object());
    EXPECT_EQ(workers.value("processes", 0), 1);
    EXPECT_GT(workers.value("died", 0), 0) << workers.dump();
    // The defaults 0 and -1 differ, so the check fails if both keys are missing. Equality means
    // that every counted death was a crash and none came from the watchdog.
    EXPECT_EQ(workers.value("died", 0), workers.value("crashed", -1));
    EXPECT_GT(workers.value("files_lost", 0), 0) << workers.dump();
    co_await worker.stop();
  }));
  bool told = false;
  for (const auto& record : log.records()) {
    if (record.message.find("parse workers died during the pass") != std::string::npos) told = true;
  }
  EXPECT_TRUE(told);
}

// Equal counts give no text at all. In the second case crashes go from 1 to 2 and timeouts from 0
// to 1, so two workers died, with one file retried and one lost. The started and parsed counts
// also grow, by 3 and 4, but do not appear in the text.
TEST(ParseWorkerCounts, TheDeathsOfAPassAreTheDifferenceOfTheCounts) {
  const parsing::ParseWorkerPoolStats before{.started = 2, .parsed = 5, .crashed = 1};
  EXPECT_EQ(parse_worker_deaths(before, before), std::nullopt);
  const parsing::ParseWorkerPoolStats after{.started = 5, .parsed = 9, .crashed = 2, .timed_out = 1, .retried = 1, .lost = 1};
  EXPECT_EQ(parse_worker_deaths(before, after),
            "2 parse workers died during the pass: 1 crashed, 1 ended by the watchdog; 1 file parsed again, 1 file lost");
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
