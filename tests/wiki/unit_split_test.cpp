// The split rule: the size tests, the families of file names and the parts of a unit, each
// path in exactly one part.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/unit_split.h"

namespace vantel_zorvane::wiki {
namespace {

FactsByPath split_test_facts(const std::vector<FileFacts>& files) {
  FactsByPath facts;
  for (const FileFacts& file : files) facts.emplace(file.path, file);
  return facts;
}

TEST(UnitSplitSizes, OversizedComparesStrictlyWithTheFullOrHalvedLimits) {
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
    const ClusterLimits limits{c.max_symbols, c.max_loc, 100, 1500};
    EXPECT_EQ(oversized({"a.py", "b.py"}, facts, limits, c.half), c.expected);
  }
}

TEST(UnitSplitSizes, AGodFileHoldsStrictlyMoreSymbolsOrLinesThanItsLimits) {
  const ClusterLimits limits;
  EXPECT_FALSE(is_god_file({"a.py", 100, 1500}, limits));
  EXPECT_TRUE(is_god_file({"a.py", 101, 1}, limits));
  EXPECT_TRUE(is_god_file({"a.py", 0, 1501}, limits));
}

TEST(UnitSplitFamilies, FamilyKeyIsTheFirstDirectoryBelowTheRootElseTheFirstWordOfTheName) {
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
}  // namespace vantel_zorvane::wiki
