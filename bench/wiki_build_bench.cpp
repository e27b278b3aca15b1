// The wiki build without a model on rxjs's TypeScript sources (copied, made a git repository
// with one commit and indexed once per process): a whole build of a branch that has no wiki
// yet, and the build after one edit of a file (the file's pages rewritten, the rest judged
// and left). Reported: median and 95th percentile of 5 builds.
//
//   build/bench/vz_bench --benchmark_filter=WikiToolGenerate
#include <benchmark/benchmark.h>

#include <string>

#include "bench_index.h"
#include "bench_stats.h"
#include "bench_wiki.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace {

using namespace vantel_zorvane;

bench_support::WikiCorpus& build_corpus() {
  return bench_support::rxjs_wiki_corpus("build rxjs");
}

std::unique_ptr<wiki::WikiGenerator> build_generator(bench_support::WikiCorpus& corpus, const std::string& branch) {
  wiki::GeneratorOptions options;
  options.repository = corpus.repository.get();
  options.repo_root = corpus.root;
  options.branch = branch;
  options.wiki_config = config::default_config().values.at("wiki");
  options.wiki_config["max_pages_per_build"] = 1000;
  options.wiki_dir = corpus.root / "memory" / "deep-wiki" / branch;
  return std::make_unique<wiki::WikiGenerator>(std::move(options));
}

// 0 a whole build, 1 the build after one edit.
void WikiToolGenerate(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = build_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  const bool after_edit = state.range(0) == 1;
  static int builds = 0;
  bench_support::WikiBuildRounds rounds(corpus, "edited", "whole-", "benchEdit", builds);
  if (after_edit && !corpus.repository->wiki.get_wiki_state(rounds.edited_branch())) {
    bench_support::branch_at_head(corpus, rounds.edited_branch());
    build_generator(corpus, rounds.edited_branch())->build_wiki({});
  }
  std::size_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto generator = build_generator(corpus, rounds.next(after_edit));
    state.ResumeTiming();
    written = generator->build_wiki({}).written.size();
    benchmark::DoNotOptimize(written);
  }
  state.SetLabel(after_edit ? "generate after one edit" : "generate, whole");
  state.counters["pages_written"] = static_cast<double>(written);
}
BENCHMARK(WikiToolGenerate)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
