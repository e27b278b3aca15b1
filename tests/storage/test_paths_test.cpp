// The rule of test files: the conventions (test directories, test file names, files named
// test, tests or spec or ending in .test, .spec, _test or _spec), pytest's testpaths and
// python_files, jest's testMatch and testRegex, the nearest configuration deciding, the
// bounds on what is declared, and the fingerprint the index stores.
#include <gtest/gtest.h>

#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::storage {
namespace {

struct PathCase {
  const char* path;
  bool is_test;
};

TEST(TestFileRule, TheConventionsTellTestFilesByDirectoryAndName) {
  const PathCase cases[] = {
      {"src/addDays/test.ts", true},  // a test beside its module, as date-fns keeps them
      {"src/addDays/index.ts", false},
      {"pkg/tests.py", true},
      {"lib/spec.js", true},
      {"lib/cart.spec.js", true},
      {"web/app.test.ts", true},
      {"go/cart_test.go", true},
      {"ruby/cart_spec.rb", true},
      {"rust/parser_test.rs", true},
      {"tests/test_users.py", true},
      {"tests/helpers.py", true},
      {"src/Tests/a.py", true},
      {"test_app.py", true},
      {"src/users.py", false},
      {"src/latest.py", false},      // "test" inside a word
      {"src/contest.ts", false},
      {"docs/test.md", false},       // no code
      {"data/spec.json", false},
      {"tests", false},              // a file named as a directory
      {"src/protest_spec_list.py", false},
      {"lib/spec_request.rb", true},                     // RSpec's and minitest-spec's spec_X.rb
      {"lib/spec_request.py", false},
      {"src/UnitTests/Bug/NullSubstitution.cs", true},   // a .NET test project, by its name
      {"test/Polly.Core.Tests/Helpers/FakeClock.cs", true},
      {"src/Contests/Entry.cs", false},
      {"src/UnitTests/notes.py", false},
  };
  const TestFileRule conventions;
  for (const auto& c : cases) {
    EXPECT_EQ(conventions.is_test(c.path), c.is_test) << c.path;
    EXPECT_EQ(is_conventional_test_path(c.path), c.is_test) << c.path;
  }
}

TEST(TestFileRule, PytestTestpathsDecideThePythonFilesBelowTheirConfiguration) {
  const TestFileRule rule(DeclaredTestPaths{.pytest = {{.directory = "", .testpaths = {"checks"}, .python_files = {}}}});
  const PathCase cases[] = {
      {"checks/test_api.py", true},
      {"checks/deep/test_models.py", true},
      {"checks/conftest.py", true},
      {"checks/helpers.py", false},    // inside, but no test by its name
      {"tests/test_api.py", false},    // a conventional test outside the declared paths
      {"src/pkg/test_util.py", false},
      {"src/pkg/util.py", false},
      {"web/app.test.ts", true},       // other languages keep the conventions
  };
  for (const auto& c : cases) EXPECT_EQ(rule.is_test(c.path), c.is_test) << c.path;
}

TEST(TestFileRule, PytestPythonFilesAndTheNearestConfigurationDecide) {
  const TestFileRule rule(DeclaredTestPaths{.pytest = {
                                                {.directory = "", .testpaths = {}, .python_files = {"check_*.py"}},
                                                {.directory = "sub", .testpaths = {"tw?"}, .python_files = {"*.py"}},
                                            }});
  const PathCase cases[] = {
      {"check_api.py", true},
      {"pkg/check_models.py", true},
      {"pkg/test_models.py", false},  // pytest would not collect it
      {"tests/helper.py", true},      // a test directory holds test code
      {"sub/tools/a.py", false},      // the nearer configuration's testpaths decide
      {"sub/two/a.py", true},         // a glob of testpaths
      {"sub/check_x.py", false},
      {"subway/check_x.py", true},    // not below sub/
  };
  for (const auto& c : cases) EXPECT_EQ(rule.is_test(c.path), c.is_test) << c.path;
}

TEST(TestFileRule, JestTestMatchAndTestRegexDecideTheScriptsBelowTheirPackage) {
  const TestFileRule jest_defaults(DeclaredTestPaths{
      .jest = {{.directory = "",
                .test_match = {"**/__tests__/**/*.[jt]s?(x)", "**/?(*.)+(spec|test).[jt]s?(x)"},
                .test_regex = {}}}});
  const PathCase defaults[] = {
      {"src/__tests__/a.js", true},   {"__tests__/deep/b.tsx", true}, {"src/a.test.ts", true},
      {"src/a.spec.jsx", true},       {"test.js", true},              {"src/a.ts", false},
      {"src/test/helper.js", false},  // jest's own defaults leave a test directory's helpers out
      {"src/a.tests.ts", false},
      {"src/__tests__/a.py", true},  // no script: the conventions decide
  };
  for (const auto& c : defaults) EXPECT_EQ(jest_defaults.is_test(c.path), c.is_test) << c.path;

  const TestFileRule declared(DeclaredTestPaths{
      .jest = {{.directory = "web", .test_match = {"<rootDir>/checks/**/*.js"}, .test_regex = {}},
               {.directory = "api", .test_match = {}, .test_regex = {"/verify/.*\\.ts$"}}}});
  const PathCase cases[] = {
      {"web/checks/a.js", true},        {"web/checks/deep/b.js", true},  {"web/src/a.test.js", false},
      {"api/verify/x.ts", true},        {"api/src/x.test.ts", false},    {"other/x.test.ts", true},
      {"web/checks/a.ts", false},
  };
  for (const auto& c : cases) EXPECT_EQ(declared.is_test(c.path), c.is_test) << c.path;
}

TEST(TestFileRule, AnInvalidOrUnboundedPatternCountsAsNoneWithAWarning) {
  DeclaredTestPaths declared{.jest = {{.directory = "", .test_match = {"**/*.check.js", "{unclosed"},
                                       .test_regex = {"(unclosed", "[z-a]", "\\.probe\\.js$"}}}};
  declared.jest[0].test_match.push_back(std::string(MAX_TEST_PATTERN_LENGTH + 1, 'a'));
  for (std::size_t i = 0; i < MAX_TEST_PATTERNS + 5; ++i) declared.jest[0].test_regex.push_back("x" + std::to_string(i));
  const TestFileRule rule(declared);
  EXPECT_TRUE(rule.is_test("src/a.check.js"));
  EXPECT_TRUE(rule.is_test("src/a.probe.js"));
  EXPECT_FALSE(rule.is_test("src/a.test.js"));
  EXPECT_EQ(rule.declared().jest[0].test_regex.size(), MAX_TEST_PATTERNS);
  EXPECT_EQ(rule.declared().jest[0].test_match.size(), 2u);
  ASSERT_EQ(rule.warnings().size(), 5u);
  for (const auto& warning : rule.warnings()) EXPECT_NE(warning.find("jest settings of the root"), std::string::npos);

  // Every declared testpath unusable: nothing is a test by them, nothing crashes.
  const TestFileRule none(DeclaredTestPaths{.pytest = {{.directory = "", .testpaths = {"{bad"}, .python_files = {}}}});
  EXPECT_FALSE(none.is_test("tests/test_a.py"));
  EXPECT_FALSE(none.is_test("{bad/test_a.py"));
  EXPECT_EQ(none.warnings().size(), 1u);

  DeclaredTestPaths many;
  for (std::size_t i = 0; i < MAX_TEST_CONFIGS + 1; ++i) many.pytest.push_back({"d" + std::to_string(i), {"t"}, {}});
  EXPECT_EQ(TestFileRule(many).declared().pytest.size(), MAX_TEST_CONFIGS);
}

TEST(TestFileRule, TheFingerprintGivesTheSameRuleBack) {
  const DeclaredTestPaths declared{.pytest = {{.directory = "py", .testpaths = {"checks"}, .python_files = {"c_*.py"}}},
                                   .jest = {{.directory = "", .test_match = {"**/*.probe.js"}, .test_regex = {"x$"}}}};
  const TestFileRule rule(declared);
  const auto again = TestFileRule::from_fingerprint(rule.fingerprint());
  EXPECT_EQ(again.declared(), declared);
  EXPECT_EQ(again.fingerprint(), rule.fingerprint());
  EXPECT_NE(rule.fingerprint(), TestFileRule().fingerprint());
  for (const auto* text : {"", "not json", "[]", R"({"version": 999, "pytest": []})", R"({"version": 1, "pytest": 3})"}) {
    EXPECT_EQ(TestFileRule::from_fingerprint(text).declared(), DeclaredTestPaths{}) << text;
  }
}

TEST(GlobPattern, ReadsMicromatchGlobs) {
  struct Case {
    const char* glob;
    const char* path;
    bool matches;
  };
  const Case cases[] = {
      {"**/*.js", "a.js", true},           {"**/*.js", "a/b/c.js", true},     {"*.js", "a/b.js", false},
      {"src/**", "src/a/b", true},         {"a/?.js", "a/b.js", true},        {"a/?.js", "a/bc.js", false},
      {"*.{js,ts}", "x.ts", true},         {"*.{js,ts}", "x.py", false},      {"[ab].js", "b.js", true},
      {"[!ab].js", "b.js", false},         {"+(a|b).js", "abba.js", true},    {"@(a|b).js", "ab.js", false},
      {"*(x).js", ".js", true},            {"!(*.d).ts", "a.ts", true},       {"a.b", "axb", false},
      {"\\*.js", "*.js", true},            {"\\*.js", "a.js", false},
  };
  for (const auto& c : cases) {
    const auto pattern = glob_pattern(c.glob);
    ASSERT_TRUE(pattern) << c.glob;
    EXPECT_EQ(utils::Regex(*pattern).search(c.path).has_value(), c.matches) << c.glob << " " << c.path << " " << *pattern;
  }
  for (const auto* bad : {"{a,b", "+(a|b", "a\\"}) EXPECT_FALSE(glob_pattern(bad)) << bad;
}

TEST(TestNamedAfter, ATestNamedForBeingOneTestsTheModuleOfItsDirectory) {
  EXPECT_TRUE(test_named_after("src/addDays/test.ts", "src/addDays/index.ts"));
  EXPECT_TRUE(test_named_after("src/addDays/test.ts", "src/addDays/addDays.ts"));
  EXPECT_FALSE(test_named_after("src/addDays/test.ts", "src/addDays/types.ts"));
  EXPECT_FALSE(test_named_after("src/addDays/test.ts", "src/subDays/index.ts"));
  EXPECT_FALSE(test_named_after("src/addDays/test.py", "src/addDays/index.ts"));
  EXPECT_TRUE(test_named_after("tests/test_cart.py", "shop/cart.py"));
}

TEST(TestNamedAfter, RubyTestsAreNamedAfterTheFileByEveryFormItsRunnersTake) {
  for (const auto* test : {"test/spec_request.rb", "spec/request_spec.rb", "test/test_request.rb", "test/request_test.rb"}) {
    EXPECT_TRUE(test_named_after(test, "lib/rack/request.rb")) << test;
  }
  EXPECT_FALSE(test_named_after("test/spec_request.py", "lib/rack/request.py"));
  EXPECT_FALSE(test_named_after("test/spec_requests.rb", "lib/rack/request.rb"));
}

TEST(TestSupport, SetupFilesSupportFoldersAndHelperModulesAreNoTestsToRun) {
  const struct {
    std::string_view path;
    bool support;
  } cases[] = {
      {"tests/conftest.py", true},
      {"conftest.py", true},
      {"jest.setup.js", true},
      {"src/setupTests.ts", true},
      {"vitest.setup.mts", true},
      {"test/support/env.js", true},
      {"tests/support/factory.py", true},
      {"test/fixtures/app/index.js", true},
      {"src/__fixtures__/data.ts", true},
      {"src/__mocks__/fs.js", true},
      {"internal/testutil/server.go", true},
      {"pkg/testdata/input_test.go", true},  // data, whatever its name
      {"tests/helpers/db.py", true},
      {"pkg/testing/fake.go", true},
      {"pkg/testing.go", true},
      {"test/test_helpers.js", true},        // no JavaScript pattern names it
      {"tests/util.py", true},               // a Python helper beside the tests
      {"tests/data/cases/comments.py", true},
      {"tests/data/cases/test_comments.py", true},
      {"test/snapshots/render.js", true},
      {"src/test/java/app/Fakes.java", true},
      {"tests/common/mod.rs", true},
      {"crates/glob/tests/matching.rs", false},  // cargo runs each file of tests/ as a test
      // The language's own patterns name these tests: tests to run, whatever the stem says.
      {"tests/test_utils.py", false},
      {"tests/test_helpers.py", false},
      {"tests/test_utils/test_echo.py", false},
      {"tests/support/test_factory.py", false},
      {"test/support/env.test.js", false},
      {"internal/testutil/server_test.go", false},
      {"pkg/testing_test.go", false},
      {"src/test/java/app/TestUtilsTest.java", false},
      {"src/test/java/app/TestParser.java", false},    // Maven's runner collects Test*.java
      {"src/test/java/app/ParserTestCase.java", false},
      {"tests/Parser.Tests/ParserShould.cs", false},   // C# runners find tests by attribute
      {"spec/helpers/format_spec.rb", false},
      {"tests/test_cart.py", false},
      {"test/res.redirect.js", false},
      {"test/utils.js", false},  // JavaScript: a file under test/ is a test (it tests lib/utils.js)
      {"src/cart.test.ts", false},
      {"spec/supported.spec.js", false},
      {"app/data/loader.py", false},  // a data folder outside the tests is production's own
  };
  for (const auto& c : cases) EXPECT_EQ(is_test_support_path(c.path), c.support) << c.path;
}

}  // namespace
}  // namespace vantel_zorvane::storage
