// The `config` tool in the worker and the restarts a saved change asks for: a restart of this
// repository's worker through the daemon's control socket, or the end of the daemon itself
// once the tool's answer has been written.
#include <memory>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/tool_handlers/status/config_tool.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/daemon_control.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker {

namespace {

// Time limits of the restart request, in seconds.
constexpr double RESTART_CONNECT_TIMEOUT_S = 5.0;
constexpr double RESTART_ANSWER_TIMEOUT_S = 10.0;

// A value's literal form as the note quotes it: None, True, False, a text in single quotes,
// a number's digits.
std::string literal_form(const Json& value) {
  if (value.is_null()) return "None";
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  return value.dump();
}

const BlockingHandler& config_handler() {
  static const BlockingHandler handler{
      tools::HandlerSignature::taking({"action", "section", "key", "value", std::string(CONTEXT_REPO_ROOT)}),
      [](const tools::HandlerArguments& arguments) {
        Json bound = Json::object();
        for (const char* name : {"action", "section", "key", "value"}) {
          const Json* value = arguments.argument(name);
          bound[name] = value ? *value : Json(nullptr);
        }
        return tool_handlers::handle_config(bound, *arguments.context<std::filesystem::path>(CONTEXT_REPO_ROOT));
      }};
  return handler;
}

}  // namespace

asio::awaitable<Json> RepoWorker::handle_config(Json params) {
  const Json bound = tools::bind_arguments("config", params);
  const Json action = bound.value("action", Json(nullptr));
  Json result = co_await call_tool(config_handler(), bound, {});
  const std::optional<std::string> action_text = action.is_string() ? std::optional(action.get<std::string>()) : std::nullopt;
  if (tools::action_effect("config", action_text) != tools::ActionEffect::writes_settings || !result.is_object() ||
      result.contains("error") || !result.contains("restart_target")) {
    co_return result;
  }
  const Json target = result["restart_target"];
  bool restarted = false;
  std::string note;
  // A value written over the same value changes nothing that runs: nothing restarts.
  const bool changed = !result.contains("old") || !result.contains("new") || result["old"] != result["new"];
  if (!changed) {
    note = "Unchanged: the value already was " + literal_form(result["new"]) + "; nothing restarts.";
  } else if (target == "none") {
    note = "Saved; takes effect on the next operation (no restart needed).";
  } else if (target == "worker") {
    std::tie(restarted, note) = co_await request_worker_restart();
  } else if (target == "daemon") {
    std::tie(restarted, note) = co_await request_daemon_respawn();
  }
  result["restarted"] = restarted;
  result["note"] = note;
  co_return result;
}

asio::awaitable<std::pair<bool, std::string>> RepoWorker::request_worker_restart() {
  // Not caught: without a place for the control socket the tool call fails, the value saved.
  const std::filesystem::path path =
      options_.control_socket_path.empty() ? transport::control_socket_path() : options_.control_socket_path;
  std::unique_ptr<transport::FramedProtocol> connection;
  std::pair<bool, std::string> outcome;
  std::string failure;
  bool failed = false;
  bool cancelled = false;
  try {
    auto socket = co_await transport::connect_local_socket(path, RESTART_CONNECT_TIMEOUT_S);
    connection = std::make_unique<transport::FramedProtocol>(std::move(socket));
    Json params = Json::object();
    params["repo_path"] = state_.repo_root.string();
    Json request = Json::object();
    request["jsonrpc"] = "2.0";
    request["id"] = 1;
    request["method"] = "worker.restart";
    request["params"] = std::move(params);
    co_await connection->write(request);
    const std::optional<Json> response = co_await connection->receive(RESTART_ANSWER_TIMEOUT_S);
    // Read leniently: no answer, or one without result or status, is an empty one.
    const Json answer = response ? *response : Json::object();
    if (!answer.is_object()) throw std::runtime_error("the daemon's answer is not an object: " + answer.dump());
    const Json result = answer.contains("result") ? answer["result"] : Json::object();
    if (!result.is_object()) throw std::runtime_error("the daemon's result is not an object: " + result.dump());
    const Json status = result.contains("status") ? result["status"] : Json(nullptr);
    if (status == "restart_scheduled") {
      outcome = {true, "Worker restart scheduled to reload config; the connection auto-reconnects to the new worker."};
    } else {
      outcome = {false, "Worker restart not applied (daemon responded: " + literal_form(status) +
                            "); config is saved and will apply on the next worker start."};
    }
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (const std::exception& error) {
    failed = true;
    failure = error.what();
  }
  if (connection) {
    utils::logged_suppress(detail::repo_worker_log(), "closing the restart request's connection", [&connection] { connection->close(); });
  }
  if (cancelled) throw runtime::CancelledError();
  if (failed) {
    detail::repo_worker_log().logf(logging::LogLevel::warning, "Worker restart request failed: %s", failure);
    outcome = {false, "Config saved but worker restart could not be requested (" + failure +
                          "); restart the worker (or daemon) to apply it."};
  }
  co_return outcome;
}

asio::awaitable<std::pair<bool, std::string>> RepoWorker::request_daemon_respawn() {
  if (!options_.end_daemon) {
    co_return std::pair<bool, std::string>{
        false,
        "Config saved but the daemon could not be stopped: this worker runs outside a daemon. Restart the daemon "
        "manually to apply this change."};
  }
  // The daemon ends itself, in order, once this call's answer is out: nothing signals a
  // process id read from a file, which may name another process by now.
  run_after_answer(options_.end_daemon);
  co_return std::pair<bool, std::string>{
      true,
      "Daemon stopped to reload config; it auto-restarts on the next tool call with the new config. RISKY: in-flight "
      "operations on other repos are interrupted."};
}

}  // namespace vantel_zorvane::worker
