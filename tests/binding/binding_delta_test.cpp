// Edits that change what a value made by a call or a package's own name binds to, each
// followed by one delta pass of a later process: the index equals a rebuild of the same
// tree from scratch, compared whole, and the pass after it does nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/binding/binding_vocabulary.h"

namespace vantel_zorvane::binding {
namespace {

namespace fs = std::filesystem;

// A test writes a tree, takes a first pass and then makes its edits through `step`. That first
// pass must come before any step, because a step expects its own pass to be a delta on an index
// already there.
class DeltaBinding : public test_support::IndexerFixture {
 protected:
  // The edit is checked in two ways: the updated index has to equal one built anew from the same
  // files, and a further pass has to find nothing left to do. Steps build on one another, so their
  // order within a test matters.
  void step(const std::string& name, const std::function<void()>& change) {
    // The edit comes before the index is opened again, so the pass has to find it by comparing the
    // tree with what was stored.
    change();
    open();
    const auto delta = pass();
    // Without this check a pass that rebuilt everything would satisfy the comparison below and
    // prove nothing about deltas.
    EXPECT_EQ(delta.index_type, "delta") << name;
    // Taken before the second pass runs, because it is also the state that pass must leave
    // unchanged.
    const auto updated = test_support::index_dump(repository_->db());
    // The counter goes up before use, so the first rebuild goes to fresh-1, the second to fresh-2,
    // and no rebuild meets the database of an earlier one.
    const auto fresh = test_support::rebuild_dump(root_, dir_.path() / ("fresh-" + std::to_string(++rebuilds_)));
    // An empty difference means the dumps are equal. A stale edge shows up here even in a file
    // that the test has no explicit expectation for.
    EXPECT_EQ(test_support::dump_difference(fresh, updated), "") << "after " << name;
    open();
    const auto next = pass();
    // A delta that left files marked as changed would parse or bind them again here, although its
    // dump had matched the rebuild.
    EXPECT_EQ(next.files_parsed, 0) << "after " << name;
    EXPECT_EQ(next.files_rebound, 0) << "after " << name;
    // Counts of zero do not prove that the rows stayed as they were, so the database is dumped
    // again and compared.
    EXPECT_EQ(test_support::dump_difference(updated, test_support::index_dump(repository_->db())), "")
        << "the pass after " << name;
  }
  // The target and resolution of each call edge from the declaration `source`, sorted.
  std::vector<std::string> calls_from(const std::string& source) {
    // Target and resolution are joined by a space into one string, as in "zz.own.shared unique".
    // ORDER BY 1 sorts by that string, which lets the tests compare lists without regard to the
    // order of the calls in the source. An unknown `source` gives an empty list, the same as a
    // declaration without calls.
    return column(
        "SELECT t.fqn || ' ' || e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON "
        "t.id = e.target_id WHERE s.fqn = ? AND e.kind = 'call' ORDER BY 1",
        {source});
  }

