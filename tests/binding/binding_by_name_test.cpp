// By-name binding of the languages read by tables (C#, Go, Java here): the file itself,
// then what it imports, then the one declaration it can see, then a guess; kinds narrow
// what a reference may name, and a member of a type written plain is that type's.
#include <gtest/gtest.h>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"

namespace binding_test {
namespace {

// (target FQN or "", resolution) of one reference.
using Outcome = std::pair<std::string, std::string>;

struct Case {
  std::string name;
  std::string qualifier;  // "" for none
  Outcome expected;
};

class BindingByName : public BindingIndex {
 protected:
  // The outcome of the first reference of `path` with `name` and `qualifier`, bound the
  // way a fresh index of the file binds it.
  Outcome outcome(Pass& made, const std::string& path, const std::string& name, const std::string& qualifier) {
    const auto& parsed = files_.at(path);
    binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
    for (const auto& ref : parsed.references) {
      if (ref.name != name || ref.qualifier.value_or("") != qualifier) continue;
      const auto found = binding.bind_one(ref);
      return {found.target ? found.target->fqn : "", found.resolution};
    }
    ADD_FAILURE() << "no reference " << qualifier << "." << name << " in " << path;
    return {};
  }

  // The outcome of the first reference of `path` with `name` on `line`.
  Outcome outcome_at(Pass& made, const std::string& path, int line, const std::string& name) {
    const auto& parsed = files_.at(path);
    binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
    for (const auto& ref : parsed.references) {
      if (ref.name != name || ref.line != line) continue;
      const auto found = binding.bind_one(ref);
      return {found.target ? found.target->fqn : "", found.resolution};
    }
    ADD_FAILURE() << "no reference " << name << " at " << path << ":" << line;
    return {};
  }

  // Each (path, line, name) reference binds as its case expects.
  using OutcomeCase = std::tuple<std::string, int, std::string, Outcome>;
  void expect_outcomes(Pass& made, const std::vector<OutcomeCase>& cases) {
    for (const auto& [path, line, name, expected] : cases) {
      EXPECT_EQ(outcome_at(made, path, line, name), expected) << path << ":" << line << " " << name;
    }
  }

  // Adds each (path, text), makes the pass and binds the files in that order.
  Pass add_and_bind(const std::vector<std::pair<std::string, std::string>>& files) {
    std::vector<std::string> paths;
    for (const auto& [path, text] : files) {
      add(path, text);
      paths.push_back(path);
    }
    Pass made = pass();
    bind_all(made, paths);
    return made;
  }

