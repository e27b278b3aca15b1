// The name search and the id lookups over an index of 20000 symbols.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "vantel_zorvane/storage/queries/repository.h"

namespace {

using vantel_zorvane::models::File;
using vantel_zorvane::models::Symbol;
using vantel_zorvane::storage::Repository;

// Function-local statics run once, in order, so the first caller builds the index and later
// callers reuse it. Both benchmarks call this ahead of their timed loops, keeping the fill out of
// the figures.
Repository& fixture() {
  static const auto dir = [] {
    auto path = std::filesystem::temp_directory_path() / "vz_storage_bench";
    // Leftovers of an earlier run would otherwise mix with the symbols inserted below.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
  }();
  static Repository repo(dir / "index.db");
  static const bool filled = [] {
    const char* words[] = {"User", "Service", "Store", "Cache", "Load", "Save", "Index", "Query", "Path", "Node"};
    for (int f = 0; f < 200; ++f) {
      // Every fifth file lands under tests/: 5 gives tests/test_m5.py, 6 gives src/m6.py.
      const auto path = (f % 5 == 0 ? "tests/test_m" : "src/m") + std::to_string(f) + ".py";
      const auto file_id = repo.symbols.upsert_file(File{.path = path, .language = "python", .content_hash = "h"});
      std::vector<Symbol> batch;
      for (int s = 0; s < 100; ++s) {
        // s = 37 gives words[7] + words[3] + "37", QueryCache37. The name ignores f, so it recurs
        // in all 200 files and only the path in fqn tells them apart.
        const std::string name = std::string(words[s % 10]) + words[(s / 10) % 10] + std::to_string(s);
        batch.push_back(Symbol{.file_id = file_id, .name = name, .kind = s % 3 ? "function" : "class",
                               .fqn = path + "." + name, .start_line = s + 1, .end_line = s + 2, .is_export = s % 2 == 0});
      }
      repo.symbols.insert_symbols_batch(batch);
    }
    return true;
  }();
  (void)filled;
  return repo;
}

void BM_FindSymbols(benchmark::State& state) {
  auto& repo = fixture();
  // "User" occurs in 19 names per file, 3800 in all, far beyond the limit.
  for (auto _ : state) benchmark::DoNotOptimize(repo.search.find_symbols({"user"}, {.limit = 20}));
}
BENCHMARK(BM_FindSymbols);

void BM_SymbolsByIds(benchmark::State& state) {
  auto& repo = fixture();
  std::vector<std::int64_t> ids;
  // Presumes ids counted from 1 in the new database; 5000 is a quarter of its symbols.
  for (std::int64_t id = 1; id <= 5000; ++id) ids.push_back(id);
  for (auto _ : state) benchmark::DoNotOptimize(repo.symbols.get_symbols_by_ids(ids));
}
BENCHMARK(BM_SymbolsByIds);

}  // namespace
