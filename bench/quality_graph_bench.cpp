// The graph functions of the dependency cycles alone, on random graphs of 100,000 nodes: a
// sparse one (1.2 edges per node, many small components beside one of some thousands) and
// one with a giant component (3 edges per node); the component search, the condensed
// cycles (the search, then one shortest cycle per component), and the graph built from
// pairs as the cycle query builds it.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/quality/quality_queries.h"

namespace {

using vantel_zorvane::quality::DependencyGraph;

constexpr std::size_t NODES = 100'000;

struct QualityGraph {
  std::vector<std::pair<std::string, std::string>> pairs;
  DependencyGraph graph;
};

// Paths like a repository's, so names are as long and as alike as file paths are.
const QualityGraph& quality_graph(double edges_per_node) {
  static std::vector<std::pair<double, QualityGraph>> made;
  for (const auto& [density, graph] : made) {
    if (density == edges_per_node) return graph;
  }
  QualityGraph graph;
  std::mt19937_64 random(49);
  std::uniform_int_distribution<std::size_t> pick(0, NODES - 1);
  const auto name = [](std::size_t node) {
    return "src/package_" + std::to_string(node % 97) + "/module_" + std::to_string(node) + ".py";
  };
  const auto edges = static_cast<std::size_t>(edges_per_node * static_cast<double>(NODES));
  for (std::size_t i = 0; i < edges; ++i) graph.pairs.emplace_back(name(pick(random)), name(pick(random)));
  graph.graph = vantel_zorvane::quality::dependency_graph(graph.pairs);
  made.emplace_back(edges_per_node, std::move(graph));
  return made.back().second;
}

double quality_density(const benchmark::State& state) { return static_cast<double>(state.range(0)) / 10.0; }

void BM_QualityStronglyConnected(benchmark::State& state) {
  const auto& graph = quality_graph(quality_density(state));
  for (auto _ : state) benchmark::DoNotOptimize(vantel_zorvane::quality::strongly_connected(graph.graph));
  state.counters["edges"] = static_cast<double>(graph.pairs.size());
}
BENCHMARK(BM_QualityStronglyConnected)->Arg(12)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_QualityCondenseCycles(benchmark::State& state) {
  const auto& graph = quality_graph(quality_density(state));
  std::size_t cycles = 0;
  std::size_t largest = 0;
  for (auto _ : state) {
    const auto found = vantel_zorvane::quality::condense_cycles(graph.graph, "file");
    cycles = found.size();
    largest = found.empty() ? 0 : found.front().nodes.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["cycles"] = static_cast<double>(cycles);
  state.counters["largest"] = static_cast<double>(largest);
}
BENCHMARK(BM_QualityCondenseCycles)->Arg(12)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_QualityDependencyGraph(benchmark::State& state) {
  const auto& graph = quality_graph(quality_density(state));
  for (auto _ : state) benchmark::DoNotOptimize(vantel_zorvane::quality::dependency_graph(graph.pairs));
}
BENCHMARK(BM_QualityDependencyGraph)->Arg(12)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace
