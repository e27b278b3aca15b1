/*
 * Checks how declarations are read out of syntax trees for Java, Go, C#, Rust, Ruby, PHP and SQL,
 * on three levels. The first asks table_declaration about one node of a small source and compares
 * the reply, reduced to plain text, with an expected one. The second runs whole files through
 * walk_table_file and compares the ordered list of symbols, or single texts and references. The
 * third walks sample files, randomly damaged copies of them and a directory named by an
 * environment variable; for the last two it checks just general properties, such as line ranges
 * and one-line signatures.
 */
#include "vantel_zorvane/parsing/table_declarations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "parsed_source.h"
#include "table_walk.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {
namespace {

using test_support::ParsedSource;
using test_support::SymbolRow;
using test_support::walk_table_file;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// ---------------------------------------------------------------------------------------
// What the tables answer for one node.

// The parts of an answer a case states; `header` is the source from where the symbol's
// text starts to its head end.
struct Answer {
  // Dotted name of what the symbol hangs under when the node itself tells it, such as
  // `Shop.Billing` or a Go receiver's type. It stays unset for a symbol that is merely nested in
  // another; the whole-file tests show that prefix being added by the walk.
  std::optional<std::string> owner;
  // False for a node that only names an owner, like a Rust impl; name, kind and header are then
  // expected empty.
  bool symbol = true;
  std::string name;
  std::string kind;
  // The cases expect true for classes, modules and methods with a body, and false for constants,
  // fields and signatures without a body.
  bool nests = false;
  // Raw text, not yet put on one line: a space before the body stays, as in `func (s *Server)
  // Start() error `, and so do line feeds between attributes. The signatures in the whole-file
  // tests have the first removed and the second turned into spaces.
  std::string header;
  std::optional<std::string> start_type;   // the type of `start`, when set
  std::optional<std::string> holder_type;  // the type of `holder`, when set

  // All eight members take part, so a start or holder that a case does not state must be unset in
  // the reply as well.
  bool operator==(const Answer&) const = default;
  friend void PrintTo(const Answer& answer, std::ostream* out) {
    *out << "{owner " << answer.owner.value_or("-") << ", " << (answer.symbol ? "symbol" : "no symbol") << ", "
         << answer.name << ", " << answer.kind << ", " << (answer.nests ? "nests" : "flat") << ", header \""
         << answer.header << "\", start " << answer.start_type.value_or("-") << ", holder "
         << answer.holder_type.value_or("-") << "}";
  }
};

struct NodeCase {
  std::string label;
  std::string language;
  std::string source;
  std::string node_type;  // the node asked about: the nth node of this type
  // Counts from 0 in document order over the whole source: in `a, b int` the field_identifier 1 is
  // `b`.
  std::size_t nth;
  std::optional<Answer> expected;
};

// Turns the reply for one node into an Answer. Nodes cannot be written down in a case, so start
// and holder are reduced to their type names, and the byte range of the header to its text.
std::optional<Answer> ask(const ParsedSource& parsed, Lineage& lineage, const NodeCase& c) {
  // The lineage that finds the node also gives its parent and goes on to the table, so it must
  // belong to the same parse as the node.
  const TSNode node = parsed.find(lineage, c.node_type, c.nth);
  const auto declared = table_declaration(node, lineage.parent(node), c.language, lineage, parsed.source);
  if (!declared) return std::nullopt;
  Answer answer{declared->owner, declared->symbol, declared->name, declared->kind, declared->nests, "",
                std::nullopt, std::nullopt};
  if (declared->symbol) {
    // The text may start before the asked node. For `package p\ntype ID string` the type_spec
    // begins at byte 15, but start is the type_declaration at byte 10; with head_end at 24 the
    // header is the 14 bytes `type ID string`.
    const uint32_t from = ts_node_start_byte(declared->start.value_or(node));
    // Both offsets are unsigned, so a head end at or before the start gives an empty header
    // instead of a length wrapped round to a huge number.
    answer.header = parsed.source.substr(from, declared->head_end > from ? declared->head_end - from : 0);
  }
  if (declared->start) answer.start_type = std::string(node_type(*declared->start));
  if (declared->holder) answer.holder_type = std::string(node_type(*declared->holder));
  return answer;
}

void expect_answers(const std::vector<NodeCase>& cases) {
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.label + ":\n" + c.source);
    // A fresh tree and lineage per row: nodes and parents of one source mean nothing in the next.
    ParsedSource parsed(c.language, c.source);
    Lineage lineage;
    EXPECT_EQ(ask(parsed, lineage, c), c.expected);
  }
}

// Base of the expected answers, without owner, start or holder. The next three functions take an
// Answer by value, set one member and return it, so they can be nested:
// `held_by(started_at(symbol(...), ...), ...)`.
Answer symbol(std::string name, std::string kind, std::string header, bool nests = false) {
  return Answer{std::nullopt, true, std::move(name), std::move(kind), nests, std::move(header)};
}
Answer with_owner(Answer answer, std::string owner) {
  answer.owner = std::move(owner);
  return answer;
}
Answer started_at(Answer answer, std::string type) {
  answer.start_type = std::move(type);
  return answer;
}
Answer held_by(Answer answer, std::string type) {
  answer.holder_type = std::move(type);
  return answer;
}
// The name and kind stay empty, so a reply that filled them in for an impl would fail the
// comparison.
Answer owner_only(std::string owner) { return Answer{std::move(owner), false}; }

// Many of these nodes have the type of a real declaration and are turned down for where they
// stand: a Java variable_declarator in a method body, a Go const_spec in a function, a C#
// parameter of a class instead of a record.
TEST(TableDeclaration, AnswersNoneForWhatDeclaresNothing) {
  // Other rows are turned down for what the node lacks or is: an embedded Go field has no field
  // name, `define($name, 1)` gives no constant name that can be read, and a Ruby symbol counts
  // just as an argument of an attribute call without a receiver. The Python row does declare a
  // function, but in a language outside the tables.
  expect_answers({
      {"a call", "java", "class A { void f() { g(); } }", "method_invocation", 0, std::nullopt},
      {"a local variable", "java", "class A { void f() { int x = 1; } }", "variable_declarator", 0, std::nullopt},
      {"a data language", "json", "{\"a\": 1}", "pair", 0, std::nullopt},
      {"a language the tables do not read", "python", "def f(): pass", "function_definition", 0, std::nullopt},
      {"a Go local constant", "go", "package p\nfunc f() { const k = 1 }", "const_spec", 0, std::nullopt},
      {"a Go local variable", "go", "package p\nfunc f() { var x int }", "var_spec", 0, std::nullopt},
      {"an embedded Go field", "go", "package p\ntype A struct { *B }", "field_declaration", 0, std::nullopt},
      {"a field of an anonymous Go struct", "go", "package p\nvar x struct{ a int }", "field_declaration", 0,
       std::nullopt},
      {"a Rust local constant", "rust", "fn f() { const K: u8 = 1; }", "const_item", 0, std::nullopt},
      {"a Rust variant's field", "rust", "enum E { A { x: u8 } }", "field_declaration", 0, std::nullopt},
      {"a Rust extern block", "rust", "extern \"C\" { fn abs(x: i32) -> i32; }", "foreign_mod_item", 0,
       std::nullopt},
      {"a Ruby singleton class", "ruby", "class A\n  class << self\n  end\nend", "singleton_class", 0,
       std::nullopt},
      {"a Ruby call that is no attribute", "ruby", "class A\n  include :x\nend", "simple_symbol", 0, std::nullopt},
      {"a Ruby attribute of another receiver", "ruby", "obj.attr_reader :x", "simple_symbol", 0, std::nullopt},
      {"a C# local variable", "csharp", "class A { void F() { int x = 1; } }", "variable_declarator", 0,
       std::nullopt},
      {"a C# class's primary constructor parameter", "csharp", "class A(int x) { }", "parameter", 0, std::nullopt},
      {"a PHP define of a computed name", "php", "<?php\ndefine($name, 1);", "function_call_expression", 0,
       std::nullopt},
      {"a PHP call of another function", "php", "<?php\nprint_r('X');", "function_call_expression", 0,
       std::nullopt},
      {"an SQL column added by ALTER TABLE", "sql", "ALTER TABLE t ADD COLUMN c int;", "column_definition", 0,
       std::nullopt},
      {"an SQL index without a name", "sql", "CREATE INDEX ON t (c);", "create_index", 0, std::nullopt},
      {"an SQL error stretch that is no procedure", "sql", "CREATE PACKAGE p IS x;", "ERROR", 0, std::nullopt},
  });
}

