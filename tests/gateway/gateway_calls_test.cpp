// Tool calls and resource requests forwarded through the link, and every answer a failure
// gets.
#include <gtest/gtest.h>

#include <string>

#include "gateway_support.h"
#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/transport/resources.h"

namespace vantel_zorvane::gateway {
namespace {

using testing::GatewaySession;
using testing::result_text;

// Gives a test a fresh git repository and names it as the session's repo_root, so calls here need
// not say which repository they mean. GatewaySession supplies the TestLink, whose answer is chosen
// by the call's query, content or uri.
class ForwardedCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::git_init_plain(repo());
    options_.repo_root = repo();
    // This number comes back in the timeout case's text as "900s". No test waits that long,
    // because TestLink throws RequestTimeoutError at once.
    options_.tool_timeout_s = 900.0;
  }
  std::filesystem::path repo() const { return temp_.path() / "repo"; }
  GatewayOptions options_;

 private:
  // A session is a local of the test body, so its thread is joined before this member is
  // destroyed.
  test_support::TempDir temp_;
};

// Failures come back as results with isError set, not as JSON-RPC errors, and their full text is
// compared.
TEST_F(ForwardedCalls, EveryFailureIsAToolErrorTheModelCanRead) {
  GatewaySession session(options_);
  const std::string repository = repo().string();
  struct Case {
    std::string tool;
    Json arguments;
    std::string text;
  };
  // The first case also carries a repo_root of the wrong type. Its answer is still about the
  // tool's name, so the name is checked before the repository. The /logs in the unavailable case
  // is the log_dir that GatewaySession fills in.
  const Case cases[] = {
      {"nonesuch", {{"query", "echo"}, {"repo_root", 5}}, "Unknown tool: nonesuch; the tools are: status, search, symbol, file, files, architecture, git, quality, context, tests, explore, remember, wiki, config"},
      {"search", {{"query", "worker-error"}}, "vantel-zorvane worker error -32603: Internal server error"},
      {"search", {{"query", "invalid"}}, "vantel-zorvane worker returned an invalid result"},
      {"search", {{"query", "bad-utf8"}}, "could not encode the answer"},
      {"search", {{"query", "timeout"}},
       "`search` did not finish within 900s and was cancelled. The daemon may be busy (indexing, wiki "
       "generation); try again shortly."},
      {"search", {{"query", "unavailable"}},
       "vantel-zorvane could not reach a worker for " + repository +
           ": the daemon did not start. The next call retries. Logs: /logs"},
      // Lost twice under a read-only call, once under one that may change something.
      {"search", {{"query", "lose"}},
       "The connection to the vantel-zorvane worker for " + repository +
           " was lost while running `search` (the worker said goodbye). The call may or may not have completed. "
           "Retry it: the connection is re-established automatically."},
      {"remember", {{"content", "lose-once"}},
       "The connection to the vantel-zorvane worker for " + repository +
           " was lost while running `remember` (the worker said goodbye). The call may or may not have completed. "
           "Retry it: the connection is re-established automatically."},
  };
  int id = 0;
  for (const auto& c : cases) {
    // Ids follow the order of the cases, starting at 1. The search with "lose" is the seventh, and
    // the count of "request 7" below relies on that, so a case inserted before it must change that
    // number too.
    const Json answer = session.call(++id, c.tool, c.arguments);
    EXPECT_EQ(answer["id"], id);
    EXPECT_EQ(result_text(answer), c.text) << c.arguments;
    EXPECT_EQ(answer["result"]["isError"], true) << c.arguments;
  }
  // A read-only call that loses its connection once is sent again; the host sees the second.
  const Json repeated = session.call("again", "search", {{"query", "lose-once"}});
  // A successful result leaves isError out instead of setting it to false.
  EXPECT_FALSE(repeated["result"].contains("isError")) << repeated;
  // Ending the session joins the gateway's thread, so the record is complete when it is read.
  session.finish();
  std::size_t sent = 0;
  for (const auto& event : session.record.events()) {
    // The record holds the id as dumped JSON, so a string id keeps its quotes. Each match adds
    // one.
    sent += event.starts_with("request \"again\" ");
  }
  // TestLink keeps the ids it has lost in a set of its own. The first attempt inserts "again" and
  // throws; the second finds it there and echoes, which needs the same link object for both
  // attempts.
  EXPECT_EQ(sent, 2u);
  // The whole message is part of the event, so this also checks that both attempts carry the
  // host's id and parameters unchanged.
  EXPECT_EQ(session.record.count("request 7 " + repository + " " +
                                 Json({{"jsonrpc", "2.0"},
                                       {"id", 7},
                                       {"method", "tools/call"},
                                       {"params", {{"name", "search"}, {"arguments", {{"query", "lose"}}}}}})
                                     .dump()),
            2u);
}

// A request that breaks the protocol's shape gets a JSON-RPC error, unlike the failures above,
// which a model reads as tool text.
TEST_F(ForwardedCalls, MalformedParametersAreJsonRpcErrors) {
  GatewaySession session(options_);
  const Json bad_name = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32602}, {"message", "tools/call needs a tool name"}}}};
  // A missing name, a number and an empty string share one message.
  for (const Json& params : {Json::object(), Json{{"name", 5}}, Json{{"name", ""}}}) {
    session.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}});
    EXPECT_EQ(session.next(), bad_name) << params;
  }
  for (const Json& arguments : {Json::array({1}), Json("text")}) {
    session.send({{"jsonrpc", "2.0"},
                  {"id", 2},
                  {"method", "tools/call"},
                  {"params", {{"name", "search"}, {"arguments", arguments}}}});
    EXPECT_EQ(session.next()["error"], (Json{{"code", -32602}, {"message", "tools/call arguments must be an object"}}));
  }
  // Null arguments are set apart from the array and the string above: no tool error is expected
  // for them.
  session.send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "tools/call"}, {"params", {{"name", "search"}, {"arguments", nullptr}}}});
  EXPECT_FALSE(session.next()["result"].contains("isError"));
}

