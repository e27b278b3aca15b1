// The worker's upkeep on a real git repository through its real socket: the forced reindex
// (its table of requests, two at once, the staging rebuild under a loop of queries, a
// staging pass that fails on a file, edits under the watcher while a rebuild runs, the
// staging files of a crashed rebuild), the report refresh its pace held back, the fallback
// delta check with no watcher running, and the idle optimization.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <vector>

#include "support/repo_worker_fixture.h"
#include "support/captured_log.h"
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/database/code_text.h"
#include "vantel_zorvane/storage/search/code_text_staging.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/mcp_methods.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/staging_rebuild.h"
#include "support/worker_socket.h"
#include "support/index_dump.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;
using namespace test_support::names;
using test_support::write_file;

// The next status notification the client receives (others kept), or none at the timeout.
asio::awaitable<std::optional<Json>> next_status(test_support::TestClient& client, double timeout_s = 60.0) {
  for (auto it = client.others.begin(); it != client.others.end(); ++it) {
    if (it->value("method", "") == STATUS_NOTIFICATION_METHOD) {
      Json found = (*it)["params"];
      client.others.erase(it);
      co_return found;
    }
  }
  for (;;) {
    auto message = co_await client.next(timeout_s);
    if (!message) co_return std::nullopt;
    if (message->value("method", "") == STATUS_NOTIFICATION_METHOD) co_return (*message)["params"];
    client.others.push_back(*message);
  }
}

// The fixture's options without the watcher, its repository's settings giving an hour before
// the index is idle.
// `more_settings`: further lines of the repository's settings file.
WorkerOptions unwatched_and_idle_in_an_hour(const test_support::WorkerFixture& fixture,
                                            const std::string& more_settings = "") {
  write_file(fixture.repo() / "memory" / "codebase-index" / "config.yaml",
             "worker:\n  idle_timeout_s: 3600\n" + more_settings);
  WorkerOptions options = fixture.options();
  options.watch = false;
  return options;
}

// Starts `worker` with its optimization loop waking every 0.05 s and no least time between
// two optimizations, and waits for the start's pass.
asio::awaitable<void> start_with_quick_optimizations(RepoWorker& worker) {
  worker.state().upkeep.optimization_wake_s = 0.05;
  worker.state().upkeep.min_optimization_interval_s = 0.0;
  co_await worker.start();
  co_await worker.wait_for_index_pass();
}

asio::awaitable<void> wait_until_idle(RepoWorker& worker) {
  for (int i = 0; i < 3000; ++i) {
    const bool running = worker.state().indexer_task && !worker.state().indexer_task->done();
    if (!running && worker.state().indexing_in_progress == 0) co_return;
    co_await runtime::sleep(runtime::Seconds(0.02));
  }
  ADD_FAILURE() << "the worker kept indexing";
}

// The live index without its vectors, which the embedding pass adds after every change and a
// fresh index built without the worker lacks.
std::vector<std::string> live_dump(RepoWorker& worker) {
  std::vector<std::string> lines = test_support::index_dump(worker.state().repository->db());
  std::erase_if(lines, [](const std::string& line) { return line.rfind("symbol_embeddings | ", 0) == 0; });
  return lines;
}

std::vector<std::string> fresh_dump(test_support::WorkerFixture& fixture, const std::string& name) {
  return test_support::rebuild_dump(fixture.repo(), fixture.dir.path() / name);
}

