// The entry points of a real index: a small repository in several languages indexed by the
// real indexer, then read back through both readers.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/structure/entry_points.h"

namespace vantel_zorvane::structure::testing {
namespace {

// "name kind path:line fan_out", one per row, in order.
std::vector<std::string> lines(const std::vector<EntryPoint>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    out.push_back(row.name + " " + row.kind + " " + row.path + ":" + std::to_string(row.line) + " " +
                  std::to_string(row.fan_out));
  }
  return out;
}
class EntryPoints : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    write("app/service.py",
          "from app.util import helper, imported_only\n\n"
          "def main():\n    run()\n    helper()\n\n"
          "def run():\n    pass\n\n"
          "class Cache:\n    def get(self):\n        pass\n\n    class Entry:\n        pass\n\n"
          "class Special(Cache):\n    pass\n\n"
          "def _private():\n    pass\n\nVALUE = 1\n");
    write("app/util.py",
          "def helper():\n    pass\n\ndef imported_only():\n    pass\n\n"
          "def f():\n    pass\n\ndef fg():\n    pass\n\ndef twin():\n    pass\n");
    write("app/other.py", "def twin():\n    pass\n");
    write("app/cases.py",
          "def handler():\n    pass\n\nclass Handler:\n    def get(self):\n        pass\n\n"
          "def a_b():\n    pass\n\nclass aXb:\n    def c(self):\n        pass\n");
    write("go/app/main.go", "package app\n\nfunc Main() {\n\tFar()\n\tlocal()\n}\n\nfunc local() {}\n");
    write("go/app/types.go", "package app\n\ntype Store struct{}\n");
    write("go/app/store.go", "package app\n\nfunc (s *Store) Put() {}\n");
    write("go/other/far.go", "package other\n\nfunc Far() {}\n");
    write("go/zed/far.go", "package zed\n\nfunc Far() {}\n");
    write("lib/tasks.rb", "def run_task\n  def stop\n  end\nend\n");
    write("web/n.ts", "export namespace Ns { export function inner() {} }\nexport function start(): void {}\n");
    write("tests/test_service.py", "def test_alone():\n    pass\n");
    write("README.md", "# Title\n\n## main\n");
    write("config.json", "{\"main\": 1}\n");
    pass();
  }
  // The statements the index runs from now on.
  void count_statements() {
    statements_ = 0;
    repository_->db().set_statement_hook([this](std::string_view) { ++statements_; });
  }
  void TearDown() override {
    if (repository_) repository_->db().set_statement_hook({});
    test_support::IndexerFixture::TearDown();
  }
  int statements_ = 0;
};

const std::vector<std::string> CALLERLESS = {
    // Fan-out first: two trusted calls; one local call (the ambiguous one adds nothing); a
    // method's unique type edge; a class's local extends edge.
    "main function app/service.py:3 2",
    "Main function go/app/main.go:3 1",
    // A method whose type is declared in another file lies under no class of its own file.
    "Put method go/app/store.go:3 1",
    "Special class app/service.py:17 1",
    // Then by name in byte order ("X" before "_", upper case before lower case), then path.
    "Far function go/zed/far.go:3 0",
    "Handler class app/cases.py:4 0",
    "aXb class app/cases.py:11 0",
    "a_b function app/cases.py:8 0",
    "f function app/util.py:7 0",
    "fg function app/util.py:10 0",
    "handler function app/cases.py:1 0",
    // Under a namespace, which is no function, method or class.
    "inner function web/n.ts:1 0",
    "run_task function lib/tasks.rb:1 0",
    "start function web/n.ts:2 0",
    "twin function app/other.py:1 0",
    "twin function app/util.py:13 0",
};

// Left out: run (called), helper (called), imported_only (an import edge targets it), Cache
// (extended), Store (a type edge), go/other Far (an ambiguous call), the methods and the
// class under a class, the closure stop, _private and local (not exported), VALUE (a
// constant), test_alone (a test file), sections and data files (other kinds, other tiers).
TEST_F(EntryPoints, CallerlessAreExportedTopLevelSymbolsOfProductionCodeByFanOut) {
  EXPECT_EQ(lines(find_entry_points(*repository_, 100)), CALLERLESS);
  // The same rows, once more: nothing is kept between calls.
  EXPECT_EQ(lines(find_entry_points(*repository_, 100)), CALLERLESS);
  // The limit is applied after the order.
  EXPECT_EQ(lines(find_entry_points(*repository_, 3)),
            std::vector<std::string>(CALLERLESS.begin(), CALLERLESS.begin() + 3));
  EXPECT_TRUE(find_entry_points(*repository_, 0).empty());
}

