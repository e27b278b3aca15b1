/*
 * Resolves a request's method to a callable handler and answers the plain MCP methods. A lookup
 * goes through a fixed table first and falls back to the registered tools, so the handler it
 * returns is either a bound member function or the host's dispatcher. A "tools/call" request is
 * split into tool and arguments, tied to a client id and handed to the host's tool call pipeline,
 * whose response is sent back unchanged. The count of active requests lives in the host and is
 * changed only under its lock.
 */
#include "vantel_zorvane/worker/mcp_methods.h"

#include "vantel_zorvane/transport/mcp_payloads.h"

namespace vantel_zorvane::worker {

logging::ContextVar<std::int64_t> current_client_id("_current_client_id", 0);

std::pair<std::string, Json> tool_request(std::string_view method, const Json& params) {
  if (method == "tools/call") {
    if (!params.is_object()) return {"", Json::object()};
    // A name that is not a string counts as no name, while arguments of the wrong type pass
    // through: {"name": "x", "arguments": [1]} gives "x" and [1], and a null or missing
    // "arguments" gives {}.
    const auto name = params.find("name");
    const auto arguments = params.find("arguments");
    return {name != params.end() && name->is_string() ? name->get<std::string>() : "",
            arguments != params.end() && !arguments->is_null() ? *arguments : Json::object()};
  }
  return {std::string(method), params.is_null() ? Json::object() : params};
}

std::optional<McpHandler> McpMethods::get_mcp_handler(std::string_view method) {
  // The table comes first: a method spelled like one of its names is never taken as a tool.
  using Member = asio::awaitable<Json> (McpMethods::*)(Json);
  static constexpr std::pair<std::string_view, Member> TABLE[] = {
      {"initialize", &McpMethods::handle_mcp_initialize},
      {"notifications/initialized", &McpMethods::handle_mcp_initialized},
      {"tools/list", &McpMethods::handle_mcp_tools_list},
      {"tools/call", nullptr},  // takes the client id too: bound below
      {"resources/list", &McpMethods::handle_mcp_resources_list},
      {"resources/read", &McpMethods::handle_mcp_resources_read},
      {"ping", &McpMethods::handle_ping},
      {"worker.status", &McpMethods::handle_worker_status},
  };
  for (const auto& [name, member] : TABLE) {
    if (name != method) continue;
    // The tools/call member has a second parameter, so its type does not fit the table. Called
    // here with params alone, its client id defaults to 0 and is taken from the connection's
    // context.
    if (member == nullptr) return McpHandler([this](Json params) { return handle_mcp_tools_call(std::move(params)); });
    return McpHandler([this, member](Json params) { return (this->*member)(std::move(params)); });
  }
  // Reached only when no table name matched, so what is left can only be a tool's own name.
  if (method.empty()) return std::nullopt;
  auto handler = tool_handler(method);
  if (!handler) return std::nullopt;
  return McpHandler(std::move(*handler));
}

std::optional<ToolHandler> McpMethods::tool_handler(std::string_view tool) {
  if (!tools_.is_registered(tool)) return std::nullopt;
  return host_.tool_dispatcher(tool);
}

asio::awaitable<Json> McpMethods::run_serving_a_tool_call(std::function<asio::awaitable<Json>()> body) {
  auto& active = host_.active_requests();
  host_.update_activity();
  {
    // The count goes up before the body starts. If taking the lock throws, nothing was counted and
    // the lowering below is not reached.
    auto held = co_await runtime::Held<runtime::Lock>::take(active.lock);
    ++active.count;
  }
  // The failure is kept rather than handled in the catch block, because C++ forbids co_await
  // inside a handler and the lowering has to await the lock.
  std::exception_ptr failure;
  Json answer;
  try {
    answer = co_await body();
  } catch (...) {
    failure = std::current_exception();
  }
  host_.update_activity();
  {
    // A cancelled caller must still bring the count down: the lock is free at once but for
    // another update, so taking it is shielded from the cancellation.
    auto lower = [&active]() -> asio::awaitable<void> {
      auto held = co_await runtime::Held<runtime::Lock>::take(active.lock);
      active.count = std::max(0, active.count - 1);
    };
    // The lowering runs as its own task, so cancelling this coroutine ends only the wait. The loop
    // waits again until the task is done, which also keeps `lower` alive: the task reads its
    // capture through that closure.
    auto lowering = runtime::spawn(lower(), "serving_a_tool_call.end");
    while (!lowering.done()) {
      try {
        co_await lowering.wait();
      } catch (const runtime::CancelledError&) {
        // The body's own error wins over a cancellation that arrives while the count is lowered.
        // Without one, the cancellation is remembered and rethrown at the end.
        if (!failure) failure = std::make_exception_ptr(runtime::CancelledError());
      }
    }
  }
  if (failure) std::rethrow_exception(failure);
  co_return answer;
}

asio::awaitable<Json> McpMethods::handle_mcp_initialize(Json) {
  const std::optional<std::filesystem::path> root = host_.repo_root();
  auto read_notice = [root] { return transport::skills_notice(root); };
  const std::optional<std::string> notice = co_await host_.offloader().run(read_notice);
  co_return transport::initialize_result(tools_.instructions_text(notice), tools_.package_version());
}

asio::awaitable<Json> McpMethods::handle_mcp_initialized(Json) { co_return Json::object(); }

asio::awaitable<Json> McpMethods::handle_mcp_tools_list(Json) {
  Json result = Json::object();
  result["tools"] = tools_.tools_list();
  co_return result;
}

asio::awaitable<Json> McpMethods::handle_mcp_tools_call(Json params, std::int64_t client_id) {
  // An id of 0 means the caller gave none. The context value is itself 0 outside a connection, so
  // the call may still go on with 0.
  if (client_id == 0) client_id = worker::current_client_id.get();
  auto [tool, arguments] = tool_request("tools/call", params);
  ToolCall call{client_id, std::move(tool), std::move(arguments)};
  const ToolCallResult result = co_await host_.tool_calls().run(std::move(call), MCP_SHAPE);
  co_return result.response;
}

asio::awaitable<Json> McpMethods::handle_ping(Json) {
  Json result = Json::object();
  result["pong"] = true;
  result["repo_path"] = host_.repo_root().string();
  co_return result;
}

}  // namespace vantel_zorvane::worker
