/*
 * Opens SQLite files in a temporary directory and compares their schema text and rows after an
 * upgrade, a second run of the DDL, refused changes and pruning. The upgrade test builds an
 * earlier layout by hand with RawFile, opens it through Database and measures it against a freshly
 * made file, so the expected schema is not spelled out twice. Helpers flatten query results into
 * one text per row. The prune tests fill a cache with dated rows and read back the surviving keys.
 */
#include "vantel_zorvane/storage/database/decision_tables.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"
#include "vantel_zorvane/storage/database/migrations.h"

namespace vantel_zorvane::storage {
namespace {

using testing::RawFile;
using testing::TempDirTest;

// Every column of `table` as PRAGMA table_xinfo gives it, one text per column.
std::vector<std::string> xinfo(Database& db, const std::string& table) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall("SELECT cid, name, type, \"notnull\", dflt_value, pk, hidden "
                                     "FROM pragma_table_xinfo(?) ORDER BY cid",
                                     {table})) {
    std::string one;
    // A bar closes each value, so empty text shows as two bars in a row, while a null shows as
    // NULL. Text that reads NULL would look the same as a null.
    for (const auto& value : row) one += (value.is_null() ? std::string("NULL") : value.as_text()) + "|";
    out.push_back(one);
  }
  return out;
}

// The index and triggers of the ledger and anything else on the two tables, with their text.
std::vector<std::string> objects(Database& db) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall("SELECT type, name, tbl_name, sql FROM sqlite_master "
                                     "WHERE tbl_name IN ('decision_cache', 'decision_spend') ORDER BY type, name")) {
    out.push_back(row[0].as_text() + " " + row[1].as_text() + " " + row[2].as_text() + " " + row[3].as_text());
  }
  return out;
}

// Rows come in the order the statement gives, so a caller that expects several must put ORDER BY
// in its SQL.
std::vector<std::string> rows(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall(sql)) {
    std::string one;
    for (const auto& value : row) one += (value.is_null() ? std::string("NULL") : value.as_text()) + "|";
    out.push_back(one);
  }
  return out;
}

class DecisionTablesTest : public TempDirTest {};

