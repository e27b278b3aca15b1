// The quality tool over two whole real corpora, each copied, made a git repository and
// indexed once: python3's standard library and the TypeScript corpus of the full index
// benchmark (TypeScript's declarations, rxjs, zod and express with its dependencies). Each
// case is one call as the worker makes it (admitted, bound, handled): the first dead-code
// page, the cycles at component and at file level, the duplicates, and the impact at depth
// 3 of the symbol with the most proven callers; 20 single calls each, the median and the
// 95th percentile reported. (The graph functions alone are timed by the cycles benchmark.)
//
//   build/bench/vz_bench --benchmark_filter='BM_Quality(Python|TypeScript)'
#include <benchmark/benchmark.h>

#include <any>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_corpora.h"
#include "bench_index.h"
#include "bench_stats.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

struct QualityCorpus {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::string most_called;  // the fqn of the symbol with the most proven callers
  std::int64_t files = 0;
  ~QualityCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

bool quality_fill(const std::string& name, const fs::path& root) {
  if (name == "python") return bench_support::copy_python_library(root);
  fs::remove_all(root);
  fs::create_directories(root);
  return bench_corpora::fill_ts_js(root) > 0;
}

// The indexed corpus of a name ("python" or "ts_js"), made once per process; no root when
// its sources are not installed.
QualityCorpus& quality_corpus(const std::string& name) {
  static std::map<std::string, std::unique_ptr<QualityCorpus>> made;
  auto& slot = made[name];
  if (slot) return *slot;
  slot = std::make_unique<QualityCorpus>();
  const fs::path root = fs::temp_directory_path() / ("vz_quality_bench_" + name + "_" + std::to_string(::getpid()));
  if (!quality_fill(name, root)) return *slot;
  slot->root = root;
  slot->repository = bench_support::index_tree(root);
  const auto row = slot->repository->db().fetchone(
      "SELECT s.fqn FROM edges e JOIN symbols s ON s.id = e.target_id WHERE e.kind = 'call' AND e.resolution NOT IN "
      "('ambiguous', 'model') GROUP BY e.target_id ORDER BY COUNT(DISTINCT e.source_id) DESC, s.fqn LIMIT 1");
  if (row && !row->empty() && !(*row)[0].is_null()) slot->most_called = (*row)[0].as_text();
  slot->files = slot->repository->row_counts().files;
  return *slot;
}

struct QualityCase {
  const char* label;
  Json arguments;  // "$fqn" stands for the corpus's most called symbol
};

const std::vector<QualityCase>& quality_cases() {
  static const std::vector<QualityCase> all = {
      {"dead_code, first page", {{"action", "dead_code"}}},
      {"circular_deps, component level", {{"action", "circular_deps"}, {"level", "component"}}},
      {"circular_deps, file level", {{"action", "circular_deps"}, {"level", "file"}}},
      {"duplicates, first page", {{"action", "duplicates"}}},
      {"impact, depth 3, most called symbol", {{"action", "impact"}, {"fqn", "$fqn"}, {"depth", 3}}},
  };
  return all;
}

Json quality_call(QualityCorpus& indexed, Json arguments) {
  if (arguments.contains("fqn")) arguments["fqn"] = indexed.most_called;
  const Json bound = tools::bind_arguments("quality", tools::normalize_arguments("quality", arguments).arguments);
  std::vector<tools::ContextEntry> context = {
      {"repository", indexed.repository.get()}, {"decision_client", std::any()}, {"tools_config", Json(nullptr)}};
  return tool_handlers::handle_quality_tool(
      tools::handler_kwargs(tool_handlers::quality_handler_signature(), bound, std::move(context)));
}

void quality_run(benchmark::State& state, const std::string& name) {
  QualityCorpus& indexed = quality_corpus(name);
  if (indexed.root.empty()) {
    state.SkipWithError("the corpus's sources are not installed");
    return;
  }
  const QualityCase& asked = quality_cases()[static_cast<std::size_t>(state.range(0))];
  std::size_t rows = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    const Json answer = quality_call(indexed, asked.arguments);
    rows = 0;
    for (const char* key : {"dead_symbols", "results", "cycles", "direct_callers", "transitive_callers"}) {
      if (answer.contains(key)) rows += answer[key].size();
    }
    total = answer.value("total_count", answer.value("direct_count", std::int64_t{0}) +
                                            answer.value("transitive_count", std::int64_t{0}));
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(std::string(asked.label) + (asked.arguments.contains("fqn") ? " (" + indexed.most_called + ")" : ""));
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["total"] = static_cast<double>(total);
  state.counters["files"] = static_cast<double>(indexed.files);
}

void BM_QualityPython(benchmark::State& state) { quality_run(state, "python"); }
void BM_QualityTypeScript(benchmark::State& state) { quality_run(state, "ts_js"); }

#define VZ_QUALITY_BENCH(name)                                  \
  BENCHMARK(name)                                               \
      ->DenseRange(0, 4)                                        \
      ->Iterations(1)                                           \
      ->Repetitions(20)                                         \
      ->ComputeStatistics("p95", bench_support::percentile_95) \
      ->ReportAggregatesOnly(true)                              \
      ->Unit(benchmark::kMillisecond)                           \
      ->UseRealTime()
VZ_QUALITY_BENCH(BM_QualityPython);
VZ_QUALITY_BENCH(BM_QualityTypeScript);

}  // namespace
