/*
 * Parses small sources with the real grammars and checks the helpers that read a syntax tree: node
 * text, parent, sibling and field lookups, docstring cutting, quote stripping, and the comments
 * above a declaration. A Parsed keeps a source with its tree, and its find walks that tree through
 * the caller's Lineage, which records the places of the children it hands out. Later lookups in a
 * test depend on what was entered that way, so a test that needs unrecorded nodes reaches them
 * through tree-sitter's own functions.
 */
#include "vantel_zorvane/parsing/tree_reading.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {
namespace {

using ::testing::ElementsAre;

// A parsed source kept alive with its tree, and walks over it through one Lineage.
struct Parsed {
  // Must stay unchanged once parsed, because node text is cut from it by the byte offsets the tree
  // holds.
  std::string source;
  TreePtr tree;

  Parsed(std::string_view language, std::string text) : source(std::move(text)) {
    // Reads the member, since the parameter has already been moved from.
    tree = parse_source(get_language(language), source);
    EXPECT_NE(tree, nullptr);
  }
  TSNode root() const { return ts_tree_root_node(tree.get()); }
  std::string text(TSNode node) const { return node_text(node, source).value_or("<none>"); }

  // Enters every node through the lineage (explicit stack) and returns the first node of
  // `type` in source order, optionally the n-th.
  TSNode find(Lineage& lineage, std::string_view type, int nth = 0) const {
    std::vector<TSNode> stack{root()};
    while (!stack.empty()) {
      TSNode node = stack.back();
      stack.pop_back();
      // The count goes down only on a node of the right type, because && stops before it
      // otherwise. With nth = 1 the first match lowers it to 0 and the second is returned, before
      // its own children are recorded.
      if (node_type(node) == type && nth-- == 0) return node;
      const auto& children = lineage.children(node);
      // Pushed last to first so that the leftmost child is popped next; this is what makes the
      // walk follow source order.
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    // The failure is recorded but the test runs on, so the caller still needs a valid node.
    ADD_FAILURE() << "no node " << type;
    return root();
  }
};

TEST(NodeText, DecodesBytesAndGivesNoneForZeroWidthNodes) {
  Parsed parsed("python", "print(\"héllo\")\n");
  Lineage lineage;
  EXPECT_EQ(parsed.text(parsed.find(lineage, "string")), "\"héllo\"");
  // A missing node inserted by the parser spans no bytes.
  Parsed broken("python", "def f(:\n    pass\n");
  // Walks with the library's functions alone; the order of visits does not matter, as one
  // zero-width node anywhere is enough.
  std::vector<TSNode> stack{broken.root()};
  bool saw_zero_width = false;
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    if (ts_node_start_byte(node) == ts_node_end_byte(node)) {
      EXPECT_EQ(node_text(node, broken.source), std::nullopt);
      saw_zero_width = true;
    }
    for (uint32_t i = 0; i < ts_node_child_count(node); ++i) stack.push_back(ts_node_child(node, i));
  }
  // Without this check the test would pass even if the parser had inserted no missing node.
  EXPECT_TRUE(saw_zero_width);
}

TEST(NodeText, RefusesBytesThatAreNotUtf8) {
  // The bytes 0xff and 0xfe occur in no valid UTF-8 text, so decoding the string node has to throw
  // rather than return nothing.
  Parsed parsed("python", std::string("x = '\xff\xfe'\n"));
  Lineage lineage;
  EXPECT_THROW(node_text(parsed.find(lineage, "string"), parsed.source), NodeTextError);
}

TEST(Lineage, SiblingsAndFieldsFromTheRecordedChildren) {
  Parsed parsed("python", "f(a, b)\n");
  Lineage lineage;
  const TSNode arguments = parsed.find(lineage, "argument_list");
  // find stopped at this node without entering it; this call records its children's places.
  const auto& children = lineage.children(arguments);
  // The five are "(", "a", ",", "b" and ")", so the named ones sit at indexes 1 and 3.
  ASSERT_EQ(children.size(), 5u);
  const TSNode a = children[1], b = children[3];
  EXPECT_EQ(parsed.text(*lineage.sibling(b, {.after = false})), ",");
  EXPECT_EQ(parsed.text(*lineage.sibling(b, {.after = false, .named = true})), "a");
  // Only "(" stands before a, and it is anonymous, so a named search finds nothing.
  EXPECT_EQ(lineage.sibling(a, {.after = false, .named = true}), std::nullopt);
  EXPECT_EQ(parsed.text(*lineage.sibling(a, {.after = true, .named = true})), "b");
  EXPECT_EQ(lineage.sibling(children.front(), {.after = false}), std::nullopt);
  EXPECT_EQ(lineage.sibling(children.back(), {.after = true}), std::nullopt);
  EXPECT_TRUE(ts_node_eq(*lineage.parent(a), arguments));

  const TSNode call = *lineage.parent(arguments);
  EXPECT_EQ(lineage.field_name(arguments), "arguments");
  EXPECT_EQ(lineage.field_name(a), std::nullopt);
  EXPECT_EQ(node_type(call), "call");
  EXPECT_EQ(lineage.field_name(parsed.root()), std::nullopt);
  EXPECT_EQ(lineage.parent(parsed.root()), std::nullopt);
}

TEST(Lineage, NamedChildrenRecordAnonymousNeighboursToo) {
  Parsed parsed("python", "f(a, b)\n");
  Lineage lineage;
  const TSNode arguments = parsed.find(lineage, "argument_list");
  // Starts empty, so that named_children is the only call that has recorded anything here.
  Lineage fresh;
  const auto named = fresh.named_children(arguments);
  ASSERT_EQ(named.size(), 2u);
  EXPECT_EQ(parsed.text(*fresh.sibling(named[1], {.after = false})), ",");
  EXPECT_EQ(parsed.text(*fresh.sibling(named[0], {.after = false})), "(");
}

TEST(Lineage, NodesNeverEnteredFallBackToTheLibraryButHaveNoField) {
  Parsed parsed("python", "def f(x: int):\n    pass\n");
  // Fetched from the library directly, which leaves the Lineage below with no record of these
  // nodes.
  const TSNode function = ts_node_named_child(parsed.root(), 0);
  const TSNode name = ts_node_child_by_field_name(function, "name", 4);
  Lineage lineage;
  EXPECT_FALSE(lineage.has_place(name));
  EXPECT_EQ(lineage.field_name(name), std::nullopt);
  EXPECT_TRUE(ts_node_eq(*lineage.parent(name), function));
  EXPECT_EQ(parsed.text(*lineage.sibling(name, {.after = false})), "def");
  EXPECT_EQ(node_type(*lineage.sibling(name, {.after = true, .named = true})), "parameters");
  // Entering the parent records its children together with their fields, so the same lookup that
  // gave nothing above now gives the name.
  lineage.children(function);
  EXPECT_EQ(lineage.field_name(name), "name");
}

// Thread body: walks the tree and climbs back from its innermost array, all with loops. The
// returned pair (depth, nodes entered) is on the heap and belongs to whoever joins the thread.
void* walk_deep_tree(void* arg) {
  auto* parsed = static_cast<Parsed*>(arg);
  Lineage lineage;
  std::vector<TSNode> stack{parsed->root()};
  TSNode deepest = parsed->root();
  std::size_t entered = 0;
  while (!stack.empty()) {
    TSNode node = stack.back();
    stack.pop_back();
    ++entered;
    // Each array holds at most one other array, so the last one popped is the innermost, whatever
    // the order of its brackets.
    if (node_type(node) == "array") deepest = node;
    for (const TSNode& child : lineage.children(node)) stack.push_back(child);
  }
  std::size_t depth = 0;
  // Counts ancestors: for "[[]]" the inner array has the outer array and the document above it,
  // which gives 2.
  for (auto parent = lineage.parent(deepest); parent; parent = lineage.parent(*parent)) ++depth;
  // The anchor itself is not compared; the call is made here so that it too runs on the small
  // stack.
  const TSNode anchor = declaration_anchor(deepest, lineage);
  auto* result = new std::pair<std::size_t, std::size_t>(depth, entered);
  (void)anchor;
  return result;
}

TEST(Lineage, ReadsATreeNestedOneHundredThousandLevelsOnASmallStack) {
  constexpr std::size_t kDepth = 100000;
  Parsed parsed("json", std::string(kDepth, '[') + std::string(kDepth, ']'));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 262,144 bytes over 100,000 levels leave under 3 bytes a level, so one call frame per level
  // cannot fit.
  pthread_attr_setstacksize(&attr, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, walk_deep_tree, &parsed), 0);
  void* out = nullptr;
  // Waits for the walk to end before its result is read and before the tree it uses goes out of
  // scope.
  pthread_join(thread, &out);
  pthread_attr_destroy(&attr);
  std::unique_ptr<std::pair<std::size_t, std::size_t>> result(static_cast<std::pair<std::size_t, std::size_t>*>(out));
  EXPECT_EQ(result->first, kDepth);  // the innermost array, under kDepth - 1 arrays and the document
  // Every array brings itself and two brackets, 300,000 nodes in all, and the document is the one
  // that makes it more.
  EXPECT_GT(result->second, 3 * kDepth);
}

