/*
 * Drives WorkerHealth against a fake host, control transport, watchdog and clock, and judges it by
 * the log lines, counters and recorded calls it leaves behind. A test fills the registry and the
 * answer tables first, then sends passes or loops through run(), which gives each call an event
 * loop of its own; counts carry over between such calls in the host, the handles and the
 * WorkerHealth. The two endless loops are ended by an exception from the fake clock's wait. Where
 * a test reads log lines, its CapturedLog is built before the first pass.
 */
#include "vantel_zorvane/daemon/worker_health.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <optional>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/daemon/daemon_state_file.h"
#include "vantel_zorvane/logging/log.h"
#include "support/captured_log.h"

namespace vantel_zorvane::daemon {
namespace {
namespace fs = std::filesystem;

struct TestWorker : worker::ServingWorker {
  bool serving = true;
  bool is_serving() const override { return serving; }
};

// The least manager: a registry of handles whose stops and starts are recorded, probes
// answered from a table, and the heartbeat's stamp in a real state file.
class TestHost : public WorkerHealthHost {
 public:
  // The tests' numbers rest on these values: the third silent probe in a row triggers a restart,
  // and twenty 30 s beats make ten minutes. Without a directory there is no state file and beats
  // are only counted.
  explicit TestHost(std::optional<fs::path> state_dir = std::nullopt) {
    config.health_check_interval_s = 10;
    config.health_probe_timeout_s = 2;
    config.health_failures_before_restart = 3;
    config.heartbeat_interval_s = 30;
    if (state_dir) state_file.emplace(*state_dir, "test-identity");
  }

  // Registers a handle with a serving worker and overwrites the map entry of an earlier worker at
  // that path. The socket path is derived, so /repo/a is probed as /repo/a.sock.
  std::shared_ptr<WorkerHandle> add(const std::string& repo_path, int max_restarts = 5, int restart_count = 0) {
    auto handle = std::make_shared<WorkerHandle>();
    handle->repo_path = repo_path;
    handle->socket_path = repo_path + ".sock";
    auto worker = std::make_shared<TestWorker>();
    workers_by_path[repo_path] = worker;
    handle->worker = worker;
    handle->max_restarts = max_restarts;
    handle->restart_count = restart_count;
    workers.put(handle);
    return handle;
  }

  asio::awaitable<void> stop_worker(std::shared_ptr<WorkerHandle> handle) override {
    events.push_back("stop " + handle->repo_path);
    if (failing_stops.count(handle->repo_path)) throw std::runtime_error("cannot stop " + handle->repo_path);
    co_return;
  }
  asio::awaitable<void> start_worker_locked(std::string repo_path, int restart_count) override {
    // The lock state goes into the event text, so an expected "locked" proves that the restart ran
    // while workers_lock was held.
    events.push_back("start " + repo_path + " " + std::to_string(restart_count) +
                     (workers_lock.locked() ? " locked" : " unlocked"));
    if (failing_starts.count(repo_path)) throw std::runtime_error("no binary");
    // Reads the limit from the old handle, so that handle must still be registered when the start
    // runs; get() gives null for a path that was removed. The new handle takes over the limit and
    // the count passed in.
    add(repo_path, workers.get(repo_path)->max_restarts, restart_count);
    co_return;
  }
  asio::awaitable<bool> is_socket_available(std::string socket_path, double timeout_s) override {
    probed.push_back(socket_path);
    EXPECT_EQ(timeout_s, config.health_probe_timeout_s);
    if (failing_probes.count(socket_path)) throw std::runtime_error("probe broke");
    // The hook runs in the middle of the probe, after the pass chose its handle and before it gets
    // the answer. The answering set is read afterwards, so a hook could still change the result.
    if (auto it = during_probe.find(socket_path); it != during_probe.end()) it->second();
    co_return answering.count(socket_path) > 0;
  }
  asio::awaitable<void> change_state_beat() override {
    ++beats;
    if (state_file) {
      auto beat_now = state_file->beat_mark();
      co_await state_file->change_state(beat_now);
    }
  }

