/*
 * Checks a store that replays paid model answers from a cache table and books each payment in a
 * ledger table. A lookup gives back the cached answer and may mark its row as used; recording an
 * answer writes the ledger row and, for a valid one, the cache row in the same transaction.
 * Pruning deletes from the cache alone, and the spend sums come from the ledger alone. The tests
 * insert rows by SQL where they need old timestamps or broken content, and use the statement hook
 * to count writes or make one fail.
 */
#include "vantel_zorvane/storage/decisions/decision_store.h"

#include <sqlite3.h>

#include <chrono>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "vantel_zorvane/storage/database/decision_tables.h"

namespace vantel_zorvane::storage {
namespace {

using Json = nlohmann::ordered_json;
using testing::TempDirTest;

// The store works on the database it is built over, so the database is created first and released
// last.
class DecisionStoreTest : public TempDirTest {
 protected:
  // The base class goes first because path() needs the temporary directory it prepares.
  void SetUp() override {
    TempDirTest::SetUp();
    db_ = std::make_unique<Database>(path("index.db"));
    store_ = std::make_unique<DecisionStore>(*db_);
  }
  void TearDown() override {
    store_.reset();
    db_.reset();
    TempDirTest::TearDown();
  }
  // The rows of `sql`, each as its values joined by "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : db_->fetchall(sql)) {
      std::string one;
      for (std::size_t i = 0; i < row.size(); ++i) {
        // NULL becomes the word NULL and numbers become text, so a whole row can be compared as
        // one string such as "k|m-1|12".
        one += (i ? "|" : "") + (row[i].is_null() ? std::string("NULL") : row[i].as_text());
      }
      out.push_back(one);
    }
    return out;
  }
  // Caches `key` as made `age` ago (an SQLite modifier such as "-3 days").
  void cache(const std::string& key, const std::string& age, const std::string& answers = R"({"pick": "a"})") {
    // Writes the row directly because record_decision stamps the current time and takes only real
    // JSON. used_at stays NULL, so the row counts as never replayed.
    db_->execute(
        "INSERT INTO decision_cache (key, model, answers, input_tokens, output_tokens, cost, created_at, feature) "
        "VALUES (?, 'm-1', ?, 12, 3, 0.5, datetime('now', ?), 'rerank')",
        {key, answers, age});
  }
  // The statements that write, run while `body` runs.
  template <class F>
  std::vector<std::string> writes_during(F&& body) {
    std::vector<std::string> seen;
    // Any statement that does not start with an upper-case SELECT counts as a write, so a query
    // that opened with WITH would be counted too.
    db_->set_statement_hook([&seen](std::string_view sql) {
      if (sql.rfind("SELECT", 0) != 0) seen.emplace_back(sql);
    });
    body();
    db_->set_statement_hook({});
    return seen;
  }
  // The key order, the non-ASCII text and the mix of whole and fractional numbers are there to
  // show that answers survive storage unchanged.
  PaidAnswer paid(std::string key, bool valid, bool unanswered = false) {
    return PaidAnswer{.key = std::move(key), .feature = "rerank", .model = "m-2",
                      .answers = Json{{"pick", "b"}, {"why", "é ✓"}, {"n", Json::array({1, 2.5})}},
                      .input_tokens = 40, .output_tokens = 7, .cost = 0.125, .valid = valid, .unanswered = unanswered};
  }
  std::unique_ptr<Database> db_;
  std::unique_ptr<DecisionStore> store_;
};

TEST_F(DecisionStoreTest, AHitIsGivenBackAndMarkedUsedAtMostOnceADay) {
  cache("fresh", "-2 hours");
  cache("stale", "-3 days");
  cache("broken", "-3 days", "{not json");
  const CachedDecision expected{"m-1", Json{{"pick", "a"}}, 12, 3, 0.5};
  struct Case {
    std::string key;
    bool hit;
    bool marks;
  };
  // The order matters: the first lookup of "stale" writes the mark and the second finds it new
  // enough to write nothing. "fresh" is two hours old and needs no mark yet. "broken" holds text
  // that is not JSON, so it is a miss, yet it is marked once like a hit.
  for (const auto& [key, hit, marks] : {Case{"absent", false, false}, Case{"fresh", true, false},
                                        Case{"stale", true, true}, Case{"stale", true, false},
                                        Case{"broken", false, true}, Case{"broken", false, false}}) {
    std::optional<CachedDecision> got;
    const auto writes = writes_during([&] { got = store_->get_decision(key); });
    EXPECT_EQ(got.has_value(), hit) << key;
    if (hit && got) EXPECT_EQ(*got, expected) << key;
    EXPECT_EQ(writes.size(), marks ? 1u : 0u) << key;
  }
  // For "fresh" used_at is still NULL, and comparing NULL with a time gives NULL, hence
  // "fresh|1|NULL"; the marked rows give 0 and 1.
  EXPECT_EQ(rows("SELECT key, used_at IS NULL, used_at >= datetime('now', '-1 minute') FROM decision_cache "
                 "ORDER BY key"),
            (std::vector<std::string>{"broken|0|1", "fresh|1|NULL", "stale|0|1"}));
}