// A body without a type name has no name its members could hang under, so the reply must be empty;
// giving them to the nearest named class would make `run` look like a method of `A`.
TEST(TableDeclaration, MembersOfAnonymousBodiesBelongToNoNamedType) {
  // In the second row the declarator asked about is number 1, `n`, because number 0 is `o`, the
  // field around the anonymous class. The last row asks about such an outer field: its start and
  // holder are the field_declaration, where type and modifiers stand, and its header stops before
  // the class body.
  expect_answers({
      {"a Java anonymous class's method", "java",
       "class A { Runnable r = new Runnable() { public void run() {} }; }", "method_declaration", 0, std::nullopt},
      {"a Java anonymous class's field", "java", "class A { Object o = new Object() { int n; }; }",
       "variable_declarator", 1, std::nullopt},
      {"a Java enum constant's method", "java", "enum E { A { void f() {} } }", "method_declaration", 0,
       std::nullopt},
      {"a PHP anonymous class's method", "php", "<?php\n$x = new class { public function f() {} };",
       "method_declaration", 0, std::nullopt},
      {"a PHP anonymous class's property", "php", "<?php\n$x = new class { public $p; };", "property_element", 0,
       std::nullopt},
      // The field holding the anonymous class is itself declared, its header before the body.
      {"the Java field holding it", "java", "class A { Runnable r = new Runnable() { public void run() {} }; }",
       "variable_declarator", 0,
       held_by(started_at(symbol("r", "variable", "Runnable r = new Runnable() "), "field_declaration"),
               "field_declaration")},
  });
}

// The owner is taken from the receiver alone: none of these sources declares `Server` or `List`.
// The pointer star and the type parameters are dropped, so `*List[T]` gives `List`, and a receiver
// without a variable name works the same.
TEST(TableDeclaration, GoMethodsHangUnderTheirReceiverType) {
  expect_answers({
      {"a pointer receiver", "go", "package p\nfunc (s *Server) Start() error { return nil }", "method_declaration",
       0, with_owner(symbol("Start", "method", "func (s *Server) Start() error ", true), "Server")},
      {"a value receiver", "go", "package p\nfunc (s Server) Name() string { return \"\" }", "method_declaration", 0,
       with_owner(symbol("Name", "method", "func (s Server) Name() string ", true), "Server")},
      {"an unnamed receiver", "go", "package p\nfunc (Server) Close() {}", "method_declaration", 0,
       with_owner(symbol("Close", "method", "func (Server) Close() ", true), "Server")},
      {"a generic receiver", "go", "package p\nfunc (l *List[T]) Len() int { return 0 }", "method_declaration", 0,
       with_owner(symbol("Len", "method", "func (l *List[T]) Len() int ", true), "List")},
  });
}

// Either the entry answers or its names do, not both: `a, b int` as a field_declaration gives
// nothing and each of its field_identifiers gives a symbol, while `c string` answers as a whole.
// If both answered, `c` would be declared twice.
TEST(TableDeclaration, GoEntriesWithSeveralNamesDeclareEachName) {
  const std::string fields = "package p\ntype T struct {\n\ta, b int\n\tc string\n}";
  // The start shows where the text begins. An entry that stands alone after its keyword reads from
  // the keyword, `type ID string`, and needs a start above the asked node; one in parentheses
  // shares its keyword with others and reads from itself, `A = 1`. Names of one entry have the
  // same header, that of the full entry.
  expect_answers({
      {"the entry with several names", "go", fields, "field_declaration", 0, std::nullopt},
      {"its first name", "go", fields, "field_identifier", 0,
       started_at(symbol("a", "variable", "a, b int"), "field_declaration")},
      {"its second name", "go", fields, "field_identifier", 1,
       started_at(symbol("b", "variable", "a, b int"), "field_declaration")},
      {"an entry with one name", "go", fields, "field_declaration", 1, symbol("c", "variable", "c string")},
      {"one name of a single var", "go", "package p\nvar x, y = 1, 2", "identifier", 0,
       started_at(symbol("x", "variable", "var x, y = 1, 2"), "var_declaration")},
      {"a grouped constant reads from its entry", "go", "package p\nconst (\n\tA = 1\n)", "const_spec", 0,
       symbol("A", "constant", "A = 1")},
      {"a single type reads from its keyword", "go", "package p\ntype ID string", "type_spec", 0,
       started_at(symbol("ID", "type", "type ID string"), "type_declaration")},
      {"a grouped type reads from its entry", "go", "package p\ntype (\n\tS struct{ x int }\n)", "type_spec", 0,
       symbol("S", "class", "S struct", true)},
      {"a local type", "go", "package p\nfunc f() { type t struct{} }", "type_spec", 0,
       started_at(symbol("t", "class", "type t struct", true), "type_declaration")},
  });
}

// An impl is no symbol: it only passes on the name its items hang under. A path is cut to its last
// part, and references, `dyn` and type arguments are dropped, so `crate::geo::Point<f64>` gives
// `Point`. A type with no name, such as `[u8; 4]`, stands by its own text.
TEST(TableDeclaration, RustImplsNameTheTypeTheirItemsHangUnder) {
  // The function `new` has no owner in its own reply; that comes from the impl around it. The
  // holder names the node whose visibility counts, since a trait's items and an enum's variants
  // carry no `pub`. Attributes right above an item belong to its text, but a doc comment does not,
  // and a comment between attribute and item cuts the attribute off.
  expect_answers({
      {"an inherent impl", "rust", "impl Cart { }", "impl_item", 0, owner_only("Cart")},
      {"a generic impl", "rust", "impl<T> Stack<T> { }", "impl_item", 0, owner_only("Stack")},
      {"a trait impl for a reference", "rust", "impl Draw for &Unit { }", "impl_item", 0, owner_only("Unit")},
      {"a trait impl for a path", "rust", "impl fmt::Display for crate::geo::Point<f64> { }", "impl_item", 0,
       owner_only("Point")},
      {"a primitive type", "rust", "impl Priced for u32 { }", "impl_item", 0, owner_only("u32")},
      {"a dyn trait", "rust", "impl dyn Shape { }", "impl_item", 0, owner_only("Shape")},
      {"a type without a name", "rust", "impl Priced for [u8; 4] { }", "impl_item", 0, owner_only("[u8; 4]")},
      {"an impl's function is a method", "rust", "impl Cart { pub fn new() -> Self { Cart } }", "function_item", 0,
       symbol("new", "method", "pub fn new() -> Self ", true)},
      {"a trait's items are as visible as the trait", "rust", "pub trait T { fn f(&self); const N: u8; }",
       "function_signature_item", 0, held_by(symbol("f", "method", "fn f(&self);"), "trait_item")},
      {"a variant is as visible as its enum", "rust", "pub enum E { A(u8) }", "enum_variant", 0,
       held_by(symbol("A", "constant", "A(u8)"), "enum_item")},
      {"attributes start the item's text", "rust", "/// Doc.\n#[derive(Debug)]\n#[repr(C)]\npub struct P { x: u8 }",
       "struct_item", 0,
       started_at(symbol("P", "class", "#[derive(Debug)]\n#[repr(C)]\npub struct P ", true), "attribute_item")},
      {"a comment ends the run of attributes", "rust", "#[derive(Debug)]\n// note\nstruct P;", "struct_item", 0,
       symbol("P", "class", "struct P;", true)},
      {"a function in an extern block", "rust", "extern \"C\" { fn abs(x: i32) -> i32; }",
       "function_signature_item", 0, symbol("abs", "function", "fn abs(x: i32) -> i32;")},
      {"a mutable static is a variable", "rust", "static mut N: u32 = 0;", "static_item", 0,
       symbol("N", "variable", "static mut N: u32 = 0;")},
  });
}

