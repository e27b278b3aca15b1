// The queries the navigation answers read: indexed paths by stem and under a folder, the
// neighbours of symbols over evidence-backed calls, symbols with their files' paths, the
// components of files and between them, and the test files that reach a source file.
//
// No state; each query is one or two statements on the caller's thread, every value
// bound (a name or a path made into a LIKE pattern is escaped first). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/storage/database/database.h"

namespace vantel_zorvane::storage {

// The relation of a neighbour to the symbol asked about.
inline constexpr std::string_view CALLER_RELATION = "caller";  // the neighbour calls it
inline constexpr std::string_view CALLEE_RELATION = "callee";  // it calls the neighbour

// Which neighbours count by where their code lies.
enum class TestCode { only, include, exclude };

// One symbol one evidence-backed call away from a symbol asked about. `line` is the
// neighbour's own declaration line, so file and line find it.
struct Neighbour {
  std::int64_t id = 0;
  std::string fqn;
  std::string name;
  std::string kind;
  std::string path;
  std::int64_t line = 0;
  std::string relation;  // CALLER_RELATION or CALLEE_RELATION
  std::int64_t of = 0;   // the id asked about
  bool operator==(const Neighbour&) const = default;
};

// A symbol and the path of its file.
struct SymbolWithPath {
  models::Symbol symbol;
  std::string path;
  bool operator==(const SymbolWithPath&) const = default;
};

// A symbol with its file's path and language, and the name of the first module symbol of
// its file (a Java package, a C# namespace, a Go package clause), if any.
struct SymbolInFile {
  models::Symbol symbol;
  std::string path;
  std::string language;
  std::optional<std::string> package;
  bool operator==(const SymbolInFile&) const = default;
};

// The most test support files a list of tests names beside them.
inline constexpr std::size_t MAX_LISTED_SUPPORT = 20;

// A test file that covers a source file, and why (empty when there is nothing to say).
struct CoveringTest {
  std::string path;
  std::string reason;
  bool operator==(const CoveringTest&) const = default;
};

// One page of the ranked test files of a source file and the count of all of them.
struct TestsOfFile {
  std::vector<CoveringTest> tests;
  // The test support files (is_test_support_path) that reach the file, first
  // MAX_LISTED_SUPPORT of them, by path: no tests to run, never among `tests`.
  std::vector<CoveringTest> support;
  std::int64_t total_count = 0;
};

// A component with the counts of its files and symbols.
struct ComponentRow {
  std::string name;
  std::string layer;
  std::optional<std::string> parent;
  std::int64_t file_count = 0;
  std::int64_t symbol_count = 0;
  std::optional<std::string> kind;
  std::string path_pattern;
  bool operator==(const ComponentRow&) const = default;
};

struct ComponentListing {
  std::vector<ComponentRow> components;  // most files first, then by name
  std::int64_t hidden = 0;               // components without a production source file
};

// How many evidence-backed code edges lead from one component's files into another's.
struct ComponentDependency {
  std::string source;
  std::string target;
  std::int64_t count = 0;
  bool operator==(const ComponentDependency&) const = default;
};

// A symbol that may be an API endpoint: its file's path, the modules outside the
// repository that the file imports, and the name of its file's component.
struct EndpointCandidate {
  models::Symbol symbol;
  std::optional<std::string> file_path;
  std::set<std::string, std::less<>> imports;
  std::optional<std::string> component;
  bool operator==(const EndpointCandidate&) const = default;
};

// The stored text of one production source file that makes or mounts routers.
struct RouteSourceText {
  std::string path;
  std::string language;
  std::string text;
  bool operator==(const RouteSourceText&) const = default;
};

// The most files, and the longest text of one file, that route_source_texts reads.
inline constexpr std::int64_t MAX_ROUTE_SOURCE_FILES = 2000;
inline constexpr std::int64_t MAX_ROUTE_SOURCE_BYTES = 1 << 20;

// The most endpoint candidates one listing reads (a bound on memory: the signature
// markers admit every decorated symbol).
inline constexpr std::int64_t MAX_ENDPOINT_CANDIDATES = 100'000;
// The most signature markers one candidate query binds.
inline constexpr std::size_t MAX_SIGNATURE_MARKERS = 64;

// The most test files a ranking reads by their names.
inline constexpr std::int64_t MAX_NAMED_TESTS = 200;

class NavigationQueries {
 public:
  explicit NavigationQueries(Database& db) : db_(db) {}

