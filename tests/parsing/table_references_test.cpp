/*
 * Parses small sources in several languages and compares the references read out of them with
 * expected rows of text. references() drives a TypeReferences reader by hand over a syntax tree,
 * with the declaring node types chosen by each test, while walked_references() takes the same kind
 * of result from the table walk, where the file path adds a module prefix to the sources. Both
 * turn a ReferenceInfo into text through row(), so a difference in name, line, kind, qualifier,
 * source, module or alias shows as a differing string. Further tests call impl_target and the name
 * readers in detail on a single node.
 */
#include "vantel_zorvane/parsing/table_references.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "parsed_source.h"
#include "table_walk.h"
#include "vantel_zorvane/parsing/syntax_tree.h"

namespace vantel_zorvane::parsing {
namespace {

using test_support::ParsedSource;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A reference as one readable row: name, line, kind, qualifier and source ("-" for none).
std::string row(std::string_view name, int line, std::string_view kind, std::optional<std::string_view> qualifier,
                std::optional<std::string_view> source) {
  return std::string(name) + " @" + std::to_string(line) + " " + std::string(kind) +
         " q=" + std::string(qualifier.value_or("-")) + " in=" + std::string(source.value_or("-"));
}
// Builds the common part through the overload above, so that expected and actual rows cannot drift
// apart in format. Module and alias have no parameter there: an expected row that needs them
// appends " from " and " as " as plain text. The EXPECT_EQ is non-fatal, so a row is still
// returned when it fails.
std::string row(const ReferenceInfo& ref) {
  // Only an import from a module binds a local name (its alias), shown in the row.
  if (!ref.module) EXPECT_EQ(ref.alias, std::nullopt) << ref.name;
  // The module comes before the alias, and the expected rows have to spell them in that order, as
  // in " from crate::de::value as M".
  return row(ref.name, ref.line, ref.kind, ref.qualifier, ref.source_fqn) + (ref.module ? " from " + *ref.module : "") +
         (ref.alias ? " as " + *ref.alias : "");
}
// Shortens the expected tables. In the qualifier position it means a call or use with no receiver,
// which differs from RECEIVER_UNKNOWN, a receiver that is there but names no type.
constexpr std::nullopt_t none = std::nullopt;

// Drives the reader the way the node-type walk does: the root first with no parent, then
// every node in document order, a node before its children, children entered through
// the lineage. A node of one of `declaring` types is declared before it is read; its
// name (a Rust impl's type name) joins the enclosing source by "." to make its own.
std::vector<std::string> references(std::string_view language, std::string source,
                                    const std::set<std::string_view>& declaring) {
  // The text is moved into the parsed object, so everything below reads parsed.source and leaves
  // the emptied parameter alone.
  ParsedSource parsed(language, std::move(source));
  Lineage lineage;
  // Declared after the lineage and the parsed source it is given, so it is destroyed before both
  // of them.
  TypeReferences reader(language, lineage, parsed.source);
  reader.read(parsed.root(), std::nullopt, std::nullopt);
  // One node waiting to be read. The parent travels with it because read() takes it as an
  // argument, and the source is held by value so that a declaration can extend its own copy
  // without changing what its siblings inherit.
  struct Item {
    TSNode node, parent;
    std::optional<std::string> source;
  };
  // An explicit stack in place of recursion, so the depth of a tree does not use up the call
  // stack.
  std::vector<Item> pending;
  // Queues the children of a node under the source they inherit. For a declaration that is its own
  // extended source, so the parts of a class are read as standing in the class.
  auto push_children = [&](TSNode node, const std::optional<std::string>& source) {
    const auto& children = lineage.children(node);
    // Pushed last child first, so that the first child ends on top and is popped next. For
    // children a, b, c the stack holds c, b, a; then a and everything below it are read before b,
    // which keeps the rows in document order.
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back({*it, node, source});
  };
  push_children(parsed.root(), std::nullopt);
  while (!pending.empty()) {
    // Copied out before the pop, which destroys the element. A reference would also dangle once
    // push_children grows the vector.
    Item item = pending.back();
    pending.pop_back();
    if (declaring.contains(node_type(item.node))) {
      // Has to come before the read of the same node, and so before the reads of its name and
      // body, which follow as its children.
      reader.declared(item.node);
      std::optional<TSNode> name = child_by_field(item.node, "name");
      // An impl block is named by the type it is for. The target list runs from the outermost type
      // to the bare name, so its last element is taken: for Wrapper<T> the list is "Wrapper<T>",
      // "Wrapper", and the source becomes Wrapper. An empty list leaves the name field, if there
      // is one, in place.
      if (const auto target = impl_target(item.node); !target.empty()) name = target.back();
      // A declaration without a name, as a broken tree can hold, keeps the source it inherited.
      if (name) {
        const std::string text = parsed.text(*name);
        // Inside Shop the class OrderService becomes Shop.OrderService, and its method Get becomes
        // Shop.OrderService.Get. At the top level the name stands alone, with no leading dot.
        item.source = item.source ? *item.source + "." + text : text;
      }
    }
    // Reads with the extended source, so what stands in a declaration's own header belongs to it:
    // the parameter type in save(Order o) is reported in OrderService.save, not in OrderService.
    reader.read(item.node, item.parent, item.source);
    push_children(item.node, item.source);
  }
  // A name used as a value may be declared further down the file, as helper is in the Go value
  // test, so the reader is told that the walk has ended before its results are taken.
  reader.finish();
  std::vector<std::string> rows;
  for (const auto& ref : reader.found) rows.push_back(row(ref));
  return rows;
}

// Covers the ways a Java call can name its receiver, the split between extends and implements, and
// the removal of repeats. The package is not among the declaring node types, so the sources start
// at the class and not at shop.
TEST(TypeReferences, JavaCallsBasesTypesAndReceivers) {
  const std::string source =
      "package shop;\n"                                                                              // 1
      "import java.util.List;\n"                                                                     // 2
      "public class OrderService extends BaseService<Order> implements Closeable, Serializable {\n"  // 3
      "  private List<String> names;\n"                                                              // 4
      "  public void save(Order o) {\n"                                                              // 5
      "    repo.save(o);\n"                                                                          // 6
      "    Math.max(a, b);\n"                                                                        // 7
      "    this.validate();\n"                                                                       // 8
      "    super.close();\n"                                                                         // 9
      "    validate();\n"                                                                            // 10
      "    Order copy = new Order();\n"                                                              // 11
      "    repo.save(o); this.save(o);\n"                                                            // 12
      "  }\n"                                                                                        // 13
      "}\n"                                                                                          // 14
      "interface Store extends Closeable {}\n"                                                       // 15
      "class Names extends java.util.AbstractList<E> {}\n";                                          // 16
  // Rows are compared in order. A repeat is dropped when name, line, kind and source agree:
  // repo.save(o) and this.save(o) on one line leave a single save row, although their qualifiers
  // differ, while Order as a type and Order as a construction both stay. No field repo is declared
  // in the source, so the receiver is given as "this->repo" and not as a type; the arguments o, a
  // and b give no rows.
  EXPECT_THAT(references("java", source, {"class_declaration", "interface_declaration", "method_declaration"}),
              ElementsAreArray({
                  row("java.util.List", 2, REF_IMPORT, none, none),
                  row("List", 2, REF_IMPORT, none, none),
                  // The base is no type as well; its type argument is.
                  row("BaseService", 3, REF_EXTENDS, none, "OrderService"),
                  row("Order", 3, REF_TYPE, none, "OrderService"),
                  row("Closeable", 3, REF_IMPLEMENTS, none, "OrderService"),
                  row("Serializable", 3, REF_IMPLEMENTS, none, "OrderService"),
                  row("List", 4, REF_TYPE, none, "OrderService"),
                  row("String", 4, REF_TYPE, none, "OrderService"),
                  row("Order", 5, REF_TYPE, none, "OrderService.save"),
                  // A name no local or parameter declares is a field of the class.
                  row("save", 6, REF_CALL, "this->repo", "OrderService.save"),
                  row("max", 7, REF_CALL, "Math", "OrderService.save"),
                  row("validate", 8, REF_CALL, QUALIFIER_THIS, "OrderService.save"),
                  row("close", 9, REF_CALL, QUALIFIER_SUPER, "OrderService.save"),
                  row("validate", 10, REF_CALL, none, "OrderService.save"),
                  // A Java construction uses its type and runs its constructor.
                  row("Order", 11, REF_TYPE, none, "OrderService.save"),
                  row("Order", 11, REF_NEW, none, "OrderService.save"),
                  // Two calls of one name on one line: the first one's qualifier.
                  row("save", 12, REF_CALL, "this->repo", "OrderService.save"),
                  row("Closeable", 15, REF_EXTENDS, none, "Store"),
                  // A qualified generic base names no plain base: its parts are types.
                  row("java", 16, REF_TYPE, none, "Names"),
                  row("util", 16, REF_TYPE, none, "Names"),
                  row("AbstractList", 16, REF_TYPE, none, "Names"),
                  row("E", 16, REF_TYPE, none, "Names"),
              }));
}

// The type_spec node makes Square the source of what its body uses, while the name Square itself
// gives no row at its declaration. Its later use in var q Square does.
TEST(TypeReferences, GoCallsAndTypesButNotTheDeclaredName) {
  const std::string source =
      "package main\n"                         // 1
      "\n"                                     // 2
      "import (\n"                             // 3
      "\t\"fmt\"\n"                            // 4
      ")\n"                                    // 5
      "\n"                                     // 6
      "type Square struct { Side float64 }\n"  // 7
      "\n"                                     // 8
      "func (s *Server) Start() error {\n"     // 9
      "\tfmt.Println(x)\n"                     // 10
      "\tNewServer(cfg)\n"                     // 11
      "\tvar q Square\n"                       // 12
      "\ts.run()\n"                            // 13
      "\ts.run()\n"                            // 14
      "\tm := Map[string, int]{}\n"            // 15
      "\treturn nil\n"                         // 16
      "}\n";                                   // 17
  // The source is Start and not Server.Start, because the hand-driven walk takes just the name
  // field of a method and knows nothing of its receiver type. The two s.run() calls stand on
  // different lines and give two rows, since the line is part of what makes a reference distinct.
  // Go's built-in types such as float64, error and int count as types like any other.
  EXPECT_THAT(references("go", source, {"type_spec", "function_declaration", "method_declaration"}),
              ElementsAreArray({
                  row("float64", 7, REF_TYPE, none, "Square"),
                  row("Server", 9, REF_TYPE, none, "Start"),
                  row("error", 9, REF_TYPE, none, "Start"),
                  // A package name is not capitalised, so it reads as an unknown value.
                  // A call through an import's name carries the path it imports.
                  row("Println", 10, REF_CALL, RECEIVER_UNKNOWN, "Start") + " from fmt",
                  row("NewServer", 11, REF_CALL, none, "Start"),
                  row("Square", 12, REF_TYPE, none, "Start"),
                  // The method's receiver is declared a *Server.
                  row("run", 13, REF_CALL, "Server", "Start"),
                  row("run", 14, REF_CALL, "Server", "Start"),
                  row("Map", 15, REF_TYPE, none, "Start"),
                  row("string", 15, REF_TYPE, none, "Start"),
                  row("int", 15, REF_TYPE, none, "Start"),
              }));
}

// A Go call through an import's name carries the path imported: the name is the alias,
// else the path's last element past a major version (`/v10`) or a `.vN` suffix; a blank or
// dot import, and a local of the name, give none.
TEST(TypeReferences, GoCallsThroughAnImportCarryItsPath) {
  // Four imports, one for each way to find the local name: a last element of v10 is skipped to
  // reach validator, an explicit alias gives yaml, the blank import gives nothing, and ini.v1
  // loses its suffix to become ini. The parameter embed has the name of the blank import's path on
  // purpose.
  const std::string source =
      "package main\n"                                      // 1
      "\n"                                                  // 2
      "import (\n"                                          // 3
      "\t\"github.com/go-playground/validator/v10\"\n"       // 4
      "\tyaml \"gopkg.in/yaml.v3\"\n"                        // 5
      "\t_ \"embed\"\n"                                      // 6
      "\t\"gopkg.in/ini.v1\"\n"                              // 7
      ")\n"                                                 // 8
      "\n"                                                  // 9
      "func Start(embed int) {\n"                           // 10
      "\tvalidator.New()\n"                                // 11
      "\tyaml.Unmarshal()\n"                               // 12
      "\tini.Load()\n"                                     // 13
      "\tembed.Read()\n"                                   // 14
      "}\n";                                                // 15
  // The path is carried as written in the import, with its version, although the version is left
  // out when the local name is worked out. The call embed.Read() meets a parameter declared int,
  // so it gets the qualifier int and no path. The import lines themselves give no rows in Go.
  EXPECT_THAT(references("go", source, {"function_declaration"}),
              ElementsAreArray({
                  row("int", 10, REF_TYPE, none, "Start"),
                  row("New", 11, REF_CALL, RECEIVER_UNKNOWN, "Start") + " from github.com/go-playground/validator/v10",
                  row("Unmarshal", 12, REF_CALL, RECEIVER_UNKNOWN, "Start") + " from gopkg.in/yaml.v3",
                  row("Load", 13, REF_CALL, RECEIVER_UNKNOWN, "Start") + " from gopkg.in/ini.v1",
                  row("Read", 14, REF_CALL, "int", "Start"),
              }));
}

// A conditional call hides its member one level deeper in the tree than a plain call does, so the
// name and the receiver are checked here for both spellings side by side.
TEST(TypeReferences, CSharpConditionalCallsAreCallsOfTheirMember) {
  const std::string source =
      "class Breaker {\n"                                  // 1
      "  private Details _details;\n"                      // 2
      "  void Close(Config config) {\n"                    // 3
      "    _details?.Seal(config, this);\n"                // 4
      "    _details.Seal(config, this);\n"                 // 5
      "    this?.Reset();\n"                               // 6
      "    owner?.Parent?.Notify();\n"                     // 7
      "    var v = items?[0]?.Render();\n"                 // 8
      "  }\n"                                              // 9
      "}\n";                                               // 10
  // Seal appears twice because the two calls are on different lines. In owner?.Parent?.Notify()
  // the receiver is itself a member read, and in items?[0]?.Render() an element read; neither
  // tells a type, so both give RECEIVER_UNKNOWN, and no row is made for Parent. The var keyword
  // gives no type row.
  EXPECT_THAT(references("csharp", source, {"class_declaration", "method_declaration"}),
              ElementsAreArray({
                  row("Details", 2, REF_TYPE, none, "Breaker"),
                  row("Config", 3, REF_TYPE, none, "Breaker.Close"),
                  // The typed field gives `x?.M()` the receiver `x.M()` has.
                  row("Seal", 4, REF_CALL, "Details", "Breaker.Close"),
                  row("Seal", 5, REF_CALL, "Details", "Breaker.Close"),
                  row("Reset", 6, REF_CALL, QUALIFIER_THIS, "Breaker.Close"),
                  row("Notify", 7, REF_CALL, RECEIVER_UNKNOWN, "Breaker.Close"),
                  row("Render", 8, REF_CALL, RECEIVER_UNKNOWN, "Breaker.Close"),
              }));
}

// Besides imports, bases and constructions, this separates a method group, a method named but not
// called, from a call. The event and handler assignments and the argument to Subscribe each hand
// over this.Something without parentheses.
TEST(TypeReferences, CSharpImportsBasesConstructionsTypesAndMethodGroups) {
  const std::string source =
      "using System;\n"                                           // 1
      "using System.Text;\n"                                      // 2
      "namespace Shop {\n"                                        // 3
      "public class OrderService : ServiceBase, IDisposable {\n"  // 4
      "  private List<Order> xs;\n"                               // 5
      "  public Order Get(int id) {\n"                            // 6
      "    Order o = new Order();\n"                              // 7
      "    var l = new List<Order>();\n"                          // 8
      "    Task.Delay(100);\n"                                    // 9
      "    f.ToString();\n"                                       // 10
      "    base.Dispose();\n"                                     // 11
      "    this.Save();\n"                                        // 12
      "    Clicked += this.OnClick;\n"                            // 13
      "    x.Handler = this.OnEvent;\n"                           // 14
      "    Subscribe(this.OnChanged);\n"                          // 15
      "    Clicked += OnClick;\n"                                 // 16
      "    var h = this.OnChanged;\n"                             // 17
      "    Ns.Bar b = null;\n"                                    // 18
      "    Convert<int>(o);\n"                                    // 19
      "    return o;\n"                                           // 20
      "  }\n"                                                     // 21
      "}\n"                                                       // 22
      "}\n";                                                      // 23
  // The namespace is a declaring type here, so each source inside it starts with Shop. In new
  // List<Order>() the outer type is constructed and its argument is merely used, giving one row of
  // each kind. Of Ns.Bar just the last name is kept. The keyword type int gives no row, neither as
  // a parameter nor as a type argument, unlike int in Go.
  EXPECT_THAT(references("csharp", source, {"namespace_declaration", "class_declaration", "method_declaration"}),
              ElementsAreArray({
                  row("System", 1, REF_IMPORT, none, none),
                  // A dotted using gives the whole name and its last part.
                  row("System.Text", 2, REF_IMPORT, none, none),
                  row("Text", 2, REF_IMPORT, none, none),
                  // C# lists the base class and the interfaces alike.
                  row("ServiceBase", 4, REF_EXTENDS, none, "Shop.OrderService"),
                  row("IDisposable", 4, REF_EXTENDS, none, "Shop.OrderService"),
                  row("List", 5, REF_TYPE, none, "Shop.OrderService"),
                  row("Order", 5, REF_TYPE, none, "Shop.OrderService"),
                  row("Order", 6, REF_TYPE, none, "Shop.OrderService.Get"),
                  // The declared type and the construction differ in kind: both count.
                  row("Order", 7, REF_TYPE, none, "Shop.OrderService.Get"),
                  row("Order", 7, REF_NEW, none, "Shop.OrderService.Get"),
                  row("List", 8, REF_NEW, none, "Shop.OrderService.Get"),
                  row("Order", 8, REF_TYPE, none, "Shop.OrderService.Get"),
                  row("Delay", 9, REF_CALL, "Task", "Shop.OrderService.Get"),
                  row("ToString", 10, REF_CALL, "this->f", "Shop.OrderService.Get"),
                  row("Dispose", 11, REF_CALL, QUALIFIER_SUPER, "Shop.OrderService.Get"),
                  // The member access under a call is no method group.
                  row("Save", 12, REF_CALL, QUALIFIER_THIS, "Shop.OrderService.Get"),
                  row("OnClick", 13, REF_VALUE, QUALIFIER_THIS, "Shop.OrderService.Get"),
                  row("OnEvent", 14, REF_VALUE, QUALIFIER_THIS, "Shop.OrderService.Get"),
                  row("Subscribe", 15, REF_CALL, none, "Shop.OrderService.Get"),
                  row("OnChanged", 15, REF_VALUE, QUALIFIER_THIS, "Shop.OrderService.Get"),
                  // Lines 16 and 17: a bare name and a variable's initializer give nothing.
                  row("Bar", 18, REF_TYPE, none, "Shop.OrderService.Get"),
                  row("Convert", 19, REF_CALL, none, "Shop.OrderService.Get"),
              }));
}

// Rust spreads a type over a struct and several impl blocks, and the sources must bring them
// together: the functions of impl Point are reported in Point.origin, the same form as a method
// nested in a class.
TEST(TypeReferences, RustTraitsTypesMacrosAndPaths) {
  const std::string source =
      "use serde;\n"                                 // 1
      "pub(crate) struct Pool { items: Vec<u8> }\n"  // 2
      "impl Shape for Point {}\n"                    // 3
      "impl<T> Display for Wrapper<T> {}\n"          // 4
      "impl fmt::Display for Pool {}\n"              // 5
      "impl Point {\n"                               // 6
      "    fn origin() -> Point {\n"                 // 7
      "        let m = HashMap::new();\n"            // 8
      "        self.area();\n"                       // 9
      "        name.trim();\n"                       // 10
      "        println!(\"{}\", m);\n"               // 11
      "        Outer::Inner::new();\n"               // 12
      "        Self::make();\n"                      // 13
      "        Point { x: 1 }\n"                     // 14
      "    }\n"                                      // 15
      "}\n";                                         // 16
  // An impl without a trait gives no row of its own, while the ones with a trait give the trait's
  // last name, so fmt::Display reads Display. HashMap::new() has the type as qualifier,
  // Outer::Inner::new() keeps the whole path, and Self::make() counts as a call on the object's
  // own type. The macro is named without its exclamation mark, and m among its arguments gives
  // nothing. Vec<u8> gives Vec alone, as u8 is a primitive.
  EXPECT_THAT(references("rust", source, {"struct_item", "impl_item", "function_item"}),
              ElementsAreArray({
                  row("serde", 1, REF_IMPORT, none, none),
                  row("Vec", 2, REF_TYPE, none, "Pool"),
                  // The trait is no type as well, and the type an impl is for no use.
                  row("Shape", 3, REF_IMPLEMENTS, none, "Point"),
                  row("Display", 4, REF_IMPLEMENTS, none, "Wrapper"),
                  // The type parameter and its use on one line: one reference.
                  row("T", 4, REF_TYPE, none, "Wrapper"),
                  row("Display", 5, REF_IMPLEMENTS, none, "Pool"),
                  row("Point", 7, REF_TYPE, none, "Point.origin"),
                  row("new", 8, REF_CALL, "HashMap", "Point.origin"),
                  row("area", 9, REF_CALL, QUALIFIER_THIS, "Point.origin"),
                  row("trim", 10, REF_CALL, RECEIVER_UNKNOWN, "Point.origin"),
                  row("println", 11, REF_CALL, none, "Point.origin"),
                  row("new", 12, REF_CALL, "Outer::Inner", "Point.origin"),
                  row("make", 13, REF_CALL, QUALIFIER_THIS, "Point.origin"),
                  row("Point", 14, REF_TYPE, none, "Point.origin"),
              }));
}

// A bare Ruby name can be a local or a call on self, and the syntax alone does not tell which. The
// source mixes both, with parameters, plain and compound assignments, a block and top-level code,
// so that the reader has to track what is bound at each point.
TEST(TypeReferences, RubyCallsAndBareNamesThatAreNotLocals) {
  const std::string source =
      "require 'json'\n"            // 1
      "class User < Base\n"         // 2
      "  def total(items)\n"        // 3
      "    validate\n"              // 4
      "    sum = 0\n"               // 5
      "    items\n"                 // 6
      "    sum\n"                   // 7
      "    private\n"               // 8
      "    user.save; self.save\n"  // 9
      "    User.find(1)\n"          // 10
      "    count += 1\n"            // 11
      "    count\n"                 // 12
      "    if ok\n"                 // 13
      "      items\n"               // 14
      "    end\n"                   // 15
      "    [1].each do |i|\n"       // 16
      "      i\n"                   // 17
      "      helper\n"              // 18
      "    end\n"                   // 19
      "  end\n"                     // 20
      "  module_function\n"         // 21
      "  alias to_str total\n"      // 22
      "end\n"                       // 23
      "setup\n"                     // 24
      "setup = 1\n"                 // 25
      "setup\n";                    // 26
  // At the top level setup is a call on its first line, and after setup = 1 the same word is a
  // local and gives no row. In user.save; self.save the one row left for save has the first call's
  // qualifier. The require line gives both an import of "*" from json and a plain call, as the
  // statement is also a method call. The block parameter i gives nothing, while helper beside it
  // is a call.
  EXPECT_THAT(references("ruby", source, {"class", "module", "method", "singleton_method"}),
              ElementsAreArray({
                  row("*", 1, REF_IMPORT, none, none) + " from json",
                  row("require", 1, REF_CALL, none, none),
                  row("Base", 2, REF_EXTENDS, none, "User"),
                  row("validate", 4, REF_CALL, none, "User.total"),
                  // Lines 6 to 8: a parameter, a local and a visibility word.
                  row("save", 9, REF_CALL, RECEIVER_UNKNOWN, "User.total"),
                  // A receiver that is no local is a call on self too.
                  row("user", 9, REF_CALL, none, "User.total"),
                  row("find", 10, REF_CALL, "User", "User.total"),
                  row("User", 10, REF_TYPE, none, "User.total"),
                  // Line 12: a compound assignment makes a local. A condition is a call,
                  // and a branch of an `if` sees the method's parameters (line 14).
                  row("ok", 13, REF_CALL, none, "User.total"),
                  row("each", 16, REF_CALL, RECEIVER_UNKNOWN, "User.total"),
                  // A block sees its own parameters.
                  row("helper", 18, REF_CALL, none, "User.total"),
                  // Lines 21 and 22: a visibility word, and a Ruby alias is no YAML alias.
                  row("setup", 24, REF_CALL, none, none),
              }));
}

// Covers the PHP keywords that stand for a class: $this and static count as the own class and
// parent as the base. Names written with a namespace are cut to their last part, for calls and for
// bases.
TEST(TypeReferences, PhpCallsBasesAndTraitUses) {
  const std::string source =
      "<?php\n"                                                               // 1
      "require_once 'lib.php';\n"                                             // 2
      "class Order extends Model implements JsonSerializable, Countable {\n"  // 3
      "    use HasFactory;\n"                                                 // 4
      "    public function save() {\n"                                        // 5
      "        $this->save();\n"                                              // 6
      "        parent::__construct();\n"                                      // 7
      "        Cache::forget($k);\n"                                          // 8
      "        App\\h();\n"                                                   // 9
      "        $repo->load();\n"                                              // 10
      "        static::make();\n"                                             // 11
      "        $o = new Order();\n"                                           // 12
      "    }\n"                                                               // 13
      "}\n"                                                                   // 14
      "class Item extends \\App\\Model {}\n";                                 // 15
  // A static call such as Cache::forget($k) gives two rows, a call with the qualifier Cache and a
  // type use of Cache, because the class is named in the code. No such second row follows parent::
  // or static::, which name no class. A trait used in a class body is an import whose source is
  // the class, and the require_once line gives nothing.
  EXPECT_THAT(references("php", source, {"class_declaration", "method_declaration", "function_definition"}),
              ElementsAreArray({
                  row("Model", 3, REF_EXTENDS, none, "Order"),
                  row("JsonSerializable", 3, REF_IMPLEMENTS, none, "Order"),
                  row("Countable", 3, REF_IMPLEMENTS, none, "Order"),
                  row("HasFactory", 4, REF_IMPORT, none, "Order"),
                  row("save", 6, REF_CALL, QUALIFIER_THIS, "Order.save"),
                  row("__construct", 7, REF_CALL, QUALIFIER_SUPER, "Order.save"),
                  row("forget", 8, REF_CALL, "Cache", "Order.save"),
                  row("Cache", 8, REF_TYPE, none, "Order.save"),
                  row("h", 9, REF_CALL, none, "Order.save"),
                  row("load", 10, REF_CALL, RECEIVER_UNKNOWN, "Order.save"),
                  row("make", 11, REF_CALL, QUALIFIER_THIS, "Order.save"),
                  row("Order", 12, REF_NEW, none, "Order.save"),
                  row("Model", 15, REF_EXTENDS, none, "Item"),
              }));
}

// An alias from a use statement must be resolved wherever the name appears later: Bad stands for
// HttpBadRequest and Logger for LoggerInterface. The source uses Bad as a base, in a static call
// and in a catch, so each of these places is checked. The namespace is not among the declaring
// types, so sources start at Handler.
TEST(TypeReferences, PhpConstructionsImportsTypeUsesAndCallables) {
  const std::string source =
      "<?php\n"                                                                           // 1
      "namespace App\\Handlers;\n"                                                        // 2
      "use App\\Routing\\RouteContext;\n"                                                 // 3
      "use App\\Exc\\{HttpNotFound, HttpBadRequest as Bad};\n"                            // 4
      "use Psr\\Log\\LoggerInterface as Logger;\n"                                        // 5
      "class Handler extends Bad implements Logger {\n"                                   // 6
      "    public function handle(Request $r, ?Foo $x): Response|Bar {\n"                 // 7
      "        throw new HttpNotFound($r);\n"                                             // 8
      "        $a = new \\Ns\\Made(); $s = new static();\n"                               // 9
      "        $b = Thing::class; $c = Bad::create(); $d = Other::LIMIT;\n"               // 10
      "        try { } catch (Bad | \\Ns\\Failure $e) { }\n"                              // 11
      "        if ($a instanceof RouteContext) { }\n"                                     // 12
      "        $m = [$this, 'isRoute']; $n = [Thing::class, 'build']; $o = 'Util::run';\n"  // 13
      "        $p = $x?->render(); self::make(); parent::boot();\n"                      // 14
      "        $q = ['name', 'value']; $t = 'not a callable';\n"                          // 15
      "    }\n"                                                                           // 16
      "}\n";                                                                              // 17
  // The method in which nearly all of the uses stand. The imports come before the class and have
  // no source, and the two bases belong to Handler itself.
  const std::string handle = "Handler.handle";
  EXPECT_THAT(references("php", source, {"class_declaration", "method_declaration"}),
              ElementsAreArray({
                  row("App\\Routing\\RouteContext", 3, REF_IMPORT, none, none),
                  row("RouteContext", 3, REF_IMPORT, none, none),
                  row("App\\Exc\\HttpNotFound", 4, REF_IMPORT, none, none),
                  row("HttpNotFound", 4, REF_IMPORT, none, none),
                  row("App\\Exc\\HttpBadRequest", 4, REF_IMPORT, none, none),
                  row("HttpBadRequest", 4, REF_IMPORT, none, none),
                  row("Psr\\Log\\LoggerInterface", 5, REF_IMPORT, none, none),
                  row("LoggerInterface", 5, REF_IMPORT, none, none),
                  // A base named by its alias is the class imported.
                  row("HttpBadRequest", 6, REF_EXTENDS, none, "Handler"),
                  row("LoggerInterface", 6, REF_IMPLEMENTS, none, "Handler"),
                  row("Request", 7, REF_TYPE, none, handle),
                  row("Foo", 7, REF_TYPE, none, handle),
                  row("Response", 7, REF_TYPE, none, handle),
                  row("Bar", 7, REF_TYPE, none, handle),
                  row("HttpNotFound", 8, REF_NEW, none, handle),
                  // `new static` names no class.
                  row("Made", 9, REF_NEW, none, handle),
                  row("Thing", 10, REF_TYPE, none, handle),
                  row("create", 10, REF_CALL, "HttpBadRequest", handle),
                  row("HttpBadRequest", 10, REF_TYPE, none, handle),
                  row("Other", 10, REF_TYPE, none, handle),
                  row("HttpBadRequest", 11, REF_TYPE, none, handle),
                  row("Failure", 11, REF_TYPE, none, handle),
                  row("RouteContext", 12, REF_TYPE, none, handle),
                  row("isRoute", 13, REF_VALUE, QUALIFIER_THIS, handle),
                  row("build", 13, REF_VALUE, "Thing", handle),
                  row("Thing", 13, REF_TYPE, none, handle),
                  row("run", 13, REF_VALUE, "Util", handle),
                  row("render", 14, REF_CALL, RECEIVER_UNKNOWN, handle),
                  row("make", 14, REF_CALL, QUALIFIER_THIS, handle),
                  row("boot", 14, REF_CALL, QUALIFIER_SUPER, handle),
                  // Line 15: an array of two strings and a string with "::"-less text name no method.
              }));
}

// An alias is treated like a call and the anchor like the thing called. With no declaring node
// types given, both rows come out without a source; the table walk test for YAML shows the sources
// the keys give.
TEST(TypeReferences, YamlAliasesAreCallsOfTheirAnchors) {
  const std::string source =
      "defaults: &defaults\n"  // 1
      "  adapter: pg\n"        // 2
      "prod:\n"                // 3
      "  <<: *defaults\n"      // 4
      "  other: *defaults\n";  // 5
  // The anchor &defaults gives no row. The alias gives one for each line it stands on, whether it
  // is merged with << or assigned to an ordinary key.
  EXPECT_THAT(references("yaml", source, {}),
              ElementsAre(row("defaults", 4, REF_CALL, none, none), row("defaults", 5, REF_CALL, none, none)));
}

// A function handed on without being called would look unused if only calls were read. Most of the
// functions here are declared below the place that reads them, so the answer depends on the whole
// file and not on what has been seen so far.
TEST(TypeReferences, NamesOfTheFileReadAsValuesAreUses) {
  // Each shape reads a function of the file without calling it; a local or a name no
  // declaration of the file bears is no use, nor is a keyed element's key.
  const std::string go =
      "package cli\n"                                                         // 1
      "var funcs = map[string]any{\"appendIfNotPresent\": appendIfNotPresent}\n"  // 2
      "func appendIfNotPresent(s string) string { return s }\n"               // 3
      "func defaultUsage() error { return nil }\n"                            // 4
      "func usage() func() error { return defaultUsage }\n"                   // 5
      "func run(f func() error) { local := 1; run(helper); _ = local }\n"     // 6
      "func helper() error { return nil }\n"                                  // 7
      "func pick() { var g = fallback; h := g; _ = h; (onMiss)() }\n"         // 8
      "func fallback() {}\n"                                                  // 9
      "func onMiss() {}\n"                                                    // 10
      "var conf = Config{usage: keyOnly}\n";                                  // 11
  // Keeps just the value rows, so that the calls and types which the same sources give do not have
  // to be listed.
  const auto values = [](const std::vector<std::string>& rows) {
    std::vector<std::string> kept;
    for (const auto& each : rows) {
      // The kind stands between single spaces in a row and the names used here contain none, so
      // the match can come from the kind alone.
      if (each.find(" value ") != std::string::npos) kept.push_back(each);
    }
    return kept;
  };
  // The five shapes are the value in a map literal, a returned name, an argument, a variable's
  // initializer and a callee in parentheses, which counts as a value and not as a call. In h := g
  // the name g is a local, usage in Config{usage: keyOnly} is a key although a function has that
  // name, and keyOnly is declared nowhere, so none of them appears. The first row has no source
  // because var funcs is not a declaring node.
  EXPECT_THAT(values(references("go", go, {"function_declaration"})),
              ElementsAreArray({
                  row("appendIfNotPresent", 2, REF_VALUE, none, none),
                  row("defaultUsage", 5, REF_VALUE, none, "usage"),
                  row("helper", 6, REF_VALUE, none, "run"),
                  row("fallback", 8, REF_VALUE, none, "pick"),
                  row("onMiss", 8, REF_VALUE, none, "pick"),
              }));
  // The argument and the let initializer read handler on the same line, so they collapse into one
  // row.
  const std::string rust =
      "fn handler() {}\n"                                         // 1
      "fn install() { register(handler); let h = handler; }\n"   // 2
      "fn register(f: fn()) {}\n";                               // 3
  // The call register(handler) gives a call row, which the filter drops, and a value row for its
  // argument.
  EXPECT_THAT(values(references("rust", rust, {"function_item"})),
              ElementsAreArray({row("handler", 2, REF_VALUE, none, "install")}));
}

// A language whose node types the reader does not handle must come out empty and not with guesses.
TEST(TypeReferences, LanguagesWithoutTableNodeTypesGiveNothing) {
  // The SQL source has a table name used after its declaration and a function call, count(*), and
  // neither is recorded, even with create_table as a declaring type.
  EXPECT_THAT(references("sql", "CREATE TABLE users (id INT);\nSELECT count(*) FROM users;\n", {"create_table"}),
              IsEmpty());
  // The string "*x" looks like a YAML alias but is ordinary JSON text, so it must not be taken for
  // one.
  EXPECT_THAT(references("json", "{\"a\": {\"b\": [1, \"*x\"]}}\n", {}), IsEmpty());
}

// Passes when no exception escapes; the rows themselves are not compared, since what a parser
// recovers from broken text is not fixed here. The fragments leave out the parts a reader would
// look for, such as a base after extends, a name after fn or a member after this.
TEST(TypeReferences, BrokenTreesRecordWhatTheyNameAndNeverThrow) {
  struct Case {
    std::string language, source;
  };
  // Error stretches and zero-width nodes the parser inserted.
  const std::vector<Case> cases = {
      {"java", "class A extends { void f() { repo.save( } implements"},
      {"go", "package m\nfunc (s *) f( { fmt.\n"},
      {"csharp", "class A : { void F() { new (); this.; x += base.; } "},
      {"rust", "impl for { fn f() -> { ::new(); self.( } "},
      {"ruby", "class < \n def (x\n  private :\n  y\nend"},
      {"php", "<?php class A extends implements { use ; function f() { $this->(); parent::; } "},
      {"yaml", "a: *\nb: &\n  - *x y\n"},
  };
  // One set of declaring types serves all the languages, so that classes, impls and methods with
  // missing names also go through the naming step of the walk and not just through read().
  for (const auto& c : cases) {
    // The language is streamed into the message because the cases share this one statement, and a
    // failure would not otherwise tell which of them threw.
    EXPECT_NO_THROW(
        references(c.language, c.source,
                   {"class_declaration", "method_declaration", "impl_item", "function_item", "class", "method"}))
        << c.language;
  }
}

// The result is a chain of nodes for one type, from the type as written down to its bare name. The
// walk above relies on this order when it takes the last element as the name of the impl.
TEST(ImplTarget, NamesTheTypeAnImplIsForFromTheOutermost) {
  struct Case {
    std::string source;
    std::vector<std::string> expected;
  };
  // A plain name is both ends of the chain, so it appears once. A generic, a path and a reference
  // each add one outer element: for &Foo the chain is "&Foo", then "Foo". A tuple and a primitive
  // such as u32 have no type name to end in, and the answer is an empty list, so a caller has to
  // test for empty before taking the last element.
  const std::vector<Case> cases = {
      {"impl Shape for Point {}", {"Point"}},
      {"impl Point {}", {"Point"}},
      {"impl<T> Display for Wrapper<T> {}", {"Wrapper<T>", "Wrapper"}},
      {"impl fmt::Debug for net::Addr {}", {"net::Addr", "Addr"}},
      {"impl Clone for &Foo {}", {"&Foo", "Foo"}},
      // No name at the end of the chain: nothing, not the partial path.
      {"impl Foo for (A, B) {}", {}},
      {"impl Foo for u32 {}", {}},
  };
  for (const auto& c : cases) {
    // The tree and the lineage are made anew for each case, so no node outlives the tree it
    // belongs to.
    ParsedSource parsed("rust", c.source);
    Lineage lineage;
    std::vector<std::string> texts;
    // Nodes are turned into text while the parsed source is still in scope, and the texts are
    // compared in order.
    for (const TSNode& node : impl_target(parsed.find(lineage, "impl_item"))) texts.push_back(parsed.text(node));
    EXPECT_EQ(texts, c.expected) << c.source;
  }
  // A node that is no impl at all gives an empty list too, which lets the walk ask about any
  // declaring node without checking its type first.
  ParsedSource other("rust", "struct Point { x: i32 }");
  Lineage lineage;
  EXPECT_THAT(impl_target(other.find(lineage, "struct_item")), IsEmpty());
}

// Reads the qualifier from the call alone, without knowing what the file declares. That is why
// repo.save() gives RECEIVER_UNKNOWN here, while the full reader, which follows scopes, gives
// "this->repo" or the declared type for the same text.
TEST(NameReaders, ReceiverQualifierReadsOwnAndBaseWordsBeforeTypes) {
  struct Case {
    std::string language, source, call_type;
    // Three outcomes have to stay apart: no value for a call without a receiver, RECEIVER_UNKNOWN
    // for a receiver that names no type, and otherwise the type's name or one of the two own and
    // base qualifiers.
    std::optional<std::string> expected;
  };
  // A receiver counts as a type when its first character is a capital letter. Repo does and repo
  // does not; _Repo begins with an underscore and so stays unknown. Ärger shows that the test
  // looks at the letter and not just at A to Z, which matters because that letter takes two bytes
  // in UTF-8.
  const std::vector<Case> cases = {
      {"rust", "fn f() { Self::make(); }", "call_expression", std::string(QUALIFIER_THIS)},
      {"csharp", "class A { void F() { base.Dispose(); } }", "invocation_expression", std::string(QUALIFIER_SUPER)},
      {"java", "class A { void f() { Repo.save(); } }", "method_invocation", "Repo"},
      {"java", "class A { void f() { repo.save(); } }", "method_invocation", std::string(RECEIVER_UNKNOWN)},
      {"java", "class A { void f() { save(); } }", "method_invocation", std::nullopt},
      // A member read is not the object itself.
      {"java", "class A { void f() { this.repo.save(); } }", "method_invocation", std::string(RECEIVER_UNKNOWN)},
      {"java", "class A { void f() { _Repo.save(); } }", "method_invocation", std::string(RECEIVER_UNKNOWN)},
      {"go", "package m\nfunc f() { Ärger.Do() }", "call_expression", "Ärger"},
      {"ruby", "User.find(1)", "call", "User"},
      {"ruby", "make.find(1)", "call", std::string(RECEIVER_UNKNOWN)},
  };
  for (const auto& c : cases) {
    ParsedSource parsed(c.language, c.source);
    Lineage lineage;
    // The node type differs by language, so each case names the one its grammar uses for a call.
    EXPECT_EQ(detail::_call_qualifier(parsed.find(lineage, c.call_type), parsed.source), c.expected) << c.source;
  }
  // A call without a receiver node gives no qualifier, and the empty source shows that no text has
  // to be read for that.
  EXPECT_EQ(detail::_receiver_qualifier(std::nullopt, ""), std::nullopt);
}

// The name is the last one in the callee, whatever comes before it: a value, a type, a package or
// a namespace. References are matched by this short name, and the part before it is left to the
// qualifier.
TEST(NameReaders, CalledNameEndsInTheLastNameOfTheCallee) {
  struct Case {
    std::string language, source, call_type;
    std::optional<std::string> expected;
  };
  // Type arguments are not part of the name, so Convert<int> gives Convert and not int, although
  // int comes last in the text. An indexed callee such as handlers[0] holds a name, but that is
  // the name of the collection and not of the function called, so the result has no value.
  const std::vector<Case> cases = {
      {"rust", "fn f() { name.trim(); }", "call_expression", "trim"},
      {"rust", "fn f() { HashMap::new(); }", "call_expression", "new"},
      {"go", "package m\nfunc f() { fmt.Println() }", "call_expression", "Println"},
      {"php", "<?php App\\h();", "function_call_expression", "h"},
      {"csharp", "class A { void F() { Convert<int>(x); } }", "invocation_expression", "Convert"},
      // A callee with no name inside it names nothing.
      {"go", "package m\nfunc f() { (handlers[0])() }", "call_expression", std::nullopt},
  };
  // The expected value is optional, so a callee without a name compares as an absent value and not
  // as an empty string.
  for (const auto& c : cases) {
    ParsedSource parsed(c.language, c.source);
    Lineage lineage;
    EXPECT_EQ(detail::_call_name(parsed.find(lineage, c.call_type), parsed.source), c.expected) << c.source;
  }
  // An absent callee gives an absent name, as an incomplete call may have no callee node.
  EXPECT_EQ(detail::_called_name(std::nullopt, ""), std::nullopt);
}

// Tests the plain import reader, which gives the full dotted name and then its last part. The
// forms it leaves empty are not lost to the full reader: a Rust path such as std::fmt, for
// example, comes out of the table walk with its module.
TEST(NameReaders, ImportNamesReadOnlyTheDirectNameAndClauseChildren) {
  struct Case {
    std::string language, source, import_type;
    std::vector<std::string> expected;
  };
  // A name without a dot has no separate last part, so System appears once and not twice. The
  // trait path stays in one piece with its leading backslash because it holds no dot. For
  // java.util.* the result is the package alone; adding util would claim a class that the import
  // does not name.
  const std::vector<Case> cases = {
      {"csharp", "using System.Collections.Generic;", "using_directive", {"System.Collections.Generic", "Generic"}},
      {"csharp", "using System;", "using_directive", {"System"}},
      // An alias's own name is an identifier child too.
      {"csharp", "using Col = System.Collections;", "using_directive", {"Col", "System.Collections", "Collections"}},
      // The split is at "." only.
      {"php", "<?php class A { use \\App\\Concerns\\HasFactory; }", "use_declaration", {"\\App\\Concerns\\HasFactory"}},
      {"rust", "use serde;", "use_declaration", {"serde"}},
      // A Java import's path is read like a dotted name.
      {"java", "import java.util.List;", "import_declaration", {"java.util.List", "List"}},
      // A wildcard names a package, never a class named for its last part.
      {"java", "import java.util.*;", "import_declaration", {"java.util"}},
      // A Rust scoped path, a Go import (its paths stand in clauses) and a required file
      // name give no names.
      {"rust", "use std::collections::HashMap;", "use_declaration", {}},
      {"go", "package m\nimport \"fmt\"", "import_declaration", {}},
      {"php", "<?php require 'lib.php';", "require_expression", {}},
  };
  for (const auto& c : cases) {
    ParsedSource parsed(c.language, c.source);
    Lineage lineage;
    // The lists are compared in order: the alias first where there is one, then the full name,
    // then the last part.
    EXPECT_EQ(detail::_import_names(parsed.find(lineage, c.import_type), parsed.source), c.expected) << c.source;
  }
}

// Decides a single question for many ways of binding a name: is the x on the third line a local,
// or a call on self? Each source is laid out with line breaks or blank lines so that the x in
// question falls on that line.
TEST(TypeReferences, RubyLocalsAreWhatAssignmentsAndParametersBind) {
  struct Case {
    std::string source;
    bool local;  // whether the `x` of line 3 is a local, so no call
  };
  // The negative cases mark the limits of a scope. A method does not see the locals of the code
  // around it or of another method, and a block's own assignment ends with the block. The other
  // way round a block does see the locals of its method, as in x = 1 followed by each { x }. Order
  // counts as well: an assignment on the line after the use comes too late.
  const std::vector<Case> cases = {
      {"def f\n  x = 1\n  x\nend\n", true},
      // A compound assignment, a multiple assignment and each kind of parameter bind it too.
      {"def f\n  x += 1\n  x\nend\n", true},
      {"def f\n  a, x = pair\n  x\nend\n", true},
      {"def f(x)\n\n  x\nend\n", true},
      {"def f(x = 10)\n\n  x\nend\n", true},
      {"def f(*x)\n\n  x\nend\n", true},
      {"def f(x:)\n\n  x\nend\n", true},
      {"def f(&x)\n\n  x\nend\n", true},
      {"def f\n  each { |x|\n  x }\nend\n", true},
      {"def f\n  x = 1\n  each { x }\nend\n", true},
      {"begin\nrescue => x\n  x\nend\n", true},
      // An assignment after the name does not count, nor one in another method or in a block.
      {"def f\n  \n  x\n  x = 1\nend\n", false},
      {"def g; x = 1; end\ndef f\n  x\nend\n", false},
      {"def f\n  each { x = 1 }\n  x\nend\n", false},
      {"x = 1\ndef f\n  x\nend\n", false},
  };
  for (const auto& c : cases) {
    // Just method nodes are declaring here, so the begin and rescue case runs at the top level
    // without a source.
    const auto rows = references("ruby", c.source, {"method"});
    // Matches the start of a row as row() builds it. The text after the line number keeps @3 from
    // matching @30, and other rows, such as those for each or pair, do not begin with x.
    const bool called = std::any_of(rows.begin(), rows.end(), [](const std::string& r) { return r.starts_with("x @3 call"); });
    // The two are opposites: a local gives no call row, and a name that is not bound has to give
    // one.
    EXPECT_EQ(called, !c.local) << c.source;
  }
}

// Looks for bare calls and constants in the places where they are easy to miss: an operand, a
// block, a return with a condition, a string interpolation, a rescue clause and nested arguments.
TEST(TypeReferences, RubyBasesConstantsAndBareCallsAnywhere) {
  const std::string source =
      "module Cli\n"                                          // 1
      "class MalformedArgumentError < InvocationError\n"      // 2
      "  def a(x)\n"                                          // 3
      "    b || 3\n"                                          // 4
      "    list.each { unlock }\n"                            // 5
      "    return c unless d\n"                               // 6
      "    raise MalformedArgumentError, \"bad #{detail}\"\n"  // 7
      "  rescue Cli::Error => e\n"                            // 8
      "    e; x\n"                                            // 9
      "  end\n"                                               // 10
      "end\n"                                                 // 11
      "class Foo::Bar < Thor::Base\n"                         // 12
      "  LIMIT = 3\n"                                         // 13
      "  def z; Base.new(LIMIT); puts(format(x)); end\n"      // 14
      "end\n"                                                 // 15
      "end\n";                                                // 16
  // The class is declared inside the module Cli, so its source has both names joined by a dot.
  const std::string error = "Cli.MalformedArgumentError";
  // A dot joins nested declarations, while a name written with colons stays as it is, hence
  // Cli.Foo::Bar. As a base, Thor::Base gives just Base, but the rescued Cli::Error gives a type
  // row for each part. Base.new(LIMIT) is both a construction of Base and a call of new on it, and
  // no third row of kind type is added. The receiver list is read after the call made on it, so
  // each comes before list.
  EXPECT_THAT(references("ruby", source, {"class", "module", "method"}),
              ElementsAreArray({
                  row("InvocationError", 2, REF_EXTENDS, none, error),
                  row("b", 4, REF_CALL, none, error + ".a"),
                  row("each", 5, REF_CALL, RECEIVER_UNKNOWN, error + ".a"),
                  row("list", 5, REF_CALL, none, error + ".a"),
                  row("unlock", 5, REF_CALL, none, error + ".a"),
                  row("c", 6, REF_CALL, none, error + ".a"),
                  row("d", 6, REF_CALL, none, error + ".a"),
                  row("raise", 7, REF_CALL, none, error + ".a"),
                  row("MalformedArgumentError", 7, REF_TYPE, none, error + ".a"),
                  row("detail", 7, REF_CALL, none, error + ".a"),
                  row("Cli", 8, REF_TYPE, none, error + ".a"),
                  row("Error", 8, REF_TYPE, none, error + ".a"),
                  // Line 9: the rescued error and the parameter are locals.
                  row("Base", 12, REF_EXTENDS, none, "Cli.Foo::Bar"),
                  // Line 13: an assigned constant is declared, not read.
                  row("Base", 14, REF_NEW, none, "Cli.Foo::Bar.z"),
                  row("new", 14, REF_CALL, "Base", "Cli.Foo::Bar.z"),
                  row("LIMIT", 14, REF_TYPE, none, "Cli.Foo::Bar.z"),
                  row("puts", 14, REF_CALL, none, "Cli.Foo::Bar.z"),
                  row("format", 14, REF_CALL, none, "Cli.Foo::Bar.z"),
                  // Another method's parameter is no local here.
                  row("x", 14, REF_CALL, none, "Cli.Foo::Bar.z"),
              }));
}

// Through the node-type walk of the engine: its declaration tables decide the sources
// and what is declared.
std::vector<std::string> walked_references(std::string_view language, std::string_view path,
                                           const std::string& source) {
  // The path matters as well as the text, because the sources begin with a module name made from
  // it. The rows are formatted as in the hand-driven tests, so the two kinds of expectation can be
  // compared directly.
  std::vector<std::string> rows;
  for (const auto& ref : test_support::walk_table_file(language, path, source).references) rows.push_back(row(ref));
  return rows;
}

// The same reader under the engine's own declaration tables, with a constructor and a typed field,
// which the hand-driven Java test does not have.
TEST(TableWalkReferences, Java) {
  const std::string source =
      "package shop;\n"                                                                // 1
      "\n"                                                                             // 2
      "import java.util.List;\n"                                                       // 3
      "\n"                                                                             // 4
      "public class OrderService extends BaseService<Order> implements Closeable {\n"  // 5
      "    private final Repo repo;\n"                                                 // 6
      "\n"                                                                             // 7
      "    public OrderService(Repo repo) {\n"                                         // 8
      "        this.repo = repo;\n"                                                    // 9
      "    }\n"                                                                        // 10
      "\n"                                                                             // 11
      "    public Order place(List<Item> items) {\n"                                   // 12
      "        validate(items);\n"                                                     // 13
      "        Order order = new Order(items);\n"                                      // 14
      "        repo.save(order);\n"                                                    // 15
      "        return order;\n"                                                        // 16
      "    }\n"                                                                        // 17
      "\n"                                                                             // 18
      "    void validate(List<Item> items) {\n"                                        // 19
      "        super.check();\n"                                                       // 20
      "    }\n"                                                                        // 21
      "}\n";                                                                           // 22
  // The path src/shop/OrderService.java gives the module src.shop.OrderService, and the class of
  // the same name follows it. The package statement adds nothing to the source.
  const std::string cls = "src.shop.OrderService.OrderService";
  // A field's type is reported in the class, not in the field. The constructor is a member named
  // like its class, so its source ends in OrderService.OrderService. The field declaration turns
  // the receiver repo into Repo, where the hand-driven test, with no such field, gives
  // "this->repo". The assignment this.repo = repo gives no row.
  EXPECT_THAT(walked_references("java", "src/shop/OrderService.java", source),
              ElementsAreArray({
                  row("java.util.List", 3, REF_IMPORT, none, none),
                  row("List", 3, REF_IMPORT, none, none),
                  row("BaseService", 5, REF_EXTENDS, none, cls),
                  row("Order", 5, REF_TYPE, none, cls),
                  row("Closeable", 5, REF_IMPLEMENTS, none, cls),
                  row("Repo", 6, REF_TYPE, none, cls),
                  row("Repo", 8, REF_TYPE, none, cls + ".OrderService"),
                  row("Order", 12, REF_TYPE, none, cls + ".place"),
                  row("List", 12, REF_TYPE, none, cls + ".place"),
                  row("Item", 12, REF_TYPE, none, cls + ".place"),
                  row("validate", 13, REF_CALL, none, cls + ".place"),
                  row("Order", 14, REF_TYPE, none, cls + ".place"),
                  row("Order", 14, REF_NEW, none, cls + ".place"),
                  // The field the call is made on is declared a Repo.
                  row("save", 15, REF_CALL, "Repo", cls + ".place"),
                  row("List", 19, REF_TYPE, none, cls + ".validate"),
                  row("Item", 19, REF_TYPE, none, cls + ".validate"),
                  row("check", 20, REF_CALL, QUALIFIER_SUPER, cls + ".validate"),
              }));
}

// Here a method is placed under the type of its receiver, which the hand-driven walk does not do,
// so Start becomes Server.Start.
TEST(TableWalkReferences, Go) {
  const std::string source =
      "package server\n"                        // 1
      "\n"                                      // 2
      "import \"fmt\"\n"                        // 3
      "\n"                                      // 4
      "type Config struct {\n"                  // 5
      "\tPort int\n"                            // 6
      "}\n"                                     // 7
      "\n"                                      // 8
      "type Server struct {\n"                  // 9
      "\tcfg Config\n"                          // 10
      "}\n"                                     // 11
      "\n"                                      // 12
      "func NewServer(cfg Config) *Server {\n"  // 13
      "\treturn &Server{cfg: cfg}\n"            // 14
      "}\n"                                     // 15
      "\n"                                      // 16
      "func (s *Server) Start() error {\n"      // 17
      "\tfmt.Println(s.cfg.Port)\n"             // 18
      "\treturn s.listen()\n"                   // 19
      "}\n";                                    // 20
  // The directory and the file name without its ending, joined by a dot: server/server.go gives
  // server.server.
  const std::string pkg = "server.server";
  // Struct fields are declarations of their own in this walk, so int belongs to Config.Port and
  // not to Config. The composite literal &Server{cfg: cfg} counts as a type use, not as a
  // construction, and its key and value give no rows. The import gives no row but shows up as the
  // module of the Println call. In s.listen() the receiver s is declared as *Server, and the
  // pointer is dropped from the qualifier.
  EXPECT_THAT(walked_references("go", "server/server.go", source),
              ElementsAreArray({
                  // Declared type names are no uses; a later use of one is.
                  row("int", 6, REF_TYPE, none, pkg + ".Config.Port"),
                  row("Config", 10, REF_TYPE, none, pkg + ".Server.cfg"),
                  row("Config", 13, REF_TYPE, none, pkg + ".NewServer"),
                  row("Server", 13, REF_TYPE, none, pkg + ".NewServer"),
                  row("Server", 14, REF_TYPE, none, pkg + ".NewServer"),
                  row("Server", 17, REF_TYPE, none, pkg + ".Server.Start"),
                  row("error", 17, REF_TYPE, none, pkg + ".Server.Start"),
                  row("Println", 18, REF_CALL, RECEIVER_UNKNOWN, pkg + ".Server.Start") + " from fmt",
                  row("listen", 19, REF_CALL, "Server", pkg + ".Server.Start"),
              }));
}

// Adds attributes to what the hand-driven C# tests cover. They stand before the declaration they
// belong to, yet their rows have to carry that declaration as their source.
TEST(TableWalkReferences, CSharp) {
  const std::string source =
      "using System.Threading.Tasks;\n"                                      // 1
      "\n"                                                                   // 2
      "namespace Shop\n"                                                     // 3
      "{\n"                                                                  // 4
      "    [ApiController]\n"                                                // 5
      "    public class OrdersController : ControllerBase\n"                 // 6
      "    {\n"                                                              // 7
      "        private readonly IRepo _repo;\n"                              // 8
      "\n"                                                                   // 9
      "        [HttpGet(\"{id}\")]\n"                                        // 10
      "        public async Task<Order> Get(int id)\n"                       // 11
      "        {\n"                                                          // 12
      "            await Task.Delay(10);\n"                                  // 13
      "            var order = new Order(id);\n"                             // 14
      "            _repo.Changed += this.OnChanged;\n"                       // 15
      "            return _repo.Find(id);\n"                                 // 16
      "        }\n"                                                          // 17
      "\n"                                                                   // 18
      "        [HttpPost]\n"                                                 // 19
      "        internal void Save(Order order) { base.Validate(order); }\n"  // 20
      "\n"                                                                   // 21
      "        private void OnChanged() { }\n"                               // 22
      "    }\n"                                                              // 23
      "}\n";                                                                 // 24
  // The module from the path comes first, then the namespace, then the class, so OrdersController
  // appears twice: once for the file and once for the class.
  const std::string cls = "Controllers.OrdersController.Shop.OrdersController";
  // [HttpGet] becomes HttpGetAttribute, since C# lets the suffix be left out where an attribute is
  // applied. [ApiController] belongs to the class and [HttpGet] to Get, although each stands on a
  // line above. The field _repo is declared as IRepo, which becomes the qualifier of Find. On the
  // line with _repo.Changed += this.OnChanged just the handler gives a row.
  EXPECT_THAT(walked_references("csharp", "Controllers/OrdersController.cs", source),
              ElementsAreArray({
                  row("System.Threading.Tasks", 1, REF_IMPORT, none, none),
                  row("Tasks", 1, REF_IMPORT, none, none),
                  // An attribute constructs its class.
                  row("ApiControllerAttribute", 5, REF_NEW, none, cls),
                  row("ControllerBase", 6, REF_EXTENDS, none, cls),
                  row("IRepo", 8, REF_TYPE, none, cls),
                  row("HttpGetAttribute", 10, REF_NEW, none, cls + ".Get"),
                  row("Task", 11, REF_TYPE, none, cls + ".Get"),
                  row("Order", 11, REF_TYPE, none, cls + ".Get"),
                  row("Delay", 13, REF_CALL, "Task", cls + ".Get"),
                  row("Order", 14, REF_NEW, none, cls + ".Get"),
                  row("OnChanged", 15, REF_VALUE, QUALIFIER_THIS, cls + ".Get"),
                  row("Find", 16, REF_CALL, "IRepo", cls + ".Get"),
                  row("HttpPostAttribute", 19, REF_NEW, none, cls + ".Save"),
                  row("Order", 20, REF_TYPE, none, cls + ".Save"),
                  row("Validate", 20, REF_CALL, QUALIFIER_SUPER, cls + ".Save"),
              }));
}

// Two trait impls and a plain impl of one struct, which must all lead to the same source as the
// struct itself.
TEST(TableWalkReferences, Rust) {
  const std::string source =
      "use std::fmt;\n"                                                   // 1
      "\n"                                                                // 2
      "pub struct Square {\n"                                             // 3
      "    side: f64,\n"                                                  // 4
      "}\n"                                                               // 5
      "\n"                                                                // 6
      "impl Shape for Square {\n"                                         // 7
      "    fn area(&self) -> f64 { self.side * self.side }\n"             // 8
      "}\n"                                                               // 9
      "\n"                                                                // 10
      "impl fmt::Display for Square {\n"                                  // 11
      "    fn fmt(&self, f: &mut fmt::Formatter) -> fmt::Result {\n"      // 12
      "        write!(f, \"{}\", self.describe())\n"                      // 13
      "    }\n"                                                           // 14
      "}\n"                                                               // 15
      "\n"                                                                // 16
      "impl Square {\n"                                                   // 17
      "    pub(crate) fn new(side: f64) -> Square { Square { side } }\n"  // 18
      "    fn describe(&self) -> String { String::from(\"square\") }\n"   // 19
      "}\n";                                                              // 20
  // Impl blocks add no level of their own, so functions from different blocks of Square share this
  // prefix.
  const std::string square = "src.shapes.Square";
  // Of a path such as fmt::Formatter just the last name is recorded as a type. Square is both the
  // return type and the struct built on the line of new, which gives one row, and so does String
  // in describe, beside the call of from with String as its qualifier. The primitive f64 gives
  // nothing, and neither do the field reads in area.
  EXPECT_THAT(walked_references("rust", "src/shapes.rs", source),
              ElementsAreArray({
                  // A `use` imports the name it brings in from the module its path names.
                  row("fmt", 1, REF_IMPORT, none, none) + " from std as fmt",
                  // The trait of an impl is implemented, and the impl is read as its type's.
                  row("Shape", 7, REF_IMPLEMENTS, none, square),
                  row("Display", 11, REF_IMPLEMENTS, none, square),
                  row("Formatter", 12, REF_TYPE, none, square + ".fmt"),
                  row("Result", 12, REF_TYPE, none, square + ".fmt"),
                  // A macro's arguments are tokens, so the call inside it is not read.
                  row("write", 13, REF_CALL, none, square + ".fmt"),
                  row("Square", 18, REF_TYPE, none, square + ".new"),
                  row("String", 19, REF_TYPE, none, square + ".describe"),
                  row("from", 19, REF_CALL, "String", square + ".describe"),
              }));
}

// Nested use lists are flattened to one import for each name, with the module built from the
// prefixes around it: the prefix crate::de and the inner value make crate::de::value for Seq. The
// second half checks paths that start with super, and calls through a module path.
TEST(TableWalkReferences, RustUseListsAndModulePathCalls) {
  const std::string source =
      "use crate::de::{self, Visitor, value::{Map as M, Seq}};\n"  // 1
      "use super::x::Y;\n"                                           // 2
      "use std::{io::*, fmt::*, a::Error, b::Error as E};\n"        // 3
      "fn run() {\n"                                                 // 4
      "    crate::a::f();\n"                                         // 5
      "    Square::new();\n"                                         // 6
      "}\n"                                                         // 7
      "mod tests {\n"                                               // 8
      "    use super::*;\n"                                          // 9
      "    use super::super::z::W;\n"                                // 10
      "}\n";
  // The one function of the file with calls in it. The imports at the top have no source, while
  // those inside mod tests have the module as theirs.
  const std::string run = "src.de.run";
  // The order of the rows is left open here, unlike in the other tables. The two Error rows agree
  // in name, line, kind and source, and the two globs agree in alias as well, so a repeat has to
  // be judged with the module in view or one would be lost. Inside tests the first super becomes
  // self, so super::super::z reads self::super::z; at file level super::x stays as written. In
  // crate::a::f() the path is a module and not a receiver, so the call has no qualifier.
  EXPECT_THAT(walked_references("rust", "src/de.rs", source),
              ::testing::UnorderedElementsAreArray({
                  // `self` in a list binds the module it ends; an aliased name binds its alias
                  // (M names Map); a glob binds "*", every name of its module.
                  row("de", 1, REF_IMPORT, none, none) + " from crate as de",
                  row("Visitor", 1, REF_IMPORT, none, none) + " from crate::de as Visitor",
                  row("Map", 1, REF_IMPORT, none, none) + " from crate::de::value as M",
                  row("Seq", 1, REF_IMPORT, none, none) + " from crate::de::value as Seq",
                  row("Y", 2, REF_IMPORT, none, none) + " from super::x as Y",
                  row("*", 3, REF_IMPORT, none, none) + " from std::io as *",
                  row("*", 3, REF_IMPORT, none, none) + " from std::fmt as *",
                  row("Error", 3, REF_IMPORT, none, none) + " from std::a as Error",
                  row("Error", 3, REF_IMPORT, none, none) + " from std::b as E",
                  // In an inline module, `super` first names the file's own module.
                  row("*", 9, REF_IMPORT, none, "src.de.tests") + " from self as *",
                  row("W", 10, REF_IMPORT, none, "src.de.tests") + " from self::super::z as W",
                  row("f", 5, REF_CALL, none, run) + " from crate::a",
                  // A type's function names no module.
                  row("new", 6, REF_CALL, "Square", run),
              }));
}

// Covers what depends on the surrounding declaration in Ruby: a method defined on self, a call of
// a method declared further down, and an include in a class body as against one in a method.
TEST(TableWalkReferences, Ruby) {
  const std::string source =
      "require 'json'\n"                  // 1
      "require_relative 'user/audit'\n"   // 2
      "class User < ApplicationRecord\n"  // 3
      "  def save(attrs)\n"               // 4
      "    validate\n"                    // 5
      "    result = persist(attrs)\n"     // 6
      "    result\n"                      // 7
      "  end\n"                           // 8
      "\n"                                // 9
      "  def self.find_all\n"             // 10
      "    User.where(active: true)\n"    // 11
      "  end\n"                           // 12
      "\n"                                // 13
      "  private\n"                       // 14
      "\n"                                // 15
      "  def persist(attrs)\n"            // 16
      "    to_json\n"                     // 17
      "  end\n"                           // 18
      "  include Audit::Trail, Comparable\n"  // 19
      "  def mixed\n"                     // 20
      "    include Other\n"               // 21
      "  end\n"                           // 22
      "end\n";                            // 23
  // The directories and the file name in lower case as in the path, then the class with its own
  // capital.
  const std::string user = "app.models.user.User";
  // require_relative gives a module that starts with "./", which keeps a file beside this one
  // apart from a library such as json. The method self.find_all is listed by its plain name. In
  // the class body include gives an implements row for each module, with Audit::Trail cut to
  // Trail, and the call itself; inside mixed the same word gives a call and a plain type use of
  // Other. The local result gives no row.
  EXPECT_THAT(walked_references("ruby", "app/models/user.rb", source),
              ElementsAreArray({
                  // A require of a plain string loads a file: an import of it whole.
                  row("*", 1, REF_IMPORT, none, none) + " from json",
                  row("require", 1, REF_CALL, none, none),
                  row("*", 2, REF_IMPORT, none, none) + " from ./user/audit",
                  row("require_relative", 2, REF_CALL, none, none),
                  row("ApplicationRecord", 3, REF_EXTENDS, none, user),
                  row("validate", 5, REF_CALL, none, user + ".save"),
                  row("persist", 6, REF_CALL, none, user + ".save"),
                  row("where", 11, REF_CALL, "User", user + ".find_all"),
                  row("User", 11, REF_TYPE, none, user + ".find_all"),
                  row("to_json", 17, REF_CALL, none, user + ".persist"),
                  // A class body's `include` mixes its modules in; a method's call does not.
                  row("Trail", 19, REF_IMPLEMENTS, none, user),
                  row("Comparable", 19, REF_IMPLEMENTS, none, user),
                  row("include", 19, REF_CALL, none, user),
                  row("include", 21, REF_CALL, none, user + ".mixed"),
                  row("Other", 21, REF_TYPE, none, user + ".mixed"),
              }));
}

// Adds chained calls and the ::class form to the PHP cases, with sources made from the path.
TEST(TableWalkReferences, Php) {
  const std::string source =
      "<?php\n"                                                                  // 1
      "namespace App\\Models;\n"                                                 // 2
      "\n"                                                                       // 3
      "class Order extends Model implements JsonSerializable\n"                  // 4
      "{\n"                                                                      // 5
      "    use HasFactory;\n"                                                    // 6
      "\n"                                                                       // 7
      "    public function total(): float\n"                                     // 8
      "    {\n"                                                                  // 9
      "        $sum = $this->lines()->sum('price');\n"                           // 10
      "        return Money::round($sum);\n"                                     // 11
      "    }\n"                                                                  // 12
      "\n"                                                                       // 13
      "    private function lines() { return parent::hasMany(Line::class); }\n"  // 14
      "}\n";                                                                     // 15
  // Made from the path app/Models/Order.php and the class name. The namespace App\Models is not
  // added, and the lower-case app shows that the path is what counts.
  const std::string order = "app.Models.Order.Order";
  // In $this->lines()->sum('price') the receiver of sum is the result of another call, so its type
  // is unknown, while lines is called on $this. The return type float and the string argument give
  // no rows. Line::class names a class without using a member of it, so it gives a type row and no
  // call.
  EXPECT_THAT(walked_references("php", "app/Models/Order.php", source),
              ElementsAreArray({
                  row("Model", 4, REF_EXTENDS, none, order),
                  row("JsonSerializable", 4, REF_IMPLEMENTS, none, order),
                  row("HasFactory", 6, REF_IMPORT, none, order),
                  // The outer call is read before the call it is made on.
                  row("sum", 10, REF_CALL, RECEIVER_UNKNOWN, order + ".total"),
                  row("lines", 10, REF_CALL, QUALIFIER_THIS, order + ".total"),
                  row("round", 11, REF_CALL, "Money", order + ".total"),
                  row("Money", 11, REF_TYPE, none, order + ".total"),
                  row("hasMany", 14, REF_CALL, QUALIFIER_SUPER, order + ".lines"),
                  row("Line", 14, REF_TYPE, none, order + ".lines"),
              }));
}

// Even under the engine's own SQL tables a view that reads a table and calls upper() gives no
// references, so an empty list is the expected result here and not a sign that the file was not
// walked.
TEST(TableWalkReferences, SqlGivesNone) {
  const std::string source =
      "CREATE TABLE users (id INTEGER PRIMARY KEY, name TEXT NOT NULL);\n"
      "CREATE VIEW active_users AS SELECT id, upper(name) FROM users WHERE id > 0;\n";
  // Compared with an empty list, so that a row which did appear would be printed in the failure
  // message.
  EXPECT_THAT(walked_references("sql", "db/schema.sql", source), IsEmpty());
}

// Mapping keys act as declarations in this walk, so the alias is placed in the service that uses
// it, which the hand-driven YAML test cannot show.
TEST(TableWalkReferences, YamlAliasesInTheKeysTheyStandUnder) {
  const std::string source =
      "x-defaults: &defaults\n"  // 1
      "  restart: always\n"      // 2
      "services:\n"              // 3
      "  web:\n"                 // 4
      "    <<: *defaults\n"      // 5
      "    image: web\n"         // 6
      "  worker:\n"              // 7
      "    <<: *defaults\n";     // 8
  // The source is the file name without its ending and then the keys down to the mapping that
  // holds the alias. The merge key << is not part of it, so the result ends in web and not in a
  // further level. The anchor under x-defaults gives no row.
  EXPECT_THAT(walked_references("yaml", "compose.yaml", source),
              ElementsAre(row("defaults", 5, REF_CALL, none, "compose.services.web"),
                          row("defaults", 8, REF_CALL, none, "compose.services.worker")));
}

}  // namespace
}  // namespace vantel_zorvane::parsing
