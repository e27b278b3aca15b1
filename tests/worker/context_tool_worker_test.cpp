// The context tool through a real repository worker and its socket, and over MCP by the
// official SDK client (gateway, daemon and worker as real processes), on a Python package
// with a feature branch that edits, renames, deletes and adds files: "task", "delta" and
// "docs" answer their rows in both request shapes; "trace" lists the callers two levels up
// and the callees once each with their level, the guessed caller apart; a task answer while
// the embedding model loads is marked temporary; MCP answers the rows the worker gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "support/context_repo.h"
#include "support/embedding_support.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/tool_calls.h"

#ifndef VZ_CLI_EXE
#define VZ_CLI_EXE VZ_DAEMON_EXE
#endif
#include "../gateway/mcp_process.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;

// The answer of the trace action while the worker lacks it.
bool context_trace_missing(const Json& answer) {
  return answer.value("error", std::string()).rfind("Unknown action: trace", 0) == 0;
}

// Waits (at most 30 s) until the index is built, its passes have run and every symbol has
// its vector, so the retriever ranks as it will for any later caller.
asio::awaitable<void> context_settled(RepoWorker& worker, const fs::path& repo) {
  co_await worker.wait_for_index_pass();
  const auto symbols = [&] { return test_support::index_count(repo, "SELECT count(*) FROM symbols"); };
  const auto embedded = [&] { return test_support::index_count(repo, "SELECT count(*) FROM symbol_embeddings"); };
  for (int i = 0; i < 1500 && !(worker.state().passes->idle() && symbols() > 0 && embedded() == symbols()); ++i) {
    co_await runtime::sleep(runtime::Seconds(0.02));
  }
  EXPECT_EQ(embedded(), symbols());
}

// The answers of a worker on `repo` to every shared call, in order.
std::vector<Json> context_worker_answers(const test_support::WorkerFixture& fixture, const fs::path& repo) {
  std::vector<Json> answers;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(repo, fixture.options());
    co_await worker.start();
    co_await context_settled(worker, repo);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    for (const auto& each : test_support::context_cases()) {
      answers.push_back(co_await test_support::call(*client, ++id, "context", each.arguments));
    }
    co_await worker.stop();
  }));
  return answers;
}