TEST(WorkerUpkeep, ForcedReindexRequestsAreAnsweredAsTheirPathsAllow) {
  test_support::WorkerFixture fixture;
  write_file(fixture.repo() / "pkg" / "mod.PY", "def shout():\n    return 'A'\n");
  write_file(fixture.repo() / "pkg" / "deep" / "inner.py", "def inner():\n    return 2\n");
  write_file(fixture.dir.path() / "outside.py", "x = 1\n");
  fs::create_symlink(fixture.repo() / "util.py", fixture.repo() / "link.py");
  test_support::git(fixture.repo(), {"add", "-A"});
  test_support::git(fixture.repo(), {"commit", "-q", "-m", "more"});
  // No watcher: only the reindex requests change the index.
  WorkerOptions options = fixture.options();
  options.watch = false;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    struct Case {
      std::string name;
      Json arguments;
      std::string status;
      std::string error_or_message;
      std::optional<long long> files_processed;  // announced, for an accepted request
    };
    const std::string accepted = "Reindexing started in background";
    const std::vector<Case> cases = {
        {"no arguments", Json::object(), "accepted", accepted, 5},
        {"paths", Json{{"paths", {"app.py", (fixture.repo() / "util.py").string()}}}, "accepted", accepted, 2},
        {"a relative path with clear_existing", Json{{"paths", {"./app.py"}}, {"clear_existing", true}}, "accepted",
         accepted + "; clear_existing rebuilds only the whole repository: paths are reindexed", 1},
        {"a path climbing out", Json{{"paths", {"../outside.py"}}}, "failed", "Path outside repository", std::nullopt},
        {"a link", Json{{"paths", {"link.py"}}}, "failed", "Symlinks are not allowed in paths", std::nullopt},
        {"a directory, extensions without regard to case", Json{{"paths", {"pkg"}}}, "accepted", accepted, 2},
        {"a missing path", Json{{"paths", {"nothing.py"}}}, "accepted", accepted, 0},
        {"one bad path among good ones", Json{{"paths", {"app.py", "../outside.py"}}}, "failed",
         "Path outside repository", std::nullopt},
    };
    int id = 1;
    for (const auto& test : cases) {
      SCOPED_TRACE(test.name);
      Json arguments = test.arguments;
      arguments["action"] = "reindex";
      const Json answer = co_await call(*client, id++, "status", arguments);
      EXPECT_EQ(answer.value("status", ""), test.status) << answer.dump();
      if (test.status == "failed") {
        EXPECT_EQ(answer.value("error", ""), test.error_or_message);
        continue;
      }
      EXPECT_EQ(answer.value("message", ""), test.error_or_message);
      EXPECT_EQ(answer["clear_existing"], false);
      const std::optional<Json> notice = co_await next_status(*client);
      EXPECT_TRUE(notice && (*notice)["type"] == "reindex_complete") << (notice ? notice->dump() : "no notice");
      if (notice) {
        EXPECT_EQ((*notice)["files_processed"], *test.files_processed) << notice->dump();
        EXPECT_EQ((*notice)["errors"], 0);
      }
      co_await wait_until_idle(worker);
    }
    // Every reindex left the index a fresh one of the same tree would be.
    EXPECT_EQ(live_dump(worker), fresh_dump(fixture, "fresh"));

    // Two requests at once: one is accepted, the other answered busy. The one pass thread
    // is held, so the first reindex is still running when the second arrives.
    std::latch release(1);
    auto hold = [&release] { release.wait(); };
    auto holding = runtime::spawn(worker.state().passes_lane.run(hold), "hold-passes");
    co_await runtime::sleep(runtime::Seconds(0.05));
    // From two clients: one client's identical calls share one answer.
    auto other = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json whole{{"action", "reindex"}};
    co_await client->request(100, "status", whole);
    co_await other->request(101, "status", whole);
    const Json first = co_await client->response(100, 60.0);
    const Json second = co_await other->response(101, 60.0);
    std::vector<std::string> statuses = {first["result"].value("status", first.dump()),
                                         second["result"].value("status", second.dump())};
    std::sort(statuses.begin(), statuses.end());
    EXPECT_EQ(statuses, (std::vector<std::string>{"accepted", "in_progress"}));
    release.count_down();
    co_await holding.wait();
    co_await next_status(*client);
    co_await wait_until_idle(worker);
    co_await worker.stop();
  }));
}

