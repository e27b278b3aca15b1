// Starting the daemon on demand and asking it for workers, for the daemon's clients.
#include "vantel_zorvane/gateway/daemon_lifecycle.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/daemon_control.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/local_socket.h"
#include "vantel_zorvane/utils/state_dir.h"

extern char** environ;

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr double START_POLL_S = 0.1;

const logging::Logger& lifecycle_logger() {
  static const logging::Logger logger("vantel_zorvane.gateway.daemon_lifecycle");
  return logger;
}

std::mutex state_mutex;
std::optional<fs::path> daemon_program;  // guarded by state_mutex
std::vector<pid_t> started;              // daemons this process started, not yet reaped; guarded by state_mutex

fs::path program_to_start() {
  std::lock_guard lock(state_mutex);
  if (daemon_program) return *daemon_program;
  return fs::read_symlink("/proc/self/exe");
}

// Reaps the daemons this process started that have ended; true when `pid`, one of them,
// has ended and been reaped (now or before).
bool reap_started(pid_t pid = 0) {
  std::lock_guard lock(state_mutex);
  std::erase_if(started, [&](pid_t child) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    return done == child || (done < 0 && errno == ECHILD);
  });
  return std::find(started.begin(), started.end(), pid) == started.end();
}

// Reaps `pid` as soon as it ends, on the loop of the calling task, which may be idle for
// hours meanwhile: its pidfd becomes readable when it ends. The watch goes with the loop.
// Without a pidfd (kernels before 5.3) the child is reaped at the next start.
asio::awaitable<void> reap_when_it_ends(pid_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));  // always close-on-exec
  if (fd < 0) {
    lifecycle_logger().logf(logging::LogLevel::debug, "Cannot watch the daemon's end (pid %d): %s", pid, std::strerror(errno));
    co_return;
  }
  auto watch = std::make_shared<asio::posix::stream_descriptor>(co_await asio::this_coro::executor, fd);
  watch->async_wait(asio::posix::stream_descriptor::wait_read, [watch](const std::error_code&) {
    reap_started();
    std::error_code ignored;
    watch->close(ignored);
  });
}