  std::map<std::string, std::shared_ptr<TestWorker>> workers_by_path;
  // answering and failing_probes hold socket paths, as do the keys of during_probe; failing_stops
  // and failing_starts hold repository paths. A key of the wrong kind matches nothing, and the
  // test would then exercise the ordinary course.
  std::set<std::string> answering, failing_probes, failing_stops, failing_starts;
  std::map<std::string, std::function<void()>> during_probe;
  std::vector<std::string> probed, events;
  int beats = 0;
  std::optional<DaemonStateFile> state_file;
};

class TestTransport : public ControlTransport {
 public:
  bool serving = true;
  std::deque<bool> start_results;  // true: the next start succeeds
  int stops = 0, starts = 0;
  bool is_serving() const override { return serving; }
  asio::awaitable<void> stop_server() override {
    ++stops;
    co_return;
  }
  asio::awaitable<void> start_server(bool exclusive) override {
    EXPECT_TRUE(exclusive);
    ++starts;
    // With no result queued the start fails, which is what a test gets that leaves start_results
    // empty.
    const bool ok = !start_results.empty() && start_results.front();
    if (!start_results.empty()) start_results.pop_front();
    if (!ok) throw std::runtime_error("address in use");
    serving = true;
    co_return;
  }
};

void run(asio::awaitable<void> body) {
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, std::move(body));
}

// Ends a loop under test after a number of waits.
struct EnoughCycles : std::runtime_error {
  EnoughCycles() : std::runtime_error("enough cycles") {}
};

// A monotonic clock that only the waits move.
struct FakeTime {
  double now = 5000.0;
  int waits = 0;
  int max_waits = 0;
  std::vector<double> waited;
  HealthClock clock() {
    HealthClock clock;
    // The callables hold a pointer to this object, so the FakeTime must stay in place for as long
    // as the WorkerHealth uses the clock.
    clock.monotonic = [this] { return now; };
    clock.sleep = [this](double seconds) -> asio::awaitable<void> {
      // Compared before the increment: with max_waits 2 the first two waits are recorded and the
      // third throws without moving the clock. Only equality ends the loop, so a count already
      // past the limit would never throw.
      if (waits++ == max_waits) throw EnoughCycles();
      waited.push_back(seconds);
      now += seconds;
      co_return;
    };
    return clock;
  }
};

// ---- Probes and judgements ---------------------------------------------------------------

TEST(WorkerHealthPass, SilentProbesWarnBelowTheLimitAndRestartAtItWithTheCount) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  // One restart is already counted, so the next is attempt 2 of 5, and the new handle carries the
  // count 2.
  auto handle = host.add("/repo/a", 5, 1);
  WorkerHealth health(host);
  for (int pass = 0; pass < 3; ++pass) run(health.check_health());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Worker /repo/a did not answer its health probe (1 of 3)",
                                "Worker /repo/a did not answer its health probe (2 of 3)",
                                "Worker /repo/a is unhealthy: 3 health probes in a row went unanswered",
                                "Restarting worker /repo/a (attempt 2/5)",
                            }));
  EXPECT_EQ(host.events, (std::vector<std::string>{"stop /repo/a", "start /repo/a 2 locked"}));
  EXPECT_NE(host.workers.get("/repo/a"), handle);
  EXPECT_EQ(host.workers.get("/repo/a")->restart_count, 2);
  EXPECT_FALSE(host.workers_lock.locked());
}

TEST(WorkerHealthPass, AnAnsweredProbeStartsTheCountAgainAndResetsRestarts) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  auto handle = host.add("/repo/a", 5, 4);
  WorkerHealth health(host);
  run(health.check_health());
  run(health.check_health());
  // Two silent probes are counted by now. The answer clears them along with the four restarts, so
  // the next silence reads 1 of 3 and not 3 of 3.
  host.answering.insert("/repo/a.sock");
  run(health.check_health());
  EXPECT_EQ(handle->probe_failures, 0);
  EXPECT_EQ(handle->restart_count, 0);
  host.answering.clear();
  run(health.check_health());
  EXPECT_EQ(log.messages().back(), "Worker /repo/a did not answer its health probe (1 of 3)");
}

TEST(WorkerHealthPass, ALimitOfOneRestartsAtTheFirstSilentProbe) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  host.config.health_failures_before_restart = 1;
  host.add("/repo/a");
  WorkerHealth health(host);
  run(health.check_health());
  EXPECT_EQ(log.messages().at(0), "Worker /repo/a is unhealthy: 1 health probes in a row went unanswered");
  EXPECT_EQ(host.events, (std::vector<std::string>{"stop /repo/a", "start /repo/a 1 locked"}));
}

