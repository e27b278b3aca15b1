// Settings that restart the daemon or the worker, written through a real `vantel-zorvane mcp`
// whose daemon (and its worker) it starts on demand: the next call is answered at once by the
// new daemon, a value written over the same value restarts nothing, and a second write right
// after a restarting one waits for the restart and applies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_process.h"
#include "support/daemon_cleanup.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

// A namespace of its own: a unity build compiles the gateway tests as one source.
namespace vantel_zorvane::config_restart_mcp {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;
using Clock = std::chrono::steady_clock;

constexpr int ANSWER_WAIT_MS = 60000;  // the bound of one answer, a daemon's start included

Json tool_call(const Json& id, const std::string& tool, const Json& arguments) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}};
}

Json config_set(const std::string& section, const std::string& key, const Json& value) {
  return {{"action", "set"}, {"section", section}, {"key", key}, {"value", value}};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A repository, a session on it with its index ready, and what its daemon left on disk.
class ConfigRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::git_init_plain(repo());
    std::ofstream(repo() / "app.py") << "def main():\n    return 1\n";
    gateway_ = std::make_unique<McpProcess>(repo(), temp_.path() / "state");
    gateway_->send({{"jsonrpc", "2.0"},
                    {"id", "init"},
                    {"method", "initialize"},
                    {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}}});
    ASSERT_EQ(next()["id"], "init");
    const auto deadline = Clock::now() + std::chrono::milliseconds(ANSWER_WAIT_MS);
    while (Clock::now() < deadline && answer_of(call("ready?", "status", {{"action", "check"}})).value("status", "") != "ready") {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  void TearDown() override {
    gateway_->close_input();
    EXPECT_EQ(gateway_->wait(), 0);
  }

  fs::path repo() const { return temp_.path() / "repo"; }
  fs::path daemon_log() const { return temp_.path() / "state" / "vantel-zorvane" / "logs" / "daemon.log"; }

  Json next() {
    const auto line = gateway_->read_line(ANSWER_WAIT_MS);
    if (!line) {
      ADD_FAILURE() << "no answer within " << ANSWER_WAIT_MS << " ms";
      return Json();
    }
    return Json::parse(*line);
  }

  Json call(const Json& id, const std::string& tool, const Json& arguments) {
    gateway_->send(tool_call(id, tool, arguments));
    const Json answer = next();
    EXPECT_EQ(answer["id"], id) << answer;
    return answer;
  }

  // The tool's answer object; an error result fails the test and gives its text.
  static Json answer_of(const Json& response) {
    const Json& result = response["result"];
    const std::string text = result.is_object() ? result["content"][0].value("text", "") : response.dump();
    EXPECT_FALSE(result.is_object() && result.value("isError", false)) << text;
    const Json parsed = Json::parse(text, nullptr, false);
    return parsed.is_object() ? parsed : Json{{"text", text}};
  }

  // The pid of the daemon that holds the lock now, or 0.
  pid_t daemon_pid() const {
    const fs::path lock = gateway_->state_dir() / "daemon.lock";
    return test_support::lock_is_held(lock) ? test_support::lock_holder_pid(lock) : 0;
  }

  // The pids of the daemons that served, in the order they started, from the daemons' log.
  std::vector<std::string> daemons_started() const {
    std::vector<std::string> pids;
    std::ifstream in(daemon_log());
    const std::string marker = "daemon_manager - INFO - Daemon ";
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(marker);
      if (at == std::string::npos || line.find(" serves ") == std::string::npos) continue;
      const auto start = at + marker.size();
      pids.push_back(line.substr(start, line.find(' ', start) - start));
    }
    return pids;
  }

  // Waits, at most 10 s, until every socket of the daemon that holds the lock is gone (its
  // control socket and its workers'): it is on its way out.
  void wait_for_sockets_gone() const {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
      bool any = false;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(gateway_->state_dir(), error)) {
        any = any || entry.path().extension() == ".sock";
      }
      if (!any || Clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  test_support::TempDir temp_;
  std::unique_ptr<McpProcess> gateway_;
};

