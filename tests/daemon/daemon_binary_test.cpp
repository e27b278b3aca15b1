// The real daemon program: one per user, a worker started over the control socket and its
// tools over the worker's socket, restarts of the worker and of the daemon by configuration
// changes, and `vantel-zorvane daemon stop`, each with the index left whole.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/daemon/daemon_state_file.h"
#include "vantel_zorvane/utils/process.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::daemon::testing {
namespace {

namespace fs = std::filesystem;
using namespace test_support::names;
using Json = nlohmann::ordered_json;

// C linkage makes this the process-wide variable although it is declared inside a namespace.
extern "C" char** environ;

// The test's environment with the fixture's directories (set by the fixture already).
std::map<std::string, std::string> current_environment() {
  // The array ends with a null pointer and holds "NAME=value" strings.
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    // Only the first "=" splits, so "A=b=c" gives the name "A" and the value "b=c". Entries
    // without one are dropped.
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return environment;
}

// A started program and its end.
class Program {
 public:
  // The environment is copied at this moment, so the fixture that sets the directories must be
  // constructed before the Program. The options point into the member, not at a temporary.
  explicit Program(std::vector<std::string> argv) : environment_(current_environment()) {
    utils::SpawnOptions options;
    options.environment = &environment_;
    child_ = utils::spawn_child(argv, options);
  }
  // Ends a program that is still running, for instance when an ASSERT leaves the test early. A
  // reaped child is not signalled, since its pid may by then belong to another process. The
  // blocking waitpid after SIGKILL leaves no zombie behind.
  ~Program() {
    if (!reaped_) {
      ::kill(child_.pid, SIGKILL);
      int status = 0;
      ::waitpid(child_.pid, &status, 0);
    }
  }
  // The exit code once the program ended within `timeout_s`, else none (it keeps running).
  std::optional<int> wait(double timeout_s) {
    // The steady clock keeps the deadline right even if the system time is changed.
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      // WNOHANG returns 0 while the child runs, so the loop can keep to its deadline. Success
      // collects the exit status, which the system hands out once; a later wait on the same
      // Program would find no child and run to its timeout.
      if (::waitpid(child_.pid, &status, WNOHANG) == child_.pid) {
        reaped_ = true;
        return utils::exit_code_of(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // What it wrote on standard error (after it ended).
  std::string error_text() {
    // Reads until end of file or an error. What has been read is used up, so a second call does
    // not repeat it.
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(child_.stderr_fd.get(), buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    return text;
  }
  // Names this child only until wait has collected it, so send signals before that.
  int pid() const { return child_.pid; }

 private:
  std::map<std::string, std::string> environment_;
  utils::SpawnedChild child_;
  // Set once waitpid has collected the status; from then on the destructor leaves the pid alone.
  bool reaped_ = false;
};

// Polls every 20 ms. For the control socket this tells the tests that the daemon has come up, so
// they call it before the first request.
bool wait_for_path(const fs::path& path, double timeout_s) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
  while (std::chrono::steady_clock::now() < until) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Tests the lock by taking it for a moment, then lets it go. Call it only after the daemon has
// ended, because a daemon starting at that moment could find the lock taken.
bool lock_is_free(const fs::path& state_dir) {
  SingletonLock probe(state_dir / "daemon.lock");
  const bool free = probe.acquire();
  probe.release();
  return free;
}

// The fixture is held by reference and must outlive the coroutine, while the control path is
// copied into it. The daemon must have no worker yet: a repository already being served would
// answer "running", and the worker count must come out as exactly one.
asio::awaitable<void> start_a_worker(test_support::WorkerFixture& fixture, fs::path control) {
  const Json request_1 = Json{{"repo_path", fixture.repo().string()}};
  const Json started = co_await test_support::ask(control, "worker.start", request_1);
  EXPECT_EQ(started["result"]["status"], "started");
  const Json status = co_await test_support::ask(control, "daemon.status", Json::object());
  EXPECT_EQ(status["result"]["workers"].size(), 1u);
}

// Over the control socket and the worker's: refusals, a worker started and asked, a worker
// restart by a configuration change, then a change that ends the daemon.
asio::awaitable<void> serve_restart_and_end(test_support::WorkerFixture& fixture, fs::path control, bool& finished) {
  std::string first_started;
  // A file inside the repository, so the path exists but is not a directory.
  const Json request_2 = Json{{"repo_path", (fixture.repo() / "app.py").string()}};
  // Refusals that retrying cannot mend say so.
  const Json not_dir = co_await test_support::ask(control, "worker.start", request_2);
  EXPECT_EQ(not_dir["error"]["data"]["permanent"], true) << not_dir.dump();
  // A real directory that is not a repository, so this refusal has a different cause from the one
  // above.
  fs::create_directories(fixture.dir.path() / "plain");
  const Json request_3 = Json{{"repo_path", (fixture.dir.path() / "plain").string()}};
  const Json not_git = co_await test_support::ask(control, "worker.start", request_3);
  EXPECT_EQ(not_git["error"]["data"]["permanent"], true) << not_git.dump();
  EXPECT_NE(not_git["error"]["message"].get<std::string>().find("not a git repository"), std::string::npos);

  const Json request_4 = Json{{"repo_path", fixture.repo().string()}};

  const Json started = co_await test_support::ask(control, "worker.start", request_4);
  // Comparing vectors checks the order of the keys as well as their names.
  EXPECT_EQ(test_support::keys_of(started["result"]), (std::vector<std::string>{"status", "repo_path", "socket_path"})) << started.dump();
  EXPECT_EQ(started["result"]["status"], "started");
  const fs::path socket = started["result"]["socket_path"].get<std::string>();
  const Json request_5 = Json{{"repo_path", fixture.repo().string()}};
  // Asking again for a repository that is already served is no error; the answer is "running"
  // instead of "started".
  const Json again = co_await test_support::ask(control, "worker.start", request_5);
  EXPECT_EQ(again["result"]["status"], "running");

  auto client = co_await test_support::TestClient::connect(socket);
  Json check;
  // Waits for the index to be ready, up to 300 tries with 0.1 s between them, so 30 s plus the
  // time of the calls. If it never is, the last answer goes on to the checks below and fails
  // there. The numbers 100 to 399 stay clear of the 2 to 8 used later on this connection.
  for (int attempt = 0; attempt < 300; ++attempt) {
    const Json request_6 = Json{{"action", "check"}};
    check = co_await call(*client, 100 + attempt, "status", request_6);
    if (check.value("status", "") == "ready") break;
    co_await runtime::sleep(runtime::Seconds(0.1));
  }
  EXPECT_EQ(test_support::keys_of(check), (std::vector<std::string>{"status", "health", "branch", "progress", "files_indexed",
                                                      "symbols_indexed", "last_updated", "errors_count", "languages",
                                                      "resolver_enabled", "thread_budget", "project_root", "decision_model",
                                                      "changes_waiting", "embedding", "text_model"}))
      << check.dump();
  // Only holds once the worker reports "ready", hence the loop above.
  EXPECT_EQ(check["files_indexed"], 3);
  const Json before = co_await call(*client, 2, "worker.status", Json::object());
  // Kept as the mark of this run of the worker; a different start time later proves the restart.
  first_started = before["started_at"].get<std::string>();

  const Json request_7 = Json{{"action", "list"}};

  const Json list = co_await call(*client, 3, "config", request_7);
  EXPECT_EQ(test_support::keys_of(list), std::vector<std::string>{"sections"});
  // Changing this key restarts nothing, so the same connection can go on being used afterwards.
  const Json request_8 = Json{{"action", "set"}, {"section", "wiki"}, {"key", "max_pages"}, {"value", "9"}};
  const Json set = co_await call(*client, 4, "config", request_8);
  EXPECT_EQ(test_support::keys_of(set), (std::vector<std::string>{"section", "key", "old", "new", "restart_target", "scope",
                                                    "restarted", "note"}));
  EXPECT_EQ(set["restarted"], false);
  // Takes back the value set just above, again without a restart.
  const Json request_9 = Json{{"action", "reset"}, {"section", "wiki"}, {"key", "max_pages"}};
  const Json reset = co_await call(*client, 5, "config", request_9);
  EXPECT_EQ(reset["restart_target"], "none");
  EXPECT_EQ(reset["restarted"], false);

  const Json request_10 = Json{{"action", "perf_stats"}};

  const Json stats = co_await call(*client, 6, "status", request_10);
  EXPECT_EQ(test_support::keys_of(stats), (std::vector<std::string>{"tools", "total_calls", "tool_health"}));
  const Json request_11 = Json{{"action", "report"}};
  const Json report = co_await call(*client, 7, "status", request_11);
  EXPECT_EQ(test_support::keys_of(report), (std::vector<std::string>{"status", "path", "files", "symbols", "edges", "failed_files"}));

  const Json request_12 = Json{{"action", "set"}, {"section", "index"}, {"key", "max_file_size_mb"}, {"value", "2"}};

  // A key the worker reads at its start: the worker restarts after answering.
  const Json restart = co_await call(*client, 8, "config",
                                     request_12);
  EXPECT_EQ(restart["restart_target"], "worker");
  EXPECT_EQ(restart["restarted"], true) << restart.dump();
  // Must be awaited on the connection that was open before the change, as that is the one the
  // ending worker says goodbye to.
  const std::string reason = co_await client->goodbye_reason(20.0);
  EXPECT_EQ(reason, "shutdown");
  std::string second_started;
  // The new worker comes back on the same socket path. An empty value means nobody has answered
  // yet, and the first start time means the old worker still did; both lead to another try, 200 at
  // most.
  for (int attempt = 0; attempt < 200 && (second_started.empty() || second_started == first_started); ++attempt) {
    bool refused = false;
    try {
      const Json status = co_await test_support::ask(socket, "worker.status", Json::object());
      second_started = status["result"]["started_at"].get<std::string>();
    } catch (const std::exception&) {
      // Only noted here, because co_await is not allowed inside a catch handler; the sleep follows
      // after it.
      refused = true;
    }
    if (refused) co_await runtime::sleep(runtime::Seconds(0.05));
  }
  EXPECT_NE(second_started, first_started);
  // Needed beside the check above, since an empty string also differs from the first start time.
  EXPECT_FALSE(second_started.empty());

  // A key of the daemon's own: the daemon ends after the answer.
  auto next = co_await test_support::TestClient::connect(socket);
  // Sent over a new connection, as the first one ended with the old worker.
  const Json request_13 = Json{{"action", "set"}, {"section", "daemon"}, {"key", "heartbeat_interval_s"}, {"value", "5"}};
  const Json end = co_await call(*next, 9, "config",
                                 request_13);
  EXPECT_EQ(end["restart_target"], "daemon");
  EXPECT_EQ(end["restarted"], true) << end.dump();
  // Reached only if no request above threw; the test checks it after the run.
  finished = true;
}

TEST(DaemonProgram, ServesAWorkerRestartsItAndEndsCleanlyEachWay) {
  // Comes before any Program, which copies the environment this fixture sets.
  test_support::WorkerFixture fixture;
  const fs::path state_dir = fixture.sockets.path() / "vantel-zorvane";
  const fs::path control = state_dir / "daemon.sock";
  const std::string exe = VZ_DAEMON_EXE;

  Program daemon({exe, "daemon"});
  ASSERT_TRUE(wait_for_path(control, 30.0)) << daemon.error_text();

  // A second daemon beside it ends at once and says why.
  Program second({exe, "daemon"});
  // The first daemon is still running here, so the second must exit by itself with code 1. Waiting
  // for that first also means its whole error text can be read.
  EXPECT_EQ(second.wait(20.0), 1);
  EXPECT_NE(second.error_text().find("a daemon already runs for this user"), std::string::npos);

  bool finished = false;
  test_support::run(serve_restart_and_end(fixture, control, finished));
  EXPECT_TRUE(finished);
  // No signal is sent: the daemon must end by itself, with code 0, because of the last
  // configuration change. The lock, socket and index are checked only after this.
  EXPECT_EQ(daemon.wait(60.0), 0) << daemon.error_text();
  EXPECT_TRUE(lock_is_free(state_dir));
  // Also matters for the next start: a leftover socket file would make wait_for_path return before
  // the new daemon is up.
  EXPECT_FALSE(fs::exists(control));
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");

  // Started again, `daemon stop` ends it.
  Program restarted({exe, "daemon"});
  ASSERT_TRUE(wait_for_path(control, 30.0)) << restarted.error_text();
  // Expects "started" again, so the new daemon must not bring back the earlier worker by itself.
  // It also gives `daemon stop` a live worker to end.
  test_support::run(start_a_worker(fixture, control));
  Program stop({exe, "daemon", "stop"});
  EXPECT_EQ(stop.wait(90.0), 0) << stop.error_text();
  // The stop command has already returned, so a short limit is enough. This wait also reaps the
  // daemon, which is the test's child and not that of the stop command.
  EXPECT_EQ(restarted.wait(10.0), 0) << restarted.error_text();
  EXPECT_TRUE(lock_is_free(state_dir));
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
}

}  // namespace
}  // namespace vantel_zorvane::daemon::testing

namespace vantel_zorvane::daemon::testing {
namespace {

TEST(DaemonProgram, SigtermAndSigintStopItWithItsWorkersIndexesClosed) {
  // Each signal gets its own fixture and daemon, so the second round does not see the state left
  // by the first.
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    test_support::WorkerFixture fixture;
    const fs::path state_dir = fixture.sockets.path() / "vantel-zorvane";
    const fs::path control = state_dir / "daemon.sock";
    Program daemon({VZ_DAEMON_EXE, "daemon"});
    ASSERT_TRUE(wait_for_path(control, 30.0)) << daemon.error_text();
    // A worker has to be running when the signal arrives, or the integrity check would not cover
    // closing an index.
    test_support::run(start_a_worker(fixture, control));
    // The test's own child, by the pid it started.
    ::kill(daemon.pid(), signal_number);
    // Code 0 shows that the signal was handled as an orderly stop.
    EXPECT_EQ(daemon.wait(60.0), 0) << daemon.error_text();
    EXPECT_TRUE(lock_is_free(state_dir));
    EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
    // Read from disk after the exit, so "stopped" must have been written before the process ended.
    const DaemonState state = DaemonStateFile(state_dir, "reader").load_state();
    EXPECT_EQ(state.status, "stopped");
  }
}

}  // namespace
}  // namespace vantel_zorvane::daemon::testing
