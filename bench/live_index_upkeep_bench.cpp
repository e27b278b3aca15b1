// The live index keeping up on a large tree: a real repository worker over a generated tree
// of 10,100 Python files (a hundred packages of classes that all declare `__init__`, `name`
// and `get` and call them), its file watcher on at its default debounce window. First 20
// new files are written into one package one a second, with a `remember` call over the
// worker's socket after each write; then 60 indexed files are edited two seconds apart,
// each given a function of a new name. Reported for each part: the time from the last write
// until the index holds every new file (or name), the slowest `remember` and whether one
// failed, and the longest write transaction the worker held meanwhile.
//
//   build/bench/vz_bench --benchmark_filter=LiveIndexUpkeep
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_worker.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/storage/queries/repository.h"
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

constexpr int PACKAGES = 100;
constexpr int FILES_PER_PACKAGE = 101;
constexpr int NEW_FILES = 20;
constexpr int EDITS = 60;

std::string module_text(int package, int file) {
  return fmt::format(
      "from pkg{0}.base import Base\n\n\nclass Item{0}_{1}(Base):\n    def __init__(self, value):\n"
      "        super().__init__()\n        self.value = value\n\n    def name(self):\n        return 'item{1}'\n\n"
      "    def get(self, key):\n        return self.value.get(key)\n\n\ndef use_{1}(other):\n"
      "    item = Item{0}_{1}(other.get('value'))\n    return item.name() + other.name()\n",
      package, file);
}

void generate_tree(const fs::path& root) {
  for (int package = 0; package < PACKAGES; ++package) {
    const fs::path dir = root / fmt::format("pkg{}", package);
    write_whole(dir / "__init__.py", "");
    write_whole(dir / "base.py",
                "class Base:\n    def __init__(self):\n        self.ready = True\n\n    def name(self):\n"
                "        return 'base'\n\n    def get(self, key):\n        return None\n");
    for (int file = 0; file < FILES_PER_PACKAGE - 2; ++file) {
      write_whole(dir / fmt::format("mod_{}.py", file), module_text(package, file));
    }
  }
}

Json memory_arguments(int n) { return Json{{"content", fmt::format("The loader of part {} keeps its files", n)}}; }

// The longest write transaction of the worker's threads: from the first statement a thread
// runs inside its outermost block to that block's end.
class LongestTransaction {
 public:
  explicit LongestTransaction(storage::Database& db) : db_(db) {
    db_.set_statement_hook([this](std::string_view) {
      if (db_.transaction_depth() > 0 && !began()) began() = Clock::now();
    });
    db_.set_block_end_hook([this](int depth, bool) {
      if (depth != 1 || !began()) return;
      const double held = std::chrono::duration<double>(Clock::now() - *began()).count();
      began().reset();
      std::lock_guard lock(mutex_);
      longest_ = std::max(longest_, held);
    });
  }
  ~LongestTransaction() {
    db_.set_block_end_hook({});
    db_.set_statement_hook({});
  }
  // The longest since the last call, in seconds.
  double take() {
    std::lock_guard lock(mutex_);
    return std::exchange(longest_, 0.0);
  }

 private:
  static std::optional<Clock::time_point>& began() {
    thread_local std::optional<Clock::time_point> at;
    return at;
  }
  storage::Database& db_;
  std::mutex mutex_;
  double longest_ = 0.0;
};

std::int64_t count_of(const fs::path& root, const std::string& sql) {
  storage::Repository live(indexing::index_db_path(root));
  return live.db().fetchone(sql)->at(0).as_int();
}

// Waits until `sql` counts `wanted` (at most `limit_s`); the seconds it took, or none.
asio::awaitable<std::optional<double>> until_counted(const fs::path& root, const std::string& sql, std::int64_t wanted,
                                                     Clock::time_point from, double limit_s) {
  while (Clock::now() - from < std::chrono::duration<double>(limit_s)) {
    if (count_of(root, sql) >= wanted) co_return std::chrono::duration<double>(Clock::now() - from).count();
    co_await runtime::sleep(runtime::Seconds(0.05));
  }
  co_return std::nullopt;
}

