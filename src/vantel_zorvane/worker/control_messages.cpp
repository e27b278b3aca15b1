// A worker's client connections: keepalive both ways, goodbyes and cancellation notices,
// all dealt with on the spot while the client's requests run.
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/worker/client_connections.h"
#include "vantel_zorvane/worker/worker_socket_detail.h"

namespace vantel_zorvane::worker {

using detail::connections_log;
namespace wire = transport;

// Tries the kinds of control message in turn and leaves whatever matches none to the caller as a
// request. It runs inside the read loop, so the next message is not read until it returns.
asio::awaitable<std::optional<bool>> ClientConnections::handle_control_message(Protocol protocol, const Json& message,
                                                                             std::int64_t client_id) {
  if (protocol->handle_response(message)) co_return true;
  const auto found = client_metrics_.find(client_id);
  // Null once the client's records are gone. The pointer is good only up to the next co_await,
  // because close_client may erase the entry during one.
  wire::KeepaliveMetrics* metrics = found != client_metrics_.end() ? &found->second : nullptr;

  if (wire::is_ping_message(message)) {
    std::string ping_id = wire::get_ping_id(message);
    if (ping_id.empty()) ping_id = "unknown";
    const Json timestamp = wire::get_ping_timestamp(message);
    if (metrics) metrics->record_ping_received();
    // A ping over the rate limit is still counted as received and still ends as handled; it just
    // gets no pong.
    if (metrics && metrics->can_send_pong(wire::DEFAULT_PING_RATE_LIMIT)) {
      bool cancelled = false;
      try {
        const Json pong = wire::create_pong_message(ping_id, timestamp);
        co_await protocol->write(pong);
        // The write awaited: the connection may have been cleaned up meanwhile.
        if (auto again = client_metrics_.find(client_id); again != client_metrics_.end()) again->second.record_pong_sent();
        connections_log().logf(logging::LogLevel::debug, "Responded to keepalive ping (id=%s)", ping_id);
      } catch (const runtime::CancelledError&) {
        // Caught apart from the other errors so that a cancellation is passed on, while a failed
        // pong is merely logged and the read loop goes on.
        cancelled = true;
      } catch (const std::exception& error) {
        connections_log().logf(client_went_away(error) ? logging::LogLevel::info : logging::LogLevel::warning,
                               "Failed to send pong response: %s", error.what());
      }
      if (cancelled) throw runtime::CancelledError();
    } else {
      connections_log().logf(logging::LogLevel::debug, "Rate limiting pong response for client %d", client_id);
    }
    co_return true;
  }

  if (wire::is_pong_message(message)) {
    const std::string received = wire::get_ping_id(message);
    if (!metrics || received.empty()) co_return true;
    std::optional<double> sent_at;
    if (auto pending = client_pending_pings_.find(client_id); pending != client_pending_pings_.end()) {
      auto& pings = pending->second;
      for (auto it = pings.begin(); it != pings.end(); ++it) {
        // Pongs are matched by id and may come in any order. The matched entry is removed, so a
        // second pong with the same id finds no send time.
        if (it->first != received) continue;
        sent_at = it->second;
        pings.erase(it);
        break;
      }
    }
    if (sent_at) {
      metrics->record_pong_received(received, *sent_at);
      connections_log().logf(logging::LogLevel::debug, "Received pong from client %d (id=%s, latency=%.1fms)", client_id, received,
                             metrics->avg_latency_ms);
    } else {
      // Without a send time, for instance when the ping was pushed out of the full list, the pong
      // counts towards the loss figure but leaves the latency alone.
      ++metrics->pongs_received;
      metrics->last_pong_time = wire::monotonic_s();
      connections_log().logf(logging::LogLevel::debug, "Received pong from client %d (id=%s, no latency data)", client_id, received);
    }
    co_return true;
  }

  if (wire::is_goodbye_message(message)) {
    const std::string reason = wire::get_goodbye_reason(message);
    if (metrics) metrics->record_goodbye_received();
    connections_log().logf(logging::LogLevel::info, "Client %d sent goodbye: %s", client_id, reason);
    // False makes handle_client leave its loop and start the clean-up.
    co_return false;
  }

  const auto method = message.find("method");
  if (method != message.end() && *method == Json(std::string(transport::CANCELLED_METHOD))) {
    const auto params = message.find("params");
    // A notice without params is passed on as null, and reading continues either way.
    cancel_request(client_id, params != message.end() ? *params : Json(nullptr));
    co_return true;
  }
  co_return std::nullopt;
}

// Sleeps before it pings, so the first ping goes out one interval after the connection starts. The
// interval is read anew each round. The task ends when it is cancelled, when the client's metrics
// are gone or when a write fails; closing the connection is left to handle_client.
asio::awaitable<void> ClientConnections::client_keepalive_sender(Protocol protocol, std::int64_t client_id) {
  try {
    for (;;) {
      co_await runtime::sleep(runtime::Seconds(host_.connection_settings().keepalive_interval_s));
      if (!client_metrics_.contains(client_id)) co_return;
      std::string ping_id;
      try {
        const Json ping = wire::create_ping_message();
        ping_id = wire::get_ping_id(ping);
        // Taken before the write, so the measured latency includes the time the write itself
        // takes.
        const double sent_at = wire::monotonic_s();
        co_await protocol->write(ping);
        if (!ping_id.empty()) {
          // Both records are looked up again after the write, since the client may have been
          // cleaned up during it. A ping is counted only once its write has succeeded, so a failed
          // one does not show up as loss.
          if (auto metrics = client_metrics_.find(client_id); metrics != client_metrics_.end()) {
            metrics->second.record_ping_sent(ping_id);
          }
          if (auto pending = client_pending_pings_.find(client_id); pending != client_pending_pings_.end()) {
            auto& pings = pending->second;
            pings.emplace_back(ping_id, sent_at);
            // Entries are appended in sending order, so the front is the oldest: the 65th pending
            // ping pushes out the first.
            if (pings.size() > MAX_PENDING_PINGS) pings.erase(pings.begin());
          }
        }
        connections_log().logf(logging::LogLevel::debug, "Sent ping to client %d (id=%s)", client_id, ping_id);
      } catch (const std::system_error& error) {
        if (client_went_away(error)) {
          connections_log().logf(logging::LogLevel::info, "Client %d is gone, no more pings: %s", client_id, error.what());
        } else {
          connections_log().logf(logging::LogLevel::warning, "Failed to send ping to client %d: %s", client_id, error.what());
        }
        co_return;
      }
    }
  } catch (const runtime::CancelledError&) {
    // The cancellation ends here and is not raised again, so the task finishes normally.
    connections_log().logf(logging::LogLevel::debug, "Keepalive sender for client %d cancelled", client_id);
  } catch (const std::exception& error) {
    connections_log().logf(logging::LogLevel::warning, "Keepalive error for client %d: %s", client_id, error.what());
  }
}

// Does nothing on a connection that is already closing. A failed or late goodbye is only logged,
// so close_client can go on to close the socket; a cancellation is passed on.
asio::awaitable<void> ClientConnections::send_client_goodbye(Protocol protocol, std::string reason) {
  if (protocol->is_closing()) co_return;
  bool sent = false;
  std::string failure;
  try {
    // The captures live in the lambda object, not in the coroutine it starts, so the lambda needs
    // a name that outlasts the wait below; as a temporary it could be gone while the write still
    // uses `protocol`.
    auto write_goodbye = [protocol, reason]() -> asio::awaitable<void> {
      const Json goodbye = wire::create_goodbye_message(reason);
      co_await protocol->write(goodbye);
    };
    // The limit keeps a client that no longer reads from holding up the clean-up for more than
    // GOODBYE_TIMEOUT_S.
    co_await runtime::wait_for(write_goodbye(), runtime::Seconds(GOODBYE_TIMEOUT_S));
    sent = true;
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (sent) {
    connections_log().logf(logging::LogLevel::debug, "Sent goodbye to client: %s", reason);
  } else {
    connections_log().logf(logging::LogLevel::debug, "Failed to send goodbye (expected during shutdown): %s", failure);
  }
}

}  // namespace vantel_zorvane::worker