// The last part of a scoped name is the symbol and the rest its owner, joined with dots:
// `Shop::Billing::Invoice` gives `Invoice` under `Shop.Billing`. A leading `::` adds no owner.
TEST(TableDeclaration, RubyScopedNamesOwnTheirScope) {
  // A def has no brace to mark its body, so the header ends after the parameters or, without any,
  // after the name: `def ok?; true; end` gives `def ok?`. The node type `method` is a function at
  // the top level and a method inside a class. `Struct.new` and `Data.define` turn an assigned
  // constant into a class, and simple_symbol 1 is `:age`, whose text is the entire attr_writer
  // call.
  expect_answers({
      {"a scoped class", "ruby", "class Shop::Billing::Invoice < Base\nend", "class", 0,
       with_owner(symbol("Invoice", "class", "class Shop::Billing::Invoice < Base", true), "Shop.Billing")},
      {"a class from the top", "ruby", "class ::Top\nend", "class", 0, symbol("Top", "class", "class ::Top", true)},
      {"a scoped module", "ruby", "module Shop::Billing\nend", "module", 0,
       with_owner(symbol("Billing", "module", "module Shop::Billing", true), "Shop")},
      {"a top-level def is a function", "ruby", "def main(argv)\nend", "method", 0,
       symbol("main", "function", "def main(argv)", true)},
      {"a one-line def stops at its name", "ruby", "class A\n  def ok?; true; end\nend", "method", 0,
       symbol("ok?", "method", "def ok?", true)},
      {"an endless def stops at its parameters", "ruby", "class A\n  def self.find(id) = new(id)\nend",
       "singleton_method", 0, symbol("find", "method", "def self.find(id)", true)},
      {"a setter", "ruby", "class A\n  def name=(value)\n  end\nend", "method", 0,
       symbol("name=", "method", "def name=(value)", true)},
      {"a Struct constant is a class", "ruby", "Point = Struct.new(:x, :y) do\nend", "assignment", 0,
       symbol("Point", "class", "Point = Struct.new(:x, :y) ", true)},
      {"a Data constant is a class", "ruby", "Point = Data.define(:x)", "assignment", 0,
       symbol("Point", "class", "Point = Data.define(:x)", true)},
      {"an attribute", "ruby", "class A\n  attr_writer :name, :age\nend", "simple_symbol", 1,
       started_at(symbol("age", "variable", "attr_writer :name, :age"), "call")},
      {"a local variable is no constant", "ruby", "x = 1", "assignment", 0, std::nullopt},
  });
}

// The grammar gives these statements as ERROR nodes, so name, schema and header are read from the
// text. The keyword may be PROCEDURE or PROC, in upper or lower case, and quoting brackets are
// removed from names.
TEST(TableDeclaration, SqlProceduresAreReadFromTheTextTheGrammarCannotParse) {
  // The header ends with the parameter list in parentheses; the T-SQL row writes `@id int` without
  // them, so there it ends at the name. In the last row ERROR 1 begins with the end of the first
  // procedure, and the start moves forward to the keyword_create node, or the header would open
  // with text of another statement.
  expect_answers({
      {"PostgreSQL", "sql", "CREATE OR REPLACE PROCEDURE archive(cutoff DATE)\nLANGUAGE plpgsql\nAS $$ BEGIN END $$;",
       "ERROR", 0, symbol("archive", "function", "CREATE OR REPLACE PROCEDURE archive(cutoff DATE)")},
      {"T-SQL with a schema and brackets", "sql", "CREATE PROC [dbo].[GetUsers] @id int AS SELECT 1;", "ERROR", 0,
       with_owner(symbol("GetUsers", "function", "CREATE PROC [dbo].[GetUsers]"), "dbo")},
      {"lower case", "sql", "create procedure reset_all() begin end;", "ERROR", 0,
       symbol("reset_all", "function", "create procedure reset_all()")},
      // The stretch of the second procedure begins with the end of the first one's body.
      {"after another procedure", "sql",
       "CREATE PROCEDURE a() LANGUAGE plpgsql AS $$ BEGIN END; $$;\n"
       "CREATE PROCEDURE app.b(x int) LANGUAGE plpgsql AS $$ BEGIN END; $$;\n",
       "ERROR", 1,
       started_at(with_owner(symbol("b", "function", "CREATE PROCEDURE app.b(x int)"), "app"), "keyword_create")},
  });
}

// The owner of an index or trigger is its table, schema included: `shop.users`. The owner of a
// table is its schema, and quotes around names are dropped, so the table `User` hangs under `app`.
TEST(TableDeclaration, SqlObjectsOnATableHangUnderIt) {
  // Index and trigger headers run to the end of the statement without the semicolon, while a
  // table's stops before its column list or before `AS`.
  expect_answers({
      {"an index", "sql", "CREATE UNIQUE INDEX idx_email ON shop.users (email);", "create_index", 0,
       with_owner(symbol("idx_email", "variable", "CREATE UNIQUE INDEX idx_email ON shop.users (email)"),
                  "shop.users")},
      {"a trigger", "sql", "CREATE TRIGGER audit AFTER UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION f();",
       "create_trigger", 0,
       with_owner(symbol("audit", "function",
                         "CREATE TRIGGER audit AFTER UPDATE ON orders FOR EACH ROW EXECUTE FUNCTION f()"),
                  "orders")},
      {"a quoted table in a schema", "sql", "CREATE TABLE \"app\".\"User\" (id int);", "create_table", 0,
       with_owner(symbol("User", "class", "CREATE TABLE \"app\".\"User\" ", true), "app")},
      {"a table made by a query", "sql", "CREATE TABLE copy AS SELECT * FROM t;", "create_table", 0,
       symbol("copy", "class", "CREATE TABLE copy ", true)},
  });
}

// Only the absence of exceptions is checked here, not what is declared: broken code puts nodes in
// places where a valid file has none, and parts such as names can be absent.
TEST(TableDeclaration, DeclarationsInBrokenCodeNeverThrow) {
  // Each source is cut off or garbled; every node of its tree is asked.
  const std::vector<std::pair<std::string, std::string>> sources = {
      {"java", "public class A extends { void f( { int x = ; } @ enum E { A, B"},
      {"go", "package\nfunc (s *) M( {\ntype T struct { a, , b int\nconst ( A = \nvar"},
      {"csharp", "namespace { class : { public int this[ { get; } ~() {} operator ( } record R(int"},
      {"rust", "#[derive(\nimpl for { fn (&self) } pub struct ; enum E { A( } mod"},
      {"ruby", "class ::\n  def\n  attr_reader :\nmodule A::\nX ="},
      {"php", "<?php\nnamespace ;\nclass { public function ( } const = ; define(); enum : { case"},
      {"sql", "CREATE TABLE (;\nCREATE PROCEDURE\nCREATE PROC \"unterminated\nCREATE INDEX ON;"},
  };
  for (const auto& [language, source] : sources) {
    SCOPED_TRACE(language);
    ParsedSource parsed(language, source);
    Lineage lineage;
    std::vector<TSNode> stack{parsed.root()};
    std::size_t asked = 0;
    while (!stack.empty()) {
      const TSNode node = stack.back();
      stack.pop_back();
      // The root is asked too, with whatever the lineage gives as its parent. EXPECT lets the loop
      // go on after an exception, so one run shows each failing node.
      EXPECT_NO_THROW(table_declaration(node, lineage.parent(node), language, lineage, parsed.source));
      ++asked;
      for (const TSNode child : lineage.children(node)) stack.push_back(child);
    }
    // Without this a source that parsed to a bare root would pass with almost nothing asked.
    EXPECT_GT(asked, 5u);
  }
}

// ---------------------------------------------------------------------------------------
// Whole files through the one-pass walk.

struct FileCase {
  std::string language;
  // Without its ending and with dots for slashes, the path starts each FQN: `src/cart.rs` gives
  // `src.cart`.
  std::string path;
  std::string source;
  // In document order, each with FQN, kind, first and last line, a visibility flag and the
  // signature on one line.
  std::vector<SymbolRow> rows;
};

void expect_file(const FileCase& c) {
  const auto walked = walk_table_file(c.language, c.path, c.source);
  // The match is exact in order and number, so a symbol too many fails as surely as a missing one;
  // this is how the whole-file tests show that locals and anonymous members give no row.
  EXPECT_THAT(walked.rows(), ElementsAreArray(c.rows));
  EXPECT_THAT(walked.errors, IsEmpty());
}

