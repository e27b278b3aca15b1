// Callers at depth 5 over a dense call graph with cycles: 30 callers per level, 5 levels,
// every symbol of a level calling every symbol of the level below, and the first level
// calling the last, so the number of call paths grows as 30^5 while the answer stays 150
// callers.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vantel_zorvane/storage/queries/repository.h"

namespace {

using vantel_zorvane::models::Edge;
using vantel_zorvane::models::File;
using vantel_zorvane::models::Symbol;
using vantel_zorvane::storage::Repository;

// Levels count upward from the single target at level 0, so the graph holds 1 + 5 * 30 = 151
// symbols.
constexpr int LEVELS = 5;
constexpr int PER_LEVEL = 30;

struct Graph {
  std::unique_ptr<Repository> repo;
  std::int64_t target = 0;
};

// The static's initializer builds the graph on the first call and later calls share it. Both
// benchmarks call this before their loop, which keeps the build out of the measured time.
Graph& fixture() {
  static Graph graph = [] {
    const auto dir = std::filesystem::temp_directory_path() / "vz_callers_bench";
    // The directory name is the same on every run, so an index.db left by an earlier run must go
    // before the repository opens it.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    Graph g;
    g.repo = std::make_unique<Repository>(dir / "index.db", 60.0);
    auto& repo = *g.repo;
    // Stays alive until the lambda returns, so it spans all the inserts below.
    auto block = repo.db().transaction();
    std::vector<std::vector<std::int64_t>> levels(LEVELS + 1);
    for (int level = 0; level <= LEVELS; ++level) {
      const int count = level == 0 ? 1 : PER_LEVEL;
      for (int i = 0; i < count; ++i) {
        const auto path = "src/l" + std::to_string(level) + "_" + std::to_string(i) + ".py";
        const auto file = repo.symbols.upsert_file(File{.path = path, .language = "python", .content_hash = "h"});
        levels[static_cast<std::size_t>(level)].push_back(
            repo.symbols.insert_symbol(Symbol{.file_id = file, .name = "f", .kind = "function", .fqn = path + ".f"}));
      }
    }
    g.target = levels[0][0];
    std::vector<Edge> edges;
    std::int64_t line = 1;
    // Edges run from caller to callee. The running line number gives each its own line: 30 into
    // the target, 4 * 900 between levels and 900 for the cycles, 4530 in all.
    auto link = [&](int from, int to) {
      for (const auto source : levels[static_cast<std::size_t>(from)]) {
        for (const auto target : levels[static_cast<std::size_t>(to)]) {
          edges.emplace_back(std::nullopt, source, target, "call", "unique", std::nullopt, line++);
        }
      }
    };
    for (int level = 1; level <= LEVELS; ++level) link(level, level - 1);
    // Closes the loop 1 -> 5 -> 4 -> 3 -> 2 -> 1 without adding a symbol, so the number of
    // distinct callers stays the same.
    link(1, LEVELS);  // the cycles
    repo.edges.insert_edges_batch(edges);
    return g;
  }();
  return graph;
}

void BM_CallersDepth5DenseWithCycles(benchmark::State& state) {
  auto& graph = fixture();
  for (auto _ : state) {
    auto page = graph.repo->callers.get_callers_uncached(graph.target, 5, 200, 0);
    // Level n lies n calls from the target, so depth 5 just takes in the last level; another total
    // is reported as an error.
    if (page.total_count != LEVELS * PER_LEVEL) state.SkipWithError("wrong caller count");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_CallersDepth5DenseWithCycles)->Unit(benchmark::kMillisecond);

void BM_CallersDepth1(benchmark::State& state) {
  auto& graph = fixture();
  // Only the 30 symbols of level 1 call the target directly.
  for (auto _ : state) benchmark::DoNotOptimize(graph.repo->callers.get_callers_uncached(graph.target, 1, 50, 0));
}
BENCHMARK(BM_CallersDepth1)->Unit(benchmark::kMicrosecond);

}  // namespace
