// Cost of the wiki generator's whole page plan (aspect, steering, flow and code pages, the
// importance signals and the cut at the ceiling) on rxjs's TypeScript sources and python3's
// library, each copied, made a git repository with one commit and indexed once per process:
// - cold: right after an index change, so every fact cached per index generation (the file
//   lists, the dependency graph and its PageRank) is read again;
// - warm: the same generator planning again over an unchanged index, as the agent's entry
//   points do before every answer.
// The churn of git history is shared by the process's generators for minutes, so both read it
// from the cache after the first plan. Reported: the time (median and 95th percentile of 20
// runs) and the pages of one plan.
//
//   build/bench/vz_bench --benchmark_filter=WikiPlan/
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench_wiki.h"
#include "bench_stats.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace {

using namespace vantel_zorvane;

const char* plan_corpus_name(std::int64_t which) { return which == 0 ? "rxjs" : "python3"; }

bench_support::WikiCorpus& plan_corpus(std::int64_t which) {
  if (which == 0) return bench_support::rxjs_wiki_corpus("plan rxjs");
  return bench_support::wiki_corpus("plan python3", bench_support::copy_python_library);
}

// Second argument 0: cold; 1: warm.
void WikiPlan(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = plan_corpus(state.range(0));
  if (corpus.root.empty()) {
    state.SkipWithError(state.range(0) == 0 ? "node_modules is not installed: run scripts/setup"
                                            : "python3.11's library is not installed");
    return;
  }
  const bool warm = state.range(1) == 1;
  auto generator = bench_support::wiki_bench_generator(corpus);
  std::vector<wiki::PagePlan> plan = generator->plan_pages();  // fills the churn cache
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      bench_support::touch_index(corpus);
      state.ResumeTiming();
    }
    plan = generator->plan_pages();
    benchmark::DoNotOptimize(plan);
  }
  std::size_t code = 0;
  for (const auto& page : plan) code += page.level == "module" ? 1 : 0;
  state.SetLabel(std::string(plan_corpus_name(state.range(0))) + (warm ? ": warm" : ": cold, after an index change"));
  state.counters["pages"] = static_cast<double>(plan.size());
  state.counters["code_pages"] = static_cast<double>(code);
  state.counters["production_files"] = static_cast<double>(generator->production_paths().size());
}
BENCHMARK(WikiPlan)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
