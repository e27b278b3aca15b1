// One explore call per route over a real indexed repository, rxjs's TypeScript sources
// (as the set-up installs them, made into a git repository and indexed once), called in
// the process as the worker's tool lane calls it, with one retriever kept across the calls
// as the worker keeps it. Each route runs 40 single calls; the median and the 95th
// percentile are reported.
//
//   build/bench/vz_bench --benchmark_filter=Explore
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "explore_queries.h"
#include "support/corpus.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/explore_question.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

using bench_support::EXPLORE_QUERIES;
using bench_support::RouteQuery;

struct Indexed {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::unique_ptr<retrieval::HybridRetriever> retriever;
  ~Indexed() {
    retriever.reset();
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

Indexed& indexed() {
  static Indexed made;
  static const bool built = [](Indexed& out) {
    const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    if (!fs::is_directory(sources)) return false;
    out.root = fs::temp_directory_path() / ("vz_explore_bench_" + std::to_string(::getpid()));
    fs::remove_all(out.root);
    test_support::copy_tree(sources, out.root);
    out.repository = bench_support::index_tree(out.root);
    out.retriever = std::make_unique<retrieval::HybridRetriever>(*out.repository);
    return true;
  }(made);
  (void)built;
  return made;
}

void BM_Explore(benchmark::State& state) {
  Indexed& repo = indexed();
  if (!repo.repository) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const RouteQuery& asked = EXPLORE_QUERIES[state.range(0)];
  const tool_handlers::HybridQuestionRetriever retriever(*repo.retriever);
  // The retriever builds its tables on its first question, as the worker's does once.
  tool_handlers::explore(*repo.repository, "warm the retriever's tables", "module", "standard", 2000, &retriever);
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto answer =
        tool_handlers::explore(*repo.repository, asked.query, "module", "standard", 2000, &retriever);
    bytes = answer.dump().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(asked.route) + ": " + asked.query);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Explore)
    ->DenseRange(0, static_cast<int>(std::size(EXPLORE_QUERIES)) - 1)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
