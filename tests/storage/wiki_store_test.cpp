/*
 * Exercises the wiki store against a real database file: pages, their chunks with embeddings, and
 * a build state per branch. Most tests write through the store and then read the columns back with
 * plain SQL, so that a fault in reading cannot hide one in writing. A search builds a chunk index
 * for its branch and keeps it, while writes to chunks drop it. Tests therefore search first and
 * then ask whether the index is still held. The last test runs searches and rewrites at the same
 * time to check that the kept index never outlives the chunks it was built from.
 */
#include "vantel_zorvane/storage/wiki_tables/wiki_store.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "test_support.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::storage {
namespace {

using testing::TempDirTest;

std::string wiki_column(Database& db, const std::string& sql, const Params& params = {}) {
  const auto row = db.fetchone(sql, params);
  if (!row) return "<none>";
  return row->at(0).is_null() ? "NULL" : row->at(0).as_text();
}

std::vector<std::string> wiki_page_ids(const std::vector<WikiPage>& pages) {
  std::vector<std::string> ids;
  for (const auto& page : pages) ids.push_back(page.page_id);
  return ids;
}

// The heading is "Use" unless a test passes another one; std::nullopt gives a chunk without a
// heading.
WikiChunk wiki_test_chunk(std::string content, std::vector<double> embedding, std::optional<std::string> heading = "Use") {
  WikiChunk chunk;
  chunk.content = std::move(content);
  chunk.embedding = std::move(embedding);
  chunk.heading = std::move(heading);
  return chunk;
}

// Every test opens a new index.db in its own directory, so row counts and queries without a WHERE
// clause see that test's rows alone.
class WikiStoreTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    repository_ = std::make_unique<Repository>(path("index.db"));
  }
  Database& db() { return repository_->db(); }
  WikiStore& wiki() { return repository_->wiki; }
  std::unique_ptr<Repository> repository_;
};

TEST_F(WikiStoreTest, AnUpsertKeepsTheRowIdAndChunksAndRewritesEveryOtherColumn) {
  WikiPageFields fields;
  fields.description = "The cart";
  fields.importance = "high";
  fields.parent_section = "Shop";
  fields.rel_path = "shop/cart.md";
  fields.source_files = {"src/cart.ts", "src/caf\xc3\xa9.ts"};
  fields.source_hashes = {{"src/cart.ts", "ab12"}};
  fields.symbols = {"Cart", "Cart.add"};
  fields.related_pages = {"overview"};
  fields.citations = nlohmann::ordered_json::parse(R"([{"path": "src/cart.ts", "line_start": 3, "line_end": 9}])");
  fields.content_hash = "h1";
  fields.model = "agent-session";
  fields.status = "ok";
  fields.summary = "Keeps items";
  // Unlike the other JSON columns, this is ready-made text and is stored as given: it stays
  // {"k":1}, with no space after the colon.
  fields.build_cache = R"({"k":1})";
  fields.page_type = "module";
  const auto id = wiki().upsert_wiki_page("main", "cart", "Cart", fields);
  EXPECT_GT(id, 0);
  // The JSON columns as Python's json.dumps writes them by default.
  EXPECT_EQ(wiki_column(db(), "SELECT source_files || '|' || source_hashes || '|' || symbols || '|' || related_pages || "
                              "'|' || citations || '|' || build_cache FROM wiki_pages"),
            "[\"src/cart.ts\", \"src/caf\\u00e9.ts\"]|{\"src/cart.ts\": \"ab12\"}|[\"Cart\", \"Cart.add\"]|"
            "[\"overview\"]|[{\"path\": \"src/cart.ts\", \"line_start\": 3, \"line_end\": 9}]|{\"k\":1}");
  // Gives the page something to lose. An upsert done as a delete and an insert would change the
  // row id that this chunk points to.
  wiki().replace_wiki_chunks(id, "main", {wiki_test_chunk("cart text", {1, 0, 0})}, "m");
  // Moves the time far into the past, so the check below can see that the upsert renewed it
  // without waiting for the clock.
  db().execute("UPDATE wiki_pages SET generated_at = '2000-01-01 00:00:00'");

  // Upserted again with the defaults: the same row and chunks, every column rewritten.
  EXPECT_EQ(wiki().upsert_wiki_page("main", "cart", "Cart 2"), id);
  EXPECT_EQ(wiki_column(db(), "SELECT count(*) FROM wiki_chunks WHERE page_fk = ?", {id}), "1");
  const auto page = wiki().get_wiki_page("main", "cart");
  ASSERT_TRUE(page);
  WikiPage expected;
  expected.id = id;
  expected.branch = "main";
  expected.page_id = "cart";
  expected.title = "Cart 2";
  expected.importance = "medium";
  expected.level = "module";
  expected.status = "built";
  // The new time cannot be known in advance, so it is copied here and checked on its own below.
  expected.generated_at = page->generated_at;
  EXPECT_EQ(*page, expected);
  EXPECT_NE(page->generated_at, "2000-01-01 00:00:00");
  // In SQL, joining with a NULL gives NULL, so this result also proves that the defaults are
  // stored as empty lists and objects.
  EXPECT_EQ(wiki_column(db(), "SELECT source_files || source_hashes || symbols || related_pages || citations FROM "
                              "wiki_pages"),
            "[]{}[][][]");
  EXPECT_FALSE(wiki().get_wiki_page("main", "nope"));
  // The same page id on another branch is a different page.
  EXPECT_FALSE(wiki().get_wiki_page("dev", "cart"));
}

