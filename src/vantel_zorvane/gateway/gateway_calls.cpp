// Tool calls and resource requests through the link: parameters checked, the repository
// chosen, the request forwarded under the host's id within its time limit, a read-only
// request repeated once after a lost connection, and every failure answered. A tool call's
// failure is a tool result marked as an error, never silence or a protocol error (only
// malformed parameters are); a resource request's failure is a JSON-RPC error. The answer of
// a setting that restarts the worker retires the link's connection.
#include <chrono>

#include "vantel_zorvane/gateway/gateway.h"
#include "vantel_zorvane/gateway/gateway_detail.h"
#include "vantel_zorvane/gateway/gateway_resources.h"
#include "vantel_zorvane/gateway/gateway_workspace.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/transport/resources.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::gateway {

namespace fs = std::filesystem;
using detail::log;

namespace {

// A request's parameters are malformed (answered as a JSON-RPC error).
class InvalidParams : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of a tool result that could not be encoded for the host.
constexpr const char* UNENCODABLE_ANSWER = "could not encode the answer";

// Splits the parameters into tool name and arguments, or throws InvalidParams for tool_call to
// answer. Parameters that are not an object end here too, since find on them gives end(). The type
// test stands before get_ref, which throws on a value of another type.
std::pair<std::string, Json> parse_call(const Json& params) {
  const auto name = params.find("name");
  if (name == params.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    throw InvalidParams("tools/call needs a tool name");
  }
  const auto arguments = params.find("arguments");
  // Missing and null arguments both become an empty object, so later steps can look up and erase
  // keys without testing the type again: {"name": "x", "arguments": null} gives "x" and {}. A
  // list, even an empty one, is refused by the next test.
  if (arguments == params.end() || arguments->is_null()) return {name->get<std::string>(), Json::object()};
  if (!arguments->is_object()) throw InvalidParams("tools/call arguments must be an object");
  return {name->get<std::string>(), *arguments};
}

// A false, zero, empty or null action leaves the label as the bare tool name.
bool shows_in_label(const Json& action) {
  if (action.is_null()) return false;
  if (action.is_boolean()) return action.get<bool>();
  if (action.is_number()) return action.get<double>() != 0.0;
  if (action.is_string() || action.is_array() || action.is_object()) return !action.empty();
  return true;
}

// Whether a tool's answer says the worker that gave it goes away now: a saved setting that
// restarts the worker or the daemon.
bool answer_restarts_worker(const Json& result) {
  // Each step down the result is tested first, because the worker may send any shape; whatever
  // does not fit counts as no restart. Only the first content item is read.
  const auto content = result.find("content");
  if (content == result.end() || !content->is_array() || content->empty()) return false;
  const Json& first = content->front();
  const auto text = first.is_object() ? first.find("text") : first.end();
  if (!first.is_object() || text == first.end() || !text->is_string()) return false;
  // With exceptions turned off, text that is not JSON parses to a discarded value, which the
  // object test below turns into false. Plain-text answers therefore pass through here without a
  // throw.
  const Json answer = Json::parse(text->get_ref<const std::string&>(), nullptr, false);
  if (!answer.is_object()) return false;
  const auto restarted = answer.find("restarted");
  // Only the boolean true counts: the text {"restarted": true} matches, while 1 or "true" does
  // not, as JSON values of different kinds compare unequal.
  return restarted != answer.end() && *restarted == true;
}

std::string id_text(const Json& request_id) { return log_safe(Json(transport::id_literal(request_id))); }

double milliseconds_since(runtime::Clock::time_point started) {
  return std::chrono::duration<double, std::milli>(runtime::Clock::now() - started).count();
}

// A null pointer stands for a member the worker left out and reads "None". Strings are returned
// without quotes; other values go through py_literal.
std::string text_of(const Json* value) {
  if (value == nullptr) return "None";
  if (value->is_string()) return value->get<std::string>();
  return utils::py_literal(*value);
}

// The order of the casts matters: invalid_argument and out_of_range both derive from logic_error,
// so testing logic_error first would hide them. An out_of_range gives "LookupError", a
// domain_error "LogicError", and whatever is not a logic_error "RuntimeError".
std::string type_name(const std::exception& error) {
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  if (dynamic_cast<const std::out_of_range*>(&error)) return "LookupError";
  if (dynamic_cast<const std::logic_error*>(&error)) return "LogicError";
  return "RuntimeError";
}

}  // namespace