// The flag is true where `public` applies: private, protected and unmarked members get false, and
// so does the package. The package is a module row beside the types, not above them: `Order`
// follows the path directly.
TEST(TableWalk, JavaFileDeclaresItsTypesMembersAndPackage) {
  expect_file({"java", "src/main/java/shop/Order.java", R"(package com.example.shop;

import java.util.List;

/** An order placed by a customer. */
@Entity
@Table(name = "orders")
public class Order implements Comparable<Order> {
    public static final int MAX_ITEMS = 50;
    private final String id;
    protected List<Item> items, extras;

    public Order(String id) {
        this.id = id;
    }

    /** The order's identifier. */
    public String getId() {
        return id;
    }

    @Override
    public int compareTo(Order other) {
        return id.compareTo(other.id);
    }

    public enum Status {
        OPEN, PAID("paid");

        Status() {}
        Status(String label) {}
    }

    record Line(String sku, int quantity) {}

    abstract static class Pricing {
        abstract double total(Order order);
    }

    private void validate() {
        class Check {}
        Runnable check = new Runnable() {
            public void run() {}
        };
    }
}

interface Repository<T> {
    int PAGE_SIZE = 20;
    T find(String id);
    default List<T> all() { return List.of(); }
}

@interface Audited {
    String value() default "";
}
)",
               {
                   {"src.main.java.shop.Order.com.example.shop", "module", 1, 1, false, "package com.example.shop"},
                   // The annotations are the class's own modifiers: its text and header start there.
                   {"src.main.java.shop.Order.Order", "class", 6, 46, true,
                    "@Entity @Table(name = \"orders\") public class Order implements Comparable<Order>"},
                   {"src.main.java.shop.Order.Order.MAX_ITEMS", "constant", 9, 9, true,
                    "public static final int MAX_ITEMS = 50"},
                   {"src.main.java.shop.Order.Order.id", "variable", 10, 10, false, "private final String id"},
                   {"src.main.java.shop.Order.Order.items", "variable", 11, 11, false, "protected List<Item> items"},
                   // A later declarator leaves the earlier ones out of its header.
                   {"src.main.java.shop.Order.Order.extras", "variable", 11, 11, false,
                    "protected List<Item> extras"},
                   {"src.main.java.shop.Order.Order.Order", "method", 13, 15, true, "public Order(String id)"},
                   {"src.main.java.shop.Order.Order.getId", "method", 18, 20, true, "public String getId()"},
                   {"src.main.java.shop.Order.Order.compareTo", "method", 22, 25, true,
                    "@Override public int compareTo(Order other)"},
                   {"src.main.java.shop.Order.Order.Status", "enum", 27, 32, true, "public enum Status"},
                   // Enum constants are as visible as their enum.
                   {"src.main.java.shop.Order.Order.Status.OPEN", "constant", 28, 28, true, "OPEN"},
                   {"src.main.java.shop.Order.Order.Status.PAID", "constant", 28, 28, true, "PAID(\"paid\")"},
                   {"src.main.java.shop.Order.Order.Status.Status", "method", 30, 30, false, "Status()"},
                   {"src.main.java.shop.Order.Order.Status.Status#2", "method", 31, 31, false,
                    "Status(String label)"},
                   {"src.main.java.shop.Order.Order.Line", "class", 34, 34, false,
                    "record Line(String sku, int quantity)"},
                   {"src.main.java.shop.Order.Order.Line.sku", "variable", 34, 34, false, "String sku"},
                   {"src.main.java.shop.Order.Order.Line.quantity", "variable", 34, 34, false, "int quantity"},
                   {"src.main.java.shop.Order.Order.Pricing", "class", 36, 38, false, "abstract static class Pricing"},
                   {"src.main.java.shop.Order.Order.Pricing.total", "method", 37, 37, false,
                    "abstract double total(Order order)"},
                   {"src.main.java.shop.Order.Order.validate", "method", 40, 45, false, "private void validate()"},
                   // A local class hangs under its method; the anonymous class's method is nobody's.
                   {"src.main.java.shop.Order.Order.validate.Check", "class", 41, 41, false, "class Check"},
                   {"src.main.java.shop.Order.Repository", "interface", 48, 52, false, "interface Repository<T>"},
                   {"src.main.java.shop.Order.Repository.PAGE_SIZE", "constant", 49, 49, false,
                    "int PAGE_SIZE = 20"},
                   {"src.main.java.shop.Order.Repository.find", "method", 50, 50, false, "T find(String id)"},
                   {"src.main.java.shop.Order.Repository.all", "method", 51, 51, false, "default List<T> all()"},
                   {"src.main.java.shop.Order.Audited", "interface", 54, 56, false, "@interface Audited"},
                   {"src.main.java.shop.Order.Audited.value", "method", 55, 55, false,
                    "String value() default \"\""},
               }});
}

// The path gives the prefix `internal.server.server`; the package name adds one more part in its
// own row alone. `Start` and `addr` hang under `Server` although this source declares no such
// type. The flag follows Go's rule that a capital first letter exports a name.
TEST(TableWalk, GoFileHangsMethodsUnderTheirReceivers) {
  expect_file({"go", "internal/server/server.go", R"(// Package server serves the shop's HTTP API.
package server

import (
	"context"
	"net/http"
)

// Version is the API version.
const Version = "v2"

const (
	// DefaultPort is used when none is configured.
	DefaultPort = 8080
	maxBody     = 1 << 20
)

var ErrClosed, errBusy = errors.New("closed"), errors.New("busy")

// Config holds the server settings.
type Config struct {
	Addr                      string
	readTimeout, writeTimeout time.Duration
	*Logger
}

// Handler serves one route.
type Handler interface {
	Serve(ctx context.Context, r *http.Request) error
}

type (
	Middleware func(Handler) Handler
	RouteID    = string
)

// New makes a server.
func New(cfg Config) *Server {
	return &Server{cfg: cfg}
}

// Start listens until the context ends.
func (s *Server) Start(ctx context.Context) error {
	const retries = 3
	return nil
}

func (s Server) addr() string { return s.cfg.Addr }

func Map[T any](items []T, f func(T) T) []T { return items }
)",
               {
                   {"internal.server.server.server", "module", 2, 2, false, "package server"},
                   {"internal.server.server.Version", "constant", 10, 10, true, "const Version = \"v2\""},
                   {"internal.server.server.DefaultPort", "constant", 14, 14, true, "DefaultPort = 8080"},
                   {"internal.server.server.maxBody", "constant", 15, 15, false, "maxBody = 1 << 20"},
                   {"internal.server.server.ErrClosed", "variable", 18, 18, true,
                    "var ErrClosed, errBusy = errors.New(\"closed\"), errors.New(\"busy\")"},
                   {"internal.server.server.errBusy", "variable", 18, 18, false,
                    "var ErrClosed, errBusy = errors.New(\"closed\"), errors.New(\"busy\")"},
                   {"internal.server.server.Config", "class", 21, 25, true, "type Config struct"},
                   {"internal.server.server.Config.Addr", "variable", 22, 22, true, "Addr string"},
                   {"internal.server.server.Config.readTimeout", "variable", 23, 23, false,
                    "readTimeout, writeTimeout time.Duration"},
                   {"internal.server.server.Config.writeTimeout", "variable", 23, 23, false,
                    "readTimeout, writeTimeout time.Duration"},
                   {"internal.server.server.Handler", "interface", 28, 30, true, "type Handler interface"},
                   {"internal.server.server.Handler.Serve", "method", 29, 29, true,
                    "Serve(ctx context.Context, r *http.Request) error"},
                   {"internal.server.server.Middleware", "type", 33, 33, true, "Middleware func(Handler) Handler"},
                   {"internal.server.server.RouteID", "type", 34, 34, true, "RouteID = string"},
                   {"internal.server.server.New", "function", 38, 40, true, "func New(cfg Config) *Server"},
                   {"internal.server.server.Server.Start", "method", 43, 46, true,
                    "func (s *Server) Start(ctx context.Context) error"},
                   {"internal.server.server.Server.addr", "method", 48, 48, false, "func (s Server) addr() string"},
                   {"internal.server.server.Map", "function", 50, 50, true,
                    "func Map[T any](items []T, f func(T) T) []T"},
               }});
}