TEST_F(WikiStoreTest, PagesListByImportanceThenTitle) {
  // The first letters run against the ranks: by title alone b-low would come before x-medium and
  // z-high. The null and the unknown importance both come after low, and here they stand in title
  // order.
  for (const auto& [page_id, importance] : std::vector<std::pair<std::string, std::string>>{
           {"b-low", "low"}, {"z-high", "high"}, {"y-other", "urgent"}, {"x-medium", "medium"}, {"a-null", ""}}) {
    WikiPageFields fields;
    fields.importance = importance;
    wiki().upsert_wiki_page("main", page_id, page_id, fields);
  }
  // Replaces the empty string with a real NULL, which the ordering also has to place.
  db().execute("UPDATE wiki_pages SET importance = NULL WHERE page_id = 'a-null'");
  wiki().upsert_wiki_page("dev", "elsewhere", "Elsewhere");
  EXPECT_EQ(wiki_page_ids(wiki().list_wiki_pages("main")),
            (std::vector<std::string>{"z-high", "x-medium", "b-low", "a-null", "y-other"}));
  EXPECT_TRUE(wiki().list_wiki_pages("none").empty());
}

TEST_F(WikiStoreTest, CitingPagesMatchEitherSeparatorAndComeOnce) {
  const auto page = [&](const std::string& id, const std::string& title, std::vector<std::string> sources,
                        const std::string& importance = "medium") {
    WikiPageFields fields;
    fields.source_files = std::move(sources);
    fields.importance = importance;
    wiki().upsert_wiki_page("main", id, title, fields);
  };
  page("win", "B Windows", {"src\\shop\\cart.ts"});
  // Its title sorts first but its importance is low, so it must follow "B Windows", which is
  // medium.
  page("both", "A Both", {"src/shop/cart.ts", "src/shop/pay.ts"}, "low");
  page("other", "C Other", {"src/other.ts"});
  // Cites the same file on another branch and must not appear in the results for main.
  db().execute("INSERT INTO wiki_pages (branch, page_id, title, source_files) VALUES ('dev', 'win', 'Dev', "
               "'[\"src/shop/cart.ts\"]')");
  struct Case {
    std::vector<std::string> paths;
    std::vector<std::string> pages;
  };
  // The first case asks for one file in both spellings with an empty path between them. The second
  // asks for two files that the same page cites, and that page still comes once. Letter case and
  // leading spaces must match exactly.
  for (const Case& c : {
           Case{{"src\\shop\\cart.ts", "", "src/shop/cart.ts"}, {"win", "both"}},
           Case{{"src/shop/pay.ts", "src/shop/cart.ts"}, {"win", "both"}},
           Case{{"src/other.ts"}, {"other"}},
           Case{{"SRC/other.ts", " src/other.ts"}, {}},
           Case{{}, {}},
           Case{{"", ""}, {}},
       }) {
    EXPECT_EQ(wiki_page_ids(wiki().wiki_pages_citing("main", c.paths)), c.pages) << ::testing::PrintToString(c.paths);
  }
  // No path, no statement.
  std::atomic<int> statements{0};
  db().set_statement_hook([&](std::string_view) { ++statements; });
  wiki().wiki_pages_citing("main", {"", ""});
  // The hook refers to a local variable, so it is removed before that goes out of scope.
  db().set_statement_hook({});
  EXPECT_EQ(statements.load(), 0);
}

