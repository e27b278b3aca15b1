// The daemon at daemon.max_workers: a new repository's worker takes the place of the least
// recently used idle one, through the gateway's own link as well as the control socket, and
// is refused (retryable) only while every worker is busy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "running_daemon.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/daemon/daemon_manager.h"
#include "vantel_zorvane/gateway/daemon_lifecycle.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace test_support::names;

// Repositories beside the fixture's, each a git repository with a file of its own.
std::vector<fs::path> make_repositories(const test_support::WorkerFixture& fixture, int count) {
  std::vector<fs::path> repos;
  for (int i = 0; i < count; ++i) {
    const fs::path root = fixture.dir.path() / ("repo" + std::to_string(i));
    fs::create_directories(root);
    test_support::git_init(root);
    test_support::write_file(root / "mod.py", "def work_" + std::to_string(i) + "():\n    return " + std::to_string(i) + "\n");
    test_support::git(root, {"add", "-A"});
    test_support::git(root, {"commit", "-q", "-m", "start"});
    repos.push_back(root);
  }
  return repos;
}

// The test's daemon with `max_workers`, and what it runs.
struct CappedDaemon : RunningDaemon {
  CappedDaemon(const test_support::WorkerFixture& fixture, int max_workers)
      : RunningDaemon(fixture, {{"max_workers", max_workers}}) {}
  std::shared_ptr<worker::RepoWorker> worker(const fs::path& repo) const {
    const auto handle = manager->workers.get(repo.string());
    return handle ? std::static_pointer_cast<worker::RepoWorker>(handle->worker) : nullptr;
  }
  std::vector<std::string> running_repos() const {
    std::vector<std::string> names;
    for (const auto& handle : manager->workers.values()) names.push_back(fs::path(handle->repo_path).filename().string());
    return names;
  }
};

// A plain function: what `ask` gets is owned by its coroutine before any frame sees it.
asio::awaitable<Json> start_worker_of(const fs::path& control, const fs::path& repo) {
  return test_support::ask(control, "worker.start", Json{{"repo_path", repo.string()}});
}

asio::awaitable<Json> status_call(gateway::WorkerLink* link, int id) {
  const Json call = {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                     {"params", {{"name", "status"}, {"arguments", {{"action", "check"}}}}}};
  try {
    co_return co_await link->request(call, 30.0);
  } catch (const gateway::LinkError& error) {
    co_return Json{{"failure", error.what()}};
  }
}

// One daemon worker allowed, three repositories, a gateway link to each: every call is
// answered, each by its own repository's worker, and the first link answers again after its
// worker made room for the others.
TEST(DaemonManager, AtMaxWorkersTheLeastRecentlyUsedIdleWorkerMakesRoomForEachCall) {
  test_support::WorkerFixture fixture;
  const std::vector<fs::path> repos = make_repositories(fixture, 3);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    CappedDaemon daemon(fixture, 1);
    co_await daemon.started();
    // Were the daemon not to answer, the link would start the real program (which finds the
    // lock held and ends), never this test program.
    gateway::set_daemon_program(fs::path(VZ_DAEMON_EXE));
    gateway::WorkerLinkOptions options;
    options.connect_budget_s = 20.0;
    std::vector<std::unique_ptr<gateway::WorkerLink>> links;
    for (const auto& repo : repos) links.push_back(std::make_unique<gateway::WorkerLink>(repo, options));
    std::vector<int> order = {0, 1, 2, 0};
    int id = 0;
    for (const int which : order) {
      const Json answer = co_await status_call(links[which].get(), ++id);
      EXPECT_EQ(answer["id"], id) << answer;
      EXPECT_TRUE(answer.contains("result")) << answer;
      if (!answer.contains("result")) continue;
      EXPECT_FALSE(answer["result"].value("isError", false)) << answer;
      const Json status = Json::parse(answer["result"]["content"][0]["text"].get<std::string>());
      EXPECT_EQ(status["project_root"], repos[which].string()) << answer;
      EXPECT_EQ(daemon.running_repos(), std::vector<std::string>{repos[which].filename().string()});
    }
    for (auto& link : links) co_await link->aclose();
    const int code = co_await daemon.stop();
    EXPECT_EQ(code, 0);
  }));
  for (const auto& repo : repos) EXPECT_EQ(test_support::integrity_check(repo), "ok") << repo;
}

// Two workers allowed: a busy worker (an index run) is never the one stopped, however long
// ago it was used; with every worker busy the start is refused as retryable.
TEST(DaemonManager, AtMaxWorkersABusyWorkerStaysAndAllBusyIsARetryableRefusal) {
  test_support::WorkerFixture fixture;
  const std::vector<fs::path> repos = make_repositories(fixture, 3);
  const std::string a = repos[0].filename().string(), b = repos[1].filename().string(), c = repos[2].filename().string();
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    CappedDaemon daemon(fixture, 2);
    co_await daemon.started();
    const fs::path control = daemon.manager->control_path();
    for (int i = 0; i < 2; ++i) {
      const Json started = co_await start_worker_of(control, repos[i]);
      EXPECT_EQ(started["result"]["status"], "started") << started;
      co_await daemon.worker(repos[i])->wait_for_index_pass();
    }
    // a is the least recently used, but busy: b makes room.
    co_await daemon.worker(repos[0])->start_indexing();
    const Json third = co_await start_worker_of(control, repos[2]);
    EXPECT_EQ(third["result"]["status"], "started") << third;
    EXPECT_EQ(daemon.running_repos(), (std::vector<std::string>{a, c}));
    co_await daemon.worker(repos[2])->wait_for_index_pass();
    // Both busy: refused, and asking again can help.
    co_await daemon.worker(repos[2])->start_indexing();
    const Json refused = co_await start_worker_of(control, repos[1]);
    EXPECT_EQ(refused["error"]["code"], WORKER_START_FAILED) << refused;
    EXPECT_FALSE(refused["error"].contains("data")) << refused;
    EXPECT_NE(refused["error"].value("message", "").find("every one is busy"), std::string::npos) << refused;
    EXPECT_EQ(daemon.running_repos(), (std::vector<std::string>{a, c}));
    // The first to be idle again makes room.
    co_await daemon.worker(repos[2])->finish_indexing();
    const Json again = co_await start_worker_of(control, repos[1]);
    EXPECT_EQ(again["result"]["status"], "started") << again;
    EXPECT_EQ(daemon.running_repos(), (std::vector<std::string>{a, b}));
    co_await daemon.worker(repos[1])->wait_for_index_pass();
    co_await daemon.worker(repos[0])->finish_indexing();
    const int code = co_await daemon.stop();
    EXPECT_EQ(code, 0);
  }));
  for (const auto& repo : repos) EXPECT_EQ(test_support::integrity_check(repo), "ok") << repo;
}

}  // namespace
}  // namespace vantel_zorvane::daemon::testing
