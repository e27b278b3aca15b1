// The chunks of a wiki page: one per section window with its heading, anchor, citations and
// token estimate; texts other pages store left out unless the page shared them already; the
// chunks found again by a search once stored; and chunks stored without a model (none, or
// one still loading) embedded later by the embedding pass and ranked by meaning meanwhile
// beside the embedded ones.
#include "vantel_zorvane/wiki/publish/page_chunks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/embedding_support.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::wiki {
namespace {

using Json = nlohmann::ordered_json;

// A page with text before its first heading, a short cited section, a long section whose
// citations lie in its first and last lines, and a repeated heading.
std::string cart_page() {
  // This text is tuned to the 30-word windows of the first test. The two short sections named
  // Totals sit on either side of the long one, so a mix-up between them would show in the anchors.
  std::string text = "# Cart\n\nThe cart module keeps the items a shopper picked.\n\n";
  text += "## Totals\n\nThe total adds every line price [shop/cart.py:L3-L9].\n\n";
  text += "## Flow\n\n";
  text += "Checkout starts in the handler [shop/checkout.py:L1-L4] and reads the cart.\n";
  // Six lines of ten words put 60 words between the checkout and the payment citation. That is
  // more than a 30-word window holds, so no window can carry both; with only one or two lines here
  // the citation checks on the first and last window could fail.
  for (int i = 0; i < 6; ++i) text += "Step " + std::to_string(i) + " moves the order one stage on its way.\n";
  text += "Payment ends the flow in the gateway [shop/pay.py:L10-L20] with a receipt.\n\n";
  text += "## Totals\n\nRounding happens once per order.\n";
  return text;
}

Json cart_citations() {
  // These are the same three ranges as the bracketed tokens in cart_page, in the same order. Keep
  // the two in step, because the tests expect a citation to travel with the chunk whose text cites
  // it.
  return Json::array({{{"path", "shop/cart.py"}, {"line_start", 3}, {"line_end", 9}},
                      {{"path", "shop/checkout.py"}, {"line_start", 1}, {"line_end", 4}},
                      {{"path", "shop/pay.py"}, {"line_start", 10}, {"line_end", 20}}});
}

std::vector<std::string> cited_paths(const storage::WikiChunk& chunk) {
  std::vector<std::string> paths;
  // Both at() and get() throw on a missing or non-string path, so a malformed citation fails the
  // test instead of being skipped.
  for (const Json& citation : chunk.citations) paths.push_back(citation.at("path").get<std::string>());
  return paths;
}

std::vector<std::string> words(const std::string& text) { return utils::split(text); }

TEST(PageChunks, SectionsAndOverlappingWindowsCarryTheirHeadingAnchorAndCitations) {
  // The two empty sets are the texts of other pages and the texts this page already shared with
  // them, so nothing is left out here. The last two numbers are the words per window and the words
  // of overlap, small enough to cut the Flow section.
  const auto chunks = make_chunks(cart_page(), cart_citations(), {}, {}, 30, 8);
  // One chunk for Cart, one for each Totals section and at least three for Flow make six. The
  // check is an ASSERT because the fixed indexes and back() below need those chunks to exist.
  ASSERT_GE(chunks.size(), 6u);
  EXPECT_EQ(chunks, make_chunks(cart_page(), cart_citations(), {}, {}, 30, 8)) << "deterministic";

  EXPECT_EQ(chunks[0].heading, "Cart");
  EXPECT_EQ(chunks[0].anchor, "cart");
  EXPECT_EQ(chunks[1].heading, "Totals");
  EXPECT_EQ(chunks[1].anchor, "totals");
  EXPECT_EQ(cited_paths(chunks[1]), std::vector<std::string>{"shop/cart.py"});
  EXPECT_EQ(chunks.back().heading, "Totals");
  EXPECT_EQ(chunks.back().anchor, "totals-1") << "a repeated heading gets its own anchor";

  std::vector<storage::WikiChunk> flow;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.token_count, utils::estimate_tokens(chunk.content));
    // make_chunks only cuts the text. Vectors are filled in afterwards, by embed_chunks or by the
    // embedding pass.
    EXPECT_TRUE(chunk.embedding.empty());
    EXPECT_LE(words(chunk.content).size(), 32u) << chunk.content;  // a carried heading mark may add a word
    if (chunk.heading == "Flow") flow.push_back(chunk);
  }
  ASSERT_GE(flow.size(), 3u) << "the long section is cut into windows";
  for (std::size_t i = 1; i < flow.size(); ++i) {
    // The windows overlap: the next holds the words the previous ends with.
    const std::string& before = flow[i - 1].content;
    // When a window has no line break, rfind gives npos and adding one wraps to 0, so the whole
    // window counts as its last line.
    const std::string last_line = before.substr(before.rfind('\n') + 1);
    EXPECT_NE(flow[i].content.find(last_line), std::string::npos) << before << "\n--\n" << flow[i].content;
  }
  // Citations are shared out per window and not per section: both ranges belong to Flow, yet its
  // first and last windows carry one each.
  EXPECT_EQ(cited_paths(flow.front()), std::vector<std::string>{"shop/checkout.py"});
  EXPECT_EQ(cited_paths(flow.back()), std::vector<std::string>{"shop/pay.py"});
}

