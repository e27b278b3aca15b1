/*
 * Runs the symbol queries against an index that each test fills for itself. A test adds a file
 * first, since symbols and anchors are stored under its id, then reads back through q(), which
 * reaches the queries of the fixture's repository. Counts, ids and order are checked against
 * exactly those rows, so one more row in a test can shift its numbers. An anchor is stored beside
 * the symbols of its file, and several tests check that listings leave it out unless it is asked
 * for.
 */
#include "vantel_zorvane/storage/queries/symbol_queries.h"

#include "fixture_index.h"

namespace vantel_zorvane::storage {
namespace {

class SymbolQueriesTest : public testing::IndexTest {
 protected:
  SymbolQueries& q() { return repo_->symbols; }
};

std::vector<std::string> names_of(const std::vector<models::Symbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) out.push_back(s.name);
  return out;
}

TEST_F(SymbolQueriesTest, ReadsByFqnIdAndFileWithTheAnchorOnlyWhenAsked) {
  const auto file = add_file("src/app.py");
  const auto anchor = add_anchor(file, "src/app.py");
  const auto f = add_symbol(file, "run", "function", true, 3, "Runs.");
  EXPECT_EQ(q().get_symbol_by_fqn("src/app.py")->id, anchor);
  EXPECT_FALSE(q().get_symbol_by_fqn("nothing"));
  const auto run = q().get_symbol_by_id(f);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->docstring, "Runs.");
  EXPECT_TRUE(run->is_export);
  EXPECT_FALSE(run->body_digest);  // the read columns leave the digest out
  EXPECT_EQ(names_of(q().get_symbols_by_file(file)), (std::vector<std::string>{"run"}));
  EXPECT_EQ(q().get_symbols_by_file(file, /*anchors=*/true).size(), 2u);
  // The anchor is stored in this file under that text, yet the lookup by name does not offer it,
  // while the fqn lookup above does.
  EXPECT_FALSE(q().get_symbol_by_name_in_file("src/app.py", file));
  EXPECT_EQ(q().get_symbol_by_name_in_file("run", file)->id, f);
  EXPECT_FALSE(q().get_symbol_by_name_in_file("Run", file));
}

TEST_F(SymbolQueriesTest, RepeatedFqnFailsAndBatchInsertsAll) {
  const auto file = add_file("a.py");
  add_symbol(file, "f", "function", false, 1, std::nullopt, "a.f");
  // The line differs, but the fqn alone must be unique. The rejected row leaves nothing behind:
  // the count below is 4, one f and three g, not 5.
  EXPECT_THROW(add_symbol(file, "f", "function", false, 2, std::nullopt, "a.f"), IntegrityError);
  std::vector<models::Symbol> batch;
  for (int i = 0; i < 3; ++i) {
    batch.push_back(models::Symbol{.file_id = file, .name = "g" + std::to_string(i), .kind = "function",
                                   .fqn = "a.g" + std::to_string(i), .is_export = true});
  }
  q().insert_symbols_batch(batch);
  q().insert_symbols_batch({});
  EXPECT_EQ(q().get_symbols_by_file(file).size(), 4u);
  EXPECT_EQ(repo_->db().fetchone("SELECT count(*) FROM symbols WHERE is_export = 1")->at(0).as_int(), 3);
}