TEST_F(WikiStoreTest, ACitationUpdateMovesTheChunksCitationsInOneTransaction) {
  WikiPageFields fields;
  // The update carries no summary, so this value must survive it.
  fields.summary = "kept";
  const auto id = wiki().upsert_wiki_page("main", "cart", "Cart", fields);
  WikiChunk cited = wiki_test_chunk("see [src/cart.ts:L3-L9]", {0, 1, 0});
  // After JSON unescaping the first path holds one backslash, while the move below names it with a
  // slash. The citation must still be found, and it keeps its own spelling when written back.
  cited.citations = nlohmann::ordered_json::parse(
      R"([{"path": "src\\cart.ts", "line_start": 3, "line_end": 9, "symbol": "Cart"}, {"path": "src/pay.ts", "line_start": 1, "line_end": 2}])");
  wiki().replace_wiki_chunks(id, "main", {cited, wiki_test_chunk("plain", {0, 0, 1})}, "m");
  // A chunk whose citations are NULL must not break the update; it ends up with an empty list.
  db().execute("UPDATE wiki_chunks SET citations = NULL WHERE content = 'plain'");
  const auto embeddings = [&] { return wiki_column(db(), "SELECT group_concat(hex(embedding), ',') FROM wiki_chunks"); };
  const std::string stored_vectors = embeddings();

  WikiCitationUpdate update;
  update.citations = nlohmann::ordered_json::parse(R"([{"path": "src/cart.ts", "line_start": 5, "line_end": 11}])");
  update.content_hash = "h2";
  update.build_cache = R"({"c": 2})";
  update.moves = {{{"src/cart.ts", 3, 9}, {5, 11}}};
  update.rewrite = [](const std::string& text) { return text == "plain" ? text : std::string("see [src/cart.ts:L5-L11]"); };

  // A rewrite that fails on the second chunk leaves the page and both chunks as they were.
  WikiCitationUpdate failing = update;
  int calls = 0;
  // The first chunk is rewritten and the second throws, so there is already changed text to undo
  // when the failure comes.
  failing.rewrite = [&](const std::string& text) -> std::string {
    if (++calls == 2) throw std::runtime_error("refused");
    return text + "!";
  };
  const auto before = testing::dump(db());
  // Builds the chunk index, so that the checks below can tell whether it was kept or dropped.
  ASSERT_TRUE(wiki().search_wiki_chunks({0, 1, 0}, "main", "m").size() == 2);
  EXPECT_THROW(wiki().update_wiki_page_citations("main", "cart", failing), std::runtime_error);
  EXPECT_EQ(testing::dump(db()), before);
  EXPECT_TRUE(wiki().holds_wiki_chunk_index("main"));
  // A page that does not exist: nothing written, the chunk index kept.
  wiki().update_wiki_page_citations("main", "nope", update);
  EXPECT_EQ(testing::dump(db()), before);
  EXPECT_TRUE(wiki().holds_wiki_chunk_index("main"));

  wiki().update_wiki_page_citations("main", "cart", update);
  // The index was built from the old chunk texts, so a successful update has to drop it.
  EXPECT_FALSE(wiki().holds_wiki_chunk_index("main"));
  EXPECT_EQ(wiki_column(db(), "SELECT citations || '|' || content_hash || '|' || build_cache || '|' || summary FROM "
                              "wiki_pages"),
            R"([{"path": "src/cart.ts", "line_start": 5, "line_end": 11}]|h2|{"c": 2}|kept)");
  std::vector<std::string> chunks;
  for (const auto& row : db().fetchall("SELECT content, citations FROM wiki_chunks ORDER BY id")) {
    chunks.push_back(row[0].as_text() + " " + row[1].as_text());
  }
  EXPECT_EQ(chunks, (std::vector<std::string>{
                        "see [src/cart.ts:L5-L11] [{\"path\": \"src\\\\cart.ts\", \"line_start\": 5, \"line_end\": 11, "
                        "\"symbol\": \"Cart\"}, {\"path\": \"src/pay.ts\", \"line_start\": 1, \"line_end\": 2}]",
                        "plain []"}));
  // The vectors stay byte for byte the same: moved line numbers do not call for new embeddings.
  EXPECT_EQ(embeddings(), stored_vectors);
}

