// `vantel-zorvane daemon [status|stop]`: the daemon in the foreground, and what people ask
// of a running one through its control socket.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "vantel_zorvane/cli/cli.h"
#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/daemon/daemon_manager.h"
#include "vantel_zorvane/daemon/daemon_state_file.h"
#include "vantel_zorvane/gateway/daemon_lifecycle.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"
#include "vantel_zorvane/transport/daemon_control.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/local_socket.h"
#include "vantel_zorvane/utils/file_read.h"
#include "vantel_zorvane/utils/state_dir.h"

namespace vantel_zorvane::cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// How long `daemon stop` waits for the daemon to give its lock back.
constexpr double STOP_WAIT_S = 60.0;
constexpr double CONTROL_TIMEOUT_S = 10.0;

// One control request to the running daemon: its response, or none when no daemon answers
// (`why` says what happened).
std::optional<Json> ask_daemon(std::string_view method, std::string& why) {
  runtime::EventLoop loop;
  auto ask = [](std::string name, std::string& failure) -> asio::awaitable<std::optional<Json>> {
    try {
      Json params = Json::object();
      auto response = co_await gateway::ask_control(std::move(name), std::move(params), CONTROL_TIMEOUT_S);
      if (!response) failure = "the daemon closed the connection without an answer";
      co_return response;
    } catch (const std::exception& error) {
      failure = error.what();
    }
    co_return std::nullopt;
  };
  return runtime::run_until_complete(loop, ask(std::string(method), why), "daemon-client");
}

// Whether the process runs (a zombie waiting for its parent does not), read from /proc.
bool process_alive(long long pid) {
  utils::FileReadError failure;
  const auto stat = utils::read_regular_file(fs::path("/proc") / std::to_string(pid) / "stat", failure);
  if (!stat) return false;
  const auto close = stat->rfind(')');
  return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] != 'Z';
}

}  // namespace

int run_daemon() {
  daemon::DaemonOptions options;
  options.state_dir = utils::default_state_dir();
  try {
    options.config = config::load_global_config(config::BadFile::warn);
  } catch (const std::exception& error) {
    fmt::print(stderr, "vantel-zorvane daemon: {}\n", error.what());
    return 1;
  }
  try {
    config::setup_logging(options.config, std::nullopt, "daemon.log");
  } catch (const std::exception& error) {
    fmt::print(stderr, "vantel-zorvane daemon: no log file: {}\n", error.what());
  }
  const int code = daemon::run_daemon_foreground(std::move(options));
  parsing::shutdown_shared_parse_worker_pool();
  return code;
}

int run_daemon_status() {
  std::string why;
  const auto response = ask_daemon(transport::DAEMON_STATUS_METHOD, why);
  if (!response || !response->contains("result")) {
    fmt::print(stderr, "No daemon answers for this user ({})\n", response ? response->dump() : why);
    return 1;
  }
  fmt::print("{}\n", (*response)["result"].dump(2));
  return 0;
}

int run_daemon_stop() {
  std::string why;
  const auto response = ask_daemon(transport::DAEMON_STOP_METHOD, why);
  if (!response) {
    if (!gateway::is_daemon_process_alive()) {
      fmt::print("No daemon runs for this user.\n");
      return 0;
    }
    fmt::print(stderr, "vantel-zorvane daemon stop: a daemon holds the lock but does not answer ({})\n", why);
    return 1;
  }
  // The daemon named its own pid in the answer; its end shows as the lock given back and its
  // /proc entry gone (nothing is sent to it).
  std::optional<long long> pid;
  if (response->contains("result") && (*response)["result"].value("pid", Json(nullptr)).is_number_integer()) {
    pid = (*response)["result"]["pid"].get<long long>();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(STOP_WAIT_S);
  const auto running = [&pid] { return gateway::is_daemon_process_alive() || (pid && process_alive(*pid)); };
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      fmt::print(stderr, "vantel-zorvane daemon stop: the daemon did not end within {:.0f} s\n", STOP_WAIT_S);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fmt::print("Daemon stopped.\n");
  return 0;
}

}  // namespace vantel_zorvane::cli
