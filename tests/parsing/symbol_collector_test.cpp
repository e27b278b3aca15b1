/*
 * Drives SymbolCollector over small snippets in several languages and checks the line ends, first
 * lines, body digests, body facts and symbol records it derives. Most tests build a FileSymbols,
 * find a syntax node by its grammar type and position, and hand that node to the collector. The
 * tests of add then read the collector's symbols, depths, nodes and errors. These accumulate over
 * calls, as do the names already taken, so the order of the add calls within a test decides what
 * it sees.
 */
#include "vantel_zorvane/parsing/symbol_collector.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "parsed_source.h"
#include "vantel_zorvane/parsing/declaration_docs.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {
namespace {

using detail::_capped;
using detail::AddOptions;
using detail::Role;
using detail::Scope;
using detail::SymbolCollector;
using test_support::ParsedSource;

// Stands for a digest or doc that is absent, which the comparisons keep apart from an empty
// string.
const std::optional<std::string> kNone = std::nullopt;
// U+FFFD in UTF-8: three bytes, yet one code point when lengths are counted.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The symbols of a parsed file whose docs are read by the language's own convention.
struct FileSymbols {
  // Must stay declared before symbols: members are initialised in declaration order, and the doc
  // callback held by the collector reads this one.
  ParsedSource parsed;
  SymbolCollector symbols;

  // The callback captures this, so a copied or moved FileSymbols would still read the source of
  // the old object; the tests keep each one as a local. The 7 is the file id that the records are
  // later expected to carry.
  FileSymbols(std::string language, std::string source, std::string prefix = "m")
      : parsed(language, source),
        symbols(source, std::move(prefix), 7, [this, language](TSNode node, const Lineage& lineage) {
          // Reads parsed.source, not the source parameter, which is gone by the time add calls
          // back. The language is captured by copy for the same reason.
          return extract_docstring(node, parsed.source, language, lineage);
        }) {}