TEST_F(WikiStoreTest, DeletingAPageDeletesItsChunksAndDropsTheBranchIndex) {
  const auto id = wiki().upsert_wiki_page("main", "cart", "Cart");
  const auto other = wiki().upsert_wiki_page("main", "pay", "Pay");
  wiki().replace_wiki_chunks(id, "main", {wiki_test_chunk("a", {1, 0}), wiki_test_chunk("b", {0, 1})}, "m");
  wiki().replace_wiki_chunks(other, "main", {wiki_test_chunk("c", {1, 1})}, "m");
  // The second round deletes a page that is already gone. It returns false but still drops the
  // index, which the search at the top of each round has built again.
  for (const bool exists : {true, false}) {
    ASSERT_FALSE(wiki().search_wiki_chunks({1, 0}, "main", "m").empty());
    EXPECT_TRUE(wiki().holds_wiki_chunk_index("main"));
    EXPECT_EQ(wiki().delete_wiki_page("main", "cart"), exists);
    EXPECT_FALSE(wiki().holds_wiki_chunk_index("main"));
    EXPECT_EQ(wiki_column(db(), "SELECT group_concat(content) FROM wiki_chunks"), "c");
  }
}

TEST_F(WikiStoreTest, AQuestionWithoutAVectorIsRankedByItsWordsOverEmbeddedChunks) {
  const auto id = wiki().upsert_wiki_page("main", "cart", "Cart");
  wiki().replace_wiki_chunks(id, "main", {wiki_test_chunk("totals of the cart", {1, 0}), wiki_test_chunk("tax rates", {0, 1})},
                             "m");
  // With neither vector nor backend name, the words alone decide. One chunk holds "tax", so there
  // is one hit, and its similarity is 0 because nothing was compared by meaning.
  const auto hits = wiki().search_wiki_chunks({}, "main", "", 5, {"tax"});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].content, "tax rates");
  EXPECT_EQ(hits[0].similarity, 0.0);
  // A vector of another size still finds nothing: the backend changed.
  EXPECT_TRUE(wiki().search_wiki_chunks({1, 0, 0}, "main", "m", 5, {"tax"}).empty());
}

