// Qualified names: the owner a qualifier names (an import, a dotted path through modules,
// a function's declared return type), the evidence it carries to the member, and the
// return-type reading that can never loop.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

TEST_F(BindingIndex, AMemberOfAModuleOutsideTheRepositoryIsExternal) {
  add("app.py",
      "import os\n"
      "\n"
      "\n"
      "def main(a, b):\n"
      "    return os.path.join(a, b)\n");
  auto made = pass();
  const auto bound = bind_all(made, {"app.py"});
  EXPECT_EQ(targets("app.py", "call"), std::vector<Target>{});
  EXPECT_EQ(bound.at("app.py").outcomes.count("external"), 1u);
  EXPECT_EQ(bound.at("app.py").outcomes.count("unresolved"), 0u);
}

TEST_F(BindingIndex, APathThroughAWholeModuleImportBindsTheExportedClassMember) {
  add("harness.ts",
      "export class Harness {\n"
      "  static run(): number {\n"
      "    return 1;\n"
      "  }\n"
      "}\n");
  add("app.ts",
      "import * as th from \"./harness\";\n"
      "\n"
      "export function main(): number {\n"
      "  return th.Harness.run();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"harness.ts", "app.ts"});
  EXPECT_EQ(targets("app.ts", "call"), (std::vector<Target>{{"harness.Harness.run", "import"}}));
}

TEST_F(BindingIndex, ACallOnAReturnedValueBindsThroughTheDeclaredReturnType) {
  add("repo.ts",
      "export class Repo {\n"
      "  save(): void {}\n"
      "}\n");
  add("loader.ts",
      "import { Repo } from \"./repo\";\n"
      "\n"
      "export function load(): Repo {\n"
      "  return new Repo();\n"
      "}\n");
  // The referring file binds another Repo: the loader's own reading of the name decides.
  add("app.ts",
      "import { load } from \"./loader\";\n"
      "\n"
      "class Repo {\n"
      "  save(): void {}\n"
      "}\n"
      "\n"
      "export function main(): void {\n"
      "  const repo = load();\n"
      "  repo.save();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"repo.ts", "loader.ts", "app.ts"});
  // The parse gives the value's qualifier as the returned value of load: "load()".
  EXPECT_EQ(targets("app.ts", "call"), (std::vector<Target>{{"loader.load", "import"}, {"repo.Repo.save", "import"}}));
  // The same qualifier on a call chained straight onto the call.
  const auto& parsed = files_.at("app.ts");
  binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
  const auto found = binding.bind_one(
      {.name = "save", .line = 8, .kind = "call", .qualifier = "load()", .source_fqn = "app.main"});
  ASSERT_TRUE(found.target);
  EXPECT_EQ(std::pair(found.target->fqn, found.resolution), Target("repo.Repo.save", "import"));
}

TEST_F(BindingIndex, ReturnTypesThatNameCallsOrEachOtherEndWithoutAnOwner) {
  // Each function's return type leads back to a function, never to a type: no owner, and
  // the member falls to the unknown-receiver rule (no method of that name: external).
  add("app.ts",
      "export function a(): ReturnType<typeof a> {\n"
      "  return a();\n"
      "}\n"
      "\n"
      "export function f(): g {\n"
      "  return g();\n"
      "}\n"
      "\n"
      "export function g(): f {\n"
      "  return f();\n"
      "}\n"
      "\n"
      "export function main(): void {\n"
      "  const x = a();\n"
      "  x.next();\n"
      "  const y = f();\n"
      "  y.next();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"app.ts"});
  // a's call of itself makes no edge; x.next() and y.next() make none either.
  EXPECT_EQ(targets("app.ts", "call"),
            (std::vector<Target>{{"app.g", "local"}, {"app.f", "local"}, {"app.a", "local"}, {"app.f", "local"}}));
  const auto& parsed = files_.at("app.ts");
  binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
  for (const std::string qualifier : {"a()", "f()", "g()", "a()()", "f().next()", "a.b()"}) {
    const auto found = binding.bind_one(
        {.name = "next", .line = 15, .kind = "call", .qualifier = qualifier, .source_fqn = "app.main"});
    EXPECT_EQ(found, binding::EXTERNAL) << qualifier;
  }
}

}  // namespace
}  // namespace binding_test
