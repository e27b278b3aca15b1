/*
 * Sends requests over a worker's socket through the tool-call pipeline and checks what two kinds
 * of client get back. An MCP client sends tools/call and finds the answer as JSON text inside a
 * result; the command line uses the tool's name as the method and finds the answer as the result
 * itself. The query text picks how the test host's search behaves: "hold" waits for the release
 * event, "fail" raises an error, "endless" reads until stopped, "turn away" is refused as busy.
 * Counters on the host tell whether and how often the search ran. Each test is one coroutine that
 * stops its worker at the end.
 */
#include "vantel_zorvane/worker/tool_pipeline.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/tools/tool_registry.h"
#include "vantel_zorvane/tools/tool_routes.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/utils/timing.h"
#include "vantel_zorvane/worker/registry_tool_directory.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker {
namespace {

using namespace test_support::names;

// The test worker with the system's own tool declarations and a real pipeline.
struct PipelineWorker {
  explicit PipelineWorker(const std::filesystem::path& dir)
      : directory(tools::declared_tools()), worker(dir, &directory), pipeline(worker.connections, worker.host, tools::declared_tools()) {
    // The host lives inside worker and is built before pipeline, so the two can be joined only
    // here, once both exist.
    worker.host.use_tool_calls(pipeline);
  }
  // The order of these members matters: worker keeps to the directory's address and pipeline is
  // built from worker's connections and host, so each must come after what it uses. Destruction
  // then runs the other way round.
  RegistryToolDirectory directory;
  TestWorker worker;
  ToolCallPipeline pipeline;
};

// The arguments may be any JSON value, not just an object, so that a test can send a string or a
// list on purpose.
Json call_params(std::string tool, Json arguments) { return Json{{"name", std::move(tool)}, {"arguments", std::move(arguments)}}; }

// The answer inside an MCP tool result.
Json result_answer(const Json& response) {
  // The first content item carries a JSON document as a string, hence the second parse. The keys
  // must be present, since indexing a const Json does not create them: this fits tool results, not
  // responses that hold an error in place of a result.
  return Json::parse(response["result"]["content"][0]["text"].get<std::string>());
}

TEST(ToolPipeline, AToolCallIsAdmittedRunFinishedAndShapedForEachClient) {
  TempDir dir;
  // The collector is shared by the whole process: without the reset, calls timed by earlier tests
  // would count in the figures checked at the end.
  utils::get_timing_collector().reset();
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    served.worker.host.freshness = Json{{"index", "stale"}};
    auto client = co_await TestClient::connect(served.worker.socket());
    // A synonym and text for a number: admission reads both and notes the synonym.
    const Json mcp = call_params("search", {{"q", "parse"}, {"limit", "5"}});
    co_await client->request(1, "tools/call", mcp);
    const Json cli = {{"query", "parse"}, {"action", "definition"}};
    co_await client->request(2, "search", cli);
    // Both requests went out before any response is read, so each response is asked for by its id.
    const Json mcp_response = co_await client->response(1);
    EXPECT_FALSE(mcp_response["result"].contains("isError"));
    const Json answer = result_answer(mcp_response);
    EXPECT_EQ(answer["query"], "parse");
    EXPECT_EQ(answer["arguments"]["limit"], 5);
    // The call named no action, so admission filled in the default of search; the second call
    // names one and keeps it.
    EXPECT_EQ(answer["arguments"]["action"], "symbols");
    EXPECT_FALSE(answer.contains("note"));  // null fields are dropped
    EXPECT_EQ(answer["freshness"], Json({{"index", "stale"}}));
    EXPECT_FALSE(answer[std::string(ARGUMENT_NOTES_KEY)].empty());
    const Json cli_response = co_await client->response(2);
    EXPECT_EQ(cli_response["result"]["arguments"]["action"], "definition");
    EXPECT_EQ(cli_response["result"]["freshness"], Json({{"index", "stale"}}));
    // A finished call must give up its place among the active requests, or the count would stay
    // above zero here.
    EXPECT_EQ(served.worker.host.active_requests().count, 0);
    co_await served.worker.stop();
  }));
  // The MCP call and the plain one are timed under the same tool name, so there is one entry with
  // a count of 2, not two entries.
  const Json stats = utils::get_timing_collector().get_all_stats();
  ASSERT_EQ(stats.size(), 1u);
  EXPECT_EQ(stats[0]["tool"], "search");
  EXPECT_EQ(stats[0]["count"], 2);
}

