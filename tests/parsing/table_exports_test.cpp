/*
 * Pins down, language by language, which declarations TableExports reports as exported. Most tests
 * hand rows of snippets to expect_cases, which parses the source, finds one syntax node and asks
 * is_exported about that node and a name. Ruby methods go through ruby_flags instead, because
 * their answer depends on where they stand among their neighbours, so a whole file is asked about
 * through one object. The last test runs the table walk over small files and compares the
 * is_export flag on the resulting symbols, which also covers the choice of node.
 */
#include "vantel_zorvane/parsing/table_exports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parsed_source.h"
#include "table_walk.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {
namespace {

using test_support::ParsedSource;

// One question to is_exported and its answer. The label only appears in the failure message. The
// name is handed to is_exported and takes no part in finding the node, so declaration_type and nth
// must point at the right declaration by themselves.
struct Case {
  std::string label, language, source;
  std::string declaration_type;  // the node asked about: the nth node of this type
  // Counts from zero among nodes of that type in the snippet. In "class O { private class A {} }"
  // the outer class O is 0 and the nested A is 1.
  std::size_t nth;
  std::string name;
  bool expected;
};

// Every row gets its own parse, lineage and TableExports, so nothing carries over between rows.
// EXPECT_EQ lets the remaining rows run after a mismatch.
void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    ParsedSource parsed(c.language, c.source);
    Lineage lineage;
    // The node refers into the tree held by parsed, so parsed has to stay alive until is_exported
    // has answered. The lineage used for the search is the same one TableExports receives.
    const TSNode declaration = parsed.find(lineage, c.declaration_type, c.nth);
    TableExports visibility(c.language, lineage, parsed.source);
    EXPECT_EQ(visibility.is_exported(declaration, c.name), c.expected) << c.label << ":\n" << c.source;
  }
}

// Only written modifiers count. Java makes the interface method g public implicitly, yet the
// expected flag is false because no modifier says so.
TEST(TableExports, JavaExportsWhatItsModifiersCallPublic) {
  expect_cases({
      {"public static method", "java", "class A { public static void main(String[] a) {} }", "method_declaration", 0,
       "main", true},
      {"no modifier", "java", "class A { void helper() {} }", "method_declaration", 0, "helper", false},
      {"interface method without public", "java", "interface I { void g(); }", "method_declaration", 0, "g", false},
      {"public class", "java", "public class A {}", "class_declaration", 0, "A", true},
      {"private class", "java", "class O { private class A {} }", "class_declaration", 1, "A", false},
      // The modifier text holds the annotations, and "public" is a substring of it.
      {"annotation containing public", "java", "class A { @publicApi private void f() {} }", "method_declaration", 0,
       "f", true},
  });
}

// Either a public modifier or a matching attribute is enough: Save is private but exported through
// HttpPost, while Authorize matches nothing and leaves Get unexported. All attribute lists of a
// declaration count, so HttpGet is found in the second list after Authorize.
TEST(TableExports, CSharpExportsPublicDeclarationsAndControllerOrRouteAttributes) {
  expect_cases({
      {"public class", "csharp", "public class OrderService {}", "class_declaration", 0, "OrderService", true},
      {"internal class", "csharp", "internal class Cache {}", "class_declaration", 0, "Cache", false},
      {"private method with HttpPost", "csharp",
       "class C { [HttpPost] private IActionResult Save(Order o) { return null; } }", "method_declaration", 0, "Save",
       true},
      {"route with a path argument", "csharp", "class C { [Route(\"api/orders/{id}\")] void Get() {} }",
       "method_declaration", 0, "Get", true},
      {"Authorize alone", "csharp", "class C { [Authorize] void Get() {} }", "method_declaration", 0, "Get", false},
      {"second attribute list names HttpGet", "csharp", "class C { [Authorize]\n[HttpGet] void Get() {} }",
       "method_declaration", 0, "Get", true},
      // A substring test: NonController contains Controller.
      {"NonController", "csharp", "class C { [NonController] void Get() {} }", "method_declaration", 0, "Get", true},
      // Only attribute lists on the declaration itself count.
      {"method of an ApiController class", "csharp", "[ApiController] class C { void Get() {} }", "method_declaration",
       0, "Get", false},
      {"the ApiController class itself", "csharp", "[ApiController] class C { void Get() {} }", "class_declaration", 0,
       "C", true},
  });
}