TEST_F(DecisionStoreTest, AMarkTheFileCannotTakeNowWaitsAndOtherFailuresGoOn) {
  cache("stale", "-3 days");
  const auto failing_mark = [this](int code) {
    // Only the UPDATE that marks the row fails; the SELECT before it runs normally, so the answer
    // has already been found when the error comes.
    db_->set_statement_hook([code](std::string_view sql) {
      if (sql.rfind("UPDATE decision_cache", 0) == 0) throw_database_error(code, "the mark failed");
    });
  };
  // With these codes the file cannot take a write at the moment, so the answer is still served and
  // used_at stays NULL. That also keeps the row due for a mark in the next round of the loop.
  for (const int code : {SQLITE_BUSY, SQLITE_LOCKED, SQLITE_READONLY, SQLITE_IOERR_WRITE, SQLITE_FULL}) {
    failing_mark(code);
    const auto got = store_->get_decision("stale");
    db_->set_statement_hook({});
    ASSERT_TRUE(got) << code;
    EXPECT_EQ(got->answers, Json({{"pick", "a"}})) << code;
    EXPECT_EQ(rows("SELECT used_at FROM decision_cache"), std::vector<std::string>{"NULL"}) << code;
  }
  // These codes do not pass with time, so the error reaches the caller even though an answer was
  // found.
  for (const int code : {SQLITE_ERROR, SQLITE_CONSTRAINT, SQLITE_CORRUPT}) {
    failing_mark(code);
    EXPECT_THROW(store_->get_decision("stale"), DatabaseError) << code;
    db_->set_statement_hook({});
  }
  // The next replay writes the mark that waited.
  ASSERT_TRUE(store_->get_decision("stale"));
  EXPECT_EQ(rows("SELECT used_at IS NOT NULL FROM decision_cache"), std::vector<std::string>{"1"});
}

TEST_F(DecisionStoreTest, WhileAnotherWriterHoldsTheIndexAHitIsServedAtOnceUnmarked) {
  cache("stale", "-3 days");
  const auto served_unmarked = [this](const char* holder) {
    const auto started = std::chrono::steady_clock::now();
    const auto got = store_->get_decision("stale");
    // Staying under half the normal wait for the writer shows that the lookup gave up the mark at
    // once instead of queueing for the lock.
    EXPECT_LT(std::chrono::steady_clock::now() - started, Database::WRITER_WAIT / 2) << holder;
    EXPECT_TRUE(got) << holder;
  };
  {
    testing::RawFile other(path("index.db"));
    // Takes SQLite's write lock straight away, without any write, from a connection outside the
    // wrapper.
    other.exec("BEGIN IMMEDIATE");
    served_unmarked("another connection");
    other.exec("ROLLBACK");
  }
  {
    std::latch holding(1);
    std::latch done(1);
    // Here the writer is held by a block of the same database object, so the lookup meets the
    // wrapper's own lock and not the lock on the file.
    std::thread writer([&] {
      db_->transaction([&](Cursor&) {
        holding.count_down();
        done.wait();
        return 0;
      });
    });
    holding.wait();
    served_unmarked("another thread");
    // Lets the block end; without this the join below would wait forever.
    done.count_down();
    writer.join();
  }
  EXPECT_EQ(rows("SELECT used_at FROM decision_cache"), std::vector<std::string>{"NULL"});
  ASSERT_TRUE(store_->get_decision("stale"));
  EXPECT_EQ(rows("SELECT used_at IS NOT NULL FROM decision_cache"), std::vector<std::string>{"1"});
}