  // Numbers the rebuild directories. GoogleTest makes a new fixture object for each test, so the
  // count starts from 0 again.
  int rebuilds_ = 0;
};

// The type of `adapter` in session.py comes from the annotation on `get_adapter` in base.py, a
// method that Session inherits. Edits to base.py must therefore move an edge of session.py, whose
// text does not change.
TEST_F(DeltaBinding, AChangedReturnTypeMovesTheCallsOnTheValueItMakes) {
  write("pkg/__init__.py", "");
  write("pkg/adapters.py",
        "class BaseAdapter:\n"
        "    def send(self, request):\n"
        "        return request\n"
        "\n"
        "\n"
        "class Mailer:\n"
        "    def send(self, request):\n"
        "        return request\n");
  write("pkg/base.py",
        "from .adapters import BaseAdapter, Mailer\n"
        "\n"
        "\n"
        "class Base:\n"
        "    def get_adapter(self, url) -> BaseAdapter:\n"
        "        return BaseAdapter()\n");
  write("pkg/session.py",
        "from .base import Base\n"
        "\n"
        "\n"
        "class Session(Base):\n"
        "    def send(self, url):\n"
        "        adapter = self.get_adapter(url)\n"
        "        return adapter.send(url)\n");
  // A file that failed in the first pass would spoil the comparisons after it, so the test stops
  // here instead of going on.
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(calls_from("pkg.session.Session.send"),
            (std::vector<std::string>{"pkg.adapters.BaseAdapter.send import", "pkg.base.Base.get_adapter import"}));

  // Both adapters declare `send`, so the name gives no hint. The edge has to move from
  // BaseAdapter.send to Mailer.send because the return type did.
  step("the return type changed in the base's file", [&] {
    write("pkg/base.py",
          "from .adapters import BaseAdapter, Mailer\n"
          "\n"
          "\n"
          "class Base:\n"
          "    def get_adapter(self, url) -> Mailer:\n"
          "        return Mailer()\n");
  });
  EXPECT_EQ(calls_from("pkg.session.Session.send"),
            (std::vector<std::string>{"pkg.adapters.Mailer.send import", "pkg.base.Base.get_adapter import"}));
  // With no annotation there is no declared type for `adapter`. No list of calls is stated here,
  // and the check is that the delta agrees with a rebuild.
  step("the annotation removed", [&] {
    write("pkg/base.py",
          "from .adapters import BaseAdapter, Mailer\n"
          "\n"
          "\n"
          "class Base:\n"
          "    def get_adapter(self, url):\n"
          "        return Mailer()\n");
  });
}

// The file under src/tests imports the package by its own name, so what `z.string()` means depends
// on package.json, a file with no code in it.
TEST_F(DeltaBinding, AnEditedManifestMovesTheImportsOfThePackagesName) {
  const auto manifest = [](const std::string& source) {
    // The raw string is closed around `source` and opened again for the braces. With
    // ./src/index.ts, the entry "." has an "import" condition for ./index.js and an
    // "@schema/source" condition for ./src/index.ts.
    return R"({"name": "schema", "exports": {".": {"import": "./index.js", "@schema/source": ")" + source + R"("}}})";
  };
  write("package.json", manifest("./src/index.ts"));
  // This file declares `string` as well and is what the "import" condition names. The expected
  // edges go to the file under src, so the source condition has to win over it.
  write("index.js", "export function string() {\n  return 1;\n}\n");
  write("src/index.ts", "export function string(): number {\n  return 1;\n}\n");
  write("src/next.ts", "export function string(): number {\n  return 2;\n}\n");
  write("src/tests/string.test.ts",
        "import * as z from \"schema\";\n"
        "\n"
        "export function check(): number {\n"
        "  return z.string();\n"
        "}\n");
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(calls_from("src.tests.string.test.check"), std::vector<std::string>{"src.index.string import"});

  // No source file changes in this step. The test file has to be bound again because of the
  // manifest alone.
  step("the source condition pointed elsewhere", [&] { write("package.json", manifest("./src/next.ts")); });
  EXPECT_EQ(calls_from("src.tests.string.test.check"), std::vector<std::string>{"src.next.string import"});
  // The JSON breaks off in the middle of an object. The delta has to treat the unreadable manifest
  // as a rebuild would and not keep the edge the earlier manifest gave.
  step("the manifest broken", [&] { write("package.json", "{\"name\": \"schema\", \"exports\": {"); });
  // Starts from the broken state, so the edge must come back from the manifest's text and not from
  // anything the previous step left in place.
  step("the manifest restored", [&] { write("package.json", manifest("./src/index.ts")); });
  EXPECT_EQ(calls_from("src.tests.string.test.check"), std::vector<std::string>{"src.index.string import"});
}

// Runner calls `Pipeline.Create()` with no using of its own, and two namespaces declare such a
// class. Which one is meant depends on usings written in other files: the project file or a
// `global using` in any source of the project.
TEST_F(DeltaBinding, CSharpProjectUsingsComeAndGoAsAFreshIndexBindsThem) {
  // An empty `items` leaves an empty ItemGroup, so the project file stays in place and just its
  // usings come and go.
  const auto project = [](const std::string& items) {
    return "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n" + items + "  </ItemGroup>\n</Project>\n";
  };
  write("src/Lib/Lib.csproj", project(""));
  write("src/Lib/Execution/Pipeline.cs", "namespace Lib.Execution;\n\npublic class Pipeline {\n  public static void Create() {}\n}\n");
  write("src/Lib/Execution/Context.cs", "namespace Lib.Execution;\n\npublic class Context {}\n");
  write("src/Lib/Shapes/Pipeline.cs", "namespace Lib.Shapes;\n\npublic class Pipeline {\n  public static void Create() {}\n}\n");
  write("src/Lib/Shapes/Circle.cs", "namespace Lib.Shapes;\n\npublic class Circle {}\n");
  write("src/Lib/Api/Runner.cs", "namespace Lib.Api;\n\npublic class Runner {\n  void Go() {\n    Pipeline.Create();\n  }\n}\n");
  write("src/Lib/Usings.cs", "namespace Lib;\n");
  ASSERT_EQ(pass().files_failed, 0);
  const std::string source = "src.Lib.Api.Runner.Runner.Go";
  const std::string execution = "src.Lib.Execution.Pipeline.Pipeline.Create";
  const std::string shapes = "src.Lib.Shapes.Pipeline.Pipeline.Create";
  // Recorded, not spelled out: the test claims nothing about how the call binds without usings,
  // but it must be the same again once the last using has gone.
  const auto without_usings = calls_from(source);

  // Runner.cs is not touched here or in the later steps. Its edge has to follow edits of the
  // project file and of Usings.cs.
  step("a using added to the project file", [&] { write("src/Lib/Lib.csproj", project("    <Using Include=\"Lib.Execution\" />\n")); });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{execution + " unique"});
  step("the project file's using removed", [&] { write("src/Lib/Lib.csproj", project("")); });
  step("a global using added to a file", [&] { write("src/Lib/Usings.cs", "global using Lib.Shapes;\n\nnamespace Lib;\n"); });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{shapes + " unique"});
  // One namespace replaces the other in a single edit, so the old using must stop counting in the
  // same pass in which the new one starts.
  step("the global using changed", [&] { write("src/Lib/Usings.cs", "global using Lib.Execution;\n\nnamespace Lib;\n"); });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{execution + " unique"});
  // Two namespaces used, each with a Pipeline: a guess between them.
  step("a file of more global usings added", [&] { write("src/Lib/GlobalUsings.cs", "global using Lib.Shapes;\n"); });
  // Usings.cs brings in Lib.Execution and GlobalUsings.cs brings in Lib.Shapes, so both classes
  // fit. The edge stays on one of them, and the resolution marks it as a guess.
  EXPECT_EQ(calls_from(source), std::vector<std::string>{execution + " ambiguous"});
  step("that file removed", [&] { fs::remove(root_ / "src/Lib/GlobalUsings.cs"); });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{execution + " unique"});
  // The file stays, its global using line goes: its earlier text is gone, yet the pass knows.
  step("the global using line removed", [&] { write("src/Lib/Usings.cs", "namespace Lib;\n"); });
  EXPECT_EQ(calls_from(source), without_usings);
  // A C# file that neither had nor has global usings binds no other file again.
  write("src/Lib/Usings.cs", "namespace Lib;\n\n// none here\n");
  // The pass is taken directly, without `step`, because what matters is its count of files bound
  // again. The edited file is still C#, so a rule that rebound the project on any C# edit would
  // fail here.
  open();
  EXPECT_EQ(pass().files_rebound, 0);
}

