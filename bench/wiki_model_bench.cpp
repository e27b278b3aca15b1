// The wiki's language-model path against the tests' HTTP server answering at once: the chat
// client's own time per call, and a build of rxjs's TypeScript sources (copied, made a git
// repository with one commit and indexed once per process) with every page asked of the
// model, whole and after one edit, at wiki.concurrency 1 and 4 (pages a second as a
// counter). Reported: median and 95th percentile.
//
//   build/bench/vz_bench --benchmark_filter=WikiModel
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "bench_stats.h"
#include "bench_wiki.h"
#include "support/http_server.h"
#include "vantel_zorvane/llm/chat_client.h"
#include "vantel_zorvane/wiki/author/chat_text_model.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace {

using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

// One chat reply citing a line of map.ts, queued `count` times.
void model_replies(const test_support::TestHttpServer& server, int count) {
  Json replies = Json::array();
  for (int i = 0; i < count; ++i) {
    replies.push_back(
        {{"status", 200},
         {"body",
          {{"model", "bench-chat"},
           {"choices",
            Json::array({{{"message", {{"role", "assistant"},
                                       {"content", "## Purpose\n\nIt maps each value [src/internal/operators/map.ts:L5-L9].\n"}}},
                          {"finish_reason", "stop"}}})},
           {"usage", {{"prompt_tokens", 1000}, {"completion_tokens", 200}}}}}});
  }
  server.plan(replies);
}

llm::ChatSettings bench_chat_settings(const test_support::TestHttpServer& server) {
  llm::ChatSettings settings;
  settings.base_url = server.url("");
  settings.chat_model = "bench-chat";
  return settings;
}

void WikiModelCall(benchmark::State& state) {
  test_support::TestHttpServer server;
  // The server lives for one run of this function, and each run makes a single call, so 64 queued
  // replies are more than it can use.
  model_replies(server, 64);
  llm::ChatClient client(bench_chat_settings(server));
  const std::vector<llm::ChatTurn> messages = {{"system", "Write one page."}, {"user", std::string(4000, 'x')}};
  for (auto _ : state) {
    const llm::ChatAnswer answer = client.chat(messages, 500, false);
    benchmark::DoNotOptimize(answer.content.size());
  }
  state.SetLabel("one chat call");
}
// One iteration per repetition makes each of the 40 samples a single call, so the 95th percentile
// is taken over calls and not over averages of several. Real time is reported because CPU time
// would leave out the wait for the server's reply.
BENCHMARK(WikiModelCall)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The name selects the corpus within the process. One of its own keeps the branches and edits made
// here apart from the corpora of the other wiki benchmarks.
bench_support::WikiCorpus& model_corpus() {
  return bench_support::rxjs_wiki_corpus("model rxjs");
}

// {0 whole, 1 after one edit} x {concurrency 1, 4}.
void WikiModelBuild(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = model_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  const bool after_edit = state.range(0) == 1;
  const int threads = static_cast<int>(state.range(1));
  // Declared before the model, so it is destroyed after the chat client that holds its address.
  test_support::TestHttpServer server;
  const auto model = std::make_shared<wiki::ChatTextModel>(std::make_shared<llm::ChatClient>(bench_chat_settings(server)));
  // Static because the function is entered anew for each repetition and argument pair, while the
  // corpus and the branches built in it last for the process. A local count would start again from
  // zero each time.
  static int builds = 0;
  // Each generator gets a wiki directory named after its branch, so builds of different branches
  // write apart. It holds a plain pointer to the corpus's repository and shares the one model.
  const auto make = [&](const std::string& branch) {
    wiki::GeneratorOptions options;
    options.repository = corpus.repository.get();
    options.repo_root = corpus.root;
    options.branch = branch;
    options.wiki_config = config::default_config().values.at("wiki");
    options.wiki_config["max_pages_per_build"] = 1000;
    options.wiki_config["concurrency"] = threads;
    options.wiki_dir = corpus.root / "memory" / "deep-wiki" / branch;
    options.llm_client = model;
    return std::make_unique<wiki::WikiGenerator>(std::move(options));
  };
  // The edited branch carries the concurrency, model-edited-1 or model-edited-4, so the two
  // settings do not build on each other's wiki.
  bench_support::WikiBuildRounds rounds(corpus, "model-edited-" + std::to_string(threads), "model-whole-",
                                       "modelBenchEdit", builds);
  // An untimed first build, so that the timed one finds a wiki to update. It runs again in each
  // repetition and draws on the same server's replies, which is why replies are queued again
  // before the timed build.
  if (after_edit) {
    bench_support::branch_at_head(corpus, rounds.edited_branch());
    model_replies(server, 200);
    make(rounds.edited_branch())->build_wiki({});
  }
  std::size_t written = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Preparing the branch, queueing the replies and constructing the generator stay outside the
    // measured time.
    state.PauseTiming();
    const std::string branch = rounds.next(after_edit);
    model_replies(server, 200);
    auto generator = make(branch);
    state.ResumeTiming();
    // A clock of its own around the build alone, for the pages per second: 50 pages written in 2
    // seconds give 25.
    const auto started = std::chrono::steady_clock::now();
    written = generator->build_wiki({}).written.size();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(std::string(after_edit ? "after one edit" : "whole") + ", concurrency " + std::to_string(threads));
  state.counters["pages_written"] = static_cast<double>(written);
  state.counters["pages_per_s"] = seconds > 0 ? static_cast<double>(written) / seconds : 0.0;
}
// The product gives four argument pairs, (0, 1), (0, 4), (1, 1) and (1, 4), each run five times
// with one build per run.
BENCHMARK(WikiModelBuild)
    ->ArgsProduct({{0, 1}, {1, 4}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
