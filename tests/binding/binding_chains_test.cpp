// Calls on what another call returns (a.b().c(), new X().a().b(), this.a().b()) and
// calls through the members of interfaces and type literals: the receiver of each call
// is the declared return type of the call before it, read where that call's declaration
// is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding_index.h"

namespace binding_test {
namespace {

// One call the fixture makes: its line, the member's FQN it binds and the resolution.
struct Call {
  // Counted from 1 within the fixture's text, as the numbers beside the string literals show.
  // Adding a line to a fixture shifts the rows below it, and the tables must move with it.
  std::int64_t line;
  std::string target;
  // How the target was found. The tables here expect "import", "local" or "ambiguous", and a right
  // target with another resolution still fails the row.
  std::string resolution;
};

// Without a dot, rfind gives npos, and npos + 1 wraps to 0, so the whole name comes back. With
// "shapes.Str.min" the result is "min". The view points into the argument's storage and must not
// outlive it.
std::string_view last_name(std::string_view fqn) { return fqn.substr(fqn.rfind('.') + 1); }

// The tests add source files as text, take a pass over them, bind the files and then compare the
// call edges with a table of rows. The two helpers turn the edges of a file into something a row
// can be compared with.
class Chains : public BindingIndex {
 protected:
  // The call edges from `path` on the line of `expected` to a member of its name.
  std::vector<Target> calls_of(const std::string& path, const Call& expected) {
    // Holds whatever the binder chose for this name on this line, right or wrong. A missing edge
    // leaves it empty, and a second edge to a namesake makes it longer than one.
    std::vector<Target> found;
    for (const auto& [source, target, kind, resolution, line] : edges_from(path)) {
      if (kind == "call" && line == expected.line && last_name(target) == last_name(expected.target)) {
        found.emplace_back(target, resolution);
      }
    }
    return found;
  }