TEST(TruncateDocstring, CutsAtFiveHundredCodePoints) {
  EXPECT_EQ(truncate_docstring(""), std::make_pair(std::string(), false));
  const std::string exact(500, 'x');
  EXPECT_EQ(truncate_docstring(exact), std::make_pair(exact, false));
  // 501 code points are over the limit: 497 are kept and the three dots bring the result back to
  // 500.
  EXPECT_EQ(truncate_docstring(exact + "y"), std::make_pair(std::string(497, 'x') + "...", true));
  std::string wide;
  for (int i = 0; i < 501; ++i) wide += "é";
  const auto [cut, was_cut] = truncate_docstring(wide);
  EXPECT_TRUE(was_cut);
  // Each é takes two bytes, so 497 of them and the dots are 997 bytes; a cut counted in bytes
  // would give another size.
  EXPECT_EQ(cut.size(), 497 * 2 + 3);
  std::string emoji;
  for (int i = 0; i < 500; ++i) emoji += "😀";
  // 500 emoji are 2,000 bytes but still 500 code points, so nothing is cut.
  EXPECT_FALSE(truncate_docstring(emoji).second);
}

TEST(StripMatchingQuotes, RemovesOneMatchingOuterPair) {
  // A lone quote stays because one character cannot be both ends of a pair; unlike ends stay too,
  // and of two nested pairs only the outer goes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"\"", ""},         {"'", "'"},     {"\"a'", "\"a'"},      {"\"'a'\"", "'a'"},
      {"'x'", "x"},         {"x", "x"},     {"", ""},              {"\"é\"", "é"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(strip_matching_quotes(text), expected) << text;
}

TEST(DeclarationAnchor, ClimbsDirectlyNestedWrappersOnly) {
  Parsed ts("typescript", "export const a = 1, b = 2;\nfunction f() { const c = 3; }\n");
  Lineage lineage;
  const TSNode a = ts.find(lineage, "variable_declarator", 0);
  const TSNode b = ts.find(lineage, "variable_declarator", 1);
  // The third declarator in source order is the one inside the function body, where the climb ends
  // at its own declaration and does not reach the function.
  const TSNode c = ts.find(lineage, "variable_declarator", 2);
  EXPECT_EQ(node_type(declaration_anchor(a, lineage)), "export_statement");
  EXPECT_TRUE(ts_node_eq(declaration_anchor(a, lineage), declaration_anchor(b, lineage)));
  EXPECT_EQ(node_type(declaration_anchor(c, lineage)), "lexical_declaration");
  const TSNode f = ts.find(lineage, "function_declaration");
  EXPECT_TRUE(ts_node_eq(declaration_anchor(f, lineage), f));

  Parsed py("python", "# doc\n@dec\ndef f():\n    pass\n");
  Lineage py_lineage;
  const TSNode function = py.find(py_lineage, "function_definition");
  EXPECT_EQ(node_type(declaration_anchor(function, py_lineage)), "decorated_definition");
  // The comment stands above the decorator, not directly before the function, so it is found only
  // by starting from the anchor.
  EXPECT_THAT(comment_block_above(function, COMMENT_TYPES, py_lineage).size(), 1u);
}

struct BlockCase {
  std::string label;
  std::string language;
  std::string source;
  // The first node of this type in source order is the declaration looked at.
  std::string declaration_type;
  std::vector<std::string> comment_types;
  std::vector<std::string> expected;  // comment texts, nearest first
};

TEST(CommentBlockAbove, NearestFirstUntilABlankLineOrCode) {
  const std::vector<std::string> all(COMMENT_TYPES.begin(), COMMENT_TYPES.end());
  // A comment joins the block when it ends on the row of the thing below it or on the row just
  // above. Rust's doc comment takes its newline with it: "/// Doc.\n" ends at row 1, column 0, yet
  // counts as ending on row 0, so a struct on row 2 is parted from it.
  const std::vector<BlockCase> cases = {
      {"three line comments, a banner above a blank line", "javascript",
       "// banner\n\n// one\n// two\n// three\nfunction f() {}\n", "function_declaration", all,
       {"// three", "// two", "// one"}},
      {"blank line between", "javascript", "// far\n\nfunction f() {}\n", "function_declaration", all, {}},
      {"nothing above", "javascript", "function f() {}\n", "function_declaration", all, {}},
      {"block comment on the same row", "javascript", "/* a */ function f() {}\n", "function_declaration", all,
       {"/* a */"}},
      {"trailing comment after code", "javascript", "// top\nlet x = 1; // trail\nfunction f() {}\n",
       "function_declaration", all, {"// trail"}},
      {"rust attribute passed over, line comment ending at column 0", "rust",
       "/// Doc.\n#[derive(Debug)]\nstruct S;\n", "struct_item", {"line_comment", "block_comment"}, {"/// Doc.\n"}},
      {"a newline-eating comment still ends on its own row: a blank row parts it", "rust",
       "/// Doc.\n\nstruct S;\n", "struct_item", {"line_comment", "block_comment"}, {}},
      {"error stretch passed over", "javascript", "/** Doc. */\n%%\nfunction f() {}\n", "function_declaration", all,
       {"/** Doc. */"}},
      {"comment type not asked for ends the block", "rust", "// plain\n/// doc\nfn f() {}\n", "function_item",
       {"block_comment"}, {}},
      {"decorated python function", "python", "# one\n# two\n@dec\n@other\ndef f():\n    pass\n",
       "function_definition", all, {"# two", "# one"}},
      {"decorator separated by a blank line", "python", "# far\n\n@dec\ndef f():\n    pass\n",
       "function_definition", all, {}},
  };
  for (const auto& c : cases) {
    Parsed parsed(c.language, c.source);
    // Each case has its own tree, so it also gets its own Lineage.
    Lineage lineage;
    const TSNode declaration = parsed.find(lineage, c.declaration_type);
    // Views into the case's strings, which outlive the loop body.
    std::vector<std::string_view> types(c.comment_types.begin(), c.comment_types.end());
    std::vector<std::string> texts;
    for (const TSNode& comment : comment_block_above(declaration, types, lineage)) texts.push_back(parsed.text(comment));
    EXPECT_EQ(texts, c.expected) << c.label;
  }
}

TEST(CommentBlockAbove, AVisitorMayStopEarly) {
  Parsed parsed("go", "package main\n\n// a\n// b\n// c\nfunc F() {}\n");
  Lineage lineage;
  const TSNode function = parsed.find(lineage, "function_declaration");
  std::vector<std::string> seen;
  comment_block_above(function, COMMENT_TYPES, lineage, [&](TSNode comment) {
    seen.push_back(parsed.text(comment));
    // Returning false ends the visit: after "// c" one text is held and it goes on, after "// b"
    // there are two and "// a" is never passed in.
    return seen.size() < 2;
  });
  EXPECT_THAT(seen, ElementsAre("// c", "// b"));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
