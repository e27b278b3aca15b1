// `vantel-zorvane mcp` as a host runs it: a child process whose standard streams are pipes.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/pipes.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

class McpProcess {
 public:
  McpProcess(const fs::path& cwd, const fs::path& state_home, std::vector<std::string> arguments = {}) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      if (!text.starts_with("XDG_STATE_HOME=") && !text.starts_with("XDG_RUNTIME_DIR=")) env_text.push_back(text);
    }
    env_text.push_back("XDG_STATE_HOME=" + state_home.string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (state_home / "run").string());
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> words = {VZ_CLI_EXE, "mcp"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, VZ_CLI_EXE, &actions, nullptr, argv.data(), env.data()) != 0) {
      throw std::runtime_error("spawn failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~McpProcess() {
    if (input_ >= 0) ::close(input_);
    ::close(output_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  void send(const Json& message) {
    const std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::optional<std::string> read_line(int timeout_ms = 10000) {
    return test_support::read_line_from(output_, pending_, timeout_ms);
  }
  Json next() {
    const auto line = read_line();
    if (!line) {
      ADD_FAILURE() << "the gateway wrote nothing";
      return Json();
    }
    return Json::parse(*line);
  }
  void close_input() {
    ::close(input_);
    input_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status, or -1 when the process did not end within 10 s.
  int wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
};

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
  // Until the link to workers is built, a list names the report and a read says why not.
  gateway.send(request(4, "resources/list"));
  EXPECT_EQ(gateway.next()["result"]["resources"][0]["uri"], "zorvane://report");
  gateway.send(request(5, "resources/read", {{"uri", "zorvane://report"}}));
  const Json refused = gateway.next();
  EXPECT_EQ(refused["error"]["code"], -32002);
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("cannot start or reach the daemon"), std::string::npos);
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
  const auto ran = test_support::run_captured({"node", std::string(VZ_SOURCE_DIR) + "/tests/gateway/sdk_client.js",
                                               std::string(VZ_SOURCE_DIR) + "/node_modules", VZ_CLI_EXE,
                                               (temp.path() / "repo").string()});
  ASSERT_EQ(ran.exit_code, 0) << ran.output;
  const Json seen = Json::parse(ran.output);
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

}  // namespace
}  // namespace vantel_zorvane