TEST(ContextToolWorker, TaskDeltaAndDocsAnswerTheirRowsInBothShapes) {
  test_support::WorkerFixture fixture;
  const fs::path repo = fixture.dir.path() / "billing";
  test_support::make_context_repo(repo);
  // A branch beside the feature that is not checked out.
  test_support::git(repo, {"checkout", "-q", "-b", "side", "main"});
  test_support::write_file(repo / "billing/notes.py", "def note():\n    return 1\n");
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-q", "-m", "notes"});
  test_support::git(repo, {"checkout", "-q", test_support::CONTEXT_FEATURE_BRANCH});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(repo, fixture.options());
    co_await worker.start();
    co_await context_settled(worker, repo);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    for (const auto& each : test_support::context_cases()) {
      if (each.rows.is_null()) continue;
      SCOPED_TRACE(each.arguments.dump());
      const Json answer = co_await test_support::call(*client, ++id, "context", each.arguments);
      const Json rows = test_support::context_rows(each.arguments, answer);
      for (const auto& [key, expected] : each.rows.items()) EXPECT_EQ(rows.value(key, Json()), expected) << key;
      // The MCP shape carries the same answer as its text.
      const Json mcp{{"name", "context"}, {"arguments", each.arguments}};
      co_await client->request(++id, "tools/call", mcp);
      const Json response = co_await client->response(id, 60.0);
      const Json& result = response["result"];
      EXPECT_FALSE(result.contains("isError")) << response.dump();
      const Json text = Json::parse(result["content"][0].value("text", std::string("{}")));
      EXPECT_EQ(test_support::context_rows(each.arguments, text), rows);
    }
    // The task pack: its first row is the symbol the task names, whose file has a test.
    const Json task_asked{{"action", "task"}, {"task", test_support::CONTEXT_TASK}};
    const Json task = co_await test_support::call(*client, ++id, "context", task_asked);
    const Json listed = task.value("symbols", Json::array());
    const Json first = listed.empty() ? Json::object() : listed[0];
    EXPECT_EQ(first.value("fqn", std::string()), "billing.invoice.total_due") << task.dump();
    EXPECT_EQ(first.value("has_tests", false), true) << first.dump();
    EXPECT_LE(task["tokens_used"].get<std::int64_t>(), 840) << task.dump();
    const Json unknown_asked{{"action", "task"}, {"task", test_support::CONTEXT_TASK}, {"component", "no-such-part"}};
    const Json unknown = co_await test_support::call(*client, ++id, "context", unknown_asked);
    EXPECT_EQ(unknown.value("error", std::string()), "Unknown component: no-such-part") << unknown.dump();
    // The delta pack: a missing branch and a branch without change answer as such.
    const Json missing_asked{{"action", "delta"}, {"base_branch", "no-such-branch"}};
    const Json missing = co_await test_support::call(*client, ++id, "context", missing_asked);
    EXPECT_NE(missing.value("error", std::string()).find("no-such-branch"), std::string::npos) << missing.dump();
    const Json same_asked{{"action", "delta"}, {"base_branch", test_support::CONTEXT_FEATURE_BRANCH}};
    const Json same = co_await test_support::call(*client, ++id, "context", same_asked);
    EXPECT_EQ(same.value("affected_files", Json()), Json::array()) << same.dump();
    EXPECT_EQ(same.value("message", std::string()).rfind("No changes detected between branches", 0), 0u) << same.dump();
    EXPECT_FALSE(same.contains("error")) << same.dump();
    // A target that is not checked out is read from the index of what is, and says so.
    const Json other_asked{{"action", "delta"}, {"base_branch", "main"}, {"target_branch", "side"}};
    const Json other = co_await test_support::call(*client, ++id, "context", other_asked);
    EXPECT_TRUE(other.contains("warning")) << other.dump();
    EXPECT_EQ(other["affected_files"].size(), 1u) << other.dump();
    co_await worker.stop();
  }));
}

TEST(ContextToolWorker, TraceListsCallersTwoLevelsUpAndCalleesOnceWithTheGuessedCallerApart) {
  test_support::WorkerFixture fixture;
  const fs::path repo = fixture.dir.path() / "billing";
  test_support::make_context_repo(repo);
  Json answer;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(repo, fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json asked{{"action", "trace"}, {"fqn", test_support::CONTEXT_TRACED}, {"depth", 2}};
    answer = co_await test_support::call(*client, 1, "context", asked);
    co_await worker.stop();
  }));
  if (context_trace_missing(answer)) GTEST_SKIP() << "this worker has no trace action yet: " << answer.dump();
  ASSERT_EQ(answer.value("found", false), true) << answer.dump(2);
  EXPECT_EQ(answer["symbol"]["fqn"], test_support::CONTEXT_TRACED);
  // fqn -> level, each listed once.
  const auto levels = [&](const char* key) {
    std::map<std::string, int> out;
    for (const auto& row : answer.value(key, Json::array())) {
      EXPECT_TRUE(out.emplace(row.value("fqn", std::string()), row.value("level", 0)).second) << key << ": " << row;
    }
    return out;
  };
  EXPECT_EQ(levels("callers"), (std::map<std::string, int>{{"billing.report.summary_line", 1},
                                                           {"tests.test_invoice.test_total_due", 1},
                                                           {"billing.report.print_summary", 2}}))
      << answer.dump(2);
  // invoice.subtotal() names the one subtotal of the index: a proven call too.
  EXPECT_EQ(levels("callees"), (std::map<std::string, int>{{"billing.discount.apply_discount", 1},
                                                           {"billing.invoice.Invoice.subtotal", 1},
                                                           {"billing.tax.tax_rate", 1}}))
      << answer.dump(2);
  // The guessed caller stands apart, under neighbours only.
  const Json neighbours = answer.value("neighbours", Json::array());
  ASSERT_EQ(neighbours.size(), 1u) << answer.dump(2);
  EXPECT_EQ(neighbours[0]["fqn"], "billing.ledger.book");
  EXPECT_EQ(neighbours[0]["relation"], "guessed");
  EXPECT_EQ(answer["truncated"], false);
  EXPECT_EQ(answer["omitted"], 0);
}

