// A small worker of the tests' own over a real socket: a host that serves the connection
// parts (client connections and MCP methods), a socket server bound to them, and a client
// that speaks the framed protocol to it.
#pragma once

#include <filesystem>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <stdexcept>
#include <string>
#include <vector>

#include "captured_log.h"
#include "socket_dir.h"
#include "temp_dir.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/transport/framed_protocol.h"
#include "vantel_zorvane/transport/json_rpc.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/transport/local_socket.h"
#include "vantel_zorvane/worker/client_connections.h"
#include "vantel_zorvane/worker/tool_calls.h"
#include "vantel_zorvane/worker/tool_directory.h"
#include "vantel_zorvane/worker/worker_host.h"

namespace vantel_zorvane::test_support {

using Json = nlohmann::ordered_json;

// The tools of the tests: "lookup" (action "find" by default, "scan" slow by nature).
class TestTools : public worker::ToolDirectory {
 public:
  bool is_registered(std::string_view tool) const override {
    if (tool == "explode-lookup") throw std::runtime_error("the registry cannot be read");
    return tool == "lookup";
  }
  Json effective_action(std::string_view tool, const Json& arguments) const override {
    if (tool != "lookup") return nullptr;
    const auto action = arguments.find("action");
    return action != arguments.end() ? *action : Json("find");
  }
  bool is_slow_call(std::string_view tool, const Json& action) const override {
    if (action == Json("explode")) throw std::runtime_error("cannot tell whether the call is slow");
    return tool == "lookup" && action == Json("scan");
  }
  Json tools_list() const override {
    return Json::array({Json{{"name", "lookup"}, {"description", "Finds things."}, {"inputSchema", {{"type", "object"}}}}});
  }
  std::string instructions_text(const std::optional<std::string>& notice) const override {
    return "Ask lookup." + (notice ? "\n\n" + *notice : std::string());
  }
  std::string package_version() const override { return "9.9.9"; }
};

// Records what the connections hand the pipeline; runs a tool through the host's dispatcher.
class TestToolCalls : public worker::ToolCalls {
 public:
  explicit TestToolCalls(worker::WorkerHost& host) : host_(host) {}
  asio::awaitable<worker::ToolCallResult> run(worker::ToolCall call, worker::ResponseShape shape) override {
    auto dispatcher = host_.tool_dispatcher(call.tool);
    if (!dispatcher) co_return worker::ToolCallResult{Json{{"error", "Unknown tool: " + call.tool}}};
    const Json answer = co_await (*dispatcher)(call.params);
    shapes.push_back(shape);
    co_return worker::ToolCallResult{answer};
  }
  void forget_client(std::int64_t client_id) override {
    forgotten.push_back(client_id);
    if (fail_forget) throw std::runtime_error("the cache is broken");
  }
  std::vector<std::int64_t> forgotten;
  std::vector<worker::ResponseShape> shapes;
  bool fail_forget = false;

 private:
  worker::WorkerHost& host_;
};

class TestHost : public worker::WorkerHost {
 public:
  explicit TestHost(std::filesystem::path root) : root_(std::move(root)), tool_calls_(*this), calls_(&tool_calls_) {}

