// A worker's client connections: serving one connection from its first message to its
// clean-up.
#include "vantel_zorvane/worker/client_connections.h"

#include <cerrno>
#include <system_error>

#include "vantel_zorvane/transport/frames.h"
#include "vantel_zorvane/worker/worker_socket_detail.h"

namespace vantel_zorvane::worker {

namespace detail {

// Built on the first call and shared from then on, also by the code in other files that reaches it
// through `detail`.
const logging::Logger& connections_log() {
  static const logging::Logger logger("vantel_zorvane.worker.client_connections");
  return logger;
}

// Text comes out bare, without the quotes a JSON dump would add; null, true and false become
// "None", "True" and "False", and the rest is compact JSON, so 7 gives "7". Invalid UTF-8 inside a
// dumped value is replaced, where the default handler would throw.
std::string plain_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string plain_text(const std::optional<Json>& value) { return value ? plain_text(*value) : "None"; }

// Keeps waiting until `task` is done, however often the waiting itself is cancelled, and returns
// whether that happened. A CancelledError that arrives with the task already done is not counted,
// since it may be the task's own. Other exceptions are dropped, so a caller learns nothing here of
// how the task failed.
asio::awaitable<bool> wait_through_cancellation(runtime::Task<void> task) {
  bool cancelled = false;
  while (!task.done()) {
    try {
      co_await task.wait();
    } catch (const runtime::CancelledError&) {
      if (!task.done()) cancelled = true;
    } catch (...) {
    }
  }
  co_return cancelled;
}

}  // namespace detail

using detail::connections_log;

bool is_client_leaving(const std::error_code& code) {
  // The socket's own reads and writes report in Asio's categories; what the code raises
  // itself, in the standard ones.
  if (code == asio::error::connection_reset || code == asio::error::connection_aborted || code == asio::error::broken_pipe ||
      code == asio::error::shut_down || code == asio::error::eof) {
    return true;
  }
  // The errno values mean the same thing only in these two categories; an equal number in another
  // category must not count as a departure.
  const bool posix = code.category() == std::generic_category() || code.category() == std::system_category();
  const int value = code.value();
  return posix && (value == ECONNRESET || value == ECONNABORTED || value == EPIPE || value == ESHUTDOWN);
}

bool client_went_away(const std::exception& error) {
  if (dynamic_cast<const transport::IncompleteReadError*>(&error) != nullptr) return true;
  if (const auto* system = dynamic_cast<const std::system_error*>(&error)) return is_client_leaving(system->code());
  return false;
}

// The sizes follow the field order of Census. They can differ while a client is being closed,
// because close_client drops the records one after another with waits in between.
ClientConnections::Census ClientConnections::census() const {
  return {client_keepalive_tasks_.size(), client_metrics_.size(), client_pending_pings_.size(),
          client_requests_.size()};
}

asio::awaitable<void> ClientConnections::handle_client(transport::LocalSocket socket) {
  auto protocol = std::make_shared<transport::FramedProtocol>(std::move(socket));
  const std::int64_t client_id = protocol->id();
  // Set in this task before any task of the connection starts, so each of them carries it.
  worker::current_client_id.set(client_id);
  // The records must exist before the keepalive task runs: client_keepalive_sender ends as soon as
  // it finds no metrics entry for its client.
  client_metrics_[client_id] = transport::KeepaliveMetrics();
  client_pending_pings_[client_id] = {};
  auto requests = std::make_shared<ClientRequests>();
  client_requests_[client_id] = requests;
  {
    auto held = co_await runtime::Held<runtime::Lock>::take(host_.clients().lock);
    // The shared list holds a bare pointer, so close_client has to take it out while it still owns
    // a reference to the protocol.
    host_.clients().protocols.push_back(protocol.get());
  }
  connections_log().logf(logging::LogLevel::debug, "Client %d connected to worker %s", client_id, host_.repo_root().string());
  client_keepalive_tasks_[client_id] = runtime::spawn(client_keepalive_sender(protocol, client_id), "keepalive_" + std::to_string(client_id));

  std::string close_reason = "shutdown";
  bool cancelled = false;
  try {
    for (;;) {
      const double timeout_s = host_.connection_settings().keepalive_timeout_s;
      std::optional<Json> message;
      bool idle = false;
      try {
        message = co_await protocol->receive(timeout_s);
      } catch (const transport::ReadTimeoutError& error) {
        // A wait that ran out inside a message is a failure; one at a message boundary
        // closes an idle client, or waits again while its requests are in flight.
        if (error.waiting_for() != "header") throw;
        idle = true;
      }
      if (idle) {
        // Silence alone does not end a client that waits for an answer. With a timeout of 60 s, no
        // messages and one request that runs 150 s, the waits that end at 60 and 120 s start over,
        // and the one that ends at 180 s closes the connection.
        if (!requests->tasks.empty()) continue;
        close_reason = "idle timeout";
        connections_log().logf(logging::LogLevel::info, "Client %d was silent for %.0f s and waits for nothing: closing", client_id,
                               timeout_s);
        break;
      }
      // No message ends the loop with the reason still "shutdown"; a goodbye from the client does
      // the same further down.
      if (!message) break;
      // A ping (the daemon's health check, a client's keepalive) is no use: the worker stays
      // idle under it and its idle upkeep runs.
      if (!(message->is_object() && message->contains("method") && (*message)["method"] == "ping")) {
        host_.update_activity();
      }
      // An empty result means a request, true a control message already dealt with, false a
      // goodbye. The message is passed by reference and moved from only after this call has
      // finished with it.
      const std::optional<bool> keep_going = co_await handle_control_message(protocol, *message, client_id);
      if (!keep_going) {
        co_await start_request(protocol, std::move(*message), client_id, requests);
        continue;
      }
      if (!*keep_going) break;
    }
  } catch (const runtime::CancelledError&) {
    // Only noted here: a handler cannot co_await, and the clean-up below has to run before the
    // cancellation is passed on.
    cancelled = true;
  } catch (const std::exception& error) {
    if (client_went_away(error)) {
      close_reason = "client left";
      connections_log().logf(logging::LogLevel::info, "Client %d left without a goodbye: %s", client_id, error.what());
    } else {
      close_reason = "error";
      connections_log().log(logging::LogLevel::error, fmt::sprintf("Client %d error: %s", client_id, error.what()),
                            std::string(error.what()));
    }
  }
  // The clean-up runs on a task of its own, so that a further cancellation of this one
  // cannot cut it short.
  auto cleanup = runtime::spawn(close_client(protocol, client_id, requests, close_reason), "close_" + std::to_string(client_id));
  co_await detail::wait_through_cancellation(cleanup);
  if (cancelled) throw runtime::CancelledError();
}

// The order matters: requests are stopped first, while their client's records still exist, then
// the records go, then the shared list entry, and the goodbye and the close come last. Taking
// `protocol` and `requests` by value keeps both alive for the whole clean-up.
asio::awaitable<void> ClientConnections::close_client(Protocol protocol, std::int64_t client_id,
                                                      RequestsPtr requests, std::string close_reason) {
  co_await cancel_requests(requests);
  client_requests_.erase(client_id);
  if (auto it = client_keepalive_tasks_.find(client_id); it != client_keepalive_tasks_.end()) {
    it->second.cancel();
    client_keepalive_tasks_.erase(it);
  }
  if (auto it = client_metrics_.find(client_id); it != client_metrics_.end()) {
    const Json metrics = it->second.to_dict();
    std::vector<std::string> issues;
    const double latency = metrics["avg_latency_ms"].get<double>();
    if (latency > transport::LATENCY_WARNING_THRESHOLD_MS) issues.push_back(fmt::sprintf("high latency (%.1fms)", latency));
    const int sent = metrics["pings_sent"].get<int>();
    // Guards the division for a connection that closed before its first ping. With 10 pings sent
    // and 9 pongs received the loss is 0.1, reported as 10.0% if that is above the threshold.
    // Pongs that match no ping are counted too, so the loss can be negative, which raises no
    // issue.
    if (sent > 0) {
      const double loss = 1.0 - static_cast<double>(metrics["pongs_received"].get<int>()) / sent;
      if (loss > transport::PACKET_LOSS_WARNING_THRESHOLD) issues.push_back(fmt::sprintf("packet loss (%.1f%%)", loss * 100.0));
    }
    if (!issues.empty()) {
      std::string joined;
      for (const auto& issue : issues) joined += (joined.empty() ? "" : ", ") + issue;
      connections_log().logf(logging::LogLevel::warning, "Client %d issues: %s - %s", client_id, joined, metrics.dump());
    } else {
      connections_log().logf(logging::LogLevel::debug, "Client %d final metrics: %s", client_id, metrics.dump());
    }
    client_metrics_.erase(it);
  }
  client_pending_pings_.erase(client_id);
  {
    // The list is shared beyond this class, hence the lock; the entry goes before the goodbye, so
    // nobody finds a connection there that is about to close.
    auto held = co_await runtime::Held<runtime::Lock>::take(host_.clients().lock);
    auto& protocols = host_.clients().protocols;
    std::erase(protocols, protocol.get());
  }
  // A failure here is only logged, so that the client still gets its goodbye and the socket is
  // still closed.
  try {
    host_.tool_calls().forget_client(client_id);
  } catch (const std::exception& error) {
    connections_log().log(logging::LogLevel::warning, fmt::sprintf("Dedup-cache cleanup failed for client %d", client_id),
                          std::string(error.what()));
  }
  co_await send_client_goodbye(protocol, close_reason);
  protocol->close();
  connections_log().logf(logging::LogLevel::debug, "Client %d disconnected from worker %s", client_id, host_.repo_root().string());
}

}  // namespace vantel_zorvane::worker
