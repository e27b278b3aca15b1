// From a file's write to its new symbol answered: a real repository worker over rxjs's
// TypeScript sources (a git repository made once per run and indexed by the worker at
// start), its file watcher on, with the debounce window ("worker.debounce_ms") at its
// default and at 0. Each of 50 edits rewrites one source file with a function of a new name;
// the clock runs from the write until a `search` definition call over the worker's socket
// lists that function (asked every 2 ms). The worker is left idle between edits. Reported:
// the median, the 95th percentile and the largest of the 50, and the median beyond the
// window.
//
//   build/bench/vz_bench --benchmark_filter=WatchToAnswer
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "bench_worker.h"
#include "support/corpus.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/local_socket.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/worker/pass_scheduler.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using namespace vantel_zorvane::bench_support;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

constexpr int EDITS = 50;
// The file every edit rewrites, below rxjs's sources.
constexpr const char* EDITED = "internal/util/noop.ts";

Json definition_query(const std::string& name) { return Json{{"action", "definition"}, {"query", name}}; }

bool defines(const Json& answer, const std::string& name) {
  return answer.dump().find(fmt::format("\"name\":\"{}\"", name)) != std::string::npos;
}

void BM_WatchToAnswer(benchmark::State& state) {
  const int debounce_ms = static_cast<int>(state.range(0));
  const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
  if (!fs::is_directory(sources)) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const fs::path base = fs::temp_directory_path() / fmt::format("vz_watch_bench_{}_{}", ::getpid(), debounce_ms);
  const fs::path root = base / "repo";
  isolate_user_dirs(base);
  test_support::copy_tree(sources, root);
  utils::run_process({"git", "init", "-q"}, {.cwd = root});
  write_whole(root / ".git/info/exclude", "memory/\n");
  write_whole(config::get_default_config_path(root), fmt::format("worker:\n  debounce_ms: {}\n", debounce_ms));

  std::vector<double> latencies;
  std::string failure;
  for (auto _ : state) {
    runtime::EventLoop loop;
    runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
      worker::WorkerOptions options = worker_options(base);
      worker::RepoWorker worker(root, options);
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      if (!worker.state().file_watcher || !worker.state().file_watcher->is_running()) failure = "the watcher did not start";
      try {
        transport::FramedProtocol protocol(co_await transport::connect_local_socket(options.socket_path, 5.0));
        std::int64_t id = 0;
        const std::string original = [&] {
          std::ifstream in(root / EDITED, std::ios::binary);
          return std::string(std::istreambuf_iterator<char>(in), {});
        }();
        for (int edit = 0; edit < EDITS && failure.empty(); ++edit) {
          if (!co_await settled(worker, 180.0)) {
            failure = "the worker did not settle between edits";
            break;
          }
          const std::string name = fmt::format("benchEdit{}", edit);
          const auto written = Clock::now();
          write_whole(root / EDITED, original + fmt::format("\nexport function {}(): number {{\n  return {};\n}}\n", name, edit));
          bool found = false;
          while (!found && Clock::now() - written < std::chrono::seconds(30)) {
            found = defines(co_await call_tool(protocol, tool_request(++id, "search", definition_query(name)), 30.0), name);
            if (!found) co_await runtime::sleep(runtime::Seconds(0.002));
          }
          if (!found) {
            failure = name + " was not answered within 30 s";
            break;
          }
          latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        }
      } catch (const std::exception& error) {
        failure = error.what();
      }
      co_await worker.stop();
    }));
  }
  if (!run_ended(state, base, failure)) return;
  const double median = bench_support::percentile(latencies, 0.5);
  state.counters["edits"] = static_cast<double>(latencies.size());
  state.counters["median_ms"] = median;
  state.counters["p95_ms"] = bench_support::percentile(latencies, 0.95);
  state.counters["max_ms"] = bench_support::percentile(latencies, 1.0);
  state.counters["median_beyond_window_ms"] = median - debounce_ms;
  state.SetLabel(fmt::format("debounce_ms={}", debounce_ms));
}
BENCHMARK(BM_WatchToAnswer)->Arg(watching::DEFAULT_DEBOUNCE_MS)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
