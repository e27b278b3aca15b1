// Cost of a whole workspace setup for every default agent in a checkout of rxjs's sources: the
// first run, which writes every MCP file, rules file and .gitignore, and a later run, which reads
// them all, finds them current and writes nothing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/setup/agent_setup.h"

namespace {
namespace fs = std::filesystem;
using namespace vantel_zorvane;

// The checkout, copied once per process; empty when the sources are absent.
const fs::path& checkout() {
  static const fs::path root = [] {
    const fs::path made = fs::temp_directory_path() / ("vz_agent_setup_bench_" + std::to_string(::getpid()));
    fs::remove_all(made);
    fs::create_directories(made);
    if (!test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), made / "src")) return fs::path();
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(fs::temp_directory_path() / ("vz_agent_setup_bench_" + std::to_string(::getpid())), ignored);
    });
    return made;
  }();
  return root;
}

// What the setup writes, removed so the next run starts from the bare checkout.
void remove_setup_files(const fs::path& root) {
  for (const char* written : {".mcp.json", ".cursor", ".vscode", ".claude", ".windsurf", ".github", ".gitignore"}) {
    fs::remove_all(root / written);
  }
}

void BM_AgentSetupInitDefaultAgents(benchmark::State& state) {
  const fs::path& root = checkout();
  if (root.empty()) {
    state.SkipWithError("rxjs's sources are not in the checkout's node_modules");
    return;
  }
  const bool first_run = state.range(0) == 0;
  remove_setup_files(root);
  if (!first_run) setup::setup_mcp(root);
  std::size_t records = 0;
  for (auto _ : state) {
    if (first_run) {
      state.PauseTiming();
      remove_setup_files(root);
      state.ResumeTiming();
    }
    const setup::SetupRun run = setup::setup_mcp(root);
    records = run.mcp_results.size() + run.instruction_results.size();
    benchmark::DoNotOptimize(records);
  }
  state.SetLabel(first_run ? "first run: every file written" : "later run: every file current");
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_AgentSetupInitDefaultAgents)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", vantel_zorvane::bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