TEST(WorkerUpkeep, AReindexWhoseClientLeftIsStillAnnouncedAndNoFailure) {
  test_support::WorkerFixture fixture;
  WorkerOptions options = fixture.options();
  options.watch = false;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto listener = co_await test_support::TestClient::connect(worker.options().socket_path);
    // The pass thread is held, so the reindex ends only after its client has said goodbye.
    std::latch release(1);
    auto hold = [&release] { release.wait(); };
    auto holding = runtime::spawn(worker.state().passes_lane.run(hold), "hold-passes");
    const Json reindex{{"action", "reindex"}};
    const Json goodbye = transport::create_goodbye_message("shutdown");
    auto leaving = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json answer = co_await call(*leaving, 1, "status", reindex);
    EXPECT_EQ(answer.value("status", ""), "accepted") << answer.dump();
    co_await leaving->send(goodbye);
    leaving.reset();
    release.count_down();
    co_await holding.wait();
    const std::optional<Json> notice = co_await next_status(*listener);
    EXPECT_TRUE(notice && (*notice)["type"] == "reindex_complete") << (notice ? notice->dump() : "no notice");
    co_await wait_until_idle(worker);
    const Json check{{"action", "check"}};
    const Json status = co_await call(*listener, 2, "status", check);
    EXPECT_FALSE(status.contains("error")) << status.dump();
    EXPECT_NE(status.value("health", ""), "unhealthy") << status.dump();
    co_await worker.stop();
  }));
}

TEST(WorkerUpkeep, AStagingRebuildUnderQueriesSwapsInAFreshIndexAndAFailedOneKeepsTheLiveIndex) {
  test_support::WorkerFixture fixture;
  bool fail_a_store = false;
  WorkerOptions options = fixture.options();
  options.watch = false;
  options.staging_opened = [&fail_a_store](storage::Database& staging) {
    if (!fail_a_store) return;
    auto failed = std::make_shared<bool>(false);
    staging.set_statement_hook([failed](std::string_view sql) {
      if (!*failed && sql.find("INSERT INTO symbols") != std::string_view::npos) {
        *failed = true;
        throw storage::OperationalError("disk I/O error");
      }
    });
  };
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // Changed behind the worker's back: the rebuild finds it all.
    write_file(fixture.repo() / "util.py", "def helper():\n    return 2\n\n\ndef extra():\n    return helper()\n");
    write_file(fixture.repo() / "more.py", "from util import extra\n\n\ndef more():\n    return extra()\n");
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const std::string generation = worker.state().repository->db().index_generation();
    const Json rebuild{{"action", "reindex"}, {"clear_existing", true}};
    const Json answer = co_await call(*client, 1, "status", rebuild);
    EXPECT_EQ(answer["clear_existing"], true) << answer.dump();
    // Queries keep answering while the rebuild runs.
    int answered = 0;
    int id = 10;
    while (worker.state().indexer_task && !worker.state().indexer_task->done()) {
      const Json query{{"action", "symbols"}, {"query", "helper"}};
      const Json found = co_await call(*client, id++, "search", query);
      if (!found.contains("error") && found.dump().find("util.helper") != std::string::npos) ++answered;
    }
    EXPECT_GT(answered, 0);
    const std::optional<Json> notice = co_await next_status(*client);
    EXPECT_TRUE(notice && (*notice)["type"] == "reindex_complete") << (notice ? notice->dump() : "no notice");
    EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
    EXPECT_EQ(live_dump(worker), fresh_dump(fixture, "fresh"));
    EXPECT_NE(worker.state().repository->db().index_generation(), generation);
    EXPECT_FALSE(fs::exists(staging_db_paths(indexing::index_db_path(fixture.repo())).staging));
    EXPECT_TRUE(fs::exists(fixture.repo() / "memory/codebase-index/REPORT.md"));

    // A staging pass that fails on a file: refused, announced, reported, the live index kept.
    fail_a_store = true;
    write_file(fixture.repo() / "late.py", "def late():\n    return 3\n");
    const auto before = live_dump(worker);
    const Json again = co_await call(*client, 2, "status", rebuild);
    EXPECT_EQ(again["status"], "accepted");
    const std::optional<Json> failed = co_await next_status(*client);
    EXPECT_TRUE(failed && (*failed)["type"] == "reindex_failed") << (failed ? failed->dump() : "no notice");
    if (failed) EXPECT_EQ((*failed)["error"].get<std::string>().rfind("Rebuild incomplete: 1 ", 0), 0u) << failed->dump();
    co_await wait_until_idle(worker);
    EXPECT_EQ(live_dump(worker), before);
    const Json check_request{{"action", "check"}};
    const Json check = co_await call(*client, 3, "status", check_request);
    EXPECT_EQ(check["status"], "error") << check.dump();
    EXPECT_EQ(check["error"].get<std::string>().rfind("Rebuild incomplete: ", 0), 0u);
    // An incremental reindex succeeds and still reports the standing refusal.
    const Json whole{{"action", "reindex"}};
    co_await call(*client, 4, "status", whole);
    const std::optional<Json> done = co_await next_status(*client);
    EXPECT_TRUE(done && (*done)["type"] == "reindex_complete");
    co_await wait_until_idle(worker);
    EXPECT_TRUE(worker.state().last_reindex_error.has_value());
    co_await worker.stop();
  }));
}

