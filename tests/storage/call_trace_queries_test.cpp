/*
 * Checks which recorded call edges a proven-call lookup reports, and how its two bounds cut the
 * answer. SetUp builds one small graph and keeps each symbol's id by name in ids_. steps turns the
 * asked names into ids, runs the query and turns ids back into names, so the tests compare
 * readable tuples. A symbol has to be in ids_ before call names it, because at throws on a missing
 * key.
 */
#include "vantel_zorvane/storage/queries/call_trace_queries.h"

#include "fixture_index.h"

namespace vantel_zorvane::storage {
namespace {

// (asked fqn, fqn, call line, total) of each step.
using TraceStep = std::tuple<std::string, std::string, std::optional<std::int64_t>, std::int64_t>;

class CallTraceQueriesTest : public testing::IndexTest {
 protected:
  void SetUp() override {
    IndexTest::SetUp();
    // T is asked for. A and C call T; G's call is a guess,
    // M's another, L's has no resolution recorded and X's one outside the vocabulary;
    // C calls B; T calls A back.
    for (const auto& [name, file] : std::vector<std::pair<std::string, std::string>>{
             {"T", "src/t.py"}, {"A", "src/a.py"}, {"B", "src/b.py"}, {"C", "src/c.py"}, {"G", "src/g.py"},
             {"M", "src/m.py"}, {"L", "src/l.py"}, {"X", "src/x.py"}}) {
      ids_[name] = add_symbol(add_file(file), name, "function", false, 1, std::nullopt, name);
    }
    call("A", "T", "import", 10);
    call("C", "T", "local", 5);
    call("C", "B", "unique", std::nullopt);
    call("G", "T", "ambiguous", 40);
    call("M", "T", "model", 41);
    call("L", "T", "legacy", 42);
    call("X", "T", "weird", 43);
    call("T", "A", "local", 7);
    // A document's sample calls T and is called by T: no code of either.
    ids_["D"] = add_symbol(add_file("docs/d.md", "markdown"), "D", "function", false, 1, std::nullopt, "D");
    call("D", "T", "local", 60);
    call("T", "D", "local", 61);
    // An import is no call.
    repo_->edges.insert_edge(models::Edge(std::nullopt, ids_.at("B"), ids_.at("T"), "import", "import", std::nullopt, 1));
  }
  void call(const std::string& from, const std::string& to, const std::string& resolution,
            std::optional<std::int64_t> line) {
    repo_->edges.insert_edge(models::Edge(std::nullopt, ids_.at(from), ids_.at(to), "call", resolution, std::nullopt, line));
  }
  std::vector<TraceStep> steps(const std::vector<std::string>& asked, CallDirection direction,
                               std::int64_t per_symbol = 50, std::int64_t limit = 500) {
    std::vector<std::int64_t> ids;
    for (const auto& name : asked) ids.push_back(ids_.at(name));
    std::map<std::int64_t, std::string> names;
    // A step carries only the id it was asked for, so ids_ is inverted to name it; this works
    // because no two symbols share an id.
    for (const auto& [name, id] : ids_) names[id] = name;
    std::vector<TraceStep> out;
    for (const CallStep& step : CallTraceQueries(repo_->db()).proven_calls(ids, direction, per_symbol, limit)) {
      out.emplace_back(names.at(step.of), step.fqn, step.call_line, step.total);
    }
    return out;
  }
  std::map<std::string, std::int64_t> ids_;
};

TEST_F(CallTraceQueriesTest, OnlyProvenCallsCountWithTheLineOfTheCall) {
  // A precedes C although its line is larger (10 against 5), so steps are not ordered by line. The
  // total of 2 counts just these callers.
  EXPECT_EQ(steps({"T"}, CallDirection::callers),
            (std::vector<TraceStep>{{"T", "A", 10, 2}, {"T", "C", 5, 2}}));
  EXPECT_EQ(steps({"C"}, CallDirection::callees), (std::vector<TraceStep>{{"C", "B", std::nullopt, 2}, {"C", "T", 5, 2}}));
  // B's one outgoing edge is the import, so it has no callees.
  EXPECT_EQ(steps({"B"}, CallDirection::callees), std::vector<TraceStep>{});
}

TEST_F(CallTraceQueriesTest, AskedIdsKeepTheirOrderAndBoundsCapEachAndAll) {
  const std::vector<TraceStep> all = {{"C", "B", std::nullopt, 2}, {"C", "T", 5, 2}, {"T", "A", 7, 1}};
  // C is asked twice but answered once, at its first position. T's total is 1 because its call to
  // D leads into a document.
  EXPECT_EQ(steps({"C", "T", "C"}, CallDirection::callees), all);
  // The total still says 2 for C with one step shown: it is counted before the per-symbol cut.
  EXPECT_EQ(steps({"C", "T"}, CallDirection::callees, 1),
            (std::vector<TraceStep>{{"C", "B", std::nullopt, 2}, {"T", "A", 7, 1}}));
  // C's two steps use up the overall limit, so T gets none.
  EXPECT_EQ(steps({"C", "T"}, CallDirection::callees, 50, 2), (std::vector<TraceStep>{all[0], all[1]}));
  EXPECT_TRUE(steps({"C", "T"}, CallDirection::callees, 0).empty());
  EXPECT_TRUE(steps({"C", "T"}, CallDirection::callees, 50, 0).empty());
  EXPECT_TRUE(steps({}, CallDirection::callers).empty());
}

}  // namespace
}  // namespace vantel_zorvane::storage
