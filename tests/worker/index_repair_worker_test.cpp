// A damaged index found and rebuilt by a real worker: one page of the index file is
// overwritten with garbage or zeroed (the root page of a table, a leaf of a kept table, a page
// in the middle, the first page), or the file cut short, while the worker is stopped, or
// while it runs. The status
// says the index is degraded and why, the tools refuse to read it, the worker rebuilds it
// through the staging rebuild, and the rebuilt index is sound, equals a fresh index of the
// tree and holds at least every row of the memories and the wiki that a plain reader still
// gets out of the damaged file; what was lost is said, and the damaged file is kept while
// anything of it was not carried.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <map>

#include "support/captured_log.h"
#include "support/damaged_pages.h"
#include "support/file_text.h"
#include "support/index_dump.h"
#include "support/indexer_fixture.h"
#include "support/repo_worker_fixture.h"
#include "support/worker_socket.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/author/structural_page.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace vantel_zorvane::worker::testing {
namespace {

namespace fs = std::filesystem;

const std::string KEPT_FACT = "The helper function returns one; main relies on it.";
const std::string MALFORMED = "database disk image is malformed";

enum class DamagedPage { table_root, table_leaf, middle, first, last };
enum class Damage { overwritten, zeroed, truncated };

struct DamageCase {
  std::string name;
  DamagedPage page;
  std::string table;         // the table whose root or leaf page is damaged
  bool while_running;        // damaged under the running worker, found by a statement
  Damage damage;
  std::string reason_words;  // words of the reason the status gives
  std::string lost_words;    // words of what the repair says it could not carry ("": none)
};

// Higher than any id of the kept rows, so the plain reader looks up every row.
constexpr long long HIGHEST_KEPT_ID = 1000;
const std::vector<std::string> KEPT_TABLE_NAMES = {"memories",   "wiki_pages",     "wiki_chunks",
                                                   "wiki_state", "decision_cache", "decision_spend"};
using TablesRows = std::map<std::string, test_support::TableRows>;

TablesRows tables_rows(const fs::path& db_path) {
  TablesRows rows;
  for (const auto& table : KEPT_TABLE_NAMES) rows[table] = test_support::all_rows(db_path, table);
  return rows;
}

// What a plain reader still gets of each kept table out of the damaged file.
TablesRows readable_tables(const fs::path& db_path) {
  TablesRows rows;
  for (const auto& table : KEPT_TABLE_NAMES) rows[table] = test_support::readable_rows(db_path, table, HIGHEST_KEPT_ID);
  return rows;
}

// The rows as sorted lists of their values, without the row ids (a carried row of wiki_state
// or decision_cache takes a new one) and the vectors the embedding pass gives a memory or a
// wiki chunk.
std::vector<std::vector<std::string>> value_rows(const test_support::TableRows& table) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& [rowid, row] : table.rows) {
    std::vector<std::string> values;
    for (std::size_t c = 0; c < row.size() && c < table.columns.size(); ++c) {
      if (table.columns[c].rfind("embedding", 0) != 0 && table.columns[c] != "model_name") values.push_back(row[c]);
    }
    rows.push_back(std::move(values));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

bool holds_all(const std::vector<std::vector<std::string>>& rows, const std::vector<std::vector<std::string>>& part) {
  return std::includes(rows.begin(), rows.end(), part.begin(), part.end());
}

// The damaged index files set aside in the index directory of `repo`.
std::vector<std::string> set_aside_names(const fs::path& repo) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(indexing::index_db_path(repo).parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("index.db.damaged-", 0) == 0 && !name.ends_with("-wal") && !name.ends_with("-shm")) {
      names.push_back(name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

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
    case DamagedPage::last:
      return test_support::index_count(repo, "PRAGMA page_count");
    case DamagedPage::table_root:
      return test_support::root_page(indexing::index_db_path(repo), damage.table);
    case DamagedPage::table_leaf:
      return test_support::middle_leaf_page(indexing::index_db_path(repo), damage.table);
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
  if (damage.damage == Damage::truncated) {
    // The file ends before the page: it and every page after it are gone.
    fs::resize_file(indexing::index_db_path(repo), static_cast<std::uintmax_t>((page - 1) * page_size));
  } else if (damage.damage == Damage::zeroed) {
    test_support::zero_page(indexing::index_db_path(repo), page, page_size);
  } else {
    test_support::overwrite_page(indexing::index_db_path(repo), page, page_size);
  }
}

// The live index without what a fresh index built without the worker lacks: the vectors
// of the embedding pass and the kept tables (checked on their own).
std::vector<std::string> live_dump(RepoWorker& worker) {
  if (!worker.state().repository) return {"<the worker has no index>"};
  std::vector<std::string> lines = test_support::index_dump(worker.state().repository->db());
  std::erase_if(lines, [](const std::string& line) {
    if (line.rfind("symbol_embeddings | ", 0) == 0) return true;
    return std::any_of(KEPT_TABLE_NAMES.begin(), KEPT_TABLE_NAMES.end(),
                       [&line](const std::string& table) { return line.rfind(table + " | ", 0) == 0; });
  });
  return lines;
}

asio::awaitable<Json> status_check(test_support::TestClient& client, int id) {
  const Json check{{"action", "check"}};
  co_return co_await test_support::call(client, id, "status", check);
}

// Starts the worker and waits out its first pass and any repair; whether its passes then rest.
asio::awaitable<bool> started_and_repaired(RepoWorker& worker) {
  co_await worker.start();
  co_await worker.wait_for_index_pass();
  for (int i = 0; i < 3000 && (worker.state().indexing_in_progress > 0 || worker.state().repair.repairing); ++i) {
    co_await runtime::sleep(runtime::Seconds(0.02));
  }
  co_return co_await worker.state().passes->wait_idle(120.0);
}

class DamagedIndex : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedIndex, IsReportedWithItsReasonAndRebuiltSoundAndEqualToAFreshIndexKeepingTheReadableRows) {
  const DamageCase& damage = GetParam();
  test_support::WorkerFixture fixture;
  const fs::path db_path = indexing::index_db_path(fixture.repo());
  const Json detail{{"action", "detail"}, {"fqn", "util.helper"}};
  test_support::CapturedLog log("vantel_zorvane.worker.index_repair", logging::LogLevel::info);
  TablesRows sound;
  TablesRows readable;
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
    std::unique_ptr<HeldLane> held_embedding;
    if (damage.while_running) {
      worker = std::move(first);
      // No pass writes between the checkpoint and the damage: a page it wrote anew would
      // stand in the log over the damaged one.
      held = std::make_unique<HeldLane>(worker->state().passes_lane);
      held_embedding = std::make_unique<HeldLane>(worker->state().embedding_lane);
      storage::Database& db = worker->state().repository->db();
      test_support::fill_kept_tables(db);
      db.execute("PRAGMA wal_checkpoint(TRUNCATE)");
      sound = tables_rows(db_path);
      damage_index(fixture.repo(), damage);
      readable = readable_tables(db_path);
      // The readers reopen and read the page from the file.
      db.close_readers();
      client = co_await test_support::TestClient::connect(worker->options().socket_path);
      if (damage.table == "symbols") {
        const Json broken = co_await test_support::call(*client, 1, "symbol", detail);
        // The statement that met the damage answers in plain words, with SQLite's reason; once
        // the repair has noted the damage (a start-up task may meet it first) it names the file.
        const std::string said = broken.value("error", "");
        EXPECT_NE(said.find("cannot read the index now: "), std::string::npos) << broken.dump();
        EXPECT_NE(said.find("is damaged (database disk image is malformed)"), std::string::npos) << broken.dump();
      } else {
        const std::string table = damage.table.empty() ? "memories" : damage.table;
        // A whole scan of the table: a count would read one of its indexes instead.
        EXPECT_THROW(db.fetchall("SELECT * FROM " + table), storage::DatabaseError);
      }
    } else {
      co_await first->stop();
      first.reset();
      {
        storage::Database db(db_path);
        test_support::fill_kept_tables(db);
      }
      EXPECT_FALSE(fs::exists(db_path.string() + "-wal"));
      sound = tables_rows(db_path);
      damage_index(fixture.repo(), damage);
      readable = readable_tables(db_path);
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

    if (held_embedding) co_await held_embedding->let_go();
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
    bool all_readable = true;
    // Compared as the carry is: a row the running worker gave a new row id or vector between
    // the two reads is still every row readable.
    for (const auto& table : KEPT_TABLE_NAMES) {
      all_readable = all_readable && value_rows(sound[table]) == value_rows(readable[table]);
    }
    if (all_readable) {
      EXPECT_NE(repair.find("Every row of the memories"), std::string::npos) << after.dump();
    } else {
      EXPECT_NE(repair.find("Not carried over from the damaged index: " + damage.lost_words), std::string::npos)
          << after.dump();
    }
    // What was lost is logged as the status says it.
    bool logged = false;
    for (const auto& message : log.messages()) logged = logged || message == repair;
    EXPECT_TRUE(logged) << repair;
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
    // Every kept row a plain reader gets out of the damaged file is carried; the chunks of
    // the pages carried too, and those whose page is gone are dropped and counted.
    TablesRows carried = tables_rows(db_path);
    const Json carry = after.value("index_repair_carry", Json::object());
    for (const auto& table : KEPT_TABLE_NAMES) {
      SCOPED_TRACE(table);
      EXPECT_TRUE(holds_all(value_rows(sound[table]), value_rows(carried[table])));
      if (table != "wiki_chunks") {
        EXPECT_TRUE(holds_all(value_rows(carried[table]), value_rows(readable[table])))
            << carried[table].rows.size() << " rows carried of " << readable[table].rows.size() << " readable";
      }
      EXPECT_EQ(carry.value("carried", Json::object()).value(table, -1), static_cast<long long>(carried[table].rows.size()))
          << carry.dump();
    }
    const std::vector<std::string> pages = carried["wiki_pages"].values("id");
    const std::vector<std::string> chunk_pages = readable["wiki_chunks"].values("page_fk");
    const auto orphans = std::count_if(chunk_pages.begin(), chunk_pages.end(), [&pages](const std::string& page) {
      return std::find(pages.begin(), pages.end(), page) == pages.end();
    });
    EXPECT_EQ(static_cast<long long>(carried["wiki_chunks"].rows.size()),
              static_cast<long long>(chunk_pages.size()) - orphans);
    EXPECT_EQ(carry.value("dropped", Json::object()).value("wiki_chunks", 0LL), static_cast<long long>(orphans))
        << carry.dump();
    if (orphans > 0) {
      EXPECT_NE(repair.find(fmt::format("Dropped, as the row they belong to was not carried: {} rows of wiki_chunks", orphans)),
                std::string::npos)
          << repair;
    }
    EXPECT_EQ(test_support::index_count(fixture.repo(),
                                        "SELECT count(*) FROM memories WHERE content = '" + KEPT_FACT + "'"),
              readable["memories"].rows.count(1) != 0 ? 1 : 0);
    // The damaged file stays, named, while anything of it was not carried; else it is gone.
    const std::vector<std::string> set_aside = set_aside_names(fixture.repo());
    if (all_readable) {
      EXPECT_EQ(set_aside, std::vector<std::string>{});
      EXPECT_FALSE(carry.contains("damaged_file")) << carry.dump();
    } else {
      EXPECT_EQ(set_aside.size(), 1u);
      const std::string kept = set_aside.empty() ? "<none>" : "memory/codebase-index/" + set_aside[0];
      EXPECT_EQ(carry.value("damaged_file", ""), kept) << carry.dump();
      EXPECT_NE(repair.find("The damaged file is kept as " + kept), std::string::npos) << repair;
    }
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
        DamageCase{"SymbolsRootPage", DamagedPage::table_root, "symbols", false, Damage::overwritten, MALFORMED, ""},
        DamageCase{"EdgesRootPage", DamagedPage::table_root, "edges", false, Damage::overwritten, MALFORMED, ""},
        DamageCase{"FilesRootPage", DamagedPage::table_root, "files", false, Damage::overwritten, MALFORMED, ""},
        // The finding names the page, or says the file is malformed, as the page it meets decides.
        DamageCase{"MiddlePage", DamagedPage::middle, "", false, Damage::overwritten, "is damaged (", ""},
        DamageCase{"MemoriesRootPage", DamagedPage::table_root, "memories", false, Damage::overwritten, "is damaged (",
                   "memories: 0 rows read; 61 rows could not be read (database disk image is malformed)"},
        DamageCase{"FirstPage", DamagedPage::first, "", false, Damage::overwritten, "file is not a database",
                   "memories: cannot be read (file is not a database); wiki_pages: cannot be read (file is not a database); "
                   "wiki_chunks: cannot be read"},
        DamageCase{"SymbolsRootPageUnderTheRunningWorker", DamagedPage::table_root, "symbols", true, Damage::overwritten,
                   MALFORMED, ""},
        // A file cut short at its middle page.
        DamageCase{"TruncatedAtTheMiddlePage", DamagedPage::middle, "", false, Damage::truncated, "is damaged (", ""},
        // A file whose last page is cut off.
        DamageCase{"TruncatedTail", DamagedPage::last, "", false, Damage::truncated, "is damaged (", ""},
        DamageCase{"ZeroedWikiChunksRootPage", DamagedPage::table_root, "wiki_chunks", false, Damage::zeroed, "is damaged (",
                   "wiki_chunks: 0 rows read; 72 rows could not be read (database disk image is malformed)"},
        DamageCase{"ZeroedMemoriesLeafPage", DamagedPage::table_leaf, "memories", false, Damage::zeroed, "is damaged (",
                   "memories: "},
        DamageCase{"ZeroedWikiPagesRootPageUnderTheRunningWorker", DamagedPage::table_root, "wiki_pages", true,
                   Damage::zeroed, MALFORMED,
                   "wiki_pages: 0 rows read; 24 rows could not be read (database disk image is malformed)"},
        DamageCase{"ZeroedWikiChunksRootPageUnderTheRunningWorker", DamagedPage::table_root, "wiki_chunks", true,
                   Damage::zeroed, MALFORMED,
                   "wiki_chunks: 0 rows read; 72 rows could not be read (database disk image is malformed)"},
        DamageCase{"ZeroedMemoriesLeafPageUnderTheRunningWorker", DamagedPage::table_leaf, "memories", true,
                   Damage::zeroed, MALFORMED, "memories: "},
        DamageCase{"ZeroedFirstPageUnderTheRunningWorker", DamagedPage::first, "", true, Damage::zeroed,
                   "file is not a database", "memories: cannot be read (file is not a database)"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// A zeroed root page of wiki_pages while the wiki's files stand (its structural pages and an
// agent's page, published): the repair makes every page's row again from its file and its
// manifest entry, with chunks, names the one whose file is gone, and the next forced build
// keeps the agent's text.
TEST(DamagedIndexWiki, ZeroedWikiPagesRootPageRestoresEveryPageWhoseFileStandsAndTheAgentsTextStays) {
  test_support::WorkerFixture fixture;
  const fs::path db_path = indexing::index_db_path(fixture.repo());
  const std::string branch = utils::current_branch_from_head(fixture.repo());
  const fs::path wiki_dir = utils::wiki_directory(fixture.repo(), branch);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> { co_await test_support::index_with_a_worker(fixture); }));

  // The wiki as it stood: a structural build, then an agent's page, each published.
  // What a page's row says that its file and manifest entry hold too (not its source hashes,
  // build cache, time, or its description and summary, of which the entry has a blurb).
  const auto restorable = [](const storage::WikiPage& row) {
    return Json{{"title", row.title},
                {"importance", row.importance ? Json(*row.importance) : Json()},
                {"level", row.level},
                {"parent_section", row.parent_section ? Json(*row.parent_section) : Json()},
                {"rel_path", row.rel_path},
                {"source_files", row.source_files},
                {"symbols", row.symbols},
                {"related_pages", row.related_pages},
                {"citations", row.citations},
                {"content_hash", row.content_hash ? Json(*row.content_hash) : Json()},
                {"model", row.model ? Json(*row.model) : Json()},
                {"status", row.status},
                {"page_type", row.page_type}};
  };
  std::map<std::string, Json> before;
  std::string agents_page;
  std::string authored;
  {
    storage::Repository repository(db_path);
    const auto generator = [&] {
      wiki::GeneratorOptions options;
      options.repository = &repository;
      options.repo_root = fixture.repo();
      options.wiki_config = config::default_config().values.at("wiki");
      options.branch = branch;
      options.wiki_dir = wiki_dir;
      return std::make_unique<wiki::WikiGenerator>(std::move(options));
    };
    generator()->build_wiki({});
    auto session = generator();
    session->set_agent_session(true);
    const std::vector<wiki::PagePlan> plans = session->agent_prepare().plans;
    ASSERT_FALSE(plans.empty());
    agents_page = plans.front().page_id;
    std::string prose = "## Purpose\n\nThe agent's own words about this repository.\n\n";
    for (const std::string& path : {"app.py", "util.py"}) {
      for (const models::Symbol& symbol : repository.symbols.get_symbols_by_path(path)) {
        prose += "It declares `" + symbol.name + "` " + wiki::format_citation(path, symbol.start_line, symbol.end_line) + ".\n";
      }
    }
    const Json saved = session->save_agent_page(agents_page, prose);
    ASSERT_EQ(saved.value("saved", false), true) << saved.dump();
    authored = test_support::read_text(wiki_dir / ("pages/" + agents_page + ".md"));
    for (const storage::WikiPage& row : repository.wiki.list_wiki_pages(branch)) {
      before[row.page_id] = restorable(row);
    }
    ASSERT_EQ(before.at(agents_page)["model"], wiki::AGENT_SESSION_MODEL);
    repository.db().execute("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ASSERT_GT(before.size(), 1u);
  // One page's file is gone as well: that page cannot be restored, and the repair names it.
  std::string lost_page;
  for (const auto& [page_id, page] : before) {
    if (page_id != agents_page && lost_page.empty()) lost_page = page_id;
  }
  fs::remove(wiki_dir / before.at(lost_page)["rel_path"].get<std::string>());
  before.erase(lost_page);
  // Another's file is emptied: no page either, named with the one whose file is gone.
  std::string emptied_page;
  for (const auto& [page_id, page] : before) {
    if (page_id != agents_page && emptied_page.empty()) emptied_page = page_id;
  }
  std::ofstream(wiki_dir / before.at(emptied_page)["rel_path"].get<std::string>(), std::ios::trunc).flush();
  before.erase(emptied_page);
  std::vector<std::string> not_restored = {branch + ": " + lost_page, branch + ": " + emptied_page};
  test_support::zero_page(db_path, test_support::root_page(db_path, "wiki_pages"), test_support::page_size_of(db_path));
  ASSERT_NE(test_support::integrity_check(fixture.repo()), "ok");

  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    EXPECT_TRUE(co_await started_and_repaired(worker));
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json after = co_await status_check(*client, 1);
    EXPECT_EQ(after.value("health", ""), "healthy") << after.dump();
    const Json carry = after.value("index_repair_carry", Json::object());
    EXPECT_EQ(carry.value("wiki_pages_restored", 0LL), static_cast<long long>(before.size())) << carry.dump();
    std::vector<std::string> named = carry.value("wiki_pages_not_restored", std::vector<std::string>{});
    std::sort(named.begin(), named.end());
    std::sort(not_restored.begin(), not_restored.end());
    EXPECT_EQ(named, not_restored) << carry.dump();
    EXPECT_NE(after.value("index_repair", "").find(fmt::format("Restored from the wiki's files: {} pages. Wiki pages not "
                                                               "restored (their files cannot be read): ",
                                                               before.size())),
              std::string::npos)
        << after.dump();

    // Every page back, as it was, each with its chunks.
    storage::Repository& repository = *worker.state().repository;
    std::map<std::string, Json> restored;
    for (const storage::WikiPage& row : repository.wiki.list_wiki_pages(branch)) {
      restored[row.page_id] = restorable(row);
      EXPECT_NE(test_support::index_count(fixture.repo(), fmt::format("SELECT count(*) FROM wiki_chunks WHERE page_fk = {}", row.id)),
                0)
          << row.page_id;
    }
    // A flow page's row stores no type, while its file's front matter names one.
    for (auto& [page_id, page] : before) {
      if (page["page_type"] == "" && restored.contains(page_id)) page["page_type"] = restored[page_id]["page_type"];
    }
    EXPECT_EQ(Json(restored).dump(1), Json(before).dump(1));

    const Json generate{{"action", "generate"}, {"force", true}};
    const Json started = co_await worker.handle_wiki(generate);
    EXPECT_EQ(started.value("status", ""), "started") << started.dump();
    for (int i = 0; i < 1200 && worker.wiki_build_in_flight(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
    const Json built = worker.state().last_wiki_build;
    EXPECT_FALSE(built.contains("error")) << built.dump();
    EXPECT_NE(std::find(built["kept"].begin(), built["kept"].end(), Json(agents_page)), built["kept"].end()) << built.dump();
    EXPECT_EQ(test_support::read_text(wiki_dir / ("pages/" + agents_page + ".md")), authored);
    const std::optional<storage::WikiPage> row = repository.wiki.get_wiki_page(branch, agents_page);
    EXPECT_TRUE(row && row->model == std::optional<std::string>(wiki::AGENT_SESSION_MODEL));
    client.reset();
    co_await worker.stop();
  }));
}

// A wiki as it stood before the damage: a structural build and an agent's page, published,
// with the pages that held search chunks.
struct BuiltWiki {
  std::string branch;
  fs::path wiki_dir;
  std::string agents_page;
  std::vector<std::string> pages;    // every stored page
  std::vector<std::string> chunked;  // those that held chunks
};

// A word only the agent's page says, so that an ask finds that page alone.
const std::string AGENTS_WORD = "quillwort";

BuiltWiki build_wiki_with_agents_page(test_support::WorkerFixture& fixture) {
  BuiltWiki built;
  built.branch = utils::current_branch_from_head(fixture.repo());
  built.wiki_dir = utils::wiki_directory(fixture.repo(), built.branch);
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> { co_await test_support::index_with_a_worker(fixture); }));
  storage::Repository repository(indexing::index_db_path(fixture.repo()));
  const auto generator = [&] {
    wiki::GeneratorOptions options;
    options.repository = &repository;
    options.repo_root = fixture.repo();
    options.wiki_config = config::default_config().values.at("wiki");
    options.branch = built.branch;
    options.wiki_dir = built.wiki_dir;
    return std::make_unique<wiki::WikiGenerator>(std::move(options));
  };
  generator()->build_wiki({});
  auto session = generator();
  session->set_agent_session(true);
  const std::vector<wiki::PagePlan> plans = session->agent_prepare().plans;
  if (plans.empty()) return built;
  built.agents_page = plans.front().page_id;
  std::string prose = "## Purpose\n\nThe agent's own words about this repository: a " + AGENTS_WORD + " of it.\n\n";
  for (const std::string& path : {"app.py", "util.py"}) {
    for (const models::Symbol& symbol : repository.symbols.get_symbols_by_path(path)) {
      prose += "It declares `" + symbol.name + "` " + wiki::format_citation(path, symbol.start_line, symbol.end_line) + ".\n";
    }
  }
  const Json saved = session->save_agent_page(built.agents_page, prose);
  EXPECT_EQ(saved.value("saved", false), true) << saved.dump();
  for (const storage::WikiPage& row : repository.wiki.list_wiki_pages(built.branch)) {
    built.pages.push_back(row.page_id);
    if (repository.db().fetchone("SELECT 1 FROM wiki_chunks WHERE page_fk = ?", {row.id})) built.chunked.push_back(row.page_id);
  }
  std::sort(built.pages.begin(), built.pages.end());
  std::sort(built.chunked.begin(), built.chunked.end());
  repository.db().execute("PRAGMA wal_checkpoint(TRUNCATE)");
  return built;
}

// The stored pages of `branch` that hold chunks, read on a connection of its own.
std::vector<std::string> chunked_pages(const fs::path& repo, const std::string& branch) {
  storage::Database db(indexing::index_db_path(repo));
  std::vector<std::string> pages;
  for (const auto& row : db.fetchall("SELECT DISTINCT p.page_id FROM wiki_pages p JOIN wiki_chunks c ON c.page_fk = p.id "
                                     "WHERE p.branch = ? ORDER BY p.page_id",
                                     {branch})) {
    pages.push_back(row.at(0).as_text());
  }
  return pages;
}

enum class WikiDamage { zeroed_chunks_root, empty_file };

struct WikiDamageCase {
  std::string name;
  WikiDamage damage;
  std::string note_words;  // words of the repair's note
};

std::ostream& operator<<(std::ostream& out, const WikiDamageCase& damage) { return out << damage.name; }

class DamagedIndexBesideAWiki : public ::testing::TestWithParam<WikiDamageCase> {};

// Damage that loses the wiki's chunks or every row of the index while the wiki's files stand:
// after the repair every page that held chunks holds them again, the agent's page included,
// the pages are listed and read, and an ask finds the agent's page.
TEST_P(DamagedIndexBesideAWiki, LeavesEveryPageListedWithItsChunksAndTheAgentsPageFound) {
  const WikiDamageCase& damage = GetParam();
  test_support::WorkerFixture fixture;
  const fs::path db_path = indexing::index_db_path(fixture.repo());
  const BuiltWiki built = build_wiki_with_agents_page(fixture);
  ASSERT_FALSE(built.agents_page.empty());
  ASSERT_NE(std::find(built.chunked.begin(), built.chunked.end(), built.agents_page), built.chunked.end());
  if (damage.damage == WikiDamage::zeroed_chunks_root) {
    test_support::zero_page(db_path, test_support::root_page(db_path, "wiki_chunks"), test_support::page_size_of(db_path));
  } else {
    fs::resize_file(db_path, 0);
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  }

  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    EXPECT_TRUE(co_await started_and_repaired(worker));
    auto client = co_await test_support::TestClient::connect(worker.options().socket_path);
    const Json after = co_await status_check(*client, 1);
    EXPECT_EQ(after.value("health", ""), "healthy") << after.dump();
    EXPECT_NE(after.value("index_repair", "").find(damage.note_words), std::string::npos) << after.dump();

    EXPECT_EQ(chunked_pages(fixture.repo(), built.branch), built.chunked);
    const Json list_pages{{"action", "list"}};
    const Json listed = co_await worker.handle_wiki(list_pages);
    std::vector<std::string> pages;
    for (const Json& page : listed.value("pages", Json::array())) pages.push_back(page.value("page_id", ""));
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, built.pages) << listed.dump();
    const Json read_page{{"action", "read"}, {"page_id", built.agents_page}};
    const Json read = co_await worker.handle_wiki(read_page);
    EXPECT_NE(read.value("content", "").find(AGENTS_WORD), std::string::npos) << read.dump();
    const Json ask{{"action", "ask"}, {"query", AGENTS_WORD}};
    const Json asked = co_await worker.handle_wiki(ask);
    EXPECT_NE(asked.dump().find(built.agents_page), std::string::npos) << asked.dump();
    EXPECT_EQ(asked.dump().find("matched the question"), std::string::npos) << asked.dump();
    client.reset();
    co_await worker.stop();
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Wiki, DamagedIndexBesideAWiki,
    ::testing::Values(WikiDamageCase{"ZeroedWikiChunksRootPage", WikiDamage::zeroed_chunks_root,
                                     "Search chunks made again from the wiki's files: "},
                      WikiDamageCase{"EmptyIndexFile", WikiDamage::empty_file,
                                     "is damaged (the file is empty, while the wiki beside it holds pages)). The "
                                     "damaged file held no row of the memories, of the wiki or of the decision model's "
                                     "cache and spend to carry over: 0 rows of memories, 0 of wiki_pages, 0 of "
                                     "wiki_chunks, 0 of wiki_state, 0 of decision_cache, 0 of decision_spend. Restored "
                                     "from the wiki's files: "}),
    [](const ::testing::TestParamInfo<WikiDamageCase>& info) { return info.param.name; });

