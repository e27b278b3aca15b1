/*
 * Pins down the one-line signature made for a declaration: where its text starts and ends, what is
 * dropped from it, and how it is kept within 240 characters. signature_of drives most cases: it
 * parses a snippet, finds the n-th node of a type through the collector's lineage, works out the
 * end with end_of, and calls SymbolCollector::signature. The remaining tests call the steps
 * directly: tidying text into one line, joining decorators to a header, following a run of
 * overloads and skipping earlier declarators. Expected texts are exact, so a changed limit or
 * spacing rule shows up in many cases at once.
 */
#include "vantel_zorvane/parsing/signatures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "parsed_source.h"
#include "vantel_zorvane/parsing/scopes.h"
#include "vantel_zorvane/parsing/symbol_collector.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {
namespace {

using detail::_body_start;
using detail::_declarator_skip;
using detail::_first_overload;
using detail::_one_line;
using detail::_overloads_next;
using detail::_with_decorators;
using detail::SymbolCollector;
using test_support::ParsedSource;

// Three bytes in UTF-8 but one code point, which matters where signature length is counted in code
// points.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Where the walks end a signature: the start of the body of a function or class, the
// end of a declaration without one, and for a declarator or field the body start of a
// function or class value, else its own end.
enum class End { body_start, node_end, value_head_end, node_start };

// Decides by the type of the value node. In "first = 1, second = () => 2" the first declarator
// runs to its own end, while the second stops where the arrow's body starts, leaving "second = ()
// =>". A node with no value field also runs to its end.
uint32_t value_head_end(TSNode node) {
  static constexpr std::string_view kBodied[] = {"arrow_function", "function_expression", "function",
                                                 "generator_function", "class"};
  if (auto value = child_by_field(node, "value")) {
    if (std::find(std::begin(kBodied), std::end(kBodied), node_type(*value)) != std::end(kBodied)) {
      return _body_start(*value);
    }
  }
  return ts_node_end_byte(node);
}

// Turns the symbolic end of a table row into a byte offset, which can be known only once the
// snippet is parsed.
uint32_t end_of(TSNode node, End end) {
  switch (end) {
    case End::body_start:
      return _body_start(node);
    case End::node_end:
      return ts_node_end_byte(node);
    case End::value_head_end:
      return value_head_end(node);
    case End::node_start:
      // An end equal to the start leaves no header text; the case expecting an empty signature
      // relies on it.
      return ts_node_start_byte(node);
  }
  // Each enumerator returns above; this gives the function a value on the path after the switch.
  return 0;
}

// One row of the golden table. nth counts from zero among nodes of the given type in source order,
// and label is there to name the row when it fails.
struct SignatureCase {
  std::string label;
  std::string language;
  std::string source;
  std::string type;
  std::size_t nth;
  End end;
  std::string expected;
};

// The signature the walk makes of the n-th node of the type: its end by the table
// above, and the skip of a later declarator.
std::string signature_of(const SignatureCase& c) {
  ParsedSource parsed(c.language, c.source);
  SymbolCollector symbols(c.source, "m", 1, nullptr);
  // The search uses the collector's own lineage, which _declarator_skip also receives below, so
  // the node and both calls share one record of the tree.
  const TSNode node = parsed.find(symbols.lineage, c.type, c.nth);
  // No anchor is given, so signature chooses the starting point itself, for instance the export
  // statement around a class. The skip is empty unless the node is a later declarator.
  return symbols.signature(node, end_of(node, c.end), std::nullopt, _declarator_skip(node, symbols.lineage));
}

// Zero times gives an empty string.
std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// A decorator of exactly 600 characters, as a parametrised test writes one.
std::string long_decorator() {
  // The length adds up as 35 for this opening, 488 for the numbers 0 to 119 with their separators
  // (250 digits and 119 times two), 8 for the text before the v's, 67 for the v's and 2 to close:
  // 600.
  std::string decorator = "@pytest.mark.parametrize(\"value\", [";
  for (int i = 0; i < 120; ++i) decorator += (i ? ", " : "") + std::to_string(i);
  decorator += "], ids=\"" + std::string(67, 'v') + "\")";
  // Checks the sum above whenever the text is edited. It is EXPECT_EQ because the ASSERT macros
  // need a function that returns void.
  EXPECT_EQ(decorator.size(), 600u);
  return decorator;
}

TEST(Signature, GoldenHeadersPerLanguage) {
  // Holds three function_signature nodes, two for fmt and one for g, so g is number 2. The
  // implementation of fmt is the single function_declaration, and its signature must not pick up
  // the lines before it.
  const std::string overloads =
      "/** Formats. */\n"
      "function fmt(a: string): string;\n"
      "// numbers too\n"
      "function fmt(a: number): string;\n"
      "function fmt(a: any): string {\n"
      "  return String(a);\n"
      "}\n"
      "function g(): void;\n";
  // The place of a comment decides the outcome. The one between @Get and other() cuts the
  // decorator off, while the one inside the parentheses of @Post is merely removed and the
  // decorator stays.
  const std::string members =
      "class C {\n"
      "  @Input() name: string;\n"
      "  @Get(\"/x\")\n"
      "  // note\n"
      "  other() {}\n"
      "  @Post(/* verb */)\n"
      "  handle(@Body() b: string) {}\n"
      "}\n";
  // Both declarators share one "export const". Each signature has to repeat those words but must
  // not show the other declarator.
  const std::string declarators = "export const first = 1, second = () => 2;\n";
  // Chosen to land on the limits: "function " + 229 + "()" is 9 + 229 + 2 = 240, the longest text
  // kept whole, and "def " + 229 + "():" is 4 + 229 + 3 = 236, the shortest header that leaves
  // decorators out.
  const std::string name_229(229, 'n');
  // Rows with End::body_start on a node without a body, such as a type alias, end where the node
  // ends. In the 600-character row the header has 23 characters, so the decorator gets 240 - 23 -
  // 4 = 213. The 213th is the space after "46,", which is trimmed before the dots are added. At
  // 241 characters the header itself is cut to 237, that is "function " and 228 n's, plus three
  // dots.
  const std::vector<SignatureCase> cases = {
      // Python.
      {"decorators on their own lines, a comment after the colon, a docstring", "python",
       "@app.route(\"/x\")\n@cache(\n    ttl=5,\n)\ndef handler(request,   other):  # trailing\n    \"\"\"Doc.\"\"\"\n"
       "    return 1\n",
       "function_definition", 0, End::body_start, "@app.route(\"/x\") @cache(ttl=5) def handler(request, other):"},
      {"comments inside a parameter list", "python",
       "def f(\n    a,  # the first\n    # between\n    b,\n):\n    pass\n", "function_definition", 0, End::body_start,
       "def f(a, b):"},
      {"a comment before the first statement is left out", "python",
       "def f(a):  # one\n    # two\n    return a\n", "function_definition", 0, End::body_start, "def f(a):"},
      {"class with bases", "python", "class A(Base, metaclass=M):\n    x = 1\n", "class_definition", 0,
       End::body_start, "class A(Base, metaclass=M):"},
      {"annotated assignment ends with the statement", "python", "MAX: int = 5  # limit\n", "assignment", 0,
       End::node_end, "MAX: int = 5"},
      {"whitespace collapses inside a string default", "python", "def s(x=\"a   b )\"):\n    pass\n",
       "function_definition", 0, End::body_start, "def s(x=\"a b)\"):"},
      {"a 600-character decorator is cut before the header", "python",
       long_decorator() + "\ndef test_values(value):\n    assert value >= 0\n", "function_definition", 0,
       End::body_start,
       "@pytest.mark.parametrize(\"value\", [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, "
       "21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,... "
       "def test_values(value):"},
      {"a header of 236 characters leaves no room for decorators", "python",
       "@decorator\ndef " + name_229 + "():\n    pass\n", "function_definition", 0, End::body_start,
       "def " + name_229 + "():"},
      // TypeScript.
      {"the implementation ending an overload run", "typescript", overloads, "function_declaration", 0,
       End::body_start, "function fmt(a: any): string"},
      {"a body-less signature loses its semicolon", "typescript", overloads, "function_signature", 2,
       End::body_start, "function g(): void"},
      {"interface method signature", "typescript", "interface I {\n  m(a: string): void;\n  m(a: number): void;\n}\n",
       "method_signature", 1, End::node_end, "m(a: number): void"},
      {"first declarator of a statement", "typescript", declarators, "variable_declarator", 0, End::value_head_end,
       "export const first = 1"},
      {"later declarator skips the earlier ones", "typescript", declarators, "variable_declarator", 1,
       End::value_head_end, "export const second = () =>"},
      {"decorator held by a field", "typescript", members, "public_field_definition", 0, End::value_head_end,
       "@Input() name: string"},
      {"a decorator the field holds is found past a comment", "typescript",
       "class C {\n  @Input()\n  // c\n  name: string;\n}\n", "public_field_definition", 0, End::value_head_end,
       "@Input() name: string"},
      {"a comment between decorator and method leaves the decorator out", "typescript", members,
       "method_definition", 0, End::body_start, "other()"},
      {"a sibling decorator joins, its comment goes", "typescript", members, "method_definition", 1,
       End::body_start, "@Post() handle(@Body() b: string)"},
      {"decorator of the export around a class", "typescript",
       "@Component({selector: \"x\"})\nexport class A extends B implements C {\n}\n", "class_declaration", 0,
       End::body_start, "@Component({selector: \"x\"}) export class A extends B implements C"},
      {"curly braces keep their spaces and trailing comma", "typescript", "type P = {\n  a: string;\n  b: number,\n};\n",
       "type_alias_declaration", 0, End::body_start, "type P = { a: string; b: number, }"},
      // JavaScript.
      {"one parameter per line with a trailing comma", "javascript", "function f(\n  a,\n  b,\n) {}\n",
       "function_declaration", 0, End::body_start, "function f(a, b)"},
      {"a comma directly before the parenthesis stays", "javascript", "function f(a, b,) {}\n",
       "function_declaration", 0, End::body_start, "function f(a, b,)"},
      {"object default keeps its trailing comma", "javascript", "function g(o = { a: 1, }) {}\n",
       "function_declaration", 0, End::body_start, "function g(o = { a: 1, })"},
      {"block comment over several lines in parameters", "javascript",
       "function k(a, /* the\n   second */ b) {}\n", "function_declaration", 0, End::body_start, "function k(a, b)"},
      {"arrow function value ends after the arrow", "javascript", "const h = async (a) => {\n  return a;\n};\n",
       "variable_declarator", 0, End::value_head_end, "const h = async (a) =>"},
      {"plain value is whole", "javascript", "let total = compute(1, 2);\n", "variable_declarator", 0,
       End::value_head_end, "let total = compute(1, 2)"},
      {"class with a base", "javascript", "class A extends B {\n  m() {}\n}\n", "class_declaration", 0,
       End::body_start, "class A extends B"},
      {"method", "javascript", "class A extends B {\n  static async m(x) {}\n}\n", "method_definition", 0,
       End::body_start, "static async m(x)"},
      {"generator", "javascript", "function* gen(a) {}\n", "generator_function_declaration", 0, End::body_start,
       "function* gen(a)"},
      {"exactly 240 characters", "javascript", "function " + name_229 + "() {}\n", "function_declaration", 0,
       End::body_start, "function " + name_229 + "()"},
      {"241 characters", "javascript", "function " + name_229 + "n() {}\n", "function_declaration", 0,
       End::body_start, "function " + std::string(228, 'n') + "..."},
      {"no header text", "javascript", "function f() {}\n", "function_declaration", 0, End::node_start, ""},
  };
  // A mismatch does not stop the loop, so one run reports each row that differs.
  for (const auto& c : cases) EXPECT_EQ(signature_of(c), c.expected) << c.label;
}

TEST(Signature, AHeaderIsReadAtMost4096BytesFromWhereItStarts) {
  // Nine bytes. With 4096 - 9 - 2 = 4085 spaces and the two bytes of "1;" the header is exactly
  // 4096 bytes long.
  const std::string prefix = "type T = ";
  // Whitespace and comments that make up most of a header still count as read bytes.
  const std::string exact = prefix + std::string(4096 - prefix.size() - 2, ' ') + "1;";
  ASSERT_EQ(exact.size(), 4096u);
  // One space more pushes the semicolon to offset 4096, just outside what is read. The 1 is still
  // there, but the text counts as cut and gets its dots.
  const std::string over = prefix + std::string(4097 - prefix.size() - 2, ' ') + "1;";
  // The comment alone is longer than the limit, so reading stops inside it and the 1 behind it is
  // never reached. What remains is "type T =" with the dots.
  const std::string comment = prefix + "/*" + std::string(5000, '*') + "*/ 1;";
  // The cut falls after the first byte of "é", which becomes U+FFFD.
  const std::string split = prefix + std::string(4096 - prefix.size() - 2, '\n') + "\"\xC3\xA9tude\";";
  // Offset 4095 is the last byte read, so the first byte of the pair is taken and the second is
  // not. If the prefix changes length, this stops the test before it checks a split that no longer
  // happens.
  ASSERT_EQ(split.find("\xC3\xA9"), 4095u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {exact, "type T = 1"},
      {over, "type T = 1..."},
      {comment, "type T =..."},
      {split, "type T = \"" + std::string(kReplacement) + "..."},
  };
  for (const auto& [source, expected] : cases) {
    const std::string signature = signature_of({"", "typescript", source, "type_alias_declaration", 0,
                                                End::node_end, ""});
    EXPECT_EQ(signature, expected) << source.size();
    // Counted in code points, since the replacement character in the last case takes three bytes.
    EXPECT_LE(utils::code_point_length(signature), MAX_SIGNATURE_LENGTH);
  }
  // A bounded header long enough to fill 237 characters is cut to them, then marked.
  const std::string long_union = "type U = " + repeated("'member' | ", 400) + "'last';";
  // The source has 9 + 400 * 11 + 7 = 4416 bytes, so both limits apply: reading stops at 4096
  // bytes, and the tidied text is then cut to 237 characters.
  const std::string signature = signature_of({"", "typescript", long_union, "type_alias_declaration", 0,
                                              End::node_end, ""});
  // Forty repeats are enough to fill 237 characters. The cut leaves 228 after "type U = ", which
  // is 20 whole repeats of 11 and the 8 characters of one more 'member', so it ends on a quote.
  EXPECT_EQ(signature, utils::rstrip(("type U = " + repeated("'member' | ", 40)).substr(0, 237)) + "...");
}

TEST(Signature, CommentsAreSoughtOnlyUnderTheDeclaration) {
  // A caller may end a signature past its declaration; a comment outside the
  // declaration's subtree is then text like any other.
  ParsedSource parsed("typescript", "type A = B; // trailing\n");
  SymbolCollector symbols(parsed.source, "m", 1, nullptr);
  const TSNode alias = parsed.find(symbols.lineage, "type_alias_declaration");
  // The end passed in is that of the whole source, beyond the alias node. The semicolon stays
  // because it no longer ends the text.
  EXPECT_EQ(symbols.signature(alias, static_cast<uint32_t>(parsed.source.size())), "type A = B; // trailing");
  // A caller-given anchor starts the text.
  ParsedSource exported("javascript", "module.exports.run = function run(a) {};\n");
  SymbolCollector exported_symbols(exported.source, "m", 1, nullptr);
  // The assignment is the anchor: the text begins at its start, yet still ends where the body of
  // the function starts.
  const TSNode assignment = exported.find(exported_symbols.lineage, "assignment_expression");
  const TSNode function = exported.find(exported_symbols.lineage, "function_expression");
  EXPECT_EQ(exported_symbols.signature(function, _body_start(function), assignment),
            "module.exports.run = function run(a)");
}

TEST(OneLine, CollapsesWhitespaceAndTidiesBrackets) {
  // A comma goes only when whitespace separates it from a closing ) or ], so "b,\n)" loses it and
  // "b,)" keeps it; braces and angle brackets are left alone. One final semicolon is dropped, not
  // a whole run, and so is the space before it. No-break space, U+3000, U+0085 and \x1c all
  // collapse like ordinary whitespace.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  f(\n\ta,\n\tb,\n)  ", "f(a, b)"},
      {"f(a, b,)", "f(a, b,)"},
      {"x[ 1, ]", "x[1]"},
      {"{ a, }", "{ a, }"},
      {"<T, >", "<T, >"},
      {"type A = B;", "type A = B"},
      {"type A = B ;", "type A = B"},
      {"type A = B;;", "type A = B;"},
      {"a\u00a0\u3000b\x1c c\u0085d", "a b c d"},
      {"a\u180e  b", "a\u180e b"},  // U+180E is no whitespace
      {"( ( a ) )", "((a))"},
      {"", ""},
      {" \n ", ""},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(_one_line(text), expected) << text;
}

TEST(WithDecorators, CutsDecoratorsBeforeTheHeader) {
  // Nine characters long, so decorators of 230 fit exactly: 230 + 1 + 9 = 240. When they must be
  // cut, the 4 taken off the room stands for three dots and the joining space.
  const std::string header = "def f(x):";
  // A header over the limit keeps 237 characters, so that with the dots it is 240 again.
  EXPECT_EQ(_with_decorators("", std::string(241, 'h')), std::string(237, 'h') + "...");
  EXPECT_EQ(_with_decorators("", std::string(240, 'h')), std::string(240, 'h'));
  // Fitting together with the joining space: whole.
  EXPECT_EQ(_with_decorators(std::string(230, 'd'), header), std::string(230, 'd') + " " + header);
  // One character more: room = 240 - 9 - 4 = 227, trailing whitespace of the cut removed.
  EXPECT_EQ(_with_decorators(std::string(225, 'd') + "  " + std::string(10, 'd'), header),
            std::string(225, 'd') + "... " + header);
  // A header of 236 characters or more leaves the decorators out, unmarked.
  EXPECT_EQ(_with_decorators("@decorator", std::string(236, 'h')), std::string(236, 'h'));
  // Leaving out the decorators does not exempt the header from its own cut.
  EXPECT_EQ(_with_decorators("@decorator", std::string(250, 'h')), std::string(237, 'h') + "...");
  // A header of 235 characters leaves room for one.
  EXPECT_EQ(_with_decorators("@decorator", std::string(235, 'h')), "@... " + std::string(235, 'h'));
}

TEST(Overloads, ARunIsHeldByTheDeclarationThatEndsIt) {
  ParsedSource parsed("typescript",
                      "function f(a: string): void;\n"
                      "// between\n"
                      "function f(a: number): void;\n"
                      "function f(a: any) {}\n"
                      "function g(): void;\n"
                      "function h() {}\n"
                      "export function k(a: string): void;\n"
                      "export function k(a: any) {}\n"
                      "function p(): void;\n"
                      "const x = 1;\n"
                      "function p() {}\n"
                      "interface I {\n"
                      "  m(a: string): void;\n"
                      "  m(a: number): void;\n"
                      "  n(): void;\n"
                      "}\n");
  Lineage lineage;
  // Exported signatures and functions are in these lists too: signatures runs f, f, g, k, p and
  // functions runs f, h, k, p, each in source order.
  const auto signatures = parsed.all(lineage, "function_signature");
  const auto functions = parsed.all(lineage, "function_declaration");
  const auto methods = parsed.all(lineage, "method_signature");
  ASSERT_EQ(signatures.size(), 5u);
  ASSERT_EQ(functions.size(), 4u);
  ASSERT_EQ(methods.size(), 3u);
  const std::string_view source = parsed.source;
  // overloads_next says whether a declaration of the same name follows directly, comments aside.
  // first_overload_row is the row where the run before the node starts, empty when nothing of that
  // name comes before it.
  struct Case {
    std::string label;
    TSNode node;
    std::string name;
    bool overloads_next;
    std::optional<uint32_t> first_overload_row;
  };
  // The run of f covers rows 0, 2 and 3. Its implementation looks back past the second signature
  // to row 0, not just to its nearest neighbour. For p, the const on row 9 parts the signature on
  // row 8 from the function on row 10, so neither sees the other.
  const std::vector<Case> cases = {
      {"first signature of f", signatures[0], "f", true, std::nullopt},
      {"second signature of f, past a comment", signatures[1], "f", true, 0},
      {"implementation of f", functions[0], "f", false, 0},
      {"signature followed by another name", signatures[2], "g", false, std::nullopt},
      {"function without signatures", functions[1], "h", false, std::nullopt},
      {"exported signature", signatures[3], "k", true, std::nullopt},
      {"exported implementation", functions[2], "k", false, 6},
      {"a statement between ends the run", signatures[4], "p", false, std::nullopt},
      {"implementation after the statement", functions[3], "p", false, std::nullopt},
      {"first method signature", methods[0], "m", true, std::nullopt},
      {"last method signature holds the run", methods[1], "m", false, 12},
      {"method of another name", methods[2], "n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(_overloads_next(c.node, c.name, lineage, source), c.overloads_next) << c.label;
    // Unlike _overloads_next this looks backwards, so the two answers together tell whether a node
    // opens, continues or ends a run.
    const auto first = _first_overload(c.node, c.name, lineage, source);
    EXPECT_EQ(first ? std::optional<uint32_t>(ts_node_start_point(*first).row) : std::nullopt, c.first_overload_row)
        << c.label;
  }
}

TEST(DeclaratorSkip, LeavesOutTheDeclaratorsBeforeALaterOne) {
  ParsedSource parsed("javascript", "let a = 1, b = 2, c;\n");
  Lineage lineage;
  const auto declarators = parsed.all(lineage, "variable_declarator");
  ASSERT_EQ(declarators.size(), 3u);
  EXPECT_EQ(_declarator_skip(declarators[0], lineage), std::nullopt);
  // The pair is a byte range, start included and end not, from the first declarator to this one.
  // Cutting bytes 4 to 11 out of the source leaves "let b = 2"; for c the range grows to 18 and
  // covers both a and b.
  EXPECT_EQ(_declarator_skip(declarators[1], lineage), std::make_pair(4u, 11u));
  EXPECT_EQ(_declarator_skip(declarators[2], lineage), std::make_pair(4u, 18u));
  // A node that is not a declarator has nothing to skip, which is why signature_of can make this
  // call for each node type in its table.
  EXPECT_EQ(_declarator_skip(parsed.find(lineage, "lexical_declaration"), lineage), std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::parsing
