// Connecting the link: one shared attempt at a time, retried within a budget with pauses that
// double up to a ceiling; the default connector through the daemon; adopting a connection.
#include <fmt/format.h>

#include "vantel_zorvane/gateway/daemon_lifecycle.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/transport/local_socket.h"

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;
using detail::link_logger;

// Works in three steps: daemon, worker, socket. The expected failures of each step are turned into
// LinkUnavailableError, which connect_with_retries handles as ordinary and does not log as
// unexpected.
asio::awaitable<Connection> connect_to_worker(const fs::path& repo_root) {
  const bool running = co_await ensure_daemon_running();
  if (!running) {
    auto probe = [] { return is_daemon_process_alive(); };
    // Asked only to choose the message: a live but silent daemon is told apart from one that never
    // came up.
    const bool alive = co_await runtime::control_lane().run(probe);
    if (alive) throw LinkUnavailableError("the daemon process is running but not answering; it may be busy or stalled");
    throw LinkUnavailableError("the daemon could not be started");
  }
  std::string socket_path;
  std::optional<WorkerStartError> refused;
  try {
    socket_path = co_await start_worker(repo_root);
  } catch (const WorkerStartError& error) {
    refused = error;
  }
  // The permanent flag is carried over because it is what makes connect_with_retries stop at once.
  if (refused) throw LinkUnavailableError(refused->what(), refused->permanent());
  std::optional<std::string> failure;
  try {
    auto socket = co_await transport::connect_local_socket(socket_path, WORKER_CONNECT_TIMEOUT_S);
    auto protocol = std::make_shared<transport::FramedProtocol>(std::move(socket));
    co_return Connection::over(std::move(protocol), socket_path);
  } catch (const std::system_error& error) {
    failure = error.what();
  } catch (const transport::ProtocolError& error) {
    failure = error.what();
  } catch (const runtime::TimeoutError& error) {
    // Translated here so that the socket's own message survives; a bare TimeoutError would be
    // reported by connect_with_retries as its own limit running out.
    failure = error.what();
  }
  throw LinkUnavailableError("cannot connect to the worker: " + *failure);
}

// Returns at once when connected; otherwise starts an attempt or joins the one running. Only the
// caller that starts it sets the budget: one asking for 5 s may join an attempt that has 45 s.
asio::awaitable<void> WorkerLink::ensure_connected(std::optional<double> budget_s) {
  if (closed_) throw LinkUnavailableError("the link is closed");
  if (conn_) co_return;
  // An attempt that has ended but whose completion is still queued counts as none.
  if (!connecting_ || connecting_->done()) {
    const double budget = budget_s ? *budget_s : options_.connect_budget_s;
    const std::uint64_t attempt = ++attempt_seq_;
    connecting_ = runtime::spawn_empty(*runtime::EventLoop::current(), connect_with_retries(budget), "link-connect:" + directory_name());
    std::weak_ptr<bool> alive = alive_;
    connecting_->add_done_callback([this, alive, attempt](const runtime::Task<void>&) {
      // The number check keeps a late callback of attempt 1 from clearing the task of attempt 2.
      // The expiry check comes first because the members may no longer exist.
      if (alive.expired() || attempt != attempt_seq_) return;
      connecting_.reset();
    });
  }
  // Waiting does not own the attempt: a caller that gives up leaves it running for the others.
  const runtime::Task<void> attempt = *connecting_;
  co_await attempt.wait();
}

asio::awaitable<void> WorkerLink::connect_with_retries(double budget_s) {
  const auto deadline = runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(budget_s));
  double delay = options_.retry_base_delay_s;
  for (int attempt = 1;; ++attempt) {
    // Each try may use all the time left, but at least 1 s, so a budget of 0.2 s still gives the
    // connector a real chance and can be overrun.
    const double limit = std::max(runtime::Seconds(deadline - runtime::Clock::now()).count(), 1.0);
    // Carried out of the handlers because the pause below is a co_await, which C++ forbids inside
    // a catch block.
    std::optional<LinkUnavailableError> failure;
    try {
      auto connecting = options_.connector(repo_root_);
      Connection connection = co_await runtime::wait_for(std::move(connecting), runtime::Seconds(limit));
      adopt(std::move(connection));
      co_return;
    } catch (const LinkUnavailableError& error) {
      if (error.permanent()) throw;
      failure = error;
    } catch (const runtime::TimeoutError&) {
      failure = LinkUnavailableError(fmt::format("no worker connection within {:.0f}s (attempt {})", std::nearbyint(budget_s), attempt));
    } catch (const runtime::CancelledError&) {
      throw;
    } catch (const std::exception& error) {
      link_logger().log(logging::LogLevel::error, "Unexpected error while connecting to the worker", std::string(error.what()));
      failure = LinkUnavailableError(detail::error_kind(error) + ": " + error.what());
    }
    // Gives up when the pause would use up the remaining time. With a 3 s budget, a 0.5 s first
    // pause and tries that fail at once, tries run at 0, 0.5 and 1.5 s; then 1.5 s is left against
    // a 2 s pause, and the third failure is thrown.
    if (runtime::Seconds(deadline - runtime::Clock::now()).count() <= delay) {
      link_logger().logf(logging::LogLevel::warning, "Could not connect to the worker for %s after %d attempt(s): %s", repo_root_.string(),
                         attempt, failure->what());
      throw *failure;
    }
    link_logger().logf(logging::LogLevel::info, "Worker connection attempt %d for %s failed (%s); retrying in %.1fs", attempt,
                       repo_root_.string(), failure->what(), delay);
    co_await runtime::sleep(runtime::Seconds(delay));
    delay = std::min(delay * 2, options_.retry_max_delay_s);
  }
}

// Makes the connection current and resets what belonged to the previous one. There is no co_await
// inside, so no other coroutine on the loop sees a half-replaced state.
void WorkerLink::adopt(Connection connection) {
  // The new number makes a late loss report from an older connection's loops miss this one.
  const std::uint64_t generation = ++generation_;
  conn_ = std::make_shared<Connection>(std::move(connection));
  conn_ended_ = std::make_shared<runtime::Event>();
  retired_.reset();
  ++connections_;
  // Silence is counted from now; the old value could already lie past the keepalive timeout.
  last_rx_ = transport::monotonic_s();
  metrics_ = transport::KeepaliveMetrics();
  pending_pings_.clear();
  reader_task_ = runtime::spawn_empty(*runtime::EventLoop::current(), read_loop(generation, conn_), "link-reader:" + directory_name());
  keepalive_task_ = runtime::spawn_empty(*runtime::EventLoop::current(), keepalive_loop(generation, conn_), "link-keepalive:" + directory_name());
  link_logger().logf(logging::LogLevel::info, "Connected to the worker for %s (%s, connection #%d)", repo_root_.string(), conn_->description,
                     connections_);
}

void WorkerLink::spawn_background(asio::awaitable<void> body) {
  const std::uint64_t seq = ++background_seq_;
  auto task = runtime::spawn_empty(*runtime::EventLoop::current(), std::move(body), "link-background");
  // Stored before the callback is attached, so that the callback finds the entry to erase. The map
  // holds the handles of the background tasks still running.
  background_.emplace(seq, task);
  std::weak_ptr<bool> alive = alive_;
  task.add_done_callback([this, alive, seq](const runtime::Task<void>&) {
    if (!alive.expired()) background_.erase(seq);
  });
}

}  // namespace vantel_zorvane::gateway
