/*
 * Checks how the worker turns MCP messages into answers, from naming the tool in a request to the
 * payload the client reads. The first tests call the functions directly or build McpMethods over a
 * test host and tool registry; the later ones start a TestWorker, connect a client to its socket
 * and compare JSON replies. The host is the shared state: tests set its wiki answers and its
 * report switch before a request, then read its counters afterwards. Requests carry ids and
 * replies are fetched by id, so a test must use a new id for each request and stop the worker at
 * the end.
 */
#include "vantel_zorvane/worker/mcp_methods.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/transport/resources.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker {
namespace {
namespace fs = std::filesystem;

using namespace test_support::names;

TEST(ToolRequest, NamesTheToolInEitherShape) {
  struct Case {
    std::string method;
    Json params;
    std::string tool;
    Json arguments;
  };
  // The method either wraps the call ("tools/call" with a name and arguments) or is itself the
  // tool name, with the params as arguments. Absent or null arguments become an empty object,
  // while a string or array passes through unchanged. A name that is no string gives an empty
  // tool: name 5 yields "", not "5".
  const std::vector<Case> cases = {
      {"tools/call", {{"name", "search"}, {"arguments", {{"query", "x"}}}}, "search", {{"query", "x"}}},
      // Arguments that are no object are handed on for admission to refuse.
      {"tools/call", {{"name", 5}, {"arguments", Json::array()}}, "", Json::array()},
      {"tools/call", {{"name", "search"}, {"arguments", "x"}}, "search", "x"},
      {"tools/call", {{"name", "search"}, {"arguments", nullptr}}, "search", Json::object()},
      {"tools/call", Json::object(), "", Json::object()},
      {"tools/call", Json::array({1}), "", Json::object()},
      {"search", {{"query", "x"}}, "search", {{"query", "x"}}},
      {"search", "x", "search", "x"},
      {"search", nullptr, "search", Json::object()},
      {"", {{"a", 1}}, "", {{"a", 1}}},
  };
  for (const auto& c : cases) {
    // Names the row in a failure message, since both expectations below are shared by all the
    // rows.
    SCOPED_TRACE(c.method + " " + c.params.dump());
    const auto [tool, arguments] = tool_request(c.method, c.params);
    EXPECT_EQ(tool, c.tool);
    EXPECT_EQ(arguments, c.arguments);
  }
}

TEST(McpMethods, TheMethodTableComesBeforeToolsAndOtherNamesHaveNoHandler) {
  TempDir dir;
  test_support::TestTools tools;
  test_support::TestHost host(dir.path());
  McpMethods methods(host, tools);
  for (const char* method : {"initialize", "notifications/initialized", "tools/list", "tools/call", "resources/list",
                             "resources/read", "ping", "worker.status", "lookup"}) {
    EXPECT_TRUE(methods.get_mcp_handler(method).has_value()) << method;
  }
  // A known prefix is not enough: "tools/unknown" has no handler although "tools/list" and
  // "tools/call" do.
  for (const char* method : {"", "unknown", "tools/unknown"}) EXPECT_FALSE(methods.get_mcp_handler(method).has_value()) << method;
  // The narrower lookup knows registry tools alone, so "ping", which the lookup above resolves
  // from the method table, must come back empty here.
  EXPECT_TRUE(methods.tool_handler("lookup").has_value());
  EXPECT_FALSE(methods.tool_handler("ping").has_value());
}

TEST(McpMethods, AToolCallCountsWhileItRunsAndTheCountComesBackHoweverItEnds) {
  TempDir dir;
  test_support::TestTools tools;
  test_support::TestHost host(dir.path());
  McpMethods methods(host, tools);
  // Inside a coroutine the checks have to be EXPECT_ ones: a fatal ASSERT_ expands to a plain
  // return, which a coroutine body may not contain.
  run(runtime::owned([&]() -> asio::awaitable<void> {
    // Starts at a value no count can have, so a body that never ran cannot pass for one that saw a
    // count.
    int seen = -1;
    // Kept in a named variable because a coroutine lambda reads its captures through the closure
    // object; the closure must outlive the coroutine, which a temporary might not.
    std::function<asio::awaitable<Json>()> ok = [&]() -> asio::awaitable<Json> {
      seen = host.active_requests().count;
      co_return Json(1);
    };
    const auto answer = co_await methods.run_serving_a_tool_call(ok);
    EXPECT_EQ(answer, Json(1));
    EXPECT_EQ(seen, 1);
    std::function<asio::awaitable<Json>()> failing = []() -> asio::awaitable<Json> {
      throw std::runtime_error("boom");
      // Never reached, but it makes the lambda a coroutine. Without it the exception would leave
      // the call itself instead of surfacing when the awaitable is awaited.
      co_return Json();
    };
    bool raised = false;
    try {
      co_await methods.run_serving_a_tool_call(failing);
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_TRUE(raised);
    runtime::Event never;
    std::function<asio::awaitable<Json>()> held = [&]() -> asio::awaitable<Json> {
      co_await never.wait();
      co_return Json();
    };
    auto task = runtime::spawn(methods.run_serving_a_tool_call(held), "held");
    // The spawned task needs turns on the loop to enter the call and reach its wait; reading the
    // count straight after the spawn could still find 0.
    co_await runtime::yield_now();
    co_await runtime::yield_now();
    EXPECT_EQ(host.active_requests().count, 1);
    task.cancel();
    try {
      // Cancelling only asks the task to end. Waiting for it lets the call unwind before the count
      // is read, and also keeps `held` and `never` alive until the task has finished with them.
      co_await task.wait();
    } catch (const runtime::CancelledError&) {
    }
    EXPECT_EQ(host.active_requests().count, 0);
    EXPECT_EQ(host.activity_count, 6);  // both ends of each of the three calls
  }));
}

TEST(McpMethods, InitializeToolsListAndPingAnswerOverTheSocket) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    // Three requests go out before a reply is read, so the replies are matched by id and not by
    // arrival.
    co_await client->request(1, "initialize");
    co_await client->request(2, "tools/list");
    co_await client->request(3, "ping");
    co_await client->notify("notifications/initialized");
    const Json initialize = (co_await client->response(1))["result"];
    // Comparing the dumped text fixes the order of the keys as well as their values.
    EXPECT_EQ(initialize.dump(),
              R"({"protocolVersion":"2024-11-05","capabilities":{"tools":{},"resources":{"listChanged":true}},)"
              R"("serverInfo":{"name":"vantel-zorvane","version":"9.9.9"},"instructions":"Ask lookup."})");
    const Json list = (co_await client->response(2))["result"];
    EXPECT_EQ(list["tools"][0]["name"], "lookup");
    const Json pong = (co_await client->response(3))["result"];
    EXPECT_EQ(pong, Json({{"pong", true}, {"repo_path", dir.path().string()}}));
    // One more round trip after the notification gives a stray answer to it time to arrive before
    // the leftovers are checked.
    co_await client->request(4, "ping");
    co_await client->response(4);
    EXPECT_TRUE(client->responses.empty());  // the notification got no answer
    co_await worker.stop();
  }));
}