// A worker that starts on a sound index whose wiki pages lost their chunks (a repair of an
// earlier version carried the rows alone) gives them chunks again from their files.
TEST(WikiChunks, AreMadeAgainAtTheStartForEveryStoredPageWithoutThem) {
  test_support::WorkerFixture fixture;
  const BuiltWiki built = build_wiki_with_agents_page(fixture);
  ASSERT_FALSE(built.chunked.empty());
  {
    storage::Database db(indexing::index_db_path(fixture.repo()));
    db.execute("DELETE FROM wiki_chunks");
  }
  ASSERT_EQ(chunked_pages(fixture.repo(), built.branch), std::vector<std::string>{});
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    for (int i = 0; i < 500 && chunked_pages(fixture.repo(), built.branch) != built.chunked; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
    }
    EXPECT_EQ(chunked_pages(fixture.repo(), built.branch), built.chunked);
    co_await worker.stop();
  }));
}

enum class PageFileLoss { deleted, emptied, deleted_with_its_chunks };

struct PageFileCase {
  std::string name;
  PageFileLoss loss;
};

std::ostream& operator<<(std::ostream& out, const PageFileCase& lost) { return out << lost.name; }

class AgentsPageFile : public ::testing::TestWithParam<PageFileCase> {};

// The agent's page file deleted or emptied while the index holds its text: the worker writes
// it back at its start and a forced build keeps it, listed and read, in the manifest. With
// its text gone from the index too, the page is named missing by the status, the list and
// the build, and never kept.
TEST_P(AgentsPageFile, GoneWhileTheIndexHoldsItsTextIsWrittenBackElseNamedMissing) {
  const PageFileCase& lost = GetParam();
  test_support::WorkerFixture fixture;
  const BuiltWiki built = build_wiki_with_agents_page(fixture);
  ASSERT_FALSE(built.agents_page.empty());
  const fs::path file = built.wiki_dir / ("pages/" + built.agents_page + ".md");
  if (lost.loss == PageFileLoss::emptied) {
    std::ofstream(file, std::ios::trunc).flush();
  } else {
    fs::remove(file);
  }
  if (lost.loss == PageFileLoss::deleted_with_its_chunks) {
    storage::Database db(indexing::index_db_path(fixture.repo()));
    db.execute("DELETE FROM wiki_chunks WHERE page_fk = (SELECT id FROM wiki_pages WHERE page_id = ?)", {built.agents_page});
  }
  const bool held = lost.loss != PageFileLoss::deleted_with_its_chunks;
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    RepoWorker worker(fixture.repo(), fixture.options());
    co_await worker.start();
    co_await worker.wait_for_index_pass();
    EXPECT_TRUE(co_await worker.state().passes->wait_idle(120.0));
    for (int i = 0; i < 250 && held && test_support::read_text(file).find(AGENTS_WORD) == std::string::npos; ++i) {
      co_await runtime::sleep(runtime::Seconds(0.02));
    }
    const Json generate{{"action", "generate"}, {"force", true}};
    const Json started = co_await worker.handle_wiki(generate);
    EXPECT_EQ(started.value("status", ""), "started") << started.dump();
    for (int i = 0; i < 1200 && worker.wiki_build_in_flight(); ++i) co_await runtime::sleep(runtime::Seconds(0.05));
    const Json built_answer = worker.state().last_wiki_build;
    const Json kept = built_answer.value("kept", Json::array());
    const Json missing = built_answer.value("missing", Json::array());
    const bool is_kept = std::find(kept.begin(), kept.end(), Json(built.agents_page)) != kept.end();
    const bool is_missing = std::find(missing.begin(), missing.end(), Json(built.agents_page)) != missing.end();
    EXPECT_EQ(is_kept, held) << built_answer.dump();
    EXPECT_EQ(is_missing, !held) << built_answer.dump();

    const Json status_query{{"action", "status"}};
    const Json status = co_await worker.handle_wiki(status_query);
    const Json missing_pages = status.value("missing_pages", Json::array());
    EXPECT_EQ(std::find(missing_pages.begin(), missing_pages.end(), Json(built.agents_page)) != missing_pages.end(), !held)
        << status.dump();
    const Json list_pages{{"action", "list"}};
    const Json listed = co_await worker.handle_wiki(list_pages);
    const Json named = listed.value("missing_pages", Json::array());
    EXPECT_EQ(std::find(named.begin(), named.end(), Json(built.agents_page)) != named.end(), !held) << listed.dump();
    const Json read_page{{"action", "read"}, {"page_id", built.agents_page}};
    const Json read = co_await worker.handle_wiki(read_page);
    EXPECT_EQ(read.value("content", "").find(AGENTS_WORD) != std::string::npos, held) << read.dump();
    const std::optional<Json> manifest = wiki::read_json_object(built.wiki_dir / utils::WIKI_MANIFEST_FILE);
    bool listed_in_manifest = false;
    for (const Json& entry : manifest ? manifest->value("pages", Json::array()) : Json::array()) {
      listed_in_manifest = listed_in_manifest || entry.value("id", "") == built.agents_page;
    }
    if (held) EXPECT_TRUE(listed_in_manifest);
    co_await worker.stop();
  }));
}

