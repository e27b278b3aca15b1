// The coarsening of a unit's tree of pages to the pages the budget grants it: the worked
// fit_unit table, the merges by link and size, the merged titles and the walk of a tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/unit_coarsening.h"

namespace vantel_zorvane::wiki {
namespace {

// Each page except "u" gets "u" as its parent, even one nested deeper such as "u-a-y", so the
// shape of a test tree comes from the children lists.
Cluster coarsening_page(const std::string& anchor, const std::string& title, const std::string& kind,
                        std::vector<std::string> files, std::int64_t symbols, std::int64_t loc,
                        std::vector<std::string> children = {}) {
  Cluster page{anchor, title, kind, "pkg", std::move(files), symbols, loc};
  page.children = std::move(children);
  if (anchor != "u") page.parent = "u";
  return page;
}

// The worked unit: top page u over alpha (mass 10), bravo (20, a deep-dive), charlie (30)
// and delta (40), one file each.
std::vector<Cluster> worked_unit_tree() {
  // The 10 symbols and 90 lines are the sums over the four parts, so the top page has mass 100
  // both before and after parts are folded into it. The file names sort in the opposite order to
  // the anchors, which lets the table tell files sorted by path from files appended in merge
  // order.
  Cluster top = coarsening_page("u", "Unit", KIND_GROUP, {}, 10, 90, {"u-a", "u-b", "u-c", "u-d"});
  top.parent.reset();
  return {top,
          coarsening_page("u-a", "Unit: alpha", KIND_SUBSYSTEM, {"pkg/d_alpha.py"}, 1, 9),
          coarsening_page("u-b", "Unit: bravo", KIND_DEEP_DIVE, {"pkg/c_bravo.py"}, 2, 18),
          coarsening_page("u-c", "Unit: charlie", KIND_SUBSYSTEM, {"pkg/b_charlie.py"}, 3, 27),
          coarsening_page("u-d", "Unit: delta", KIND_SUBSYSTEM, {"pkg/a_delta.py"}, 4, 36)};
}

// Writes the weight in both directions, so a lookup from either file finds it. Linking the same
// pair again replaces the weight instead of adding to it.
void link_files(Graph& graph, const std::string& a, const std::string& b, double weight) {
  graph[a][b] = weight;
  graph[b][a] = weight;
}

// What a fitted page must look like. The mass is symbols plus lines, and the parent is left out
// because the loop derives it from the top page's anchor.
struct ExpectedPage {
  std::string anchor;
  std::string title;
  std::string kind;
  std::int64_t mass;
  std::vector<std::string> files;
  std::vector<std::string> children;
};

TEST(UnitCoarsening, FitUnitFollowsTheWorkedTable) {
  Graph linked;
  // With these links alpha (10) is drawn to delta, 3/sqrt(40) = 0.47, rather than to charlie,
  // 1/sqrt(30) = 0.18, although delta is heavier. Bravo (20) is then the smallest part and has no
  // links, so it joins the next smallest, charlie, and both pages end at mass 50.
  link_files(linked, "pkg/d_alpha.py", "pkg/a_delta.py", 3.0);
  link_files(linked, "pkg/d_alpha.py", "pkg/b_charlie.py", 1.0);
  const std::vector<std::string> all_files = {"pkg/a_delta.py", "pkg/b_charlie.py", "pkg/c_bravo.py",
                                              "pkg/d_alpha.py"};
  // The page count includes the top page, so 4 leaves room for three parts: alpha (10) joins bravo
  // (20) under bravo's anchor, and the merged page is a subsystem although bravo was a deep-dive.
  // With 3, that page of 30 joins charlie, whose own 30 outweighs bravo's 20 and gives the anchor
  // u-c. With 2 or fewer only one part could remain, so the whole unit becomes a single page
  // holding all the files.
  const struct {
    long long pages;
    Graph graph;
    std::vector<ExpectedPage> expected;
  } cases[] = {
      {4,
       {},
       {{"u", "Unit", KIND_GROUP, 100, {}, {"u-b", "u-c", "u-d"}},
        {"u-b", "Unit: alpha and bravo", KIND_SUBSYSTEM, 30, {"pkg/c_bravo.py", "pkg/d_alpha.py"}, {}},
        {"u-c", "Unit: charlie", KIND_SUBSYSTEM, 30, {"pkg/b_charlie.py"}, {}},
        {"u-d", "Unit: delta", KIND_SUBSYSTEM, 40, {"pkg/a_delta.py"}, {}}}},
      {3,
       {},
       {{"u", "Unit", KIND_GROUP, 100, {}, {"u-c", "u-d"}},
        {"u-c", "Unit: alpha, bravo and charlie", KIND_SUBSYSTEM, 60,
         {"pkg/b_charlie.py", "pkg/c_bravo.py", "pkg/d_alpha.py"}, {}},
        {"u-d", "Unit: delta", KIND_SUBSYSTEM, 40, {"pkg/a_delta.py"}, {}}}},
      {3,
       linked,
       {{"u", "Unit", KIND_GROUP, 100, {}, {"u-c", "u-d"}},
        {"u-c", "Unit: bravo and charlie", KIND_SUBSYSTEM, 50, {"pkg/b_charlie.py", "pkg/c_bravo.py"}, {}},
        {"u-d", "Unit: alpha and delta", KIND_SUBSYSTEM, 50, {"pkg/a_delta.py", "pkg/d_alpha.py"}, {}}}},
      {2, linked, {{"u", "Unit", KIND_SUBSYSTEM, 100, all_files, {}}}},
      {1, {}, {{"u", "Unit", KIND_SUBSYSTEM, 100, all_files, {}}}},
      {0, {}, {{"u", "Unit", KIND_SUBSYSTEM, 100, all_files, {}}}},
  };
  const std::vector<Cluster> tree = worked_unit_tree();
  for (const auto& c : cases) {
    SCOPED_TRACE("pages " + std::to_string(c.pages) + (c.graph.empty() ? "" : " linked"));
    const std::vector<Cluster> fitted = fit_unit(tree, c.pages, c.graph);
    // Stops here on a wrong page count, since the loop below indexes both lists by the same
    // position.
    ASSERT_EQ(fitted.size(), c.expected.size());
    for (std::size_t i = 0; i < fitted.size(); ++i) {
      SCOPED_TRACE(c.expected[i].anchor);
      EXPECT_EQ(fitted[i].anchor, c.expected[i].anchor);
      EXPECT_EQ(fitted[i].title, c.expected[i].title);
      EXPECT_EQ(fitted[i].kind, c.expected[i].kind);
      EXPECT_EQ(fitted[i].mass(), c.expected[i].mass);
      EXPECT_EQ(fitted[i].files, c.expected[i].files);
      EXPECT_EQ(fitted[i].children, c.expected[i].children);
      // The top page must stay without a parent, while each part that is left still points to "u".
      EXPECT_EQ(fitted[i].parent, tree[0].anchor == fitted[i].anchor ? std::nullopt
                                                                       : std::optional<std::string>("u"));
    }
  }
  EXPECT_EQ(tree, worked_unit_tree());  // the pages given are never changed
  // The tree has five pages, so a budget of 5 or more gives it back as it is, links or not, and
  // bravo remains a deep-dive.
  for (long long pages : {5, 6, 100}) EXPECT_EQ(fit_unit(tree, pages, linked), tree);
  // One page fitting one page, and a top page of another kind keeping it.
  const std::vector<Cluster> single = {coarsening_page("u-a", "Unit: alpha", KIND_DEEP_DIVE, {"x.py"}, 1, 1)};
  EXPECT_EQ(fit_unit(single, 1, {}), single);
  std::vector<Cluster> family = tree;
  // In the table a group folded into one page turns into a subsystem; a family folded the same way
  // stays a family.
  family[0].kind = KIND_FAMILY;
  EXPECT_EQ(fit_unit(family, 2, {})[0].kind, KIND_FAMILY);
}

TEST(UnitCoarsening, APartWithPartsUnderItFoldsIntoOnePageEvenWithRoomForThem) {
  // u over a (split into a-x and a-y) and b; granted 4 pages, the result holds three.
  Cluster top = coarsening_page("u", "Unit", KIND_GROUP, {}, 6, 0, {"u-a", "u-b", "u-missing"});
  top.parent.reset();
  Cluster split_part = coarsening_page("u-a", "Unit: a", KIND_GROUP, {}, 4, 0, {"u-a-y", "u-a-x"});
  const std::vector<Cluster> tree = {top, split_part,
                                     coarsening_page("u-a-y", "Unit: y", KIND_SUBSYSTEM, {"y.py"}, 2, 0),
                                     coarsening_page("u-a-x", "Unit: x", KIND_DEEP_DIVE, {"x.py"}, 2, 0),
                                     coarsening_page("u-b", "Unit: b", KIND_SUBSYSTEM, {"b.py"}, 2, 0)};
  // The tree has five pages and the budget is 4, so something must give. Folding u-a with its two
  // parts already brings the unit to three pages, and the spare page is not used to bring u-a-x or
  // u-a-y back.
  const std::vector<Cluster> fitted = fit_unit(tree, 4, {});
  ASSERT_EQ(fitted.size(), 3u);
  EXPECT_EQ(fitted[0].children, (std::vector<std::string>{"u-a", "u-b"}));
  EXPECT_EQ(fitted[1].anchor, "u-a");
  EXPECT_EQ(fitted[1].kind, KIND_SUBSYSTEM);
  EXPECT_EQ(fitted[1].files, (std::vector<std::string>{"x.py", "y.py"}));
  // The 4 symbols of u-a already cover the 2 + 2 of its parts; adding the parts on top would give
  // 8.
  EXPECT_EQ(fitted[1].symbols, 4);
  EXPECT_TRUE(fitted[1].children.empty());
  // u-b had nothing under it and was not merged, so it comes through unchanged.
  EXPECT_EQ(fitted[2], tree[4]);
}

TEST(UnitCoarsening, SubtreeWalksChildrenDepthFirstAndSkipsUnknownAnchors) {
  Cluster top = coarsening_page("t", "T", KIND_GROUP, {}, 0, 0, {"t-b", "t-none", "t-a"});
  PagesByAnchor by_anchor;
  by_anchor.emplace("t-a", coarsening_page("t-a", "A", KIND_SUBSYSTEM, {"a.py"}, 1, 1));
  by_anchor.emplace("t-b", coarsening_page("t-b", "B", KIND_GROUP, {}, 1, 1, {"t-b-2", "t-b-1"}));
  by_anchor.emplace("t-b-1", coarsening_page("t-b-1", "B1", KIND_SUBSYSTEM, {"b1.py"}, 1, 1));
  // This child entry closes a loop from t-b-2 back to t-b. A walk that did not remember the
  // anchors it had visited would never end.
  by_anchor.emplace("t-b-2", coarsening_page("t-b-2", "B2", KIND_SUBSYSTEM, {"b2.py"}, 1, 1, {"t-b"}));
  std::vector<std::string> anchors;
  for (const Cluster& page : subtree(top, by_anchor)) anchors.push_back(page.anchor);
  // t-b-2 naming its own parent is not walked again.
  EXPECT_EQ(anchors, (std::vector<std::string>{"t", "t-b", "t-b-2", "t-b-1", "t-a"}));
  // t-b has no files of its own, so the folded page gets them all from the pages below, sorted by
  // path although t-b-2 is walked first. The loop must not make a file appear twice.
  const Cluster folded = collapse(by_anchor.at("t-b"), by_anchor);
  EXPECT_EQ(folded.files, (std::vector<std::string>{"b1.py", "b2.py"}));
  EXPECT_EQ(folded.kind, KIND_SUBSYSTEM);
  // A page without children folds to itself, so nothing changes, its kind included.
  EXPECT_EQ(collapse(by_anchor.at("t-a"), by_anchor), by_anchor.at("t-a"));
}

TEST(UnitCoarsening, MergedTitlesListAtMostThreeNames) {
  // The "Unit: " prefix is taken off and the rest is split at commas and "and", so titles that
  // were merged earlier are flattened into single names. Three names are listed in full; a fourth
  // turns the ending into "and more". An earlier "more" is a marker and not a name: d followed by
  // "a, b, c and more" gives "d, a, b and more". A title with another prefix is kept whole as one
  // name.
  const struct {
    std::vector<std::string> titles;
    std::string expected;
  } cases[] = {
      {{"Unit: alpha", "Unit: bravo"}, "Unit: alpha and bravo"},
      {{"Unit: alpha and bravo", "Unit: charlie"}, "Unit: alpha, bravo and charlie"},
      {{"Unit: a and b", "Unit: c, d"}, "Unit: a, b, c and more"},
      {{"Unit: a, b, c and more", "Unit: d"}, "Unit: a, b, c and more"},
      {{"Unit: d", "Unit: a, b, c and more"}, "Unit: d, a, b and more"},
      {{"Unit: alpha"}, "Unit: alpha"},
      {{"Other: x", "Unit: y"}, "Unit: Other: x and y"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(merged_title("Unit", c.titles), c.expected);
  }
}

TEST(UnitCoarsening, AffinityDividesTheLinksByTheRootOfTheCandidatesMass) {
  Graph graph;
  link_files(graph, "s.py", "big.py", 2.0);
  link_files(graph, "s.py", "small.py", 1.0);
  const Cluster small = coarsening_page("s", "S", KIND_SUBSYSTEM, {"s.py"}, 1, 0);
  // 2 / sqrt(100) = 0.2, while the candidate below scores 1 / sqrt(4) = 0.5: the lighter page wins
  // with half the link weight, which keeps heavy pages from drawing in everything.
  EXPECT_DOUBLE_EQ(affinity(small, coarsening_page("b", "B", KIND_SUBSYSTEM, {"big.py"}, 50, 50), graph), 0.2);
  EXPECT_DOUBLE_EQ(affinity(small, coarsening_page("m", "M", KIND_SUBSYSTEM, {"small.py"}, 2, 2), graph), 0.5);
  // A mass of zero divides as if it were 1, so the score stays finite.
  EXPECT_DOUBLE_EQ(affinity(small, coarsening_page("z", "Z", KIND_SUBSYSTEM, {"small.py"}, 0, 0), graph), 1.0);
  // A candidate without files has no links to count and scores zero.
  EXPECT_DOUBLE_EQ(affinity(small, coarsening_page("e", "E", KIND_SUBSYSTEM, {}, 0, 0), graph), 0.0);
}

TEST(UnitCoarsening, AMergedPageKeepsTheAnchorOfTheHeaviestPartItHolds) {
  // Three parts of 30 linked strongly to one another, one of 50 linked only to p3, one of 200.
  Graph graph;
  link_files(graph, "p1.py", "p2.py", 10.0);
  link_files(graph, "p2.py", "p3.py", 10.0);
  link_files(graph, "p1.py", "p3.py", 10.0);
  link_files(graph, "q.py", "p3.py", 1.0);
  const std::vector<Cluster> parts = {coarsening_page("r", "U: r", KIND_SUBSYSTEM, {"r.py"}, 100, 100),
                                      coarsening_page("q", "U: q", KIND_SUBSYSTEM, {"q.py"}, 10, 40),
                                      coarsening_page("p3", "U: p3", KIND_SUBSYSTEM, {"p3.py"}, 10, 20),
                                      coarsening_page("p1", "U: p1", KIND_DEEP_DIVE, {"p1.py"}, 10, 20),
                                      coarsening_page("p2", "U: p2", KIND_SUBSYSTEM, {"p2.py"}, 10, 20)};
  // The three parts of 30 come together first, because their links of 10 outweigh the link of 1 to
  // q. That group weighs 90, so q (50) is now the smallest and joins it, its only linked
  // neighbour, giving 140 and the two pages asked for.
  const std::vector<Cluster> merged = merge_smallest(parts, 2, "U", graph);
  ASSERT_EQ(merged.size(), 2u);
  // q joined a group of 90, yet its anchor wins: the parts are compared by their own masses, 50
  // against 30 each, and not by the mass of the group.
  EXPECT_EQ(merged[0].anchor, "q");
  EXPECT_EQ(merged[0].mass(), 140);
  EXPECT_EQ(merged[0].kind, KIND_SUBSYSTEM);
  EXPECT_EQ(merged[0].files, (std::vector<std::string>{"p1.py", "p2.py", "p3.py", "q.py"}));
  // Names follow the order in which the parts were given, not the order of the merges, and p2 is
  // the fourth name that becomes "more".
  EXPECT_EQ(merged[0].title, "U: q, p3, p1 and more");
  // r has no links and is never the smallest, so it must come out untouched.
  EXPECT_EQ(merged[1], parts[0]);
  // No merge needed: the parts in their given order.
  EXPECT_EQ(merge_smallest(parts, 5, "U", graph), parts);
  // Without links the smallest goes to the next smallest; equal masses break by anchor.
  const std::vector<Cluster> unlinked = merge_smallest(parts, 4, "U");
  // p1 and p2 weigh 30 each. The merged page takes the anchor p2, while its title still lists p1
  // first, as the parts were given.
  EXPECT_EQ(unlinked[0].anchor, "p2");
  EXPECT_EQ(unlinked[0].files, (std::vector<std::string>{"p1.py", "p2.py"}));
  EXPECT_EQ(unlinked[0].title, "U: p1 and p2");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
