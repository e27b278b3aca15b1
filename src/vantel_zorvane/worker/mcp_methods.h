// The MCP methods of a repository's worker: which handler answers a request's method, which
// tool a request names in either shape, the scope a tool call's handler runs in, and the
// answers of initialize, tools/list, tools/call, ping, the resources (the index report and
// the wiki pages) and the worker's status.
//
// One part of the worker: it holds references to the worker (its host) and the tool
// directory, and keeps no state of its own. Every member runs on the event loop, in the task
// of the request it answers.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/worker/tool_directory.h"
#include "vantel_zorvane/worker/worker_host.h"

namespace vantel_zorvane::worker {

using Json = nlohmann::ordered_json;

// The client connection whose request runs, set in the task that serves the connection and
// carried into its request tasks; 0 outside any connection. Named "_current_client_id".
extern logging::ContextVar<std::int64_t> current_client_id;

// The most wiki pages listed as resources.
inline constexpr int RESOURCE_PAGE_LIMIT = 1000;

// A method's handler: given the request's params, the result to send.
using McpHandler = std::function<asio::awaitable<Json>(Json params)>;

// The tool a request names and its arguments. "tools/call" names it in its params ("name",
// "arguments"); any other method is taken as the tool's own name with the params as the
// arguments (the command line's shape). Absent or null arguments are an empty object; any
// other value that is not an object is handed on as it is, for admission to refuse.
// "tools/call" params that are not an object name no tool: the empty name and an empty
// object.
std::pair<std::string, Json> tool_request(std::string_view method, const Json& params);

class McpMethods {
 public:
  McpMethods(WorkerHost& host, const ToolDirectory& tools) : host_(host), tools_(tools) {}
  McpMethods(const McpMethods&) = delete;
  McpMethods& operator=(const McpMethods&) = delete;

  // The handler of a method: the MCP methods and "worker.status" first, then a registered
  // tool asked for by its own name; none for an empty method or any other name.
  std::optional<McpHandler> get_mcp_handler(std::string_view method);
  // The worker's dispatcher of a registered tool, looked up at each call; none otherwise.
  std::optional<ToolHandler> tool_handler(std::string_view tool);

  // The scope of one tool call's handler: it counts as activity at both ends and as an
  // active request while it runs. `run_serving_a_tool_call(body)` awaits `body` inside it;
  // the count comes back down (never below 0) however the body ends.
  asio::awaitable<Json> run_serving_a_tool_call(std::function<asio::awaitable<Json>()> body);

  asio::awaitable<Json> handle_mcp_initialize(Json params);
  asio::awaitable<Json> handle_mcp_initialized(Json params);
  asio::awaitable<Json> handle_mcp_tools_list(Json params);
  // Runs the call the params name through the pipeline in the MCP shape. A client id of 0
  // takes the current connection's.
  asio::awaitable<Json> handle_mcp_tools_call(Json params, std::int64_t client_id = 0);
  asio::awaitable<Json> handle_ping(Json params);

  // Resources: the report first, then one per wiki page; reading the report (written first
  // when there is none yet) or a page (marked when stale). Raise ResourceNotFoundError.
  asio::awaitable<Json> handle_mcp_resources_list(Json params);
  asio::awaitable<Json> handle_mcp_resources_read(Json params);
  asio::awaitable<std::string> report_text();

  // The worker's status: repo_path, socket_path, started_at, last_activity, client_count,
  // tool_lane {running, slow_waiting}, requests, embedding, passes, threads (in that order).
  asio::awaitable<Json> handle_worker_status(Json params);
  // The most threads this worker's pools hold at once, one pool thread counting `team`
  // threads once it has run the local embedding model.
  int pool_threads(int team);

 protected:
  WorkerHost& host_;
  const ToolDirectory& tools_;
};

// The index report of a repository: `<root>/memory/codebase-index/REPORT.md`.
std::filesystem::path report_path(const std::filesystem::path& repo_root);

// The pool-thread figure of `pool_threads` from its inputs. Throws std::invalid_argument for a
// wiki concurrency or a count of parallel calls that is not a number.
int pool_threads_of(int team, int tool_lane_threads, const PoolSizes& sizes);

}  // namespace vantel_zorvane::worker
