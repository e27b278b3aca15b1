// TypeScript values whose type the file says another way than an annotation on a class:
// constants made by a call or a class expression (their calls and constructions, and the
// members of their values), object-literal constants, and the elements of typed arrays a
// for-of loop walks.
#include <gtest/gtest.h>

#include "binding_index.h"

namespace binding_test {
namespace {

// A second class with the same method names, so that a guess by name alone is no answer.
constexpr const char* OTHER_TS =
    "export class Other {\n"
    "  run(): void {}\n"
    "  save(): void {}\n"
    "  parse(): number { return 0; }\n"
    "}\n";

// A constant whose value comes from a call or a class expression has to be the target of its own
// calls and constructions. The edges must not stop at the factory that made it or at an interface
// sharing its name.
TEST_F(BindingIndex, CallsAndConstructionsOfConstantsMadeByCallsBindTheConstants) {
  add("other.ts", OTHER_TS);
  // Widget is declared twice, first as an interface and then as a constant, so the constant
  // carries the name factory.Widget#2 in the expectations. Gadget has no annotation, which leaves
  // its initializer as the only hint of what it holds.
  add("factory.ts",
      "export interface Ctor<T> {\n"
      "  new (def: string): T;\n"
      "  init(inst: T): void;\n"
      "}\n"
      "export function makeClass<T>(name: string): Ctor<T> {\n"
      "  return null as any;\n"
      "}\n"
      "export interface Widget {\n"
      "  run(): void;\n"
      "}\n"
      "export const Widget: Ctor<Widget> = /*@__PURE__*/ makeClass<Widget>(\"Widget\");\n"
      "export const Gadget = makeClass(\"Gadget\");\n"
      "export const Local = class {\n"
      "  run(): void {}\n"
      "};\n"
      "export function here() {\n"
      "  return new Widget(\"here\");\n"
      "}\n");
  // The parameter type x: Widget is a use of the interface and no call, so it adds nothing to the
  // call edges expected below.
  add("app.ts",
      "import { Widget, Gadget, Local } from \"./factory\";\n"
      "export function build(x: Widget) {\n"
      "  new Widget(\"a\");\n"
      "  Gadget(\"b\");\n"
      "  new Local();\n"
      "  Widget.init(x);\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"other.ts", "factory.ts", "app.ts"});
  // The two makeClass entries come from the initializers of Widget and Gadget, while Local's class
  // expression calls nothing. The third entry is the construction in here(), which binds the
  // constant and not the interface.
  EXPECT_EQ(targets("factory.ts", "call"), (std::vector<Target>{{"factory.makeClass", "local"},
                                                                {"factory.makeClass", "local"},
                                                                {"factory.Widget#2", "local"}}));
  // One entry for each statement of build, in order. Widget.init(x) ends at factory.Ctor.init
  // because the constant is annotated Ctor<Widget>, and init is a member of that interface.
  EXPECT_EQ(targets("app.ts", "call"), (std::vector<Target>{{"factory.Widget#2", "import"},
                                                            {"factory.Gadget", "import"},
                                                            {"factory.Local", "import"},
                                                            {"factory.Ctor.init", "import"}}));
}

TEST_F(BindingIndex, AValueMadeByACallHasTheDeclaredReturnTypeOfTheCall) {
  add("other.ts", OTHER_TS);
  // The three constants reach Store by different routes: shared through the declared return type
  // of openStore, made through the constructed class, and typed through its annotation.
  add("store.ts",
      "export class Store {\n"
      "  save(): void {}\n"
      "}\n"
      "export function openStore(): Store {\n"
      "  return new Store();\n"
      "}\n"
      "export const shared = openStore();\n"
      "export const made = new Store();\n"
      "export const typed: Store = openStore();\n");
  // In four the value is a local variable and the call goes through the namespace import st, so
  // the return type has to be followed across files before s.save() can bind.
  add("app.ts",
      "import { shared, made, typed } from \"./store\";\n"
      "import * as st from \"./store\";\n"
      "export function one() {\n"
      "  shared.save();\n"
      "}\n"
      "export function two() {\n"
      "  made.save();\n"
      "}\n"
      "export function three() {\n"
      "  typed.save();\n"
      "}\n"
      "export function four() {\n"
      "  const s = st.openStore();\n"
      "  s.save();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"other.ts", "store.ts", "app.ts"});
  // One, two and three give one save edge each, and four gives two: openStore, then save on its
  // result. Other.save never appears, though it matches by name.
  EXPECT_EQ(targets("app.ts", "call"),
            (std::vector<Target>{{"store.Store.save", "import"}, {"store.Store.save", "import"},
                                 {"store.Store.save", "import"}, {"store.openStore", "import"},
                                 {"store.Store.save", "import"}}));
}

TEST_F(BindingIndex, AMemberOfAnObjectLiteralConstantIsItsOwnOrNone) {
  add("other.ts", OTHER_TS);
  // Kind has parse but neither run nor save. Other has all three, so a lookup by name alone would
  // find a candidate for each call.
  add("kinds.ts",
      "export const Kind = {\n"
      "  array: \"array\",\n"
      "  parse() {\n"
      "    return 1;\n"
      "  },\n"
      "};\n"
      "export function local() {\n"
      "  Kind.parse();\n"
      "  return Kind.run();\n"
      "}\n");
  add("app.ts",
      "import { Kind } from \"./kinds\";\n"
      "export function use() {\n"
      "  Kind.parse();\n"
      "  Kind.save();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"other.ts", "kinds.ts", "app.ts"});
  // Kind.run() leaves no entry: the literal's members are known, so a missing one must not fall
  // back to Other.run.
  EXPECT_EQ(targets("kinds.ts", "call"), (std::vector<Target>{{"kinds.Kind.parse", "local"}}));
  // The same holds across the import, where Kind.save() gives no edge to Other.save.
  EXPECT_EQ(targets("app.ts", "call"), (std::vector<Target>{{"kinds.Kind.parse", "import"}}));
}

TEST_F(BindingIndex, AForOfLoopOverATypedArrayReadsItsElementType) {
  add("other.ts", OTHER_TS);
  add("box.ts",
      "export class Item {\n"
      "  run(): void {}\n"
      "}\n"
      "export class Box {\n"
      "  items: Item[] = [];\n"
      "  list: Array<Item> = [];\n"
      "  constructor(private readonly frozen: readonly Item[]) {}\n"
      "  first(): void {\n"
      "    for (const a of this.items) a.run();\n"
      "  }\n"
      "  second(): void {\n"
      "    for (const b of this.list) {\n"
      "      b.run();\n"
      "    }\n"
      "  }\n"
      "  third(): void {\n"
      "    for (const c of this.frozen) c.run();\n"
      "  }\n"
      "}\n"
      "export function fourth(items: ReadonlyArray<Item>) {\n"
      "  for (const d of items) d.run();\n"
      "}\n"
      "export function fifth() {\n"
      "  const kept: Item[] = [];\n"
      "  for (let e of kept) e.run();\n"
      "}\n"
      "export function sixth(maybe?: Item[] | null) {\n"
      "  for (const f of maybe ?? []) f.run();\n"
      "}\n"
      "export function mixed(items: Item[], others: Other[]) {\n"
      "  for (const g of items) g.run();\n"
      "  for (const g of others) g.run();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"other.ts", "box.ts"});
  std::vector<EdgeRow> typed;
  for (const auto& row : edges_from("box.ts")) {
    // Guesses are dropped so that mixed may still have them. If g took its type from either loop,
    // a row from box.mixed would remain and the comparison would fail.
    if (std::get<2>(row) == "call" && std::get<3>(row) != "ambiguous") typed.push_back(row);
  }
  // Two loops of one scope over different types leave their name untyped: only guesses.
  EXPECT_EQ(typed, (std::vector<EdgeRow>{{"box.Box.first", "box.Item.run", "call", "local", 9},
                                         {"box.Box.second", "box.Item.run", "call", "local", 13},
                                         {"box.Box.third", "box.Item.run", "call", "local", 17},
                                         {"box.fourth", "box.Item.run", "call", "local", 21},
                                         {"box.fifth", "box.Item.run", "call", "local", 25},
                                         {"box.sixth", "box.Item.run", "call", "local", 28}}));
}

}  // namespace
}  // namespace binding_test
