/*
 * Checks with GoogleTest how a repository's files are grouped into wiki pages, first step by step
 * and then end to end. Early tests call single steps on tiny literals: the weighted file graph,
 * unit names, assignment of files to units, folding of small units, page ids and repair of parts.
 * Later ones run cluster_files and plan_units over larger corpora and compare whole pages. Two
 * properties recur: a file lies in exactly one place, and the order of files, units and edges
 * changes nothing. Inputs are literals or come from seeded generators, so the tests share no
 * mutable state.
 */
#include "vantel_zorvane/wiki/plan/code_page_planner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/code_page_steps.h"

namespace vantel_zorvane::wiki {
namespace {

// A path listed twice keeps its last facts, because insert_or_assign overwrites. cluster_files is
// expected to treat duplicates the same way.
FactsByPath planner_facts_of(const std::vector<FileFacts>& files) {
  FactsByPath facts;
  for (const FileFacts& file : files) facts.insert_or_assign(file.path, file);
  return facts;
}

// Page order is kept, so comparing the result checks how the pages are sorted as well as their
// ids.
std::vector<std::string> planner_anchors_of(const std::vector<Cluster>& pages) {
  std::vector<std::string> anchors;
  for (const Cluster& page : pages) anchors.push_back(page.anchor);
  return anchors;
}

// Every path on exactly one page: the invariant cluster_files checks, counted here again.
void expect_each_file_once(const std::vector<Cluster>& pages, const std::vector<FileFacts>& files) {
  std::map<std::string, int> seen;
  for (const Cluster& page : pages) {
    for (const std::string& path : page.files) ++seen[path];
  }
  // operator[] adds a missing path with a count of 0, so a file on no page fails here with 0 and a
  // file on two pages with 2.
  for (const FileFacts& file : files) EXPECT_EQ(seen[file.path], 1) << file.path;
  // By now seen holds every input path, so a larger size can only mean that a page holds a path
  // that is not among the files. A path given twice in the input counts once.
  EXPECT_EQ(seen.size(), planner_facts_of(files).size());
}

// The graph is undirected: the weights of both directions are summed, damped as ln(1 + total) and
// stored under both ends. a and b total 3 + 2 = 5, which gives ln 6 = 1.79; b and c total 1 + 1 =
// 2, which gives ln 3 = 1.10.
TEST(FileGraph, SumsPairsBothWaysAndDropsWhatLiesOutside) {
  const std::set<std::string> nodes{"a", "b", "c", "d"};
  const Graph graph = file_graph({{"a", "b", 3},
                                  {"b", "a", 2},
                                  {"a", "a", 9},   // a loop
                                  {"a", "x", 5},   // an end outside the nodes
                                  {"c", "d", 0},   // a total of 0
                                  {"d", "c", -4},  // a negative weight counts 0
                                  {"b", "c", 1},
                                  {"c", "b", 1}},
                                 nodes);
  EXPECT_DOUBLE_EQ(graph.at("a").at("b"), 1.791759469228055);
  EXPECT_DOUBLE_EQ(graph.at("b").at("a"), 1.791759469228055);
  EXPECT_DOUBLE_EQ(graph.at("b").at("c"), 1.0986122886681096);
  EXPECT_DOUBLE_EQ(graph.at("c").at("b"), 1.0986122886681096);
  // The pair c and d totals 0 and leaves no edge, and a node without edges has no entry at all.
  // Callers must ask contains or find first, since at throws for such a node.
  EXPECT_FALSE(graph.contains("d"));
  EXPECT_FALSE(graph.at("a").contains("a"));
  EXPECT_EQ(graph.size(), 3u);
  EXPECT_TRUE(file_graph({{"a", "b", -1}, {"a", "a", 4}}, nodes).empty());
}

// The scope goes only when the name starts with @ and something follows the slash. "@scope/" would
// leave an empty name, so it stays whole, and the @ inside "a@b/c" does not count. Two roots may
// share a name, as p and q do, but a root listed twice keeps its last name.
TEST(UnitClustering, NamesDropOnlyALeadingScope) {
  const NamesByRoot names = unit_names({{"p", "@scope/ports"},
                                        {"q", "@other/ports"},
                                        {"r", "@scope/"},
                                        {"s", "shop.store"},
                                        {"t", "a@b/c"},
                                        {"u", "first"},
                                        {"u", "second"}});
  const NamesByRoot expected{{"p", "ports"},      {"q", "ports"}, {"r", "@scope/"},
                             {"s", "shop.store"}, {"t", "a@b/c"}, {"u", "second"}};
  EXPECT_EQ(names, expected);
}

// Without units a file goes to its own directory, "" being the top. A root matches whole path
// segments: pkg2/a.py starts with the letters pkg but does not lie under pkg. A unit at "" lies
// above every path, so tools/build.py goes there and not to a directory tools.
TEST(UnitClustering, AssignsEachFileToTheDeepestUnitElseItsDirectory) {
  struct Case {
    NamesByRoot names;
    std::vector<std::string> paths;
    MembersByRoot expected;
  };
  const std::vector<Case> cases = {
      {{}, {"a.py", "lib/b.py", "lib/c.py"}, {{"", {"a.py"}}, {"lib", {"lib/b.py", "lib/c.py"}}}},
      {{{"pkg", "pkg"}}, {"pkg/a.py", "pkg2/a.py"}, {{"pkg", {"pkg/a.py"}}, {"pkg2", {"pkg2/a.py"}}}},
      {{{"packages/ports", "ports"}, {"", "repo"}},
       {"packages/ports/src/index.ts", "tools/build.py"},
       {{"packages/ports", {"packages/ports/src/index.ts"}}, {"", {"tools/build.py"}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(assign_units(c.paths, c.names), c.expected);
}

// A small unit folds only when its links lead to exactly one other unit. That unit need not be
// big: in the chain, c with a's file still has only two files, so both end in d. Size is judged
// for the unit that moves, which is why t stays put although its sole link is to the smaller unit.
TEST(SmallUnitMerge, FoldsSmallUnitsIntoTheirSoleLinkedUnit) {
  struct Case {
    const char* what;
    MembersByRoot members;
    std::vector<FileEdge> edges;
    MembersByRoot expected;
  };
  const std::vector<Case> cases = {
      {"a small unit linked to one big unit folds into it",
       {{"big", {"big/1", "big/2", "big/3"}}, {"s", {"s/1"}}},
       {{"s/1", "big/1", 1}},
       {{"big", {"big/1", "big/2", "big/3", "s/1"}}}},
      {"a small unit linked to two big units stays",
       {{"b1", {"b1/1", "b1/2", "b1/3"}}, {"b2", {"b2/1", "b2/2", "b2/3"}}, {"s", {"s/1"}}},
       {{"s/1", "b1/1", 1}, {"s/1", "b2/1", 1}},
       {{"b1", {"b1/1", "b1/2", "b1/3"}}, {"b2", {"b2/1", "b2/2", "b2/3"}}, {"s", {"s/1"}}}},
      {"a chain a to c to d ends in d",
       {{"a", {"a/1"}}, {"c", {"c/1"}}, {"d", {"d/1", "d/2", "d/3"}}},
       {{"a/1", "c/1", 1}, {"c/1", "d/1", 1}},
       {{"d", {"a/1", "c/1", "d/1", "d/2", "d/3"}}}},
      {"two small units linked only to each other end in the later",
       {{"a", {"a/1"}}, {"b", {"b/1"}}},
       {{"a/1", "b/1", 1}},
       {{"b", {"a/1", "b/1"}}}},
      {"three files are never small: the one-file unit folds into the three-file one, not the other way",
       {{"one", {"one/1"}}, {"t", {"t/1", "t/2", "t/3"}}},
       {{"t/1", "one/1", 1}},
       {{"t", {"one/1", "t/1", "t/2", "t/3"}}}},
      {"an unlinked small unit stays", {{"a", {"a/1"}}, {"b", {"b/1"}}}, {}, {{"a", {"a/1"}}, {"b", {"b/1"}}}},
  };
  for (const Case& c : cases) {
    std::vector<FileFacts> files;
    std::set<std::string> nodes;
    for (const auto& [root, paths] : c.members) {
      for (const std::string& path : paths) {
        // Five symbols a file keep a three-file unit at 15, far below the limit of 40, so the file
        // count alone decides here which units are small.
        files.push_back({path, 5, 10});
        nodes.insert(path);
      }
    }
    EXPECT_EQ(merge_small(c.members, file_graph(c.edges, nodes), planner_facts_of(files)), c.expected) << c.what;
  }
}

// The two files of s total (symbols - 1) + 1. At 39 the unit is small and folds into big; at 40 it
// stays, so the limit itself is already outside. The file count is 2 in both runs and cannot be
// what makes the difference.
TEST(SmallUnitMerge, FortySymbolsIsNotSmall) {
  const MembersByRoot members{{"big", {"big/1", "big/2", "big/3"}}, {"s", {"s/1", "s/2"}}};
  const Graph graph = file_graph({{"s/1", "big/1", 2}}, {"big/1", "big/2", "big/3", "s/1", "s/2"});
  for (const auto& [symbols, folds] : std::vector<std::pair<int, bool>>{{39, true}, {40, false}}) {
    const FactsByPath facts = planner_facts_of(
        {{"big/1", 1, 1}, {"big/2", 1, 1}, {"big/3", 1, 1}, {"s/1", symbols - 1, 1}, {"s/2", 1, 1}});
    EXPECT_EQ(merge_small(members, graph, facts).contains("s"), !folds) << symbols;
  }
}

TEST(UnitPages, AnchorsTitlesAndUniqueIds) {
  // One leading src segment is dropped before the slashes become hyphens. So src alone counts as
  // the root, src/src/app keeps its second src, and src/app and app ask for the same id, which
  // unique_anchor then has to settle.
  const std::vector<std::pair<std::string, std::string>> anchors = {
      {"", "module-repo-root"},     {"src", "module-repo-root"},         {"src/app", "module-app"},
      {"app", "module-app"},        {"src/src/app", "module-src-app"},   {"packages/ports", "module-packages-ports"},
      {"additional", "module-additional"},
  };
  for (const auto& [root, anchor] : anchors) EXPECT_EQ(unit_anchor(root), anchor) << root;

  // A title uses the unit's name where the map has one, else the last path segment. Both "" and
  // src get the fixed root title, in line with their shared anchor.
  const NamesByRoot names{{"packages/ports", "ports"}};
  EXPECT_EQ(unit_title("packages/ports", names), "ports module");
  EXPECT_EQ(unit_title("src/util", names), "util module");
  EXPECT_EQ(unit_title("src", names), "repository root module");
  EXPECT_EQ(unit_title("", names), "repository root module");

  // The set carries over from row to row, so the order of the rows matters. module-additional gets
  // -2 although nothing has taken it, because the plain id is reserved. module-x-2 was handed out
  // by the second row, so asking for it as a base adds a suffix of its own.
  std::set<std::string> used;
  const std::vector<std::pair<std::string, std::string>> handed = {
      {"module-x", "module-x"},
      {"module-x", "module-x-2"},
      {"module-x", "module-x-3"},
      {"module-additional", "module-additional-2"},
      {"module-x-2", "module-x-2-2"},
  };
  for (const auto& [base, id] : handed) EXPECT_EQ(unique_anchor(base, used), id) << base;
  // Only ids that were handed out are recorded; the reserved module-additional does not enter the
  // set.
  EXPECT_EQ(used, (std::set<std::string>{"module-x", "module-x-2", "module-x-3", "module-additional-2",
                                         "module-x-2-2"}));
}

// Pages come in the order of their unit roots: "", additional, app, src, src/app. The earlier root
// takes the plain id, which leaves -2 for src and src/app. No unit lies above src/y.py, so its
// directory src stands in for one. There are no edges, so none of these one-file units folds.
TEST(UnitPages, ClusterFilesNeverHandsOutTheCatchAllId) {
  const std::vector<FileFacts> files = {
      {"additional/a.py", 5, 50}, {"app/a.py", 5, 50}, {"src/app/b.py", 5, 50}, {"x.py", 5, 50}, {"src/y.py", 5, 50}};
  const std::vector<Cluster> pages =
      cluster_files(files, {{"additional", "additional"}, {"app", "app"}, {"src/app", "app2"}}, {}, {});
  EXPECT_EQ(planner_anchors_of(pages), (std::vector<std::string>{"module-repo-root", "module-additional-2",
                                                                  "module-app", "module-repo-root-2",
                                                                  "module-app-2"}));
  EXPECT_EQ(pages[0].title, "repository root module");
  EXPECT_EQ(pages[1].title, "additional module");
}

// The parts are a proposal that whole_parts brings in line with the unit's paths; each result
// lists its files sorted. Links are compared by damped weight: u/b0 reaches part a with ln 3 =
// 1.10 and part b with ln 2 + ln 2 = 1.39, so b wins although the raw weights are 2 on either
// side.
TEST(UnitPages, WholePartsPutsEveryFileOnExactlyOnePart) {
  struct Case {
    const char* what;
    std::vector<UnitPart> parts;
    std::vector<std::string> paths;
    std::vector<FileEdge> edges;
    std::vector<UnitPart> expected;
  };
  const std::vector<Case> cases = {
      {"parts that hold each file once stay",
       {{"a", KIND_SUBSYSTEM, {"u/a1", "u/a2"}}, {"b", KIND_SUBSYSTEM, {"u/b1"}}},
       {"u/a1", "u/a2", "u/b1"},
       {},
       {{"a", KIND_SUBSYSTEM, {"u/a1", "u/a2"}}, {"b", KIND_SUBSYSTEM, {"u/b1"}}}},
      {"a file placed twice stays on its first part; a part left empty goes",
       {{"a", KIND_SUBSYSTEM, {"u/a1", "u/b1"}}, {"b", KIND_SUBSYSTEM, {"u/b1"}}, {"c", KIND_SUBSYSTEM, {"u/c1"}}},
       {"u/a1", "u/b1", "u/c1"},
       {},
       {{"a", KIND_SUBSYSTEM, {"u/a1", "u/b1"}}, {"c", KIND_SUBSYSTEM, {"u/c1"}}}},
      {"a lost file joins the part it links to most",
       {{"a", KIND_SUBSYSTEM, {"u/a1"}}, {"b", KIND_SUBSYSTEM, {"u/b1", "u/b2"}}},
       {"u/a1", "u/b1", "u/b2", "u/b0"},
       {{"u/b0", "u/a1", 2}, {"u/b0", "u/b1", 1}, {"u/b0", "u/b2", 1}},
       {{"a", KIND_SUBSYSTEM, {"u/a1"}}, {"b", KIND_SUBSYSTEM, {"u/b0", "u/b1", "u/b2"}}}},
      {"an unlinked lost file joins the first subsystem part, not a deep dive",
       {{"god", KIND_DEEP_DIVE, {"u/god"}}, {"b", KIND_SUBSYSTEM, {"u/b1"}}},
       {"u/god", "u/b1", "u/lost"},
       {},
       {{"god", KIND_DEEP_DIVE, {"u/god"}}, {"b", KIND_SUBSYSTEM, {"u/b1", "u/lost"}}}},
      {"a file of another unit is dropped",
       {{"a", KIND_SUBSYSTEM, {"u/a1", "v/x"}}, {"b", KIND_SUBSYSTEM, {"u/b1"}}},
       {"u/a1", "u/b1"},
       {},
       {{"a", KIND_SUBSYSTEM, {"u/a1"}}, {"b", KIND_SUBSYSTEM, {"u/b1"}}}},
      {"no parts: one part of every file", {}, {"u/b", "u/a"}, {}, {{"", KIND_SUBSYSTEM, {"u/a", "u/b"}}}},
  };
  for (const Case& c : cases) {
    std::set<std::string> nodes(c.paths.begin(), c.paths.end());
    EXPECT_EQ(whole_parts(c.parts, c.paths, file_graph(c.edges, nodes)), c.expected) << c.what;
  }
}

// Each failing call breaks a different rule. one alone leaves b without a page, one with both
// places a twice, and one with stranger places a and b once each but adds c, which has no facts.
TEST(UnitPages, CheckEveryFilePlacedNamesTheFault) {
  const FactsByPath facts = planner_facts_of({{"a", 1, 1}, {"b", 1, 1}});
  const Cluster one{"module-one", "one module", KIND_SUBSYSTEM, "", {"a"}, 1, 1};
  const Cluster both{"module-both", "both module", KIND_SUBSYSTEM, "", {"a", "b"}, 2, 2};
  const Cluster stranger{"module-x", "x module", KIND_SUBSYSTEM, "", {"b", "c"}, 2, 2};
  EXPECT_NO_THROW(check_every_file_placed({both}, facts));
  EXPECT_THROW(check_every_file_placed({one}, facts), std::logic_error);
  EXPECT_THROW(check_every_file_placed({one, both}, facts), std::logic_error);
  EXPECT_THROW(check_every_file_placed({one, stranger}, facts), std::logic_error);
}

// A unit of 40 files of 6 symbols (240 symbols, above the 150 of a page) in four groups of
// ten linked among themselves, beside a few small units.
struct PlannerSplitCorpus {
  std::vector<FileFacts> files;
  std::vector<UnitRef> units;
  std::vector<FileEdge> edges;
};

PlannerSplitCorpus planner_split_corpus() {
  PlannerSplitCorpus corpus;
  const std::vector<std::string> groups = {"alpha", "bravo", "charlie", "delta"};
  for (const std::string& group : groups) {
    for (int i = 0; i < 10; ++i) {
      const std::string path = "core/" + group + "/" + group + "_" + std::to_string(i) + ".py";
      corpus.files.push_back({path, 6, 60});
      // Each group is a star around its file 0, with damped weights of ln 4 = 1.39. The one edge
      // between alpha and bravo below weighs only ln 2 = 0.69, so the groups stay the stronger
      // ties.
      if (i > 0) corpus.edges.push_back({path, "core/" + group + "/" + group + "_0.py", 3});
    }
  }
  // Its 120 symbols are still under the 150 of a page, yet the split is expected to give this file
  // a deep dive page of its own.
  corpus.files.push_back({"core/engine.py", 120, 1800});  // a god file
  corpus.edges.push_back({"core/alpha/alpha_1.py", "core/bravo/bravo_1.py", 1});
  // The loop variable is a std::string, so each literal is converted and + joins strings. Each of
  // these units has three files and 12 + 30 + 2 = 44 symbols, so it is not small and keeps out of
  // core, although core is its only link.
  for (const std::string name : {"cli", "docs", "web"}) {
    corpus.files.push_back({name + "/main.py", 12, 200});
    corpus.files.push_back({name + "/util.py", 30, 300});
    corpus.files.push_back({name + "/extra.py", 2, 30});
    corpus.units.push_back({name, "@shop/" + name});
    corpus.edges.push_back({name + "/main.py", "core/engine.py", 2});
  }
  corpus.files.push_back({"tools/gen.py", 3, 40});  // small, linked to core only: folds into it
  corpus.edges.push_back({"tools/gen.py", "core/alpha/alpha_0.py", 1});
  // Nothing links to this file and no unit lies above it, so it stays in the unit of the top
  // directory, "".
  corpus.files.push_back({"setup.py", 2, 20});
  corpus.units.push_back({"core", "shop.core"});
  return corpus;
}

// With the folded tools file, core has 240 + 120 + 3 = 363 symbols against the 150 of a page, so
// it has to split into a group page and parts.
TEST(UnitClustering, SplitsABigUnitAndPlacesEveryFileOnce) {
  const PlannerSplitCorpus corpus = planner_split_corpus();
  const std::vector<Cluster> pages = cluster_files(corpus.files, corpus.units, corpus.edges, {});
  expect_each_file_once(pages, corpus.files);

  // The pages form a flat list tied together by ids: the group lists its children's anchors and
  // each child names the group as parent. Hence the lookups by anchor, each followed by an ASSERT
  // that stops the test before an end iterator is dereferenced.
  const auto group = std::find_if(pages.begin(), pages.end(), [](const Cluster& p) { return p.anchor == "module-core"; });
  ASSERT_NE(group, pages.end());
  EXPECT_EQ(group->kind, KIND_GROUP);
  EXPECT_EQ(group->title, "shop.core module");
  EXPECT_TRUE(group->files.empty());
  ASSERT_GE(group->children.size(), 2u);
  // The group page holds no files but still carries totals. Adding up the children shows a file
  // that counts in the group but reached none of its parts, or one that was counted twice.
  std::int64_t symbols = 0;
  std::int64_t loc = 0;
  for (const std::string& child : group->children) {
    const auto part = std::find_if(pages.begin(), pages.end(), [&](const Cluster& p) { return p.anchor == child; });
    ASSERT_NE(part, pages.end()) << child;
    EXPECT_EQ(part->parent, std::optional<std::string>("module-core"));
    EXPECT_TRUE(part->title.starts_with("shop.core module: ")) << part->title;
    EXPECT_TRUE(part->anchor.starts_with("module-core-")) << part->anchor;
    symbols += part->symbols;
    loc += part->loc;
  }
  EXPECT_EQ(symbols, group->symbols);
  EXPECT_EQ(loc, group->loc);
  // The folded tools unit's file lies on one of the core parts.
  const auto tools = std::find_if(pages.begin(), pages.end(), [](const Cluster& p) {
    return std::find(p.files.begin(), p.files.end(), "tools/gen.py") != p.files.end();
  });
  ASSERT_NE(tools, pages.end());
  EXPECT_EQ(tools->parent, std::optional<std::string>("module-core"));
  const auto deep = std::find_if(pages.begin(), pages.end(), [](const Cluster& p) { return p.kind == KIND_DEEP_DIVE; });
  ASSERT_NE(deep, pages.end());
  EXPECT_EQ(deep->files, std::vector<std::string>{"core/engine.py"});

  std::set<std::string> anchors;
  for (const Cluster& page : pages) {
    // insert tells through second whether the id was new, so the failure names the page that
    // repeats an id.
    EXPECT_TRUE(anchors.insert(page.anchor).second) << page.anchor;
    EXPECT_NE(page.anchor, CATCH_ALL_ID);
  }

  // communities: the parts with their parent, the unsplit units with a null parent.
  const nlohmann::ordered_json listed = communities(pages);
  // communities lists only pages that hold files, so the group page module-core must be absent
  // while its parts still name it as parent.
  std::size_t with_files = 0;
  for (const Cluster& page : pages) with_files += page.files.empty() ? 0 : 1;
  ASSERT_EQ(listed.size(), with_files);
  for (const auto& community : listed) {
    // ordered_json keeps keys in the order of insertion, so begin() is the first key written. A
    // plain nlohmann::json sorts its keys and could not show this order.
    EXPECT_EQ(community.begin().key(), "id");
    EXPECT_NE(community["id"], "module-core");
    if (community["unit"] == "core") {
      EXPECT_EQ(community["parent"], "module-core");
    }
    if (community["unit"] == "cli") {
      EXPECT_TRUE(community["parent"].is_null());
    }
  }
  EXPECT_EQ(listed[0].dump().substr(0, 7), "{\"id\":\"");
}

TEST(UnitClustering, TheSamePagesForInputInReversedOrder) {
  const PlannerSplitCorpus corpus = planner_split_corpus();
  PlannerSplitCorpus reversed = corpus;
  std::reverse(reversed.files.begin(), reversed.files.end());
  std::reverse(reversed.units.begin(), reversed.units.end());
  std::reverse(reversed.edges.begin(), reversed.edges.end());
  // The ends are swapped as well, because the graph sums both directions and a link's direction
  // must not affect the pages.
  for (FileEdge& edge : reversed.edges) std::swap(edge.source, edge.target);
  const std::vector<Cluster> forward = cluster_files(corpus.files, corpus.units, corpus.edges, {});
  EXPECT_EQ(cluster_files(reversed.files, reversed.units, reversed.edges, {}), forward);
  const Signals signals{{"churn", {{"cli/main.py", 4.0}, {"core/engine.py", 9.0}}}, {"pagerank", {{"web/util.py", 0.5}}}};
  // The plan is compared at tight and wide budgets, since a tie broken by input order may show at
  // one budget and not at another.
  for (const long long budget : {1LL, 3LL, 6LL, 40LL}) {
    EXPECT_EQ(plan_units(reversed.files, reversed.units, reversed.edges, signals, {}, budget, 12),
              plan_units(corpus.files, corpus.units, corpus.edges, signals, {}, budget, 12))
        << budget;
  }
}

// Units and edges alone make no page. For the repeated path the later facts replace the earlier
// ones, giving 7 and 70 and not the sums 8 and 80, and the later unit name wins too.
TEST(UnitClustering, ALaterDuplicateWinsAndNoFilesGiveNoPages) {
  EXPECT_TRUE(cluster_files({}, {{"a", "a"}}, {{"a/x", "a/y", 1}}, {}).empty());
  const std::vector<Cluster> pages = cluster_files({{"a/x.py", 1, 10}, {"a/x.py", 7, 70}}, {{"a", "old"}, {"a", "new"}}, {}, {});
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages[0], (Cluster{"module-a", "new module", KIND_SUBSYSTEM, "a", {"a/x.py"}, 7, 70}));
}

// A workspace of packages/a to packages/d, each with src/channel.ts and src/index.ts.
std::vector<FileFacts> planner_workspace(const std::map<std::string, std::pair<int, int>>& channel_sizes) {
  std::vector<FileFacts> files;
  for (const std::string member : {"a", "b", "c", "d"}) {
    // The pair is {symbols, loc} of channel.ts, with {12, 140} for members not in the map.
    // index.ts adds {3, 20}, so a default member has 15 symbols and a mass, symbols plus loc, of
    // 175.
    const auto size = channel_sizes.contains(member) ? channel_sizes.at(member) : std::make_pair(12, 140);
    files.push_back({"packages/" + member + "/src/channel.ts", size.first, size.second});
    files.push_back({"packages/" + member + "/src/index.ts", 3, 20});
  }
  return files;
}

const std::vector<UnitRef> kPlannerWorkspaceUnits = {
    {"packages/a", "@ws/a"}, {"packages/b", "@ws/b"}, {"packages/c", "@ws/c"}, {"packages/d", "@ws/d"}};

// The members share src/channel.ts and have similar masses. Their total of 36 + 14 + 12 = 62
// symbols fits one page and no member passes 75, so the family stays whole. Each member is small
// by files and symbols, but with no edges passed none folds into another.
TEST(UnitFamilies, SiblingPackagesOfOneShapeMakeOneFamilyPage) {
  const std::vector<FileFacts> files = planner_workspace({{"c", {14, 150}}});
  const std::vector<Cluster> pages = cluster_files(files, kPlannerWorkspaceUnits, {}, {});
  ASSERT_EQ(pages.size(), 1u);
  const Cluster& family = pages[0];
  EXPECT_EQ(family.anchor, "module-packages");
  EXPECT_EQ(family.title, "packages family");
  EXPECT_EQ(family.kind, KIND_FAMILY);
  EXPECT_EQ(family.unit, "packages");
  EXPECT_EQ(family.files.size(), 8u);
  EXPECT_TRUE(std::is_sorted(family.files.begin(), family.files.end()));
  EXPECT_EQ(family.symbols, 3 * 12 + 14 + 4 * 3);
  EXPECT_TRUE(family.children.empty());
}

TEST(UnitFamilies, AMemberOverHalfAPageGivesEveryMemberAPage) {
  // 76 + 3 symbols: more than half of the 150 of a page; the mass stays within four times the smallest.
  const std::vector<FileFacts> files = planner_workspace({{"b", {76, 140}}});
  const std::vector<Cluster> pages = cluster_files(files, kPlannerWorkspaceUnits, {}, {});
  EXPECT_EQ(planner_anchors_of(pages), (std::vector<std::string>{"module-packages", "module-packages-a",
                                                                  "module-packages-b", "module-packages-c",
                                                                  "module-packages-d"}));
  EXPECT_TRUE(pages[0].files.empty());
  EXPECT_EQ(pages[0].children, (std::vector<std::string>{"module-packages-a", "module-packages-b",
                                                         "module-packages-c", "module-packages-d"}));
  // The total is 124 symbols, which would fit one page, so it is b's 79 and not the sum that calls
  // for member pages. The family page keeps these totals while its files move to the children.
  EXPECT_EQ(pages[0].symbols, 3 * 12 + 76 + 4 * 3);
  for (std::size_t i = 1; i < pages.size(); ++i) {
    EXPECT_EQ(pages[i].parent, std::optional<std::string>("module-packages"));
    EXPECT_EQ(pages[i].files.size(), 2u);
  }
  // The family page has index 0 and the members follow by root, so b is at index 2. Its title
  // comes from the unit name @ws/b without the scope.
  EXPECT_EQ(pages[2].title, "b module");
  expect_each_file_once(pages, files);
  // At 72 + 3 = 75 symbols, exactly half, no member page is warranted.
  EXPECT_EQ(cluster_files(planner_workspace({{"b", {72, 140}}}), kPlannerWorkspaceUnits, {}, {}).size(), 1u);
}

TEST(UnitFamilies, AMemberOverFourTimesTheSmallestLeavesNoFamily) {
  // The smallest member's mass is 12 + 140 + 3 + 20 = 175; four times it is 700 = 35 + 665.
  for (const auto& [loc, family] : std::vector<std::pair<int, bool>>{{665, true}, {666, false}}) {
    // Only the loc of d changes between the runs. Its 15 symbols stay far below the 75 that would
    // call for member pages, so the mass limit alone decides. Without a family each unit keeps its
    // own page and there is no parent page.
    const std::vector<Cluster> pages = cluster_files(planner_workspace({{"d", {12, loc}}}), kPlannerWorkspaceUnits, {}, {});
    if (family) {
      EXPECT_EQ(planner_anchors_of(pages), std::vector<std::string>{"module-packages"}) << loc;
    } else {
      EXPECT_EQ(planner_anchors_of(pages), (std::vector<std::string>{"module-packages-a", "module-packages-b",
                                                                      "module-packages-c", "module-packages-d"}))
          << loc;
    }
  }
}

// A family needs at least three units in one directory that share a file name other than
// boilerplate, with the largest mass at most four times the smallest. The smallest counts as at
// least 1: with masses 0, 3 and 4 the limit is 4 * 1 = 4, so 4 passes and 5 fails. A directory
// that holds files of its own, as a unit or standing in for one, gathers no family.
TEST(UnitFamilies, WhatMakesAFamily) {
  struct Case {
    const char* what;
    std::vector<FileFacts> files;
    std::vector<UnitRef> units;
    std::vector<std::pair<std::string, std::vector<std::string>>> families;
  };
  const std::vector<Case> cases = {
      {"two siblings are too few",
       {{"ch/a/channel.ts", 1, 10}, {"ch/b/channel.ts", 1, 10}},
       {{"ch/a", "a"}, {"ch/b", "b"}},
       {}},
      {"boilerplate alone is not a shape",
       {{"ch/a/index.ts", 1, 10}, {"ch/b/index.ts", 1, 10}, {"ch/c/index.ts", 1, 10},
        {"ch/a/tsconfig.json", 1, 10}, {"ch/b/tsconfig.json", 1, 10}, {"ch/c/tsconfig.json", 1, 10},
        {"ch/a/jest.config.js", 1, 10}, {"ch/b/jest.config.js", 1, 10}, {"ch/c/jest.config.js", 1, 10}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {}},
      {"a shared channel.ts is",
       {{"ch/a/index.ts", 1, 10}, {"ch/b/index.ts", 1, 10}, {"ch/c/index.ts", 1, 10},
        {"ch/a/channel.ts", 1, 10}, {"ch/b/channel.ts", 1, 10}, {"ch/c/channel.ts", 1, 10}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {{"ch", {"ch/a", "ch/b", "ch/c"}}}},
      {"masses 10, 20 and 40 pass",
       {{"ch/a/x.ts", 0, 10}, {"ch/b/x.ts", 0, 20}, {"ch/c/x.ts", 0, 40}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {{"ch", {"ch/a", "ch/b", "ch/c"}}}},
      {"masses 10, 20 and 41 do not",
       {{"ch/a/x.ts", 0, 10}, {"ch/b/x.ts", 0, 20}, {"ch/c/x.ts", 0, 41}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {}},
      {"masses 0, 3 and 4 pass",
       {{"ch/a/x.ts", 0, 0}, {"ch/b/x.ts", 0, 3}, {"ch/c/x.ts", 0, 4}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {{"ch", {"ch/a", "ch/b", "ch/c"}}}},
      {"masses 0, 3 and 5 do not",
       {{"ch/a/x.ts", 0, 0}, {"ch/b/x.ts", 0, 3}, {"ch/c/x.ts", 0, 5}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {}},
      {"a directory that is a unit gathers none",
       {{"ch/a/x.ts", 0, 10}, {"ch/b/x.ts", 0, 10}, {"ch/c/x.ts", 0, 10}, {"ch/y.ts", 0, 10}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}, {"ch", "ch"}},
       {}},
      {"a directory standing in for a unit gathers none",
       {{"ch/a/x.ts", 0, 10}, {"ch/b/x.ts", 0, 10}, {"ch/c/x.ts", 0, 10}, {"ch/y.ts", 0, 10}},
       {{"ch/a", "a"}, {"ch/b", "b"}, {"ch/c", "c"}},
       {}},
      {"directories standing in for units are no members",
       {{"ch/a/x.ts", 0, 10}, {"ch/b/x.ts", 0, 10}, {"ch/c/x.ts", 0, 10}},
       {{"ch/a", "a"}, {"ch/b", "b"}},
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const FileFacts& file : c.files) paths.push_back(file.path);
    std::sort(paths.begin(), paths.end());
    // The steps run in the order they depend on each other: names, then members by root, then
    // families. merge_small is left out, so small units reach families as they are.
    const NamesByRoot names = unit_names(c.units);
    const MembersByRoot members = assign_units(paths, names);
    const UnitFamilies found = families(members, names, planner_facts_of(c.files));
    EXPECT_EQ(found.families, c.families) << c.what;
    // Where no family is expected, each root must come back in singles, in the map's sorted order.
    // This shows that a unit turned down as a member is not lost.
    std::vector<std::string> singles;
    for (const auto& [root, list] : members) {
      if (c.families.empty()) singles.push_back(root);
    }
    if (c.families.empty()) {
      EXPECT_EQ(found.singles, singles) << c.what;
    }
  }
}

TEST(UnitFamilies, AFamilyAtTheTopTakesTheRepositoryName) {
  const std::vector<FileFacts> files = {{"a/channel.ts", 2, 20}, {"b/channel.ts", 2, 20}, {"c/channel.ts", 2, 20}};
  const std::vector<UnitRef> members = {{"a", "a"}, {"b", "b"}, {"c", "c"}};
  std::vector<UnitRef> with_repository = members;
  // The repository unit owns no files here, as the deeper units take them all, so it does not keep
  // the family from forming at "". It only lends its name, with the scope dropped; without it the
  // title falls back to the fixed root wording.
  with_repository.push_back({"", "@acme/shop"});
  const std::vector<Cluster> named = cluster_files(files, with_repository, {}, {});
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].anchor, "module-repo-root");
  EXPECT_EQ(named[0].title, "shop family");
  EXPECT_EQ(named[0].unit, "");
  const std::vector<Cluster> unnamed = cluster_files(files, members, {}, {});
  ASSERT_EQ(unnamed.size(), 1u);
  EXPECT_EQ(unnamed[0].title, "repository root family");
  EXPECT_EQ(family_title("src/channels", {}), "channels family");
}

// The part before .config. is needed: vite.config.ts counts as boilerplate, config.ts does not.
// setup has to match the whole stem, so setups.py is an ordinary file.
TEST(UnitFamilies, BoilerplateNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"index.ts", true},      {"__init__.py", true}, {"vite.config.ts", true}, {"config.ts", false},
      {"tsconfig.json", true}, {"setup.py", true},    {"setup.cfg", true},      {"setups.py", false},
      {"channel.ts", false},
  };
  for (const auto& [name, boilerplate] : cases) EXPECT_EQ(is_boilerplate(name), boilerplate) << name;
  // index.ts goes as boilerplate, and ch/ab/y.ts goes because it shares only leading letters with
  // ch/a, not the directory. For the root "" the paths stay whole.
  EXPECT_EQ(relative_names("ch/a", {"ch/a/src/channel.ts", "ch/a/index.ts", "other/x.ts", "ch/ab/y.ts"}),
            std::set<std::string>{"src/channel.ts"});
  EXPECT_EQ(relative_names("", {"x.ts", "d/y.ts"}), (std::set<std::string>{"d/y.ts", "x.ts"}));
}

// Seeded random repositories: units with and without the repository unit, files outside every
// unit, init files, god files, edges of any weight including loops and duplicates.
PlannerSplitCorpus planner_random_corpus(unsigned seed) {
  // The standard fixes the sequence of mt19937, and plain % avoids the distributions, whose
  // results may differ between libraries. A failing seed therefore gives the same corpus on
  // another platform.
  std::mt19937 random(seed);
  PlannerSplitCorpus corpus;
  const int unit_count = 1 + static_cast<int>(random() % 6);
  for (int u = 0; u < unit_count; ++u) corpus.units.push_back({"pkg/u" + std::to_string(u), "@s/u" + std::to_string(u)});
  if (random() % 2 == 0) corpus.units.push_back({"", "repo"});
  const std::vector<std::string> names = {"index.ts", "channel", "store_x", "store_y", "api-a", "api-b", "util", "__init__.py"};
  const int file_count = 1 + static_cast<int>(random() % 120);
  std::set<std::string> taken;
  for (int i = 0; i < file_count; ++i) {
    // About one file in five lands outside the pkg units. It belongs to the repository unit when
    // the corpus has one, else to its directory.
    std::string directory = random() % 5 == 0 ? "loose" : "pkg/u" + std::to_string(random() % unit_count);
    if (random() % 3 == 0) directory += "/sub" + std::to_string(random() % 3);
    std::string name = names[random() % names.size()];
    // Names without a dot get the file's number, so channel at i = 7 becomes channel7.ts and is
    // unique. index.ts and __init__.py stay as they are and can be drawn again for the same
    // directory.
    if (name.find('.') == std::string::npos) name += std::to_string(i) + ".ts";
    const std::string path = directory + "/" + name;
    // A repeated path is skipped, so the corpus may hold fewer than file_count files. The reversed
    // runs rely on this: the last duplicate wins, so reversing a list with duplicates would change
    // the facts. The first draw is always new, so files is never empty, which the % below and
    // files.front() in the test need.
    if (!taken.insert(path).second) continue;
    corpus.files.push_back({path, static_cast<std::int64_t>(random() % 60), static_cast<std::int64_t>(random() % 2000)});
  }
  const int edge_count = static_cast<int>(random() % 400);
  for (int e = 0; e < edge_count; ++e) {
    // Braces evaluate their elements from left to right, so the three draws keep a fixed order.
    // The weight runs from -1 to 3, which includes the values that make no edge.
    corpus.edges.push_back({corpus.files[random() % corpus.files.size()].path,
                            corpus.files[random() % corpus.files.size()].path,
                            static_cast<std::int64_t>(random() % 5) - 1});
  }
  return corpus;
}

TEST(UnitClustering, RandomRepositoriesPlaceEveryFileOnceInAnyInputOrder) {
  for (unsigned seed = 0; seed < 60; ++seed) {
    const PlannerSplitCorpus corpus = planner_random_corpus(seed);
    PlannerSplitCorpus reversed = corpus;
    std::reverse(reversed.files.begin(), reversed.files.end());
    std::reverse(reversed.units.begin(), reversed.units.end());
    std::reverse(reversed.edges.begin(), reversed.edges.end());
    const std::vector<Cluster> pages = cluster_files(corpus.files, corpus.units, corpus.edges, {});
    expect_each_file_once(pages, corpus.files);
    EXPECT_EQ(cluster_files(reversed.files, reversed.units, reversed.edges, {}), pages) << seed;
    // The signal is keyed by a path taken once from the unreversed corpus, so both plans below
    // receive the same one.
    const Signals signals{{"churn", {{corpus.files.front().path, 2.0}}}};
    for (const long long budget : {1LL, 4LL, 10LL}) {
      const UnitPlan plan = plan_units(corpus.files, corpus.units, corpus.edges, signals, {}, budget, 20);
      EXPECT_EQ(plan_units(reversed.files, reversed.units, reversed.edges, signals, {}, budget, 20), plan) << seed;
      std::map<std::string, int> seen;
      std::set<std::string> anchors;
      for (const Cluster& page : plan.pages) {
        for (const std::string& path : page.files) ++seen[path];
        EXPECT_TRUE(anchors.insert(page.anchor).second) << seed << " " << page.anchor;
        EXPECT_NE(page.anchor, CATCH_ALL_ID);
      }
      // In a plan a file lies either on a page or in catch_all, so both are counted in one map.
      // Nothing here adds missing paths to it, so a lost file shows as a smaller size, and a file
      // placed twice fails the all_of check.
      for (const std::string& path : plan.catch_all) ++seen[path];
      EXPECT_EQ(seen.size(), corpus.files.size()) << seed;
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](const auto& entry) { return entry.second == 1; })) << seed;
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
