/*
 * Checks the queries that settle guessed edges: listing the ambiguous ones, collecting candidate
 * definitions by name, rebinding an edge to another target, and finding symbols and edges again by
 * path and fqn. Tests create edges through edge, which returns the new id, and act on them through
 * q(). Where an answer alone does not show what was stored, edge_row reads the edge's row;
 * rebinding can affect two edges, so both are read there.
 */
#include "vantel_zorvane/storage/edge_resolution/edge_queries.h"

#include "fixture_index.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::storage {
namespace {

using models::Edge;

class CandidatesTest : public testing::IndexTest {
 protected:
  EdgeQueries& q() { return repo_->edge_queries; }
  std::int64_t edge(std::int64_t source, std::int64_t target, const std::string& resolution,
                    const std::string& kind = "call") {
    return repo_->edges.insert_edge(Edge(std::nullopt, source, target, kind, resolution));
  }
  // Reads the table directly, so a test can tell a deleted edge (no row) from an unchanged one,
  // and a null confidence from a number.
  std::optional<Row> edge_row(std::int64_t id) {
    return repo_->db().fetchone("SELECT target_id, resolution, confidence FROM edges WHERE id = ?", {id});
  }
  std::vector<std::int64_t> ids_of(const std::vector<AmbiguousEdge>& edges) {
    std::vector<std::int64_t> out;
    for (const auto& e : edges) out.push_back(e.edge_id);
    return out;
  }
};

TEST_F(CandidatesTest, ListsAmbiguousEdgesOfProductionCodeInTheirWindow) {
  // The exclusion tested below rests on this path counting as test code, so a changed path rule
  // fails here first.
  ASSERT_TRUE(TestFileRule().is_test("tests/test_app.py"));
  // Without edges the watermark is 0, which is below the first id.
  EXPECT_EQ(q().max_edge_id(), 0);
  const auto app = add_file("src/app.py");
  const auto lib = add_file("src/lib.py");
  const auto tests = add_file("tests/test_app.py");
  const auto caller = add_symbol(app, "main", "function", false, 5, std::nullopt, "app.main");
  const auto early = add_symbol(app, "boot", "function", false, 1, std::nullopt, "app.boot");
  const auto target = add_symbol(lib, "save", "function", true, 1, std::nullopt, "lib.save");
  const auto other = add_symbol(lib, "load", "function", true, 3, std::nullopt, "lib.load");
  const auto tester = add_symbol(tests, "test_main", "function", false, 1, std::nullopt, "tests.test_main");
  const auto e1 = edge(caller, target, "ambiguous");
  const auto e2 = edge(early, other, "ambiguous");
  edge(caller, other, "unique");
  edge(tester, target, "ambiguous");  // from test code: never listed
  const auto e5 = edge(early, target, "ambiguous");
  EXPECT_EQ(q().max_edge_id(), e5);

  const auto all = q().list_ambiguous_edges();
  EXPECT_EQ(ids_of(all), (std::vector<std::int64_t>{e2, e5, e1}));  // path, start line, target name
  EXPECT_EQ(all[2], (AmbiguousEdge{e1, "call", caller, "main", "function", "src/app.py", 5, 6, target, "save",
                                   "app.main", "lib.save", "src/lib.py"}));
  // The window leaves out its lower end and includes its upper one: after e1 and through e2 gives
  // e2 alone, without e1 or the later e5.
  EXPECT_EQ(ids_of(q().list_ambiguous_edges({.after_edge_id = e1, .through_edge_id = e2})), (std::vector<std::int64_t>{e2}));
  // An empty path list selects nothing, whereas leaving the option out, as above, sets no limit on
  // paths.
  EXPECT_TRUE(q().list_ambiguous_edges({.changed_paths = std::vector<std::string>{}}).empty());
  // Naming a file repeatedly does not list its edges repeatedly.
  EXPECT_EQ(ids_of(q().list_ambiguous_edges({.changed_paths = std::vector<std::string>{"src/app.py", "src/app.py", "./src/app.py"}})),
            (std::vector<std::int64_t>{e2, e5, e1}));

  // Newest edge deleted: the watermark drops, the next id is still above it.
  repo_->edges.delete_edge(e5);
  // The highest id left belongs to the edge from test code, so the watermark also covers edges
  // that the listing leaves out.
  EXPECT_EQ(q().max_edge_id(), e5 - 1);
  EXPECT_GT(edge(tester, other, "unique"), e5);
}

TEST_F(CandidatesTest, PathListsLongerThanOneStatementStayInOrder) {
  const auto lib = add_file("lib.py");
  const auto target = add_symbol(lib, "t", "function", false, 1, std::nullopt, "lib.t");
  std::vector<std::string> paths;
  for (int i = 0; i < 901; ++i) {
    char name[32];
    // Zero padding makes text order equal number order, so the expected paths can be read as 0, 3,
    // 899, 900.
    std::snprintf(name, sizeof name, "src/m%04d.py", i);
    paths.push_back(name);
  }
  std::vector<std::int64_t> expected;
  // Edges are inserted out of path order, with sources from both ends of the list, so neither
  // insertion order nor simply joining per-statement results in that order gives the expected
  // list.
  for (int i : {900, 3, 899, 0}) {
    const auto file = add_file(paths[static_cast<std::size_t>(i)]);
    const auto source = add_symbol(file, "f", "function", false, 1, std::nullopt, paths[static_cast<std::size_t>(i)] + ".f");
    edge(source, target, "ambiguous");
  }
  const auto listed = q().list_ambiguous_edges({.changed_paths = paths});
  std::vector<std::string> listed_paths;
  for (const auto& e : listed) listed_paths.push_back(e.source_path);
  EXPECT_EQ(listed_paths, (std::vector<std::string>{"src/m0000.py", "src/m0003.py", "src/m0899.py", "src/m0900.py"}));
}

TEST_F(CandidatesTest, CandidatePoolsHoldProductionDefinitionsOnly) {
  const auto a = add_file("src/a.py");
  const auto b = add_file("src/b.py");
  const auto t = add_file("tests/test_a.py");
  add_symbol(a, "Store", "class", true, 4, std::nullopt, "a.Store");
  add_symbol(t, "Store", "function", false, 1, std::nullopt, "t.Store");
  add_symbol(b, "Store", "variable", false, 1, std::nullopt, "b.Store");
  add_symbol(a, "load", "function", true, 1, std::nullopt, "a.load");
  add_symbol(a, "save", "function", true, 1, std::nullopt, "a.save");
  add_symbol(b, "save", "method", true, 2, std::nullopt, "b.save");
  // 35 definitions exceed the default limit of 30, and their start lines rise with i, so b.many0
  // is the first by line.
  for (int i = 0; i < 35; ++i) add_symbol(b, "many", "function", false, 100 + i, std::nullopt, "b.many" + std::to_string(i));

  const auto store = q().find_definitions("Store");
  // The function in the test file and the variable share the name but are no candidates; the class
  // alone remains.
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].fqn, "a.Store");
  EXPECT_TRUE(q().find_definitions("absent").empty());
  const auto many = q().find_definitions("many");
  ASSERT_EQ(many.size(), 30u);
  EXPECT_EQ(many.front().fqn, "b.many0");
  EXPECT_EQ(q().find_definitions("many", 2).back().fqn, "b.many1");

  // A name is contested when at least two candidates remain. load has one and absent none, so both
  // drop out; save is asked twice but returned once, and many comes first although it was asked
  // last.
  const auto contested = q().find_contested_definitions({"save", "absent", "load", "save", "many"});
  ASSERT_EQ(contested.size(), 2u);
  EXPECT_EQ(contested[0].first, "many");
  EXPECT_EQ(contested[0].second.size(), 30u);
  EXPECT_EQ(contested[1].first, "save");
  EXPECT_EQ(contested[1].second[1].path, "src/b.py");
  // The limit applies before a name is judged contested: cut to 1, save has a single candidate
  // left and drops out.
  EXPECT_TRUE(q().find_contested_definitions({"save"}, 1).empty());
}

