/*
 * Watches the workers and the control socket and restarts what no longer answers. A round of
 * health_check_loop first mends the control listener, then probes the workers as a group, then
 * judges them one by one, which may lead to restart_unhealthy_worker under workers_lock. The
 * registry can change while a coroutine is suspended, so a handle is compared with the registered
 * one before it is judged or restarted. heartbeat_loop is separate: it stamps the state record and
 * logs signs of life.
 */
#include "vantel_zorvane/daemon/worker_health.h"

#include <chrono>
#include <exception>
#include <optional>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::daemon {
namespace {

const logging::Logger& health_log() {
  static const logging::Logger logger("vantel_zorvane.daemon.worker_health");
  return logger;
}

// Logs at `level` with the error's text where the design logged a traceback.
template <class... Args>
void log_with_error(logging::LogLevel level, const std::exception& error, std::string_view format, const Args&... args) {
  // The level is checked first, so a disabled message costs no formatting.
  if (health_log().enabled(level)) health_log().log(level, fmt::sprintf(format, args...), std::string(error.what()));
}

}  // namespace

std::string_view to_string(Probe probe) {
  switch (probe) {
    case Probe::answered:
      return "answered";
    case Probe::silent:
      return "silent";
    case Probe::closed:
      return "closed";
  }
  return "closed";
}

// A linear search by exact path; null when the path is not registered.
std::shared_ptr<WorkerHandle> WorkerRegistry::get(const std::string& repo_path) const {
  for (const auto& [path, handle] : entries_) {
    if (path == repo_path) return handle;
  }
  return nullptr;
}

// Replacing a worker keeps its place in the order; a new path goes to the end. The handle must not
// be null, as its repo_path is the key.
void WorkerRegistry::put(std::shared_ptr<WorkerHandle> handle) {
  for (auto& [path, current] : entries_) {
    if (path == handle->repo_path) {
      current = std::move(handle);
      return;
    }
  }
  std::string path = handle->repo_path;
  entries_.emplace_back(std::move(path), std::move(handle));
}

void WorkerRegistry::erase(const std::string& repo_path) {
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == repo_path; });
}

// Returns copies of the shared pointers, so a caller can walk them across awaits while entries are
// put or erased.
std::vector<std::shared_ptr<WorkerHandle>> WorkerRegistry::values() const {
  std::vector<std::shared_ptr<WorkerHandle>> handles;
  handles.reserve(entries_.size());
  for (const auto& entry : entries_) handles.push_back(entry.second);
  return handles;
}

// Fills in only the clock functions left empty, so a caller may replace one and keep the default
// of the other. The host is held by reference and must outlive this object.
WorkerHealth::WorkerHealth(WorkerHealthHost& host, HealthClock clock) : host_(host), clock_(std::move(clock)) {
  if (!clock_.monotonic) {
    clock_.monotonic = [] { return std::chrono::duration<double>(runtime::Clock::now().time_since_epoch()).count(); };
  }
  if (!clock_.sleep) {
    clock_.sleep = [](double seconds) -> asio::awaitable<void> { co_await runtime::sleep(runtime::Seconds(seconds)); };
  }
}

asio::awaitable<void> WorkerHealth::ensure_control_server() {
  ControlTransport* transport = host_.transport;
  // Having no transport counts as healthy. The reset makes the limit apply to failures in a row
  // only.
  if (transport == nullptr || transport->is_serving()) {
    control_rebind_failures_ = 0;
    co_return;
  }
  health_log().error("Control socket listener died; attempting rebind");
  std::exception_ptr failure_error;
  try {
    co_await transport->stop_server();
    co_await transport->start_server(true);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    failure_error = std::current_exception();
  }
  if (!failure_error) {
    control_rebind_failures_ = 0;
    health_log().info("Control socket rebound successfully");
    co_return;
  }
  ++control_rebind_failures_;
  try {
    // Rethrown only to reach the error's text through a typed reference.
    std::rethrow_exception(failure_error);
  } catch (const std::exception& error) {
    log_with_error(logging::LogLevel::error, error, "Control socket rebind failed (%d/%d)", control_rebind_failures_,
                   MAX_CONTROL_REBIND_FAILURES);
  }
  // Below the limit, or without a shutdown event, the function just returns and the next health
  // round tries the rebind again.
  if (control_rebind_failures_ >= MAX_CONTROL_REBIND_FAILURES && host_.shutdown_event != nullptr) {
    health_log().error("Control socket cannot be rebound; shutting down so a fresh daemon can take over");
    host_.shutdown_event->set();
  }
}

asio::awaitable<void> WorkerHealth::health_check_loop() {
  for (;;) {
    // Sleeping comes first, so the first check happens one interval after the loop starts.
    co_await clock_.sleep(host_.config.health_check_interval_s);
    co_await check_health();
  }
}

asio::awaitable<void> WorkerHealth::check_health() {
  co_await ensure_control_server();
  const auto handles = host_.workers.values();
  std::vector<asio::awaitable<Probe>> probes;
  probes.reserve(handles.size());
  for (const auto& handle : handles) probes.push_back(probe_worker(handle));
  // Collected, not fail-fast: one probe's error must not cost the other workers their turn.
  auto outcomes = co_await gather(std::move(probes), runtime::GatherMode::collect);
  // Probes were added in the order of the handles, so index i names the same worker in both lists.
  // The value is read only when there is no error.
  for (std::size_t i = 0; i < handles.size(); ++i) {
    const auto& handle = handles[i];
    std::exception_ptr failure = outcomes[i].error;
    if (!failure) {
      try {
        co_await judge_worker(handle, *outcomes[i].value);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception&) {
        failure = std::current_exception();
      }
    }
    if (failure) {
      try {
        // An error from the probe and one from the judgement end up in the same log line, and the
        // loop goes on to the next worker. Cancellation leaves the function instead.
        std::rethrow_exception(failure);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        log_with_error(logging::LogLevel::error, error, "Health check of worker %s failed: %s", handle->repo_path, error.what());
      }
    }
  }
}