TEST(WorkerHealthPass, AClosedSocketIsRestartedAtOnceWithoutAProbe) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  host.add("/repo/a");
  // A closed socket needs no run of failures: although the limit is still 3, the first pass
  // restarts the worker and no probe is sent.
  host.workers_by_path["/repo/a"]->serving = false;
  WorkerHealth health(host);
  run(health.check_health());
  EXPECT_TRUE(host.probed.empty());
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Worker /repo/a is unhealthy: its socket is closed",
                                                      "Restarting worker /repo/a (attempt 1/5)"}));
  EXPECT_EQ(host.events, (std::vector<std::string>{"stop /repo/a", "start /repo/a 1 locked"}));
}

TEST(WorkerHealthPass, AHandleReplacedOrRemovedWhileItsProbeRanIsNotJudged) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  // With a limit of 1 a single judged silence would restart the worker, so the empty event list
  // shows that neither result was used.
  host.config.health_failures_before_restart = 1;
  auto replaced = host.add("/repo/a");
  auto removed = host.add("/repo/b");
  // One probe swaps the registered handle for another at the same path, the other removes it. In
  // both cases the probed handle is no longer the registered one when the answer arrives.
  host.during_probe["/repo/a.sock"] = [&] { host.add("/repo/a"); };
  host.during_probe["/repo/b.sock"] = [&] { host.workers.erase("/repo/b"); };
  WorkerHealth health(host);
  run(health.check_health());
  EXPECT_EQ(host.probed.size(), 2u);
  EXPECT_EQ(replaced->probe_failures, 0);
  EXPECT_EQ(removed->probe_failures, 0);
  EXPECT_TRUE(host.events.empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST(WorkerHealthPass, AWorkerBeyondItsRestartLimitIsStoppedAndRemoved) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  // Two restarts of two are used up, so a third would exceed the limit: the worker is stopped, no
  // start follows and its entry goes.
  host.add("/repo/a", 2, 2);
  host.workers_by_path["/repo/a"]->serving = false;
  WorkerHealth health(host);
  run(health.check_health());
  EXPECT_EQ(log.messages().back(), "Worker /repo/a exceeded restart limit (2), removing");
  EXPECT_EQ(host.events, (std::vector<std::string>{"stop /repo/a"}));
  EXPECT_EQ(host.workers.get("/repo/a"), nullptr);
  EXPECT_EQ(host.workers.size(), 0u);
}

TEST(WorkerHealthPass, AFailedStartIsLoggedAndThePassGoesOn) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  host.add("/repo/a");
  host.add("/repo/b");
  host.workers_by_path["/repo/a"]->serving = false;
  host.workers_by_path["/repo/b"]->serving = false;
  host.failing_starts.insert("/repo/a");
  WorkerHealth health(host);
  run(health.check_health());
  const auto records = log.records();
  bool logged = false;
  for (const auto& record : records) {
    if (record.message == "Failed to restart worker /repo/a: no binary") {
      logged = true;
      EXPECT_EQ(record.level, logging::LogLevel::error);
      EXPECT_EQ(record.exception, std::optional<std::string>("no binary"));
    }
  }
  EXPECT_TRUE(logged);
  EXPECT_EQ(host.events.back(), "start /repo/b 1 locked");
}

// One worker's failing probe or stop is logged for that worker and the others are still
// judged, so a broken worker cannot keep the healthy ones from being watched.
TEST(WorkerHealthPass, AFailingProbeOrStopOfOneWorkerDoesNotEndThePassForTheOthers) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  host.config.health_failures_before_restart = 1;
  host.add("/repo/a");
  host.add("/repo/b");
  host.add("/repo/c");
  // Three outcomes in one pass: the probe of a throws, so nothing is stopped or started for it; b
  // stays silent but its stop throws, so no start follows; c stays silent and is restarted in
  // full.
  host.failing_probes.insert("/repo/a.sock");
  host.failing_stops.insert("/repo/b");
  WorkerHealth health(host);
  run(health.check_health());
  const auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Health check of worker /repo/a failed: probe broke"),
            messages.end());
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Health check of worker /repo/b failed: cannot stop /repo/b"),
            messages.end());
  EXPECT_EQ(host.events, (std::vector<std::string>{"stop /repo/b", "stop /repo/c", "start /repo/c 1 locked"}));
  EXPECT_FALSE(host.workers_lock.locked());
}

