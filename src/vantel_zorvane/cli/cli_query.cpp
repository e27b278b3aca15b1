// `vantel-zorvane query TOOL [ACTION] [JSON-ARGUMENTS] [--OPTION VALUE ...] [--repo PATH]`: one
// tool call through the gateway's link (the daemon started on demand), answered in the
// command-line shape; `--help` and `--schema` describe the options without a call.
#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "vantel_zorvane/cli/cli.h"
#include "vantel_zorvane/cli/query_options.h"
#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/gateway/gateway.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/setup/tool_docs_registry.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/utils/git_root.h"
#include "vantel_zorvane/utils/json_depth.h"

namespace vantel_zorvane::cli {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// What one call through the link ended with: the response, or a failure text.
struct Outcome {
  // Set whenever the worker answered, even if that answer is a JSON-RPC error; the failure text
  // matters only while this is empty.
  std::optional<Json> response;
  std::string failure;
};

// Both pointers are borrowed across suspensions, so the caller must keep the link and the request
// alive until the coroutine has finished; run_query holds them on its stack while the loop runs.
asio::awaitable<Outcome> call_worker(gateway::WorkerLink* link, const Json* request, bool repeatable) {
  Outcome outcome;
  // At most two rounds: a repeatable call lost on attempt 1 goes round again, and a second loss
  // falls through to the failure text. A call that is not repeatable stops at its first loss,
  // since sending it again could apply it twice.
  for (int attempt = 1;; ++attempt) {
    try {
      outcome.response = co_await link->request(*request, gateway::TOOL_TIMEOUT_S);
      break;
    } catch (const gateway::LinkLostError& error) {
      // Like the gateway: a lost call that only reads is sent once more.
      if (repeatable && attempt == 1) continue;
      outcome.failure = fmt::format("the connection to the worker was lost ({}); the call may or may not have completed", error.what());
    } catch (const gateway::LinkError& error) {
      outcome.failure = error.what();
    }
    // Reached only after a handler has stored a failure; a successful request has already left the
    // loop.
    break;
  }
  // Closing waits until after the loop because co_await is not allowed inside a catch handler;
  // success and link failure both pass here.
  co_await link->aclose();
  co_return outcome;
}

}  // namespace

