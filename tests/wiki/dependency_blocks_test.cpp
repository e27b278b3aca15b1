// The file-dependency and cycle blocks of a grounding as text: the header, the two
// directions of a page's block with their row cap, how name matches are shown, how ties
// are ordered in each block, that records of one triple add up, and the cycle rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/ground/dependency_blocks.h"

namespace vantel_zorvane::wiki {
namespace {

using storage::ResolvedFileEdge;

// Builds the expected header from the constant itself, with a line feed after each entry, so the
// block tests below follow a change in its wording.
std::string edge_header_text() {
  std::string text;
  for (const auto line : EDGE_BLOCK_HEADER) text += std::string(line) + "\n";
  return text;
}

TEST(DependencyBlocks, ScopedBlockShowsBothDirectionsAndEndsWithTwoLineFeeds) {
  const std::vector<ResolvedFileEdge> edges = {
      {"src/a.py", "lib/z.py", 3, "import"},
      {"src/a.py", "src/b.py", 9, "local"},  // inside the page: not shown
      {"app/main.py", "src/a.py", 2, "unique"},
      {"src/b.py", "lib/z.py", 1, "local"},
      {"src/a.py", "lib/z.py", 2, "import"},  // the same triple again: the weights add
  };
  // Both page files count as inside, so their 9 local refs vanish from both directions. The two
  // import records add up to 3 + 2 = 5, which puts that row above the one with a single ref.
  const std::string block = scoped_edges_block(edges, {"src/a.py", "src/b.py"}, {});
  EXPECT_EQ(block, edge_header_text() +
                       "### This page's files depend on\n"
                       "- `src/a.py` -> `lib/z.py` \u2014 5 refs (5 import)\n"
                       "- `src/b.py` -> `lib/z.py` \u2014 1 refs (1 local)\n"
                       "\n"
                       "### Depended on by\n"
                       "- `app/main.py` -> `src/a.py` \u2014 2 refs (2 unique)\n"
                       "\n");
  // The comparison above takes its header from the same constant and would pass whatever the
  // header said, so the heading and the blank lines are pinned here.
  EXPECT_EQ(EDGE_BLOCK_HEADER[0], "## File-level dependencies (from the reference graph)");
  EXPECT_EQ(EDGE_BLOCK_HEADER[1], "");
  EXPECT_EQ(EDGE_BLOCK_HEADER[3], "");
}

TEST(DependencyBlocks, OneDirectionAloneAndNothingOutsideGiveTheirBlocks) {
  const std::string only_out = scoped_edges_block({{"p.py", "q.py", 1, "local"}}, {"p.py"}, {});
  EXPECT_NE(only_out.find("### This page's files depend on"), std::string::npos);
  EXPECT_EQ(only_out.find("### Depended on by"), std::string::npos);
  const std::string only_in = scoped_edges_block({{"q.py", "p.py", 1, "local"}}, {"p.py"}, {});
  EXPECT_EQ(only_in.find("### This page's files depend on"), std::string::npos);
  EXPECT_NE(only_in.find("### Depended on by"), std::string::npos);
  // Every edge inside the page: no block at all, not the header alone.
  EXPECT_EQ(scoped_edges_block({{"p.py", "r.py", 4, "local"}}, {"p.py", "r.py"}, {}), "");
  EXPECT_EQ(scoped_edges_block({}, {"p.py"}, {}), "");
}

TEST(DependencyBlocks, FifteenPairsGiveTwelveRowsAndACountOfTheRestTiesByPath) {
  std::vector<ResolvedFileEdge> edges;
  // Numbers from 100 upward keep the names at three digits, so path order equals numeric order.
  // With equal weights the twelve rows are dep100 to dep111, leaving 15 - 12 = 3 for the closing
  // count.
  for (int i = 0; i < 15; ++i) edges.push_back({"page.py", "dep" + std::to_string(100 + i) + ".py", 1, "local"});
  const std::string block = scoped_edges_block(edges, {"page.py"}, {});
  EXPECT_NE(block.find("- `page.py` -> `dep100.py`"), std::string::npos);
  EXPECT_NE(block.find("- `page.py` -> `dep111.py`"), std::string::npos);
  EXPECT_EQ(block.find("dep112.py"), std::string::npos);
  EXPECT_NE(block.find("- _...and 3 more_\n\n"), std::string::npos) << block;
  // Exactly twelve pairs fill the cap with nothing left over, so the line counting the rest must
  // be absent.
  edges.resize(12);
  EXPECT_EQ(scoped_edges_block(edges, {"page.py"}, {}).find("more_"), std::string::npos);
}

TEST(DependencyBlocks, NameMatchesAreShownApartWithAnUnchangedTotal) {
  struct Case {
    const char* what;
    std::vector<ResolvedFileEdge> edges;
    std::int64_t matches;
    const char* row;
  };
  // Name matches are taken out of the unique count only, and never more than it holds. In the
  // first case 5 unique with 2 matches becomes 3 and 2; in the second, 7 matches against 2 unique
  // move just 2 and the unique part disappears. The total stays 6 in both.
  const std::vector<Case> cases = {
      {"part of the unique count moves", {{"s.py", "t.py", 5, "unique"}, {"s.py", "t.py", 1, "import"}}, 2,
       "- `s.py` -> `t.py` \u2014 6 refs (3 unique, 2 name match, 1 import)"},
      {"more than the unique count moves all of it",
       {{"s.py", "t.py", 2, "unique"}, {"s.py", "t.py", 4, "local"}},
       7,
       "- `s.py` -> `t.py` \u2014 6 refs (4 local, 2 name match)"},
      {"no unique count changes nothing", {{"s.py", "t.py", 3, "local"}}, 2, "- `s.py` -> `t.py` \u2014 3 refs (3 local)"},
  };
  for (const auto& c : cases) {
    // The last argument maps a pair of source and target paths to its number of name matches.
    const std::string block = scoped_edges_block(c.edges, {"s.py"}, {{{"s.py", "t.py"}, c.matches}});
    EXPECT_NE(block.find(std::string(c.row) + "\n"), std::string::npos) << c.what << "\n" << block;
  }
  // A pair ordered by its weight without the name matches: 6 - 5 = 1 ranks below 2.
  const std::string block = scoped_edges_block({{"s.py", "a.py", 6, "unique"}, {"s.py", "b.py", 2, "local"}}, {"s.py"},
                                               {{{"s.py", "a.py"}, 5}, {{"x.py", "y.py"}, 3}});
  // a.py has both the larger total and the earlier path, so only ranking by the reduced weight can
  // put b.py first.
  EXPECT_LT(block.find("b.py"), block.find("a.py")) << block;
}

TEST(DependencyBlocks, RepositoryBlockKeepsTheEdgeOrderOnTiesAndCountsNoRest) {
  // The z.py edge is given before the a.py edge at the same weight, so a tie broken by path, as in
  // the scoped block, would reverse them and fail below.
  std::vector<ResolvedFileEdge> edges = {{"z.py", "y.py", 2, "local"}, {"a.py", "b.py", 2, "local"},
                                         {"m.py", "n.py", 5, "import"}};
  // Three heavier edges come first, so twelve rows leave room for nine of these, f0 to f8. The
  // eleven cut off are not mentioned, unlike in the scoped block.
  for (int i = 0; i < 20; ++i) edges.push_back({"f" + std::to_string(i) + ".py", "g.py", 1, "unique"});
  const std::string block = global_edges_block(edges);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check.
  ASSERT_EQ(block.rfind(edge_header_text() + "### Heaviest edges in the repo\n", 0), 0u) << block;
  EXPECT_LT(block.find("m.py"), block.find("z.py"));
  EXPECT_LT(block.find("z.py"), block.find("a.py"));
  EXPECT_EQ(block.find("more_"), std::string::npos);
  EXPECT_NE(block.find("f8.py"), std::string::npos);
  EXPECT_EQ(block.find("f9.py"), std::string::npos);
  EXPECT_TRUE(block.ends_with(")\n\n")) << block;
  EXPECT_EQ(global_edges_block({}), "");
}

TEST(DependencyBlocks, CycleBlockListsEightClosedPaths) {
  std::vector<quality::CycleComponent> cycles;
  for (int i = 0; i < 10; ++i) {
    // The third member is the path itself, closed by repeating its first node.
    cycles.push_back({{"a" + std::to_string(i), "b"}, "component", {"a" + std::to_string(i), "b", "a" + std::to_string(i)}});
  }
  // The pathless component still uses up a place: the limit covers the first eight components, a0
  // to a7, so seven rows appear and a8 does not move up.
  cycles[1].cycle.clear();  // no path: no row
  const std::string block = cycles_block_text(cycles);
  EXPECT_TRUE(block.starts_with("## Dependency cycles (component level)\n- a0 -> b -> a0\n- a2 -> b -> a2\n")) << block;
  EXPECT_NE(block.find("- a7 -> b -> a7\n"), std::string::npos);
  EXPECT_EQ(block.find("a8"), std::string::npos);
  // This block ends with a single line feed, where the edge blocks end with two.
  EXPECT_TRUE(block.ends_with("a7\n"));
  EXPECT_EQ(cycles_block_text({}), "");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
