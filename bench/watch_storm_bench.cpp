// A storm under the watcher: a `git checkout` that changes 2,000 files of a real repository
// (python3's standard library, copied as often as 2,000 files need, each changed file given
// one more function on the second branch). Two figures of the same change: the time from the
// checkout's start until a repository worker with its file watcher (debounce window at its
// default, no embeddings) holds an index equal to a fresh rebuild of the new tree, compared
// whole; and the time one delta pass of the worker's kind (the same parse engine, the same
// options) takes over the same change without the watcher. The watcher is meant to stay
// within twice the delta pass. An index that settles unequal is timed where it settled and
// its difference printed. Skipped where the library is absent.
//
//   build/bench/vz_bench --benchmark_filter=WatchStorm
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_worker.h"
#include "support/corpus.h"
#include "support/index_dump.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/parse_worker.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/worker/pass_scheduler.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Clock = std::chrono::steady_clock;

constexpr std::size_t CHANGED_FILES = 2000;
// The longest the watcher may take before the run counts as failed.
constexpr double WATCH_LIMIT_S = 600.0;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void git(const fs::path& root, std::vector<std::string> arguments) {
  std::vector<std::string> argv{"git", "-c", "user.name=bench", "-c", "user.email=bench@example.invalid"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const auto result = utils::run_process(argv, {.cwd = root, .timeout_s = 300.0});
  if (result.exit_code != 0) throw std::runtime_error("git " + arguments.front() + " failed: " + result.stderr_bytes);
}

std::vector<fs::path> python_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".py") out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The repository at `root`: branch "main" with the library copied into copy0/, copy1/, ...
// until it holds CHANGED_FILES Python files, and branch "storm" where the first
// CHANGED_FILES of them (in path order) end with one more function.
void make_repository(const fs::path& root) {
  fs::create_directories(root);
  // The index's directory as the worker makes it: its contents stay out of every commit.
  scope::prepare_index_directory(root);
  for (int copy = 0; python_files(root).size() < CHANGED_FILES; ++copy) {
    test_support::copy_tree(test_support::PYTHON_LIBRARY, root / fmt::format("copy{}", copy));
  }
  git(root, {"init", "-q", "-b", "main"});
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "main"});
  git(root, {"checkout", "-q", "-b", "storm"});
  const auto files = python_files(root);
  for (std::size_t i = 0; i < CHANGED_FILES; ++i) {
    std::ofstream(files[i], std::ios::binary | std::ios::app)
        << fmt::format("\n\ndef storm_edit_{}(value=None):\n    return repr(value)\n", i);
  }
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "storm"});
  git(root, {"checkout", "-q", "main"});
}

// The dump without the status a checkout gives each file it writes (modification and change
// times, inode): the rebuild and the index under test see the same content written at
// different times.
std::vector<std::string> without_file_status(std::vector<std::string> dump) {
  for (auto& line : dump) {
    if (line.rfind("files |", 0) != 0) continue;
    std::string kept;
    std::size_t at = 0;
    while (at <= line.size()) {
      const auto next = std::min(line.find(" | ", at), line.size());
      const std::string part = line.substr(at, next - at);
      if (part.rfind("file_mtime=", 0) != 0 && part.rfind("file_ctime=", 0) != 0 && part.rfind("file_inode=", 0) != 0) {
        kept += (kept.empty() ? "" : " | ") + part;
      }
      at = next + 3;
    }
    line = std::move(kept);
  }
  std::sort(dump.begin(), dump.end());
  return dump;
}

// The dump of the index in `db`, compared by this benchmark.
std::vector<std::string> dump(storage::Database& db) { return without_file_status(test_support::index_dump(db)); }

// A full pass of the tree as it is, into a database of its own, as the dump of every table.
std::vector<std::string> rebuild_dump(const fs::path& root, const fs::path& scratch) {
  fs::create_directories(scratch);
  storage::Repository fresh(scratch / "index.db");
  indexing::Indexer indexer(root, fresh, parsing::create_parse_engine());
  indexer.run_pass();
  return dump(fresh.db());
}