// Words, arguments and repository are all checked before the log is started or the link is made,
// so a refused command line contacts no worker. Exit codes: 2 for words, arguments or a repository
// it refuses, 3 for a busy server, 1 for other failures, 0 for help, schemas or a good answer.
int run_query(const std::vector<std::string>& words) {
  const tools::ToolRegistry& registry = tools::TOOLS();
  QueryWords read;
  try {
    read = read_query_words(words, registry);
  } catch (const UnknownQueryToolError& error) {
    fmt::print(stderr, "{}\n", error.what());
    return 2;
  } catch (const QueryWordsError& error) {
    fmt::print(stderr, "vantel-zorvane query: {}\n", error.what());
    return 2;
  }
  // Help and schema come before the check for a missing tool, because without a tool they describe
  // the whole set.
  if (read.ask == QueryAsk::help) {
    fmt::print("{}", read.tool.empty() ? query_help(registry) : tool_help(registry.at(read.tool), registry));
    return 0;
  }
  if (read.ask == QueryAsk::schema) {
    const Json schema = read.tool.empty() ? query_schemas(registry) : setup::get_cli_schema(read.tool, registry);
    fmt::print("{}\n", schema.dump(2));
    return 0;
  }
  if (read.tool.empty()) {
    fmt::print(stderr, "vantel-zorvane query: name a tool, as in: vantel-zorvane query status; "
                       "`vantel-zorvane query --help` lists them\n");
    return 2;
  }
  const std::string& tool = read.tool;
  const std::string& repo = read.repo;
  Json arguments = Json::object();
  if (read.json_text) {
    const std::string& arguments_text = *read.json_text;
    // Depth is measured on the raw text, before a nested value is built from it.
    if (utils::json_too_deep(arguments_text)) {
      fmt::print(stderr, "vantel-zorvane query: the arguments are nested deeper than {} levels\n", utils::MAX_JSON_DEPTH);
      return 2;
    }
    try {
      arguments = Json::parse(arguments_text);
    } catch (const Json::parse_error& error) {
      fmt::print(stderr, "vantel-zorvane query: the arguments are not JSON: {}\n", error.what());
      return 2;
    }
    // Valid JSON can also be an array or a number, such as [1], but the merge below assigns by
    // name and needs an object.
    if (!arguments.is_object()) {
      fmt::print(stderr, "vantel-zorvane query: the arguments must be one JSON object, such as '{{\"action\": \"check\"}}'\n");
      return 2;
    }
  }
  // The options win over the same names in the JSON object.
  for (const auto& [name, value] : read.options.items()) arguments[name] = value;
  // Arguments given as JSON alone skip this check and go to the worker as written. Once an option
  // is given too, the merged object is checked, so a required name may come from either source.
  if (!read.json_text || read.options_given) {
    const std::vector<std::string> missing = missing_options(registry.at(tool), arguments);
    if (!missing.empty()) {
      std::string names;
      for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
      fmt::print(stderr, "vantel-zorvane query {}: {} {} required; `vantel-zorvane query {} --help` lists the options\n",
                 tool, names, missing.size() == 1 ? "is" : "are", setup::snake_to_kebab(tool));
      return 2;
    }
  }
  std::optional<fs::path> repository;
  if (!repo.empty()) {
    repository = utils::find_git_root(fs::absolute(repo).lexically_normal());
  } else {
    repository = utils::find_git_root();
  }
  // The folder may lie anywhere inside a repository, as its root is searched for; with none found
  // the call ends here.
  if (!repository) {
    fmt::print(stderr, "vantel-zorvane query: {} is not inside a git repository; pass --repo with one\n",
               repo.empty() ? fs::current_path().string() : repo);
    return 2;
  }
  start_process_log("query");
  std::optional<std::string> action;
  // An action that is not a string leaves this empty for the retry decision, yet is still sent
  // unchanged in the arguments.
  if (const auto given = arguments.find(std::string(tools::ACTION_PARAM)); given != arguments.end() && given->is_string()) {
    action = given->get<std::string>();
  }
  const bool repeatable = tools::is_retryable(tool, action, registry);
  // The tool name is itself the JSON-RPC method. A fixed id is enough, since the link carries this
  // one request, and a retry sends the same object.
  const Json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", tool}, {"params", arguments}};
  Outcome outcome;
  {
    // The link and the loop live only in this block; the outcome is declared outside it so that it
    // survives them.
    runtime::EventLoop loop;
    gateway::WorkerLink link(*repository);
    outcome = runtime::run_until_complete(loop, call_worker(&link, &request, repeatable), "query");
  }
  logging::flush_logging();
  if (!outcome.response) {
    fmt::print(stderr, "vantel-zorvane query: could not reach a worker for {}: {}\n", repository->string(), outcome.failure);
    return 1;
  }
  const Json& response = *outcome.response;
  // The error is looked for before the result, so a response holding both counts as failed.
  if (const auto error = response.find("error"); error != response.end()) {
    const int code = error->is_object() ? error->value("code", 0) : 0;
    // Without a message string the whole error is shown as JSON: {"code": 5} prints as Error 5:
    // {"code":5}, and a bare string "boom" prints with code 0 and its quotes.
    const std::string message = error->is_object() && error->contains("message") && (*error)["message"].is_string()
                                    ? (*error)["message"].get<std::string>()
                                    : error->dump();
    // Its own exit code lets a script tell a busy server, where trying later may help, from other
    // failures.
    if (code == transport::SERVER_BUSY) {
      fmt::print(stderr, "SERVER_BUSY: {}\n", message);
      return 3;
    }
    fmt::print(stderr, "Error {}: {}\n", code, message);
    return 1;
  }
  const auto result = response.find("result");
  if (result == response.end()) {
    fmt::print(stderr, "vantel-zorvane query: the worker's answer holds no result\n");
    return 1;
  }
  fmt::print("{}\n", tool_handlers::tool_result_text(*result));
  std::fflush(stdout);
  // An answer that reports an error is a failed call for scripts.
  return result->is_object() && result->contains("error") ? 1 : 0;
}

}  // namespace vantel_zorvane::cli
