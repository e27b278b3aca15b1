// The file-level edges of production code with their resolutions, read from a real index
// made in the test: one record per source, target and resolution with the edges of that
// triple counted, test files, document links and a file's own edges left out, the same
// records whatever the batches a scope is bound in, and the heaviest edges held to the
// limit's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/wiki_tables/resolved_file_edges.h"

namespace vantel_zorvane::storage {
namespace {

const std::vector<std::pair<std::string, std::string>> RESOLVED_EDGES_WORKSPACE = {
    {"package.json", R"({"name": "shop", "private": true})"},
    {"cart/index.js", "export function add(x) {\n  return x + 1;\n}\n\nexport function sub(x) {\n  return x - 1;\n}\n"},
    {"cart/total.js",
     "import { add, sub } from './index.js';\n\nexport function total(a) {\n  return add(a) + sub(a);\n}\n"},
    {"cart/test/total.test.js",
     "import { total } from '../total.js';\n\ntest('total', () => {\n  expect(total(1)).toBe(2);\n});\n"},
    {"pay/index.js",
     "import { total } from '../cart/total.js';\nimport { charge } from './card.js';\n\nexport function pay(a) "
     "{\n  return charge(total(a));\n}\n"},
    {"pay/card.js", "export function charge(x) {\n  return x;\n}\n"},
    {"tools/build.py", "def build():\n    return 1\n\n\ndef pack():\n    return 2\n"},
    {"README.md", "# Shop\n\nSee [pay](pay/index.js).\n"},
};

class ResolvedFileEdges : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    commit_and_index(RESOLVED_EDGES_WORKSPACE);
  }
  void edge(std::int64_t source, std::int64_t target, const std::string& kind, const std::string& resolution) {
    repository_->db().execute("INSERT INTO edges (source_id, target_id, kind, resolution) VALUES (?, ?, ?, ?)",
                              {source, target, kind, resolution});
  }
  std::vector<std::string> every_path() { return column("SELECT path FROM files ORDER BY path"); }

  // The records counted straight from the rows: every edge between symbols of two
  // distinct files that are neither test files nor documents, no document link.
  std::vector<ResolvedFileEdge> edges_counted_from_rows() {
    std::map<std::tuple<std::string, std::string, std::string>, std::int64_t> weights;
    for (const auto& row : repository_->db().fetchall(
             "SELECT sf.path, tf.path, COALESCE(NULLIF(e.resolution, ''), 'legacy'), sf.is_test, tf.is_test, "
             "sf.language, tf.language, e.kind FROM edges e JOIN symbols ss ON ss.id = e.source_id JOIN files sf ON "
             "sf.id = ss.file_id JOIN symbols ts ON ts.id = e.target_id JOIN files tf ON tf.id = ts.file_id")) {
      const auto source = row.at(0).as_text();
      const auto target = row.at(1).as_text();
      const bool code = row.at(5).as_text() != "markdown" && row.at(6).as_text() != "markdown" &&
                        row.at(5).as_text() != "json" && row.at(6).as_text() != "json";
      if (source == target || row.at(3).as_int() != 0 || row.at(4).as_int() != 0 || !code ||
          row.at(7).as_text() == "doc_link") {
        continue;
      }
      ++weights[{source, target, row.at(2).as_text()}];
    }
    std::vector<ResolvedFileEdge> out;
    for (const auto& [key, weight] : weights) {
      out.push_back({std::get<0>(key), std::get<1>(key), weight, std::get<2>(key)});
    }
    return out;
  }
};

