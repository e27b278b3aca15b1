// Cost of telling a path its language and of a cached grammar lookup: both run once per
// file of every index pass.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/utils/language_registry.h"

namespace {

// Runs two path checks over one shared list of twelve paths and fetches one grammar repeatedly.
// The list is a function-local static, built on first use, so the loops time lookups and not
// string construction. It mixes plain extensions, a bare file name, dotted names and an upper-case
// extension.
const std::vector<std::string>& sample_paths() {
  static const std::vector<std::string> paths = {
      "src/vantel/app/models.py",  "web/src/components/App.tsx", "Makefile",
      "docker/Dockerfile.dev",     "services/api/.env.local",    "docs/guide/README.md",
      "pkg/server/handler.go",     "config/settings.YAML",       "assets/logo.png",
      "android/app/build.gradle.kts", "third/include/header.h",  "frontend/package-lock.json",
  };
  return paths;
}

void BM_DetectLanguage(benchmark::State& state) {
  const auto& paths = sample_paths();
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(vantel_zorvane::utils::detect_language(path));
  }
  // Counts paths, not passes over the list: 1,000 iterations report 12,000 items, so the rate is
  // per file.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_DetectLanguage);

void BM_ExtractsSymbols(benchmark::State& state) {
  const auto& paths = sample_paths();
  for (auto _ : state) {
    for (const auto& path : paths) benchmark::DoNotOptimize(vantel_zorvane::parsing::extracts_symbols("yaml", path));
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(paths.size()));
}
BENCHMARK(BM_ExtractsSymbols);

void BM_GetLanguageCached(benchmark::State& state) {
  // Fetches the grammar once before timing, so a first load stays out of the measured loop.
  benchmark::DoNotOptimize(vantel_zorvane::parsing::get_language("typescript"));
  for (auto _ : state) benchmark::DoNotOptimize(vantel_zorvane::parsing::get_language("typescript"));
}
BENCHMARK(BM_GetLanguageCached);

}  // namespace