TEST(WorkerHealthPass, ACancelledPassEndsWithTheCancellationAndJudgesNothing) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  // The probe parks on an event that is never set, so the pass is cancelled mid-probe.
  class StuckHost : public TestHost {
   public:
    runtime::Event entered;
    runtime::Event never;
    asio::awaitable<bool> is_socket_available(std::string, double) override {
      // Set before parking, so the test can cancel at a moment when the probe is surely in
      // progress.
      entered.set();
      co_await never.wait();
      co_return true;
    }
  } stuck;
  // A limit of 1 makes a cancellation mistaken for silence visible at once as a stop and a start.
  stuck.config.health_failures_before_restart = 1;
  stuck.add("/repo/a");
  WorkerHealth health(stuck);
  bool cancelled = false;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    auto pass = runtime::spawn(health.check_health(), "pass");
    co_await stuck.entered.wait();
    pass.cancel();
    try {
      co_await pass.wait();
    } catch (const runtime::CancelledError&) {
      cancelled = true;
    }
  }));
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(stuck.events.empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST(WorkerHealthPass, NoWorkersMeansOnlyTheListenerIsChecked) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  WorkerHealth health(host);
  run(health.check_health());
  EXPECT_TRUE(host.probed.empty());
  EXPECT_EQ(health.control_rebind_failures(), 0);
  EXPECT_TRUE(log.messages().empty());
}

TEST(WorkerHealthLoop, WaitsTheIntervalReadAnewBeforeEveryPass) {
  TestHost host;
  host.add("/repo/a");
  FakeTime time;
  // Two waits are allowed and two probes are expected, so the loop waits before each pass; with
  // the pass first, a third probe would run before the third wait throws.
  time.max_waits = 2;
  WorkerHealth health(host, time.clock());
  run(runtime::owned([&]() -> asio::awaitable<void> {
    EXPECT_TRUE(host.probed.empty());
    try {
      co_await health.health_check_loop();
    } catch (const EnoughCycles&) {
    }
  }));
  EXPECT_EQ(time.waited, (std::vector<double>{10, 10}));
  EXPECT_EQ(host.probed.size(), 2u);
}

// ---- The control listener ----------------------------------------------------------------

TEST(ControlListener, FailedRebindsCountToThreeThenAskForShutdownAndASuccessResets) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  TestTransport transport;
  runtime::Event shutdown;
  host.transport = &transport;
  host.shutdown_event = &shutdown;
  WorkerHealth health(host);
  transport.serving = false;
  // One result per pass: a failure counts 1, a success resets to 0, then three failures in a row
  // count 1, 2 and 3, and the last of them sets the shutdown event.
  transport.start_results = {false, true, false, false, false};
  std::vector<int> counts;
  for (int pass = 0; pass < 5; ++pass) {
    if (pass == 2) transport.serving = false;  // it dies again after the successful rebind
    run(health.check_health());
    counts.push_back(health.control_rebind_failures());
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 0, 1, 2, 3}));
  const std::vector<std::string> expected = {
      "Control socket listener died; attempting rebind",
      "Control socket rebind failed (1/3)",
      "Control socket listener died; attempting rebind",
      "Control socket rebound successfully",
      "Control socket listener died; attempting rebind",
      "Control socket rebind failed (1/3)",
      "Control socket listener died; attempting rebind",
      "Control socket rebind failed (2/3)",
      "Control socket listener died; attempting rebind",
      "Control socket rebind failed (3/3)",
      "Control socket cannot be rebound; shutting down so a fresh daemon can take over",
  };
  EXPECT_EQ(log.messages(), expected);
  EXPECT_TRUE(shutdown.is_set());
  EXPECT_EQ(transport.stops, 5);

  transport.serving = true;
  run(health.check_health());
  EXPECT_EQ(health.control_rebind_failures(), 0);
}