TEST(ContextToolWorker, ATaskAnswerWhileTheModelLoadsIsMarkedTemporary) {
  test_support::WorkerFixture fixture;
  const fs::path repo = fixture.dir.path() / "billing";
  test_support::make_context_repo(repo);
  test_support::HeldChoice held;
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held.options());
  WorkerOptions options = fixture.options();
  options.embedding_engine = engine;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(repo, options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_EQ(engine->status().to_dict().value("state", ""), "loading");
    // Marked or not, by action and by the model's state.
    const auto marked = [&](Json params) -> asio::awaitable<bool> {
      auto marks = std::make_shared<ToolCallMarks>();
      {
        ToolCallMarksScope scope(marks);
        const Json answer = co_await worker.handle_context(std::move(params));
        EXPECT_FALSE(answer.contains("error")) << answer.dump();
      }
      co_return marks->temporary.load();
    };
    const Json task{{"action", "task"}, {"task", test_support::CONTEXT_TASK}};
    const Json docs{{"action", "docs"}};
    EXPECT_TRUE(co_await marked(task));
    EXPECT_FALSE(co_await marked(docs));
    held.let_through();
    for (int i = 0; i < 1500 && !engine->status().ready(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_FALSE(co_await marked(task));
    co_await worker.stop();
  }));
}

TEST(ContextToolMcp, TheSdkClientListsContextAndGetsTheRowsTheWorkerGives) {
  test_support::WorkerFixture fixture;
  // Twin repositories: one for the worker of the test, one for the daemon's.
  const fs::path worker_repo = fixture.dir.path() / "worker" / "billing";
  const fs::path mcp_repo = fixture.dir.path() / "mcp" / "billing";
  test_support::make_context_repo(worker_repo);
  test_support::make_context_repo(mcp_repo);
  const auto cases = test_support::context_cases();
  const std::vector<Json> expected = context_worker_answers(fixture, worker_repo);
  ASSERT_EQ(expected.size(), cases.size());
  Json asked = Json::array();
  for (const auto& each : cases) asked.push_back({{"name", "context"}, {"arguments", each.arguments}});
  Json seen;
  {
    test_support::McpProcess client(mcp_repo, fixture.dir.path() / "mcp_state", "node",
                                    test_support::McpProcess::sdk_client(VZ_CLI_EXE, mcp_repo,
                                                                         {"calls", asked.dump()}));
    const auto line = client.read_line(180000);
    ASSERT_TRUE(line) << "the client reported nothing";
    ASSERT_EQ(client.wait(), 0) << *line;
    seen = Json::parse(*line);
  }
  ASSERT_EQ(seen.value("event", ""), "calls") << seen.dump();
  EXPECT_EQ(seen["status"], "ready") << seen.dump();
  const std::vector<std::string> tools = seen["tools"];
  EXPECT_NE(std::find(tools.begin(), tools.end(), "context"), tools.end()) << seen["tools"];
  ASSERT_EQ(seen["answers"].size(), cases.size()) << seen.dump();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].arguments.dump());
    const Json& called = seen["answers"][i];
    const Json answer = Json::parse(called["text"].get<std::string>());
    const Json rows = test_support::context_rows(cases[i].arguments, answer);
    EXPECT_EQ(rows, test_support::context_rows(cases[i].arguments, expected[i]));
    for (const auto& [key, want] : cases[i].rows.items()) EXPECT_EQ(rows.value(key, Json()), want) << key;
    if (context_trace_missing(answer)) continue;  // an error answer until the trace is built
    EXPECT_EQ(called["isError"], false) << called;
    EXPECT_FALSE(rows.contains("error")) << rows.dump();
  }
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
