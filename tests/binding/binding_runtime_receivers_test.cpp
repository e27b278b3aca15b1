// Members read from values of the runtime's own types (strings, arrays, maps, sets,
// promises, regular expressions, numbers), over real passes of the indexer: whatever says
// the type (an annotation, an initializer, a literal, a field, a parameter's default, a
// call of the runtime or a chain of its methods, a property's declared type, an assertion,
// a function's declared `this`), the member is the runtime's, even where the caller imports
// a class that declares a method of the same name.
#include <gtest/gtest.h>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::binding::testing {
namespace {

class RuntimeReceivers : public test_support::IndexerFixture {
 protected:
  std::vector<std::string> calls_from(const std::string& source_fqn) {
    return column(
        "SELECT t.fqn || ' | ' || e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t "
        "ON t.id = e.target_id WHERE s.fqn = ? AND e.kind = 'call' ORDER BY 1",
        {source_fqn});
  }
};

// A class of the repository whose methods share their names with the runtime's.
constexpr const char* NAMESAKES =
    "export class Bag {\n"
    "  includes(x: unknown): boolean { return false; }\n"
    "  get(k: string): number { return 0; }\n"
    "  set(k: string, v: number): Bag { return this; }\n"
    "  add(x: unknown): Bag { return this; }\n"
    "  push(x: unknown): number { return 0; }\n"
    "  then(f: unknown): Bag { return this; }\n"
    "  test(s: string): boolean { return false; }\n"
    "  split(s: string): Bag { return this; }\n"
    "  map(f: unknown): Bag { return this; }\n"
    "  trim(): Bag { return this; }\n"
    "  toFixed(): string { return ''; }\n"
    "  localeCompare(s: string): number { return 0; }\n"
    "  union(b: Bag): Bag { return this; }\n"
    "}\n";

struct Case {
  const char* name;
  const char* body;  // the body of `function <name>(input: string)`
};

constexpr Case RUNTIME_CASES[] = {
    {"string_literal_local", "const s = ''; s.includes('a');"},
    {"template_local", "const t = `a${input}`; t.split(',');"},
    {"array_literal_local", "const list = []; list.push(1);"},
    {"filled_array_local", "let list = [1, 2]; list.map((x) => x);"},
    {"regex_local", "const re = /a+/; re.test(input);"},
    {"number_local", "const n = 5; n.toFixed();"},
    {"promise_call_local", "const p = Promise.resolve(1); p.then(() => 0);"},
    {"object_keys_local", "const keys = Object.keys({}); keys.map((k) => k);"},
    {"string_literal", "'a,b'.split(',');"},
    {"array_literal", "[1, 2].includes(1);"},
    {"template_literal", "`x${input}`.trim();"},
    {"regex_literal", "/a/.test(input);"},
    {"promise_call", "Promise.all([]).then(() => 0);"},
    {"array_from_call", "Array.from(input).map((c) => c);"},
    {"string_chain", "input.trim().split(',').map((x) => x);"},
    {"literal_chain", "''.trim().localeCompare(input);"},
    {"promise_chain", "const p: Promise<number> = Promise.resolve(1); p.then(() => 0).then(() => 1);"},
    {"set_member", "const seen = new Set<string>(); seen.union(seen);"},
    {"map_annotated", "const m: Map<string, number> = new Map(); m.get('a'); m.set('a', 1);"},
    {"record_annotated", "const r: Record<string, string> = {}; r.toString();"},
    {"default_parameter", "const f = (list = [], name = '') => { list.push(1); name.includes('a'); }; f();"},
};

TEST_F(RuntimeReceivers, MembersOfRuntimeValuesAreExternalWhateverSaysTheirType) {
  write("bag.ts", NAMESAKES);
  std::string use = "import { Bag } from './bag';\n";
  for (const auto& [name, body] : RUNTIME_CASES) {
    use += std::string("export function ") + name + "(input: string): void { " + body + " }\n";
  }
  write("use.ts", use);
  pass();
  for (const auto& [name, body] : RUNTIME_CASES) {
    EXPECT_EQ(calls_from(std::string("use.") + name), std::vector<std::string>{}) << body;
  }
}

TEST_F(RuntimeReceivers, FieldsOfRuntimeValuesReadTheirMembersFromTheRuntime) {
  write("bag.ts", NAMESAKES);
  write("cache.ts",
        "import { Bag } from './bag';\n"
        "export class Cache {\n"
        "  private entries = new Map<string, number>();\n"
        "  private names: string[] = [];\n"
        "  private pending = [];\n"
        "  private label = '';\n"
        "  private seen: Set<string>;\n"
        "  private bag = new Bag();\n"
        "  constructor(private readonly tags: Array<string>) { this.seen = new Set(); }\n"
        "  fill(): void {\n"
        "    this.entries.get('a');\n"
        "    this.names.push('a');\n"
        "    this.pending.push(1);\n"
        "    this.label.includes('a');\n"
        "    this.seen.add('a');\n"
        "    this.tags.includes('a');\n"
        "    this.bag.add(1);\n"
        "  }\n"
        "}\n");
  pass();
  // Only the field the repository's class types keeps its edge.
  EXPECT_EQ(calls_from("cache.Cache.fill"), std::vector<std::string>{"bag.Bag.add | import"});
}

TEST_F(RuntimeReceivers, PropertiesAndAssertionsReadTheTypeTheyDeclare) {
  write("bag.ts", NAMESAKES);
  write("context.ts",
        "export interface Seen {\n  mark(): void;\n}\n"
        "export interface Context {\n"
        "  seen: Map<string, Seen>;\n"
        "  names?: string[] | undefined;\n"
        "  readonly current: Seen;\n"
        "}\n"
        "export class Holder {\n  context: Context;\n  tags = new Set<string>();\n}\n");
  write("use.ts",
        "import { Bag } from './bag';\n"
        "import { Context, Holder, Seen } from './context';\n"
        "export function visit(ctx: Context, holder: Holder, input: unknown): void {\n"
        "  ctx.seen.get('a');\n"
        "  ctx.names.push('a');\n"
        "  holder.tags.add('a');\n"
        "  holder.context.seen.set('a', ctx.current);\n"
        "  (input as string).includes('a');\n"
        "  ctx.current.mark();\n"
        "  holder.context.current.mark();\n"
        "  (input as Seen).mark();\n"
        "}\n"
        "export function split(ctx: Context, holder: Holder): void {\n"
        "  const { seen, current: now } = ctx;\n"
        "  seen.get('a');\n"
        "  now.mark();\n"
        "  const { tags } = holder;\n"
        "  tags.add('a');\n"
        "}\n"
        "export class Keeper {\n"
        "  private entries = new Map<string, number>();\n"
        "  private bag = new Bag();\n"
        "  keep(): void {\n"
        "    const { entries, bag } = this;\n"
        "    entries.set('a', 1);\n"
        "    bag.set('a', 1);\n"
        "  }\n"
        "}\n");
  pass();
  // Only the members of the repository's types have edges, also for the names a pattern
  // takes out of a typed value.
  EXPECT_EQ(calls_from("use.visit"), std::vector<std::string>{"context.Seen.mark | import"});
  EXPECT_EQ(calls_from("use.split"), std::vector<std::string>{"context.Seen.mark | import"});
  EXPECT_EQ(calls_from("use.Keeper.keep"), std::vector<std::string>{"bag.Bag.set | import"});
}

TEST_F(RuntimeReceivers, AFunctionThatDeclaresThisReadsItsMembersInThatType) {
  write("bag.ts", NAMESAKES);
  write("engine.ts",
        "export class Engine {\n  compilations: Set<string> = new Set();\n  run(): void {}\n}\n");
  write("compile.ts",
        "import { Bag } from './bag';\n"
        "import { Engine } from './engine';\n"
        "export function compile(this: Engine, name: string): void {\n"
        "  this.compilations.add(name);\n"
        "  const later = () => this.run();\n"
        "}\n"
        "export function plain(name: string): void {\n"
        "  const inner = function (this: Bag) { this.add(name); };\n"
        "}\n");
  pass();
  EXPECT_EQ(calls_from("compile.compile"), std::vector<std::string>{"engine.Engine.run | import"});
  EXPECT_EQ(calls_from("compile.plain"), std::vector<std::string>{"bag.Bag.add | import"});
}

TEST_F(RuntimeReceivers, AValueOfARepositoryTypeKeepsItsEdgesOnEveryPath) {
  // A class of the repository named like a runtime type, and values of the namesake class
  // reached through annotations, constructions and wrappers of the runtime's utility types.
  write("bag.ts", NAMESAKES);
  write("set.ts", "export class Set {\n  union(s: Set): Set { return this; }\n}\n");
  write("use.ts",
        "import { Bag } from './bag';\n"
        "import { Set } from './set';\n"
        "export function run(a: Partial<Bag>, b: Readonly<Bag>, c: Bag | undefined, s: Set): void {\n"
        "  a.trim();\n"
        "  b.split(',');\n"
        "  c!.get('a');\n"
        "  new Bag().push(1);\n"
        "  new Set().union(s);\n"
        "}\n");
  pass();
  EXPECT_EQ(calls_from("use.run"),
            (std::vector<std::string>{"bag.Bag | import", "bag.Bag.get | import", "bag.Bag.push | import",
                                      "bag.Bag.split | import", "bag.Bag.trim | import", "set.Set | import",
                                      "set.Set.union | import"}));
}

}  // namespace
}  // namespace vantel_zorvane::binding::testing
