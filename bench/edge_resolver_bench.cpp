// The edge resolver over the ambiguous edges of a real index (rxjs's TypeScript sources):
// a cold run, every question paid at the tests' local decisions endpoint, then the same
// edges of a fresh copy of the index with the decision tables carried over, answered from
// the cache. Skipped where rxjs is absent.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_index.h"
#include "support/corpus.h"
#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/storage/writes/kept_tables.h"
#include "vantel_zorvane/worker/edge_resolver.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

// A bound on the passes of one run: each takes up to MAX_EDGES_PER_PASS edges.
constexpr int MAX_RESOLVER_PASSES = 1000;

// The call, token and cost limits are set far above what a run should need, so that a limit does
// not cut it short: a full batch of 1,000,000,000 input tokens at 1.0 USD per million comes to
// 1,000 USD, a tenth of the daily cap. Both runs take their config from here, so they differ only
// in the index and in what the cache holds.
decision::DecisionConfig resolver_config(const std::string& url) {
  decision::DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = url;
  config.model = "bench";
  config.api_key = "sk-bench-resolver";
  config.index_resolve_edges = true;
  config.allow_source_upload = true;
  config.max_parallel_calls = 8;
  config.max_calls_per_batch = 100000;
  config.max_input_tokens_per_batch = 1000000000;
  config.daily_cost_cap_usd = 10000.0;
  config.price_usd_per_million_input_tokens = 1.0;
  return config;
}

// The tally of one whole run, summed over its passes; rebound is a part of decided, not a separate
// amount.
struct ResolverRun {
  double seconds = 0;
  std::int64_t rebound = 0;
  std::int64_t decided = 0;
};

// The watermark starts fresh for each run and is handed from pass to pass. Reaching the pass bound
// ends the run without an error, leaving the sums of the passes made.
ResolverRun resolve_all(storage::Repository& repository, const fs::path& root, decision::DecisionClient& client) {
  worker::EdgeWatermark watermark;
  ResolverRun run;
  const auto start = std::chrono::steady_clock::now();
  for (int pass = 0; pass < MAX_RESOLVER_PASSES; ++pass) {
    const worker::PassOutcome outcome = worker::resolve_edges_pass(repository, root, &client, watermark, [] { return false; });
    for (const auto& [name, count] : outcome.counts) {
      if (name == "rebound") run.rebound += count;
      // A rebound edge goes into both sums: counts of rebound 3, kept 5 and skipped 2 add 3 to
      // rebound and 10 to decided. Other names are ignored.
      if (name == "rebound" || name == "kept" || name == "skipped") run.decided += count;
    }
    if (!outcome.more) break;
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

void BM_EdgeResolverColdAndCached(benchmark::State& state) {
  const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
  if (!fs::is_directory(sources)) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const fs::path root = fs::temp_directory_path() / ("vz_resolver_bench_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  test_support::copy_tree(sources, root / "src");
  std::unique_ptr<storage::Repository> live = bench_support::index_tree(root);
  // Moves the write-ahead log into the main database file, since the copy below takes that one
  // file and would miss pages still in the log.
  live->db().execute("PRAGMA wal_checkpoint(TRUNCATE)");
  const fs::path pristine = root / "pristine.db";
  // Taken before the cold run changes the live index, so the cached run starts from the same
  // ambiguous edges.
  fs::copy_file(live->db().db_path(), pristine);
  const auto ambiguous = static_cast<double>(live->edge_queries.list_ambiguous_edges().size());

  test_support::TestHttpServer server;
  server.decide_by({"src/internal/operators"});
  ResolverRun cold;
  ResolverRun cached;
  std::size_t cold_requests = 0;
  std::size_t cached_requests = 0;
  for (auto _ : state) {
    {
      auto cache = std::make_shared<decision::RepositoryCache>(*live);
      decision::DecisionClient client(resolver_config(server.url("/decide")), cache);
      cold = resolve_all(*live, root, client);
      cache->close();
    }
    // The server's list keeps growing over both runs, so the cached run's share is found by
    // subtracting this count.
    cold_requests = server.requests().size();
    storage::Repository copy(pristine);
    // Must follow the cold run, which fills the decision tables; carried earlier, they would hold
    // none of its answers.
    storage::carry_kept_tables(live->db(), copy.db());
    auto cache = std::make_shared<decision::RepositoryCache>(copy);
    decision::DecisionClient client(resolver_config(server.url("/decide")), cache);
    cached = resolve_all(copy, root, client);
    cache->close();
    cached_requests = server.requests().size() - cold_requests;
  }
  state.counters["ambiguous_edges"] = ambiguous;
  state.counters["cold_s"] = cold.seconds;
  state.counters["cold_requests"] = static_cast<double>(cold_requests);
  state.counters["cold_rebound"] = static_cast<double>(cold.rebound);
  state.counters["cold_decided"] = static_cast<double>(cold.decided);
  // The benchmark's own time spans both runs and the setup between them, so the two are told apart
  // only by these counters.
  state.counters["cached_s"] = cached.seconds;
  state.counters["cached_requests"] = static_cast<double>(cached_requests);
  state.counters["cached_rebound"] = static_cast<double>(cached.rebound);
  live.reset();
  std::error_code ignored;
  fs::remove_all(root, ignored);
}
// One iteration only: a second would find the live index already resolved, and its cold run would
// no longer be cold.
BENCHMARK(BM_EdgeResolverColdAndCached)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