TEST(TableWalk, CSharpBlockNamespacesHoldTheirTypes) {
  // The flag is true with `public`, and also for the members of the public enum and the parameters
  // of the public record; interface members without a modifier get false. A property's header ends
  // before its accessors, so `Name` also loses its initial value. The local function `Clamp` hangs
  // under `Get` as a function, and operator and finalizer keep their spelling in the FQN:
  // `operator +`, `~OrdersController`.
  expect_file({"csharp", "src/Api/OrdersController.cs", R"(using System;
using Microsoft.AspNetCore.Mvc;

namespace Shop.Api
{
    /// <summary>Serves orders.</summary>
    [ApiController]
    [Route("api/orders")]
    public class OrdersController : ControllerBase
    {
        public const int PageSize = 25;
        private readonly IOrderStore _store, _backup;

        public OrdersController(IOrderStore store) { _store = store; }

        public string Name { get; set; } = "orders";

        public event EventHandler Changed;

        [HttpGet("{id}")]
        public async Task<IActionResult> Get(int id)
        {
            int Clamp(int value) => Math.Max(value, 0);
            return Ok(await _store.Find(Clamp(id)));
        }

        internal void Reset() { }

        public static Money operator +(OrdersController a, Money b) => b;

        ~OrdersController() { }
    }

    public interface IOrderStore
    {
        Task<Order> Find(int id);
        int Count { get; }
    }

    public record Order(int Id, decimal Total);

    public struct Money { public decimal Amount; }

    public enum Status { Open, Paid = 2 }

    public delegate void OrderPlaced(Order order);
}

namespace Shop.Jobs;

public class Nightly { }
)",
               {
                   {"src.Api.OrdersController.Shop.Api", "module", 4, 47, false, "namespace Shop.Api"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController", "class", 7, 32, true,
                    "[ApiController] [Route(\"api/orders\")] public class OrdersController : ControllerBase"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.PageSize", "constant", 11, 11, true,
                    "public const int PageSize = 25"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController._store", "variable", 12, 12, false,
                    "private readonly IOrderStore _store"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController._backup", "variable", 12, 12, false,
                    "private readonly IOrderStore _backup"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.OrdersController", "method", 14, 14, true,
                    "public OrdersController(IOrderStore store)"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.Name", "variable", 16, 16, true,
                    "public string Name"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.Changed", "variable", 18, 18, true,
                    "public event EventHandler Changed"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.Get", "method", 20, 25, true,
                    "[HttpGet(\"{id}\")] public async Task<IActionResult> Get(int id)"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.Get.Clamp", "function", 23, 23, false,
                    "int Clamp(int value)"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.Reset", "method", 27, 27, false,
                    "internal void Reset()"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.operator +", "method", 29, 29, true,
                    "public static Money operator +(OrdersController a, Money b)"},
                   {"src.Api.OrdersController.Shop.Api.OrdersController.~OrdersController", "method", 31, 31, false,
                    "~OrdersController()"},
                   {"src.Api.OrdersController.Shop.Api.IOrderStore", "interface", 34, 38, true,
                    "public interface IOrderStore"},
                   {"src.Api.OrdersController.Shop.Api.IOrderStore.Find", "method", 36, 36, false,
                    "Task<Order> Find(int id)"},
                   {"src.Api.OrdersController.Shop.Api.IOrderStore.Count", "variable", 37, 37, false, "int Count"},
                   {"src.Api.OrdersController.Shop.Api.Order", "class", 40, 40, true,
                    "public record Order(int Id, decimal Total)"},
                   // A positional record's parameters are its public properties.
                   {"src.Api.OrdersController.Shop.Api.Order.Id", "variable", 40, 40, true, "int Id"},
                   {"src.Api.OrdersController.Shop.Api.Order.Total", "variable", 40, 40, true, "decimal Total"},
                   {"src.Api.OrdersController.Shop.Api.Money", "class", 42, 42, true, "public struct Money"},
                   {"src.Api.OrdersController.Shop.Api.Money.Amount", "variable", 42, 42, true,
                    "public decimal Amount"},
                   {"src.Api.OrdersController.Shop.Api.Status", "enum", 44, 44, true, "public enum Status"},
                   {"src.Api.OrdersController.Shop.Api.Status.Open", "constant", 44, 44, true, "Open"},
                   {"src.Api.OrdersController.Shop.Api.Status.Paid", "constant", 44, 44, true, "Paid = 2"},
                   {"src.Api.OrdersController.Shop.Api.OrderPlaced", "type", 46, 46, true,
                    "public delegate void OrderPlaced(Order order)"},
                   // A file-scoped namespace is a statement: what follows it is not written inside it.
                   {"src.Api.OrdersController.Shop.Jobs", "module", 49, 49, false, "namespace Shop.Jobs"},
                   {"src.Api.OrdersController.Nightly", "class", 51, 51, true, "public class Nightly"},
               }});
}

// The impl blocks give no rows, but `new`, `add` and `fmt` hang under `Cart`, the last one
// although its impl names the type by a path. The function written inside `new` hangs under that
// method as a plain function.
TEST(TableWalk, RustImplMethodsHangUnderTheirType) {
  expect_file({"rust", "src/cart.rs", R"(//! Shopping carts.
use std::collections::HashMap;
use std::fmt;

/// The most items a cart holds.
pub const MAX_ITEMS: usize = 100;
static mut OPEN_CARTS: u32 = 0;

/// A shopping cart.
#[derive(Debug, Clone)]
#[serde(rename_all = "camelCase")]
pub struct Cart {
    pub id: u64,
    items: HashMap<String, u32>,
}

pub struct Sku(pub String);

pub enum Event {
    Added { sku: String, quantity: u32 },
    Removed(String),
    Cleared,
}

pub type Quantity = u32;

pub trait Priced {
    const CURRENCY: &'static str;
    fn price(&self) -> u64;
    fn with_tax(&self) -> u64 { self.price() * 6 / 5 }
}

impl Cart {
    pub fn new(id: u64) -> Self {
        fn empty() -> HashMap<String, u32> { HashMap::new() }
        Cart { id, items: empty() }
    }

    pub(crate) fn add(&mut self, sku: &str) {}
}

impl fmt::Display for crate::cart::Cart {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result { write!(f, "{}", self.id) }
}

pub mod checkout {
    pub fn pay(cart: &super::Cart) -> bool { true }
}

macro_rules! sku {
    ($s:expr) => { Sku($s.to_string()) };
}
)",
               {
                   {"src.cart.MAX_ITEMS", "constant", 6, 6, true, "pub const MAX_ITEMS: usize = 100"},
                   {"src.cart.OPEN_CARTS", "variable", 7, 7, false, "static mut OPEN_CARTS: u32 = 0"},
                   // The attributes above the struct start its text.
                   {"src.cart.Cart", "class", 10, 15, true,
                    "#[derive(Debug, Clone)] #[serde(rename_all = \"camelCase\")] pub struct Cart"},
                   {"src.cart.Cart.id", "variable", 13, 13, true, "pub id: u64"},
                   {"src.cart.Cart.items", "variable", 14, 14, false, "items: HashMap<String, u32>"},
                   {"src.cart.Sku", "class", 17, 17, true, "pub struct Sku(pub String)"},
                   {"src.cart.Event", "enum", 19, 23, true, "pub enum Event"},
                   {"src.cart.Event.Added", "constant", 20, 20, true, "Added"},
                   {"src.cart.Event.Removed", "constant", 21, 21, true, "Removed(String)"},
                   {"src.cart.Event.Cleared", "constant", 22, 22, true, "Cleared"},
                   {"src.cart.Quantity", "type", 25, 25, true, "pub type Quantity = u32"},
                   {"src.cart.Priced", "interface", 27, 31, true, "pub trait Priced"},
                   {"src.cart.Priced.CURRENCY", "constant", 28, 28, true, "const CURRENCY: &'static str"},
                   {"src.cart.Priced.price", "method", 29, 29, true, "fn price(&self) -> u64"},
                   {"src.cart.Priced.with_tax", "method", 30, 30, true, "fn with_tax(&self) -> u64"},
                   {"src.cart.Cart.new", "method", 34, 37, true, "pub fn new(id: u64) -> Self"},
                   {"src.cart.Cart.new.empty", "function", 35, 35, false, "fn empty() -> HashMap<String, u32>"},
                   {"src.cart.Cart.add", "method", 39, 39, true, "pub(crate) fn add(&mut self, sku: &str)"},
                   {"src.cart.Cart.fmt", "method", 43, 43, false,
                    "fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result"},
                   {"src.cart.checkout", "module", 46, 48, true, "pub mod checkout"},
                   {"src.cart.checkout.pay", "function", 47, 47, true, "pub fn pay(cart: &super::Cart) -> bool"},
                   {"src.cart.sku", "function", 50, 52, false, "macro_rules! sku"},
               }});
}

