/*
 * Checks how documentation text is found for a declaration and cleaned, language by language. Two
 * tests feed raw docstrings and block comments straight to the cleaning functions. The others
 * parse a source, search the tree for a declaration and read its doc through the lineage built up
 * on the way. Length limit, bad bytes and languages without a convention are tested separately at
 * the end.
 */
#include "vantel_zorvane/parsing/declaration_docs.h"

#include <gtest/gtest.h>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::parsing {
namespace {

// A typed empty value, so that pairs built from it compare with the pairs the functions return.
const std::optional<std::string> kNone = std::nullopt;

struct CleanCase {
  std::string text;
  std::optional<std::string> expected;
  // Second half of the returned pair: true when the text was shortened to fit the limit.
  bool cut = false;
};

// The prefix may be one or two letters in either case, but just in valid combinations: "ur" and
// "bu" are none, so their text comes back whole, quotes included. A leading space also keeps the
// quotes, because they must open the text. If triple quotes are not closed by three, one quote is
// taken from each end, so """Doc." leaves ""Doc. behind. Backslash sequences stay as written.
// Whatever is empty after trimming is no doc.
TEST(CleanPythonDocstring, DropsOnePrefixAndTheQuotes) {
  const std::vector<CleanCase> cases = {
      {"\"\"", kNone},
      {"\"\"\"\"\"\"", kNone},
      {"\"\"\"   \"\"\"", kNone},
      {"\"\"\"Doc.\"\"\"", "Doc."},
      {"'''Doc.'''", "Doc."},
      {"'Doc.'", "Doc."},
      {"rb\"\"\"Doc.\"\"\"", "Doc."},
      {"Rb\"\"\"Doc.\"\"\"", "Doc."},
      {"bR\"\"\"Doc.\"\"\"", "Doc."},
      {"u'Doc.'", "Doc."},
      {"F\"Doc.\"", "Doc."},
      {"B'Doc.'", "Doc."},
      {"r\"Doc.\"", "Doc."},
      {"FR\"Doc.\"", "Doc."},
      {"rF'Doc.'", "Doc."},
      {"Br'Doc.'", "Doc."},
      {"ur\"Doc.\"", "ur\"Doc.\""},
      {"bu'Doc.'", "bu'Doc.'"},
      {" \"Doc.\"", "\"Doc.\""},
      {"\"\"\"Doc.\"", "\"\"Doc."},
      {"\"\"\"\n    First.\n\n    Second \\n kept.\n    \"\"\"", "First.\n\n    Second \\n kept."},
      {"\"", kNone},
      {"'\"'", "\""},
      {"r", "r"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_python_docstring(c.text), std::make_pair(c.expected, c.cut)) << c.text;
  }
  // 501 characters are one too many: 497 are kept and three dots bring the result to exactly 500.
  // The next check shows that 500 characters pass uncut.
  EXPECT_EQ(clean_python_docstring("\"\"\"" + std::string(501, 'd') + "\"\"\""),
            std::make_pair(std::optional(std::string(497, 'd') + "..."), true));
  EXPECT_EQ(clean_python_docstring("'" + std::string(500, 'd') + "'"),
            std::make_pair(std::optional(std::string(500, 'd')), false));
}

TEST(CleanBlockComment, JoinsLinesWithoutTheirStars) {
  const std::vector<CleanCase> cases = {
      {"/** One line. */", "One line."},
      {"/**\n * First.\n * Second.\n */", "First. Second."},
      {"/**\n * Para one.\n *\n * Para two.\n */", "Para one.  Para two."},
      {"/* plain\n   comment */", "plain comment"},
      {"/* no closer\n * last", "no closer last"},
      {" * no opener\n * still cleaned */", "no opener still cleaned"},
      {"/**\n ** two stars\n */", "* two stars"},
      {"/** * * */", "*"},
      {"/***/", kNone},
      {"/**\n *\n */", kNone},
      {"/**/", "/"},
      {"/*\r\n * crlf\r\n */", "crlf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_block_comment(c.text), std::make_pair(c.expected, c.cut)) << c.text;
  }
}

struct DocCase {
  std::string label;
  std::string language;
  std::string source;
  // The tree node to ask about. It need not be the node that directly follows the comment: for an
  // exported const it is the inner declarator, while the doc stands above the export.
  std::string declaration_type;
  std::optional<std::string> expected;
  // Counts from zero among the nodes of this type, in document order.
  int nth = 0;
};

// Parses the source, enters every node through one lineage and reads the doc of the
// n-th node of the declaration type.
std::optional<std::string> doc_of(const DocCase& c) {
  // Nodes point into the tree, so the tree has to stay alive until the doc has been read.
  const TreePtr tree = parse_source(get_language(c.language), c.source);
  Lineage lineage;
  std::vector<TSNode> stack{ts_tree_root_node(tree.get())};
  int nth = c.nth;
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    // The counter goes down just for nodes of the wanted type, because the right side of the
    // condition runs only when the left side holds.
    if (node_type(node) == c.declaration_type && nth-- == 0) {
      return extract_docstring(node, c.source, c.language, lineage);
    }
    // Asking the lineage for the children, not the tree directly, is what lets it know the way to
    // this node by the time the doc is read.
    const auto& children = lineage.children(node);
    // Children are pushed in reverse so that the first one is popped first. This gives document
    // order, on which nth depends.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  // Records a failure for a case whose source lacks the node. Without it, a wrong type name would
  // pass as "no doc" in the cases that expect none.
  ADD_FAILURE() << c.label << ": no " << c.declaration_type;
  return kNone;
}

// The conventions differ in how far they look. In Go a blank line cuts the comment off, while a
// bare // keeps it going and leaves two spaces. In Java the nearest doc comment decides, so an
// empty one hides the text above it. In Rust a plain comment or an attribute between doc and
// function is skipped. In Python the string inside the body counts and a comment above does not.
TEST(ExtractDocstring, ReadsEachLanguagesConvention) {
  const std::vector<DocCase> cases = {
      // Python: the string the body starts with.
      {"python function", "python", "def f():\n    \"\"\"Adds.\"\"\"\n    return 1\n", "function_definition", "Adds."},
      {"python class", "python", "class A:\n    '''A thing.\n\n    More.\n    '''\n", "class_definition",
       "A thing.\n\n    More."},
      {"python body starts with an assignment", "python", "def f():\n    x = 'no'\n", "function_definition", kNone},
      {"python body starts with pass", "python", "def f():\n    pass\n", "function_definition", kNone},
      {"python whitespace-only string", "python", "def f():\n    '''   '''\n", "function_definition", kNone},
      {"python two adjacent literals", "python", "def f():\n    'a' 'b'\n", "function_definition", kNone},
      {"python comment above is no doc", "python", "# no\ndef f():\n    pass\n", "function_definition", kNone},
      // The "/**" languages.
      {"js block then line comment", "javascript", "/** The doc. */\n// note\nfunction f() {}\n",
       "function_declaration", "The doc."},
      {"js plain block comment", "javascript", "/* not a doc */\nfunction f() {}\n", "function_declaration", kNone},
      {"js exported const anchors at export", "typescript", "/** Answer. */\nexport const x = 42;\n",
       "variable_declarator", "Answer."},
      {"tsx component", "tsx", "/**\n * Renders.\n */\nexport function App() { return <div/>; }\n",
       "function_declaration", "Renders."},
      {"java nearest empty doc decides", "java",
       "class A {\n  /** Earlier. */\n  /** */\n  void m() {}\n}\n", "method_declaration", kNone},
      {"java method doc", "java", "class A {\n  /**\n   * Runs.\n   * @return x\n   */\n  int m() { return 1; }\n}\n",
       "method_declaration", "Runs. @return x"},
      {"php method doc", "php", "<?php\nclass A {\n  /** Saves. */\n  public function save() {}\n}\n",
       "method_declaration", "Saves."},
      // Go.
      {"go two line comments", "go", "package p\n\n// One.\n// Two.\nfunc F() {}\n", "function_declaration",
       "One. Two."},
      {"go block then line comment", "go", "package p\n\n/* Block. */\n// Line.\nfunc F() {}\n",
       "function_declaration", "Block. Line."},
      {"go bare line between", "go", "package p\n\n// One.\n//\n// Two.\nfunc F() {}\n", "function_declaration",
       "One.  Two."},
      {"go blank line breaks the doc", "go", "package p\n\n// Far.\n\nfunc F() {}\n", "function_declaration", kNone},
      {"go lone marker", "go", "package p\n\n//\nfunc F() {}\n", "function_declaration", kNone},
      // Rust.
      {"rust doc past a plain comment and an attribute", "rust",
       "/// The doc.\n// plain\n#[inline]\nfn f() {}\n", "function_item", "The doc."},
      {"rust inner doc counts", "rust", "//! Inner.\nfn f() {}\n", "function_item", "Inner."},
      {"rust block comment", "rust", "/* Block. */\nfn f() {}\n", "function_item", "Block."},
      {"rust plain comment alone", "rust", "// plain\nfn f() {}\n", "function_item", kNone},
      // C#.
      {"csharp summary lines", "csharp",
       "class A {\n  /// <summary>\n  /// Saves the user.\n  /// </summary>\n  void M() {}\n}\n",
       "method_declaration", "Saves the user."},
      // A reference keeps the name it points at as inline code.
      {"csharp see cref keeps its name", "csharp",
       "class A {\n  /// Uses <see cref=\"B\"/> here.\n  void M() {}\n}\n", "method_declaration", "Uses `B` here."},
      {"csharp qualified generic cref keeps its last segment", "csharp",
       "class A {\n  /// Arguments used by <see cref=\"BreakerOptions{TResult}.OnOpened\"/> event.\n  void M() {}\n}\n",
       "method_declaration", "Arguments used by `OnOpened` event."},
      {"csharp cref with a kind prefix and parameters", "csharp",
       "class A {\n  /// See <seealso cref=\"M:Lib.Pipe.Run(System.Int32)\" />.\n  void M() {}\n}\n",
       "method_declaration", "See `Run`."},
      {"csharp paramref, typeparamref, langword and code", "csharp",
       "class A {\n  /// If <paramref name=\"x\"/> of <typeparamref name=\"T\"/> is <see langword=\"null\"/>, "
       "<c>Run()</c> throws.\n  void M<T>(T x) {}\n}\n",
       "method_declaration", "If `x` of `T` is `null`, `Run()` throws."},
      {"csharp see with text keeps the text", "csharp",
       "class A {\n  /// Read <see href=\"https://x.org\">the guide</see>.\n  void M() {}\n}\n",
       "method_declaration", "Read the guide."},
      {"csharp see href alone keeps its address", "csharp",
       "class A {\n  /// See <see href=\"https://x.org/j\"/> for more.\n  void M() {}\n}\n",
       "method_declaration", "See https://x.org/j for more."},
      {"csharp param element", "csharp",
       "class A {\n  /// <param name=\"x\">The x.</param>\n  void M(int x) {}\n}\n", "method_declaration", "The x."},
      {"csharp comparison stays", "csharp", "class A {\n  /// a > b < c\n  void M() {}\n}\n", "method_declaration",
       "a > b < c"},
      {"csharp block comment contributes nothing", "csharp", "class A {\n  /** Block. */\n  void M() {}\n}\n",
       "method_declaration", kNone},
      // Ruby.
      {"ruby comments", "ruby", "# Saves.\n# Really.\ndef save\nend\n", "method", "Saves. Really."},
      {"ruby shebang, mode line and bare marker", "ruby",
       "#!/usr/bin/env ruby\n# -*- coding: utf-8 -*-\n# Doc.\n#\ndef save\nend\n", "method", "Doc."},
      {"ruby first member of a module and of a class", "ruby",
       "module Shop\n  # An order.\n  class Order\n    # Saves it.\n    def save\n    end\n  end\nend\n", "method",
       "Saves it."},
      {"ruby first class of a module", "ruby", "module Shop\n  # An order.\n  class Order\n  end\nend\n", "class",
       "An order."},
      {"ruby embedded document", "ruby", "=begin\nhidden\n=end\ndef save\nend\n", "method", kNone},
      // Languages without a convention.
      {"sql has none", "sql", "-- c\nCREATE TABLE t (id INT);\n", "create_table", kNone},
      // A doc that opens with a licence, copyright or banner notice is the notice's.
      {"js licence tag above the first function", "javascript", "/** @license MIT */\nfunction f() {}\n",
       "function_declaration", kNone},
      {"ts copyright doc", "typescript", "/**\n * Copyright 2021 Acme. All rights reserved.\n */\nexport class A {}\n",
       "class_declaration", kNone},
      {"java licence name first", "java", "/** Apache License 2.0. */\nclass A {}\n", "class_declaration", kNone},
      {"go copyright lines directly above", "go", "package p\n\n// Copyright 2009 The Authors.\nfunc F() {}\n",
       "function_declaration", kNone},
      {"ruby spdx line", "ruby", "# SPDX-License-Identifier: MIT\nclass A\nend\n", "class", kNone},
      {"python copyright docstring", "python", "class A:\n    \"\"\"(c) 2020 Acme.\"\"\"\n", "class_definition", kNone},
      {"a notice later in the doc is the doc's", "java",
       "/** Reads a licence file. See the copyright holder's notes. */\nclass A {}\n", "class_declaration",
       "Reads a licence file. See the copyright holder's notes."},
      {"the licence named inside a sentence", "typescript", "/** Checks the MIT license text. */\nexport class A {}\n",
       "class_declaration", "Checks the MIT license text."},
  };
  for (const auto& c : cases) EXPECT_EQ(doc_of(c), c.expected) << c.label;
}

TEST(ExtractDocstring, LongDocsAreCutAndStayValidUtf8) {
  std::string source = "package p\n\n";
  // Each line adds 28 characters, four of them two bytes long. Forty lines joined by spaces give
  // 1159 characters, well over the limit, and a cut made by bytes could split a character.
  for (int i = 0; i < 40; ++i) source += "// Größenänderung der Einträge.\n";
  source += "func F() {}\n";
  const auto doc = doc_of({"long go doc", "go", source, "function_declaration", kNone});
  // Stops here if there is no doc, because the checks below dereference it.
  ASSERT_TRUE(doc);
  // The limit includes the three dots.
  EXPECT_EQ(utils::code_point_length(*doc), MAX_DOCSTRING_LENGTH);
  EXPECT_TRUE(doc->ends_with("..."));
  EXPECT_TRUE(utils::is_valid_utf8(*doc));
}

TEST(ExtractDocstring, InvalidBytesAreReplacedNotRefused) {
  // The byte FF can never occur in valid UTF-8. It is replaced by U+FFFD, and the text on both
  // sides is kept.
  const std::string source = "package p\n\n// Bad \xff byte.\nfunc F() {}\n";
  EXPECT_EQ(doc_of({"bad byte", "go", source, "function_declaration", kNone}), "Bad \xEF\xBF\xBD byte.");
}

TEST(ExtractDocstring, UnknownLanguagesHaveNoConvention) {
  const TreePtr tree = parse_source(get_language("python"), "def f():\n    'x'\n");
  Lineage lineage;
  // Takes the Python function directly, since doc_of would parse the source with the same language
  // it asks about. The function does have a docstring, so an empty answer can come only from the
  // language name.
  const TSNode function = ts_node_named_child(ts_tree_root_node(tree.get()), 0);
  for (auto language : {"kotlin", "sql", "markdown", ""}) {
    EXPECT_EQ(extract_docstring(function, "def f():\n    'x'\n", language, lineage), kNone) << language;
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