  // Rows are checked one by one, and an edge whose line and name match no row goes unnoticed. A
  // table therefore proves the calls it lists, not that the file has no others.
  void expect_calls(const std::string& path, const std::vector<Call>& table) {
    for (const auto& call : table) {
      // The expected list has one element, so no edge, two edges or a wrong resolution fail alike.
      // The outer parentheses keep the macro from splitting the braces at their comma. EXPECT lets
      // the remaining rows run after a failure.
      EXPECT_EQ(calls_of(path, call), (std::vector<Target>{{call.target, call.resolution}}))
          << path << ":" << call.line << " " << call.target;
    }
  }
};

// Arr and Str declare the same `min` and `max`, so the bare name of a call cannot tell them apart
// and the receiver's type has to. `describe`, `optional`, `pick` and `other` sit in Base, which
// makes a call on a Str go through the inherited declaration before its return type is read.
constexpr const char* SHAPES =
    "export class Optional {\n"                                   // 1
    "  unwrap(): void {}\n"                                       // 2
    "}\n"                                                         // 3
    "export class Picked {\n"                                     // 4
    "  chosen(): void {}\n"                                       // 5
    "}\n"                                                         // 6
    "export interface Shape {\n"                                  // 7
    "  area(): number;\n"                                         // 8
    "}\n"                                                         // 9
    "export type Other = Shape;\n"                                // 10
    "export class Base {\n"                                       // 11
    "  describe(text: string): this {\n"                          // 12
    "    return this;\n"                                          // 13
    "  }\n"                                                       // 14
    "  optional(): Optional {\n"                                  // 15
    "    return new Optional();\n"                                // 16
    "  }\n"                                                       // 17
    "  pick<T extends Picked>(value: T): T {\n"                   // 18
    "    return value;\n"                                         // 19
    "  }\n"                                                       // 20
    "  other(): Other {\n"                                        // 21
    "    return { area: () => 1 };\n"                             // 22
    "  }\n"                                                       // 23
    "}\n"                                                         // 24
    "export class Arr extends Base {\n"                           // 25
    "  min(n: number): this {\n"                                  // 26
    "    return this;\n"                                          // 27
    "  }\n"                                                       // 28
    "  max(n: number): this {\n"                                  // 29
    "    return this;\n"                                          // 30
    "  }\n"                                                       // 31
    "}\n"                                                         // 32
    "export class Str extends Base {\n"                           // 33
    "  min(n: number): this {\n"                                  // 34
    "    return this;\n"                                          // 35
    "  }\n"                                                       // 36
    "  max(n: number): this {\n"                                  // 37
    "    return this;\n"                                          // 38
    "  }\n"                                                       // 39
    "}\n"                                                         // 40
    "export function string(): Str {\n"                           // 41
    "  return new Str();\n"                                       // 42
    "}\n";                                                        // 43

TEST_F(Chains, EachCallOfAChainBindsInTheTypeTheCallBeforeItReturns) {
  add("shapes.ts", SHAPES);
  add("app.ts",
      "import * as s from \"./shapes\";\n"                       // 1
      "import { Str, Picked, string } from \"./shapes\";\n"      // 2
      "\n"                                                       // 3
      "export function throughNamespace(): void {\n"             // 4
      "  s.string().min(1).max(5);\n"                            // 5
      "}\n"                                                      // 6
      "export function throughThis(): void {\n"                  // 7
      "  string().describe(\"x\").max(2);\n"                     // 8
      "}\n"                                                      // 9
      "export function throughNew(picked: Picked): void {\n"     // 10
      "  new Str().optional().unwrap();\n"                       // 11
      "  new Str().pick(picked).chosen();\n"                     // 12
      "  new Str().other().area();\n"                            // 13
      "}\n"                                                      // 14
      "export class Mine extends Str {\n"                        // 15
      "  run(): void {\n"                                        // 16
      "    this.describe(\"a\").min(1);\n"                       // 17
      "  }\n"                                                    // 18
      "}\n");                                                    // 19
  // The pass is taken once the sources have been added, since it is what the files are then bound
  // with.
  auto made = pass();
  bind_all(made, {"shapes.ts", "app.ts"});
  // An index keeps one edge per caller and target: each chain sits in a caller of its own.
  expect_calls("app.ts", {
                             {5, "shapes.string", "import"},
                             {5, "shapes.Str.min", "import"},
                             {5, "shapes.Str.max", "import"},
                             // A method declared to return `this` keeps the receiver's class.
                             {8, "shapes.Base.describe", "import"},
                             {8, "shapes.Str.max", "import"},
                             {11, "shapes.Base.optional", "import"},
                             {11, "shapes.Optional.unwrap", "import"},
                             // A type parameter stands for its constraint.
                             {12, "shapes.Picked.chosen", "import"},
                             // A type alias stands for the type it names.
                             {13, "shapes.Shape.area", "import"},
                             {17, "shapes.Base.describe", "import"},
                             // The enclosing class is local: its evidence carries to the member.
                             {17, "shapes.Str.min", "local"},
                         });
}

// The receivers are parameters whose declared types have no class body: an interface, an interface
// that extends another, a type literal and an alias. `run` is written as a property holding a
// function type, and a call on it has to bind just as one on the method `parse` does.
TEST_F(Chains, ACallOnAValueTypedByAnInterfaceOrTypeLiteralBindsItsMember) {
  // StringInternals declares `trim` alone, so `parse` on a value of that type has to be found one
  // step up, in Internals.
  add("parts.ts",
      "export interface Internals {\n"                            // 1
      "  parse(input: string): number;\n"                         // 2
      "  run: (x: number) => void;\n"                             // 3
      "}\n"                                                       // 4
      "export interface StringInternals extends Internals {\n"    // 5
      "  trim(): void;\n"                                         // 6
      "}\n"                                                       // 7
      "export type Literal = {\n"                                 // 8
      "  check(value: number): boolean;\n"                        // 9
      "};\n"                                                      // 10
      "export type Named = StringInternals;\n");                  // 11
  // Namesakes in classes of another file: none of them is what the calls name.
  add("parser.ts",
      "export class Parser {\n"
      "  parse(input: string): number {\n"
      "    return 0;\n"
      "  }\n"
      "  run(x: number): void {}\n"
      "  trim(): void {}\n"
      "  check(value: number): boolean {\n"
      "    return true;\n"
      "  }\n"
      "}\n");
  add("use.ts",
      "import type { Internals, StringInternals, Literal, Named } from \"./parts\";\n"  // 1
      "\n"                                                                              // 2
      "export function direct(internals: Internals): void {\n"                         // 3
      "  internals.parse(\"a\");\n"                                                   // 4
      "  internals.run(1);\n"                                                           // 5
      "}\n"                                                                             // 6
      "export function inherited(more: StringInternals): void {\n"                     // 7
      "  more.parse(\"b\");\n"                                                        // 8
      "  more.trim();\n"                                                                // 9
      "}\n"                                                                             // 10
      "export function literal(literal: Literal): void {\n"                            // 11
      "  literal.check(1);\n"                                                           // 12
      "}\n"                                                                             // 13
      "export function aliased(named: Named): void {\n"                                // 14
      "  named.trim();\n"                                                               // 15
      "  named.parse(\"c\");\n"                                                       // 16
      "}\n");                                                                           // 17
  auto made = pass();
  bind_all(made, {"parts.ts", "parser.ts", "use.ts"});
  // Parser declares all four called names as well. An edge to parts.* with the resolution "import"
  // therefore shows that the parameter's type decided, since a search by name alone would meet two
  // candidates.
  expect_calls("use.ts", {
                             {4, "parts.Internals.parse", "import"},
                             {5, "parts.Internals.run", "import"},
                             // Interfaces an interface extends lend it their members.
                             {8, "parts.Internals.parse", "import"},
                             {9, "parts.StringInternals.trim", "import"},
                             {12, "parts.Literal.check", "import"},
                             // A type alias of an interface reads the interface's members.
                             {15, "parts.StringInternals.trim", "import"},
                             {16, "parts.Internals.parse", "import"},
                         });
}

// `Check` names both an interface and a constant. The interface has `run` but no `init`, so
// `Check.init` must be read from the constant's annotation, core.Maker<Check>, and end at
// core.Maker.init.
TEST_F(Chains, AMemberOfAConstantBindsInTheTypeItsDeclarationDeclares) {
  add("core.ts",
      "export interface Maker<T> {\n"
      "  init(inst: T): void;\n"
      "}\n"
      "export function make<T>(name: string): Maker<T> {\n"
      "  return { init: (inst: T) => {} };\n"
      "}\n");
  // An interface and the constant that makes its values share a name.
  add("checks.ts",
      "import * as core from \"./core\";\n"                    // 1
      "export interface Check {\n"                              // 2
      "  run(): void;\n"                                        // 3
      "}\n"                                                     // 4
      "export const Check: core.Maker<Check> = core.make(\"Check\");\n"
      "export function initialize(inst: Check): void {\n"       // 6
      "  Check.init(inst);\n"                                   // 7
      "}\n");
  // Merge is not exported, and user.ts imports just the constant `merge`. The type must be looked
  // up from the constant's own file, because the name Merge cannot be reached through the imports
  // of the caller.
  add("helpers.ts",
      "interface Merge {\n"
      "  props: (a: number) => number;\n"
      "  items(a: number): number;\n"
      "}\n"
      "function makeMerge(): Merge {\n"
      "  return { props: (a) => a, items: (a) => a };\n"
      "}\n"
      "export const merge: Merge = makeMerge();\n");
  // Namesakes the calls do not name.
  add("other.ts",
      "export class Other {\n"
      "  init(inst: number): void {}\n"
      "  props(a: number): number {\n"
      "    return a;\n"
      "  }\n"
      "  items(a: number): number {\n"
      "    return a;\n"
      "  }\n"
      "}\n");
  // The two members are called from functions of their own, one written as a function-typed
  // property and the other as a method.
  add("user.ts",
      "import { merge } from \"./helpers\";\n"                 // 1
      "export function useProps(): void {\n"                    // 2
      "  merge.props(1);\n"                                     // 3
      "}\n"                                                     // 4
      "export function useItems(): void {\n"                    // 5
      "  merge.items(2);\n"                                     // 6
      "}\n");
  // A file that binds the namespace's name to another module reads the constant's type
  // as the constant's file does.
  add("othercore.ts",
      "export interface Maker<T> {\n"
      "  init(inst: T): void;\n"
      "}\n");
  // Here `core` means ./othercore, while in checks.ts it means ./core. The annotation
  // core.Maker<Check> was written in checks.ts and has to be read with the imports of that file.
  add("caller.ts",
      "import { Check } from \"./checks\";\n"                  // 1
      "import * as core from \"./othercore\";\n"               // 2
      "export function go(inst: Check, made: core.Maker<Check>): void {\n"
      "  Check.init(inst);\n"                                   // 4
      "}\n");
  auto made = pass();
  bind_all(made, {"core.ts", "checks.ts", "helpers.ts", "other.ts", "user.ts", "othercore.ts", "caller.ts"});
  expect_calls("checks.ts", {{7, "core.Maker.init", "import"}});
  // If the annotation were read with the caller's imports, the edge would go to
  // othercore.Maker.init. It has the same last name, so it would be gathered and fail this row.
  expect_calls("caller.ts", {{4, "core.Maker.init", "import"}});
  expect_calls("user.ts", {{3, "helpers.Merge.props", "import"}, {6, "helpers.Merge.items", "import"}});
}

// A type written as a path is resolved from its first part. `models.Repo` goes through the import
// of ./models, so the Repo in local.ts is no candidate for `repo.save()`.
TEST_F(Chains, AValueTypedThroughANamespaceBindsInTheTypeThePathNames) {
  add("models.ts",
      "export class Repo {\n"
      "  save(): void {}\n"
      "}\n");
  // The FQN starts with the path less its last extension, slashes turned to dots:
  // types/server.d.ts gives types.server.d, followed by the namespace, the interface and the
  // member.
  add("types/server.d.ts",
      "declare namespace Server {\n"
      "  interface Incoming {\n"
      "    header(name: string): string;\n"
      "  }\n"
      "}\n");
  // A namesake of the class the path names, in another file.
  add("local.ts",
      "export class Repo {\n"
      "  save(): void {}\n"
      "}\n");
  // The two functions differ in where the path begins: `models` is imported by this file, while
  // `Server` appears in no import here. That difference is what gives them different resolutions.
  add("app.ts",
      "import * as models from \"./models\";\n"                       // 1
      "export function store(repo: models.Repo): void {\n"             // 2
      "  repo.save();\n"                                               // 3
      "}\n"                                                            // 4
      "export function handle(request: Server.Incoming): void {\n"      // 5
      "  request.header(\"a\");\n"                                     // 6
      "}\n");
  auto made = pass();
  bind_all(made, {"models.ts", "types/server.d.ts", "local.ts", "app.ts"});
  // The ambient namespace binds nowhere: its type is read by its last name, the one type
  // of that name, which the file does not import (a guess).
  expect_calls("app.ts",
               {{3, "models.Repo.save", "import"}, {6, "types.server.d.Server.Incoming.header", "ambiguous"}});
}

}  // namespace
}  // namespace binding_test
