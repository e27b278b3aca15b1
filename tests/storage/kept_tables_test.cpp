/*
 * Fills an old index, live, and a new one, fresh, runs carry_kept_tables from the first to the
 * second, and compares the rows of fresh as text through kept_rows. The tables merge by different
 * rules: memories, wiki pages and wiki chunks already in fresh give way to the old ones, a cached
 * answer in fresh wins over an old one with the same key, and old ledger rows keep their ids while
 * those of fresh move behind them. A carry that fails must leave fresh unchanged.
 */
#include "vantel_zorvane/storage/writes/kept_tables.h"

#include <string>
#include <vector>

#include "test_support.h"

namespace vantel_zorvane::storage {
namespace {

using testing::TempDirTest;

// Turns each row into one string, its columns joined by | in the order selected, so a single
// comparison covers whole rows. Rows come in the order the SQL gives, so a query for several rows
// needs an ORDER BY.
std::vector<std::string> kept_rows(Database& db, const std::string& sql) {
  std::vector<std::string> out;
  for (const auto& row : db.fetchall(sql)) {
    std::string one;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // A null is spelled out as NULL, which keeps it apart from an empty text.
      one += (i ? "|" : "") + (row[i].is_null() ? std::string("NULL") : row[i].as_text());
    }
    out.push_back(one);
  }
  return out;
}

class KeptTablesTest : public TempDirTest {};

TEST_F(KeptTablesTest, ANewIndexTakesTheMemoriesTheCachedAnswersAndTheWholeLedger) {
  Database live(path("live.db"));
  live.execute("INSERT INTO memories (topic, content) VALUES ('build', 'needs python3.11')");
  // k1 is found only here, while k2 is also in fresh with another model and answer, so one insert
  // covers both a key that joins and a key that yields.
  live.execute(
      "INSERT INTO decision_cache (key, model, answers, input_tokens, output_tokens, cost, created_at, feature, used_at) "
      "VALUES ('k1', 'm-1', '{\"pick\": \"a\"}', 10, 2, 0.5, '2026-01-02 03:04:05', 'rerank', '2026-01-03 00:00:00'), "
      "('k2', 'm-1', '{\"pick\": \"b\"}', 11, 3, 0.25, '2026-01-02 04:00:00', NULL, NULL)");
  // The ids skip 2 and the last row has valid 2, so the comparison shows values copied as they
  // are: numbering the rows anew would give 1, 2, 3.
  live.execute(
      "INSERT INTO decision_spend (id, paid_at, feature, key, model, input_tokens, output_tokens, cost, valid) VALUES "
      "(1, '2026-01-02 03:04:05', 'rerank', 'k1', 'm-1', 10, 2, 0.5, 1), "
      "(3, '2026-01-02 04:00:00', 'unrecorded', 'k2', 'm-1', 11, 3, 0.25, 1), "
      "(4, '2026-01-02 05:00:00', 'cite', 'k9', 'm-1', 50, 0, 0.75, 2)");
  // The new index may hold answers and spend of its own pass already.
  Database fresh(path("fresh.db"));
  fresh.execute("INSERT INTO memories (topic, content) VALUES ('stale', 'goes')");
  fresh.execute("INSERT INTO decision_cache (key, model, answers, created_at) VALUES "
                "('k2', 'm-2', '{\"pick\": \"c\"}', '2026-02-01 00:00:00'), "
                "('k3', 'm-2', '{\"pick\": \"d\"}', '2026-02-01 00:00:00')");
  // This row gets id 1, which the first old ledger row also has. The old ids run up to 4, so it
  // has to come out as 5.
  fresh.execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost) VALUES "
                "('2026-02-01 00:00:00', 'edge-resolve', 'k3', 'm-2', 0.125)");

  // One memory, one cached answer (k1, since k2 is already held) and three ledger rows; the
  // renumbered row of fresh is not counted.
  EXPECT_EQ(carry_kept_tables(live, fresh), 1 + 1 + 3);
  EXPECT_EQ(kept_rows(fresh, "SELECT id, topic, content FROM memories"),
            std::vector<std::string>{"1|build|needs python3.11"});
  // The new index's own answers stay; the old ones it lacks join with all they held.
  EXPECT_EQ(kept_rows(fresh, "SELECT * FROM decision_cache ORDER BY key"),
            (std::vector<std::string>{
                "k1|m-1|{\"pick\": \"a\"}|10|2|0.5|2026-01-02 03:04:05|rerank|2026-01-03 00:00:00",
                "k2|m-2|{\"pick\": \"c\"}|0|0|0|2026-02-01 00:00:00|NULL|NULL",
                "k3|m-2|{\"pick\": \"d\"}|0|0|0|2026-02-01 00:00:00|NULL|NULL",
            }));
  // Every old ledger row keeps its id; the new index's own rows follow them.
  EXPECT_EQ(kept_rows(fresh, "SELECT * FROM decision_spend ORDER BY id"),
            (std::vector<std::string>{
                "1|2026-01-02 03:04:05|rerank|k1|m-1|10|2|0.5|1",
                "3|2026-01-02 04:00:00|unrecorded|k2|m-1|11|3|0.25|1",
                "4|2026-01-02 05:00:00|cite|k9|m-1|50|0|0.75|2",
                "5|2026-02-01 00:00:00|edge-resolve|k3|m-2|0|0|0.125|1",
            }));
  // The ledger is append-only again.
  EXPECT_EQ(kept_rows(fresh, "SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'decision_spend' "
                             "ORDER BY name"),
            (std::vector<std::string>{"decision_spend_no_delete", "decision_spend_no_update"}));
  // The delete trigger raises an abort, which SQLite reports as a constraint error, hence
  // IntegrityError.
  EXPECT_THROW(fresh.execute("DELETE FROM decision_spend"), IntegrityError);
  // Numbering continues after the moved row: the highest id is 5, so the next is 6.
  EXPECT_EQ(fresh.execute("INSERT INTO decision_spend (feature, key, model) VALUES ('rerank', 'k', 'm')").lastrowid(), 6);
}

