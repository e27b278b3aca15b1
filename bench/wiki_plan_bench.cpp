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
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench_index.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/wiki_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

struct PlanCorpus {
  fs::path root;  // empty: its sources are not installed
  std::unique_ptr<storage::Repository> repository;
  ~PlanCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

const char* plan_corpus_name(std::int64_t which) { return which == 0 ? "rxjs" : "python3"; }

PlanCorpus& plan_corpus(std::int64_t which) {
  static std::map<std::int64_t, std::unique_ptr<PlanCorpus>> made;
  if (const auto it = made.find(which); it != made.end()) return *it->second;
  auto corpus = std::make_unique<PlanCorpus>();
  const fs::path root = fs::temp_directory_path() /
                        ("vz_wiki_plan_bench_" + std::string(plan_corpus_name(which)) + "_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  bool copied = false;
  if (which == 0) {
    copied = test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root / "src");
  } else {
    copied = bench_support::copy_python_library(root);
  }
  if (!copied) {
    fs::remove_all(root);
  } else {
    corpus->root = root;
    corpus->repository = bench_support::index_tree(root);
    const utils::ProcessOptions in_root{.cwd = root};
    utils::run_process({"git", "add", "-A"}, in_root);
    utils::run_process({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-qm",
                        "corpus"},
                       in_root);
  }
  return *made.emplace(which, std::move(corpus)).first->second;
}

std::unique_ptr<wiki::WikiGenerator> plan_generator(PlanCorpus& corpus) {
  wiki::GeneratorOptions options;
  options.repository = corpus.repository.get();
  options.repo_root = corpus.root;
  options.branch = "master";
  options.wiki_config = config::default_config().values.at("wiki");
  auto generator = std::make_unique<wiki::WikiGenerator>(std::move(options));
  generator->set_agent_session(true);
  generator->load_steering();
  return generator;
}

// Moves the index on without changing what it says: one file row written with its own values.
void plan_touch_index(storage::Repository& repository) {
  repository.db().execute("UPDATE files SET indexed_at = indexed_at WHERE id = (SELECT MIN(id) FROM files)");
}

// Second argument 0: cold; 1: warm.
void WikiPlan(benchmark::State& state) {
  PlanCorpus& corpus = plan_corpus(state.range(0));
  if (corpus.root.empty()) {
    state.SkipWithError(state.range(0) == 0 ? "node_modules is not installed: run scripts/setup"
                                            : "python3.11's library is not installed");
    return;
  }
  const bool warm = state.range(1) == 1;
  auto generator = plan_generator(corpus);
  std::vector<wiki::PagePlan> plan = generator->plan_pages();  // fills the churn cache
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      plan_touch_index(*corpus.repository);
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
