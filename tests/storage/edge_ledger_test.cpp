/*
 * Checks the ledger of edge decisions through EdgeQueries: decisions are recorded, a deletion is
 * undone, old rows are pruned, and spend and passes are summed. The tests share one builder for
 * decision rows and the fixture's repository, and read the tables back by SQL to see what a call
 * wrote. Ages are set by updating the time columns directly, so no test has to wait.
 */
#include "vantel_zorvane/storage/edge_resolution/edge_ledger.h"

#include "fixture_index.h"
#include "vantel_zorvane/storage/edge_resolution/edge_queries.h"

namespace vantel_zorvane::storage {
namespace {

using models::Edge;
using Json = nlohmann::ordered_json;

// Builds a decision about a call named save from a.py whose guessed target is b.save. Rows that
// share source_fqn count as decisions about one reference in the pruning test, so a test varies
// source_fqn to get another one.
EdgeDecision decision(std::string action, std::string source_fqn = "a.f", std::optional<std::string> cache_key = "k1") {
  return EdgeDecision{.pass_id = std::nullopt, .action = std::move(action), .reason = std::nullopt, .edge_id = 1,
                      .edge_kind = "call", .resolution = "ambiguous", .name = "save", .source_path = "src/a.py",
                      .source_fqn = std::move(source_fqn), .source_line = 3, .guess_path = "src/b.py",
                      .guess_fqn = "b.save", .target_path = std::nullopt, .target_fqn = std::nullopt,
                      .confidence = 0.4, .cache_key = std::move(cache_key), .question_version = "2",
                      .model = "m-1", .cost = 0.01, .cached = false};
}

class EdgeLedgerTest : public testing::IndexTest {
 protected:
  EdgeQueries& q() { return repo_->edge_queries; }
  std::int64_t count(const std::string& table) {
    return repo_->db().fetchone("SELECT count(*) FROM " + table)->at(0).as_int();
  }
  // Needs at least one recorded decision: MAX over an empty table is null.
  std::int64_t last_decision() { return repo_->db().fetchone("SELECT MAX(id) FROM edge_decisions")->at(0).as_int(); }
  // Sets a time column back by whole days; 40 becomes the SQLite modifier '-40 days'. Table and
  // column names are joined into the text because they cannot be bound as parameters.
  void age(const std::string& table, const std::string& column, std::int64_t id, int days) {
    repo_->db().execute("UPDATE " + table + " SET " + column + " = datetime('now', ?) WHERE id = ?",
                        {"-" + std::to_string(days) + " days", id});
  }
};

TEST_F(EdgeLedgerTest, DecisionsJoinTheCallersTransaction) {
  q().record_edge_decisions({});
  EXPECT_EQ(count("edge_decisions"), 0);
  try {
    // The guard leaves its scope through the exception, uncommitted, and takes the three rows with
    // it. Were the recording to commit on its own, they would outlive the change they describe.
    auto block = repo_->db().transaction();
    q().record_edge_decisions({decision("rebind"), decision("keep"), decision("skip")});
    throw std::runtime_error("the change failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(count("edge_decisions"), 0);
  q().record_edge_decisions({decision("rebind"), decision("keep"), decision("skip")});
  EXPECT_EQ(repo_->db()
                .fetchone("SELECT count(*) FROM edge_decisions WHERE decided_at IS NOT NULL AND restored_at IS NULL "
                          "AND cached = 0 AND cost = 0.01")
                ->at(0)
                .as_int(),
            3);
}

TEST_F(EdgeLedgerTest, RestoreOutcomesAndWhatEachWrites) {
  const auto a = add_file("src/a.py");
  const auto b = add_file("src/b.py");
  const auto source = add_symbol(a, "f", "function", false, 1, std::nullopt, "a.f");
  const auto target = add_symbol(b, "save", "function", false, 1, std::nullopt, "b.save");
  struct Case {
    std::string name;
    EdgeDecision row;
    std::string outcome;
  };
  auto no_guess = decision("delete");
  no_guess.guess_path = std::nullopt;
  auto empty_guess = decision("delete");
  empty_guess.guess_path = "";
  auto gone_guess = decision("delete");
  gone_guess.guess_fqn = "b.gone";
  auto self_guess = decision("delete");
  self_guess.guess_path = "src/a.py";
  self_guess.guess_fqn = "a.f";
  // Past the first row, each is a deletion that differs from a restorable one in its source or its
  // guess. An absent guess, one that no longer exists and one equal to the source give
  // target_gone, so no edge from a symbol to itself is made.
  const std::vector<Case> cases = {
      {"a rebind", decision("rebind"), "not_a_deletion"},
      {"the source is gone", decision("delete", "a.gone"), "source_gone"},
      {"no guessed target", no_guess, "target_gone"},
      {"an empty guessed path", empty_guess, "target_gone"},
      {"the guessed target is gone", gone_guess, "target_gone"},
      {"the guess is the source itself", self_guess, "target_gone"},
  };
  for (const auto& c : cases) {
    q().record_edge_decisions({c.row});
    EXPECT_EQ(q().restore_edge(last_decision()), c.outcome) << c.name;
    EXPECT_TRUE(repo_->db().fetchone("SELECT restored_at FROM edge_decisions WHERE id = ?", {last_decision()})->at(0).is_null())
        << c.name;
  }
  EXPECT_EQ(q().restore_edge(99999), "not_found");
  EXPECT_EQ(count("edges"), 0);

  q().record_edge_decisions({decision("delete")});
  const auto id = last_decision();
  EXPECT_FALSE(q().deletion_was_restored("a.f", "save", "call", "k1"));
  EXPECT_EQ(q().restore_edge(id), "restored");
  const auto edge = repo_->db().fetchone("SELECT source_id, target_id, kind, resolution, confidence, line FROM edges");
  EXPECT_EQ(*edge, (Row{source, target, "call", "ambiguous", Value(), Value()}));
  EXPECT_EQ(q().restore_edge(id), "exists");
  EXPECT_EQ(count("edges"), 1);
  EXPECT_TRUE(q().deletion_was_restored("a.f", "save", "call", "k1"));
  EXPECT_FALSE(q().deletion_was_restored("a.f", "save", "call", "k2"));
  EXPECT_FALSE(q().deletion_was_restored("a.f", "save", "call", ""));
  EXPECT_FALSE(q().deletion_was_restored("a.f", "save", "call", std::nullopt));
  EXPECT_FALSE(q().deletion_was_restored("a.f", "load", "call", "k1"));
}

TEST_F(EdgeLedgerTest, PruningKeepsTheNewestDecisionRestoredDeletionsAndTheNewestPass) {
  q().record_edge_decisions({decision("rebind"), decision("keep"), decision("skip")});  // ids 1..3, one reference
  q().record_edge_decisions({decision("delete", "c.f"), decision("keep", "c.f")});   // 4 restored, 5 newer
  q().record_edge_decisions({decision("keep", "d.f"), decision("keep", "d.f")});     // 6 recent, 7 newer
  for (std::int64_t id = 1; id <= 5; ++id) age("edge_decisions", "decided_at", id, 40);
  age("edge_decisions", "decided_at", 6, 5);
  repo_->db().execute("UPDATE edge_decisions SET restored_at = datetime('now') WHERE id = 4");
  const auto old_pass = q().start_decision_pass();
  const auto newest_pass = q().start_decision_pass();
  EXPECT_GT(newest_pass, old_pass);
  age("decision_passes", "started_at", old_pass, 40);
  age("decision_passes", "started_at", newest_pass, 40);

  // Ids 1 and 2 go: both are 40 days old and 3 is a newer decision about the same reference. Ids 3
  // and 5 stay as the newest of theirs, 4 because it was restored, 6 because 5 days is within the
  // 30. The old pass goes too but is not in the returned 2, and the newest pass stays despite its
  // 40 days.
  EXPECT_EQ(q().prune_decision_ledger(30), 2);
  std::vector<std::int64_t> left;
  for (const auto& row : repo_->db().fetchall("SELECT id FROM edge_decisions ORDER BY id")) left.push_back(row[0].as_int());
  EXPECT_EQ(left, (std::vector<std::int64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(repo_->db().fetchone("SELECT group_concat(id) FROM decision_passes")->at(0).as_text(), std::to_string(newest_pass));
}

TEST_F(EdgeLedgerTest, LedgerSumsSpendAndFinishedPasses) {
  const auto empty = q().decision_ledger("2000-01-01");
  // ordered_json keeps the insertion order of its keys, so the dump can be compared as text. The
  // cost sum over no passes prints as 0, those of the answers as 0.0.
  EXPECT_EQ(empty.dump(),
            R"({"answers":{"total":0,"cost_total":0.0,"since":0,"cost_since":0.0},"model":null,"last_pass":null,)"
            R"("passes_since":{"passes":0,"groups":0,"rebound":0,"deleted":0,"kept":0,"skipped":0,"errors":0,)"
            R"("undecided":0,"calls":0,"cache_hits":0,"cost":0,"stopped":0}})");

  auto& db = repo_->db();
  db.execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost, valid) "
             "VALUES ('2026-01-01 10:00:00', 'edge-resolve', 'k1', 'old', 0.5, 1)");
  db.execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost, valid) "
             "VALUES ('2026-03-02 23:59:59', 'edge-resolve', 'k2', 'm-2', 0.25, 0)");
  db.execute("INSERT INTO decision_spend (paid_at, feature, key, model, cost, valid) "
             "VALUES ('2026-03-02 12:00:00', 'edge-resolve', 'k3', 'm-3', 0.125, 2)");
  const auto first = q().start_decision_pass();
  // The key extra has no place in the ledger and is passed over; counters left out, such as
  // stopped in the second pass, read as 0.
  q().end_decision_pass(first, Json{{"groups", 2}, {"rebound", 1}, {"cost", 0.0123456789}, {"stopped", 1}, {"extra", 5}});
  const auto second = q().start_decision_pass();
  q().end_decision_pass(second, Json{{"groups", 3}, {"kept", 4}, {"calls", 2}, {"cost", 0.5}});
  q().start_decision_pass();  // still running
  db.execute("UPDATE decision_passes SET started_at = '2026-01-01 00:00:00' WHERE id = ?", {first});
  db.execute("UPDATE decision_passes SET started_at = '2026-03-02 08:00:00' WHERE id = ?", {second});
  q().end_decision_pass(777, Json{{"groups", 1}});  // no such pass: nothing

  const auto ledger = q().decision_ledger("2026-03-02");
  // Costs count all three rows, 0.5 + 0.25 + 0.125 = 0.875, and from March 2 on 0.25 + 0.125 =
  // 0.375. The totals of 2 and 1 are smaller than the number of rows: one of the two payments of
  // March 2 costs money without counting as an answer.
  EXPECT_EQ(ledger["answers"].dump(), R"({"total":2,"cost_total":0.875,"since":1,"cost_since":0.375})");
  // m-2 belongs to the payment with the latest paid_at; m-3 was inserted after it but paid earlier
  // that day.
  EXPECT_EQ(ledger["model"], "m-2");
  // The third pass has the highest id but has not ended, so the second is the last one.
  EXPECT_EQ(ledger["last_pass"]["groups"], 3);
  EXPECT_EQ(ledger["last_pass"]["kept"], 4);
  EXPECT_EQ(ledger["last_pass"]["stopped"], 0);
  EXPECT_EQ(ledger["passes_since"]["passes"], 1);
  EXPECT_EQ(ledger["passes_since"]["groups"], 3);
  const auto stopped = q().decision_ledger("2026-01-01")["passes_since"]["stopped"];
  EXPECT_TRUE(stopped.is_number_integer());  // the flag column holds integers, so its sum is one
  EXPECT_EQ(stopped, 1);

  Json last_row = q().decision_ledger("2026-01-01")["last_pass"];
  // Set by hand to show the conversions: the flag becomes true, the cost is rounded to six
  // decimals as cost_usd, and ended_at appears as at.
  last_row["stopped"] = 1;
  last_row["cost"] = 0.0123456789;
  const auto summary = pass_summary(last_row);
  EXPECT_EQ(summary.dump(),
            R"({"at":)" + last_row["ended_at"].dump() +
                R"(,"groups":3,"rebound":0,"deleted":0,"kept":4,"skipped":0,"errors":0,"undecided":0,"stopped":true,)"
                R"("calls":2,"cache_hits":0,"cost_usd":0.012346})");
  // Unlike the recording of a pass, the summary does not take a missing counter for 0 but throws.
  last_row.erase("calls");
  EXPECT_THROW(pass_summary(last_row), std::invalid_argument);
}

}  // namespace
}  // namespace vantel_zorvane::storage