TEST(McpPayloads, ToolResultsAndInitializeResultsAreFreshObjects) {
  // The isError key appears only when an error is asked for; a plain result leaves it out rather
  // than sending false.
  EXPECT_EQ(transport::tool_result("hi").dump(), R"({"content":[{"type":"text","text":"hi"}]})");
  EXPECT_EQ(transport::tool_result("", true).dump(), R"({"content":[{"type":"text","text":""}],"isError":true})");
  Json first = transport::initialize_result("text", "1.0.0");
  const Json second = transport::initialize_result("text", "1.0.0");
  EXPECT_EQ(first, second);
  // Changes a nested object, not a top-level key: if the two results shared their capabilities,
  // the change would show in both and they would still compare equal.
  first["capabilities"]["tools"]["listChanged"] = true;
  EXPECT_NE(first, second);
  {
    // A home of its own, in which no skill is installed.
    TempDir home;
    // Without this the outcome would depend on the home directory of whoever runs the test. It is
    // declared after the directory, so it goes out of scope first.
    test_support::ScopedEnv scoped_home("HOME", home.path().string());
    EXPECT_FALSE(transport::skills_notice(std::nullopt).has_value());
  }
  // The served registry's own instructions and version, the notice last.
  const Json served = transport::initialize_result(std::optional<std::string>("Update the skills."));
  EXPECT_EQ(served["serverInfo"]["version"], std::string(tools::package_version()));
  EXPECT_EQ(served["instructions"], tools::instructions_text(std::optional<std::string>("Update the skills.")));
  EXPECT_TRUE(served["instructions"].get<std::string>().ends_with("Update the skills."));
}

