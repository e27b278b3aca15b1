// The tool-call pipeline of a worker: every tool call, from the MCP "tools/call" or the
// command line's tool-named request, passes admission, its tool's dispatcher, the last step
// of every answer and the shape its client asked for.
//
// One call: the arguments are admitted (a refusal becomes an answer with "error"), the
// worker's dispatcher of the tool runs inside the scope of a served tool call and is timed
// into the process's timing collector, the answer is finished with the index's freshness
// block, and it goes back as an MCP tool result or as the answer itself.
//
// De-duplication: while a call runs, an identical call of the same client (same tool, same
// admitted arguments) does not run again; it waits for the first and gets the same answer.
// An answer marked temporary (`mark_answer_temporary`, while the embedding model loads) is
// not shared: each waiter then runs its own call. Nothing is kept once a call has ended, so
// this is never a cache, and a client that has gone is forgotten at once. Loop thread.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/worker/mcp_methods.h"
#include "vantel_zorvane/worker/tool_calls.h"
#include "vantel_zorvane/worker/worker_host.h"

namespace vantel_zorvane::worker {

using Json = nlohmann::ordered_json;

// The key under which an answer lists the notes of its admission (a synonym read, a blank
// value left out).
inline constexpr std::string_view ARGUMENT_NOTES_KEY = "argument_notes";
// The key at the top of every answer while the first index of the repository is built.
inline constexpr std::string_view INDEX_BUILDING_KEY = "index_building";

// The key at the top of every answer read from the index as it stood before the running
// pass began to change much of it (a branch switch, a checkout of many files).
inline constexpr std::string_view INDEX_CHANGING_KEY = "index_changing";

// The tokens the index-building block adds to an answer at most, so a token budget can
// leave room for it.
std::int64_t index_building_tokens(const Json& building);
// The block under INDEX_CHANGING_KEY, and the tokens it adds to an answer at most.
Json index_changing_block();
std::int64_t index_changing_tokens();

class ToolCallPipeline : public ToolCalls {
 public:
  // `methods` finds a tool's dispatcher and holds the scope it runs in; `host` gives the
  // index's freshness block; `registry` declares the tools (the served ones by default).
  ToolCallPipeline(McpMethods& methods, WorkerHost& host, const tools::ToolRegistry& registry = tools::TOOLS())
      : methods_(methods), host_(host), registry_(registry) {}

  asio::awaitable<ToolCallResult> run(ToolCall call, ResponseShape shape) override;
  void forget_client(std::int64_t client_id) override;

  // Calls running now that later identical calls may share.
  std::size_t running_calls() const { return running_.size(); }

  // The time a call's reads of the index may take in all: past it, its statement ends and
  // the call answers that it took too long, its reader free again.
  static constexpr std::chrono::seconds STATEMENT_LIMIT{20};
  void set_statement_limit(std::chrono::milliseconds limit) { statement_limit_ = limit; }

 private:
  struct Running;
  using Key = std::tuple<std::int64_t, std::string, std::string>;

  // The finished answer of an admitted call, before its shape.
  asio::awaitable<Json> answer(const ToolCall& call, const tools::NormalizedArguments& admitted,
                               std::shared_ptr<Running> running);

  McpMethods& methods_;
  WorkerHost& host_;
  const tools::ToolRegistry& registry_;
  std::map<Key, std::shared_ptr<Running>> running_;
  std::chrono::milliseconds statement_limit_ = STATEMENT_LIMIT;
};

}  // namespace vantel_zorvane::worker
