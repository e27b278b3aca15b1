// What the source files of a worker's socket parts (client connections, MCP methods) share.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::worker::detail {

// The connections' logger, "vantel_zorvane.worker.client_connections", shared by their
// source files.
const logging::Logger& connections_log();

// A value as Python's %s writes it: a text as itself, null as None, booleans as True and
// False, anything else as compact JSON.
std::string plain_text(const nlohmann::ordered_json& value);
std::string plain_text(const std::optional<nlohmann::ordered_json>& value);

// Waits for `task` to end, whatever the waiting task is asked meanwhile: a clean-up that
// must finish uses it. Gives whether the waiting task was cancelled while it waited.
asio::awaitable<bool> wait_through_cancellation(runtime::Task<void> task);

}  // namespace vantel_zorvane::worker::detail
