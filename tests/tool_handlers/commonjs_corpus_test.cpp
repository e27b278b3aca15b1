// CommonJS packages of npm (pinned dev dependencies, read as sources): two whose API is
// functions assigned to objects and prototypes (events, url), the methods the index
// declares against a text oracle run by node (a regular expression over the sources,
// nothing of ours loaded); and for them and one whose tests reach its library through the
// package's main (qs), the tests the tests tool finds for each library file against the
// test files whose text requires it or the package. Each code base keeps a floor of both.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <set>
#include <sstream>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "support/run_captured.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::IndexerFixture;

// Prints "method <file> <owner> <name>" for every `Owner.name = function` and
// `Owner.prototype.name = function` of the files after "methods", and "requires <file>
// <what>" for every require of the files after "tests" of the package itself (`.`:
// `require('..')`, `require('../')`, which reaches every library file through its main) or
// of a library file by its path (`lib/utils.js`).
constexpr std::string_view ORACLE = R"js(
const fs = require('fs');
let mode = '';
const library = [];
for (const file of process.argv.slice(1)) {
  if (file === 'methods' || file === 'tests') { mode = file; continue; }
  const text = fs.readFileSync(file, 'utf8');
  if (mode === 'methods') {
    library.push(file.replace(/\.js$/, ''));
    const assigned = /^[ \t]*([A-Za-z_$][\w$]*)(?:\.prototype)?\.([A-Za-z_$][\w$]*)[ \t]*=\s*(?:async\s+)?function\b/gm;
    for (const m of text.matchAll(assigned)) {
      // `module.exports = function` is the module's own value, no member of it.
      if (m[1] !== 'module' || m[2] !== 'exports') console.log(`method ${file} ${m[1]} ${m[2]}`);
    }
  } else {
    const required = /require\(\s*['"]\.\.\/?([\w./-]*)['"]\s*\)/g;
    for (const m of text.matchAll(required)) {
      const target = m[1].replace(/\.js$/, '');
      if (target === '') console.log(`requires ${file} .`);
      else if (library.some((lib) => lib.endsWith('/' + target))) console.log(`requires ${file} ${target}.js`);
    }
  }
}
)js";

struct CodeBase {
  std::string package;                // under node_modules
  std::vector<std::string> library;   // its library files
  std::string tests;                  // its test folder
  double method_floor;                // recall of methods the index declares
  double test_floor;                  // recall of test files found for the library files
};

class CommonJsCorpus : public IndexerFixture, public ::testing::WithParamInterface<CodeBase> {};

TEST_P(CommonJsCorpus, MethodsAndTestsOfTheLibraryHoldTheirFloors) {
  const CodeBase& base = GetParam();
  const fs::path source = fs::path(VZ_SOURCE_DIR) / "node_modules" / base.package;
  if (!fs::is_directory(source)) GTEST_SKIP() << source << " is not installed (scripts/setup)";
  if (test_support::run_captured({"node", "--version"}).exit_code != 0) GTEST_SKIP() << "node is not on PATH";
  fs::copy(source, root_, fs::copy_options::recursive);
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "package"});
  ASSERT_EQ(pass(true).files_failed, 0);

  std::vector<std::string> argv = {"timeout", "60", "node", "-e", std::string(ORACLE), "methods"};
  for (const auto& file : base.library) argv.push_back((root_ / file).string());
  argv.push_back("tests");
  std::vector<std::string> test_files;
  for (const auto& entry : fs::directory_iterator(root_ / base.tests)) {
    if (entry.path().extension() == ".js") test_files.push_back(base.tests + "/" + entry.path().filename().string());
  }
  std::sort(test_files.begin(), test_files.end());
  for (const auto& file : test_files) argv.push_back((root_ / file).string());
  const auto oracle = test_support::run_captured(argv);
  ASSERT_EQ(oracle.exit_code, 0);
  const std::string root_text = root_.string() + "/";

  std::set<std::string> fqns;
  for (const auto& fqn : column("SELECT fqn FROM symbols")) fqns.insert(fqn);
  std::size_t methods = 0, declared = 0;
  std::map<std::string, std::set<std::string>> requiring;  // library file (or ".") -> tests
  std::istringstream lines(oracle.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, file, owner, name;
    words >> what >> file >> owner >> name;
    if (file.starts_with(root_text)) file.erase(0, root_text.size());
    if (what == "requires") {
      if (!storage::is_test_support_path(file)) requiring[owner].insert(file);
      continue;
    }
    ++methods;
    std::string prefix = file.substr(0, file.rfind('.'));
    std::replace(prefix.begin(), prefix.end(), '/', '.');
    const bool own_module = owner == "exports" || owner == "module" || owner == "this";
    const std::string wanted = own_module ? prefix + "." + name : prefix + "." + owner + "." + name;
    if (fqns.contains(wanted)) {
      ++declared;
    } else {
      ADD_FAILURE() << "not declared: " << wanted;
    }
  }
  ASSERT_FALSE(requiring.empty());

  const auto tests_of = [&](const Json& arguments) {
    const Json bound = tools::bind_arguments("tests", tools::normalize_arguments("tests", arguments).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    const Json answer = handle_tests(tools::handler_kwargs(tests_handler_signature(), bound, std::move(context)));
    std::set<std::string> found;
    for (const auto& row : answer.at("tests")) found.insert(row.at("path").get<std::string>());
    return found;
  };
  if (base.method_floor > 0) {
    ASSERT_GT(methods, 0u);
    const double method_recall = static_cast<double>(declared) / static_cast<double>(methods);
    std::cout << fmt::format("{}: methods {}/{} ({:.2f})\n", base.package, declared, methods, method_recall);
    EXPECT_GE(method_recall, base.method_floor);
  }
  // Over every library file, the tests that require it or the package, found or not.
  std::size_t wanted = 0, by_recommended = 0, by_for_file = 0;
  for (const auto& library : base.library) {
    std::set<std::string> oracle = requiring["."];
    oracle.insert(requiring[library].begin(), requiring[library].end());
    const auto recommended = tests_of({{"action", "recommended"}, {"changed_files", {library}}, {"limit", 500}});
    const auto for_file = tests_of({{"action", "for_file"}, {"path", library}, {"limit", 500}});
    for (const auto& test : oracle) {
      ++wanted;
      by_recommended += recommended.contains(test) ? 1 : 0;
      by_for_file += for_file.contains(test) ? 1 : 0;
    }
  }
  ASSERT_GT(wanted, 0u);
  const double recommended = static_cast<double>(by_recommended) / static_cast<double>(wanted);
  const double for_file = static_cast<double>(by_for_file) / static_cast<double>(wanted);
  std::cout << fmt::format("{}: tests of its {} library files: recommended {}/{} ({:.2f}), for_file {}/{} ({:.2f})\n",
                           base.package, base.library.size(), by_recommended, wanted, recommended, by_for_file, wanted,
                           for_file);
  EXPECT_GE(recommended, base.test_floor);
  EXPECT_GE(for_file, base.test_floor);
}

INSTANTIATE_TEST_SUITE_P(CodeBases, CommonJsCorpus,
                         ::testing::Values(CodeBase{"events", {"events.js"}, "tests", 0.95, 0.9},
                                           CodeBase{"url", {"url.js"}, "test", 0.95, 0.9},
                                           // Functions, no methods: its tests reach the library
                                           // through the package's main, lib/index.js.
                                           CodeBase{"qs",
                                                    {"lib/index.js", "lib/parse.js", "lib/stringify.js",
                                                     "lib/utils.js", "lib/formats.js"},
                                                    "test",
                                                    0,
                                                    0.9}),
                         [](const auto& info) { return info.param.package; });

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
