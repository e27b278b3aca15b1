#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <map>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/code_page_planner.h"
#include "vantel_zorvane/wiki/plan/code_page_steps.h"

namespace vantel_zorvane::wiki {
namespace {

std::vector<std::string> allocation_anchors_of(const std::vector<Cluster>& pages) {
  std::vector<std::string> anchors;
  for (const Cluster& page : pages) anchors.push_back(page.anchor);
  return anchors;
}

Cluster allocation_leaf(const std::string& anchor, std::vector<std::string> files, std::int64_t symbols,
                        std::int64_t loc, std::optional<std::string> parent = std::nullopt) {
  const std::string root = anchor.substr(std::string("module-").size());
  return Cluster{anchor, root + " module", KIND_SUBSYSTEM, root, std::move(files), symbols, loc, std::move(parent)};
}

// A split unit: a group page over one part per (suffix, symbols, loc).
std::vector<Cluster> allocation_split_unit(const std::string& anchor,
                                           const std::vector<std::tuple<std::string, int, int>>& parts) {
  Cluster group{anchor, anchor.substr(7) + " module", KIND_GROUP, anchor.substr(7), {}, 0, 0};
  std::vector<Cluster> pages;
  for (const auto& [suffix, symbols, loc] : parts) {
    const std::string child = anchor + "-" + suffix;
    pages.push_back(allocation_leaf(child, {anchor.substr(7) + "/" + suffix + ".py"}, symbols, loc, anchor));
    pages.back().title = group.title + ": " + suffix;
    pages.back().unit = group.unit;
    group.children.push_back(child);
    group.symbols += symbols;
    group.loc += loc;
  }
  pages.insert(pages.begin(), group);
  return pages;
}

TEST(PageAllocation, OneSplitUnitOfFivePagesAtBudgetsOneToFive) {
  const std::vector<Cluster> unit =
      allocation_split_unit("module-x", {{"a", 10, 100}, {"b", 20, 200}, {"c", 30, 300}, {"d", 40, 400}});
  const std::vector<std::string> all_files = {"x/a.py", "x/b.py", "x/c.py", "x/d.py"};
  struct Case {
    long long budget;
    std::vector<std::string> anchors;
    std::vector<std::string> unsplit;
  };
  const std::vector<Case> cases = {
      {1, {"module-x"}, {"module-x"}},
      {2, {"module-x"}, {"module-x"}},  // the step of 2 does not fit the one page left
      {3, {"module-x", "module-x-c", "module-x-d"}, {}},
      {4, {"module-x", "module-x-b", "module-x-c", "module-x-d"}, {}},
      {5, {"module-x", "module-x-a", "module-x-b", "module-x-c", "module-x-d"}, {}},
  };
  for (const Case& c : cases) {
    const UnitPlan plan = allocate(unit, c.budget);
    EXPECT_EQ(allocation_anchors_of(plan.pages), c.anchors) << c.budget;
    EXPECT_EQ(plan.unsplit, c.unsplit) << c.budget;
    EXPECT_TRUE(plan.catch_all.empty()) << c.budget;
    EXPECT_EQ(plan.catch_all_share, 0.0) << c.budget;
    std::vector<std::string> files;
    for (const Cluster& page : plan.pages) files.insert(files.end(), page.files.begin(), page.files.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, all_files) << c.budget;
    if (plan.pages.size() > 1) {
      EXPECT_EQ(plan.pages[0].children,
                std::vector<std::string>(c.anchors.begin() + 1, c.anchors.end()))
          << c.budget;
    }
  }
  const UnitPlan single = allocate(unit, 1);
  EXPECT_EQ(single.pages[0].kind, KIND_SUBSYSTEM);
  EXPECT_TRUE(single.pages[0].children.empty());
  EXPECT_EQ(single.pages[0].files, all_files);
  EXPECT_EQ(allocate(unit, 5).pages, unit);
  EXPECT_EQ(allocate(unit, 9), (UnitPlan{unit, {}, 0.0, {}}));
}

TEST(PageAllocation, TheUnitsOfTheHighestClaimsGetThePages) {
  std::vector<Cluster> units;
  const std::vector<std::pair<std::string, int>> masses = {{"a", 50}, {"b", 400}, {"c", 100}, {"d", 300}, {"e", 150}};
  for (const auto& [name, loc] : masses) units.push_back(allocation_leaf("module-" + name, {name + "/m.py"}, 0, loc));
  const UnitPlan three = allocate(units, 3);
  EXPECT_EQ(allocation_anchors_of(three.pages), (std::vector<std::string>{"module-b", "module-d"}));
  EXPECT_EQ(three.catch_all, (std::vector<std::string>{"a/m.py", "c/m.py", "e/m.py"}));
  EXPECT_DOUBLE_EQ(three.catch_all_share, 300.0 / 1000.0);
  EXPECT_TRUE(three.catch_all_too_big());

  const UnitPlan one = allocate({units[0], units[1]}, 1);
  EXPECT_TRUE(one.pages.empty());
  EXPECT_EQ(one.catch_all, (std::vector<std::string>{"a/m.py", "b/m.py"}));
  EXPECT_EQ(one.catch_all_share, 1.0);
  EXPECT_EQ(allocate(units, 0).catch_all.size(), 5u);
  EXPECT_EQ(allocate(units, -3).catch_all_share, 1.0);
  EXPECT_EQ(allocate({}, 0), (UnitPlan{}));
  EXPECT_EQ(allocate({}, -1), (UnitPlan{}));

  // Importance weighs the claim: a of mass 50, the most important, claims 100 as c of mass
  // 100 does; the tie ranks a first, so a takes the one page a budget of 2 places.
  std::vector<Cluster> weighed = {units[0], units[2], allocation_leaf("module-z", {"z/m.py"}, 0, 10)};
  weighed[0].importance = 1.0;
  weighed[2].importance = 0.5;
  EXPECT_EQ(allocation_anchors_of(allocate(weighed, 2).pages), std::vector<std::string>{"module-a"});
  weighed[0].importance = 0.0;
  EXPECT_EQ(allocation_anchors_of(allocate(weighed, 2).pages), std::vector<std::string>{"module-c"});
}

TEST(PageAllocation, LeftoverPagesGoFirstToSplitsStillLacking) {
  // big: claim 1000 over five pages; small: claim 100 over three pages.
  std::vector<Cluster> pages =
      allocation_split_unit("module-big", {{"a", 0, 250}, {"b", 0, 250}, {"c", 0, 250}, {"d", 0, 250}});
  const std::vector<Cluster> small = allocation_split_unit("module-small", {{"a", 0, 50}, {"b", 0, 50}});
  pages.insert(pages.end(), small.begin(), small.end());
  struct Case {
    long long budget;
    std::map<std::string, std::size_t> pages_of;
    std::vector<std::string> unsplit;
  };
  const std::vector<Case> cases = {
      {2, {{"big", 1}, {"small", 1}}, {"module-big", "module-small"}},
      {4, {{"big", 3}, {"small", 1}}, {"module-small"}},
      {5, {{"big", 4}, {"small", 1}}, {"module-small"}},  // small's step of 2 does not fit
      {6, {{"big", 3}, {"small", 3}}, {}},                // small, still at one page, beats big
      {7, {{"big", 4}, {"small", 3}}, {}},
  };
  for (const Case& c : cases) {
    const UnitPlan plan = allocate(pages, c.budget);
    std::map<std::string, std::size_t> pages_of;
    for (const Cluster& page : plan.pages) ++pages_of[page.unit];
    EXPECT_EQ(pages_of, c.pages_of) << c.budget;
    EXPECT_EQ(plan.unsplit, c.unsplit) << c.budget;
  }
}

TEST(PageAllocation, EqualClaimsBreakByAnchor) {
  // Ranked by anchor ascending: module-a before module-a-b before module-b.
  const std::vector<Cluster> three = {allocation_leaf("module-b", {"b/m.py"}, 0, 10),
                                      allocation_leaf("module-a-b", {"a-b/m.py"}, 0, 10),
                                      allocation_leaf("module-a", {"a/m.py"}, 0, 10)};
  EXPECT_EQ(allocation_anchors_of(allocate(three, 2).pages), std::vector<std::string>{"module-a"});
  EXPECT_EQ(allocation_anchors_of(allocate(three, 0).pages), std::vector<std::string>{});
  // In the hand-out the longer of two anchors one prefixes wins: module-a-b takes the split.
  std::vector<Cluster> pages = allocation_split_unit("module-a", {{"x", 0, 100}, {"y", 0, 100}, {"z", 0, 100}});
  const std::vector<Cluster> other = allocation_split_unit("module-a-b", {{"x", 0, 100}, {"y", 0, 100}, {"z", 0, 100}});
  pages.insert(pages.end(), other.begin(), other.end());
  const UnitPlan plan = allocate(pages, 4);
  EXPECT_EQ(allocation_anchors_of(plan.pages),
            (std::vector<std::string>{"module-a", "module-a-b", "module-a-b-y", "module-a-b-z"}));
  EXPECT_EQ(plan.unsplit, std::vector<std::string>{"module-a"});
}

TEST(PageAllocation, LeftOutUnitsWithoutFilesKeepNoPageBack) {
  // s: a group page over one part (a tree of two pages); u1, u2 and u3 hold no files.
  std::vector<Cluster> pages = allocation_split_unit("module-s", {{"a", 0, 100}});
  for (const std::string name : {"u1", "u2", "u3"}) {
    pages.push_back(Cluster{"module-" + name, name + " module", KIND_SUBSYSTEM, name, {}, 0, 0});
  }
  const std::vector<Cluster> before = pages;
  // Four units, a budget of 3: s and u1 placed; nothing left holds files, so the page kept back
  // for the catch-all goes to s, whose step is 1.
  const UnitPlan plan = allocate(pages, 3);
  EXPECT_EQ(allocation_anchors_of(plan.pages), (std::vector<std::string>{"module-s", "module-s-a", "module-u1"}));
  EXPECT_TRUE(plan.catch_all.empty());
  EXPECT_EQ(plan.catch_all_share, 0.0);
  EXPECT_EQ(plan.unsplit, std::vector<std::string>{"module-s"});
  // With files on a left-out unit the page stays back and s keeps one page.
  pages[2].files = {"u1/m.py"};
  pages[2].loc = 10;
  pages[4].files = {"u3/m.py"};
  pages[4].loc = 5;
  const UnitPlan held = allocate(pages, 3);
  EXPECT_EQ(allocation_anchors_of(held.pages), (std::vector<std::string>{"module-s", "module-u1"}));
  EXPECT_EQ(held.catch_all, std::vector<std::string>{"u3/m.py"});
  EXPECT_DOUBLE_EQ(held.catch_all_share, 5.0 / 115.0);
  // The pages given are never changed, so calls are independent.
  pages[2] = before[2];
  pages[4] = before[4];
  EXPECT_EQ(pages, before);
  EXPECT_EQ(allocate(pages, 3), plan);
}

TEST(ImportanceScores, ZScoresOfTheWorkedCases) {
  struct Case {
    std::vector<double> values;
    std::vector<double> scores;  // rounded to 6 places
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {-1.224745, 0.0, 1.224745}},
      {{0, 0, 4, 0}, {-0.57735, -0.57735, 1.732051, -0.57735}},
      {{7}, {0.0}},
      {{2, 2, 2}, {0.0, 0.0, 0.0}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<double> scores = zscores(c.values);
    for (double& score : scores) score = round_to_6_places(score);
    EXPECT_EQ(scores, c.scores);
  }
  const std::vector<double> spread = zscores({1, 2, 3});
  EXPECT_DOUBLE_EQ(spread[2], 1.0 / 0.816496580927726);
}

TEST(ImportanceScores, RoundsToSixPlacesHalfToEvenOnTheExactValue) {
  const std::vector<std::pair<double, double>> cases = {
      {0.1234565, 0.123456}, {2.5e-06, 3e-06}, {1.5e-06, 2e-06},  {5e-07, 0.0},
      {-4e-07, 0.0},         {1.0000005, 1.000001}, {1.25e-05, 1.3e-05}, {-1.2247448713915890, -1.224745},
  };
  for (const auto& [value, rounded] : cases) EXPECT_EQ(round_to_6_places(value), rounded) << value;
}

TEST(ImportanceScores, LeavesByZScoreAndParentsAsTheirBestChild) {
  // top > mid > (l1, l2), top > l3; parents listed first, so the deepest must be scored first.
  std::vector<Cluster> pages = {
      Cluster{"module-top", "top", KIND_GROUP, "top", {}, 0, 0, std::nullopt, {"module-top-mid", "module-top-l3"}},
      Cluster{"module-top-mid", "mid", KIND_GROUP, "top", {}, 0, 0, "module-top", {"module-top-l1", "module-top-l2"}},
      allocation_leaf("module-top-l1", {"top/l1.py"}, 1, 1, "module-top-mid"),
      allocation_leaf("module-top-l2", {"top/l2.py"}, 1, 1, "module-top-mid"),
      allocation_leaf("module-top-l3", {"top/l3.py", "top/l3b.py"}, 1, 1, "module-top"),
  };
  score_importance(pages, {{"churn", {{"top/l1.py", 1.0}, {"top/l2.py", 5.0}, {"top/l3.py", 1.0}, {"top/l3b.py", 2.0}}},
                           {"flat", {{"top/l1.py", 3.0}, {"top/l2.py", 3.0}, {"top/l3.py", 3.0}}},
                           {"elsewhere", {{"other.py", 8.0}}}});
  EXPECT_EQ(pages[2].importance, -1.224745);
  EXPECT_EQ(pages[3].importance, 1.224745);
  EXPECT_EQ(pages[4].importance, 0.0);
  EXPECT_EQ(pages[1].importance, 1.224745);
  EXPECT_EQ(pages[0].importance, 1.224745);
  EXPECT_EQ(page_depth(pages[2], {{"module-top", &pages[0]}, {"module-top-mid", &pages[1]}}), 2);

  std::vector<Cluster> unscored = pages;
  for (Cluster& page : unscored) page.importance = 0.5;
  score_importance(unscored, {});
  for (const Cluster& page : unscored) EXPECT_EQ(page.importance, 0.0) << page.anchor;
}

TEST(ImportanceScores, TiersAreThirdsOfTheRanking) {
  std::vector<Cluster> pages;
  for (const std::string name : {"g", "f", "e", "d", "c", "b", "a"}) pages.push_back(allocation_leaf("module-" + name, {}, 0, 0));
  pages[0].importance = 3.0;  // g first; the rest tie and rank by anchor
  const std::map<std::string, std::string> tiers = importance_tiers(pages);
  const std::map<std::string, std::string> expected = {
      {"module-g", "high"},   {"module-a", "high"}, {"module-b", "high"}, {"module-c", "medium"},
      {"module-d", "medium"}, {"module-e", "low"},  {"module-f", "low"}};
  EXPECT_EQ(tiers, expected);
  const std::vector<std::pair<std::size_t, std::array<int, 3>>> counts = {
      {1, {1, 0, 0}}, {2, {1, 1, 0}}, {4, {2, 1, 1}}, {5, {2, 2, 1}}, {8, {3, 3, 2}}};
  for (const auto& [n, split] : counts) {
    std::vector<Cluster> some;
    for (std::size_t i = 0; i < n; ++i) some.push_back(allocation_leaf("module-p" + std::to_string(i), {}, 0, 0));
    std::array<int, 3> got{0, 0, 0};
    for (const auto& [anchor, tier] : importance_tiers(some)) ++got[tier == "high" ? 0 : tier == "medium" ? 1 : 2];
    EXPECT_EQ(got, split) << n;
  }
  EXPECT_TRUE(importance_tiers({}).empty());
}

TEST(ImportanceScores, ATierIsTheUnitsWeightInTheCodeGraph) {
  // A test helper of many callerless functions that change often, a parser everything
  // depends on, and a unit between them; the group page over the parser's two parts shows
  // its best part's tier.
  std::vector<Cluster> pages = {
      allocation_leaf("module-helpers", {"helpers/fixtures.py", "helpers/fakes.py"}, 40, 400),
      allocation_leaf("module-config", {"config/load.py"}, 5, 50),
      allocation_leaf("module-parse-lexer", {"parse/lexer.py"}, 10, 200, "module-parse"),
      allocation_leaf("module-parse-tree", {"parse/tree.py"}, 10, 200, "module-parse"),
      Cluster{"module-parse", "parse module", KIND_GROUP, "parse", {}, 20, 400},
  };
  pages.back().children = {"module-parse-lexer", "module-parse-tree"};
  const Signals signals = {
      {"entry_points", {{"helpers/fixtures.py", 30.0}, {"helpers/fakes.py", 12.0}, {"parse/lexer.py", 1.0}}},
      {"churn", {{"helpers/fixtures.py", 20.0}, {"config/load.py", 2.0}}},
      {"pagerank", {{"helpers/fixtures.py", 0.01}, {"helpers/fakes.py", 0.01}, {"config/load.py", 0.2},
                    {"parse/lexer.py", 0.3}, {"parse/tree.py", 0.4}}},
  };
  score_importance(pages, signals);
  // The mix of signals ranks the helper first.
  EXPECT_EQ(importance_tiers(pages).at("module-helpers"), "high");
  const std::map<std::string, std::string> expected = {{"module-parse-tree", "high"},
                                                       {"module-parse", "high"},
                                                       {"module-parse-lexer", "medium"},
                                                       {"module-config", "medium"},
                                                       {"module-helpers", "low"}};
  EXPECT_EQ(graph_weight_tiers(pages, signals.at("pagerank")), expected);
}

TEST(PageBudget, ImportanceWeightsRunFromOneToTwo) {
  const auto scored = [](const std::vector<double>& scores) {
    std::vector<Cluster> tops;
    for (std::size_t i = 0; i < scores.size(); ++i) {
      tops.push_back(allocation_leaf("module-t" + std::to_string(i), {}, 0, 0));
      tops.back().importance = scores[i];
    }
    return importance_weights(tops);
  };
  EXPECT_TRUE(scored({}).empty());
  EXPECT_EQ(scored({0.3}), (std::map<std::string, double>{{"module-t0", 1.0}}));
  EXPECT_EQ(scored({-1.5, 0.0, 1.5}),
            (std::map<std::string, double>{{"module-t0", 1.0}, {"module-t1", 1.5}, {"module-t2", 2.0}}));
  EXPECT_EQ(scored({0.7, 0.7, 0.7}),
            (std::map<std::string, double>{{"module-t0", 1.0}, {"module-t1", 1.0}, {"module-t2", 1.0}}));
}

// Five single-file units: a, b and c of mass 1000, d and e of 50.
std::vector<FileFacts> allocation_growth_files() {
  return {{"a/alpha.py", 10, 990}, {"b/bravo.py", 10, 990}, {"c/charlie.py", 10, 990},
          {"d/delta.py", 5, 45},   {"e/echo.py", 5, 45}};
}

TEST(PageBudget, TheBudgetGrowsWhileThePlanWantsPages) {
  const std::vector<FileFacts> files = allocation_growth_files();
  const std::vector<UnitRef> units = {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}, {"e", "e"}};
  const std::vector<Cluster> pages = cluster_files(files, units, {}, {});
  ASSERT_EQ(pages.size(), 5u);
  // Budgets 2 and 3 leave a catch-all too big; 4 leaves d and e, 100 of 3100.
  EXPECT_TRUE(allocate(pages, 2).wants_pages());
  EXPECT_TRUE(allocate(pages, 3).wants_pages());
  const UnitPlan at_four = allocate(pages, 4);
  EXPECT_FALSE(at_four.wants_pages());
  EXPECT_EQ(at_four.catch_all, (std::vector<std::string>{"d/delta.py", "e/echo.py"}));
  EXPECT_DOUBLE_EQ(at_four.catch_all_share, 100.0 / 3100.0);