TEST_F(SymbolQueriesTest, IdListsLongerThanOneStatementAreReadWhole) {
  const auto file = add_file("a.py");
  std::vector<models::Symbol> batch;
  for (int i = 0; i < 2000; ++i) {
    batch.push_back(models::Symbol{.file_id = file, .name = "s", .kind = "function", .fqn = "a.s" + std::to_string(i)});
  }
  q().insert_symbols_batch(batch);
  std::vector<std::int64_t> ids;
  // The ids are taken to run from 1 in insertion order: a.s0 has id 1, so id 1801 is a.s1800.
  for (std::int64_t id = 1; id <= 2000; ++id) ids.push_back(id);
  ids.push_back(5);            // repeated
  ids.push_back(10'000'000'000);  // 11 digits, no row
  repo_->db().execute("DELETE FROM symbols WHERE id = 1500");
  const auto found = q().get_symbols_by_ids(ids);
  // 2002 ids are asked: 2000 stored, less the deleted 1500, leaves 1999. The repeated 5 gives one
  // entry and the unknown id none.
  EXPECT_EQ(found.size(), 1999u);
  EXPECT_FALSE(found.count(1500));
  EXPECT_EQ(found.at(1801).fqn, "a.s1800");
  const auto existing = q().existing_symbol_ids(ids);
  EXPECT_EQ(existing.size(), 1999u);
  EXPECT_TRUE(existing.count(2000));
  EXPECT_FALSE(existing.count(1500));
  EXPECT_TRUE(q().get_symbols_by_ids({}).empty());
  EXPECT_TRUE(q().existing_symbol_ids({123456789012}).empty());
}

TEST_F(SymbolQueriesTest, ExportedSymbolsPageOverSourceFiles) {
  const auto code = add_file("src/api.py");
  const auto docs = add_file("docs/guide.md", "markdown");
  const auto sql = add_file("db/Schema.sql", "sql");
  for (int i = 0; i < 25; ++i) add_symbol(code, "api" + std::string(1, static_cast<char>('a' + i)), "function", true, i + 1);
  add_symbol(code, "hidden", "function", false, 40);
  add_symbol(docs, "Guide", "section", true, 1);
  add_symbol(sql, "users", "table", true, 1);
  add_anchor(code, "src/api.py");
  // Offset 20 of the 25 api symbols leaves 5, fewer than the limit of 10, so nothing follows and
  // truncated is false. The .SQL exclusion matches Schema.sql whatever the case; hidden, the
  // markdown section and the anchor are not counted either.
  auto page = q().get_exported_symbols(std::nullopt, 10, 20, std::vector<std::string>{".SQL"});
  EXPECT_EQ(page.symbols.size(), 5u);
  EXPECT_EQ(page.total_count, 25);
  EXPECT_FALSE(page.truncated);
  page = q().get_exported_symbols(std::nullopt, 10, 0);
  EXPECT_EQ(page.symbols.size(), 10u);
  EXPECT_EQ(page.total_count, 26);  // the sql table counts without the extension filter
  EXPECT_TRUE(page.truncated);
  EXPECT_EQ(page.symbols.front().name, "apia");
  EXPECT_EQ(q().get_exported_symbols(std::string("table")).total_count, 1);
  EXPECT_EQ(q().get_exported_symbols(std::string(""), 100, 0, std::vector<std::string>{}).total_count, 26);
}

TEST_F(SymbolQueriesTest, SymbolsByPathFilterPrivateAndKindsInLineOrder) {
  const auto file = add_file("src/m.py");
  add_anchor(file, "src/m.py");
  add_symbol(file, "_hidden", "function", true, 9);
  add_symbol(file, "Zed", "class", true, 5);
  add_symbol(file, "local", "function", false, 7);
  add_symbol(file, "alpha", "function", true, 2);
  EXPECT_EQ(names_of(q().get_symbols_by_path("src/m.py")), (std::vector<std::string>{"alpha", "Zed", "local", "_hidden"}));
  // This query reads the body digest, unlike the lookup by id.
  EXPECT_EQ(q().get_symbols_by_path("src/m.py").front().body_digest, "d2");
  // Without private symbols two sorts drop out: local, which is not exported, and _hidden, which
  // is exported but starts with an underscore.
  EXPECT_EQ(names_of(q().get_symbols_by_path("src/m.py", false)), (std::vector<std::string>{"alpha", "Zed"}));
  EXPECT_EQ(names_of(q().get_symbols_by_path("src/m.py", true, std::vector<std::string>{"class"})),
            (std::vector<std::string>{"Zed"}));
  // An empty list of kinds means no filter, not no kinds.
  EXPECT_EQ(q().get_symbols_by_path("src/m.py", true, std::vector<std::string>{}).size(), 4u);
  EXPECT_TRUE(q().get_symbols_by_path("src/missing.py").empty());
  q().delete_symbols_for_file(file);
  // Asked with anchors, so the deletion is seen to take the anchor's row too.
  EXPECT_TRUE(q().get_symbols_by_file(file, true).empty());
  q().delete_symbols_for_file(file);  // no symbols: no error
}

TEST_F(SymbolQueriesTest, FindDefinitionRanksByExportFileAndComponent) {
  const auto core = add_component("core");
  const auto web = add_component("web");
  const auto context = add_file("src/core/a.py", "python", core);
  const auto sibling = add_file("src/core/b.py", "python", core);
  const auto other = add_file("src/web/c.py", "python", web);
  const auto loose = add_file("z.py");
  // An anchor that goes by the same text; both searches below expect four results, so neither
  // offers it as a definition.
  add_anchor(loose, "load");
  const auto in_context = add_symbol(context, "load", "function", true, 1);
  const auto sibling_private = add_symbol(sibling, "load", "function", false, 1);
  const auto sibling_export = add_symbol(sibling, "load", "method", true, 5);
  const auto elsewhere = add_symbol(other, "load", "function", false, 1);
  const auto result = q().find_definition("load", std::string("src/core/a.py"));
  std::vector<std::pair<std::int64_t, double>> got;
  for (const auto& [symbol, confidence] : result) got.emplace_back(*symbol.id, confidence);
  // The context file comes first with 1.0. In its component an exported symbol gets 0.85 and a
  // private one 0.65, and a private one in another component 0.5.
  EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, double>>{
                     {in_context, 1.0}, {sibling_export, 0.85}, {sibling_private, 0.65}, {elsewhere, 0.5}}));
  const auto plain = q().find_definition("load");
  ASSERT_EQ(plain.size(), 4u);
  // With no context file, export alone decides here: 0.7 for the two exported symbols, 0.5 for the
  // two private ones.
  EXPECT_EQ(plain[0].second, 0.7);
  EXPECT_EQ(*plain[0].first.id, in_context);  // exported ones first, by path
  EXPECT_EQ(*plain[1].first.id, sibling_export);
  EXPECT_EQ(plain[2].second, 0.5);
  EXPECT_TRUE(q().find_definition("src/none").empty());
}

}  // namespace
}  // namespace vantel_zorvane::storage
