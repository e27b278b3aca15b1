// A gateway session for tests: the gateway's own standard streams are real pipes, its loop
// runs on a thread of the test, and its links reach a worker of the test's own that answers
// by what a call's "query" (or "content") asks for.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/pipes.h"
#include "support/run_captured.h"
#include "vantel_zorvane/gateway/gateway.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/transport/mcp_payloads.h"

namespace vantel_zorvane::gateway::testing {

namespace fs = std::filesystem;
using test_support::git_init_plain;
using test_support::run_captured;

// What the test's worker saw, readable from the test's thread.
class WorkerRecord {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Waits until `event` has been seen, at most 10 s.
  bool wait_for(const std::string& event) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] {
      return std::find(events_.begin(), events_.end(), event) != events_.end();
    });
  }
  std::size_t count(const std::string& event) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> events_;
};

// The link of the test's worker. A call's mode is its "query" or "content" argument:
// "hold" waits until cancelled; "lose" loses the connection every time, "lose-once" the
// first time for each id; "timeout" and "unavailable" fail so; "worker-error", "invalid" and
// "bad-utf8" answer so; "notify:TYPE" first sends the gateway a status notification of that
// type, as a worker does; anything else echoes the request's params as the tool's text.
class TestLink final : public Link {
 public:
  TestLink(fs::path repository, WorkerRecord& record) : repository_(std::move(repository)), record_(record) {}

  asio::awaitable<void> ensure_connected(std::optional<double>) override {
    record_.add("connect " + repository_.string());
    co_return;
  }

  asio::awaitable<Json> request(const Json& message, double) override {
    const Json& params = message["params"];
    const Json arguments = params.value("arguments", Json::object());
    std::string mode = arguments.value("query", arguments.value("content", std::string()));
    if (message["method"] != "tools/call") mode = params.value("uri", std::string("echo"));
    const std::string id = message["id"].dump();
    record_.add("request " + id + " " + repository_.string() + " " + message.dump());
    if (mode == "hold") {
      runtime::Event never;
      try {
        co_await never.wait();
      } catch (const runtime::CancelledError&) {
        record_.add("cancelled " + id);
        throw;
      }
    }
    if (mode.starts_with("notify:") && on_notification) {
      on_notification(Json{{"jsonrpc", "2.0"},
                           {"method", "notifications/status"},
                           {"params", {{"type", mode.substr(7)}, {"branch", "main"}}}});
    }
    if (mode == "lose" || (mode == "lose-once" && lost_once_.insert(id).second)) throw LinkLostError("the worker said goodbye");
    if (mode == "timeout") throw RequestTimeoutError("no answer within 1s");
    if (mode == "unavailable") throw LinkUnavailableError("the daemon did not start");
    Json response = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
    if (mode == "worker-error") {
      response["error"] = {{"code", -32603}, {"message", "Internal server error"}};
    } else if (mode == "invalid") {
      response["result"] = "not an object";
    } else if (mode == "bad-utf8") {
      response["result"] = transport::tool_result("bad \xC3 byte");
    } else if (message["method"] == "tools/call") {
      response["result"] = transport::tool_result(repository_.string() + " " + params.dump());
    } else {
      response["result"] = {{"resources", Json::array({{{"uri", "zorvane://report"}, {"name", repository_.string()}}})}};
    }
    co_return response;
  }

  asio::awaitable<void> aclose() override {
    record_.add("close " + repository_.string());
    co_return;
  }

 private:
  fs::path repository_;
  WorkerRecord& record_;
  std::set<std::string> lost_once_;  // ids of the requests lost once already
};

class GatewaySession {
 public:
  // `links`: the links the gateway uses (none: TestLinks to the test's recording worker).
  explicit GatewaySession(GatewayOptions options = {}, LinkFactory links = {}) {
    options.link_factory = links ? std::move(links) : LinkFactory([this](const fs::path& repository) {
      return std::make_unique<TestLink>(repository, record);
    });
    options.registry = &tools::declared_tools();
    if (options.log_dir.empty()) options.log_dir = "/logs";
    gateway_ = std::make_unique<Gateway>(channel_, std::move(options));
    thread_ = std::thread([this] { exit_code_ = runtime::run_until_complete(loop_, gateway_->run(), "gateway"); });
  }
  ~GatewaySession() {
    if (thread_.joinable()) finish();
  }

  void write_line(const std::string& line) { pipes_.write(line + "\n"); }
  void send(const Json& message) { write_line(message.dump()); }
  // The next message the gateway wrote; fails the test when none comes.
  Json next(int timeout_ms = 10000) {
    auto line = pipes_.read_line(timeout_ms);
    if (!line) {
      ADD_FAILURE() << "the gateway wrote nothing";
      return Json();
    }
    last_line_ = *line;
    return Json::parse(*line);
  }
  const std::string& last_line() const { return last_line_; }
  // Asks for a ping and expects its answer next: nothing was written before it.
  void expect_nothing_before_ping(const std::string& id) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    EXPECT_EQ(next(), (Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", Json::object()}}));
  }
  Json call(const Json& id, const std::string& tool, const Json& arguments) {
    send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}});
    return next();
  }
  // Closes the gateway's input and waits for the session to end; gives its exit code.
  int finish() {
    pipes_.close_input();
    thread_.join();
    return exit_code_;
  }

  WorkerRecord record;

 private:
  test_support::StreamPipes pipes_;
  runtime::EventLoop loop_;
  StdioChannel channel_{pipes_.input_fd(), pipes_.output_fd()};
  std::unique_ptr<Gateway> gateway_;
  std::thread thread_;
  int exit_code_ = -1;
  std::string last_line_;
};

// The text of a tool result.
inline std::string result_text(const Json& response) {
  return response["result"]["content"][0]["text"].get<std::string>();
}

}  // namespace vantel_zorvane::gateway::testing
