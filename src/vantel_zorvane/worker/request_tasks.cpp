// A worker's client connections: one task per request within the client's bounds, and
// cancellation.
#include "vantel_zorvane/parsing/parse_worker.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/worker/client_connections.h"
#include "vantel_zorvane/worker/worker_socket_detail.h"

namespace vantel_zorvane::worker {

using detail::plain_text;
using detail::connections_log;

// Returns once the request's task is registered, without waiting for the request itself. The
// record keeps each task under a serial, and by_id maps a request id to that serial, so
// notifications, which have no id, are still counted and can be cancelled with the rest.
asio::awaitable<void> ClientConnections::start_request(Protocol protocol, Json message, std::int64_t client_id,
                                                       RequestsPtr requests) {
  const std::optional<Json> request_id = transport::request_id_of(message);
  // The bound comes first, for notifications too.
  if (requests->tasks.size() >= MAX_CLIENT_BACKLOG) {
    const auto method = message.find("method");
    connections_log().logf(logging::LogLevel::warning, "Client %d already has %d requests waiting; refusing %s", client_id,
                           static_cast<int>(requests->tasks.size()),
                           method != message.end() ? plain_text(*method) : std::string("None"));
    co_await refuse(protocol, request_id, transport::SERVER_BUSY, "Too many requests are waiting");
    co_return;
  }
  // A second task under the same id would leave cancel_request unable to tell them apart. The id
  // becomes usable again once request_finished has erased it.
  if (request_id && requests->by_id.contains(*request_id)) {
    co_await refuse(protocol, request_id, transport::INVALID_REQUEST,
                    "Request id " + transport::id_literal(*request_id) + " is already in use");
    co_return;
  }
  const std::uint64_t serial = ++requests->next_serial;
  const std::string name = "request_" + std::to_string(client_id) + "_" + plain_text(request_id);
  auto task = runtime::spawn(run_request(protocol, std::move(message), client_id, requests), name);
  // Nothing is awaited between the checks above and these entries, so this coroutine does not
  // suspend with a request admitted but not yet recorded.
  requests->tasks.emplace(serial, task);
  if (request_id) requests->by_id.emplace(*request_id, serial);
  // Added after both entries exist, so request_finished has something to erase. The callback
  // captures its own RequestsPtr, so it does not depend on the caller's.
  task.add_done_callback([requests, request_id, serial](const runtime::Task<void>& done) {
    request_finished(*requests, request_id, serial, done);
  });
}

asio::awaitable<void> ClientConnections::run_request(Protocol protocol, Json message, std::int64_t client_id,
                                                     RequestsPtr requests) {
  // A cancellation while waiting here leaves before a slot is held, so there is rightly no release
  // on that path.
  co_await requests->slots.acquire();
  host_.note_request();
  // The exception is kept rather than left to propagate, so the slot is given back on failure and
  // cancellation too; without that, each failed request would shrink the client's capacity. It is
  // rethrown last so the task still ends with it.
  std::exception_ptr failure;
  try {
    co_await handle_request(protocol, std::move(message), client_id);
  } catch (...) {
    failure = std::current_exception();
  }
  host_.note_request();
  requests->slots.release();
  if (failure) std::rethrow_exception(failure);
}

void ClientConnections::request_finished(ClientRequests& requests, const std::optional<Json>& request_id,
                                         std::uint64_t serial, const runtime::Task<void>& task) {
  requests.tasks.erase(serial);
  if (request_id) {
    const auto it = requests.by_id.find(*request_id);
    // The id is freed only while it still points to this serial: when serial 3 finishes, an entry
    // naming serial 4 stays.
    if (it != requests.by_id.end() && it->second == serial) requests.by_id.erase(it);
  }
  // Cancelled is tested first, so a cancelled or successful task is not logged as a failure.
  if (task.cancelled() || !task.error()) return;
  try {
    std::rethrow_exception(task.error());
  } catch (const std::exception& error) {
    connections_log().logf(logging::LogLevel::debug, "Request %s ended with %s(%s)", plain_text(request_id),
                           parsing::detail::error_kind(error), utils::repr(error.what()));
  } catch (...) {
    connections_log().logf(logging::LogLevel::debug, "Request %s ended with an unknown error", plain_text(request_id));
  }
}

// Goes from client to id to serial to task, and a miss at any step returns silently, as when the
// request has already finished. The entries are not erased here; the task's completion callback
// does that.
void ClientConnections::cancel_request(std::int64_t client_id, const Json& params) {
  if (!params.is_object()) return;
  const auto id = params.find("requestId");
  // Only integer and text ids are looked up; 1.5, null or an object is ignored.
  if (id == params.end() || !(id->is_number_integer() || id->is_string())) return;
  const auto record = client_requests_.find(client_id);
  if (record == client_requests_.end()) return;
  auto& requests = *record->second;
  const auto entry = requests.by_id.find(*id);
  if (entry == requests.by_id.end()) return;
  const auto task = requests.tasks.find(entry->second);
  if (task == requests.tasks.end() || task->second.done()) return;
  connections_log().logf(logging::LogLevel::info, "Client %d cancelled request %s", client_id, plain_text(*id));
  task->second.cancel();
}

asio::awaitable<void> ClientConnections::cancel_requests(RequestsPtr requests) {
  // A snapshot: the completion callbacks change the record while the tasks end.
  std::vector<runtime::Task<void>> snapshot;
  for (const auto& [serial, task] : requests->tasks) snapshot.push_back(task);
  // All tasks are cancelled before the first wait, so they unwind together rather than one after
  // another.
  for (auto& task : snapshot) task.cancel();
  for (auto& task : snapshot) co_await detail::wait_through_cancellation(task);
}

asio::awaitable<void> ClientConnections::refuse(Protocol protocol, std::optional<Json> request_id, int code,
                                                std::string text) {
  // A notification has no id to answer to, so its refusal sends nothing.
  if (!request_id) co_return;
  Json error = Json::object();
  error["code"] = code;
  error["message"] = std::move(text);
  co_await protocol->send_error(*request_id, std::move(error));
}

}  // namespace vantel_zorvane::worker