// Only an encoding failure leads to the fallback; other exceptions from send go to the caller. So
// does an encoding failure without a fallback, or one of the fallback itself, which must therefore
// be plain enough to encode.
void Gateway::send_result(const Json& request_id, const Json& result, const std::optional<Json>& fallback) {
  try {
    send(transport::create_response(request_id, result));
  } catch (const MessageEncodingError& error) {
    if (!fallback) throw;
    log().logf(logging::LogLevel::warning, "The answer to request %s could not be encoded: %s", id_text(request_id),
               error.what());
    send(transport::create_response(request_id, *fallback));
  }
}

// Runs as the task that track files under the request id, so the id counts as in flight until this
// coroutine ends. The parameters are taken by value because the code that started the task does
// not wait for it; the frame's copies also back the references handed to run_tool.
asio::awaitable<void> Gateway::tool_call(Json request_id, Json params) {
  const auto started = runtime::Clock::now();
  const auto name_member = params.find("name");
  std::string label = log_safe(name_member != params.end() ? *name_member : Json(nullptr));
  std::string name;
  Json arguments;
  try {
    auto parsed = parse_call(params);
    name = std::move(parsed.first);
    arguments = std::move(parsed.second);
  } catch (const InvalidParams& error) {
    send(transport::create_error_response(request_id, transport::INVALID_PARAMS, error.what()));
    co_return;
  }
  // The label has to be finished before run_tool, which erases from the arguments and then moves
  // them into the forwarded request. Name and action come from the host, so both pass through
  // log_safe. With action "status" the label is the name followed by the action in square
  // brackets.
  label = log_safe(Json(name));
  if (const auto action = arguments.find(std::string(tools::ACTION_PARAM));
      action != arguments.end() && shows_in_label(*action)) {
    label += "[" + log_safe(*action) + "]";
  }
  Json result;
  bool cancelled = false;
  try {
    result = co_await run_tool(request_id, name, arguments);
  } catch (const runtime::CancelledError&) {
    // Cancellation has its own handler ahead of the general one, so it does not become an error
    // result.
    cancelled = true;
  } catch (const std::exception& error) {
    log().log(logging::LogLevel::error,
              fmt::format("Call {} (id={}) failed inside the gateway", label, id_text(request_id)),
              std::string(error.what()));
    result = transport::tool_result("vantel-zorvane gateway error: " + type_name(error) + ": " + error.what(), true);
  }
  if (cancelled) {
    log().logf(logging::LogLevel::info, "Call %s (id=%s) cancelled", label, id_text(request_id));
    // A cancelled call sends the host no answer from here. Throwing again lets the task end by
    // cancellation instead of looking like a call that finished.
    throw runtime::CancelledError();
  }
  send_result(request_id, result, transport::tool_result(UNENCODABLE_ANSWER, true));
  // Read for the log line only. A result without isError, or with one that is not a boolean, is
  // logged as ok.
  const auto is_error = result.find("isError");
  const bool failed = is_error != result.end() && is_error->is_boolean() && is_error->get<bool>();
  log().logf(logging::LogLevel::info, "Call %s (id=%s) %s in %.0f ms", label, id_text(request_id), failed ? "failed" : "ok",
             milliseconds_since(started));
}

