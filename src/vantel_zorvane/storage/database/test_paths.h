// The index's one rule of which files hold test code, and what it reads from a
// repository: the languages' conventions (test directories, test file names, and files
// named test, tests or spec or ending in .test, .spec, _test or _spec) and the test paths
// the repository's pytest and jest configurations declare. The indexer flags every
// stored file by it (files.is_test); queries read that column, and code that has only a
// path asks the rule the index was flagged by (stored_test_rule).
//
// Pure except for the two functions over the database; any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The version of the rule: a stored rule of another version flags the files again.
inline constexpr int TEST_RULE_VERSION = 2;
// The schema_info key of the rule the stored files were flagged by (its fingerprint).
inline constexpr std::string_view TEST_RULE_KEY = "test_file_rule";

// Bounds on what a repository declares: configurations read, patterns of each list,
// and the length of one pattern. Past them the rest is left out.
inline constexpr std::size_t MAX_TEST_CONFIGS = 64;
inline constexpr std::size_t MAX_TEST_PATTERNS = 64;
inline constexpr std::size_t MAX_TEST_PATTERN_LENGTH = 512;

// pytest's settings in one configuration file. `directory` is the file's directory
// relative to the repository root ("" for the root); `testpaths` are directories (or
// globs) relative to it, `python_files` file-name globs (empty: pytest's default).
struct PytestSettings {
  std::string directory;
  std::vector<std::string> testpaths;
  std::vector<std::string> python_files;
  bool operator==(const PytestSettings&) const = default;
};

// The jest block of a package.json: `test_match` globs and `test_regex` regular
// expressions over a path relative to `directory`.
struct JestSettings {
  std::string directory;
  std::vector<std::string> test_match;
  std::vector<std::string> test_regex;
  bool operator==(const JestSettings&) const = default;
};

// What a repository's configuration files declare about its tests. A configuration that
// declares nothing is not listed.
struct DeclaredTestPaths {
  std::vector<PytestSettings> pytest;
  std::vector<JestSettings> jest;
  // The folders of .NET projects that reference a test framework (xUnit, NUnit, MSTest):
  // every C# file below one is test code.
  std::vector<std::string> dotnet_test_projects;
  bool operator==(const DeclaredTestPaths&) const = default;
};

// The configuration files a repository may declare test paths in, by file name (a .NET
// project file among them).
bool names_test_config(std::string_view file_name);

// The rule. A Python file below a pytest configuration that declares test paths is a
// test when it lies inside one of its testpaths (any when none is declared) and its name
// matches python_files, is conftest.py, or it lies in a test directory; a JavaScript or
// TypeScript file below a package.json whose jest block declares testMatch or testRegex
// is a test when one of them matches it; the nearest configuration decides. A C# file
// below a declared .NET test project is a test. Every other file follows the languages'
// conventions. Copies share the compiled patterns.
class TestFileRule {
 public:
  // The conventions alone.
  TestFileRule();
  // The conventions and `declared`, cut to the bounds above. A pattern that cannot be
  // compiled counts as no pattern and is listed in warnings().
  explicit TestFileRule(DeclaredTestPaths declared);

  // Whether the "/"-separated repository path holds test code.
  bool is_test(std::string_view path) const;

  // What the rule was made from, after the bounds.
  const DeclaredTestPaths& declared() const;
  // The patterns left out, one complete message each.
  const std::vector<std::string>& warnings() const;
  // The rule's version and declared settings as one text: equal texts, equal rules.
  std::string fingerprint() const;
  // The rule a fingerprint was made from; the conventions alone for a text of another
  // version or shape.
  static TestFileRule from_fingerprint(std::string_view text);

 private:
  struct Compiled;
  std::shared_ptr<const Compiled> compiled_;
};

// Whether the path follows the languages' test conventions (the rule with nothing
// declared).
bool is_conventional_test_path(std::string_view path);

// The rule the index's files were last flagged by; the conventions alone before the
// first pass. Kept between calls for the same stored text.
TestFileRule stored_test_rule(Database& db);

// A glob of micromatch's kind (*, ?, **, [...], {a,b}, ?(..), *(..), +(..), @(..), !(..))
// as an anchored PCRE2 pattern over a "/"-separated path; none when it does not parse.
std::optional<std::string> glob_pattern(std::string_view glob);

// The path less its extension: the last component's text from its last "." when
// something other than "." stands before it.
std::string_view path_without_extension(std::string_view path);
// The file name less its extension.
std::string_view file_name_stem(std::string_view path);
// Whether a test file's name says which source file it tests: a test file of the same
// language whose name is the source's with a test word before or after it
// (test_cart.py, cart_test.go, cart.test.ts, cart.spec.ts, CartTest.java, ...), a script
// of a test folder named as the source is (test/json.js for lib/types/json.js), or one
// named test, tests or spec beside a source named index or after its directory
// (addDays/test.ts beside addDays/index.ts).
bool test_named_after(std::string_view test_path, std::string_view source_path);

// Whether the file configures the tests around it wherever it lies: pytest's conftest.py,
// a jest or vitest setup file (jest.setup.*, vitest.setup.*, setupTests.*).
bool is_test_setup_file(std::string_view path);

// Whether a test file supports the tests rather than being one to run: pytest's
// conftest.py, a jest or vitest setup file (jest.setup.*, setupTests.*), every file of a
// data folder (testdata/ and fixtures/ anywhere; data/, cases/ and snapshots/ inside a
// test folder); else, unless its own language's test-file patterns name it a test
// (test_utils.py, FooTest.java), a file below a support, helpers, mocks, testutil or
// testing folder, a helper module named so (testutil, testing, test_helpers.js, ...), and,
// in a test folder, a file of a language whose runner collects tests by name (Python,
// Java, Go, Rust) that no pattern names (tests/util.py; Java's runner also takes
// Test*.java and *TestCase.java; a Rust file directly in a tests/ folder is a test).
bool is_test_support_path(std::string_view path);

// The condition over the files row `alias` that holds for a test file (`exclude` false)
// or for a file that is not one (`exclude` true), as files.is_test says.
std::string sql_test_file(std::string_view alias, bool exclude);

}  // namespace vantel_zorvane::storage
