/*
 * Parses small JavaScript and TypeScript snippets held as strings, runs the declaration walk on
 * them and compares the symbols it collects with tables of expected rows. The rule tests call
 * single helpers of the walk directly on a path or a parsed tree. The walk tests build a Walked,
 * which parses and declares in its constructor, and mostly go through expect_rows, which checks
 * the symbols, their order and the absence of recorded errors. The last tests look at what the
 * rows leave out: docstrings, the node map, nesting depths, and how the walk copes with broken or
 * very deep input.
 */
#include "vantel_zorvane/parsing/js_declarations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "parsed_source.h"
#include "vantel_zorvane/parsing/declaration_docs.h"
#include "vantel_zorvane/parsing/fqn.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/path_separators.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;
using test_support::ParsedSource;

// Stands for "not an export target" in the tables below, where an empty string is a real answer
// and means that the whole module object is assigned.
const std::optional<std::string> kNone = std::nullopt;

// What a test compares of one declared symbol.
struct Row {
  // The file's prefix followed by the names of the enclosing symbols, joined by dots: lookup on
  // View's prototype in lib/response.js is lib.response.View.lookup.
  std::string fqn;
  std::string kind;
  bool is_export;
  // Lines count from 1 and both ends are included, so a one-line declaration has equal values. For
  // a run of overloads this is the line of the first signature, not of the implementation.
  int start_line;
  int end_line;
  // The declaration's head on one line, cut before a function or class body. Line breaks in the
  // source come out as single spaces, as in the three-line Point alias expected as "export type
  // Point = { x: number; move(): void; }".
  std::optional<std::string> signature;

  // The matchers compare rows with this operator. Being defaulted it takes in a newly added field
  // by itself, whereas PrintTo has to be extended by hand or a mismatch in that field would print
  // two rows that look alike.
  bool operator==(const Row&) const = default;
  // GoogleTest finds this by argument-dependent lookup when a matcher fails; without it a mismatch
  // would be shown as raw bytes instead of readable rows.
  friend void PrintTo(const Row& row, std::ostream* out) {
    *out << "{" << row.fqn << ", " << row.kind << ", " << (row.is_export ? "exported" : "not exported") << ", "
         << row.start_line << "-" << row.end_line << ", " << row.signature.value_or("<no signature>") << "}";
  }
};

// The registry language a path is parsed as.
std::string language_of(std::string_view path) {
  // The match is on the exact, case-sensitive end of the path. The order of the tests doesn't
  // matter, since ".tsx" doesn't end in ".ts", and "index.d.ts" is plain typescript here. Whatever
  // fits no suffix, such as a path without an extension, falls through to javascript.
  if (path.ends_with(".tsx")) return "tsx";
  if (path.ends_with(".ts") || path.ends_with(".mts") || path.ends_with(".cts")) return "typescript";
  return "javascript";
}

// A file parsed with its real grammar and declared as the engine declares it: the top
// scope is the file's prefix, a module, exported, ambient for a declaration file.
class Walked {
 public:
  // The path gives the grammar, the FQN prefix and the ambient flag, while the text comes from the
  // source argument. That argument is moved into parsed_, so everything after the initialiser list
  // has to read the text through parsed_.source.
  Walked(std::string_view path, std::string source)
      : language_(language_of(path)), parsed_(language_, std::move(source)) {
    // The callback captures this, so the collector owned by a Walked points back into that same
    // object. A Walked therefore has to stay where it was constructed, as the tests do by keeping
    // each one in a local constant.
    symbols_ = std::make_unique<detail::SymbolCollector>(
        parsed_.source, fqn_prefix(path), 1, [this](TSNode node, const Lineage& lineage) {
          return extract_docstring(node, parsed_.source, language_, lineage);
        });
    // The top scope has the same FQN as the collector's prefix, which puts a top-level f of
    // src/a.ts at src.a.f. Its exported flag doesn't export anything by itself: a plain "function
    // h() {}" there is still expected as not exported. A scope that isn't exported does hold back
    // what it contains, as with "export function f" inside an unexported namespace.
    const auto top = detail::make_scope({.fqn = symbols_->prefix,
                                         .role = detail::Role::module,
                                         .exported = true,
                                         .ambient = _is_declaration_file(path)});
    // The walk fills the collector in place, so a Walked has its final symbols as soon as its
    // constructor returns and the accessors need no further call.
    declare_js(*symbols_, parsed_.root(), path, top);
  }

  // Reduces the collected symbols to the compared fields and keeps their order, which the row
  // tables rely on. Docstrings are left out and have a test of their own.
  std::vector<Row> rows() const {
    std::vector<Row> rows;
    for (const models::Symbol& symbol : symbols_->symbols) {
      rows.push_back(
          {symbol.fqn, symbol.kind, symbol.is_export, symbol.start_line, symbol.end_line, symbol.signature});
    }
    return rows;
  }
  // Refers into this object, so the Walked has to outlive the reference. The same holds for
  // parsed() and for the nodes found through it, which belong to its tree.
  const detail::SymbolCollector& symbols() const { return *symbols_; }
  const ParsedSource& parsed() const { return parsed_; }

 private:
  // Has to stay declared before parsed_: members are initialised in declaration order, and the
  // constructor of parsed_ reads this string.
  std::string language_;
  // Declared before symbols_ and so destroyed after it, which keeps the text and tree alive for as
  // long as the collector holds the callback that reads them.
  ParsedSource parsed_;
  std::unique_ptr<detail::SymbolCollector> symbols_;
};

// One snippet with its complete expectation. The path needn't exist on disk; it is chosen for the
// grammar, prefix and module stem the case wants to show.
struct Case {
  std::string what;
  std::string path;
  std::string source;
  // Every symbol the snippet should yield, in the order of the walk. A construct that should
  // declare nothing is tested by having no row, since an extra symbol fails the case as a missing
  // one does.
  std::vector<Row> rows;
};

// Uses EXPECT and not ASSERT, so one failing case doesn't stop the cases after it from running.
void expect_rows(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // All cases of a test fail at the same lines below, so this label is what tells them apart in
    // the output.
    SCOPED_TRACE(c.what);
    const Walked walked(c.path, c.source);
    // Order matters here: an enclosing symbol comes before what it holds, as in src.n.NS before
    // src.n.NS.f.
    EXPECT_THAT(walked.rows(), ElementsAreArray(c.rows));
    // The collector gathers errors in a list, so a walk could produce the right rows and still
    // have gone wrong on some node; this catches that.
    EXPECT_THAT(walked.symbols().errors, IsEmpty());
    // Every symbol's declaration node is recorded for the reference walk.
    EXPECT_EQ(walked.symbols().nodes.size(), c.rows.size());
  }
}