INSTANTIATE_TEST_SUITE_P(Losses, AgentsPageFile,
                         ::testing::Values(PageFileCase{"Deleted", PageFileLoss::deleted},
                                           PageFileCase{"Emptied", PageFileLoss::emptied},
                                           PageFileCase{"DeletedWithItsChunks", PageFileLoss::deleted_with_its_chunks}),
                         [](const ::testing::TestParamInfo<PageFileCase>& info) { return info.param.name; });

// A damaged file whose kept rows the new index refuses (a memory without a topic, from a
// schema that allowed it): the carry fails, the file stays set aside and the status names it
// while the repair runs and after it.
TEST(DamagedIndexCarry, ThatFailsKeepsTheDamagedFileAndTheStatusNamesIt) {
  test_support::WorkerFixture fixture;
  const fs::path db_path = indexing::index_db_path(fixture.repo());
  fs::create_directories(db_path.parent_path());
  {
    storage::Database db(db_path);
    db.execute("DROP TABLE memories");
    db.execute("CREATE TABLE memories (id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT, content TEXT NOT NULL, "
               "created_at TEXT, embedding BLOB, embedding_model TEXT, embedding_version TEXT)");
    db.execute("INSERT INTO memories (topic, content) VALUES (NULL, ?)", {KEPT_FACT});
  }
  test_support::zero_page(db_path, test_support::root_page(db_path, "symbols"), test_support::page_size_of(db_path));
  test_support::run(runtime::owned([&]() -> asio::awaitable<void> {
    auto worker = std::make_unique<RepoWorker>(fixture.repo(), fixture.options());
    auto held = std::make_unique<HeldLane>(worker->state().passes_lane);
    co_await worker->start();
    auto client = co_await test_support::TestClient::connect(worker->options().socket_path);
    const std::vector<std::string> set_aside = set_aside_names(fixture.repo());
    EXPECT_EQ(set_aside.size(), 1u);
    const std::string kept = set_aside.empty() ? "<none>" : "memory/codebase-index/" + set_aside[0];
    const Json before = co_await status_check(*client, 1);
    EXPECT_EQ(before.value("health", ""), "degraded") << before.dump();
    const Json carry = before.value("carry", Json::object());
    EXPECT_EQ(carry.value("damaged_file", ""), kept) << before.dump();
    EXPECT_NE(carry.value("failure", "").find("NOT NULL constraint failed: memories.topic"), std::string::npos)
        << before.dump();
    EXPECT_NE(before.value("repair", "").find("could not be carried over"), std::string::npos) << before.dump();

    co_await held->let_go();
    co_await worker->wait_for_index_pass();
    for (int i = 0; i < 3000 && worker->state().indexing_in_progress > 0; ++i) co_await runtime::sleep(runtime::Seconds(0.02));
    const Json after = co_await status_check(*client, 2);
    EXPECT_EQ(after.value("health", ""), "healthy") << after.dump();
    EXPECT_NE(after.value("index_repair", "").find("could not be carried over (NOT NULL constraint failed: memories.topic): "
                                                   "they are still in " + kept),
              std::string::npos)
        << after.dump();
    EXPECT_EQ(after.value("index_repair_carry", Json::object()).value("damaged_file", ""), kept) << after.dump();
    // The memory is still in the file kept.
    EXPECT_EQ(set_aside_names(fixture.repo()), set_aside);
    if (!set_aside.empty()) {
      const auto rows = test_support::readable_rows(db_path.parent_path() / set_aside[0], "memories", 10);
      EXPECT_EQ(rows.values("content"), std::vector<std::string>{"'" + KEPT_FACT + "'"});
    }
    client.reset();
    co_await worker->stop();
  }));
}

