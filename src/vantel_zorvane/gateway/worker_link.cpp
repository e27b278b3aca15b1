// The link's requests and state: a deadline over connecting, sending and waiting, the
// cancellation notice of a call given up, and the statistics.
#include "vantel_zorvane/gateway/worker_link.h"

#include <cxxabi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;

namespace {

// The send found no connection in use.
class NotConnectedError : public std::runtime_error {
 public:
  NotConnectedError() : std::runtime_error("not connected") {}
};

// The pause between two looks at the requests still awaited on a retired connection.
constexpr double RETIRED_CHECK_S = 0.05;

// Goes negative once the deadline has passed, so callers test for `<= 0` or clamp the result
// before using it as a wait.
double seconds_until(runtime::Clock::time_point deadline) { return runtime::Seconds(deadline - runtime::Clock::now()).count(); }

}  // namespace

namespace detail {

const logging::Logger& link_logger() {
  static const logging::Logger logger("vantel_zorvane.gateway.worker_link");
  return logger;
}

// Demangles the dynamic type and keeps what follows the last "::", so nlohmann::detail::type_error
// gives "type_error". If demangling fails, the mangled name is used instead. The demangled buffer
// comes from malloc and must be freed here, after it has been copied.
std::string error_kind(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  if (const auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
  return name;
}

}  // namespace detail

std::string no_answer_text(double timeout_s) {
  // Halves round to the even neighbour in the default rounding mode: 2.5 gives "2s" and 3.5 gives
  // "4s".
  return fmt::format("no answer within {:.0f}s", std::nearbyint(timeout_s));
}

Connection Connection::over(std::shared_ptr<transport::FramedProtocol> protocol, std::string description) {
  Connection connection;
  connection.protocol = protocol;
  // Both closures hold the protocol by shared pointer, so it lives at least as long as the
  // connection or a copy of either function.
  connection.write = [protocol](const Json& message) { return protocol->write(message); };
  connection.close = [protocol]() -> asio::awaitable<void> {
    protocol->close();
    co_return;
  };
  connection.description = std::move(description);
  return connection;
}

WorkerLink::WorkerLink(fs::path repo_root, WorkerLinkOptions options)
    : repo_root_(std::move(repo_root)), options_(std::move(options)), last_rx_(transport::monotonic_s()) {}

WorkerLink::~WorkerLink() { *alive_ = false; }

// The order of the tests matters: closed wins over everything, and a running attempt hides an
// earlier loss. A link whose first attempts all failed is idle again, not down, because
// connections_ counts adopted connections only.
LinkState WorkerLink::state() const {
  if (closed_) return LinkState::closed;
  if (conn_) return LinkState::up;
  if (connecting_ && !connecting_->done()) return LinkState::connecting;
  if (connections_ > 0) return LinkState::down;
  return LinkState::idle;
}

Json WorkerLink::stats() const {
  Json stats = Json::object();
  stats["state"] = std::string(to_string(state()));
  stats["connections"] = connections_;
  stats["pending"] = pending_.size();
  // Held in a named variable because items() refers to the object it walks; a temporary would be
  // gone before the loop body ran.
  const Json counters = metrics_.to_dict();
  for (const auto& [key, value] : counters.items()) stats[key] = value;
  return stats;
}

std::string WorkerLink::directory_name() const { return repo_root_.filename().string(); }

// Runs in stages under one deadline: let a retired connection drain, connect if needed, register a
// waiter, send, then wait for the reader or a loss to set the waiter. Each co_await lets other
// calls change the link, so state is read again after it.
asio::awaitable<Json> WorkerLink::request(const Json& message, double timeout_s) {
  const auto id_member = message.find("id");
  if (!message.is_object() || id_member == message.end()) throw std::invalid_argument("a request carries an id");
  const Json host_id = *id_member;
  const auto deadline = runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(timeout_s));
  // A zero or negative timeout ends here, before anything is connected or sent.
  if (seconds_until(deadline) <= 0) throw RequestTimeoutError(no_answer_text(timeout_s));

  // Nothing more goes out on a retired connection: the answers still awaited on it come
  // first, then it ends (or the worker ends it) and this request connects anew.
  while (!closed_ && conn_ && retired_ == generation_ && !pending_.empty()) {
    const double left = seconds_until(deadline);
    if (left <= 0) throw RequestTimeoutError(no_answer_text(timeout_s));
    // The local copy keeps this event alive through the wait, even if a new connection replaces
    // conn_ended_ meanwhile.
    const std::shared_ptr<runtime::Event> ended = conn_ended_;
    // The event reports only the end of the connection. The last answer arriving merely empties
    // pending_, so the wait is cut into 0.05 s slices to notice that as well.
    co_await ended->wait(runtime::Seconds(std::min(left, RETIRED_CHECK_S)));
  }
  if (!closed_ && conn_ && retired_ == generation_) lost(generation_, retired_reason_, true);
  // A closed link enters here too, so that ensure_connected refuses it with LinkUnavailableError.
  if (closed_ || !conn_) {
    const double remaining = seconds_until(deadline);
    if (remaining <= 0) throw RequestTimeoutError(no_answer_text(timeout_s));
    bool timed_out = false;
    try {
      // With a 45 s connect budget and 20 s left of the call, a new attempt gets 20 s. An attempt
      // already running keeps its own budget, so the wait below has its own bound.
      auto connecting = ensure_connected(std::min(options_.connect_budget_s, remaining));
      co_await runtime::wait_for(std::move(connecting), runtime::Seconds(remaining));
    } catch (const runtime::TimeoutError&) {
      timed_out = true;
    }
    if (timed_out) throw RequestTimeoutError(no_answer_text(timeout_s));
  }