// Members are hidden only by private or protected. A method with no visibility and a property
// declared with var therefore count as exported, as PHP itself treats them as public.
TEST(TableExports, PhpExportsClassLikesAlwaysAndMembersUnlessHidden) {
  // Shared by the member rows, whose indexes follow the order here: load, render, save are methods
  // 0 to 2, and $items, $x, $y are properties 0 to 2. Inserting a member shifts the indexes of the
  // later ones of its kind.
  const std::string klass =
      "<?php\nclass A {\n  private function load() {}\n  function render() {}\n  public function save() {}\n"
      "  protected $items;\n  private static $x;\n  var $y;\n}\n";
  expect_cases({
      {"private method", "php", klass, "method_declaration", 0, "load", false},
      {"method without visibility", "php", klass, "method_declaration", 1, "render", true},
      {"public method", "php", klass, "method_declaration", 2, "save", true},
      {"protected property", "php", klass, "property_declaration", 0, "items", false},
      {"private static property", "php", klass, "property_declaration", 1, "x", false},
      {"var property", "php", klass, "property_declaration", 2, "y", true},
      {"class", "php", klass, "class_declaration", 0, "A", true},
      {"trait", "php", "<?php\ntrait Loggable {}\n", "trait_declaration", 0, "Loggable", true},
      {"interface", "php", "<?php\ninterface I {}\n", "interface_declaration", 0, "I", true},
      {"function outside a class", "php", "<?php\nfunction helper() {}\n", "function_definition", 0, "helper", true},
      {"constant", "php", "<?php\nconst X = 1;\n", "const_declaration", 0, "X", true},
  });
}

// The name alone decides for Go. Every row asks about the same node, the function f, so differing
// answers can come only from the name passed in.
TEST(TableExports, GoExportsNamesThatBeginWithAnUpperCaseLetter) {
  const std::string source = "package m\nfunc f() {}\n";
  std::vector<Case> cases;
  // Ärger and Σum start with characters that take more than one byte in UTF-8, so a check of the
  // first byte against A to Z would fail these rows. An underscore, a digit or an empty name
  // counts as not upper case.
  for (const auto& [name, expected] : std::vector<std::pair<std::string, bool>>{{"NewServer", true},
                                                                                {"Config", true},
                                                                                {"Ärger", true},
                                                                                {"Σum", true},
                                                                                {"newServer", false},
                                                                                {"_Helper", false},
                                                                                {"x", false},
                                                                                {"", false},
                                                                                {"9Lives", false},
                                                                                // Title case is not upper case.
                                                                                {"ǅemal", false}}) {
    cases.push_back({"name " + name, "go", source, "function_declaration", 0, name, expected});
  }
  expect_cases(cases);
}

// Any form of pub counts, however narrow its reach: even pub(self), which grants no more than
// leaving it out, gives true. The bare crate keyword gives false because pub is not there.
TEST(TableExports, RustExportsEveryPubVisibility) {
  expect_cases({
      {"pub fn", "rust", "pub fn open() {}", "function_item", 0, "open", true},
      {"pub(crate) struct", "rust", "pub(crate) struct Pool {}", "struct_item", 0, "Pool", true},
      {"pub(self)", "rust", "pub(self) fn f() {}", "function_item", 0, "f", true},
      {"pub(super)", "rust", "pub(super) fn f() {}", "function_item", 0, "f", true},
      {"pub(in path)", "rust", "pub(in crate::net) fn f() {}", "function_item", 0, "f", true},
      {"no visibility", "rust", "fn helper() {}", "function_item", 0, "helper", false},
      {"crate visibility", "rust", "crate fn f() {}", "function_item", 0, "f", false},
  });
}