// One delta pass of the checkout of "storm" over an index of "main", timed.
double delta_pass_seconds(const fs::path& root, const fs::path& scratch, const std::vector<std::string>& expected,
                          std::string& difference) {
  git(root, {"checkout", "-q", "main"});
  fs::create_directories(scratch);
  storage::Repository repository(scratch / "index.db");
  indexing::Indexer indexer(root, repository, parsing::create_parse_engine());
  indexer.run_pass();
  git(root, {"checkout", "-q", "storm"});
  const auto start = Clock::now();
  const auto summary = indexer.run_pass();
  const double seconds = seconds_since(start);
  if (summary.index_type != "delta") difference = "the second pass was no delta pass\n";
  difference += test_support::dump_difference(expected, dump(repository.db()));
  return seconds;
}

void BM_WatchStorm(benchmark::State& state) {
  if (!fs::is_directory(test_support::PYTHON_LIBRARY / "json")) {
    state.SkipWithError("python3's standard library is not installed");
    return;
  }
  const fs::path base = fs::temp_directory_path() / fmt::format("vz_storm_bench_{}", ::getpid());
  const fs::path root = base / "repo";
  bench_support::isolate_user_dirs(base);
  // The parse workers of the build, beside the program.
  ::setenv(parsing::PATH_ENV, fs::path(VZ_PROGRAM).parent_path().c_str(), 0);
  std::string failure, difference;
  double watcher_s = 0.0, delta_s = 0.0;
  std::string delta_difference;
  try {
    make_repository(root);
    git(root, {"checkout", "-q", "storm"});
    const auto expected = rebuild_dump(root, base / "fresh");
    delta_s = delta_pass_seconds(root, base / "delta", expected, delta_difference);
    git(root, {"checkout", "-q", "main"});
    // The worker's settings stay out of git's sight, beside its index.
    std::ofstream(config::get_default_config_path(root)) << "embedding:\n  enabled: false\n";
    for (auto _ : state) {
      runtime::EventLoop loop;
      runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
        worker::RepoWorker worker(root, bench_support::worker_options(base));
        co_await worker.start();
        co_await worker.wait_for_index_pass();
        const auto idle = [&worker] { return bench_support::worker_idle(worker); };
        while (!idle()) co_await runtime::sleep(runtime::Seconds(0.05));
        if (!worker.state().file_watcher || !worker.state().file_watcher->is_running()) failure = "the watcher did not start";
        const auto start = Clock::now();
        git(root, {"checkout", "-q", "storm"});
        std::vector<std::string> previous;
        while (failure.empty()) {
          if (seconds_since(start) > WATCH_LIMIT_S) {
            failure = fmt::format("the live index did not settle within {} s", WATCH_LIMIT_S);
            break;
          }
          co_await runtime::sleep(runtime::Seconds(0.02));
          if (!idle()) continue;
          // Timed to the start of the comparison that finds the index equal.
          const double at = seconds_since(start);
          storage::Repository live(indexing::index_db_path(root));
          auto actual = dump(live.db());
          if (actual == expected) {
            watcher_s = at;
            break;
          }
          // Settled (the same index at two idle looks) but not equal: the difference is told.
          if (actual == previous && idle()) {
            watcher_s = at;
            difference = test_support::dump_difference(expected, actual);
            break;
          }
          previous = std::move(actual);
        }
        co_await worker.stop();
      }));
    }
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (!bench_support::run_ended(state, base, failure)) return;
  state.counters["changed_files"] = static_cast<double>(CHANGED_FILES);
  state.counters["watcher_s"] = watcher_s;
  state.counters["delta_pass_s"] = delta_s;
  state.counters["watcher_per_delta"] = delta_s > 0 ? watcher_s / delta_s : 0.0;
  // Lines the index holds apart from a rebuild (0: equal), the first of them printed.
  for (const auto& [name, text] : {std::pair{"watcher", &difference}, std::pair{"delta_pass", &delta_difference}}) {
    const auto lines = std::count(text->begin(), text->end(), '\n');
    state.counters[std::string(name) + "_lines_unequal"] = static_cast<double>(lines);
    if (lines > 0) {
      std::fprintf(stderr, "The %s's index (+) against a rebuild (-), its first lines:\n%s\n", name,
                   text->substr(0, std::min<std::size_t>(text->size(), 4000)).c_str());
    }
  }
}
BENCHMARK(BM_WatchStorm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
