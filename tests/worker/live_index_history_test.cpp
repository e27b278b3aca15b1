// A real worker follows a repository of real code with history through its file watcher,
// the way people work: checkouts of branches hundreds of files apart, there and back, a
// rename of functions called from many files and its undoing, a module its package
// re-exports moved out of the tree and back, directories removed and restored within the
// debounce window, an edit while a staging rebuild runs, and a forced checkout over that
// edit. After each step, once the index has settled, it equals a fresh rebuild of the same
// tree, compared whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <iostream>
#include <mutex>

#include <fmt/format.h>

#include "support/history_repo.h"
#include "support/indexer_fixture.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
namespace history = test_support::history;
using test_support::write_file;

// A door one thread waits at (for a bounded time) until another opens it.
class Door {
 public:
  void open() {
    std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait(double seconds) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [this] { return open_; });
  }
  bool is_open() {
    std::lock_guard<std::mutex> hold(mutex_);
    return open_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct HistoryFixture : test_support::WorkerFixture {
  bool built = false;
  int fresh_builds = 0;
  std::string last_difference;  // of the step before
  // The staging rebuild waits before its swap while `holding`, until `released`.
  std::atomic<bool> holding{false};
  Door held;
  Door released;

  HistoryFixture() {
    // The index's directory as the worker makes it: its settings stay out of every commit.
    scope::prepare_index_directory(repo());
    built = history::build_repository(repo());
    // A debounce window the restoring fits in; no embeddings, so the index holds only what a
    // rebuild holds; no fallback delta check, so only the watcher changes the index.
    write_file(config::get_default_config_path(repo()),
               "worker:\n  debounce_ms: 400\n  syntax_retry_delay_s: 0.6\n  delta_check_interval_s: 3600\n"
               "embedding:\n  enabled: false\n");
  }
  ~HistoryFixture() { released.open(); }

  WorkerOptions history_options() {
    WorkerOptions options = this->options();
    options.staging_opened = [this](storage::Database& staging) {
      if (!holding) return;
      // The checkpoint of the staging file comes after its whole pass, just before the swap.
      staging.set_statement_hook([this](std::string_view sql) {
        if (sql.find("wal_checkpoint") == std::string_view::npos || held.is_open()) return;
        held.open();
        released.wait(120.0);
      });
    };
    return options;
  }

  std::vector<std::string> live_dump() {
    storage::Repository live(indexing::index_db_path(repo()));
    return test_support::index_dump(live.db());
  }
  long long live_count(const std::string& sql) {
    storage::Repository live(indexing::index_db_path(repo()));
    return live.db().fetchone(sql)->at(0).as_int();
  }

  // Waits until the live index equals a fresh rebuild of the tree while the worker runs no
  // indexing, or has stayed the same for five seconds with the worker idle (or two minutes
  // have passed); gives the digest of the difference left, empty when equal.
  asio::awaitable<std::string> settle(RepoWorker& worker) {
    const auto expected = test_support::rebuild_dump(repo(), dir.path() / fmt::format("fresh-{}", ++fresh_builds));
    std::vector<std::string> actual;
    auto unchanged_since = std::chrono::steady_clock::now();
    const auto deadline = unchanged_since + std::chrono::minutes(2);
    while (std::chrono::steady_clock::now() < deadline) {
      co_await runtime::sleep(runtime::Seconds(0.1));
      if (worker.state().indexing_in_progress > 0 || !worker.state().passes->idle()) {
        unchanged_since = std::chrono::steady_clock::now();
        continue;
      }
      auto now = live_dump();
      if (now == expected) co_return std::string();
      if (now != actual) {
        actual = std::move(now);
        unchanged_since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - unchanged_since > std::chrono::seconds(5)) {
        break;
      }
    }
    co_return history::difference_digest(expected, actual);
  }

  // Makes the change of a step and checks the settled index against a rebuild.
  asio::awaitable<void> step(RepoWorker& worker, std::string name, std::function<void()> change) {
    const auto began = std::chrono::steady_clock::now();
    change();
    const std::string difference = co_await settle(worker);
    EXPECT_TRUE(difference.empty()) << "after " << name << ", the live index (+) against a rebuild (-): "
                                    << (difference == last_difference ? "as after the step before\n" : difference);
    last_difference = difference;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::cout << fmt::format("[ step     ] {}: {:.1f} s{}\n", name, seconds, difference.empty() ? "" : ", different");
  }
};

TEST(LiveIndexHistory, EachStepOfRealWorkUnderTheWatcherEndsWithTheIndexEqualToAFreshRebuild) {
  HistoryFixture fixture;
  if (!fixture.built) GTEST_SKIP() << "the corpora are not on this machine";
  const fs::path root = fixture.repo();
  const int differing = history::files_between(root, "main", "reshaped");
  ASSERT_GT(differing, 200);
  std::cout << fmt::format("[ history  ] the branches differ by {} files\n", differing);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(root, fixture.history_options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(worker.state().file_watcher && worker.state().file_watcher->is_running());
    EXPECT_EQ(worker.state().debounce_ms, 400);
    const std::string start = co_await fixture.settle(worker);
    EXPECT_TRUE(start.empty()) << "the start-up index (+) against a rebuild (-): " << start;

    co_await fixture.step(worker, "the checkout of the reshaped branch", [&] { history::checkout(root, "reshaped"); });
    co_await fixture.step(worker, "the checkout back to main", [&] { history::checkout(root, "main"); });
    co_await fixture.step(worker, "a rename of functions called from many files",
                          [&] { history::rename_widely_called_functions(root); });
    co_await fixture.step(worker, "the rename undone", [&] { history::undo_uncommitted(root); });
    const fs::path outside = fixture.dir.path() / "outside";
    co_await fixture.step(worker, "a module its package re-exports moved out of the tree",
                          [&] { history::move_module_out(root, outside); });
    co_await fixture.step(worker, "the module moved back", [&] { history::move_module_back(root, outside); });
    double restoring = 0.0;
    co_await fixture.step(worker, "directories removed and restored at once",
                          [&] { restoring = history::remove_and_restore_directories(root); });
    EXPECT_LT(restoring, 0.4) << "the restoring took longer than the debounce window";

    // A staging rebuild held before its swap; the edit is made then, and the watcher
    // applies it to the live index the swap replaces.
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    fixture.holding = true;
    const Json rebuild{{"action", "reindex"}, {"clear_existing", true}};
    const Json answer = co_await test_support::call(*client, 1, "status", rebuild);
    EXPECT_EQ(answer.value("status", ""), "accepted") << answer.dump();
    for (int i = 0; i < 1200 && !fixture.held.is_open(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
    EXPECT_TRUE(fixture.held.is_open()) << "the staging rebuild was never held before its swap";
    history::edit_while_rebuilding(root);
    // Up to ten seconds for the watcher to apply the edit to the live index.
    for (int i = 0; i < 100 && fixture.live_count(history::EDIT_MARK_SQL) == 0; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.1));
    }
    fixture.released.open();
    fixture.holding = false;
    co_await fixture.step(worker, "an edit while a staging rebuild runs", [] {});

    co_await fixture.step(worker, "a forced checkout of the reshaped branch over the edit",
                          [&] { test_support::git(root, {"checkout", "-q", "-f", "reshaped"}); });
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