// The handle is taken by value so the coroutine shares ownership while it is suspended.
asio::awaitable<Probe> WorkerHealth::probe_worker(std::shared_ptr<WorkerHandle> handle) {
  if (!handle->worker || !handle->worker->is_serving()) co_return Probe::closed;
  const std::string socket_path = handle->socket_path;
  const double timeout_s = host_.config.health_probe_timeout_s;
  const bool answered = co_await host_.is_socket_available(socket_path, timeout_s);
  co_return answered ? Probe::answered : Probe::silent;
}

asio::awaitable<void> WorkerHealth::judge_worker(std::shared_ptr<WorkerHandle> handle, Probe probe) {
  // The worker may have been replaced or removed during the probes; an outdated result must not
  // count against its successor.
  if (host_.workers.get(handle->repo_path) != handle) co_return;
  if (probe == Probe::answered) {
    // One answer clears both counts, so only unbroken silence adds up and earlier restarts are
    // forgiven.
    handle->probe_failures = 0;
    handle->reset_restart_count();
    co_return;
  }
  handle->probe_failures += 1;
  const int limit = host_.config.health_failures_before_restart;
  // Silence is tolerated up to the limit, a closed socket is not. With a limit of 3, the first two
  // silent probes only warn and the third restarts the worker, while a closed socket restarts it
  // at the first probe.
  if (probe == Probe::silent && handle->probe_failures < limit) {
    health_log().logf(logging::LogLevel::warning, "Worker %s did not answer its health probe (%d of %d)", handle->repo_path,
                      handle->probe_failures, limit);
    co_return;
  }
  const std::string reason = probe == Probe::closed
                                 ? std::string("its socket is closed")
                                 : std::to_string(handle->probe_failures) + " health probes in a row went unanswered";
  health_log().logf(logging::LogLevel::warning, "Worker %s is unhealthy: %s", handle->repo_path, reason);
  co_await restart_unhealthy_worker(handle);
}

asio::awaitable<void> WorkerHealth::restart_unhealthy_worker(std::shared_ptr<WorkerHandle> handle) {
  // Held until the coroutine ends, so stop and start form one step for others that take this lock.
  // The registry is checked again because the worker may have changed while waiting for it.
  auto held = co_await runtime::Held<runtime::Lock>::take(host_.workers_lock);
  if (host_.workers.get(handle->repo_path) != handle) co_return;
  if (!handle->record_restart()) {
    health_log().logf(logging::LogLevel::error, "Worker %s exceeded restart limit (%d), removing", handle->repo_path,
                      handle->max_restarts);
    co_await host_.stop_worker(handle);
    // Comes after the stop, so if stopping throws, the worker stays registered and the error is
    // logged by check_health.
    host_.workers.erase(handle->repo_path);
    co_return;
  }
  const int current_restart_count = handle->restart_count;
  health_log().logf(logging::LogLevel::info, "Restarting worker %s (attempt %d/%d)", handle->repo_path, current_restart_count,
                    handle->max_restarts);
  co_await host_.stop_worker(handle);
  std::exception_ptr start_error;
  try {
    const std::string repo_path = handle->repo_path;
    co_await host_.start_worker_locked(repo_path, current_restart_count);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception&) {
    // A failed start is logged below and not raised. An error from stop_worker above is not caught
    // here and goes up to check_health.
    start_error = std::current_exception();
  }
  if (start_error) {
    try {
      std::rethrow_exception(start_error);
    } catch (const std::exception& error) {
      log_with_error(logging::LogLevel::error, error, "Failed to restart worker %s: %s", handle->repo_path, error.what());
    }
  }
}

asio::awaitable<void> WorkerHealth::heartbeat_loop() {
  const double interval = host_.config.heartbeat_interval_s;
  // Counted from the loop's start, so the first "alive" line appears after a full period and not
  // at once.
  double last_alive_log = clock_.monotonic();
  for (;;) {
    co_await clock_.sleep(interval);
    co_await host_.change_state_beat();
    const double late = host_.watchdog != nullptr ? host_.watchdog->take_worst_delay_s() : 0.0;
    if (late >= LOOP_DELAY_WARN_S) {
      health_log().logf(logging::LogLevel::warning, "The event loop ran up to %.1fs late in the last %.0fs", late, interval);
    }
    const double now = clock_.monotonic();
    // Tested only on waking, so the spacing rounds up to a whole number of beats: with a 20 s beat
    // and a 50 s period, the line would come about every 60 s.
    if (now - last_alive_log >= ALIVE_LOG_EVERY_S) {
      last_alive_log = now;
      health_log().logf(logging::LogLevel::info, "Daemon alive: up %.0f min, %d worker(s)", (now - host_.started) / 60.0,
                        static_cast<int>(host_.workers.size()));
    }
  }
}

}  // namespace vantel_zorvane::daemon