asio::awaitable<Json> Gateway::run_tool(const Json& request_id, const std::string& name, Json& arguments) {
  // An unknown name is answered before a repository is resolved or a link is looked up, so it
  // costs no worker traffic.
  if (!registry_.contains(name)) co_return transport::tool_result(registry_.unknown_tool_error(name), true);
  std::optional<Json> requested;
  const std::string repo_argument(tools::REPO_ROOT_ARGUMENT);
  if (const auto given = arguments.find(repo_argument); given != arguments.end()) {
    // A null repository argument counts as not given. The value is copied before the erase, which
    // would invalidate the iterator, and the key is removed in either case, so the worker does not
    // receive it.
    if (!given->is_null()) requested = *given;
    arguments.erase(repo_argument);
  }
  fs::path repository;
  std::optional<std::string> refused;
  try {
    repository = co_await resolve_repo(requested);
  } catch (const RepoResolutionError& error) {
    // Only the message is kept here; the refusal is logged and answered after the handler.
    refused = error.what();
  }
  if (refused) {
    log().logf(logging::LogLevel::info, "Call %s (id=%s) refused: %s", log_safe(Json(name)), id_text(request_id), log_safe(Json(*refused), 500));
    co_return transport::tool_result(*refused, true);
  }
  if (requested) {
    log().logf(logging::LogLevel::info, "Call %s (id=%s) uses the repository the caller chose: %s", log_safe(Json(name)), id_text(request_id),
               log_safe(Json(repository.string()), 500));
  }
  // Copied out now because the arguments are moved into the request below, while the action is
  // needed again once the worker has answered. An action that is not a string counts as none.
  std::optional<std::string> action;
  if (const auto given = arguments.find(std::string(tools::ACTION_PARAM));
      given != arguments.end() && given->is_string()) {
    action = given->get<std::string>();
  }
  const bool repeatable = tools::is_retryable(name, action, registry_);
  Json request = {{"jsonrpc", "2.0"},
                  {"id", request_id},
                  {"method", "tools/call"},
                  {"params", {{"name", name}, {"arguments", std::move(arguments)}}}};
  // The reference is used again after the await, so the link must outlive the request. This call
  // stands outside the try: an exception from it ends in tool_call's general handler, not in one
  // of the worded failures below.
  Link& link = link_for(repository);
  Json response;
  std::optional<Json> failure;
  try {
    // No time limit is passed, so forward falls back on tool_timeout_s_, the same value the
    // timeout message prints. The three handlers cover sibling types; a plain LinkError would pass
    // them and be reported by tool_call.
    response = co_await forward(link, request, repeatable, std::nullopt);
  } catch (const RequestTimeoutError&) {
    failure = transport::tool_result(fmt::format("`{}` did not finish within {:.0f}s and was cancelled. The daemon may be busy "
                                      "(indexing, wiki generation); try again shortly.",
                                      name, tool_timeout_s_),
                          true);
  } catch (const LinkLostError& error) {
    failure = transport::tool_result(fmt::format("The connection to the vantel-zorvane worker for {} was lost while running `{}` "
                                      "({}). The call may or may not have completed. Retry it: the connection is "
                                      "re-established automatically.",
                                      repository.string(), name, error.what()),
                          true);
  } catch (const LinkUnavailableError& error) {
    failure = transport::tool_result(fmt::format("vantel-zorvane could not reach a worker for {}: {}. The next call retries. "
                                      "Logs: {}",
                                      repository.string(), error.what(), log_dir_),
                          true);
  }
  if (failure) co_return *failure;
  if (response.is_object()) {
    // An error object wins over a result if a response carries both. {"error": {"message":
    // "busy"}} becomes "vantel-zorvane worker error None: busy".
    if (const auto error = response.find("error"); error != response.end() && error->is_object()) {
      const auto code = error->find("code");
      const auto message = error->find("message");
      co_return transport::tool_result("vantel-zorvane worker error " + text_of(code != error->end() ? &*code : nullptr) + ": " +
                                text_of(message != error->end() ? &*message : nullptr),
                            true);
    }
    if (const auto result = response.find("result"); result != response.end() && result->is_object()) {
      // A setting that restarts the worker or the daemon: the next call waits for the new
      // one instead of going out on a connection about to end.
      if (tools::action_effect(name, action) == tools::ActionEffect::writes_settings && answer_restarts_worker(*result)) {
        link.retire_connection("the worker restarts to apply a setting");
      }
      co_return *result;
    }
  }
  // Reached when the response is not an object, or has neither an error object nor a result
  // object, for example {"result": null}.
  co_return transport::tool_result("vantel-zorvane worker returned an invalid result", true);
}

// Timeouts and unavailable links pass straight to the caller; only a lost connection is considered
// for a repeat. The caller must set repeatable only for requests that may run twice, since the
// lost one may have completed.
asio::awaitable<Json> Gateway::forward(Link& link, const Json& request, bool repeatable,
                                       std::optional<double> timeout_s) {
  const double wait = timeout_s ? *timeout_s : tool_timeout_s_;
  std::optional<std::string> lost;
  try {
    co_return co_await link.request(request, wait);
  } catch (const LinkLostError& error) {
    if (!repeatable) throw;
    // The language forbids co_await inside a handler, so the loss is noted here and the repeat is
    // made after it.
    lost = error.what();
  }
  const std::string method = request.value("method", "");
  const auto params = request.find("params");
  const std::string label = method == "tools/call" && params != request.end() && params->is_object()
                                ? log_safe(params->value("name", Json(nullptr)))
                                : method;
  log().logf(logging::LogLevel::info, "Repeating %s once after a lost connection: %s", label, *lost);
  // The second attempt gets the whole wait again: with a limit of 30 s and a loss after 20 s, the
  // request can take up to 50 s. A second loss is not caught and reaches the caller.
  co_return co_await link.request(request, wait);
}

