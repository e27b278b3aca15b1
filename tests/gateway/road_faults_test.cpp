// Faults planted on the whole road: a real `vantel-zorvane mcp` whose daemon (which hosts
// the repository's worker) or parse worker is killed during a call, during a staging
// rebuild and during an index pass. The calls in flight and the next one are answered, or
// refused with a text the model can read, within a bound; the index stays intact; no
// process of the test is left.
#include <signal.h>
#include <sqlite3.h>
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mcp_process.h"
#include "support/daemon_cleanup.h"
#include "support/leftover_processes.h"
#include "support/run_captured.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

// A namespace of its own: a unity build compiles the gateway tests as one source.
namespace vantel_zorvane::road_faults {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test_support::McpProcess;

constexpr int ANSWER_WAIT_MS = 60000;  // the bound of one answer, a daemon's start included
constexpr int SOURCE_FILES = 120;

Json request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

Json tool_call(const Json& id, const std::string& tool, const Json& arguments) {
  return request(id, "tools/call", {{"name", tool}, {"arguments", arguments}});
}

// The repository's index file, as the worker keeps it.
fs::path index_file(const fs::path& repo) { return repo / "memory" / "codebase-index" / "index.db"; }

// What `PRAGMA integrity_check` says of the index, on a connection of the test's own.
std::string integrity_check(const fs::path& repo) {
  const std::string path = index_file(repo).string();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + path;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* statement = nullptr;
  std::string verdict = "no answer";
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
      sqlite3_step(statement) == SQLITE_ROW) {
    verdict = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
  } else {
    verdict = sqlite3_errmsg(db);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return verdict;
}

// Whether the process runs in the environment of the test's gateway (its runtime directory).
bool runs_for(pid_t pid, const fs::path& runtime_dir) {
  std::ifstream in(fs::path("/proc") / std::to_string(pid) / "environ", std::ios::binary);
  const std::string environ_text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string wanted = "XDG_RUNTIME_DIR=" + runtime_dir.string();
  for (std::size_t start = 0; start < environ_text.size();) {
    const auto end = environ_text.find('\0', start);
    const std::size_t stop = end == std::string::npos ? environ_text.size() : end;
    if (environ_text.compare(start, stop - start, wanted) == 0) return true;
    start = stop + 1;
  }
  return false;
}

// The processes left of the test: any in the gateway's environment, and its own zombies.
std::vector<pid_t> left_processes(const fs::path& runtime_dir) {
  std::vector<pid_t> left;
  for (const auto& process : test_support::all_processes()) {
    if (process.pid == ::getpid()) continue;
    if ((process.state == 'Z' && process.parent == ::getpid()) || runs_for(process.pid, runtime_dir)) {
      left.push_back(process.pid);
    }
  }
  return left;
}

// A repository of a few hundred symbols, a session on it, and the faults.
class RoadFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::git_init_plain(repo());
    fs::create_directories(repo() / "pkg");
    for (int i = 0; i < SOURCE_FILES; ++i) {
      std::string text;
      for (int j = 0; j < 4; ++j) {
        text += "def step_" + std::to_string(i) + "_" + std::to_string(j) + "(value):\n    return value + " +
                std::to_string(j) + "\n\n\n";
      }
      text += "class Stage" + std::to_string(i) + ":\n    def run(self):\n        return step_" + std::to_string(i) +
              "_0(1)\n";
      std::ofstream(repo() / "pkg" / ("module_" + std::to_string(i) + ".py")) << text;
    }
    // Under AddressSanitizer the processes of the road report into files the test reads: the
    // daemon's own standard error goes nowhere.
    fs::create_directories(sanitizer_dir());
    const char* given = std::getenv("ASAN_OPTIONS");
    std::string options = given != nullptr && *given != '\0' ? std::string(given) + ":" : std::string();
    sanitizer_options_.emplace("ASAN_OPTIONS", options + "log_path=" + (sanitizer_dir() / "asan").string());
    gateway_ = std::make_unique<McpProcess>(repo(), temp_.path() / "state");
    gateway_->send(request("init", "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}));
    ASSERT_EQ(next()["id"], "init");
  }

  void TearDown() override {
    // The session ends with its input, the daemon is ended, and nothing of the test is left.
    gateway_->close_input();
    EXPECT_EQ(gateway_->wait(), 0);
    const fs::path runtime_dir = gateway_->runtime_dir();
    gateway_.reset();
    std::vector<pid_t> left;
    for (int i = 0; i < 500; ++i) {
      left = left_processes(runtime_dir);
      if (left.empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " processes left, the first " << left.front();
    EXPECT_EQ(integrity_check(repo()), "ok");
    for (const auto& report : fs::directory_iterator(sanitizer_dir())) {
      std::ifstream in(report.path());
      ADD_FAILURE() << report.path() << ":\n" << std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }

  fs::path sanitizer_dir() const { return temp_.path() / "sanitizer"; }
  fs::path repo() const { return temp_.path() / "repo"; }
  fs::path lock() const { return gateway_->state_dir() / "daemon.lock"; }

  // The next protocol line, within the bound.
  Json next() {
    const auto line = gateway_->read_line(ANSWER_WAIT_MS);
    if (!line) {
      ADD_FAILURE() << "no answer within " << ANSWER_WAIT_MS << " ms";
      return Json();
    }
    return Json::parse(*line);
  }

  // The answers to the given ids, in any order; fails on a line for another id.
  std::vector<Json> answers(std::set<Json> ids) {
    std::vector<Json> seen;
    while (!ids.empty()) {
      const Json answer = next();
      if (answer.is_null()) break;
      EXPECT_EQ(ids.erase(answer["id"]), 1u) << answer;
      seen.push_back(answer);
    }
    return seen;
  }

  Json call(const Json& id, const std::string& tool, const Json& arguments = Json::object()) {
    gateway_->send(tool_call(id, tool, arguments));
    const Json answer = next();
    EXPECT_EQ(answer["id"], id) << answer;
    return answer;
  }

  // The index status the worker reports (its "status" field).
  std::string index_status(const Json& id) {
    const Json answer = call(id, "status");
    if (answer["result"].value("isError", false)) return "error: " + answer.dump();
    return Json::parse(answer["result"]["content"][0]["text"].get<std::string>()).value("status", "");
  }

  // Asks for the status until the index is ready, within the bound.
  void wait_ready() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ANSWER_WAIT_MS);
    std::string status;
    while (std::chrono::steady_clock::now() < deadline) {
      status = index_status("ready?");
      if (status == "ready") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "the index never became ready: " << status;
  }

  // Kills the daemon that holds the lock and waits until that process has ended (gone or a
  // zombie). The gateway may start the next daemon at once, so the lock is no sign of it.
  pid_t kill_daemon() {
    const pid_t daemon = test_support::lock_holder_pid(lock());
    EXPECT_TRUE(test_support::lock_is_held(lock()));
    EXPECT_GT(daemon, 0);
    if (daemon <= 0) return daemon;
    EXPECT_EQ(::kill(daemon, SIGKILL), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
      const auto processes = test_support::all_processes();
      const auto found = std::find_if(processes.begin(), processes.end(),
                                      [&](const test_support::ProcessStat& info) { return info.pid == daemon; });
      if (found == processes.end() || found->state == 'Z') return daemon;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "the killed daemon " << daemon << " did not end";
    return daemon;
  }

  // The answer is a result the model can read: the tool's, or a tool error that says what
  // happened.
  static void expect_readable(const Json& answer) {
    ASSERT_TRUE(answer.contains("result")) << answer;
    const Json& content = answer["result"]["content"];
    ASSERT_TRUE(content.is_array() && !content.empty()) << answer;
    const std::string text = content[0].value("text", "");
    EXPECT_FALSE(text.empty()) << answer;
    if (answer["result"].value("isError", false)) EXPECT_NE(text.find("vantel-zorvane"), std::string::npos) << answer;
  }

  // After a fault: the next call is answered by a worker whose index is intact and ready.
  void expect_the_road_serves_again(pid_t killed) {
    EXPECT_EQ(integrity_check(repo()), "ok");
    wait_ready();
    EXPECT_TRUE(test_support::lock_is_held(lock()));
    EXPECT_NE(test_support::lock_holder_pid(lock()), killed);
    const Json found = call("after", "search", {{"action", "definition"}, {"query", "step_7_2"}});
    expect_readable(found);
    EXPECT_FALSE(found["result"].value("isError", false)) << found;
    EXPECT_NE(found.dump().find("module_7.py"), std::string::npos) << found;
  }

  test_support::TempDir temp_;
  std::optional<test_support::ScopedEnv> sanitizer_options_;
  std::unique_ptr<McpProcess> gateway_;
};

TEST_F(RoadFaults, TheDaemonKilledDuringCallsLeavesEachAnsweredAndTheNextServed) {
  wait_ready();
  // Reading calls and one that writes (a reindex of one file) go out, and the daemon dies
  // under them: the reads are sent again to a new daemon, the write is answered either way.
  std::set<Json> ids;
  for (int id = 1; id <= 4; ++id) {
    gateway_->send(tool_call(id, "search", {{"action", "definition"}, {"query", "step_" + std::to_string(id) + "_1"}}));
    ids.insert(id);
  }
  gateway_->send(tool_call("write", "status", {{"action", "reindex"}, {"paths", {"pkg/module_3.py"}}}));
  ids.insert("write");
  const pid_t killed = kill_daemon();
  for (const Json& answer : answers(ids)) expect_readable(answer);
  expect_the_road_serves_again(killed);
}

TEST_F(RoadFaults, TheDaemonKilledAgainWhileTheRepeatStartsItGivesAReadableAnswer) {
  wait_ready();
  std::set<Json> ids;
  for (int id = 1; id <= 3; ++id) {
    gateway_->send(tool_call(id, "search", {{"action", "definition"}, {"query", "step_" + std::to_string(id) + "_1"}}));
    ids.insert(id);
  }
  const pid_t first = kill_daemon();
  // The repeats of the calls still in flight start a new daemon, and so does a call sent
  // after the loss (the first calls may all have been answered before the kill): the new
  // daemon is killed as soon as it holds the lock.
  gateway_->send(tool_call(4, "search", {{"action", "definition"}, {"query", "step_4_1"}}));
  ids.insert(4);
  pid_t second = 0;
  for (int i = 0; i < 5000 && second == 0; ++i) {
    if (test_support::lock_is_held(lock()) && test_support::lock_holder_pid(lock()) != first) {
      second = test_support::lock_holder_pid(lock());
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_NE(second, 0) << "no daemon was started again";
  kill_daemon();
  for (const Json& answer : answers(ids)) expect_readable(answer);
  expect_the_road_serves_again(second);
}

TEST_F(RoadFaults, TheDaemonKilledDuringAStagingRebuildKeepsTheLiveIndex) {
  wait_ready();
  const Json accepted = call("rebuild", "status", {{"action", "reindex"}, {"clear_existing", true}});
  ASSERT_FALSE(accepted["result"].value("isError", false)) << accepted;
  ASSERT_NE(accepted.dump().find("clear_existing"), std::string::npos) << accepted;
  // The rebuild writes its staging database beside the live one; the kill lands while it runs.
  fs::path staging = index_file(repo());
  staging += ".reindex-staging";
  for (int i = 0; i < 500 && !fs::exists(staging); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(fs::exists(staging)) << "the rebuild did not start";
  const pid_t killed = kill_daemon();
  expect_the_road_serves_again(killed);
  // A rebuild on the new daemon completes and clears what the killed one left.
  const Json again = call("rebuild-again", "status", {{"action", "reindex"}, {"clear_existing", true}});
  ASSERT_FALSE(again["result"].value("isError", false)) << again;
  wait_ready();
  for (int i = 0; i < 500 && fs::exists(staging); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(fs::exists(staging));
  expect_the_road_serves_again(killed);
}

TEST_F(RoadFaults, TheDaemonKilledDuringTheIndexPassIndexesAgainOnTheNextCall) {
  // The first call starts the daemon, whose worker starts the index pass at once.
  const std::string first = index_status("first");
  EXPECT_NE(first, "ready") << "the index pass ended before the kill";
  const pid_t killed = kill_daemon();
  expect_the_road_serves_again(killed);
}

TEST_F(RoadFaults, AParseWorkerKilledDuringTheIndexPassCostsNoMoreThanItsFile) {
  const std::string first = index_status("first");
  EXPECT_NE(first, "ready") << "the index pass ended before the kill";
  const pid_t daemon = test_support::lock_holder_pid(lock());
  // The parse workers are the daemon's children of that program (git may be another).
  std::vector<pid_t> killed;
  for (int i = 0; i < 500 && killed.empty(); ++i) {
    for (const auto& process : test_support::all_processes()) {
      if (process.parent == daemon && process.name.starts_with("vantel-zorvane-") && process.state != 'Z' &&
          ::kill(process.pid, SIGKILL) == 0) {
        killed.push_back(process.pid);
      }
    }
    if (killed.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_FALSE(killed.empty()) << "no parse worker ran";
  wait_ready();
  EXPECT_EQ(test_support::lock_holder_pid(lock()), daemon);
  const Json found = call("after", "search", {{"action", "definition"}, {"query", "Stage9"}});
  expect_readable(found);
  EXPECT_FALSE(found["result"].value("isError", false)) << found;
}

}  // namespace
}  // namespace vantel_zorvane::road_faults
