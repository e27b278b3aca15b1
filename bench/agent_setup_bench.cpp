// The agent setup's reads that run on every MCP initialize and status check: which copies of
// the embedded skills every agent reads, and their stamps, with every agent's skills installed
// in both scopes: a repository of rxjs's TypeScript sources and a temporary home of the run's
// own. Reports the mean per call of each repetition, with their median and 95th percentile.
//
//   build/bench/vz_bench --benchmark_filter=AgentSetup --benchmark_repetitions=10
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "bench_corpora.h"
#include "bench_stats.h"
#include "vantel_zorvane/setup/skill_install.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/utils/agent_skills.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

struct SkillsPlace {
  fs::path root;  // removed at exit
  fs::path repo;
  fs::path home;
  std::string failure;
  ~SkillsPlace() {
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

const SkillsPlace& skills_place() {
  static SkillsPlace place = [] {
    SkillsPlace made;
    made.root = fs::temp_directory_path() / ("vz_bench_agent_setup_" + std::to_string(::getpid()));
    made.repo = made.root / "repo";
    made.home = made.root / "home";
    fs::create_directories(made.repo);
    fs::create_directories(made.home);
    if (bench_corpora::copy_files(bench_corpora::node_modules() / "rxjs/src", made.repo / "src",
                                  [](const fs::path&) { return true; }) == 0) {
      made.failure = "rxjs's sources are not in node_modules";
      return made;
    }
    utils::run_process({"git", "init", "-q", made.repo.string()}, {.timeout_s = 60.0});
    const std::string version(tools::package_version());
    setup::install_skills(made.repo, utils::skill_capable_agents(), "project", version);
    setup::install_skills(made.home, utils::skill_capable_agents(), "user", version);
    return made;
  }();
  return place;
}

void BM_AgentSetupInstalledSkillVersions(benchmark::State& state) {
  const SkillsPlace& place = skills_place();
  if (!place.failure.empty()) {
    state.SkipWithError(place.failure.c_str());
    return;
  }
  const char* previous = std::getenv("HOME");
  const std::optional<std::string> previous_home = previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("HOME", place.home.c_str(), 1);
  const std::optional<fs::path> repo = place.repo;
  const std::string version(tools::package_version());
  std::size_t installed = 0;
  for (auto _ : state) {
    const auto records = utils::installed_skill_versions(repo, version);
    installed = 0;
    for (const auto& record : records) installed += record.installed ? 1 : 0;
    benchmark::DoNotOptimize(records.data());
  }
  if (previous_home) {
    ::setenv("HOME", previous_home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  state.counters["installed"] = static_cast<double>(installed);
}
BENCHMARK(BM_AgentSetupInstalledSkillVersions)
    ->ComputeStatistics("p95", vantel_zorvane::bench_support::percentile_95)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
