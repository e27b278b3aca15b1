/*
 * Runs one host session: run() reads a line at a time, handle_line() parses it, and dispatch()
 * routes it by its method and id. Housekeeping requests are answered before the next line is read,
 * through a table of member functions, while tool calls and resource requests are handed to start
 * functions and answered later. Answers from the host are matched to the gateway's own waiting
 * requests in host_requests_. However reading ends, aclose() follows, and it cancels the tasks
 * before it closes the links they use and closes the output after both.
 */
#include "vantel_zorvane/gateway/gateway.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "vantel_zorvane/gateway/gateway_detail.h"
#include "vantel_zorvane/gateway/host_messages.h"
#include "vantel_zorvane/gateway/stdio_channel.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/utils/git_root.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;
using detail::log;

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text, so it is valid as long as that text; a text of
// spaces gives an empty view.
std::string_view strip_ascii_space(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
  return text;
}

// Null means no such member, or no object at all. A member holding JSON null still gives a
// pointer, so callers that treat the two alike check is_null() as well. The pointer reaches into
// `object` and must not outlive it.
const Json* member(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

Json object_or_empty(const Json* value) { return value != nullptr && value->is_object() ? *value : Json::object(); }

std::string path_text(const std::optional<fs::path>& path) { return path ? path->string() : "None"; }

// The levels of MCP's logging/setLevel, least severe first.
constexpr std::array<std::string_view, 8> MCP_LOG_LEVELS = {"debug", "info",     "notice", "warning",
                                                            "error", "critical", "alert",  "emergency"};

// The most characters of a refused level the answer echoes.
constexpr std::size_t SHOWN_LEVEL_CHARS = 64;

// The separator is left out while the text is still empty, which gives "debug, info, notice" and
// so on.
std::string known_log_levels() {
  std::string joined;
  for (const auto level : MCP_LOG_LEVELS) joined += (joined.empty() ? "" : ", ") + std::string(level);
  return joined;
}

}  // namespace

namespace detail {

const logging::Logger& log() {
  static const logging::Logger logger("vantel_zorvane.gateway.gateway");
  return logger;
}

}  // namespace detail

