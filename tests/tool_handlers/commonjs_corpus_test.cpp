// Two CommonJS packages of npm whose API is functions assigned to objects and prototypes
// (events, url; pinned dev dependencies, read as sources): the methods the index declares
// against a text oracle run by node (a regular expression over the sources, nothing of
// ours loaded), and the tests the tests tool finds for each library file against the test
// files whose text requires it. Each code base keeps a floor of both.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>
#include <sstream>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "support/run_captured.h"
#include "vantel_zorvane/storage/test_paths.h"
#include "vantel_zorvane/tool_handlers/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::IndexerFixture;

// Prints "method <file> <owner> <name>" for every `Owner.name = function` and
// `Owner.prototype.name = function` of the files after "methods", and "requires <file>" for
// every file after "tests" whose text requires the package (`require('..')`, `require('../')`)
// or one of the library files by its relative path.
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
    for (const m of text.matchAll(assigned)) console.log(`method ${file} ${m[1]} ${m[2]}`);
  } else {
    const required = /require\(\s*['"]\.\.\/?([\w./-]*)['"]\s*\)/g;
    for (const m of text.matchAll(required)) {
      const target = m[1].replace(/\.js$/, '');
      if (target === '' || library.some((lib) => lib.endsWith('/' + target))) { console.log(`requires ${file}`); break; }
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
  std::set<std::string> requiring;
  std::istringstream lines(oracle.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string what, file, owner, name;
    words >> what >> file >> owner >> name;
    if (file.starts_with(root_text)) file.erase(0, root_text.size());
    if (what == "requires") {
      if (!storage::is_test_support_path(file)) requiring.insert(file);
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
  ASSERT_GT(methods, 0u);
  ASSERT_FALSE(requiring.empty());

  const auto tests_of = [&](const Json& arguments) {
    const Json bound = tools::bind_arguments("tests", tools::normalize_arguments("tests", arguments).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    const Json answer = handle_tests(tools::handler_kwargs(tests_handler_signature(), bound, std::move(context)));
    std::set<std::string> found;
    for (const auto& row : answer.at("tests")) found.insert(row.at("path").get<std::string>());
    return found;
  };
  const auto recall = [&](const std::set<std::string>& found) {
    std::size_t hit = 0;
    for (const auto& file : requiring) hit += found.contains(file) ? 1 : 0;
    return static_cast<double>(hit) / static_cast<double>(requiring.size());
  };
  const double method_recall = static_cast<double>(declared) / static_cast<double>(methods);
  std::cout << fmt::format("{}: methods {}/{} ({:.2f})\n", base.package, declared, methods, method_recall);
  EXPECT_GE(method_recall, base.method_floor);
  for (const auto& library : base.library) {
    const double recommended =
        recall(tests_of({{"action", "recommended"}, {"changed_files", {library}}, {"limit", 500}}));
    const double for_file = recall(tests_of({{"action", "for_file"}, {"path", library}, {"limit", 500}}));
    std::cout << fmt::format("{}: tests of {} recommended {:.2f}, for_file {:.2f} of {}\n", base.package, library,
                             recommended, for_file, requiring.size());
    EXPECT_GE(recommended, base.test_floor) << library;
    EXPECT_GE(for_file, base.test_floor) << library;
  }
}

INSTANTIATE_TEST_SUITE_P(CodeBases, CommonJsCorpus,
                         ::testing::Values(CodeBase{"events", {"events.js"}, "tests", 0.95, 0.9},
                                           CodeBase{"url", {"url.js"}, "test", 0.95, 0.9}),
                         [](const auto& info) { return info.param.package; });

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