// A bare `private` changes the flag of the def after it in the class body: `recalculate` is false,
// while the methods above it are true.
TEST(TableWalk, RubyFileDeclaresModulesClassesMethodsAndConstants) {
  expect_file({"ruby", "app/models/order.rb", R"(# frozen_string_literal: true

require "json"

VERSION = "2.1.0"

# Billing for the shop.
module Shop
  class Order < ApplicationRecord
    include Comparable

    STATUSES = %w[open paid shipped].freeze

    attr_reader :id, :total
    attr_accessor :note

    def initialize(id, total = 0)
      @id = id
      @total = total
    end

    def self.find(id) = new(id)

    class << self
      def build(**attrs); new(attrs[:id]); end
    end

    def paid?; status == "paid"; end

    def <=>(other)
      total <=> other.total
    end

    private

    def recalculate
      @total = 0
    end
  end

  Line = Struct.new(:sku, :quantity) do
    def subtotal; quantity * 2; end
  end
end

class Shop::Invoice; end

def main
  puts Shop::Order.new(1).to_json
end
)",
               {
                   {"app.models.order.VERSION", "constant", 5, 5, true, "VERSION = \"2.1.0\""},
                   {"app.models.order.Shop", "module", 8, 44, true, "module Shop"},
                   {"app.models.order.Shop.Order", "class", 9, 39, true, "class Order < ApplicationRecord"},
                   {"app.models.order.Shop.Order.STATUSES", "constant", 12, 12, true,
                    "STATUSES = %w[open paid shipped].freeze"},
                   {"app.models.order.Shop.Order.id", "variable", 14, 14, true, "attr_reader :id, :total"},
                   {"app.models.order.Shop.Order.total", "variable", 14, 14, true, "attr_reader :id, :total"},
                   {"app.models.order.Shop.Order.note", "variable", 15, 15, true, "attr_accessor :note"},
                   {"app.models.order.Shop.Order.initialize", "method", 17, 20, true,
                    "def initialize(id, total = 0)"},
                   {"app.models.order.Shop.Order.find", "method", 22, 22, true, "def self.find(id)"},
                   // `class << self` holds class methods of the class around it.
                   {"app.models.order.Shop.Order.build", "method", 25, 25, true, "def build(**attrs)"},
                   {"app.models.order.Shop.Order.paid?", "method", 28, 28, true, "def paid?"},
                   {"app.models.order.Shop.Order.<=>", "method", 30, 32, true, "def <=>(other)"},
                   {"app.models.order.Shop.Order.recalculate", "method", 36, 38, false, "def recalculate"},
                   {"app.models.order.Shop.Line", "class", 41, 43, true, "Line = Struct.new(:sku, :quantity)"},
                   {"app.models.order.Shop.Line.subtotal", "method", 42, 42, true, "def subtotal"},
                   {"app.models.order.Shop.Invoice", "class", 46, 46, true, "class Shop::Invoice"},
                   {"app.models.order.main", "function", 48, 50, true, "def main"},
               }});
}

// The namespace is a row of its own with its backslashes kept, and the classes do not hang under
// it. Properties lose their dollar sign in the FQN but keep it in the signature, as with `cache`
// and `$cache`. Private and protected members get false; a member without a modifier, such as the
// enum case, gets true.
TEST(TableWalk, PhpFileDeclaresClassLikesAndTheirMembers) {
  // Of the constructor's two parameters just `$users` has a row, because its `private readonly`
  // makes it a property; `$limit` is a plain argument. Each constant of a list repeats the
  // modifiers without its neighbours: `public const MAX_PAGE = 100`. A trait is an interface row,
  // and the `use LogsRequests` inside the class gives none.
  expect_file({"php", "app/Http/Controllers/UserController.php", R"(<?php

namespace App\Http\Controllers;

use App\Models\User;

const DEFAULT_PAGE = 1;
define('LEGACY_MODE', false);

/**
 * Serves the users.
 */
#[Controller]
final class UserController extends Controller implements HasRoutes
{
    use LogsRequests;

    public const PER_PAGE = 20, MAX_PAGE = 100;
    private ?string $cache = null;
    protected static array $routes = [];

    public function __construct(private readonly UserRepository $users, int $limit = 10)
    {
    }

    #[Route('/users')]
    public function index(Request $request): Response
    {
        return new Response($this->users->all());
    }

    private function authorize(): bool { return true; }
}

interface HasRoutes
{
    public function routes(): array;
}

trait LogsRequests
{
    protected function log(string $message): void {}
}

enum Role: string
{
    case Admin = 'admin';

    public function label(): string { return ucfirst($this->value); }
}

function helper(array $items = []): int
{
    return count($items);
}
)",
               {
                   {"app.Http.Controllers.UserController.App\\Http\\Controllers", "module", 3, 3, true,
                    "namespace App\\Http\\Controllers"},
                   {"app.Http.Controllers.UserController.DEFAULT_PAGE", "constant", 7, 7, true,
                    "const DEFAULT_PAGE = 1"},
                   {"app.Http.Controllers.UserController.LEGACY_MODE", "constant", 8, 8, true,
                    "define('LEGACY_MODE', false)"},
                   {"app.Http.Controllers.UserController.UserController", "class", 13, 33, true,
                    "#[Controller] final class UserController extends Controller implements HasRoutes"},
                   {"app.Http.Controllers.UserController.UserController.PER_PAGE", "constant", 18, 18, true,
                    "public const PER_PAGE = 20"},
                   {"app.Http.Controllers.UserController.UserController.MAX_PAGE", "constant", 18, 18, true,
                    "public const MAX_PAGE = 100"},
                   {"app.Http.Controllers.UserController.UserController.cache", "variable", 19, 19, false,
                    "private ?string $cache = null"},
                   {"app.Http.Controllers.UserController.UserController.routes", "variable", 20, 20, false,
                    "protected static array $routes = []"},
                   {"app.Http.Controllers.UserController.UserController.__construct", "method", 22, 24, true,
                    "public function __construct(private readonly UserRepository $users, int $limit = 10)"},
                   // A promoted constructor parameter is a property of the class.
                   {"app.Http.Controllers.UserController.UserController.users", "variable", 22, 22, false,
                    "private readonly UserRepository $users"},
                   {"app.Http.Controllers.UserController.UserController.index", "method", 26, 30, true,
                    "#[Route('/users')] public function index(Request $request): Response"},
                   {"app.Http.Controllers.UserController.UserController.authorize", "method", 32, 32, false,
                    "private function authorize(): bool"},
                   {"app.Http.Controllers.UserController.HasRoutes", "interface", 35, 38, true, "interface HasRoutes"},
                   {"app.Http.Controllers.UserController.HasRoutes.routes", "method", 37, 37, true,
                    "public function routes(): array"},
                   {"app.Http.Controllers.UserController.LogsRequests", "interface", 40, 43, true,
                    "trait LogsRequests"},
                   {"app.Http.Controllers.UserController.LogsRequests.log", "method", 42, 42, false,
                    "protected function log(string $message): void"},
                   {"app.Http.Controllers.UserController.Role", "enum", 45, 50, true, "enum Role: string"},
                   {"app.Http.Controllers.UserController.Role.Admin", "constant", 47, 47, true,
                    "case Admin = 'admin'"},
                   {"app.Http.Controllers.UserController.Role.label", "method", 49, 49, true,
                    "public function label(): string"},
                   {"app.Http.Controllers.UserController.helper", "function", 52, 55, true,
                    "function helper(array $items = []): int"},
               }});
}

