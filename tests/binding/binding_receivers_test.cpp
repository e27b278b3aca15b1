// Member calls on values of a type the file states, and constructions: a call binds as
// evidence only to the method of its receiver's type, never to a same-file namesake of
// another type; `new T(...)`, a target-typed `new(...)`, an attribute and an enum's
// constants are uses of the constructor they run. A C# call no type binds is one of the
// extension methods of its name the file's namespaces and usings reach.
#include <gtest/gtest.h>

#include <algorithm>

#include "binding_index.h"

namespace binding_test {
namespace {

class BindingReceivers : public BindingIndex {
 protected:
  // Every file bound in one pass, in the order added.
  void bind_every(const std::vector<std::string>& paths) {
    auto made = pass();
    bind_all(made, paths);
  }

  // The FQNs of the sources of stored edges into `target`.
  std::vector<std::string> callers_of(const std::string& target) {
    std::vector<std::string> sources;
    for (const auto& row : repo_->db().fetchall(
             "SELECT s.fqn FROM edges e JOIN symbols s ON s.id = e.source_id JOIN symbols t ON t.id = e.target_id "
             "WHERE t.fqn = ? ORDER BY s.fqn",
             {target})) {
      sources.push_back(row[0].as_text());
    }
    return sources;
  }

  // The resolution of each stored edge from `source` into `target`.
  std::vector<std::string> resolutions(const std::string& source, const std::string& target) {
    std::vector<std::string> found;
    for (const auto& row : repo_->db().fetchall(
             "SELECT e.resolution FROM edges e JOIN symbols s ON s.id = e.source_id "
             "JOIN symbols t ON t.id = e.target_id WHERE s.fqn = ? AND t.fqn = ? ORDER BY e.id",
             {source, target})) {
      found.push_back(row[0].as_text());
    }
    return found;
  }
};

using Strings = std::vector<std::string>;

TEST_F(BindingReceivers, RustCallOnATypedParameterBindsItsTypesMethodNotTheFilesNamesake) {
  add("src/searcher.rs", "pub struct Searcher;\nimpl Searcher {\n    pub fn search_path(&self) {}\n}\n");
  add("src/worker.rs",
      "use crate::searcher::Searcher;\n"
      "struct Worker;\n"
      "impl Worker {\n    fn search_path(&self) {}\n}\n"
      "fn search_path(s: &mut Searcher) {\n    s.search_path()\n}\n"
      "fn made() {\n    let t = Searcher::new();\n    t.search_path();\n}\n"
      "fn unknown(v: Vec<u8>, w: Thing) {\n    w.search_path();\n}\n"
      "struct Holder {\n    inner: Searcher,\n}\n"
      "impl Holder {\n    fn run(&self) {\n        self.inner.search_path();\n    }\n}\n");
  bind_every({"src/searcher.rs", "src/worker.rs"});
  EXPECT_EQ(callers_of("src.searcher.Searcher.search_path"),
            (Strings{"src.worker.Holder.run", "src.worker.made", "src.worker.search_path"})) << dump();
  EXPECT_EQ(callers_of("src.worker.Worker.search_path"), Strings{}) << dump();
  // A receiver of a type no file declares is no use of either namesake as evidence.
  for (const auto& target : {"src.searcher.Searcher.search_path", "src.worker.Worker.search_path"}) {
    for (const auto& resolution : resolutions("src.worker.unknown", target)) EXPECT_EQ(resolution, "ambiguous");
  }
}

TEST_F(BindingReceivers, GoCallOnAReceiverOrCompositeLiteralBindsItsType) {
  add("a/a.go", "package a\n\ntype Alpha struct{}\n\nfunc (x *Alpha) Run() {}\n");
  add("b/b.go",
      "package b\n\nimport \"example.com/m/a\"\n\ntype Beta struct{}\n\nfunc (y *Beta) Run() {}\n\n"
      "func Use(p *a.Alpha) {\n\tp.Run()\n}\n\n"
      "func Make() {\n\tq := &Beta{}\n\tq.Run()\n}\n");
  bind_every({"a/a.go", "b/b.go"});
  EXPECT_EQ(callers_of("a.a.Alpha.Run"), Strings{"b.b.Use"}) << dump();
  EXPECT_EQ(callers_of("b.b.Beta.Run"), Strings{"b.b.Make"}) << dump();
}

TEST_F(BindingReceivers, JavaConstructionAndEnumConstantsUseTheConstructor) {
  add("src/main/java/com/example/pkg/Regex.java",
      "package com.example.pkg;\n\npublic class Regex {\n  public Regex(Pattern p) {}\n  public void run() {}\n}\n");
  add("src/main/java/com/example/pkg/Level.java",
      "package com.example.pkg;\n\npublic enum Level {\n  LOW(1), HIGH(2);\n  private final int rank;\n"
      "  Level(int rank) { this.rank = rank; }\n}\n");
  add("src/main/java/com/example/pkg/Use.java",
      "package com.example.pkg;\n\npublic class Use {\n  void make(Pattern p) {\n    Regex r = new Regex(p);\n"
      "    r.run();\n  }\n}\n");
  bind_every({"src/main/java/com/example/pkg/Regex.java", "src/main/java/com/example/pkg/Level.java",
              "src/main/java/com/example/pkg/Use.java"});
  const std::string regex = "src.main.java.com.example.pkg.Regex.Regex";
  EXPECT_EQ(callers_of(regex + ".Regex"), Strings{"src.main.java.com.example.pkg.Use.Use.make"}) << dump();
  EXPECT_EQ(callers_of(regex + ".run"), Strings{"src.main.java.com.example.pkg.Use.Use.make"}) << dump();
  EXPECT_FALSE(callers_of("src.main.java.com.example.pkg.Level.Level.Level").empty()) << dump();
}

// A cast, a field a base class declares, a nested type's path, a method reference and a
// method a base class declares.
TEST_F(BindingReceivers, JavaCastsBaseFieldsNestedTypePathsAndMethodReferencesNameTheirType) {
  add("src/main/java/com/example/pkg/Tree.java",
      "package com.example.pkg;\n\npublic class Tree {\n  Object keys() { return null; }\n"
      "  static final class Holder {\n    static void put(Tree t) {}\n  }\n"
      "  enum Code {\n    ONE;\n    Object make() { return null; }\n  }\n}\n\nclass Leaf extends Tree {}\n");
  add("src/main/java/com/example/pkg/Views.java",
      "package com.example.pkg;\n\npublic class Views {\n  Object keys() { return null; }\n"
      "  abstract static class View {\n    final Tree map;\n    View(Tree map) { this.map = map; }\n  }\n"
      "  static final class KeyView extends View {\n    KeyView(Tree m) { super(m); }\n"
      "    Object all() { return map.keys(); }\n  }\n"
      "  Object cast(Object m) { return ((Tree) m).keys(); }\n"
      "  void nested(Tree t) { Tree.Holder.put(t); }\n"
      "  Object inherited(Leaf l) { return l.keys(); }\n"
      "  Object referenced(java.util.Map<Tree.Code, Object> m) { return m.computeIfAbsent(null, Tree.Code::make); }\n}\n");
  bind_every({"src/main/java/com/example/pkg/Tree.java", "src/main/java/com/example/pkg/Views.java"});
  const std::string tree = "src.main.java.com.example.pkg.Tree.Tree";
  const std::string views = "src.main.java.com.example.pkg.Views.Views";
  // The same-file namesake Views.keys is no target of a call on a Tree.
  EXPECT_EQ(callers_of(tree + ".keys"), (Strings{views + ".KeyView.all", views + ".cast", views + ".inherited"}))
      << dump();
  EXPECT_EQ(callers_of(views + ".keys"), Strings{}) << dump();
  EXPECT_EQ(callers_of(tree + ".Holder.put"), Strings{views + ".nested"}) << dump();
  EXPECT_EQ(callers_of(tree + ".Code.make"), Strings{views + ".referenced"}) << dump();
  for (const auto& resolution : resolutions(views + ".cast", tree + ".keys")) EXPECT_NE(resolution, "ambiguous");
}

TEST_F(BindingReceivers, CSharpAttributesTargetTypedNewAndTypedReceivers) {
  add("src/Lib/NoEnumerationAttribute.cs",
      "namespace Lib {\n  public sealed class NoEnumerationAttribute : System.Attribute {}\n}\n");
  add("src/Lib/SelfLog.cs", "namespace Lib {\n  public static class SelfLog {\n"
      "    public static void WriteLine(string m) {}\n  }\n}\n");
  add("src/Lib/Audit.cs",
      "namespace Lib {\n  public class AuditSink {\n    public AuditSink(Config owner) {}\n  }\n"
      "  public class Config {\n    public AuditSink AuditTo => new(this);\n"
      "    public void Dump([NoEnumeration] System.IO.TextWriter output, string m) {\n"
      "      output.WriteLine(m);\n      SelfLog.WriteLine(m);\n    }\n  }\n}\n");
  bind_every({"src/Lib/NoEnumerationAttribute.cs", "src/Lib/SelfLog.cs", "src/Lib/Audit.cs"});
  EXPECT_EQ(callers_of("src.Lib.NoEnumerationAttribute.Lib.NoEnumerationAttribute"), Strings{"src.Lib.Audit.Lib.Config.Dump"}) << dump();
  EXPECT_EQ(callers_of("src.Lib.Audit.Lib.AuditSink.AuditSink"), Strings{"src.Lib.Audit.Lib.Config.AuditTo"}) << dump();
  // Only the static call names SelfLog; the writer's WriteLine is the runtime's.
  EXPECT_EQ(resolutions("src.Lib.Audit.Lib.Config.Dump", "src.Lib.SelfLog.Lib.SelfLog.WriteLine").size(), 1u) << dump();
}

TEST_F(BindingReceivers, CSharpExtensionCallsAndMethodGroupsBindTheirMethod) {
  add("src/Lib/TimeExtensions.cs",
      "namespace Lib {\n  public static class TimeExtensions {\n"
      "    public static System.Threading.Tasks.Task DelayAsync<T>(this System.TimeProvider p, int ms) { return null; }\n"
      "  }\n}\n");
  add("src/Lib/Twice.cs",
      "namespace Lib {\n  public static class Twice {\n"
      "    public static int Flush(this System.IO.Stream s) { return 1; }\n  }\n"
      "  public static class Again {\n"
      "    public static int Flush(this System.IO.TextWriter w) { return 2; }\n  }\n}\n");
  add("src/Other/Hidden.cs",
      "namespace Other {\n  public static class Hidden {\n"
      "    public static int Ping(this System.IO.Stream s) { return 3; }\n  }\n}\n");
  add("src/App/Holder.cs",
      "namespace App {\n  public class Holder {\n    public Holder(int f, System.Func<int> make) {}\n  }\n}\n");
  add("src/App/Runner.cs",
      "using Lib;\n\nnamespace App {\n  public class Runner {\n"
      "    private readonly System.TimeProvider _timeProvider;\n"
      "    public void Run(System.IO.Stream s, int f, System.Collections.Generic.List<int> list) {\n"
      "      _timeProvider.DelayAsync(5);\n"
      "      s.Flush();\n"
      "      s.Ping();\n"
      "      var holder = new Holder(f, ParallelNoWait);\n"
      "      var mapped = list.Select(Map);\n"
      "    }\n"
      "    private int ParallelNoWait() { return 0; }\n"
      "    private static int Map(int x) { return x; }\n  }\n}\n");
  bind_every({"src/Lib/TimeExtensions.cs", "src/Lib/Twice.cs", "src/Other/Hidden.cs", "src/App/Holder.cs",
              "src/App/Runner.cs"});
  // The one extension method of that name the usings reach is the call's, on evidence.
  const auto delay = resolutions("src.App.Runner.App.Runner.Run", "src.Lib.TimeExtensions.Lib.TimeExtensions.DelayAsync");
  ASSERT_EQ(delay.size(), 1u) << dump();
  EXPECT_TRUE(std::find(models::TRUSTED_RESOLUTIONS.begin(), models::TRUSTED_RESOLUTIONS.end(), delay.front()) !=
              models::TRUSTED_RESOLUTIONS.end())
      << dump();
  // Of two of one name, the one picked is a guess.
  auto flush = resolutions("src.App.Runner.App.Runner.Run", "src.Lib.Twice.Lib.Twice.Flush");
  const auto again = resolutions("src.App.Runner.App.Runner.Run", "src.Lib.Twice.Lib.Again.Flush");
  flush.insert(flush.end(), again.begin(), again.end());
  EXPECT_EQ(flush, Strings{"ambiguous"}) << dump();
  // One of a namespace the file does not use is not the call's.
  EXPECT_EQ(callers_of("src.Other.Hidden.Other.Hidden.Ping"), Strings{}) << dump();
  // A method group passed as an argument is a use of the method.
  EXPECT_EQ(callers_of("src.App.Runner.App.Runner.ParallelNoWait"), Strings{"src.App.Runner.App.Runner.Run"}) << dump();
  EXPECT_EQ(callers_of("src.App.Runner.App.Runner.Map"), Strings{"src.App.Runner.App.Runner.Run"}) << dump();
}

TEST_F(BindingReceivers, CSharpExtensionCallBindsOnlyTheMethodOfANamespaceTheFileSees) {
  // Each name has two extension methods in two namespaces; the file sees one of them by a
  // using, a static using or its enclosing namespace, and none of a name only a namespace
  // it does not see declares; of two it sees, the receiver's type picks.
  add("src/Near/NearText.cs",
      "namespace Near {\n  public static class NearText {\n"
      "    public static int Shout(this string s) { return 1; }\n  }\n}\n");
  add("src/Near/Wraps.cs",
      "namespace Near {\n  public class Alpha { }\n  public class Beta { }\n"
      "  public static class AlphaWraps {\n    public static int Wrap(this Alpha a) { return 10; }\n  }\n"
      "  public static class BetaWraps {\n    public static int Wrap(this Beta b) { return 11; }\n  }\n}\n");
  add("src/Tools/Helpers.cs",
      "namespace Tools {\n  public static class Helpers {\n"
      "    public static int Trim2(this string s) { return 2; }\n  }\n}\n");
  add("src/App/Outer.cs",
      "namespace App {\n  public static class Outer {\n"
      "    public static int Nod(this string s) { return 4; }\n  }\n}\n");
  add("src/Far/FarText.cs",
      "namespace Far {\n  public static class FarText {\n"
      "    public static int Shout(this string s) { return 5; }\n"
      "    public static int Trim2(this string s) { return 6; }\n"
      "    public static int Nod(this string s) { return 8; }\n"
      "    public static int Hum(this string s) { return 9; }\n  }\n}\n");
  add("src/App/Inner/Talker.cs",
      "using Near;\nusing static Tools.Helpers;\n\nnamespace App.Inner {\n  public class Talker {\n"
      "    private Near.Beta _beta;\n"
      "    public void Talk(string s) {\n      s.Shout();\n      s.Trim2();\n      s.Nod();\n      s.Hum();\n"
      "      _beta.Wrap();\n"
      "    }\n  }\n}\n");
  bind_every({"src/Near/NearText.cs", "src/Near/Wraps.cs", "src/Tools/Helpers.cs", "src/App/Outer.cs", "src/Far/FarText.cs",
              "src/App/Inner/Talker.cs"});
  const std::string talk = "src.App.Inner.Talker.App.Inner.Talker.Talk";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"src.Near.NearText.Near.NearText.Shout", "Shout"},
      {"src.Tools.Helpers.Tools.Helpers.Trim2", "Trim2"},
      {"src.App.Outer.App.Outer.Nod", "Nod"},
  };
  for (const auto& [seen, name] : cases) {
    const auto bound = resolutions(talk, seen);
    ASSERT_EQ(bound.size(), 1u) << name << "\n" << dump();
    EXPECT_TRUE(std::find(models::TRUSTED_RESOLUTIONS.begin(), models::TRUSTED_RESOLUTIONS.end(), bound.front()) !=
                models::TRUSTED_RESOLUTIONS.end())
        << name << " " << bound.front() << "\n" << dump();
    EXPECT_EQ(callers_of("src.Far.FarText.Far.FarText." + name), Strings{}) << name << "\n" << dump();
  }
  EXPECT_EQ(callers_of("src.Far.FarText.Far.FarText.Hum"), Strings{}) << dump();
  // Of two in sight, the receiver's stated type picks the one whose `this` parameter takes it.
  EXPECT_EQ(callers_of("src.Near.Wraps.Near.BetaWraps.Wrap"), Strings{talk}) << dump();
  EXPECT_EQ(callers_of("src.Near.Wraps.Near.AlphaWraps.Wrap"), Strings{}) << dump();
}

}  // namespace
}  // namespace binding_test