// --- Rules ----------------------------------------------------------------------------

TEST(JsDeclarationRules, ModuleStemIsTheFileNameUpToItsFirstDot) {
  // Leading dots of the file name are dropped first, then it is cut at the first dot left.
  // ".eslintrc.js" becomes "eslintrc.js" and then "eslintrc", and "...js" becomes "js". When
  // nothing is left, as for "..." or an empty path, the stem is "default". The backslash case
  // depends on the platform: where a backslash doesn't separate directories, the whole string is
  // one file name and only ".tsx" is cut off.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src/Button.tsx", "Button"},   {"types/index.d.ts", "index"}, {".eslintrc.js", "eslintrc"},
      {"lib/...js", "js"},            {"lib/...", "default"},         {"app", "app"},
      {"src\\win\\Panel.tsx", utils::BACKSLASH_SEPARATES ? "Panel" : "src\\win\\Panel"}, {"", "default"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(detail::_module_stem(path), stem) << path;
}

// The suffix needs its leading dot, exact lower case and the very end of the path. So ".d.ts"
// alone counts, while "d.ts", "types.D.TS" and a directory named "a.d.ts" don't, nor does
// ".d.tsx". Walked passes the answer on as the ambient flag, so a wrong true here would export all
// non-private declarations of an ordinary source file.
TEST(JsDeclarationRules, DeclarationFilesEndInADeclarationSuffix) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"types/index.d.ts", true}, {"types.d.mts", true},  {"lib/x.d.cts", true}, {".d.ts", true},
      {"types.D.TS", false},      {"index.ts", false},    {"d.ts", false},       {"index.d.tsx", false},
      {"a.d.ts/b.ts", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(_is_declaration_file(path), expected) << path;
}

// The set holds the local side of an alias: "b as c" gives b, because a declaration is looked up
// by its own name. Names re-exported from another module are left out, since a local declaration
// may share the name without being exported. "export const x = 1" adds nothing either, as there
// the statement itself marks the declaration. An ES default export counts only as a bare
// identifier, so "(a)" gives nothing, whereas a CommonJS value is read through parentheses and
// "(other)" gives other.
TEST(JsDeclarationRules, NamedExportsAreTheLocalNamesTheModuleExportsByName) {
  struct NamesCase {
    std::string language;
    std::string source;
    std::vector<std::string> names;
  };
  // In an object assigned to module.exports, a shorthand and a property whose value is an
  // identifier both count: "{ a, b: c, d: 1, e() {}, f: g.h }" gives a and c, the value and not
  // the key. The same object assigned to a single export such as exports.x gives nothing, because
  // its properties belong to x and not to the module.
  const std::vector<NamesCase> cases = {
      {"typescript", "export { a, b as c };", {"a", "b"}},
      {"typescript", "export { a } from './x';\nexport * from './y';\nexport * as ns from './z';", {}},
      {"typescript", "export default a;", {"a"}},
      {"typescript", "export default a.b;\nexport default (a);", {}},
      {"typescript", "export = a;", {"a"}},
      {"typescript", "export as namespace Lib;", {}},
      {"typescript", "export const x = 1;\nexport function f() {}", {}},
      {"javascript",
       "module.exports = format;\nexports.x = run;\nmodule.exports.y = (other);",
       {"format", "run", "other"}},
      {"javascript", "module.exports = { a, b: c, d: 1, e() {}, f: g.h };", {"a", "c"}},
      {"javascript", "exports.x = { y };\nmodule.exports.z = { w };", {}},
      {"javascript", "module.exports = require('./x');\nobj.exports = q;", {}},
      // Only the file's own statements count.
      {"javascript", "function f() { module.exports = inner; }\nif (x) { exports.y = z; }", {}},
  };
  for (const NamesCase& c : cases) {
    const ParsedSource parsed(c.language, c.source);
    // The result is compared as a set, without order; it only has to answer whether a name is
    // exported.
    const detail::JsNameSet names = detail::_js_named_exports(parsed.root(), parsed.source);
    EXPECT_THAT(names, UnorderedElementsAreArray(c.names)) << c.source;
  }
}

// There are three outcomes. An empty string means the module's whole value is replaced, a name
// means one property is exported, and no value means the assignment exports nothing. "exports = f"
// is in the last group because it only rebinds a local variable of a CommonJS module. The base has
// to be exactly exports or module.exports, one plain property deep, so "this.exports.x",
// "module.exports.a.b" and the subscript "exports['x']" have no target.
TEST(JsDeclarationRules, CommonJsTargetIsWhatAnAssignmentExports) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"module.exports = f;", ""},
      {"exports.run = f;", "run"},
      {"module.exports.run = f;", "run"},
      {"module.exports.a.b = f;", kNone},
      {"exports['x'] = f;", kNone},
      {"module.other = f;", kNone},
      {"obj.prop = f;", kNone},
      {"exports = f;", kNone},
      {"this.exports.x = f;", kNone},
      {"other.exports.x = f;", kNone},
  };
  for (const auto& [source, target] : cases) {
    const ParsedSource parsed("javascript", source);
    Lineage lineage;
    const TSNode assignment = parsed.find(lineage, "assignment_expression");
    // Only the left side is passed in, so the target can't depend on the assigned value; that is
    // why each snippet assigns the same f.
    EXPECT_EQ(detail::_commonjs_target(child_by_field(assignment, "left"), parsed.source), target) << source;
  }
}

// The result is a list in source order with repeats kept: the first object yields a, c and a
// again. Literals, methods and spreads are skipped, as is a call such as makeApp(), since none of
// them names a local declaration. An assignment whose target isn't an export, like "obj.x = f",
// yields an empty list.
TEST(JsDeclarationRules, CommonJsLocalExportsAreTheIdentifiersAssigned) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"module.exports = { a, b: c, d: 1, e() {}, ...f, a };", {"a", "c", "a"}},
      {"module.exports = ({ a } as const);", {"a"}},
      {"exports.x = { y };", {}},
      {"module.exports = f;", {"f"}},
      {"exports.run = (f as Runner);", {"f"}},
      {"module.exports = makeApp();", {}},
      {"obj.x = f;", {}},
  };
  for (const auto& [source, names] : cases) {
    // Parsed as TypeScript because some snippets use "as", which the JavaScript grammar doesn't
    // accept. The identifier is expected to be found through both the parentheses and the "as".
    const ParsedSource parsed("typescript", source);
    Lineage lineage;
    const TSNode assignment = parsed.find(lineage, "assignment_expression");
    EXPECT_EQ(detail::_commonjs_local_exports(assignment, parsed.source), names) << source;
  }
}