// Both tables start with a row of fresh's own, so a carry that stopped halfway would show as a
// missing, extra or renumbered row.
TEST_F(KeptTablesTest, AFailedCarryLeavesTheNewIndexAsItWas) {
  Database live(path("live.db"));
  live.execute("INSERT INTO memories (topic, content) VALUES ('build', 'needs python3.11')");
  live.execute("INSERT INTO decision_spend (feature, key, model) VALUES ('rerank', 'k1', 'm-1')");
  Database fresh(path("fresh.db"));
  fresh.execute("INSERT INTO memories (topic, content) VALUES ('own', 'stays')");
  fresh.execute("INSERT INTO decision_spend (feature, key, model) VALUES ('edge-resolve', 'k2', 'm-2')");
  // Fires on the old row k1 only. RAISE(ABORT) undoes just the failing statement, so whatever the
  // carry did before it has to be rolled back by the carry itself.
  fresh.execute("CREATE TRIGGER refuse_ledger BEFORE INSERT ON decision_spend WHEN NEW.key = 'k1' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_THROW(carry_kept_tables(live, fresh), IntegrityError);
  EXPECT_EQ(kept_rows(fresh, "SELECT content FROM memories"), std::vector<std::string>{"stays"});
  EXPECT_EQ(kept_rows(fresh, "SELECT id, key FROM decision_spend"), std::vector<std::string>{"1|k2"});
  // The trigger must outlast the failure too, or the ledger would accept deletes from then on.
  EXPECT_EQ(kept_rows(fresh, "SELECT count(*) FROM sqlite_master WHERE name = 'decision_spend_no_delete'"),
            std::vector<std::string>{"1"});
}

// A rebuild from scratch keeps the wiki the agents wrote: every page, chunk and state row,
// ids and all, the chunks still tied to their pages.
TEST_F(KeptTablesTest, ANewIndexTakesTheWikiPagesChunksAndStates) {
  Database live(path("live.db"));
  live.execute("INSERT INTO wiki_pages (id, branch, page_id, title, source_files, citations) VALUES "
               "(4, 'main', 'overview', 'Overview', '[\"src/a.ts\"]', '[]'), (9, 'dev', 'cart', 'Cart', '[]', '[]')");
  // The chunks point to pages 4 and 9 through page_fk, so pages renumbered to 1 and 2 would leave
  // them without a page. The second chunk has nulls where the first has values, so both kinds are
  // carried.
  live.execute("INSERT INTO wiki_chunks (id, page_fk, branch, heading, content, citations, embedding, model_name, "
               "token_count) VALUES (3, 4, 'main', 'Use', 'a', '[]', x'003c', 'tfidf', 5), "
               "(8, 9, 'dev', NULL, 'b', NULL, NULL, NULL, 0)");
  live.execute("INSERT INTO wiki_state (branch, last_built_at, changed_since_build, model, page_count) VALUES "
               "('main', '2026-01-01 00:00:00', 2, 'agent-session', 1)");
  Database fresh(path("fresh.db"));
  fresh.execute("INSERT INTO wiki_pages (branch, page_id, title) VALUES ('main', 'stale', 'Stale')");
  // Tied to the stale page above, which has id 1 as the first row of its table; both must be gone
  // after the carry.
  fresh.execute("INSERT INTO wiki_chunks (page_fk, branch, content) VALUES (1, 'main', 'stale')");

  // Two pages, two chunks and one state row; the stale rows removed do not count.
  EXPECT_EQ(carry_kept_tables(live, fresh), 2 + 2 + 1);
  for (const auto* table : {"wiki_pages", "wiki_chunks", "wiki_state"}) {
    const std::string sql = std::string("SELECT * FROM ") + table + " ORDER BY rowid";
    // Comparing with live itself covers every column, ids included, without spelling out the rows.
    EXPECT_EQ(kept_rows(fresh, sql), kept_rows(live, sql)) << table;
  }
  // Removing page 4 must take chunk 3 along and leave chunk 8 of page 9, which shows that the tie
  // between the tables works on carried rows.
  fresh.execute("DELETE FROM wiki_pages WHERE id = 4");
  EXPECT_EQ(kept_rows(fresh, "SELECT id FROM wiki_chunks"), std::vector<std::string>{"8"});
}

}  // namespace
}  // namespace vantel_zorvane::storage
