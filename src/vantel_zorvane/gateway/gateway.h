// The MCP gateway: one MCP session over the standard streams of `vantel-zorvane mcp`.
//
// The host's housekeeping (initialize, ping, tools/list, resources/templates/list,
// prompts/list, logging/setLevel) is answered on the spot from the gateway's own data, so a
// host's start-up never waits on a worker. Tool calls and resource requests run as tasks of
// their own, filed by request id (at most MAX_CALLS_IN_FLIGHT, cancellable by the host), and
// go to the worker of the chosen repository through one link per repository; every failure
// comes back as a tool error the model can read (a resource request: as a JSON-RPC error).
//
// One event loop thread runs the whole session, so the session's fields have no lock; the
// blocking file-system checks run on the gateway's own small lane. Parts: the session and
// its local answers (gateway.cpp), host roots and the repository choice (gateway_roots.cpp),
// requests in flight (gateway_inflight.cpp), tool calls and resource requests through the
// link (gateway_calls.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/gateway/gateway_link.h"
#include "vantel_zorvane/gateway/stdio_channel.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::gateway {

using Json = nlohmann::ordered_json;

inline constexpr double TOOL_TIMEOUT_S = 900.0;      // default ceiling of one forwarded tool call
inline constexpr double ROOTS_TIMEOUT_S = 5.0;       // default wait for the host's roots/list answer
inline constexpr double RESOURCE_TIMEOUT_S = 30.0;   // default ceiling of one forwarded resource request
inline constexpr std::size_t MAX_CALLS_IN_FLIGHT = 32;  // host requests that may run at once
// Threads of the gateway's lane for file-system checks (git roots, workspace rules).
inline constexpr int GATEWAY_BLOCKING_THREADS = 2;

// The tool list shown to the host: the registry's, each tool's input schema given the
// repository argument {"type": "string"} once (replacing one of that name), not required.
Json advertised_tools(const tools::ToolRegistry& registry = tools::TOOLS());

// The log-safe rendering of a value from the host: its plain text (a string as itself, null
// as "None", anything else in Python's literal form), cut to `limit` characters, with line
// feeds and carriage returns as spaces, so a host can neither forge nor flood log lines.
std::string log_safe(const Json& value, std::size_t limit = 80);

struct GatewayOptions {
  std::optional<std::filesystem::path> repo_root;  // the repository named on the command line
  std::optional<std::filesystem::path> cwd;        // none: the process's working directory
  LinkFactory link_factory = unavailable_links();
  double tool_timeout_s = TOOL_TIMEOUT_S;
  double roots_timeout_s = ROOTS_TIMEOUT_S;
  double resource_timeout_s = RESOURCE_TIMEOUT_S;
  // The directory the unreachable-worker text points to ("" leaves it out).
  std::string log_dir;
  // The tools served; the registry must outlive the gateway.
  const tools::ToolRegistry* registry = &tools::TOOLS();
};

class Gateway {
 public:
  // Sets the fields and finds the working directory's repository (blocking, on the
  // constructing thread); starts nothing. The channel must outlive the gateway.
  explicit Gateway(StdioChannel& channel, GatewayOptions options = {});
  ~Gateway();
  Gateway(const Gateway&) = delete;
  Gateway& operator=(const Gateway&) = delete;

  // Serves the host until its input ends (or `request_stop`), then closes; gives the exit
  // code 0. A cancellation or an unexpected failure propagates, after closing. Loop thread.
  asio::awaitable<int> run();
  // Ends the session as if the host had closed its input. Any thread; it only logs and
  // hangs up the channel.
  void request_stop();
  // Cancels the calls and the other background work, closes every link, flushes the output.
  // A second call does nothing. Loop thread.
  asio::awaitable<void> aclose();

  // One line as read (line end included): parsed, routed, answered or refused. Never waits
  // on a worker; a failure while routing is answered here. Loop thread.
  void handle_line(std::string_view line);