TEST(ToolPipeline, RefusedArgumentsAndUnknownToolsAnswerWithAnErrorAndRunNothing) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    auto client = co_await TestClient::connect(served.worker.socket());
    const Json missing_query = call_params("search", Json::object());
    co_await client->request(1, "tools/call", missing_query);
    const Json bad_action = call_params("search", {{"query", "x"}, {"action", "symbolz"}});
    co_await client->request(2, "tools/call", bad_action);
    const Json unknown = call_params("no_such_tool", Json::object());
    co_await client->request(3, "tools/call", unknown);
    const Json wrong_type = {{"query", "x"}, {"limit", "many"}};
    co_await client->request(4, "search", wrong_type);
    std::vector<std::string> errors;
    // Ids 1 to 3 are MCP calls: their refusal is a result flagged isError, not a protocol error.
    // The error of id n lands at index n - 1.
    for (int id = 1; id <= 3; ++id) {
      const Json response = co_await client->response(id);
      EXPECT_EQ(response["result"]["isError"], true) << response.dump();
      errors.push_back(result_answer(response).value("error", ""));
    }
    EXPECT_NE(errors[0].find("query"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("symbolz"), std::string::npos) << errors[1];
    // The whole text is compared, so adding, renaming or reordering a declared tool changes what
    // is expected here.
    EXPECT_EQ(errors[2], "Unknown tool: no_such_tool; the tools are: status, search, symbol, file, files, architecture, git, quality, context, tests, explore, remember, wiki, config");
    // The command line gets the refusal as the answer itself.
    const Json cli_refusal = co_await client->response(4);
    EXPECT_NE(cli_refusal["result"].value("error", "").find("limit"), std::string::npos) << cli_refusal.dump();
    // Four requests and no run: the arguments are judged before the tool is started.
    EXPECT_EQ(served.worker.host.search_runs, 0);
    co_await served.worker.stop();
  }));
}

TEST(ToolPipeline, ArgumentsThatAreNoObjectAreRefusedInBothShapesAndRunNothing) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    auto client = co_await TestClient::connect(served.worker.socket());
    const Json text = call_params("search", "x");
    co_await client->request(1, "tools/call", text);
    const Json list = call_params("search", Json::array({"x"}));
    co_await client->request(2, "tools/call", list);
    // Without the tools/call wrapping the params are the arguments themselves, so a bare string
    // and a bare number stand in for the object.
    co_await client->request(3, "search", "x");
    co_await client->request(4, "search", 7);
    std::string missing;
    try {
      // An empty object yields the message about what search requires. It is taken from the code
      // rather than spelled out, and the refusals below must contain it too.
      tools::normalize_arguments("search", Json::object());
    } catch (const tools::ArgumentError& error) {
      missing = error.what();
    }
    // An empty text would be found in any error and make the checks below pass without proving
    // anything.
    EXPECT_FALSE(missing.empty());
    for (int id = 1; id <= 2; ++id) {
      const Json response = co_await client->response(id);
      EXPECT_EQ(response["result"]["isError"], true) << response.dump();
      const std::string error = result_answer(response).value("error", "");
      // Searching backwards from position 0 can match only at the start, so this checks the
      // beginning of the message.
      EXPECT_EQ(error.rfind("The arguments of search must be an object", 0), 0u) << error;
      EXPECT_NE(error.find(missing), std::string::npos) << error;
    }
    for (int id = 3; id <= 4; ++id) {
      const Json response = co_await client->response(id);
      const std::string error = response["result"].value("error", "");
      EXPECT_EQ(error.rfind("The arguments of search must be an object", 0), 0u) << response.dump();
      EXPECT_NE(error.find(missing), std::string::npos) << error;
    }
    EXPECT_EQ(served.worker.host.search_runs, 0);
    co_await served.worker.stop();
  }));
}