TEST(PageChunks, TextsOtherPagesStoreAreLeftOutUnlessThePageSharedThemBefore) {
  // There is no line break at the end because stored texts are matched exactly, and a chunk's
  // content ends without the blank lines that follow it on the page.
  const std::string boilerplate = "## See also\n\nThe index of every page.";
  const std::string page = "# Pay\n\nRefunds go back to the card.\n\n" + boilerplate + "\n\n" + boilerplate + "\n";
  // At 300 words each section fits in one chunk, so the three sections would give three chunks if
  // the repeated one were not dropped.
  const auto all = make_chunks(page, Json::array(), {}, {}, 300, 50);
  ASSERT_EQ(all.size(), 2u) << "a repeat within the page is stored once";
  EXPECT_EQ(all[1].content, boilerplate);

  const auto deduplicated = make_chunks(page, Json::array(), {boilerplate}, {}, 300, 50);
  ASSERT_EQ(deduplicated.size(), 1u);
  EXPECT_EQ(deduplicated[0].heading, "Pay");
  // The fourth argument overrides the third: a text found in both sets stays, and the result is
  // the same as with no other pages at all.
  EXPECT_EQ(make_chunks(page, Json::array(), {boilerplate}, {boilerplate}, 300, 50), all);
}

TEST(PageChunks, ChunkSettingsAreReadWithTheirDefaultsAndBounds) {
  struct SizeCase {
    Json config;
    std::pair<std::int64_t, std::int64_t> sizes;
  };
  // An overlap is capped at one below the window size, so that each window moves forward. Thus 10
  // with 40 gives 9, a size of 0 is raised to 1 and leaves 0, and 40.7 is cut to 40 while the null
  // overlap falls back to 50 and is capped at 39. A negative overlap becomes 0.
  const std::vector<SizeCase> cases = {
      {Json::object(), {300, 50}},
      {{{"chunk_words", 120}, {"chunk_overlap", 20}}, {120, 20}},
      {{{"chunk_words", 10}, {"chunk_overlap", 40}}, {10, 9}},
      {{{"chunk_words", 0}}, {1, 0}},
      {{{"chunk_words", 1e12}, {"chunk_overlap", -3}}, {MAX_CHUNK_WORDS, 0}},
      {{{"chunk_words", 40.7}, {"chunk_overlap", nullptr}}, {40, 39}},
  };
  for (const SizeCase& test : cases) EXPECT_EQ(chunk_sizes(test.config), test.sizes) << test.config.dump();
  // Null means the default, but a value of the wrong type is an error and is not silently
  // replaced.
  EXPECT_THROW(chunk_sizes({{"chunk_words", "many"}}), std::invalid_argument);
}

