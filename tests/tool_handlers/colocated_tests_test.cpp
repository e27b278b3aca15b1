// Tests kept beside their module, as date-fns keeps src/addDays/test.ts beside
// src/addDays/index.ts: every tool treats them as tests. The tests tool names the test of
// the module, the file and files tools flag it, dead code leaves it out and hotspots'
// source_only drops it.
#include <gtest/gtest.h>

#include "support/handler_call.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_registry.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::git;

// Two modules, each with a test.ts beside it, where subDays calls addDays. The test of subDays
// thus reaches addDays indirectly, which lets the tests tell a module's own test from one further
// away.
class ColocatedTests : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("package.json", R"({"name": "dates", "type": "module"})");
    write("src/addDays/index.ts",
          "export function addDays(date: number, amount: number): number {\n  return date + amount;\n}\n");
    // expectEqual is not exported and its one caller is addsDays, which nothing in these sources
    // calls. Treated as production code, this file would offer the dead code listing something to
    // report.
    write("src/addDays/test.ts",
          "import { addDays } from './index';\n\n"
          "function expectEqual(a: number, b: number): boolean {\n  return a === b;\n}\n\n"
          "export function addsDays(): boolean {\n  return expectEqual(addDays(1, 2), 3);\n}\n");
    write("src/subDays/index.ts",
          "import { addDays } from '../addDays/index';\n\n"
          "export function subDays(date: number, amount: number): number {\n  return addDays(date, -amount);\n}\n");
    write("src/subDays/test.ts",
          "import { subDays } from './index';\n\nexport function subtractsDays(): boolean {\n"
          "  return subDays(3, 2) === 1;\n}\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test queries an index
    // that lacks one of these files.
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  Json call(const std::string& tool, const Json& arguments, test_support::ToolHandler handler,
            test_support::ToolSignature signature) {
    return test_support::call_handler(*repository_, root_, tool, arguments, handler, signature);
  }
};

TEST_F(ColocatedTests, TheTestsToolNamesTheTestBesideTheModule) {
  const Json answer = call("tests", {{"action", "for_file"}, {"path", "src/addDays/index.ts"}}, handle_tests,
                           tests_handler_signature);
  std::vector<std::string> tests;
  for (const auto& row : answer["tests"]) tests.push_back(row["path"].get<std::string>());
  // Equality, not containment: src/subDays/test.ts reaches addDays through subDays, and its
  // appearance in the list would fail the test.
  EXPECT_EQ(tests, std::vector<std::string>{"src/addDays/test.ts"}) << answer.dump(2);

  // The opposite direction, from a test to its code. The search runs over the whole dumped answer,
  // and the path asked for does not contain the path looked for, so an echo of the request cannot
  // satisfy it.
  const Json sources = call("tests", {{"action", "code_for_test"}, {"path", "src/subDays/test.ts"}}, handle_tests,
                            tests_handler_signature);
  EXPECT_NE(sources.dump().find("src/subDays/index.ts"), std::string::npos) << sources.dump(2);
}

TEST_F(ColocatedTests, EveryListingTreatsTheColocatedFilesAsTests) {
  const Json file = call("file", {{"action", "symbols"}, {"path", "src/addDays/test.ts"}}, handle_file_tool,
                         file_tool_signature);
  EXPECT_EQ(file["is_test"], true) << file.dump(2);
  const Json module = call("file", {{"action", "symbols"}, {"path", "src/addDays/index.ts"}}, handle_file_tool,
                           file_tool_signature);
  EXPECT_EQ(module["is_test"], false);

  // The limit is far above the handful of files written in SetUp, so a test.ts missing from the
  // list was filtered out, not cut off by paging. The expected list also fixes the order and
  // leaves out package.json.
  const Json listed = call("files", {{"source_only", true}, {"limit", 100}}, handle_files, files_handler_signature);
  std::vector<std::string> paths;
  for (const auto& row : listed["files"]) paths.push_back(row["path"].get<std::string>());
  EXPECT_EQ(paths, (std::vector<std::string>{"src/addDays/index.ts", "src/subDays/index.ts"})) << listed.dump(2);

  // The test's own helper is no dead production code.
  const Json dead = call("quality", {{"action", "dead_code"}}, handle_quality_tool, quality_handler_signature);
  EXPECT_EQ(dead.dump().find("expectEqual"), std::string::npos) << dead.dump(2);
  // The leading slash makes one search cover both src/addDays/test.ts and src/subDays/test.ts,
  // whichever symbol a row would name.
  EXPECT_EQ(dead.dump().find("/test.ts"), std::string::npos) << dead.dump(2);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
