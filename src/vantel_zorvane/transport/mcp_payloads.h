// The MCP payloads the gateway and every worker answer with, defined once so that a host
// sees the same server whichever of them answers: the protocol revision, the server's name,
// the capabilities, the initialize result, the shape of a tool result, the cancellation
// notice's method and the notice about installed agent skills. Keeps no state; any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::transport {

using Json = nlohmann::ordered_json;

// The MCP revision the server speaks, whatever revision the host asked for.
inline constexpr std::string_view PROTOCOL_VERSION = "2024-11-05";
inline constexpr std::string_view SERVER_NAME = "vantel-zorvane";
// The notification by which a client cancels one of its requests ("params": {"requestId"}).
inline constexpr std::string_view CANCELLED_METHOD = "notifications/cancelled";

// The paragraph the initialize instructions end with while an installed agent skill of the
// system is older than the server, else none. `project_root` adds that repository's own
// skills to the user's. Blocking (it reads the skills directories): run it off the event
// loop. Never fails on a missing or unreadable skills directory or file.
std::optional<std::string> skills_notice(const std::optional<std::filesystem::path>& project_root);

// The initialize result: {"protocolVersion", "capabilities": {"tools": {}, "resources":
// {"listChanged": true}}, "serverInfo": {"name", "version"}, "instructions"}, the
// instructions being the tool routes' text for the served tools, ending with `notice` when
// one is given, and the version the package's. A new object on every call.
Json initialize_result(const std::optional<std::string>& notice = std::nullopt);
// The same result from given instructions (already ending with any notice) and version, for
// a registry other than the served one.
Json initialize_result(std::string_view instructions, std::string_view version);

// A tool result: {"content": [{"type": "text", "text": text}]}, plus "isError": true when
// the call failed (a successful result has no "isError" at all). A new object on every call.
Json tool_result(std::string_view text, bool is_error = false);

}  // namespace vantel_zorvane::transport
