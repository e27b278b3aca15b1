// The file dependency graph's views over given uses, and over the uses of a real index
// built in the test: production uses, dependents, subsystem edges, the PageRank's worked
// values and the subsystem rule.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numeric>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/wiki_tables/file_dependency_edges.h"
#include "vantel_zorvane/wiki/plan/file_dependency_graph.h"

namespace vantel_zorvane::wiki {
namespace {

using GraphPairs = std::set<std::pair<std::string, std::string>>;

// The scores by path, for comparing against a table.
std::vector<double> graph_scores(const std::vector<FileRank>& ranks) {
  std::vector<double> out;
  for (const auto& rank : ranks) out.push_back(rank.score);
  return out;
}

// Kept apart from the scores because the order of the ranking is itself checked: it follows the
// paths, not the score.
std::vector<std::string> graph_rank_paths(const std::vector<FileRank>& ranks) {
  std::vector<std::string> out;
  for (const auto& rank : ranks) out.push_back(rank.path);
  return out;
}

// The values fit a damping of 0.85 with the score of a file that depends on nothing spread evenly.
// For "a depends on b", a = 0.075 + 0.425 b and a + b = 1, so a = 0.5 / 1.425 = 0.3509.
TEST(FileDependencyGraph, PageRankGivesTheWorkedValues) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::vector<FileUse> uses;
    std::vector<double> expected;
  };
  // For the file used by three, each user gets x = 0.0375 + 0.2125 c, where c is the score of
  // core.py. With c + 3x = 1 this gives c = 0.8875 / 1.6375 = 0.5420 and x = 0.1527.
  const std::vector<Case> cases = {
      {"a depends on b", {"a.py", "b.py"}, {{"a.py", "b.py"}}, {0.3509, 0.6491}},
      {"each on the other", {"a.py", "b.py"}, {{"a.py", "b.py"}, {"b.py", "a.py"}}, {0.5, 0.5}},
      {"one file used by three",
       {"core.py", "x.py", "y.py", "z.py"},
       {{"x.py", "core.py"}, {"y.py", "core.py"}, {"z.py", "core.py"}},
       {0.5419, 0.1527, 0.1527, 0.1527}},
      {"no dependency", {"a.py", "b.py", "c.py"}, {}, {1.0 / 3, 1.0 / 3, 1.0 / 3}},
      // A use of itself gives no link; the use twice counts once.
      {"self and repeated uses",
       {"a.py", "b.py"},
       {{"a.py", "a.py"}, {"a.py", "b.py"}, {"a.py", "b.py"}, {"b.py", "b.py"}},
       {0.3509, 0.6491}},
      // Keys are in the order of the production paths, whatever the uses' order.
      {"node order follows the paths", {"b.py", "a.py"}, {{"a.py", "b.py"}}, {0.6491, 0.3509}},
  };
  for (const auto& c : cases) {
    const auto ranks = file_pagerank(file_dependents_map(c.uses, c.paths));
    EXPECT_EQ(graph_rank_paths(ranks), c.paths) << c.name;
    const auto scores = graph_scores(ranks);
    ASSERT_EQ(scores.size(), c.expected.size()) << c.name;
    // The table is rounded to four decimals, hence half a unit of the fourth place as the
    // tolerance.
    for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_NEAR(scores[i], c.expected[i], 5e-5) << c.name << " " << i;
    // The sum stays at 1 only if the score of files without dependencies is handed back, so this
    // check is far tighter than the one on the single values.
    EXPECT_NEAR(std::accumulate(scores.begin(), scores.end(), 0.0), 1.0, 1e-12) << c.name;
  }
  EXPECT_TRUE(file_pagerank(file_dependents_map({}, {})).empty());
}

