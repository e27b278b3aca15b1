// The callers of symbols over a real index: proven apart from guessed, source files only,
// one row per caller, the cap per asked symbol with the count of all, one statement per
// 900 asked ids.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality::testing {
namespace {

class CallersOf : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    test_support::IndexerFixture::SetUp();
    write("lib.py", "def target():\n    return 1\n\n\ndef other():\n    return 2\n");
    write("a.py", "from lib import target, other\n\n\ndef first():\n    return target()\n\n\ndef both():\n"
                  "    other()\n    return target()\n");
    write("b.py", "from lib import target\n\n\ndef second():\n    target()\n    return target()\n");
    // Two namesakes and a caller that imports neither: a guess between them.
    write("x.py", "def helper():\n    return 1\n");
    write("y.py", "def helper():\n    return 2\n");
    write("z.py", "def guesser():\n    return helper()\n");
    ASSERT_EQ(pass().files_failed, 0);
    queries_ = std::make_unique<QualityQueries>(*repository_);
  }
  std::int64_t id_of(const std::string& fqn) {
    auto symbol = repository_->symbols.get_symbol_by_fqn(fqn);
    EXPECT_TRUE(symbol && symbol->id) << fqn;
    return symbol && symbol->id ? *symbol->id : -1;
  }
  // "of <- fqn path:line resolution total call_line", one per row, in order.
  std::vector<std::string> lines(const std::vector<Caller>& callers) {
    std::vector<std::string> out;
    for (const auto& caller : callers) {
      out.push_back(std::to_string(caller.of) + " <- " + caller.fqn + " " + caller.path + ":" +
                    std::to_string(caller.line) + " " + caller.resolution + " " + std::to_string(caller.total) + " " +
                    (caller.call_line ? std::to_string(*caller.call_line) : "-"));
    }
    return out;
  }
  // Counts the callers statements the database runs while `body` runs.
  template <class F>
  int statements_during(F&& body) {
    int count = 0;
    repository_->db().set_statement_hook([&count](std::string_view sql) {
      if (sql.starts_with("SELECT asked, id, name")) ++count;
    });
    body();
    repository_->db().set_statement_hook({});
    return count;
  }
  std::unique_ptr<QualityQueries> queries_;
};

TEST_F(CallersOf, ListsEachProvenCallerOncePerAskedSymbolWithTheCountOfAll) {
  const auto target = id_of("lib.target");
  const auto other = id_of("lib.other");
  const auto t = std::to_string(target);
  const auto o = std::to_string(other);
  // Asked twice and out of order: each asked symbol's callers once, by asked id, then path.
  const std::vector<std::string> all = lines(queries_->callers_of({target, other, target}));
  std::vector<std::string> expected = {t + " <- a.first a.py:4 import 3 5", t + " <- a.both a.py:8 import 3 10",
                                       t + " <- b.second b.py:4 import 3 5", o + " <- a.both a.py:8 import 1 9"};
  if (other < target) std::rotate(expected.begin(), expected.begin() + 3, expected.end());
  EXPECT_EQ(all, expected);

  // The cap keeps the first callers by path and line of each asked symbol; total counts all.
  EXPECT_EQ(lines(queries_->callers_of({target}, false, 1)), std::vector<std::string>{expected[other < target ? 1 : 0]});
  EXPECT_TRUE(queries_->callers_of({target, other}, false, 0).empty());
  EXPECT_TRUE(queries_->callers_of({}).empty());

  // An edge that records no line gives no call line.
  repository_->db().execute("UPDATE edges SET line = NULL WHERE target_id = ?", {other});
  const auto unlined = queries_->callers_of({other});
  ASSERT_EQ(unlined.size(), 1u);
  EXPECT_EQ(unlined[0].call_line, std::nullopt);
}

TEST_F(CallersOf, KeepsGuessedCallersApartAndSourceFilesOnly) {
  const auto helpers = column("SELECT t.fqn FROM edges e JOIN symbols t ON t.id = e.target_id JOIN symbols s ON "
                              "s.id = e.source_id WHERE s.fqn = 'z.guesser' AND e.resolution = 'ambiguous' "
                              "ORDER BY t.fqn");
  ASSERT_FALSE(helpers.empty()) << "the call of helper() was no guess";
  const auto helper = id_of(helpers.front());
  EXPECT_TRUE(queries_->callers_of({helper}).empty());
  const auto guessed = queries_->callers_of({helper}, true);
  ASSERT_EQ(guessed.size(), 1u);
  EXPECT_EQ(guessed[0].fqn, "z.guesser");
  EXPECT_EQ(guessed[0].resolution, "ambiguous");
  const auto target = id_of("lib.target");
  EXPECT_TRUE(queries_->callers_of({target}, true).empty());

  // A caller whose file is in no source language is neither listed nor counted.
  repository_->db().execute("UPDATE files SET language = 'markdown' WHERE path = 'b.py'");
  const auto proven = queries_->callers_of({target});
  ASSERT_EQ(proven.size(), 2u);
  for (const auto& caller : proven) {
    EXPECT_NE(caller.path, "b.py");
    EXPECT_EQ(caller.total, 2);
  }
}

TEST_F(CallersOf, RunsOneStatementPerNineHundredAskedIds) {
  const auto target = id_of("lib.target");
  const auto other = id_of("lib.other");
  // 899 ids no symbol has, then target: the first statement; other alone: the second.
  std::vector<std::int64_t> ids;
  for (std::int64_t i = 0; i < 899; ++i) ids.push_back(1'000'000 + i);
  ids.push_back(target);
  ids.push_back(other);
  ids.push_back(target);  // a repeat joins no slice
  std::vector<Caller> callers;
  EXPECT_EQ(statements_during([&] { callers = queries_->callers_of(ids); }), 2);
  ASSERT_EQ(callers.size(), 4u);
  EXPECT_EQ(callers.front().of, target);
  EXPECT_EQ(callers.back().of, other);
  EXPECT_EQ(statements_during([&] { callers = queries_->callers_of(std::vector<std::int64_t>(ids.begin(), ids.begin() + 900)); }), 1);
  EXPECT_EQ(statements_during([&] { callers = queries_->callers_of({}); }), 0);
}

}  // namespace
}  // namespace vantel_zorvane::quality::testing