TEST(TableExports, SqlExportsEverythingAndUnnamedLanguagesNothing) {
  expect_cases({
      {"sql table", "sql", "CREATE TABLE users (id INT);\n", "create_table", 0, "users", true},
      {"json key", "json", "{\"a\": 1}\n", "pair", 0, "a", false},
      {"yaml key", "yaml", "a: 1\n", "block_mapping_pair", 0, "a", false},
      {"markdown section", "markdown", "# Title\n\ntext\n", "section", 0, "Title", false},
  });
  // The language string given to the constructor picks the rule, not the grammar that built the
  // tree. The same public class is exported when asked as "java" and is not when asked as
  // "kotlin".
  ParsedSource parsed("java", "public class A {}");
  Lineage lineage;
  TableExports kotlin("kotlin", lineage, parsed.source);
  EXPECT_FALSE(kotlin.is_exported(parsed.find(lineage, "class_declaration"), "A"));
}

// The exported flags of every method of the file in document order, asked of one
// object, in `order` (indexes into the methods).
std::vector<bool> ruby_flags(const std::string& source, std::vector<std::size_t> order = {}) {
  ParsedSource parsed("ruby", source);
  Lineage lineage;
  std::vector<TSNode> methods;
  // Depth-first walk with an explicit stack. It goes on into the children of methods too, so
  // nested definitions are also collected.
  std::vector<TSNode> stack{parsed.root()};
  while (!stack.empty()) {
    const TSNode node = stack.back();
    stack.pop_back();
    // Definitions such as "def self.s" have their own node type, singleton_method, and would be
    // missing from the flags without the second test.
    if (node_type(node) == "method" || node_type(node) == "singleton_method") methods.push_back(node);
    const auto& children = lineage.children(node);
    // Pushed last to first so that the first child is popped first. Children a, b, c go on as c,
    // b, a and come off as a, b, c, which keeps methods in document order; the expected lists
    // depend on that.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  // No order given means document order. A method left out of a given order would keep the default
  // false in flags.
  if (order.empty()) {
    for (std::size_t i = 0; i < methods.size(); ++i) order.push_back(i);
  }
  TableExports visibility("ruby", lineage, parsed.source);
  std::vector<bool> flags(methods.size());
  // Stored by method index rather than by turn, so results from different asking orders can be
  // compared directly. Every method gets the same name argument, so flags can differ only because
  // of the node.
  for (const std::size_t i : order) flags[i] = visibility.is_exported(methods[i], "");
  return flags;
}

TEST(TableExports, RubyMethodsFollowTheVisibilitySectionTheyStandIn) {
  const std::string source =
      "class A\n"
      "  def a; end\n"
      "  private\n"
      "  def b; end\n"
      "  public\n"
      "  def c; end\n"
      "  protected\n"
      "  def d; end\n"
      "  private :a\n"  // a section change at its line, whatever its arguments
      "  def e; end\n"
      "end\n";
  // The method a stands before any section and is exported; b falls under private, c under public,
  // d under protected. The line "private :a" opens a new private section, which hides e but leaves
  // the earlier a exported.
  EXPECT_EQ(ruby_flags(source), (std::vector<bool>{true, false, true, false, false}));
  // The sections are read once per class; the order of the questions changes nothing.
  EXPECT_EQ(ruby_flags(source, {4, 3, 2, 1, 0}), (std::vector<bool>{true, false, true, false, false}));
}

// A section keyword counts only when it is a sibling of the method. Inside a method body or an if
// it belongs to another parent, so the methods around it stay exported. A "def self.t" below
// private is flagged false here, although Ruby's own private does not affect singleton methods.
TEST(TableExports, RubySectionsAreTheDirectStatementsOfTheMethodsParent) {
  struct RubyCase {
    std::string label, source;
    // One flag per method in document order. Vector comparison includes the size, so a missed or
    // extra method fails the case as well.
    std::vector<bool> expected;
  };
  const std::vector<RubyCase> cases = {
      {"private on the method's own line", "class A\n  private; def x; end\n  def y; end\nend\n", {false, false}},
      {"private inside a method body", "class A\n  def x\n    private\n  end\n  def y; end\nend\n", {true, true}},
      {"two classes keep separate sections",
       "class A\n  private\n  def x; end\nend\nclass B\n  def y; end\nend\n",
       {false, true}},
      {"singleton methods follow the sections",
       "class A\n  def self.s; end\n  private\n  def self.t; end\nend\n",
       {true, false}},
      {"private inside a conditional is not seen",
       "class A\n  if true\n    private\n  end\n  def x; end\nend\n",
       {true}},
  };
  for (const auto& c : cases) EXPECT_EQ(ruby_flags(c.source), c.expected) << c.label;
}

// Visibility sections apply to methods only: class A stands below private in module M and is still
// exported.
TEST(TableExports, RubyDeclarationsOtherThanMethodsAreExported) {
  expect_cases({
      {"class after private", "ruby", "module M\n  private\n  class A; end\nend\n", "class", 0, "A", true},
      {"module", "ruby", "module M; end\n", "module", 0, "M", true},
  });
}

// Through the node-type walk of the engine, whose declaration tables choose the node each
// flag is asked of.
TEST(TableWalkExports, EachLanguageFlagsItsSymbolsByItsOwnRule) {
  // Only the listed symbols are checked; others the walk yields go unnoticed. A name joins the
  // path without its extension, the enclosing declarations and the symbol, so open in class A of
  // src/A.java is src.A.A.open.
  struct FileCase {
    std::string language, path, source;
    std::vector<std::pair<std::string, bool>> expected;  // fqn, is_export
  };
  const std::vector<FileCase> cases = {
      {"java",
       "src/A.java",
       "public class A {\n  public void open() {}\n  void helper() {}\n  private int count;\n}\n",
       {{"src.A.A", true}, {"src.A.A.open", true}, {"src.A.A.helper", false}, {"src.A.A.count", false}}},
      {"csharp",
       "Api.cs",
       "public class Api {\n  [HttpGet(\"x\")] void Get() {}\n  internal void Cache() {}\n"
       "  public int Count { get; set; }\n}\n",
       {{"Api.Api", true}, {"Api.Api.Get", true}, {"Api.Api.Cache", false}, {"Api.Api.Count", true}}},
      {"php",
       "a.php",
       "<?php\nclass A {\n  private function load() {}\n  function render() {}\n  protected $items;\n}\n"
       "function helper() {}\n",
       {{"a.A", true}, {"a.A.load", false}, {"a.A.render", true}, {"a.A.items", false}, {"a.helper", true}}},
      {"go",
       "m/m.go",
       "package m\n\nfunc NewServer() {}\nfunc newServer() {}\ntype Config struct{}\n",
       {{"m.m.NewServer", true}, {"m.m.newServer", false}, {"m.m.Config", true}}},
      {"rust",
       "src/lib.rs",
       "pub fn open() {}\nfn helper() {}\npub(crate) struct Pool {}\n",
       {{"src.lib.open", true}, {"src.lib.helper", false}, {"src.lib.Pool", true}}},
      {"ruby",
       "a.rb",
       "class A\n  def a; end\n  private\n  def b; end\n  public\n  def c; end\n  protected\n  def d; end\nend\n",
       {{"a.A", true}, {"a.A.a", true}, {"a.A.b", false}, {"a.A.c", true}, {"a.A.d", false}}},
      {"sql", "db/s.sql", "CREATE TABLE users (id INT);\n", {{"db.s.users", true}}},
  };
  for (const auto& c : cases) {
    const auto walked = test_support::walk_table_file(c.language, c.path, c.source);
    for (const auto& [fqn, expected] : c.expected) {
      // A missing symbol must stop here because the pointer is dereferenced next. ASSERT_NE ends
      // the whole test, so the languages after it are not checked in that run.
      const models::Symbol* symbol = walked.find(fqn);
      ASSERT_NE(symbol, nullptr) << c.language << " declares no " << fqn;
      EXPECT_EQ(symbol->is_export, expected) << c.language << " " << fqn;
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::parsing