  struct Case {
    long long budget;
    std::optional<long long> ceiling;
    long long planned_at;
  };
  const std::vector<Case> cases = {
      {2, 7, 4},             // three allocations: 2, 3 and 4, which wants no pages
      {2, std::nullopt, 2},  // no ceiling: one allocation
      {2, 0, 2},
      {2, 2, 2},
      {2, 1, 2},
      {2, 3, 3},  // every plan up to the ceiling wants pages: the plan at the ceiling
      {4, 9, 4},
      {5, 9, 5},  // all pages fit: no growth
  };
  for (const Case& c : cases) {
    const UnitPlan plan = plan_units(files, units, {}, {}, {}, c.budget, c.ceiling);
    EXPECT_EQ(plan, allocate(pages, c.planned_at)) << c.budget << " up to " << c.ceiling.value_or(-1);
  }
  EXPECT_TRUE(plan_units(files, units, {}, {}, {}, 2, 3).wants_pages());
}

TEST(PageBudget, AnUnsplitUnitGrowsTheBudgetAsWell) {
  // core: 240 symbols in three directories, split by the split rule; cli: one small file.
  std::vector<FileFacts> files;
  for (int i = 0; i < 30; ++i) {
    files.push_back({"core/p" + std::to_string(i / 10) + "/m" + std::to_string(i) + ".py", 8, 40});
  }
  files.push_back({"cli/main.py", 2, 10});
  const std::vector<UnitRef> units = {{"core", "core"}, {"cli", "cli"}};
  const std::vector<Cluster> pages = cluster_files(files, units, {}, {});
  ASSERT_GT(pages.size(), 4u);
  const UnitPlan first = allocate(pages, 2);
  EXPECT_FALSE(first.catch_all_too_big());
  EXPECT_EQ(first.unsplit, std::vector<std::string>{"module-core"});
  // Budget 3 leaves core one page still (its step of 2 does not fit); 4 splits it.
  EXPECT_TRUE(allocate(pages, 3).wants_pages());
  const UnitPlan grown = plan_units(files, units, {}, {}, {}, 2, 10);
  EXPECT_EQ(grown, allocate(pages, 4));
  EXPECT_TRUE(grown.unsplit.empty());
  EXPECT_EQ(grown.pages.size(), 4u);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
