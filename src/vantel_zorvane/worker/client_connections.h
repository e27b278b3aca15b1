// The client connections of a repository's worker (the gateway's link and the command
// line): each connection is read by one task, every request runs on a task of its own within
// the client's bounds, both sides ping each other, a client may cancel what it no longer
// wants, a request that runs too long is logged once, and every request gets its answer in
// the shape its client asked in.
//
// One part of the worker, built on its MCP methods. It owns the per-client records, all kept
// on the event loop thread and touched by no other; the worker binds `handle_client` as the
// connection handler of its socket server and runs `request_watch_loop` as a task of its own.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/inflight.h"
#include "vantel_zorvane/runtime/retry_later.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/mcp_methods.h"

namespace vantel_zorvane::worker {

using Json = nlohmann::ordered_json;

// Requests of one client that run at once, and that may exist at once (running or waiting
// for one of the running places); the next one is refused.
inline constexpr int MAX_CLIENT_CONCURRENCY = 16;
inline constexpr std::size_t MAX_CLIENT_BACKLOG = 256;
// Pings to one client awaiting their pong; an older one is forgotten, so a client that never
// answers holds no more than this.
inline constexpr std::size_t MAX_PENDING_PINGS = 64;
// The longest the worker waits to hand a closing client its goodbye.
inline constexpr double GOODBYE_TIMEOUT_S = 2.0;

// The requests one client has running or waiting, so they can be cancelled.
struct ClientRequests {
  runtime::Semaphore slots{MAX_CLIENT_CONCURRENCY};
  std::map<std::uint64_t, runtime::Task<void>> tasks;  // by the order they were started
  // Request id (a whole number and a text keep their type) to its task's place in `tasks`.
  std::map<Json, std::uint64_t> by_id;
  std::uint64_t next_serial = 0;
};

// Whether an error code says the client left: a reset, aborted, shut or broken connection,
// or the end of the stream, in Asio's categories or the standard ones.
bool is_client_leaving(const std::error_code& code);

// Whether an error says the client left: a system error `is_client_leaving` accepts, or a
// stream that ended inside a message.
bool client_went_away(const std::exception& error);

// What a client turned away for now is told: {"error": the error's text, "hint": its hint}.
Json retry_notice(const utils::TryAgainLaterError& error);

// How a request ended, for its log line: "error" for an object whose "isError" is true or
// that has an "error" key, "ok" for anything else.
std::string outcome(const Json& result);

class ClientConnections : public McpMethods {
 public:
  using McpMethods::McpMethods;

  // Serves one accepted connection until it ends (goodbye, end of stream, silence with
  // nothing in flight, a lost connection, any other failure); then stops what the client
  // still runs, forgets the client, says goodbye with the reason and closes. Returns
  // normally, or raises CancelledError after the whole clean-up when its task is cancelled.
  asio::awaitable<void> handle_client(transport::LocalSocket socket);

  // Logs once each request that has run longer than the host's threshold, with the threads
  // that serve it. Runs until cancelled.
  asio::awaitable<void> request_watch_loop();

  // How many clients have an entry in each per-client record (for tests and the status):
  // keepalive tasks, metrics, pending pings, requests.
  struct Census {
    std::size_t keepalive_tasks = 0, metrics = 0, pending_pings = 0, requests = 0;
    bool operator==(const Census&) const = default;
  };
  Census census() const;

 private:
  using Protocol = std::shared_ptr<transport::FramedProtocol>;
  using RequestsPtr = std::shared_ptr<ClientRequests>;

  // Request tasks and cancellation.
  asio::awaitable<void> start_request(Protocol protocol, Json message, std::int64_t client_id, RequestsPtr requests);
  asio::awaitable<void> run_request(Protocol protocol, Json message, std::int64_t client_id, RequestsPtr requests);
  static void request_finished(ClientRequests& requests, const std::optional<Json>& request_id, std::uint64_t serial,
                               const runtime::Task<void>& task);
  void cancel_request(std::int64_t client_id, const Json& params);
  static asio::awaitable<void> cancel_requests(RequestsPtr requests);
  static asio::awaitable<void> refuse(Protocol protocol, std::optional<Json> request_id, int code, std::string text);

  // Keepalive, goodbye and control messages.
  asio::awaitable<void> send_client_goodbye(Protocol protocol, std::string reason);
  asio::awaitable<void> client_keepalive_sender(Protocol protocol, std::int64_t client_id);
  // True: read on; false: the client said goodbye; none: a request for a handler.
  asio::awaitable<std::optional<bool>> handle_control_message(Protocol protocol, const Json& message,
                                                              std::int64_t client_id);

  // Answering.
  asio::awaitable<void> handle_request(Protocol protocol, Json message, std::int64_t client_id);
  // `answering` turns true once the request's own answer (or its handler) is under way.
  asio::awaitable<void> answer_request(Protocol protocol, const Json& message, std::int64_t client_id,
                                       const std::string& tool_name, const Json& action, bool& answering);

  // The connection's clean-up, run to its end even when the handler is cancelled.
  asio::awaitable<void> close_client(Protocol protocol, std::int64_t client_id, RequestsPtr requests,
                                     std::string close_reason);

  // The context fields every line of an in-flight request carries: repo, tool, action,
  // client, req.
  logging::log_context log_context_of(const runtime::InflightRequest& request) const;

  std::unordered_map<std::int64_t, runtime::Task<void>> client_keepalive_tasks_;
  std::unordered_map<std::int64_t, transport::KeepaliveMetrics> client_metrics_;
  // Ping id to its send time (monotonic seconds), oldest first.
  std::unordered_map<std::int64_t, std::vector<std::pair<std::string, double>>> client_pending_pings_;
  std::unordered_map<std::int64_t, RequestsPtr> client_requests_;
};

}  // namespace vantel_zorvane::worker