bool upkeep_logged(const test_support::CapturedLog& log, std::string_view line) {
  const auto messages = log.messages();
  return std::find(messages.begin(), messages.end(), line) != messages.end();
}

// Waits (up to two minutes) until the worker runs no indexing and no passes and its index
// equals a fresh rebuild of the tree; gives the difference left, empty when equal.
asio::awaitable<std::string> settled_difference(RepoWorker& worker, test_support::WorkerFixture& fixture, std::string name) {
  const auto expected = fresh_dump(fixture, name);
  std::vector<std::string> actual;
  for (int i = 0; i < 1200; ++i) {
    co_await runtime::sleep(runtime::Seconds(0.1));
    const bool running = worker.state().indexer_task && !worker.state().indexer_task->done();
    if (running || worker.state().indexing_in_progress > 0 || !worker.state().passes->idle()) continue;
    actual = live_dump(worker);
    if (actual == expected) co_return std::string();
  }
  co_return test_support::dump_difference(expected, actual);
}

// Files edited, added and deleted under the watcher while a staging rebuild runs: the
// watcher applies them to the live index, the swap replaces it with the staged one, and the
// delta pass after the swap finds them again.
TEST(WorkerUpkeep, EditsUnderTheWatcherWhileAStagingRebuildRunsSurviveTheSwap) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  scope::prepare_index_directory(fixture.repo());
  write_file(config::get_default_config_path(fixture.repo()), "worker:\n  debounce_ms: 50\nembedding:\n  enabled: false\n");
  // The rebuild is held after its staging pass, before the swap: at the checkpoint of the
  // staging database that the swap begins with.
  std::atomic<bool> holding{false};
  std::latch release(1);
  WorkerOptions options = fixture.options();
  options.staging_opened = [&holding, &release](storage::Database& staging) {
    auto held = std::make_shared<bool>(false);
    staging.set_statement_hook([held, &holding, &release](std::string_view sql) {
      if (*held || sql.find("wal_checkpoint") == std::string_view::npos) return;
      *held = true;
      holding = true;
      release.wait();
    });
  };
  bool released = false;
  const auto let_go = [&] {
    if (!std::exchange(released, true)) release.count_down();
  };
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(worker.state().file_watcher && worker.state().file_watcher->is_running());
    EXPECT_EQ(co_await settled_difference(worker, fixture, "fresh-start"), "") << "the start-up index against a rebuild";
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json rebuild{{"action", "reindex"}, {"clear_existing", true}};
    const Json answer = co_await call(*client, 1, "status", rebuild);
    EXPECT_EQ(answer["clear_existing"], true) << answer.dump();
    for (int i = 0; i < 3000 && !holding; ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_TRUE(holding) << "the rebuild never reached its swap";

    write_file(fixture.repo() / "util.py", "def helper():\n    return 7\n\n\ndef added():\n    return helper()\n");
    write_file(fixture.repo() / "pkg" / "extra.py", "from util import added\n\n\ndef extra():\n    return added()\n");
    fs::remove(fixture.repo() / "app.py");
    // The watcher has applied the three changes to the live index before the swap.
    const auto changed = fresh_dump(fixture, "fresh-changed");
    bool applied = false;
    for (int i = 0; i < 1200 && !applied; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.1));
      applied = live_dump(worker) == changed;
    }
    EXPECT_TRUE(applied) << test_support::dump_difference(changed, live_dump(worker));

    let_go();
    const std::optional<Json> notice = co_await next_status(*client);
    EXPECT_TRUE(notice && (*notice)["type"] == "reindex_complete") << (notice ? notice->dump() : "no notice");
    EXPECT_EQ(co_await settled_difference(worker, fixture, "fresh-after"), "")
        << "the live index (+) against a rebuild (-) after the swap";
    EXPECT_TRUE(upkeep_logged(log, "Changes made during the rebuild applied again: 1 added, 1 updated, 1 deleted"));
    EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
    co_await worker.stop();
  }));
  let_go();
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A change reported within the pace of the last report refresh: the refresh held back is
// done once the pace allows it, with no further change.
TEST(WorkerUpkeep, AReportRefreshHeldBackByItsPaceIsDoneOnceThePaceAllowsIt) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log;
  scope::prepare_index_directory(fixture.repo());
  write_file(config::get_default_config_path(fixture.repo()), "embedding:\n  enabled: false\n");
  constexpr double INTERVAL_S = 4.0;
  WorkerOptions options = fixture.options();
  options.watch = false;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    worker.state().report_pace.set_interval(INTERVAL_S);
    const double began_s = transport::monotonic_s();
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    // The passes after the start-up pass write the first report.
    const fs::path report = report_path(fixture.repo());
    for (int i = 0; i < 3000 && !(worker.state().passes->series_run() > 0 && worker.state().passes->idle()); ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
    }
    EXPECT_TRUE(fs::exists(report));
    const std::string first = read_text(report);

    write_file(fixture.repo() / "more.py", "def more():\n    return 2\n");
    const auto series = worker.state().passes->series_run();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json reindex{{"action", "reindex"}, {"paths", {"more.py"}}};
    co_await call(*client, 1, "status", reindex);
    const std::optional<Json> notice = co_await next_status(*client);
    EXPECT_TRUE(notice && (*notice)["type"] == "reindex_complete") << (notice ? notice->dump() : "no notice");
    for (int i = 0; i < 3000 && !(worker.state().passes->series_run() > series && worker.state().passes->idle()); ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
    }
    EXPECT_GT(worker.state().passes->series_run(), series) << "the passes were not triggered";
    // Both refreshes came within the interval: the second was held back.
    if (transport::monotonic_s() - began_s < INTERVAL_S) {
      const auto messages = log.messages();
      EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
        return message.rfind("Report: refreshed less than a minute ago", 0) == 0;
      }));
      EXPECT_EQ(read_text(report), first) << "held back by its pace";
    }
    const std::string expected = indexing::index_report(*worker.state().repository, fixture.repo()).text;
    EXPECT_NE(expected, first);
    bool refreshed = false;
    for (int i = 0; i < 1500 && !refreshed; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
      refreshed = read_text(report) == expected;
    }
    EXPECT_TRUE(refreshed) << read_text(report);
    co_await worker.stop();
  }));
}