  const std::filesystem::path& repo_root() const override { return root_; }
  std::string socket_path() const override { return (root_ / "w.sock").string(); }
  std::optional<std::string> started_at() const override { return "2026-01-02T03:04:05"; }
  Json last_activity() const override { return activity_count; }
  void update_activity() override { ++activity_count; }
  worker::ConnectionSettings connection_settings() const override { return settings; }
  worker::ConnectedClients& clients() override { return clients_; }
  worker::ActiveRequests& active_requests() override { return active_; }
  runtime::InflightRegistry& inflight() override { return inflight_; }
  runtime::Offloader& offloader() override { return tool_lane_; }
  runtime::Offloader& blocking_lane() override { return blocking_lane_; }
  worker::ToolCalls& tool_calls() override { return *calls_; }
  // Serves tool calls through `calls` (a real pipeline) instead of the recording one.
  void use_tool_calls(worker::ToolCalls& calls) { calls_ = &calls; }
  std::optional<worker::ToolHandler> tool_dispatcher(std::string_view tool) override {
    if (tool == "lookup") return worker::ToolHandler([this](Json params) { return lookup(std::move(params)); });
    if (tool == "search") return worker::ToolHandler([this](Json params) { return search(std::move(params)); });
    return std::nullopt;
  }
  Json index_freshness() override { return freshness; }
  asio::awaitable<Json> handle_wiki(Json params) override {
    ++wiki_calls;
    running_wiki = std::max(running_wiki, ++in_wiki);
    struct Leave {
      int& count;
      ~Leave() { --count; }
    } leave{in_wiki};
    if (hold_wiki) co_await release.wait();
    if (params["action"] == "read") co_return wiki_read;
    co_return wiki_list;
  }
  asio::awaitable<Json> handle_generate_report() override {
    ++reports_written;
    if (write_report) {
      std::filesystem::create_directories(root_ / "memory" / "codebase-index");
      std::ofstream(root_ / "memory" / "codebase-index" / "REPORT.md") << "# Index report\n";
    }
    co_return Json::object();
  }
  Json passes_status() override {
    if (fail_status) throw std::runtime_error("secret detail of the pass scheduler");
    return Json{{"state", "idle"}};
  }
  std::optional<Json> embedding_status() override { return std::nullopt; }
  Json thread_budget() override { return Json{{"threads", 40}}; }
  Json thread_census_report(const Json& budget) override { return Json{{"budget", budget}, {"live", 12}}; }
  worker::PoolSizes pool_sizes() override { return worker::PoolSizes{2, 1, 3}; }

  asio::awaitable<Json> lookup(Json params) {
    if (params.contains("turn_away")) throw runtime::LaneBusyError(16);
    co_return Json{{"found", true}, {"params", params}};
  }
  // The search tool of the tests: its query says what it does ("hold" until released,
  // "turn away", "fail", "loading" marks its answer temporary, "endless" reads a real
  // index on the tool lane until something ends the read); it answers its own run.
  asio::awaitable<Json> search(Json params) {
    const int run = ++search_runs;
    const std::string query = params.value("query", "");
    if (query == "endless") {
      if (!reads_) reads_ = std::make_unique<storage::Database>(root_ / "reads.db");
      auto read = [this] {
        endless_reads_started.fetch_add(1);
        struct Ended {
          std::atomic<int>& count;
          ~Ended() { count.fetch_add(1); }
        } ended{endless_reads_ended};
        return reads_->fetchall(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n LIMIT 4000000000) SELECT count(*) FROM n");
      };
      co_await tool_lane_.run(read);
    }
    if (query == "turn away") throw runtime::LaneBusyError(16);
    if (query == "fail") throw std::runtime_error("the index is unreadable");
    if (query == "loading" || query == "hold loading") worker::mark_answer_temporary();
    if (query.rfind("hold", 0) == 0) co_await release.wait();
    co_return Json{{"run", run}, {"query", query}, {"arguments", params}, {"note", nullptr}};
  }
  int search_runs = 0;
  std::atomic<int> endless_reads_started{0};
  std::atomic<int> endless_reads_ended{0};

  worker::ConnectionSettings settings{100.0, 100.0, 100.0, 100.0};
  int activity_count = 0;
  bool hold_wiki = false;
  runtime::Event release;
  int wiki_calls = 0, in_wiki = 0, running_wiki = 0;
  Json wiki_list = Json{{"pages", Json::array()}};
  Json wiki_read = Json::object();
  bool write_report = true;
  int reports_written = 0;
  bool fail_status = false;
  Json freshness = nullptr;
  TestToolCalls& test_tool_calls() { return tool_calls_; }

 private:
  std::filesystem::path root_;
  worker::ConnectedClients clients_;
  worker::ActiveRequests active_;
  runtime::InflightRegistry inflight_;
  // Before the lane, whose threads may read it until they are joined.
  std::unique_ptr<storage::Database> reads_;
  runtime::Offloader tool_lane_{2};
  runtime::Offloader blocking_lane_{1, runtime::OffloaderOptions{"zorvane-block", 0, runtime::DEFAULT_SLOW_WAITING}};
  TestToolCalls tool_calls_;
  worker::ToolCalls* calls_;
};

// The worker's socket: host, connections and a server serving them, all on the running loop.
class TestWorker {
 public:
  // `dir` is the repository root; the socket lives in a short directory of its own.
  // `directory` declares the tools (the tests' own by default).
  explicit TestWorker(const std::filesystem::path& dir, const worker::ToolDirectory* directory = nullptr)
      : host(dir),
        connections(host, directory ? *directory : tools),
        server(*runtime::EventLoop::current(), sockets.path() / "w.sock") {
    server.listen();
    transport::LocalSocketServer::Handler handler = [this](transport::LocalSocket socket) {
      return connections.handle_client(std::move(socket));
    };
    serving = runtime::spawn(server.serve(handler), "serve");
  }
  // Cancels the server (every connection runs its clean-up) and waits for it.
  asio::awaitable<void> stop() {
    serving.cancel();
    while (!serving.done()) {
      try {
        co_await serving.wait();
      } catch (...) {
      }
    }
  }
  std::filesystem::path socket() const { return server.path(); }