class StoredChunks : public ::testing::Test {
 protected:
  storage::WikiStore& wiki() { return repository_.wiki; }
  // Chunks `text` as page `page_id` of "main" and stores them; gives the backend's name.
  std::string file_page(const std::string& page_id, const std::string& text, embedding::EmbeddingEngine* engine) {
    // The page row has to exist first, since its id ties the chunks to the page.
    const std::int64_t row = wiki().upsert_wiki_page("main", page_id, page_id);
    std::string model;
    // The scope is read before store_chunks runs, so it still sees what this page stored last
    // time; that is how a rebuilt page recognises the texts it already shared. The empty settings
    // object gives windows of 300 words with an overlap of 50.
    const auto chunks = chunk_and_embed(text, Json::array(), chunk_scope(wiki(), "main", page_id), Json::object(),
                                        engine, &model, page_id);
    EXPECT_EQ(store_chunks(wiki(), row, "main", chunks, model), static_cast<std::int64_t>(chunks.size()));
    return model;
  }
  std::vector<std::string> hit_pages(const std::string& query, const std::vector<std::string>& terms = {}) {
    std::vector<std::string> pages;
    // The query is embedded by engine_ whatever engine stored the chunks, so only chunks with
    // "tfidf" vectors can be ranked by meaning. The terms are the way to reach chunks that have no
    // vector.
    for (const auto& hit : wiki().search_wiki_chunks(engine_.embed_single(query), "main", "tfidf", 10, terms)) {
      pages.push_back(hit.page_id + ": " + hit.content.substr(0, hit.content.find('\n')));
    }
    return pages;
  }

  // Members are built in this order and destroyed in reverse. The database file lies inside dir_,
  // so dir_ must be declared first to outlive the repository.
  test_support::TempDir dir_;
  storage::Repository repository_{dir_.path() / "index.db"};
  embedding::EmbeddingEngine engine_{embedding::EngineConfig::object(),
                                     std::make_shared<embedding::TFIDFEmbeddingBackend>()};
};

TEST_F(StoredChunks, StoredChunksAreFoundBySearchAndASharedSectionOnce) {
  const std::string shared = "## See also\n\nThe index lists every page of the wiki.";
  EXPECT_EQ(file_page("cart", "# Cart\n\nThe cart sums item prices into a total.\n\n" + shared, &engine_), "tfidf");
  EXPECT_EQ(file_page("pay", "# Pay\n\nRefunds return payments to the card.\n\n" + shared, &engine_), "tfidf");

  // The first set holds what other pages store. The second is empty because the pay page left the
  // shared section out, and its own remaining text is stored by no other page.
  EXPECT_EQ(chunk_scope(wiki(), "main", "pay"),
            (ChunkScope{{"# Cart\n\nThe cart sums item prices into a total.", shared}, {}}));
  const auto pay_hits = hit_pages("refunds payments card");
  ASSERT_FALSE(pay_hits.empty());
  EXPECT_EQ(pay_hits.front(), "pay: # Pay");
  const auto shared_hits = hit_pages("index lists every page wiki");
  EXPECT_EQ(std::count(shared_hits.begin(), shared_hits.end(), "cart: ## See also"), 1);
  EXPECT_EQ(std::count(shared_hits.begin(), shared_hits.end(), "pay: ## See also"), 0);

  // Rebuilt, the cart page keeps its section: no other page stores it.
  file_page("cart", "# Cart\n\nThe cart sums item prices into a total.\n\n" + shared, &engine_);
  // Two chunks of the cart page and one of the pay page: the rebuild neither adds a copy nor loses
  // the section.
  EXPECT_EQ(wiki().wiki_chunk_texts("main").size(), 3u);
}