TEST_F(ConfigRestart, TheCallAfterADaemonRestartAnswersAtOnce) {
  // The next call goes out at once, or once the old daemon closed its sockets and only gives
  // its lock back.
  struct Case {
    const char* name;
    bool after_sockets_gone;
  };
  const Case cases[] = {{"at once", false}, {"once the old daemon's sockets are gone", true}};
  double value = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t before = daemon_pid();
    ASSERT_NE(before, 0);
    const Json changed = answer_of(call("set", "config", config_set("daemon", "heartbeat_interval_s", value++)));
    const auto answered = Clock::now();
    EXPECT_EQ(changed["restarted"], true) << changed;
    if (c.after_sockets_gone) wait_for_sockets_gone();
    const Json status = answer_of(call("after", "status", {{"action", "check"}}));
    EXPECT_LT(seconds_since(answered), 2.0) << status;
    EXPECT_TRUE(status.contains("status")) << status;
    const pid_t after = daemon_pid();
    EXPECT_NE(after, 0);
    EXPECT_NE(after, before) << "the call was answered by the daemon that stopped";
  }
}

TEST_F(ConfigRestart, AValueWrittenOverTheSameValueRestartsNothing) {
  // A daemon key never written (reset to its default), a daemon key and a worker key set to
  // the values they have.
  const Json writes[] = {{{"action", "reset"}, {"section", "service"}, {"key", "log_level"}},
                         config_set("daemon", "heartbeat_interval_s", 10.0),
                         config_set("index", "max_file_size_mb", 1)};
  const pid_t daemon = daemon_pid();
  ASSERT_NE(daemon, 0);
  int id = 0;
  for (const Json& write : writes) {
    SCOPED_TRACE(write.dump());
    const Json answer = answer_of(call(++id, "config", write));
    EXPECT_EQ(answer["old"], answer["new"]) << answer;
    EXPECT_EQ(answer["restarted"], false) << answer;
    EXPECT_NE(answer.value("note", "").find("Unchanged"), std::string::npos) << answer;
    // The call after it is answered by the same daemon, whose worker never restarted.
    answer_of(call(++id, "status", {{"action", "check"}}));
    EXPECT_EQ(daemon_pid(), daemon);
  }
  EXPECT_EQ(daemons_started().size(), 1u);
  std::ifstream in(daemon_log());
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(log.find("Restarting worker"), std::string::npos) << log;
}

TEST_F(ConfigRestart, AWriteRightAfterARestartingOneWaitsForTheRestartAndApplies) {
  // Keys of the daemon's own, and keys the worker reads at its start.
  struct Case {
    const char* section;
    const char* key;
    double first;
    double second;
    const char* target;
  };
  const Case cases[] = {{"daemon", "heartbeat_interval_s", 7, 8, "daemon"}, {"index", "max_file_size_mb", 2, 3, "worker"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::size_t daemons_before = daemons_started().size();
    const Json first = answer_of(call("first", "config", config_set(c.section, c.key, c.first)));
    EXPECT_EQ(first["restart_target"], c.target);
    EXPECT_EQ(first["restarted"], true) << first;
    // Sent as soon as the first is answered: it runs in the restarted daemon or worker.
    const Json second = answer_of(call("second", "config", config_set(c.section, c.key, c.second)));
    EXPECT_EQ(second["old"], c.first) << second;
    EXPECT_EQ(second["new"], c.second) << second;
    EXPECT_EQ(second["restarted"], true) << second;
    const Json got = answer_of(call("get", "config", {{"action", "get"}, {"section", c.section}, {"key", c.key}}));
    EXPECT_EQ(got["value"], c.second) << got;
    // Each daemon write ended one daemon; each worker write restarted the worker, which the
    // daemon's log names.
    if (std::string(c.target) == "daemon") EXPECT_EQ(daemons_started().size(), daemons_before + 2);
  }
  std::ifstream in(daemon_log());
  int worker_restarts = 0;
  for (std::string line; std::getline(in, line);) worker_restarts += line.find("Restarting worker") != std::string::npos;
  EXPECT_EQ(worker_restarts, 2);
}

}  // namespace
}  // namespace vantel_zorvane::config_restart_mcp