TEST_F(CandidatesTest, RebindingIsGuardedAndKeepsEveryEdgeInvariant) {
  struct Case {
    std::string name;
    std::string edge_resolution;                  // the edge to rebind
    std::optional<std::string> other_resolution;  // an edge the source already has to the new target
    bool to_own_source = false;
    bool to_current_target = false;
    bool result;
    // Dereferenced when other_resolution is set and result is true, so a case of that kind must
    // give a value here.
    std::optional<std::string> other_after;  // the other edge's resolution afterwards
  };
  const std::vector<Case> cases = {
      {"moves an ambiguous edge", "ambiguous", std::nullopt, false, false, true, std::nullopt},
      {"refuses an edge no longer ambiguous", "unique", std::nullopt, false, false, false, std::nullopt},
      {"merges into a legacy edge", "ambiguous", "legacy", false, false, true, "model"},
      {"merges into a guessed edge", "ambiguous", "model", false, false, true, "model"},
      {"keeps a trusted edge's evidence", "ambiguous", "local", false, false, true, "local"},
      {"refuses the edge's own source", "ambiguous", std::nullopt, true, false, false, std::nullopt},
      {"current target sets the resolution only", "ambiguous", std::nullopt, false, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    // Every case uses the path src/a.py again, so the previous case's file row goes first.
    repo_->db().execute("DELETE FROM files");
    const auto file = add_file("src/a.py");
    const auto source = add_symbol(file, "f", "function", false, 1, std::nullopt, "a.f");
    const auto guess = add_symbol(file, "g", "function", false, 2, std::nullopt, "a.g");
    const auto better = add_symbol(file, "h", "function", false, 3, std::nullopt, "a.h");
    const auto id = edge(source, guess, c.edge_resolution);
    std::int64_t other = 0;
    if (c.other_resolution) other = edge(source, better, *c.other_resolution);
    const auto new_target = c.to_own_source ? source : c.to_current_target ? guess : better;
    EXPECT_EQ(q().rebind_edge(id, new_target, "model", 0.75), c.result) << c.name;
    const auto after = edge_row(id);
    // A refusal must leave the edge as inserted: same target, same resolution and still no
    // confidence.
    if (!c.result) {
      ASSERT_TRUE(after) << c.name;
      EXPECT_EQ((*after)[0].as_int(), guess) << c.name;
      EXPECT_EQ((*after)[1].as_text(), c.edge_resolution) << c.name;
      EXPECT_TRUE((*after)[2].is_null()) << c.name;
    } else if (c.other_resolution) {
      // Moving the edge would give the source two edges to one target, so the guess is deleted and
      // the other edge survives. That edge becomes "model" and gains a confidence if it was
      // "legacy" or "model"; a "local" one keeps its resolution and its null confidence.
      EXPECT_FALSE(after) << c.name;
      EXPECT_EQ((*edge_row(other))[1].as_text(), *c.other_after) << c.name;
      EXPECT_EQ((*edge_row(other))[2].is_null(), *c.other_after == "local") << c.name;
    } else {
      ASSERT_TRUE(after) << c.name;
      EXPECT_EQ((*after)[0].as_int(), new_target) << c.name;
      EXPECT_EQ((*after)[1].as_text(), "model") << c.name;
      // Exact comparison works because 0.75 has an exact binary form.
      EXPECT_EQ((*after)[2].as_double(), 0.75) << c.name;
    }
    // Checked after each case, though the one asking for the edge's own source is what would
    // create such a loop.
    EXPECT_EQ(repo_->db().fetchone("SELECT count(*) FROM edges WHERE source_id = target_id")->at(0).as_int(), 0);
  }
  // An unknown edge id gives false instead of an error.
  EXPECT_FALSE(q().rebind_edge(123456, 1, "model", std::nullopt));
}

TEST_F(CandidatesTest, SymbolsAndAmbiguousEdgesAreFoundAgainByPathAndFqn) {
  const auto a = add_file("src/a.py");
  const auto b = add_file("src/b.py");
  const auto source = add_symbol(a, "f", "function", false, 1, std::nullopt, "a.f");
  const auto target = add_symbol(b, "save", "function", false, 1, std::nullopt, "b.save");
  const auto id = edge(source, target, "ambiguous");
  EXPECT_EQ(q().symbol_id_at("src/a.py", "a.f"), source);
  // Path and fqn must both match: a.f exists, but not in src/b.py.
  EXPECT_EQ(q().symbol_id_at("src/b.py", "a.f"), std::nullopt);
  EXPECT_TRUE(q().ambiguous_edge_holds(id, "src/a.py", "a.f", "call", "save"));
  // Each row alters one of the four facts and keeps the other three, so a check that ignored one
  // of them would fail on its own row.
  const struct {
    std::string path, fqn, kind, name;
  } changed[] = {{"src/b.py", "a.f", "call", "save"}, {"src/a.py", "a.g", "call", "save"},
                 {"src/a.py", "a.f", "import", "save"}, {"src/a.py", "a.f", "call", "load"}};
  for (const auto& c : changed) EXPECT_FALSE(q().ambiguous_edge_holds(id, c.path, c.fqn, c.kind, c.name)) << c.path << c.fqn << c.kind << c.name;
  // The four facts still match after this update, so the refusal below comes from the resolution
  // alone.
  repo_->db().execute("UPDATE edges SET resolution = 'model' WHERE id = ?", {id});
  EXPECT_FALSE(q().ambiguous_edge_holds(id, "src/a.py", "a.f", "call", "save"));
  // Indexed again: a new id under the same path and fqn.
  repo_->symbols.delete_symbols_for_file(a);
  const auto again = add_symbol(a, "f", "function", false, 1, std::nullopt, "a.f");
  // An id kept from before the deletion no longer leads to a.f, while its path and fqn do.
  EXPECT_NE(again, source);
  EXPECT_EQ(q().symbol_id_at("src/a.py", "a.f"), again);
}

}  // namespace
}  // namespace vantel_zorvane::storage