TEST_F(StoredChunks, ChunksWithoutAModelAreRankedLaterByTheEmbeddingPass) {
  // Stored first, so its chunks come before every embedded one.
  EXPECT_EQ(file_page("queue", "# Queue\n\nJobs wait in the queue until a worker is free.", nullptr), "");
  EXPECT_EQ(hit_pages("jobs queue worker", {"queue", "worker"}), std::vector<std::string>{"queue: # Queue"})
      << "no chunk has a vector yet: the words find it";
  EXPECT_TRUE(hit_pages("jobs queue worker").empty());
  EXPECT_EQ(file_page("cart", "# Cart\n\nThe cart sums item prices into a total.", &engine_), "tfidf");
  // The empty model name that file_page gave back is stored as NULL, beside a NULL vector.
  // Ordering by id gives the order of storing, so the queue chunk comes first.
  const auto stored = repository_.db().fetchall(
      "SELECT p.page_id, c.embedding IS NULL, c.model_name IS NULL FROM wiki_chunks c JOIN wiki_pages p ON p.id = "
      "c.page_fk ORDER BY c.id");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].at(0).as_text(), "queue");
  EXPECT_EQ(stored[0].at(1).as_int(), 1);
  EXPECT_EQ(stored[0].at(2).as_int(), 1);
  EXPECT_EQ(stored[1].at(1).as_int(), 0);

  EXPECT_EQ(hit_pages("cart item prices total"), std::vector<std::string>{"cart: # Cart"})
      << "an unembedded first chunk does not hide the embedded ones";
  const auto by_words = hit_pages("jobs queue worker", {"queue", "worker"});
  EXPECT_NE(std::find(by_words.begin(), by_words.end(), "queue: # Queue"), by_words.end())
      << "the words find it meanwhile";

  // The encoder wraps the engine that also embeds the queries, so the new vectors can be compared
  // with them.
  embedding::EngineEncoder encoder(engine_);
  bool more = true;
  // Only the queue chunk is due, as the cart chunk already has a vector of this backend. The flag
  // starts out true, so the next check proves that the pass wrote to it.
  EXPECT_EQ(embedding::embed_wiki_chunks_of_other_backend(wiki(), encoder, {}, more), 1);
  EXPECT_FALSE(more);
  // A second pass finds nothing left to do, so running it again is harmless.
  EXPECT_EQ(embedding::embed_wiki_chunks_of_other_backend(wiki(), encoder, {}, more), 0);
  // No terms are given this time, so the hit comes from the new vector alone.
  const auto ranked = hit_pages("jobs wait queue worker free");
  ASSERT_FALSE(ranked.empty());
  EXPECT_EQ(ranked.front(), "queue: # Queue");
}

TEST_F(StoredChunks, AModelStillLoadingIsNotWaitedFor) {
  test_support::HeldChoice held;
  // With no backend handed over, the engine has to load one through the held options. The holder
  // is declared first so that it outlives the engine.
  embedding::EmbeddingEngine loading(embedding::EngineConfig::object(), nullptr, held.options());
  std::vector<storage::WikiChunk> chunks = make_chunks("# Queue\n\nJobs wait.", Json::array(), {}, {}, 300, 50);
  // An empty name tells the caller to store the chunks without vectors, and the chunks themselves
  // stay untouched.
  EXPECT_EQ(embed_chunks(chunks, &loading, "queue"), "");
  EXPECT_TRUE(chunks.at(0).embedding.empty());
  EXPECT_EQ(loading.status().state, embedding::STATE_LOADING) << "the load is started, not waited for";
  // Letting the load through must come before wait_ready, which would otherwise wait for a load
  // that is still held back.
  held.let_through();
  loading.wait_ready();
  // The same chunks are filled in place on the second call, so a caller can retry without cutting
  // the page again.
  EXPECT_EQ(embed_chunks(chunks, &loading, "queue"), "texthash");
  EXPECT_EQ(chunks.at(0).embedding.size(), 8u);
}

}  // namespace
}  // namespace vantel_zorvane::wiki