// A name with more declarations than binding keeps: the declarations of a caller's own
// package come, move and go as a fresh index binds them.
TEST_F(DeltaBinding, APackagesOwnDeclarationOfACommonNameComesAndGoesAsAFreshIndexBindsIt) {
  // The loop includes its upper bound and so writes MAX_NAMED_CANDIDATES + 1 packages, one more
  // than are kept. Starting the numbers at 1000 keeps p1000 first when the names are sorted as
  // text.
  for (int i = 0; i <= static_cast<int>(MAX_NAMED_CANDIDATES); ++i) {
    const auto n = "p" + std::to_string(1000 + i);
    write("lib/" + n + "/shared.go", "package " + n + "\n\nfunc shared() int { return 1 }\n");
  }
  // Neither zz nor zy declares `shared` yet, and both names sort after the lib packages. A
  // declaration added to them later would fall outside a candidate list cut off in that order.
  write("zz/main.go", "package zz\n\nfunc run() int {\n  return shared()\n}\n");
  write("zy/main.go", "package zy\n\nfunc run() int {\n  return shared()\n}\n");
  ASSERT_EQ(pass().files_failed, 0);
  // The calls of zz come first and those of zy second. The joined list is not sorted again, so
  // position tells which package an entry belongs to.
  const auto both = [&] {
    auto calls = calls_from("zz.main.run");
    for (auto& call : calls_from("zy.main.run")) calls.push_back(std::move(call));
    return calls;
  };
  EXPECT_EQ(both(), (std::vector<std::string>{"lib.p1000.shared.shared ambiguous", "lib.p1000.shared.shared ambiguous"}));
  // Only zz gains a declaration. Its call must move to it as "unique", while the call in zy keeps
  // its guess at p1000.
  step("a declaration added to the package", [&] { write("zz/own.go", "package zz\n\nfunc shared() int { return 0 }\n"); });
  EXPECT_EQ(both(), (std::vector<std::string>{"zz.own.shared unique", "lib.p1000.shared.shared ambiguous"}));
  // Removal and addition fall into one pass, so zz has to drop back to the guess in the same pass
  // that gives zy its own declaration.
  step("the declaration moved to the other package", [&] {
    fs::remove(root_ / "zz/own.go");
    write("zy/own.go", "package zy\n\nfunc shared() int { return 0 }\n");
  });
  EXPECT_EQ(both(), (std::vector<std::string>{"lib.p1000.shared.shared ambiguous", "zy.own.shared unique"}));
  step("the declaration removed", [&] { fs::remove(root_ / "zy/own.go"); });
  EXPECT_EQ(both(), (std::vector<std::string>{"lib.p1000.shared.shared ambiguous", "lib.p1000.shared.shared ambiguous"}));
}

