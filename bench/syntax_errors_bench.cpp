// Cost of finding a file's first syntax error when it sits after a very wide node: a
// generated Python list of many items with an unreadable last item. The search must stay
// linear in the number of items it passes.
#include <benchmark/benchmark.h>

#include <string>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_errors.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace {

void BM_FirstSyntaxErrorAfterAWideList(benchmark::State& state) {
  std::string source = "x = [";
  for (int64_t i = 0; i < state.range(0); ++i) source += std::to_string(i) + ", ";
  source += ")]\n";
  const auto tree =
      vantel_zorvane::parsing::parse_source(vantel_zorvane::parsing::get_language("python"), source);
  const TSNode root = ts_tree_root_node(tree.get());
  for (auto _ : state) benchmark::DoNotOptimize(vantel_zorvane::parsing::first_syntax_error(root, source));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FirstSyntaxErrorAfterAWideList)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
