// The test paths a repository declares: pytest's settings in each of its four files, the
// order pytest reads a directory's files in, the jest block of a package.json, and files
// that declare nothing or cannot be read.
#include <gtest/gtest.h>

#include <map>

#include "vantel_zorvane/structure/test_declarations.h"

namespace vantel_zorvane::structure {
namespace {

using storage::JestSettings;
using storage::PytestSettings;

// The files' texts by path, as the tree would give them; none for a path it lacks.
TextSource source_of(const std::map<std::string, std::string>& texts) {
  // The lambda holds the map by reference, so the map must outlive the returned source. Pass a
  // named map: a temporary would be gone after the statement that makes the source.
  return [&texts](const std::string& path) -> std::optional<std::string> {
    const auto found = texts.find(path);
    if (found == texts.end()) return std::nullopt;
    return found->second;
  };
}

TEST(TestDeclarations, ReadsPytestSettingsFromEachOfItsFiles) {
  struct Case {
    const char* file_name;
    const char* text;
    std::optional<PytestSettings> expected;
  };
  // The directory stays "" in each expected value, as the function sees only a file name and a
  // text. Lists may be a TOML array or a string split at whitespace, quotes keep 'odd dir' as one
  // entry, and text after " ;" is cut off as a comment.
  const Case cases[] = {
      {"pyproject.toml",
       "[project]\nname = \"x\"\n\n[tool.pytest.ini_options]\ntestpaths = [\"checks\", \"more\"]\n"
       "python_files = \"check_*.py  *_check.py\"\n",
       PytestSettings{"", {"checks", "more"}, {"check_*.py", "*_check.py"}}},
      {"pyproject.toml", "[project]\nname = \"x\"\n", std::nullopt},
      {"pytest.ini", "[pytest]\ntestpaths =\n    checks\n    'odd dir'\naddopts = -q  # quiet\n",
       PytestSettings{"", {"checks", "odd dir"}, {}}},
      {"pytest.ini", "", PytestSettings{}},  // pytest's own file even when empty
      {"tox.ini", "[tox]\nenvlist = py3\n\n[pytest]\npython_files = t_*.py ; the checks\n",
       PytestSettings{"", {}, {"t_*.py"}}},
      {"tox.ini", "[tox]\nenvlist = py3\n", std::nullopt},
      {"setup.cfg", "[metadata]\nname = x\n[tool:pytest]\ntestpaths: qa\n", PytestSettings{"", {"qa"}, {}}},
      {"setup.cfg", "[pytest]\ntestpaths = qa\n", std::nullopt},  // setup.cfg's section is tool:pytest
  };
  for (const auto& c : cases) EXPECT_EQ(pytest_settings(c.file_name, c.text), c.expected) << c.file_name << c.text;
  // The table header is never closed. A file that cannot be parsed throws, whereas one that parses
  // but has no pytest section gives none.
  EXPECT_THROW(pytest_settings("pyproject.toml", "[tool.pytest.ini_options\n"), ManifestError);
}

TEST(TestDeclarations, ReadsTheJestBlockOfAPackage) {
  // testRegex may be a single string or a list, and both end up as a list.
  EXPECT_EQ(jest_settings(R"({"name": "x", "jest": {"testMatch": ["**/*.check.js"], "testRegex": "probe\\.js$"}})"),
            (JestSettings{"", {"**/*.check.js"}, {"probe\\.js$"}}));
  // The number 3 is dropped and the strings around it are kept.
  EXPECT_EQ(jest_settings(R"({"jest": {"testRegex": ["a", 3, "b"]}})"), (JestSettings{"", {}, {"a", "b"}}));
  EXPECT_EQ(jest_settings(R"({"name": "x"})"), std::nullopt);
  // A string here points to another file and holds no settings itself, so it counts as no
  // declaration.
  EXPECT_EQ(jest_settings(R"({"jest": "jest.config.js"})"), std::nullopt);
  EXPECT_THROW(jest_settings("{"), ManifestError);
}

TEST(TestDeclarations, TheFirstPytestFileOfADirectoryDecidesAndBrokenFilesDeclareNothing) {
  const std::map<std::string, std::string> texts = {
      {"pytest.ini", "[pytest]\naddopts = -q\n"},  // pytest's file: the pyproject below is not read
      {"pyproject.toml", "[tool.pytest.ini_options]\ntestpaths = [\"ignored\"]\n"},
      {"svc/setup.cfg", "[tool:pytest]\ntestpaths = qa\n"},
      {"svc/tox.ini", "[pytest]\ntestpaths = first\n"},
      {"broken/pyproject.toml", "[tool.pytest.ini_options\n"},
      {"web/package.json", R"({"jest": {"testMatch": ["**/*.check.js"]}})"},
      {"plain/package.json", R"({"name": "plain"})"},
      {"bad/package.json", "{"},
  };
  std::vector<std::string> paths = {"src/a.py"};
  for (const auto& [path, text] : texts) paths.push_back(path);
  // A path that is listed but has no text must be passed over without a problem.
  paths.push_back("gone/package.json");
  const TextSource source = source_of(texts);
  std::vector<std::string> problems;
  const auto declared = declared_test_paths(paths, source, problems);
  // In svc, tox.ini is read before setup.cfg, so "first" wins over "qa". The root's pytest.ini
  // decides for its directory but sets no test paths, so the root has no entry, and "ignored" must
  // not show up.
  EXPECT_EQ(declared.pytest, (std::vector<PytestSettings>{{"svc", {"first"}, {}}}));
  EXPECT_EQ(declared.jest, (std::vector<JestSettings>{{"web", {"**/*.check.js"}, {}}}));
  ASSERT_EQ(problems.size(), 2u);
  // The pytest problem comes before the jest one, although "bad/" sorts before "broken/" in the
  // paths.
  EXPECT_TRUE(problems[0].starts_with("broken/pyproject.toml: ")) << problems[0];
  EXPECT_TRUE(problems[1].starts_with("bad/package.json: ")) << problems[1];
}

TEST(TestDeclarations, ADotnetProjectIsATestProjectWhenItReferencesATestFramework) {
  // A project counts either through a reference to a test framework's package or through
  // IsTestProject set to true. Core references only an ordinary library and must stay out.
  const std::map<std::string, std::string> texts = {
      {"src/Core/Core.csproj", R"(<Project Sdk="Microsoft.NET.Sdk"><ItemGroup>)"
                               R"(<PackageReference Include="Newtonsoft.Json" /></ItemGroup></Project>)"},
      {"src/Specs/Specs.csproj", R"(<Project><ItemGroup><PackageReference Include="xunit.v3" Version="1" />)"
                                 R"(</ItemGroup></Project>)"},
      {"tools/Checks/Checks.csproj", R"(<Project><ItemGroup><PackageReference Include="NUnit" /></ItemGroup></Project>)"},
      {"qa/Qa.csproj", "<Project><PropertyGroup><IsTestProject>true</IsTestProject></PropertyGroup></Project>"},
  };
  std::vector<std::string> paths = {"src/Core/Mapper.cs"};
  for (const auto& [path, text] : texts) paths.push_back(path);
  const TextSource source = source_of(texts);
  std::vector<std::string> problems;
  const auto declared = declared_test_paths(paths, source, problems);
  EXPECT_EQ(declared.dotnet_test_projects, (std::vector<std::string>{"qa", "src/Specs", "tools/Checks"}));
  EXPECT_TRUE(problems.empty());
  const storage::TestFileRule rule(declared);
  // The rule holds for C# files anywhere below a test project's directory. It compares whole
  // segments, so src/SpecsExtra is not below src/Specs, and notes.py is no test merely for lying
  // in tools/Checks.
  EXPECT_TRUE(rule.is_test("src/Specs/Mapping/Conventions.cs"));
  EXPECT_TRUE(rule.is_test("tools/Checks/Rules.cs"));
  EXPECT_FALSE(rule.is_test("src/Core/Mapper.cs"));
  EXPECT_FALSE(rule.is_test("src/SpecsExtra/Rules.cs"));
  EXPECT_FALSE(rule.is_test("tools/Checks/notes.py"));
  // The fingerprint must carry the full declaration, so that a rule rebuilt from it holds the same
  // one.
  EXPECT_EQ(storage::TestFileRule::from_fingerprint(rule.fingerprint()).declared(), declared);
}

}  // namespace
}  // namespace vantel_zorvane::structure