// Pins the count and the order of the registry as well as its content, so adding, removing or
// moving a handler means changing this list too.
TEST(JsDeclarationRules, RegistryHoldsTheSeventeenDeclarationTypesInOrder) {
  std::vector<std::string> types;
  // Only the node type names are compared; which handler stands behind each name is covered by the
  // walk tests.
  for (const auto& [type, handler] : detail::JS_HANDLERS()) types.push_back(type);
  EXPECT_THAT(types, ElementsAreArray({"function_declaration", "generator_function_declaration",
                                       "function_signature", "class_declaration", "abstract_class_declaration",
                                       "interface_declaration", "type_alias_declaration", "property_signature",
                                       "enum_declaration", "internal_module", "module", "method_definition",
                                       "method_signature", "abstract_method_signature", "public_field_definition",
                                       "field_definition", "variable_declarator"}));
}

// --- The walk -------------------------------------------------------------------------

TEST(JsDeclarationWalk, ExportStatementsAndExportListsDecideWhatIsExported) {
  // An export list works whatever its position, so g is exported by a later statement and b by an
  // earlier one, while the alias c in "b as c" leaves the local function c unexported. Such names
  // reach declarations of the module itself only: with "export { g }", src.n.g is exported but
  // src.n.N.g is not, and a function inside an if block stays local. For "export const first = 1,
  // second = () => 2" each signature repeats the statement's head, giving "export const second =
  // () =>" without the first declarator.
  expect_rows({
      {"export statements",
       "src/a.ts",
       "export function f() {}\nexport class C {}\nexport const a = 1;\nfunction h() {}\n",
       {{"src.a.f", "function", true, 1, 1, "export function f()"},
        {"src.a.C", "class", true, 2, 2, "export class C"},
        {"src.a.a", "constant", true, 3, 3, "export const a = 1"},
        {"src.a.h", "function", false, 4, 4, "function h()"}}},
      {"an export list names local names before or after them, not aliases",
       "src/a.ts",
       "function g() {}\nexport { g, b as c };\nfunction b() {}\nfunction c() {}\n",
       {{"src.a.g", "function", true, 1, 1, "function g()"},
        {"src.a.b", "function", true, 3, 3, "function b()"},
        {"src.a.c", "function", false, 4, 4, "function c()"}}},
      {"a default export of a name and export =",
       "src/a.ts",
       "function g() {}\nexport default g;\nfunction h() {}\nexport = h;\n",
       {{"src.a.g", "function", true, 1, 1, "function g()"}, {"src.a.h", "function", true, 3, 3, "function h()"}}},
      {"re-exports and member defaults name nothing of the module",
       "src/a.ts",
       "export { r } from './r';\nexport * from './m';\nexport default a.b;\nfunction r() {}\nfunction a() {}\n",
       {{"src.a.r", "function", false, 4, 4, "function r()"}, {"src.a.a", "function", false, 5, 5, "function a()"}}},
      {"several declarators of one statement, each with its own signature",
       "src/a.ts",
       "export const first = 1, second = () => 2;\n",
       {{"src.a.first", "constant", true, 1, 1, "export const first = 1"},
        {"src.a.second", "function", true, 1, 1, "export const second = () =>"}}},
      {"a namespace exports what it marks, an unexported one nothing",
       "src/n.ts",
       "export namespace NS { export function f() {} function g() {} }\nnamespace M { export function f() {} }\n",
       {{"src.n.NS", "module", true, 1, 1, "export namespace NS"},
        {"src.n.NS.f", "function", true, 1, 1, "export function f()"},
        {"src.n.NS.g", "function", false, 1, 1, "function g()"},
        {"src.n.M", "module", false, 2, 2, "namespace M"},
        {"src.n.M.f", "function", false, 2, 2, "export function f()"}}},
      {"an export list names the module's declarations, not a namespace's",
       "src/n.ts",
       "export namespace N { function g() {} }\nfunction g() {}\nexport { g };\n",
       {{"src.n.N", "module", true, 1, 1, "export namespace N"},
        {"src.n.N.g", "function", false, 1, 1, "function g()"},
        {"src.n.g", "function", true, 2, 2, "function g()"}}},
      {"a function in a block at the top is local",
       "src/a.js",
       "if (ready) { function hidden() {} }\nexport { hidden };\n",
       {{"src.a.hidden", "function", false, 1, 1, "function hidden()"}}},
  });
}

// An anonymous default export takes the module's stem as its name below the file's prefix, so
// src/Button.tsx gives src.Button.Button. The doubled name is intended: the first part is the
// file, the second the symbol. A class with a name of its own keeps it, as in src.ui.Panel.
TEST(JsDeclarationWalk, DefaultExportsOfAnonymousValuesAreNamedAfterTheModule) {
  // When the value is wrapped, as in "(async () => 1) as Handler", the symbol still starts at the
  // export statement, and its signature ends at the arrow with the parenthesis left open. An
  // exported object or call yields no symbol of its own and so adds no level to the FQN: method m
  // of the object in src/config.js is src.config.m, a local and not exported.
  expect_rows({
      {"an anonymous function",
       "src/Button.tsx",
       "export default function () {\n  return <button />;\n}\n",
       {{"src.Button.Button", "function", true, 1, 3, "export default function ()"}}},
      {"an anonymous class with its public members",
       "src/Shape.ts",
       "export default class {\n  area() {}\n  private secret() {}\n}\n",
       {{"src.Shape.Shape", "class", true, 1, 4, "export default class"},
        {"src.Shape.Shape.area", "method", true, 2, 2, "area()"},
        {"src.Shape.Shape.secret", "method", false, 3, 3, "private secret()"}}},
      {"a named class keeps its name",
       "src/ui.ts",
       "export default class Panel {\n  render() {}\n}\n",
       {{"src.ui.Panel", "class", true, 1, 3, "export default class Panel"},
        {"src.ui.Panel.render", "method", true, 2, 2, "render()"}}},
      {"an arrow function, its locals unexported",
       "src/handler.mts",
       "export default async (event) => {\n  function helper() {}\n};\n",
       {{"src.handler.handler", "function", true, 1, 3, "export default async (event) =>"},
        {"src.handler.handler.helper", "function", false, 2, 2, "function helper()"}}},
      {"a value read through parentheses and as still starts at the statement",
       "src/wrapped.ts",
       "export default (async () => 1) as Handler;\n",
       {{"src.wrapped.wrapped", "function", true, 1, 1, "export default (async () =>"}}},
      {"an object declares nothing; its methods are locals",
       "src/config.js",
       "export default { a: 1, m() {} };\n",
       {{"src.config.m", "method", false, 1, 1, "m()"}}},
      {"a call declares nothing; what it holds is local",
       "src/app.js",
       "export default someCall(() => { function inner() {} });\n",
       {{"src.app.inner", "function", false, 1, 1, "function inner()"}}},
  });
}

