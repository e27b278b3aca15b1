// Parse-and-extract throughput of the engine on a fixed corpus, on one thread: the cost
// every index pass pays per file.
#include <benchmark/benchmark.h>

#include <string>
#include <tuple>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"

namespace {

using Corpus = std::vector<std::tuple<std::string, std::string, std::string>>;  // language, path, text

// A deterministic corpus: the same text on every run, so figures compare across commits.
const Corpus& corpus() {
  // Built on the first call and kept for the rest of the process, so later calls return the same
  // 120 files: 40 rounds of one Python, one TypeScript and one Go file.
  static const Corpus files = [] {
    Corpus out;
    for (int f = 0; f < 40; ++f) {
      std::string python = "\"\"\"Module " + std::to_string(f) + ".\"\"\"\nimport os\n\n";
      std::string ts = "import { api } from './api';\n\n";
      std::string go = "package svc\n\nimport \"fmt\"\n\n";
      // The number i keeps the 30 declarations of a file distinct. The file number f reaches only
      // the Python docstring and the paths, so all 40 TypeScript texts are equal, as are the Go
      // ones.
      for (int i = 0; i < 30; ++i) {
        const std::string n = std::to_string(i);
        python += "class Service" + n + ":\n    \"\"\"Serves " + n + ".\"\"\"\n\n    def run(self, items: list[int]) -> int:\n"
                  "        total = 0\n        for item in items:\n            if item > " + n +
                  ":\n                total += self.step(item)\n        return total\n\n";
        ts += "/** Handles " + n + ". */\nexport class Handler" + n +
              " {\n  constructor(private readonly name: string) {}\n  handle(input: string[]): number {\n"
              "    return input.filter((x) => x.length > " + n + ").map((x) => api.send(x)).length;\n  }\n}\n\n";
        go += "// Run" + n + " runs.\nfunc Run" + n + "(items []int) int {\n\ttotal := 0\n\tfor _, i := range items {\n"
              "\t\ttotal += i\n\t}\n\tfmt.Println(total)\n\treturn total\n}\n\n";
      }
      out.emplace_back("python", "pkg/mod" + std::to_string(f) + ".py", python);
      out.emplace_back("typescript", "src/handlers" + std::to_string(f) + ".ts", ts);
      out.emplace_back("go", "svc/run" + std::to_string(f) + ".go", go);
    }
    return out;
  }();
  return files;
}

void BM_ParseAndExtract(benchmark::State& state) {
  const vantel_zorvane::parsing::ExtractionEngine engine;
  std::size_t bytes = 0;
  // Besides summing the bytes of one pass, this first use of the corpus generates it before the
  // timed loop starts.
  for (const auto& [language, path, text] : corpus()) bytes += text.size();
  for (auto _ : state) {
    for (const auto& [language, path, text] : corpus()) {
      // The result is a temporary, so freeing it is timed along with parsing and extracting.
      benchmark::DoNotOptimize(engine.parse_content(text, language, path));
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // The rate flag divides the total by the measured time: 10 iterations in 2 s give 10 * 120 / 2 =
  // 600 files/s.
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(state.iterations() * corpus().size()),
                                                 benchmark::Counter::kIsRate);
}
// The time reported is for one pass over the whole corpus, not for one file.
BENCHMARK(BM_ParseAndExtract)->Unit(benchmark::kMillisecond);

}  // namespace
