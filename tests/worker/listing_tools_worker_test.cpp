// The files and architecture tools through a real worker and over MCP by the official SDK
// client (gateway, daemon and worker as real processes), on rxjs's sources and a Python
// package: each call answers the rows, counts and misses the handler gives over the same
// index, and tools/list lists both tools.
#include <gtest/gtest.h>

#include "support/listing_repo.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/architecture.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"

#ifndef VZ_CLI_EXE
#define VZ_CLI_EXE VZ_DAEMON_EXE
#endif
#include "../gateway/mcp_process.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;

struct ListingCall {
  std::string tool;
  Json arguments;
};

const std::vector<ListingCall> LISTING_CALLS = {
    {"files", {{"pattern", "src/internal/*.ts"}}},
    {"files", {{"pattern", "**/*.py"}, {"limit", 3}, {"offset", 2}}},
    {"files", {{"component", "shop"}}},
    {"files", {{"language", "pyton"}}},
    {"files", {{"source_only", true}, {"limit", 20}}},
    {"architecture", {{"action", "components"}}},
    {"architecture", {{"action", "dependencies"}, {"component", "shop"}}},
    {"architecture", {{"action", "dependencies"}, {"component", "shpo"}}},
    {"architecture", {{"action", "endpoints"}}},
};

// The keys an answer is compared on: its rows, counts and what a miss says.
const std::vector<std::string> LISTING_KEYS = {"files",  "components", "endpoints", "frameworks",   "total_count",
                                           "has_more", "offset",   "hidden",    "found",        "did_you_mean",
                                           "component", "depends_on", "used_by"};

// What the handler answers for the call over the index, on a connection of its own.
Json listing_answer(storage::Repository& index, const ListingCall& call) {
  const Json admitted = tools::normalize_arguments(call.tool, call.arguments).arguments;
  const Json bound = tools::bind_arguments(call.tool, admitted);
  std::vector<tools::ContextEntry> context = {{"repository", &index}};
  if (call.tool == "files") {
    return tool_handlers::handle_files(
        tools::handler_kwargs(tool_handlers::files_handler_signature(), bound, std::move(context)));
  }
  return tool_handlers::handle_architecture(
      tools::handler_kwargs(tool_handlers::architecture_handler_signature(), bound, std::move(context)));
}

// The answers against the handler's, key by key, null fields dropped as a sent answer drops them.
void expect_answers_match_index(const fs::path& repo, const std::vector<Json>& answers) {
  ASSERT_EQ(answers.size(), LISTING_CALLS.size());
  storage::Repository index(indexing::index_db_path(repo));
  for (std::size_t i = 0; i < LISTING_CALLS.size(); ++i) {
    const std::string seen = LISTING_CALLS[i].tool + " " + LISTING_CALLS[i].arguments.dump();
    const Json want = tool_handlers::without_null_fields(listing_answer(index, LISTING_CALLS[i]));
    const Json& got = answers[i];
    EXPECT_FALSE(got.contains("error")) << seen << ": " << got.dump();
    for (const auto& key : LISTING_KEYS) {
      EXPECT_EQ(got.contains(key), want.contains(key)) << seen << " " << key << ": " << got.dump();
      if (want.contains(key) && got.contains(key)) EXPECT_EQ(got[key], want[key]) << seen << " " << key;
    }
  }
  // The answers hold what they should: a glob's files, a component's rows, a miss's names.
  EXPECT_FALSE(answers[0]["files"].empty());
  for (const auto& row : answers[0]["files"]) {
    EXPECT_TRUE(row["path"].get<std::string>().starts_with("src/internal/")) << row.dump();
    EXPECT_EQ(row["path"].get<std::string>().find('/', 13), std::string::npos) << row.dump();
  }
  EXPECT_EQ(answers[1]["files"].size(), 3u);
  EXPECT_EQ(answers[3]["found"], false);
  EXPECT_EQ(answers[3]["did_you_mean"], Json::array({"python"}));
  EXPECT_GE(answers[5]["components"].size(), 2u);
  EXPECT_EQ(answers[7]["did_you_mean"], Json::array({"shop"}));
}

TEST(ListingToolsWorker, ThroughTheWorkerEachCallAnswersTheHandlersRows) {
  test_support::WorkerFixture fixture;
  if (!test_support::write_listing_repo(fixture.repo())) GTEST_SKIP() << "rxjs's sources are not installed";
  std::vector<Json> answers;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    for (const auto& call : LISTING_CALLS) answers.push_back(co_await test_support::call(*client, ++id, call.tool, call.arguments));
    co_await worker.stop();
  }));
  expect_answers_match_index(fixture.repo(), answers);
}

TEST(ListingToolsWorker, OverMcpTheSdkClientGetsTheSameRowsAndTheToolsAreListed) {
  test_support::TempDir temp;
  test_support::WorkerFixture fixture;
  if (!test_support::write_listing_repo(fixture.repo())) GTEST_SKIP() << "rxjs's sources are not installed";
  Json asked = Json::array();
  for (const auto& call : LISTING_CALLS) asked.push_back({{"name", call.tool}, {"arguments", call.arguments}});
  Json seen;
  {
    test_support::McpProcess client(fixture.repo(), temp.path() / "state", "node",
                                    test_support::McpProcess::sdk_client(VZ_DAEMON_EXE, fixture.repo(),
                                                                         {"calls", asked.dump()}));
    const auto line = client.read_line(180000);
    ASSERT_TRUE(line) << "the client reported nothing";
    seen = Json::parse(*line);
  }
  ASSERT_EQ(seen.value("status", ""), "ready") << seen.dump();
  const Json tools = seen["tools"];
  EXPECT_NE(std::find(tools.begin(), tools.end(), "files"), tools.end()) << tools.dump();
  EXPECT_NE(std::find(tools.begin(), tools.end(), "architecture"), tools.end()) << tools.dump();
  std::vector<Json> answers;
  for (const auto& answer : seen["answers"]) {
    EXPECT_EQ(answer["isError"], false) << answer.dump();
    answers.push_back(Json::parse(answer["text"].get<std::string>()));
  }
  expect_answers_match_index(fixture.repo(), answers);
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
