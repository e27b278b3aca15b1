#include "vantel_zorvane/worker/tool_pipeline.h"

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/retry_later.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/statement_limit.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/answer_fitting.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/frames.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/utils/timing.h"

namespace vantel_zorvane::worker {

namespace {

const logging::Logger& pipeline_log() {
  static const logging::Logger logger("vantel_zorvane.worker.tool_pipeline");
  return logger;
}

// The most bytes of an answer's text: the MCP result carries that text as one JSON string,
// where escaping may double it, inside an envelope of a few fields.
constexpr std::size_t ANSWER_MOST_BYTES = (transport::MAX_MESSAGE_SIZE - 64 * 1024) / 2;

Json error_answer(std::string message) {
  Json answer = Json::object();
  answer["error"] = std::move(message);
  return answer;
}

// The answer with `block` under `key` at its top, the answer's own keys after it.
Json topped_with(Json answer, std::string_view key, Json block) {
  Json topped = Json::object();
  topped[std::string(key)] = std::move(block);
  for (auto& [name, value] : answer.items()) {
    if (name != key) topped[name] = std::move(value);
  }
  return topped;
}

std::int64_t block_tokens(std::string_view key, const Json& block) {
  Json alone = Json::object();
  alone[std::string(key)] = block;
  // One token more for the rounding of the joined text.
  return tool_handlers::estimate_tokens(tool_handlers::tool_result_text(alone)) + 1;
}

// The answer of a call whose reads of the index ran past the limit.
std::string took_too_long(const std::string& tool, std::chrono::milliseconds limit) {
  return fmt::format(
      "The {} tool took longer than {} s reading the index and was stopped, so that it holds no reader of the index. "
      "Ask with a narrower scope (a path, a lower limit), or again in a while: just after the worker starts, the "
      "index is still being read into memory.",
      tool, std::max<long long>(1, std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

bool is_cancelled(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const runtime::CancelledError&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// A call that identical ones may wait for: its answer once it has one (`shareable` when it
// was not temporary), `done` once it has ended in any way.
struct ToolCallPipeline::Running {
  runtime::Event done;
  std::optional<Json> answer;
  bool shareable = false;
};

asio::awaitable<ToolCallResult> ToolCallPipeline::run(ToolCall call, ResponseShape shape) {
  Json finished;
  std::optional<tools::NormalizedArguments> admitted;
  try {
    admitted = tools::normalize_arguments(call.tool, call.params, registry_);
  } catch (const tools::UnknownToolError&) {
    finished = tool_handlers::finish_answer(error_answer(registry_.unknown_tool_error(call.tool)), call.tool);
  } catch (const tools::ArgumentError& error) {
    finished = tool_handlers::finish_answer(error_answer(error.what()), call.tool);
  }
  if (admitted) {
    const Key key{call.client_id, call.tool, admitted->arguments.dump(-1, ' ', false, Json::error_handler_t::replace)};
    std::optional<Json> shared;
    if (auto found = running_.find(key); found != running_.end()) {
      const auto first = found->second;
      co_await first->done.wait();
      if (first->shareable && first->answer) shared = *first->answer;
    }
    if (shared) {
      finished = std::move(*shared);
    } else {
      auto running = std::make_shared<Running>();
      // A waiter that found the first temporary runs its own call, which later identical
      // calls may share in turn.
      if (!running_.contains(key)) running_.emplace(key, running);
      std::exception_ptr failure;
      try {
        finished = co_await answer(call, *admitted, running);
        running->answer = finished;
      } catch (...) {
        failure = std::current_exception();
      }
      if (auto mine = running_.find(key); mine != running_.end() && mine->second == running) running_.erase(mine);
      running->done.set();
      if (failure) std::rethrow_exception(failure);
    }
  }
  finished = tool_handlers::fitted_answer(std::move(finished), ANSWER_MOST_BYTES);
  if (shape == CLI_SHAPE) co_return ToolCallResult{std::move(finished)};
  const bool failed = finished.is_object() && finished.contains("error");
  co_return ToolCallResult{transport::tool_result(tool_handlers::tool_result_text(finished), failed)};
}

asio::awaitable<Json> ToolCallPipeline::answer(const ToolCall& call, const tools::NormalizedArguments& admitted,
                                               std::shared_ptr<Running> running) {
  const Json& arguments = admitted.arguments;
  const std::optional<ToolHandler> dispatcher = methods_.tool_handler(call.tool);
  if (!dispatcher) co_return tool_handlers::finish_answer(error_answer(registry_.unknown_tool_error(call.tool)), call.tool);
  const std::optional<std::string> action = tools::effective_action(call.tool, arguments, registry_);

  auto marks = std::make_shared<ToolCallMarks>();
  std::optional<ToolCallMarksScope> marking(std::in_place, marks);
  std::optional<storage::StatementLimitScope> limited(std::in_place, statement_limit_);
  const double started = transport::monotonic_s();
  std::exception_ptr failure;
  Json raw;
  try {
    const ToolHandler handler = *dispatcher;
    std::function<asio::awaitable<Json>()> body = [handler, arguments]() { return handler(arguments); };
    raw = co_await methods_.run_serving_a_tool_call(body);
  } catch (const runtime::CancelledError&) {
    failure = std::current_exception();
  } catch (const runtime::TryAgainLaterError&) {
    failure = std::current_exception();
  } catch (const storage::DatabaseError& error) {
    pipeline_log().log(logging::LogLevel::error, fmt::format("The {} tool failed: {}", call.tool, error.what()),
                       std::string(error.what()));
    // A damaged file has already started its repair (the damage hook heard the statement).
    raw = storage::is_damage_code(error.code())
              ? error_answer("The " + call.tool + " tool cannot read the index now: it is damaged (" + error.what() +
                             "). The worker rebuilds it; ask again when status(action=\"check\") says ready.")
              : error_answer("The " + call.tool + " tool failed: " + error.what());
  } catch (const std::exception& error) {
    // A tool's own failure is its answer, never a protocol error.
    pipeline_log().log(logging::LogLevel::error, fmt::format("The {} tool failed: {}", call.tool, error.what()),
                       std::string(error.what()));
    raw = error_answer("The " + call.tool + " tool failed: " + error.what());
  }
  const bool too_long = limited->reached();
  // A call ended before its answer (its client gone): what it still reads on a lane ends too.
  if (failure && is_cancelled(failure)) limited->cut();
  limited.reset();
  marking.reset();
  // A read the limit ended fails the call in whatever way its tool reports it.
  if (too_long && (!failure || !is_cancelled(failure))) {
    failure = nullptr;
    raw = error_answer(took_too_long(call.tool, statement_limit_));
  }
  const double elapsed_ms = (transport::monotonic_s() - started) * 1000.0;
  const bool ok = !failure && !(raw.is_object() && raw.contains("error"));
  utils::get_timing_collector().record(call.tool, elapsed_ms, ok);
  if (failure) std::rethrow_exception(failure);
  running->shareable = !marks->temporary;
  if (raw.is_object()) {
    for (const auto& note : admitted.notes) raw[std::string(ARGUMENT_NOTES_KEY)].push_back(note);
  }
  Json finished = tool_handlers::finish_answer(raw, call.tool, action, arguments, host_.index_freshness());
  // While the first index is built, every answer that reads the index says so at its top,
  // and is not shared with identical calls; status says it in its own words, and the
  // settings do not read the index.
  if (call.tool != "status" && call.tool != "config" && finished.is_object()) {
    if (Json building = host_.index_building(); !building.is_null()) {
      running->shareable = false;
      finished = topped_with(std::move(finished), INDEX_BUILDING_KEY, std::move(building));
      tool_handlers::settle_tokens_used(finished);
    }
  }
  // An answer read from the index as it stood before a large change says so above all,
  // and is not shared: an identical call after the change reads the new index.
  if (marks->before_change && finished.is_object()) {
    running->shareable = false;
    finished = topped_with(std::move(finished), INDEX_CHANGING_KEY, index_changing_block());
    tool_handlers::settle_tokens_used(finished);
  }
  co_return finished;
}

std::int64_t index_building_tokens(const Json& building) { return block_tokens(INDEX_BUILDING_KEY, building); }

Json index_changing_block() {
  Json block = Json::object();
  block["status"] = "indexing";
  block["as_of"] = "before_change";
  block["note"] =
      "The index is taking in a large change of the work tree (a branch switch, or a checkout or pull of many "
      "files): this answer reads the index as it stood before that change, so it may show what the work tree no "
      "longer holds and miss what it holds now. Ask again when status(action=\"check\") says ready.";
  return block;
}

std::int64_t index_changing_tokens() {
  static const std::int64_t tokens = block_tokens(INDEX_CHANGING_KEY, index_changing_block());
  return tokens;
}

void ToolCallPipeline::forget_client(std::int64_t client_id) {
  std::erase_if(running_, [client_id](const auto& entry) { return std::get<0>(entry.first) == client_id; });
}

}  // namespace vantel_zorvane::worker