// A rebuild that crashed while its staging database was open leaves the database with its
// write-ahead log and shared-memory files, and the text staging scratch file of the staging
// database with the files SQLite keeps beside it; the next start of the worker removes those
// and no file of another name, and leaves the live index as it was.
TEST(WorkerUpkeep, TheStartRemovesTheStagingFilesOfACrashedRebuildAndKeepsTheLiveIndex) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  WorkerOptions options = fixture.options();
  options.watch = false;
  const fs::path db_path = indexing::index_db_path(fixture.repo());
  const StagingPaths staging = staging_db_paths(db_path);
  std::vector<std::string> before;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    before = live_dump(worker);
    co_await worker.stop();
  }));
  ASSERT_FALSE(before.empty());

  {
    // A rebuild in the middle of its work, its staging database indexed whole and still
    // open: its three files, copied as they are, are what a crash leaves.
    const StagingPaths scratch = staging_db_paths(fixture.dir.path() / "crash" / "index.db");
    fs::create_directories(scratch.staging.parent_path());
    storage::Repository staged(scratch.staging);
    indexing::Indexer indexer(fixture.repo(), staged, fixture.options().engine);
    indexing::PassOptions full;
    full.full = true;
    indexer.run_pass(full);
    ASSERT_EQ(staged.row_counts().files, 3);
    for (std::size_t i = 0; i < 3; ++i) fs::copy_file(scratch.cleanup[i], staging.cleanup[i]);
  }
  // The staging pass's text index, cut off while it was being written: a real scratch index
  // and the files beside it.
  const std::vector<fs::path> text_staging = storage::text_staging_files(staging.staging);
  {
    storage::Connection scratch(text_staging.front(), /*read_only=*/false);
    scratch.exec_script("PRAGMA journal_mode=OFF");
    scratch.execute(storage::CODE_CHUNKS_DDL.front());
    scratch.execute("INSERT INTO code_chunks (rowid, text) VALUES (1000, 'def helper():')");
  }
  for (std::size_t i = 1; i < text_staging.size(); ++i) write_file(text_staging[i], "left by the crash");
  for (const auto& path : staging.cleanup) ASSERT_TRUE(fs::is_regular_file(path)) << path << " was not left";
  // Files of other names beside them are no rebuild's.
  const fs::path index_dir = db_path.parent_path();
  const std::vector<fs::path> others = {index_dir / "index.db.reindex-staging.text-staging.keep",
                                        index_dir / "index.db.reindex-staging-old", index_dir / "notes.text-staging"};
  for (const auto& path : others) write_file(path, "not a staging file");

  options.index_at_start = false;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), options);
    co_await worker.start();
    for (const auto& path : staging.cleanup) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : text_staging) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : others) EXPECT_TRUE(fs::is_regular_file(path)) << path << " was removed";
    EXPECT_TRUE(fs::is_regular_file(db_path));
    EXPECT_EQ(live_dump(worker), before) << "the live index after the start";
    co_await worker.stop();
  }));
  EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
  const auto messages = log.messages();
  const std::string removed = "Removed the staging files a crashed rebuild of " + fixture.repo().string() + " left (";
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                          [&removed](const std::string& message) { return message.rfind(removed, 0) == 0; }));
}