TEST(FileDependencyGraph, ProductionUsesKeepUsesBetweenProductionFilesNormalized) {
  const std::vector<std::string> production = {"src/a.py", "src/b.py", "lib/c.py"};
  struct Case {
    std::string name;
    // The dependent file comes first, the file it uses second.
    FileUse use;
    std::vector<FileUse> expected;
  };
  // Both ends are normalized before they are looked up, otherwise "./src\\a.py" would not be found
  // among the production paths. A use of a file by itself passes here; the ranking and the
  // subsystem edges leave it out later.
  const std::vector<Case> cases = {
      {"between production files", {"src/a.py", "src/b.py"}, {{"src/a.py", "src/b.py"}}},
      {"ends normalized", {"./src\\a.py", "lib//c.py"}, {{"src/a.py", "lib/c.py"}}},
      {"from a test", {"tests/test_a.py", "src/a.py"}, {}},
      {"into a test", {"src/a.py", "tests/test_a.py"}, {}},
      {"into a file of no production", {"src/a.py", "docs/guide.md"}, {}},
      {"a file with itself", {"src/a.py", "src/a.py"}, {{"src/a.py", "src/a.py"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(production_uses({c.use}, production), c.expected) << c.name;
  // In the given order, repeats kept.
  const std::vector<FileUse> uses = {{"src/b.py", "src/a.py"}, {"tests/t.py", "src/a.py"}, {"src/a.py", "src/b.py"},
                                     {"src/b.py", "src/a.py"}};
  // Repeats may stay because file_dependents_map lists each dependent once.
  EXPECT_EQ(production_uses(uses, production),
            (std::vector<FileUse>{{"src/b.py", "src/a.py"}, {"src/a.py", "src/b.py"}, {"src/b.py", "src/a.py"}}));
}

TEST(FileDependencyGraph, DependentsMapListsEveryProductionPathWithItsDependentsOnce) {
  const std::vector<std::string> production = {"z.py", "a.py", "m.py", "lone.py"};
  // For a.py the walk meets m, then z, then m again, which is skipped, then a.py itself, which is
  // kept.
  const std::vector<FileUse> uses = {{"m.py", "a.py"}, {"z.py", "a.py"}, {"m.py", "a.py"},        {"a.py", "a.py"},
                                     {"t/test_a.py", "a.py"}, {"a.py", "t/test_a.py"}, {"a.py", "z.py"}};
  const auto map = file_dependents_map(uses, production);
  // Keys in the paths' order; dependents in the order first given; the test's uses in none.
  EXPECT_EQ(map.files(), (std::vector<FileDependents>{
                             {"z.py", {"a.py"}}, {"a.py", {"m.py", "z.py", "a.py"}}, {"m.py", {}}, {"lone.py", {}}}));
  ASSERT_NE(map.dependents_of("a.py"), nullptr);
  EXPECT_EQ(*map.dependents_of("a.py"), (std::vector<std::string>{"m.py", "z.py", "a.py"}));
  // An empty list means a production file that nothing depends on, a null pointer a path that is
  // no key. Callers have to tell the two apart before they dereference.
  ASSERT_NE(map.dependents_of("lone.py"), nullptr);
  EXPECT_TRUE(map.dependents_of("lone.py")->empty());
  EXPECT_EQ(map.dependents_of("t/test_a.py"), nullptr);
  // Without production paths there are no keys, however many uses are given.
  EXPECT_TRUE(file_dependents_map(uses, {}).empty());
}

// The first directory as the subsystem, counting the calls.
struct GraphFirstDirectory {
  // A pointer, so that the counts reach the test's own map even if the functor is copied on its
  // way into module_edges.
  std::map<std::string, int>* calls;
  std::string operator()(std::string_view path) const {
    ++(*calls)[std::string(path)];
    const auto slash = path.find('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
  }
};

// The pair is (dependent's subsystem, used file's subsystem): api/routes.py using core/db.py gives
// ("api", "core"). Pairs within one subsystem, or with an empty one at either end, are dropped.
TEST(FileDependencyGraph, ModuleEdgesPairTheDependentsSubsystemWithTheUsedFilesOne) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::vector<FileUse> uses;
    GraphPairs expected;
  };
  const std::vector<Case> cases = {
      {"across subsystems",
       {"api/routes.py", "core/db.py", "core/models.py", "cli/main.py"},
       {{"api/routes.py", "core/db.py"}, {"api/routes.py", "core/models.py"}, {"cli/main.py", "api/routes.py"},
        {"core/models.py", "core/db.py"}},
       {{"api", "core"}, {"cli", "api"}}},
      {"both ways", {"a/x.py", "b/y.py"}, {{"a/x.py", "b/y.py"}, {"b/y.py", "a/x.py"}}, {{"a", "b"}, {"b", "a"}}},
      {"one subsystem", {"core/a.py", "core/b.py"}, {{"core/a.py", "core/b.py"}}, {}},
      {"a file of no subsystem at either end",
       {"setup.py", "core/a.py", "run.py"},
       {{"setup.py", "core/a.py"}, {"core/a.py", "run.py"}},
       {}},
      {"a file using itself", {"core/a.py"}, {{"core/a.py", "core/a.py"}}, {}},
      {"a test's uses", {"core/a.py", "api/b.py"}, {{"tests/t.py", "core/a.py"}, {"core/a.py", "tests/t.py"}}, {}},
      {"no file", {}, {}, {}},
  };
  for (const auto& c : cases) {
    std::map<std::string, int> calls;
    const auto map = file_dependents_map(c.uses, c.paths);
    EXPECT_EQ(module_edges(map, GraphFirstDirectory{&calls}), c.expected) << c.name;
    // Each key's subsystem is asked once; only a file of none is asked again as a dependent.
    for (const auto& path : c.paths) {
      // Files at the top level are left out here, because an empty subsystem is looked up again
      // each time the file turns up as a dependent.
      if (path.find('/') != std::string::npos) {
        EXPECT_EQ(calls[path], 1) << c.name << " " << path;
      }
    }
  }
  // A dependent that is no key, or whose subsystem came out empty, is asked on its own.
  std::map<std::string, int> calls;
  // Built by hand, since file_dependents_map would not let in api/b.py, a dependent that is no
  // key.
  const DependentsMap map({{"core/a.py", {"api/b.py", "top.py"}}, {"top.py", {}}});
  EXPECT_EQ(module_edges(map, GraphFirstDirectory{&calls}), (GraphPairs{{"api", "core"}}));
  // top.py is asked once as a key and once more as a dependent of core/a.py, because its first
  // answer was empty.
  EXPECT_EQ(calls, (std::map<std::string, int>{{"api/b.py", 1}, {"core/a.py", 1}, {"top.py", 2}}));
}

TEST(FileDependencyGraph, SubsystemIsTheDeepestUnitHoldingThePathElseItsFirstDirectory) {
  // Each unit is a root directory and a name. The two units at "tools" are given in reverse order
  // of name, so the expected "tools-a" can't come from simply taking the first entry.
  const SubsystemRule rule({{"", "shop"},
                            {"packages/pay", "@shop/pay"},
                            {"packages/cart", "@shop/cart"},
                            {"packages/cart/test", "@shop/cart/test"},
                            {"tools", "tools-b"},
                            {"tools", "tools-a"}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"packages/cart/index.js", "@shop/cart"},
      {"packages/cart/lib/total.js", "@shop/cart"},
      {"packages/cart/test/total.test.js", "@shop/cart/test"},
      {"packages/payment/card.js", "packages"},  // a root is a whole directory name
      {"packages/pay/card.js", "@shop/pay"},
      {"tools/build.py", "tools-a"},             // of two units at one root, the first name
      {"src/rxjs/map.ts", "src"},
      {"setup.py", ""},  // the repository's own unit is no subsystem
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(rule(path), expected) << path;
  // Without units only the fallback to the first directory is left.
  EXPECT_EQ(SubsystemRule({})("a/b/c.py"), "a");
}

// The imports form a chain, pay/index.js to cart/lib/total.js to cart/index.js, with a side link
// from pay/index.js to card.js. The test file also uses total.js, and tools/build.py is tied to
// nothing, so every edge from it has to be added by the test.
const std::vector<std::pair<std::string, std::string>> GRAPH_WORKSPACE = {
    {"package.json", R"({"name": "shop", "private": true, "workspaces": ["packages/*"]})"},
    {"packages/cart/package.json", R"({"name": "@shop/cart"})"},
    {"packages/cart/index.js", "export function add(x) {\n  return x + 1;\n}\n"},
    {"packages/cart/lib/total.js", "import { add } from '../index.js';\n\nexport function total(a) {\n  return add(a);\n}\n"},
    {"packages/cart/test/total.test.js",
     "import { total } from '../lib/total.js';\n\ntest('total', () => {\n  expect(total(1)).toBe(2);\n});\n"},
    {"packages/pay/package.json", R"({"name": "@shop/pay"})"},
    {"packages/pay/index.js",
     "import { total } from '../cart/lib/total.js';\nimport { charge } from './card.js';\n\nexport function pay(a) "
     "{\n  return charge(total(a));\n}\n"},
    {"packages/pay/card.js", "export function charge(x) {\n  return x;\n}\n"},
    {"tools/build.py", "def build():\n    return 1\n"},
};

class FileDependencyGraphIndex : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    // The base set-up goes first because commit_and_index belongs to that base.
    IndexerFixture::SetUp();
    commit_and_index(GRAPH_WORKSPACE);
  }
  std::vector<std::string> production_paths() {
    // The order by path becomes the key order of the map and so the order of the ranking, which
    // the test reads by position. The language filter leaves out the package.json files.
    return column("SELECT path FROM files WHERE is_test = 0 AND language IN ('javascript', 'python') ORDER BY path");
  }
};

TEST_F(FileDependencyGraphIndex, ViewsOfARealIndexLeaveTestsAndGuessedEdgesOut) {
  auto& db = repository_->db();
  const auto production = production_paths();
  // An assertion and not an expectation, since the positions in the ranking below mean nothing if
  // this list differs.
  ASSERT_EQ(production, (std::vector<std::string>{"packages/cart/index.js", "packages/cart/lib/total.js",
                                                  "packages/pay/card.js", "packages/pay/index.js", "tools/build.py"}));
  // Namesake guesses from tools/ into both packages are no dependency.
  const auto build = symbol_id("tools/build.py", "build");
  // Both edges are real rows in the index and differ from usable ones only in their resolution, so
  // it is the resolution that must keep them out.
  for (const auto& [target, resolution] : std::vector<std::pair<std::int64_t, std::string>>{
           {symbol_id("packages/pay/card.js", "charge"), "ambiguous"},
           {symbol_id("packages/cart/index.js", "add"), "model"}}) {
    db.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, 'call', ?)",
               {build, target, resolution});
  }
  const auto uses = storage::get_file_dependency_edges(db);
  const auto map = file_dependents_map(uses, production);
  // tools/build.py appears as a key but as nobody's dependent, so the two guesses were ignored.
  // The test file that imports total.js is missing because it is not a production path.
  EXPECT_EQ(map.files(), (std::vector<FileDependents>{{"packages/cart/index.js", {"packages/cart/lib/total.js"}},
                                                      {"packages/cart/lib/total.js", {"packages/pay/index.js"}},
                                                      {"packages/pay/card.js", {"packages/pay/index.js"}},
                                                      {"packages/pay/index.js", {}},
                                                      {"tools/build.py", {}}}));
  const SubsystemRule rule(storage::dependency_units(db));
  // The uses inside a package, total.js to index.js and pay/index.js to card.js, give no pair.
  EXPECT_EQ(module_edges(map, rule), (GraphPairs{{"@shop/pay", "@shop/cart"}}));
  // Score flows down the chain pay -> total -> index; tools/ stays at the floor.
  const auto ranks = file_pagerank(map);
  EXPECT_EQ(graph_rank_paths(ranks), production);
  // With b as the score of a file without dependents, total.js gets b + 0.85 b / 2 = 1.425 b,
  // because pay/index.js splits its score between two files. cart/index.js gets b + 0.85 * 1.425
  // b, about 2.21 b.
  EXPECT_GT(ranks[0].score, ranks[1].score);
  EXPECT_GT(ranks[1].score, ranks[3].score);
  // Nothing depends on pay/index.js or on tools/build.py, so both hold only the base score.
  EXPECT_DOUBLE_EQ(ranks[3].score, ranks[4].score);

  // Once the guess from tools/ into the cart rests on evidence, it is a use.
  db.execute("UPDATE edges SET resolution = 'unique' WHERE source_id = ? AND resolution = 'model'", {build});
  // The edges are read again, as the earlier map was built from the uses before the update.
  const auto with_tools = file_dependents_map(storage::get_file_dependency_edges(db), production);
  EXPECT_EQ(*with_tools.dependents_of("packages/cart/index.js"),
            (std::vector<std::string>{"packages/cart/lib/total.js", "tools/build.py"}));
  // Only the edge into the cart was changed. The one into card.js is still ambiguous, so no pair
  // of tools and @shop/pay appears. No unit holds tools/, so its directory name serves as the
  // subsystem.
  EXPECT_EQ(module_edges(with_tools, rule), (GraphPairs{{"@shop/pay", "@shop/cart"}, {"tools", "@shop/cart"}}));
}
}  // namespace
}  // namespace vantel_zorvane::wiki