// With a named target the target supplies the name, so "module.exports.later = function named()
// {}" declares later. With module.exports itself the value's own name is used, as for class Api,
// and the module's stem if it has none. A require gives no symbol. An identifier gives none
// either; it only marks a module-level declaration, so "exports.alias = helper" leaves the helper
// inside handler unexported.
TEST(JsDeclarationWalk, CommonJsAssignmentsExportTheirValues) {
  // In an object assigned to module.exports, run() and handler become functions of the module, not
  // methods, and VERSION a constant. The entries format and "other: util" export the declarations
  // of format and util instead of adding rows. Required, computed and spread entries are skipped.
  // "module.exports = k" exports k although k is declared two lines later, so the exported names
  // can't depend on declarations already seen. What a call holds is placed under the file: inner
  // is lib.c.inner, not lib.c.app.inner.
  expect_rows({
      {"exports.NAME and module.exports.NAME",
       "lib/handler.js",
       "exports.handler = async (event) => {\n  function helper() {}\n};\nexports.MAX = 10;\n"
       "module.exports.later = function named() {};\nexports.sub = require('./sub');\nexports.alias = helper;\n",
       {{"lib.handler.handler", "function", true, 1, 3, "exports.handler = async (event) =>"},
        {"lib.handler.handler.helper", "function", false, 2, 2, "function helper()"},
        {"lib.handler.MAX", "constant", true, 4, 4, "exports.MAX = 10"},
        {"lib.handler.later", "function", true, 5, 5, "module.exports.later = function named()"}}},
      {"module.exports = an anonymous function is named after the module",
       "lib/app.js",
       "module.exports = function (req, res) {\n  const x = 1;\n};\n",
       {{"lib.app.app", "function", true, 1, 3, "module.exports = function (req, res)"}}},
      {"module.exports = a class keeps its name and exports its public members",
       "lib/api.js",
       "module.exports = class Api {\n  get() {}\n  #secret() {}\n};\n",
       {{"lib.api.Api", "class", true, 1, 4, "module.exports = class Api"},
        {"lib.api.Api.get", "method", true, 2, 2, "get()"},
        {"lib.api.Api.#secret", "method", false, 3, 3, "#secret()"}}},
      {"the properties of an exports object are the module's",
       "lib/index.js",
       "function format() {}\nconst util = {};\nmodule.exports = {\n  run() { function inner() {} },\n"
       "  VERSION: '1',\n  format,\n  other: util,\n  sub: require('./sub'),\n  handler: async () => {},\n"
       "  [computed]: 1,\n  ...spread,\n};\nfunction unused() {}\n",
       {{"lib.index.format", "function", true, 1, 1, "function format()"},
        {"lib.index.util", "constant", true, 2, 2, "const util = {}"},
        {"lib.index.run", "function", true, 4, 4, "run()"},
        {"lib.index.run.inner", "function", false, 4, 4, "function inner()"},
        {"lib.index.VERSION", "constant", true, 5, 5, "VERSION: '1'"},
        {"lib.index.handler", "function", true, 9, 9, "handler: async () =>"},
        {"lib.index.unused", "function", false, 13, 13, "function unused()"}}},
      {"local names exported before their declaration",
       "lib/names.js",
       "module.exports = k;\nexports.x = n;\nfunction k() {}\nfunction n() {}\nfunction o() {}\n",
       {{"lib.names.k", "function", true, 3, 3, "function k()"},
        {"lib.names.n", "function", true, 4, 4, "function n()"},
        {"lib.names.o", "function", false, 5, 5, "function o()"}}},
      {"module.exports = a call walks the call as locals",
       "lib/c.js",
       "module.exports = createApp(() => { function inner() {} });\n",
       {{"lib.c.inner", "function", false, 1, 1, "function inner()"}}},
      {"exports.NAME = a call declares NAME and walks the call as locals",
       "lib/c.js",
       "exports.app = createApp(() => { function inner() {} });\n",
       {{"lib.c.app", "constant", true, 1, 1, "exports.app = createApp(() => { function inner() {} })"},
        {"lib.c.inner", "function", false, 1, 1, "function inner()"}}},
      {"no CommonJS export inside a function or through a deeper chain",
       "lib/c.js",
       "function f() { module.exports = { a() {} }; }\nobj.prop = 1;\nmodule.exports.a.b = () => {};\n"
       "exports['x'] = () => {};\n",
       {{"lib.c.f", "function", false, 1, 1, "function f()"}, {"lib.c.f.a", "method", false, 1, 1, "a()"}}},
      {"a dotfile's stem drops the leading dot",
       ".eslintrc.js",
       "module.exports = function () {};\n",
       {{"eslintrc.eslintrc", "function", true, 1, 1, "module.exports = function ()"}}},
  });
}