// Both packages have a Writer with a `nullValue`, so the package declared in the test file decides
// which one its `Writer` means.
TEST_F(DeltaBinding, SamePackageUsesComeAndGoAsAFreshIndexBindsThem) {
  const std::string stream = "lib/src/main/java/com/example/stream/";
  const std::string test = "lib/src/test/java/com/example/stream/WriterTest.java";
  // Builds the test class with the given package and method body. It is always written to the same
  // path, so a change of package is a change of text and not of directory.
  const auto test_in = [](const std::string& package, const std::string& body) {
    return "package " + package + ";\n\npublic class WriterTest {\n  public void writes() {\n" + body + "  }\n}\n";
  };
  write(stream + "Writer.java",
        "package com.example.stream;\n\npublic class Writer {\n  public void nullValue() {}\n}\n");
  write("lib/src/main/java/com/example/tree/Writer.java",
        "package com.example.tree;\n\npublic class Writer {\n  public void nullValue() {}\n}\n");
  // The first version declares the variable but makes no call, so the edge of the next step has to
  // be created and not just moved.
  write(test, test_in("com.example.stream", "    Writer writer = null;\n"));
  ASSERT_EQ(pass().files_failed, 0);
  const std::string source = "lib.src.test.java.com.example.stream.WriterTest.WriterTest.writes";
  const std::string own = "lib.src.main.java.com.example.stream.Writer.Writer.nullValue";

  step("a same-package use added", [&] { write(test, test_in("com.example.stream", "    Writer writer = null;\n    writer.nullValue();\n")); });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{own + " unique"});
  // Two files change at once: Buffer brings a second `nullValue` into the package, and the test
  // gains a variable of that type next to the Writer.
  step("a namesake added to the package", [&] {
    write(stream + "Buffer.java", "package com.example.stream;\n\npublic class Buffer {\n  public void nullValue() {}\n}\n");
    write(test, test_in("com.example.stream", "    Writer writer = null;\n    Buffer buffer = null;\n    writer.nullValue();\n"));
  });
  // The receiver is declared a Writer: the namesake is no rival.
  EXPECT_EQ(calls_from(source), std::vector<std::string>{own + " unique"});
  step("the namesake removed", [&] {
    fs::remove(root_ / (stream + "Buffer.java"));
    write(test, test_in("com.example.stream", "    Writer writer = null;\n    writer.nullValue();\n"));
  });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{own + " unique"});
  // The file stays in the stream directory while its package line says `moved`, so the class
  // leaves the package without a change of path.
  step("the class moved to another package", [&] {
    write(stream + "Writer.java", "package com.example.moved;\n\npublic class Writer {\n  public void nullValue() {}\n}\n");
  });
  step("the class back in the package", [&] {
    write(stream + "Writer.java", "package com.example.stream;\n\npublic class Writer {\n  public void nullValue() {}\n}\n");
  });
  EXPECT_EQ(calls_from(source), std::vector<std::string>{own + " unique"});
  step("the test moved to the other package", [&] {
    write(test, test_in("com.example.tree", "    Writer writer = null;\n    writer.nullValue();\n"));
  });
  // The test file still lies in the stream directory, yet its call goes to the Writer of the tree
  // package. The package line counts, not the folder.
  EXPECT_EQ(calls_from(source), std::vector<std::string>{"lib.src.main.java.com.example.tree.Writer.Writer.nullValue unique"});
  step("the same-package use removed", [&] { write(test, test_in("com.example.tree", "    Writer writer = null;\n")); });
  // The edge must be deleted along with the call. An empty list also shows that declaring the
  // variable leaves no call edge.
  EXPECT_EQ(calls_from(source), std::vector<std::string>{});
}

