/*
 * Runs the task pack's queries, ranking, assembly and builder against a small Python package that
 * is really indexed. The tests follow the path of a request: names are searched for candidates,
 * candidates are ranked with facts from the index, and the ranked rows are assembled with tests,
 * snippets and usage lines within a token budget. Later tests drive the builder, which joins these
 * steps and adds seeds. They share one fixture, and some change its database or files directly to
 * set up components, a failed query or links.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/context/task_pack.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"

namespace vantel_zorvane::context {
namespace {

// A package with one class and three functions, plus one test. make_pool is called twice from
// pkg/use.py and once from tests/test_pool.py, which gives it both production and test callers;
// first and second have no callers and no test. The exact lists and counts in the tests below rest
// on these files, so a symbol or call added here can change them.
class TaskRankingIndex : public test_support::IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    write("pkg/__init__.py", "");
    write("pkg/pool.py",
          "class ReaderPool:\n    pass\n\n\ndef make_pool():\n    return ReaderPool()\n");
    write("pkg/use.py",
          "from pkg.pool import make_pool\n\n\ndef first():\n    return make_pool()\n\n\n"
          "def second():\n    return make_pool()\n");
    write("tests/test_pool.py",
          "from pkg.pool import make_pool\n\n\ndef test_make_pool():\n    assert make_pool()\n");
    // The pass runs after the writes, so the index holds the four files before a test queries it.
    pass(true);
  }

  std::int64_t id_of(const std::string& fqn) { return std::stoll(scalar("SELECT id FROM symbols WHERE fqn = ?", {fqn})); }

  // Loads the index's symbols in id order, leaving out the rows that stand for whole files. The
  // lookup answers with a map, so the ids are walked again to restore the order; ranking keeps
  // candidate order on ties, and a fixed input order keeps the results repeatable.
  std::vector<models::Symbol> all_symbols() {
    std::vector<std::int64_t> ids;
    for (const auto& id : column("SELECT id FROM symbols WHERE kind <> 'file' ORDER BY id")) ids.push_back(std::stoll(id));
    const auto found = repository_->symbols.get_symbols_by_ids(ids);
    std::vector<models::Symbol> symbols;
    for (const auto id : ids) {
      if (found.contains(id)) symbols.push_back(found.at(id));
    }
    return symbols;
  }
};

TEST_F(TaskRankingIndex, FanInCountsProductionCallersOnly) {
  const auto make_pool = id_of("pkg.pool.make_pool");
  const auto reader_pool = id_of("pkg.pool.ReaderPool");
  const auto test_fn = id_of("tests.test_pool.test_make_pool");
  const auto fan_in = storage::production_fan_in(repository_->db(), {make_pool, reader_pool, test_fn});
  // make_pool is called from first and second; the test's call does not count.
  const auto production_callers = std::stod(scalar(
      "SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id "
      "WHERE e.target_id = ? AND f.path = 'pkg/use.py' AND e.kind = 'call'",
      {make_pool}));
  // Makes sure the index recorded both calls. With a count of 0 the comparison below would hold
  // for nearly any fan-in.
  ASSERT_GE(production_callers, 2.0);
  ASSERT_TRUE(fan_in.contains(make_pool));
  // Only a lower bound, because the query counts edges of kind call alone.
  EXPECT_GE(fan_in.at(make_pool), production_callers);
  const auto test_callers = std::stod(scalar(
      "SELECT count(*) FROM edges e JOIN symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id "
      "WHERE e.target_id = ? AND f.path LIKE 'tests/%'",
      {make_pool}));
  EXPECT_GE(test_callers, 1.0);
  // Nothing calls the test function. A symbol without production callers is absent from the map,
  // not stored with 0, so look it up with contains before at.
  EXPECT_FALSE(fan_in.contains(test_fn));
  EXPECT_TRUE(storage::production_fan_in(repository_->db(), {}).empty());
}

TEST_F(TaskRankingIndex, RanksTheIndexsSymbolsWithoutTestFiles) {
  // Test files are left out unless the fourth argument asks for them.
  const auto ranked = rank_symbols(*repository_, all_symbols(), {"pool"});
  std::vector<std::string> fqns;
  for (const auto& entry : ranked) fqns.push_back(entry.symbol.fqn);
  // The class before the function of the same name match; nothing of tests/.
  ASSERT_GE(fqns.size(), 2u);
  EXPECT_EQ(fqns[0], "pkg.pool.ReaderPool");
  EXPECT_EQ(fqns[1], "pkg.pool.make_pool");
  for (const auto& fqn : fqns) EXPECT_FALSE(fqn.starts_with("tests.")) << fqn;
  EXPECT_EQ(ranked[0].file_path, "pkg/pool.py");

  // The same symbols and keyword, now with test files allowed. That the test function turns up
  // here shows it scores high enough, so its absence above comes from the filter and not from a
  // low score.
  const auto with_tests = rank_symbols(*repository_, all_symbols(), {"pool"}, true);
  bool test_ranked = false;
  for (const auto& entry : with_tests) test_ranked = test_ranked || entry.symbol.fqn == "tests.test_pool.test_make_pool";
  EXPECT_TRUE(test_ranked);
}

TEST_F(TaskRankingIndex, ComponentsByNameAndTheirFiles) {
  EXPECT_EQ(storage::get_component_by_name(repository_->db(), "no such part"), std::nullopt);
  repository_->db().execute("INSERT INTO components(name, layer, path_pattern) VALUES ('core', 'domain', 'pkg/**')");
  // The files are tied to the component by hand. Its files are found through component_id, so the
  // row inserted above would have none without this update.
  repository_->db().execute("UPDATE files SET component_id = (SELECT id FROM components WHERE name = 'core') "
                            "WHERE path LIKE 'pkg/%'");
  const auto core = storage::get_component_by_name(repository_->db(), "core");
  ASSERT_TRUE(core);
  EXPECT_EQ(core->name, "core");
  const auto files = storage::get_files_by_component(repository_->db(), core->id);
  // The three are pkg/__init__.py, pkg/pool.py and pkg/use.py; the empty __init__.py counts as a
  // file too.
  EXPECT_EQ(files.size(), 3u);
  // An id that no component has gives an empty answer, not an error.
  EXPECT_TRUE(storage::get_files_by_component(repository_->db(), core->id + 100).empty());
}

}  // namespace
}  // namespace vantel_zorvane::context

namespace vantel_zorvane::context {
namespace {

std::vector<std::string> task_fqns(const std::vector<models::Symbol>& symbols) {
  std::vector<std::string> fqns;
  for (const auto& symbol : symbols) fqns.push_back(symbol.fqn);
  return fqns;
}

TEST_F(TaskRankingIndex, CandidatesByNameEachOnceWithinTheComponent) {
  // The bare keyword is a whole-name pattern; wide matching finds the names holding it.
  EXPECT_EQ(task_fqns(candidate_symbols(*repository_, {"make_pool"}, std::nullopt)),
            std::vector<std::string>{"pkg.pool.make_pool"});
  const auto wide = task_fqns(candidate_symbols(*repository_, {"pool", "make_pool"}, std::nullopt, true, true));
  // make_pool matches both keywords but must be returned once.
  EXPECT_EQ(std::count(wide.begin(), wide.end(), "pkg.pool.make_pool"), 1);
  EXPECT_NE(std::find(wide.begin(), wide.end(), "pkg.pool.ReaderPool"), wide.end());
  EXPECT_TRUE(candidate_symbols(*repository_, {}, std::nullopt).empty());
  // Only the first ten keywords are searched.
  std::vector<std::string> twelve(10, "nothing_here");
  twelve.push_back("make_pool");
  twelve.push_back("ReaderPool");
  // The ten fillers use up the search, leaving the two real names in places 11 and 12. make_pool
  // alone was found at the start of this test, so the empty answer is due to the limit.
  EXPECT_TRUE(candidate_symbols(*repository_, twelve, std::nullopt).empty());

  try {
    // The keyword matches nothing, yet the call must still throw: a wrong component name is
    // reported and not hidden behind an empty result.
    candidate_symbols(*repository_, {"zzz_no_match"}, std::string("Nowhere"));
    ADD_FAILURE() << "an unknown component was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Unknown component: Nowhere");
  }
  // No value means that files are not restricted, and an empty component name counts as none
  // given. A known component without files gives an empty set instead, which lets nothing through.
  // Mixing the two up would turn an empty component into a search of the whole index.
  EXPECT_EQ(component_files(*repository_, std::nullopt), std::nullopt);
  EXPECT_EQ(component_files(*repository_, std::string()), std::nullopt);
  repository_->db().execute("INSERT INTO components(name, layer, path_pattern) VALUES ('empty', 'domain', 'none/**')");
  EXPECT_EQ(component_files(*repository_, std::string("empty")), std::unordered_set<std::int64_t>{});
  EXPECT_TRUE(candidate_symbols(*repository_, {"make_pool"}, std::string("empty")).empty());
}

TEST_F(TaskRankingIndex, RelatedSymbolsOfTheSameFile) {
  // Kept in a variable for the whole test, because first and reader are iterators into it.
  const auto use = all_symbols();
  const auto first = std::find_if(use.begin(), use.end(), [](const auto& s) { return s.fqn == "pkg.use.first"; });
  ASSERT_NE(first, use.end());
  const auto related = related_symbols(*repository_, *first, std::string("pkg/use.py"));
  ASSERT_TRUE(related);
  // The symbol asked about is not listed among its own relatives, so only the other function of
  // the file remains.
  EXPECT_EQ(Json(*related).dump(), R"([{"fqn":"pkg.use.second","kind":"function"}])");
  // Without a path there is no file to search, and the answer is no value.
  EXPECT_EQ(related_symbols(*repository_, *first, std::nullopt), std::nullopt);
  const auto reader = std::find_if(use.begin(), use.end(), [](const auto& s) { return s.fqn == "pkg.pool.ReaderPool"; });
  ASSERT_NE(reader, use.end());
  const auto of_pool = related_symbols(*repository_, *reader, std::string("pkg/pool.py"));
  ASSERT_TRUE(of_pool);
  EXPECT_EQ(Json(*of_pool).dump(), R"([{"fqn":"pkg.pool.make_pool","kind":"function"}])");
}

}  // namespace
}  // namespace vantel_zorvane::context

#include "vantel_zorvane/context/pack_tests.h"

namespace vantel_zorvane::context {
namespace {

TEST_F(TaskRankingIndex, PackTestsOfTheFirstSourceFiles) {
  PackTests tests(*repository_, 2);
  // The list mixes in an absent path, an empty one, a repeat and a test file, as ranked rows may
  // hold them; none of these may make the lookup fail.
  tests.look_up({std::string("pkg/pool.py"), std::nullopt, std::string(""), std::string("pkg/pool.py"),
                 std::string("tests/test_pool.py")});
  EXPECT_EQ(tests.of(std::string("pkg/pool.py")), std::vector<std::string>{"tests/test_pool.py"});
  // A test file is not given tests of its own.
  EXPECT_TRUE(tests.of(std::string("tests/test_pool.py")).empty());
  EXPECT_TRUE(tests.of(std::nullopt).empty());
  EXPECT_TRUE(tests.of(std::string("pkg/use.py")).empty());  // looked up alone: no test reaches it
  EXPECT_FALSE(tests.failed());

  // pkg/use.py adds no row because no test covers it. Each row comes paired with its token cost,
  // so that assembly can charge it to the budget.
  const auto rows = test_rows({"pkg/pool.py", "pkg/use.py"}, tests);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].first, (PackTestRow{"tests/test_pool.py", "pkg/pool.py"}));
  EXPECT_EQ(rows[0].second, test_row_cost(rows[0].first));

  std::vector<RankedSymbol> ranked;
  // a.py is taken once, the path under tests/ is passed over, and c.py to f.py fill the five
  // places, so g.py is left out. The entry without a path added below is skipped as well.
  for (const auto& path : {"a.py", "tests/test_b.py", "a.py", "c.py", "d.py", "e.py", "f.py", "g.py"}) {
    ranked.push_back({models::Symbol{}, 1.0, std::string(path)});
  }
  ranked.push_back({models::Symbol{}, 1.0, std::nullopt});
  EXPECT_EQ(tested_sources(repository_->db(), ranked), (std::vector<std::string>{"a.py", "c.py", "d.py", "e.py", "f.py"}));
}

TEST_F(TaskRankingIndex, AFailedTestLookupIsLoggedOnceAndAnswersNothing) {
  PackTests tests(*repository_, 2);
  tests.look_up({std::string("pkg/use.py")});
  // With the edges table renamed, the next lookup runs into a real database error.
  repository_->db().execute("ALTER TABLE edges RENAME TO edges_gone");
  tests.look_up({std::string("pkg/pool.py"), std::string("tests/test_pool.py")});
  // The error does not reach the caller. It is kept as a state of the object, after which the
  // answers are empty and no test rows are made.
  EXPECT_TRUE(tests.failed());
  EXPECT_TRUE(tests.of(std::string("pkg/pool.py")).empty());
  EXPECT_TRUE(tests.of(std::string("pkg/use.py")).empty());
  EXPECT_TRUE(test_rows({"pkg/pool.py"}, tests).empty());
  // The table gets its name back, so the schema is whole again when the fixture is torn down.
  repository_->db().execute("ALTER TABLE edges_gone RENAME TO edges");
}

TEST(TestRowCost, PricesThePythonJsonText) {
  struct Case {
    PackTestRow row;
    std::int64_t cost;
  };
  // The keys, quotes, braces and the spaces after colons and comma take 23 characters. The first
  // row is 23 + 17 + 10 = 50, and 50 / 4 cut down gives 12; the second is 23 + 4 + 4 = 31, which
  // gives 7.
  const std::vector<Case> cases = {
      {{"tests/test_app.py", "src/app.py"}, 12},  // 50 characters
      {{"t.py", "a.py"}, 7},                      // 31 characters
      // Non-ASCII letters are written as they are: 40 characters, not 60.
      {{"t\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9.py", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9a.py"}, 10},
  };
  for (const auto& c : cases) EXPECT_EQ(test_row_cost(c.row), c.cost) << c.row.file;
}

}  // namespace
}  // namespace vantel_zorvane::context

#include "vantel_zorvane/context/task_assembly.h"

namespace vantel_zorvane::context {
namespace {

TEST_F(TaskRankingIndex, AssemblesRowsWithinTheBudgetBestFirst) {
  const auto ranked = rank_symbols(*repository_, all_symbols(), {"pool", "make_pool", "first", "second"});
  ASSERT_GE(ranked.size(), 3u);
  AssemblyOptions options;
  options.max_tokens = 4000;
  options.include_snippets = true;
  options.repo_root = root_;
  const auto pack = build_pack(*repository_, ranked, options);
  // The budget is wide enough for the whole ranking, so no row may be missing.
  ASSERT_EQ(pack.symbols.size(), ranked.size());
  EXPECT_EQ(pack.symbols[0]["fqn"], ranked[0].symbol.fqn);
  const auto& first = pack.symbols[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : first.items()) keys.push_back(key);
  // These eight keys come first and in this order. The docstring keys are there even though the
  // fixture's code has no docstrings.
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 8),
            (std::vector<std::string>{"fqn", "name", "kind", "file", "line", "signature", "docstring",
                                      "docstring_truncated"}));
  EXPECT_EQ(pack.files.front(), "pkg/pool.py");
  // Two symbols come from pkg/pool.py, but the file is listed once.
  EXPECT_EQ(std::count(pack.files.begin(), pack.files.end(), "pkg/pool.py"), 1);
  const auto answer = pack.to_dict();
  EXPECT_EQ(answer["tests"].dump(), R"([{"file":"tests/test_pool.py","for":"pkg/pool.py"}])");
  EXPECT_LE(pack.tokens_used, options.max_tokens);
  EXPECT_FALSE(answer.contains("notes"));
  for (const auto& row : pack.symbols) {
    // For a file without tests the key is left out, not set to false, so test for it with
    // contains.
    EXPECT_EQ(row.contains("has_tests"), row["file"] == "pkg/pool.py") << row["fqn"];
    // The snippet covers the symbol's own lines and ends without a line break.
    if (row["fqn"] == "pkg.pool.ReaderPool") EXPECT_EQ(row["snippet"], "class ReaderPool:\n    pass");
  }
  // Usage lines are looked for in the first three rows. The flag makes the test fail if make_pool
  // ranks lower, where the loop alone would pass without having checked anything.
  bool usage_seen = false;
  for (std::size_t i = 0; i < pack.symbols.size() && i < 3; ++i) {
    if (pack.symbols[i]["fqn"] == "pkg.pool.make_pool") {
      ASSERT_TRUE(pack.symbols[i].contains("usage_example"));
      EXPECT_TRUE(pack.symbols[i]["usage_example"].get<std::string>().starts_with("Used in: "))
          << pack.symbols[i]["usage_example"];
      usage_seen = true;
    }
  }
  EXPECT_TRUE(usage_seen);
}

TEST_F(TaskRankingIndex, SkipsRowsThatDoNotFitAndKeepsTheTestsShare) {
  auto ranked = rank_symbols(*repository_, all_symbols(), {"pool", "make_pool", "first", "second"});
  ASSERT_GE(ranked.size(), 3u);
  // A first entry too dear for any budget below is skipped; the cheaper ones after it enter.
  RankedSymbol dear = ranked[0];
  // A new fqn tells the copy apart from the entry it was made from, which now follows it in the
  // list.
  dear.symbol.fqn = "pkg.pool.Dear";
  dear.symbol.docstring = std::string(400, 'd');
  ranked.insert(ranked.begin(), dear);
  AssemblyOptions options;
  options.max_tokens = 60;
  const auto pack = build_pack(*repository_, ranked, options);
  ASSERT_FALSE(pack.symbols.empty());
  EXPECT_NE(pack.symbols[0]["fqn"], "pkg.pool.Dear");
  EXPECT_LE(pack.tokens_used, 60);
  // The cost is worked out again from the ranked entries whose fqn made it into the pack. With no
  // snippets asked for, the rows and the test rows together must give tokens_used exactly, so a
  // cost charged twice or left out shows up here.
  std::int64_t rows_cost = 0;
  for (const auto& entry : ranked) {
    for (const auto& row : pack.symbols) {
      if (row["fqn"] == entry.symbol.fqn) rows_cost += symbol_token_count(entry.symbol, *entry.file_path);
    }
  }
  std::int64_t tests_cost = 0;
  for (const auto& row : pack.tests) tests_cost += test_row_cost(row);
  EXPECT_EQ(pack.tokens_used, rows_cost + tests_cost);

  // Thirty entries: only the first 25 are considered.
  std::vector<RankedSymbol> thirty(30, ranked[1]);
  // The copies differ by fqn only, and the large budget below leaves the row limit as what stops
  // the pack.
  for (std::size_t i = 0; i < thirty.size(); ++i) thirty[i].symbol.fqn = "pkg.pool.n" + std::to_string(i);
  options.max_tokens = 100000;
  EXPECT_EQ(build_pack(*repository_, thirty, options).symbols.size(), MAX_SYMBOLS);
  // The three values fit a fifth of the budget held between 500 and 2000: 4200 / 5 is 840, while
  // 840 / 5 = 168 is raised to 500 and 12600 / 5 = 2520 is cut to 2000.
  EXPECT_EQ(pack_snippet_cap(840), 500);
  EXPECT_EQ(pack_snippet_cap(4200), 840);
  EXPECT_EQ(pack_snippet_cap(12600), 2000);
}

TEST_F(TaskRankingIndex, SnippetsAreNotReadThroughALinkOutOfTheRepository) {
  const auto outside = dir_.path() / "outside";  // beside the repository, not in it
  std::filesystem::create_directories(outside);
  test_support::write_file(outside / "secret.py", "TOKEN = 'outside'\nOTHER = 1\n");
  std::filesystem::create_symlink(outside / "secret.py", root_ / "pkg" / "link.py");
  // The symbol only lends its fields; path and line range are replaced. The links are made after
  // the pass and are not in the index, so the file is reached through this entry's path alone.
  RankedSymbol entry{all_symbols().front(), 10.0, std::string("pkg/link.py")};
  entry.symbol.start_line = 1;
  entry.symbol.end_line = 2;
  AssemblyOptions options;
  options.max_tokens = 4000;
  options.include_snippets = true;
  options.repo_root = root_;
  const auto pack = build_pack(*repository_, {entry}, options);
  ASSERT_EQ(pack.symbols.size(), 1u);
  // The row itself stays in the pack and only the snippet is left out, so an unreadable file does
  // not cost the reader the symbol.
  EXPECT_FALSE(pack.symbols[0].contains("snippet")) << pack.symbols[0].dump();

  // A link that stays inside the repository is read.
  std::filesystem::create_symlink(root_ / "pkg" / "pool.py", root_ / "pkg" / "inner.py");
  entry.file_path = "pkg/inner.py";
  const auto inside = build_pack(*repository_, {entry}, options);
  ASSERT_EQ(inside.symbols.size(), 1u);
  EXPECT_EQ(inside.symbols[0].value("snippet", ""), "class ReaderPool:\n    pass") << inside.symbols[0].dump();
}

}  // namespace
}  // namespace vantel_zorvane::context

#include "vantel_zorvane/context/task_pack_builder.h"

namespace vantel_zorvane::context {
namespace {

TEST_F(TaskRankingIndex, BuilderSeedsFromTheRetrieverThenTheNameSearch) {
  retrieval::HybridRetriever retriever(*repository_);
  TaskPackBuilder builder(*repository_, &retriever, true);
  // The builder hands this state on to the pack it makes, where it is checked below.
  builder.set_indexing_status(true, 40);
  TaskPackRequest request;
  request.task = "make_pool";
  const auto pack = builder.build_context_pack(request);
  ASSERT_FALSE(pack.symbols.empty());
  EXPECT_EQ(pack.symbols[0]["fqn"], "pkg.pool.make_pool");
  EXPECT_LE(pack.tokens_used, 840);
  EXPECT_TRUE(pack.indexing_in_progress);
  EXPECT_EQ(pack.progress, 40);
  // The retriever is asked again for the same task because it may or may not give a note. If it
  // does, the pack must carry it first.
  const auto retrieved = retriever.retrieve("make_pool", {});
  if (retrieved.note) {
    ASSERT_FALSE(pack.notes.empty());
    EXPECT_EQ(pack.notes.front(), *retrieved.note);
  }
  EXPECT_EQ(pack.to_dict()["tests"].dump(), R"([{"file":"tests/test_pool.py","for":"pkg/pool.py"}])");

  // Given seeds, even none, ask no retriever: the name search alone makes the pack.
  request.task = "ReaderPool";
  request.seed_symbols = std::vector<models::Symbol>{};
  const auto named = builder.build_context_pack(request);
  // The keywords are readerpool, reader and pool. Searched as whole names they match the class but
  // not make_pool, and a single row is few enough to bring the advice checked below.
  ASSERT_EQ(named.symbols.size(), 1u);
  EXPECT_EQ(named.symbols[0]["fqn"], "pkg.pool.ReaderPool");
  EXPECT_TRUE(named.notes.empty());
  EXPECT_EQ(named.recommendations,
            std::vector<std::string>{"Few symbols matched. Consider exploring related components."});

  request.component_filter = "Nowhere";
  try {
    builder.build_context_pack(request);
    ADD_FAILURE() << "an unknown component was accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Unknown component: Nowhere");
  }
}

TEST_F(TaskRankingIndex, BuilderKeepsSeedsOnceAndInTheirOrder) {
  const auto symbols = all_symbols();
  // Returns a copy, so taking the id off one symbol leaves the list as it was. The fqn must be one
  // of the fixture's, since the result of the search is dereferenced directly.
  const auto by_fqn = [&](const std::string& fqn) {
    return *std::find_if(symbols.begin(), symbols.end(), [&](const auto& s) { return s.fqn == fqn; });
  };
  models::Symbol without_id = by_fqn("pkg.use.first");
  without_id.id.reset();
  // Made without a retriever, so the pack can come only from the given seeds and the name search.
  TaskPackBuilder builder(*repository_);
  TaskPackRequest request;
  request.task = "something unrelated";
  // Four seeds go in and two come out: the symbol without an id is dropped and the second
  // pkg.use.second is a repeat. The other two keep the order given here, which is not their order
  // in the index.
  request.seed_symbols = std::vector<models::Symbol>{by_fqn("pkg.use.second"), without_id, by_fqn("pkg.pool.ReaderPool"),
                                                     by_fqn("pkg.use.second")};
  const auto pack = builder.build_context_pack(request);
  std::vector<std::string> fqns;
  for (const auto& row : pack.symbols) fqns.push_back(row["fqn"]);
  EXPECT_EQ(fqns, (std::vector<std::string>{"pkg.use.second", "pkg.pool.ReaderPool"}));
  EXPECT_FALSE(pack.indexing_in_progress);
  EXPECT_EQ(pack.progress, 100);
  EXPECT_TRUE(pack.tests.empty());  // the builder lists no tests unless asked
}

TEST_F(TaskRankingIndex, BuilderDropsSeedsOutsideTheComponent) {
  repository_->db().execute("INSERT INTO components(name, layer, path_pattern) VALUES ('core', 'domain', 'pkg/pool.py')");
  // Only pkg/pool.py is put in the component, which leaves pkg/use.py in the index but outside it.
  repository_->db().execute("UPDATE files SET component_id = (SELECT id FROM components WHERE name = 'core') "
                            "WHERE path = 'pkg/pool.py'");
  const auto symbols = all_symbols();
  const auto by_fqn = [&](const std::string& fqn) {
    return *std::find_if(symbols.begin(), symbols.end(), [&](const auto& s) { return s.fqn == fqn; });
  };
  TaskPackBuilder builder(*repository_);
  TaskPackRequest request;
  request.task = "first";  // the name search finds pkg.use.first, outside the component
  request.component_filter = "core";
  request.seed_symbols = std::vector<models::Symbol>{by_fqn("pkg.use.second"), by_fqn("pkg.pool.ReaderPool")};
  const auto pack = builder.build_context_pack(request);
  std::vector<std::string> fqns;
  for (const auto& row : pack.symbols) fqns.push_back(row["fqn"]);
  // The filter applies to both sources: the seed pkg.use.second is dropped although it was given
  // first, and so is the name match pkg.use.first.
  EXPECT_EQ(fqns, std::vector<std::string>{"pkg.pool.ReaderPool"});
  EXPECT_EQ(pack.files, std::vector<std::string>{"pkg/pool.py"});
}

}  // namespace
}  // namespace vantel_zorvane::context