TEST_F(WikiStoreTest, AStatusUpdateChangesOnlyTheStatusOfThatPage) {
  WikiPageFields fields;
  fields.source_hashes = {{"src/cart.ts", "ab12"}};
  fields.content_hash = "h1";
  const auto id = wiki().upsert_wiki_page("main", "cart", "Cart", fields);
  // The same page id on another branch shows whether a status write reaches too far.
  wiki().upsert_wiki_page("other", "cart", "Cart", fields);
  wiki().replace_wiki_chunks(id, "main", {wiki_test_chunk("a", {1, 0})}, "m");
  // A copy of the whole page. Each step below changes just the expected fields in it, so any other
  // column that moved would fail the comparison.
  auto before = *wiki().get_wiki_page("main", "cart");

  EXPECT_TRUE(wiki().set_wiki_page_status("main", "cart", "stale"));
  // The return value tells whether the page existed.
  EXPECT_FALSE(wiki().set_wiki_page_status("main", "gone", "stale"));
  before.status = "stale";
  EXPECT_EQ(*wiki().get_wiki_page("main", "cart"), before);
  // The status with the build cache: every other column, its time included, stays.
  EXPECT_TRUE(wiki().set_wiki_page_state("main", "cart", "degraded", R"({"degraded_reply": {"tries": 1}})"));
  EXPECT_FALSE(wiki().set_wiki_page_state("main", "gone", "degraded", "{}"));
  before.status = "degraded";
  // The cache is passed as JSON text and read back as a parsed value, so the expected page holds
  // an object.
  before.build_cache = nlohmann::ordered_json{{"degraded_reply", {{"tries", 1}}}};
  EXPECT_EQ(*wiki().get_wiki_page("main", "cart"), before);
  EXPECT_EQ(wiki().get_wiki_page("other", "cart")->status, "built");
  EXPECT_EQ(wiki_column(db(), "SELECT count(*) FROM wiki_chunks"), "1");
  EXPECT_FALSE(wiki().get_wiki_page("main", "gone").has_value());
}

TEST_F(WikiStoreTest, StateWritesReplaceAllAndABumpAddsOnlyToABuiltWiki) {
  // A wiki never built stays without a state row, whatever the bumps.
  EXPECT_EQ(wiki().bump_wiki_changed("main", 3), 0);
  EXPECT_FALSE(wiki().get_wiki_state("main"));
  // The 7 is the count of changes so far, from which the bumps below go on: 7 + 3 is 10, and 10 +
  // 2 is 12.
  WikiState state{"main", "2026-01-01 10:00:00", "abc123", 7, "agent-session", 4, ""};
  wiki().upsert_wiki_state(state);
  EXPECT_EQ(wiki().get_wiki_state("main"), state);
  EXPECT_EQ(wiki().bump_wiki_changed("main", 3), 10);
  EXPECT_EQ(wiki().bump_wiki_changed("main", 2), 12);
  state.changed_since_build = 12;
  EXPECT_EQ(wiki().get_wiki_state("main"), state);
  // A state write with the defaults sets every value, the counter to 0.
  wiki().upsert_wiki_state(WikiState{"main"});
  EXPECT_EQ(wiki().get_wiki_state("main"), WikiState{"main"});
  EXPECT_FALSE(wiki().get_wiki_state("dev"));
}

