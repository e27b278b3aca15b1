// Change impact over real indexes: the walk by levels over proven callers, test callers
// kept apart, the affected files, components and tests, and the score.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::quality::testing {
namespace {

// "fqn@depth", in the order given.
std::vector<std::string> impact_walked(const std::vector<ImpactCaller>& callers) {
  std::vector<std::string> out;
  for (const auto& caller : callers) out.push_back(caller.fqn + "@" + std::to_string(caller.depth));
  return out;
}

class ChangeImpact : public test_support::IndexerFixture {};

TEST_F(ChangeImpact, WalksProvenCallersByLevelAndKeepsTestsApart) {
  // The chains from base are mid, top, outer and top2, joined, with mid also called by top2 and
  // joined. The test calls mid, and run calls only the test, so run can be reached through test
  // code alone.
  write("core/base.py", "def base():\n    return 1\n");
  write("core/mid.py", "from core.base import base\n\n\ndef mid():\n    return base()\n");
  // top2 calls base and mid: met at level 1, listed once.
  write("app/top.py",
        "from core.base import base\nfrom core.mid import mid\n\n\ndef top():\n    return mid()\n\n\n"
        "def top2():\n    mid()\n    return base()\n\n\ndef outer():\n    return top()\n\n\n"
        "def joined():\n    top2()\n    return mid()\n");
  write("tests/test_mid.py", "from core.mid import mid\n\n\ndef test_mid():\n    assert mid() == 1\n");
  write("tests/test_runner.py", "from tests.test_mid import test_mid\n\n\ndef run():\n    test_mid()\n");
  ASSERT_EQ(pass().files_failed, 0);
  QualityQueries queries(*repository_);
  // joined calls both callers of level 1: met once, by its call into the one of lower id.
  const bool mid_first = repository_->symbols.get_symbol_by_fqn("core.mid.mid")->id <
                         repository_->symbols.get_symbol_by_fqn("app.top.top2")->id;
  // Ids follow the order of indexing, which the test does not assume. If mid has the lower id, its
  // callers top and joined come first; otherwise joined is met through top2 and precedes top.
  const std::vector<std::string> level2 = mid_first
                                              ? std::vector<std::string>{"app.top.top@2", "app.top.joined@2"}
                                              : std::vector<std::string>{"app.top.joined@2", "app.top.top@2"};

  const auto deep = queries.analyze_impact("core.base.base", 3);
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->fqn, "core.base.base");
  EXPECT_EQ(deep->depth, 3);
  EXPECT_EQ(impact_walked(deep->direct_callers), (std::vector<std::string>{"app.top.top2@1", "core.mid.mid@1"}));
  auto walked_deep = level2;
  // The only caller three calls away: outer calls top, top calls mid, mid calls base.
  walked_deep.push_back("app.top.outer@3");
  EXPECT_EQ(impact_walked(deep->transitive_callers), walked_deep);
  const auto joined = std::find_if(deep->transitive_callers.begin(), deep->transitive_callers.end(),
                                   [](const ImpactCaller& caller) { return caller.name == "joined"; });
  ASSERT_NE(joined, deep->transitive_callers.end());
  EXPECT_EQ(joined->call_line, mid_first ? 20 : 19);
  // The file of base itself is absent, as no caller lives in it, and app/top.py appears once for
  // its four callers.
  EXPECT_EQ(deep->affected_files, (std::vector<std::string>{"app/top.py", "core/mid.py"}));
  EXPECT_EQ(deep->affected_tests, std::vector<std::string>{"tests/test_mid.py"});
  EXPECT_EQ(deep->affected_components, (std::vector<std::string>{"app", "core"}));
  // 2 of 5 files, 2 components: 0.6 * 0.4 + 0.4 * (0.3 + 0.15 * ln 3).
  EXPECT_EQ(deep->impact_score, 0.426);
  EXPECT_EQ(deep->direct_callers[0].file, "app/top.py");
  EXPECT_EQ(deep->direct_callers[0].call_line, 11);

