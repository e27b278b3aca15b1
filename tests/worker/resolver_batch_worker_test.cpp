// The edge resolver's run budget through a real worker on a real repository: the resolver
// passes the worker runs for the changes of its start share one decision_model.max_calls_per_batch,
// however many of them run, and a later batch has a budget of its own.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/http_server.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using test_support::TestHttpServer;

const std::string BATCH_KEY = "sk-batch-0b7e";
constexpr int CALLERS = 24;
constexpr int CALLS_PER_BATCH = 10;

// Two modules define each of f00..f23, and each of c00..c23 calls one of them by its bare
// name: 24 references the binder guesses between, one question each.
void write_ambiguous_calls(const fs::path& repo) {
  std::string definitions;
  std::string callers;
  for (int i = 0; i < CALLERS; ++i) {
    definitions += fmt::format("def f{:02d}():\n    return {}\n\n\n", i, i);
    callers += fmt::format("def c{:02d}():\n    return f{:02d}()\n\n\n", i, i);
  }
  test_support::write_file(repo / "a" / "util.py", definitions);
  test_support::write_file(repo / "b" / "util.py", definitions);
  test_support::write_file(repo / "app" / "main.py", callers);
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-q", "-m", "ambiguous calls"});
}

void write_resolver_config(const fs::path& repo, const std::string& endpoint) {
  test_support::write_file(repo / "memory" / "codebase-index" / "config.yaml",
                           fmt::format("decision_model:\n  enabled: true\n  endpoint_url: {}\n  model: rule\n"
                                       "  index_resolve_edges: true\n  allow_source_upload: true\n"
                                       "  max_calls_per_batch: {}\n  max_parallel_calls: 1\n",
                                       endpoint, CALLS_PER_BATCH));
}

asio::awaitable<bool> batch_within(const std::function<bool()>& done, double seconds) {
  for (int i = 0; i < static_cast<int>(seconds * 50) && !done(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
  co_return done();
}

// The paid calls and the passes of the edge resolver, from its pass ledger.
struct ResolverLedger {
  long long passes = 0;
  long long calls = 0;
};

ResolverLedger resolver_ledger(const fs::path& repo) {
  return {test_support::index_count(repo, "SELECT count(*) FROM decision_passes"),
          test_support::index_count(repo, "SELECT coalesce(sum(calls), 0) FROM decision_passes")};
}

TEST(ResolverBatchWorker, TheResolverPassesOfAWorkersStartShareOneCallBound) {
  test_support::WorkerFixture fixture;
  write_ambiguous_calls(fixture.repo());
  TestHttpServer server;
  server.decide_by({"b/util.py"});
  test_support::ScopedEnv key("VANTEL_ZORVANE_DECISION_API_KEY", BATCH_KEY);
  write_resolver_config(fixture.repo(), server.url("/v1/decide"));
  // The first question is held at the endpoint, so that the passes asked for meanwhile
  // belong to the same batch as the one asking.
  server.set_outage(Json{{"hang", true}});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    EXPECT_TRUE(co_await batch_within([&] { return !server.requests().empty(); }, 60.0));
    // Another series while the first one asks: a second resolver pass of the same batch.
    worker.state().passes->trigger(Trigger::REINDEX);
    server.set_outage(Json::object());
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(co_await worker.state().passes->wait_idle(120.0));
    const ResolverLedger start = resolver_ledger(fixture.repo());
    EXPECT_GE(start.passes, 2) << "both passes ran";
    EXPECT_EQ(start.calls, CALLS_PER_BATCH);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(CALLS_PER_BATCH));

    // A later change is a batch of its own: the references left are asked about again.
    worker.state().passes->trigger(Trigger::REINDEX);
    EXPECT_TRUE(co_await worker.state().passes->wait_idle(120.0));
    EXPECT_EQ(resolver_ledger(fixture.repo()).calls, 2 * CALLS_PER_BATCH);
    EXPECT_EQ(server.requests().size(), static_cast<std::size_t>(2 * CALLS_PER_BATCH));
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