TEST_F(DecisionTablesTest, AnIndexOfTheEarlierLayoutOpensWithTheTablesOfAFreshOneAndEveryLedgerRow) {
  { Database made(path("old.db")); }
  {
    // The decision tables as the previous release made them, with what it wrote.
    RawFile raw(path("old.db"));
    // Dropping a table takes its indexes, its triggers and its sqlite_sequence entry along, so the
    // earlier layout starts from nothing.
    raw.exec("DROP TABLE decision_cache");
    raw.exec("DROP TABLE decision_spend");
    raw.exec(
        "CREATE TABLE decision_cache (cache_key TEXT PRIMARY KEY, answer TEXT NOT NULL, model TEXT, "
        "created_at TEXT NOT NULL DEFAULT (datetime('now')))");
    raw.exec(
        "CREATE TABLE decision_spend (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "paid_at TEXT NOT NULL DEFAULT (datetime('now')), feature TEXT, model TEXT, input_tokens INTEGER, "
        "output_tokens INTEGER, cost REAL NOT NULL DEFAULT 0, valid INTEGER NOT NULL DEFAULT 1)");
    raw.exec("CREATE INDEX idx_decision_spend_paid_at ON decision_spend(paid_at)");
    raw.exec("CREATE TRIGGER decision_spend_no_update BEFORE UPDATE ON decision_spend "
             "BEGIN SELECT RAISE(ABORT, 'decision_spend is append-only'); END");
    raw.exec("CREATE TRIGGER decision_spend_no_delete BEFORE DELETE ON decision_spend "
             "BEGIN SELECT RAISE(ABORT, 'decision_spend is append-only'); END");
    raw.exec("INSERT INTO decision_cache VALUES ('k1', '{\"pick\": \"a\"}', 'm-1', '2026-01-02 03:04:05')");
    raw.exec("INSERT INTO decision_cache VALUES ('k2', '{\"pick\": \"b\"}', NULL, '2026-01-03 00:00:00')");
    raw.exec("INSERT INTO decision_spend VALUES (1, '2026-01-02 03:04:05', 'rerank', 'm-1', 120, 8, 0.25, 1)");
    raw.exec("INSERT INTO decision_spend VALUES (2, '2026-01-02 04:00:00', NULL, NULL, NULL, NULL, 0.5, 0)");
    // With id 3 left out, an upgrade that numbered the rows anew would show: this row would come
    // back as 3.
    raw.exec("INSERT INTO decision_spend VALUES (4, '2026-01-03 00:00:00', NULL, 'm-2', 30, NULL, 0, 2)");
    // Ids past the greatest row were handed out once: they are not handed out again.
    raw.exec("UPDATE sqlite_sequence SET seq = 9 WHERE name = 'decision_spend'");
    raw.exec("UPDATE schema_info SET value = '3.5.0' WHERE key = 'version'");
  }
  Database fresh(path("fresh.db"));
  Database upgraded(path("old.db"));
  for (const auto* table : {"decision_cache", "decision_spend"}) EXPECT_EQ(xinfo(upgraded, table), xinfo(fresh, table));
  EXPECT_EQ(objects(upgraded), objects(fresh));
  EXPECT_EQ(objects(fresh).size(), 6u);  // two tables, the cache key's own index, one index, two triggers
  EXPECT_EQ(upgraded.fetchone("SELECT value FROM schema_info WHERE key = 'version'")->at(0).as_text(), SCHEMA_VERSION);

  // Nulls of the earlier ledger turn into fixed values: row 2 had no feature, model or token
  // counts and comes out with unrecorded, unknown, 0 and 0. Cost and valid pass through unchanged,
  // and the column after feature is the key, which the earlier ledger did not have.
  EXPECT_EQ(rows(upgraded, "SELECT * FROM decision_spend ORDER BY id"),
            (std::vector<std::string>{
                "1|2026-01-02 03:04:05|rerank||m-1|120|8|0.25|1|",
                "2|2026-01-02 04:00:00|unrecorded||unknown|0|0|0.5|0|",
                "4|2026-01-03 00:00:00|unrecorded||m-2|30|0|0|2|",
            }));
  EXPECT_EQ(rows(upgraded, "SELECT * FROM decision_cache ORDER BY key"),
            (std::vector<std::string>{
                "k1|m-1|{\"pick\": \"a\"}|0|0|0|2026-01-02 03:04:05|NULL|NULL|",
                "k2|unknown|{\"pick\": \"b\"}|0|0|0|2026-01-03 00:00:00|NULL|NULL|",
            }));
  // The sequence stood at 9, so the next id is 10. Had the upgrade lost the sequence, the greatest
  // id 4 would have led to 5.
  EXPECT_EQ(upgraded
                .execute("INSERT INTO decision_spend (feature, key, model) VALUES ('rerank', 'k3', 'm-3')")
                .lastrowid(),
            10);
  EXPECT_THROW(upgraded.execute("DELETE FROM decision_spend WHERE id = 1"), DatabaseError);
  EXPECT_EQ(upgraded.fetchone("SELECT COUNT(*) FROM decision_spend")->at(0).as_int(), 4);

  // A second open finds nothing left to do.
  const auto before = rows(upgraded, "SELECT * FROM decision_spend ORDER BY id");
  Database again(path("old.db"));
  EXPECT_EQ(rows(again, "SELECT * FROM decision_spend ORDER BY id"), before);
  EXPECT_EQ(objects(again), objects(fresh));
}

TEST_F(DecisionTablesTest, TheStatementsRunTwiceMakeEachObjectOnce) {
  Database db(path("index.db"));
  db.execute("INSERT INTO decision_spend (feature, key, model) VALUES ('rerank', 'k', 'm')");
  db.transaction([](Cursor& cursor) {
    run_ddl(cursor, DECISION_CACHE_DDL);
    run_ddl(cursor, DECISION_SPEND_DDL);
    upgrade_decision_tables(cursor);
    return 0;
  });
  // The filter on sql drops the index SQLite makes itself for the text primary key of the cache,
  // which has no CREATE text. That leaves five objects here against the six counted in the upgrade
  // test.
  EXPECT_EQ(rows(db, "SELECT type || ' ' || name FROM sqlite_master WHERE tbl_name IN ('decision_cache', "
                     "'decision_spend') AND sql IS NOT NULL ORDER BY type, name"),
            (std::vector<std::string>{"index idx_decision_spend_paid_at|", "table decision_cache|",
                                      "table decision_spend|", "trigger decision_spend_no_delete|",
                                      "trigger decision_spend_no_update|"}));
  EXPECT_EQ(db.fetchone("SELECT COUNT(*) FROM decision_spend")->at(0).as_int(), 1);
}

