// An orientation question to explore answers with the components the index keeps from the
// project units and the dependencies between them: on python3's email and json packages
// and on rxjs's sources (with its package.json), asked through a real worker and over MCP
// by the official SDK client (gateway, daemon and worker as real processes), the answer
// lists at least two components and one dependency with its count, each as the index's
// component listing and component dependencies give them.
#include <gtest/gtest.h>

#include <functional>

#include "support/corpus.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/storage/queries/repository.h"

#ifndef VZ_CLI_EXE
#define VZ_CLI_EXE VZ_DAEMON_EXE
#endif
#include "../gateway/mcp_process.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using test_support::git;

constexpr const char* QUESTION = "what is the architecture of this repository";

struct Corpus {
  std::string name;
  std::function<bool(const fs::path& repo)> fill;  // false: the corpus is not on this machine
};

const std::vector<Corpus> CORPORA = {
    {"python3 email and json",
     [](const fs::path& repo) {
       return test_support::copy_tree(test_support::PYTHON_LIBRARY / "email", repo / "email") &&
              test_support::copy_tree(test_support::PYTHON_LIBRARY / "json", repo / "json");
     }},
    {"rxjs sources",
     [](const fs::path& repo) {
       const fs::path rxjs = test_support::rxjs_sources(VZ_SOURCE_DIR);
       if (!test_support::copy_tree(rxjs, repo / "src")) return false;
       fs::copy_file(rxjs.parent_path() / "package.json", repo / "package.json", fs::copy_options::overwrite_existing);
       return true;
     }},
};

// The corpus committed into the fixture's repository.
bool make_repository(const test_support::WorkerFixture& fixture, const Corpus& corpus) {
  if (!corpus.fill(fixture.repo())) return false;
  git(fixture.repo(), {"add", "-A"});
  git(fixture.repo(), {"commit", "-q", "-m", "corpus"});
  return true;
}

// The answer's component and dependency rows against the index's listings, read on a
// connection of its own: every listed row equal to the listing's row at its place.
void expect_answer_matches_index(const fs::path& repo, const Json& answer) {
  ASSERT_EQ(answer.value("route", ""), "orientation") << answer.dump();
  storage::Repository index(indexing::index_db_path(repo));
  const auto listing = index.navigation.component_listing();
  const auto dependencies = index.navigation.component_dependencies();
  const Json components = answer.value("components", Json::array());
  const Json strongest = answer.value("dependencies", Json::array());
  EXPECT_GE(components.size(), 2u) << answer.dump();
  EXPECT_GE(strongest.size(), 1u) << answer.dump();
  const auto stored = index.db().fetchone("SELECT count(*) FROM components")->at(0).as_int();
  EXPECT_EQ(static_cast<std::int64_t>(listing.components.size()) + listing.hidden, stored);
  ASSERT_LE(components.size(), listing.components.size()) << answer.dump();
  for (std::size_t i = 0; i < components.size(); ++i) {
    const auto& row = listing.components[i];
    EXPECT_EQ(components[i]["name"], row.name) << i;
    EXPECT_EQ(components[i]["layer"], row.layer) << i;
    EXPECT_EQ(components[i]["files"], row.file_count) << i;
    EXPECT_EQ(components[i]["symbols"], row.symbol_count) << i;
  }
  ASSERT_LE(strongest.size(), dependencies.size()) << answer.dump();
  for (std::size_t i = 0; i < strongest.size(); ++i) {
    EXPECT_EQ(strongest[i]["source"], dependencies[i].source) << i;
    EXPECT_EQ(strongest[i]["target"], dependencies[i].target) << i;
    EXPECT_EQ(strongest[i]["count"], dependencies[i].count) << i;
    EXPECT_GT(dependencies[i].count, 0) << i;
  }
}

TEST(ExploreOrientation, ThroughTheWorkerTheAnswerListsTheIndexsComponentsAndDependencies) {
  for (const auto& corpus : CORPORA) {
    SCOPED_TRACE(corpus.name);
    test_support::WorkerFixture fixture;
    if (!make_repository(fixture, corpus)) GTEST_SKIP() << corpus.name << " is not on this machine";
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      RepoWorker worker(fixture.repo(), fixture.options());
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
      const Json asked{{"query", QUESTION}, {"token_budget", 8000}};
      const Json answer = co_await test_support::call(*client, 1, "explore", asked);
      expect_answer_matches_index(fixture.repo(), answer);
      co_await worker.stop();
    }));
  }
}

TEST(ExploreOrientation, OverMcpTheSdkClientGetsTheIndexsComponentsAndDependencies) {
  for (const auto& corpus : CORPORA) {
    SCOPED_TRACE(corpus.name);
    test_support::TempDir temp;
    test_support::WorkerFixture fixture;
    if (!make_repository(fixture, corpus)) GTEST_SKIP() << corpus.name << " is not on this machine";
    Json seen;
    {
      test_support::McpProcess client(fixture.repo(), temp.path() / "state", "node",
                                      test_support::McpProcess::sdk_client(VZ_DAEMON_EXE, fixture.repo(),
                                                                           {"orientation", QUESTION}));
      const auto line = client.read_line(180000);
      ASSERT_TRUE(line) << "the client reported nothing";
      seen = Json::parse(*line);
    }
    ASSERT_EQ(seen.value("status", ""), "ready") << seen.dump();
    ASSERT_EQ(seen["explored"]["isError"], false) << seen.dump();
    expect_answer_matches_index(fixture.repo(), Json::parse(seen["explored"]["text"].get<std::string>()));
  }
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
