// A literal text search over a whole real corpus, python3's standard library as installed
// (site-packages and caches left out, made into a git repository and indexed once), beside
// ripgrep scanning the same files (`rg -F`, one process per query, its output read whole).
// Each query runs five times; the medians compare. Skipped where the library or rg is
// absent.
//
//   build/bench/vz_bench --benchmark_filter=Literal
#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_index.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

// A rare name, a common call, a common statement, and a text found nowhere.
const char* QUERIES[] = {"ZeroDivisionError", "def __init__(self", "import os", "xyzzy_found_nowhere"};

struct Corpus {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::vector<std::string> paths;  // the indexed files, repository-relative
  ~Corpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// The indexed corpus, made once per process; no root when the library is absent.
Corpus& corpus() {
  static Corpus made;
  static const bool built = [](Corpus& out) {
    const fs::path root = fs::temp_directory_path() / ("vz_code_search_bench_" + std::to_string(::getpid()));
    if (!bench_support::copy_python_library(root)) return false;
    out.root = root;
    out.repository = bench_support::index_tree(out.root);
    for (const auto& row : out.repository->db().fetchall("SELECT path FROM files ORDER BY path")) {
      out.paths.push_back(row[0].as_text());
    }
    return true;
  }(made);
  (void)built;
  return made;
}

bool has_ripgrep() {
  try {
    return utils::run_process({"rg", "--version"}).exit_code == 0;
  } catch (const utils::ProcessError&) {
    return false;
  }
}

void BM_IndexLiteral(benchmark::State& state) {
  auto& indexed = corpus();
  if (indexed.root.empty()) {
    state.SkipWithError("python3.11's standard library is not installed");
    return;
  }
  const std::string query = QUERIES[state.range(0)];
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto answer = indexed.repository->chunks.search_code({.query = query});
    total = answer.at("total_count").get<std::int64_t>();
    benchmark::DoNotOptimize(answer);
  }
  state.SetLabel(query);
  state.counters["matching_lines"] = static_cast<double>(total);
  state.counters["files"] = static_cast<double>(indexed.paths.size());
}
BENCHMARK(BM_IndexLiteral)->DenseRange(0, 3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RipgrepLiteral(benchmark::State& state) {
  auto& indexed = corpus();
  if (indexed.root.empty() || !has_ripgrep()) {
    state.SkipWithError("python3.11's standard library or rg is not installed");
    return;
  }
  const std::string query = QUERIES[state.range(0)];
  std::vector<std::string> argv = {"rg", "-F", "-n", "--no-heading", "--no-config", "--", query};
  argv.insert(argv.end(), indexed.paths.begin(), indexed.paths.end());
  std::size_t lines = 0;
  for (auto _ : state) {
    const auto result = utils::run_process(argv, {.cwd = indexed.root});
    lines = static_cast<std::size_t>(std::count(result.stdout_bytes.begin(), result.stdout_bytes.end(), '\n'));
    benchmark::DoNotOptimize(result);
  }
  state.SetLabel(query);
  state.counters["matching_lines"] = static_cast<double>(lines);
  state.counters["files"] = static_cast<double>(indexed.paths.size());
}
BENCHMARK(BM_RipgrepLiteral)->DenseRange(0, 3)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
