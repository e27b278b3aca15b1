// The uses between production files read from a real index made in the test: which edges
// make a use, the order and the uses touching asked paths, and the units beside them.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/wiki_tables/cluster_input_queries.h"
#include "vantel_zorvane/storage/wiki_tables/file_dependency_edges.h"

namespace vantel_zorvane::storage {
namespace {

using models::UnitRef;

// Pairs of path and text. The test file and the README point at production files without making a
// use. Nothing links to or from tools/build.py, which leaves it free for tests that insert edges
// of their own.
const std::vector<std::pair<std::string, std::string>> EDGES_WORKSPACE = {
    {"package.json", R"({"name": "shop", "private": true, "workspaces": ["packages/*"]})"},
    {"packages/cart/package.json", R"({"name": "@shop/cart"})"},
    {"packages/cart/index.js", "export function add(x) {\n  return x + 1;\n}\n\nexport function sub(x) {\n  return x - 1;\n}\n"},
    {"packages/cart/lib/total.js",
     "import { add, sub } from '../index.js';\n\nexport function total(a) {\n  return add(a) + sub(a);\n}\n"},
    {"packages/cart/test/total.test.js",
     "import { total } from '../lib/total.js';\n\ntest('total', () => {\n  expect(total(1)).toBe(2);\n});\n"},
    {"packages/pay/package.json", R"({"name": "@shop/pay"})"},
    {"packages/pay/index.js",
     "import { total } from '../cart/lib/total.js';\nimport { charge } from './card.js';\n\nexport function pay(a) "
     "{\n  return charge(total(a));\n}\n"},
    {"packages/pay/card.js",
     "function round(x) {\n  return x;\n}\n\nexport function charge(x) {\n  return round(x);\n}\n"},
    {"tools/build.py", "def build():\n    return 1\n"},
    {"README.md", "# Shop\n\nSee [pay](packages/pay/index.js).\n"},
};

class FileDependencyEdges : public test_support::IndexerFixture {
 protected:
  // Runs before each test, after the base fixture's own setup, so every test starts with the
  // workspace committed and indexed.
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index(EDGES_WORKSPACE);
  }
};

// The uses of the workspace as its sources make them.
const std::vector<FileUse> EDGES_WORKSPACE_USES = {{"packages/cart/lib/total.js", "packages/cart/index.js"},
                                                   {"packages/pay/index.js", "packages/cart/lib/total.js"},
                                                   {"packages/pay/index.js", "packages/pay/card.js"}};

TEST_F(FileDependencyEdges, EveryUseBetweenProductionFilesOncePerPairInOneStatement) {
  auto& db = repository_->db();
  // Several edges behind each pair, a call inside card.js, the test's import and call of
  // total, and the document's link: one use per pair of production files.
  ASSERT_GT(test_support::cross_file_edges(db, "import"), 3);
  // The lock keeps the list whole should the hook be called from more than one thread.
  std::mutex statements_mutex;
  std::vector<std::string> statements;
  // The hook holds references to the two locals above, so it must be cleared before they go out of
  // scope.
  db.set_statement_hook([&](std::string_view sql) {
    std::lock_guard hold(statements_mutex);
    statements.emplace_back(sql);
  });
  const auto uses = get_file_dependency_edges(db);
  // Cleared before the second query below, so the count covers the first call alone.
  db.set_statement_hook({});
  EXPECT_EQ(uses, EDGES_WORKSPACE_USES);
  EXPECT_EQ(statements.size(), 1u);
  // No path list means no filter, unlike an empty list, which gives no uses.
  EXPECT_EQ(get_file_dependency_edges(db, std::nullopt), uses);
}

TEST_F(FileDependencyEdges, PathsGiveTheUsesTouchingThem) {
  auto& db = repository_->db();
  // Results keep the order of the whole list, not of the question: asking for card.js and then
  // cart/index.js still gives the cart use first. A path asked twice gives its use once, and an
  // unknown path adds nothing.
  const std::vector<std::pair<std::vector<std::string>, std::vector<FileUse>>> cases = {
      {{"packages/cart/lib/total.js"},
       {{"packages/cart/lib/total.js", "packages/cart/index.js"}, {"packages/pay/index.js", "packages/cart/lib/total.js"}}},
      {{"packages/pay/card.js", "missing.js", "packages/pay/card.js"},
       {{"packages/pay/index.js", "packages/pay/card.js"}}},
      {{"packages/pay/card.js", "packages/cart/index.js"},
       {{"packages/cart/lib/total.js", "packages/cart/index.js"}, {"packages/pay/index.js", "packages/pay/card.js"}}},
      // A test file and a document touch no use between production files.
      {{"packages/cart/test/total.test.js", "README.md", "tools/build.py"}, {}},
      {{}, {}},
  };
  for (const auto& [paths, expected] : cases) {
    EXPECT_EQ(get_file_dependency_edges(db, paths), expected) << ::testing::PrintToString(paths);
  }
  // With every path asked, both ends of each use match, yet each use must still appear once.
  std::vector<std::string> every;
  for (const auto& row : db.fetchall("SELECT path FROM files")) every.push_back(row.at(0).as_text());
  EXPECT_EQ(get_file_dependency_edges(db, every), EDGES_WORKSPACE_USES);
}

TEST_F(FileDependencyEdges, OnlyEvidenceBackedCodeEdgesMakeAUse) {
  auto& db = repository_->db();
  const auto build = symbol_id("tools/build.py", "build");
  const auto charge = symbol_id("packages/pay/card.js", "charge");
  const auto add = symbol_id("packages/cart/index.js", "add");
  // Any symbol of the test file will do, because only the file it belongs to matters here.
  const auto total_test = std::stoll(scalar(
      "SELECT s.id FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = 'packages/cart/test/total.test.js' "
      "LIMIT 1"));
  // One inserted edge and the uses it should add to the workspace's own. Since tools/build.py has
  // no uses by itself, the same list is also the full answer when only that path is asked for.
  struct Case {
    std::int64_t source;
    std::int64_t target;
    std::string kind;
    std::string resolution;
    std::vector<FileUse> added;
  };
  // The rows differ so that one property decides. A call from build is refused as "ambiguous" but
  // accepted as "local", so the resolution counts. A "doc_link" is refused with "unique", which is
  // enough for a call, so the kind counts too. The last row turns the direction round, and
  // dependent and target swap with it.
  const std::vector<Case> cases = {
      {build, charge, "call", "ambiguous", {}},
      {build, charge, "calls", "model", {}},
      {build, add, "uses", "legacy", {}},
      {build, add, "doc_link", "unique", {}},
      {add, total_test, "call", "unique", {}},  // into a test file
      {build, add, "call", "local", {{"tools/build.py", "packages/cart/index.js"}}},
      {build, charge, "type", "import", {{"tools/build.py", "packages/pay/card.js"}}},
      {charge, build, "call", "unique", {{"packages/pay/card.js", "tools/build.py"}}},
  };
  for (const auto& c : cases) {
    // Removes the previous case's edge so that cases don't add up. The workspace's own uses
    // survive, as they start from symbols in total.js and pay/index.js, which are not among these
    // sources.
    db.execute("DELETE FROM edges WHERE source_id IN (?, ?) AND target_id IN (?, ?, ?)",
               {build, charge, build, charge, add});
    // The edge from add into the test file has a source the first delete doesn't cover, so it is
    // removed by its target.
    db.execute("DELETE FROM edges WHERE target_id = ?", {total_test});
    db.execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
               {c.source, c.target, c.kind, c.resolution});
    auto expected = EDGES_WORKSPACE_USES;
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    // The query orders by dependent and then target, so an added use may belong in the middle:
    // card.js to tools/build.py goes second of four, after cart/lib/total.js and before
    // pay/index.js.
    std::sort(expected.begin(), expected.end(), [](const FileUse& a, const FileUse& b) {
      return std::tie(a.dependent, a.target) < std::tie(b.dependent, b.target);
    });
    EXPECT_EQ(get_file_dependency_edges(db), expected) << c.kind << " " << c.resolution;
    EXPECT_EQ(get_file_dependency_edges(db, std::vector<std::string>{"tools/build.py"}), c.added)
        << c.kind << " " << c.resolution;
  }
}

TEST_F(FileDependencyEdges, UnitsAreTheComponentsWithAUnitRoot) {
  // A directory with a package.json goes by the name in it, and the root has an empty path. The
  // tools directory has no package.json and is listed under its own name, while the cart package's
  // test directory is a unit apart from the package.
  EXPECT_EQ(dependency_units(repository_->db()),
            (std::vector<UnitRef>{{"", "shop"},
                                  {"packages/cart", "@shop/cart"},
                                  {"packages/cart/test", "@shop/cart/test"},
                                  {"packages/pay", "@shop/pay"},
                                  {"tools", "tools"}}));
}

// rxjs's sources and python3's email and json packages: the uses are the pairs of the
// planner's inputs (checked against a count over the raw rows in cluster_inputs_test), and
// the uses touching some paths are the whole list's uses with an end among them.
class FileDependencyEdgesCorpus : public test_support::IndexerFixture {};

TEST_F(FileDependencyEdgesCorpus, UsesArePairsOfThePlannersEdgesAndTouchingOnesTheirSlice) {
  const auto rxjs = test_support::rxjs_sources(VZ_SOURCE_DIR);
  const std::filesystem::path library = test_support::PYTHON_LIBRARY;
  // The corpus comes from the machine, so a missing source tree skips the test instead of failing
  // it.
  if (!std::filesystem::is_directory(rxjs)) GTEST_SKIP() << "run scripts/setup: " << rxjs;
  if (!std::filesystem::is_directory(library / "email")) GTEST_SKIP() << "python3's library is not on this machine";
  std::filesystem::create_directories(root_ / "rxjs");
  ASSERT_TRUE(test_support::copy_tree(rxjs, root_ / "rxjs/src"));
  ASSERT_TRUE(test_support::copy_tree(library / "email", root_ / "email"));
  ASSERT_TRUE(test_support::copy_tree(library / "json", root_ / "json"));
  // Adds a test file that imports and calls json, so the index also holds edges from outside
  // production code.
  write("tests/test_json.py", "import json\nfrom json.decoder import JSONDecoder\n\n\ndef test_load():\n"
                              "    assert JSONDecoder().decode('1') == json.loads('1')\n");
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "code bases"});
  pass();
  auto& db = repository_->db();

  std::vector<std::string> every;
  // The order by path fixes which files the step of 13 below picks, as long as the corpus is the
  // same.
  for (const auto& row : db.fetchall("SELECT path FROM files ORDER BY path")) every.push_back(row.at(0).as_text());
  const auto uses = get_file_dependency_edges(db);
  std::vector<FileUse> planner_pairs;
  for (const auto& edge : cluster_inputs(db, every).edges) planner_pairs.push_back(FileUse{edge.source, edge.target});
  // Without a lower bound, two empty lists would pass the comparison below.
  EXPECT_GT(uses.size(), 500u);
  // Compares order as well as content, so both queries must sort their pairs alike.
  EXPECT_EQ(uses, planner_pairs);

  // Every 13th path and the test file: their uses are the whole list's slice.
  std::vector<std::string> asked;
  for (std::size_t i = 0; i < every.size(); i += 13) asked.push_back(every[i]);
  // Added by name because the step may miss it. If the step did pick it, the path is merely asked
  // twice.
  asked.push_back("tests/test_json.py");
  const std::set<std::string> asked_set(asked.begin(), asked.end());
  std::vector<FileUse> slice;
  for (const auto& use : uses) {
    // One end among the asked paths is enough, and a use with both ends there is still taken once.
    // Walking the uses in order keeps the slice in the order the query must return.
    if (asked_set.contains(use.dependent) || asked_set.contains(use.target)) slice.push_back(use);
  }
  EXPECT_FALSE(slice.empty());
  EXPECT_EQ(get_file_dependency_edges(db, asked), slice);
}

}  // namespace
}  // namespace vantel_zorvane::storage
