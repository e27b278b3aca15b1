// The covering queries of the tests tool: which test files exercise a set of changed
// source files and on what evidence, which changed symbols each test reaches and how, and
// the source files a test file covers.
//
// A test covers a source file when its code reaches the file's symbols over code edges
// (evidence-backed ones, else only guessed ones), or when its name follows the file's
// (the registry's test conventions: test_cart.py, cart.test.ts, ...) and no nearer file
// of the same name takes the name from a test that reaches nothing of it; it covers a change
// indirectly when it reaches a production file that depends on the changed one, at any
// depth up to MAX_REACH_DEPTH files.
//
// No state; every value bound. Any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// How a covering test ties to the change.
inline constexpr std::string_view NAMED_MATCH = "named";        // its name follows a changed file's
inline constexpr std::string_view DIRECT_MATCH = "direct";      // its code reaches a changed file
inline constexpr std::string_view INDIRECT_MATCH = "indirect";  // it reaches a file that depends on one
// It uses a changed file whole (requires or imports the module itself), directly or
// through modules that pass it on (an index.js that requires it, `export * from`).
inline constexpr std::string_view IMPORTED_MATCH = "imported";
// A source file holding test functions (a Rust #[test], a #[cfg(test)] module) that
// exercise a changed file, or a changed file that holds its own.
inline constexpr std::string_view TEST_FUNCTIONS_MATCH = "test_functions";
// On what the tie rests.
inline constexpr std::string_view EDGE_EVIDENCE = "edge";              // evidence-backed edges
inline constexpr std::string_view NAME_MATCH_EVIDENCE = "name_match";  // only edges guessed by name
inline constexpr std::string_view FILE_NAME_EVIDENCE = "file_name";    // only the test file's name

// The most dependent files an indirect query follows.
inline constexpr std::int64_t MAX_DEPENDENTS = 200;
// The most files deep an indirect query follows dependents of dependents.
inline constexpr std::size_t MAX_REACH_DEPTH = 8;

// One test file that covers changed files.
struct CoveringFile {
  std::string path;      // the test file, as the index spells it
  std::string match;     // NAMED_MATCH, DIRECT_MATCH or INDIRECT_MATCH
  std::string evidence;  // EDGE_EVIDENCE, NAME_MATCH_EVIDENCE or FILE_NAME_EVIDENCE
  std::int64_t symbols = 0;          // the symbols of the change (indirect: of `via`) its code reaches
  std::vector<std::string> covers;   // the changed files it directly tests, in the order asked
  std::optional<std::string> via;    // the dependent file an indirect test reaches the change through
  // An indirect test's way to the change: `via` first, each file reaching the next, the
  // last one reaching a changed file (the changed file not included).
  std::vector<std::string> chain;
  // TEST_FUNCTIONS_MATCH: the file's test functions that reach the change (all of them for
  // a changed file that holds them), by name.
  std::vector<std::string> test_functions;
  auto operator<=>(const CoveringFile&) const = default;
};

// A symbol the change touched: one whose own lines (outside the symbols nested in it) the
// diff's hunks added, changed or deleted.
struct ChangedSymbol {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  bool operator==(const ChangedSymbol&) const = default;
};

// How a test reaches a changed symbol, nearest first.
inline constexpr std::string_view CALLS_REACH = "calls";      // its code refers to the symbol itself
inline constexpr std::string_view IMPORTS_REACH = "imports";  // it only imports the symbol
inline constexpr std::string_view THROUGH_REACH = "through";  // it refers to code that reaches the symbol

// The most symbols reach_of_changed_symbols visits, the changed ones included, and the most
// edges it reads for one step out.
inline constexpr std::size_t MAX_REACHED_SYMBOLS = 5000;
inline constexpr std::int64_t MAX_EDGES_PER_STEP = 20000;

// One changed symbol a test reaches, and how.
struct ReachedChange {
  std::string name;  // the changed symbol
  std::string path;
  std::string how;         // CALLS_REACH, IMPORTS_REACH or THROUGH_REACH
  bool guessed = false;    // some edge on the way is only a guess by name
  std::size_t depth = 1;   // edges from the test's code to the changed symbol
  std::optional<std::string> via;  // THROUGH_REACH: the symbol the test refers to on the way
  std::optional<std::string> via_path;
  std::size_t order = 0;   // the changed symbol's place in the list asked
  bool operator==(const ReachedChange&) const = default;
};

// The test files that reach changed symbols, by path, each with what it reaches (nearest,
// evidence before guesses, then in the order the symbols were asked); `capped` when the walk
// stopped at MAX_REACHED_SYMBOLS or MAX_EDGES_PER_STEP.
struct ChangeReach {
  std::vector<std::pair<std::string, std::vector<ReachedChange>>> tests;
  bool capped = false;
  bool operator==(const ChangeReach&) const = default;
};

// A source file a test covers, and why.
struct CoveredSource {
  std::string path;
  std::string reason;
  bool operator==(const CoveredSource&) const = default;
};

// One page of the ranked source files of a test file and the count of all of them.
struct SourcesOfTest {
  std::vector<CoveredSource> source_files;
  std::int64_t total_count = 0;
  // With none found, why: what its code imports and calls, and what its name follows.
  std::optional<std::string> none_reason;
};

// Files ranked for one file asked about, by how many of its (or their) symbols the code
// reaches over evidence-backed edges, whether the code uses the file whole or is named for
// one of its methods, and whether a name ties the two: more symbols first, then those used
// whole or named for a method, then named ones, then by path; rows added after the ranking
// keep their order behind it.
class ReachRanking {
 public:
  struct Entry {
    std::string path;
    std::int64_t reached = 0;
    bool named = false;
    std::optional<std::string> via;  // the dependent file a row added after reaches it through
    // The file is used whole, through these modules (empty: directly).
    std::optional<std::vector<std::string>> imported;
    bool named_for_method = false;  // named for one of the file's methods
  };