// A function assigned to a member becomes a method only if its owner is known: a declared
// variable, function or class, or a binding destructured from the exports. So helper.x gives
// nothing, since helper isn't declared, and neither does fs.patched, since a required module is no
// symbol. At module level the method is exported along with its owner: res is exported by
// "module.exports = res" and so is res.redirect, while View and View.lookup are not. A member
// assigned a plain value, like "res.count = 1", and a deeper chain like View.a.b declare nothing.
TEST(JsDeclarationWalk, FunctionsAssignedToMembersArePrototypeMethodsOfTheirOwner) {
  // A variable that holds the module's own object counts as exported: proto, set by "proto =
  // exports = module.exports = {}", is, but app, which only shares its value with exports.app, is
  // not. For Object.defineProperty the getter gives the method, and what the setter holds is local
  // to the file. In a function called at once, Moment itself is unexported although its methods
  // are exported, and an assignment inside an if there is ignored. In a chain each member has its
  // own row, its signature starting at that member. A destructured binding uses its local name, so
  // "{ a: alias }" gives alias.o.
  expect_rows({
      {"members and prototypes of a variable and a function; other targets declare nothing",
       "lib/response.js",
       "var res = Object.create(http.ServerResponse.prototype);\nmodule.exports = res;\n"
       "res.redirect = function redirect(url) {\n  var address = url;\n};\nres.count = 1;\n"
       "function View(name) {}\nView.prototype.lookup = function (name) {\n  function inner() {}\n};\n"
       "View.prototype[computed] = function () {};\nView.prototype.other = View.prototype.lookup;\n"
       "helper.x = function () {};\nexports.x = function () {};\nconst fs = require('fs');\n"
       "fs.patched = () => {};\nView.a.b = function () {};\n",
       {{"lib.response.res", "variable", true, 1, 1, "var res = Object.create(http.ServerResponse.prototype)"},
        {"lib.response.res.redirect", "method", true, 3, 5, "res.redirect = function redirect(url)"},
        {"lib.response.View", "function", false, 7, 7, "function View(name)"},
        {"lib.response.View.lookup", "method", false, 8, 10, "View.prototype.lookup = function (name)"},
        {"lib.response.View.lookup.inner", "function", false, 9, 9, "function inner()"},
        // Another name of a method of the owner is its method too.
        {"lib.response.View.other", "method", false, 12, 12, "View.prototype.other = View.prototype.lookup"},
        {"lib.response.x", "function", true, 14, 14, "exports.x = function ()"}}},
      {"a module's object held by a variable, this at the top of a CommonJS module, defineProperty",
       "lib/express.js",
       "exports = module.exports = createApp;\nfunction createApp() {}\nvar app = exports.app = module.exports.app = {};\n"
       "var proto = exports = module.exports = {};\nproto.init = function init() {};\nthis.version = () => 1;\n"
       "Object.defineProperty(createApp, 'router', {\n  get: function getRouter() { return 1; },\n"
       "  set: function (v) { function inner() {} }\n});\nObject.defineProperty(other, 'x', { get: () => 1 });\n",
       {{"lib.express.createApp", "function", true, 2, 2, "function createApp()"},
        {"lib.express.app", "variable", false, 3, 3, "var app = exports.app = module.exports.app = {}"},
        {"lib.express.proto", "variable", true, 4, 4, "var proto = exports = module.exports = {}"},
        {"lib.express.proto.init", "method", true, 5, 5, "proto.init = function init()"},
        {"lib.express.version", "function", true, 6, 6, "this.version = () =>"},
        {"lib.express.createApp.router", "method", true, 7, 8,
         "Object.defineProperty(createApp, 'router', { get: function getRouter()"},
        {"lib.express.inner", "function", false, 9, 9, "function inner()"}}},
      {"a function called at once builds the exports: its functions own methods",
       "lib/moment.js",
       "(function () {\n  function Moment() {}\n  Moment.prototype.add = function (n) {};\n  function subtract() {}\n"
       "  Moment.prototype.subtract = subtract;\n  Local.prototype.x = function () {};\n  module.exports = Moment;\n"
       "  if (a) { Moment.prototype.late = function () {}; }\n})();\n",
       {{"lib.moment.Moment", "function", false, 2, 2, "function Moment()"},
        {"lib.moment.Moment.add", "method", true, 3, 3, "Moment.prototype.add = function (n)"},
        {"lib.moment.subtract", "function", false, 4, 4, "function subtract()"},
        {"lib.moment.Moment.subtract", "method", true, 5, 5, "Moment.prototype.subtract = subtract"}}},
      {"another name of a method, and each member of a chain of assignments",
       "lib/cookies.js",
       "function Cookies(req) {}\nCookies.prototype.get = function (name) {};\n"
       "Cookies.prototype.fetch = Cookies.prototype.get;\nCookies.connect = Cookies.express = function (keys) {\n};\n"
       "Cookies.shortcut = Cookies.connect;\nmodule.exports = Cookies;\n",
       {{"lib.cookies.Cookies", "function", true, 1, 1, "function Cookies(req)"},
        {"lib.cookies.Cookies.get", "method", true, 2, 2, "Cookies.prototype.get = function (name)"},
        {"lib.cookies.Cookies.fetch", "method", true, 3, 3, "Cookies.prototype.fetch = Cookies.prototype.get"},
        {"lib.cookies.Cookies.connect", "method", true, 4, 5, "Cookies.connect = Cookies.express = function (keys)"},
        {"lib.cookies.Cookies.express", "method", true, 4, 5, "Cookies.express = function (keys)"},
        {"lib.cookies.Cookies.shortcut", "method", true, 6, 6, "Cookies.shortcut = Cookies.connect"}}},
      {"members assigned through a destructured binding of the exports",
       "src/common.js",
       "module.exports = setup;\nfunction setup(env) {}\nconst { formatters } = module.exports;\n"
       "formatters.j = function (v) {};\nconst { a: alias } = exports;\nalias.o = function (v) {};\n",
       {{"src.common.setup", "function", true, 2, 2, "function setup(env)"},
        {"src.common.formatters.j", "method", true, 4, 4, "formatters.j = function (v)"},
        {"src.common.alias.o", "method", true, 6, 6, "alias.o = function (v)"}}},
      {"an ES module: classes and exported functions own methods; `this` at its top is nothing",
       "src/a.ts",
       "export function f() {}\nf.helper = function () {};\nclass A {}\nA.create = () => new A();\n"
       "this.x = function () {};\n",
       {{"src.a.f", "function", true, 1, 1, "export function f()"},
        {"src.a.f.helper", "method", true, 2, 2, "f.helper = function ()"},
        {"src.a.A", "class", false, 3, 3, "class A"},
        {"src.a.A.create", "method", false, 4, 4, "A.create = () =>"}}},
  });
}

