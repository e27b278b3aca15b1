// A damaged index found and rebuilt by a real worker: one page of the index file is
// overwritten with garbage (the root page of a table, a page in the middle, the first page)
// while the worker is stopped, or while it runs. The status says the index is degraded and
// why, the tools refuse to read it, the worker rebuilds it through the staging rebuild, and
// the rebuilt index is sound, equals a fresh index of the tree and still holds the memory
// stored before the damage wherever its table could be read.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <latch>

#include "support/damaged_pages.h"
#include "support/index_dump.h"
#include "support/indexer_fixture.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;

const std::string KEPT_FACT = "The helper function returns one; main relies on it.";
const std::string MALFORMED = "database disk image is malformed";

enum class DamagedPage { table_root, middle, first };

struct DamageCase {
  std::string name;
  DamagedPage page;
  std::string table;         // the table whose root page is overwritten (table_root)
  bool while_running;        // overwritten under the running worker, found by a statement
  bool memory_survives;      // the memories table stays readable
  std::string reason_words;  // words of the reason the status gives
  std::string lost_words;    // words of what the repair says it could not carry ("": none)
};

std::ostream& operator<<(std::ostream& out, const DamageCase& damage) { return out << damage.name; }

// Every thread of `lane` held until `let_go`, so the work queued behind waits.
struct HeldLane {
  explicit HeldLane(runtime::Offloader& lane) : release(1) {
    auto hold = [this] { release.wait(); };
    holding = runtime::spawn(lane.run(hold), "hold-lane");
  }
  asio::awaitable<void> let_go() {
    release.count_down();
    co_await holding->wait();
  }
  std::latch release;
  std::optional<runtime::Task<void>> holding;
};

// The page of the index file the case overwrites, read on a connection of its own.
long long page_to_damage(const fs::path& repo, const DamageCase& damage) {
  switch (damage.page) {
    case DamagedPage::first:
      return 1;
    case DamagedPage::table_root:
      return test_support::index_count(repo, "SELECT rootpage FROM sqlite_master WHERE name = '" + damage.table + "'");
    case DamagedPage::middle:
      // A page of a table or index nearest the middle of the file, outside the kept tables.
      return test_support::index_count(
          repo,
          "SELECT pageno FROM dbstat WHERE name NOT IN ('memories', 'idx_memories_topic', 'decision_cache', "
          "'decision_spend', 'sqlite_schema', 'sqlite_master', 'sqlite_sequence') AND name NOT LIKE '%wiki%' AND name NOT LIKE "
          "'sqlite_autoindex_memories%' AND name NOT LIKE 'sqlite_autoindex_decision%' ORDER BY abs(pageno - "
          "(SELECT page_count FROM pragma_page_count()) / 2), pageno LIMIT 1");
  }
  return -1;
}

// Overwrites the case's page of the index file of `repo` (its write-ahead log checkpointed
// into it first by whoever holds it open).
void damage_index(const fs::path& repo, const DamageCase& damage) {
  const long long page = page_to_damage(repo, damage);
  const long long page_size = test_support::index_count(repo, "PRAGMA page_size");
  ASSERT_GT(page, 0) << damage.name;
  ASSERT_GT(page_size, 0);
  test_support::overwrite_page(indexing::index_db_path(repo), page, page_size);
}

// The live index without what a fresh index built without the worker lacks: the vectors
// of the embedding pass and the memories (checked on their own).
std::vector<std::string> live_dump(RepoWorker& worker) {
  if (!worker.state().repository) return {"<the worker has no index>"};
  std::vector<std::string> lines = test_support::index_dump(worker.state().repository->db());
  std::erase_if(lines, [](const std::string& line) {
    return line.rfind("symbol_embeddings | ", 0) == 0 || line.rfind("memories | ", 0) == 0;
  });
  return lines;
}

asio::awaitable<Json> status_check(test_support::TestClient& client, int id) {
  const Json check{{"action", "check"}};
  co_return co_await test_support::call(client, id, "status", check);
}

class DamagedIndex : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedIndex, IsReportedWithItsReasonAndRebuiltSoundAndEqualToAFreshIndexKeepingTheReadableMemories) {
  const DamageCase& damage = GetParam();
  test_support::WorkerFixture fixture;
  const fs::path db_path = indexing::index_db_path(fixture.repo());
  const Json detail{{"action", "detail"}, {"fqn", "util.helper"}};
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    auto first = std::make_unique<RepoWorker>(fixture.repo(), fixture.options());
    co_await first->start();
    co_await first->wait_for_index_pass();
    {
      auto client = co_await test_support::TestClient::connect(first->options().socket_path);
      const Json fact{{"content", KEPT_FACT}};
      const Json stored = co_await test_support::call(*client, 1, "remember", fact);
      EXPECT_FALSE(stored.contains("error")) << stored.dump();
    }
    std::unique_ptr<RepoWorker> worker;
    std::unique_ptr<HeldLane> held;
    std::unique_ptr<test_support::TestClient> client;
    if (damage.while_running) {
      worker = std::move(first);
      storage::Database& db = worker->state().repository->db();
      db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      damage_index(fixture.repo(), damage);
      // The readers reopen and read the page from the file.
      db.close_readers();
      held = std::make_unique<HeldLane>(worker->state().passes_lane);
      client = co_await test_support::TestClient::connect(worker->options().socket_path);
      const Json broken = co_await test_support::call(*client, 1, "symbol", detail);
      // The statement that met the damage answers in plain words, with SQLite's reason.
      EXPECT_NE(broken.value("error", "").find("cannot read the index now: it is damaged (database disk image is malformed)"),
                std::string::npos)
          << broken.dump();
    } else {
      co_await first->stop();
      first.reset();
      EXPECT_FALSE(fs::exists(db_path.string() + "-wal"));
      damage_index(fixture.repo(), damage);
      EXPECT_NE(test_support::integrity_check(fixture.repo()), "ok");
      worker = std::make_unique<RepoWorker>(fixture.repo(), fixture.options());
      // The repair waits on the passes lane, so the status is read before it.
      held = std::make_unique<HeldLane>(worker->state().passes_lane);
      co_await worker->start();
      client = co_await test_support::TestClient::connect(worker->options().socket_path);
    }

