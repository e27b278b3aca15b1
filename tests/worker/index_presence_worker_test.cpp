// A real worker over a real git repository whose index file goes away under it: deleted
// (`rm index.db*`), removed with its whole directory by a real `git clean -fdx` (idle, and
// while an index run waits on the passes lane), or replaced by another index renamed over
// it. Each time the worker refuses the tools until it has opened the path anew, `git clean`
// exits 0, the index it rebuilds equals a fresh rebuild of the tree, compared whole, the
// next delta pass finds nothing to do, and a memory stored afterwards outlives a restart.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>

#include <fmt/format.h>

#include "support/indexer_fixture.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::worker::testing {
namespace index_presence_cases {

namespace fs = std::filesystem;
using test_support::git;
using test_support::write_file;

const std::string FACT_BEFORE = "The helper returns one; kept from before the index went.";
const std::string FACT_AFTER = "The app class is empty on purpose; stored after the index went.";

// The lines of a dump that belong to the memories: no pass makes them, so a fresh rebuild
// holds none and they are compared on their own.
bool is_memory_line(const std::string& line) { return line.rfind("memories |", 0) == 0; }

std::vector<std::string> code_lines(std::vector<std::string> lines) {
  std::erase_if(lines, is_memory_line);
  return lines;
}

// The index at the repository's path as the dump of every table, on a connection of its own;
// empty when no index is there.
std::vector<std::string> dump_at_path(const fs::path& repo) {
  if (!fs::exists(indexing::index_db_path(repo))) return {};
  storage::Repository live(indexing::index_db_path(repo));
  return test_support::index_dump(live.db());
}

std::vector<std::string> memory_contents(const Json& answer) {
  std::vector<std::string> out;
  if (!answer.contains("memories")) return out;
  for (const auto& item : answer["memories"].value("items", Json::array())) out.push_back(item.value("content", ""));
  return out;
}

struct PresenceFixture : test_support::WorkerFixture {
  int fresh_builds = 0;
  PresenceFixture() {
    scope::prepare_index_directory(repo());
    write_file(repo() / "src/pkg/shapes.py", "class Shape:\n    def area(self):\n        return 0\n");
    git(repo(), {"add", "-A"});
    git(repo(), {"commit", "-q", "-m", "more"});
    // Short windows; no embeddings, so the index holds only what a rebuild holds.
    write_file(config::get_default_config_path(repo()), "worker:\n  debounce_ms: 50\nembedding:\n  enabled: false\n");
  }

  std::vector<std::string> fresh_code_dump() {
    return code_lines(test_support::rebuild_dump(repo(), dir.path() / fmt::format("fresh-{}", ++fresh_builds)));
  }

  // A worker whose watch over its index file runs at a test's pace.
  static void shorten(RepoWorker& worker) {
    worker.state().presence.pacing.check_interval_s = 0.05;
    worker.state().presence.pacing.quiet_s = 0.4;
    worker.state().presence.pacing.poll_s = 0.02;
    // The tool-health history is saved into the index directory all the time: a save into
    // a directory git is deleting would keep it from going.
    worker.state().upkeep.tool_health_flush_s = 0.02;
  }

  // Waits (up to a minute) until the index at the path equals a fresh rebuild of the tree
  // (the memories aside) and the worker runs no indexing; gives the difference left.
  asio::awaitable<std::string> settle(RepoWorker& worker) {
    const auto expected = fresh_code_dump();
    std::vector<std::string> actual;
    for (int i = 0; i < 600; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.1));
      if (worker.state().presence.lost || worker.state().indexing_in_progress > 0 || !worker.state().passes->idle()) continue;
      if (worker.state().indexer_task && !worker.state().indexer_task->done()) continue;
      actual = code_lines(dump_at_path(repo()));
      if (actual == expected) co_return std::string();
    }
    co_return test_support::dump_difference(expected, actual);
  }
};

// Asks `tool` until it answers otherwise than with the reopening's refusal (up to 30 s);
// gives that answer.
asio::awaitable<Json> call_once_reopened(test_support::TestClient& client, int& id, std::string tool, Json arguments) {
  Json answer;
  for (int i = 0; i < 300; ++i) {
    answer = co_await test_support::call(client, ++id, tool, arguments);
    if (answer.value("status", "") != "index_reopening") co_return answer;
    co_await runtime::sleep(runtime::Seconds(0.1));
  }
  co_return answer;
}

