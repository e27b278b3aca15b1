// A package that imports itself by its name (its own tests, as a user of it would) or a
// sibling package of its workspace binds into the sources its package.json points to:
// through an `exports` condition of its own that leads to a source, past the built files
// the other conditions name.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

// The test file reaches the sources by two routes. "schema/v4" goes through the "./v4" entry to
// src/v4/index.ts, "schema" through "." to src/index.ts, and each of these re-exports with a star
// src/v4/schemas.ts, where the declarations are.
TEST_F(BindingIndex, TestsThatImportTheirPackageByNameBindIntoItsSources) {
  // The types condition comes first in both entries and names a file that is in the repository, so
  // taking the first condition that resolves would end in index.d.ts, which declares string and
  // Str.min as well.
  add("package.json",
      R"({"name": "schema", "exports": {)"
      R"(".": {"types": "./index.d.ts", "import": "./index.js", "@schema/source": "./src/index.ts"},)"
      R"("./v4": {"types": "./v4/index.d.ts", "@schema/source": "./src/v4/index.ts"}}})");
  // What a build writes beside the sources.
  add("index.d.ts", "export declare function string(): Str;\nexport declare class Str {\n  min(n: number): Str;\n}\n");
  add("v4/index.d.ts", "export declare function number(): number;\n");
  add("src/index.ts", "export * from \"./v4/schemas\";\n");
  add("src/v4/index.ts", "export * from \"./schemas\";\n");
  add("src/v4/schemas.ts",
      "export class Str {\n"
      "  min(n: number): Str {\n"
      "    return this;\n"
      "  }\n"
      "}\n"
      "export function string(): Str {\n"
      "  return new Str();\n"
      "}\n"
      "export function number(): number {\n"
      "  return 1;\n"
      "}\n");
  add("src/v4/tests/string.test.ts",
      "import * as z from \"schema/v4\";\n"
      "import { string } from \"schema\";\n"
      "\n"
      "export function check(): void {\n"
      "  z.string().min(1);\n"
      "  z.number();\n"
      "  string();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"package.json", "index.d.ts", "v4/index.d.ts", "src/index.ts", "src/v4/index.ts",
                  "src/v4/schemas.ts", "src/v4/tests/string.test.ts"});
  // min precedes string because the outer call of z.string().min(1) is listed first; its owner Str
  // comes from string's declared return type. check calls string twice, by z.string() and by
  // string(), yet the list holds it once.
  EXPECT_EQ(targets("src/v4/tests/string.test.ts", "call"),
            (std::vector<Target>{{"src.v4.schemas.Str.min", "import"},
                                 {"src.v4.schemas.string", "import"},
                                 {"src.v4.schemas.number", "import"}}));
}

TEST_F(BindingIndex, APackageImportingAWorkspaceSiblingByNameBindsIntoTheSiblingsSources) {
  // The workspaces pattern covers both packages/a and packages/b, which is what makes them
  // siblings.
  add("package.json", R"({"name": "monorepo", "private": true, "workspaces": ["packages/*"]})");
  // The import condition names ./dist/index.js, which is not among the files added, so "." has to
  // go on to default. The "./util" entry is a plain path with no conditions.
  add("packages/a/package.json",
      R"({"name": "@w/a", "exports": {".": {"import": "./dist/index.js", "default": "./src/index.ts"},)"
      R"("./util": "./src/util.ts"}})");
  add("packages/a/src/index.ts",
      "export class Parser {\n"
      "  parse(text: string): string {\n"
      "    return text;\n"
      "  }\n"
      "}\n"
      "export function makeParser(): Parser {\n"
      "  return new Parser();\n"
      "}\n");
  add("packages/a/src/util.ts", "export function trim(text: string): string {\n  return text;\n}\n");
  add("packages/b/package.json", R"({"name": "@w/b", "dependencies": {"@w/a": "*"}})");
  // main.ts never imports Parser: the type of parser comes from the declared return type of
  // makeParser, over in packages/a.
  add("packages/b/src/main.ts",
      "import { makeParser } from \"@w/a\";\n"
      "import { trim } from \"@w/a/util\";\n"
      "\n"
      "export function run(text: string): string {\n"
      "  const parser = makeParser();\n"
      "  return parser.parse(trim(text));\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"package.json", "packages/a/package.json", "packages/a/src/index.ts", "packages/a/src/util.ts",
                  "packages/b/package.json", "packages/b/src/main.ts"});
  // parse is listed ahead of trim, the call in its argument.
  EXPECT_EQ(targets("packages/b/src/main.ts", "call"),
            (std::vector<Target>{{"packages.a.src.index.makeParser", "import"},
                                 {"packages.a.src.index.Parser.parse", "import"},
                                 {"packages.a.src.util.trim", "import"}}));
}

}  // namespace
}  // namespace binding_test
