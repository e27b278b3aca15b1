// The daemon manager in the test process: its control methods over the real control socket,
// the end of an idle worker, and the refusal of another user's client.
#include "vantel_zorvane/daemon/daemon_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "running_daemon.h"
#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/process.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace test_support::names;

// The stop and restart asked before any start must answer not_running instead of failing, which is
// why they come first; after the start the same two calls find a worker.
TEST(DaemonManager, ControlMethodsStartFindStopAndRestartWorkers) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RunningDaemon daemon(fixture);
    co_await daemon.started();
    const fs::path control = daemon.manager->control_path();
    const Json repo{{"repo_path", fixture.repo().string()}};
    const Json stopped_before = co_await test_support::ask(control, "worker.stop", repo);
    EXPECT_EQ(stopped_before["result"]["status"], "not_running");
    const Json restart_before = co_await test_support::ask(control, "worker.restart", repo);
    EXPECT_EQ(restart_before["result"]["status"], "not_running");
    const Json started = co_await test_support::ask(control, "worker.start", repo);
    EXPECT_EQ(started["result"]["status"], "started");
    // The reply promises a restart that is still to come, so the later checks ask only that one
    // worker is listed and that a stop finds it.
    const Json restart = co_await test_support::ask(control, "worker.restart", repo);
    EXPECT_EQ(restart["result"]["status"], "restart_scheduled");
    const Json status = co_await test_support::ask(control, "daemon.status", Json::object());
    EXPECT_EQ(status["result"]["pid"], static_cast<long long>(::getpid()));
    EXPECT_EQ(status["result"]["workers"].size(), 1u);
    const Json stopped = co_await test_support::ask(control, "worker.stop", repo);
    EXPECT_EQ(stopped["result"]["status"], "stopped");
    const Json unknown = co_await test_support::ask(control, "worker.explode", repo);
    EXPECT_EQ(unknown["error"]["code"], -32601);
    // A relative repo_path is refused as permanent: asking again with the same path cannot help.
    const Json relative{{"repo_path", "repo"}};
    const Json refused = co_await test_support::ask(control, "worker.start", relative);
    EXPECT_EQ(refused["error"]["data"]["permanent"], true);
    const int code = co_await daemon.stop();
    EXPECT_EQ(code, 0);
  }));
  // Checked once the daemon has stopped, so it covers what the stopped workers left behind.
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

TEST(DaemonManager, AnIdleWorkerEndsAfterItsIdleTime) {
  test_support::WorkerFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RunningDaemon daemon(fixture, {{"idle_timeout_s", 0.3}});
    co_await daemon.started();
    const fs::path control = daemon.manager->control_path();
    const Json repo{{"repo_path", fixture.repo().string()}};
    const Json started = co_await test_support::ask(control, "worker.start", repo);
    const fs::path socket = started["result"]["socket_path"].get<std::string>();
    // Starts at 1 so that the loop is entered; it ends at the first empty list or after 200 sleeps
    // of 0.05 s, about 10 s, far beyond the 0.3 s idle time.
    std::size_t workers = 1;
    for (int i = 0; i < 200 && workers > 0; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.05));
      workers = daemon.manager->workers.size();
    }
    EXPECT_EQ(workers, 0u);
    // An ended worker must take its socket file with it, not just leave the list.
    EXPECT_FALSE(fs::exists(socket));
    const int code = co_await daemon.stop();
    EXPECT_EQ(code, 0);
  }));
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

// Long enough to tell the two ways of stopping apart: side by side two steps take about 6 s, one
// after the other about 12 s, and the test's limit of 10 s lies between.
constexpr auto BUSY_STEP = std::chrono::seconds(6);

