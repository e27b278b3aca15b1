// The git tool through a real repository worker and its socket, over a scripted history:
// the shared calls answer the rows the handler gives, in both request shapes, the tool is
// listed, its steps name served tools only, and a branch that would be an option is refused.
#include <gtest/gtest.h>

#include "support/git_tool_repo.h"
#include "support/repo_worker_fixture.h"
#include "support/served_tool_rows.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace {

TEST(GitToolWorker, TheSharedCallsAnswerTheirRowsInBothShapesAndAnOptionIsNoBranch) {
  test_support::WorkerFixture fixture;
  std::filesystem::remove_all(fixture.repo());
  test_support::write_git_tool_repo(fixture.repo());
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    co_await test_support::expect_served_rows(*client, id, "git", test_support::git_tool_cases());
    const Json changes_asked{{"action", "changes"}, {"since", "2026-01-01"}};
    const Json changes = co_await test_support::call(*client, ++id, "git", changes_asked);
    EXPECT_EQ(changes["next_steps"][0]["tool"], "tests") << changes.dump();
    const Json option_asked{{"action", "diff"}, {"head_branch", "--output=x"}};
    const Json option = co_await test_support::call(*client, ++id, "git", option_asked);
    EXPECT_EQ(option.value("error", std::string()),
              "Branch '--output=x' not found; leave head_branch empty to use the current branch")
        << option.dump();
    EXPECT_FALSE(std::filesystem::exists(fixture.repo() / "x"));
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