void BM_LiveIndexUpkeep(benchmark::State& state) {
  const fs::path base = fs::temp_directory_path() / fmt::format("vz_upkeep_bench_{}", ::getpid());
  const fs::path root = base / "repo";
  isolate_user_dirs(base);
  generate_tree(root);
  utils::run_process({"git", "init", "-q"}, {.cwd = root});
  write_whole(root / ".git/info/exclude", "memory/\n");
  write_whole(config::get_default_config_path(root), "embedding:\n  enabled: false\n");

  std::string failure;
  double new_files_lag = 0, edits_lag = 0, slowest_remember = 0, longest_new = 0, longest_edits = 0;
  int remember_failures = 0;
  std::int64_t indexed = 0;
  for (auto _ : state) {
    runtime::EventLoop loop;
    runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
      worker::WorkerOptions options = worker_options(base);
      worker::RepoWorker worker(root, options);
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      indexed = count_of(root, "SELECT count(*) FROM files");
      try {
        transport::FramedProtocol protocol(co_await transport::connect_local_socket(options.socket_path, 5.0));
        std::int64_t id = 0;
        if (!co_await settled(worker, 600.0)) throw std::runtime_error("the worker did not settle after its first pass");
        LongestTransaction longest(worker.state().repository->db());
        // Twenty new files, one a second, a memory stored after each.
        Clock::time_point last_write;
        for (int n = 0; n < NEW_FILES; ++n) {
          write_whole(root / fmt::format("pkg0/new_{}.py", n), module_text(0, 1000 + n));
          last_write = Clock::now();
          const auto asked = Clock::now();
          const Json answer = co_await call_tool(protocol, tool_request(++id, "remember", memory_arguments(n)), 60.0);
          slowest_remember = std::max(slowest_remember, std::chrono::duration<double>(Clock::now() - asked).count());
          if (answer.dump().find("locked") != std::string::npos || answer.contains("error")) ++remember_failures;
          const auto next = last_write + std::chrono::seconds(1);
          if (Clock::now() < next) co_await runtime::sleep(runtime::Seconds(std::chrono::duration<double>(next - Clock::now()).count()));
        }
        const auto lag = co_await until_counted(root, "SELECT count(*) FROM files WHERE path LIKE 'pkg0/new_%'", NEW_FILES,
                                                last_write, 300.0);
        if (!lag) throw std::runtime_error("the new files were not all indexed within 300 s");
        new_files_lag = *lag;
        longest_new = longest.take();
        // Sixty edits, two seconds apart.
        for (int n = 0; n < EDITS; ++n) {
          const int package = 1 + n % (PACKAGES - 1);
          const int file = n / (PACKAGES - 1);
          write_whole(root / fmt::format("pkg{}/mod_{}.py", package, file),
                      module_text(package, file) + fmt::format("\n\ndef edited_{}():\n    return {}\n", n, n));
          last_write = Clock::now();
          co_await runtime::sleep(runtime::Seconds(n + 1 < EDITS ? 2.0 : 0.0));
        }
        const auto edited = co_await until_counted(root, "SELECT count(*) FROM symbols WHERE name LIKE 'edited_%'", EDITS,
                                                   last_write, 300.0);
        if (!edited) throw std::runtime_error("the edits were not all indexed within 300 s");
        edits_lag = *edited;
        longest_edits = longest.take();
      } catch (const std::exception& error) {
        failure = error.what();
      }
      co_await worker.stop();
    }));
  }
  if (!run_ended(state, base, failure)) return;
  state.counters["indexed_files"] = static_cast<double>(indexed);
  state.counters["new_files_lag_s"] = new_files_lag;
  state.counters["slowest_remember_s"] = slowest_remember;
  state.counters["remember_failures"] = remember_failures;
  state.counters["longest_transaction_new_files_s"] = longest_new;
  state.counters["edits_lag_s"] = edits_lag;
  state.counters["longest_transaction_edits_s"] = longest_edits;
}
BENCHMARK(BM_LiveIndexUpkeep)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