  // The depth is clamped to 1..5.
  for (const auto& [asked, used] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1}, {-4, 1}, {9, 5}}) {
    const auto clamped = queries.analyze_impact("core.base.base", asked);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->depth, used) << asked;
    // At depth 1 the walk ends with the direct callers, so the second list has to be empty.
    if (used == 1) EXPECT_TRUE(clamped->transitive_callers.empty()) << asked;
  }

  // With the tests: the test caller is listed and walked, its file in both lists.
  const auto with_tests = queries.analyze_impact("core.base.base", 5, true);
  ASSERT_TRUE(with_tests);
  auto walked_all = level2;
  // The test caller follows the two production callers of level 2, whichever of them comes first.
  walked_all.insert(walked_all.begin() + 2, "tests.test_mid.test_mid@2");
  walked_all.push_back("app.top.outer@3");
  // Found only now, because the walk goes on through test_mid. Depth 5 is allowed, but the longest
  // chain ends at 3.
  walked_all.push_back("tests.test_runner.run@3");
  EXPECT_EQ(impact_walked(with_tests->transitive_callers), walked_all);
  EXPECT_EQ(with_tests->affected_files,
            (std::vector<std::string>{"app/top.py", "core/mid.py", "tests/test_mid.py", "tests/test_runner.py"}));
  EXPECT_EQ(with_tests->affected_tests, (std::vector<std::string>{"tests/test_mid.py", "tests/test_runner.py"}));

  // Nothing calls outer; no symbol has the unknown name.
  const auto leaf = queries.analyze_impact("app.top.outer");
  // A known symbol without callers gives an empty result, while an unknown name gives no result at
  // all; callers have to tell the two apart.
  ASSERT_TRUE(leaf);
  EXPECT_TRUE(leaf->direct_callers.empty() && leaf->affected_files.empty() && leaf->affected_tests.empty());
  // Zero is a case of its own: the formula for no files and no components would give 0.4 * 0.3 =
  // 0.12.
  EXPECT_EQ(leaf->impact_score, 0.0);
  EXPECT_FALSE(queries.analyze_impact("app.top.missing"));
}

// A call outside any function has its file's module as caller: impact lists it as the
// symbol tool's callers do, in a test file too, while a test function stays apart.
TEST_F(ChangeImpact, AModuleLevelCallIsADirectCallerNamedAsTheCallersNameIt) {
  write("core/base.py", "def base():\n    return 1\n");
  write("app/boot.py", "from core.base import base\n\nbase()\n");
  write("tests/test_base.py", "from core.base import base\n\nassert base() == 1\n");
  write("tests/test_named.py", "from core.base import base\n\n\ndef test_base():\n    assert base() == 1\n");
  ASSERT_EQ(pass().files_failed, 0);
  const auto symbol = repository_->symbols.get_symbol_by_fqn("core.base.base");
  ASSERT_TRUE(symbol && symbol->id);
  std::vector<std::string> listed;
  for (const auto& caller : repository_->callers.get_callers_uncached(*symbol->id, 1, 50, 0).callers) {
    // The test function is left out by name, since impact keeps it apart unless tests are asked
    // for. The module-level call in tests/test_base.py stays in.
    if (caller.fqn != "tests.test_named.test_base") listed.push_back(caller.fqn + "@" + caller.file);
  }
  // A module-level caller has the path of its file as its fqn, so both halves of the entry are
  // equal. Stopping here keeps a wrong list from becoming the expectation below.
  ASSERT_EQ(listed, (std::vector<std::string>{"app/boot.py@app/boot.py", "tests/test_base.py@tests/test_base.py"}));

  QualityQueries queries(*repository_);
  const auto impact = queries.analyze_impact("core.base.base", 3);
  ASSERT_TRUE(impact);
  std::vector<std::string> direct;
  for (const auto& caller : impact->direct_callers) direct.push_back(caller.fqn + "@" + caller.file);
  EXPECT_EQ(direct, listed);
  EXPECT_TRUE(impact->transitive_callers.empty());
  // tests/test_base.py is a direct caller and still no affected file: test files go into the list
  // of tests only.
  EXPECT_EQ(impact->affected_files, std::vector<std::string>{"app/boot.py"});
  EXPECT_EQ(impact->affected_tests, (std::vector<std::string>{"tests/test_base.py", "tests/test_named.py"}));

  const auto with_tests = queries.analyze_impact("core.base.base", 3, true);
  ASSERT_TRUE(with_tests);
  // Asking for tests adds the test function; the module-level callers were listed without it.
  EXPECT_EQ(impact_walked(with_tests->direct_callers),
            (std::vector<std::string>{"app/boot.py@1", "tests/test_base.py@1", "tests.test_named.test_base@1"}));
  EXPECT_EQ(with_tests->affected_files,
            (std::vector<std::string>{"app/boot.py", "tests/test_base.py", "tests/test_named.py"}));
}

