// One session driven line by line through the gateway's real standard-stream pipes.
#include <gtest/gtest.h>

#include <string>

#include "gateway_support.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/gateway/stdio_channel.h"

namespace vantel_zorvane::gateway {
namespace {

using testing::GatewaySession;

// Builds the whole answer, so comparing with it also fails on a surplus member. `id` is placed as
// given: null stands for a line whose id the gateway does not take over, as after a parse error.
Json error_response(const Json& id, int code, const std::string& message) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}};
}

// `params` is present even when it is an empty object. Tests that need it absent, or of another
// type, write the raw line instead.
Json request(const Json& id, const std::string& method, const Json& params = Json::object()) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// The tests count on the query "hold" staying unanswered, which keeps its id in flight until it is
// cancelled or the input closes. The query "echo" used further down does get an answer.
Json hold_call(const Json& id) {
  return request(id, "tools/call", {{"name", "search"}, {"arguments", {{"query", "hold"}}}});
}

// Each level also serves as the request's id, so an answer that belongs to another level fails the
// comparison.
TEST(GatewayTranscript, SetLevelTakesTheMcpLevelsAndRefusesAnyOtherAsInvalidParams) {
  test_support::TempDir temp;
  testing::git_init_plain(temp.path() / "repo");
  GatewayOptions options;
  options.repo_root = temp.path() / "repo";
  GatewaySession session(options);
  for (const char* level : {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"}) {
    session.send(request(level, "logging/setLevel", {{"level", level}}));
    EXPECT_EQ(session.next(), (Json{{"jsonrpc", "2.0"}, {"id", level}, {"result", Json::object()}})) << level;
  }
  const std::string levels = "debug, info, notice, warning, error, critical, alert, emergency";
  // Two refusals are told apart: a text that is no level is quoted back, including wrong case and
  // the empty text, while a number or a missing member gets the message that `level` is needed.
  const struct {
    Json params;
    std::string message;
  } refused[] = {
      {{{"level", "verbose"}}, "Unknown logging level 'verbose'; the levels are: " + levels},
      {{{"level", "DEBUG"}}, "Unknown logging level 'DEBUG'; the levels are: " + levels},
      {{{"level", ""}}, "Unknown logging level ''; the levels are: " + levels},
      {{{"level", 3}}, "logging/setLevel needs 'level', one of: " + levels},
      {Json::object(), "logging/setLevel needs 'level', one of: " + levels},
  };
  int id = 0;
  for (const auto& [params, message] : refused) {
    session.send(request(++id, "logging/setLevel", params));
    EXPECT_EQ(session.next(), error_response(id, -32602, message)) << params.dump();
  }
  session.expect_nothing_before_ping("after");
  EXPECT_EQ(session.finish(), 0);
}

// All steps share one session and `next()` takes one answer at a time, so a surplus or missing
// answer makes the comparisons after it fail. Keep each request beside the check that consumes its
// answer.
TEST(GatewayTranscript, AnswersTheHousekeepingRefusesWhatItMustAndEndsWithItsInput) {
  test_support::TempDir temp;
  testing::git_init_plain(temp.path() / "repo");
  GatewayOptions options;
  options.repo_root = temp.path() / "repo";
  GatewaySession session(options);

  session.write_line("this is not json");
  EXPECT_EQ(session.next(), error_response(nullptr, -32700, "Parse error"));
  // Two objects on one line make the whole line a parse error. Had the first ping been served, a
  // result with id 1 would come here.
  session.write_line(R"({"jsonrpc":"2.0","id":1,"method":"ping"} {"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(session.next(), error_response(nullptr, -32700, "Parse error"));
  // A batch is valid JSON but not a request object, hence -32600 rather than -32700, and a single
  // answer with a null id instead of one per element.
  session.write_line(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])");
  EXPECT_EQ(session.next(), error_response(nullptr, -32600, "Invalid request"));
  // The id is readable here and is therefore echoed; the same object without an id, a few lines
  // down, gets no answer.
  session.write_line(R"({"jsonrpc":"2.0","id":7})");
  EXPECT_EQ(session.next(), error_response(7, -32600, "No method"));
  // No answer for: white space, an object without method or id, notifications known and
  // unknown, a tools/call with a null id.
  session.write_line("   \t");
  session.write_line(R"({"jsonrpc":"2.0"})");
  session.write_line(R"({"jsonrpc":"2.0","method":"notifications/whatever"})");
  session.write_line(R"({"jsonrpc":"2.0","id":null,"method":"tools/call","params":{"name":"search"}})");
  session.expect_nothing_before_ping("p0");
  session.send(request(8, "foo/bar"));
  EXPECT_EQ(session.next(), error_response(8, -32601, "Method not found: foo/bar"));

  // ping before and after initialize; initialize carries the shared payload.
  session.expect_nothing_before_ping("before");
  // The version asked for differs from the one expected below: the gateway names its own instead
  // of echoing the client's. The newline in the client's name is escaped in JSON, so it does not
  // split the line.
  session.send(request(1, "initialize", {{"protocolVersion", "2025-06-18"}, {"clientInfo", {{"name", "test\nhost"}}}}));
  const Json initialized = session.next();
  EXPECT_EQ(initialized["id"], 1);
  EXPECT_EQ(initialized["result"]["protocolVersion"], "2024-11-05");
  EXPECT_EQ(initialized["result"]["serverInfo"]["name"], "vantel-zorvane");
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  session.expect_nothing_before_ping("after");
  // Waited for, since the connection need not be recorded by the time the answers arrive. The last
  // check of this test expects exactly one matching close.
  EXPECT_TRUE(session.record.wait_for("connect " + (temp.path() / "repo").string()));

  // tools/list, twice, with params that are no object: repo_root once per tool.
  for (int round = 0; round < 2; ++round) {
    // The second round would show a change that the first had left in the schemas, such as
    // `repo_root` being added again.
    session.write_line(R"({"jsonrpc":"2.0","id":"list","method":"tools/list","params":"abc"})");
    const Json listed = session.next();
    ASSERT_TRUE(listed["result"]["tools"].is_array());
    EXPECT_EQ(listed["result"]["tools"].size(), tools::declared_tools().tools().size());
    for (const auto& tool : listed["result"]["tools"]) {
      EXPECT_TRUE(tool["description"].is_string()) << tool["name"];
      EXPECT_EQ(tool["inputSchema"]["properties"]["repo_root"], (Json{{"type", "string"}})) << tool["name"];
      // First and last position agree only if the name occurs once; the check above has already
      // ruled out that it is missing.
      EXPECT_EQ(tool.dump().find("repo_root"), tool.dump().rfind("repo_root")) << tool["name"];
      for (const auto& required : tool["inputSchema"].value("required", Json::array())) EXPECT_NE(required, "repo_root");
    }
  }
  // The method doubles as the id. The `level` member matters only to logging/setLevel; the two
  // lists must be answered despite it.
  for (const auto& [method, result] : {std::pair<std::string, Json>{"resources/templates/list", {{"resourceTemplates", Json::array()}}},
                                       {"prompts/list", {{"prompts", Json::array()}}},
                                       {"logging/setLevel", Json::object()}}) {
    session.send(request(method, method, {{"level", "debug"}}));
    EXPECT_EQ(session.next(), (Json{{"jsonrpc", "2.0"}, {"id", method}, {"result", result}}));
  }

  // 32 calls in flight; a duplicate id is refused, then the 33rd call as busy.
  for (int id = 1; id <= 32; ++id) session.send(hold_call(id));
  // All 32 places are taken at this point, yet id 3 is reported as a duplicate and not as busy:
  // the id is checked before the limit.
  session.send(hold_call(3));
  EXPECT_EQ(session.next(), error_response(3, -32600, "Duplicate request id"));
  // A text id that no call uses, so only the limit can refuse it.
  session.send(hold_call("33rd"));
  EXPECT_EQ(session.next(), error_response("33rd", -32000,
                                           "Too many calls in flight (32); retry when one has answered"));
  // A resource request shares the limit and the ids.
  session.send(request(4, "resources/list"));
  EXPECT_EQ(session.next(), error_response(4, -32600, "Duplicate request id"));

  // A cancelled call is answered with nothing and its id is free again.
  ASSERT_TRUE(session.record.wait_for("request 5 " + (temp.path() / "repo").string() + " " + hold_call(5).dump()));
  // The call has been seen in the record before it is cancelled, so this exercises cancelling a
  // running call and not one still on its way.
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5}, {"reason", "user"}}}});
  ASSERT_TRUE(session.record.wait_for("cancelled 5"));
  // Call 5 is already gone, so neither 5.0 nor the text "5" names a call in flight; both
  // cancellations must pass without an answer.
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", 5.0}}}});
  session.send({{"jsonrpc", "2.0"}, {"method", "notifications/cancelled"}, {"params", {{"requestId", "5"}}}});
  session.expect_nothing_before_ping("after-cancel");
  // With 31 calls still held, this one is the 32nd. It succeeds only if the cancellation released
  // both the id and the place under the limit.
  const Json reused = session.call(5, "search", {{"query", "echo"}});
  EXPECT_EQ(reused["id"], 5);
  EXPECT_FALSE(reused["result"].contains("isError"));

  // A line of exactly the maximum length is served; one byte more is refused with its id.
  const std::string head = R"({"jsonrpc":"2.0","id":"max","method":"ping","params":{"pad":")";
  const std::string tail = R"("}})";
  // A 16 MiB line takes long to parse under the sanitizers and on a loaded machine.
  constexpr int LONG_LINE_WAIT_MS = 180000;
  // The newline counts towards the limit: head, filler and tail come to MAX_LINE_BYTES - 1, and
  // the line end makes it exactly the maximum.
  session.write_line(head + std::string(MAX_LINE_BYTES - head.size() - tail.size() - 1, 'x') + tail);
  EXPECT_EQ(session.next(LONG_LINE_WAIT_MS), (Json{{"jsonrpc", "2.0"}, {"id", "max"}, {"result", Json::object()}}));
  // One more filler byte than before puts the line, with its newline, one byte over 16777216.
  std::string over = head + std::string(MAX_LINE_BYTES - head.size() - tail.size(), 'x') + tail;
  // Both ids are five bytes with their quotes, so the length stays the same while the answers can
  // be told apart.
  over.replace(over.find("\"max\""), 5, "\"ovr\"");
  session.write_line(over);
  EXPECT_EQ(session.next(LONG_LINE_WAIT_MS), error_response("ovr", -32600, "Request too large: more than 16777216 bytes"));
  session.expect_nothing_before_ping("after-long-lines");

  // Closing the input ends the session with 0; the calls still held are cancelled unanswered.
  EXPECT_EQ(session.finish(), 0);
  // Id 1 has been held since the 32 calls were sent, so its one cancellation can only come from
  // the end of the input.
  EXPECT_EQ(session.record.count("cancelled 1"), 1u);
  EXPECT_EQ(session.record.count("close " + (temp.path() / "repo").string()), 1u);
}

}  // namespace
}  // namespace vantel_zorvane::gateway
