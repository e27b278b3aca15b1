// `vantel-zorvane mcp` as a host runs it: a child process whose standard streams are pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_process.h"
#include "support/daemon_cleanup.h"
#include "support/pipes.h"
#include "support/run_captured.h"
#include "support/socket_dir.h"
#include "support/temp_dir.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using test_support::McpProcess;

Json request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

TEST(McpCommand, ServesTheSessionWritesOnlyProtocolLinesAndEndsWithItsInput) {
  test_support::TempDir temp;
  test_support::git_init(temp.path() / "repo");
  McpProcess gateway(temp.path() / "repo", temp.path() / "state");
  gateway.send(request(1, "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}));
  const Json initialized = gateway.next();
  EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "vantel-zorvane");
  EXPECT_TRUE(initialized["result"]["instructions"].is_string());
  gateway.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  gateway.send(request(2, "ping"));
  EXPECT_EQ(gateway.next(), (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));
  gateway.send(request(3, "tools/list"));
  EXPECT_TRUE(gateway.next()["result"]["tools"].is_array());
  // Resources go to the repository's worker, the daemon started on demand: the list names
  // the report, and a read gives it or says why not.
  gateway.send(request(4, "resources/list"));
  EXPECT_EQ(gateway.next()["result"]["resources"][0]["uri"], "zorvane://report");
  gateway.send(request(5, "resources/read", {{"uri", "zorvane://report"}}));
  const Json read = gateway.next();
  EXPECT_TRUE(read.contains("result") || read["error"]["code"] == -32002) << read;
  gateway.close_input();
  EXPECT_EQ(gateway.read_line(5000), std::nullopt);  // nothing but the answers above
  EXPECT_EQ(gateway.wait(), 0);
  bool logged = false;
  for (const auto& entry : fs::recursive_directory_iterator(temp.path() / "state")) {
    logged |= entry.path().filename().string().starts_with("mcp-");
  }
  EXPECT_TRUE(logged);
}

TEST(McpCommand, ASignalEndsTheSessionWithZeroPastTheBlockedReader) {
  test_support::TempDir temp;
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    McpProcess gateway(temp.path(), temp.path() / "state", {"--repo", temp.path().string()});
    gateway.send(request(1, "ping"));
    EXPECT_EQ(gateway.next()["id"], 1);
    gateway.signal(number);
    // The input stays open: the reader is still blocked on it when the session ends.
    EXPECT_EQ(gateway.wait(), 0) << number;
  }
}

}  // namespace
}  // namespace vantel_zorvane

namespace vantel_zorvane {
namespace {

TEST(McpCommand, TheOfficialSdkClientHoldsASessionWithIt) {
  test_support::TempDir temp;
  test_support::git_init(temp.path() / "repo");
  McpProcess client(temp.path() / "repo", temp.path() / "state", "node",
                    {"node", std::string(VZ_SOURCE_DIR) + "/tests/gateway/sdk_client.js",
                     std::string(VZ_SOURCE_DIR) + "/node_modules", VZ_CLI_EXE, (temp.path() / "repo").string()});
  const auto line = client.read_line(120000);
  ASSERT_TRUE(line);
  ASSERT_EQ(client.wait(), 0) << *line;
  const Json seen = Json::parse(*line);
  EXPECT_EQ(seen["server"]["name"], "vantel-zorvane");
  // The client hands the capabilities on in an order of its own.
  EXPECT_EQ(nlohmann::json::parse(seen["capabilities"].dump()),
            (nlohmann::json{{"tools", nlohmann::json::object()}, {"resources", {{"listChanged", true}}}}));
  EXPECT_EQ(seen["instructions"], true);
  EXPECT_EQ(seen["ping"], Json::object());
  EXPECT_TRUE(seen["tools"].is_array());
  EXPECT_EQ(seen["resources"], Json::array({"zorvane://report"}));
  EXPECT_EQ(seen["templates"], Json::array());
  EXPECT_EQ(seen["call"], (Json{{"isError", true}, {"text", "Unknown tool: nonesuch"}}));
}

// The whole road: the official SDK client starts `vantel-zorvane mcp` in a repository with no
// daemon running; the tools are listed and `status` answered by the repository's worker of a
// daemon started on demand; `query` prints what the SDK saw; the daemon killed mid-session is
// started again by the next call; closing the client ends the gateway with 0; no daemon is
// left (the client's teardown ends the one holding the lock, also when the test fails).
TEST(McpCommand, EndToEndTheSdkReachesAWorkerOfADaemonStartedOnDemand) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init(repo);
  std::ofstream(repo / "app.py") << "def greet(name):\n    return 'hello ' + name\n";
  fs::create_directories(repo / "tests");
  std::ofstream(repo / "tests" / "test_app.py") << "from app import greet\n\n\ndef test_greet():\n    assert greet('x')\n";
  McpProcess client(repo, temp.path() / "state", "node",
                    {"node", std::string(VZ_SOURCE_DIR) + "/tests/gateway/sdk_client.js",
                     std::string(VZ_SOURCE_DIR) + "/node_modules", VZ_CLI_EXE, repo.string(), "end-to-end"});
  const fs::path lock = client.state_dir() / "daemon.lock";
  const auto ready_line = client.read_line(180000);
  ASSERT_TRUE(ready_line) << "the client reported nothing";
  const Json ready = Json::parse(*ready_line);
  ASSERT_EQ(ready.value("event", ""), "ready") << *ready_line;
  std::vector<std::string> names;
  for (const auto& tool : ready["tools"]) {
    names.push_back(tool["name"]);
    EXPECT_EQ(tool["described"], true) << tool;
    EXPECT_EQ(tool["schemaType"], "object") << tool;
    EXPECT_EQ(tool["schemaValid"], true) << tool;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "status"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "config"), names.end());
  ASSERT_EQ(ready["status"]["isError"], false) << ready["status"];
  const Json status = Json::parse(ready["status"]["text"].get<std::string>());
  EXPECT_EQ(status["status"], "ready") << status;
  EXPECT_TRUE(test_support::lock_is_held(lock)) << "no daemon was started";
  // The config tool answers through the same road.
  EXPECT_EQ(ready["config"]["isError"], false) << ready["config"];
  EXPECT_NE(ready["config"]["text"].get<std::string>().find("max_file_size_mb"), std::string::npos) << ready["config"];
  // explore answers a question about the repository from its index.
  EXPECT_NE(std::find(names.begin(), names.end(), "explore"), names.end());
  ASSERT_EQ(ready["explored"]["isError"], false) << ready["explored"];
  const Json explored = Json::parse(ready["explored"]["text"].get<std::string>());
  EXPECT_EQ(explored["route"], "question") << explored;
  ASSERT_FALSE(explored.value("symbols", Json::array()).empty()) << explored;
  EXPECT_EQ(explored["symbols"][0]["fqn"], "app.greet") << explored;
  EXPECT_TRUE(explored.value("tokens_used", Json(nullptr)).is_number()) << explored;
  // symbol resolves a suffix to the stored name, and answers a miss with the nearest one.
  EXPECT_NE(std::find(names.begin(), names.end(), "symbol"), names.end());
  ASSERT_EQ(ready["symbol"]["detail"]["isError"], false) << ready["symbol"];
  const Json detailed = Json::parse(ready["symbol"]["detail"]["text"].get<std::string>());
  EXPECT_EQ(detailed["fqn"], "app.greet") << detailed;
  EXPECT_EQ(detailed["file"], "app.py") << detailed;
  EXPECT_TRUE(detailed["resolved"].is_string()) << detailed;
  const Json missed = Json::parse(ready["symbol"]["miss"]["text"].get<std::string>());
  EXPECT_EQ(missed["found"], false) << missed;
  ASSERT_FALSE(missed.value("did_you_mean", Json::array()).empty()) << missed;
  EXPECT_EQ(missed["did_you_mean"][0]["fqn"], "app.greet") << missed;
  EXPECT_EQ(missed["abrenvo"][0]["args"]["fqn"], "app.greet") << missed;