TEST(ToolPipeline, AnIdenticalCallOfTheSameClientSharesTheRunningAnswerUnlessItIsTemporary) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    auto& host = served.worker.host;
    auto first = co_await TestClient::connect(served.worker.socket());
    auto second = co_await TestClient::connect(served.worker.socket());
    const Json held = call_params("search", {{"query", "hold"}});
    // The same arguments spelled otherwise admit to the same call.
    const Json held_by_synonym = call_params("search", {{"q", "hold"}, {"action", "names"}});
    co_await first->request(1, "tools/call", held);
    co_await first->request(2, "tools/call", held_by_synonym);
    // Same arguments and even the same id as the first client's call, but on another connection:
    // it must get a run of its own.
    co_await second->request(1, "tools/call", held);
    while (host.search_runs < 2) co_await runtime::sleep(runtime::Seconds(0.005));
    // Two runs having started does not show that no third will follow. The pause gives a call that
    // was wrongly not shared time to raise the count.
    co_await runtime::sleep(runtime::Seconds(0.05));
    EXPECT_EQ(host.search_runs, 2);  // one per client
    host.release.set();
    const Json a = result_answer(co_await first->response(1));
    const Json b = result_answer(co_await first->response(2));
    const Json c = result_answer(co_await second->response(1));
    // The run value tells which execution produced an answer: equal for the two calls that shared
    // one, different for the other client.
    EXPECT_EQ(a["run"], b["run"]);
    EXPECT_NE(a["run"], c["run"]);
    EXPECT_EQ(served.pipeline.running_calls(), 0u);

    // A temporary answer is its caller's alone: the waiting twin runs again.
    host.release.clear();
    const Json loading = call_params("search", {{"query", "hold loading"}});
    co_await first->request(3, "tools/call", loading);
    co_await first->request(4, "tools/call", loading);
    while (host.search_runs < 3) co_await runtime::sleep(runtime::Seconds(0.005));
    // The event stays set, so the twin's own run, which starts only after the temporary answer
    // came, is not held up again.
    host.release.set();
    const Json d = result_answer(co_await first->response(3));
    const Json e = result_answer(co_await first->response(4));
    EXPECT_NE(d["run"], e["run"]);
    // Two runs from the first half and two from here; sharing the temporary answer would have left
    // the count at 3.
    EXPECT_EQ(host.search_runs, 4);
    co_await served.worker.stop();
  }));
}

TEST(ToolPipeline, AClientThatLeavesIsForgottenAndAFailingToolAnswersWithItsError) {
  TempDir dir;
  CapturedLog log("vantel_zorvane.worker.tool_pipeline", logging::LogLevel::error);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    {
      // The client lives only in this block: its destruction at the closing brace is what makes it
      // leave.
      auto leaving = co_await TestClient::connect(served.worker.socket());
      const Json held = call_params("search", {{"query", "hold"}});
      co_await leaving->request(1, "tools/call", held);
      while (served.pipeline.running_calls() == 0) co_await runtime::sleep(runtime::Seconds(0.005));
    }
    // The release event is never set in this test, so the held call can end only because its
    // client left. The wait is bounded at 500 rounds of 10 ms, about 5 s, so a call that stays
    // fails the test instead of hanging it.
    for (int i = 0; i < 500 && served.pipeline.running_calls() > 0; ++i) co_await runtime::sleep(runtime::Seconds(0.01));
    EXPECT_EQ(served.pipeline.running_calls(), 0u);
    auto client = co_await TestClient::connect(served.worker.socket());
    const Json failing = call_params("search", {{"query", "fail"}});
    co_await client->request(1, "tools/call", failing);
    const Json response = co_await client->response(1);
    EXPECT_EQ(response["result"]["isError"], true);
    EXPECT_EQ(result_answer(response)["error"], "The search tool failed: the index is unreadable");
    co_await served.worker.stop();
  }));
  // One record for the whole test: the failing tool is logged once, and a client that leaves is no
  // error.
  EXPECT_EQ(log.records().size(), 1u);
}

