/*
 * Checks how symbols are found, scored and paged by name, from whole searches down to the SQL
 * fragments that sort a name into a match kind. The search tests fill an index through the
 * fixture, query it through search() and compare the ranked hits; their totals follow from the
 * symbols added, so a change to the shared example shifts them. The later tests pin the fragments
 * as text and run them in SQLite on bare names.
 */
#include "vantel_zorvane/storage/search/name_search.h"

#include "fixture_index.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/search/name_match_sql.h"

namespace vantel_zorvane::storage {
namespace {

class NameSearchTest : public testing::IndexTest {
 protected:
  SymbolSearchQueries& search() { return repo_->search; }

  // The Part's example, in a production file and again in a test file.
  void add_user_example() {
    // Both files get the same seven symbols, so the scores of a pair can differ only through the
    // file's group. The term user finds six of the seven: five by name and Store by its docstring.
    for (const auto* file_path : {"src/users.py", "tests/test_users.py"}) {
      const auto file = add_file(file_path);
      add_anchor(file, file_path);
      add_symbol(file, "superuser", "function", false, 1);
      add_symbol(file, "getUsers", "function", false, 2);
      add_symbol(file, "Username", "class", false, 3);
      add_symbol(file, "UserService", "class", false, 4);
      add_symbol(file, "User", "class", true, 5);
      add_symbol(file, "Store", "class", false, 6, std::string("Users of the cache"));
      // In this docstring user stands only inside the word superuser, which is no match for the
      // term user.
      add_symbol(file, "Flusher", "class", false, 7, std::string("Flushes the superuser cache"));
    }
  }
};

using Ranked = std::vector<std::tuple<std::string, std::string, std::string, int>>;

Ranked ranked(const SymbolHits& hits) {
  Ranked out;
  for (const auto& hit : hits.hits) out.emplace_back(hit.symbol.name, hit.match, hit.group, hit.score);
  return out;
}

TEST_F(NameSearchTest, RankingOrdersGroupsThenMatchKinds) {
  add_user_example();
  const auto hits = search().find_symbols({"user"}, {.limit = 50});
  // The group outweighs the match kind: a test file's hit scores 100 below its production twin, so
  // the exact test match at 165 still falls under the weakest production match, a docstring at
  // 210.
  EXPECT_EQ(ranked(hits), (Ranked{
                              {"User", "exact", "production", 265},
                              {"UserService", "word", "production", 250},
                              {"Username", "prefix", "production", 240},
                              {"getUsers", "word_prefix", "production", 230},
                              {"superuser", "partial", "production", 220},
                              {"Store", "docstring", "production", 210},
                              {"User", "exact", "test", 165},
                              {"UserService", "word", "test", 150},
                              {"Username", "prefix", "test", 140},
                              {"getUsers", "word_prefix", "test", 130},
                              {"superuser", "partial", "test", 120},
                              {"Store", "docstring", "test", 110},
                          }));
  EXPECT_EQ(hits.total, 12);
  EXPECT_FALSE(hits.has_more);
  EXPECT_EQ(hits.hits[0].path, "src/users.py");
}

TEST_F(NameSearchTest, PagesAreSlicesOfTheOneOrder) {
  add_user_example();
  const auto all = ranked(search().find_symbols({"user"}, {.limit = 50}));
  Ranked paged;
  // Offsets 0, 5 and 10 give pages of 5, 5 and 2 hits. has_more is true for the first two, as 5
  // and 10 are below 12, and false for the last, as 15 is past the total.
  for (std::int64_t offset = 0; offset < 12; offset += 5) {
    const auto page = search().find_symbols({"user"}, {.limit = 5, .offset = offset});
    EXPECT_EQ(page.total, 12);
    EXPECT_EQ(page.has_more, offset + 5 < 12) << offset;
    const auto part = ranked(page);
    paged.insert(paged.end(), part.begin(), part.end());
  }
  EXPECT_EQ(paged, all);
  // Hits 8 to 11 fill this page exactly, so a full page alone must not set has_more.
  const auto ends_at_last = search().find_symbols({"user"}, {.limit = 4, .offset = 8});
  EXPECT_EQ(ends_at_last.hits.size(), 4u);
  EXPECT_FALSE(ends_at_last.has_more);
  const auto past = search().find_symbols({"user"}, {.limit = 5, .offset = 12});
  EXPECT_TRUE(past.hits.empty());
  EXPECT_EQ(past.total, 12);
  EXPECT_FALSE(past.has_more);
  EXPECT_EQ(search().find_symbols({}), SymbolHits{});
}

TEST_F(NameSearchTest, FiltersTermsAndPatterns) {
  add_user_example();
  const auto other = add_file("docs/users.md", "markdown");
  add_symbol(other, "Users", "section", false, 1);
  // Two terms: a symbol is found once, with its better match; the second term adds the
  // docstring "Flushes the superuser cache" of each Flusher.
  const auto both = search().find_symbols({"user", "superuser"}, {.limit = 50});
  // The 12 hits of user plus one Flusher in each source file. The symbol superuser matches both
  // terms, partially and exactly, and adds nothing to the count.
  EXPECT_EQ(both.total, 14);
  EXPECT_EQ(std::get<1>(ranked(both)[0]), "exact");
  // kind filters count and page alike; an empty kind filters nothing.
  EXPECT_EQ(search().find_symbols({"user"}, {.kind = "function"}).total, 4);
  EXPECT_EQ(search().find_symbols({"user"}, {.kind = ""}).total, 12);
  // Other languages come last, in their own group, only when asked for.
  const auto everything = search().find_symbols({"user"}, {.limit = 50, .source_only = false});
  EXPECT_EQ(everything.total, 13);
  EXPECT_EQ(everything.hits.back().group, "other");
  // A wildcard term is partial only; a pattern search never matches docstrings.
  const auto wildcard = search().find_symbols({"User*"}, {.limit = 50});
  // User, Username and UserService in two files. The pattern is tied to the start of the name, so
  // getUsers and superuser stay out, and Store's docstring does not count.
  EXPECT_EQ(wildcard.total, 6);
  for (const auto& hit : wildcard.hits) EXPECT_EQ(hit.match, "partial");
  const auto patterns = search().search_symbols({"%user%"}, {.limit = 50});
  // Five names in each source file contain user; the markdown section Users would make it 11 and
  // is left out.
  EXPECT_EQ(patterns.total_count, 10);
  EXPECT_EQ(patterns.symbols.front().name, "User");
  EXPECT_EQ(search().search_symbols({}).total_count, 0);
}

TEST_F(NameSearchTest, ExactNamesOrderByExportAndProductionAndPageOverLongLists) {
  const auto prod = add_file("src/store.py");
  const auto test = add_file("tests/test_store.py");
  const auto saved_method = add_symbol(prod, "save", "method", false, 1);
  const auto saved_test = add_symbol(test, "save", "function", true, 1);
  auto page = search().search_symbols({"save"}, {}, /*exact_match=*/true);
  ASSERT_EQ(page.symbols.size(), 2u);
  EXPECT_EQ(*page.symbols[0].id, saved_test);  // 20 against 10
  EXPECT_EQ(*page.symbols[1].id, saved_method);
  // Exact names compare case-sensitively here, unlike the terms of find_symbols, where User is an
  // exact match for user.
  EXPECT_EQ(search().search_symbols({"Save"}, {}, true).total_count, 0);

  // 1200 names in one call: one count, one order, one page, past any slice size.
  std::vector<models::Symbol> batch;
  std::vector<std::string> names;
  for (int i = 0; i < 1200; ++i) {
    // Zero padding makes the order by name equal the order by number; without it n10 would sort
    // before n2.
    char name[16];
    std::snprintf(name, sizeof name, "n%04d", i);
    names.emplace_back(name);
    // One file and one kind for the whole batch, so export alone splits it: 600 odd numbers
    // exported, 600 even ones not.
    batch.push_back(models::Symbol{.file_id = prod, .name = name, .kind = "function", .fqn = std::string("x.") + name,
                                   .is_export = i % 2 == 1});
  }
  repo_->symbols.insert_symbols_batch(batch);
  page = search().search_symbols(names, {.limit = 20, .offset = 0}, true);
  EXPECT_EQ(page.total_count, 1200);
  EXPECT_TRUE(page.truncated);
  EXPECT_EQ(page.symbols.front().name, "n0001");  // exported first, then by name
  page = search().search_symbols(names, {.limit = 20, .offset = 1190}, true);
  EXPECT_EQ(page.symbols.size(), 10u);
  EXPECT_FALSE(page.truncated);
  EXPECT_EQ(page.symbols.back().name, "n1198");
  // The page starts ten short of the 600 exported names: entry 590 is number 2 * 590 + 1 = 1181,
  // the odd names run on to n1199, and n0000 to n0018 fill the rest.
  page = search().search_symbols(names, {.limit = 20, .offset = 590}, true);
  EXPECT_EQ(page.symbols.front().name, "n1181");
  EXPECT_EQ(page.symbols[10].name, "n0000");  // the unexported follow the exported
  EXPECT_EQ(page.symbols.back().name, "n0018");
}

TEST(NameMatchSqlTest, FragmentsAsFixed) {
  EXPECT_EQ(detail::kind_rank_sql("h.kind"),
            "CASE h.kind WHEN 'class' THEN 0 WHEN 'interface' THEN 0 WHEN 'type' THEN 0 WHEN 'enum' THEN 0 WHEN 'module' "
            "THEN 1 WHEN 'function' THEN 1 WHEN 'method' THEN 1 WHEN 'constant' THEN 2 ELSE 3 END");
  const auto wildcard = detail::term_columns(0, query_term("get*"), true);
  EXPECT_EQ(wildcard.columns.size(), 1u);
  EXPECT_EQ(detail::term_match_sql(0, query_term("get*"), true), "CASE WHEN c.l0 THEN 4 ELSE 6 END");
  EXPECT_EQ(detail::term_columns(1, query_term("user"), true).columns.size(), 4u);
  EXPECT_EQ(detail::term_columns(1, query_term("user"), false).columns.size(), 3u);
  // The language decides before the test flag: a markdown file is in group 2 even when marked as a
  // test.
  EXPECT_EQ(file_group("markdown", true), 2);
  EXPECT_EQ(file_group("python", true), 1);
  EXPECT_EQ(file_group("python", false), 0);
}

class WordBoundaryTest : public testing::TempDirTest {};

TEST_F(WordBoundaryTest, MatchKindsOfTheTermUser) {
  Database db(path("index.db"));
  // A word starts after an underscore or at a change of case, and a digit ends it as a capital
  // does. So user2 is a word match, getUsers starts a word but runs on, and myusers has no
  // boundary before user.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"User", "exact"},      {"USER", "exact"},        {"get_user", "word"},   {"UserService", "word"},
      {"loadUserData", "word"}, {"user2", "word"},       {"Username", "prefix"}, {"getUsers", "word_prefix"},
      {"superuser", "partial"}, {"HTTPUserX", "word"}, {"myusers", "partial"},
  };
  const auto term = query_term("user");
  for (const auto& [name, kind] : cases) {
    auto columns = detail::term_columns(0, term, false);
    std::string select;
    for (const auto& column : columns.columns) select += ", " + column;
    Params values = columns.values;
    values.emplace_back(name);
    const auto row = db.fetchone("SELECT " + detail::term_match_sql(0, term, false) + " FROM (SELECT s.name AS name" +
                                     select + " FROM (SELECT ? AS name) s) c",
                                 [&] {
                                   // Placeholders bind in the order they stand in the text: those
                                   // of the columns are in the middle SELECT, ahead of the
                                   // innermost one, so the name must go last.
                                   Params ordered = columns.values;
                                   ordered.emplace_back(name);
                                   return ordered;
                                 }());
    EXPECT_EQ(MATCH_KINDS.at(static_cast<std::size_t>(row->at(0).as_int())), kind) << name;
  }
}

TEST(TestFileFilterTest, ReadsTheStoredFlag) {
  EXPECT_EQ(sql_test_file("h", false), "h.is_test <> 0");
  EXPECT_EQ(sql_test_file("f", true), "f.is_test = 0");
  const TestFileRule conventions;
  EXPECT_TRUE(conventions.is_test("tests/test_users.py"));
  EXPECT_TRUE(conventions.is_test("src/Tests/a.py"));
  EXPECT_TRUE(conventions.is_test("web/app.test.ts"));
  EXPECT_FALSE(conventions.is_test("src/users.py"));
  // With nothing below it, tests is a file name and not a test directory.
  EXPECT_FALSE(conventions.is_test("tests"));
}

}  // namespace
}  // namespace vantel_zorvane::storage