// Each row here has the flag true. The kinds are those shared by all languages: a view is a class,
// a sequence or an index a variable, a trigger a function.
TEST(TableWalk, SqlFileDeclaresSchemaObjects) {
  expect_file({"sql", "db/schema.sql", R"(-- The shop's schema.
CREATE SCHEMA shop;

CREATE TABLE IF NOT EXISTS shop.customers (
    id BIGSERIAL PRIMARY KEY,
    email TEXT NOT NULL UNIQUE
);

CREATE TABLE orders (
    id BIGSERIAL PRIMARY KEY,
    customer_id BIGINT REFERENCES shop.customers (id),
    total NUMERIC(10, 2) NOT NULL
);

CREATE INDEX idx_orders_customer ON orders (customer_id);

CREATE VIEW recent_orders AS
    SELECT * FROM orders WHERE id > 100;

CREATE TYPE order_status AS ENUM ('open', 'paid');

CREATE FUNCTION order_total(order_id BIGINT) RETURNS NUMERIC AS $$
    SELECT total FROM orders WHERE id = order_id
$$ LANGUAGE sql;

CREATE TRIGGER orders_audit AFTER INSERT ON orders
    FOR EACH ROW EXECUTE FUNCTION audit();

CREATE OR REPLACE PROCEDURE archive_orders(cutoff DATE)
LANGUAGE plpgsql
AS $$
BEGIN
    DELETE FROM orders WHERE created_at < cutoff;
END;
$$;

CREATE SEQUENCE invoice_numbers;
)",
               {
                   {"db.schema.shop", "module", 2, 2, true, "CREATE SCHEMA shop"},
                   // A table in a schema hangs under the schema's name.
                   {"db.schema.shop.customers", "class", 4, 7, true, "CREATE TABLE IF NOT EXISTS shop.customers"},
                   {"db.schema.shop.customers.id", "variable", 5, 5, true, "id BIGSERIAL PRIMARY KEY"},
                   {"db.schema.shop.customers.email", "variable", 6, 6, true, "email TEXT NOT NULL UNIQUE"},
                   {"db.schema.orders", "class", 9, 13, true, "CREATE TABLE orders"},
                   {"db.schema.orders.id", "variable", 10, 10, true, "id BIGSERIAL PRIMARY KEY"},
                   {"db.schema.orders.customer_id", "variable", 11, 11, true,
                    "customer_id BIGINT REFERENCES shop.customers (id)"},
                   {"db.schema.orders.total", "variable", 12, 12, true, "total NUMERIC(10, 2) NOT NULL"},
                   {"db.schema.orders.idx_orders_customer", "variable", 15, 15, true,
                    "CREATE INDEX idx_orders_customer ON orders (customer_id)"},
                   {"db.schema.recent_orders", "class", 17, 18, true, "CREATE VIEW recent_orders"},
                   {"db.schema.order_status", "enum", 20, 20, true,
                    "CREATE TYPE order_status AS ENUM ('open', 'paid')"},
                   {"db.schema.order_total", "function", 22, 24, true,
                    "CREATE FUNCTION order_total(order_id BIGINT) RETURNS NUMERIC"},
                   {"db.schema.orders.orders_audit", "function", 26, 27, true,
                    "CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW EXECUTE FUNCTION audit()"},
                   // The procedure's text as far as the grammar's error stretch reaches.
                   {"db.schema.archive_orders", "function", 29, 31, true,
                    "CREATE OR REPLACE PROCEDURE archive_orders(cutoff DATE)"},
                   {"db.schema.invoice_numbers", "variable", 37, 37, true, "CREATE SEQUENCE invoice_numbers"},
               }});
}

// One text of one symbol of a walked file, for each case.
struct SymbolTextCase {
  // Filled by position in the rows, all five being strings: swapping two of them compiles and
  // shows up only as a failing case.
  std::string language, path, source, fqn, text;
};
// Takes a pointer to a member of Symbol, so the same loop checks the docstring in one test and the
// signature in another. `Field` is deduced from the pointer and must compare with a std::string.
template <class Field>
void expect_symbol_texts(Field models::Symbol::*field, const std::vector<SymbolTextCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto walked = walk_table_file(c.language, c.path, c.source);
    const models::Symbol* symbol = walked.find(c.fqn);
    // Ends the function at the first FQN that is not found, since the next line reads through the
    // pointer; later rows are then not checked.
    ASSERT_NE(symbol, nullptr);
    EXPECT_EQ(symbol->*field, c.text);
  }
}

// The doc of a declaration is read where its text starts: above a Rust item's
// attributes, above a Java field's modifiers, above a Go type's keyword.
TEST(TableWalk, DocsAreReadAboveWhereTheTextStarts) {
  // `OTHER`, `h` and the C# `b` are later names of their entries and still get the comment above
  // the whole entry. The texts come without comment marks and without the `<summary>` tags. In the
  // Rust row the comment is above the attribute, where the struct's text starts.
  expect_symbol_texts(&models::Symbol::docstring, {
      {"rust", "src/a.rs", "/// A point.\n#[derive(Debug)]\npub struct Point { x: u8 }\n", "src.a.Point", "A point."},
      {"java", "A.java", "class A {\n  /** The limit. */\n  @Deprecated\n  static final int LIMIT = 1, OTHER = 2;\n}\n",
       "A.A.OTHER", "The limit."},
      {"go", "p/a.go", "package p\n\n// ID names a thing.\ntype ID string\n", "p.a.ID", "ID names a thing."},
      {"go", "p/a.go", "package p\n\ntype T struct {\n\t// The size.\n\tw, h int\n}\n", "p.a.T.h", "The size."},
      {"csharp", "A.cs", "class A {\n  /// <summary>Count.</summary>\n  public int a, b;\n}\n", "A.A.b", "Count."},
  });
}

// Each declarator of a field has its own header, as in the JavaScript walk.
TEST(TableWalk, LaterDeclaratorsOfAFieldLeaveTheEarlierOnesOut) {
  // Modifiers and type are kept and the other declarators dropped, on both sides: `first` does not
  // mention `second` either, and `Z` skips both `X` and `Y` to give `int Z = 3`. Go is not among
  // the rows, as its names share the text of the whole entry.
  expect_symbol_texts(&models::Symbol::signature, {
      {"java", "A.java", "class A {\n  private int first = 1, second = 2;\n}\n", "A.A.first", "private int first = 1"},
      {"java", "A.java", "class A {\n  private int first = 1, second = 2;\n}\n", "A.A.second", "private int second = 2"},
      {"java", "A.java", "interface A {\n  int X = 1, Y = 2, Z = 3;\n}\n", "A.A.Z", "int Z = 3"},
      {"csharp", "A.cs", "class A {\n  public int a = 1, b = 2;\n}\n", "A.A.b", "public int b = 2"},
      {"csharp", "A.cs", "class A {\n  public event Handler x, y;\n}\n", "A.A.y", "public event Handler y"},
      {"php", "A.php", "<?php\nclass A {\n  private int $first = 1, $second = 2;\n}\n", "A.A.second",
       "private int $second = 2"},
      {"php", "A.php", "<?php\nclass A {\n  const X = 1, Y = 2;\n}\n", "A.A.Y", "const Y = 2"},
  });
}

// The declaring node's own name is no reference, and what a declaration holds is read
// on behalf of its symbol (a Go method's of the receiver-qualified FQN).
TEST(TableWalk, ReferencesInsideAreReadOnBehalfOfTheDeclaredSymbol) {
  // `Start` occurs twice, as the name in its own declaration and as a call inside `helper`; the
  // two can be told apart by the symbol on whose behalf they are read.
  const auto walked = walk_table_file("go", "p/a.go",
                                      "package p\n\nfunc (s *Server) Start() {\n\tlisten()\n}\n"
                                      "\nfunc helper() { Start() }\n");
  std::vector<std::pair<std::string, std::string>> calls;
  for (const auto& reference : walked.references) {
    calls.emplace_back(reference.name, reference.source_fqn.value_or("-"));
  }
  EXPECT_THAT(calls, ::testing::Contains(std::pair<std::string, std::string>("listen", "p.a.Server.Start")));
  EXPECT_THAT(calls, ::testing::Contains(std::pair<std::string, std::string>("Start", "p.a.helper")));
  // A reference from `Server.Start` to `Start` could come just from the declared name itself, as
  // the body calls nothing but `listen`.
  EXPECT_THAT(calls, ::testing::Not(::testing::Contains(std::pair<std::string, std::string>("Start",
                                                                                            "p.a.Server.Start"))));
}

// ---------------------------------------------------------------------------------------
// Real code.