// Starts `<program> daemon` in a session of its own with its standard streams on /dev/null
// and no other descriptor.
pid_t spawn_daemon() {
  const fs::path program = program_to_start();
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Nothing else of the client passes on: a lock of its shell, a pipe a host waits on.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The daemon pins no directory of the client that started it.
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  sigset_t no_signals;
  sigemptyset(&no_signals);
  posix_spawnattr_setsigmask(&attributes, &no_signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
  std::string program_text = program.string();
  std::string name = "vantel-zorvane";
  std::string command = "daemon";
  char* argv[] = {name.data(), command.data(), nullptr};
  pid_t pid = 0;
  const int failure = ::posix_spawn(&pid, program_text.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (failure != 0) throw std::system_error(failure, std::generic_category(), "cannot start " + program_text + " daemon");
  std::lock_guard lock(state_mutex);
  started.push_back(pid);
  return pid;
}

// Whether the control socket accepts a connection from this user now.
asio::awaitable<bool> control_answers() {
  try {
    const fs::path control = transport::control_socket_path();
    auto socket = co_await transport::connect_local_socket(control, CONTROL_PROBE_TIMEOUT_S);
    std::error_code ignored;
    socket.close(ignored);
    co_return true;
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception&) {
  }
  co_return false;
}

// Starts a daemon and has it reaped when it ends: its pid, or none when it could not be
// started (logged).
asio::awaitable<std::optional<pid_t>> start_daemon_process() {
  std::optional<pid_t> child;
  try {
    child = spawn_daemon();
  } catch (const std::exception& error) {
    lifecycle_logger().logf(logging::LogLevel::error, "Could not start the daemon: %s", error.what());
    co_return std::nullopt;
  }
  lifecycle_logger().logf(logging::LogLevel::info, "Started the daemon (pid %d)", *child);
  co_await reap_when_it_ends(*child);
  co_return child;
}

}  // namespace

void set_daemon_program(std::optional<fs::path> program) {
  std::lock_guard lock(state_mutex);
  daemon_program = std::move(program);
}

bool is_daemon_process_alive() {
  const fs::path path = utils::default_state_dir() / "daemon.lock";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  const int result = ::fcntl(fd, F_OFD_GETLK, &probe);
  ::close(fd);
  return result == 0 && probe.l_type != F_UNLCK;
}

asio::awaitable<bool> ensure_daemon_running() {
  reap_started();
  const bool answering = co_await control_answers();
  if (answering) co_return true;
  auto probe = [] { return is_daemon_process_alive(); };
  const bool holder = co_await runtime::control_lane().run(probe);
  std::optional<pid_t> child;
  if (!holder) {
    child = co_await start_daemon_process();
    if (!child) co_return false;
  } else {
    lifecycle_logger().info("A daemon process holds the lock but does not answer yet; waiting for it");
  }
  const auto deadline = runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(DAEMON_START_TIMEOUT_S));
  while (runtime::Clock::now() < deadline) {
    co_await runtime::sleep(runtime::Seconds(START_POLL_S));
    const bool up = co_await control_answers();
    if (up) co_return true;
    if (child && reap_started(*child)) {
      // Ours ended: dead unless another daemon (a racing start) holds the lock now.
      const bool other = co_await runtime::control_lane().run(probe);
      if (!other) {
        lifecycle_logger().logf(logging::LogLevel::warning, "The daemon started as pid %d ended before it answered", *child);
        co_return false;
      }
      child.reset();
      continue;
    }
    if (child) continue;
    // The holder may be a daemon on its way out (one that stops to apply a setting): once
    // the lock is free, a new daemon starts at once.
    const bool still_held = co_await runtime::control_lane().run(probe);
    if (still_held) continue;
    // A daemon asked to stop stays stopped: the request it did not answer goes unanswered.
    auto stop_asked = [] {
      std::error_code ignored;
      return fs::exists(utils::default_state_dir() / utils::DAEMON_STOP_ASKED_FILE, ignored);
    };
    if (co_await runtime::control_lane().run(stop_asked)) {
      lifecycle_logger().info("The daemon that held the lock was stopped on request; no other is started");
      co_return false;
    }
    lifecycle_logger().info("The daemon that held the lock has ended; starting a new one");
    child = co_await start_daemon_process();
    if (!child) co_return false;
  }
  lifecycle_logger().logf(logging::LogLevel::warning, "No daemon answered within %.0f s", DAEMON_START_TIMEOUT_S);
  co_return false;
}

asio::awaitable<std::optional<Json>> ask_control(std::string method, Json params, double timeout_s) {
  Json request = Json::object();
  request["jsonrpc"] = "2.0";
  request["id"] = 1;
  request["method"] = std::move(method);
  request["params"] = std::move(params);
  const fs::path control = transport::control_socket_path();
  auto socket = co_await transport::connect_local_socket(control, std::min(timeout_s, CONTROL_PROBE_TIMEOUT_S));
  transport::FramedProtocol protocol(std::move(socket));
  co_await protocol.write(request);
  std::optional<Json> response = co_await protocol.receive(timeout_s);
  protocol.close();
  co_return response;
}

asio::awaitable<std::string> start_worker(const fs::path& repo_root) {
  std::optional<Json> response;
  std::optional<std::string> failure;
  try {
    std::string method(transport::WORKER_START_METHOD);
    Json params = Json::object();
    params["repo_path"] = repo_root.string();
    response = co_await ask_control(std::move(method), std::move(params), WORKER_START_TIMEOUT_S);
    if (!response) failure = "the daemon closed the control connection without an answer";
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) throw WorkerStartError("the daemon's control socket did not answer: " + *failure);
  if (const auto error = response->find("error"); error != response->end() && error->is_object()) {
    const auto message = error->find("message");
    const auto data = error->find("data");
    const bool permanent = data != error->end() && data->is_object() && data->contains("permanent") && (*data)["permanent"] == true;
    throw WorkerStartError(message != error->end() && message->is_string() ? message->get<std::string>() : error->dump(), permanent);
  }
  const auto result = response->find("result");
  if (result == response->end() || !result->is_object() || !result->contains("socket_path") ||
      !(*result)["socket_path"].is_string()) {
    throw WorkerStartError("the daemon's answer to worker.start names no worker socket");
  }
  co_return (*result)["socket_path"].get<std::string>();
}

}  // namespace vantel_zorvane::gateway