TEST_F(DecisionTablesTest, ALedgerRowTakesItsDefaultsAndCannotChange) {
  Database db(path("index.db"));
  db.execute("INSERT INTO decision_spend (feature, key, model) VALUES ('rerank', 'k', 'm')");
  // Comparing times as text works because the format has a fixed width of 19 characters, most
  // significant part first. typeof tells that cost is stored as real, which its printed 0 does
  // not.
  EXPECT_EQ(rows(db, "SELECT paid_at >= datetime('now', '-1 minute') AND paid_at <= datetime('now'), length(paid_at), "
                     "input_tokens, output_tokens, typeof(cost), cost, valid FROM decision_spend"),
            (std::vector<std::string>{"1|19|0|0|real|0|1|"}));
  for (const auto* change : {"UPDATE decision_spend SET cost = 1", "DELETE FROM decision_spend"}) {
    try {
      db.execute(change);
      ADD_FAILURE() << change;
    } catch (const IntegrityError& error) {
      EXPECT_STREQ(error.what(), "decision_spend is append-only") << change;
    }
  }
  EXPECT_EQ(rows(db, "SELECT cost, valid FROM decision_spend"), (std::vector<std::string>{"0|1|"}));
}

class DecisionCachePruneTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<Database>(path("index.db"));
  }
  // Caches `key` at `created_at`, marked used at `used_at` (none: never).
  void cache(const std::string& key, const std::string& created_at, std::optional<std::string> used_at = {}) {
    db_->execute("INSERT INTO decision_cache (key, model, answers, created_at, used_at) VALUES (?, 'm', '{}', ?, ?)",
                 {key, created_at, used_at});
  }
  std::string keys() {
    std::string out;
    for (const auto& row : db_->fetchall("SELECT key FROM decision_cache ORDER BY rowid")) out += row[0].as_text() + " ";
    return out;
  }
  std::int64_t prune(std::int64_t max_rows, int* statements = nullptr) {
    // The hook sees no BEGIN or COMMIT: a bound of 0 gives a count of 0 although a transaction
    // ran. It is cleared after the call because it holds a pointer to the caller's counter.
    if (statements) db_->set_statement_hook([statements](std::string_view) { ++*statements; });
    const auto removed = db_->transaction([&](Cursor& cursor) { return prune_decision_cache(cursor, max_rows); });
    db_->set_statement_hook({});
    return removed;
  }
  std::unique_ptr<Database> db_;
};

TEST_F(DecisionCachePruneTest, NoBoundOrRoomEnoughRemovesNothing) {
  for (int i = 0; i < 3; ++i) cache("k" + std::to_string(i), "2026-01-0" + std::to_string(i + 1) + " 00:00:00");
  struct Case {
    std::int64_t max_rows;
    int statements;  // run inside the transaction, beside its BEGIN and COMMIT
  };
  // Zero and negative bounds mean no bound and end before a statement runs. With three rows,
  // bounds of 3 and 4 take one statement and leave the rows alone, so a cache exactly at its bound
  // is not trimmed.
  for (const auto& [max_rows, statements] : {Case{0, 0}, Case{-5, 0}, Case{3, 1}, Case{4, 1}}) {
    int seen = 0;
    EXPECT_EQ(prune(max_rows, &seen), 0) << max_rows;
    EXPECT_EQ(seen, statements) << max_rows;
    EXPECT_EQ(keys(), "k0 k1 k2 ") << max_rows;
  }
}

TEST_F(DecisionCachePruneTest, TheLeastRecentlyUsedGoFirstAndTiesByRowid) {
  // k0 was cached long ago but used today; k1 cached yesterday, never replayed.
  cache("k0", "2020-01-01 00:00:00", "2026-06-10 09:00:00");
  cache("k1", "2026-06-09 09:00:00");
  cache("k2", "2026-06-01 00:00:00");
  cache("k3", "2026-05-01 00:00:00", "2026-06-01 00:00:00");  // ties with k2, later rowid
  cache("k4", "2026-04-01 00:00:00");
  cache("k5", "2026-04-15 00:00:00");
  for (int i = 6; i < 10; ++i) cache("k" + std::to_string(i), "2026-06-10 10:00:0" + std::to_string(i));
  // A row's age goes by used_at, or by created_at where it was never used. Oldest first that gives
  // k4 (April 1), k5 (April 15), then k2 and k3 (both June 1), k1, k0. Ten rows against a bound of
  // 7 make 3 removals: k4, k5 and, of the tied pair, k2 with the lower rowid.
  ASSERT_EQ(prune(7), 3);
  EXPECT_EQ(keys(), "k0 k1 k3 k6 k7 k8 k9 ");
  EXPECT_EQ(prune(7), 0);
  // From seven rows to five: k3 (June 1) and k1 (June 9) go, while k0 stays through its use on
  // June 10 although it was cached in 2020.
  EXPECT_EQ(prune(5), 2);
  EXPECT_EQ(keys(), "k0 k6 k7 k8 k9 ");
}

}  // namespace
}  // namespace vantel_zorvane::storage
