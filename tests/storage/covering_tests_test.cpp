// The name rule of the covering queries over a real index: a test named after a file of
// another folder, where a file of the same name stands nearer the test and the test's code
// reaches nothing of the farther one, covers only the nearer one; a name with no nearer
// namesake, or one whose test imports the farther file, keeps its tie.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::storage {
namespace {

using test_support::IndexerFixture;

class CoveringNames : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("src/classic/deep-partial.ts", "export function deepPartial(x: number): number {\n  return x;\n}\n");
    write("src/mini/deep-partial.ts", "export function deepPartial(x: number): number {\n  return x + 1;\n}\n");
    write("src/classic/tests/deep-partial.test.ts",
          "import { deepPartial } from \"../deep-partial.js\";\n\n"
          "export function checksClassic(): number {\n  return deepPartial(1);\n}\n");
    // Imports the package by its name, which the index does not resolve.
    write("src/mini/tests/deep-partial.test.ts",
          "import * as z from \"pkg/mini\";\n\n"
          "export function checksMini(): number {\n  return z.deepPartial(1);\n}\n");
    // A test of the mini folder that imports the classic file of its name.
    write("src/classic/shape.ts", "export function shapeOf(x: number): number {\n  return x;\n}\n");
    write("src/mini/shape.ts", "export function miniShape(x: number): number {\n  return x;\n}\n");
    write("src/mini/tests/shape.test.ts",
          "import { shapeOf } from \"../../classic/shape.js\";\n\n"
          "export function checksShape(): number {\n  return shapeOf(1);\n}\n");
    // A test far from the only file of its name, which it does not reach.
    write("src/util/parse.ts", "export function parseText(x: string): string {\n  return x;\n}\n");
    write("tests/parse.test.ts", "export function checksParse(): boolean {\n  return true;\n}\n");
    ASSERT_EQ(pass(true).files_failed, 0);
  }

  std::vector<std::string> tests_for(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& test : repository_->navigation.get_tests_for(path).tests) out.push_back(test.path + ": " + test.reason);
    return out;
  }
  std::vector<std::string> code_for(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& source : repository_->covering.get_code_for_test(path).source_files) out.push_back(source.path);
    return out;
  }
};

TEST_F(CoveringNames, ATestNamedAfterAFileOfAnotherFolderCoversOnlyTheNearerNamesake) {
  EXPECT_EQ(tests_for("src/classic/deep-partial.ts"),
            std::vector<std::string>{"src/classic/tests/deep-partial.test.ts: reaches 1 symbol of the file, named after it"});
  EXPECT_EQ(tests_for("src/mini/deep-partial.ts"),
            std::vector<std::string>{"src/mini/tests/deep-partial.test.ts: named after the file"});
  EXPECT_EQ(code_for("src/mini/tests/deep-partial.test.ts"), std::vector<std::string>{"src/mini/deep-partial.ts"});
  EXPECT_EQ(code_for("src/classic/tests/deep-partial.test.ts"), std::vector<std::string>{"src/classic/deep-partial.ts"});

  const auto covering = repository_->covering.find_covering_tests({"src/classic/deep-partial.ts"}, false);
  std::vector<std::string> found;
  for (const auto& row : covering) found.push_back(row.path + " " + row.match);
  EXPECT_EQ(found, std::vector<std::string>{"src/classic/tests/deep-partial.test.ts named"});
  EXPECT_TRUE(repository_->covering.named_after_a_nearer_file("src/mini/tests/deep-partial.test.ts",
                                                              "src/classic/deep-partial.ts"));
  EXPECT_FALSE(repository_->covering.named_after_a_nearer_file("src/mini/tests/deep-partial.test.ts",
                                                               "src/mini/deep-partial.ts"));
}

TEST_F(CoveringNames, ANameWithNoNearerNamesakeOrWithAnImportOfTheFileKeepsItsTie) {
  EXPECT_EQ(tests_for("src/util/parse.ts"), std::vector<std::string>{"tests/parse.test.ts: named after the file"});
  EXPECT_EQ(code_for("tests/parse.test.ts"), std::vector<std::string>{"src/util/parse.ts"});
  // The mini test imports classic's shape.ts: both files of its name keep it.
  EXPECT_EQ(tests_for("src/classic/shape.ts"),
            std::vector<std::string>{"src/mini/tests/shape.test.ts: reaches 1 symbol of the file, named after it"});
  EXPECT_EQ(tests_for("src/mini/shape.ts"), std::vector<std::string>{"src/mini/tests/shape.test.ts: named after the file"});
  EXPECT_EQ(code_for("src/mini/tests/shape.test.ts"),
            (std::vector<std::string>{"src/classic/shape.ts", "src/mini/shape.ts"}));
}

}  // namespace
}  // namespace vantel_zorvane::storage