  // nth counts from zero among the nodes of that type, so find("pair", 1) gives the second pair.
  TSNode find(std::string_view type, std::size_t nth = 0) { return parsed.find(symbols.lineage, type, nth); }
};

// The fqn becomes the prefix of an added name, "m" and "f" giving "m.f", and the depth is what add
// records for the symbol.
Scope top_scope(std::string fqn = "m", int depth = 0) {
  // An exported scope does not by itself export a symbol: is_export stays false unless the add
  // options say so too.
  return Scope{.fqn = std::move(fqn), .role = Role::module, .exported = true, .ambient = false, .depth = depth};
}

TEST(SymbolCollectorEndLine, IsTheLastLineThatHoldsText) {
  struct Case {
    std::string label, language, source, type;
    std::size_t nth;
    // Counted from one, unlike nth and the rows of the syntax tree.
    int expected;
  };
  const std::vector<Case> cases = {
      // A TOML table runs to the next table, over the blank lines between.
      {"toml table before two blank lines", "toml", "[tool]\nname = \"x\"\n\n\n[other]\nk = 1\n", "table", 0, 2},
      {"toml last table ends after its line feed", "toml", "[tool]\nname = \"x\"\n\n\n[other]\nk = 1\n", "table", 1,
       6},
      {"trailing spaces and a tab change nothing", "yaml", "a:\n  b: 1\n\n\nc: 2  \t\n", "block_mapping", 0, 5},
      {"yaml key ends on its value", "yaml", "a:\n  b: 1\n\n\nc: 2\n", "block_mapping_pair", 0, 2},
      {"one-line declaration", "python", "x = 0\ndef f(): return 1\n", "function_definition", 0, 2},
      {"a missing token, zero-width, keeps its row", "python", "def f(:\n    pass\n", ")", 0, 1},
  };
  for (const auto& c : cases) {
    FileSymbols file(c.language, c.source);
    EXPECT_EQ(file.symbols.end_line(file.find(c.type, c.nth)), c.expected) << c.label;
  }
}

TEST(SymbolCollectorLines, SplitsAtLineFeedsOnlyAndOnce) {
  // The literal is broken after \x0b because a hex escape takes every hex digit that follows, and
  // the c would be swallowed. No doc callback is needed, as splitting lines never asks for a doc.
  SymbolCollector symbols("a\r\nb\x0b" "c\n\nd\n", "m", 1, nullptr);
  const auto& lines = symbols.lines();
  // The carriage return stays on its line and the vertical tab does not split, unlike in Python's
  // splitlines. The final line feed leaves an empty last line.
  EXPECT_EQ(lines, (std::vector<std::string_view>{"a\r", "b\x0b" "c", "", "d", ""}));
  // Equal addresses show that the second call returns the stored list and does not split the text
  // again.
  EXPECT_EQ(&symbols.lines(), &lines);
  EXPECT_EQ(SymbolCollector("", "m", 1, nullptr).lines(), (std::vector<std::string_view>{""}));
  EXPECT_EQ(SymbolCollector("no break", "m", 1, nullptr).lines(), (std::vector<std::string_view>{"no break"}));
}

TEST(SymbolCollectorFirstLine, IsTheWholeStrippedLineCutTo200Characters) {
  std::string long_value(290, 'v');
  const std::string source = "{\"a\": 1, \"b\": 2,\n  \"long\": \"" + long_value + "\",\n\t\"bad\": \"\xff\"\u3000\n}\n";
  FileSymbols file("json", source);
  // Both pairs start on the first row. The expected text includes the opening brace and the other
  // key, because it is the row's text and not the node's.
  const TSNode a = file.find("pair", 0);
  const TSNode b = file.find("pair", 1);
  // Keys on one row share one text, read once.
  const std::string& first = file.symbols.first_line(a);
  EXPECT_EQ(first, "{\"a\": 1, \"b\": 2,");
  EXPECT_EQ(&file.symbols.first_line(b), &first);

  // The stripped line has 301 characters: 9 before the value, 290 of value, then a quote and a
  // comma. The cut keeps 197, which is the 9 and 188 of the v's, and three dots bring it to 200.
  const std::string& cut = file.symbols.first_line(file.find("pair", 2));
  EXPECT_EQ(utils::code_point_length(cut), detail::MAX_KEY_SIGNATURE_LENGTH);
  EXPECT_EQ(cut, ("\"long\": \"" + long_value).substr(0, 197) + "...");

  // The leading tab and the trailing ideographic space are both stripped, and the invalid byte
  // turns into one replacement character.
  EXPECT_EQ(file.symbols.first_line(file.find("pair", 3)), "\"bad\": \"" + std::string(kReplacement) + "\"");
}

// The limit includes the three dots of the suffix, so a text that is too long keeps limit minus 3
// characters. A text of exactly the limit is returned unchanged.
TEST(Capped, CutsToTheLimitWithTheSuffixAndKeepsWhitespace) {
  const std::string exact(240, 'x');
  EXPECT_EQ(_capped(exact, 240), exact);
  // 241 characters whose 237th is a space: the space stays before the suffix.
  EXPECT_EQ(_capped(std::string(236, 'x') + " abcd", 240), std::string(236, 'x') + " ...");
  // Each é takes two bytes, so 201 of them are 402 bytes. A limit of 200 keeps 197 of them plus
  // the dots, which shows that code points are counted and no character is split.
  std::string wide;
  for (int i = 0; i < 201; ++i) wide += "é";
  const std::string capped = _capped(wide, 200);
  EXPECT_EQ(utils::code_point_length(capped), 200u);
  EXPECT_TRUE(capped.ends_with("é..."));
  EXPECT_EQ(_capped("", 200), "");
}

struct DigestCase {
  std::string label;
  std::string language;
  std::string source;
  std::string type;
  // Absent when no line of the body qualifies.
  std::optional<std::string> expected;
};

// A line qualifies by a whole-word keyword or by a word followed by an opening parenthesis, with
// optional whitespace between. The test is on text, so a parenthesis inside a string literal
// counts as well. Lines that qualify are stripped and joined with line feeds; docstrings, comments
// and the declaration's own first line are left out. A star followed by a space marks a comment,
// which also drops code such as "* factor(a);", while "*map(" is kept.
TEST(SymbolCollectorBodyDigest, KeepsTheLinesThatCarryLogicOrACall) {
  const std::vector<DigestCase> cases = {
      {"one-line function", "python", "def f(): return g()\n", "function_definition", kNone},
      {"literals, plain assignments, comments and blank lines", "python",
       "def f():\n    'text'\n    x = 1\n\n    # call(x)\n    y = [1, 2]\n", "function_definition", kNone},
      {"python control flow", "python",
       "def f(x, y):\n"
       "    \"\"\"Returns (x).\"\"\"\n"
       "    # if this\n"
       "    x = 1\n"
       "    if x:\n"
       "        return compute(x)\n"
       "    elif y:\n"
       "        pass\n"
       "    else:\n"
       "        raise ValueError\n",
       "function_definition", "if x:\nreturn compute(x)\nelif y:\nelse:\nraise ValueError"},
      {"docstring opened with single quotes", "python", "def f():\n    '''call(x)'''\n", "function_definition", kNone},
      {"keywords are case-sensitive", "python", "def f():\n    If = ready\n    Return = 1\n", "function_definition",
       kNone},
      {"a keyword stands as a whole word", "python", "def f():\n    format_return_value = 1\n", "function_definition",
       kNone},
      {"a word before an opening parenthesis is a call", "python", "def f():\n    format_return_value (1)\n",
       "function_definition", "format_return_value (1)"},
      {"python's whitespace before a parenthesis counts", "python", "def f():\n    s = \"name\x1c(\"\n",
       "function_definition", "s = \"name\x1c(\""},
      {"an ideographic space before a parenthesis counts", "python", "def f():\n    s = \"name\u3000(\"\n",
       "function_definition", "s = \"name\u3000(\""},
      {"U+180E is no whitespace", "python", "def f():\n    s = \"name\u180e(\"\n", "function_definition", kNone},
      {"lines starting with a star and a lone brace", "javascript",
       "function f(a) {\n  const y = a\n    * factor(a);\n  /**\n   * call(b)\n   */\n}\n", "function_declaration",
       kNone},
      {"the last row is read up to the node's end", "javascript", "function f() {\n  x = 1 }; call(y)\n",
       "function_declaration", kNone},
      {"javascript keywords", "javascript",
       "function f(a) {\n  // return a\n  for (const b of a) {\n    await b;\n  }\n  throw new Error('x');\n}\n",
       "function_declaration", "for (const b of a) {\nawait b;\nthrow new Error('x');"},
      {"invalid bytes become U+FFFD", "python", "def f():\n    return call(\"\xff\")\n", "function_definition",
       "return call(\"" + std::string(kReplacement) + "\")"},
      {"a star or two before code unpack and are no comment", "python",
       "def f(*args):\n    return g(\n        *map(str, args),\n        **super().to_info_dict(),\n        * note(x),\n    )\n",
       "function_definition", "return g(\n*map(str, args),\n**super().to_info_dict(),"},
      {"a block comment's margin stays a comment", "javascript",
       "function f() {\n  /**\n   * call(a)\n   ** call(b)\n   */\n  return 1;\n}\n", "function_declaration",
       "return 1;"},
  };
  for (const auto& c : cases) {
    FileSymbols file(c.language, c.source);
    EXPECT_EQ(file.symbols.body_digest(file.find(c.type)), c.expected) << c.label;
  }
}

TEST(SymbolCollectorBodyFacts, CountTheLinesOfCodeOfTheBody) {
  struct Case {
    std::string label, language, source, type;
    // Absent means the declaration has no body; zero means it has one without code.
    std::optional<int> lines;
  };
  // Unlike the digest, the count takes plain assignments. In the second row it covers y = x, if
  // y:, return g(, *y, the closing parenthesis and return 0, hence 6. The parenthesis counts,
  // while the braces around a block do not.
  const std::vector<Case> cases = {
      {"a docstring and a raise", "python",
       "def f(self):\n    \"\"\"Not here.\n\n    Subclasses say.\n    \"\"\"\n    raise NotImplementedError\n",
       "function_definition", 1},
      {"comments and blank lines", "python",
       "def f(x):\n    # first\n    y = x\n\n    if y:\n        # inside\n        return g(\n            *y,\n        )\n    return 0\n",
       "function_definition", 6},
      {"braces are no code", "javascript", "function f(a) {\n  // note\n  const b = a;\n  return b;\n}\n",
       "function_declaration", 2},
      {"an empty block", "javascript", "function f() {\n}\n", "function_declaration", 0},
      {"an arrow function's expression", "javascript", "const f = (a) =>\n  a + 1;\n", "arrow_function", 1},
      {"an arrow function's one token", "javascript", "const f = () => x;\n", "arrow_function", 1},
      {"a go block's statements", "go", "package m\n\nfunc F() int {\n\tx := 1\n\t// c\n\treturn x\n}\n",
       "function_declaration", 2},
      {"no body", "typescript", "abstract class A {\n  abstract f(): void;\n}\n", "abstract_method_signature",
       std::nullopt},
  };
  for (const auto& c : cases) {
    FileSymbols file(c.language, c.source);
    const auto facts = file.symbols.body_facts(file.find(c.type));
    EXPECT_EQ(facts ? std::optional<int>(facts->lines) : std::nullopt, c.lines) << c.label;
  }
}

TEST(SymbolCollectorBodyFacts, HashTheWholeBodyWithOnlyItsWhiteSpaceNormalised) {
  const std::string body = "    total = 0\n    for item in items:\n        total += item\n    return total\n";
  // Each call parses its own source, and the hash is returned by value because the collector ends
  // with the lambda. The facts are dereferenced unchecked, so the function found must have a body.
  const auto hash_of = [](const std::string& source, std::size_t nth = 0) {
    FileSymbols file("python", source);
    return file.symbols.body_facts(file.find("function_definition", nth))->hash;
  };
  const std::string function = hash_of("def f(items):\n" + body);
  // Another name and parameters, blank lines and trailing spaces, a method's indentation.
  EXPECT_EQ(hash_of("def g(items, more):\n    total = 0  \n\n    for item in items:\n        total += item\n"
                    "    return total\n"),
            function);
  // Every line moves right by four columns, from 4 and 8 to 8 and 12, so the nesting relative to
  // the body is the same and so is the hash.
  EXPECT_EQ(hash_of("class C:\n    def f(self, items):\n        total = 0\n        for item in items:\n"
                    "            total += item\n        return total\n"),
            function);
  EXPECT_EQ(function.size(), 64u);
  // A changed name, literal, operator or nesting is another body.
  EXPECT_NE(hash_of("def f(items):\n    total = 1\n    for item in items:\n        total += item\n    return total\n"),
            function);
  EXPECT_NE(hash_of("def f(items):\n    total = 0\n    for item in items:\n        total -= item\n    return total\n"),
            function);
  EXPECT_NE(hash_of("def f(items):\n    total = 0\n    for entry in items:\n        total += entry\n"
                    "    return total\n"),
            function);
  // Here only the return moves, from column 4 to 8, which puts it inside the loop. Indentation
  // relative to the body therefore has to survive the normalising.
  EXPECT_NE(hash_of("def f(items):\n    total = 0\n    for item in items:\n        total += item\n"
                    "        return total\n"),
            function);
}

TEST(SymbolCollectorBodyDigest, StopsAtTheLineThatReaches800CharactersAndCutsWithoutSuffix) {
  std::vector<std::string> lines;
  for (int i = 1; i <= 9; ++i) {
    std::string line = "call_" + std::to_string(i) + "(";
    line += i == 8 ? std::string(85, 'y') + " " + std::string(6, 'z') : std::string(92, 'x');
    line += ")";
    ASSERT_EQ(line.size(), 100u);
    lines.push_back(line);
  }
  std::string source = "def long():\n";
  for (const auto& line : lines) source += "    " + line + "\n";
  FileSymbols file("python", source);
  std::string expected;
  // Seven lines with their line feeds make 707 characters, leaving 93 for the eighth. With that
  // line the total is 807, past 800, so the ninth is never taken.
  for (int i = 0; i < 7; ++i) expected += lines[i] + "\n";
  // 800 characters end at index 92 of the eighth line, a space, which is stripped.
  expected += lines[7].substr(0, 92);
  const auto digest = file.symbols.body_digest(file.find("function_definition"));
  EXPECT_EQ(digest, expected);
  EXPECT_EQ(utils::code_point_length(*digest), 799u);
}

TEST(SymbolCollectorAdd, NumbersRepeatsAndRecordsDepthsAndNodes) {
  FileSymbols file("python", "def f():\n    pass\n\ndef f():\n    pass\n");
  const TSNode first = file.find("function_definition", 0);
  const TSNode second = file.find("function_definition", 1);
  EXPECT_EQ(file.symbols.add(top_scope(), first, "f", "function", {.exported = true, .signature = "def f():"}), "m.f");
  // The scope is again "m" and only its depth differs, so the name repeats and gets the suffix #2.
  EXPECT_EQ(file.symbols.add(top_scope("m", 3), second, "f", "function"), "m.f#2");
  ASSERT_EQ(file.symbols.symbols.size(), 2u);
  // Runs parallel to symbols: entry i is the depth of the scope that symbol i was added to.
  EXPECT_EQ(file.symbols.depths, (std::vector<int>{0, 3}));
  const models::Symbol& one = file.symbols.symbols[0];
  EXPECT_EQ(one.id, std::nullopt);
  EXPECT_EQ(one.file_id, 7);
  EXPECT_EQ(one.name, "f");
  EXPECT_EQ(one.kind, "function");
  EXPECT_EQ(one.fqn, "m.f");
  EXPECT_EQ(one.start_line, 1);
  EXPECT_EQ(one.end_line, 2);
  EXPECT_EQ(one.signature, "def f():");
  EXPECT_TRUE(one.is_export);
  EXPECT_EQ(file.symbols.symbols[1].fqn, "m.f#2");
  EXPECT_EQ(file.symbols.symbols[1].start_line, 4);
  EXPECT_FALSE(file.symbols.symbols[1].is_export);
  EXPECT_EQ(file.symbols.symbols[1].signature, std::nullopt);
  // Keyed by the syntax node's id, so two declarations of the same name still lead to their own
  // FQNs.
  EXPECT_EQ(file.symbols.nodes.at(first.id), "m.f");
  EXPECT_EQ(file.symbols.nodes.at(second.id), "m.f#2");
  EXPECT_TRUE(file.symbols.errors.empty());
}

TEST(SymbolCollectorAdd, ARefusedDeclarationIsReportedAndKeepsItsFqnTaken) {
  FileSymbols file("python", "def f():\n    pass\n\ndef f():\n    pass\n\ndef g():\n    pass\n");
  const TSNode first = file.find("function_definition", 0);
  // An empty kind makes the record invalid. add then returns no FQN and puts the reason, with the
  // bare name, in errors.
  EXPECT_EQ(file.symbols.add(top_scope(), first, "f", ""), std::nullopt);
  EXPECT_EQ(file.symbols.errors, (std::vector<std::string>{"Invalid symbol f: kind must not be empty"}));
  EXPECT_TRUE(file.symbols.symbols.empty());
  // A refusal leaves no trace in symbols, depths or nodes, so the parallel lists stay in step.
  EXPECT_TRUE(file.symbols.depths.empty());
  EXPECT_TRUE(file.symbols.nodes.empty());
  // Gets #2 although no symbol m.f exists, because the refused declaration had already claimed
  // that name.
  EXPECT_EQ(file.symbols.add(top_scope(), file.find("function_definition", 1), "f", "function"), "m.f#2");

  // A doc the record refuses is a refusal too.
  SymbolCollector wordy(file.parsed.source, "m", 7,
                 [](TSNode, const Lineage&) { return std::optional<std::string>(std::string(501, 'd')); });
  // One character over the limit of 500 is refused, not shortened. This collector has its own
  // names and errors, so the earlier uses of f do not count here.
  EXPECT_EQ(wordy.add(top_scope(), first, "f", "function"), std::nullopt);
  EXPECT_EQ(wordy.errors, (std::vector<std::string>{"Invalid symbol f: docstring is longer than 500 characters"}));

  // Any other failure is the caller's, and the FQN stays taken all the same.
  SymbolCollector failing(file.parsed.source, "m", 7,
                   [](TSNode, const Lineage&) -> std::optional<std::string> { throw std::runtime_error("broken"); });
  EXPECT_THROW(failing.add(top_scope(), first, "f", "function"), std::runtime_error);
  EXPECT_TRUE(failing.errors.empty());
  // A namespace takes no doc, so the throwing callback is not called and the add succeeds. The
  // suffix shows that the failed call had claimed m.f.
  EXPECT_EQ(failing.add(top_scope(), first, "f", "namespace"), "m.f#2");
}

TEST(SymbolCollectorAdd, AStartAboveTheNodeGivesTheFirstLineAndTheDocOfTheOverload) {
  FileSymbols file("typescript",
                   "/** Formats a value. */\n"
                   "function fmt(a: string): string;\n"
                   "// numbers too\n"
                   "function fmt(a: number): string;\n"
                   "function fmt(a: any): string {\n"
                   "  return String(a);\n"
                   "}\n");
  const TSNode overload = file.find("function_signature", 0);
  const TSNode implementation = file.find("function_declaration", 0);
  ASSERT_EQ(file.symbols.add(top_scope(), implementation, "fmt", "function", {.start = overload}), "m.fmt");
  const models::Symbol& symbol = file.symbols.symbols.at(0);
  EXPECT_EQ(symbol.start_line, 2);
  EXPECT_EQ(symbol.end_line, 7);
  EXPECT_EQ(symbol.docstring, "Formats a value.");
  EXPECT_EQ(symbol.body_digest, "return String(a);");
  EXPECT_EQ(file.symbols.nodes.at(implementation.id), "m.fmt");
  // Only the implementation is registered, so a lookup by the overload's id finds nothing.
  EXPECT_FALSE(file.symbols.nodes.contains(overload.id));
}

// The same function node is added under each kind, so the kind alone decides whether a doc or a
// digest is recorded.
TEST(SymbolCollectorAdd, DocsGoToDocumentedKindsAndDigestsToFunctionsAndMethods) {
  const std::string source = "def f():\n    \"\"\"Does.\"\"\"\n    return g()\n";
  struct Case {
    std::string kind;
    bool doc;
    bool digest;
  };
  const std::vector<Case> cases = {
      {"function", true, true}, {"method", true, true},   {"class", true, false},     {"constant", true, false},
      {"enum", true, false},    {"interface", true, false}, {"module", true, false},  {"type", true, false},
      {"variable", true, false}, {"namespace", false, false}, {"section", false, false}, {"toplevel", false, false},
  };
  for (const auto& c : cases) {
    // A fresh collector for each row keeps the symbol at index 0 and its name free of repeats.
    FileSymbols file("python", source);
    ASSERT_TRUE(file.symbols.add(top_scope(), file.find("function_definition"), "f", c.kind)) << c.kind;
    const models::Symbol& symbol = file.symbols.symbols.at(0);
    EXPECT_EQ(symbol.docstring, c.doc ? std::optional<std::string>("Does.") : kNone) << c.kind;
    EXPECT_EQ(symbol.body_digest, c.digest ? std::optional<std::string>("return g()") : kNone) << c.kind;
  }
}

TEST(SymbolCollectorAdd, ASegmentJoinsTheScopeWithoutADot) {
  FileSymbols file("json", "{\"exports\": {\".\": 1, \"./utils\": 2, \"name\": 3}}\n", "package");
  const Scope exports{.fqn = "package.exports", .role = Role::module, .exported = true, .depth = 1};
  // Pair 0 is the outer "exports" key, so the entries start at 1. The segment is appended as it
  // stands; joining the name "." with a dot would give "package.exports..".
  EXPECT_EQ(file.symbols.add(exports, file.find("pair", 1), ".", "variable", {.segment = "[\".\"]"}),
            "package.exports[\".\"]");
  EXPECT_EQ(file.symbols.add(exports, file.find("pair", 2), "./utils", "variable", {.segment = "[\"./utils\"]"}),
            "package.exports[\"./utils\"]");
  // An empty segment is no segment.
  EXPECT_EQ(file.symbols.add(exports, file.find("pair", 3), "name", "variable", {.segment = ""}),
            "package.exports.name");
}

}  // namespace
}  // namespace vantel_zorvane::parsing
