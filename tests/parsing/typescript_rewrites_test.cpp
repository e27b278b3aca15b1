// The newer TypeScript the pinned grammar refuses parses through its same-length rewrite:
// no syntax error, and the symbols at the lines of the text as written.
#include "vantel_zorvane/parsing/typescript_rewrites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {
namespace {

// One source that needs the rewrite and what its parse must give. The name also becomes part of
// the test's name, so it has to be unique and made of letters, digits or underscores.
struct Case {
  std::string name;
  std::string source;
  std::vector<std::string> symbols;  // "fqn kind start-end", in the parse's order
  std::string module;                // a module some reference names, or ""
};

// GoogleTest finds this by argument lookup and prints the short name in place of the whole struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Flattens each symbol to one string, such as "m.after function 2-4", so a mismatch shows name,
// kind and lines together.
std::vector<std::string> symbol_lines(const ParseResult& result) {
  std::vector<std::string> lines;
  for (const auto& symbol : result.symbols) {
    lines.push_back(symbol.fqn + " " + symbol.kind + " " + std::to_string(symbol.start_line) + "-" +
                    std::to_string(symbol.end_line));
  }
  return lines;
}

// Every byte the rewrite changed was part of a word or clause it removes; every other byte,
// and every line break, is where it was.
void expect_same_positions(const std::string& source, const std::string& rewritten) {
  // The loop indexes both strings with one offset, so unequal sizes must end the function here.
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(rewritten.size(), source.size());
  for (std::size_t at = 0; at < source.size(); ++at) {
    // Looks at both sides, so a line break that was lost and one that was added are both caught.
    if (source[at] == '\n' || rewritten[at] == '\n') {
      EXPECT_EQ(rewritten[at], source[at]) << "offset " << at;
    } else if (rewritten[at] != source[at]) {
      EXPECT_NE(rewritten[at], '\n') << "offset " << at;
    }
  }
}

const std::vector<Case> MENDED = {
    {"ExportTypeStar", "export type * from \"./types\";\nexport function after(): number {\n  return 1;\n}\n",
     {"m.after function 2-4"}, "./types"},
    {"ExportTypeStarAsNamespace",
     "export type * as ns from \"./types\";\n\nexport class After {\n  run(): void {}\n}\n",
     {"m.After class 3-5", "m.After.run method 4-4"}, "./types"},
    {"ReExportWithAttributes",
     "export { default as data } from \"./data.json\" with {\n  type: \"json\"\n};\nexport * from \"./more.json\" assert "
     "{ type: \"json\" };\nexport const after = 1;\n",
     {"m.after constant 5-5"}, "./data.json"},
    {"VarianceAnnotations",
     "export class Box<in T, out U extends object = {}> {\n  value?: T;\n}\nexport interface Sink<in out T> {\n  put(x: "
     "T): void;\n}\nexport type Fn<const in T> = (x: T) => void;\nexport const after = 1;\n",
     {"m.Box class 1-3", "m.Box.value variable 2-2", "m.Sink interface 4-6", "m.Sink.put method 5-5", "m.Fn type 7-7",
      "m.after constant 8-8"},
     ""},
    {"AccessorAfterAnotherModifier",
     "export class Counter {\n  static accessor count = 0;\n  readonly accessor name: string = \"c\";\n  override "
     "accessor #hidden = 1;\n  accessor plain = 2;\n}\nexport abstract class Shape {\n  abstract accessor side: "
     "number;\n}\n",
     {"m.Counter class 1-6", "m.Counter.count variable 2-2", "m.Counter.name variable 3-3", "m.Counter.#hidden variable 4-4",
      "m.Counter.plain variable 5-5", "m.Shape class 7-9", "m.Shape.side variable 8-8"},
     ""},
    {"UsingInAForOf",
     "export async function drain(xs: Disposable[], ys: AsyncDisposable[]) {\n  for (using x of xs) {\n    "
     "x.toString();\n  }\n  for (await using y of ys) {\n  }\n}\nexport const after = 1;\n",
     {"m.drain function 1-7", "m.after constant 8-8"}, ""},
    {"ImportTypeWithArguments",
     "export declare const pick: import(\"./types.js\").Picker<\n  import(\"../date.js\").DateArg<Date>,\n  "
     "number\n>;\nexport declare function after(): import(\"./a\").Box<string>[];\n",
     {"m.pick constant 1-4", "m.after function 5-5"}, ""},
    {"KeyofReadonly",
     "export interface Flags {\n  readonly flags: {\n    [K in keyof readonly any[]]?: boolean;\n  };\n}\nexport "
     "const after = 1;\n",
     {"m.Flags interface 1-5", "m.Flags.flags variable 2-4", "m.after constant 6-6"}, ""},
    {"StackedGenericCallSignatures",
     "export interface HandlerInterface<E extends Env = Env> {\n  // app.get(handler)\n  <P extends string = X>(\n"
     "    handler: H<P>\n  ): R<\n    P\n  >\n\n  // the next one\n  <P extends string = X, I = Y>(h: H<P>): R<P>\n"
     "  (plain: string): R<string>\n  get(): void\n}\nexport type Later = {\n  <T>(x: T): Box<T>\n  <U = {}>(y: U): U\n}\n"
     "export const after = 1;\n",
     {"m.HandlerInterface interface 1-13", "m.HandlerInterface.get method 12-12", "m.Later type 14-17",
      "m.after constant 18-18"},
     ""},
};

class MendedStatement : public ::testing::TestWithParam<Case> {};

TEST_P(MendedStatement, ParsesWithoutASyntaxErrorAndKeepsTheLinesOfTheText) {
  const Case& c = GetParam();
  // The two languages are looked up separately, so each case has to hold for both; the path stays
  // "m.ts" and the language is passed explicitly.
  for (const char* language : {"typescript", "tsx"}) {
    SCOPED_TRACE(language);
    const auto rewritten = rewrite_for_typescript_grammar(c.source);
    // Must end the test when empty, because the next line dereferences it.
    ASSERT_TRUE(rewritten.has_value());
    expect_same_positions(c.source, *rewritten);
    // The grammar alone refuses the text as written.
    const TreePtr refused = parse_source(get_language(language), c.source);
    ASSERT_NE(refused, nullptr);
    // Shows that the case really needs the rewrite: if the grammar came to accept the text, this
    // line would fail and the case would prove nothing.
    EXPECT_TRUE(ts_node_has_error(ts_tree_root_node(refused.get())));

    ExtractionEngine engine;
    // Gets the source as written, not the rewritten text, so the engine has to apply the rewrite
    // itself.
    const auto result = engine.parse_content(c.source, language, "m.ts");
    // The message is read only when the comparison fails, and then the optional holds an error.
    EXPECT_EQ(result.syntax_error, std::nullopt) << result.syntax_error->message;
    EXPECT_EQ(symbol_lines(result), c.symbols);
    if (!c.module.empty()) {
      bool named = false;
      for (const auto& reference : result.references) named = named || (reference.module == c.module && reference.line == 1);
      EXPECT_TRUE(named) << c.module;
    }
  }
}

// The last argument names each instance after its case instead of its index, so a failure tells
// which syntax broke.
INSTANTIATE_TEST_SUITE_P(TypeScript5, MendedStatement, ::testing::ValuesIn(MENDED),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The signature of a declaration the rewrite touched reads the text as written.
TEST(TypeScriptRewrite, SignaturesReadTheTextAsWritten) {
  ExtractionEngine engine;
  const auto result = engine.parse_content("export class Counter {\n  static accessor count = 0;\n}\n", "typescript", "m.ts");
  // Guards the index below: the class comes first and its member second.
  ASSERT_EQ(result.symbols.size(), 2u);
  // A missing signature becomes an empty string, which fails the search below instead of throwing.
  const std::string signature = result.symbols[1].signature.value_or("");
  // The rewrite keeps every offset, so a range found in the rewritten text also fits the source as
  // written, and the signature must show the source's words.
  EXPECT_NE(signature.find("static accessor count"), std::string::npos) << signature;
}

// What only looks like such a statement stays as it is: strings, template literals,
// comments and regular expressions, names that happen to be the keywords, and a member
// call of a dynamic import.
TEST(TypeScriptRewrite, LeavesStringsCommentsAndLookalikesAlone) {
  // Each row comes close to a form that is rewritten. In `A<out>` the word is the parameter's own
  // name, `static accessor = 1` declares a member called accessor, and in `for (using of xs)`
  // using is the loop's variable. In the import row the type argument belongs to `then`, not to
  // the import. The escaped quote in `it\'s` does not end its string, so the words after it are
  // still text.
  const std::vector<std::string> untouched = {
      "const s = \"export type * from 'x'\"; // export type * from \"y\"\n",
      "/* class A<in T> {} */ const t = `for (using x of y) ${\"static accessor z\"} ${`keyof readonly x`}`;\n",
      "const r = /export type * from/g;\nconst q = a / b / c;\n",
      "class A<out> {}\ninterface B<in> {}\n",
      "class C {\n  static accessor = 1;\n  static accessor(): void {}\n}\n",
      "for (using of xs) {}\nfor (using in obj) {}\n",
      "const m = import(\"./m\").then<string>((x) => x);\n",
      "import data from \"./data.json\" with { type: \"json\" };\n",
      "export type { A } from \"./a\";\nexport { type B } from \"./b\";\n",
      "const open = 'it\\'s export type * from x';\n",
      // A line that begins with `<` or `(` outside a type body continues the expression.
      "const f = a\n  <b>(c);\nfunction g() {\n  const x = y\n  <T>(z);\n}\n",
      "interface I {\n  foo:\n    <T>(x: T) => T;\n  bar: Box<\n    <U>(y: U) => U\n  >;\n}\n",
  };
  for (const auto& source : untouched) {
    const auto rewritten = rewrite_for_typescript_grammar(source);
    // An empty result means nothing was rewritten; an unchanged copy would fail too. On failure
    // both texts are printed, one above the other.
    EXPECT_FALSE(rewritten.has_value()) << source << "became:\n" << rewritten.value_or("");
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
