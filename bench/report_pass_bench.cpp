// The passes' report over files of many symbols each: 8 Python files of about 9,000 lines
// and 4,000 symbols (classes, their methods and functions that call them), made a git
// repository and indexed once by the real indexer. Times the entry-point query the report
// runs, the report itself, and the report pass as the worker runs it (report, file graph,
// compare with the files written), each unforced write held to no interval.
//
//   build/bench/vz_bench --benchmark_filter=ReportPass
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_index.h"
#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/structure/entry_points.h"
#include "vantel_zorvane/worker/upkeep_passes.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

constexpr int FILES = 8;
constexpr int UNITS_PER_FILE = 1300;  // 7 lines and 3 symbols each

struct Indexed {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  long long symbols = 0;
  ~Indexed() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// One file: a class with a method that calls the next function, and the function, which
// calls the method of the unit before it; every name exported.
std::string module_text(int file) {
  std::string text;
  for (int i = 0; i < UNITS_PER_FILE; ++i) {
    const std::string unit = std::to_string(file) + "_" + std::to_string(i);
    const std::string before = std::to_string(file) + "_" + std::to_string(i == 0 ? 0 : i - 1);
    text += "class Store" + unit + ":\n    def load" + unit + "(self):\n        return fetch" + unit + "()\n\n";
    text += "def fetch" + unit + "():\n    return Store" + before + "().load" + before + "()\n\n";
  }
  return text;
}

Indexed& large_files() {
  static Indexed made;
  static const bool built = [](Indexed& out) {
    out.root = fs::temp_directory_path() / ("vz_report_pass_bench_" + std::to_string(::getpid()));
    fs::remove_all(out.root);
    fs::create_directories(out.root / "src");
    for (int f = 0; f < FILES; ++f) std::ofstream(out.root / "src" / ("module" + std::to_string(f) + ".py")) << module_text(f);
    out.repository = bench_support::index_tree(out.root);
    out.symbols = out.repository->db().fetchone("SELECT COUNT(*) FROM symbols")->at(0).as_int();
    return true;
  }(made);
  (void)built;
  return made;
}

void count(benchmark::State& state, const Indexed& index) {
  state.counters["symbols"] = static_cast<double>(index.symbols);
  state.counters["files"] = FILES;
}

void BM_ReportPassEntryPoints(benchmark::State& state) {
  Indexed& index = large_files();
  for (auto _ : state) {
    benchmark::DoNotOptimize(structure::find_entry_points(*index.repository, indexing::REPORT_ENTRY_POINTS));
  }
  count(state, index);
}
BENCHMARK(BM_ReportPassEntryPoints)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportPassIndexReport(benchmark::State& state) {
  Indexed& index = large_files();
  for (auto _ : state) benchmark::DoNotOptimize(indexing::index_report(*index.repository, index.root));
  count(state, index);
}
BENCHMARK(BM_ReportPassIndexReport)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReportPassWhole(benchmark::State& state) {
  Indexed& index = large_files();
  worker::ReportPace pace(0.0);
  double now_s = 0;
  for (auto _ : state) {
    now_s += 1;
    benchmark::DoNotOptimize(worker::refresh_report_pass(*index.repository, index.root, pace, now_s));
  }
  count(state, index);
}
BENCHMARK(BM_ReportPassWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