  test_support::SocketDir sockets;
  TestTools tools;
  TestHost host;
  worker::ClientConnections connections;
  transport::LocalSocketServer server;
  runtime::Task<void> serving;
};

// A client of the test worker.
class TestClient {
 public:
  static asio::awaitable<std::unique_ptr<TestClient>> connect(std::filesystem::path path) {
    auto socket = co_await transport::connect_local_socket(path, 5.0);
    co_return std::make_unique<TestClient>(std::move(socket));
  }
  explicit TestClient(transport::LocalSocket socket) : protocol(std::move(socket)) {}

  // Plain functions around one coroutine that owns the message: what a test passes them
  // (literals included) is converted before any coroutine frame sees it.
  asio::awaitable<void> send(const Json& message) { return write_owned(this, message); }
  asio::awaitable<void> request(const Json& id, std::string_view method, const Json& params = Json::object()) {
    return send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", std::string(method)}, {"params", params}});
  }
  asio::awaitable<void> notify(std::string_view method, const Json& params = Json::object()) {
    return send(Json{{"jsonrpc", "2.0"}, {"method", std::string(method)}, {"params", params}});
  }
  static asio::awaitable<void> write_owned(TestClient* client, Json message) { co_await client->protocol.write(message); }
  // The next message that is no ping (pings are answered), or none at the end of the stream.
  asio::awaitable<std::optional<Json>> next(double timeout_s = 10.0) {
    for (;;) {
      auto message = co_await protocol.receive(timeout_s);
      if (message && transport::is_ping_message(*message)) {
        ++pings;
        if (answer_pings) {
          const Json pong = transport::create_pong_message(transport::get_ping_id(*message), transport::get_ping_timestamp(*message));
          co_await protocol.write(pong);
        }
        continue;
      }
      co_return message;
    }
  }
  // The reason of the goodbye that comes next, or what came instead.
  asio::awaitable<std::string> goodbye_reason(double timeout_s = 5.0) {
    auto message = co_await next(timeout_s);
    if (!message) co_return "<the stream ended>";
    if (!transport::is_goodbye_message(*message)) co_return "<not a goodbye: " + message->dump() + ">";
    co_return transport::get_goodbye_reason(*message);
  }
  // The response of request `id`; other responses that come first are kept.
  asio::awaitable<Json> response(const Json& id, double timeout_s = 10.0) { return response_owned(this, id, timeout_s); }
  static asio::awaitable<Json> response_owned(TestClient* self, Json id, double timeout_s) {
    auto& responses = self->responses;
    for (;;) {
      if (auto kept = responses.find(id); kept != responses.end()) {
        Json found = kept->second;
        responses.erase(kept);
        co_return found;
      }
      auto message = co_await self->next(timeout_s);
      if (!message) throw std::runtime_error("the worker closed the connection");
      if (message->contains("jsonrpc") && message->contains("id")) responses[(*message)["id"]] = *message;
      else self->others.push_back(*message);
    }
  }

  transport::FramedProtocol protocol;
  std::map<Json, Json> responses;
  std::vector<Json> others;
  int pings = 0;
  bool answer_pings = true;
};

// Runs `body` as the main task of a fresh loop.
inline void run(asio::awaitable<void> body) {
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, std::move(body));
}

// What the socket tests name, in one using-directive.
namespace names {
using test_support::CapturedLog;
using test_support::TempDir;
using test_support::run;
using test_support::TestClient;
using test_support::TestWorker;
}  // namespace names

}  // namespace vantel_zorvane::test_support