TEST(WorkerUpkeep, TheDeltaCheckFindsChangesMadeWithNoWatcherAndTheIdleOptimizationAnalyzes) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  // The repository's settings: a check every 0.1 s, and an hour before the index is idle.
  write_file(fixture.repo() / "memory" / "codebase-index" / "config.yaml",
             "worker:\n  delta_check_interval_s: 0.1\n  idle_timeout_s: 3600\n");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    // The watcher is stopped: only the delta check sees what changes.
    WorkerOptions options = fixture.options();
    options.watch = false;
    RepoWorker worker(fixture.repo(), options);
    WorkerState& state = worker.state();
    co_await start_with_quick_optimizations(worker);
    EXPECT_EQ(state.delta_check_interval_s, 0.1);
    EXPECT_EQ(state.idle_timeout_s, 3600.0);
    write_file(fixture.repo() / "util.py", "def helper():\n    return 2\n\n\ndef extra():\n    return 3\n");
    write_file(fixture.repo() / "new.py", "from util import extra\n\n\ndef new():\n    return extra()\n");
    fs::remove(fixture.repo() / "README.md");
    const auto expected = fresh_dump(fixture, "fresh");
    bool caught_up = false;
    for (int i = 0; i < 500 && !caught_up; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
      caught_up = state.indexing_in_progress == 0 && live_dump(worker) == expected;
    }
    EXPECT_TRUE(caught_up) << test_support::dump_difference(expected, live_dump(worker));
    // The next checks find nothing more.
    co_await runtime::sleep(runtime::Seconds(0.3));
    EXPECT_EQ(live_dump(worker), expected);

    // Not idle long enough: no optimization (the first pass's sampled statistics are there
    // already); idle: the optimization runs its ANALYZE.
    const auto stat_tables = [&worker] {
      return worker.state().repository->db().fetchall("SELECT name FROM sqlite_master WHERE name = 'sqlite_stat1'").size();
    };
    // The statistics are written before the loop logs its completion: wait for the line,
    // or a stop could cancel the optimization between the two.
    const auto completed = [&log] {
      for (const auto& message : log.messages()) {
        if (message.rfind("Background optimization completed in ", 0) == 0) return true;
      }
      return false;
    };
    co_await runtime::sleep(runtime::Seconds(0.3));
    EXPECT_FALSE(completed());
    EXPECT_EQ(stat_tables(), 1u);
    // A retrieval keeps its search corpus for the next one, until the worker is idle.
    auto* retriever = worker.retriever();
    EXPECT_NE(retriever, nullptr);
    if (retriever) {
      retriever->retrieve("helper");
      EXPECT_TRUE(retriever->holds_corpus());
    }
    state.idle_timeout_s = 0.0;
    for (int i = 0; i < 500 && !completed(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_TRUE(completed());
    EXPECT_EQ(stat_tables(), 1u);
    if (retriever) EXPECT_FALSE(retriever->holds_corpus());
    co_await worker.stop();
  }));
  bool found = false;
  for (const auto& message : log.messages()) {
    found = found || message == "Delta check found changes: 1 added, 1 updated, 1 deleted";
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing

namespace vantel_zorvane::worker::testing {
namespace {

// An idle worker lets go of what its calls keep for the next one (the cached query results,
// the vector index, the search corpus, the free readers); the next call builds them again
// and answers the same.
TEST(WorkerUpkeep, AnIdleWorkerReleasesItsCachesAndTheNextCallsAnswerTheSame) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    // No model: its load and the passes it starts would read while the release runs.
    RepoWorker worker(fixture.repo(), unwatched_and_idle_in_an_hour(fixture, "embedding:\n  enabled: false\n"));
    WorkerState& state = worker.state();
    co_await start_with_quick_optimizations(worker);
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    // Callers two calls deep are kept in the query cache.
    const Json asked{{"action", "callers"}, {"fqn", "helper"}, {"depth", 2}};
    const Json callers = co_await call(*client, 1, "symbol", asked);
    storage::Repository& repository = *state.repository;
    EXPECT_GT(repository.query_cache().get_stats()["size"].get<int>(), 0);
    const auto helper = repository.db().fetchone("SELECT id FROM symbols WHERE name = 'helper'");
    EXPECT_TRUE(helper.has_value());
    if (helper) {
      repository.embeddings.store_symbol_embeddings({{helper->at(0).as_int(), {1, 0, 0}}}, "one",
                                                    repository.db().index_generation(),
                                                    embedding::EMBEDDING_TEXT_VERSION);
      repository.embeddings.invalidate_symbol_embedding_index();
    }
    const auto nearest = repository.retrieval.nearest_symbol_ids({1, 0, 0}, "one", 5);
    EXPECT_EQ(nearest.size(), 1u);
    EXPECT_TRUE(repository.retrieval.holds_vector_index());
    auto* retriever = worker.retriever();
    EXPECT_NE(retriever, nullptr);
    const auto retrieved = retriever ? retriever->retrieve("helper") : retrieval::RetrievalResult{};
    EXPECT_GT(repository.db().idle_reader_count(), 0u);  // the calls read through readers
    // Only free readers close: none lent to a pass the start began when the release comes.
    co_await wait_until_idle(worker);
    EXPECT_TRUE(co_await state.passes->wait_idle(60.0));
    const auto completed = [&log] {
      for (const auto& message : log.messages()) {
        if (message.rfind("Background optimization completed in ", 0) == 0) return true;
      }
      return false;
    };
    state.idle_timeout_s = 0.0;
    for (int i = 0; i < 500 && !completed(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_TRUE(completed());
    state.idle_timeout_s = 3600.0;
    EXPECT_EQ(repository.query_cache().get_stats()["size"].get<int>(), 0);
    EXPECT_EQ(repository.db().idle_reader_count(), 0u);
    EXPECT_FALSE(repository.retrieval.holds_vector_index());
    if (retriever) EXPECT_FALSE(retriever->holds_corpus());

    EXPECT_EQ(co_await call(*client, 2, "symbol", asked), callers);
    EXPECT_EQ(repository.retrieval.nearest_symbol_ids({1, 0, 0}, "one", 5), nearest);
    if (retriever) EXPECT_EQ(retriever->retrieve("helper"), retrieved);
    co_await worker.stop();
  }));
  const auto messages = log.messages();
  for (const char* line : {"Released the search corpus while idle", "Released the vector index while idle"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), line), messages.end()) << line;
  }
}

