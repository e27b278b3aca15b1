// A tool call as the worker's connections hand it to the tool-call pipeline, the two shapes
// of its answer, and what the connections require of the pipeline.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::worker {

using Json = nlohmann::ordered_json;

// One call of a tool: the client it is for, the tool's name and its arguments as sent.
struct ToolCall {
  std::int64_t client_id = 0;
  std::string tool;
  Json params = Json::object();
  bool operator==(const ToolCall&) const = default;
};

// How the answer goes back: the MCP tool result of "tools/call", or the answer itself for
// the command line, which asks by the tool's own name.
enum class ResponseShape { cli, mcp };
inline std::string_view to_string(ResponseShape shape) { return shape == ResponseShape::cli ? "cli" : "mcp"; }
inline constexpr ResponseShape CLI_SHAPE = ResponseShape::cli;
inline constexpr ResponseShape MCP_SHAPE = ResponseShape::mcp;

// What a run gives: the answer to send.
struct ToolCallResult {
  Json response;
  bool operator==(const ToolCallResult&) const = default;
};

// Marks the answer of the tool call being served as one that holds only for now (the
// embedding model still loads), so that no repeat of the call shares it. In the task of the
// request or on a lane thread of its calls; outside a tool call it does nothing.
void mark_answer_temporary();

// Marks the answer of the tool call being served as read from the index as it stood before
// the running pass began to change much of it (IndexBeforeChange). Where
// mark_answer_temporary may be called.
void mark_answer_before_change();

// What is learnt of one tool call while its handler runs. Any thread.
struct ToolCallMarks {
  std::atomic<bool> temporary{false};
  std::atomic<bool> before_change{false};
};

// Makes `marks` the current call's for the scope (in the task that runs the call; its lane
// calls carry them), restoring the previous ones at its end.
class ToolCallMarksScope {
 public:
  explicit ToolCallMarksScope(std::shared_ptr<ToolCallMarks> marks);
  ~ToolCallMarksScope();
  ToolCallMarksScope(const ToolCallMarksScope&) = delete;
  ToolCallMarksScope& operator=(const ToolCallMarksScope&) = delete;

 private:
  logging::ContextVar<std::shared_ptr<ToolCallMarks>>::Token token_;
};

// Steps that must wait until the answer of the request being served has been written to its
// client (ending the daemon that serves it, say). The connections open a scope per request
// and run its steps, in order, once the answer is written or could not be; outside such a
// scope a step is posted to run on a later turn of the loop. Loop thread.
struct AfterAnswerSteps {
  std::vector<std::function<void()>> steps;
};
extern logging::ContextVar<std::shared_ptr<AfterAnswerSteps>> after_answer_steps;
void run_after_answer(std::function<void()> step);
// Runs and clears the steps; a step's failure is logged and the others still run.
void run_answer_steps(AfterAnswerSteps& steps);

// The pipeline as the connections use it. Loop thread.
class ToolCalls {
 public:
  virtual ~ToolCalls() = default;
  // Runs one call to its answer in `shape`. A call turned away for now raises
  // TryAgainLaterError; cancellation passes through.
  virtual asio::awaitable<ToolCallResult> run(ToolCall call, ResponseShape shape) = 0;
  // Drops what the pipeline keeps for a client that has gone.
  virtual void forget_client(std::int64_t client_id) = 0;
};

}  // namespace vantel_zorvane::worker