// Two workers each busy with a step of their passes lane that no stop can cut short: the
// daemon stops them side by side, so its stop takes as long as one step, not the sum, and
// it answers while it stops.
TEST(DaemonManager, AStopEndsBusyWorkersSideBySideAndAnswersWhileItStops) {
  test_support::WorkerFixture fixture;
  const fs::path second = fixture.dir.path() / "second";
  fs::create_directories(second);
  test_support::git_init(second);
  test_support::write_file(second / "lib.py", "def work():\n    return 2\n");
  test_support::git(second, {"add", "-A"});
  test_support::git(second, {"commit", "-q", "-m", "start"});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RunningDaemon daemon(fixture);
    co_await daemon.started();
    const fs::path control = daemon.manager->control_path();
    std::vector<runtime::Task<void>> steps;
    // Raised on the workers' lane threads and read on the event loop, hence atomic.
    std::atomic<int> busy = 0;
    std::vector<fs::path> repos;
    repos.push_back(fixture.repo());
    repos.push_back(second);
    for (const fs::path& repo : repos) {
      Json asked_for = Json::object();
      asked_for["repo_path"] = repo.string();
      const Json started = co_await test_support::ask(control, "worker.start", asked_for);
      EXPECT_EQ(started["result"]["status"], "started") << started.dump();
      // Looked up by the path the daemon reports, since that may be spelled differently from the
      // one asked for; the asked path is only the fallback.
      const auto handle = daemon.manager->workers.get(started["result"].value("repo_path", repo.string()));
      EXPECT_TRUE(handle);
      if (!handle) continue;
      auto* worker = static_cast<worker::RepoWorker*>(handle->worker.get());
      // Lets the first index pass finish, so that the step below is what keeps the worker busy.
      co_await worker->wait_for_index_pass();
      auto step = [&busy] {
        ++busy;
        std::this_thread::sleep_for(BUSY_STEP);
      };
      steps.push_back(runtime::spawn(worker->state().passes_lane.run(step), "busy-step"));
    }
    while (busy < 2) co_await runtime::sleep(runtime::Seconds(0.02));
    // Both steps are sleeping by now, so the stop cannot get in before them; the time limits below
    // count from here.
    const auto asked = std::chrono::steady_clock::now();
    daemon.manager->request_stop("the test ends");
    co_await runtime::sleep(runtime::Seconds(0.5));
    const Json status = co_await test_support::ask(control, "daemon.status", Json::object());
    EXPECT_EQ(status["result"]["status"], "stopping") << status.dump();
    Json again = Json::object();
    again["repo_path"] = second.string();
    const Json refused = co_await test_support::ask(control, "worker.start", again);
    EXPECT_NE(refused["error"].value("message", "").find("The daemon is stopping"), std::string::npos) << refused.dump();
    // Under 2 s is well inside the 6 s step, so both answers came while the workers were still
    // busy.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    const int code = co_await daemon.running.wait();
    EXPECT_EQ(code, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    // Collects the spawned steps before the test body ends; how each one ended does not matter
    // here, hence the empty catch.
    for (auto& step : steps) {
      try {
        co_await step.wait();
      } catch (...) {
      }
    }
  }));
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

// The log check at the end of the next test spells this number out in its text, so the two must
// change together.
constexpr int OTHER_UID = 65534;

TEST(DaemonManager, TheControlSocketRefusesAClientOfAnotherUser) {
  // Only root can switch to another uid, so without it or the two programs the test is skipped,
  // not failed.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/bin/python3")) {
    GTEST_SKIP() << "needs root, setpriv and python3 to run a client as uid " << OTHER_UID;
  }
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.transport.local_socket");
  std::string reply;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RunningDaemon daemon(fixture);
    co_await daemon.started();
    const fs::path control = daemon.manager->control_path();
    // Reachable for that user, as a misconfigured machine could have it: the peer check must
    // refuse what the directory's mode would otherwise keep out.
    ::chmod(fixture.sockets.path().c_str(), 0755);
    ::chmod(control.parent_path().c_str(), 0755);
    ::chmod(control.c_str(), 0666);
    // No bytes or a reset both print closed and any bytes print answered; connect stands outside
    // the try, so a client that never got through prints neither.
    const std::string script =
        "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ns.connect(sys.argv[1])\ns.settimeout(10)\n"
        "try:\n  print('closed' if s.recv(4096)==b'' else 'answered')\nexcept ConnectionResetError:\n  print('closed')\n";
    auto other = [script, control] {
      return utils::run_process({"/usr/bin/setpriv", "--reuid=" + std::to_string(OTHER_UID),
                                 "--regid=" + std::to_string(OTHER_UID), "--clear-groups", "/usr/bin/python3", "-c",
                                 script, control.string()},
                                {.timeout_s = 30.0});
    };
    // The child is waited for on a lane thread: the daemon under test shares this event loop,
    // which must stay free to meet the client.
    const utils::ProcessResult result = co_await runtime::control_lane().run(other);
    reply = result.stdout_bytes + result.stderr_bytes;
    const int code = co_await daemon.stop();
    EXPECT_EQ(code, 0);
  }));
  EXPECT_NE(reply.find("closed"), std::string::npos) << reply;
  // The client's view alone could not tell a refusal from a daemon that merely hung up, so the log
  // must name the refusal and the uid.
  bool refused = false;
  for (const auto& message : log.messages()) {
    refused = refused || (message.find("Refused a connection to the control socket") != std::string::npos &&
                          message.find("of user 65534") != std::string::npos);
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace vantel_zorvane::daemon::testing