// The set-aside: the damaged file, its log and its shared memory renamed together (the rows
// only its log holds are read from there), no file left at the index's name, and only the
// newest set-aside files kept.
TEST(SetAsideIndex, RenamesTheFileWithItsLogReadsItThereAndKeepsTheNewestTwo) {
  test_support::TempDir dir;
  const fs::path root = dir.path();
  const fs::path db_path = indexing::index_db_path(root);
  fs::create_directories(db_path.parent_path());
  const fs::path older = db_path.parent_path() / "index.db.damaged-20200101T000000Z";
  for (const std::string name : {"index.db.damaged-20200101T000000Z", "index.db.damaged-20200101T000000Z-wal",
                                 "index.db.damaged-20210101T000000Z", "index.db.damaged-20220101T000000Z"}) {
    std::ofstream(db_path.parent_path() / name) << "old";
  }
  EXPECT_EQ(set_aside_files(db_path).front(), older);
  // Open, so that its last rows are only in its log.
  storage::Database db(db_path);
  test_support::fill_kept_tables(db);
  ASSERT_GT(fs::file_size(db_path.string() + "-wal"), 0u);

  const std::optional<SetAsideIndex> set_aside = set_aside_damaged_index(root, db_path, "found by a statement");
  ASSERT_TRUE(set_aside.has_value());
  EXPECT_EQ(set_aside->reason, "the index memory/codebase-index/index.db is damaged (found by a statement)");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    EXPECT_FALSE(fs::exists(db_path.string() + suffix)) << suffix;
    EXPECT_TRUE(fs::exists(set_aside->file.string() + suffix)) << suffix;
  }
  EXPECT_EQ(set_aside->file.parent_path(), db_path.parent_path());
  EXPECT_EQ(set_aside->file.filename().string().rfind("index.db.damaged-", 0), 0u);
  EXPECT_EQ(set_aside->salvage.losses(), "");
  ASSERT_FALSE(set_aside->salvage.tables.empty());
  EXPECT_EQ(set_aside->salvage.tables[0].rows.size(), static_cast<std::size_t>(test_support::KEPT_MEMORIES));
  EXPECT_EQ(set_aside_files(db_path), (std::vector<fs::path>{db_path.parent_path() / "index.db.damaged-20220101T000000Z",
                                                              set_aside->file}));
  EXPECT_FALSE(fs::exists(older.string() + "-wal"));
  // A second one in the same second takes a name of its own.
  const std::chrono::system_clock::time_point at = std::chrono::sys_days{std::chrono::year{2030} / 1 / 2} + std::chrono::hours{3};
  const fs::path first_name = set_aside_name(db_path, at);
  EXPECT_EQ(first_name, db_path.parent_path() / "index.db.damaged-20300102T030000Z");
  std::ofstream(first_name.string() + "-wal") << "taken";
  EXPECT_EQ(set_aside_name(db_path, at), fs::path(first_name.string() + "-02"));

  remove_set_aside(root, set_aside->file);
  for (const char* suffix : {"", "-wal", "-shm"}) EXPECT_FALSE(fs::exists(set_aside->file.string() + suffix)) << suffix;
}

}  // namespace
}  // namespace vantel_zorvane::worker::testing