TEST_F(ResolvedFileEdges, OneRecordPerTripleWithItsEdgesCountedAndNoTestDocumentOrOwnFileEdge) {
  const auto build = symbol_id("tools/build.py", "build");
  const auto pack = symbol_id("tools/build.py", "pack");
  const auto charge = symbol_id("pay/card.js", "charge");
  const auto add = symbol_id("cart/index.js", "add");
  const auto test_total = std::stoll(scalar(
      "SELECT min(s.id) FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = 'cart/test/total.test.js'"));
  // Two unique edges of two kinds and two guesses from one file to another: two records.
  edge(build, charge, "call", "unique");
  edge(pack, charge, "call", "unique");
  edge(build, charge, "type", "ambiguous");
  edge(build, add, "calls", "model");
  // Neither a document link nor an edge within one file nor one into or out of a test.
  edge(pack, add, "doc_link", "unique");
  edge(build, pack, "call", "unique");
  edge(charge, test_total, "call", "unique");
  edge(test_total, charge, "call", "unique");

  const auto edges = file_dependency_edges(repository_->db(), every_path());
  const auto expected_build = std::vector<ResolvedFileEdge>{
      {"tools/build.py", "cart/index.js", 1, "model"},
      {"tools/build.py", "pay/card.js", 1, "ambiguous"},
      {"tools/build.py", "pay/card.js", 2, "unique"},
  };
  std::vector<ResolvedFileEdge> from_build;
  for (const auto& e : edges) {
    EXPECT_NE(e.source, e.target);
    EXPECT_EQ(e.source.find("test"), std::string::npos) << e.source;
    EXPECT_EQ(e.target.find("test"), std::string::npos) << e.target;
    EXPECT_NE(e.source, "README.md");
    if (e.source == "tools/build.py") from_build.push_back(e);
  }
  EXPECT_EQ(from_build, expected_build);
  EXPECT_EQ(edges, edges_counted_from_rows());
  // The indexer's own edges between the packages are there, in order of source, target
  // and resolution.
  EXPECT_TRUE(std::any_of(edges.begin(), edges.end(), [](const ResolvedFileEdge& e) {
    return e.source == "pay/index.js" && e.target == "pay/card.js";
  }));
  EXPECT_TRUE(std::is_sorted(edges.begin(), edges.end(), [](const ResolvedFileEdge& a, const ResolvedFileEdge& b) {
    return std::tie(a.source, a.target, a.resolution) < std::tie(b.source, b.target, b.resolution);
  }));

  // The trusted ones keep evidence and unique matches, in order.
  std::vector<ResolvedFileEdge> trusted;
  for (const auto& e : edges) {
    if (e.resolution == "local" || e.resolution == "import" || e.resolution == "unique") trusted.push_back(e);
  }
  EXPECT_EQ(trusted_edges(edges), trusted);
  EXPECT_LT(trusted.size(), edges.size());
  EXPECT_EQ(trusted_edges({{"a", "b", 1, "legacy"}, {"a", "b", 2, "import"}, {"a", "c", 3, ""}}),
            (std::vector<ResolvedFileEdge>{{"a", "b", 2, "import"}}));
}

TEST_F(ResolvedFileEdges, AScopeGivesTheEdgesThatLeaveOrEnterItsFilesWhateverTheBatches) {
  const auto all = file_dependency_edges(repository_->db(), every_path());
  ASSERT_GE(all.size(), 3u);
  for (const std::vector<std::string>& scope :
       {std::vector<std::string>{"pay/card.js"}, std::vector<std::string>{"cart/total.js", "nowhere.js"},
        std::vector<std::string>{"cart/test/total.test.js", "README.md", "pay/index.js", "cart/index.js",
                                 "pay/index.js"}}) {
    std::vector<ResolvedFileEdge> touching;
    for (const auto& e : all) {
      if (std::find(scope.begin(), scope.end(), e.source) != scope.end() ||
          std::find(scope.begin(), scope.end(), e.target) != scope.end()) {
        touching.push_back(e);
      }
    }
    EXPECT_FALSE(touching.empty());
    EXPECT_EQ(file_dependency_edges(repository_->db(), scope), touching);
  }
  // A pair with both ends in the scope, met by both halves of a batch and by two batches,
  // keeps its one weight.
  auto paths = every_path();
  std::reverse(paths.begin(), paths.end());
  for (const std::size_t batch : {1u, 2u, 3u, 7u}) {
    EXPECT_EQ(detail::file_dependency_edges_in_batches(repository_->db(), paths, batch), all) << batch;
  }
  EXPECT_EQ(detail::file_dependency_edges_in_batches(repository_->db(), paths, 0), all);
  EXPECT_TRUE(file_dependency_edges(repository_->db(), {}).empty());
  EXPECT_TRUE(file_dependency_edges(repository_->db(), {"README.md", "nowhere.py"}).empty());
}

TEST_F(ResolvedFileEdges, TheHeaviestEdgesComeHeaviestFirstWithinTheLimitsBounds) {
  const auto build = symbol_id("tools/build.py", "build");
  const auto pack = symbol_id("tools/build.py", "pack");
  const auto charge = symbol_id("pay/card.js", "charge");
  for (const char* kind : {"call", "type", "calls", "uses"}) {
    edge(build, charge, kind, "unique");
    edge(pack, charge, kind, "unique");
  }
  auto all = file_dependency_edges(repository_->db(), every_path());
  std::stable_sort(all.begin(), all.end(),
                   [](const ResolvedFileEdge& a, const ResolvedFileEdge& b) { return a.weight > b.weight; });
  ASSERT_EQ(all.front(), (ResolvedFileEdge{"tools/build.py", "pay/card.js", 8, "unique"}));
  EXPECT_EQ(heaviest_file_dependency_edges(repository_->db(), 1), std::vector<ResolvedFileEdge>{all.front()});
  EXPECT_EQ(heaviest_file_dependency_edges(repository_->db(), 3),
            std::vector<ResolvedFileEdge>(all.begin(), all.begin() + 3));
  EXPECT_EQ(heaviest_file_dependency_edges(repository_->db(), 1'000'000'000'000), all);
  EXPECT_EQ(heaviest_file_dependency_edges(repository_->db(), MAX_HEAVIEST_EDGES), all);
  EXPECT_TRUE(heaviest_file_dependency_edges(repository_->db(), 0).empty());
  EXPECT_TRUE(heaviest_file_dependency_edges(repository_->db(), -4).empty());
}

}  // namespace
}  // namespace vantel_zorvane::storage