TEST_F(WikiStoreTest, ChunkWritesListingsAndDimension) {
  const auto cart = wiki().upsert_wiki_page("main", "cart", "");
  const auto pay = wiki().upsert_wiki_page("main", "pay", "Pay");
  const auto dev = wiki().upsert_wiki_page("dev", "cart", "Dev cart");
  WikiChunk bare;
  bare.content = "no heading";
  bare.embedding = {1, 2, 3};
  EXPECT_EQ(wiki().replace_wiki_chunks(cart, "main",
                                       {wiki_test_chunk("one", {1, 0, 0}), wiki_test_chunk("two", {0, 1, 0}), bare}, "m"),
            3);
  EXPECT_EQ(wiki().replace_wiki_chunks(pay, "main", {wiki_test_chunk("three", {0, 0, 1})}, "m"), 1);
  EXPECT_EQ(wiki().replace_wiki_chunks(dev, "dev", {wiki_test_chunk("dev one", {1, 1, 1})}, "m"), 1);
  // group_concat skips NULL values. A null citations or token_count would make its entry vanish,
  // so five entries prove that both have defaults.
  EXPECT_EQ(wiki_column(db(), "SELECT group_concat(citations || ':' || token_count || ':' || COALESCE(anchor, 'NULL'), "
                              "',') FROM wiki_chunks"),
            "[]:0:NULL,[]:0:NULL,[]:0:NULL,[]:0:NULL,[]:0:NULL");
  // Two chunks of cart share the heading "Use" and are listed once, and the chunk without a
  // heading adds nothing.
  EXPECT_EQ(wiki().wiki_chunk_headings("main"),
            (std::vector<std::pair<std::string, std::string>>{{"cart", "Use"}, {"pay", "Use"}}));
  const auto texts = wiki().wiki_chunk_texts("main");
  ASSERT_EQ(texts.size(), 4u);
  // The texts come in the order in which they were written, so index 2 is the chunk without a
  // heading. Both its missing heading and the page's empty title read as empty strings.
  EXPECT_EQ(texts[2], (WikiChunkText{texts[2].id, "main", "cart", "", "", "no heading"}));
  EXPECT_EQ(texts[3].page_id, "pay");
  // Title, heading and content are joined by line breaks to form the text that gets embedded.
  EXPECT_EQ(wiki_chunk_embedding_text(texts[3]), "Pay\nUse\nthree");
  EXPECT_EQ(wiki().wiki_chunk_dimension("main"), 3);
  EXPECT_EQ(wiki().wiki_chunk_dimension("none"), std::nullopt);

  // New vectors: an id of another branch changes nothing and still counts; only the
  // written branch's index is dropped.
  ASSERT_FALSE(wiki().search_wiki_chunks({1, 0, 0}, "main", "m").empty());
  ASSERT_FALSE(wiki().search_wiki_chunks({1, 0, 0}, "dev", "m").empty());
  const auto dev_id = wiki().wiki_chunk_texts("dev").at(0).id;
  // The second id belongs to dev but is passed under main. It counts towards the 2, while its row
  // keeps three dimensions and the model "m", as checked below.
  EXPECT_EQ(wiki().update_wiki_chunk_embeddings("main", {{texts[0].id, {0, 0, 5}}, {dev_id, {9, 9}}}, "m2"), 2);
  EXPECT_FALSE(wiki().holds_wiki_chunk_index("main"));
  EXPECT_TRUE(wiki().holds_wiki_chunk_index("dev"));
  EXPECT_EQ(wiki().wiki_chunk_dimension("dev"), 3);
  EXPECT_EQ(wiki_column(db(), "SELECT model_name FROM wiki_chunks WHERE id = ?", {texts[0].id}), "m2");
  EXPECT_EQ(wiki_column(db(), "SELECT model_name FROM wiki_chunks WHERE id = ?", {dev_id}), "m");
  // Of the five chunks on both branches, one now carries "m2". So one is foreign to "m" and four
  // are foreign to "m2".
  EXPECT_EQ(wiki().wiki_chunks_of_other_backend("m", 10).size(), 1u);
  EXPECT_EQ(wiki().wiki_chunks_of_other_backend("m2", 10).size(), 4u);

  // An empty list deletes the page's chunks.
  EXPECT_EQ(wiki().replace_wiki_chunks(cart, "main", {}, "m"), 0);
  EXPECT_EQ(wiki_column(db(), "SELECT count(*) FROM wiki_chunks WHERE page_fk = ?", {cart}), "0");
}

