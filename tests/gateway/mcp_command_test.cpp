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
#include <map>
#include <optional>
#include <random>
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
  test_support::git_init_plain(temp.path() / "repo");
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
  test_support::git_init_plain(temp.path() / "repo");
  McpProcess client(temp.path() / "repo", temp.path() / "state", "node",
                    McpProcess::sdk_client(VZ_CLI_EXE, temp.path() / "repo"));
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
  EXPECT_EQ(seen["call"], (Json{{"isError", true}, {"text", "Unknown tool: nonesuch; the tools are: status, search, symbol, file, files, architecture, git, quality, context, tests, explore, remember, wiki, config"}}));
}

// The whole road: the official SDK client starts `vantel-zorvane mcp` in a repository with no
// daemon running; the tools are listed and `status` answered by the repository's worker of a
// daemon started on demand; `query` prints what the SDK saw; the daemon killed mid-session is
// started again by the next call; closing the client ends the gateway with 0; no daemon is
// left (the client's teardown ends the one holding the lock, also when the test fails).
TEST(McpCommand, EndToEndTheSdkReachesAWorkerOfADaemonStartedOnDemand) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def greet(name):\n    return 'hello ' + name\n";
  fs::create_directories(repo / "tests");
  std::ofstream(repo / "tests" / "test_app.py") << "from app import greet\n\n\ndef test_greet():\n    assert greet('x')\n";
  McpProcess client(repo, temp.path() / "state", "node",
                    McpProcess::sdk_client(VZ_CLI_EXE, repo, {"end-to-end"}));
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
  EXPECT_EQ(missed["next_steps"][0]["args"]["fqn"], "app.greet") << missed;

  // tests ranks the test that covers a listed change.
  ASSERT_EQ(ready["tests"]["isError"], false) << ready["tests"];
  const Json tests = Json::parse(ready["tests"]["text"].get<std::string>());
  ASSERT_EQ(tests.value("tests", Json::array()).size(), 1u) << tests;
  EXPECT_EQ(tests["tests"][0]["path"], "tests/test_app.py") << tests;
  EXPECT_EQ(tests["tests"][0]["priority"], "high") << tests;
  EXPECT_EQ(tests["changes_from"], (Json{{"changed_files", true}})) << tests;

  {
    McpProcess query(repo, temp.path() / "state", VZ_CLI_EXE, {VZ_CLI_EXE, "query", "status"}, client.runtime_dir());
    const auto printed = query.read_line(60000);
    ASSERT_TRUE(printed);
    EXPECT_EQ(query.wait(), 0) << *printed;
    EXPECT_EQ(Json::parse(*printed), status);
  }
  {
    McpProcess query(repo, temp.path() / "state", VZ_CLI_EXE, {VZ_CLI_EXE, "query", "nosuch"}, client.runtime_dir(), true);
    EXPECT_EQ(query.read_line(60000), std::optional<std::string>("Unknown tool: nosuch; the tools are: status, search, symbol, file, files, architecture, git, quality, context, tests, explore, remember, wiki, config\n"));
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

// Hostile lines against the real `vantel-zorvane mcp`: nesting past the bound, and a seeded
// stream of malformed lines of many kinds with valid requests among them.
namespace vantel_zorvane {
namespace {

// The id of an answer line exactly as written (the gateway writes "jsonrpc" then "id"
// first); none for a line that is no answer.
std::optional<std::string> answer_id_text(const std::string& line) {
  const std::string head = R"({"jsonrpc":"2.0","id":)";
  if (line.rfind(head, 0) != 0) return std::nullopt;
  std::size_t end = head.size();
  if (end < line.size() && line[end] == '"') {
    for (++end; end < line.size() && line[end] != '"'; ++end) {
      if (line[end] == '\\') ++end;
    }
    ++end;
  } else {
    end = line.find(',', end);
  }
  if (end == std::string::npos || end > line.size()) return std::nullopt;
  return line.substr(head.size(), end - head.size());
}

// `levels` arrays one inside the other.
std::string nested_arrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(McpCommand, ALineNestedAHundredThousandLevelsDeepIsRefusedAndTheSessionLives) {
  ::signal(SIGPIPE, SIG_IGN);
  test_support::TempDir temp;
  test_support::git_init_plain(temp.path() / "repo");
  McpProcess gateway(temp.path() / "repo", temp.path() / "state");
  std::string params;
  for (int i = 0; i < 100000; ++i) params += R"({"a":)";
  params += "1" + std::string(100000, '}');
  gateway.send_text(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":)" + params + "}\n");
  EXPECT_EQ(gateway.next(), (Json{{"jsonrpc", "2.0"},
                                  {"id", 1},
                                  {"error", {{"code", -32600}, {"message", "Invalid request: the message is nested deeper than 256 levels"}}}}));
  gateway.send(request(2, "ping"));
  EXPECT_EQ(gateway.next(), (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));
  gateway.close_input();
  EXPECT_EQ(gateway.wait(), 0);
}

// One line of the probe and the answer it must get.
struct ProbeLine {
  enum class Expect { nothing, null_error, answer };
  std::string text;
  Expect expect = Expect::nothing;
  std::string id;  // for an answer: its id exactly as the answer must write it
  int code = 0;    // for an answer: the error code it must carry, 0 for a result
  std::string valid;  // for a valid request: what it asked ("ping", "tools/list", "status", "search")
};

// The probe's lines, the same for the same seed.
class ProbeGenerator {
 public:
  explicit ProbeGenerator(std::uint32_t seed) : random_(seed) {}

  std::vector<ProbeLine> lines(int count, int valid_every) {
    std::vector<ProbeLine> lines;
    for (int i = 1; i <= count; ++i) lines.push_back(i % valid_every == 0 ? valid() : malformed(i == count / 2 + 1));
    return lines;
  }

 private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  template <class T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  // A fresh id: text or an integer, some beyond 64 bits; its JSON text.
  std::string fresh_id() {
    ++serial_;
    switch (below(3)) {
      case 0: return "\"m" + std::to_string(serial_) + "\"";
      case 1: return std::to_string(serial_);
      default: return "1" + std::string(25, '0') + std::to_string(serial_);
    }
  }
  static std::string head(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id; }
  ProbeLine answered(std::string text, std::string id, int code) {
    return {std::move(text), ProbeLine::Expect::answer, std::move(id), code, ""};
  }
  static ProbeLine refused(std::string text) { return {std::move(text), ProbeLine::Expect::null_error, "", 0, ""}; }
  static ProbeLine unanswered(std::string text) { return {std::move(text), ProbeLine::Expect::nothing, "", 0, ""}; }

  ProbeLine valid() {
    static const std::vector<std::string> kinds = {"ping", "tools/list", "status", "search"};
    const std::string kind = kinds[valid_count_++ % kinds.size()];
    const std::string id = fresh_id();
    std::string text;
    if (kind == "ping" || kind == "tools/list") {
      text = head(id) + R"(,"method":")" + kind + R"("})";
    } else if (kind == "status") {
      text = head(id) + R"(,"method":"tools/call","params":{"name":"status","arguments":{}}})";
    } else {
      text = head(id) + R"(,"method":"tools/call","params":{"name":"search","arguments":{"query":"greet"}}})";
    }
    return {text, ProbeLine::Expect::answer, id, 0, kind};
  }

  ProbeLine malformed(bool over_the_cap) {
    if (over_the_cap) {
      const std::string id = fresh_id();
      return answered(head(id) + R"(,"method":"ping","params":{"pad":")" + std::string(16u * 1024 * 1024, 'x') + "\"}}", id,
                      -32600);
    }
    const std::string id = fresh_id();
    const std::string ping = head(id) + R"(,"method":"ping"})";
    switch (below(16)) {
      case 0: {  // not JSON
        static const std::vector<std::string> words = {"hello", "{bad", "[1,2", "nul", "tru", "{'a':1}", "{\"a\" 1}", "}{"};
        std::string text = pick(words);
        for (std::size_t n = below(20); n > 0; --n) text += static_cast<char>('a' + below(26));
        return refused(text);
      }
      case 1:  // a valid request cut short
        return refused(ping.substr(0, 1 + below(ping.size() - 1)));
      case 2: {  // a control character inside a text
        char control = static_cast<char>(below(32));
        if (control == '\n') control = '\x01';
        return refused(head(id) + R"(,"method":"ping","params":{"s":"a)" + std::string(1, control) + "b\"}}");
      }
      case 3: {  // bytes that are not UTF-8, inside a text or outside
        static const std::vector<std::string> bytes = {"\xC3", "\xFF", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80", "\x80"};
        if (below(2) == 0) return refused(head(id) + R"(,"method":"ping","params":{"s":")" + pick(bytes) + "\"}}");
        return refused(head(id) + R"(,"method":"ping")" + pick(bytes) + "}");
      }
      case 4: {  // an id that is neither text nor an integer
        static const std::vector<std::string> ids = {"1.5", "2.0", "1e5", "true", "false", "[1]", "{\"n\":1}", "[]", "-0.5"};
        return refused(head(pick(ids)) + R"(,"method":")" + pick(std::vector<std::string>{"ping", "tools/call", "x/y"}) + "\"}");
      }
      case 5: {  // members of the wrong type
        switch (below(6)) {
          case 0: return answered(head(id) + R"(,"method":5})", id, -32600);
          case 1: return answered(head(id) + R"(,"method":"tools/call","params":"x"})", id, -32602);
          case 2: return answered(head(id) + R"(,"method":"tools/call","params":{"name":"search","arguments":[1]}})", id, -32602);
          case 3: return answered(head(id) + R"(,"method":"tools/call","params":{"name":"search","arguments":"x"}})", id, -32602);
          case 4: return answered(head(id) + R"(,"method":"tools/call","params":{"name":5}})", id, -32602);
          default: return answered(head(id) + R"(,"method":"ping","params":[1,2]})", id, 0);
        }
      }
      case 6:  // batches
        return refused(below(2) == 0 ? "[]" : "[" + ping + "," + head(fresh_id()) + R"(,"method":"ping"}])");
      case 7:  // a long line within the cap
        return answered(head(id) + R"(,"method":"ping","params":{"pad":")" + std::string(64 * 1024 + below(64 * 1024), 'p') + "\"}}",
                        id, 0);
      case 8: {  // nesting past the bound, with its id first or without one
        const std::size_t levels = below(2) == 0 ? 257 : 20000 + below(80000);
        if (below(2) == 0) return refused(nested_arrays(levels));
        return answered(head(id) + R"(,"method":"ping","params":)" + nested_arrays(levels) + "}", id, -32600);
      }
      case 9:  // nesting within the bound
        return answered(head(id) + R"(,"method":"ping","params":{"a":)" + nested_arrays(200) + "}}", id, 0);
      case 10:  // stray responses
        return unanswered(head(id) + (below(2) == 0 ? R"(,"result":{}})" : R"(,"error":{"code":1,"message":"no"}})"));
      case 11:  // cancellations of ids never sent
        return unanswered(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + id + "}}");
      case 12:  // JSON that is no object
        return refused(pick(std::vector<std::string>{"42", "\"text\"", "null", "true", "-1.5"}));
      case 13:  // objects that ask nothing, and unknown notifications
        return unanswered(pick(std::vector<std::string>{"{}", R"({"jsonrpc":"2.0"})", R"({"jsonrpc":"2.0","method":"x/y"})",
                                                       R"({"jsonrpc":"2.0","id":null,"method":"ping"})"}));
      case 14:  // an id without a method, or a method nobody serves
        if (below(2) == 0) return answered(head(id) + "}", id, -32600);
        return answered(head(id) + R"(,"method":"no/such"})", id, -32601);
      default:  // a plain ping among the noise
        return answered(ping, id, 0);
    }
  }

  std::mt19937 random_;
  std::uint64_t serial_ = 0;
  std::size_t valid_count_ = 0;
};