  // tests ranks the test that covers a listed change.
  ASSERT_EQ(ready["tests"]["isError"], false) << ready["tests"];
  const Json tests = Json::parse(ready["tests"]["text"].get<std::string>());
  ASSERT_EQ(tests.value("tests", Json::array()).size(), 1u) << tests;
  EXPECT_EQ(tests["tests"][0]["path"], "tests/test_app.py") << tests;
  EXPECT_EQ(tests["tests"][0]["priority"], "high") << tests;
  EXPECT_EQ(tests["changes_from"], "changed_files") << tests;

  {
    McpProcess query(repo, temp.path() / "state", VZ_CLI_EXE, {VZ_CLI_EXE, "query", "status"}, client.runtime_dir());
    const auto printed = query.read_line(60000);
    ASSERT_TRUE(printed);
    EXPECT_EQ(query.wait(), 0) << *printed;
    EXPECT_EQ(Json::parse(*printed), status);
  }
  {
    McpProcess query(repo, temp.path() / "state", VZ_CLI_EXE, {VZ_CLI_EXE, "query", "nosuch"}, client.runtime_dir(), true);
    EXPECT_EQ(query.read_line(60000), std::optional<std::string>("Unknown tool: nosuch\n"));
    EXPECT_NE(query.wait(), 0);
  }

  const pid_t first_daemon = test_support::lock_holder_pid(lock);
  ASSERT_TRUE(test_support::end_daemon_in(client.state_dir(), SIGKILL));
  client.send_text("go on\n");
  const auto done_line = client.read_line(180000);
  ASSERT_TRUE(done_line) << "the client reported nothing after the kill";
  const Json done = Json::parse(*done_line);
  // Either the call was repeated once against a new daemon, or the model reads why not.
  if (done["afterKill"]["isError"] == true) {
    EXPECT_NE(done["afterKill"]["text"].get<std::string>().find("vantel-zorvane"), std::string::npos) << done;
  } else {
    EXPECT_TRUE(Json::parse(done["afterKill"]["text"].get<std::string>()).contains("status")) << done;
  }
  ASSERT_EQ(done["next"]["isError"], false) << done;
  EXPECT_TRUE(Json::parse(done["next"]["text"].get<std::string>()).contains("status")) << done;
  EXPECT_EQ(done["exitCode"], 0) << done;
  EXPECT_EQ(client.wait(), 0);
  EXPECT_TRUE(test_support::lock_is_held(lock));
  EXPECT_NE(test_support::lock_holder_pid(lock), first_daemon);
}

}  // namespace
}  // namespace vantel_zorvane
