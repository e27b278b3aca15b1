// The daemon's control socket: its listener, one connection's requests, and the methods.
#include <unistd.h>

#include <algorithm>

#include "vantel_zorvane/daemon/daemon_manager.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/transport/daemon_control.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/utils/atomic_file.h"
#include "vantel_zorvane/utils/state_dir.h"

namespace vantel_zorvane::daemon {

namespace fs = std::filesystem;

namespace {

using detail::manager_logger;

Json status_answer(std::string status, const std::string& repo_path) {
  Json answer = Json::object();
  answer["status"] = std::move(status);
  answer["repo_path"] = repo_path;
  return answer;
}

}  // namespace

// Needs both the accept task still running and the listener object: a serve task that ended by
// itself makes this false even though control_server_ is still set.
bool DaemonManager::is_serving() const { return control_task_ && !control_task_->done() && control_server_; }

asio::awaitable<void> DaemonManager::stop_server() {
  if (control_task_) {
    control_task_->cancel();
    // Waiting can throw the task's own failure or a cancellation, so both are swallowed and the
    // task is asked again until it is done. The task runs inside control_server_, which therefore
    // must not be destroyed before this loop ends.
    while (!control_task_->done()) {
      try {
        co_await control_task_->wait();
      } catch (...) {
      }
    }
    control_task_.reset();
  }
  if (control_server_) control_server_->close();
  control_server_.reset();
}

asio::awaitable<void> DaemonManager::start_server(bool) {
  // The server refuses a path another live server holds, so binding is always exclusive.
  transport::LocalSocketServer::Options server_options;
  server_options.name = "control";
  auto server = std::make_unique<transport::LocalSocketServer>(*runtime::EventLoop::current(), control_path_, server_options);
  // Listening comes before the member is set: when the bind throws, control_server_ keeps its old
  // value and no serve task is spawned, and `run` turns the exception into its refusal.
  server->listen();
  control_server_ = std::move(server);
  transport::LocalSocketServer::Handler handler = [this](transport::LocalSocket socket) {
    return handle_control_client(std::move(socket));
  };
  control_task_ = runtime::spawn(control_server_->serve(handler), "control-serve");
  co_return;
}

asio::awaitable<void> DaemonManager::handle_control_client(transport::LocalSocket socket) {
  auto protocol = std::make_shared<transport::FramedProtocol>(std::move(socket));
  try {
    for (;;) {
      std::optional<Json> message = co_await protocol->receive(CONTROL_IDLE_TIMEOUT_S);
      if (!message) break;
      if (!message->is_object()) continue;
      // A message without an id is a notification: its method is still carried out below, but
      // neither a result nor an error is sent for it.
      const std::optional<Json> id = transport::request_id_of(*message);
      const auto method_member = message->find("method");
      if (method_member == message->end() || !method_member->is_string()) {
        if (id) {
          const Json refusal =
              transport::create_error_response(id, transport::INVALID_REQUEST, "A control request names its method")["error"];
          co_await protocol->send_error(*id, refusal);
        }
        continue;
      }
      const std::string method = method_member->get<std::string>();
      const Json params = message->value("params", Json::object());
      // What the request leaves to be done (a restart, the daemon's stop) waits for its answer.
      auto after_answer = std::make_shared<worker::AfterAnswerSteps>();
      // Methods reach this list through run_after_answer while they are dispatched. The token puts
      // the earlier value back on each way out of the dispatch, so one request's steps never mix
      // with those of the next request on the connection.
      const auto token = worker::after_answer_steps.set(after_answer);
      std::optional<Json> result;
      Json error = nullptr;
      try {
        result = co_await dispatch_control(method, params);
      } catch (const ControlError& refusal) {
        // Only the inner error object is kept, because send_error is given the id separately.
        error = transport::create_error_response(id, refusal.code(), refusal.what())["error"];
        if (refusal.permanent()) error["data"] = Json{{"permanent", true}};
      } catch (const runtime::CancelledError&) {
        // A cancelled request drops its steps: the rethrow leaves before run_answer_steps is
        // reached.
        worker::after_answer_steps.reset(token);
        throw;
      } catch (const std::exception& failure) {
        manager_logger().logf(logging::LogLevel::error, "Control request %s failed: %s", method, failure.what());
        error = transport::create_error_response(id, transport::INTERNAL_ERROR, failure.what())["error"];
      }
      worker::after_answer_steps.reset(token);
      std::exception_ptr unsent;
      try {
        // A failed send is kept aside instead of thrown at once, so that the steps still run: a
        // daemon.stop whose client has already hung up stops the daemon all the same. The failure
        // is rethrown after the steps and ends this connection only.
        if (id && result) co_await protocol->send_response(*id, *result);
        if (id && !result) co_await protocol->send_error(*id, error);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (...) {
        unsent = std::current_exception();
      }
      worker::run_answer_steps(*after_answer);
      if (unsent) std::rethrow_exception(unsent);
    }
  } catch (const runtime::CancelledError&) {
    protocol->close();
    throw;
  } catch (const std::exception& error) {
    manager_logger().logf(logging::LogLevel::debug, "Control connection ended: %s", error.what());
  }
  protocol->close();
}

asio::awaitable<Json> DaemonManager::dispatch_control(const std::string& method, const Json& params) {
  // While the daemon stops, a call about a worker is refused at once, never held behind the
  // workers' stop.
  if ((stopping_ || stop_event_.is_set()) &&
      (method == transport::WORKER_START_METHOD || method == transport::WORKER_RESTART_METHOD ||
       method == transport::WORKER_STOP_METHOD)) {
    throw ControlError(WORKER_START_FAILED, "The daemon is stopping; ask again in a moment");
  }
  if (method == transport::WORKER_START_METHOD) co_return co_await worker_start(params);
  if (method == transport::WORKER_RESTART_METHOD) co_return co_await worker_restart(params);
  if (method == transport::WORKER_STOP_METHOD) co_return co_await worker_stop(params);
  if (method == transport::DAEMON_STATUS_METHOD) co_return co_await daemon_status(params);
  if (method == transport::DAEMON_STOP_METHOD) co_return co_await daemon_stop(params);
  // An unknown method is marked permanent, as the same request would fail the same way on a retry.
  throw ControlError(transport::METHOD_NOT_FOUND, "Method not found: " + method, true);
}

asio::awaitable<std::string> DaemonManager::checked_repo_path(const Json& params) {
  // find is called on objects only; for any other JSON type the end iterator stands in, and the
  // test below refuses the request before the member is read.
  const auto member = params.is_object() ? params.find("repo_path") : params.end();
  if (!params.is_object() || member == params.end() || !member->is_string() || member->get<std::string>().empty()) {
    throw ControlError(transport::INVALID_PARAMS, "The request names no repository: send {\"repo_path\": <the repository's root>}",
                       true);
  }
  const std::string asked = member->get<std::string>();
  if (!fs::path(asked).is_absolute()) {
    throw ControlError(transport::INVALID_PARAMS, asked + " is not an absolute path", true);
  }
  // The file system is read off the loop: the normal form and the checks.
  auto check = [asked]() -> std::pair<std::string, std::string> {
    std::error_code error;
    // Links and dot segments are resolved, because the resulting string is the key in `workers`
    // and the input of the socket name: /src/app and /src/lib/../app must meet in one worker. When
    // resolving fails, the purely textual normal form is used and the checks below decide.
    const fs::path normal = fs::weakly_canonical(fs::path(asked), error);
    const fs::path path = error ? fs::path(asked).lexically_normal() : normal;
    if (!fs::is_directory(path, error)) return {path.string(), path.string() + " is not a directory"};
    // Existence is enough, so a `.git` that is a plain file, as in a linked worktree, passes too.
    if (!fs::exists(path / ".git", error)) {
      return {path.string(), path.string() + " is not a git repository (it has no .git): name the repository's root"};
    }
    return {path.string(), ""};
  };
  // The check hands its problem back as text, with an empty string for success, and the
  // ControlError is raised here on the loop.
  const auto [path, problem] = co_await runtime::control_lane().run(check);
  if (!problem.empty()) throw ControlError(WORKER_START_FAILED, problem, true);
  co_return path;
}

asio::awaitable<Json> DaemonManager::worker_start(const Json& params) {
  if (stopping_ || stop_event_.is_set()) throw ControlError(WORKER_START_FAILED, "The daemon is stopping; ask again in a moment");
  const std::string repo_path = co_await checked_repo_path(params);
  // The path is checked before the lock is taken, so a slow disk does not hold up other worker
  // calls. From here the lookup and the start are one step: of two simultaneous requests for one
  // repository the first answers "started" and the second finds the worker and answers "running".
  auto held = co_await runtime::Held<runtime::Lock>::take(workers_lock);
  std::string status = "running";
  auto handle = workers.get(repo_path);
  if (!handle || !handle->worker || !handle->worker->is_serving()) {
    // A handle whose worker no longer serves is cleared first, so that it does not count against
    // max_workers when room is made.
    if (handle) {
      co_await stop_worker(handle);
      workers.erase(repo_path);
    }
    co_await make_room_for_a_worker();
    co_await start_worker_locked(repo_path, 0);
    handle = workers.get(repo_path);
    status = "started";
  }
  Json answer = status_answer(status, repo_path);
  answer["socket_path"] = handle->socket_path;
  co_return answer;
}

asio::awaitable<void> DaemonManager::make_room_for_a_worker() {
  // A setting of 0 or less counts as 1. With 0 the loop below would hold even for an empty table,
  // and every start would be refused as busy.
  const int max_workers = std::max(1, options_.config.get("daemon", "max_workers").get<int>());
  // One slot has to be free when this returns: with max_workers 2 and two workers, one is stopped
  // and the table shrinks to one. It loops because the table can hold more than the limit allows.
  while (static_cast<int>(workers.size()) >= max_workers) {
    // The least recently used of the workers doing nothing; one that no longer serves first.
    std::shared_ptr<WorkerHandle> chosen;
    double chosen_use = 0;
    for (const auto& handle : workers.values()) {
      const auto worker = worker_of(handle);
      const bool serving = worker && worker->is_serving();
      if (serving && worker->is_busy()) continue;
      // A worker that no longer serves gets -1, which sorts ahead of the times of serving ones.
      // With last uses of 120.5 and 98.0 and one dead worker, the dead one goes first, then the
      // one at 98.0. On a tie the strict comparison keeps the earlier in the table.
      const double use = serving ? worker->last_request_steady_s() : -1.0;
      if (!chosen || use < chosen_use) {
        chosen = handle;
        chosen_use = use;
      }
    }
    if (!chosen) {
      throw ControlError(WORKER_START_FAILED, "The daemon already runs " + std::to_string(max_workers) +
                                                  " workers (daemon.max_workers) and every one is busy with a request or "
                                                  "an index pass; try again shortly");
    }
    manager_logger().logf(logging::LogLevel::info,
                          "Stopping the least recently used idle worker, for %s, to make room (daemon.max_workers %d)",
                          chosen->repo_path, max_workers);
    co_await stop_worker(chosen);
    workers.erase(chosen->repo_path);
    co_await record_workers();
  }
}

asio::awaitable<Json> DaemonManager::worker_restart(const Json& params) {
  const std::string repo_path = co_await checked_repo_path(params);
  // This look is made without the lock and only picks the answer; the scheduled restart looks
  // again under the lock.
  if (!workers.get(repo_path)) co_return status_answer("not_running", repo_path);
  // The worker stops and starts only after this answer is out, and its stop lets the tool
  // call that asked for it answer first.
  worker::run_after_answer([this, repo_path] {
    // The manager and the path are parameters, not captures. A coroutine's parameters are copied
    // into its frame, while captures live in the lambda object, which is gone once the enclosing
    // step returns, long before the spawned task ends.
    auto restart = [](DaemonManager* manager, std::string path) -> asio::awaitable<void> {
      auto held = co_await runtime::Held<runtime::Lock>::take(manager->workers_lock);
      auto handle = manager->workers.get(path);
      // Between the answer and this point the worker may have been stopped by another request, or
      // the daemon may have begun to stop; bringing the worker back would then be wrong.
      if (!handle || manager->stopping_) co_return;
      manager_logger().logf(logging::LogLevel::info, "Restarting worker %s to reload its configuration", path);
      co_await manager->stop_worker(handle);
      manager->workers.erase(path);
      bool failed = false;
      try {
        // The old handle is still held here after its erase, so its restart_count carries over
        // unchanged: a restart that was asked for is not counted as one caused by bad health.
        co_await manager->start_worker_locked(path, handle->restart_count);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception& error) {
        manager_logger().logf(logging::LogLevel::error, "Failed to restart worker %s: %s", path, error.what());
        failed = true;
      }
      // co_await is not allowed inside a catch block, hence the flag. A successful start has
      // already recorded the workers itself; after a failure the erased entry must still be taken
      // out of the state file.
      if (failed) co_await manager->record_workers();
    };
    runtime::spawn(restart(this, repo_path), "worker-restart");
  });
  co_return status_answer("restart_scheduled", repo_path);
}

asio::awaitable<Json> DaemonManager::worker_stop(const Json& params) {
  const std::string repo_path = co_await checked_repo_path(params);
  // The lock is kept until the state file is written, so a start of the same repository waits and
  // then finds no old entry.
  auto held = co_await runtime::Held<runtime::Lock>::take(workers_lock);
  auto handle = workers.get(repo_path);
  if (!handle) co_return status_answer("not_running", repo_path);
  co_await stop_worker(handle);
  workers.erase(repo_path);
  co_await record_workers();
  co_return status_answer("stopped", repo_path);
}

asio::awaitable<Json> DaemonManager::daemon_status(const Json&) {
  // The times come from the state file, the worker list from memory. No lock is taken, so status
  // is answered even while a long start or stop holds workers_lock, and such a worker may be
  // listed with serving false. Nothing is awaited after this read, so the list is built in one go.
  const DaemonState state = co_await state_file_.read_state();
  Json answer = Json::object();
  answer["status"] = stopping_ ? "stopping" : "running";
  answer["pid"] = static_cast<long long>(::getpid());
  answer["started_at"] = state.started_at ? Json(*state.started_at) : Json(nullptr);
  answer["last_heartbeat"] = state.last_heartbeat ? Json(*state.last_heartbeat) : Json(nullptr);
  answer["state_dir"] = options_.state_dir.string();
  answer["control_socket"] = control_path_.string();
  Json list = Json::array();
  for (const auto& handle : workers.values()) {
    Json entry = Json::object();
    entry["repo_path"] = handle->repo_path;
    entry["socket_path"] = handle->socket_path;
    entry["serving"] = handle->worker && handle->worker->is_serving();
    entry["restart_count"] = handle->restart_count;
    list.push_back(std::move(entry));
  }
  answer["workers"] = std::move(list);
  co_return answer;
}

asio::awaitable<Json> DaemonManager::daemon_stop(const Json&) {
  // Left for the clients that wait for this daemon: they start no other once it has ended.
  auto mark = [dir = options_.state_dir] {
    utils::atomic_write_text(dir / utils::DAEMON_STOP_ASKED_FILE, std::to_string(::getpid()) + "\n");
  };
  // The mark is written before the answer goes out, so a client that has its answer can already
  // find the file. A failed write is only logged; the stop goes ahead without it.
  try {
    co_await runtime::control_lane().run(mark);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    manager_logger().logf(logging::LogLevel::warning, "Could not mark the stop as asked: %s", error.what());
  }
  // Deferred so that the client gets its answer before the stop begins, which ends by closing this
  // very socket.
  worker::run_after_answer([this] { request_stop("daemon.stop"); });
  Json answer = Json::object();
  answer["status"] = "stopping";
  answer["pid"] = static_cast<long long>(::getpid());
  co_return answer;
}

}  // namespace vantel_zorvane::daemon
