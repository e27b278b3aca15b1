// One explore call per route through the command line, as a person or a script asks it:
// `vantel-zorvane query explore '{"query": ...}' --repo ROOT` run as a child process each
// time, over rxjs's TypeScript sources made into a git repository. The first call starts
// the daemon (on demand) and its worker, which indexes the repository; the timing starts
// once the worker answers "ready" and one explore call has warmed its retriever. Each route
// runs 40 single calls, the child's whole life timed (start, link to the daemon, the call,
// the printed answer); the median and the 95th percentile are reported. The daemon and its
// directories (home, state, runtime) are the run's own and the daemon is stopped at exit.
//
//   build/bench/vz_bench --benchmark_filter=ExploreCli
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bench_stats.h"
#include "explore_queries.h"
#include "support/corpus.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using bench_support::EXPLORE_QUERIES;
using bench_support::RouteQuery;
using Json = nlohmann::ordered_json;

// The text of `key` in the JSON object printed, or "" when there is none.
std::string field(const std::string& printed, const char* key) {
  const Json answer = Json::parse(printed, nullptr, false);
  if (!answer.is_object()) return "";
  const auto found = answer.find(key);
  return found != answer.end() && found->is_string() ? found->get<std::string>() : "";
}

struct CliRepository {
  fs::path base;
  fs::path root;
  std::string failure;  // empty once the worker is ready
  bool daemon_started = false;

  // The daemon of this run is found through these; set before every child, since other
  // benchmarks of the process point them elsewhere.
  void use_own_dirs() const {
    ::setenv("HOME", (base / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (base / "home/.config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (base / "state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (base / "run").c_str(), 1);
  }
  utils::ProcessResult run(std::vector<std::string> arguments, double timeout_s = 120.0) const {
    use_own_dirs();
    arguments.insert(arguments.begin(), VZ_PROGRAM);
    return utils::run_process(arguments, {.cwd = root, .timeout_s = timeout_s});
  }
  utils::ProcessResult explore(const std::string& query) const {
    return run({"query", "explore", Json{{"query", query}}.dump(), "--repo", root.string()});
  }

  ~CliRepository() {
    if (daemon_started) run({"daemon", "stop"}, 30.0);
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

std::string make_ready(CliRepository& repo) {
  const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
  if (!fs::is_directory(sources)) return "the rxjs sources are not installed (scripts/setup)";
  repo.base = fs::temp_directory_path() / fmt::format("vz_explore_cli_{}", ::getpid());
  fs::remove_all(repo.base);
  repo.root = repo.base / "repo";
  for (const char* dir : {"home", "state", "run"}) fs::create_directories(repo.base / dir);
  fs::permissions(repo.base / "run", fs::perms::owner_all);
  test_support::copy_tree(sources, repo.root);
  utils::run_process({"git", "init", "-q"}, {.cwd = repo.root});
  // Waits (up to 10 minutes) for the worker the first call starts to finish its index.
  repo.daemon_started = true;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  std::string last;
  while (std::chrono::steady_clock::now() < end) {
    const auto status = repo.run({"query", "status", "--repo", repo.root.string()});
    last = status.stdout_bytes + status.stderr_bytes;
    if (status.exit_code == 0 && field(status.stdout_bytes, "status") == "ready") {
      const auto warm = repo.explore("warm the retriever's tables");
      return warm.exit_code == 0 ? "" : "the warming call failed: " + warm.stderr_bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  return "the worker did not become ready: " + last;
}

CliRepository& cli_repository() {
  static CliRepository made;
  static const bool built = [](CliRepository& repo) {
    repo.failure = make_ready(repo);
    return true;
  }(made);
  (void)built;
  return made;
}

void BM_ExploreCli(benchmark::State& state) {
  const CliRepository& repo = cli_repository();
  if (!repo.failure.empty()) {
    state.SkipWithError(repo.failure.c_str());
    return;
  }
  const RouteQuery& asked = EXPLORE_QUERIES[state.range(0)];
  std::string route;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto answer = repo.explore(asked.query);
    if (answer.exit_code != 0) {
      state.SkipWithError(("the call failed: " + answer.stderr_bytes).c_str());
      return;
    }
    bytes = answer.stdout_bytes.size();
    route = field(answer.stdout_bytes, "route");
  }
  state.SetLabel(fmt::format("{} ({}): {}", asked.route, route, asked.query));
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExploreCli)
    ->DenseRange(0, static_cast<int>(std::size(EXPLORE_QUERIES)) - 1)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
