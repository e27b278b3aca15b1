// The gateway's resilient link to the worker of one repository over the worker's socket.
//
// It connects on demand (the default connector starts the daemon and the worker when they
// are not running), with retries that double their pause up to a ceiling within a budget; it
// sends each request under an id of its own (a whole number never used before on the link,
// so a host that reuses an id at once never meets the answer or the id of the call it
// cancelled) and gives the answer back under the host's id, whatever the order; it notices a
// lost connection (end of stream, a goodbye, a bad frame, silence past the keepalive
// timeout) and fails every waiting request at once; it tells the worker when a request is
// given up; and it never gives up: the next request connects again. It never repeats a
// call: the gateway decides what is safe to repeat. A connection whose worker goes away after
// its answers (a restart a setting asked for) is retired: nothing more goes out on it.
//
// Everything runs on the gateway's one event loop; the fields have no lock. Parts: requests
// and state (worker_link.cpp), connecting (worker_link_connect.cpp), reading, keepalive,
// loss and close (worker_link_reading.cpp). Messages go to the logger
// "vantel_zorvane.gateway.worker_link".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/gateway/gateway_link.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/mcp_payloads.h"

namespace vantel_zorvane::gateway {

inline constexpr double KEEPALIVE_INTERVAL_S = 30.0;  // pause between keepalive pings
inline constexpr double KEEPALIVE_TIMEOUT_S = 90.0;   // silence after which a connection is lost
inline constexpr double SEND_TIMEOUT_S = 30.0;        // longest one request's write may take
inline constexpr double CONNECT_BUDGET_S = 45.0;      // how long a request may spend connecting
inline constexpr double RETRY_BASE_DELAY_S = 0.5;     // first pause between connector calls
inline constexpr double RETRY_MAX_DELAY_S = 5.0;      // ceiling of that pause
inline constexpr double WORKER_CONNECT_TIMEOUT_S = 5.0;  // the default connector's socket connect
inline constexpr double LINK_CLOSE_TIMEOUT_S = 2.0;      // closing one connection; background tasks at close
inline constexpr double GOODBYE_TIMEOUT_S = 1.0;         // the goodbye the link says when it closes
inline constexpr double CANCEL_NOTICE_TIMEOUT_S = 5.0;   // one cancellation notice

// One open connection to a worker: the framed stream messages are read from, the write of
// one whole message, the close, and a name for log lines.
struct Connection {
  std::shared_ptr<transport::FramedProtocol> protocol;
  std::function<asio::awaitable<void>(const Json& message)> write;
  std::function<asio::awaitable<void>()> close;
  std::string description;

  // A connection over `protocol`: writes and closes go to it.
  static Connection over(std::shared_ptr<transport::FramedProtocol> protocol, std::string description);
};

// Opens a connection to the worker of a repository; fails with LinkUnavailableError
// (`permanent` when retrying cannot help). Any other error counts as unexpected.
using Connector = std::function<asio::awaitable<Connection>(const std::filesystem::path& repo_root)>;

// The default connector: makes sure the daemon runs (starting it when none does), has it
// start or find the repository's worker, and opens the worker's socket.
asio::awaitable<Connection> connect_to_worker(const std::filesystem::path& repo_root);

struct WorkerLinkOptions {
  Connector connector = connect_to_worker;
  double keepalive_interval_s = KEEPALIVE_INTERVAL_S;
  double keepalive_timeout_s = KEEPALIVE_TIMEOUT_S;
  double connect_budget_s = CONNECT_BUDGET_S;
  double send_timeout_s = SEND_TIMEOUT_S;
  double retry_base_delay_s = RETRY_BASE_DELAY_S;
  double retry_max_delay_s = RETRY_MAX_DELAY_S;
};

class WorkerLink final : public Link {
 public:
  // Connects nothing, starts nothing.
  explicit WorkerLink(std::filesystem::path repo_root, WorkerLinkOptions options = {});
  ~WorkerLink() override;
  WorkerLink(const WorkerLink&) = delete;
  WorkerLink& operator=(const WorkerLink&) = delete;

