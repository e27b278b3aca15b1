// A worker's client connections: the context of an in-flight request and the watch over
// requests that run too long.
#include "vantel_zorvane/worker/client_connections.h"
#include "vantel_zorvane/worker/worker_socket_detail.h"

namespace vantel_zorvane::worker {

using detail::connections_log;

logging::log_context ClientConnections::log_context_of(const runtime::InflightRequest& request) const {
  std::optional<std::string> action;
  // A null action leaves the field unset instead of logging a literal null.
  if (!request.action.is_null()) action = detail::plain_text(Json(request.action));
  std::optional<std::string> req;
  // The id is a variant: the integer 7 and the text "7" both give "7" here, and an id holding
  // neither type leaves the field without a value.
  if (const auto* number = std::get_if<std::int64_t>(&request.request_id)) req = std::to_string(*number);
  if (const auto* text = std::get_if<std::string>(&request.request_id)) req = *text;
  return logging::log_context({{"repo", host_.repo_root().filename().string()},
                      {"tool", request.tool},
                      {"action", action},
                      {"client", request.client},
                      {"req", req}});
}

asio::awaitable<void> ClientConnections::request_watch_loop() {
  for (;;) {
    // Settings are read afresh each round, so a changed interval or threshold counts from the next
    // round; one changed during the sleep waits until then.
    const ConnectionSettings settings = host_.connection_settings();
    co_await runtime::sleep(runtime::Seconds(settings.request_check_s));
    for (const auto& request : host_.inflight().take_overdue(settings.slow_request_warn_s)) {
      // The try sits inside the loop over requests, so one failed report neither skips the
      // remaining requests nor ends the watch. The sleep is outside it, so a cancellation there
      // ends the loop.
      try {
        auto context = log_context_of(*request);
        connections_log().logf(logging::LogLevel::warning, "Request still running after %.0f s; its threads are at:\n%s",
                               settings.slow_request_warn_s, runtime::stack_text(*request));
      } catch (const std::exception& error) {
        connections_log().log(logging::LogLevel::error, "Could not report a long-running request", std::string(error.what()));
      }
    }
  }
}

}  // namespace vantel_zorvane::worker
