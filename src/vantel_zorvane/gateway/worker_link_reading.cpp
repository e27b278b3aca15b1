// Reading, keepalive, loss and close: the reader and keepalive tasks of one connection, the
// dispatch of one message from the worker, the one place a loss is declared, and the close
// of the whole link.
#include <fmt/format.h>

#include <cmath>

#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/transport/json_rpc.h"

namespace vantel_zorvane::gateway {

using detail::link_logger;

namespace {

// Awaits `body` for at most `timeout_s`; a failure or the time-out is logged with `what` and
// goes no further.
asio::awaitable<void> best_effort_within(asio::awaitable<void> body, double timeout_s, const char* what) {
  // The body is taken by value so that this coroutine owns it across the wait. Cancellation is
  // rethrown ahead of the general handler: it is aimed at the task that awaits this call and must
  // reach it rather than be logged as a failed step.
  try {
    co_await runtime::wait_for(std::move(body), runtime::Seconds(timeout_s));
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    link_logger().logf(logging::LogLevel::warning, "Failed while %s: %s", what, error.what());
  }
}

}  // namespace

// Feeds each received message to on_message until the stream ends, a goodbye arrives or something
// throws, then reports the end to lost() once with the reason gathered on the way. The connection
// is held by value, so it outlives conn_ being emptied. The generation tells lost() which
// connection this reader belonged to.
asio::awaitable<void> WorkerLink::read_loop(std::uint64_t generation, std::shared_ptr<Connection> conn) {
  std::string reason = "the worker closed the connection";
  try {
    for (;;) {
      std::optional<Json> message = co_await conn->protocol->receive(std::nullopt);
      // An empty result is the orderly end of the stream, so the reason set at the top stands.
      if (!message) break;
      // Stamped before dispatch and for whatever message came in, so keepalive_loop counts
      // responses and notifications as signs of life, not just pongs.
      last_rx_ = transport::monotonic_s();
      std::optional<std::string> goodbye = co_await on_message(conn, std::move(*message));
      if (goodbye) {
        reason = *goodbye;
        break;
      }
    }
  } catch (const runtime::CancelledError&) {
    // Skips the lost() call below. The cancellations in this code come from lost() and aclose(),
    // which have already taken conn_ and deal with the connection themselves.
    throw;
  } catch (const transport::ProtocolError& error) {
    reason = std::string("protocol error: ") + error.what();
  } catch (const transport::IncompleteReadError& error) {
    reason = std::string("connection error: ") + error.what();
  } catch (const std::system_error& error) {
    reason = std::string("connection error: ") + error.what();
  } catch (const std::exception& error) {
    link_logger().log(logging::LogLevel::error, "Unexpected error reading from the worker", std::string(error.what()));
    reason = "unexpected error: " + detail::error_kind(error) + ": " + error.what();
  }
  lost(generation, reason);
}

// Sorts a message by a fixed order of tests: goodbye, ping, pong, response, request, notification.
// A returned text ends the read loop and becomes the loss reason; nullopt keeps it reading. What a
// reply's send throws is not caught here, so it reaches read_loop and ends the connection.
asio::awaitable<std::optional<std::string>> WorkerLink::on_message(std::shared_ptr<Connection> conn, Json message) {
  if (transport::is_goodbye_message(message)) {
    metrics_.record_goodbye_received();
    co_return "the worker said goodbye (" + transport::get_goodbye_reason(message) + ")";
  }
  if (transport::is_ping_message(message)) {
    metrics_.record_ping_received();
    // When the metrics refuse, the ping is still counted as received but gets no answer.
    if (metrics_.can_send_pong()) {
      std::string ping_id = transport::get_ping_id(message);
      if (ping_id.empty()) ping_id = "unknown";
      Json pong = transport::create_pong_message(ping_id, transport::get_ping_timestamp(message));
      co_await send_on(conn, std::move(pong));
      metrics_.record_pong_sent();
    }
    co_return std::nullopt;
  }
  if (transport::is_pong_message(message)) {
    const std::string ping_id = transport::get_ping_id(message);
    if (!ping_id.empty()) {
      if (const auto sent = pending_pings_.find(ping_id); sent != pending_pings_.end()) {
        const double sent_at = sent->second;
        // Erased on the first match, so a repeated pong with the same id is not counted twice. The
        // send time is copied out beforehand because erasing invalidates the iterator.
        pending_pings_.erase(sent);
        metrics_.record_pong_received(ping_id, sent_at);
      }
    }
    co_return std::nullopt;
  }
  const auto method = message.find("method");
  const auto id = message.find("id");
  // A message whose method is absent or null is taken as a response.
  if (method == message.end() || method->is_null()) {
    std::shared_ptr<Waiter> waiter;
    // Only the link's own ids are awaited: a whole number it sent.
    if (id != message.end() && id->is_number_integer() && (id->is_number_unsigned() || id->get<std::int64_t>() > 0)) {
      if (const auto entry = pending_.find(id->get<std::uint64_t>()); entry != pending_.end()) waiter = entry->second;
    }
    if (waiter && !waiter->done.is_set()) {
      // The response is stored before the event is set, because the woken request reads it. The
      // entry stays in pending_; a second response to the same id finds done already set and is
      // dropped below.
      waiter->response = std::move(message);
      waiter->done.set();
    } else {
      link_logger().logf(logging::LogLevel::debug, "Dropping a response nobody waits for (id=%s)",
                         id != message.end() ? transport::id_literal(*id) : std::string("None"));
    }
    co_return std::nullopt;
  }
  const std::string method_name = method->is_string() ? method->get<std::string>() : method->dump();
  // The presence of the id decides, not its value: a message with a method and a null id is still
  // refused as a request.
  if (id != message.end()) {
    // The link serves no requests.
    Json refusal = transport::create_error_response(*id, transport::METHOD_NOT_FOUND, "Unsupported: " + method_name);
    co_await send_on(conn, std::move(refusal));
    co_return std::nullopt;
  }
  if (!on_notification) {
    link_logger().logf(logging::LogLevel::debug, "Dropping worker notification %s", method_name);
    co_return std::nullopt;
  }
  try {
    // Called directly on the reader's task, so no further message is read until the watcher
    // returns. Its exceptions stop here; otherwise they would reach read_loop and cost the
    // connection.
    on_notification(message);
  } catch (const std::exception& error) {
    link_logger().log(logging::LogLevel::warning, fmt::format("The watcher of worker notification {} failed", method_name),
                      std::string(error.what()));
  }
  co_return std::nullopt;
}

// Sleeps, checks the silence, then pings. With an interval of 10, a time-out of 25 and no traffic
// after second 0, the checks at 10 and 20 send pings and the one at 30 reports the loss, so
// detection can come up to about one interval after the time-out.
asio::awaitable<void> WorkerLink::keepalive_loop(std::uint64_t generation, std::shared_ptr<Connection> conn) {
  try {
    for (;;) {
      co_await runtime::sleep(runtime::Seconds(options_.keepalive_interval_s));
      const double silence = transport::monotonic_s() - last_rx_;
      if (silence > options_.keepalive_timeout_s) {
        lost(generation, fmt::format("no traffic from the worker for {:.0f}s", std::nearbyint(silence)));
        co_return;
      }
      Json ping = transport::create_ping_message();
      // Read now, since the ping is moved into the send below.
      const std::string ping_id = transport::get_ping_id(ping);
      // Being set is what marks a failure, not the text: a time-out sets an empty string and still
      // ends the connection.
      std::optional<std::string> failure;
      try {
        auto sending = send_on(conn, std::move(ping));
        co_await runtime::wait_for(std::move(sending), runtime::Seconds(options_.keepalive_timeout_s));
      } catch (const runtime::TimeoutError&) {
        failure = "";
      } catch (const transport::ProtocolError& error) {
        failure = error.what();
      } catch (const std::system_error& error) {
        failure = error.what();
      }
      if (failure) {
        lost(generation, "could not send a keepalive: " + *failure);
        co_return;
      }
      // Pongs are matched by id, so a ping without one is sent but not tracked.
      if (!ping_id.empty()) {
        pending_pings_[ping_id] = transport::monotonic_s();
        metrics_.record_ping_sent(ping_id);
      }
    }
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    // A keepalive that ends unobserved would leave the connection without loss detection.
    link_logger().log(logging::LogLevel::error, "The keepalive of the worker connection failed", std::string(error.what()));
    lost(generation, "the keepalive failed: " + detail::error_kind(error) + ": " + error.what());
  }
}

// Takes the connection out of the link first, then signals its end, fails the waiting requests,
// cancels both tasks and leaves the closing to a background task, as this function cannot await.
void WorkerLink::lost(std::uint64_t generation, const std::string& reason, bool planned) {
  // Makes the call idempotent. The reader and the keepalive may both report the same end, and the
  // second finds conn_ empty; a late report from an earlier connection fails the generation test
  // and leaves the current one alone.
  if (!conn_ || generation != generation_) return;
  std::shared_ptr<Connection> conn = std::move(conn_);
  conn_.reset();
  retired_.reset();
  conn_ended_->set();
  if (planned) {
    link_logger().logf(logging::LogLevel::info, "Ended the worker connection for %s: %s", repo_root_.string(), reason);
  } else {
    // The number of pending requests has to be read here, before fail_pending empties the map.
    link_logger().logf(logging::LogLevel::warning, "Lost the worker connection for %s: %s (%d request(s) pending)", repo_root_.string(),
                       reason, pending_.size());
  }
  fail_pending(LinkLostError(reason));
  // The task reporting the loss ends on its own right after: it waits for nothing more.
  if (reader_task_) reader_task_->cancel();
  if (keepalive_task_) keepalive_task_->cancel();
  reader_task_.reset();
  keepalive_task_.reset();
  spawn_background(close_connection(std::move(conn)));
}

// Wakes the unanswered requests with one shared exception. The map is emptied first, so pending_
// holds none of these entries once a waiter runs. A waiter already done keeps its response, and
// the error is stored before the event is set.
void WorkerLink::fail_pending(const LinkLostError& error) {
  auto waiting = std::exchange(pending_, {});
  const auto failure = std::make_exception_ptr(error);
  for (auto& [key, waiter] : waiting) {
    if (waiter->done.is_set()) continue;
    waiter->error = failure;
    waiter->done.set();
  }
}

// The by-value pointer keeps the connection alive in the coroutine frame until the close ends,
// even when lost() held the last other reference.
asio::awaitable<void> WorkerLink::close_connection(std::shared_ptr<Connection> conn) {
  auto closing = conn->close();
  co_await best_effort_within(std::move(closing), LINK_CLOSE_TIMEOUT_S, "closing the connection to the worker");
}

// Shuts down in a fixed order: stop connecting, fail the requests, say goodbye, end the tasks,
// close the connection, then wait a bounded time for background work. A second call returns at
// once, without waiting for the first to finish.
asio::awaitable<void> WorkerLink::aclose() {
  if (closed_) co_return;
  closed_ = true;
  // A copy of the handle, so the attempt can still be awaited below whatever happens to
  // connecting_ in the meantime.
  std::optional<runtime::Task<void>> attempt = connecting_;
  if (attempt) attempt->cancel();
  fail_pending(LinkLostError("the gateway is shutting down"));
  // Taken before the first await. If the worker hangs up during the goodbye, the reader's lost()
  // then finds conn_ empty and neither logs a loss nor starts a second close.
  std::shared_ptr<Connection> conn = std::move(conn_);
  conn_.reset();
  conn_ended_->set();
  if (conn) {
    auto goodbye = send_on(conn, transport::create_goodbye_message("shutdown"));
    co_await best_effort_within(std::move(goodbye), GOODBYE_TIMEOUT_S, "saying goodbye to the worker");
  }
  std::vector<runtime::Task<void>> ending;
  for (const auto* task : {&reader_task_, &keepalive_task_, &attempt}) {
    if (*task) ending.push_back(**task);
  }
  // All are cancelled before any is awaited, so they wind down side by side.
  for (auto& task : ending) task.cancel();
  for (auto& task : ending) {
    // Repeats until the task is really done, whatever the wait throws, so that the reader and the
    // keepalive no longer use the connection when it is closed below.
    while (!task.done()) {
      try {
        co_await task.wait();
      } catch (...) {
      }
    }
  }
  if (conn) co_await close_connection(conn);
  if (!background_.empty()) {
    std::vector<runtime::Task<void>> running;
    // Copied, so changes to background_ during the awaits cannot invalidate the iteration.
    for (const auto& [seq, task] : background_) running.push_back(task);
    // One deadline for all the tasks together: with a limit of 5 seconds, a first task that takes
    // 3 leaves 2 for the rest.
    const auto deadline = runtime::Clock::now() + std::chrono::duration_cast<runtime::Clock::duration>(runtime::Seconds(LINK_CLOSE_TIMEOUT_S));
    for (auto& task : running) {
      const double left = runtime::Seconds(deadline - runtime::Clock::now()).count();
      if (left <= 0) break;
      try {
        auto waiting = task.wait();
        co_await runtime::wait_for(std::move(waiting), runtime::Seconds(left));
      } catch (...) {
      }
    }
  }
  link_logger().logf(logging::LogLevel::info, "Link for %s closed after %d connection(s): %s", repo_root_.string(), connections_,
                     metrics_.to_dict().dump());
}

}  // namespace vantel_zorvane::gateway
