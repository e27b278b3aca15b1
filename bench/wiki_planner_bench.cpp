// Cost of planning a wiki's code pages on the full index benchmark's corpora (python3.11's
// library; TypeScript's lib with rxjs, zod and express), each copied, made a git repository
// and indexed once per process:
// - cluster_inputs over every indexed path: the planner's reads of the index;
// - plan_units at a budget of 20 pages and a ceiling of 30, with one signal (each file's
//   evidence-backed fan-in), from inputs read once: the pages made and the catch-all's share;
// - split_files of the largest unit (by symbols and lines), and its community detection
//   alone over the unit's files.
// The agent's wiki entry points plan again on every call, so each must stay cheap. Reported:
// the time (median and 95th percentile of 30 runs) and the counters of one run.
//
//   build/bench/vz_bench --benchmark_filter=WikiPlanner
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bench_corpora.h"
#include "bench_index.h"
#include "bench_stats.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/unit_split.h"
#include "vantel_zorvane/wiki/plan/wiki_communities.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

constexpr long long PLANNER_BUDGET = 20;
constexpr long long PLANNER_CEILING = 30;

// One corpus indexed, with what the planner reads of it made once.
struct PlannerCorpus {
  fs::path root;  // empty: its sources are not installed
  std::unique_ptr<storage::Repository> repository;
  std::vector<std::string> paths;  // every indexed path
  storage::ClusterInputs inputs;
  wiki::Signals signals;
  wiki::FactsByPath facts;
  wiki::Graph graph;
  std::string largest_root;                 // the unit of the greatest mass
  std::vector<std::string> largest_paths;  // its files, ascending
  ~PlannerCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// Each file's summed weight of evidence-backed edges into it.
wiki::Signals planner_fan_in(const std::vector<models::FileEdge>& edges) {
  wiki::Signals signals;
  auto& fan_in = signals["fan_in"];
  for (const auto& edge : edges) fan_in[edge.target] += static_cast<double>(edge.weight);
  return signals;
}

// The unit of the greatest mass (ties: the lesser root), its files assigned as the planner
// does: the deepest unit root holding the file, else the file's directory.
void planner_largest_unit(PlannerCorpus& corpus) {
  std::map<std::string, std::string> roots;
  for (const auto& unit : corpus.inputs.units) roots.emplace(unit.root, unit.root);
  std::map<std::string, std::vector<std::string>> members;
  for (const auto& file : corpus.inputs.files) {
    auto root = structure::most_specific<std::string>(roots, file.path);
    if (!root) {
      const auto slash = file.path.rfind('/');
      root = slash == std::string::npos ? std::string() : file.path.substr(0, slash);
    }
    members[*root].push_back(file.path);
  }
  std::int64_t best = -1;
  for (const auto& [root, paths] : members) {
    const auto [symbols, loc] = wiki::size_of(paths, corpus.facts);
    if (symbols + loc > best) {
      best = symbols + loc;
      corpus.largest_root = root;
      corpus.largest_paths = paths;
    }
  }
}

int planner_fill_python(const fs::path& repo) { return bench_corpora::fill_python(repo); }
int planner_fill_ts_js(const fs::path& repo) { return bench_corpora::fill_ts_js(repo); }

const char* planner_corpus_name(std::int64_t which) { return which == 0 ? "python" : "ts_js"; }

PlannerCorpus& planner_corpus(std::int64_t which) {
  static std::map<std::int64_t, std::unique_ptr<PlannerCorpus>> made;
  if (const auto it = made.find(which); it != made.end()) return *it->second;
  auto corpus = std::make_unique<PlannerCorpus>();
  const fs::path root = fs::temp_directory_path() /
                        ("vz_wiki_planner_bench_" + std::string(planner_corpus_name(which)) + "_" +
                         std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const int copied = which == 0 ? planner_fill_python(root) : planner_fill_ts_js(root);
  if (copied == 0) {
    fs::remove_all(root);
  } else {
    corpus->root = root;
    corpus->repository = bench_support::index_tree(root);
    for (const auto& row : corpus->repository->db().fetchall("SELECT path FROM files ORDER BY path")) {
      corpus->paths.push_back(row.at(0).as_text());
    }
    corpus->inputs = storage::cluster_inputs(corpus->repository->db(), corpus->paths);
    corpus->signals = planner_fan_in(corpus->inputs.edges);
    std::set<std::string> nodes;
    for (const auto& file : corpus->inputs.files) {
      corpus->facts.emplace(file.path, file);
      nodes.insert(file.path);
    }
    corpus->graph = wiki::file_graph(corpus->inputs.edges, nodes);
    planner_largest_unit(*corpus);
  }
  return *made.emplace(which, std::move(corpus)).first->second;
}

// The corpus of the benchmark's first argument, or none after reporting the skip.
PlannerCorpus* planner_corpus_of(benchmark::State& state) {
  auto& corpus = planner_corpus(state.range(0));
  if (corpus.root.empty()) {
    state.SkipWithError(state.range(0) == 0 ? "python3.11's library is not installed"
                                            : "node_modules is not installed: run scripts/setup");
    return nullptr;
  }
  return &corpus;
}

void WikiPlannerClusterInputs(benchmark::State& state) {
  auto* corpus = planner_corpus_of(state);
  if (!corpus) return;
  auto& db = corpus->repository->db();
  std::atomic<std::int64_t> statements{0};
  storage::ClusterInputs inputs;
  for (auto _ : state) {
    statements = 0;
    db.set_statement_hook([&](std::string_view) { statements.fetch_add(1, std::memory_order_relaxed); });
    inputs = storage::cluster_inputs(db, corpus->paths);
    db.set_statement_hook({});
    benchmark::DoNotOptimize(inputs);
  }
  state.SetLabel(std::string(planner_corpus_name(state.range(0))) + ": " + std::to_string(corpus->paths.size()) +
                 " paths asked");
  state.counters["statements"] = static_cast<double>(statements.load());
  state.counters["files"] = static_cast<double>(inputs.files.size());
  state.counters["units"] = static_cast<double>(inputs.units.size());
  state.counters["edges"] = static_cast<double>(inputs.edges.size());
}
BENCHMARK(WikiPlannerClusterInputs)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void WikiPlannerPlanUnits(benchmark::State& state) {
  auto* corpus = planner_corpus_of(state);
  if (!corpus) return;
  const wiki::ClusterLimits limits;
  wiki::UnitPlan plan;
  for (auto _ : state) {
    plan = wiki::plan_units(corpus->inputs.files, corpus->inputs.units, corpus->inputs.edges, corpus->signals, limits,
                            PLANNER_BUDGET, PLANNER_CEILING);
    benchmark::DoNotOptimize(plan);
  }
  std::size_t tops = 0;
  for (const auto& page : plan.pages) tops += !page.parent.has_value();
  state.SetLabel(std::string(planner_corpus_name(state.range(0))) + ": " +
                 std::to_string(corpus->inputs.files.size()) + " files, " +
                 std::to_string(corpus->inputs.units.size()) + " units, budget " + std::to_string(PLANNER_BUDGET) +
                 " ceiling " + std::to_string(PLANNER_CEILING));
  state.counters["pages"] = static_cast<double>(plan.pages.size());
  state.counters["top_pages"] = static_cast<double>(tops);
  state.counters["catch_all_files"] = static_cast<double>(plan.catch_all.size());
  state.counters["catch_all_share"] = plan.catch_all_share;
  state.counters["unsplit"] = static_cast<double>(plan.unsplit.size());
}
BENCHMARK(WikiPlannerPlanUnits)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Second argument 0: split_files of the largest unit; 1: detect_communities of its files.
void WikiPlannerSplitLargestUnit(benchmark::State& state) {
  auto* corpus = planner_corpus_of(state);
  if (!corpus) return;
  const wiki::ClusterLimits limits;
  const bool communities_only = state.range(1) == 1;
  std::size_t parts = 0;
  for (auto _ : state) {
    if (communities_only) {
      const auto found = wiki::detect_communities(corpus->largest_paths, corpus->facts, corpus->graph);
      parts = found ? found->size() : 0;
    } else {
      parts = wiki::split_files(corpus->largest_paths, corpus->largest_root, corpus->facts, corpus->graph, limits)
                  .size();
    }
    benchmark::DoNotOptimize(parts);
  }
  const auto [symbols, loc] = wiki::size_of(corpus->largest_paths, corpus->facts);
  state.SetLabel(std::string(planner_corpus_name(state.range(0))) + ": " +
                 (communities_only ? "detect_communities" : "split_files") + " of the unit \"" +
                 corpus->largest_root + "\"");
  state.counters["files"] = static_cast<double>(corpus->largest_paths.size());
  state.counters["symbols"] = static_cast<double>(symbols);
  state.counters["loc"] = static_cast<double>(loc);
  state.counters[communities_only ? "communities" : "parts"] = static_cast<double>(parts);
}
BENCHMARK(WikiPlannerSplitLargestUnit)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
