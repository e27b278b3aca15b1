// The split rule: the size tests, the families of file names and the parts of a unit, each
// path in exactly one part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/unit_split.h"

namespace vantel_zorvane::wiki {
namespace {

// Keys each file's facts by its path. If a path were given twice, emplace would keep the first
// entry, so the tables use distinct paths.
FactsByPath split_test_facts(const std::vector<FileFacts>& files) {
  FactsByPath facts;
  for (const FileFacts& file : files) facts.emplace(file.path, file);
  return facts;
}

TEST(UnitSplitSizes, OversizedComparesStrictlyWithTheFullOrHalvedLimits) {
  // The limits are inclusive, and passing either one is enough. Halving is integer division, so a
  // limit of 151 becomes 75 and a total of 76 is over it.
  const struct {
    std::int64_t symbols, loc, max_symbols, max_loc;
    bool half, expected;
  } cases[] = {
      {150, 5000, 150, 5000, false, false},  // exactly at both limits
      {151, 10, 150, 5000, false, true},
      {10, 5001, 150, 5000, false, true},
      {75, 2500, 150, 5000, true, false},
      {76, 10, 150, 5000, true, true},
      {10, 2501, 150, 5000, true, true},
      {76, 10, 151, 5000, true, true},  // 151 halves to 75
      {75, 10, 151, 5000, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.symbols) + "/" + std::to_string(c.loc) + (c.half ? " half" : ""));
    // Two files, so the totals are sums.
    const FactsByPath facts = split_test_facts({{"a.py", c.symbols - 1, c.loc - 1}, {"b.py", 1, 1}});
    // The last two values are the god file limits and must not affect this result: in the first
    // row a.py has 149 symbols, well over 100, yet the pair is not oversized.
    const ClusterLimits limits{c.max_symbols, c.max_loc, 100, 1500};
    EXPECT_EQ(oversized({"a.py", "b.py"}, facts, limits, c.half), c.expected);
  }
}

TEST(UnitSplitSizes, AGodFileHoldsStrictlyMoreSymbolsOrLinesThanItsLimits) {
  // The default limits are used here: 100 symbols and 1500 lines. Either measure alone is enough,
  // so a file without symbols still counts once it has 1501 lines.
  const ClusterLimits limits;
  EXPECT_FALSE(is_god_file({"a.py", 100, 1500}, limits));
  EXPECT_TRUE(is_god_file({"a.py", 101, 1}, limits));
  EXPECT_TRUE(is_god_file({"a.py", 0, 1501}, limits));
}

TEST(UnitSplitFamilies, FamilyKeyIsTheFirstDirectoryBelowTheRootElseTheFirstWordOfTheName) {
  // Below the root a directory name is the key; otherwise the file name is cut at its first
  // underscore, hyphen or dot, so a name that starts with one gives an empty key. The case of
  // letters is kept. The root must match whole directories: src/application is not under src/app,
  // so that path is read from its start and gives "src", just as lib/x.py gives "lib".
  const struct {
    const char* path;
    const char* root;
    const char* key;
  } cases[] = {
      {"src/app/wiki/lint.py", "src/app", "wiki"},
      {"src/app/wiki_lint.py", "src/app", "wiki"},
      {"src/app/wiki-lint.ts", "src/app", "wiki"},
      {"src/app/wiki.md", "src/app", "wiki"},
      {"src/app/README.md", "src/app", "README"},
      {"src/app/_private.py", "src/app", ""},
      {"src/app/.env", "src/app", ""},
      {"lib/x.py", "src/app", "lib"},
      {"src/application/x.py", "src/app", "src"},
      {"tools/x.py", "", "tools"},
      {"Makefile", "", "Makefile"},
      {"src/app/Indexer_jobs.py", "src/app", "Indexer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " under " + c.root);
    EXPECT_EQ(family_key(c.path, c.root), c.key);
  }
}


}  // namespace

// GoogleTest finds PrintTo by argument-dependent lookup, which does not see into the unnamed
// namespace. That is why the unnamed namespace is closed above and opened again after the two
// printers; inside it, failures would not show parts in this form.
void PrintTo(const UnitPart& part, std::ostream* out) {
  *out << "{" << part.label << ", " << part.kind << ", [";
  for (const std::string& file : part.files) *out << file << " ";
  *out << "]}";
}

// Must sit beside FileGroup's own namespace for the same reason.
void PrintTo(const FileGroup& group, std::ostream* out) {
  *out << "{" << group.label << ", [";
  for (const std::string& file : group.files) *out << file << " ";
  *out << "]}";
}

namespace {

// Files of `symbols` symbols and one line each.
FactsByPath split_test_sized(const std::vector<std::pair<std::string, std::int64_t>>& files) {
  FactsByPath facts;
  // One line per file keeps the line limits out of play, so symbols alone decide the sizes in the
  // tests that use this.
  for (const auto& [path, symbols] : files) facts.emplace(path, FileFacts{path, symbols, 1});
  return facts;
}

std::vector<std::string> split_test_paths(const FactsByPath& facts) {
  std::vector<std::string> paths;
  for (const auto& entry : facts) paths.push_back(entry.first);
  // Sorting makes the result independent of the map's iteration order; one test below slices this
  // list by position.
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(UnitSplitParts, UnitsThatAreNotSplitOrHoldGodFilesFollowTheTable) {
  const ClusterLimits limits{150, 5000, 100, 1500};
  // God files come out first, in path order, even when the unit as a whole is within its limits:
  // big.py has 120 of only 130 symbols and still gets its own part. The remaining files share a
  // part labelled from their names. If that label is already taken, as "store" is by the god file,
  // the part is named after its files instead. A unit without files still gives one empty part,
  // "core".
  const struct {
    const char* name;
    std::vector<FileFacts> files;
    std::vector<UnitPart> expected;
  } cases[] = {
      {"within the limits: one part by content, files sorted",
       {{"u/store_b.py", 70, 700}, {"u/store_a.py", 80, 700}, {"u/cli.py", 0, 1000}},
       {{"store", KIND_SUBSYSTEM, {"u/cli.py", "u/store_a.py", "u/store_b.py"}}}},
      {"files at the god and page limits are neither",
       {{"u/a.py", 100, 1500}, {"u/b.py", 50, 1500}, {"u/c.py", 0, 1500}, {"u/d.py", 0, 500}},
       {{"a and b", KIND_SUBSYSTEM, {"u/a.py", "u/b.py", "u/c.py", "u/d.py"}}}},
      {"one god file", {{"u/engine.core.py", 101, 10}}, {{"engine", KIND_DEEP_DIVE, {"u/engine.core.py"}}}},
      {"god files only, in path order",
       {{"u/zeta.py", 5, 1501}, {"u/alpha.py", 200, 10}},
       {{"alpha", KIND_DEEP_DIVE, {"u/alpha.py"}}, {"zeta", KIND_DEEP_DIVE, {"u/zeta.py"}}}},
      {"god files beside files within the limits",
       {{"u/big.py", 120, 100}, {"u/small_a.py", 5, 50}, {"u/small_b.py", 5, 40}},
       {{"big", KIND_DEEP_DIVE, {"u/big.py"}}, {"small", KIND_SUBSYSTEM, {"u/small_a.py", "u/small_b.py"}}}},
      {"a god file whose stem repeats the other part's label",
       {{"u/store.py", 120, 100}, {"u/store_a.py", 5, 50}, {"u/store_b.py", 5, 40}},
       {{"store", KIND_DEEP_DIVE, {"u/store.py"}}, {"a and b", KIND_SUBSYSTEM, {"u/store_a.py", "u/store_b.py"}}}},
      {"no files", {}, {{"core", KIND_SUBSYSTEM, {}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FactsByPath facts = split_test_facts(c.files);
    std::vector<std::string> paths;
    for (const FileFacts& file : c.files) paths.push_back(file.path);
    // The empty graph leaves only sizes and names to decide the parts.
    EXPECT_EQ(split_files(paths, "u", facts, {}, limits), c.expected);
  }
}

TEST(UnitSplitParts, StemFamiliesKeepFamiliesBigEnoughAndPlaceTheLooseFiles) {
  // Three files of one symbol make a family, while two need more weight: two of 20 symbols are
  // kept and two of 1 are not. Files outside a kept family form an unlabelled group at the end if
  // they are big enough, as big.py is alone with 500 symbols. Otherwise they join a kept family,
  // the one with the greatest key: m.py goes to z and not to a. Upper case sorts before lower
  // case, so B comes before a.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::int64_t>> files;
    std::vector<FileGroup> expected;
  } cases[] = {
      {"a family of one file is never kept",
       {{"u/big.py", 500}, {"u/x_1.py", 1}, {"u/x_2.py", 1}, {"u/x_3.py", 1}},
       {{"x", {"u/x_1.py", "u/x_2.py", "u/x_3.py"}}, {"", {"u/big.py"}}}},
      {"too few loose files join the one family",
       {{"u/x_1.py", 1}, {"u/x_2.py", 1}, {"u/x_3.py", 1}, {"u/solo.py", 1}},
       {{"x", {"u/solo.py", "u/x_1.py", "u/x_2.py", "u/x_3.py"}}}},
      {"too few loose files join the family of the greatest key",
       {{"u/a_1.py", 20}, {"u/a_2.py", 20}, {"u/z/1.py", 20}, {"u/z/2.py", 20}, {"u/m.py", 1}},
       {{"a", {"u/a_1.py", "u/a_2.py"}}, {"z", {"u/m.py", "u/z/1.py", "u/z/2.py"}}}},
      {"a family of two files too small is loose",
       {{"u/a_1.py", 1}, {"u/a_2.py", 1}, {"u/b_1.py", 30}, {"u/b_2.py", 30}},
       {{"b", {"u/a_1.py", "u/a_2.py", "u/b_1.py", "u/b_2.py"}}}},
      {"no family kept: the loose files are one group",
       {{"u/c.py", 1}, {"u/a.py", 1}, {"u/b_1.py", 1}},
       {{"", {"u/a.py", "u/b_1.py", "u/c.py"}}}},
      {"keys in code-point order", {{"u/a_1.py", 1}, {"u/a_2.py", 1}, {"u/a_3.py", 1}, {"u/B_1.py", 1},
                                    {"u/B_2.py", 1}, {"u/B_3.py", 1}},
       {{"B", {"u/B_1.py", "u/B_2.py", "u/B_3.py"}}, {"a", {"u/a_1.py", "u/a_2.py", "u/a_3.py"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FactsByPath facts = split_test_sized(c.files);
    // Paths go in sorted, and the files of each expected group are sorted as well, including those
    // that joined from outside the family.
    EXPECT_EQ(stem_families(split_test_paths(facts), "u", facts), c.expected);
  }
}

TEST(UnitSplitParts, ChunksCutThePathsInOrderWhereTheNextFileWouldOverflow) {
  const ClusterLimits limits{150, 5000, 100, 1500};
  const FactsByPath facts =
      split_test_sized({{"u/c.py", 60}, {"u/a.py", 60}, {"u/b.py", 60}, {"u/d.py", 200}, {"u/e.py", 150}});
  // The paths are given in reverse to show that they are sorted first. Then 60 + 60 = 120 fits in
  // 150, and a third 60 would make 180, so c.py opens a new chunk.
  EXPECT_EQ(path_chunks({"u/c.py", "u/b.py", "u/a.py"}, facts, limits),
            (std::vector<std::vector<std::string>>{{"u/a.py", "u/b.py"}, {"u/c.py"}}));
  // A file alone over the limits sits alone; a chunk may fill the limit exactly.
  EXPECT_EQ(path_chunks({"u/a.py", "u/d.py", "u/e.py"}, facts, limits),
            (std::vector<std::vector<std::string>>{{"u/a.py"}, {"u/d.py"}, {"u/e.py"}}));
  // No paths give one empty chunk, not an empty list.
  EXPECT_EQ(path_chunks({}, facts, limits), (std::vector<std::vector<std::string>>{{}}));
}

TEST(UnitSplitParts, WithoutCommunitiesAnOversizedUnitOfOneFamilyFallsToChunks) {
  const ClusterLimits limits{150, 5000, 100, 1500};
  // The three files total 180 symbols against a limit of 150, and all have the key w, so grouping
  // by family cannot divide them.
  const FactsByPath facts = split_test_sized({{"u/w_a.py", 60}, {"u/w_b.py", 60}, {"u/w_c.py", 60}});
  const std::vector<std::string> paths = split_test_paths(facts);
  // Files without links make no communities.
  EXPECT_EQ(rest_groups(paths, "u", facts, {}, limits),
            (std::vector<FileGroup>{{"", {"u/w_a.py", "u/w_b.py"}}, {"", {"u/w_c.py"}}}));
  // The chunks arrive without labels and are named here. Both would be "w" after the shared first
  // word, so the second takes the name that sets it apart, "c".
  EXPECT_EQ(split_files(paths, "u", facts, {}, limits),
            (std::vector<UnitPart>{{"w", KIND_SUBSYSTEM, {"u/w_a.py", "u/w_b.py"}},
                                   {"c", KIND_SUBSYSTEM, {"u/w_c.py"}}}));
  // 180 symbols fit under 1000, so the files stay together in one group.
  const ClusterLimits roomy{1000, 5000, 100, 1500};
  EXPECT_EQ(rest_groups(paths, "u", facts, {}, roomy), (std::vector<FileGroup>{{"", paths}}));
}

TEST(UnitSplitParts, OversizedGroupsSplitAgainBelowTheDepthLimitOnly) {
  // Family a (20 symbols) is over a page of 10, family b (6) is not; both are big enough.
  const ClusterLimits limits{10, 1000, 100, 1500};
  // The files of a fill a page in pairs, 5 + 5 = 10, which is at the limit and not over it, so a
  // splits into exactly two chunks. All seven files make 26 symbols, so the unit itself needs
  // splitting too.
  const FactsByPath facts = split_test_sized({{"u/a/x1.py", 5},
                                              {"u/a/x2.py", 5},
                                              {"u/a/x3.py", 5},
                                              {"u/a/x4.py", 5},
                                              {"u/b/y1.py", 2},
                                              {"u/b/y2.py", 2},
                                              {"u/b/y3.py", 2}});
  const std::vector<std::string> paths = split_test_paths(facts);
  // The paths are sorted, so the first four are those under u/a and the other three those under
  // u/b.
  const std::vector<std::string> a_files = {paths.begin(), paths.begin() + 4};
  const std::vector<std::string> b_files = {paths.begin() + 4, paths.end()};
  // Nested, the two chunks of a both carry the label a; the top level makes them differ.
  EXPECT_EQ(split_parts(paths, {}, "u", facts, {}, limits, 1),
            (std::vector<UnitPart>{{"a", KIND_SUBSYSTEM, {"u/a/x1.py", "u/a/x2.py"}},
                                   {"a", KIND_SUBSYSTEM, {"u/a/x3.py", "u/a/x4.py"}},
                                   {"b", KIND_SUBSYSTEM, b_files}}));
  EXPECT_EQ(split_files(paths, "u", facts, {}, limits),
            (std::vector<UnitPart>{{"a", KIND_SUBSYSTEM, {"u/a/x1.py", "u/a/x2.py"}},
                                   {"x3 and x4", KIND_SUBSYSTEM, {"u/a/x3.py", "u/a/x4.py"}},
                                   {"b", KIND_SUBSYSTEM, b_files}}));
  // At the depth limit an oversized group stays one part.
  EXPECT_EQ(split_parts(paths, {}, "u", facts, {}, limits, MAX_SPLIT_DEPTH),
            (std::vector<UnitPart>{{"a", KIND_SUBSYSTEM, a_files}, {"b", KIND_SUBSYSTEM, b_files}}));
  // A level with one group does not split it again: one file over a page that is no god file.
  const FactsByPath lone = split_test_sized({{"u/huge.py", 50}});
  EXPECT_EQ(split_files({"u/huge.py"}, "u", lone, {}, limits),
            (std::vector<UnitPart>{{"huge", KIND_SUBSYSTEM, {"u/huge.py"}}}));
}

TEST(UnitSplitParts, EveryPathLandsInExactlyOnePartWhateverTheOrderGiven) {
  // A deterministic spread of 240 files over directories, families and sizes, a few god files.
  const ClusterLimits limits{40, 600, 30, 400};
  std::vector<FileFacts> files;
  std::uint32_t seed = 12345;
  const auto next = [&seed](std::uint32_t bound) {
    // Unsigned arithmetic wraps by definition, so overflow is harmless here. The value is taken
    // from the upper bits because the low bits of such a generator repeat after short cycles.
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  const char* dirs[] = {"", "core/", "io/", "io/net/", "ui/"};
  const char* words[] = {"parse", "store", "view", "_util", "run", "index"};
  for (int i = 0; i < 240; ++i) {
    // The running number makes each path unique; a repeated path would leave fewer facts than
    // paths and blur the count of placements below.
    const std::string path = std::string("u/") + dirs[next(5)] + words[next(6)] + "_" + std::to_string(i) + ".py";
    files.push_back({path, static_cast<std::int64_t>(next(12)), static_cast<std::int64_t>(next(120))});
  }
  // Each of the two is over one limit by exactly one, 31 symbols against 30 and 401 lines against
  // 400, and far below the other.
  files.push_back({"u/god_symbols.py", 31, 1});
  files.push_back({"u/io/god_lines.py", 0, 401});
  const FactsByPath facts = split_test_facts(files);
  Graph graph;
  // Links each third file with the one seven places on, in both directions, stopping before the
  // index runs off the end. The last pair, 234 and 241, ties a small file to god_lines.py, which
  // must still get a part of its own.
  for (std::size_t i = 0; i + 7 < files.size(); i += 3) {
    graph[files[i].path][files[i + 7].path] = 1.0;
    graph[files[i + 7].path][files[i].path] = 1.0;
  }
  std::vector<std::string> paths;
  for (const FileFacts& file : files) paths.push_back(file.path);
  const std::vector<UnitPart> parts = split_files(paths, "u", facts, graph, limits);
  std::vector<std::string> placed;
  std::set<std::string> labels;
  for (const UnitPart& part : parts) {
    placed.insert(placed.end(), part.files.begin(), part.files.end());
    // insert reports false for a label already in the set, so two parts with the same label fail
    // here.
    EXPECT_TRUE(labels.insert(part.label).second) << "repeated label " << part.label;
    EXPECT_FALSE(part.label.empty());
    EXPECT_FALSE(part.files.empty());
  }
  std::sort(placed.begin(), placed.end());
  std::vector<std::string> expected = paths;
  std::sort(expected.begin(), expected.end());
  // Comparing the sorted lists, duplicates included, catches a lost path as well as one placed
  // twice; comparing sets would miss the second.
  EXPECT_EQ(placed, expected);
  // Two parts are the god files, so more than three means that the other files were really
  // divided.
  EXPECT_GT(parts.size(), 3u);
  // God files are ordered by path and not by label: u/god_symbols.py sorts before
  // u/io/god_lines.py, although "god_lines" sorts before "god_symbols".
  EXPECT_EQ(parts[0], (UnitPart{"god_symbols", KIND_DEEP_DIVE, {"u/god_symbols.py"}}));
  EXPECT_EQ(parts[1], (UnitPart{"god_lines", KIND_DEEP_DIVE, {"u/io/god_lines.py"}}));
  std::reverse(paths.begin(), paths.end());
  // The whole result must match, with labels and order of parts, so nothing may depend on the
  // order in which the paths are given.
  EXPECT_EQ(split_files(paths, "u", facts, graph, limits), parts);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
