/*
 * Checks two lookups for changed files: which of the given paths are indexed, and which symbols
 * lie on given line ranges. add_span stores symbols with exact first and last lines, and names_on
 * shortens results to path and name so that order is easy to compare. statements_of counts the SQL
 * statements a lookup runs and their placeholders, which shows that long inputs are split and
 * empty ones never reach the database.
 */
#include "vantel_zorvane/storage/queries/changed_file_facts.h"

#include <algorithm>

#include "fixture_index.h"

namespace vantel_zorvane::storage {
namespace {

const std::unordered_set<std::string> FACTS_KINDS{"function", "class", "method"};

class ChangedFileFactsTest : public testing::IndexTest {
 protected:
  std::int64_t add_span(std::int64_t file_id, const std::string& name, int start, int end,
                        const std::string& kind = "function") {
    models::Symbol symbol;
    symbol.file_id = file_id;
    symbol.name = name;
    symbol.kind = kind;
    // The file id in front keeps fqns apart when two files define the same name.
    symbol.fqn = std::to_string(file_id) + "." + name;
    symbol.start_line = start;
    symbol.end_line = end;
    return repo_->symbols.insert_symbol(symbol);
  }
  // Every statement run while `body` runs, and the most "?" any of them holds.
  template <class Body>
  std::pair<std::size_t, std::size_t> statements_of(Body&& body) {
    std::size_t statements = 0;
    std::size_t most_places = 0;
    repo_->db().set_statement_hook([&](std::string_view sql) {
      ++statements;
      // Placeholders are counted in the SQL text, so a question mark inside a literal would count
      // as well.
      most_places = std::max(most_places, static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '?')));
    });
    body();
    // The hook holds references to this call's local counters, so it is removed before they go out
    // of scope.
    repo_->db().set_statement_hook({});
    return {statements, most_places};
  }
  Database& db() { return repo_->db(); }
};

std::vector<std::string> names_on(const std::vector<SymbolOnLines>& symbols) {
  std::vector<std::string> names;
  for (const auto& symbol : symbols) names.push_back(symbol.path + ":" + symbol.name);
  return names;
}

TEST_F(ChangedFileFactsTest, IndexedPathsAreKeyedAsGivenInTheGivenOrderWithTheirComponents) {
  const auto core = add_component("core");
  add_file("src/a.py", "python", core);
  add_file("docs/b.md", "markdown");
  // docs/b.md was added second but is asked first and so comes first. gone.py yields no entry, and
  // neither does SRC/A.PY: letter case matters.
  const auto facts = indexed_paths(db(), {"docs/b.md", "gone.py", "src/a.py", "SRC/A.PY"});
  std::vector<std::string> keys;
  for (const auto& [path, fact] : facts) keys.push_back(path);
  EXPECT_EQ(keys, (std::vector<std::string>{"docs/b.md", "src/a.py"}));
  EXPECT_EQ(*facts.find("src/a.py"), (IndexedPath{.language = "python", .component = "core"}));
  EXPECT_EQ(*facts.find("docs/b.md"), (IndexedPath{.language = "markdown", .component = std::nullopt}));
  EXPECT_TRUE(indexed_paths(db(), {}).empty());
}

TEST_F(ChangedFileFactsTest, IndexedPathsOfALongListBindAtMostTheBoundPerStatement) {
  std::vector<std::string> paths;
  db().transaction([&](Cursor&) {
    for (int i = 0; i < 2000; ++i) {
      // Names count down from f1999.py, so the asked order differs from sorted order. Only even
      // positions are indexed, which gives 1000 entries, two positions apart.
      paths.push_back("f" + std::to_string(1999 - i) + ".py");
      if (i % 2 == 0) add_file(paths.back());
    }
    return 0;
  });
  utils::OrderedMap<IndexedPath> facts;
  const auto [statements, most_places] = statements_of([&] { facts = indexed_paths(db(), paths); });
  // With full batches, three statements for 2000 paths mean between 667 and 999 paths in each; a
  // bound outside that range changes this count.
  EXPECT_EQ(statements, 3u);
  EXPECT_LE(most_places, MAX_BOUND_VALUES);
  ASSERT_EQ(facts.size(), 1000u);
  std::size_t i = 0;
  for (const auto& [path, fact] : facts) {
    EXPECT_EQ(path, paths[i]);
    i += 2;
  }
}