TEST(WorkerResources, TheReportIsWrittenWhenMissingAndReadAsTheFirstResource) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    // Of the two pages, "../escape" is not a usable page id and must be dropped from the list,
    // which leaves two resources: the report and the overview page.
    worker.host.wiki_list = Json{{"pages", Json::array({Json{{"page_id", "overview"}, {"title", "Overview"}},
                                                        Json{{"page_id", "../escape"}}})},
                                 {"truncated", true}};
    auto client = co_await TestClient::connect(worker.socket());
    co_await client->request(1, "resources/list");
    const Json listed = (co_await client->response(1))["result"]["resources"];
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["uri"], "zorvane://report");
    EXPECT_EQ(listed[1]["uri"], "zorvane://wiki/overview");
    EXPECT_EQ(listed[1]["name"], "Overview");
    const Json report_uri = {{"uri", "zorvane://report"}};
    co_await client->request(2, "resources/read", report_uri);
    const Json report = (co_await client->response(2))["result"];
    EXPECT_EQ(report["contents"][0]["text"], "# Index report\n");
    EXPECT_EQ(worker.host.reports_written, 1);
    co_await client->request(3, "resources/read", report_uri);
    co_await client->response(3);
    EXPECT_EQ(worker.host.reports_written, 1);  // there is one now
    // Both steps are needed to reach the miss: a file left in place would simply be read, and a
    // host still willing to write would create it again.
    fs::remove(report_path(dir.path()));
    worker.host.write_report = false;
    co_await client->request(4, "resources/read", report_uri);
    const Json missing = co_await client->response(4);
    EXPECT_EQ(missing["error"]["code"], transport::RESOURCE_NOT_FOUND);
    EXPECT_EQ(missing["error"]["message"],
              "The repository has no report: it is not indexed yet. status(action=\"check\") says where the index stands.");
    co_await worker.stop();
  }));
}

TEST(WorkerResources, AWikiPageIsReadWithItsStaleMarkAndBadUrisAreRefused) {
  TempDir dir;
  CapturedLog log("vantel_zorvane.worker.mcp_methods", logging::LogLevel::info);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    struct Case {
      Json params;
      Json wiki_answer;
      std::string expected;  // the text read, or the error message
    };
    // A page with empty content is still a page, while an answer without content is a miss whose
    // message carries the host's error or says the wiki is not built. In the rows answering
    // "leaked" the host would hand out text, so a uri that slipped past the check would show up as
    // that text instead of the refusal.
    const std::vector<Case> cases = {
        {{{"uri", "zorvane://wiki/overview"}}, {{"content", "# Overview"}}, "# Overview"},
        {{{"uri", "zorvane://wiki/overview"}}, {{"content", ""}}, ""},
        {{{"uri", "zorvane://wiki/overview"}}, {{"content", "old"}, {"freshness", {{"wiki", "stale"}}}},
         std::string(transport::STALE_PAGE_NOTE) + "old"},
        {{{"uri", "zorvane://wiki/overview"}}, {{"content", "new"}, {"freshness", {{"wiki", "current"}}}}, "new"},
        {{{"uri", "zorvane://wiki/overview"}}, Json::object(), "No wiki page 'overview' (the wiki is not built yet)."},
        {{{"uri", "zorvane://wiki/overview"}}, {{"error", "no such page"}}, "No wiki page 'overview' (no such page)."},
        {Json::object(), Json::object(), "resources/read needs the uri of the resource to read"},
        {{{"uri", 5}}, Json::object(), "resources/read needs the uri of the resource to read"},
        {{{"uri", ""}}, Json::object(),
         "No resource : the resources are zorvane://report and zorvane://wiki/<page id>."},
        {{{"uri", "zorvane://wiki/../../etc/passwd"}}, {{"content", "leaked"}},
         "No resource zorvane://wiki/../../etc/passwd: the resources are zorvane://report and zorvane://wiki/<page id>."},
        {{{"uri", "zorvane://wiki/a/b"}}, {{"content", "leaked"}},
         "No resource zorvane://wiki/a/b: the resources are zorvane://report and zorvane://wiki/<page id>."},
    };
    int id = 0;
    for (const auto& c : cases) {
      // Set before the request is sent, because the host's answer is used while the request is
      // being served.
      worker.host.wiki_read = c.wiki_answer;
      co_await client->request(++id, "resources/read", c.params);
      const Json answer = co_await client->response(id);
      // Both branches compare with the same expected text, so a refusal that turned into a read,
      // or the reverse, fails on its wording. Each refusal carries the same code, even when the
      // uri is missing or no string.
      if (answer.contains("result")) {
        EXPECT_EQ(answer["result"]["contents"][0]["text"], c.expected) << c.params.dump();
      } else {
        EXPECT_EQ(answer["error"]["code"], transport::RESOURCE_NOT_FOUND) << c.params.dump();
        EXPECT_EQ(answer["error"]["message"], c.expected) << c.params.dump();
      }
    }
    co_await worker.stop();
  }));
}