TEST_F(ChangeImpact, ScoresTheShareOfFilesAndTheComponents) {
  QualityQueries queries(*repository_);
  // An empty index reports no files: the ratio is capped at 1.0.
  EXPECT_EQ(queries.calculate_impact_score(3, 1), 0.762);
  // The same queries object has already scored against the empty index. The cases below divide by
  // ten files, so the total must be read again and not kept from that first call.
  for (int i = 0; i < 10; ++i) write("m" + std::to_string(i) + ".py", "def f():\n    return 1\n");
  ASSERT_EQ(pass().files_failed, 0);
  ASSERT_EQ(scalar("SELECT COUNT(*) FROM files"), "10");
  // For one of ten files and one component: 0.6 * 0.1 + 0.4 * (0.3 + 0.15 * ln 2) = 0.2216,
  // rounded to 0.222. No affected files give 0 whatever the number of components, and 20 of 10
  // files still stay at 1.0.
  const std::vector<std::tuple<std::int64_t, std::int64_t, double>> cases = {
      // 105 components: 0.6 + 0.4 * 0.99952 rounds to 1.0.
      {1, 1, 0.222}, {1, 0, 0.18}, {0, 4, 0.0}, {10, 105, 1.0}, {20, 106, 1.0}, {5, 1, 0.462}};
  for (const auto& [files, components, score] : cases) {
    EXPECT_EQ(queries.calculate_impact_score(files, components), score) << files << " " << components;
  }
}

// The impact at depth 3 of an rxjs function many files call lists what the symbol tool's
// callers at depth 3 list, at the same levels, less the test callers.
TEST_F(ChangeImpact, AgreesWithTheDeepCallersOnRxjs) {
  if (!test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root_ / "rxjs")) {
    GTEST_SKIP() << "rxjs is not on this machine";
  }
  // A planted test caller, so that the check of affected tests has something to find. Nothing
  // calls checksFunctions, so it adds no further level.
  write("spec/isFunction.spec.ts",
        "import { isFunction } from '../rxjs/internal/util/isFunction';\n\n"
        "export function checksFunctions(): boolean {\n  return isFunction(() => 1);\n}\n");
  ASSERT_EQ(pass().files_failed, 0);
  const auto fqn = scalar("SELECT s.fqn FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.path = "
                          "'rxjs/internal/util/isFunction.ts' AND s.name = 'isFunction'");
  const auto symbol = repository_->symbols.get_symbol_by_fqn(fqn);
  ASSERT_TRUE(symbol && symbol->id) << fqn;

  std::set<std::string> expected;
  std::set<std::string> expected_tests;
  // Reads all pages: the offset grows by exactly the page size, so no caller is skipped or read
  // twice, and the loop ends at the first page that is not truncated.
  for (std::int64_t offset = 0;; offset += storage::MAX_CALLER_PAGE) {
    const auto page = repository_->callers.get_callers_uncached(*symbol->id, 3, storage::MAX_CALLER_PAGE, offset);
    for (const auto& caller : page.callers) {
      // A cycle of calls can lead back to the symbol itself, which impact does not list among its
      // own callers.
      if (caller.id == *symbol->id) continue;
      if (scalar("SELECT is_test FROM files WHERE path = ?", {caller.file}) != "0") {
        expected_tests.insert(caller.file);
      } else {
        // The depth is part of the entry, so a caller found at another level fails the comparison
        // as well.
        expected.insert(caller.fqn + "@" + std::to_string(caller.depth));
      }
    }
    if (!page.truncated) break;
  }
  // Guards against an empty comparison: two empty sets would be equal too.
  ASSERT_GT(expected.size(), 20u);
  ASSERT_TRUE(expected_tests.contains("spec/isFunction.spec.ts"));

  QualityQueries queries(*repository_);
  const auto impact = queries.analyze_impact(fqn, 3);
  ASSERT_TRUE(impact);
  std::set<std::string> walked;
  for (const auto* list : {&impact->direct_callers, &impact->transitive_callers}) {
    // A second insert of the same entry fails, which catches a caller listed twice; the set alone
    // would hide it.
    for (const auto& entry : impact_walked(*list)) EXPECT_TRUE(walked.insert(entry).second) << entry;
  }
  EXPECT_EQ(walked, expected);
  // The set iterates in sorted order, so this also requires the tests to be sorted and free of
  // repeats.
  EXPECT_EQ(impact->affected_tests, std::vector<std::string>(expected_tests.begin(), expected_tests.end()));
  // Only the range is checked, because the value depends on how many files the copied sources
  // hold.
  EXPECT_GT(impact->impact_score, 0.0);
  EXPECT_LE(impact->impact_score, 1.0);
}

}  // namespace
}  // namespace vantel_zorvane::quality::testing