    Json before = co_await status_check(*client, 2);
    for (int i = 0; i < 250 && before.value("health", "") != "degraded"; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
      before = co_await status_check(*client, 3);
    }
    EXPECT_EQ(before.value("status", ""), "indexing") << before.dump();
    EXPECT_EQ(before.value("health", ""), "degraded") << before.dump();
    EXPECT_NE(before.value("reason", "").find("memory/codebase-index/index.db is damaged"), std::string::npos)
        << before.dump();
    EXPECT_NE(before.value("reason", "").find(damage.reason_words), std::string::npos) << before.dump();
    const Json refused = co_await test_support::call(*client, 4, "symbol", detail);
    EXPECT_NE(refused.value("error", "").find("cannot read the index now"), std::string::npos) << refused.dump();

    co_await held->let_go();
    co_await worker->wait_for_index_pass();
    for (int i = 0; i < 3000 && worker->state().indexing_in_progress > 0; ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    EXPECT_TRUE(co_await worker->state().passes->wait_idle(120.0));
    const Json after = co_await status_check(*client, 5);
    EXPECT_EQ(after.value("status", ""), "ready") << after.dump();
    EXPECT_EQ(after.value("health", ""), "healthy") << after.dump();
    const std::string repair = after.value("index_repair", "");
    EXPECT_NE(repair.find("The damaged index was rebuilt"), std::string::npos) << after.dump();
    EXPECT_NE(repair.find(damage.reason_words), std::string::npos) << after.dump();
    if (damage.lost_words.empty()) {
      EXPECT_NE(repair.find("Every row of the memories"), std::string::npos) << after.dump();
    } else {
      EXPECT_NE(repair.find("Not carried over from the damaged index: " + damage.lost_words), std::string::npos)
          << after.dump();
    }
    bool announced = false;
    for (const auto& message : client->others) {
      announced = announced || message.value("params", Json::object()).value("type", "") == "index_repaired";
    }
    EXPECT_TRUE(announced);
    EXPECT_EQ(test_support::integrity_check(fixture.repo()), "ok");
    const Json answered = co_await test_support::call(*client, 6, "symbol", detail);
    EXPECT_EQ(answered.value("fqn", answered.value("symbol", Json::object()).value("fqn", "")), "util.helper")
        << answered.dump();
    EXPECT_FALSE(answered.contains("error")) << answered.dump();
    EXPECT_EQ(test_support::index_count(fixture.repo(),
                                        "SELECT count(*) FROM memories WHERE content = '" + KEPT_FACT + "'"),
              damage.memory_survives ? 1 : 0);
    EXPECT_EQ(test_support::index_count(fixture.repo(), "SELECT count(*) FROM memories"), damage.memory_survives ? 1 : 0);
    const auto fresh = test_support::rebuild_dump(fixture.repo(), fixture.dir.path() / "fresh");
    const auto live = live_dump(*worker);
    EXPECT_EQ(live, fresh) << test_support::dump_difference(fresh, live);
    client.reset();
    co_await worker->stop();
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedIndex,
    ::testing::Values(
        DamageCase{"SymbolsRootPage", DamagedPage::table_root, "symbols", false, true, MALFORMED, ""},
        DamageCase{"EdgesRootPage", DamagedPage::table_root, "edges", false, true, MALFORMED, ""},
        DamageCase{"FilesRootPage", DamagedPage::table_root, "files", false, true, MALFORMED, ""},
        // The finding names the page, or says the file is malformed, as the page it meets decides.
        DamageCase{"MiddlePage", DamagedPage::middle, "", false, true, "is damaged (", ""},
        DamageCase{"MemoriesRootPage", DamagedPage::table_root, "memories", false, false, MALFORMED,
                   "memories: 0 rows read; the scan broke after id 0 (database disk image is malformed), 1 ids past it "
                   "could not be read"},
        DamageCase{"FirstPage", DamagedPage::first, "", false, false, "file is not a database",
                   "memories: cannot be read (file is not a database); wiki_pages: cannot be read (file is not a database); "
                   "wiki_chunks: cannot be read"},
        DamageCase{"SymbolsRootPageUnderTheRunningWorker", DamagedPage::table_root, "symbols", true, true, MALFORMED,
                   ""}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::worker::testing
