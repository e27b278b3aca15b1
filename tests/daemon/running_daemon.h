// A daemon manager of the test's own on the running loop, with its state in the fixture's
// runtime directory (where the gateway's default connector finds it).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/repo_worker_fixture.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/daemon/daemon_manager.h"

namespace vantel_zorvane::daemon::testing {

struct RunningDaemon {
  // `settings`: keys of the "daemon" section set over the defaults.
  explicit RunningDaemon(const test_support::WorkerFixture& fixture,
                         const std::vector<std::pair<std::string, config::Value>>& settings = {}) {
    DaemonOptions options;
    options.state_dir = fixture.sockets.path() / "vantel-zorvane";
    options.config = config::default_config();
    for (const auto& [key, value] : settings) options.config.set("daemon", key, value);
    manager = std::make_unique<DaemonManager>(std::move(options));
    running = runtime::spawn(manager->run(), "daemon");
  }
  asio::awaitable<void> started() {
    while (!manager->is_serving()) co_await runtime::sleep(runtime::Seconds(0.01));
  }
  asio::awaitable<int> stop() {
    manager->request_stop("the test ends");
    const int code = co_await running.wait();
    co_return code;
  }
  std::unique_ptr<DaemonManager> manager;
  runtime::Task<int> running;
};

}  // namespace vantel_zorvane::daemon::testing