TEST(McpCommand, AThousandMalformedLinesGetTheirAnswersAndLeaveTheSessionServing) {
  ::signal(SIGPIPE, SIG_IGN);
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def greet(name):\n    return 'hello ' + name\n";
  McpProcess gateway(repo, temp.path() / "state");
  gateway.send(request("init", "initialize", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}));
  ASSERT_EQ(gateway.next()["id"], "init");
  gateway.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});

  const std::vector<ProbeLine> probe = ProbeGenerator(43).lines(1000, 50);
  std::map<std::string, const ProbeLine*> awaited;
  std::size_t null_errors = 0;
  for (const auto& line : probe) {
    if (line.expect == ProbeLine::Expect::answer) ASSERT_TRUE(awaited.emplace(line.id, &line).second) << line.id;
    if (line.expect == ProbeLine::Expect::null_error) ++null_errors;
  }
  std::thread writer([&] {
    for (const auto& line : probe) gateway.send_text(line.text + "\n");
    gateway.send(request("last", "ping"));
  });
  // A failed check leaves early: the gateway is killed so that the writer ends too.
  struct JoinWriter {
    std::thread& thread;
    McpProcess& process;
    ~JoinWriter() {
      if (!thread.joinable()) return;
      process.signal(SIGKILL);
      thread.join();
    }
  } join_writer{writer, gateway};
  std::map<std::string, int> answers;
  std::size_t null_answers = 0;
  bool last = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Tool calls answer when their worker does, possibly after the last ping.
  std::size_t unanswered = awaited.size();
  while (!(last && unanswered == 0) && std::chrono::steady_clock::now() < deadline) {
    const auto text = gateway.read_line(30000);
    if (!text) break;
    const Json message = Json::parse(*text, nullptr, false);
    ASSERT_TRUE(message.is_object() && message.value("jsonrpc", "") == "2.0") << "not a protocol line: " << text->substr(0, 200);
    if (message.contains("method")) continue;  // a notification of the gateway's own
    const auto id = answer_id_text(*text);
    ASSERT_TRUE(id) << *text;
    if (*id == "null") {
      ++null_answers;
      EXPECT_TRUE(message["error"].is_object()) << *text;
      continue;
    }
    if (*id == "\"last\"") {
      last = true;
      continue;
    }
    if (++answers[*id] == 1 && awaited.contains(*id)) --unanswered;
    const auto expected = awaited.find(*id);
    ASSERT_NE(expected, awaited.end()) << "an answer nobody asked for: " << text->substr(0, 200);
    const ProbeLine& asked = *expected->second;
    if (asked.code != 0) {
      EXPECT_EQ(message["error"]["code"], asked.code) << asked.text.substr(0, 200) << " -> " << text->substr(0, 300);
      continue;
    }
    ASSERT_TRUE(message.contains("result")) << asked.text.substr(0, 200) << " -> " << text->substr(0, 300);
    const Json& result = message["result"];
    if (asked.valid == "tools/list") {
      EXPECT_FALSE(result.value("tools", Json::array()).empty()) << *text;
    } else if (asked.valid == "status" || asked.valid == "search") {
      EXPECT_FALSE(result.value("isError", false)) << *text;
      const Json answer = Json::parse(result["content"][0].value("text", ""), nullptr, false);
      EXPECT_TRUE(answer.is_object()) << *text;
      if (asked.valid == "status") EXPECT_TRUE(answer.contains("status")) << *text;
    } else {
      EXPECT_EQ(result, Json::object()) << *text;
    }
  }
  writer.join();
  EXPECT_TRUE(last) << "the session stopped answering";
  for (const auto& [id, line] : awaited) EXPECT_EQ(answers[id], 1) << line->text.substr(0, 200);
  EXPECT_EQ(null_answers, null_errors);
  gateway.close_input();
  EXPECT_EQ(gateway.read_line(20000), std::nullopt);
  EXPECT_EQ(gateway.wait(), 0);
}

}  // namespace
}  // namespace vantel_zorvane