TEST_F(WikiStoreTest, SearchRanksByMeaningOrFusesWithWordsAndLeavesOutGonePages) {
  const auto cart = wiki().upsert_wiki_page("main", "cart", "Cart", WikiPageFields{.rel_path = "cart.md"});
  const auto pay = wiki().upsert_wiki_page("main", "pay", "Pay", WikiPageFields{.rel_path = "pay.md"});
  // Against the query {1, 0, 0} this vector points almost the same way, the next one less so, and
  // the payments vector is at a right angle, which gives a similarity of 0.
  WikiChunk cited = wiki_test_chunk("The cart holds items", {1, 0.1, 0});
  cited.citations = nlohmann::ordered_json::parse(R"([{"path": "src/cart.ts", "line_start": 1, "line_end": 4}])");
  wiki().replace_wiki_chunks(cart, "main",
                             {cited, wiki_test_chunk("Totals are summed", {0.9, 0.5, 0}, std::nullopt)}, "m");
  wiki().replace_wiki_chunks(pay, "main", {wiki_test_chunk("Payments are refunded by the refunder", {0, 0, 1})}, "m");

  // Meaning alone: similarity order, no fused score; two chunks of one page are two hits.
  auto hits = wiki().search_wiki_chunks({1, 0, 0}, "main", "m", 20);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0], (WikiChunkHit{"cart", "Cart", "cart.md", "Use", "The cart holds items", cited.citations,
                                   0.995, std::nullopt}));
  EXPECT_EQ(hits[1].heading, std::nullopt);
  EXPECT_EQ(hits[1].citations, nlohmann::ordered_json::array());
  EXPECT_EQ(hits[1].similarity, 0.8741);
  EXPECT_EQ(hits[2].page_id, "pay");
  for (const auto& hit : hits) EXPECT_FALSE(hit.score);
  EXPECT_EQ(wiki().search_wiki_chunks({1, 0, 0}, "main", "m", 1).size(), 1u);

  // With words: every hit has its fused score and the order follows it; a stemmed word
  // lifts the chunk that meaning ranks last.
  hits = wiki().search_wiki_chunks({1, 0, 0}, "main", "m", 2, {"refunds"});
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[0].page_id, "cart");
  EXPECT_EQ(hits[1].page_id, "pay");
  EXPECT_EQ(hits[1].similarity, 0.0);
  for (std::size_t i = 0; i < hits.size(); ++i) {
    ASSERT_TRUE(hits[i].score);
    if (i > 0) EXPECT_GE(*hits[i - 1].score, *hits[i].score);
  }
  // Each ranking adds 1 / (60 + rank). The cart chunk is first by meaning and the payments chunk
  // first by words, so both score 1/61, ahead of the chunk that is second by meaning.
  EXPECT_DOUBLE_EQ(*hits[0].score, 1.0 / 61);
  EXPECT_DOUBLE_EQ(*hits[1].score, 1.0 / 61);

  // A page another process deleted: its hits are left out, the rest keep their order.
  {
    // A second connection stands in for the other process. The delete does not pass through the
    // store, so the store gets no call that would drop its index.
    Database other(path("index.db"));
    other.execute("DELETE FROM wiki_pages WHERE page_id = 'cart'");
  }
  hits = wiki().search_wiki_chunks({1, 0, 0}, "main", "m");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].page_id, "pay");
  // A replaced index file: the next search builds its entry again, with no drop.
  db().note_index_replaced();
  EXPECT_TRUE(wiki().search_wiki_chunks({1, 0, 0}, "main", "m").size() == 1);
  // The earlier index covered three chunks; the one built now holds just the chunk of the page
  // that remains.
  EXPECT_EQ(wiki().wiki_chunk_index("main")->chunks.size(), 1u);
  // A branch without chunks: nothing, and no entry.
  EXPECT_TRUE(wiki().search_wiki_chunks({1, 0, 0}, "dev", "m").empty());
  EXPECT_FALSE(wiki().holds_wiki_chunk_index("dev"));
}

