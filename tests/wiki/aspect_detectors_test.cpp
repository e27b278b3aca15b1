// The aspect detectors: which texts hold table definitions or data classes (with Python's
// reading of \s, "^" and ignore-case), which paths are decision records, which files are
// extension points, and the order and bounds of each result.
#include "vantel_zorvane/wiki/plan/aspect_detectors.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantel_zorvane::wiki {
namespace {

struct AspectTextCase {
  std::string text;
  bool data_model;
};

TEST(DataModelFiles, CountsTableDefinitionsAsPythonsPatternReadsThem) {
  const std::vector<AspectTextCase> cases = {
      {"CREATE TABLE users (id INTEGER)", true},
      {"create virtual table pages using fts5(body)", true},
      {"CREATE VIRTUAL TABLE t USING fts5", true},
      {"db.execute(\"\"\"\n    CREATE\n    TABLE jobs (id)\"\"\")", true},  // in a literal, across lines
      {"-- CREATE TABLE old (x)", true},                                    // in a comment
      {"create\tvirtual\ntable x", true},
      {"CREATE\u00a0TABLE x", true},          // a no-break space is white space to Python
      {"CREATE\x1cTABLE x", true},            // so is U+001C
      {"CREATE V\u0131RTUAL TABLE x", true},  // ignore-case: the dotless i stands for I
      {"CREATE V\u0130RTUAL TABLE x", true},  // and the dotted capital I
      {"CREATE\u180eTABLE x", false},         // U+180E is not
      {"CREATE TEMP TABLE x", false},
      {"CREATETABLE", false},
      {"XCREATE TABLE x", false},
      {"_CREATE TABLE x", false},
      {"\u00e9CREATE TABLE x", false},  // a letter beyond ASCII is a word character
      {"CREATE TABLES", false},
      {"create virtualtable x", false},
      {"CREATE INDEX i ON t (x)", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.text);
    const std::vector<std::string> expected =
        test_case.data_model ? std::vector<std::string>{"schema.sql"} : std::vector<std::string>{};
    EXPECT_EQ(data_model_files({{"schema.sql", test_case.text}}), expected);
  }
}

struct AspectDeclarationCase {
  std::string line;  // written three times, each on a line of its own after one other line
  bool counts;
};

TEST(DataModelFiles, CountsDataClassDeclarationsAtTheStartOfALine) {
  const std::vector<AspectDeclarationCase> cases = {
      {"@dataclass", true},
      {"@dataclass(frozen=True)", true},
      {"    @dataclass", true},
      {"\t@dataclass", true},
      {"@dataclasses.dataclass", true},
      {"@dataclass.field", true},
      {"\x1c@dataclass", true},  // Python's \s takes U+001C
      {"@dataclass_json", false},
      {"@dataclasses.dataclass_x", false},
      {"@dataclass\u00e9", false},
      {"x = 1  @dataclass", false},
      {"#@dataclass", false},
      {"@Dataclass", false},
      {"@ dataclass", false},
      {"y\r@dataclass", false},      // only LF ends a line
      {"y\u2028@dataclass", false},  // not the line separator either
      {"y\u0085@dataclass", false},  // nor NEL
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.line);
    const std::string text = "import dataclasses\n" + test_case.line + "\nclass A: pass\n" + test_case.line +
                             "\nclass B: pass\n" + test_case.line + "\nclass C: pass\n";
    const std::vector<std::string> expected =
        test_case.counts ? std::vector<std::string>{"models.py"} : std::vector<std::string>{};
    EXPECT_EQ(data_model_files({{"models.py", text}}), expected);
  }
}

TEST(DataModelFiles, ScoresThreePerTableAndTheDataClassesFromThreeOn) {
  // Scores: one table 3; two data classes 0; three 3; four 4; a table and two data classes 3;
  // two tables 6. Equal scores by path.
  const std::string table = "CREATE TABLE t (x);\n";
  const std::string data_class = "@dataclass\nclass A: pass\n";
  const std::map<std::string, std::string> texts = {
      {"a/one_table.sql", table},
      {"b/two_classes.py", data_class + data_class},
      {"c/three_classes.py", data_class + data_class + data_class},
      {"d/four_classes.py", data_class + data_class + data_class + data_class},
      {"e/table_and_two.py", table + data_class + data_class},
      {"f/two_tables.sql", table + table},
      {"g/nothing.py", "print('hi')\n"},
  };
  EXPECT_EQ(data_model_files(texts),
            (std::vector<std::string>{"f/two_tables.sql", "d/four_classes.py", "a/one_table.sql", "c/three_classes.py",
                                      "e/table_and_two.py"}));
}

