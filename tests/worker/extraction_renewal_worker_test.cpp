// A real worker over an index whose python files an extractor of another version made: its
// start parses them again and says why, the memories stay, and the delta check does the same
// for a version that changes while it serves, then finds nothing more to do.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/captured_log.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker::testing {
namespace extractor_version_cases {

// Runs `sql` on the repository's index on a connection of its own, beside the worker's.
void index_execute(const std::filesystem::path& repo, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(indexing::index_db_path(repo).c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  char* error = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << message;
}

// What an older python extractor left: the helper it did not emit, and its version.
void store_older_python_extraction(const std::filesystem::path& repo) {
  const int older = *parsing::EXTRACTOR_VERSIONS().find("python") - 1;
  index_execute(repo, "DELETE FROM symbols WHERE name = 'helper'");
  index_execute(repo, "UPDATE schema_info SET value = '" + std::to_string(older) +
                          "' WHERE key = 'extractor_version:python'");
}

long long helpers(const std::filesystem::path& repo) {
  return test_support::index_count(repo, "SELECT count(*) FROM symbols WHERE name = 'helper'");
}

std::vector<std::string> renewals(const test_support::CapturedLog& log) {
  std::vector<std::string> out;
  for (const auto& message : log.messages()) {
    if (message.find("files are extracted again") != std::string::npos) out.push_back(message);
  }
  return out;
}

TEST(RepoWorkerExtractorVersions, TheStartAndTheDeltaCheckParseAgainWhatAnotherExtractorMade) {
  test_support::WorkerFixture fixture;
  const WorkerOptions options = fixture.options();
  const auto repo = fixture.repo();
  // The repository's settings: a delta check every 0.1 s.
  test_support::write_file(repo / "memory" / "codebase-index" / "config.yaml", "worker:\n  delta_check_interval_s: 0.1\n");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    {
      RepoWorker worker(repo, options);
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      co_await worker.stop();
    }
    EXPECT_EQ(helpers(repo), 1);
    index_execute(repo, "INSERT INTO memories (topic, content) VALUES ('notes', 'the helper returns one')");
    store_older_python_extraction(repo);
    EXPECT_EQ(helpers(repo), 0);

    test_support::CapturedLog log("vantel_zorvane.indexing.");
    RepoWorker restarted(repo, options);
    co_await restarted.start();
    co_await restarted.wait_for_index_pass();
    EXPECT_EQ(helpers(repo), 1) << "the start did not parse the python files again";
    EXPECT_EQ(test_support::index_count(repo, "SELECT count(*) FROM memories"), 1);
    auto said = renewals(log);
    EXPECT_EQ(said.size(), 1u);
    for (const auto& line : said) {
      EXPECT_EQ(line.rfind("python files are extracted again: the extractor changed", 0), 0u) << line;
    }

    // Changed under the serving worker: the delta check sees it.
    store_older_python_extraction(repo);
    for (int wait = 0; wait < 400 && helpers(repo) != 1; ++wait) co_await runtime::sleep(runtime::Seconds(0.05));
    EXPECT_EQ(helpers(repo), 1) << "the delta check did not parse the python files again";
    // The checks after it find every version current.
    co_await runtime::sleep(runtime::Seconds(0.5));
    EXPECT_EQ(renewals(log).size(), 2u);
    EXPECT_EQ(test_support::index_count(repo, "SELECT count(*) FROM memories"), 1);
    co_await restarted.stop();
  }));
}

}  // namespace extractor_version_cases
}  // namespace vantel_zorvane::worker::testing