TEST_F(EntryPoints, LegacyEdgesAreNoCallersAndNoFanOut) {
  // An edge of an index that predates provenance: main's call of run, unverified.
  repository_->db().execute(
      "UPDATE edges SET resolution = 'legacy' WHERE source_id = (SELECT id FROM symbols WHERE fqn = ?) AND "
      "target_id = (SELECT id FROM symbols WHERE fqn = ?)",
      {"app.service.main", "app.service.run"});
  const auto rows = lines(find_entry_points(*repository_, 100));
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.begin() + 4),
            (std::vector<std::string>{"Main function go/app/main.go:3 1", "Put method go/app/store.go:3 1",
                                      "Special class app/service.py:17 1", "main function app/service.py:3 1"}));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "run function app/service.py:7 0"), rows.end());
}

TEST_F(EntryPoints, FilesOutsideTheSourceLanguagesAreLeftOut) {
  // The language of the stored file decides, not its name.
  repository_->db().execute("UPDATE files SET language = 'markdown' WHERE path = 'web/n.ts'");
  auto expected = CALLERLESS;
  std::erase_if(expected, [](const std::string& row) { return row.find("web/n.ts") != std::string::npos; });
  EXPECT_EQ(lines(find_entry_points(*repository_, 100)), expected);
  EXPECT_TRUE(find_named_entry_points(*repository_, {"start", "inner"}, 10).empty());
}

struct NamedCase {
  std::string what;
  std::vector<std::string> patterns;
  std::vector<std::string> rows;
};