// Idle past its idle time, a worker lets go of what its calls keep even while its next
// optimization is not yet due (optimizations keep their own pace).
TEST(WorkerUpkeep, AnIdleWorkerReleasesItsCachesBeforeItsNextOptimizationIsDue) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), unwatched_and_idle_in_an_hour(fixture));
    WorkerState& state = worker.state();
    // Quick looks, and no optimization due for an hour.
    state.upkeep.optimization_wake_s = 0.05;
    state.upkeep.min_optimization_interval_s = 3600.0;
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json asked{{"action", "callers"}, {"fqn", "helper"}, {"depth", 2}};
    const Json callers = co_await call(*client, 1, "symbol", asked);
    storage::Repository& repository = *state.repository;
    EXPECT_GT(repository.query_cache().get_stats()["size"].get<int>(), 0);
    auto* retriever = worker.retriever();
    EXPECT_NE(retriever, nullptr);
    if (retriever) {
      retriever->retrieve("helper");
      EXPECT_TRUE(retriever->holds_corpus());
    }
    const auto released = [&] {
      return repository.query_cache().get_stats()["size"].get<int>() == 0 && (!retriever || !retriever->holds_corpus());
    };
    state.idle_timeout_s = 0.0;
    for (int i = 0; i < 500 && !released(); ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    state.idle_timeout_s = 3600.0;
    EXPECT_TRUE(released());
    EXPECT_EQ(co_await call(*client, 2, "symbol", asked), callers);
    co_await worker.stop();
  }));
  for (const auto& message : log.messages()) {
    EXPECT_NE(message.rfind("Background optimization completed in ", 0), 0u) << "optimized before its time";
  }
}

// A health ping (the daemon's, every 30 s) is no use of the worker: pinged all the while,
// the worker still becomes idle and runs its idle upkeep.
TEST(WorkerUpkeep, HealthPingsDoNotKeepAWorkerFromBecomingIdle) {
  test_support::WorkerFixture fixture;
  test_support::CapturedLog log("vantel_zorvane.worker.repo_worker");
  const auto completed = [&log] {
    for (const auto& message : log.messages()) {
      if (message.rfind("Background optimization completed in ", 0) == 0) return true;
    }
    return false;
  };
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), unwatched_and_idle_in_an_hour(fixture));
    co_await start_with_quick_optimizations(worker);
    worker.state().idle_timeout_s = 0.3;
    for (int i = 0; i < 200 && !completed(); ++i) {
      const Json pong = co_await test_support::ask(worker.options().socket_path, "ping", Json::object());
      EXPECT_FALSE(pong.contains("error")) << pong.dump();
      co_await runtime::sleep(runtime::Seconds(0.05));
    }
    EXPECT_TRUE(completed());
    co_await worker.stop();
  }));
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