  void expect_cases(Pass& made, const std::string& path, const std::vector<Case>& cases) {
    for (const auto& [name, qualifier, expected] : cases) {
      EXPECT_EQ(outcome(made, path, name, qualifier), expected) << qualifier << "." << name;
    }
  }
};

TEST_F(BindingByName, CSharpClimbsFileImportUniqueAndExternal) {
  add("src/App/Models/Repo.cs",
      "namespace App.Models {\n  public class Repo {\n    public void Save() {}\n  }\n  public class Shape {}\n}\n");
  add("src/App/Extra/Shape.cs", "namespace App.Extra {\n  public class Shape {}\n}\n");
  add("src/Shape.cs", "namespace Root {\n  public class Shape {}\n}\n");
  add("src/Lib/Util.cs",
      "namespace Lib {\n  public class Util {\n    public static void Log() {}\n  }\n  public class Repo {}\n"
      "  public class Timer {\n    public void Delay() {}\n  }\n}\n");
  add("src/Lib/Text.cs", "namespace Lib {\n  public class Text {}\n}\n");
  add("src/App/Program.cs",
      "using System.Text;\n"
      "using App.Models;\n"
      "using App.Extra;\n"
      "namespace App {\n"
      "  class Program {\n"
      "    void Run() {\n"
      "      var r = new Repo();\n"
      "      var s = new Shape();\n"
      "      Helper();\n"
      "      Util.Log();\n"
      "      Task.Delay(1);\n"
      "      Missing();\n"
      "    }\n"
      "    void Helper() {}\n"
      "  }\n"
      "}\n");
  auto made = pass();
  expect_cases(made, "src/App/Program.cs",
               {
                   // No file declares System.Text.
                   {"System.Text", "", {"", "pending"}},
                   // Only a class bears the name: a namespace of the runtime.
                   {"Text", "", {"", "external"}},
                   {"App.Models", "", {"src.App.Models.Repo.App.Models", "import"}},
                   // Imported once, declared elsewhere too.
                   {"Repo", "", {"src.App.Models.Repo.App.Models.Repo", "import"}},
                   // Imported twice: the pick among the imported files, never the shallower src/Shape.cs.
                   {"Shape", "", {"src.App.Extra.Shape.App.Extra.Shape", "ambiguous"}},
                   {"Helper", "", {"src.App.Program.App.Program.Helper", "local"}},
                   // The one type Util, in a file the program does not import.
                   {"Log", "Util", {"src.Lib.Util.Lib.Util.Log", "unique"}},
                   // A Delay exists, but no file declares a type Task.
                   {"Delay", "Task", {"", "external"}},
                   {"Missing", "", {"", "pending"}},
               });

  const auto bound = bind_all(made, {"src/App/Models/Repo.cs", "src/App/Extra/Shape.cs", "src/Shape.cs",
                                     "src/Lib/Util.cs", "src/Lib/Text.cs", "src/App/Program.cs"});
  EXPECT_EQ(targets("src/App/Program.cs", "call"),
            (std::vector<Outcome>{{"src.App.Models.Repo.App.Models.Repo", "import"},
                                  {"src.App.Extra.Shape.App.Extra.Shape", "ambiguous"},
                                  {"src.App.Program.App.Program.Helper", "local"},
                                  {"src.Lib.Util.Lib.Util.Log", "unique"}}));
  std::vector<std::string> waiting;
  for (const auto& row : bound.at("src/App/Program.cs").pending) waiting.push_back(std::get<2>(row));
  EXPECT_EQ(waiting, (std::vector<std::string>{"System.Text", "Models", "Extra", "Missing"}));
  EXPECT_EQ(bound.at("src/App/Program.cs").outcomes.at("external"), 2);
}

TEST_F(BindingByName, GoSeesItsPackageAndLeavesTestCodeAlone) {
  add("app/helpers.go", "package app\n\nfunc helper() {}\n\nfunc shared() {}\n");
  add("lib/shared.go", "package lib\n\nfunc shared() {}\n\nfunc only() {}\n");
  add("other/far.go", "package other\n\nfunc far() {}\n");
  add("zed/far.go", "package zed\n\nfunc far() {}\n");
  add("app/fixture_test.go", "package app\n\nfunc fixture() {}\n");
  const std::string calls = "  helper()\n  shared()\n  only()\n  far()\n  fixture()\n  local()\n";
  add("app/main.go", "package app\n\nfunc main() {\n" + calls + "}\n\nfunc local() {}\n");
  add("app/main_test.go", "package app\n\nfunc TestMain() {\n" + calls + "}\n\nfunc local() {}\n");
  auto made = pass();
  const std::vector<Case> common = {
      // One candidate, in the file's own package, not imported.
      {"helper", "", {"app.helpers.helper", "unique"}},
      // Two; the one in the package is what the name means there.
      {"shared", "", {"app.helpers.shared", "unique"}},
      // One, but nothing makes it visible.
      {"only", "", {"lib.shared.only", "ambiguous"}},
      // Two, neither visible: the pick by path.
      {"far", "", {"other.far.far", "ambiguous"}},
  };
  expect_cases(made, "app/main.go", common);
  expect_cases(made, "app/main_test.go", common);
  expect_cases(made, "app/main.go", {{"fixture", "", {"", "pending"}}, {"local", "", {"app.main.local", "local"}}});
  expect_cases(made, "app/main_test.go",
               {{"fixture", "", {"app.fixture_test.fixture", "unique"}},
                {"local", "", {"app.main_test.local", "local"}}});
}

TEST_F(BindingByName, JavaKindsTypesAndRuntimeMembers) {
  add("src/main/java/app/Box.java",
      "package app;\n\npublic class Box {\n  public void open() {}\n  public void frob() {}\n}\n");
  add("src/main/java/app/Foo.java", "package app;\n\npublic class Foo {\n  public void bar() {}\n}\n");
  add("src/main/java/lib/Foo.java", "package lib;\n\npublic class Foo {\n  public void baz() {}\n}\n");
  add("src/main/java/lib/Other.java",
      "package lib;\n\npublic class Other {\n  public void Widget() {}\n  public void get() {}\n"
      "  public void helper() {}\n}\n");
  add("src/main/java/app/Main.java",
      "package app;\n\n"
      "public class Main {\n"
      "  public void run() {\n"
      "    var x = pick();\n"
      "    Box.open();\n"
      "    Foo.baz();\n"
      "    Box.helper();\n"
      "    new Widget();\n"
      "    x.get(0);\n"
      "    x.size();\n"
      "    x.frob();\n"
      "    this.helper();\n"
      "  }\n"
      "  public void helper() {}\n"
      "  public void size() {}\n"
      "}\n");
  auto made = pass();
  expect_cases(made, "src/main/java/app/Main.java",
               {
                   {"open", "Box", {"src.main.java.app.Box.Box.open", "unique"}},
                   // Two types Foo; only one declares baz.
                   {"baz", "Foo", {"src.main.java.lib.Foo.Foo.baz", "ambiguous"}},
                   // Box declares no helper: a guess among the namesakes, the file's no better.
                   {"helper", "Box", {"src.main.java.app.Main.Main.helper", "ambiguous"}},
                   // Only a method bears the name: nothing a construction can name.
                   {"Widget", "", {"", "unresolved"}},
                   // A runtime member on a value of no stated type (what an undeclared
                   // function returns), declared only where the file does not reach.
                   {"get", "pick()", {"", "external"}},
                   {"size", "pick()", {"src.main.java.app.Main.Main.size", "ambiguous"}},
                   // No runtime member: a guess, though only one type declares it.
                   {"frob", "pick()", {"src.main.java.app.Box.Box.frob", "ambiguous"}},
                   {"helper", "this", {"src.main.java.app.Main.Main.helper", "local"}},
               });
}

TEST_F(BindingByName, PhpUsesNameTheirNamespacesClassAndThisReachesTheBases) {
  auto made = add_and_bind({
      {"src/Routing/RouteContext.php", "<?php\nnamespace App\\Routing;\nclass RouteContext {}\n"},
      {"src/Legacy/RouteContext.php", "<?php\nnamespace App\\Legacy;\nclass RouteContext {}\n"},
      {"src/Error/AbstractRenderer.php",
       "<?php\nnamespace App\\Error;\nabstract class AbstractRenderer {\n"
       "    protected function title() { return 't'; }\n    public function boot() {}\n}\n"},
      {"src/Other/Plain.php",
       "<?php\nnamespace App\\Other;\nclass Plain {\n    public function title() {}\n    public function boot() {}\n}\n"},
      {"src/Error/Html.php",
       "<?php\n"
       "namespace App\\Error;\n"
       "use App\\Routing\\RouteContext;\n"
       "class Html extends AbstractRenderer {\n"
       "    public function render() {\n"
       "        $c = new RouteContext();\n"
       "        parent::boot();\n"
       "        return $this->title();\n"
       "    }\n"
       "}\n"},
  });
  expect_cases(made, "src/Error/Html.php",
               {
                   // Two classes RouteContext: the one whose path the `use` line's namespace ends.
                   {"RouteContext", "", {"src.Routing.RouteContext.RouteContext", "import"}},
                   {"AbstractRenderer", "", {"src.Error.AbstractRenderer.AbstractRenderer", "unique"}},
                   // Two methods title and boot: the class's base holds the one meant, found
                   // through the stored inheritance edge.
                   {"title", "this", {"src.Error.AbstractRenderer.AbstractRenderer.title", "import"}},
                   {"boot", "super", {"src.Error.AbstractRenderer.AbstractRenderer.boot", "import"}},
               });
}

TEST_F(BindingByName, RubySelfCallsReachTheBaseClass) {
  auto made = add_and_bind({
      {"lib/thor/base.rb", "class Thor\n  class Base\n    def say(x)\n    end\n  end\nend\n"},
      {"lib/other.rb", "class Other\n  def say(x)\n  end\nend\n"},
      {"lib/thor/group.rb",
       "class Thor\n  class Group < Base\n    def run\n      say 1\n      self.say(2)\n    end\n  end\nend\n"},
  });
  expect_cases(made, "lib/thor/group.rb",
               {
                   {"Base", "", {"lib.thor.base.Thor.Base", "unique"}},
                   // A bare call and a call on self: the base class's method, not its namesake.
                   {"say", "", {"lib.thor.base.Thor.Base.say", "import"}},
                   {"say", "this", {"lib.thor.base.Thor.Base.say", "import"}},
               });
}

TEST_F(BindingByName, RubySelfCallsReachTheBaseClassOfEnclosingModules) {
  // The layout of a Rack-style middleware: modules around the classes, the base loaded by
  // require_relative, a sibling module's class of the base's name elsewhere.
  auto made = add_and_bind({
      {"lib/rack/auth/abstract/handler.rb",
       "module Rack\n  module Auth\n    class AbstractHandler\n      def unauthorized\n      end\n    end\n  end\nend\n"},
      {"lib/rack/session/handler.rb",
       "module Rack\n  module Session\n    class AbstractHandler\n      def unauthorized\n      end\n    end\n  end\nend\n"},
      {"lib/rack/auth/basic.rb",
       "require_relative 'abstract/handler'\n\nmodule Rack\n  module Auth\n    class Basic < AbstractHandler\n"
       "      def call(env)\n        return unauthorized unless env\n      end\n    end\n  end\nend\n"},
  });
  expect_cases(made, "lib/rack/auth/basic.rb",
               {
                   // The enclosing modules' class, on evidence, never the sibling module's.
                   {"AbstractHandler", "", {"lib.rack.auth.abstract.handler.Rack.Auth.AbstractHandler", "unique"}},
                   {"unauthorized", "", {"lib.rack.auth.abstract.handler.Rack.Auth.AbstractHandler.unauthorized", "import"}},
               });
}

// Go reaches a method only through a selector: a bare name, called or read, is a package,
// a constant or a function, never a method of its name the file declares.
TEST_F(BindingByName, GoBareNamesNeverNameAMethod) {
  auto made = add_and_bind(
      {{"p/binder.go",
        "package p\n\nimport (\n\t\"encoding/xml\"\n\t\"time\"\n)\n\nconst Stop = \"stop\"\n\ntype B struct{}\n\n"
        "func (b *B) time(v string) {}\nfunc (b *B) xml()          {}\nfunc (b *B) Stop()         {}\n"
        "func (b *B) keep()         {}\n\n"
        "func (b *B) Wait()        { time.Sleep(time.Second) }\n"
        "func (b *B) Head() string { return xml.Header }\n"
        "func (b *B) Use()         { keep(Stop) }\n"
        "func (b *B) Call()        { b.keep() }\n\n"
        "func keep(s string) {}\n\nfunc Plain() { time.Sleep(time.Second); keep(Stop) }\n"}});
  expect_outcomes(made, {
                            {"p/binder.go", 17, "time", {"", "external"}},
                            {"p/binder.go", 18, "xml", {"", "external"}},
                            // A value read names no constant, so nothing here.
                            {"p/binder.go", 19, "Stop", {"", "external"}},
                            {"p/binder.go", 19, "keep", {"p.binder.keep", "local"}},
                            {"p/binder.go", 24, "time", {"", "external"}},
                            {"p/binder.go", 24, "Stop", {"", "external"}},
                            // A selector still reaches the method.
                            {"p/binder.go", 20, "keep", {"p.binder.B.keep", "local"}},
                        });
}

// A Rust path's module (`size_hint::cautious`, the module brought in by a use the index
// cannot follow) is no method of that name a type of the file declares.
TEST_F(BindingByName, RustAModulePathsFirstSegmentNamesNoMethod) {
  auto made = add_and_bind(
      {{"src/size_hint.rs", "pub fn cautious(hint: Option<usize>) -> usize {\n    hint.unwrap_or(0)\n}\n"},
       {"src/content.rs",
        "use crate::__private::size_hint;\n\npub struct SeqDeserializer {\n    n: usize,\n}\n\n"
        "impl SeqDeserializer {\n    pub fn size_hint(&self) -> Option<usize> {\n        Some(self.n)\n    }\n}\n\n"
        "pub fn plain() -> usize {\n    size_hint::cautious(None)\n}\n"}});
  expect_outcomes(made, {{"src/content.rs", 14, "size_hint", {"", "external"}},
                         {"src/content.rs", 14, "cautious", {"src.size_hint.cautious", "unique"}}});
}

// A Rust value of a type parameter is a value of the trait that bounds it, in the function's
// parameter list, its where clause or its impl's, as `impl Trait` and `dyn Trait` are.
TEST_F(BindingByName, RustValuesOfABoundTypeParameterCallTheTraitsMethod) {
  auto made = add_and_bind(
      {{"src/access.rs",
        "pub trait MapAccess {\n    fn size_hint(&self) -> Option<usize> {\n        None\n    }\n}\n\n"
        "pub trait Seed {\n    fn deserialize(self, d: u8) -> u8;\n}\n"},
       {"src/content.rs",
        "use crate::access::{MapAccess, Seed};\n\npub struct S;\n\nimpl S {\n"
        "    pub fn size_hint(&self) -> Option<usize> {\n        None\n    }\n"
        "    pub fn deserialize(self, d: u8) -> u8 {\n        d\n    }\n}\n\n"
        "pub fn a<M: MapAccess>(map: M) -> Option<usize> {\n    map.size_hint()\n}\n\n"
        "pub fn b<M>(map: &mut M) -> Option<usize>\nwhere\n    M: MapAccess,\n{\n    map.size_hint()\n}\n\n"
        "pub fn c(map: impl MapAccess) -> Option<usize> {\n    map.size_hint()\n}\n\n"
        "pub fn d(map: &dyn MapAccess) -> Option<usize> {\n    map.size_hint()\n}\n\n"
        "pub struct W<T> {\n    t: T,\n}\n\n"
        "impl<T: Seed> W<T> {\n    pub fn go(self, seed: T) -> u8 {\n        seed.deserialize(1)\n    }\n}\n\n"
        "pub fn e<'de, V: 'de + Seed + Clone>(seed: V) -> u8 {\n    seed.deserialize(2)\n}\n\n"
        "pub fn f<V>(seed: V) -> u8 {\n    seed.deserialize(3)\n}\n\n"
        "pub fn g<T: ?Sized + Clone + MapAccess>(map: &T) -> Option<usize> {\n    map.size_hint()\n}\n"}});
  const Outcome size_hint{"src.access.MapAccess.size_hint", "unique"};
  const Outcome deserialize{"src.access.Seed.deserialize", "unique"};
  expect_outcomes(made, {{"src/content.rs", 15, "size_hint", size_hint},
                         {"src/content.rs", 22, "size_hint", size_hint},
                         {"src/content.rs", 26, "size_hint", size_hint},
                         {"src/content.rs", 30, "size_hint", size_hint},
                         {"src/content.rs", 39, "deserialize", deserialize},
                         {"src/content.rs", 44, "deserialize", deserialize},
                         // No bound: nothing says which type's method it is.
                         {"src/content.rs", 48, "deserialize", {"", "external"}},
                         // `?Sized` and the standard library's common bounds stand beside it.
                         {"src/content.rs", 52, "size_hint", size_hint}});
}

TEST_F(BindingByName, RustBareCallNamesTheFunctionNotAFieldOfItsName) {
  add("src/hiargs.rs",
      "struct HiArgs {\n    stats: Option<u8>,\n}\n\nimpl HiArgs {\n    fn from_low(low: u8) -> HiArgs {\n"
      "        let stats = stats(low);\n        HiArgs { stats }\n    }\n}\n\n"
      "fn stats(low: u8) -> Option<u8> {\n    Some(low)\n}\n");
  auto made = pass();
  bind_all(made, {"src/hiargs.rs"});
  expect_cases(made, "src/hiargs.rs", {{"stats", "", {"src.hiargs.stats", "local"}}});
}

TEST_F(BindingByName, JavaCodeSeesItsDeclaredPackageWhereverItsFileLies) {
  add("lib/src/main/java/com/example/json/stream/Writer.java",
      "package com.example.json.stream;\n\n"
      "public class Writer {\n"
      "  public Writer nullValue() { return this; }\n"
      "  public Writer value(String text) { return this; }\n"
      "  public Writer value(long number) { return this; }\n"
      "  public static Writer of(String indent) { return new Writer(); }\n"
      "}\n");
  add("lib/src/main/java/com/example/json/stream/Graph.java",
      "package com.example.json.stream;\n\npublic class Graph {\n  static class Node {}\n}\n");
  add("lib/src/main/java/com/example/json/tree/Writer.java",
      "package com.example.json.tree;\n\n"
      "public class Writer {\n  public void nullValue() {}\n  public static Writer of(String indent) { return null; }\n}\n");
  add("lib/src/main/java/com/example/json/tree/TreeWriter.java",
      "package com.example.json.tree;\n\npublic class TreeWriter {\n  public void nullValue() {}\n"
      "  public void value(String text) {}\n  public void flushAll() {}\n}\n");
  add("lib/src/main/java/com/example/json/tree/Node.java", "package com.example.json.tree;\n\npublic class Node {}\n");
  // The class's test: another source root, the same package, no import.
  add("lib/src/test/java/com/example/json/stream/WriterTest.java",
      "package com.example.json.stream;\n\n"
      "public class WriterTest {\n"
      "  public void writesNull(Node node) {\n"
      "    Writer writer = Writer.of(\"  \");\n"
      "    writer.nullValue();\n"
      "    writer.value(\"x\");\n"
      "    writer.flushAll();\n"
      "  }\n"
      "}\n");
  auto made = pass();
  expect_cases(made, "lib/src/test/java/com/example/json/stream/WriterTest.java",
               {
                   // The package's Writer, though another package has one too.
                   {"Writer", "", {"lib.src.main.java.com.example.json.stream.Writer.Writer", "unique"}},
                   {"of", "Writer", {"lib.src.main.java.com.example.json.stream.Writer.Writer.of", "unique"}},
                   // Members on a value of a type the file names, in its package.
                   {"nullValue", "Writer", {"lib.src.main.java.com.example.json.stream.Writer.Writer.nullValue", "unique"}},
                   // Two overloads of one method, both taking one argument: a guess between them.
                   {"value", "Writer", {"lib.src.main.java.com.example.json.stream.Writer.Writer.value", "ambiguous"}},
                   // The package declares no flushAll: a guess, as before.
                   {"flushAll", "Writer", {"lib.src.main.java.com.example.json.tree.TreeWriter.TreeWriter.flushAll",
                                      "ambiguous"}},
                   // A nested class is seen only through its class, so the package gives no Node.
                   {"Node", "", {"lib.src.main.java.com.example.json.stream.Graph.Graph.Node", "ambiguous"}},
               });
}

TEST_F(BindingByName, JavaWithoutAPackageDeclarationSeesItsDirectory) {
  add("tools/Util.java", "public class Util {\n  public static void run() {}\n}\n");
  add("lib/Util.java", "package lib;\n\npublic class Util {\n  public static void run() {}\n}\n");
  add("tools/Main.java", "public class Main {\n  void go(Util util) {}\n}\n");
  auto made = pass();
  expect_cases(made, "tools/Main.java", {{"Util", "", {"tools.Util.Util", "unique"}}});
}

TEST_F(BindingByName, CSharpCodeSeesItsNamespaceAndTheNamespacesAroundIt) {
  add("src/App/Models/Repo.cs", "namespace App.Models {\n  public class Repo {\n    public void Save() {}\n  }\n}\n");
  add("src/Lib/Repo.cs", "namespace Lib {\n  public class Repo {\n    public void Save() {}\n  }\n}\n");
  add("src/App/Clock.cs", "namespace App;\n\npublic class Clock {}\n");
  add("src/Lib/Clock.cs", "namespace Lib;\n\npublic class Clock {}\n");
  add("tests/RepoTests.cs",
      "namespace App.Models.Tests {\n"
      "  class RepoTests {\n"
      "    void Saves() {\n"
      "      var repo = new Repo();\n"
      "      Clock clock = null;\n"
      "    }\n"
      "  }\n"
      "}\n");
  add("tests/ClockTests.cs", "namespace App;\n\nclass ClockTests {\n  Clock clock;\n}\n");
  auto made = pass();
  expect_cases(made, "tests/RepoTests.cs",
               {{"Repo", "", {"src.App.Models.Repo.App.Models.Repo", "unique"}},
                {"Clock", "", {"src.App.Clock.Clock", "unique"}}});
  expect_cases(made, "tests/ClockTests.cs", {{"Clock", "", {"src.App.Clock.Clock", "unique"}}});
}

TEST_F(BindingByName, RustUsePathsAndModulePathsBindTheModulesDeclaration) {
  // Rivals of every name in another module: by name alone each is a guess.
  add("src/lib.rs", "mod de;\nmod ser;\nmod other;\npub fn top() {}\n");
  add("src/de/mod.rs", "pub mod value;\npub trait Visitor {}\npub fn helper() {}\npub use self::value::Reexported;\n");
  add("src/de/value.rs",
      "use super::Visitor;\npub struct Reexported;\npub fn make() { super::helper(); }\nfn takes(v: &dyn Visitor) {}\n");
  add("src/other.rs",
      "pub trait Visitor {}\npub fn helper() {}\npub fn top() {}\npub struct Reexported;\nfn local() {}\n");
  add("src/ser.rs",
      "use crate::de::{self, Visitor};\n"
      "use crate::de::Reexported;\n"
      "fn run(v: &dyn Visitor) {\n"
      "    crate::top();\n"
      "    de::helper();\n"
      "    self::local();\n"
      "}\n"
      "fn take(r: Reexported) {}\n"
      "fn local() {}\n");
  auto made = pass();
  bind_all(made, {"src/ser.rs", "src/de/value.rs"});
  // (path, line, name) -> what the reference there binds.
  const std::vector<OutcomeCase> cases = {
      {"src/ser.rs", 1, "Visitor", {"src.de.mod.Visitor", "import"}},
      {"src/ser.rs", 3, "Visitor", {"src.de.mod.Visitor", "import"}},
      {"src/ser.rs", 4, "top", {"src.lib.top", "import"}},
      {"src/ser.rs", 5, "helper", {"src.de.mod.helper", "import"}},
      {"src/ser.rs", 6, "local", {"src.ser.local", "local"}},
      // Through the `pub use` of src/de/mod.rs.
      {"src/ser.rs", 8, "Reexported", {"src.de.value.Reexported", "import"}},
      {"src/de/value.rs", 3, "helper", {"src.de.mod.helper", "import"}},
      {"src/de/value.rs", 4, "Visitor", {"src.de.mod.Visitor", "import"}},
  };
  expect_outcomes(made, cases);
}

// A glob `use a::*` brings in every name of the module it names: a bare call binds that
// module's item on evidence, not a namesake of another module; the file's own items and its
// named imports come first, and `use super::*` in a test module reads the file itself.
TEST_F(BindingByName, RustGlobUsesBindTheNamesOfTheModuleTheyName) {
  add("src/lib.rs", "pub mod net;\npub mod util;\npub mod app;\n");
  add("src/util.rs", "pub fn parse_header(x: u32) -> u32 { x }\npub fn encode(x: u32) -> u32 { x }\npub fn quote() {}\n");
  add("src/net/mod.rs",
      "pub mod conn;\npub fn parse_header(x: u32) -> u32 { x + 1 }\npub fn encode(x: u32) -> u32 { x + 1 }\n"
      "pub fn quote() {}\n");
  add("src/net/conn.rs",
      "use crate::util::*;\n"
      "use crate::net::quote;\n"
      "pub fn open() -> u32 { parse_header(1) + encode(2) }\n"
      "fn encode(x: u32) -> u32 { x }\n"
      "pub fn close() { quote(); }\n"
      "#[cfg(test)]\n"
      "mod tests {\n"
      "    use super::*;\n"
      "    #[test]\n"
      "    fn opens() { open(); parse_header(3); }\n"
      "}\n");
  add("src/app.rs",
      "use crate::net::*;\nuse std::collections::*;\n"
      "pub fn run() -> u32 { parse_header(3) + encode(4) }\n"
      "pub struct Conn;\nimpl Conn {\n    pub fn parse_header(&self) {}\n}\n");
  auto made = pass();
  bind_all(made, {"src/net/conn.rs", "src/app.rs"});
  const std::vector<OutcomeCase> cases = {
      {"src/net/conn.rs", 1, "*", {"src/util.rs", "import"}},
      {"src/net/conn.rs", 3, "parse_header", {"src.util.parse_header", "import"}},
      // The file's own `encode` shadows the glob's.
      {"src/net/conn.rs", 3, "encode", {"src.net.conn.encode", "local"}},
      // A named import comes before a glob.
      {"src/net/conn.rs", 5, "quote", {"src.net.mod.quote", "import"}},
      {"src/net/conn.rs", 10, "open", {"src.net.conn.open", "local"}},
      {"src/net/conn.rs", 10, "parse_header", {"src.util.parse_header", "import"}},
      {"src/app.rs", 1, "*", {"src/net/mod.rs", "import"}},
      {"src/app.rs", 3, "parse_header", {"src.net.mod.parse_header", "import"}},
      {"src/app.rs", 3, "encode", {"src.net.mod.encode", "import"}},
  };
  expect_outcomes(made, cases);
}

TEST_F(BindingByName, RustFunctionsPassedAsValuesAreUses) {
  // A type's function passed by its path, a generic function passed with its type
  // arguments, and a function a method is called on.
  add("src/multipart.rs",
      "pub struct MultipartError;\n"
      "impl MultipartError {\n    fn from_multer(e: u8) -> Self { MultipartError }\n}\n"
      "async fn kv_get() {}\n"
      "async fn create_user<T>() {}\n"
      "fn run(r: Result<u8, u8>) {\n"
      "    let _ = r.map_err(MultipartError::from_multer);\n"
      "    let _ = get(kv_get.layer(1));\n"
      "    let _ = post(create_user::<u8>);\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"src/multipart.rs"});
  expect_cases(made, "src/multipart.rs",
               {{"from_multer", "MultipartError", {"src.multipart.MultipartError.from_multer", "local"}},
                {"kv_get", "", {"src.multipart.kv_get", "local"}},
                {"create_user", "", {"src.multipart.create_user", "local"}}});
}

TEST_F(BindingByName, RubyBareCallsInAModulesMethodsReachTheModulesMethods) {
  add("lib/rack/request.rb",
      "module Rack\n"
      "  class Request\n"
      "    class << self\n"
      "      attr_accessor :priority\n"
      "    end\n"
      "    module Helpers\n"
      "      def scheme\n"
      "        priority.each { |x| x }\n"
      "      end\n"
      "      def priority\n"
      "        [1]\n"
      "      end\n"
      "    end\n"
      "  end\n"
      "  module Utils\n"
      "    def self.escape(s)\n"
      "      unescape(s)\n"
      "    end\n"
      "    def unescape(s)\n"
      "      s\n"
      "    end\n"
      "    module_function :unescape\n"
      "  end\n"
      "end\n");
  add("lib/rack/other.rb", "module Rack\n  class Other\n    def unescape(s)\n      s\n    end\n  end\nend\n");
  auto made = pass();
  bind_all(made, {"lib/rack/request.rb"});
  EXPECT_EQ(outcome_at(made, "lib/rack/request.rb", 8, "priority"),
            Outcome("lib.rack.request.Rack.Request.Helpers.priority", "local"));
  EXPECT_EQ(outcome_at(made, "lib/rack/request.rb", 17, "unescape"),
            Outcome("lib.rack.request.Rack.Utils.unescape", "local"));
}

// A module a Ruby class mixes in (`include`, `prepend`, `extend`, in its own file or
// another) is a base: its methods are the class's own for a bare or `self.` call, before a
// namesake of another class; the class's own method comes first.
TEST_F(BindingByName, RubyModulesAClassMixesInAreItsBases) {
  add("lib/app/helpers.rb",
      "module App\n  module Helpers\n    def escape(text)\n      text\n    end\n"
      "    def quote(text)\n      text\n    end\n  end\nend\n");
  add("lib/app/other.rb",
      "module App\n  class Other\n    def escape(text)\n      text\n    end\n"
      "    def quote(text)\n      text\n    end\n  end\nend\n");
  add("lib/app/view.rb",
      "require_relative 'helpers'\n"
      "module App\n"
      "  class View\n"
      "    include Helpers\n"
      "    def render(x)\n"
      "      escape(x)\n"
      "      self.quote(x)\n"
      "      plain(x)\n"
      "    end\n"
      "    def quote(x)\n"
      "      x\n"
      "    end\n"
      "  end\n"
      "  class Page\n"
      "    extend App::Helpers\n"
      "    def self.title(x)\n"
      "      escape(x)\n"
      "    end\n"
      "  end\n"
      "end\n");
  auto made = pass();
  bind_all(made, {"lib/app/view.rb"});
  // One reference alone reaches the mixins through the stored edges.
  const std::vector<OutcomeCase> cases = {
      {"lib/app/view.rb", 4, "Helpers", {"lib.app.helpers.App.Helpers", "unique"}},
      {"lib/app/view.rb", 6, "escape", {"lib.app.helpers.App.Helpers.escape", "import"}},
      {"lib/app/view.rb", 7, "quote", {"lib.app.view.App.View.quote", "local"}},
      {"lib/app/view.rb", 8, "plain", {"", "pending"}},
      {"lib/app/view.rb", 15, "Helpers", {"lib.app.helpers.App.Helpers", "unique"}},
      {"lib/app/view.rb", 17, "escape", {"lib.app.helpers.App.Helpers.escape", "import"}},
  };
  expect_outcomes(made, cases);
  // Stored as the file's pass binds it, its own mixins bound first.
  const Target helpers{"lib.app.helpers.App.Helpers", "unique"};
  EXPECT_EQ(targets("lib/app/view.rb", "implements"), (std::vector<Target>{helpers, helpers}));
  const Target escape{"lib.app.helpers.App.Helpers.escape", "unique"};
  EXPECT_EQ(targets("lib/app/view.rb", "call"),
            (std::vector<Target>{escape, {"lib.app.view.App.View.quote", "local"}, escape}))
      << dump();
}

TEST_F(BindingByName, RustMacroArgumentsPassFunctionsAndMakeStructs) {
  add("src/impls.rs",
      "struct OneOf {\n    names: u8,\n}\n"
      "fn nop_reserve(n: usize) {}\n"
      "fn run(expected: u8) {\n"
      "    seq_impl!(BTreeSet, seq, nop_reserve, BTreeSet::insert);\n"
      "    let _ = format_args!(\"{}\", OneOf { names: expected });\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"src/impls.rs"});
  EXPECT_EQ(outcome_at(made, "src/impls.rs", 6, "nop_reserve"), Outcome("src.impls.nop_reserve", "local"));
  EXPECT_EQ(outcome_at(made, "src/impls.rs", 7, "OneOf"), Outcome("src.impls.OneOf", "local"));
}

TEST_F(BindingByName, ANameDeclaredInSeveralScopesOfTheFileIsTheOneAroundTheUse) {
  // Each function declares its own enum of one name, used inside it.
  add("src/impls.rs",
      "fn range() -> u8 {\n"
      "    enum Field { Start }\n"
      "    let _ = Field::Start;\n"
      "    0\n"
      "}\n"
      "fn range_to() -> u8 {\n"
      "    enum Field { End }\n"
      "    let _ = Field::End;\n"
      "    0\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"src/impls.rs"});
  EXPECT_EQ(outcome_at(made, "src/impls.rs", 3, "Field"), Outcome("src.impls.range.Field", "local"));
  EXPECT_EQ(outcome_at(made, "src/impls.rs", 8, "Field"), Outcome("src.impls.range_to.Field", "local"));
}

TEST_F(BindingByName, RustBareNamesNeverNameAnImplsAssociatedItems) {
  // The impl's associated type is reached only as Self::Writer: the bare Writer is the struct.
  add("src/writer.rs",
      "struct Maker;\n"
      "impl<'a> MakeWriter<'a> for Maker {\n"
      "    type Writer = Writer<'a>;\n"
      "    fn make_writer(&'a self) -> Self::Writer {\n"
      "        Writer(self)\n"
      "    }\n"
      "}\n"
      "struct Writer<'a>(&'a Maker);\n");
  auto made = pass();
  bind_all(made, {"src/writer.rs"});
  EXPECT_EQ(outcome_at(made, "src/writer.rs", 3, "Writer"), Outcome("src.writer.Writer", "local"));
  EXPECT_EQ(outcome_at(made, "src/writer.rs", 5, "Writer"), Outcome("src.writer.Writer", "local"));
}

TEST_F(BindingByName, RustRenamedAndInlineModuleImports) {
  // Namesakes in another module: by name alone each is a guess.
  add("src/lib.rs", "mod de;\nmod other;\nmod ser;\n");
  add("src/de.rs", "pub struct Visitor;\npub fn helper() {}\npub fn build() {}\n");
  add("src/other.rs", "pub struct Visitor;\npub fn helper() {}\npub fn build() {}\npub fn inner() {}\n");
  add("src/ser.rs",
      "use crate::de::Visitor as DeVisitor;\n"
      "use crate::de::{build as make, helper};\n"
      "mod nested {\n"
      "    pub fn inner() {}\n"
      "}\n"
      "use self::nested::inner;\n"
      "fn run(v: DeVisitor) {\n"
      "    helper();\n"
      "    inner();\n"
      "    nested::inner();\n"
      "    make();\n"
      "}\n");
  auto made = pass();
  bind_all(made, {"src/ser.rs"});
  const std::vector<OutcomeCase> cases = {
      // `use a::B as C`: C names B.
      {"src/ser.rs", 7, "DeVisitor", {"src.de.Visitor", "import"}},
      {"src/ser.rs", 8, "helper", {"src.de.helper", "import"}},
      // An inline module's items, through a use line and through a path.
      {"src/ser.rs", 9, "inner", {"src.ser.nested.inner", "local"}},
      {"src/ser.rs", 10, "inner", {"src.ser.nested.inner", "local"}},
      {"src/ser.rs", 11, "make", {"src.de.build", "import"}},
  };
  expect_outcomes(made, cases);
}

}  // namespace
}  // namespace binding_test