TEST_F(EntryPoints, NamedLookUpTable) {
  const std::vector<NamedCase> cases = {
      {"methods under their class, with or without callers; same name in two files",
       {"get"},
       {"get method app/cases.py:5 0", "get method app/service.py:11 0"}},
      {"a class under a class", {"Entry"}, {"Entry class app/service.py:14 0"}},
      {"a symbol that has callers", {"run"}, {"run function app/service.py:7 0"}},
      {"a closure, though its name matches", {"stop"}, {}},
      {"two patterns, by fan-out; LIKE ignores ASCII case",
       {"helper", "main"},
       {"main function app/service.py:3 2", "Main function go/app/main.go:3 1", "helper function app/util.py:1 0"}},
      {"an unescaped underscore matches any one character",
       {"a_b"},
       {"aXb class app/cases.py:11 0", "a_b function app/cases.py:8 0"}},
      {"an escaped underscore matches itself", {"a\\_b"}, {"a_b function app/cases.py:8 0"}},
      {"a percent sign", {"%wi%"}, {"twin function app/other.py:1 0", "twin function app/util.py:13 0"}},
      {"an escaped percent sign matches itself", {"\\%"}, {}},
      {"nesting needs the parent's exact name: handler is no parent of Handler.get, nor a_b of aXb.c",
       {"c"},
       {"c method app/cases.py:12 0"}},
      {"not exported", {"\\_private", "local"}, {}},
      {"a constant, a section, a data file", {"VALUE", "Title", "config.json"}, {}},
      {"a test file", {"test%"}, {}},
      {"the one with a caller and the one without", {"Far"},
       {"Far function go/other/far.go:3 0", "Far function go/zed/far.go:3 0"}},
      {"a trailing escape character", {"main\\"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines(find_named_entry_points(*repository_, c.patterns, 100)), c.rows) << c.what;
  }
  EXPECT_EQ(lines(find_named_entry_points(*repository_, {"%"}, 2)),
            (std::vector<std::string>{"main function app/service.py:3 2", "Main function go/app/main.go:3 1"}));
}

TEST_F(EntryPoints, NoPatternsRunNoStatement) {
  count_statements();
  EXPECT_TRUE(find_named_entry_points(*repository_, {}, 10).empty());
  EXPECT_EQ(statements_, 0);
  EXPECT_EQ(find_named_entry_points(*repository_, {"main"}, 10).size(), 2u);
  EXPECT_EQ(statements_, 1);
  find_entry_points(*repository_, 10);
  EXPECT_EQ(statements_, 2);
}

TEST_F(EntryPoints, PatternsAreBoundValuesNeverStatementText) {
  const auto symbols = scalar("SELECT count(*) FROM symbols");
  const std::vector<std::string> hostile = {"'; DROP TABLE symbols; --", "x' OR '1'='1", "%' OR 1=1 --",
                                            "main') OR (1=1", "\"main\"", "main; DELETE FROM files"};
  for (const auto& pattern : hostile) {
    EXPECT_TRUE(find_named_entry_points(*repository_, {pattern}, 100).empty()) << pattern;
  }
  EXPECT_TRUE(find_named_entry_points(*repository_, hostile, 100).empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM symbols"), symbols);

  // As many names as one call takes, the one that matches last.
  std::vector<std::string> many;
  for (std::size_t i = 0; i + 1 < MAX_ENTRY_POINT_PATTERNS; ++i) many.push_back("name_" + std::to_string(i) + "'%");
  many.push_back("main");
  EXPECT_EQ(lines(find_named_entry_points(*repository_, many, 100)),
            (std::vector<std::string>{"main function app/service.py:3 2", "Main function go/app/main.go:3 1"}));
  many.push_back("one too many");
  EXPECT_THROW(find_named_entry_points(*repository_, many, 100), std::invalid_argument);
  EXPECT_THROW(find_named_entry_points(*repository_, {std::string(MAX_ENTRY_POINT_PATTERN_BYTES + 1, 'a')}, 100),
               std::invalid_argument);
  // The longest pattern taken matches as "%" does: the callerless rows and the ten with
  // callers or under a class.
  const auto everything = find_named_entry_points(*repository_, {"%"}, 100);
  EXPECT_EQ(everything.size(), CALLERLESS.size() + 10);
  EXPECT_EQ(find_named_entry_points(*repository_, {std::string(MAX_ENTRY_POINT_PATTERN_BYTES, '%')}, 100), everything);
}

TEST_F(EntryPoints, LimitsOutOfRangeAreRefused) {
  for (const std::int64_t limit : {std::int64_t{-1}, MAX_ENTRY_POINTS + 1}) {
    EXPECT_THROW(find_entry_points(*repository_, limit), std::invalid_argument) << limit;
    EXPECT_THROW(find_named_entry_points(*repository_, {"main"}, limit), std::invalid_argument) << limit;
  }
  EXPECT_EQ(find_entry_points(*repository_, MAX_ENTRY_POINTS).size(), CALLERLESS.size());
}

TEST_F(EntryPoints, TheSharedStatementBindsTheConditionsValuesInOrder) {
  // Without parent kinds nothing counts as nested: the methods under classes and the closure
  // come back too.
  const auto rows = lines(detail::entry_rows(*repository_, "AND (s.name = ? OR s.name = ?)", {"stop", "get"}, {}, 10));
  EXPECT_EQ(rows, (std::vector<std::string>{"get method app/cases.py:5 0", "get method app/service.py:11 0",
                                            "stop method lib/tasks.rb:2 0"}));
  EXPECT_THROW(detail::entry_rows(*repository_, "OR 1", {}, detail::ALL_PARENTS, 10), std::invalid_argument);
  const std::string_view odd[] = {"function') OR ('1"};
  EXPECT_THROW(detail::entry_rows(*repository_, "AND 1", {}, odd, 10), std::invalid_argument);
}

TEST_F(EntryPoints, NestingIsLookedUpByNameNeverByScanningTheFile) {
  // The fault: a parent found by a range over every symbol of the candidate's file, so a file
  // of n symbols cost n x n comparisons. The parents must be reached through the fqn index.
  std::vector<std::string> statements;
  repository_->db().set_statement_hook([&statements](std::string_view sql) { statements.emplace_back(sql); });
  find_entry_points(*repository_, 10);
  find_named_entry_points(*repository_, {"main"}, 10);
  repository_->db().set_statement_hook({});
  ASSERT_EQ(statements.size(), 2u);
  for (const auto& sql : statements) {
    std::string plan;
    // Every value bound as NULL: the plan does not depend on them.
    const storage::Params nulls(static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
    for (const auto& row : repository_->db().fetchall("EXPLAIN QUERY PLAN " + sql, nulls)) {
      plan += row.at(3).as_text() + "\n";
    }
    EXPECT_NE(plan.find("SEARCH parent USING INDEX sqlite_autoindex_symbols_1 (fqn=?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN parent"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("parent USING INDEX idx_symbols_file_line"), std::string::npos) << plan;
  }
}

// Benchmarks, examples and documentation hold no entry point of the product, callerless or
// named like a handler.
class EntryPointsOfTheProduct : public test_support::IndexerFixture {};

TEST_F(EntryPointsOfTheProduct, LeaveOutBenchmarksExamplesAndDocs) {
  for (const std::string folder : {"app", "benchmarks", "bench/router", "examples", "docs"}) {
    write(folder + "/serve.py", "def handle_request():\n    pass\n");
  }
  pass();
  EXPECT_EQ(lines(find_entry_points(*repository_, 100)),
            (std::vector<std::string>{"handle_request function app/serve.py:1 0"}));
  EXPECT_EQ(lines(find_named_entry_points(*repository_, {"handle\\_%"}, 100)),
            (std::vector<std::string>{"handle_request function app/serve.py:1 0"}));
}

}  // namespace
}  // namespace vantel_zorvane::structure::testing
