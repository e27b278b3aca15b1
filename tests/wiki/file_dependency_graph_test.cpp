// The file dependency graph's views over given uses, and over the uses of a real index
// built in the test: production uses, dependents, subsystem edges, the PageRank's worked
// values and the subsystem rule.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/storage/file_dependency_edges.h"
#include "vantel_zorvane/wiki/file_dependency_graph.h"

namespace vantel_zorvane::wiki {
namespace {

using Pairs = std::set<std::pair<std::string, std::string>>;

// The scores by path, for comparing against a table.
std::vector<double> graph_scores(const std::vector<FileRank>& ranks) {
  std::vector<double> out;
  for (const auto& rank : ranks) out.push_back(rank.score);
  return out;
}

std::vector<std::string> graph_rank_paths(const std::vector<FileRank>& ranks) {
  std::vector<std::string> out;
  for (const auto& rank : ranks) out.push_back(rank.path);
  return out;
}

TEST(FileDependencyGraph, PageRankGivesTheWorkedValues) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::vector<FileUse> uses;
    std::vector<double> expected;
  };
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
    for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_NEAR(scores[i], c.expected[i], 5e-5) << c.name << " " << i;
    EXPECT_NEAR(std::accumulate(scores.begin(), scores.end(), 0.0), 1.0, 1e-12) << c.name;
  }
  EXPECT_TRUE(file_pagerank(file_dependents_map({}, {})).empty());
}
}  // namespace
}  // namespace vantel_zorvane::wiki