// Cutting comes after decoding, so the limit counts whole code points and cannot split one. Line
// breaks are then replaced one for one, which leaves the length within the limit.
std::string log_safe(const Json& value, std::size_t limit) {
  std::string text;
  if (value.is_string()) {
    text = utils::decode_utf8_replace(value.get_ref<const std::string&>());
  } else if (value.is_null()) {
    text = "None";
  } else {
    text = utils::py_literal(value);
  }
  text = utils::cut_code_points(text, limit);
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

Json advertised_tools(const tools::ToolRegistry& registry) {
  // A copy of the list, so the additions below do not reach the registry.
  Json listed = tools::get_mcp_tools_list(registry);
  for (auto& tool : listed) {
    // Indexing a missing key inserts null, which the check below turns into an empty object; the
    // same holds for "properties". A tool without a schema thus still gets one with the repository
    // argument.
    Json& schema = tool["inputSchema"];
    if (!schema.is_object()) schema = Json::object();
    Json& properties = schema["properties"];
    if (!properties.is_object()) properties = Json::object();
    properties[std::string(tools::REPO_ROOT_ARGUMENT)] = Json{{"type", "string"}};
  }
  return listed;
}

// Members are set in the order the class declares them: cwd_ must stay declared before cwd_repo_,
// which is computed from it. options.registry is dereferenced here and must not be null.
Gateway::Gateway(StdioChannel& channel, GatewayOptions options)
    : channel_(channel),
      explicit_(std::move(options.repo_root)),
      cwd_(options.cwd ? *options.cwd : fs::current_path()),
      cwd_repo_(utils::find_git_root(cwd_)),
      link_factory_(std::move(options.link_factory)),
      tool_timeout_s_(options.tool_timeout_s),
      roots_timeout_s_(options.roots_timeout_s),
      resource_timeout_s_(options.resource_timeout_s),
      log_dir_(std::move(options.log_dir)),
      registry_(*options.registry),
      requests_{{"initialize", &Gateway::on_initialize},
                {"ping", &Gateway::on_ping},
                {"tools/list", &Gateway::on_tools_list},
                {"resources/templates/list", &Gateway::on_templates_list},
                {"prompts/list", &Gateway::on_prompts_list},
                {"logging/setLevel", &Gateway::on_set_level}},
      notifications_{{"notifications/initialized", &Gateway::on_initialized},
                     {transport::CANCELLED_METHOD, &Gateway::on_cancelled},
                     {"notifications/roots/list_changed", &Gateway::on_roots_changed}},
      blocking_(GATEWAY_BLOCKING_THREADS) {}

Gateway::~Gateway() = default;

asio::awaitable<int> Gateway::run() {
  co_await channel_.start();
  log().logf(logging::LogLevel::info, "Gateway started (pid=%d, cwd=%s, repo_root=%s, cwd_repo=%s)", ::getpid(), cwd_.string(),
             path_text(explicit_), path_text(cwd_repo_));
  // The repository named on the command line wins over the one found from the working directory;
  // with neither, the notice is asked for without a project.
  const std::optional<fs::path> project = explicit_ ? explicit_ : cwd_repo_;
  auto notice = [&project]() { return transport::skills_notice(project); };
  // Awaited before the first line is read, so on_initialize() finds the notice in place. The
  // lambda refers to `project`, which lives in this coroutine's frame until the wait is over.
  skills_notice_ = co_await blocking_.run(notice);

  // C++ allows no co_await inside a catch block, so the failure is kept here, the session closed
  // below, and the failure rethrown after that.
  std::exception_ptr failure;
  int code = 0;
  try {
    while (true) {
      auto line = co_await channel_.read_line();
      if (!line) {
        log().info("The host closed the session");
        break;
      }
      handle_line(*line);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  co_await aclose();
  if (failure) std::rethrow_exception(failure);
  co_return code;
}

void Gateway::request_stop() {
  log().info("Stop requested");
  channel_.hang_up();
}

asio::awaitable<void> Gateway::aclose() {
  // The flag is set before the first wait, so a second call returns at once even while the first
  // is still closing.
  if (closed_) co_return;
  closed_ = true;
  // Walks a copy of the task handles, since tasks_ may change while this coroutine waits.
  std::vector<runtime::Task<void>> running;
  for (const auto& [seq, task] : tasks_) running.push_back(task);
  // All are cancelled before the first is awaited, so they wind down together and not one after
  // another.
  for (auto& task : running) task.cancel();
  for (auto& task : running) {
    try {
      co_await task.wait();
    } catch (...) {
    }
  }
  // Links close after the tasks that may be using them have ended. Each close runs as its own
  // task, so a slow link does not hold back the start of the others, and one that fails is logged
  // without stopping the rest.
  std::vector<runtime::Task<void>> closing;
  for (auto& [repository, link] : links_) {
    auto body = link->aclose();
    closing.push_back(runtime::spawn(std::move(body), "link-close"));
  }
  for (auto& task : closing) {
    try {
      co_await task.wait();
    } catch (const std::exception& error) {
      log().warning_with(error, "A link failed to close");
    }
  }
  blocking_.shutdown();
  // Closed last, so that whatever the ending tasks still sent can be flushed.
  co_await channel_.aclose();
  log().info("Gateway stopped");
}

void Gateway::send(const Json& message) { channel_.send(message); }

void Gateway::handle_line(std::string_view line) {
  const std::string_view text = strip_ascii_space(line);
  // A blank line is skipped without an answer.
  if (text.empty()) return;
  Json message;
  try {
    message = parse_host_message(text);
  } catch (const HostParseError& error) {
    log().logf(logging::LogLevel::warning, "Invalid JSON from the host: %s", log_safe(Json(error.what()), 200));
    // No id could be read from a line that is not JSON, so the error carries none.
    send(transport::create_error_response(std::nullopt, transport::PARSE_ERROR, "Parse error"));
    return;
  } catch (const HostMessageTooDeepError& error) {
    log().logf(logging::LogLevel::warning, "Refused a message from the host: %s", error.what());
    // The message was not built, so its id is taken from the raw text to let the host match the
    // refusal.
    send(transport::create_error_response(request_id(text), transport::INVALID_REQUEST,
                                          std::string("Invalid request: ") + error.what()));
    return;
  }
  // A JSON-RPC batch, being an array, is refused here too.
  if (!message.is_object()) {
    send(transport::create_error_response(std::nullopt, transport::INVALID_REQUEST, "Invalid request"));
    return;
  }
  try {
    dispatch(message);
  } catch (const std::exception& error) {
    const Json* method = member(message, "method");
    log().log(logging::LogLevel::error,
              fmt::format("Unhandled error dispatching {}", log_safe(method ? *method : Json(nullptr))),
              std::string(error.what()));
    // A message without an id is a notification and gets no answer, so its failure is just logged.
    const Json* id = member(message, "id");
    if (id != nullptr && !id->is_null()) {
      // A failure to send this error is dropped; let through, it would reach run() and end the
      // session.
      try {
        send(transport::create_error_response(*id, transport::INTERNAL_ERROR, "Internal gateway error"));
      } catch (const std::exception&) {
      }
    }
  }
}

void Gateway::dispatch(const Json& message) {
  const Json* method = member(message, "method");
  const Json* id_member = member(message, "id");
  // A null id counts as none: {"id": null, "method": "ping"} is handled as a notification and, as
  // no notification has that name, ignored.
  const bool has_id = id_member != nullptr && !id_member->is_null();
  // The host's answer to a request of the gateway's carries the gateway's own id.
  const bool is_reply =
      (method == nullptr || !method->is_string()) && (message.contains("result") || message.contains("error"));
  // Replies skip this check because their id is compared with the gateway's own in
  // on_host_response(). A refused id, such as an array, is not echoed in the error.
  if (has_id && !is_reply && !transport::is_valid_request_id(*id_member)) {
    log().logf(logging::LogLevel::info, "Refused a request whose id is neither text nor an integer: %s", log_safe(*id_member));
    send(transport::create_error_response(std::nullopt, transport::INVALID_REQUEST,
                                          "Invalid request: the id must be a string or an integer"));
    return;
  }
  // Without a method, a message is a reply, a faulty request that is told so, or, having no id
  // either, dropped silently.
  if (method == nullptr || !method->is_string()) {
    if (is_reply) {
      on_host_response(message);
    } else if (has_id) {
      send(transport::create_error_response(*id_member, transport::INVALID_REQUEST, "No method"));
    }
    return;
  }
  const std::string& name = method->get_ref<const std::string&>();
  // Missing or positional params become an empty object, so handlers can look up names without
  // checking the type.
  const Json params = object_or_empty(member(message, "params"));
  if (!has_id) {
    for (const auto& [handled, handler] : notifications_) {
      if (handled == name) {
        (this->*handler)(params);
        return;
      }
    }
    log().logf(logging::LogLevel::debug, "Ignoring notification %s", log_safe(*method));
    return;
  }
  // These start tasks and are answered when those end, so they are routed ahead of the table,
  // whose handlers return their result on the spot.
  if (name == "tools/call") {
    start_tool_call(*id_member, params);
    return;
  }
  if (name == "resources/list" || name == "resources/read") {
    start_resource_call(*id_member, name, params);
    return;
  }
  for (const auto& [handled, handler] : requests_) {
    if (handled == name) {
      Json result;
      // A ParamsRefused becomes an invalid-params error with its own text. Other exceptions go up
      // to handle_line(), which answers with an internal error that hides the details.
      try {
        result = (this->*handler)(params);
      } catch (const detail::ParamsRefused& refused) {
        send(transport::create_error_response(*id_member, transport::INVALID_PARAMS, refused.what()));
        return;
      }
      send(transport::create_response(*id_member, std::move(result)));
      return;
    }
  }
  log().logf(logging::LogLevel::info, "Unsupported request %s", log_safe(*method));
  send(transport::create_error_response(*id_member, transport::METHOD_NOT_FOUND, "Method not found: " + name));
}

void Gateway::on_host_response(const Json& message) {
  const Json* id = member(message, "id");
  // A text id is used as it stands and a number in its literal form, so 7 and "7" both find the
  // request filed under "7". This is looser than the keys of inflight_, which keep them apart.
  const std::string key = id == nullptr ? "None" : (id->is_string() ? id->get<std::string>() : utils::py_literal(*id));
  const auto waiting = host_requests_.find(key);
  // The first answer counts; a second one for the same request is logged and dropped.
  if (waiting != host_requests_.end() && !waiting->second->answered.is_set()) {
    // Stored before the event is set, so whoever wakes on it finds the response.
    waiting->second->response = message;
    waiting->second->answered.set();
    return;
  }
  log().logf(logging::LogLevel::debug, "Dropping a host response nobody waits for (id=%s)",
             log_safe(Json(id ? transport::id_literal(*id) : std::string("None"))));
}

Json Gateway::on_initialize(const Json& params) {
  const Json client = object_or_empty(member(params, "clientInfo"));
  const Json capabilities = object_or_empty(member(params, "capabilities"));
  // The presence of the key decides, so an empty "roots" object counts as support.
  client_supports_roots_ = capabilities.contains("roots");
  std::vector<std::string> names;
  for (auto it = capabilities.begin(); it != capabilities.end(); ++it) names.push_back(log_safe(Json(it.key())));
  // Sorted so that the log line does not depend on the order the host wrote them in.
  std::sort(names.begin(), names.end());
  const auto shown = [](const Json* value) { return log_safe(value ? *value : Json(nullptr)); };
  Json listed = Json::array();
  for (const auto& name : names) listed.push_back(name);
  log().logf(logging::LogLevel::info, "Host: %s %s (protocol %s, capabilities: %s)", shown(member(client, "name")),
             shown(member(client, "version")), shown(member(params, "protocolVersion")), utils::py_literal(listed));
  return transport::initialize_result(skills_notice_);
}

Json Gateway::on_ping(const Json&) { return Json::object(); }

// Built from the registry at each request.
Json Gateway::on_tools_list(const Json&) { return Json{{"tools", advertised_tools(registry_)}}; }

Json Gateway::on_templates_list(const Json&) { return Json{{"resourceTemplates", Json::array()}}; }

Json Gateway::on_prompts_list(const Json&) { return Json{{"prompts", Json::array()}}; }

// The level asked for is not applied: the gateway's log is the user's, not the host's.
Json Gateway::on_set_level(const Json& params) {
  // The gateway sends no log messages to the host, so a known level changes nothing; an
  // unknown one is refused as MCP asks.
  const Json* level = member(params, "level");
  if (level == nullptr || !level->is_string()) {
    throw detail::ParamsRefused("logging/setLevel needs 'level', one of: " + known_log_levels());
  }
  // The match is exact and case-sensitive: "warning" is accepted, "Warning" refused.
  const auto& asked = level->get_ref<const std::string&>();
  if (std::find(MCP_LOG_LEVELS.begin(), MCP_LOG_LEVELS.end(), asked) == MCP_LOG_LEVELS.end()) {
    throw detail::ParamsRefused("Unknown logging level " +
                                utils::repr(utils::cut_code_points(asked, SHOWN_LEVEL_CHARS)) +
                                "; the levels are: " + known_log_levels());
  }
  return Json::object();
}

// Runs as a background task, so the next line from the host does not wait for it.
void Gateway::on_initialized(const Json&) { start(warm_up(), "warm-up"); }

void Gateway::on_cancelled(const Json& params) {
  const Json* id = member(params, "requestId");
  // Nothing is answered to a bad id, since a notification has no reply.
  if (id == nullptr || !transport::is_valid_request_id(*id)) return;
  // The key keeps the id's type: cancelling "7" leaves request 7 running. An id not found, for
  // instance because its call has already ended, is ignored.
  const auto running = inflight_.find(detail::id_key(*id));
  if (running == inflight_.end()) return;
  log().logf(logging::LogLevel::info, "The host cancelled request %s", log_safe(Json(transport::id_literal(*id))));
  running->second.cancel();
}

}  // namespace vantel_zorvane::gateway
