// A worker's client connections: running a request through its handler and answering it in
// the shape its client asked in.
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/transport/resources.h"
#include "vantel_zorvane/worker/client_connections.h"
#include "vantel_zorvane/worker/worker_socket_detail.h"

namespace vantel_zorvane::worker {

using detail::plain_text;
using detail::connections_log;

// Runs one client request from raw JSON to the reply. handle_request works out the tool and
// action, registers the request as in flight and passes it to answer_request, which picks the
// handler, runs it and sends the result or a refusal. The two share the answering flag: until it
// is set, handle_request answers a failure itself; afterwards it lets the exception through, so
// that a request is not answered a second time. Handler failures are sorted into kinds first, and
// each kind has its own reply.
Json retry_notice(const utils::TryAgainLaterError& error) {
  Json notice = Json::object();
  notice["error"] = error.what();
  notice["hint"] = error.hint();
  return notice;
}

// Gives the word for the response log line. A boolean isError of true or the mere presence of an
// "error" member counts as an error: {"isError": false} is ok, {"isError": false, "error": null}
// is an error, and a result that is not an object is ok.
std::string outcome(const Json& result) {
  if (!result.is_object()) return "ok";
  const auto is_error = result.find("isError");
  if (is_error != result.end() && is_error->is_boolean() && is_error->get<bool>()) return "error";
  return result.contains("error") ? "error" : "ok";
}

namespace {

// Integer and text ids keep their type, so 7 and "7" stay distinct. A missing id, null or a
// fraction becomes the empty alternative.
runtime::RequestId inflight_id(const std::optional<Json>& request_id) {
  if (request_id && request_id->is_number_integer()) return request_id->get<std::int64_t>();
  if (request_id && request_id->is_string()) return request_id->get<std::string>();
  return std::monostate();
}

}  // namespace

asio::awaitable<void> ClientConnections::handle_request(Protocol protocol, Json message, std::int64_t client_id) {
  const std::optional<Json> request_id = transport::request_id_of(message);
  bool answering = false;
  bool failed = false;
  std::string failure;
  try {
    const auto method_member = message.find("method");
    // A missing or null method passes as empty text and is left to the handler lookup; a number or
    // object is thrown to the catch below and answered as an internal error.
    if (method_member != message.end() && !method_member->is_string() && !method_member->is_null()) {
      throw std::invalid_argument("the request's method is not text");
    }
    const std::string method = method_member != message.end() && method_member->is_string() ? method_member->get<std::string>() : "";
    const auto params_member = message.find("params");
    const Json params = params_member != message.end() ? *params_member : Json::object();
    auto [tool_name, arguments] = tool_request(method, params);
    const Json action = tools_.effective_action(tool_name, arguments);
    // The tracking entry and the log context are locals of this block, so both last until
    // answer_request has finished, its error replies included.
    auto tracked = host_.inflight().track(client_id, inflight_id(request_id), tool_name.empty() ? "unknown" : tool_name, action);
    auto context = log_context_of(*tracked.request());
    co_await answer_request(protocol, message, client_id, tool_name, action, answering);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    // An answer was already begun, so a second one here could give the client two replies to one
    // id.
    if (answering) throw;
    failed = true;
    failure = error.what();
  }
  if (!failed) co_return;
  // A request that failed before its handler could run is still answered, never left
  // waiting.
  connections_log().log(logging::LogLevel::error, fmt::sprintf("Request %s could not be run: %s", plain_text(request_id), failure),
                        failure);
  // Sent from outside the catch block because co_await is not allowed inside a handler; the flag
  // and text carry the failure here.
  co_await refuse(protocol, request_id, transport::INTERNAL_ERROR, "Internal server error");
}

namespace {

// How a handler failed, told apart before anything is sent.
struct HandlerFailure {
  // The kind decides the reply; notice is filled for try_again alone and is JSON null otherwise.
  enum class Kind { try_again, not_found, internal } kind = Kind::internal;
  std::string text;
  Json notice;
};

// Rethrows the stored exception to learn its type. The specific catches must stay ahead of
// std::exception, or a busy or not-found failure would be reported as internal.
HandlerFailure classify(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const runtime::TryAgainLaterError& error) {
    return {HandlerFailure::Kind::try_again, error.what(), retry_notice(error)};
  } catch (const transport::ResourceNotFoundError& error) {
    return {HandlerFailure::Kind::not_found, error.what(), nullptr};
  } catch (const std::exception& error) {
    return {HandlerFailure::Kind::internal, error.what(), nullptr};
  } catch (...) {
    return {HandlerFailure::Kind::internal, "an unknown error", nullptr};
  }
}

// Whether the failure says the client left (a reset or broken connection).
bool left_during(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return client_went_away(error);
  } catch (...) {
    return false;
  }
}

}  // namespace

