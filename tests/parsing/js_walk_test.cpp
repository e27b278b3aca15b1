// The TypeScript/JavaScript reference walk over real parses: a curated component file
// with its golden references, the scope rules (shadowing, hoisting), imports and
// re-exports, the expression readers, deep nesting and large real trees.
#include "vantel_zorvane/parsing/js_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "parsed_source.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/references.h"

namespace vantel_zorvane::parsing {
namespace {

namespace fs = std::filesystem;
using test_support::ParsedSource;

// One reference as a line: "line kind name [q=...] [src=...] [mod=... as=...]".
std::string show(const ReferenceInfo& ref) {
  std::string out = std::to_string(ref.line) + " " + ref.kind + " " + ref.name;
  if (ref.qualifier) out += " q=" + *ref.qualifier;
  if (ref.source_fqn) out += " src=" + *ref.source_fqn;
  if (ref.module) out += " mod=" + *ref.module + " as=" + ref.alias.value_or("-");
  return out;
}

std::vector<std::string> show_all(const std::vector<ReferenceInfo>& refs) {
  std::vector<std::string> out;
  for (const auto& ref : refs) out.push_back(show(ref));
  return out;
}

// The references the engine gives a file (declarations and sources included).
std::vector<std::string> engine_refs(std::string_view text, std::string_view language = "typescript",
                                     std::string_view path = "src/app/m.ts") {
  const ExtractionEngine engine;
  return show_all(engine.parse_content(text, language, path).references);
}

// The references of a text walked without declarations (no sources).
std::vector<std::string> walk_refs(std::string_view text, std::string_view language = "typescript") {
  ParsedSource parsed(language, std::string(text));
  const detail::DeclarationMap none;
  return show_all(extract_references(parsed.root(), "js", none, parsed.source));
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

TEST(JsWalk, CuratedComponentFileGivesItsGoldenReferences) {
  const fs::path data = fs::path(VZ_TEST_DATA_DIR) / "js_walk";
  const auto refs = engine_refs(read_file(data / "widget.tsx"), "tsx", "src/app/widget.tsx");
  std::string joined;
  for (const auto& line : refs) joined += line + "\n";
  if (std::getenv("VZ_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(data / "widget.golden") << joined;
  }
  EXPECT_EQ(joined, read_file(data / "widget.golden"));
}



struct WalkCase {
  const char* what;
  const char* language;
  const char* code;
  std::vector<std::string> expected;
};

void run_cases(const std::vector<WalkCase>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(walk_refs(c.code, c.language), c.expected) << c.what << "\n" << c.code;
  }
}

TEST(JsWalk, NamesTheFileBindsLocallyHideImportsAndDeclarations) {
  run_cases({
      {"a parameter hides an import", "typescript", "import { f } from './m';\nfunction g(f) { f(); }\nf();\n",
       {"1 import f mod=./m as=f", "3 call f"}},
      {"a local hides an import", "typescript", "import g from './m';\nfunction h() { const g = 1; g(); }\n",
       {"1 import default mod=./m as=g"}},
      {"a destructured parameter hides a declaration", "typescript",
       "function save() {}\nconst run = ({ save }) => save();\nsave();\n", {"3 call save"}},
      {"a catch parameter hides an import", "typescript",
       "import { log } from './l';\ntry {} catch ({ log }) { log(); }\n", {"1 import log mod=./l as=log"}},
      {"a loop variable is a local", "typescript", "import { x } from './m';\nfunction f() { for (const x of xs) { x(); } }\n",
       {"1 import x mod=./m as=x"}},
      {"a nested function's own parameter does not leak", "typescript",
       "import { f } from './m';\nfunction g(f) {}\nfunction h() { f(); }\n",
       {"1 import f mod=./m as=f", "3 call f"}},
      {"a named function expression sees its own name only", "typescript",
       "const k = function me() { me(); };\nme();\n", {"2 call me"}},
      {"a class expression's name is local to it", "typescript",
       "const Impl = class Named { clone() { return new Named(); } };\n", {}},
      {"a use above the declaration is bound", "typescript", "run(Repo);\nclass Repo {}\nfunction run(x) {}\n",
       {"1 call run", "1 value Repo"}},
      {"a nested function is called but not a value", "typescript",
       "function outer() { function inner() {} inner(); setTimeout(inner); }\n", {"1 call inner"}},
      {"a type parameter is no type even when the module declares one", "typescript",
       "interface T {}\nfunction f<T>(x: T): T { return x; }\nlet y: T;\n", {"3 type T"}},
      {"runtime globals are no references", "javascript", "console.log(JSON.parse(s));\nsetTimeout(go);\nfunction go() {}\n",
       {"2 value go"}},
  });
}

TEST(JsWalk, ImportsAndReExportsCarryModuleNameAndAlias) {
  run_cases({
      {"default, namespace and named imports", "typescript",
       "import D, * as N from './a';\nimport {\n  x,\n  y as z,\n} from './b';\n",
       {"1 import default mod=./a as=D", "1 import * mod=./a as=N", "3 import x mod=./b as=x",
        "4 import y mod=./b as=z"}},
      {"side-effect and empty imports", "typescript", "import './poly';\nimport {} from './none';\n",
       {"1 import * mod=./poly as=-"}},
      {"type-only imports record like value imports", "typescript",
       "import type { A } from './t';\nimport { type B } from './t';\n",
       {"1 import A mod=./t as=A", "2 import B mod=./t as=B"}},
      {"import-equals of require", "typescript", "import fs = require('fs');\n", {"1 import * mod=fs as=fs"}},
      {"re-exports", "typescript",
       "export { a as b, default } from './m';\nexport { x as default } from './n';\nexport * from './s';\n"
       "export * as t from './t';\nexport {} from './e';\n",
       {"1 reexport a mod=./m as=b", "1 reexport default mod=./m as=default", "2 reexport x mod=./n as=default",
        "3 reexport * mod=./s as=-", "4 reexport * mod=./t as=t"}},
      {"an export without a source walks its declaration", "typescript",
       "export default function f() { g(); }\nexport { f as h };\n", {"1 call g"}},
      {"one name from two modules on one line", "typescript", "import { a } from './x'; import { a as b } from './y';\n",
       {"1 import a mod=./x as=a", "1 import a mod=./y as=b"}},
      {"require and dynamic imports", "javascript",
       "const fs = require('fs');\nconst { readFile, join: j, d = 1, ...rest } = require('path');\n"
       "const [first] = require('arr');\nasync function f() { const m = await import('./m'); import(pathFor(x)); }\n"
       "require('./polyfill');\nfunction g(require) { require('x'); }\n",
       {"1 import * mod=fs as=fs", "2 import readFile mod=path as=readFile", "2 import join mod=path as=j",
        "3 import * mod=arr as=-", "4 import * mod=./m as=m", "5 import * mod=./polyfill as=-"}},
      {"a module handed out whole is re-exported, or under a name", "javascript",
       "module.exports = require('./lib/app');\nexports = module.exports = (require('./b'));\n"
       "exports.c = require('./c');\nif (x) { module.exports = require('./d'); }\n",
       {"1 reexport * mod=./lib/app as=-", "2 reexport * mod=./b as=-", "3 reexport default mod=./c as=c",
        "4 import * mod=./d as=-"}},
      {"an escape sequence is left out of the module", "javascript", "import x from './a\\u0041b';\n",
       {"1 import default mod=./ab as=x"}},
  });
}

TEST(JsWalk, CallsAndMembersGetTheQualifierOfTheirReceiver) {
  run_cases({
      {"typed locals and parameters", "typescript",
       "function f(repo: Repo, other) { repo.save(); other.run(); const r = new Repo(); r.load(); const m = make(); m.go(); }\n",
       {"1 type Repo", "1 call save q=:Repo", "1 call run q=?", "1 new Repo", "1 call load q=:Repo", "1 call make",
        "1 call go q=:make()"}},
      {"fields, constructor properties and chains under this", "typescript",
       "class A {\n  run() { this.repo.load(); this.repo.inner.save(); this.store.get(); }\n  repo: Repo;\n"
       "  constructor(private store: Store, cache: Cache) { super(cache); }\n}\n",
       {"2 call load q=:Repo", "2 call save q=?", "2 call get q=:Store", "3 type Repo", "4 type Store", "4 type Cache"}},
      {"a field made with new", "typescript", "class A { private repo = new Repo(); run() { this.repo.load(); } }\n",
       {"1 new Repo", "1 call load q=:Repo"}},
      {"namespaces and constructions through them", "typescript",
       "import * as ns from './m';\nns.sub.fn();\nnew ns.Repo();\nnew Repo().save();\nclass Repo {}\n",
       {"1 import * mod=./m as=ns", "2 call fn q=ns.sub", "3 new Repo q=ns", "4 call save q=:Repo", "4 new Repo"}},
      {"a call's result and wrappers", "typescript",
       "getRepo().save();\n(save as any)();\nsave!();\nclient\n  .fetch();\na?.b();\nthis.x();\nsuper.y();\n",
       {"1 call save q=getRepo()", "1 call getRepo", "2 call save", "3 call save", "5 call fetch q=client",
        "6 call b q=a", "7 call x q=this", "8 call y q=super"}},
      {"untyped parameters of a function passed to a call read as the callee passes them", "typescript",
       "import { operate } from './lift';\n"
       "operate((source, sink) => { sink.add(); source.run(); });\n"
       "new Observable(s => s.next());\nclass Observable {}\n"
       "operate(function (a: Repo, b) { a.load(); b.save(); });\n",
       {"1 import operate mod=./lift as=operate", "2 call operate", "2 call add q=:operate(0)=>1",
        "2 call run q=:operate(0)=>0", "3 new Observable", "3 call next q=:Observable(0)=>0", "5 call operate",
        "5 type Repo", "5 call load q=:Repo", "5 call save q=:operate(0)=>1"}},
      {"calls chained onto a method's result name the calls before them", "typescript",
       "import * as z from './z';\nz.string().min(1).max(2);\nnew Repo().a().b();\n"
       "class Repo { run(x: ns.Box) { this.a().b(); x.open().close(); } }\nfunction g(p) { p.a().b(); }\n"
       "function h(p) { (p as Repo).a().b(); }\n",
       {"1 import * mod=./z as=z", "2 call max q=z.string().min()", "2 call min q=z.string()", "2 call string q=z",
        "3 call b q=:Repo.a()", "3 call a q=:Repo", "3 new Repo", "4 type Box q=ns", "4 call b q=this.a()",
        "4 call a q=this", "4 call close q=:Box.open()", "4 call open q=:Box", "5 call b q=?", "5 call a q=?",
        "6 call b q=:Repo.a()", "6 call a q=:Repo", "6 type Repo"}},
      {"a cast names the receiver's type", "typescript",
       "function f(s, t) { (s as Store).load(); (<Repo>t).save(); (s as any).run(); (s as T[]).push(); }\n",
       {"1 call load q=:Store", "1 type Store", "1 call save q=:Repo", "1 type Repo", "1 call run q=?",
        "1 call push q=:Array", "1 type T"}},
      {"a free global head keeps the member with an unknown receiver", "typescript",
       "window.location.reload();\nJSON.parse(s);\n", {"1 call reload q=?"}},
      {"a catch parameter's annotation is walked as a type but gives no receiver type", "typescript",
       "try {} catch (e: Failure) { e.report(); }\n", {"1 type Failure", "1 call report q=?"}},
      {"the same call twice on a line is one reference", "typescript", "f(); f();\nf();\n", {"1 call f", "2 call f"}},
  });
}

TEST(JsWalk, ValuesDecoratorsJsxAndTypes) {
  run_cases({
      {"values passed on", "typescript",
       "import * as utils from './u';\nfunction tick() {}\nfunction onA() {}\nfunction onB() {}\n"
       "setTimeout(tick, 10);\nitems.map(utils.format);\nf(cond ? onA : onB);\nf(tick ?? onA);\nf(tick as Handler);\n"
       "f(a + b);\n",
       {"1 import * mod=./u as=utils", "5 value tick", "6 call map q=items", "6 value format q=utils", "7 call f",
        "7 value onA", "7 value onB", "8 call f", "8 value tick", "8 value onA", "9 call f", "9 value tick",
        "9 type Handler", "10 call f"}},
      {"objects, assignments, defaults and returns", "typescript",
       "function save() {}\nfunction reset() {}\nconst o = { onClick: save, reset, [key]: 1 };\nel.onclick = save;\n"
       "function f(cb = save) { return reset; }\nconst { a = reset } = o;\n",
       {"3 value save", "3 value reset", "4 value save", "5 value save", "5 value reset", "6 value o", "6 value reset"}},
      {"typeof reads a value", "typescript",
       "const config = {};\nlet c: typeof config;\nif (typeof config === 'object') {}\n",
       {"2 value config", "3 value config"}},
      {"decorators", "typescript",
       "import * as ng from '@angular/core';\n@ng.Component({ selector: 'x' })\n@sealed\nclass A {}\n",
       {"1 import * mod=@angular/core as=ng", "3 decorator sealed", "2 decorator Component q=ng"}},
      {"JSX elements", "tsx",
       "function save() {}\nconst e = <Ctx.Provider value={v}><Button onClick={save} /><div>x</div></Ctx.Provider>;\n",
       {"2 jsx Provider q=Ctx", "2 jsx Button", "2 value save"}},
      {"types", "typescript",
       "import * as ns from './m';\nlet r: Repo; let rs: Repo[];\nlet p: Promise<Map<string, Repo>>;\nlet m: Repo | null;\n"
       "let x: ns.models.Repo;\nlet s: string;\nlet d: Date;\n",
       {"1 import * mod=./m as=ns", "2 type Repo", "3 type Repo", "4 type Repo", "5 type Repo q=ns"}},
      {"class and interface bases", "typescript",
       "class A extends B implements I, J<K> {}\nclass C<T> extends T {}\ninterface P<T> extends Base<T> { on: Handler }\n"
       "type Id<T extends Key = Key> = Wrapper<T>;\nclass E extends mixin(Base) {}\nclass Base {}\n",
       {"1 extends B", "1 implements I", "1 implements J", "1 type K", "3 extends Base", "3 type Handler",
        "4 type Wrapper", "4 type Key", "5 call mixin", "5 value Base"}},
      {"a function stored by a logical assignment and types of a namespace", "typescript",
       "const f = () => 1;\nfunction g(d) { d.when ??= f; d.n += f; }\n"
       "namespace ns {\n  type Cast<T> = T;\n  export type Tuple<T> = Cast<T>;\n  const v = h;\n  function h() {}\n}\n",
       {"2 value f", "5 type Cast", "6 value h"}},
      {"a JavaScript class with a field and an element", "javascript",
       "class A extends B {\n  repo = new Repo();\n  run() { this.repo.load(); return <View.Row />; }\n}\n"
       "class B {}\nclass Repo {}\nimport * as View from './view';\n",
       {"1 extends B", "2 new Repo", "3 call load q=:Repo", "3 jsx Row q=View", "7 import * mod=./view as=View"}},
      {"an enum's member, a chosen callee and a property's default read what they name", "typescript",
       "enum LogPrefix { Incoming = 'in' }\nfunction defaultOnInvalid() {}\nfunction defaultErrorHandler() {}\n"
       "log(`${LogPrefix.Incoming}`);\n(onInvalid || defaultOnInvalid)(slug);\n"
       "class Router {\n  errorHandler = defaultErrorHandler;\n}\nconst p = LogPrefix.Incoming;\n",
       {"4 call log", "4 value LogPrefix", "5 value defaultOnInvalid", "7 value defaultErrorHandler",
        "9 value LogPrefix", "9 value Incoming q=LogPrefix"}},
      {"enums and namespaces are not references to themselves", "typescript",
       "enum Color { Red = make() }\nnamespace NS { f(); }\n", {"1 call make", "2 call f"}},
  });
}


TEST(JsWalk, TwoDeclarationsOnOneLineEachKeepTheirReference) {
  // One key per source: `f` keeps both callers.
  EXPECT_EQ(engine_refs("const a = () => f(), b = () => f();\n"),
            (std::vector<std::string>{"1 call f src=src.app.m.a", "1 call f src=src.app.m.b"}));
}

TEST(JsWalk, SourcesAreTheInnermostDeclaration) {
  EXPECT_EQ(engine_refs("f();\nclass A {\n  m() {\n    const inner = () => g();\n  }\n}\n"),
            (std::vector<std::string>{"1 call f", "4 call g src=src.app.m.A.m"}));
}

TEST(JsWalk, HoistingBindsWhatEachScopeDeclares) {
  run_cases({
      {"ambient declarations bind classes and types only", "typescript",
       "declare class A {}\ndeclare function b(): void;\nnew A(); b(); let x: A;\nfunction f() { const A = 1; new A(); }\n",
       {"3 new A", "3 call b", "3 type A"}},
      {"a namespace binds at the module level only", "typescript",
       "namespace Outer { namespace Inner {} Inner.f(); }\nOuter.g();\n",
       {"1 call f q=Inner", "2 call g q=Outer"}},
      {"switch cases are not hoisted into the switch body", "typescript",
       "function f() { switch (k) { case 1: function h() {} h(); } }\n", {"1 call h"}},
      {"a class expression stored in a local is a declaration", "typescript",
       "function f() { const C = (class {}); new C(); const D = () => 1; D(); }\n", {"1 new C"}},
      {"a for-of loop over a typed array types its variable by the element", "typescript",
       "class Item {}\nfunction f(items: Item[], more: Set<Item>) {\n  for (const a of items) a.run();\n"
       "  for (const b of more ?? []) b.run();\n  for (const c of load()) c.run();\n}\n",
       {"2 type Item", "3 call run q=:Item", "4 call run q=:Item", "5 call load", "5 call run q=?"}},
      {"loops of one scope over different element types leave their name untyped", "typescript",
       "function f(a: A[], b: B[]) {\n  for (const x of a) x.run();\n  for (const x of b) x.run();\n}\n",
       {"1 type A", "1 type B", "2 call run q=?", "3 call run q=?"}},
      {"a call through an imported namespace types the value it makes", "typescript",
       "import * as st from './st';\nfunction f() {\n  const s = st.open();\n  const t = s.other();\n  s.save(); t.save();\n}\n",
       {"1 import * mod=./st as=st", "3 call open q=st", "4 call other q=:st.open()", "5 call save q=:st.open()", "5 call save q=?"}},
      {"a module-level destructuring binds plain locals", "typescript",
       "const { a, b: [c] } = o;\na(); c(); setTimeout(a);\n", {}},
  });
}

TEST(JsWalk, ExpressionReadersReadTheShapesTheyKnow) {
  struct ReaderCase {
    const char* code;  // the value of `x`, or a type after `: `
    std::string unwrapped_type, type_name, constructed, value_type, path, required;
  };
  const std::vector<ReaderCase> cases = {
      {"(await (a as B)!)", "identifier", "", "", "", "a", ""},
      {"new Repo(1)", "new_expression", "", "Repo", "Repo", "", ""},
      {"new ns.Repo()", "new_expression", "", "Repo", "Repo", "", ""},
      {"await new Repo() as X", "new_expression", "", "Repo", "Repo", "", ""},
      {"new (make())()", "new_expression", "", "", "", "", ""},
      {"make()", "call_expression", "", "", "make()", "", ""},
      {"a.make()", "call_expression", "", "", "a.make()", "", ""},
      {"this.make()", "call_expression", "", "", "", "", ""},
      {"a.b.c", "member_expression", "", "", "", "a.b.c", ""},
      {"this.b.c", "member_expression", "", "", "", "", ""},
      {"require('m')", "call_expression", "", "", "require()", "", "m"},
      {"import(\"m\")", "call_expression", "", "", "", "", "m"},
      {"await import('m')", "call_expression", "", "", "", "", "m"},
      {"require()", "call_expression", "", "", "require()", "", ""},
      {"require(name)", "call_expression", "", "", "require()", "", ""},
      {"a.require('m')", "call_expression", "", "", "a.require()", "", ""},
  };
  for (const auto& c : cases) {
    ParsedSource parsed("typescript", std::string("const x = ") + c.code + ";\n");
    Lineage lineage;
    const TSNode declarator = parsed.find(lineage, "variable_declarator");
    const auto value = child_by_field(declarator, "value");
    const auto unwrapped = detail::js_unwrap(value);
    EXPECT_EQ(unwrapped ? std::string(node_type(*unwrapped)) : "", c.unwrapped_type) << c.code;
    EXPECT_EQ(detail::js_constructed(value, parsed.source).value_or(""), c.constructed) << c.code;
    EXPECT_EQ(detail::js_value_type(value, parsed.source).value_or(""), c.value_type) << c.code;
    std::string path;
    if (auto parts = detail::js_path(unwrapped, parsed.source)) {
      for (const auto& part : *parts) path += (path.empty() ? "" : ".") + part;
    }
    EXPECT_EQ(path, c.path) << c.code;
    EXPECT_EQ(detail::js_required(value, parsed.source).value_or(""), c.required) << c.code;
  }
  const std::vector<std::pair<std::string, std::string>> types = {
      {"Repo", "Repo"},          {"Repo<T>", "Repo"},          {"ns.Repo", "ns.Repo"},
      {"ns.Repo<T>", "ns.Repo"}, {"Repo | null", "Repo"},      {"Repo | null | undefined", "Repo"},
      {"A | B", ""},          {"null | undefined", ""},     {"string", "string"},
      {"Repo[]", "Array"},         {"Promise<Repo>", "Promise"},
  };
  for (const auto& [type, expected] : types) {
    ParsedSource parsed("typescript", "let x: " + type + ";\n");
    Lineage lineage;
    const TSNode declarator = parsed.find(lineage, "variable_declarator");
    EXPECT_EQ(detail::js_type_name(child_by_field(declarator, "type"), parsed.source).value_or(""), expected) << type;
  }
  {
    ParsedSource parsed("javascript", "const { a, b: [c, ...d], e = f } = o; const s = ''; const t = `m`;\n");
    Lineage lineage;
    detail::NameSet names;
    detail::js_pattern_names(child_by_field(parsed.find(lineage, "variable_declarator"), "name"), parsed.source,
                             names);
    EXPECT_EQ(names, (detail::NameSet{"a", "c", "d", "e"}));
    detail::js_pattern_names(std::nullopt, parsed.source, names);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(detail::js_string(child_by_field(parsed.find(lineage, "variable_declarator", 1), "value"),
                                parsed.source),
              std::optional<std::string>(""));
    EXPECT_EQ(detail::js_string(child_by_field(parsed.find(lineage, "variable_declarator", 2), "value"),
                                parsed.source),
              std::nullopt);
    EXPECT_EQ(detail::js_operator(parsed.find(lineage, "variable_declarator"), parsed.source), std::nullopt);
  }
}

// Builds `open` * depth + `middle` + `close` * depth.
std::string nested(std::string_view open, std::string_view middle, std::string_view close, int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  out += middle;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

TEST(JsWalk, DeeplyNestedExpressionsAreWalkedWithoutNativeRecursion) {
  constexpr int kDepth = 10000;
  const std::string code = "function a() {}\n" + nested("f(", "a", ")", kDepth) + ";\n" +
                           "g(" + nested("c ? a : ", "a", "", kDepth) + ");\n" + nested("(", "a", ")", kDepth) +
                           "();\n" + "x" + nested(".b", "", "", kDepth) + ".m();\n" +
                           "h(" + nested("[", "a", "]", kDepth) + ");\n" + "let t: " +
                           nested("Promise<", "Repo", ">", kDepth) + ";\n";
  std::vector<ReferenceInfo> refs;
  test_support::run_on_small_stack([&] {
    ParsedSource parsed("typescript", code);
    const detail::DeclarationMap none;
    refs = extract_references(parsed.root(), "js", none, parsed.source);
  });
  std::size_t values_on_line_3 = 0;
  for (const auto& ref : refs) values_on_line_3 += ref.line == 3 && ref.kind == REF_VALUE ? 1 : 0;
  const auto shown = show_all(refs);
  auto has = [&shown](const std::string& line) { return std::find(shown.begin(), shown.end(), line) != shown.end(); };
  EXPECT_TRUE(has("2 call f"));
  EXPECT_TRUE(has("2 value a"));
  EXPECT_TRUE(has("3 call g"));
  EXPECT_EQ(values_on_line_3, 1u);  // one name, one line: deduplicated
  EXPECT_TRUE(has("4 call a"));
  EXPECT_TRUE(has("5 call m q=?"));
  EXPECT_TRUE(has("6 value a"));
  EXPECT_TRUE(has("7 type Repo"));
}

// Every TypeScript and JavaScript file under `root`, each with its grammar.
std::vector<std::pair<fs::path, std::string>> script_files(const fs::path& root) {
  std::vector<std::pair<fs::path, std::string>> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
       it != end; it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file(error)) continue;
    const std::string extension = it->path().extension().string();
    const std::string name = it->path().filename().string();
    if (extension == ".tsx") {
      files.emplace_back(it->path(), "tsx");
    } else if (extension == ".ts" || extension == ".mts" || extension == ".cts") {
      files.emplace_back(it->path(), "typescript");
    } else if (extension == ".js" || extension == ".mjs" || extension == ".cjs" || extension == ".jsx") {
      files.emplace_back(it->path(), "javascript");
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::string npm_root() {
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen("npm root -g 2>/dev/null", "r"), pclose);
  if (!pipe) return {};
  std::array<char, 4096> buffer{};
  std::string out;
  if (fgets(buffer.data(), static_cast<int>(buffer.size()), pipe.get()) != nullptr) out = buffer.data();
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// npm's own installation, and any tree named by VZ_JS_WALK_TREE (a TypeScript code base
// unpacked by hand): every file is walked, through the engine so declarations give
// sources, without a failure.
TEST(JsWalk, EveryScriptOfLargeRealTreesIsWalked) {
  std::vector<fs::path> roots;
  if (const std::string root = npm_root(); !root.empty() && fs::is_directory(fs::path(root) / "npm")) {
    roots.push_back(fs::path(root) / "npm");
  }
  if (const char* extra = std::getenv("VZ_JS_WALK_TREE"); extra != nullptr && fs::is_directory(extra)) {
    roots.emplace_back(extra);
  }
  if (roots.empty()) GTEST_SKIP() << "no npm installation on this machine";
  std::size_t walked = 0, with_references = 0;
  for (const auto& root : roots) {
    for (const auto& [path, language] : script_files(root)) {
      const std::string text = read_file(path);
      ParsedSource parsed(language, text);
      if (!parsed.tree) continue;
      const detail::DeclarationMap none;
      std::vector<ReferenceInfo> refs;
      EXPECT_NO_THROW(refs = extract_references(parsed.root(), "js", none, parsed.source)) << path;
      ++walked;
      with_references += refs.empty() ? 0 : 1;
    }
  }
  EXPECT_GT(walked, 100u);
  EXPECT_GT(with_references, walked / 2);
}


TEST(JsWalk, EveryPrefixOfABrokenFileIsWalkedWithoutAFailure) {
  const std::string text = read_file(fs::path(VZ_TEST_DATA_DIR) / "js_walk" / "widget.tsx");
  ASSERT_FALSE(text.empty());
  for (std::size_t cut = 0; cut <= text.size(); cut += 3) {
    ParsedSource parsed("tsx", text.substr(0, cut));
    const detail::DeclarationMap none;
    EXPECT_NO_THROW(extract_references(parsed.root(), "js", none, parsed.source)) << cut;
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