// Whether "declare" exports depends on where it stands. In a source file the keyword alone exports
// nothing, so g is unexported and h is exported only through "export { h }". A global block and a
// module named by a string export all they hold here, and in a declaration file the ambient top
// scope does the same. Private members and # names stay unexported even there, like p and #q of
// class C.
TEST(JsDeclarationWalk, DeclareBlocksAndDeclarationFilesExportWithoutTheKeyword) {
  // The global block adds no level to the FQN, so Window is src.g.Window, whereas a module named
  // by a string does, without its quotes: src.m.express.Request. The prefix of types/index.d.ts
  // keeps the ".d", giving types.index.d.NS, unlike the module stem, which is just "index".
  expect_rows({
      {"declare global puts its declarations under the file, exported",
       "src/g.ts",
       "declare global {\n  interface Window { api: Api }\n  function gf(): void;\n}\n",
       {{"src.g.Window", "interface", true, 2, 2, "interface Window"},
        {"src.g.Window.api", "variable", true, 2, 2, "api: Api"},
        {"src.g.gf", "function", true, 3, 3, "function gf(): void"}}},
      {"a module declared by its name is exported with what it holds; one by identifier is not",
       "src/m.ts",
       "declare module 'express' {\n  interface Request { user: User }\n  function helper(): void;\n}\n"
       "declare module Foo { function z(): void; }\n",
       {{"src.m.express", "module", true, 1, 4, "declare module 'express'"},
        {"src.m.express.Request", "interface", true, 2, 2, "interface Request"},
        {"src.m.express.Request.user", "variable", true, 2, 2, "user: User"},
        {"src.m.express.helper", "function", true, 3, 3, "function helper(): void"},
        {"src.m.Foo", "module", false, 5, 5, "declare module Foo"},
        {"src.m.Foo.z", "function", false, 5, 5, "function z(): void"}}},
      {"in a source file declare exports only what the module exports",
       "src/ns.ts",
       "declare namespace NS { function f(): void; }\ndeclare function g(): void;\n"
       "declare function h(): void;\nexport { h };\ndeclare const x: number;\nexport declare function e(): void;\n",
       {{"src.ns.NS", "module", false, 1, 1, "declare namespace NS"},
        {"src.ns.NS.f", "function", false, 1, 1, "function f(): void"},
        {"src.ns.g", "function", false, 2, 2, "declare function g(): void"},
        {"src.ns.h", "function", true, 3, 3, "declare function h(): void"},
        {"src.ns.x", "constant", false, 5, 5, "declare const x: number"},
        {"src.ns.e", "function", true, 6, 6, "export declare function e(): void"}}},
      {"a declaration file exports everything but private members",
       "types/index.d.ts",
       "declare namespace NS {\n  function f(): void;\n  class C { m(): void; private p: number; #q: 1 }\n}\n"
       "interface I { a: string }\ndeclare function g(): void;\ntype T = { run(): void };\n",
       {{"types.index.d.NS", "module", true, 1, 4, "declare namespace NS"},
        {"types.index.d.NS.f", "function", true, 2, 2, "function f(): void"},
        {"types.index.d.NS.C", "class", true, 3, 3, "class C"},
        {"types.index.d.NS.C.m", "method", true, 3, 3, "m(): void"},
        {"types.index.d.NS.C.p", "variable", false, 3, 3, "private p: number"},
        {"types.index.d.NS.C.#q", "variable", false, 3, 3, "#q: 1"},
        {"types.index.d.I", "interface", true, 5, 5, "interface I"},
        {"types.index.d.I.a", "variable", true, 5, 5, "a: string"},
        {"types.index.d.g", "function", true, 6, 6, "declare function g(): void"},
        {"types.index.d.T", "type", true, 7, 7, "type T = { run(): void }"},
        {"types.index.d.T.run", "method", true, 7, 7, "run(): void"}}},
  });
}

// A member is exported when its class is and it isn't private, protected or a # name. Class B
// isn't exported, so its public n and s aren't either. Code inside a member, like local in
// onClick, is a local function and unexported in any case.
TEST(JsDeclarationWalk, ClassMembersAreExportedWithTheirClassUnlessPrivate) {
  // A field holding a function is a method. Otherwise, in these rows, an upper-case name makes it
  // a constant and neither static nor readonly does: "readonly ro" is a variable, while "static
  // MAX" is a constant without being readonly. A field holding a class stays a variable but owns
  // the class's methods, as in w.inner. A quoted name loses its quotes, and a computed name gives
  // no symbol.
  expect_rows({
      {"TypeScript members",
       "src/k.ts",
       "export class A {\n  private x = 1;\n  #y = 2;\n  protected m() {}\n  n() {}\n  static s = 3;\n"
       "  static readonly MAX_SIZE = 5;\n  onClick = () => {\n    function local() {}\n  };\n"
       "  [Symbol.iterator]() {}\n  public readonly ro = 1;\n}\nclass B { n() {} static s = 3; }\n",
       {{"src.k.A", "class", true, 1, 13, "export class A"},
        {"src.k.A.x", "variable", false, 2, 2, "private x = 1"},
        {"src.k.A.#y", "variable", false, 3, 3, "#y = 2"},
        {"src.k.A.m", "method", false, 4, 4, "protected m()"},
        {"src.k.A.n", "method", true, 5, 5, "n()"},
        {"src.k.A.s", "variable", true, 6, 6, "static s = 3"},
        {"src.k.A.MAX_SIZE", "constant", true, 7, 7, "static readonly MAX_SIZE = 5"},
        {"src.k.A.onClick", "method", true, 8, 10, "onClick = () =>"},
        {"src.k.A.onClick.local", "function", false, 9, 9, "function local()"},
        {"src.k.A.ro", "variable", true, 12, 12, "public readonly ro = 1"},
        {"src.k.B", "class", false, 14, 14, "class B"},
        {"src.k.B.n", "method", false, 14, 14, "n()"},
        {"src.k.B.s", "variable", false, 14, 14, "static s = 3"}}},
      {"JavaScript fields, named by their property",
       "src/k.js",
       "export class A {\n  #y = 2;\n  static MAX = 1;\n  handle = function () {};\n  w = class { inner() {} };\n"
       "  'quoted' = 3;\n  [computed] = 4;\n}\n",
       {{"src.k.A", "class", true, 1, 8, "export class A"},
        {"src.k.A.#y", "variable", false, 2, 2, "#y = 2"},
        {"src.k.A.MAX", "constant", true, 3, 3, "static MAX = 1"},
        {"src.k.A.handle", "method", true, 4, 4, "handle = function ()"},
        {"src.k.A.w", "variable", true, 5, 5, "w = class"},
        {"src.k.A.w.inner", "method", true, 5, 5, "inner()"},
        {"src.k.A.quoted", "variable", true, 6, 6, "'quoted' = 3"}}},
  });
}

TEST(JsDeclarationWalk, OverloadRunsGiveOneSymbolAtTheImplementation) {
  expect_rows({
      {"function overloads",
       "src/o.ts",
       "function f(a: string): void;\nfunction f(a: number): void;\nfunction f(a: any) {\n  return a;\n}\n",
       {{"src.o.f", "function", false, 1, 5, "function f(a: any)"}}},
      {"exported overloads",
       "src/o.ts",
       "export function f(a: string): void;\nexport function f(a: any) {}\n",
       {{"src.o.f", "function", true, 1, 2, "export function f(a: any)"}}},
      {"method overloads",
       "src/o.ts",
       "export class A {\n  m(a: string): void;\n  m(a: any) {}\n}\n",
       {{"src.o.A", "class", true, 1, 4, "export class A"}, {"src.o.A.m", "method", true, 2, 3, "m(a: any)"}}},
      {"a signature of another name stands alone",
       "src/o.ts",
       "declare function f(a: string): void;\nfunction g() {}\n",
       {{"src.o.f", "function", false, 1, 1, "declare function f(a: string): void"},
        {"src.o.g", "function", false, 2, 2, "function g()"}}},
  });
}