std::string read_file(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, so line feeds and offsets match the file on disk. A
  // file that cannot be opened gives an empty string, not an error; the tests on the samples
  // assert against that.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts one line more than the line feeds, so text ending in a line feed gets an extra empty last
// line: `a\n` gives 2. That suits an upper bound, since a node may end right after the final line
// feed.
int line_count(const std::string& source) {
  return static_cast<int>(std::count(source.begin(), source.end(), '\n')) + 1;
}

// The faults a real file would show: a failed symbol, lines outside the file, a
// signature that is empty or not on one line.
void expect_sound(const test_support::Walked& walked, const std::string& source) {
  EXPECT_THAT(walked.errors, IsEmpty());
  const int lines = line_count(source);
  for (const auto& symbol : walked.symbols) {
    SCOPED_TRACE(symbol.fqn);
    EXPECT_GE(symbol.start_line, 1);
    EXPECT_LE(symbol.start_line, symbol.end_line);
    EXPECT_LE(symbol.end_line, lines);
    // ASSERT guards the reads below, which dereference the signature; it leaves this function at
    // the first symbol without one and skips the rest.
    ASSERT_TRUE(symbol.signature.has_value());
    EXPECT_FALSE(symbol.signature->empty());
    EXPECT_EQ(symbol.signature->find('\n'), std::string::npos);
  }
}

// One sample file with a lower bound and a few names, not its full list, so symbols may be added
// to a sample without touching the table.
struct Sample {
  std::string language;
  std::string file;
  std::size_t at_least;              // the fewest symbols the sample declares
  std::vector<std::string> present;  // FQNs among them (the file's prefix is "sample")
};

TEST(TableWalk, RealisticSamplesOfEveryLanguageDeclareWhatTheyHold) {
  // VZ_TEST_DATA_DIR must be defined as a string when this is compiled; the random edits further
  // down read the same directory.
  const std::filesystem::path directory = std::filesystem::path(VZ_TEST_DATA_DIR) / "table_languages";
  // The names follow the FQN rules of the whole-file tests: C# types come after their namespace,
  // `sample.Shop.Payments.PaymentService`, while the PHP namespace is a name of its own,
  // `sample.App\Mail`, beside `sample.Mailer`.
  const std::vector<Sample> samples = {
      {"java", "Inventory.java", 40,
       {"sample.Inventory", "sample.Inventory.reserve", "sample.Inventory.Reservation", "sample.Inventory.Stock.LOW",
        "sample.StockRepository.findBySku", "sample.Inventory.Builder.build"}},
      {"go", "cache.go", 35,
       {"sample.Cache", "sample.Cache.Get", "sample.Cache.ttl", "sample.New", "sample.Store.Load",
        "sample.ErrMiss", "sample.shard.lock"}},
      {"csharp", "Payments.cs", 40,
       {"sample.Shop.Payments", "sample.Shop.Payments.PaymentService", "sample.Shop.Payments.PaymentService.Charge",
        "sample.Shop.Payments.IGateway.Authorize", "sample.Shop.Payments.Currency.Eur",
        "sample.Shop.Payments.Receipt.Amount"}},
      {"rust", "ledger.rs", 40,
       {"sample.Ledger", "sample.Ledger.post", "sample.Entry.Debit", "sample.Account.balance", "sample.store",
        "sample.store.FileStore.open", "sample.LedgerError"}},
      {"ruby", "catalog.rb", 30,
       {"sample.Catalog", "sample.Catalog.Product", "sample.Catalog.Product.price", "sample.Catalog.Product.find",
        "sample.Catalog.Search.query", "sample.Catalog.VERSION"}},
      {"php", "Mailer.php", 35,
       {"sample.App\\Mail", "sample.Mailer", "sample.Mailer.send", "sample.Transport.deliver",
        "sample.Priority.High", "sample.Mailer.transport"}},
      {"sql", "warehouse.sql", 30,
       {"sample.inventory.products", "sample.inventory.products.sku", "sample.stock_levels",
        "sample.restock", "sample.inventory.archive_movements", "sample.reorder_point",
        "sample.stock_levels.idx_stock_product"}},
  };
  for (const auto& sample : samples) {
    SCOPED_TRACE(sample.file);
    const std::string source = read_file(directory / sample.file);
    // Stops the test at the first sample that cannot be read; an empty text would have no symbols
    // to check.
    ASSERT_FALSE(source.empty());
    // The walk gets a made-up path with the sample's own ending: `cache.go` becomes `sample.go`,
    // so the FQNs start with `sample` whatever the file is called.
    const auto walked = walk_table_file(sample.language, "sample." + sample.file.substr(sample.file.find('.') + 1),
                                        source);
    EXPECT_GE(walked.symbols.size(), sample.at_least);
    std::set<std::string> fqns;
    for (const auto& symbol : walked.symbols) fqns.insert(symbol.fqn);
    for (const auto& fqn : sample.present) EXPECT_TRUE(fqns.contains(fqn)) << fqn;
    expect_sound(walked, source);
  }
}

// Seeded random edits of the samples (cuts, copies, stray brackets and quotes) give
// broken trees of every shape; their declarations stay sound and nothing throws.
TEST(TableWalk, RandomlyBrokenSamplesStillWalkSoundly) {
  // Only soundness is checked from here on, not names or counts, as a random cut may remove any
  // declaration.
  const std::filesystem::path directory = std::filesystem::path(VZ_TEST_DATA_DIR) / "table_languages";
  const std::vector<std::pair<std::string, std::string>> samples = {
      {"java", "Inventory.java"}, {"go", "cache.go"},   {"csharp", "Payments.cs"}, {"rust", "ledger.rs"},
      {"ruby", "catalog.rb"},     {"php", "Mailer.php"}, {"sql", "warehouse.sql"}};
  // Brackets, quotes, comment signs and separators: single characters that can open, close or
  // split something and so shift the parse of what follows.
  constexpr std::string_view kStray = "{}()[];:=,.<>\n\"'#/*$@`";
  // A fixed seed makes the generator give the same numbers in each run. It is shared by the
  // samples, so a change to their list or to the number of edits alters the edits of the samples
  // that come later.
  std::mt19937 random(20240601);
  for (const auto& [language, file] : samples) {
    // The edits pile up in this one string, which is not read again from disk between rounds, so
    // the last round walks a text with forty edits in it.
    std::string source = read_file(directory / file);
    // The positions below are taken modulo the size, which needs a text that is not empty.
    ASSERT_FALSE(source.empty()) << file;
    for (int edit = 0; edit < 40; ++edit) {
      // A byte position, so an edit may land inside a multi-byte UTF-8 character. Being below the
      // size, it is one that erase and insert accept.
      const std::size_t at = random() % source.size();
      switch (random() % 3) {
        case 0:
          // Cuts 1 to 40 bytes, fewer near the end, where erase stops at the last byte.
          source.erase(at, 1 + random() % 40);
          break;
        case 1:
          // Copies 1 to 60 bytes from a random place. substr returns a new string, so inserting
          // into the same text does not disturb what is being copied.
          source.insert(at, source.substr(random() % source.size(), 1 + random() % 60));
          break;
        default:
          source.insert(at, 1, kStray[random() % kStray.size()]);
          break;
      }
      SCOPED_TRACE(file + " after edit " + std::to_string(edit));
      // Declared outside the macro, which wraps its statement in a block of its own, so that the
      // result is still there for the soundness check.
      test_support::Walked walked;
      ASSERT_NO_THROW(walked = walk_table_file(language, "sample.x", source));
      // The line limits come from the edited text, not from the file on disk. Broken code must
      // leave `errors` empty as well.
      expect_sound(walked, source);
    }
  }
}

// Large real code bases are not kept here: point VZ_TABLE_SOURCES at a directory of
// Java, Go, C#, Rust, Ruby, PHP or SQL sources (an unpacked JDK src.zip, say) to walk
// every file in it.
TEST(TableWalk, SourcesOfAGivenDirectoryWalkSoundly) {
  const char* root = std::getenv("VZ_TABLE_SOURCES");
  // GTEST_SKIP leaves the test at once, so the null pointer does not reach the directory iterator;
  // the test then counts as skipped, not passed.
  if (root == nullptr) GTEST_SKIP() << "VZ_TABLE_SOURCES is not set";
  // The keys carry the dot because extension() of std::filesystem returns it, and they match by
  // exact case: `A.java` is walked, `A.JAVA` is not.
  const std::vector<std::pair<std::string, std::string>> extensions = {
      {".java", "java"}, {".go", "go"}, {".cs", "csharp"}, {".rs", "rust"},
      {".rb", "ruby"},   {".php", "php"}, {".sql", "sql"}};
  std::size_t files = 0;
  std::size_t symbols = 0;
  // A root that cannot be opened makes the iterator throw, which GoogleTest reports as a failure
  // of this test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const auto extension = entry.path().extension().string();
    const auto language = std::find_if(extensions.begin(), extensions.end(),
                                       [&](const auto& pair) { return pair.first == extension; });
    if (language == extensions.end()) continue;
    SCOPED_TRACE(entry.path().string());
    const std::string source = read_file(entry.path());
    // Just the file name goes in as path, so files of the same name in two directories may give
    // equal FQNs; that does not matter, since each walk is checked alone.
    const auto walked = walk_table_file(language->second, entry.path().filename().string(), source);
    expect_sound(walked, source);
    ++files;
    symbols += walked.symbols.size();
  }
  // Fails for a directory without a single matching file, where the loop would have checked
  // nothing.
  EXPECT_GT(files, 0u);
  // Asks for more than one symbol per file on average: 10 files need at least 11 symbols. It
  // catches a walk that runs without errors but finds next to nothing.
  EXPECT_GT(symbols, files);
  std::cout << files << " files, " << symbols << " symbols\n";
}

}  // namespace
}  // namespace vantel_zorvane::parsing