TEST_F(DecisionStoreTest, EveryOutcomeIsBookedAndOnlyAValidOneIsCached) {
  cache("k", "-3 days");
  // Gives the row a used_at, so the last case can show that a replacing answer resets it to NULL.
  db_->execute("UPDATE decision_cache SET used_at = datetime('now', '-1 hours')");
  // The last field is 1 only for a row cached within the last minute and not yet used: 0 for the
  // three-day-old row, 1 for its replacement.
  const std::string earlier = "k|m-1|{\"pick\": \"a\"}|12|3|0.5|rerank|0";
  const std::string replaced = "k|m-2|{\"pick\": \"b\", \"why\": \"é ✓\", \"n\": [1, 2.5]}|40|7|0.125|rerank|1";
  struct Case {
    bool valid;
    bool unanswered;
    std::int64_t booked;
    std::string cached;
  };
  // Invalid and unanswered replies leave the earlier valid answer; a valid one replaces it whole.
  const std::vector<Case> cases = {{false, false, SPEND_INVALID, earlier},
                                   {false, true, SPEND_UNANSWERED, earlier},
                                   {true, false, SPEND_VALID, replaced}};
  std::vector<std::string> ledger;
  for (const auto& [valid, unanswered, booked, cached] : cases) {
    store_->record_decision(paid("k", valid, unanswered));
    // The list grows by one each round, so each check also proves that earlier ledger rows are
    // still there unchanged. The final 1 says that paid_at is recent.
    ledger.push_back("rerank|k|m-2|40|7|0.125|" + std::to_string(booked) + "|1");
    EXPECT_EQ(rows("SELECT feature, key, model, input_tokens, output_tokens, cost, valid, "
                   "paid_at >= datetime('now', '-1 minute') FROM decision_spend ORDER BY id"),
              ledger);
    EXPECT_EQ(rows("SELECT key, model, answers, input_tokens, output_tokens, cost, feature, "
                   "created_at >= datetime('now', '-1 minute') AND used_at IS NULL FROM decision_cache"),
              std::vector<std::string>{cached});
  }
  EXPECT_EQ(store_->get_decision("k")->answers, paid("k", true).answers);
}

TEST_F(DecisionStoreTest, AFailedCacheWriteKeepsNoLedgerRowEither) {
  // Makes the second of the two writes fail: the trigger aborts each insert into the cache, and
  // SQLite reports that as a constraint error, hence IntegrityError.
  db_->execute("CREATE TRIGGER refuse_cache BEFORE INSERT ON decision_cache BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_THROW(store_->record_decision(paid("k", true)), IntegrityError);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM decision_spend"), std::vector<std::string>{"0"});
  // An invalid reply writes no cache row, so the same trigger lets its ledger row through.
  store_->record_decision(paid("k", false));
  EXPECT_EQ(rows("SELECT valid FROM decision_spend"), std::vector<std::string>{"0"});
  // Answers JSON cannot hold leave nothing behind.
  db_->execute("DROP TRIGGER refuse_cache");
  auto bad = paid("k2", true);
  // JSON has no form for infinity, so the answers cannot be written as text; the counts below stay
  // at the one earlier ledger row and no cache row.
  bad.answers = Json{{"p", std::numeric_limits<double>::infinity()}};
  EXPECT_THROW(store_->record_decision(bad), std::invalid_argument);
  EXPECT_EQ(rows("SELECT COUNT(*) FROM decision_spend"), std::vector<std::string>{"1"});
  EXPECT_EQ(rows("SELECT COUNT(*) FROM decision_cache"), std::vector<std::string>{"0"});
}

TEST_F(DecisionStoreTest, PruningGoesByTheTimeOfCachingAndLeavesTheLedger) {
  cache("old", "-31 days");
  cache("old_but_used", "-40 days");
  // Used just now but cached 40 days ago: it must still be pruned, since use does not extend a
  // row's life.
  db_->execute("UPDATE decision_cache SET used_at = datetime('now') WHERE key = 'old_but_used'");
  cache("month", "-29 days");
  cache("second_ago", "-1 seconds");
  cache("this_second", "+1 hours");  // later than any second the test can reach
  store_->record_decision(paid("paid", true));
  // Moved into the future so that pruning with 0 days cannot catch it if the clock ticks over
  // during the test.
  db_->execute("UPDATE decision_cache SET created_at = datetime('now', '+1 hours') WHERE key = 'paid'");
  const auto ledger = rows("SELECT * FROM decision_spend");
  struct Case {
    std::int64_t days;
    std::int64_t removed;
    std::string left;
  };
  // The cases run in order on the same rows. -1 removes nothing; 30 removes "old" and
  // "old_but_used" and, run again, finds nothing more; 0 removes all that was cached before now,
  // which is "month" and "second_ago".
  for (const auto& [days, removed, left] :
       {Case{-1, 0, "month,old,old_but_used,paid,second_ago,this_second"}, Case{30, 2, "month,paid,second_ago,this_second"},
        Case{30, 0, "month,paid,second_ago,this_second"}, Case{0, 2, "paid,this_second"}}) {
    EXPECT_EQ(store_->prune_decisions(days), removed) << days;
    EXPECT_EQ(rows("SELECT group_concat(key, ',') FROM (SELECT key FROM decision_cache ORDER BY key)"),
              std::vector<std::string>{left})
        << days;
  }
  EXPECT_EQ(rows("SELECT * FROM decision_spend"), ledger);
}

