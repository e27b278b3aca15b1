// The wiki tool's reading actions on rxjs's TypeScript sources (copied, made a git repository
// with one commit and indexed once per process) after an agent session saved the first ten
// unit pages with cited prose: ask in mode rag (the chunks nearest the question's words,
// no model), status, list and export, each called as the worker's tool lane calls the
// wiki tool; and explore of a saved page's file and of a question, without and with the
// call's wiki lens (what the lens adds); and ask through the decision model's gate. Reported:
// median and 95th percentile of 20 calls.
//
//   build/bench/vz_bench --benchmark_filter=WikiTool
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_stats.h"
#include "bench_wiki.h"
#include "support/decision_gate.h"
#include "support/http_server.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_lens.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace {

using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

constexpr std::size_t TOOL_BENCH_PAGES = 10;

Json tool_call(bench_support::WikiCorpus& corpus, const Json& arguments) {
  return bench_support::wiki_tool_call(corpus, arguments);
}

// The corpus with its first unit pages saved once per process.
bench_support::WikiCorpus& tool_corpus() {
  static bench_support::WikiCorpus& corpus = [] () -> bench_support::WikiCorpus& {
    bench_support::WikiCorpus& made = bench_support::rxjs_wiki_corpus("tool rxjs");
    if (made.root.empty()) return made;
    auto generator = bench_support::wiki_bench_generator(made);
    std::size_t saved = 0;
    for (const wiki::PagePlan& plan : generator->agent_prepare().plans) {
      if (saved == TOOL_BENCH_PAGES || !wiki::plan_type(plan).unit || plan.source_files.empty()) continue;
      const bench_support::CitedProse prose = bench_support::cited_unit_prose(*made.repository, plan, 4);
      if (prose.cited < 3) continue;
      if (tool_call(made, {{"action", "save_page"}, {"page_id", plan.page_id}, {"content", prose.content}})
              .value("saved", false)) {
        ++saved;
      }
    }
    return made;
  }();
  return corpus;
}

// 0 ask (rag), 1 status, 2 list, 3 export.
void WikiTool(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = tool_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  static const Json calls[] = {{{"action", "ask"}, {"query", "how does the map operator subscribe?"}, {"mode", "rag"}},
                               {{"action", "status"}},
                               {{"action", "list"}},
                               {{"action", "export"}}};
  static const char* labels[] = {"ask (rag)", "status", "list", "export"};
  const Json& asked = calls[state.range(0)];
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Json answer = tool_call(corpus, asked);
    if (answer.contains("error")) {
      state.SkipWithError(answer["error"].get<std::string>().c_str());
      return;
    }
    bytes = answer.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(labels[state.range(0)]);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WikiTool)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ask (rag) through the decision model's gate, the tests' HTTP server as the decisions endpoint
// judging every section on the question; each call asks anew (its question differs), so no
// answer comes from the gate's cache.
void WikiToolAskGated(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = tool_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  test_support::TestHttpServer server;
  server.decide_by({"bears_on_question", "answers_well"});
  const auto client = test_support::wiki_ask_gate_client(server, "sk-bench-gate");
  int asked = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    const Json question = {{"action", "ask"},
                           {"query", fmt::format("how does the map operator subscribe, case {}?", asked++)},
                           {"mode", "rag"}};
    const Json answer = bench_support::wiki_tool_call(corpus, question, {{"decision_client", client}});
    if (answer.contains("error")) {
      state.SkipWithError(answer["error"].get<std::string>().c_str());
      return;
    }
    kept = answer.value("sections", Json::array()).size();
    benchmark::DoNotOptimize(kept);
  }
  state.SetLabel("ask (rag), gated");
  state.counters["sections"] = static_cast<double>(kept);
}
BENCHMARK(WikiToolAskGated)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 0 a file without the lens, 1 a file with it, 2 a question without, 3 a question with it.
void WikiLensExplore(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = tool_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  const std::vector<storage::WikiPage> pages = corpus.repository->wiki.list_wiki_pages("master");
  if (pages.empty() || pages.front().source_files.empty()) {
    state.SkipWithError("no saved page");
    return;
  }
  const bool with_lens = state.range(0) % 2 == 1;
  const std::string query =
      state.range(0) < 2 ? pages.front().source_files.front() : std::string("how does the map operator subscribe?");
  const tool_handlers::WikiLens lens(*corpus.repository, [] { return std::string("master"); }, corpus.root,
                                     config::default_config().values.at("wiki"));
  std::size_t pointers = 0;
  for (auto _ : state) {
    const Json answer = tool_handlers::explore(*corpus.repository, query, "module", "standard", 2000, nullptr,
                                               with_lens ? &lens : nullptr);
    pointers = answer.value("wiki_pages", Json::array()).size();
    benchmark::DoNotOptimize(pointers);
  }
  static const char* labels[] = {"explore a file", "explore a file, with the lens", "explore a question",
                                 "explore a question, with the lens (no question embedder)"};
  state.SetLabel(labels[state.range(0)]);
  state.counters["wiki_pages"] = static_cast<double>(pointers);
}
BENCHMARK(WikiLensExplore)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