  // The indexed paths that, less their extension (the last component's text from its last
  // "." when something other than "." stands before it), equal `stem` or end with "/" and
  // `stem`: production files first, then shorter paths, then by path; at most `limit`.
  std::vector<std::string> paths_with_stem(std::string_view stem, std::int64_t limit) const;
  // The indexed paths under the folder (by path, at most `limit`) and the count of all;
  // an empty folder, "." or "/" names none.
  std::pair<std::vector<std::string>, std::int64_t> paths_under(std::string_view folder, std::int64_t limit) const;
  // The neighbours of `ids` over call edges whose resolution is evidence, each (neighbour,
  // relation, of) once, a symbol never its own neighbour: in the order of the ids asked,
  // callers before callees, then by path, line and id; at most `limit`. `relations` keeps
  // only those relations.
  std::vector<Neighbour> evidence_neighbours(const std::vector<std::int64_t>& ids, TestCode tests,
                                             std::int64_t limit,
                                             const std::optional<std::vector<std::string>>& relations = std::nullopt) const;
  // Every indexed path, by path.
  std::vector<std::string> indexed_paths() const;
  // The listed symbols whose fqn ends with "." and `suffix`, by fqn; at most `limit`.
  std::vector<models::Symbol> symbols_with_fqn_suffix(std::string_view suffix, std::int64_t limit) const;
  // The listed symbols a name may stand for, with the paths of their files: those whose
  // fqn ends with "." and `name`, and within the file `file_id` also those named `name`. Best first: exported before not, top-level before nested, code before data
  // (fields, properties, variables, constants), then by path, line and fqn; at most
  // `limit`, with the count of all.
  std::pair<std::vector<SymbolWithPath>, std::int64_t> namesakes(std::string_view name,
                                                                 std::optional<std::int64_t> file_id,
                                                                 std::int64_t limit) const;
  // The listed symbols named `name`, each with its file and that file's first module
  // symbol, by path, line and fqn; at most `limit`.
  std::vector<SymbolInFile> symbols_named(std::string_view name, std::int64_t limit) const;
  // The symbols of the ids the index holds, each with its file's path.
  std::unordered_map<std::int64_t, SymbolWithPath> symbols_with_paths(const std::vector<std::int64_t>& ids) const;
  // The path of each symbol's file, by symbol id.
  std::unordered_map<std::int64_t, std::string> get_file_paths_batch(const std::vector<std::int64_t>& ids) const;
  // The component name of each path that has one.
  std::unordered_map<std::string, std::string> components_of(const std::vector<std::string>& paths) const;
  // Every component with its counts, and how many have no production source file.
  ComponentListing component_listing() const;
  // The name of every component, sorted.
  std::vector<std::string> component_names() const;
  // The dependencies between components, strongest first (then by source and target);
  // with `exclude_test_files` only the edges between two files that are no test count.
  std::vector<ComponentDependency> component_dependencies(bool exclude_test_files = false) const;
  // The symbols of production files (files.is_test unset) whose signature holds one of
  // `markers` (case-sensitive substrings), of kind `kind` when given, by path, line and id;
  // at most `limit` (up to MAX_ENDPOINT_CANDIDATES). A file's imports are the modules its
  // stored import bindings name that are not relative and, for Python, whose top package
  // names no file or directory at the root or under src/. One statement; no markers give
  // nothing; more than MAX_SIGNATURE_MARKERS throw std::invalid_argument.
  std::vector<EndpointCandidate> endpoint_candidates(const std::vector<std::string>& markers,
                                                     const std::optional<std::string>& kind = std::nullopt,
                                                     std::int64_t limit = MAX_ENDPOINT_CANDIDATES) const;
  // The stored texts of the production files of `languages` whose text holds one of the
  // `markers` (each of at least three characters, as the trigram index asks, and no GLOB
  // character) or whose path is
  // one of `paths`, by path: at most MAX_ROUTE_SOURCE_FILES files, none longer than
  // MAX_ROUTE_SOURCE_BYTES. Empty for an index without code_chunks. std::invalid_argument
  // for a shorter marker or more than MAX_SIGNATURE_MARKERS.
  std::vector<RouteSourceText> route_source_texts(const std::vector<std::string>& markers,
                                                  const std::vector<std::string>& languages,
                                                  const std::vector<std::string>& paths = {}) const;
  // The test files that cover the source file at `path`, best first: those whose code
  // reaches more of the file's symbols over evidence-backed edges, then those that use the
  // file whole (through the modules that pass it on, as tests_importing_whole), then those
  // of its language named after it (test_cart.py, cart.test.ts, ...), then by path, then,
  // with `include_indirect`, those that reach it through a production file that depends on
  // it; one page of `limit` from `offset`, with the count of all. A source file holding
  // test functions (a Rust #[cfg(test)] module) comes first, as its own test, and the
  // source files whose test functions reach it rank by what they reach. Test support
  // files are listed apart.
  TestsOfFile get_tests_for(std::string_view path, std::int64_t limit = 20, std::int64_t offset = 0,
                            bool include_indirect = false) const;

 private:
  Database& db_;
};

}  // namespace vantel_zorvane::storage
