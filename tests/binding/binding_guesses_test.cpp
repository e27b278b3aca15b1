// What the binder picks where the index holds several declarations of a name, over real
// passes of the indexer: static and instance members, members of runtime types, the
// kinds a reference may name, default imports, Java's imports, the candidates a caller
// reaches and the classes it names, the family of a typed receiver's class, guesses that
// follow their candidates, and calls the compiler resolves.
#include <gtest/gtest.h>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::binding::testing {
namespace {

// Writes small source trees, runs one indexing pass over them, and compares the edges stored in
// the database with the expected ones. Each test writes all its files before pass(), since the
// edges are read from what that pass stored. The query helpers turn an edge into a line of text,
// in which the resolution "import" marks a target traced through imports or declared types, and
// "ambiguous" one picked among namesakes. An expected list is complete, so a surplus edge fails a
// test just as a lacking one does.
class BindingGuesses : public test_support::IndexerFixture {
 protected:
  // The call edges from `source_fqn` as "target fqn | resolution | line", sorted.
  std::vector<std::string> calls_from(const std::string& source_fqn) {
    // The rows are sorted as text, not by line, so expected lists must follow string order:
    // "values.Box | import | 7" precedes "values.make | import | 5". The coalesce keeps an edge
    // without a line visible, because joining NULL into the string would make the whole row NULL.
    return column(
        "SELECT t.fqn || ' | ' || e.resolution || ' | ' || coalesce(e.line, 0) FROM edges e JOIN symbols s ON s.id "
        "= e.source_id JOIN symbols t ON t.id = e.target_id WHERE s.fqn = ? AND e.kind = 'call' ORDER BY 1",
        {source_fqn});
  }
  // Unlike calls_from this takes edges of any kind and shows the kind in place of the line, which
  // lets a test see import edges whose source is the file's own symbol.
  std::vector<std::string> edges_from(const std::string& source_fqn) {
    return column(
        "SELECT t.fqn || ' | ' || e.kind || ' | ' || e.resolution FROM edges e JOIN symbols s ON s.id = "
        "e.source_id JOIN symbols t ON t.id = e.target_id WHERE s.fqn = ? ORDER BY 1",
        {source_fqn});
  }
};

TEST_F(BindingGuesses, AnInstanceCallNamesTheInstanceMemberAndAClassCallTheStaticOne) {
  // Both names are declared twice in Clock, and the second declaration in the file gets the suffix
  // #2. For now the static one comes first, for create too, so now#2 and create#2 are the instance
  // members.
  write("clock.ts",
        "export class Clock {\n"
        "  public static now: () => number = () => 0;\n"
        "  constructor(now: () => number = Clock.now) { this.now = now; }\n"
        "  public now: () => number;\n"
        "  static create(): Clock { return new Clock(); }\n"
        "  create(): number { return 1; }\n"
        "}\n");
  write("use.ts",
        "import { Clock } from './clock';\n"
        "export class Timer {\n"
        "  constructor(private clock: Clock) {}\n"
        "  tick(): number { return this.clock.now() + this.clock.create(); }\n"
        "}\n"
        "export function stamp(): number { return Clock.now(); }\n"
        "export function made(): Clock { return Clock.create(); }\n");
  pass();
  // The receiver this.clock gets its type from the constructor's parameter property, so both calls
  // are on an instance and must take the #2 declarations. The two functions below call on the
  // class name and must take the plain ones.
  EXPECT_EQ(calls_from("use.Timer.tick"),
            (std::vector<std::string>{"clock.Clock.create#2 | import | 4", "clock.Clock.now#2 | import | 4"}));
  EXPECT_EQ(calls_from("use.stamp"), std::vector<std::string>{"clock.Clock.now | import | 6"});
  EXPECT_EQ(calls_from("use.made"), std::vector<std::string>{"clock.Clock.create | import | 7"});
}

TEST_F(BindingGuesses, MembersOfRuntimeTypesAreExternal) {
  // Stream declares forEach, next and get, so each call on a runtime type in walk.ts has a
  // namesake in the repository that a match by name alone would pick.
  write("stream.ts",
        "export class Stream {\n  forEach(f: (x: number) => void): void {}\n  next(): void {}\n"
        "  get(key: string): number { return 0; }\n}\n");
  write("walk.ts",
        "import { Stream } from './stream';\n"
        "export function walk(map: Map<string, number>, list: number[], it: Iterator<number>, s: Stream,\n"
        "                     names: ReadonlyArray<string>, p: Promise<Stream>): void {\n"
        "  map.forEach(() => {});\n"
        "  list.forEach(() => {});\n"
        "  it.next();\n"
        "  names.forEach(() => {});\n"
        "  map.get('a');\n"
        "  s.forEach(() => {});\n"
        "}\n");
  pass();
  EXPECT_EQ(calls_from("walk.walk"), std::vector<std::string>{"stream.Stream.forEach | import | 9"});
}

TEST_F(BindingGuesses, ARuntimeMemberOnAnUnknownReceiverGuessesOnlyTheClassesTheFileNames) {
  // A module imported whole brings its classes' namesakes of list and str methods into
  // reach, but says nothing of what `items.append` is called on; a class imported by name
  // or declared here keeps its guess.
  write("shapes.py",
        "class Shelf:\n    def append(self, item):\n        pass\n\n    def join(self, parts):\n        pass\n");
  write("whole.py", "import shapes\n\n\ndef add(items, sep):\n    items.append(1)\n    sep.join([])\n");
  write("named.py", "from shapes import Shelf\n\n\ndef add(items):\n    items.append(1)\n");
  write("own.py",
        "class Rack:\n    def append(self, item):\n        pass\n\n\ndef add(items):\n    items.append(1)\n");
  pass();
  // All three files are indexed in the same pass, so each append has two candidates, Shelf and
  // Rack. Here neither is named by the file and both calls stay without an edge, while the two
  // cases below each get just their own class.
  EXPECT_EQ(calls_from("whole.add"), std::vector<std::string>{});
  EXPECT_EQ(calls_from("named.add"), std::vector<std::string>{"shapes.Shelf.append | ambiguous | 5"});
  EXPECT_EQ(calls_from("own.add"), std::vector<std::string>{"own.Rack.append | ambiguous | 7"});
}

TEST_F(BindingGuesses, AValueReferenceNamesOnlyTheKindsItMayNameOnEveryPath) {
  write("values.ts",
        "export const EMPTY = 1;\n"
        "export function make(): number { return 0; }\n"
        "export class Box { static SIZE = 2; static open(): number { return 0; } }\n");
  write("local.ts", "export const LIMIT = 3;\nexport function check(f: (x: unknown) => void): void { f(LIMIT); }\n");
  // The named import, the namespace import and the member access are separate ways to reach a
  // target, and local.ts adds a name declared in the same file. The kind rule has to hold on each
  // of them.
  write("use.ts",
        "import { EMPTY, make, Box } from './values';\n"
        "import * as all from './values';\n"
        "export function run(f: (x: unknown) => void): void {\n"
        "  f(EMPTY);\n"
        "  f(make);\n"
        "  f(all);\n"
        "  f(Box.SIZE);\n"
        "  f(Box.open);\n"
        "}\n");
  pass();
  EXPECT_EQ(calls_from("use.run"),
            (std::vector<std::string>{"values.Box | import | 7", "values.Box.open | import | 8", "values.make | import | 5"}));
  // LIMIT is a constant of the same file, and f is a parameter, so neither the argument nor the
  // call leaves an edge.
  EXPECT_EQ(calls_from("local.check"), std::vector<std::string>{});
}

TEST_F(BindingGuesses, ADefaultImportUnderAnotherNameBindsTheDefaultExport) {
  // The module also exports other, declared before the default one, so taking the first export
  // would give the wrong target. The local name helperDefault matches neither function.
  write("util.ts", "export function other(): number { return 2; }\nexport default function helper(): number { return 1; }\n");
  write("widget.ts", "export default class Widget { draw(): void {} }\n");
  write("use.ts",
        "import helperDefault from './util';\n"
        "import Shown from './widget';\n"
        "export function run(): number { new Shown().draw(); return helperDefault(); }\n");
  pass();
  // Import edges start at the file's symbol, whose fqn is the path "use.ts" rather than a dotted
  // name.
  EXPECT_EQ(edges_from("use.ts"),
            (std::vector<std::string>{"util.helper | import | import", "widget.Widget | import | import"}));
  // The single expression new Shown().draw() yields two edges, one to the class and one to its
  // method, so the type of the new object has to follow the renamed default import.
  EXPECT_EQ(calls_from("use.run"), (std::vector<std::string>{"util.helper | import | 3", "widget.Widget | import | 3",
                                                             "widget.Widget.draw | import | 3"}));
}

TEST_F(BindingGuesses, AJavaImportNamesItsPackageAndAWildcardNamesNoClass) {
  write("src/main/java/com/acme/model/User.java",
        "package com.acme.model;\npublic class User {\n  public String name() { return \"\"; }\n}\n");
  // A second User in another package, and below it a class called io to match the last part of
  // java.io. Both lie under other/, so one path check covers them.
  write("other/User.java", "package com.other;\npublic class User {\n  public String name() { return \"\"; }\n}\n");
  write("other/io.java", "package com.other;\npublic class io {}\n");
  write("src/main/java/com/acme/app/Main.java",
        "package com.acme.app;\n"
        "import com.acme.model.User;\n"
        "import java.io.*;\n"
        "public class Main {\n"
        "  User make() { return new User(); }\n"
        "}\n");
  pass();
  // The filter is on the source's file, not on one symbol, so edges from the import lines are seen
  // along with those from make().
  const auto edges = column(
      "SELECT t.fqn || ' ' || tf.path || ' ' || e.kind FROM edges e JOIN symbols s ON s.id = e.source_id JOIN "
      "files sf ON sf.id = s.file_id JOIN symbols t ON t.id = e.target_id JOIN files tf ON tf.id = t.file_id "
      "WHERE sf.path = 'src/main/java/com/acme/app/Main.java' ORDER BY 1");
  for (const auto& edge : edges) {
    EXPECT_EQ(edge.find("other/"), std::string::npos) << edge;
  }
  // The loop above passes on an empty result, so this makes sure that Main.java has edges to
  // check.
  EXPECT_FALSE(edges.empty());
}

TEST_F(BindingGuesses, AGuessPrefersTheCandidatesTheCallerReaches) {
  write("package.json", "{\"name\": \"one\", \"version\": \"1.0.0\"}\n");
  // Subject declares both called methods but is imported by neither caller, so it must lose to the
  // classes under lib.
  write("subject.ts", "export class Subject {\n  unsubscribe(): void {}\n  complete(): void {}\n}\n");
  write("lib/subscription.ts", "export class Subscription {\n  unsubscribe(): void {}\n}\n");
  write("lib/observer.ts", "export class Sink {\n  complete(): void {}\n}\n");
  write("lib/index.ts", "export { Subscription } from './subscription';\nexport * from './observer';\n");
  write("app/use.ts",
        "import { Subscription } from '../lib/subscription';\n"
        "export function stop(subs: any): void { subs.unsubscribe(); }\n");
  // This caller imports only lib/index.ts, which declares nothing itself. Subscription is reached
  // through its named re-export and Sink through its export *, so reach has to follow both forms.
  write("app/through.ts",
        "import { Subscription, Sink } from '../lib';\n"
        "export function stop(subs: any, o: any): void { subs.unsubscribe(); o.complete(); }\n");
  pass();
  // The receivers are typed any, so even a sole reachable candidate remains a guess and is stored
  // as ambiguous.
  EXPECT_EQ(calls_from("app.use.stop"), std::vector<std::string>{"lib.subscription.Subscription.unsubscribe | ambiguous | 2"});
  EXPECT_EQ(calls_from("app.through.stop"),
            (std::vector<std::string>{"lib.observer.Sink.complete | ambiguous | 2",
                                      "lib.subscription.Subscription.unsubscribe | ambiguous | 2"}));
}

TEST_F(BindingGuesses, AGuessOnATypedReceiverPrefersTheFamilyOfItsClass) {
  // Node lacks visit; a subclass two levels down declares it, and so do a shallower class
  // and one of the caller's own file, neither related to Node.
  write("other.ts", "export class Other {\n  visit(): void {}\n}\n");
  write("tree/node.ts", "export abstract class Node {}\n");
  write("tree/mid.ts", "import { Node } from './node';\nexport class Mid extends Node {}\n");
  write("tree/leaf.ts", "import { Mid } from './mid';\nexport class Leaf extends Mid {\n  visit(): void {}\n}\n");
  // The caller imports only node.ts, so Leaf is not found through its imports but by going down
  // from Node through Mid.
  write("app/walk.ts",
        "import { Node } from '../tree/node';\n"
        "class Printer {\n  print(): void {}\n}\n"
        "export function walk(n: Node): void { n.visit(); }\n"
        "export function show(n: Node): void { n.print(); }\n");
  pass();
  // Node itself has no visit, so the edge stays ambiguous although the receiver's type is known.
  EXPECT_EQ(calls_from("app.walk.walk"), std::vector<std::string>{"tree.leaf.Leaf.visit | ambiguous | 5"});
  // The one namesake the caller reaches is outside Node's family: a guess, no evidence.
  EXPECT_EQ(calls_from("app.walk.show"), std::vector<std::string>{"app.walk.Printer.print | ambiguous | 6"});
}

TEST_F(BindingGuesses, AGuessAmongReachedNamesakesPrefersAClassTheFileNames) {
  // Both files are imported; only the second one's class is named by the caller.
  write("lib/core.ts", "export class Logger {\n  error(): void {}\n}\nexport function helper(): void {}\n");
  write("lib/validate/context.ts", "export class Context {\n  error(): void {}\n}\n");
  // Importing helper brings core.ts, and with it Logger.error, within the caller's reach. Context
  // is named through import type, which has to count as naming the class as well.
  write("app/rule.ts",
        "import { helper } from '../lib/core';\n"
        "import type { Context } from '../lib/validate/context';\n"
        "export function rule(cxt: any): void { helper(); cxt.error(); }\n");
  pass();
  EXPECT_EQ(calls_from("app.rule.rule"),
            (std::vector<std::string>{"lib.core.helper | import | 3", "lib.validate.context.Context.error | ambiguous | 3"}));
}

TEST_F(BindingGuesses, CallsTheCompilerResolvesInsideTheRepositoryHaveEdges) {
  write("observable.ts",
        "export class Observable {\n  pipe(): Observable { return this; }\n}\n"
        "export function innerFrom(input: unknown): Observable { return new Observable(); }\n");
  write("types.ts", "export interface Observer {\n  next(value: number): void;\n}\n");
  // The type of observer comes in two steps, from the field declared as Observer[] to the loop
  // variable as its element. The enclosing method is also called next, so a match by name could
  // end at Subject.next itself.
  write("subject.ts",
        "import { Observer } from './types';\n"
        "export class Subject {\n"
        "  observers: Observer[] = [];\n"
        "  next(value: number): void {\n"
        "    for (const observer of this.observers) {\n"
        "      observer.next(value);\n"
        "    }\n"
        "  }\n"
        "}\n");
  // The receiver of pipe() is the result of a call, so its type has to come from the declared
  // return type of innerFrom in the other file.
  write("schedule.ts",
        "import { innerFrom } from './observable';\n"
        "export function schedule(input: unknown) {\n"
        "  return innerFrom(input).pipe();\n"
        "}\n");
  pass();
  // The target is the interface's method, and the resolution is import rather than ambiguous: the
  // types settle the call without a guess.
  EXPECT_EQ(calls_from("subject.Subject.next"), std::vector<std::string>{"types.Observer.next | import | 6"});
  EXPECT_EQ(calls_from("schedule.schedule"),
            (std::vector<std::string>{"observable.Observable.pipe | import | 3", "observable.innerFrom | import | 3"}));
}

}  // namespace
}  // namespace vantel_zorvane::binding::testing