// A qualified call whose name no file declares yet waits; when a namesake of another type
// arrives, or the receiver's own type, the call binds as a fresh index binds it: by the
// receiver's stated type, never by its bare name.
TEST_F(DeltaBinding, AQualifiedCallWaitingForItsNameBindsAsAFreshIndexBindsIt) {
  const std::string pkg = "src/main/java/com/example/pkg/";
  // The receiver's type is stated in three ways: a parameter in `typed`, a field in `field`, and
  // the return type of a static method in `made`. At first no file declares Router or Tokeniser,
  // nor any of the called names.
  write(pkg + "Use.java",
        "package com.example.pkg;\n\npublic class Use {\n  private Tokeniser tokeniser;\n"
        "  void typed(Router r) { r.layer(1); }\n  void field() { tokeniser.transition(2); }\n"
        "  void made() { Router.create().layer(3); }\n}\n");
  ASSERT_EQ(pass().files_failed, 0);
  const std::string use = "src.main.java.com.example.pkg.Use.Use.";
  // Other declares `layer`, `transition` and `create`, the very names the calls wait for, but it
  // is neither a Router nor a Tokeniser.
  step("namesakes of other types added", [&] {
    write(pkg + "Other.java",
          "package com.example.pkg;\n\npublic class Other {\n  public void layer(int n) {}\n"
          "  public void transition(int n) {}\n  public static Other create() { return null; }\n}\n");
  });
  // One declaration of `layer` exists now, so a search by bare name would find it and bind
  // wrongly. The list stays empty because `r` is a Router.
  EXPECT_EQ(calls_from(use + "typed"), std::vector<std::string>{});
  EXPECT_EQ(calls_from(use + "field"), std::vector<std::string>{});
  // Use.java is unchanged, so its waiting calls have to be taken up again when the types they name
  // arrive.
  step("the receivers' types added", [&] {
    write(pkg + "Router.java",
          "package com.example.pkg;\n\npublic class Router {\n  public static Router create() { return null; }\n"
          "  public void layer(int n) {}\n}\n");
    write(pkg + "Tokeniser.java", "package com.example.pkg;\n\npublic class Tokeniser {\n  public void transition(int n) {}\n}\n");
  });
  EXPECT_EQ(calls_from(use + "typed"), std::vector<std::string>{"src.main.java.com.example.pkg.Router.Router.layer unique"});
  EXPECT_EQ(calls_from(use + "field"),
            std::vector<std::string>{"src.main.java.com.example.pkg.Tokeniser.Tokeniser.transition unique"});
  // A blank line and another method shift the declaration of `layer` inside its file. The edge
  // from Use.java must outlive the new parse of its target's file.
  step("the receiver's file edited", [&] {
    write(pkg + "Router.java",
          "package com.example.pkg;\n\npublic class Router {\n  public static Router create() { return null; }\n\n"
          "  public void layer(int n) {}\n  public void other() {}\n}\n");
  });
  // The types remain but lose the called methods, while Other still declares both names. The
  // comparison with a rebuild covers what becomes of the calls.
  step("the receiver's method removed", [&] {
    write(pkg + "Router.java", "package com.example.pkg;\n\npublic class Router {\n  public static Router create() { return null; }\n}\n");
    write(pkg + "Tokeniser.java", "package com.example.pkg;\n\npublic class Tokeniser {\n}\n");
  });
  step("the receiver's method back", [&] {
    write(pkg + "Router.java",
          "package com.example.pkg;\n\npublic class Router {\n  public static Router create() { return null; }\n"
          "  public void layer(int n) {}\n}\n");
    write(pkg + "Tokeniser.java", "package com.example.pkg;\n\npublic class Tokeniser {\n  public void transition(int n) {}\n}\n");
  });
  // Use.java is what changes here: `typed` now passes two arguments, while Router still declares a
  // `layer` with one parameter.
  step("an overload the call fits added", [&] {
    write(pkg + "Use.java",
          "package com.example.pkg;\n\npublic class Use {\n  private Tokeniser tokeniser;\n"
          "  void typed(Router r) { r.layer(1, 2); }\n  void field() { tokeniser.transition(2); }\n"
          "  void made() { Router.create().layer(3); }\n}\n");
  });
  step("the overload added", [&] {
    write(pkg + "Router.java",
          "package com.example.pkg;\n\npublic class Router {\n  public static Router create() { return null; }\n"
          "  public void layer(int n) {}\n  public void layer(int n, int m) {}\n}\n");
  });
  // With both forms of `layer` in Router, the call `r.layer(1, 2)` goes to the one with two
  // parameters, whose FQN ends in #2. The number of arguments settles it, so the result is
  // "unique".
  EXPECT_EQ(calls_from(use + "typed"), std::vector<std::string>{"src.main.java.com.example.pkg.Router.Router.layer#2 unique"});
  step("a namesake removed", [&] { fs::remove(root_ / (pkg + "Other.java")); });
  // The call goes back to waiting without an edge, the state it was in before the types arrived.
  step("the receivers' types removed", [&] {
    fs::remove(root_ / (pkg + "Router.java"));
    fs::remove(root_ / (pkg + "Tokeniser.java"));
  });
  EXPECT_EQ(calls_from(use + "typed"), std::vector<std::string>{});
}