// The value decides first: a function or class gives that kind even under let, and is found
// through parentheses and "as". For any other value const gives a constant, and let or var a
// variable. Destructuring patterns and a bare require declare nothing, but "require('y').z" is an
// ordinary value, so z is a constant.
TEST(JsDeclarationWalk, VariablesAreDeclaredByTheirValueAtModuleLevelOnly) {
  // Methods and functions inside a value go under the declarator's name and stay unexported, so
  // src.v.api.get is unexported although api is exported. The property "put: () => {}" gets no
  // row. A destructuring pattern has no name to go under, so fromPattern lands directly under the
  // file. Inside a function, variables are skipped even when they hold a function, as fn does.
  expect_rows({
      {"declarators",
       "src/v.ts",
       "const { a, b } = obj;\nconst [x] = list;\nconst fs = require('fs');\nconst z = require('y').z;\n"
       "let handler = (e) => {};\nconst Widget = class {\n  render() {}\n};\nconst limit = 10;\nlet count = 0;\n"
       "var total = 0;\nconst f = (async () => {}) as Handler;\n",
       {{"src.v.z", "constant", false, 4, 4, "const z = require('y').z"},
        {"src.v.handler", "function", false, 5, 5, "let handler = (e) =>"},
        {"src.v.Widget", "class", false, 6, 8, "const Widget = class"},
        {"src.v.Widget.render", "method", false, 7, 7, "render()"},
        {"src.v.limit", "constant", false, 9, 9, "const limit = 10"},
        {"src.v.count", "variable", false, 10, 10, "let count = 0"},
        {"src.v.total", "variable", false, 11, 11, "var total = 0"},
        {"src.v.f", "function", false, 12, 12, "const f = (async () =>"}}},
      {"what a value holds is walked as locals of the declarator",
       "src/v.ts",
       "export const api = { get() {}, put: () => {} };\nconst o = make(() => { function cb() {} });\n"
       "const { d } = wrap(() => { function fromPattern() {} });\n",
       {{"src.v.api", "constant", true, 1, 1, "export const api = { get() {}, put: () => {} }"},
        {"src.v.api.get", "method", false, 1, 1, "get()"},
        {"src.v.o", "constant", false, 2, 2, "const o = make(() => { function cb() {} })"},
        {"src.v.o.cb", "function", false, 2, 2, "function cb()"},
        {"src.v.fromPattern", "function", false, 3, 3, "function fromPattern()"}}},
      {"variables in a function are no symbols",
       "src/v.ts",
       "export function g() {\n  const inner = 1;\n  let fn = () => {};\n}\n",
       {{"src.v.g", "function", true, 1, 4, "export function g()"}}},
  });
}

// An interface property takes its kind from its annotation and name: a function type makes tick a
// method, the upper-case URL is a constant and id a variable. The index signature has no name and
// gives no row. Enum members get no rows either; Red and Green appear only in the source.
TEST(JsDeclarationWalk, InterfacesTypeAliasesAndEnumsHoldTheirMembers) {
  // In the last case the type of v lists inner and m, yet neither becomes a symbol, because a type
  // written on a variable opens no scope that holds members. The interface Local in the same
  // function does open one, so Local.p is declared, unexported like the rest of the function's
  // content.
  expect_rows({
      {"interface members by their annotation",
       "src/i.ts",
       "export interface Shape {\n  tick: () => void;\n  URL: string;\n  id: number;\n  area(): number;\n"
       "  [key: string]: unknown;\n}\n",
       {{"src.i.Shape", "interface", true, 1, 7, "export interface Shape"},
        {"src.i.Shape.tick", "method", true, 2, 2, "tick: () => void"},
        {"src.i.Shape.URL", "constant", true, 3, 3, "URL: string"},
        {"src.i.Shape.id", "variable", true, 4, 4, "id: number"},
        {"src.i.Shape.area", "method", true, 5, 5, "area(): number"}}},
      {"an object type alias holds members; any other alias does not",
       "src/t.ts",
       "export type Point = {\n  x: number;\n  move(): void;\n};\ntype Id = string | number;\n",
       {{"src.t.Point", "type", true, 1, 4, "export type Point = { x: number; move(): void; }"},
        {"src.t.Point.x", "variable", true, 2, 2, "x: number"},
        {"src.t.Point.move", "method", true, 3, 3, "move(): void"},
        {"src.t.Id", "type", false, 5, 5, "type Id = string | number"}}},
      {"enums",
       "src/e.ts",
       "export enum Color { Red, Green }\nconst enum E { A }\n",
       {{"src.e.Color", "enum", true, 1, 1, "export enum Color"}, {"src.e.E", "enum", false, 2, 2, "const enum E"}}},
      {"object types and method signatures outside a class scope declare nothing",
       "src/l.ts",
       "function f() {\n  let v: { inner: string; m(): void } = make();\n  interface Local { p: 1 }\n}\n",
       {{"src.l.f", "function", false, 1, 4, "function f()"},
        {"src.l.f.Local", "interface", false, 3, 3, "interface Local"},
        {"src.l.f.Local.p", "variable", false, 3, 3, "p: 1"}}},
  });
}

// "class C extends {" breaks the class, so there is no symbol C that could own m and n. They are
// dropped, since a method without its class would get a misleading FQN. The walk still goes into
// their bodies: inner is declared directly under the file and unexported, even where the broken
// class was written with export.
TEST(JsDeclarationWalk, MethodsTornFromTheirClassAreNoSymbols) {
  // Broken syntax isn't an error of the walk: expect_rows still requires the error list to be
  // empty, and before, ahead of the break, keeps its normal row.
  expect_rows({
      {"JavaScript",
       "src/torn.js",
       "function before() {}\nclass C extends {\n  m() { function inner() {} }\n  n() {}\n}\n",
       {{"src.torn.before", "function", false, 1, 1, "function before()"},
        {"src.torn.inner", "function", false, 3, 3, "function inner()"}}},
      {"TypeScript, after an export",
       "src/torn.ts",
       "export function before() {}\nexport class C extends {\n  m() { function inner() {} }\n  n() {}\n}\n",
       {{"src.torn.before", "function", true, 1, 1, "export function before()"},
        {"src.torn.inner", "function", false, 3, 3, "function inner()"}}},
  });
}

// A component has no kind of its own; it is a function like any other. The arrow function Row
// inside Rows gives no symbol, being a variable of a function, and the anonymous default export is
// named List after the file.
TEST(JsDeclarationWalk, TsxComponentsAreFunctions) {
  // The signature stops at the arrow, so no JSX gets into it, but destructured parameters and
  // their types are kept.
  expect_rows({
      {"components",
       "src/ui/List.tsx",
       "import React from 'react';\n\n"
       "export const Card = ({ title }: Props) => <div className=\"card\">{title}</div>;\n\n"
       "export function Rows({ items }: { items: string[] }) {\n  const Row = () => <li />;\n"
       "  return <ul>{items.map((i) => <Row key={i} />)}</ul>;\n}\n\nexport default function () {\n"
       "  return <Card title=\"x\" />;\n}\n",
       {{"src.ui.List.Card", "function", true, 3, 3, "export const Card = ({ title }: Props) =>"},
        {"src.ui.List.Rows", "function", true, 5, 8, "export function Rows({ items }: { items: string[] })"},
        {"src.ui.List.List", "function", true, 10, 12, "export default function ()"}}},
  });
}