TEST_F(ChangedFileFactsTest, ASymbolIsOnARangeExactlyWhenTheirLinesOverlap) {
  const auto file = add_file("a.py");
  const auto f_id = add_span(file, "f", 5, 10);
  struct Case {
    long long first, last;
    bool on;
  };
  // Both ends of a span and of a range are inclusive. With f on 5-10, ranges 1-5 and 10-12 share
  // one line with it and count, while 1-4 and 11-20 miss it by one.
  const Case cases[] = {{1, 4, false}, {1, 5, true},  {10, 12, true}, {11, 20, false},
                        {6, 7, true},  {1, 20, true}, {10, 10, true}, {5, 5, true}};
  for (const auto& c : cases) {
    const auto found = symbols_on_lines(db(), {{"a.py", c.first, c.last}}, FACTS_KINDS);
    EXPECT_EQ(found.size(), c.on ? 1u : 0u) << c.first << "-" << c.last;
  }
  const auto found = symbols_on_lines(db(), {{"a.py", 7, 7}}, FACTS_KINDS);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], (SymbolOnLines{.path = "a.py", .name = "f", .kind = "function", .fqn = std::to_string(file) + ".f",
                                     .start_line = 5, .end_line = 10, .id = f_id}));
}

TEST_F(ChangedFileFactsTest, OnlyTheKindsAskedCountAndNoRangeRunsNoStatement) {
  const auto file = add_file("a.py");
  add_span(file, "imported", 1, 1, "import");
  add_span(file, "C", 1, 30, "class");
  add_span(file, "X", 2, 2, "variable");
  EXPECT_EQ(names_on(symbols_on_lines(db(), {{"a.py", 1, WHOLE_FILE_LAST_LINE}}, FACTS_KINDS)),
            (std::vector<std::string>{"a.py:C"}));
  const auto [statements, most_places] = statements_of([&] {
    EXPECT_TRUE(symbols_on_lines(db(), {}, FACTS_KINDS).empty());
    // A limit of 0 is answered without a statement too, even with a range given.
    EXPECT_TRUE(symbols_on_lines(db(), {{"a.py", 1, 9}}, FACTS_KINDS, 0).empty());
  });
  EXPECT_EQ(statements, 0u);
}

TEST_F(ChangedFileFactsTest, EachPathKeepsItsFirstSymbolsByLinesThenIdGroupedInTheRangesOrder) {
  const auto a = add_file("a.py");
  const auto b = add_file("b.py");
  // Inserted from a25 down to a1, so ids fall as lines rise and sorting by id alone would reverse
  // the expected order.
  for (int i = 25; i >= 1; --i) add_span(a, "a" + std::to_string(i), i * 2, i * 2 + 1);
  add_span(b, "late", 9, 9);
  add_span(b, "wide", 3, 40);
  add_span(b, "narrow", 3, 4);
  add_span(b, "twin", 3, 4);  // ties with narrow on both lines: the later id comes after
  add_span(b, "far", 100, 120);
  // b.py appears twice with overlapping ranges, yet forms one group at its first position. c.py
  // has no symbols and adds nothing.
  const std::vector<LineRange> ranges{{"b.py", 1, 10}, {"a.py", 1, WHOLE_FILE_LAST_LINE}, {"b.py", 4, 9}, {"c.py", 1, 5}};
  // Equal starts are ordered by end line, so narrow (3-4) precedes wide (3-40) despite its later
  // id. far starts at 100, outside both ranges of b.py. a.py stops at a10, the default limit of
  // ten per path.
  EXPECT_EQ(names_on(symbols_on_lines(db(), ranges, FACTS_KINDS)),
            (std::vector<std::string>{"b.py:narrow", "b.py:twin", "b.py:wide", "b.py:late", "a.py:a1", "a.py:a2",
                                      "a.py:a3", "a.py:a4", "a.py:a5", "a.py:a6", "a.py:a7", "a.py:a8", "a.py:a9",
                                      "a.py:a10"}));
  // The limit holds for each path separately: two from b.py and two from a.py.
  EXPECT_EQ(names_on(symbols_on_lines(db(), ranges, FACTS_KINDS, 2)),
            (std::vector<std::string>{"b.py:narrow", "b.py:twin", "a.py:a1", "a.py:a2"}));
}

TEST_F(ChangedFileFactsTest, RangesPastOneStatementAreBatchedAndASymbolOnManyIsListedOnce) {
  const auto a = add_file("a.py");
  const auto b = add_file("b.py");
  add_span(a, "whole", 1, 5000);
  for (int line = 1; line <= 12; ++line) add_span(a, "line" + std::to_string(line), line * 100, line * 100);
  add_span(b, "b", 1, 1);
  std::vector<LineRange> ranges;
  for (long long line = 1200; line >= 1; --line) ranges.push_back({"a.py", line, line});
  ranges.push_back({"b.py", 1, 1});
  std::vector<SymbolOnLines> found;
  const auto [statements, most_places] =
      statements_of([&] { found = symbols_on_lines(db(), ranges, FACTS_KINDS, 4); });
  EXPECT_GT(statements, 1u);
  EXPECT_LE(most_places, MAX_BOUND_VALUES);
  EXPECT_EQ(names_on(found), (std::vector<std::string>{"a.py:whole", "a.py:line1", "a.py:line2", "a.py:line3", "b.py:b"}));
}

}  // namespace
}  // namespace vantel_zorvane::storage
