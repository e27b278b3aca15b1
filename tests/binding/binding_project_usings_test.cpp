// C# usings that apply to a whole project: the project file's `<Using>` items (and those of
// the Directory.Build files above it), `global using` lines of any file of the project, and
// a file's own `using` of a namespace that several files declare. Also the readers of those
// usings.
#include <gtest/gtest.h>

#include <fstream>

#include "binding_index.h"
#include "vantel_zorvane/binding/file_binding.h"
#include "vantel_zorvane/binding/project_usings.h"

namespace binding_test {
namespace {

using Outcome = std::pair<std::string, std::string>;

struct Case {
  std::string path;
  std::string name;
  std::string qualifier;  // "" for none
  Outcome expected;
};

class BindingProjectUsings : public BindingIndex {
 protected:
  void write(const std::string& path, const std::string& text) {
    const auto target = root_ / path;
    fs::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << text;
  }

  Outcome outcome(Pass& made, const std::string& path, const std::string& name, const std::string& qualifier) {
    const auto& parsed = files_.at(path);
    binding::FileBinding binding(*made.binder, parsed.file, parsed.references);
    for (const auto& ref : parsed.references) {
      if (ref.name != name || ref.qualifier.value_or("") != qualifier || ref.kind == "import") continue;
      const auto found = binding.bind_one(ref);
      return {found.target ? found.target->fqn : "", found.resolution};
    }
    std::string seen;
    for (const auto& ref : parsed.references) {
      if (ref.name == name) seen += " " + ref.kind + ":" + ref.qualifier.value_or("");
    }
    ADD_FAILURE() << "no reference " << qualifier << "." << name << " in " << path << "; of the name:" << seen;
    return {};
  }
};

TEST_F(BindingProjectUsings, ProjectAndGlobalUsingsAreEvidenceInEveryFileOfTheProject) {
  write("src/Lib/Lib.csproj",
        "<Project Sdk=\"Microsoft.NET.Sdk\">\n"
        "  <ItemGroup>\n"
        "    <Using Include=\"Lib.Execution\" />\n"
        "    <Using Include=\"Lib.Tools.Guard\" Static=\"true\" />\n"
        "  </ItemGroup>\n"
        "  <ItemGroup Condition=\"'$(Legacy)' == 'true'\">\n"
        "    <Using Include=\"Other\" />\n"
        "  </ItemGroup>\n"
        "</Project>\n");
  // Two files declare each namespace, so neither is the one file a using could name.
  add("src/Lib/Execution/Pipeline.cs",
      "namespace Lib.Execution;\n\npublic class Pipeline {\n  public static Pipeline Create() { return null; }\n}\n");
  add("src/Lib/Execution/Context.cs", "namespace Lib.Execution;\n\npublic class Context {}\n");
  add("src/Lib/Tools/Guard.cs",
      "namespace Lib.Tools;\n\npublic static class Guard {\n  public static void NotNull(object value) {}\n}\n");
  add("src/Lib/Shapes/Circle.cs", "namespace Lib.Shapes;\n\npublic class Circle {}\n");
  add("src/Lib/Shapes/Square.cs", "namespace Lib.Shapes;\n\npublic class Square {}\n");
  add("src/Lib/Usings.cs", "// Shared by the project.\nglobal using Lib.Shapes;\nglobal using Alias = Other.Pipeline;\n");
  // Namesakes of another namespace, and of no project.
  add("src/Other/Pipeline.cs", "namespace Other;\n\npublic class Pipeline {\n  public static Pipeline Create() { return null; }\n}\n");
  add("src/Other/Circle.cs", "namespace Other;\n\npublic class Circle {}\n");
  add("src/Other/Checks.cs", "namespace Other;\n\npublic static class Checks {\n  public static void NotNull(object value) {}\n}\n");
  add("src/Other/Context.cs", "namespace Other;\n\npublic class Context {}\n");
  const std::string body =
      "  void Go() {\n"
      "    var pipeline = new Pipeline();\n"
      "    Context context = null;\n"
      "    Pipeline.Create();\n"
      "    var circle = new Circle();\n"
      "    NotNull(pipeline);\n"
      "  }\n";
  // A static using names bare members only: a call on a value is no call of the class's.
  add("src/Lib/Api/Runner.cs", "namespace Lib.Api;\n\npublic class Runner {\n" + body +
                                   "  void Check(Other.Checks checks) {\n    checks.NotNull(checks);\n    Make().NotNull(checks);\n  }\n}\n");
  // Outside the project, a file's own using of the namespace is evidence too.
  add("src/App/Main.cs", "using Lib.Execution;\n\nnamespace App;\n\npublic class Main {\n" + body + "}\n");
  auto made = pass();
  const Outcome pipeline = {"src.Lib.Execution.Pipeline.Pipeline", "unique"};
  const Outcome context = {"src.Lib.Execution.Context.Context", "unique"};
  const Outcome create = {"src.Lib.Execution.Pipeline.Pipeline.Create", "unique"};
  const std::vector<Case> cases = {
      {"src/Lib/Api/Runner.cs", "Pipeline", "", pipeline},
      {"src/Lib/Api/Runner.cs", "Context", "", context},
      {"src/Lib/Api/Runner.cs", "Create", "Pipeline", create},
      {"src/Lib/Api/Runner.cs", "Circle", "", {"src.Lib.Shapes.Circle.Circle", "unique"}},
      // A member of the class a static using names.
      {"src/Lib/Api/Runner.cs", "NotNull", "", {"src.Lib.Tools.Guard.Guard.NotNull", "import"}},
      {"src/App/Main.cs", "Pipeline", "", pipeline},
      {"src/App/Main.cs", "Context", "", context},
      {"src/App/Main.cs", "Create", "Pipeline", create},
      // The project's usings stop at its folder: a guess (the shallower file).
      {"src/App/Main.cs", "Circle", "", {"src.Other.Circle.Circle", "ambiguous"}},
  };
  for (const auto& [path, name, qualifier, expected] : cases) {
    EXPECT_EQ(outcome(made, path, name, qualifier), expected) << path << ": " << qualifier << "." << name;
  }
  EXPECT_EQ(outcome(made, "src/Lib/Api/Runner.cs", "NotNull", "Checks"), Outcome("src.Other.Checks.Checks.NotNull", "unique"));
  EXPECT_NE(outcome(made, "src/Lib/Api/Runner.cs", "NotNull", "Make()"), Outcome("src.Lib.Tools.Guard.Guard.NotNull", "import"));
}

// A bare C# call reaches a static member of a class a static using names only through an
// overload whose parameters take its arguments; where a static using also names a class
// the index lacks, a namesake that takes none is that class's, so no call of the
// repository's. A file's own `using static` of a repository class is evidence too.
TEST_F(BindingProjectUsings, BareCallsUnderStaticUsingsFitTheirArguments) {
  write("src/Lib/Lib.csproj",
        "<Project Sdk=\"Microsoft.NET.Sdk\">\n  <ItemGroup>\n"
        "    <Using Include=\"System.Linq.Expressions.Expression\" Static=\"true\" />\n"
        "    <Using Include=\"Lib.Execution.ExpressionBuilder\" Static=\"true\" />\n"
        "  </ItemGroup>\n</Project>\n");
  add("src/Lib/Execution/ExpressionBuilder.cs",
      "namespace Lib.Execution;\n\npublic static class ExpressionBuilder {\n"
      "  public static object Default(this Config configuration, System.Type type) => null;\n"
      "  public static object Chain(object a, object b) => null;\n}\n");
  add("src/Lib/Execution/Config.cs", "namespace Lib.Execution;\n\npublic class Config {}\n");
  add("src/Lib/Api/Runner.cs",
      "namespace Lib.Api;\n\npublic class Runner {\n"
      "  object Zero(System.Type type) => Default(type);\n"
      "  object Pair(object a) => Chain(a, a);\n}\n");
  add("src/Tools/Guard.cs",
      "namespace Tools;\n\npublic static class Guard {\n  public static void Check(object value) {}\n}\n");
  add("src/Tools/Use.cs",
      "using static Tools.Guard;\n\nnamespace Tools;\n\npublic class Use {\n  void Go() {\n    Check(this);\n    Check(this, 1);\n  }\n}\n");
  auto made = pass();
  EXPECT_EQ(outcome(made, "src/Lib/Api/Runner.cs", "Default", ""), Outcome("", "external"));
  EXPECT_EQ(outcome(made, "src/Lib/Api/Runner.cs", "Chain", ""),
            Outcome("src.Lib.Execution.ExpressionBuilder.ExpressionBuilder.Chain", "import"));
  binding::FileBinding binding(*made.binder, files_.at("src/Tools/Use.cs").file, files_.at("src/Tools/Use.cs").references);
  std::vector<Outcome> checks;
  for (const auto& ref : files_.at("src/Tools/Use.cs").references) {
    if (ref.name != "Check") continue;
    const auto found = binding.bind_one(ref);
    checks.emplace_back(found.target ? found.target->fqn : "", found.resolution);
  }
  EXPECT_EQ(checks, (std::vector<Outcome>{{"src.Tools.Guard.Guard.Check", "import"}, {"src.Tools.Guard.Guard.Check", "ambiguous"}}));
}

// A C# file's stored record keeps its global using lines, and the project's usings are
// taken from it; only a record stored without them (by an older build) has its file read.
TEST_F(BindingProjectUsings, GlobalUsingsComeFromTheStoredRecordAndTheTextOnlyForARecordWithoutThem) {
  write("src/Lib/Lib.csproj", "<Project Sdk=\"Microsoft.NET.Sdk\"></Project>\n");
  add("src/Lib/Shapes/Circle.cs", "namespace Lib.Shapes;\n\npublic class Circle {}\n");
  add("src/Lib/Shapes/Square.cs", "namespace Lib.Shapes;\n\npublic class Square {}\n");
  add("src/Other/Circle.cs", "namespace Other;\n\npublic class Circle {}\n");
  add("src/Lib/Api/Runner.cs", "namespace Lib.Api;\n\npublic class Runner {\n  void Go() {\n    var circle = new Circle();\n  }\n}\n");
  const std::string lines = "global using Lib.Shapes;\n";
  add("src/Lib/Usings.cs", lines);
  // The record holds the lines the file no longer shows.
  files_.at("src/Lib/Usings.cs").record.global_usings = binding::file_global_usings(lines);
  write("src/Lib/Usings.cs", "// moved away\n");
  const Outcome used = {"src.Lib.Shapes.Circle.Circle", "unique"};
  {
    auto made = pass();
    EXPECT_EQ(outcome(made, "src/Lib/Api/Runner.cs", "Circle", ""), used);
  }
  // A record without them: the file's text, which has none now, is read.
  files_.at("src/Lib/Usings.cs").record.global_usings.reset();
  {
    auto made = pass();
    EXPECT_NE(outcome(made, "src/Lib/Api/Runner.cs", "Circle", ""), used);
  }
  write("src/Lib/Usings.cs", lines);
  {
    auto made = pass();
    EXPECT_EQ(outcome(made, "src/Lib/Api/Runner.cs", "Circle", ""), used);
  }
}

TEST(ProjectUsingsReaders, MsbuildItemsAndGlobalUsingLines) {
  using binding::ProjectUsing;
  EXPECT_EQ(binding::detail::msbuild_usings("<Project>\n"
                                            "  <ItemGroup>\n"
                                            "    <Using Include=\"System.Net.Http\" />\n"
                                            "    <Using Include=\" Lib.Core \" />\n"
                                            "    <Using Include=\"Lib.Build.Expressions\" Static=\"true\" />\n"
                                            "    <Using Include=\"Lib.Long.Name\" Alias=\"Short\" />\n"
                                            "    <Using Include=\"$(Namespace)\" />\n"
                                            "    <Using Remove=\"System.Net.Http\" />\n"
                                            "    <Using Include=\"Skipped\" Condition=\"false\" />\n"
                                            "  </ItemGroup>\n"
                                            "</Project>\n"),
            (std::vector<ProjectUsing>{{"Lib.Core", false}, {"Lib.Build.Expressions", true}}));
  EXPECT_TRUE(binding::detail::msbuild_usings("<Project><ItemGroup><Using Include=").empty());
  EXPECT_EQ(binding::detail::global_usings("\xEF\xBB\xBF// header\n"
                                           "/* a\n  block */ global using Lib.A;\n"
                                           "#if DEBUG\n"
                                           "global using static Lib.Guard; // checks\n"
                                           "#endif\n"
                                           "global using global::Lib.B;\n"
                                           "global using Short = Lib.C;\n"
                                           "using Lib.D;\n"
                                           "global using Lib.A;\n"
                                           "namespace Lib;\n"
                                           "global using Lib.Late;\n"),
            (std::vector<ProjectUsing>{{"Lib.A", false}, {"Lib.Guard", true}, {"Lib.B", false}}));
}

}  // namespace
}  // namespace binding_test