asio::awaitable<void> Gateway::resource_call(Json request_id, std::string method, Json params) {
  const auto started = runtime::Clock::now();
  Json result;
  std::optional<Json> refusal_response;
  bool cancelled = false;
  try {
    result = co_await run_resource_request(request_id, method, params);
  } catch (const ResourceError& error) {
    // ResourceError derives from runtime_error, so this handler must come before the one for
    // std::exception, or the error's own code would be replaced by INTERNAL_ERROR.
    log().logf(logging::LogLevel::info, "Request %s (id=%s) failed: %s", method, id_text(request_id),
               log_safe(Json(error.what()), 500));
    refusal_response = transport::create_error_response(request_id, error.code(), error.what());
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (const std::exception& error) {
    log().log(logging::LogLevel::error, fmt::format("Request {} (id={}) failed inside the gateway", method, id_text(request_id)),
              std::string(error.what()));
    // The exception's text goes to the log alone; the host gets a fixed message, unlike in
    // tool_call, which includes the text in its result.
    refusal_response = transport::create_error_response(request_id, transport::INTERNAL_ERROR, "Internal gateway error");
  }
  if (cancelled) {
    log().logf(logging::LogLevel::info, "Request %s (id=%s) cancelled", method, id_text(request_id));
    throw runtime::CancelledError();
  }
  if (refusal_response) {
    send(*refusal_response);
    co_return;
  }
  try {
    send(transport::create_response(request_id, result));
  } catch (const MessageEncodingError& error) {
    log().logf(logging::LogLevel::warning, "The answer to request %s could not be encoded: %s", id_text(request_id),
               error.what());
    // A resource result has no error mark as a tool result has, so the substitute is a JSON-RPC
    // error under the same id.
    send(transport::create_error_response(request_id, transport::INTERNAL_ERROR, UNENCODABLE_ANSWER));
    co_return;
  }
  log().logf(logging::LogLevel::info, "Request %s (id=%s) ok in %.0f ms", method, id_text(request_id),
             milliseconds_since(started));
}

asio::awaitable<Json> Gateway::run_resource_request(const Json& request_id, const std::string& method,
                                                    const Json& params) {
  // Any method other than resources/list is handled as a read, so callers must pass only these two
  // kinds.
  const bool is_list = method == "resources/list";
  fs::path repository;
  std::optional<std::string> refused;
  try {
    repository = co_await default_repo();
  } catch (const RepoResolutionError& error) {
    refused = error.what();
  }
  if (refused) {
    if (is_list) {
      log().logf(logging::LogLevel::info, "No resources to list: %s", log_safe(Json(*refused), 500));
      // Having no repository is not an error for a list: the host gets a valid, empty one. A read
      // has nothing to return and throws, which resource_call answers with the error's code.
      co_return Json{{"resources", Json::array()}};
    }
    throw ResourceError(transport::RESOURCE_NOT_FOUND, *refused);
  }
  const Json request = {{"jsonrpc", "2.0"}, {"id", request_id}, {"method", method}, {"params", params}};
  Json response;
  std::optional<std::string> unreachable;
  try {
    Link& link = link_for(repository);
    // Always marked repeatable, so a lost connection gets a second attempt, and limited by the
    // resource timeout instead of the tool one.
    response = co_await forward(link, request, true, resource_timeout_s_);
  } catch (const LinkError& error) {
    unreachable = "vantel-zorvane could not reach a worker for " + repository.string() + ": " + error.what();
  }
  // For a read this call throws ResourceError instead of returning, and resource_call turns it
  // into the answer.
  if (unreachable) co_return no_resources(is_list, repository, *unreachable);
  co_return resource_answer(is_list, repository, response);
}

}  // namespace vantel_zorvane::gateway
