// The host requests that go to a worker, each a task filed under its request id so the host
// can cancel it, at most MAX_CALLS_IN_FLIGHT at once; and the gateway's set of background
// tasks, which also holds the roots refreshes and the warm-up.
#include <exception>

#include "vantel_zorvane/gateway/gateway.h"
#include "vantel_zorvane/gateway/gateway_detail.h"
#include "vantel_zorvane/transport/json_rpc.h"

namespace vantel_zorvane::gateway {

using detail::log;

void Gateway::start_tool_call(const Json& request_id, const Json& params) {
  track(request_id, [this, request_id, params]() { return tool_call(request_id, params); });
}

void Gateway::start_resource_call(const Json& request_id, const std::string& method, const Json& params) {
  track(request_id, [this, request_id, method, params]() { return resource_call(request_id, method, params); });
}

void Gateway::track(const Json& request_id, std::function<asio::awaitable<void>()> call) {
  const std::string key = detail::id_key(request_id);
  if (inflight_.contains(key)) {
    send(transport::create_error_response(request_id, transport::INVALID_REQUEST, "Duplicate request id"));
    return;
  }
  if (inflight_.size() >= MAX_CALLS_IN_FLIGHT) {
    log().logf(logging::LogLevel::warning, "Refused a call: %d calls are in flight", inflight_.size());
    send(transport::create_error_response(
        request_id, transport::SERVER_BUSY,
        "Too many calls in flight (" + std::to_string(MAX_CALLS_IN_FLIGHT) + "); retry when one has answered"));
    return;
  }
  runtime::Task<void> task = start(call(), "call:" + key);
  inflight_.emplace(key, task);
  task.add_done_callback([this, key](const runtime::Task<void>&) { inflight_.erase(key); });
}

runtime::Task<void> Gateway::start(asio::awaitable<void> body, std::string name) {
  runtime::Task<void> task = runtime::spawn(std::move(body), std::move(name));
  const std::uint64_t seq = ++task_seq_;
  tasks_.emplace(seq, task);
  task.add_done_callback([this, seq](const runtime::Task<void>& ended) {
    tasks_.erase(seq);
    if (ended.cancelled() || !ended.error()) return;
    try {
      std::rethrow_exception(ended.error());
    } catch (const std::exception& error) {
      log().log(logging::LogLevel::error, "Background task failed", std::string(error.what()));
    } catch (...) {
      log().log(logging::LogLevel::error, "Background task failed", std::string("an unknown failure"));
    }
  });
  return task;
}

}  // namespace vantel_zorvane::gateway