  asio::awaitable<void> ensure_connected(std::optional<double> budget_s = std::nullopt) override;
  // The message needs an "id" (std::invalid_argument otherwise); the worker sees the link's
  // own id in its place and the answer carries the message's id again. `timeout_s` bounds
  // the whole call, connecting included.
  asio::awaitable<Json> request(const Json& message, double timeout_s) override;
  // Says goodbye, fails the waiting requests with "the gateway is shutting down" and
  // releases the connection; every wait bounded. A second call does nothing.
  asio::awaitable<void> aclose() override;
  void retire_connection(const std::string& reason) override;

  LinkState state() const;
  int connections_made() const { return connections_; }
  // {"state", "connections", "pending", then the keepalive counters of the last connection}.
  Json stats() const;
  const std::filesystem::path& repo_root() const { return repo_root_; }

 private:
  struct Waiter {
    runtime::Event done;
    std::optional<Json> response;
    std::exception_ptr error;
  };

  // ---- requests (worker_link.cpp)
  asio::awaitable<void> send(Json message);
  static asio::awaitable<void> send_on(std::shared_ptr<Connection> conn, Json message);
  // Tells the worker the request sent under `request_id` on connection `generation` is given
  // up; nothing when that connection is gone.
  asio::awaitable<void> notify_cancelled(std::uint64_t generation, Json request_id, std::string reason);

  // ---- connecting (worker_link_connect.cpp)
  asio::awaitable<void> connect_with_retries(double budget_s);
  void adopt(Connection connection);
  void spawn_background(asio::awaitable<void> body);

  // ---- reading, keepalive, loss and close (worker_link_reading.cpp)
  asio::awaitable<void> read_loop(std::uint64_t generation, std::shared_ptr<Connection> conn);
  asio::awaitable<std::optional<std::string>> on_message(std::shared_ptr<Connection> conn, Json message);
  asio::awaitable<void> keepalive_loop(std::uint64_t generation, std::shared_ptr<Connection> conn);
  // Ends connection `generation` (nothing when another is in use) and fails its waiting
  // requests; `planned`: the link ended it itself, with none waiting.
  void lost(std::uint64_t generation, const std::string& reason, bool planned = false);
  void fail_pending(const LinkLostError& error);
  static asio::awaitable<void> close_connection(std::shared_ptr<Connection> conn);

  std::string directory_name() const;

  std::filesystem::path repo_root_;
  WorkerLinkOptions options_;
  std::shared_ptr<Connection> conn_;
  std::uint64_t generation_ = 0;
  int connections_ = 0;
  bool closed_ = false;
  std::optional<runtime::Task<void>> connecting_;
  std::uint64_t attempt_seq_ = 0;
  // The connection in use (its generation) retired by `retire_connection`, and why.
  std::optional<std::uint64_t> retired_;
  std::string retired_reason_;
  // Set when the connection in use ends; a new one per connection.
  std::shared_ptr<runtime::Event> conn_ended_ = std::make_shared<runtime::Event>();
  std::optional<runtime::Task<void>> reader_task_;
  std::optional<runtime::Task<void>> keepalive_task_;
  std::map<std::uint64_t, runtime::Task<void>> background_;
  std::uint64_t background_seq_ = 0;
  // By the link's own id of each request sent and not yet answered.
  std::map<std::uint64_t, std::shared_ptr<Waiter>> pending_;
  std::uint64_t last_request_id_ = 0;  // the link's own id of the last request sent
  double last_rx_ = 0.0;  // monotonic seconds of the last message read
  transport::KeepaliveMetrics metrics_;
  std::map<std::string, double> pending_pings_;
  // Done callbacks posted after the link is gone see it expired and do nothing.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A factory of WorkerLink with `options` for every repository.
LinkFactory worker_links(WorkerLinkOptions options = {});

// "no answer within <timeout_s, no decimals>s".
std::string no_answer_text(double timeout_s);

namespace detail {
// The link's logger, "vantel_zorvane.gateway.worker_link", shared by its source files.
const logging::Logger& link_logger();
// The name of an error's type, for messages about unexpected errors.
std::string error_kind(const std::exception& error);
}  // namespace detail

}  // namespace vantel_zorvane::gateway