  // Remembered now because a reconnect during a later wait changes generation_; a loss or a notice
  // reported for this call must not hit the newer connection.
  const std::uint64_t generation = generation_;
  // The worker sees an id the link never used before; the host's comes back on the answer.
  const std::uint64_t key = ++last_request_id_;
  const Json request_id = key;
  Json outgoing = message;
  outgoing["id"] = request_id;
  auto waiter = std::make_shared<Waiter>();
  // Registered before the send, so that an answer arriving while the write is still finishing
  // finds its waiter.
  pending_[key] = waiter;
  // However the call ends, its own entry goes (not one a later request or a loss put there).
  struct Unregister {
    WorkerLink& link;
    const std::uint64_t key;
    const std::shared_ptr<Waiter>& waiter;
    // Runs on each way out, exceptions included. Comparing the waiter as well as the key leaves
    // any other entry under that key alone.
    ~Unregister() {
      const auto entry = link.pending_.find(key);
      if (entry != link.pending_.end() && entry->second == waiter) link.pending_.erase(entry);
    }
  } unregister{*this, key, waiter};

  // Empty means the send succeeded; a timed-out send holds an empty text, which still counts as a
  // failure.
  std::optional<std::string> send_failure;
  try {
    // With 30 s allowed per send and 10 s left, the limit is 10 s. The 1 ms floor keeps the limit
    // positive when the deadline has just passed.
    const double limit = std::min(options_.send_timeout_s, std::max(seconds_until(deadline), 0.001));
    auto sending = send(std::move(outgoing));
    co_await runtime::wait_for(std::move(sending), runtime::Seconds(limit));
  } catch (const runtime::TimeoutError&) {
    send_failure = "";
  } catch (const NotConnectedError& error) {
    send_failure = error.what();
  } catch (const transport::ProtocolError& error) {
    send_failure = error.what();
  } catch (const std::system_error& error) {
    send_failure = error.what();
  }
  if (send_failure) {
    const std::string reason = "could not send the request: " + *send_failure;
    // A failed send ends the connection for every request waiting on it, not for this one alone.
    lost(generation, reason);
    // A send that used up the call's own time is reported as a timeout. With a 10 s call the send
    // expires at the deadline and gives RequestTimeoutError; with a 60 s call it expires after 30
    // s and gives LinkLostError.
    if (runtime::Clock::now() >= deadline) throw RequestTimeoutError(no_answer_text(timeout_s));
    throw LinkLostError(reason);
  }

  bool answered = false;
  bool cancelled = false;
  try {
    answered = co_await waiter->done.wait(runtime::Seconds(std::max(seconds_until(deadline), 0.001)));
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  }
  if (cancelled) {
    // The notice runs in the background so that the caller gets its cancellation without waiting
    // for another write.
    spawn_background(notify_cancelled(generation, request_id, "cancelled"));
    throw runtime::CancelledError();
  }
  if (!answered) {
    spawn_background(notify_cancelled(generation, request_id, "timed out"));
    throw RequestTimeoutError(no_answer_text(timeout_s));
  }
  // The event is set for a failure as well as for an answer, so the error has to be looked at
  // before the response is dereferenced.
  if (waiter->error) std::rethrow_exception(waiter->error);
  Json response = std::move(*waiter->response);
  // A host id "a7" that went out as 12 comes back as "a7".
  response["id"] = host_id;
  co_return response;
}

// With nothing awaited the connection ends at once. Otherwise it is only marked, and the next
// request waits for the remaining answers and then ends it.
void WorkerLink::retire_connection(const std::string& reason) {
  if (closed_ || !conn_) return;
  if (pending_.empty()) {
    lost(generation_, reason, true);
    return;
  }
  retired_ = generation_;
  retired_reason_ = reason;
}

asio::awaitable<void> WorkerLink::send(Json message) {
  if (!conn_) throw NotConnectedError();
  co_await send_on(conn_, std::move(message));
}

// Both parameters are taken by value: the coroutine frame then keeps the connection, its write
// function and the message alive until the write ends, even if the link drops conn_ meanwhile.
asio::awaitable<void> WorkerLink::send_on(std::shared_ptr<Connection> conn, Json message) {
  // The protocol writes one whole message at a time; a writer waits behind the one writing.
  co_await conn->write(message);
}

asio::awaitable<void> WorkerLink::notify_cancelled(std::uint64_t generation, Json request_id, std::string reason) {
  // The id means something only on the connection the request went out on.
  if (generation != generation_ || !conn_) co_return;
  Json notice = Json::object();
  notice["jsonrpc"] = "2.0";
  notice["method"] = std::string(transport::CANCELLED_METHOD);
  notice["params"] = Json{{"requestId", request_id}, {"reason", reason}};
  try {
    auto sending = send(std::move(notice));
    co_await runtime::wait_for(std::move(sending), runtime::Seconds(CANCEL_NOTICE_TIMEOUT_S));
  } catch (const runtime::CancelledError&) {
    // Cancellation of the background task has to pass through; the handler below only logs, since
    // the call it concerns is already over.
    throw;
  } catch (const std::exception& error) {
    detail::link_logger().logf(logging::LogLevel::warning, "Failed while telling the worker a call was cancelled: %s", error.what());
  }
}

LinkFactory worker_links(WorkerLinkOptions options) {
  // The lambda owns a copy of the options, so the factory can be used after the caller's options
  // are gone, and each link receives its own copy.
  return [options](const fs::path& repository) { return std::make_unique<WorkerLink>(repository, options); };
}

}  // namespace vantel_zorvane::gateway