// Go's `pkg.F()` binds the function of the package its import names: the function added
// to the package, the module path changed, each as a fresh index binds it.
TEST_F(DeltaBinding, GoCallsThroughAnImportFollowTheirPackageAsAFreshIndexBindsThem) {
  // The module path in this file is the start of the import in use.go. What is left of the import
  // after it, `render`, is the directory of the package.
  write("go.mod", "module example.com/m\n\ngo 1.21\n");
  // The root package has a `Make` from the start, so a binder that fell back to the bare name
  // would link `render.Make()` to it. The empty lists below rule that out.
  write("gin.go", "package gin\n\nfunc Make() int { return 1 }\n");
  write("render/render.go", "package render\n\nfunc Other() int { return 2 }\n");
  write("binding/use.go",
        "package binding\n\nimport \"example.com/m/render\"\n\nfunc use() int {\n\treturn render.Make()\n}\n");
  ASSERT_EQ(pass().files_failed, 0);
  EXPECT_EQ(calls_from("binding.use.use"), std::vector<std::string>{});
  step("the function added to the package", [&] {
    write("render/render.go", "package render\n\nfunc Other() int { return 2 }\n\nfunc Make() int { return 3 }\n");
  });
  EXPECT_EQ(calls_from("binding.use.use"), std::vector<std::string>{"render.render.Make import"});
  // The import in use.go still begins with the old module path, so it no longer leads to the
  // render directory. The edge has to go although neither Go file has changed.
  step("the module renamed", [&] { write("go.mod", "module example.com/other\n\ngo 1.21\n"); });
  EXPECT_EQ(calls_from("binding.use.use"), std::vector<std::string>{});
  step("the module named back", [&] { write("go.mod", "module example.com/m\n\ngo 1.21\n"); });
  EXPECT_EQ(calls_from("binding.use.use"), std::vector<std::string>{"render.render.Make import"});
  step("the function removed", [&] { write("render/render.go", "package render\n\nfunc Other() int { return 2 }\n"); });
  // `Make` still exists in gin.go, yet the call names the render package and stays without an
  // edge.
  EXPECT_EQ(calls_from("binding.use.use"), std::vector<std::string>{});
}

}  // namespace
}  // namespace vantel_zorvane::binding