TEST(WorkerResources, PageIdsThatCouldWalkOutOfTheWikiAreRefused) {
  // Two dots in a row are refused even inside a name, as in "x..y", and so are both kinds of slash
  // and a control character. Single dots and the bytes of a UTF-8 letter are accepted.
  for (const char* bad : {"", "..", "../x", "a/b", "a\\b", "x..y", "a\x01"}) EXPECT_FALSE(transport::is_safe_page_id(bad)) << bad;
  for (const char* good : {"overview", "sarvion", "modules-auth.v2", "Caf\xc3\xa9"}) EXPECT_TRUE(transport::is_safe_page_id(good)) << good;
  EXPECT_EQ(transport::wiki_page_id("zorvane://wiki/overview"), "overview");
  // No id comes back both for another resource and for the wiki prefix with nothing after it, so a
  // caller never gets an empty id.
  EXPECT_FALSE(transport::wiki_page_id("zorvane://report").has_value());
  EXPECT_FALSE(transport::wiki_page_id("zorvane://wiki/").has_value());
}

TEST(WorkerStatus, HasItsTenKeysInOrderWithTheCensusLast) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    TestWorker worker(dir.path());
    auto client = co_await TestClient::connect(worker.socket());
    // The method takes no parameters; unknown ones must not make it fail.
    const Json ignored = {{"anything", 1}};
    co_await client->request(1, "worker.status", ignored);
    const Json status = (co_await client->response(1))["result"];
    std::vector<std::string> keys;
    // Iteration follows the order in which the object holds its keys, so the comparison below
    // checks order and not just presence.
    for (const auto& [key, value] : status.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"repo_path", "socket_path", "started_at", "last_activity", "client_count",
                                              "tool_lane", "requests", "embedding", "passes", "threads"}));
    EXPECT_EQ(status["client_count"], 1);
    EXPECT_EQ(status["tool_lane"].dump(), R"({"running":0,"slow_waiting":0})");
    EXPECT_TRUE(status["embedding"].is_null());
    EXPECT_EQ(status["requests"].size(), 1u);  // the status request itself
    EXPECT_EQ(status["requests"][0]["tool"], "worker.status");
    EXPECT_EQ(status["threads"], Json({{"budget", {{"threads", 40}}}, {"live", 12}}));
    co_await worker.stop();
  }));
}

TEST(WorkerStatus, ThePoolThreadsCountTheLanesWithTheirTeam) {
  struct Case {
    int team;
    PoolSizes sizes;
    int expected;
  };
  // The 8 is the default thread count passed in below. The first two sizes and the optional fourth
  // are multiplied by the team, the third is added once: (8 + 2 + 1 + 4) * 3 + 3 = 48. A negative
  // fourth size adds nothing and 2.9 counts as 2. The last size is added once, and only when the
  // flag before it is true: 55 + 3 + 6 = 64 against 58.
  const std::vector<Case> cases = {
      {1, {2, 1, 3}, 8 + 2 + 1 + 3},
      {3, {2, 1, 3, Json(4)}, (8 + 2 + 1 + 4) * 3 + 3},
      {3, {2, 1, 3, Json(-2)}, (8 + 2 + 1) * 3 + 3},
      {1, {2, 1, 3, Json(2.9)}, 8 + 2 + 1 + 2 + 3},
      {5, {2, 1, 3, std::nullopt, Json(4)}, (8 + 2 + 1) * 5 + 3 + 4},
      {5, {2, 1, 3, std::nullopt, std::nullopt, false, Json(6)}, (8 + 2 + 1) * 5 + 3},
      {5, {2, 1, 3, std::nullopt, std::nullopt, true, Json(6)}, (8 + 2 + 1) * 5 + 3 + 6},
  };
  for (const auto& c : cases) EXPECT_EQ(pool_threads_of(c.team, runtime::DEFAULT_THREADS, c.sizes), c.expected);
  // A size that is no number is an error, unlike a negative one, which counts as zero.
  EXPECT_THROW(pool_threads_of(1, runtime::DEFAULT_THREADS, {2, 1, 3, Json("many")}), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::worker