TEST(ControlListener, NoTransportSetsTheCountToZeroAndRebindsNothing) {
  TestHost host;
  // start_results stays empty, so the one rebind fails and leaves a count of 1, which the pass
  // without a transport must clear.
  TestTransport transport;
  host.transport = &transport;
  transport.serving = false;
  WorkerHealth health(host);
  run(health.check_health());
  EXPECT_EQ(health.control_rebind_failures(), 1);
  host.transport = nullptr;
  run(health.check_health());
  EXPECT_EQ(health.control_rebind_failures(), 0);
  EXPECT_EQ(transport.starts, 1);
}

// ---- The heartbeat -----------------------------------------------------------------------

class ListWatchdog : public LoopWatchdog {
 public:
  std::deque<double> delays;
  // Hands out each delay once and then 0.0, so a lateness belongs to a single beat.
  double take_worst_delay_s() override {
    const double delay = delays.empty() ? 0.0 : delays.front();
    if (!delays.empty()) delays.pop_front();
    return delay;
  }
};

void run_beats(WorkerHealth& health, FakeTime& time, int beats) {
  // The loop waits before each beat, so this many waits give this many beats. The count of waits
  // is not reset, so each call needs a fresh FakeTime.
  time.max_waits = beats;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    try {
      co_await health.heartbeat_loop();
    } catch (const EnoughCycles&) {
    }
  }));
}

TEST(Heartbeat, LatenessOfExactlyOneSecondWarnsAndJustBelowDoesNot) {
  struct Case {
    bool watchdog;
    double late;
    bool warns;
  };
  // The limit of one second is inclusive: 1.0 warns and 0.99 does not. The last case has no
  // watchdog at all, and its beat is still counted.
  for (const auto& c : {Case{true, 1.0, true}, Case{true, 0.99, false}, Case{true, 2.25, true}, Case{false, 0, false}}) {
    test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
    TestHost host;
    ListWatchdog watchdog;
    watchdog.delays = {c.late};
    if (c.watchdog) host.watchdog = &watchdog;
    FakeTime time;
    WorkerHealth health(host, time.clock());
    run_beats(health, time, 1);
    EXPECT_EQ(host.beats, 1);
    const auto messages = log.messages();
    if (c.warns) {
      ASSERT_EQ(messages.size(), 1u) << c.late;
      EXPECT_EQ(messages[0], fmt::sprintf("The event loop ran up to %.1fs late in the last 30s", c.late));
    } else {
      EXPECT_TRUE(messages.empty()) << c.late;
    }
  }
}

TEST(Heartbeat, TheFirstAliveLineComesAtTheTwentiethBeatOfThirtySeconds) {
  test_support::CapturedLog log("vantel_zorvane.daemon.worker_health");
  TestHost host;
  host.add("/repo/a");
  host.add("/repo/b");
  FakeTime time;
  // Uptime runs from here, 4910 s on the fake clock. The twentieth beat falls at 5000 + 20 * 30 =
  // 5600, which gives 690 s or 11.5 min and is logged as 12.
  host.started = time.now - 90.0;  // the daemon started a minute and a half before the loop
  WorkerHealth health(host, time.clock());
  run_beats(health, time, 19);
  EXPECT_TRUE(log.messages().empty());
  FakeTime again;
  // The nineteen waits moved the clock to 5570; taking 570 off sets the second run back to 5000.
  // The new WorkerHealth starts its own count of beats, while the host's count goes on to 19 + 20
  // = 39.
  again.now = time.now - 19 * 30.0;
  WorkerHealth fresh(host, again.clock());
  run_beats(fresh, again, 20);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"Daemon alive: up 12 min, 2 worker(s)"}));
  EXPECT_EQ(host.beats, 39);
}

TEST(Heartbeat, EachBeatStampsTheStateFileOfThisProcess) {
  const fs::path dir = fs::temp_directory_path() / ("vz-heartbeat-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  TestHost host(dir);
  host.state_file->change_state_blocking(host.state_file->running_mark());
  DaemonState state = host.state_file->load_state();
  // An old stamp makes the change certain to show; a beat written in the same instant as the
  // running mark could otherwise yield an equal text.
  state.last_heartbeat = "2000-01-01T00:00:00";
  host.state_file->save_state(state);
  FakeTime time;
  WorkerHealth health(host, time.clock());
  run_beats(health, time, 1);
  const auto after = host.state_file->load_state();
  EXPECT_NE(after.last_heartbeat, "2000-01-01T00:00:00");
  EXPECT_EQ(after.started_at, state.started_at);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vantel_zorvane::daemon