// A read that would run for minutes: past the call's limit it ends and the call says it
// took too long; a call whose client leaves ends its read on the lane too.
TEST(ToolPipeline, AReadPastTheLimitAnswersThatItTookTooLongAndALeavingClientEndsItsRead) {
  TempDir dir;
  CapturedLog log("vantel_zorvane.worker.tool_pipeline", logging::LogLevel::error);
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    served.pipeline.set_statement_limit(std::chrono::milliseconds(50));
    auto client = co_await TestClient::connect(served.worker.socket());
    const Json endless = call_params("search", {{"query", "endless"}});
    co_await client->request(1, "tools/call", endless);
    const Json response = co_await client->response(1);
    EXPECT_EQ(response["result"]["isError"], true);
    const std::string error = result_answer(response)["error"];
    // The limit of 50 ms reads as 1 s in the message, not as 0 s.
    EXPECT_TRUE(error.starts_with("The search tool took longer than 1 s reading the index and was stopped")) << error;
    EXPECT_EQ(served.worker.host.endless_reads_ended.load(), 1);

    // No limit to speak of: only the client's leaving ends the read. The client leaves once
    // the read runs on the lane (one it left before would never start).
    served.pipeline.set_statement_limit(std::chrono::hours(1));
    {
      auto leaving = co_await TestClient::connect(served.worker.socket());
      co_await leaving->request(1, "tools/call", endless);
      // The count includes the read that ran into the limit above, so 2 means that the leaving
      // client's read has begun.
      for (int i = 0; i < 3000 && served.worker.host.endless_reads_started.load() < 2; ++i) {
        co_await runtime::sleep(runtime::Seconds(0.005));
      }
      EXPECT_EQ(served.worker.host.endless_reads_started.load(), 2);
    }
    // This waits at most about 30 s, far less than the limit of an hour, so a read that ends in
    // time was ended by the client's leaving.
    for (int i = 0; i < 3000 && served.worker.host.endless_reads_ended.load() < 2; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.01));
    }
    EXPECT_EQ(served.worker.host.endless_reads_ended.load(), 2);
    EXPECT_EQ(served.pipeline.running_calls(), 0u);
    co_await served.worker.stop();
  }));
}

TEST(ToolPipeline, ATurnedAwayToolGivesAnErrorResultWithItsHintOrServerBusyForTheCommandLine) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    auto client = co_await TestClient::connect(served.worker.socket());
    const Json mcp = call_params("search", {{"query", "turn away"}});
    co_await client->request(1, "tools/call", mcp);
    const Json cli = {{"query", "turn away"}};
    co_await client->request(2, "search", cli);
    const Json mcp_response = co_await client->response(1);
    EXPECT_EQ(mcp_response["result"]["isError"], true);
    // The complete text is compared, so the answer may hold nothing besides the error and its
    // hint.
    EXPECT_EQ(mcp_response["result"]["content"][0]["text"],
              Json({{"error", runtime::LaneBusyError(16).what()}, {"hint", runtime::LaneBusyError::HINT}}).dump());
    const Json cli_response = co_await client->response(2);
    // Unlike refused arguments, which the command line gets as a result, a busy lane reaches it as
    // a protocol error. That has no hint field here, so the hint is joined to the message.
    EXPECT_EQ(cli_response["error"]["code"], transport::SERVER_BUSY);
    EXPECT_EQ(cli_response["error"]["message"], std::string(runtime::LaneBusyError(16).what()) + ". " + runtime::LaneBusyError::HINT);
    co_await served.worker.stop();
  }));
}

TEST(ToolPipeline, TheRegistryDirectoryAnswersInitializeAndToolsListFromTheDeclarations) {
  TempDir dir;
  run(runtime::owned([&]() -> asio::awaitable<void> {
    PipelineWorker served(dir.path());
    auto client = co_await TestClient::connect(served.worker.socket());
    co_await client->request(1, "initialize");
    co_await client->request(2, "tools/list");
    const Json initialize = (co_await client->response(1))["result"];
    EXPECT_EQ(initialize["serverInfo"]["version"], std::string(tools::package_version()));
    // The expected values come from the same functions and declarations, so this checks that the
    // directory passes them on, not how they are worded.
    EXPECT_EQ(initialize["instructions"], tools::instructions_text(std::nullopt, tools::declared_tools()));
    const Json list = (co_await client->response(2))["result"]["tools"];
    EXPECT_EQ(list, tools::get_mcp_tools_list(tools::declared_tools()));
    // Slowness depends on the action as well as the tool. With no action given, search counts as
    // symbols, which is not slow.
    EXPECT_TRUE(served.directory.is_slow_call("search", Json("code")));
    EXPECT_FALSE(served.directory.is_slow_call("search", Json("symbols")));
    EXPECT_EQ(served.directory.effective_action("search", Json::object()), Json("symbols"));
    co_await served.worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker
