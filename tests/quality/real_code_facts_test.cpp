// The code facts the tools state, checked on real code bases the code was not tuned on:
// flask, click and requests as Debian installs them, date-fns and zod from npm. Each is
// committed to a repository of its own and indexed; tests/data/code_fact_checks.py then
// checks, without the index, that a "certain" dead-code candidate's name occurs nowhere
// else in the repository's text outside its own lines and comments, and that the members of
// a duplicate group have equal bodies. Each code base keeps its own floors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iostream>
#include <sstream>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "support/jdk_corpus.h"
#include "vantel_zorvane/quality/duplicate_bodies.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/writes/index_errors.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::quality {
namespace {

namespace fs = std::filesystem;

struct CodeBase {
  std::string name;
  fs::path from;
  fs::path to;  // where the copy stands in the repository
  long long max_certain_in_use = 0;        // certain candidates whose name occurs elsewhere
  long long max_different_duplicates = 0;  // duplicate members whose body differs (Python)
  long long max_syntax_error_files = 0;
  // Calls that bind on evidence, and only there: source fqn, target fqn, the source's file.
  std::vector<std::array<std::string, 3>> evidence = {};
  // The calls of test files that bind on evidence into the folder `sources`, at least.
  std::string sources = {};
  long long min_test_calls_into_sources = 0;
};

void PrintTo(const CodeBase& code_base, std::ostream* out) { *out << code_base.name; }

std::string python_program() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// What the checks script printed: its finding lines, the "checked N" line left out.
std::vector<std::string> findings(const std::string& output) {
  std::vector<std::string> out;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && !line.starts_with("checked ")) out.push_back(line);
  }
  return out;
}

class CodeFactChecks : public test_support::IndexerFixture {
 protected:
  std::vector<std::string> check(const std::string& mode, const std::string& listing) {
    const auto path = dir_.path() / (mode + ".tsv");
    std::ofstream(path) << listing;
    const auto run = utils::run_process({python_program(),
                                         (fs::path(VZ_SOURCE_DIR) / "tests/data/code_fact_checks.py").string(), mode,
                                         root_.string(), path.string()},
                                        utils::ProcessOptions{root_, 240.0, 64u << 20});
    EXPECT_EQ(run.exit_code, 0) << run.stderr_bytes;
    return findings(run.stdout_bytes);
  }
};

class RealCodeFacts : public CodeFactChecks, public ::testing::WithParamInterface<CodeBase> {};

TEST_P(RealCodeFacts, CertainDeadCodeIsUnusedAndDuplicatesHaveEqualBodies) {
  const auto& code_base = GetParam();
  if (!fs::is_directory(code_base.from)) GTEST_SKIP() << "run scripts/setup: " << code_base.from;
  ASSERT_TRUE(test_support::copy_tree(code_base.from, root_ / code_base.to));
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "code base"});
  pass();
  repository_->db().execute("ANALYZE");  // as the worker's idle optimization leaves it

  QualityQueries queries(*repository_);
  const auto members = queries.runtime_members();
  std::vector<UnusedSymbol> candidates;
  constexpr std::int64_t PAGE = 500;
  for (std::int64_t offset = 0;; offset += PAGE) {
    const auto page = queries.get_dead_code(std::nullopt, PAGE, offset, members);
    candidates.insert(candidates.end(), page.candidates.begin(), page.candidates.end());
    if (!page.truncated || page.candidates.empty()) break;
  }
  std::string certain_listing;
  long long certain = 0, likely = 0;
  for (const auto& candidate : candidates) {
    if (candidate.confidence != "certain") {
      ++likely;
      EXPECT_FALSE(candidate.reasons.empty()) << candidate.fqn << " is likely dead with no reason";
      continue;
    }
    ++certain;
    const auto end = scalar("SELECT end_line FROM symbols WHERE fqn = ?", {candidate.fqn});
    certain_listing += candidate.file + "\t" + std::to_string(candidate.line) + "\t" + end + "\t" + candidate.name + "\n";
  }
  const auto in_use = check("words", certain_listing);

  std::string group_listing;
  long long groups = 0, grouped = 0;
  for (std::int64_t offset = 0;; offset += PAGE) {
    const auto page = find_duplicate_bodies(*repository_, std::nullopt, PAGE, offset);
    groups = page.group_count;
    for (const auto& member : page.results) {
      ++grouped;
      if (member.file.ends_with(".py")) {
        group_listing += std::to_string(member.group) + "\t" + member.file + "\t" + std::to_string(member.line) + "\n";
      }
    }
    if (!page.truncated || page.results.empty()) break;
  }
  const auto different = check("bodies", group_listing);

  const auto syntax_errors =
      std::stoll(scalar("SELECT count(*) FROM index_errors WHERE kind = ?", {std::string(storage::PARTIAL_PARSE_ERROR)}));
  const auto files = scalar("SELECT count(*) FROM files");
  const auto tests = scalar("SELECT count(*) FROM files WHERE is_test = 1");

  std::cout << code_base.name << ": " << files << " files (" << tests << " tests), dead code " << certain
            << " certain (" << in_use.size() << " in use) and " << likely << " likely; " << groups
            << " duplicate groups of " << grouped << " members (" << different.size()
            << " with another body); " << syntax_errors << " files with a syntax error\n";
  for (const auto& line : in_use) std::cout << "  " << line << "\n";
  for (const auto& line : different) std::cout << "  " << line << "\n";

  for (const auto& [source, target, file] : code_base.evidence) {
    const auto bound = column(
        "SELECT t.fqn || ' ' || e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
        "t.id = e.target_id JOIN files f ON f.id = s.file_id WHERE s.fqn = ? AND f.path = ? AND t.name = ? "
        "AND e.kind = 'call' ORDER BY 1",
        {source, file, target.substr(target.rfind('.') + 1)});
    EXPECT_EQ(bound, std::vector<std::string>{target + " import"}) << source;
  }
  if (!code_base.sources.empty()) {
    const auto into_sources = std::stoll(scalar(
        "SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files sf ON sf.id = s.file_id "
        "JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id WHERE e.kind = 'call' AND "
        "sf.is_test = 1 AND tf.is_test = 0 AND substr(tf.path, 1, length(?)) = ? AND "
        "e.resolution IN ('local', 'import', 'unique')",
        {code_base.sources, code_base.sources}));
    std::cout << "  " << into_sources << " calls of test files bind into " << code_base.sources << "\n";
    EXPECT_GE(into_sources, code_base.min_test_calls_into_sources);
  }
  EXPECT_LE(static_cast<long long>(in_use.size()), code_base.max_certain_in_use);
  EXPECT_LE(static_cast<long long>(different.size()), code_base.max_different_duplicates);
  EXPECT_LE(syntax_errors, code_base.max_syntax_error_files);
}

const fs::path DIST_PACKAGES = "/usr/lib/python3/dist-packages";
const fs::path NPM_PACKAGES = fs::path(VZ_SOURCE_DIR) / "node_modules";
const fs::path GO_PACKAGES = "/usr/share/gocode/src";
const fs::path RUST_CRATES = "/usr/share/cargo/registry";

// The floors: no certain candidate in use and no duplicate of another body anywhere; zod's
// built files keep two forms the grammars refuse (an anonymous `export default function`
// signature in its declaration files and `export { _null as null }` in its JavaScript).
INSTANTIATE_TEST_SUITE_P(
    CodeBases, RealCodeFacts,
    ::testing::Values(CodeBase{"flask", DIST_PACKAGES / "flask", "flask", 0, 0, 0,
                               // a value made by a call of a method that declares its return type
                               {{"flask.app.Flask.wsgi_app", "flask.ctx.RequestContext.pop", "flask/app.py"},
                                {"flask.app.Flask.wsgi_app", "flask.ctx.RequestContext.push", "flask/app.py"}}},
                      CodeBase{"click", DIST_PACKAGES / "click", "click", 0, 0, 0},
                      CodeBase{"requests", DIST_PACKAGES / "requests", "requests", 0, 0, 0},
                      CodeBase{"date_fns", NPM_PACKAGES / "date-fns", ".", 0, 0, 0},
                      // Go, Rust and CommonJS code bases whose functions are often named as values
                      CodeBase{"pflag", GO_PACKAGES / "github.com/spf13/pflag", "pflag", 0, 0, 0},
                      CodeBase{"globset", RUST_CRATES / "globset-0.4.9", "globset", 0, 0, 0},
                      CodeBase{"negotiator", NPM_PACKAGES / "negotiator", "negotiator", 0, 0, 0},
                      CodeBase{"debug", NPM_PACKAGES / "debug", "debug", 0, 0, 0},
                      CodeBase{"body_parser", NPM_PACKAGES / "body-parser", "body-parser", 0, 0, 0},
                      // tests that import their package by name ("zod/v4") through its exports
                      CodeBase{"zod", NPM_PACKAGES / "zod", ".", 0, 0, 67, {}, "src/", 2500}),
    [](const auto& info) { return info.param.name; });

// Packages of the JDK's sources: of the first dead-code candidates, those whose name occurs
// as a word outside comments elsewhere in the sources (a use the index may have missed).
struct JdkPackages {
  std::string name;
  std::vector<std::string> patterns;
  std::size_t max_first_in_use;
};

void PrintTo(const JdkPackages& packages, std::ostream* out) { *out << packages.name; }

constexpr std::int64_t JDK_FIRST_CANDIDATES = 20;

class JdkDeadCode : public CodeFactChecks, public ::testing::WithParamInterface<JdkPackages> {};

TEST_P(JdkDeadCode, TheFirstDeadCodeCandidatesAreUnused) {
  const auto& packages = GetParam();
  if (!test_support::add_jdk_sources(root_, packages.patterns)) {
    GTEST_SKIP() << test_support::JDK_SOURCES << " is not installed";
  }
  pass();
  QualityQueries queries(*repository_);
  const auto page = queries.get_dead_code(std::nullopt, JDK_FIRST_CANDIDATES, 0, queries.runtime_members());
  std::string listing;
  for (const auto& candidate : page.candidates) {
    const auto end = scalar("SELECT end_line FROM symbols WHERE fqn = ?", {candidate.fqn});
    listing += candidate.file + "\t" + std::to_string(candidate.line) + "\t" + end + "\t" + candidate.name + "\n";
  }
  const auto in_use = check("words", listing);
  std::cout << packages.name << ": " << in_use.size() << " of the first " << page.candidates.size()
            << " candidates in use\n";
  for (const auto& line : in_use) std::cout << "  " << line << "\n";
  EXPECT_LE(in_use.size(), packages.max_first_in_use);
}

INSTANTIATE_TEST_SUITE_P(
    Jdk, JdkDeadCode,
    ::testing::Values(
        // A call on a field read through a cast (`((T) t).pool.m()`) stays unseen.
        JdkPackages{"util", {"java.base/java/util/*.java", "java.base/java/util/concurrent/*.java"}, 1},
        JdkPackages{"io_regex_text", {"java.base/java/io/*.java", "java.base/java/util/regex/*.java",
                                      "java.base/java/text/*.java"}, 0}),
    [](const auto& info) { return info.param.name; });

// CommonJS packages from npm: the functions that requiring each hands out, as node lists
// them, against the functions and methods the index declares in the package. Each keeps
// the number it finds as its floor.
struct Package {
  std::string name;
  long long min_found = 0;
};

void PrintTo(const Package& package, std::ostream* out) { *out << package.name; }

class CommonJsExports : public test_support::IndexerFixture, public ::testing::WithParamInterface<Package> {};

TEST_P(CommonJsExports, TheIndexDeclaresTheFunctionsNodeFindsHandedOut) {
  const auto& package = GetParam();
  const fs::path from = NPM_PACKAGES / package.name;
  if (!fs::is_directory(from) || !fs::exists("/usr/bin/node")) GTEST_SKIP() << "no node or no " << from;
  const auto oracle = utils::run_process(
      {"/usr/bin/node", (fs::path(VZ_SOURCE_DIR) / "tests/data/commonjs_exports.js").string(), from.string()},
      utils::ProcessOptions{root_, 60.0, 16u << 20});
  ASSERT_EQ(oracle.exit_code, 0) << oracle.stderr_bytes;
  ASSERT_TRUE(test_support::copy_tree(from, root_ / package.name));
  test_support::git(root_, {"add", "-A"});
  test_support::git(root_, {"commit", "-q", "-m", "package"});
  pass();
  long long listed = 0, found = 0;
  std::string missing;
  std::istringstream lines(oracle.stdout_bytes);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;
    ++listed;
    const std::string name = line.starts_with("prototype.") ? line.substr(10) : line;
    const auto declared = scalar(
        "SELECT count(*) FROM symbols WHERE name = ? AND kind IN ('function', 'method', 'class', 'constant')", {name});
    if (declared != "0") {
      ++found;
    } else {
      missing += " " + line;
    }
  }
  std::cout << package.name << ": " << found << " of " << listed << " handed-out functions declared;" << missing << "\n";
  EXPECT_GE(found, package.min_found) << missing;
}

INSTANTIATE_TEST_SUITE_P(CodeBases, CommonJsExports,
                         ::testing::Values(Package{"negotiator", 17}, Package{"debug", 13}, Package{"body-parser", 4},
                                           Package{"express", 5}, Package{"accepts", 10}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace vantel_zorvane::quality