// The running worker's delta pass over the tree: the counts of what it changed.
asio::awaitable<std::vector<long long>> delta_pass_changes(RepoWorker& worker) {
  co_await worker.start_indexing();
  const indexing::PassSummary summary = co_await worker.run_live_pass(false);
  co_await worker.finish_indexing();
  co_return std::vector<long long>{summary.files_added, summary.files_updated, summary.files_deleted};
}

void remove_index_files(const fs::path& repo) {
  const fs::path db = indexing::index_db_path(repo);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::path path = db;
    path += suffix;
    fs::remove(path);
  }
}

// After the rebuild: the index equals a fresh one, the next delta pass changes nothing, and
// the memory stored once the index is back is in it.
asio::awaitable<void> expect_rebuilt(PresenceFixture& fixture, RepoWorker& worker, test_support::TestClient& client, int& id) {
  const std::string remember = "remember";
  const Json fact_after = Json{{"content", FACT_AFTER}};
  const Json stored = co_await call_once_reopened(client, id, remember, fact_after);
  EXPECT_FALSE(stored.contains("error")) << stored.dump();
  const std::string difference = co_await fixture.settle(worker);
  EXPECT_EQ(difference, std::string()) << "the rebuilt index against a fresh rebuild";
  const std::vector<long long> changed = co_await delta_pass_changes(worker);
  EXPECT_EQ(changed, (std::vector<long long>{0, 0, 0}));
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
  const Json detail = Json{{"action", "detail"}, {"fqn", "src.pkg.shapes.Shape"}};
  const Json found = co_await test_support::call(client, ++id, "symbol", detail);
  EXPECT_NE(found.dump().find("shapes.py"), std::string::npos) << found.dump();
}

TEST(RepoWorkerIndexPresence, ADeletedIndexIsRefusedThenRebuiltAndItsMemoriesOutliveARestart) {
  PresenceFixture fixture;
  const WorkerOptions options = fixture.options();
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    {
      RepoWorker worker(fixture.repo(), options);
      PresenceFixture::shorten(worker);
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
      int id = 0;
      const Json fact_before = Json{{"content", FACT_BEFORE}};
      co_await test_support::call(*client, ++id, "remember", fact_before);
      remove_index_files(fixture.repo());
      // The status says the index is being made again, and why.
      const Json check = Json{{"action", "check"}};
      const Json status = co_await test_support::call(*client, ++id, "status", check);
      EXPECT_EQ(status.value("health", ""), "degraded") << status.dump();
      EXPECT_NE(status.value("reason", "").find("was deleted while the worker had it open"), std::string::npos)
          << status.dump();
      // Checked before the call is served: nothing goes into the unlinked file.
      const Json fact_after = Json{{"content", FACT_AFTER}};
      const Json refused = co_await test_support::call(*client, ++id, "remember", fact_after);
      EXPECT_EQ(refused.value("status", ""), "index_reopening") << refused.dump();
      EXPECT_NE(refused.value("error", "").find("was deleted"), std::string::npos) << refused.dump();
      co_await expect_rebuilt(fixture, worker, *client, id);
      EXPECT_EQ(worker.state().presence.reopenings, 1);
      co_await worker.stop();
    }
    RepoWorker restarted(fixture.repo(), options);
    co_await restarted.start();
    co_await restarted.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(restarted.options().socket_path);
    const Json list_all = Json::object();
    const Json latest = co_await test_support::call(*client, 1, "remember", list_all);
    // The memory stored before the deletion was carried out of the file the worker held.
    EXPECT_EQ(memory_contents(latest), (std::vector<std::string>{FACT_AFTER, FACT_BEFORE})) << latest.dump();
    co_await restarted.stop();
  }));
}

// Runs `git clean -fdx` in the repository on a thread of its own while the loop serves.
asio::awaitable<utils::ProcessResult> git_clean_beside_the_worker(const fs::path& repo, test_support::TestClient& client, int& id) {
  auto clean = std::async(std::launch::async, [repo] { return git(repo, {"clean", "-fdx"}, true); });
  // Calls go on while git deletes: each is served or refused, never written to a lost file.
  while (clean.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    const Json query = Json{{"query", "helper"}};
    co_await test_support::call(client, ++id, "search", query);
  }
  co_return clean.get();
}

struct CleanCase {
  std::string name;
  bool pass_waiting;  // an index run waits on the held passes lane while git cleans
};

// Several rounds: a clean that races a write of the worker fails only now and then.
constexpr int CLEAN_ROUNDS = 5;

