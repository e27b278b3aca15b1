// What a repository's worker offers the parts that serve its socket (the client
// connections, the MCP methods, the resources and the status answer): exactly the settings,
// collections and services those parts read, and nothing of how the worker holds them.
//
// The worker implements it; the parts hold a reference to it and are called on the event
// loop thread, which is the thread every member below is called on unless it says otherwise.
#pragma once

#include <asio.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/inflight.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/worker/tool_calls.h"

namespace vantel_zorvane::transport {
class FramedProtocol;
}

namespace vantel_zorvane::worker {

using Json = nlohmann::ordered_json;

// The coroutine that answers one tool: given the call's arguments, it gives the answer.
using ToolHandler = std::function<asio::awaitable<Json>(Json params)>;

// The timing of a worker's connections, in seconds; read again at each use.
struct ConnectionSettings {
  double keepalive_interval_s = 10.0;  // between two pings to a client
  double keepalive_timeout_s = 60.0;   // the longest wait for a client's next message
  double request_check_s = 10.0;       // between two looks of the slow-request watch
  double slow_request_warn_s = 30.0;   // how long a request runs before it is reported
};

// The connected clients, in the order they connected; `lock` guards `protocols`.
struct ConnectedClients {
  std::vector<transport::FramedProtocol*> protocols;
  runtime::Lock lock;
};

// The tool calls whose handlers run now; `lock` guards `count`.
struct ActiveRequests {
  int count = 0;
  runtime::Lock lock;
};

// The figures of the thread budget a worker's pools add up to.
struct PoolSizes {
  int pass_threads = 0;         // the pass lane
  int maintenance_threads = 0;  // the housekeeping lane
  int unpooled_threads = 0;     // the worker's threads outside any pool
  std::optional<Json> wiki_concurrency;  // the wiki setting `concurrency`, none without wiki settings
  std::optional<Json> parse_threads;     // the indexer's, none without an indexer
  bool resolver_enabled = false;         // the decision model resolves edges
  Json max_parallel_calls = nullptr;     // the decision client's, when it has one
};

class WorkerHost {
 public:
  virtual ~WorkerHost() = default;

  virtual const std::filesystem::path& repo_root() const = 0;
  virtual std::string socket_path() const = 0;
  virtual std::optional<std::string> started_at() const = 0;
  // When the worker last served a tool call, as the worker keeps it.
  virtual Json last_activity() const = 0;
  // Counts this moment as activity of the worker.
  virtual void update_activity() = 0;
  // Counts this moment as a use of the worker: a request of a client begins or ends.
  virtual void note_request() {}

  virtual ConnectionSettings connection_settings() const = 0;
  virtual ConnectedClients& clients() = 0;
  virtual ActiveRequests& active_requests() = 0;
  virtual runtime::InflightRegistry& inflight() = 0;
  // The tool lane, and the lane of the worker's other blocking steps (file reads).
  virtual runtime::Offloader& offloader() = 0;
  virtual runtime::Offloader& blocking_lane() = 0;
  virtual ToolCalls& tool_calls() = 0;

  // The worker's dispatcher of a registered tool, or none for a name it has none for.
  virtual std::optional<ToolHandler> tool_dispatcher(std::string_view tool) = 0;
  // The freshness block of the index for a finished answer: what is not current about it,
  // null while it is current.
  virtual Json index_freshness() = 0;
  // While the first index of the repository is being built: the note every answer that reads
  // the index carries at its top (how far the pass is, that the answer may be
  // incomplete); null otherwise.
  virtual Json index_building() { return nullptr; }
  // The wiki tool run in the worker, and the writing of the index report (REPORT.md).
  virtual asio::awaitable<Json> handle_wiki(Json params) = 0;
  virtual asio::awaitable<Json> handle_generate_report() = 0;

  // For the status answer: the pass scheduler's status, the embedding model's state (none
  // without an engine), the thread budget, and the census of the worker's threads measured
  // against it (blocking: run on the tool lane; any thread).
  virtual Json passes_status() = 0;
  virtual std::optional<Json> embedding_status() = 0;
  virtual Json thread_budget() = 0;
  virtual Json thread_census_report(const Json& budget) = 0;
  virtual PoolSizes pool_sizes() = 0;
};

}  // namespace vantel_zorvane::worker