  void reached(std::string path, std::int64_t symbols);
  void named(const std::string& path);
  // The file is used whole by the test, through the modules of `chain`.
  void imported(const std::string& path, std::vector<std::string> chain);
  void named_for_method(const std::string& path);
  // Orders what was reached and named; rows added later go behind. With `named_first` the
  // files named after the one asked about lead, whatever they reach (a test whose calls of
  // its file are guesses still tests it first).
  void rank(bool named_first = false);
  void add_after(std::string path, std::optional<std::string> via);
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<std::string> paths() const;
  // The entries of one page of `limit` from `offset`.
  std::vector<Entry> page(std::int64_t limit, std::int64_t offset) const;

 private:
  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> at_;
};

// What a search for the tests of some files could read, for an answer that found none.
struct TestSearchExtent {
  std::int64_t test_files = 0;     // the index's test files
  std::int64_t guessed_tests = 0;  // test files whose calls of the files were matched by name only
  std::int64_t users = 0;          // production files whose code uses the files on evidence
  bool operator==(const TestSearchExtent&) const = default;
};

// The reason text of a covering row, naming the change as `change`.
std::string covering_test_reason(const CoveringFile& row, std::string_view change);

class CoveringQueries {
 public:
  explicit CoveringQueries(Database& db) : db_(db) {}

  // The test files that cover the source files at `paths` (index spelling; test files
  // among them are read like any other), ranked: the source files whose own test
  // functions reach a changed file or that are changed and hold test functions
  // (TEST_FUNCTIONS_MATCH, more symbols first), the tests named after a changed file,
  // then those whose code reaches one (evidence before guesses, more symbols first), then,
  // with `include_indirect`, those that reach one through production files that depend on
  // it, up to MAX_REACH_DEPTH deep (nearer first, then more symbols); each group by path
  // last. Between the direct and the indirect rows, the tests that use a changed file whole
  // (tests_importing_whole). Each test file appears once.
  std::vector<CoveringFile> find_covering_tests(const std::vector<std::string>& paths, bool include_indirect) const;
  // The test files whose code reaches the `changed` symbols over code edges: directly (a
  // reference, else only an import), or through the symbols that refer to them (a test
  // helper's too), callers of callers up to MAX_REACH_DEPTH edges away (imports are not
  // followed). The test functions inside a source file count as tests, under the path of
  // their file. At most MAX_REACHED_SYMBOLS symbols are visited.
  ChangeReach reach_of_changed_symbols(const std::vector<ChangedSymbol>& changed) const;
  // The source files whose test functions reach files of `paths`, and the files of
  // `paths` that hold test functions, as TEST_FUNCTIONS_MATCH rows: more symbols first,
  // then by path.
  std::vector<CoveringFile> test_functions_covering(const std::vector<std::string>& paths) const;
  // The test files named after the source file at `path` (at most MAX_NAMED_TESTS read).
  std::vector<std::string> tests_named_after(std::string_view path) const;
  // The test files named for a method of the file at `path` as its owner writes it
  // (test/res.redirect.js for res.redirect of lib/response.js); at most MAX_NAMED_TESTS.
  std::vector<std::string> tests_named_for_methods(std::string_view path) const;
  // Whether the name of the test file at `test_path` is better read as another source
  // file's: a source file of the same name stands fewer folders from the test than the one
  // at `source_path`, and the test's code neither imports nor calls anything of that one
  // (a mini/tests/parse.test.ts beside mini/parse.ts does not test classic/parse.ts). The
  // name queries above and get_code_for_test leave such ties out.
  bool named_after_a_nearer_file(std::string_view test_path, std::string_view source_path) const;
  // The test files that use a file of `paths` whole (their code imports, requires or calls
  // the module itself on evidence, not one of its declarations), directly or through
  // production modules that use it whole in turn, up to MAX_REACH_DEPTH modules deep and
  // MAX_DEPENDENTS modules wide, leaving out those of `known`. Rows of IMPORTED_MATCH, each
  // with the file it reaches in `covers` and the modules on its way in `chain` (the one the
  // test uses first), nearest first, then by path.
  std::vector<CoveringFile> tests_importing_whole(const std::vector<std::string>& paths,
                                                  const std::vector<std::string>& known = {}) const;
  // How far a search for the tests of the files at `paths` could see (bounded counts).
  TestSearchExtent test_search_extent(const std::vector<std::string>& paths) const;
  // The indirect rows of find_covering_tests alone, leaving out the test files of `known`.
  std::vector<CoveringFile> indirect_tests(const std::vector<std::string>& paths,
                                           const std::vector<std::string>& known = {}) const;
  // The production files the test file at `path` covers, best first: those more of whose
  // symbols its code reaches over evidence-backed edges, then those it is named after, then
  // by path; one page of `limit` from `offset`, with the count of all.
  SourcesOfTest get_code_for_test(std::string_view path, std::int64_t limit = 20, std::int64_t offset = 0) const;

 private:
  // Why no production file is found for the test file at `path`.
  std::string no_source_reason(std::string_view path) const;
  // The production files the test file's name follows (at most MAX_NAMED_TESTS per stem).
  std::vector<std::string> sources_named_by(std::string_view test_path) const;

  Database& db_;
};

}  // namespace vantel_zorvane::storage