TEST(RepoWorkerIndexPresence, GitCleanUnderAServingWorkerExitsZeroAndTheNextCallsAnswerFromARebuiltIndex) {
  const std::vector<CleanCase> cases = {{"idle", false}, {"an index run waiting", true}};
  for (const CleanCase& clean_case : cases) {
    SCOPED_TRACE(clean_case.name);
    PresenceFixture fixture;
    test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
      RepoWorker worker(fixture.repo(), fixture.options());
      PresenceFixture::shorten(worker);
      co_await worker.start();
      co_await worker.wait_for_index_pass();
      auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
      int id = 0;
      for (int round = 0; round < CLEAN_ROUNDS; ++round) {
        SCOPED_TRACE(fmt::format("round {}", round));
        // An untracked file git removes with the index, and a memory in the index.
        write_file(fixture.repo() / "scratch.py", "def scratch():\n    return 2\n");
        const Json fact_before = Json{{"content", FACT_BEFORE}};
        co_await test_support::call(*client, ++id, "remember", fact_before);
        std::latch release(1);
        std::optional<runtime::Task<void>> hold;
        if (clean_case.pass_waiting) {
          auto wait = [&release] { release.wait(); };
          hold = runtime::spawn(worker.state().passes_lane.run(wait), "hold-passes");
          const Json reindex = Json{{"action", "reindex"}};
          const Json accepted = co_await test_support::call(*client, ++id, "status", reindex);
          EXPECT_EQ(accepted.value("status", ""), "accepted") << accepted.dump();
        }
        const utils::ProcessResult cleaned = co_await git_clean_beside_the_worker(fixture.repo(), *client, id);
        EXPECT_EQ(cleaned.exit_code, 0) << cleaned.stderr_bytes;
        EXPECT_FALSE(fs::exists(fixture.repo() / "scratch.py"));
        if (hold) {
          release.count_down();
          co_await hold->wait();
        }
        co_await expect_rebuilt(fixture, worker, *client, id);
        const Json every_file = Json::object();
        const Json listed = co_await test_support::call(*client, ++id, "files", every_file);
        EXPECT_EQ(listed.dump().find("scratch.py"), std::string::npos) << listed.dump();
        EXPECT_EQ(worker.state().presence.reopenings, round + 1);
        // The directory the worker made again is still out of git's sight.
        EXPECT_EQ(git(fixture.repo(), {"status", "--porcelain", "--untracked-files=all"}).stdout_bytes, "");
      }
      co_await worker.stop();
    }));
  }
}

TEST(RepoWorkerIndexPresence, AnotherIndexRenamedOverTheOpenOneIsNoticedAndTakenAsItIs) {
  PresenceFixture fixture;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    PresenceFixture::shorten(worker);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    int id = 0;
    const Json fact_before = Json{{"content", FACT_BEFORE}};
    co_await test_support::call(*client, ++id, "remember", fact_before);
    // The other index was built while the tree held one more file; it holds no memory.
    const fs::path other = fixture.repo() / scope::INDEX_DATA_DIR / "other.db";
    write_file(fixture.repo() / "extra.py", "def extra():\n    return 3\n");
    auto build_other = [&] {
      auto repository = std::make_unique<storage::Repository>(other);
      auto indexer = std::make_unique<indexing::Indexer>(fixture.repo(), *repository, std::make_shared<parsing::ExtractionEngine>());
      indexer->run_pass(indexing::PassOptions{});
    };
    co_await worker.state().maintenance.run(build_other);
    fs::remove(fixture.repo() / "extra.py");
    fs::rename(other, indexing::index_db_path(fixture.repo()));
    const Json list_all = Json::object();
    const std::string remember = "remember";
    const Json refused = co_await test_support::call(*client, ++id, "remember", list_all);
    EXPECT_EQ(refused.value("status", ""), "index_reopening") << refused.dump();
    EXPECT_NE(refused.value("error", "").find("was replaced"), std::string::npos) << refused.dump();
    const Json listed = co_await call_once_reopened(*client, id, remember, list_all);
    EXPECT_EQ(memory_contents(listed), std::vector<std::string>{}) << listed.dump();
    co_await expect_rebuilt(fixture, worker, *client, id);
    EXPECT_EQ(worker.state().presence.reopenings, 1);
    co_await worker.stop();
  }));
}

}  // namespace index_presence_cases
}  // namespace vantel_zorvane::worker::testing
