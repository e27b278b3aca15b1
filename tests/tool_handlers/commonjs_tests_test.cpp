// The tests tool and the symbols of a CommonJS package whose API is methods assigned to
// objects and prototypes: its tests reach the library only through `require('..')`, the
// package's index.js and whole-module requires.
#include <gtest/gtest.h>

#include "support/handler_call.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::git;
using test_support::IndexerFixture;

class CommonJsPackage : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("package.json", "{\"name\": \"web\", \"main\": \"index.js\"}\n");
    write("index.js", "module.exports = require('./lib/app');\n");
    write("lib/util.js", "exports.noop = function () {};\n");
    // Assigning createApp to module.exports makes render a member of what the package returns,
    // which is how web.render in test/app.js leads here. Inside render, view gets its type from
    // new View(name), the one hint that view.lookup means the prototype method of lib/view.js.
    write("lib/app.js",
          "var View = require('./view');\n"
          "var util = require('./util');\n"
          "exports = module.exports = createApp;\n"
          "function createApp() { return {}; }\n"
          "createApp.render = function render(name) {\n"
          "  var view = new View(name);\n"
          "  return view.lookup(name);\n"
          "};\n");
    write("lib/view.js",
          "function View(name) { this.name = name; }\n"
          "View.prototype.lookup = function (name) { return name; };\n"
          "module.exports = View;\n");
    // Covers two owners in one file: res, a named object that becomes the module's value, and the
    // bare exports object. The symbol listing is expected to keep the owner in the first name and
    // drop it in the second.
    write("lib/response.js",
          "var res = Object.create(http.ServerResponse.prototype);\n"
          "module.exports = res;\n"
          "res.redirect = function redirect(url) { return url; };\n"
          "exports.x = function () {};\n");
    write("test/app.js",
          "var web = require('..');\n"
          "describe('app', function () {\n"
          "  it('renders', function () { web.render('x'); });\n"
          "});\n");
    write("lib/unused.js", "module.exports = function unused() {};\n");
    // Requires nothing from the package, so its file name is the sole link to lib/response.js.
    write("test/res.redirect.js", "var request = require('supertest');\ndescribe('res.redirect', function () {});\n");
    // Requires the package root just as test/app.js does, but lies under test/support, so answers
    // must put it in support_files and keep it out of tests.
    write("test/support/env.js", "var web = require('../..');\nexports.app = function () { return web(); };\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  Json call(const Json& arguments) {
    return test_support::call_handler(*repository_, root_, "tests", arguments, handle_tests, tests_handler_signature);
  }
  Json for_file(const std::string& path) { return call({{"action", "for_file"}, {"path", path}}); }
  // Keeps the order of the answer, so comparisons with its result check order and duplicates too.
  // A missing key makes at() throw, which fails the test.
  static std::vector<std::string> paths_of(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& row : answer.at("tests")) out.push_back(row.at("path").get<std::string>());
    return out;
  }
};

TEST_F(CommonJsPackage, FileSymbolsListTheMethodsAssignedToObjectsAndPrototypes) {
  // Joins name and kind into one string, such as "View.lookup method", so a single search checks
  // both. The prototype step does not appear in the name: View.prototype.lookup is listed as
  // View.lookup.
  const auto listed = [&](const std::string& path) {
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    const Json bound =
        tools::bind_arguments("file", tools::normalize_arguments("file", {{"action", "symbols"}, {"path", path}}).arguments);
    const Json answer = handle_file_tool(tools::handler_kwargs(file_tool_signature(), bound, std::move(context)));
    std::vector<std::string> rows;
    for (const auto& row : answer.at("symbols")) rows.push_back(row.at("name").get<std::string>() + " " + row.at("kind").get<std::string>());
    return rows;
  };
  const auto response = listed("lib/response.js");
  EXPECT_NE(std::find(response.begin(), response.end(), "res.redirect method"), response.end());
  EXPECT_NE(std::find(response.begin(), response.end(), "x function"), response.end());
  const auto view = listed("lib/view.js");
  EXPECT_NE(std::find(view.begin(), view.end(), "View.lookup method"), view.end());
}

TEST_F(CommonJsPackage, CallersOfAMethodIncludeACallOnAValueTheOwnerMade) {
  // Asks with the short name View.lookup, without the module prefix, while the callers come back
  // with full names built from the file path, as in lib.app.createApp.render.
  const Json answer = handle_symbol(*repository_, "callers", {.fqn = "View.lookup"});
  ASSERT_TRUE(answer.contains("callers")) << answer.dump(2);
  std::vector<std::string> callers;
  for (const auto& row : answer.at("callers")) callers.push_back(row.at("fqn").get<std::string>());
  EXPECT_EQ(callers, std::vector<std::string>{"lib.app.createApp.render"}) << answer.dump(2);
}

TEST_F(CommonJsPackage, ATestReachingTheLibraryThroughTheIndexIsFoundForEachFileItUsesWhole) {
  const Json app = for_file("lib/app.js");
  EXPECT_EQ(paths_of(app), std::vector<std::string>{"test/app.js"}) << app.dump(2);
  // Its call of web.render binds through the index's re-export to the method of app.js,
  // and a script of test/ named app.js names lib/app.js.
  EXPECT_EQ(app.at("tests").at(0).at("reason"), "reaches 1 symbol of the file, named after it") << app.dump(2);
  const Json view = for_file("lib/view.js");
  EXPECT_EQ(paths_of(view), std::vector<std::string>{"test/app.js"}) << view.dump(2);
  // test/app.js never mentions view.js. The reason spells out the files in between, leaving out
  // the test at one end and the queried file at the other.
  EXPECT_EQ(view.at("tests").at(0).at("reason"), "uses the file whole through index.js -> lib/app.js");
  // The support module requires the package too, and is listed as support, not as a test.
  ASSERT_TRUE(view.contains("support_files")) << view.dump(2);
  EXPECT_EQ(view.at("support_files").at(0).at("path"), "test/support/env.js");

  const Json recommended = call({{"action", "recommended"}, {"changed_files", {"lib/view.js"}}});
  EXPECT_EQ(paths_of(recommended), std::vector<std::string>{"test/app.js"}) << recommended.dump(2);
  EXPECT_EQ(recommended.at("tests").at(0).at("reach"), "imports");
  // Unlike the for_file reason, this one names the changed file, since changed_files is a list and
  // may hold several.
  EXPECT_EQ(recommended.at("tests").at(0).at("reason"), "uses lib/view.js whole through index.js -> lib/app.js");
  EXPECT_EQ(recommended.at("support_files").at(0).at("path"), "test/support/env.js");
}

TEST_F(CommonJsPackage, TheImpactOfASymbolNoTestCallsNamesTheTestsThatUseItsFileWhole) {
  // lib/app.js requires util but never calls noop, so there is no call to follow from a test to
  // the symbol. The expected test comes from the file's place in the chain test/app.js, index.js,
  // lib/app.js, lib/util.js, with the support script again in a list of its own.
  const Json answer = handle_quality(*repository_, "impact", {.fqn = "lib.util.noop"});
  EXPECT_EQ(answer.at("affected_tests"), Json::array({"test/app.js"})) << answer.dump(2);
  EXPECT_EQ(answer.at("affected_test_support"), Json::array({"test/support/env.js"})) << answer.dump(2);
}

TEST_F(CommonJsPackage, ATestNamedForAMethodOfTheFileCoversIt) {
  // Nothing requires lib/response.js; test/res.redirect.js is named for its res.redirect.
  const Json answer = for_file("lib/response.js");
  EXPECT_EQ(paths_of(answer), std::vector<std::string>{"test/res.redirect.js"}) << answer.dump(2);
  // The same link is reported differently by the two actions: for_file explains it in reason,
  // while recommended marks it as "named" in match.
  EXPECT_EQ(answer.at("tests").at(0).at("reason"), "named for a method of the file");
  const Json recommended = call({{"action", "recommended"}, {"changed_files", {"lib/response.js"}}});
  EXPECT_EQ(paths_of(recommended), std::vector<std::string>{"test/res.redirect.js"}) << recommended.dump(2);
  EXPECT_EQ(recommended.at("tests").at(0).at("match"), "named");
}

TEST_F(CommonJsPackage, NoTestFoundSaysWhatWasSearchedAndHowSure) {
  // Nothing requires lib/unused.js: no test can reach it.
  const Json answer = for_file("lib/unused.js");
  EXPECT_EQ(answer.at("total_count"), 0);
  EXPECT_EQ(answer.at("message"), "No test reaches lib/unused.js.");
  EXPECT_EQ(answer.at("searched").size(), 3u) << answer.dump(2);
  // High confidence goes here with a count of zero, so it grades the claim that no test exists,
  // not a test that was found.
  EXPECT_EQ(answer.at("confidence"), "high") << answer.dump(2);
  const Json recommended = call({{"action", "recommended"}, {"changed_files", {"lib/unused.js"}}});
  EXPECT_EQ(recommended.at("total_count"), 0);
  EXPECT_EQ(recommended.at("confidence"), "high") << recommended.dump(2);
  // One entry more than the three that for_file lists for the same file, so the two actions must
  // not be assumed to share one list of searches.
  EXPECT_EQ(recommended.at("searched").size(), 4u);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
