/*
 * Checks the slash-separated path helpers for cleaning, joining, containment, glob matching and
 * member lists against literal tables of inputs and results. The last test takes its expected
 * answers from Python instead, so it needs a runnable python3 and a writable temporary directory.
 * It writes random and fixed cases to a JSON file, has a script evaluate them all in one process,
 * and compares the answers by index. The tests share no state and can run in any order.
 */
#include "vantel_zorvane/structure/unit_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::structure {
namespace {

TEST(UnitPaths, CleaningKeepsInnerSegmentsAndDropsOuterOnes) {
  // Only the ends are cleaned: whitespace (U+3000 included), repeated "./" prefixes and outer
  // slashes go, while an inner "/./" or "//" survives. A lone "." and a leading "../" stay, so
  // dots are not stripped as single characters.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" .\\src\\app\\ ", "src/app"}, {"./packages/", "packages"}, {"///a///", "a"}, {"././a", "a"},
      {"./", ""},                      {".", "."},                 {"a/./b", "a/./b"}, {"a//b", "a//b"},
      {"../a", "../a"},                {"\u3000a/b\t\n", "a/b"},   {"/", ""},         {"", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(clean_path(input), expected) << input;
}

TEST(UnitPaths, JoiningAndHoldingGoByWholeSegments) {
  EXPECT_EQ(join_path("", "x"), "x");
  EXPECT_EQ(join_path("a", ""), "a");
  EXPECT_EQ(join_path("", ""), "");
  EXPECT_EQ(join_path("a", "b/c"), "a/b/c");
  // The empty path holds every non-empty path, but no path holds itself. "ab" starts with "a" yet
  // lies outside it, because the match must end at a segment boundary.
  EXPECT_TRUE(holds("", "a"));
  EXPECT_FALSE(holds("", ""));
  EXPECT_FALSE(holds("a", "a"));
  EXPECT_TRUE(holds("a", "a/b/c"));
  EXPECT_FALSE(holds("a", "ab"));
  EXPECT_FALSE(holds("A", "a/b"));
}

TEST(UnitPaths, GlobsMatchASegmentAtATime) {
  struct Case {
    std::string glob;
    std::string directory;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"packages/*", "packages/a", true},   {"packages/*", "packages", false},
      {"packages/*", "packages/a/b", false}, {"packages/**", "packages", true},
      {"packages/**", "packages/a/b", true}, {"**/tests", "tests", true},
      {"**/tests", "a/tests", true},        {"**/tests", "a/b/tests", true},
      {"**", "x/y/z", true},                {"**", "", true},
      {"apps/[!x]*", "apps/web", true},     {"apps/[!x]*", "apps/xtra", false},
      {"*", ".hidden", true},               {"Packages/*", "packages/a", false},
      {"a[", "a[", true},                   {"a/**/b/**/c", "a/x/b/y/z/c", true},
      {"a/**/b/**/c", "a/x/c", false},      {"p**q", "pzzq", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(glob_matches(split_segments(c.glob), split_segments(c.directory)), c.matches)
        << c.glob << " against " << c.directory;
  }
  EXPECT_TRUE(glob_matches({}, {}));
  EXPECT_FALSE(glob_matches({}, {"a"}));
  EXPECT_TRUE(glob_matches({"**"}, {}));
  EXPECT_FALSE(excludes("packages/legacy", "packages/legacy/sub"));
  EXPECT_TRUE(excludes("packages/legacy/**", "packages/legacy"));
  EXPECT_TRUE(excludes("packages/legacy/**", "packages/legacy/sub"));
  for (std::string glob : {"packages/*", "a?", "[ab]"}) EXPECT_TRUE(is_glob(glob)) << glob;
  for (std::string plain : {"packages/a", "a]", "{a,b}", "!a"}) EXPECT_FALSE(is_glob(plain)) << plain;
}

TEST(UnitPaths, MemberListsSplitTheirExclusions) {
  // One leading "!" is removed to make an exclusion, so "!" gives "" and "!!x" gives "!x". The
  // second argument's entries follow those found in the list.
  auto [members, exclusions] = split_globs({"apps/?", "!apps/old", "b", "!", "!!x"}, {"c"});
  EXPECT_EQ(members, (std::vector<Member>{{"apps/?", std::nullopt}, {"b", std::nullopt}}));
  EXPECT_EQ(exclusions, (std::vector<std::string>{"apps/old", "", "!x", "c"}));
  EXPECT_EQ(xml_local_name("{http://maven.apache.org/POM/4.0.0}modules"), "modules");
  EXPECT_EQ(xml_local_name("modules"), "modules");
}

// Every segment match agrees with python3's fnmatch.fnmatchcase: bracket sets with
// negation, ranges (empty ones too), "^", "]" first, backslashes and unclosed brackets,
// over random patterns drawn from those pieces.
TEST(UnitPaths, SegmentMatchingAgreesWithPythonsFnmatchcase) {
  const std::vector<std::string> pieces = {"a", "b", "z", "-", "!", "^", "]", "[", "*", "?", "\\", ".", "é", "[!", "[]", "[a-c]",
                                           "[z-a]", "[!a-]", "[^b]", "[]a]", "[!]]", "[a-]", "[--z]", "[b-a-c]", "[z-a!]"};
  // "é" takes two bytes in UTF-8 but is one character to Python, so "?" and bracket sets must
  // consume it whole to agree.
  const std::vector<std::string> texts = {"", "a", "b", "z", "-", "!", "^", "]", "[", "\\", ".", "é", "ab", "a-b", "zz",
                                          "[a", "a]", "-a", "^b", "b^", "!a", "abc", "aé", "a.b"};
  // The fixed seed, with plain modulo instead of a library distribution, gives the same cases on
  // each run.
  std::mt19937 random(46);
  nlohmann::json cases = nlohmann::json::array();
  for (int n = 0; n < 3000; ++n) {
    std::string pattern;
    for (int k = 0, length = 1 + static_cast<int>(random() % 4); k < length; ++k) pattern += pieces[random() % pieces.size()];
    std::string text;
    for (int k = 0, length = static_cast<int>(random() % 3); k < length; ++k) text += texts[random() % texts.size()];
    // Pattern comes first here; the script unpacks in that order and swaps the two, because
    // fnmatchcase takes the text first.
    cases.push_back({pattern, text});
  }
  for (const auto& piece : pieces) {
    for (const auto& text : texts) cases.push_back({piece, text});
  }
  // The process id keeps test processes running at the same time from overwriting each other's
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("vz_fnmatch_" + std::to_string(::getpid()) + ".json");
  // The temporary stream closes at the end of this statement, so the data is on file before Python
  // opens it.
  std::ofstream(file) << cases.dump();
  const std::string script =
      "import fnmatch, json, sys\n"
      "cases = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "print(json.dumps([fnmatch.fnmatchcase(t, p) for p, t in cases]))\n";
  auto result = utils::run_process({"python3", "-c", script, file.string()});
  // Removal comes before the assertions, which return early on failure and would leave the file
  // behind.
  std::filesystem::remove(file);
  ASSERT_EQ(result.exit_code, 0) << result.stderr_bytes;
  auto expected = nlohmann::json::parse(result.stdout_bytes);
  ASSERT_EQ(expected.size(), cases.size());
  int disagreements = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string pattern = cases[i][0];
    const std::string text = cases[i][1];
    if (segment_matches(pattern, text) != expected[i].get<bool>()) {
      ADD_FAILURE() << "pattern " << pattern << " text " << text << " python " << expected[i];
      // Stops after the 21st mismatch so that one broken rule does not flood the log.
      if (++disagreements > 20) break;
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::structure