// Finds the handler, runs it and sends the reply, setting answering just before it can first
// write. Handler and send failures are stored and dealt with after the try block, where awaiting
// is allowed again.
asio::awaitable<void> ClientConnections::answer_request(Protocol protocol, const Json& message,
                                                        std::int64_t client_id, const std::string& tool_name,
                                                        const Json& action, bool& answering) {
  const auto method_member = message.find("method");
  const std::string method = method_member != message.end() && method_member->is_string() ? method_member->get<std::string>() : "";
  const auto params_member = message.find("params");
  const Json params = params_member != message.end() ? *params_member : Json::object();
  const std::optional<Json> request_id = transport::request_id_of(message);

  // The match is on the prefix: "internal.x" is not logged here, while "x.internal." is.
  if (!method.empty() && method.rfind("internal.", 0) != 0) connections_log().logf(logging::LogLevel::info, "Request: %s", method);
  const std::optional<McpHandler> handler = get_mcp_handler(method);
  if (!handler) {
    // A message without an id is a notification, so an unknown method in one gets no reply.
    if (!request_id) co_return;
    connections_log().logf(logging::LogLevel::warning, "Method not found: %s", method);
    const Json response =
        transport::create_error_response(request_id, transport::METHOD_NOT_FOUND, "Method not found: " + method);
    answering = true;
    co_await protocol->send_error(*request_id, response["error"]);
    co_return;
  }

  // Both context values set here must be reset on each way out, which is why later failures are
  // held rather than thrown at once.
  const auto slow_token = runtime::slow_call.set(tools_.is_slow_call(tool_name, action));
  // What the call leaves to be done once its answer is out runs last, however it ended.
  auto after_answer = std::make_shared<AfterAnswerSteps>();
  const auto after_token = worker::after_answer_steps.set(after_answer);
  struct RunAfterAnswer {
    std::shared_ptr<AfterAnswerSteps> steps;
    // The destructor runs the steps when this coroutine's scope ends, after the reply attempt and
    // the two resets, and also on cancellation or a rethrown send failure.
    ~RunAfterAnswer() { run_answer_steps(*steps); }
  } run_after{after_answer};
  answering = true;
  std::exception_ptr failure;
  bool cancelled = false;
  // Set once the handler has returned, which separates a broken client connection from a
  // connection error the handler itself met.
  bool sending = false;  // the failure, if any, came from writing the answer
  try {
    const double started = transport::monotonic_s();
    Json result;
    if (method == "tools/call") {
      result = co_await handle_mcp_tools_call(params, client_id);
    } else if (tool_handler(tool_name)) {
      ToolCall call{client_id, tool_name, params};
      const ToolCallResult run = co_await host_.tool_calls().run(std::move(call), CLI_SHAPE);
      result = run.response;
    } else {
      result = co_await (*handler)(params);
    }
    const double elapsed_ms = (transport::monotonic_s() - started) * 1000.0;
    sending = true;
    // A notification's handler still runs and its outcome is logged, but nothing is sent.
    if (request_id) co_await protocol->send_response(*request_id, result);
    connections_log().logf(logging::LogLevel::info, "Response: %s %s in %.1fms", method, outcome(result), elapsed_ms);
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation sends no reply: the context is restored first, then the cancellation is raised
  // again for the caller.
  if (cancelled) {
    after_answer_steps.reset(after_token);
    runtime::slow_call.reset(slow_token);
    throw runtime::CancelledError();
  }
  // Both conditions are needed: a reset connection inside the handler still deserves a reply, and
  // a send failure of another sort goes on to be classified.
  if (failure && sending && left_during(failure)) {
    // Nobody is left to answer.
    connections_log().logf(logging::LogLevel::info, "Client %d left before the answer to %s", client_id, method);
    failure = nullptr;
  }
  std::exception_ptr unsent;
  if (failure) {
    const HandlerFailure how = classify(failure);
    try {
      switch (how.kind) {
        case HandlerFailure::Kind::try_again:
          connections_log().logf(logging::LogLevel::warning, "Turned away %s (action=%s) for client %d: %s", tool_name,
                                 plain_text(action), client_id, how.text);
          // For tools/call a busy worker is reported as a tool result flagged as an error, not as
          // a protocol error, so the notice reaches the caller as tool output.
          if (method == "tools/call") {
            if (request_id) co_await protocol->send_response(*request_id, transport::tool_result(tool_handlers::tool_result_text(how.notice), true));
          } else {
            // Joins the two texts into one message: error "Index busy" and hint "Retry soon" give
            // "Index busy. Retry soon".
            co_await refuse(protocol, request_id, transport::SERVER_BUSY,
                            how.notice["error"].get<std::string>() + ". " + how.notice["hint"].get<std::string>());
          }
          break;
        case HandlerFailure::Kind::not_found:
          connections_log().logf(logging::LogLevel::info, "Response: %s found nothing: %s", method, how.text);
          co_await refuse(protocol, request_id, transport::RESOURCE_NOT_FOUND, how.text);
          break;
        case HandlerFailure::Kind::internal:
          // The error's own text goes to the log only.
          connections_log().log(logging::LogLevel::error, fmt::sprintf("Handler error for %s: %s", method, how.text), how.text);
          co_await refuse(protocol, request_id, transport::INTERNAL_ERROR, "Internal server error");
          break;
      }
    } catch (...) {
      // Held back so that the resets below run before the failed reply is raised to
      // handle_request, which passes it on because answering is set.
      unsent = std::current_exception();
    }
  }
  // Reset in the reverse order of setting.
  after_answer_steps.reset(after_token);
  runtime::slow_call.reset(slow_token);
  if (unsent) std::rethrow_exception(unsent);
}

}  // namespace vantel_zorvane::worker