namespace vantel_zorvane::binding {
namespace {

// A Rust glob `use`'s calls follow the module it names: the module added, its item added,
// removed and shadowed by the file's own, each as a fresh index binds them.
TEST_F(DeltaBinding, RustGlobUsesFollowTheirModuleAsAFreshIndexBindsThem) {
  // app.rs globs `crate::util` before such a module exists, and other.rs declares both of the
  // called names. The edges must move to util once it appears.
  write("src/lib.rs", "pub mod app;\npub mod other;\n");
  write("src/other.rs", "pub fn parse_header() {}\npub fn encode() {}\n");
  write("src/app.rs", "use crate::util::*;\n\npub fn run() {\n    parse_header();\n    encode();\n}\n");
  ASSERT_EQ(pass().files_failed, 0);
  // util starts with `parse_header` alone. That call goes through the glob as "import", while
  // `encode` is not in util and is still found in other.rs as "unique".
  step("the globbed module added", [&] {
    write("src/lib.rs", "pub mod app;\npub mod other;\npub mod util;\n");
    write("src/util.rs", "pub fn parse_header() {}\n");
  });
  EXPECT_EQ(calls_from("src.app.run"), (std::vector<std::string>{"src.other.encode unique", "src.util.parse_header import"}));
  step("an item added to it", [&] { write("src/util.rs", "pub fn parse_header() {}\npub fn encode() {}\n"); });
  EXPECT_EQ(calls_from("src.app.run"), (std::vector<std::string>{"src.util.encode import", "src.util.parse_header import"}));
  // The file's own `encode` comes before the one the glob brings in, so its edge turns from
  // "import" to "local" while `parse_header` stays where it was.
  step("the file's own item added", [&] {
    write("src/app.rs",
          "use crate::util::*;\n\npub fn run() {\n    parse_header();\n    encode();\n}\n\nfn encode() {}\n");
  });
  EXPECT_EQ(calls_from("src.app.run"), (std::vector<std::string>{"src.app.encode local", "src.util.parse_header import"}));
  // app.rs still calls `parse_header`, and other.rs still declares it. The edge to the removed
  // item must not remain, and the comparison with a rebuild settles where the call goes.
  step("an item removed from the module", [&] { write("src/util.rs", "pub fn encode() {}\n"); });
  // Both the file and its `pub mod` line go, while the glob in app.rs stays and names a module
  // that is no longer there.
  step("the module removed", [&] {
    fs::remove(root_ / "src/util.rs");
    write("src/lib.rs", "pub mod app;\npub mod other;\n");
  });
}

}  // namespace
}  // namespace vantel_zorvane::binding

namespace vantel_zorvane::binding {
namespace {

// A Ruby class's calls of the methods of a module it mixes in follow the module: the module
// added, its method added and removed, the mixin taken out, each as a fresh index binds them.
TEST_F(DeltaBinding, RubyMixinsFollowTheirModuleAsAFreshIndexBindsThem) {
  // Other has an `escape` too, but View neither inherits from it nor mixes it in. It is the
  // namesake that a search by bare name would find.
  write("lib/app/other.rb", "module App\n  class Other\n    def escape(text)\n      text\n    end\n  end\nend\n");
  // `include Helpers` names a module no file declares yet, so the first pass has nothing to follow
  // the mixin to.
  write("lib/app/view.rb",
        "module App\n  class View\n    include Helpers\n    def render(x)\n      escape(x)\n    end\n  end\nend\n");
  ASSERT_EQ(pass().files_failed, 0);
  step("the module added", [&] {
    write("lib/app/helpers.rb", "module App\n  module Helpers\n    def escape(text)\n      text\n    end\n  end\nend\n");
  });
  // Two methods are called `escape` by now. The mixin singles out the one in Helpers, and Other is
  // no rival, hence "unique".
  EXPECT_EQ(calls_from("lib.app.view.App.View.render"),
            (std::vector<std::string>{"lib.app.helpers.App.Helpers.escape unique"}));
  // The module stays mixed in but has no `escape` any more, so the edge through it has to go even
  // though view.rs is unchanged.
  step("the module's method removed", [&] {
    write("lib/app/helpers.rb", "module App\n  module Helpers\n    def other(text)\n      text\n    end\n  end\nend\n");
  });
  step("the module's method back", [&] {
    write("lib/app/helpers.rb", "module App\n  module Helpers\n    def escape(text)\n      text\n    end\n  end\nend\n");
  });
  // Helpers still declares `escape`, but View no longer includes it. This time the caller's file
  // changes and the module's does not, and the result is checked against a rebuild.
  step("the mixin taken out", [&] {
    write("lib/app/view.rb", "module App\n  class View\n    def render(x)\n      escape(x)\n    end\n  end\nend\n");
  });
}

}  // namespace
}  // namespace vantel_zorvane::binding