TEST(DataModelFiles, KeepsTheHighestScoresUpToTheLimit) {
  // Thirteen files of one table each, and a fourteenth of two: the two-table file, then the
  // eleven earliest paths.
  std::map<std::string, std::string> texts;
  for (int i = 10; i < 23; ++i) texts["t" + std::to_string(i) + ".sql"] = "CREATE TABLE t (x)";
  texts["z.sql"] = "CREATE TABLE a (x); CREATE TABLE b (y)";
  std::vector<std::string> expected = {"z.sql"};
  for (int i = 10; i < 21; ++i) expected.push_back("t" + std::to_string(i) + ".sql");
  EXPECT_EQ(data_model_files(texts), expected);
  EXPECT_EQ(data_model_files(texts, 2), (std::vector<std::string>{"z.sql", "t10.sql"}));
  EXPECT_EQ(data_model_files(texts, 0), std::vector<std::string>{});
}

struct AspectDecisionCase {
  std::string path;
  bool decision;
};

TEST(DecisionDocs, KeepsDocumentsInDecisionDirectoriesWhateverTheirCase) {
  const std::vector<AspectDecisionCase> cases = {
      {"docs/adr/0001.md", true},
      {"docs/adr/0001-use-sqlite.md", true},
      {"adr/0002.txt", true},
      {"services/billing/adr/0003.rst", true},
      {"Docs/ADR/0004.MD", true},
      {"docs/design/overview.md", true},
      {"docs/decisions/0005-queues.rst", true},
      {"docs/architecture/adr/0006.txt", true},
      {"docs/design/deep/notes.md", true},
      {"docs/design/overview.pdf", false},
      {"docs/architecture.md", false},
      {"docs/adrs/0001.md", false},
      {"madr/0001.md", false},
      {"src/docs/design/overview.md", false},  // the prefixes hold from the top only
      {"docs/adr/0001.markdown", false},
      {"docs/adr.md", false},
      {"adr", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.path);
    const std::vector<std::string> expected =
        test_case.decision ? std::vector<std::string>{test_case.path} : std::vector<std::string>{};
    EXPECT_EQ(decision_docs({test_case.path}), expected);
  }
}

TEST(DecisionDocs, ListsThePathsUnchangedInCodePointOrderUpToTheLimit) {
  const std::vector<std::string> paths = {"docs/adr/b.md", "src/main.py",  "Docs/ADR/0004.MD",
                                          "docs/adr/a.md", "adr/0002.txt", "docs/design/\u00e9t\u00e9.md"};
  const std::vector<std::string> all = {"Docs/ADR/0004.MD", "adr/0002.txt", "docs/adr/a.md", "docs/adr/b.md",
                                        "docs/design/\u00e9t\u00e9.md"};
  EXPECT_EQ(decision_docs(paths), all);
  EXPECT_EQ(decision_docs(paths, 2), (std::vector<std::string>{"Docs/ADR/0004.MD", "adr/0002.txt"}));
  EXPECT_EQ(decision_docs(paths, 0), std::vector<std::string>{});
  std::vector<std::string> many;
  for (int i = 10; i < 30; ++i) many.push_back("adr/" + std::to_string(i) + ".md");
  EXPECT_EQ(decision_docs(many), std::vector<std::string>(many.begin(), many.begin() + 12));
}

struct AspectExtensionCase {
  std::string name;
  std::map<std::string, std::int64_t> interfaces;
  std::map<std::string, std::int64_t> registries;
  std::size_t max_files;
  std::vector<std::string> expected;
};

TEST(ExtensionFiles, RanksFilesByTheirContractsAndThreeTimesTheirRegistries) {
  const std::vector<AspectExtensionCase> cases = {
      {"a registry above two contracts", {{"a.py", 2}}, {{"b.py", 1}}, 8, {"b.py", "a.py"}},
      {"one contract alone is not enough", {{"a.py", 1}, {"b.py", 2}}, {}, 8, {"b.py"}},
      {"contracts and registries of one file add up", {{"a.py", 1}, {"b.py", 3}}, {{"a.py", 1}}, 8, {"a.py", "b.py"}},
      {"equal scores by path", {{"b.py", 3}, {"B.py", 3}}, {{"a.py", 1}}, 8, {"B.py", "a.py", "b.py"}},
      {"the limit", {{"a.py", 5}, {"b.py", 4}, {"c.py", 3}}, {}, 2, {"a.py", "b.py"}},
      {"a limit of 0", {{"a.py", 5}}, {{"b.py", 2}}, 0, {}},
      {"nothing given", {}, {}, 8, {}},
      {"a registry count of 0 adds nothing", {{"a.py", 1}}, {{"a.py", 0}, {"b.py", 0}}, 8, {}},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    EXPECT_EQ(extension_files(test_case.interfaces, test_case.registries, test_case.max_files), test_case.expected);
  }
}

TEST(ExtensionFiles, ReturnsAtMostEightByDefault) {
  std::map<std::string, std::int64_t> registries;
  for (int i = 0; i < 10; ++i) registries["r" + std::to_string(i) + ".py"] = 1;
  registries["r9.py"] = 2;
  const std::vector<std::string> expected = {"r9.py", "r0.py", "r1.py", "r2.py", "r3.py", "r4.py", "r5.py", "r6.py"};
  EXPECT_EQ(extension_files({}, registries), expected);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
