// The whole-repository dead-code query on a generated C# repository of 1,000 files and
// about 20,000 symbols: each file one namespace of a class with 19 members, half of them
// called from the next file's class, some overloaded, a partial class split over two
// files, and one in ten classes deriving from a framework class. The index is made once;
// each iteration is one query of the first page, as the worker asks it.
//
//   build/bench/vz_bench --benchmark_filter='BM_DeadCode'
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_index.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

constexpr int DEAD_BENCH_FILES = 1000;
constexpr int DEAD_BENCH_MEMBERS = 19;

std::string dead_bench_file(int i) {
  const int next = (i + 1) % DEAD_BENCH_FILES;
  std::string text = "namespace Gen.N" + std::to_string(i) + " {\n";
  text += i % 10 == 0 ? "  internal partial class C" + std::to_string(i) + " : System.IO.Stream {\n"
                      : "  internal partial class C" + std::to_string(i) + " {\n";
  for (int m = 0; m < DEAD_BENCH_MEMBERS; ++m) {
    const std::string name = "Member" + std::to_string(m % 15);  // overloads past 15
    text += "    internal int " + name + "(int a" + (m >= 15 ? ", int b" : "") + ") {\n";
    if (m % 2 == 0) {
      text += "      return new Gen.N" + std::to_string(next) + ".C" + std::to_string(next) + "()." + name + "(a);\n";
    } else {
      text += "      return a + " + std::to_string(m) + ";\n";
    }
    text += "    }\n";
  }
  text += "  }\n}\n";
  return text;
}

struct DeadBenchRepository {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  ~DeadBenchRepository() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

DeadBenchRepository& dead_bench_repository() {
  static DeadBenchRepository made;
  if (made.repository) return made;
  made.root = fs::temp_directory_path() / ("vz_dead_code_bench_" + std::to_string(::getpid()));
  fs::create_directories(made.root / "src");
  for (int i = 0; i < DEAD_BENCH_FILES; ++i) {
    std::ofstream(made.root / "src" / ("C" + std::to_string(i) + ".cs")) << dead_bench_file(i);
  }
  // The other part of the first partial class.
  std::ofstream(made.root / "src" / "C0.Part.cs") << "namespace Gen.N0 {\n  internal partial class C0 {\n"
                                                   << "    internal void Extra() { }\n  }\n}\n";
  made.repository = bench_support::index_tree(made.root);
  return made;
}

void BM_DeadCodeGenerated(benchmark::State& state) {
  auto& made = dead_bench_repository();
  quality::QualityQueries queries(*made.repository);
  const auto members = queries.runtime_members();
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto page = queries.get_dead_code(std::nullopt, 50, 0, members);
    total = page.total_count;
    benchmark::DoNotOptimize(total);
  }
  const auto counts = made.repository->row_counts();
  state.counters["files"] = static_cast<double>(counts.files);
  state.counters["symbols"] = static_cast<double>(counts.symbols);
  state.counters["candidates"] = static_cast<double>(total);
}
BENCHMARK(BM_DeadCodeGenerated)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