 private:
  using LocalHandler = Json (Gateway::*)(const Json& params);
  using NotificationHandler = void (Gateway::*)(const Json& params);

  // ---- the session (gateway.cpp)
  void dispatch(const Json& message);
  void on_host_response(const Json& message);
  Json on_initialize(const Json& params);
  Json on_ping(const Json& params);
  Json on_tools_list(const Json& params);
  Json on_templates_list(const Json& params);
  Json on_prompts_list(const Json& params);
  Json on_set_level(const Json& params);
  void on_initialized(const Json& params);
  void on_cancelled(const Json& params);
  void send(const Json& message);

  // ---- host roots and the repository choice (gateway_roots.cpp)
  void on_roots_changed(const Json& params);
  std::optional<runtime::Task<void>> ensure_roots();
  asio::awaitable<void> refresh_roots();
  asio::awaitable<void> settle_roots();
  std::vector<std::filesystem::path> workspace() const;
  asio::awaitable<std::filesystem::path> default_repo();
  asio::awaitable<std::filesystem::path> resolve_repo(const std::optional<Json>& requested);
  Link& link_for(const std::filesystem::path& repository);
  void on_worker_notification(const Json& message);
  asio::awaitable<void> warm_up();

  // ---- requests in flight (gateway_inflight.cpp)
  void start_tool_call(const Json& request_id, const Json& params);
  void start_resource_call(const Json& request_id, const std::string& method, const Json& params);
  void track(const Json& request_id, std::function<asio::awaitable<void>()> call);
  runtime::Task<void> start(asio::awaitable<void> body, std::string name);

  // ---- tool calls and resource requests through the link (gateway_calls.cpp)
  asio::awaitable<void> tool_call(Json request_id, Json params);
  asio::awaitable<Json> run_tool(const Json& request_id, const std::string& name, Json& arguments);
  asio::awaitable<Json> forward(Link& link, const Json& request, bool repeatable, std::optional<double> timeout_s);
  asio::awaitable<void> resource_call(Json request_id, std::string method, Json params);
  asio::awaitable<Json> run_resource_request(const Json& request_id, const std::string& method, const Json& params);
  // Sends a result; one that cannot be encoded becomes `fallback` (when given).
  void send_result(const Json& request_id, const Json& result, const std::optional<Json>& fallback);

  struct HostRequest {
    runtime::Event answered;
    std::optional<Json> response;
  };

  StdioChannel& channel_;
  std::optional<std::filesystem::path> explicit_;
  std::filesystem::path cwd_;
  std::optional<std::filesystem::path> cwd_repo_;
  LinkFactory link_factory_;
  double tool_timeout_s_;
  double roots_timeout_s_;
  double resource_timeout_s_;
  std::string log_dir_;
  const tools::ToolRegistry& registry_;

  std::vector<std::pair<std::filesystem::path, std::unique_ptr<Link>>> links_;
  std::map<std::uint64_t, runtime::Task<void>> tasks_;  // every background task until it ends
  std::uint64_t task_seq_ = 0;
  std::map<std::string, runtime::Task<void>> inflight_;  // by the id's compact JSON: 7 and "7" differ
  std::map<std::string, std::shared_ptr<HostRequest>> host_requests_;
  std::uint64_t request_seq_ = 0;
  bool client_supports_roots_ = false;
  std::optional<runtime::Task<void>> roots_task_;
  std::vector<std::filesystem::path> root_folders_;
  std::vector<std::filesystem::path> roots_repos_;
  std::uint64_t roots_seq_ = 0;  // the roots request whose outcome the two lists hold
  bool closed_ = false;
  std::optional<std::string> skills_notice_;
  std::vector<std::pair<std::string_view, LocalHandler>> requests_;
  std::vector<std::pair<std::string_view, NotificationHandler>> notifications_;
  runtime::Offloader blocking_;
};

}  // namespace vantel_zorvane::gateway
