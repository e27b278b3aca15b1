// What the parts of the gateway share and no one else needs.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/transport/json_rpc.h"

namespace vantel_zorvane::gateway::detail {

// The gateway's logger, "vantel_zorvane.gateway.gateway", shared by its source files.
const logging::Logger& log();

// The key of a request id among the requests in flight: its compact JSON, so the number 7
// and the text "7" are different ids; a wide id's digits (beyond the range of any other
// integer, so they are no other id's key).
inline std::string id_key(const nlohmann::ordered_json& id) {
  if (auto digits = transport::wide_integer_digits(id)) return *digits;
  return id.dump();
}

// A request of the host whose params the gateway refuses: answered with JSON-RPC's
// "invalid params" (-32602) and the message.
class ParamsRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Waits for `task` to end, at most `timeout_s`, without cancelling it; true when it ended.
// The caller's cancellation raises CancelledError and leaves the task running.
asio::awaitable<bool> wait_without_cancelling(runtime::Task<void> task, double timeout_s);

}  // namespace vantel_zorvane::gateway::detail
