// Cost of cutting a long wiki section into windows and picking each window's citations:
// every window looks up its line start and the words before it, so the cut stays linear
// in the words of the section, long lines and fenced blocks included.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/publish/section_windows.h"

namespace {

// A section of about `words` words: prose lines with citations, a long table row, and a
// fenced block every few paragraphs.
std::string long_section(std::int64_t words) {
  std::string text = "## Parsing\n";
  std::int64_t written = 2;
  for (std::int64_t paragraph = 0; written < words; ++paragraph) {
    if (paragraph % 5 == 4) {
      text += "```python\n";
      for (int line = 0; line < 8; ++line) text += "    value = parse(source, line=" + std::to_string(line) + ")\n";
      text += "```\n";
      written += 8 * 4;
      continue;
    }
    for (int word = 0; word < 60; ++word) text += "word" + std::to_string(word) + (word % 12 == 11 ? "\n" : " ");
    text += "[src/parser_" + std::to_string(paragraph % 7) + ".py:L" + std::to_string(paragraph + 1) + "-L" +
            std::to_string(paragraph + 9) + "]\n\n";
    written += 61;
  }
  return text;
}

void BM_WindowTextOfALongSection(benchmark::State& state) {
  const std::string text = long_section(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(vantel_zorvane::wiki::window_text(text, 200, 40));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WindowTextOfALongSection)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 19)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_WindowCitationsOfEachWindow(benchmark::State& state) {
  const std::string text = long_section(state.range(0));
  const std::vector<std::string> windows = vantel_zorvane::wiki::window_text(text, 200, 40);
  std::vector<nlohmann::ordered_json> citations;
  for (int i = 0; i < 64; ++i) {
    citations.push_back({{"path", "src/parser_" + std::to_string(i % 7) + ".py"}, {"line_start", i + 1}, {"line_end", i + 9}});
  }
  for (auto _ : state) {
    for (const std::string& window : windows) {
      benchmark::DoNotOptimize(vantel_zorvane::wiki::window_citation_places(window, citations));
    }
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WindowCitationsOfEachWindow)
    ->RangeMultiplier(8)
    ->Range(1 << 10, 1 << 19)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace
