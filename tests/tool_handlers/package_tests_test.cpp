// A Java class's own test lies in the class's package under another source root and calls
// it without an import: its calls are evidence, so the test leads the tests of a change of
// the class and counts among the tests its impact reaches.
#include <gtest/gtest.h>

#include "support/handler_call.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::git;

// Paths are relative to the repository root, and the tests compare them with the paths in the tool
// answers as exact strings.
constexpr std::string_view WRITER = "lib/src/main/java/com/example/json/stream/Writer.java";
constexpr std::string_view WRITER_TEST = "lib/src/test/java/com/example/json/stream/WriterTest.java";

// Indexes a small Java repository where several classes declare nullValue, so a match on the
// method name alone would tie the wrong tests to the writer.
class PackageTests : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write(std::string(WRITER),
          "package com.example.json.stream;\n\n"
          "public class Writer {\n  public Writer nullValue() { return this; }\n}\n");
    // Namesakes in another package, and tests of theirs there.
    write("lib/src/main/java/com/example/json/tree/Writer.java",
          "package com.example.json.tree;\n\npublic class Writer {\n  public void nullValue() {}\n}\n");
    write("lib/src/main/java/com/example/json/tree/TreeWriter.java",
          "package com.example.json.tree;\n\npublic class TreeWriter {\n  public void nullValue() {}\n}\n");
    // The variable name and the call match those in WriterTest; only the declared type,
    // TreeWriter, tells the two calls apart.
    write("lib/src/test/java/com/example/json/tree/TreeWriterTest.java",
          "package com.example.json.tree;\n\n"
          "public class TreeWriterTest {\n  public void writesNull() {\n"
          "    TreeWriter writer = new TreeWriter();\n    writer.nullValue();\n  }\n}\n");
    // A test of another class that imports the writer.
    write("lib/src/test/java/com/example/json/AdapterTest.java",
          "package com.example.json;\n\n"
          "import com.example.json.stream.Writer;\n\n"
          "public class AdapterTest {\n  public void adapts() {\n"
          "    Writer writer = new Writer();\n    writer.nullValue();\n  }\n}\n");
    // With no import, the name Writer can only mean the class of this same package, although tree
    // also declares a Writer.
    write(std::string(WRITER_TEST),
          "package com.example.json.stream;\n\n"
          "public class WriterTest {\n  public void writesNull() {\n"
          "    Writer writer = new Writer();\n    writer.nullValue();\n  }\n}\n");
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", "start"});
    // A fatal failure in SetUp keeps the test body from running, so no test judges answers from a
    // partly built index.
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  // The tool name, handler and signature must belong to the same tool.
  Json call(const std::string& tool, const Json& arguments, test_support::ToolHandler handler,
            test_support::ToolSignature signature) {
    return test_support::call_handler(*repository_, root_, tool, arguments, handler, signature);
  }
};

TEST_F(PackageTests, TheClasssOwnTestLeadsTheTestsOfItsChange) {
  const Json answer =
      call("tests", {{"action", "recommended"}, {"changed_files", {WRITER}}}, handle_tests, tests_handler_signature);
  // Stops the test on an empty list, because the next line takes element 0 of a const value, which
  // cannot create it.
  ASSERT_FALSE(answer["tests"].empty()) << answer.dump(2);
  const Json& first = answer["tests"][0];
  EXPECT_EQ(first["path"], WRITER_TEST) << answer.dump(2);
  EXPECT_EQ(first["reach"], "calls") << answer.dump(2);
  EXPECT_EQ(first["priority"], "high");
  // AdapterTest may be listed too, since it calls the writer through its import; only the
  // namesake's test is barred.
  for (const auto& row : answer["tests"]) {
    EXPECT_NE(row["path"], "lib/src/test/java/com/example/json/tree/TreeWriterTest.java") << answer.dump(2);
  }
}

TEST_F(PackageTests, TheImpactOfTheClasssMethodReachesItsOwnTest) {
  const Json answer = call("quality", {{"action", "impact"}, {"fqn", "com.example.json.stream.Writer.nullValue"}},
                           handle_quality_tool, quality_handler_signature);
  // The request names the method by its Java package, while the answer spells the file's path with
  // dots, then class and method: Writer appears twice, once for Writer.java and once for the
  // class.
  EXPECT_EQ(answer["fqn"], "lib.src.main.java.com.example.json.stream.Writer.Writer.nullValue") << answer.dump(2);
  // Array equality also fixes order and length: AdapterTest comes first, and an extra
  // TreeWriterTest row would fail.
  EXPECT_EQ(answer["affected_tests"], Json::array({"lib/src/test/java/com/example/json/AdapterTest.java",
                                                   std::string(WRITER_TEST)}))
      << answer.dump(2);
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
