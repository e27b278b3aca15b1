// The decision client's own time per decision: a cached answer (one store read), and a
// paid one against the tests' local decisions endpoint beside a bare post of the same
// body to it (the difference is what the client adds: admission, the key, the parse, the
// ledger and cache writes).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/decision/decision_messages.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using decision::Json;

constexpr const char* BENCH_KEY = "sk-bench-decisions";

Json bench_questions() {
  return {{"pick", decision::choice("Which helper does the call reach?",
                                    {{"a", "function load in a/util.py"}, {"b", "function load in b/util.py"}})}};
}

Json bench_reply() {
  return {{"status", 200},
          {"body",
           {{"model", "bench-build-1"},
            {"answers", {{"pick", {{"choice", "a"}, {"confidence", 0.9}}}}},
            {"usage", {{"input_tokens", 60}, {"output_tokens", 1}, {"cost", 0.00001}}}}}};
}

// An index of its own, the local endpoint and a client over both.
struct DecisionBench {
  fs::path dir = fs::temp_directory_path() / ("vz_decision_bench_" + std::to_string(::getpid()));
  std::unique_ptr<storage::Repository> repository;
  std::shared_ptr<decision::RepositoryCache> cache;
  test_support::TestHttpServer server;
  std::unique_ptr<decision::DecisionClient> client;

  DecisionBench() {
    fs::remove_all(dir);
    fs::create_directories(dir);
    repository = std::make_unique<storage::Repository>(dir / "index.db");
    cache = std::make_shared<decision::RepositoryCache>(*repository);
    decision::DecisionConfig config;
    config.enabled = true;
    config.endpoint_url = server.url("/decide");
    config.model = "bench";
    config.api_key = BENCH_KEY;
    config.daily_cost_cap_usd = 10000.0;
    config.price_usd_per_million_input_tokens = 1.0;
    client = std::make_unique<decision::DecisionClient>(config, cache);
  }
  ~DecisionBench() {
    client.reset();
    cache->close();
    repository.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

constexpr int PAID_CALLS = 300;

void BM_DecisionCached(benchmark::State& state) {
  DecisionBench bench;
  bench.server.plan(Json::array({bench_reply()}));
  const Json questions = bench_questions();
  bench.client->decide("the cached state", questions, "edge-resolve-1");
  for (auto _ : state) {
    const decision::DecisionResult result = bench.client->decide("the cached state", questions, "edge-resolve-1");
    benchmark::DoNotOptimize(result.cached);
  }
}
BENCHMARK(BM_DecisionCached)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_DecisionPaid(benchmark::State& state) {
  DecisionBench bench;
  Json replies = Json::array();
  for (int i = 0; i < PAID_CALLS; ++i) replies.push_back(bench_reply());
  bench.server.plan(replies);
  const Json questions = bench_questions();
  int call = 0;
  for (auto _ : state) {
    const decision::DecisionResult result =
        bench.client->decide("paid state " + std::to_string(call++), questions, "edge-resolve-1");
    benchmark::DoNotOptimize(result.cost);
  }
}
BENCHMARK(BM_DecisionPaid)->Unit(benchmark::kMicrosecond)->Iterations(PAID_CALLS);

// The same exchange without the client: what the endpoint and the transport take.
void BM_DecisionBarePost(benchmark::State& state) {
  DecisionBench bench;
  Json replies = Json::array();
  for (int i = 0; i < PAID_CALLS; ++i) replies.push_back(bench_reply());
  bench.server.plan(replies);
  const Json questions = bench_questions();
  http::RetryPolicy once;
  once.attempts = 1;
  int call = 0;
  for (auto _ : state) {
    const Json body = decision::request_body("bench", "paid state " + std::to_string(call++), questions);
    const Json reply = http::post_json(bench.server.url("/decide"), body, once, "decision call",
                                       {{"Authorization", std::string("Bearer ") + BENCH_KEY}});
    benchmark::DoNotOptimize(reply.size());
  }
}
BENCHMARK(BM_DecisionBarePost)->Unit(benchmark::kMicrosecond)->Iterations(PAID_CALLS);

}  // namespace