// TestLink takes its mode from params.uri when the method is not tools/call, so the uris here
// steer the worker and name no real resource.
TEST_F(ForwardedCalls, ResourceRequestsAreForwardedOrAnsweredWithoutAWorker) {
  GatewaySession session(options_);
  session.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/list"}});
  const Json listed = session.next();
  // Without a uri the link answers in its echo mode and puts its repository's path in the name,
  // which shows which worker was asked.
  EXPECT_EQ(listed["result"]["resources"][0]["name"], repo().string());
  // The worker cannot be reached: a list still names the report, a read says why.
  session.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/list"}, {"params", {{"uri", "unavailable"}}}});
  EXPECT_EQ(session.next()["result"]["resources"][0]["uri"], "zorvane://report");
  session.send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "resources/read"}, {"params", {{"uri", "unavailable"}}}});
  // The reason matches the one a tool call gets, but without the advice to retry and the log
  // folder.
  EXPECT_EQ(session.next()["error"],
            (Json{{"code", -32002},
                  {"message", "vantel-zorvane could not reach a worker for " + repo().string() + ": the daemon did not start"}}));
  session.send({{"jsonrpc", "2.0"}, {"id", 4}, {"method", "resources/read"}, {"params", {{"uri", "worker-error"}}}});
  // The worker's own error passes through with its code and message, without the prefix that a
  // tool call's text puts before it.
  EXPECT_EQ(session.next()["error"], (Json{{"code", -32603}, {"message", "Internal server error"}}));
}

// A worker's notice that the wiki changed tells the host that the resource list changed;
// other notices do not.
TEST_F(ForwardedCalls, AWikiChangeTellsTheHostItsResourcesChanged) {
  GatewaySession session(options_);
  const Json changed = {{"jsonrpc", "2.0"}, {"method", "notifications/resources/list_changed"}};
  int id = 0;
  for (const auto& [type, tells] : std::vector<std::pair<std::string, bool>>{
           {std::string(transport::WIKI_CHANGED_NOTICE), true},
           {"index_changed", false}}) {
    SCOPED_TRACE(type);
    // TestLink strips the seven characters of "notify:" and sends the rest as the notification's
    // type, before it returns its response.
    session.send({{"jsonrpc", "2.0"},
                  {"id", ++id},
                  {"method", "tools/call"},
                  {"params", {{"name", "search"}, {"arguments", {{"query", "notify:" + type}}}}}});
    // The order matters: the host's notification comes first, then the answer. For index_changed
    // the very next message must be the answer, so anything written ahead of it fails the id
    // check.
    if (tells) EXPECT_EQ(session.next(), changed);
    EXPECT_EQ(session.next()["id"], id);
  }
}

TEST(GatewayResources, WithNoRepositoryAListIsEmptyAndAReadIsRefused) {
  test_support::TempDir temp;
  GatewayOptions options;
  // A bare temporary folder with no .git, no repo_root and no roots from a host leaves nothing to
  // choose from.
  options.cwd = temp.path();
  GatewaySession session(options);
  session.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "resources/list"}});
  // Listing without a repository is a normal, empty result; only the read below is an error.
  EXPECT_EQ(session.next()["result"], (Json{{"resources", Json::array()}}));
  session.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/read"}, {"params", {{"uri", "zorvane://report"}}}});
  const Json refused = session.next();
  EXPECT_EQ(refused["error"]["code"], -32002);
  EXPECT_TRUE(refused["error"]["message"].get<std::string>().starts_with("vantel-zorvane does not know which repository"));
}

TEST(GatewayLog, HostValuesReachTheLogOnlyCutAndOnOneLine) {
  // Each line break character becomes one space, so "\r\n" leaves two spaces before "forged".
  EXPECT_EQ(log_safe(Json("line one\nline two\r\nforged - ERROR - x")), "line one line two  forged - ERROR - x");
  // The default limit is 80 characters, and the cut adds no mark.
  EXPECT_EQ(log_safe(Json(std::string(100, 'a'))), std::string(80, 'a'));
  EXPECT_EQ(log_safe(Json(nullptr)), "None");
  EXPECT_EQ(log_safe(Json(7)), "7");
  // The limit counts characters, not bytes: two characters here are three bytes, and the two-byte
  // letter stays whole.
  EXPECT_EQ(log_safe(Json("\xC3\xA9t\xC3\xA9"), 2), "\xC3\xA9t");

  // Capturing starts before the session, so messages from its start are checked as well.
  test_support::CapturedLog log("vantel_zorvane.gateway.gateway");
  GatewaySession session;
  session.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "bad\r\nmethod"}});
  session.next();
  // A notification gets no answer, so no next() follows it.
  session.send({{"jsonrpc", "2.0"}, {"method", "forged\rnote"}});
  session.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "initialize"}, {"params", {{"clientInfo", {{"name", "a\rb"}}}}}});
  session.next();
  session.finish();
  for (const auto& message : log.messages()) {
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    EXPECT_EQ(message.find('\r'), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace vantel_zorvane::gateway
