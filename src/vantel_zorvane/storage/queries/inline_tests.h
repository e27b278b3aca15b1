// Test functions written inside a source file, as Rust keeps them: a function under a test
// attribute (#[test], #[tokio::test], any attribute path ending in "test", #[bench],
// #[divan::bench]), an item under #[cfg(test)] or declared in a #[cfg(test)] module, and
// what the files of a package's benches/ folder declare (cargo's bench targets). Their file stays production code for every other
// purpose; the dead-code report, the covering queries and the tests tool read these
// functions as tests.
//
// The attributes are read from the stored signature, which starts at the first attribute
// of the run above a Rust item. No state; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The most test functions one read returns.
inline constexpr std::int64_t MAX_INLINE_TESTS = 100'000;

// One symbol of test code in a production source file: a test function, or anything a
// #[cfg(test)] module declares (its helpers, types and their methods).
struct InlineTest {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::string name;
  std::string kind;
  std::string path;
  bool marked = false;  // under a test attribute: a test the runner runs
  // A function or method (the rest of a test module only keeps them company).
  bool is_function() const;
  bool operator==(const InlineTest&) const = default;
};

// The paths of the attributes a signature opens with (`#[tokio::test(flavor = ...)]` gives
// "tokio::test"), in order.
std::vector<std::string_view> attribute_paths(std::string_view signature);

// The part of a path after its last "::" ("divan::bench" -> "bench"); the path without one.
std::string_view last_path_segment(std::string_view path);

// Whether one of the attributes a signature opens with marks a test function: its path
// ends in "test" (test, tokio::test, rstest) or its last segment is "bench" (bench,
// divan::bench).
bool has_test_attribute(std::string_view signature);
// Whether one of the attributes a signature opens with is #[cfg(test)].
bool has_cfg_test_attribute(std::string_view signature);

// The test code of the Rust production files at `paths` (every one when none are given):
// the functions under a test attribute and what #[cfg(test)] modules declare, by path,
// then line, then id; at most MAX_INLINE_TESTS.
// With `test_files`, the test files' own are read too (a src/tests.rs named a test).
std::vector<InlineTest> inline_tests(Database& db, const std::optional<std::vector<std::string>>& paths = std::nullopt,
                                     bool test_files = false);

// A production file whose test code reaches files of a set over evidence-backed code edges.
struct InlineReach {
  std::string path;                   // the file holding the test code
  std::vector<std::string> covers;    // the files of the set it reaches, by path
  std::int64_t symbols = 0;           // their symbols it reaches
  std::vector<std::string> tests;     // its test functions that reach them, by name
  bool operator==(const InlineReach&) const = default;
};

// The most edges inline_tests_reaching reads.
inline constexpr std::int64_t MAX_INLINE_EDGES = 20'000;

// The files whose test code (`tests`, as inline_tests gives it) reaches the files at
// `paths`, a file's own tests included; by path.
std::vector<InlineReach> inline_tests_reaching(Database& db, const std::vector<InlineTest>& tests,
                                               const std::vector<std::string>& paths);

// The ids of `tests` as a JSON array, for a statement that binds them whole.
std::string inline_test_ids(const std::vector<InlineTest>& tests);

// Whether one of the attribute lists a C# declaration opens with marks a test the runners
// run: [Fact], [Theory] (xUnit), [Test], [TestCase] (NUnit), [TestMethod] (MSTest), with or
// without their namespace, "Attribute" or arguments.
bool has_dotnet_test_attribute(std::string_view signature);

// The test files of `paths` that hold no test to run, as their runner decides: a Rust file
// holding no #[test] function (tests/common/mod.rs, a helper tests/util.rs) and calling no
// macro of the repository whose name ends in "test" (rgtest!, which writes them), unless it
// is the root of a cargo test target of its own folder (tests/<dir>/main.rs); a C# file holding
// no method under a test attribute, wherever either lies; a file of another language by
// is_test_support_path. A Rust or C# file holding tests is none, whatever its folder, and so
// is one the index does not flag as a test.
std::unordered_set<std::string> test_support_files(Database& db, const std::vector<std::string>& paths);

}  // namespace vantel_zorvane::storage