TEST_F(WikiStoreTest, AQueryOfAnotherDimensionOrBackendFindsNothingAndWarnsEachTime) {
  const auto cart = wiki().upsert_wiki_page("main", "cart", "Cart");
  wiki().replace_wiki_chunks(cart, "main", {wiki_test_chunk("cart", {1, 0, 0})}, "tfidf");
  struct Case {
    std::vector<double> query;
    std::string backend;
    std::string warning;
  };
  for (const Case& c : {
           // The first query has the wrong number of dimensions. The second fits in size but names
           // another backend, so the name has to be compared as well.
           Case{{1, 0}, "tfidf",
                "wiki chunks for 'main' are 3-dim but the query embedding is 2-dim \xe2\x80\x94 the embedding backend "
                "changed since the wiki was built; searches return nothing until the wiki is rebuilt"},
           Case{{1, 0, 0}, "onnx",
                "wiki chunks for 'main' were embedded by 'tfidf' but the query embedding is of 'onnx' \xe2\x80\x94 the "
                "embedding backend changed since the wiki was built; searches return nothing until its chunks are "
                "embedded again"},
       }) {
    // Created inside the loop, so each case counts its own messages.
    test_support::CapturedLog log("vantel_zorvane.storage.wiki_store");
    EXPECT_TRUE(wiki().search_wiki_chunks(c.query, "main", c.backend).empty());
    // Words do not rescue a mismatched query: the answer stays empty and the warning is logged a
    // second time.
    EXPECT_TRUE(wiki().search_wiki_chunks(c.query, "main", c.backend, 20, {"cart"}).empty());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{c.warning, c.warning}));
    EXPECT_EQ(wiki().wiki_chunk_dimension("main"), 3);
  }
  // A matching query still finds the chunk, so the mismatches above have changed nothing in the
  // store.
  EXPECT_EQ(wiki().search_wiki_chunks({1, 0, 0}, "main", "tfidf").size(), 1u);
}

// Searches on eight threads while one thread rewrites the page's chunks: once a rewrite
// has committed, no search answers with a text it replaced.
TEST_F(WikiStoreTest, SearchesNeverServeReplacedChunksWhileTheyAreRewritten) {
  const auto page = wiki().upsert_wiki_page("main", "cart", "Cart");
  const auto chunks_of = [](int version) {
    std::vector<WikiChunk> chunks;
    for (int i = 0; i < 200; ++i) {
      // The text starts with "version " followed by the number, so a reader can tell from any hit
      // which rewrite it came from.
      chunks.push_back(wiki_test_chunk("version " + std::to_string(version) + " chunk " + std::to_string(i) +
                                           " words about carts and payments",
                                       {1.0 + i, 1.0, 0.5}));
    }
    return chunks;
  };
  // Version 0 is stored before the readers start, so their first searches already have chunks to
  // find.
  wiki().replace_wiki_chunks(page, "main", chunks_of(0), "m");
  std::atomic<int> committed{0};
  std::atomic<bool> done{false};
  std::atomic<int> stale{0}, searches{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t) {
    readers.emplace_back([&, t] {
      while (!done.load()) {
        // Read before the search starts. Hits newer than this are fine, since a rewrite may commit
        // meanwhile, but older ones were already replaced. Read after the search, the value could
        // blame a hit that was current when it was found.
        const int floor = committed.load();
        // Odd threads also rank by words and even ones by meaning alone, so both kinds of search
        // run against the rewrites.
        const auto hits = wiki().search_wiki_chunks({1, 1, 0.5}, "main", "m", 5,
                                                    t % 2 ? std::vector<std::string>{"payments"} : std::vector<std::string>{});
        ++searches;
        for (const auto& hit : hits) {
          // "version " is 8 characters long, and stoi stops at the space after the number.
          const int version = std::stoi(hit.content.substr(8));
          if (version < floor) ++stale;
        }
      }
    });
  }
  for (int version = 1; version <= 60; ++version) {
    wiki().replace_wiki_chunks(page, "main", chunks_of(version), "m");
    // Stored only after the rewrite has returned, so the number the readers compare with never
    // runs ahead of the database.
    committed.store(version);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Gives the readers time to search the final version before they are told to stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  done.store(true);
  // The threads use the repository and local counters, so they must end before the counters are
  // checked and the test returns.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(stale.load(), 0) << searches.load() << " searches";
  // After the last rewrite a search must answer from version 60, not from an index built earlier.
  EXPECT_EQ(wiki().search_wiki_chunks({1, 1, 0.5}, "main", "m", 1).at(0).content.substr(0, 10), "version 60");
}

}  // namespace
}  // namespace vantel_zorvane::storage