// The comment stands above the whole statement while the symbol may belong to a value deep inside
// it, such as the arrow function in "(() => 1) as F", so the lookup has to start from the
// statement. For an entry of a module.exports object the comment is the one above that entry,
// which keeps "Runs." and "Version." apart.
TEST(JsDeclarationWalk, ExportedValuesReadTheirDocAboveTheExportingStatement) {
  // Each entry checks one symbol, which is why the object with run and VERSION is listed twice.
  const std::vector<std::tuple<std::string, std::string, std::string, std::optional<std::string>>> cases = {
      {"src/Button.tsx", "/** A button. */\nexport default function () {}\n", "src.Button.Button", "A button."},
      {"src/W.ts", "/** Wrapped. */\nexport default (() => 1) as F;\n", "src.W.W", "Wrapped."},
      {"lib/h.js", "/** Handles. */\nexports.handler = () => {};\n", "lib.h.handler", "Handles."},
      {"lib/i.js", "module.exports = {\n  /** Runs. */\n  run() {},\n  /** Version. */\n  VERSION: '1',\n};\n",
       "lib.i.run", "Runs."},
      {"lib/i.js", "module.exports = {\n  /** Runs. */\n  run() {},\n  /** Version. */\n  VERSION: '1',\n};\n",
       "lib.i.VERSION", "Version."},
  };
  for (const auto& [path, source, fqn, doc] : cases) {
    const Walked walked(path, source);
    std::optional<std::string> found;
    // Without this flag a symbol that was never declared would look the same as one without a doc,
    // as found is empty in both cases.
    bool declared = false;
    for (const models::Symbol& symbol : walked.symbols().symbols) {
      if (symbol.fqn != fqn) continue;
      declared = true;
      found = symbol.docstring;
    }
    EXPECT_TRUE(declared) << fqn;
    EXPECT_EQ(found, doc) << fqn;
  }
}

// The node map is keyed by the id of a node. For an exported value that node is the function
// itself and not the surrounding statement, so this test looks up the two function nodes directly.
TEST(JsDeclarationWalk, ExportedValuesAreTheDeclarationNodesOfTheirSymbols) {
  // The reference walk gives what is inside such a value the value's FQN as its source.
  const Walked walked("lib/app.js", "export default function () { call(); }\nexports.run = () => go();\n");
  Lineage lineage;
  const TSNode function = walked.parsed().find(lineage, "function_expression");
  const TSNode arrow = walked.parsed().find(lineage, "arrow_function");
  const auto& nodes = walked.symbols().nodes;
  // These two checks stop the test when a key is missing, because at() below would throw instead
  // of reporting a plain failure.
  ASSERT_TRUE(nodes.contains(function.id));
  ASSERT_TRUE(nodes.contains(arrow.id));
  // The default export is named by the stem of lib/app.js, and the arrow function below by its
  // target, exports.run.
  EXPECT_EQ(nodes.at(function.id), "lib.app.app");
  EXPECT_EQ(nodes.at(arrow.id), "lib.app.run");
}

// Rows aren't compared here. A cut passes if the walk returns and has recorded no error, whatever
// it did or didn't declare.
TEST(JsDeclarationWalk, EveryCutOfAFileIsWalkedWithoutFailing) {
  // Each cut leaves a different broken tree: missing fields, ERROR nodes in every place.
  const std::string source =
      "export default class extends Base {\n  private x = 1;\n  m(a: string): void;\n  m(a: any) { return a; }\n}\n"
      "declare global { interface Window { api: Api } }\ndeclare module 'x' { export const y: number; }\n"
      "module.exports = { run() {}, VERSION: '1', sub: require('./s') };\nexports.h = async (e) => {};\n"
      "export const a = 1, b = () => <div />;\ntype P = { q(): void };\nexport { a as c };\n"
      "function V() {}\nV.prototype.m = function () {};\nObject.defineProperty(V, 'p', { get: () => 1 });\n";
  // The same text goes through both the TSX and the JavaScript grammar. For the latter its type
  // syntax is already malformed, so even the uncut text gives a damaged tree. The loop variable is
  // a std::string so that the trace message can be built with +.
  for (const std::string path : {"src/cut.tsx", "src/cut.js"}) {
    // Both ends are included, so the empty file and the whole text are tested too. Each step
    // parses and walks the prefix from the start, so the cost grows with the square of the
    // source's length; keep that in mind when adding to the text.
    for (std::size_t end = 0; end <= source.size(); ++end) {
      SCOPED_TRACE(path + " cut at " + std::to_string(end));
      const Walked walked(path, source.substr(0, end));
      EXPECT_THAT(walked.symbols().errors, IsEmpty());
    }
  }
}

// A walk that called itself for each level would need stack space in proportion to the nesting;
// this depth is there to make such a change show up.
TEST(JsDeclarationWalk, DeeplyNestedFunctionsAreWalkedWithoutRecursion) {
  constexpr int kDepth = 3000;
  std::string source;
  // One function opens per line, so function number i starts on line i + 1 and is nested in i
  // others. The checks on the last symbol rest on this layout.
  for (int i = 0; i < kDepth; ++i) source += "function f" + std::to_string(i) + "() {\n";
  for (int i = 0; i < kDepth; ++i) source += "}\n";
  const Walked walked("src/deep.js", source);
  const auto& symbols = walked.symbols();
  // Has to be an ASSERT, as front() and back() below are undefined on an empty vector.
  ASSERT_EQ(symbols.symbols.size(), static_cast<std::size_t>(kDepth));
  EXPECT_EQ(symbols.symbols.front().fqn, "src.deep.f0");
  // Compares the short name, because the FQN of the innermost function strings together the names
  // of all the functions around it.
  EXPECT_EQ(symbols.symbols.back().name, "f" + std::to_string(kDepth - 1));
  EXPECT_EQ(symbols.symbols.back().start_line, kDepth);
  // Depth counts from 0 for a top-level symbol, so f0 has 0 and the last function, f2999, has
  // 2999.
  EXPECT_EQ(symbols.depths.back(), kDepth - 1);
  EXPECT_THAT(symbols.errors, IsEmpty());
}

}  // namespace
}  // namespace vantel_zorvane::parsing
