// Qualified names: the owner a qualifier names (an import, a dotted path through modules,
// a function's declared return type), the evidence it carries to the member, and the
// return-type reading that can never loop, nor the reading of values' and properties' types.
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

TEST_F(BindingIndex, TypesThatLeadBackToThemselvesEndWithoutAnOwner) {
  struct Case {
    std::string path;
    std::string source;
    std::vector<Target> calls;
    std::string source_fqn;
    std::vector<std::string> qualifiers;  // of a call of "next" that binds as external
  };
  const std::vector<Case> cases = {
      // Each function's return type leads back to a function, never to a type: no owner,
      // and the member falls to the unknown-receiver rule (no method of that name:
      // external). a's call of itself makes no edge; x.next() and y.next() make none either.
      {"app.ts",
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
       "}\n",
       {{"app.g", "local"}, {"app.f", "local"}, {"app.a", "local"}, {"app.f", "local"}},
       "app.main",
       {"a()", "f()", "g()", "a()()", "f().next()", "a.b()"}},
      // A value made by a call whose return type is the value, two values whose types run
      // through each other, properties whose declared types name themselves or each other:
      // each read ends where it meets itself. Only what make() returns has a guess.
      {"loop.ts",
       "export const made = make();\n"
       "export function make(): made {\n  return made;\n}\n"
       "export const first: second.item = load();\n"
       "export const second: first.item = load();\n"
       "export class Node {\n  self: Node.self;\n  other: Pair.back;\n  next(): void {}\n}\n"
       "export class Pair {\n  back: Node.other;\n  next(): void {}\n}\n"
       "export function use(node: Node): void {\n"
       "  made.next();\n  make().next();\n  first.next();\n  node.self.next();\n  node.other.next();\n"
       "}\n",
       {{"loop.make", "local"}, {"loop.Node.next", "ambiguous"}, {"loop.make", "local"}},
       "loop.use",
       {"made", "first", "second", ":Node.self", ":Node.other", ":Pair.back", "Node.self", "made.item",
        "first.item.item"}},
  };
  for (const auto& c : cases) {
    add(c.path, c.source);
    auto made = pass();
    bind_all(made, {c.path});
    EXPECT_EQ(targets(c.path, "call"), c.calls) << c.path;
    const auto& parsed = files_.at(c.path);
    binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
    for (const auto& qualifier : c.qualifiers) {
      const auto found = binding.bind_one(
          {.name = "next", .line = 15, .kind = "call", .qualifier = qualifier, .source_fqn = c.source_fqn});
      EXPECT_EQ(found, binding::EXTERNAL) << qualifier;
    }
  }
}

TEST_F(BindingIndex, AChainOfDeclaredTypesIsFollowedOnlyToItsBound) {
  // C0.next names C1.next, which names C2.next, which is a Target; C3.next starts a chain
  // of 37 such names, too long to follow.
  std::string source = "export class Target {\n  reached(): void {}\n}\n";
  for (int i = 0; i < 40; ++i) {
    const std::string next = i == 2 || i == 39 ? "Target" : "C" + std::to_string(i + 1) + ".next";
    source += "export class C" + std::to_string(i) + " {\n  next: " + next + ";\n}\n";
  }
  source += "export function use(near: C0, far: C3): void {\n  near.next.reached();\n  far.next.reached();\n}\n";
  add("chain.ts", source);
  auto made = pass();
  bind_all(made, {"chain.ts"});
  EXPECT_EQ(targets("chain.ts", "call"), (std::vector<Target>{{"chain.Target.reached", "local"}}));
}

}  // namespace
}  // namespace binding_test
