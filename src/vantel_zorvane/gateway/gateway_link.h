// The gateway's link to the worker of one repository, as the gateway uses it: connect on
// demand, send one request and wait for its answer, pass the worker's notifications on, and
// close. The resilient socket link (daemon start, keepalive, loss detection) implements it;
// `UnavailableLink` stands in where no worker can be reached at all.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::gateway {

using Json = nlohmann::ordered_json;

// A request failed on the way to or from the worker; the text is its message.
class LinkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No connection could be made; the message is fit to show to the user. `permanent`: retrying
// the same request is pointless.
class LinkUnavailableError : public LinkError {
 public:
  explicit LinkUnavailableError(const std::string& message, bool permanent = false)
      : LinkError(message), permanent_(permanent) {}
  bool permanent() const { return permanent_; }

 private:
  bool permanent_;
};

// The connection dropped after the request was sent; the request may have run.
class LinkLostError : public LinkError {
 public:
  using LinkError::LinkError;
};

// The worker did not answer within the request's deadline.
class RequestTimeoutError : public LinkError {
 public:
  using LinkError::LinkError;
};

// Where a link is in its life; the wire names are what the link's statistics report.
enum class LinkState {
  idle,        // never connected, no attempt in progress
  connecting,  // a connect attempt is in progress
  up,          // a connection is in use
  down,        // connected before; none in use now and no attempt in progress
  closed,      // closed by its owner, for good
};
std::string_view to_string(LinkState state);

// Every member runs on the gateway's event loop. Arguments are references that the awaiting
// caller keeps alive (g++ 12 can destroy a temporary argument of an awaited call twice).
class Link {
 public:
  virtual ~Link() = default;

  // Called with each notification the worker sends (a message with a "method" and no
  // "id"); empty: such notifications are dropped. Set once by the gateway.
  std::function<void(const Json& message)> on_notification;

  // Connects when not connected, within `budget_s` (none: the link's own budget). Fails
  // with LinkUnavailableError.
  virtual asio::awaitable<void> ensure_connected(std::optional<double> budget_s = std::nullopt) = 0;
  // Sends a complete request (with an "id") and gives the worker's response for that id,
  // within `timeout_s` from the call, connecting included. Fails with RequestTimeoutError,
  // LinkLostError or LinkUnavailableError; when cancelled after sending, tells the worker.
  virtual asio::awaitable<Json> request(const Json& message, double timeout_s) = 0;
  // Closes for good; a second call does nothing.
  virtual asio::awaitable<void> aclose() = 0;
  // The worker behind the connection in use goes away after its last answer (a restart a
  // setting asked for): no request goes out on that connection any more; the next one waits
  // for it to end and connects anew. Requests already sent keep their answers or their loss.
  // Nothing for a link without connections.
  virtual void retire_connection(const std::string& reason) { (void)reason; }
};

// Builds the link of a repository; building connects nothing.
using LinkFactory = std::function<std::unique_ptr<Link>(const std::filesystem::path& repository)>;

// A link that reaches no worker: every connection and request fails with
// LinkUnavailableError carrying `reason`.
class UnavailableLink final : public Link {
 public:
  explicit UnavailableLink(std::string reason) : reason_(std::move(reason)) {}
  asio::awaitable<void> ensure_connected(std::optional<double> budget_s = std::nullopt) override;
  asio::awaitable<Json> request(const Json& message, double timeout_s) override;
  asio::awaitable<void> aclose() override;

 private:
  std::string reason_;
};

// The reason UnavailableLink gives while this build has no link to workers.
inline constexpr const char* NO_WORKER_LINK = "this build of vantel-zorvane cannot start or reach the daemon yet";

// A factory of UnavailableLink with NO_WORKER_LINK.
LinkFactory unavailable_links();

}  // namespace vantel_zorvane::gateway