TEST_F(DecisionStoreTest, SpendIsSummedSinceATimeAndByFeature) {
  EXPECT_EQ(store_->decision_cost_since("2000-01-01"), 0.0);
  EXPECT_EQ(store_->decision_spend_by_feature("2000-01-01").dump(), "{}");
  const auto book = [this](const char* paid_at, const char* feature, double cost, int valid) {
    db_->execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost, valid) VALUES (?, ?, 'k', 'm', ?, ?)",
                 {paid_at, feature, cost, valid});
  };
  // One second before the day that is queried below, so it counts in the totals but not under
  // "today".
  book("2026-03-01 23:59:59", "rerank", 0.5, 1);
  book("2026-03-02 00:00:00", "rerank", 0.1234567, 0);
  book("2026-03-02 23:59:59", "rerank", 0.25, 2);
  book("2026-03-02 12:00:00", "cite", 1.0000004, 1);
  book("2026-02-01 00:00:00", "unrecorded", 2.0, 1);
  book("2026-03-02 08:00:00", "Zeta", 0.0, 1);
  // The start is inclusive: the row at exactly 00:00:00 counts here, and the one at exactly
  // 12:00:00 counts in the next check. Invalid and unanswered calls were paid too, so their cost
  // is included.
  EXPECT_DOUBLE_EQ(store_->decision_cost_since("2026-03-02"), 0.1234567 + 0.25 + 1.0000004);
  EXPECT_DOUBLE_EQ(store_->decision_cost_since("2026-03-02 12:00:00"), 0.25 + 1.0000004);
  EXPECT_EQ(store_->decision_cost_since("2026-03-03"), 0.0);
  // "today" means since the given time and "total" means the whole ledger. Costs are rounded to
  // six places after summing: 0.1234567 + 0.25 gives 0.373457, and 1.0000004 gives 1.0. Features
  // come in byte order, so "Zeta" stands before "cite".
  EXPECT_EQ(store_->decision_spend_by_feature("2026-03-02").dump(),
            R"({"Zeta":{"calls":{"today":1,"total":1},"invalid":{"today":0,"total":0},)"
            R"("unanswered":{"today":0,"total":0},"cost_usd":{"today":0.0,"total":0.0}},)"
            R"("cite":{"calls":{"today":1,"total":1},"invalid":{"today":0,"total":0},)"
            R"("unanswered":{"today":0,"total":0},"cost_usd":{"today":1.0,"total":1.0}},)"
            R"("rerank":{"calls":{"today":2,"total":3},"invalid":{"today":1,"total":1},)"
            R"("unanswered":{"today":1,"total":1},"cost_usd":{"today":0.373457,"total":0.873457}},)"
            R"("unrecorded":{"calls":{"today":0,"total":1},"invalid":{"today":0,"total":0},)"
            R"("unanswered":{"today":0,"total":0},"cost_usd":{"today":0.0,"total":2.0}}})");
}

TEST_F(DecisionStoreTest, SpendBookedUnderAFeaturesFormerNameCountsUnderItsCurrentOneAndKeepsItsRows) {
  const auto book = [this](const char* feature, double cost) {
    db_->execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost, valid) VALUES "
                 "('2026-03-02 10:00:00', ?, 'k', 'm', ?, 1)",
                 {feature, cost});
  };
  book("old_rerank", 0.25);
  book("new_rerank", 0.5);
  book("cite", 1.0);
  // Each pair is the former name and then the current one.
  const std::vector<std::pair<std::string, std::string>> renamed = {{"old_rerank", "new_rerank"}};
  const auto spend = store_->decision_spend_by_feature("2026-03-02", renamed);
  // Three rows under three names give two entries: the renamed pair is merged into 2 calls costing
  // 0.25 + 0.5 = 0.75, and "cite" stays by itself.
  EXPECT_EQ(spend.size(), 2U) << spend;
  EXPECT_EQ(spend["new_rerank"]["calls"], (nlohmann::ordered_json{{"today", 2}, {"total", 2}}));
  EXPECT_EQ(spend["new_rerank"]["cost_usd"]["total"], 0.75);
  EXPECT_EQ(spend["cite"]["calls"]["total"], 1);
  // The ledger is append-only: the old rows keep the name they were booked under.
  EXPECT_EQ((*db_->fetchone("SELECT count(*) FROM decision_spend WHERE feature = 'old_rerank'"))[0].as_int(), 1);
}

}  // namespace
}  // namespace vantel_zorvane::storage
