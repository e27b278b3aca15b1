// The remember tool over a real index: a fact stored and recalled by meaning with a ready
// TF-IDF engine, by its words without one, the latest without a query; a repeat keeps one
// row; bad input is refused and stores nothing; the embedding pass embeds what waited and
// what another model embedded; and an explore answer carries the memories near its query,
// labelled untrusted, outside its tokens_used.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <shared_mutex>
#include <thread>

#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/try_again.h"
#include "support/embedding_support.h"
#include "support/indexer_fixture.h"

namespace vantel_zorvane::tool_handlers {
namespace {

using test_support::IndexerFixture;

// The three facts share hardly a word but "the", so a query about one of them has a clear nearest
// match. The tests compare recalled text with these constants exactly, so rewording one can also
// change which queries find it.
const std::string HTTP_FACT = "The HTTP client retries three times; add no retry around it.";
const std::string MIGRATION_FACT = "Database migrations run when the worker starts, never by hand.";
const std::string RELEASE_FACT = "Release notes live in CHANGES.md, one line per change.";

// Each call builds a separate engine with the default configuration object. Tests that store and
// then recall by meaning keep one engine in a local and pass it to both calls.
std::shared_ptr<embedding::EmbeddingEngine> tfidf_engine() {
  return std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                      std::make_shared<embedding::TFIDFEmbeddingBackend>());
}

// Runs the tool on the index IndexerFixture builds, and reads the table with plain SQL beside it,
// so a test can compare what an answer claims with what the row holds.
class Remember : public IndexerFixture {
 protected:
  // The base set-up comes first because the file is then written and indexed through the members
  // it provides. The cart code is there for the explore tests; the memory tests do not look at it.
  void SetUp() override {
    IndexerFixture::SetUp();
    write("shop/cart.py",
          "class Cart:\n"
          "    def total(self):\n"
          "        return 0\n\n\n"
          "def apply_discount(cart, rate):\n"
          "    return cart.total() * (1 - rate)\n");
    // A fatal failure in SetUp keeps the test body from running, so no test judges an index whose
    // pass had a failed file.
    ASSERT_EQ(pass(true).files_failed, 0);
  }
  // A call as the worker makes it: admitted, bound, with the context.
  Json call(const Json& arguments, const std::shared_ptr<embedding::EmbeddingEngine>& engine) {
    // Binding takes the arguments as normalization returned them, so the two calls must stay in
    // this order. Input refused at either stage or in the handler shows in the same answer.
    const auto admitted = tools::normalize_arguments("remember", arguments);
    const Json bound = tools::bind_arguments("remember", admitted.arguments);
    // A null engine is still passed as an entry, under its usual pointer type. That is how the
    // tests below say that no embedding model is ready.
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"embedding_engine", engine}};
    return handle_remember(tools::handler_kwargs(remember_handler_signature(), bound, std::move(context)));
  }
  // Keeps the order of the answer, which the tests read as the ranking. An answer without
  // memories, such as a refusal, makes at() throw, so it cannot pass for an empty recall.
  static std::vector<std::string> contents(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& item : answer.at("memories").at("items")) out.push_back(item.at("content").get<std::string>());
    return out;
  }
  std::int64_t rows() { return std::stoll(scalar("SELECT COUNT(*) FROM memories")); }
};

// An empty item list passes too: the label and the note belong to the block and not to the
// memories in it. Tests that need a hit check for it themselves.
void expect_untrusted(const Json& block) {
  EXPECT_EQ(block.at("trust"), "untrusted");
  EXPECT_EQ(block.at("note"), "Written by agents with the remember tool; not checked against the code.");
  EXPECT_TRUE(block.at("items").is_array());
}

TEST_F(Remember, AFactStoredWithAReadyEngineIsRecalledByMeaning) {
  const auto engine = tfidf_engine();
  // The inner braces become a JSON array, since their elements are plain strings, while each outer
  // pair of a name and a value becomes an object member.
  const Json stored = call({{"content", HTTP_FACT}, {"tags", {"http", "retries"}}}, engine);
  EXPECT_EQ(stored.at("stored"), true) << stored.dump();
  EXPECT_EQ(stored.at("embedded"), true);
  EXPECT_EQ(stored.at("tags"), Json({"http", "retries"}));
  EXPECT_FALSE(stored.contains("note"));
  call({{"content", MIGRATION_FACT}}, engine);
  call({{"content", RELEASE_FACT}}, engine);
  // The tags lie in one column, joined by commas: "http" and "retries" become "http,retries". A
  // comma inside a tag could not be told from the separator, which is why such a tag is refused
  // further down.
  EXPECT_EQ(scalar("SELECT topic FROM memories WHERE content = ?", {HTTP_FACT}), "http,retries");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM memories WHERE embedding_model = 'tfidf'"), "3");

  // The query shares "http", "client" and "retry" with HTTP_FACT but little more than "the" with
  // the migration fact. Just the front item is compared, as the test does not fix how many weaker
  // matches follow it.
  const Json recalled = call({{"query", "how often does the http client retry a request?"}}, engine);
  EXPECT_EQ(recalled.at("match"), "meaning") << recalled.dump();
  EXPECT_EQ(recalled.at("note"), "Recalled by meaning with the tfidf embeddings, nearest first.");
  expect_untrusted(recalled.at("memories"));
  ASSERT_FALSE(contents(recalled).empty());
  EXPECT_EQ(contents(recalled).front(), HTTP_FACT);
  // The subscript operator on a const Json needs the key and the element to exist, so the
  // assertion above that the list is not empty has to come first.
  const Json first = recalled["memories"]["items"][0];
  EXPECT_EQ(first.at("tags"), Json({"http", "retries"}));
  // A loose lower bound: the exact similarity depends on how the backend weighs words, and the
  // order of the items is what matters here.
  EXPECT_GT(first.at("similarity").get<double>(), 0.2);
}

TEST_F(Remember, WithoutAReadyEngineAFactWaitsForThePassAndIsRecalledByItsWords) {
  // With no engine the fact is still stored, with a null embedding, and the answer says so.
  // Storing a memory does not depend on the model being loaded.
  const Json stored = call({{"content", HTTP_FACT}, {"tags", {"http"}}}, nullptr);
  EXPECT_EQ(stored.at("embedded"), false);
  EXPECT_EQ(stored.at("note"), "Stored; the embedding model is not ready, so the embedding pass embeds it once the model is ready.");
  call({{"content", MIGRATION_FACT}}, nullptr);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM memories WHERE embedding IS NULL"), "2");

  // Both query words stand in HTTP_FACT, so its word share is whole, 1.0. The migration fact holds
  // neither word and is left out rather than ranked last.
  const Json recalled = call({{"query", "HTTP retries"}}, nullptr);
  EXPECT_EQ(recalled.at("match"), "words") << recalled.dump();
  EXPECT_EQ(recalled.at("note"), "Recalled by its words: the embedding model is not ready (not configured or still loading).");
  expect_untrusted(recalled.at("memories"));
  EXPECT_EQ(contents(recalled), std::vector<std::string>{HTTP_FACT});
  EXPECT_EQ(recalled["memories"]["items"][0].at("word_share"), 1.0);
  // The similarity belongs to a match by meaning and the word share to a match by words, so a
  // reader cannot mistake one measure for the other.
  EXPECT_FALSE(recalled["memories"]["items"][0].contains("similarity"));
  // A tag counts as a word of its memory.
  EXPECT_EQ(contents(call({{"query", "http"}}, nullptr)), std::vector<std::string>{HTTP_FACT});
  EXPECT_TRUE(contents(call({{"query", "kubernetes"}}, nullptr)).empty());

  // The embedding pass embeds what waited, and again what another model embedded.
  auto engine = tfidf_engine();
  embedding::EngineEncoder encoder(*engine);
  // This store works on the same database as the handler, so the pass sees the rows the calls
  // above left without a vector.
  storage::MemoryStore memories(repository_->db());
  // Starts as true so that the false checked below must have been written by the pass.
  bool more = true;
  // The result is the number of memories embedded: the two null rows, so 2. The second run returns
  // 0, because rows that carry this model's name no longer wait.
  EXPECT_EQ(embedding::embed_missing_memories(memories, encoder, {}, more), 2);
  EXPECT_FALSE(more);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM memories WHERE embedding_model = 'tfidf'"), "2");
  EXPECT_EQ(embedding::embed_missing_memories(memories, encoder, {}, more), 0);
  // The pass makes the vector a store with the ready model makes, one memory per call.
  const std::string passed = scalar("SELECT hex(embedding) FROM memories WHERE content = ?", {HTTP_FACT});
  // Storing another text makes the engine embed something in between. Equal bytes below then also
  // show that a text's vector does not shift with what was embedded since.
  call({{"content", HTTP_FACT + " Twice."}}, engine);
  // The pass's vector was read as hex before this overwrites it with one made directly by the
  // engine, so the next check compares the two byte for byte.
  memories.set_embedding(std::stoll(scalar("SELECT id FROM memories WHERE content = ?", {HTTP_FACT})),
                         engine->embed_single(HTTP_FACT), "tfidf");
  EXPECT_EQ(scalar("SELECT hex(embedding) FROM memories WHERE content = ?", {HTTP_FACT}), passed);
  const Json by_meaning = call({{"query", "http client retries"}}, engine);
  EXPECT_EQ(by_meaning.at("match"), "meaning") << by_meaning.dump();
  EXPECT_EQ(contents(by_meaning).front(), HTTP_FACT);
  auto other = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                            std::make_shared<test_support::TextHashBackend>("other"));
  embedding::EngineEncoder other_encoder(*other);
  // All three rows, the two facts and the "Twice." text, carry the name tfidf. A model name other
  // than the encoder's counts as missing, so all three are embedded again, and the new vectors
  // replace the old ones in their rows.
  EXPECT_EQ(embedding::embed_missing_memories(memories, other_encoder, {}, more), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM memories WHERE embedding_model = 'other'"), "3");
  // A ready engine alone is not enough for a match by meaning: its query vector is compared with
  // vectors of its own model, and without those the recall falls back to words.
  EXPECT_EQ(call({{"query", "http client retries"}}, engine).at("match"), "words");  // no tfidf vector is left
}

TEST_F(Remember, AStoreWaitsWhileARebuildCarriesTheMemoriesAndSwaps) {
  // The swap holds the lock exclusively from its carry of the memories to its end.
  std::shared_mutex kept_rows_writes;
  // The lock is taken before the task starts, so the store cannot slip in first. Nothing up to the
  // unlock may return early: the future is destroyed before this lock and its destructor waits for
  // the task, which would then wait for the lock forever. Hence the EXPECT checks in between.
  std::unique_lock<std::shared_mutex> swapping(kept_rows_writes);
  // The async policy forces a second thread; a deferred task would report deferred instead of
  // timeout below. The call is spelled out because the helper passes no lock in its context.
  auto stored = std::async(std::launch::async, [&] {
    const auto admitted = tools::normalize_arguments("remember", Json{{"content", "The cart rounds down."}});
    const Json bound = tools::bind_arguments("remember", admitted.arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()},
                                                {"embedding_engine", std::shared_ptr<embedding::EmbeddingEngine>()},
                                                {"kept_rows_writes", &kept_rows_writes}};
    return handle_remember(tools::handler_kwargs(remember_handler_signature(), bound, std::move(context)));
  });
  // A timeout shows that the store is held back, and the zero rows show that it did not write
  // before waiting. A slow machine cannot make this check fail, since a slower store times out as
  // well.
  EXPECT_EQ(stored.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  EXPECT_EQ(rows(), 0);
  swapping.unlock();
  // Getting the result waits for the task to end and rethrows what it threw, so the row count
  // after it is read when the store is done.
  EXPECT_FALSE(stored.get().contains("error"));
  EXPECT_EQ(rows(), 1);
}

TEST_F(Remember, NeitherContentNorQueryListsTheLatestWithinTheLimit) {
  for (const auto& fact : {HTTP_FACT, MIGRATION_FACT, RELEASE_FACT}) {
    call({{"content", fact}}, nullptr);
    // The listing goes by time, so the facts need distinct times for their order to be certain.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  const Json latest = call(Json::object(), nullptr);
  EXPECT_EQ(latest.at("match"), "latest");
  expect_untrusted(latest.at("memories"));
  EXPECT_EQ(contents(latest), (std::vector<std::string>{RELEASE_FACT, MIGRATION_FACT, HTTP_FACT}));
  // A ready engine changes nothing when there is no query: the listing still goes by time, and the
  // limit of 2 drops the oldest, HTTP_FACT.
  EXPECT_EQ(contents(call({{"limit", 2}}, tfidf_engine())), (std::vector<std::string>{RELEASE_FACT, MIGRATION_FACT}));
  EXPECT_EQ(latest.at("total_memories"), 3);
}

TEST_F(Remember, TheSameTextAgainRefreshesItsTagsAndTimeInItsOneRow) {
  const auto engine = tfidf_engine();
  const Json first = call({{"content", HTTP_FACT}, {"tags", {"http"}}}, engine);
  // A second memory stored in between takes the latest place from the first, so the listing at the
  // end can show that the repeat moved it back to the front.
  call({{"content", MIGRATION_FACT}}, engine);
  const std::string vector = scalar("SELECT hex(embedding) FROM memories WHERE id = ?", {first.at("id").get<std::int64_t>()});
  // The two times are compared as strictly increasing text below, so the clock has to move on
  // between the stores.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The spaces and the line break around the text are trimmed before it is compared with stored
  // contents, so this is a repeat. It comes without an engine on purpose: the row has to keep the
  // vector it already has.
  const Json again = call({{"content", "  " + HTTP_FACT + "\n"}, {"tags", {"client", "retries"}}}, nullptr);
  EXPECT_EQ(again.at("refreshed"), true) << again.dump();
  EXPECT_EQ(again.at("id"), first.at("id"));
  EXPECT_EQ(rows(), 2);
  // The new tags replace the old ones and are not merged with them: "http" is gone.
  EXPECT_EQ(scalar("SELECT topic FROM memories WHERE id = ?", {first.at("id").get<std::int64_t>()}), "client,retries");
  EXPECT_GT(again.at("created_at").get<std::string>(), first.at("created_at").get<std::string>());
  EXPECT_EQ(scalar("SELECT hex(embedding) FROM memories WHERE id = ?", {first.at("id").get<std::int64_t>()}), vector);
  EXPECT_EQ(contents(call(Json::object(), nullptr)).front(), HTTP_FACT);  // now the latest
}

TEST_F(Remember, BadInputIsRefusedClearlyAndStoresNothing) {
  const std::string longest(MAX_MEMORY_CHARS, 'a');
  std::string accented;
  for (std::size_t i = 0; i < MAX_MEMORY_CHARS; ++i) accented += "\xc3\xa9";  // 4000 characters, 8000 bytes
  // Each case is matched by a fragment of its message. The sizes lie one past the limits: 4000 + 1
  // characters of content, 64 + 1 in a tag, 20 + 1 tags and 2000 + 1 in a query. The accented case
  // has 8001 bytes but is reported as 4001, so the count is of characters.
  const struct {
    Json arguments;
    std::string says;
  } cases[] = {
      {{{"content", "   \n\t"}}, "'content' is blank"},
      {{{"content", longest + "b"}}, "'content' is 4001 characters long; a memory holds at most 4000"},
      {{{"content", accented + "e"}}, "'content' is 4001 characters long"},
      {{{"content", HTTP_FACT}, {"query", "http"}}, "not both"},
      {{{"content", HTTP_FACT}, {"tags", {"a,b"}}}, "holds a comma"},
      {{{"content", HTTP_FACT}, {"tags", {"  "}}}, "a tag is blank"},
      {{{"content", HTTP_FACT}, {"tags", {std::string(MAX_TAG_CHARS + 1, 't')}}}, "a tag is 65 characters long"},
      {{{"content", HTTP_FACT}, {"tags", Json(std::vector<std::string>(MAX_TAGS + 1, "t"))}}, "holds 21 tags"},
      {{{"query", "http"}, {"tags", {"http"}}}, "'tags' go with 'content'"},
      {{{"query", std::string(MAX_QUERY_CHARS + 1, 'q')}}, "'query' is 2001 characters long"},
  };
  for (const auto& one : cases) {
    const Json answer = call(one.arguments, tfidf_engine());
    // Stops here when there is no error, since reading it on the next line would throw. The
    // printed arguments are cut to 200 bytes to keep a 4001-character content out of the log.
    ASSERT_TRUE(answer.contains("error")) << one.arguments.dump().substr(0, 200) << " -> " << answer.dump();
    EXPECT_NE(answer.at("error").get<std::string>().find(one.says), std::string::npos) << answer.at("error");
  }
  EXPECT_EQ(rows(), 0);
  // The handler bounds what admission lets through, in every form.
  for (const Json& limit : {Json(0), Json(101), Json(1e300), Json(-5), Json("ten"), Json(true)}) {
    // Calls the handler function directly, past normalization and binding. 0 and 101 lie just
    // outside the range, 1e300 fits no integer type and so must be judged before any conversion,
    // and a boolean does not pass for a number.
    const Json answer = remember(*repository_, nullptr, nullptr, nullptr, limit, nullptr);
    ASSERT_TRUE(answer.contains("error")) << limit.dump();
    EXPECT_NE(answer.at("error").get<std::string>().find("'limit' must be a whole number from 1 to 100"), std::string::npos);
  }
  // A lone text, an array of numbers and an object are all refused: tags have to be an array of
  // texts, and a single tag is not wrapped into one.
  for (const Json& tags : {Json("http"), Json({1, 2}), Json({{"a", "b"}})}) {
    const Json answer = remember(*repository_, HTTP_FACT, nullptr, tags, nullptr, nullptr);
    ASSERT_TRUE(answer.contains("error")) << tags.dump();
  }
  EXPECT_TRUE(remember(*repository_, Json(5), nullptr, nullptr, nullptr, nullptr).contains("error"));
  EXPECT_EQ(rows(), 0);
  // The longest content is kept whole, counted in characters, not bytes.
  EXPECT_EQ(call({{"content", longest}}, nullptr).at("stored"), true);
  EXPECT_EQ(call({{"content", accented}}, nullptr).at("stored"), true);
  // The accented text was stored last and so has the highest id. SQLite's length() counts the
  // characters of a text value, which gives 4000 for its 8000 bytes.
  EXPECT_EQ(scalar("SELECT length(content) FROM memories ORDER BY id DESC LIMIT 1"), "4000");
}

// An index that refuses writes (PRAGMA query_only stands in for a read-only file, which
// root would write anyway): the store answers why, with the index's path in the
// repository, and stores nothing; a recall still answers.
TEST_F(Remember, AStoreTheIndexRefusesToWriteSaysWhyAndStoresNothing) {
  // Switched on after the set-up, whose index pass has to write.
  repository_->db().execute("PRAGMA query_only=1");
  const Json bound = tools::bind_arguments(
      "remember", tools::normalize_arguments("remember", {{"content", HTTP_FACT}}).arguments);
  // Built by hand because the helper passes no repo_root. With the root given, the message names
  // the index by its path inside the repository, and the check below makes sure that the absolute
  // root does not leak into it.
  std::vector<tools::ContextEntry> context = {
      {"repository", repository_.get()}, {"embedding_engine", tfidf_engine()}, {"repo_root", root_}};
  const Json answer = handle_remember(tools::handler_kwargs(remember_handler_signature(), bound, std::move(context)));
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  const std::string error = answer.at("error").get<std::string>();
  EXPECT_NE(error.find("The memory was not stored: the index cannot be written: memory/codebase-index/index.db"),
            std::string::npos)
      << error;
  EXPECT_EQ(error.find(root_.string()), std::string::npos) << error;
  EXPECT_FALSE(answer.contains("stored"));
  const Json recalled = call({{"query", "http"}}, nullptr);
  EXPECT_EQ(recalled.at("count"), 0) << recalled.dump();
  repository_->db().execute("PRAGMA query_only=0");
  EXPECT_EQ(rows(), 0);
}

// Adds explore to the remember fixture, so the facts stored with call and the answers made by ask
// come from the same index.
class ExploreMemories : public Remember {
 protected:
  // Without a lookup the context entry is left out altogether, which gives the plain answer the
  // others are compared with. A given lookup is copied into shared ownership, so the caller's
  // local object stays its own.
  Json ask(const std::string& query, const MemoryLookup* lookup) {
    const Json bound = tools::bind_arguments("explore", tools::normalize_arguments("explore", {{"query", query}}).arguments);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}};
    if (lookup != nullptr) {
      context.push_back({"memory_lookup", std::shared_ptr<const MemoryLookup>(std::make_shared<MemoryLookup>(*lookup))});
    }
    return handle_explore(tools::handler_kwargs(explore_handler_signature(), bound, std::move(context)));
  }
};

TEST_F(ExploreMemories, AnAnswerCarriesTheNearMemoriesLabelledUntrustedOutsideItsTokensUsed) {
  const auto engine = tfidf_engine();
  const std::string cart_fact = "The cart total ignores discounts: apply_discount computes the discounted cart total.";
  // 31 characters of words and 600 of filler make 631, more than an answer shows of one memory, so
  // this fact comes back cut. Its tags repeat the query's words to keep it near in spite of the
  // filler.
  const std::string long_fact = "Cart total and discount rules: " + std::string(600, 'x');
  call({{"content", cart_fact}}, engine);
  call({{"content", long_fact}, {"tags", {"cart", "discount", "total"}}}, engine);
  call({{"content", RELEASE_FACT}}, engine);
  call({{"content", "The cart total is cached per discount rate."}}, engine);
  call({{"content", "Every cart total passes through apply_discount for the discount."}}, engine);
  const MemoryLookup lookup(*repository_, retrieval::engine_query_embedder(engine, 10.0));
  const std::string query = "how is the cart total computed with a discount?";

  const Json plain = ask(query, nullptr);
  const Json with = ask(query, &lookup);
  ASSERT_TRUE(with.contains("memories")) << with.dump();
  const Json& block = with.at("memories");
  expect_untrusted(block);
  // Four stored facts are about cart totals, one more than an answer may carry, and the release
  // fact is about something else.
  EXPECT_LE(block.at("items").size(), 3u);
  EXPECT_GE(block.at("items").size(), 2u);
  for (const auto& item : block.at("items")) {
    EXPECT_LE(utils::code_point_length(item.at("content").get<std::string>()), ANSWER_MEMORY_CHARS);
    EXPECT_GE(item.at("similarity").get<double>(), MEMORY_SIMILARITY_FLOOR);
    EXPECT_NE(item.at("content"), RELEASE_FACT);  // below the floor
    // Conditional because the long fact may be the one that misses the three places. The rfind
    // from position 0 tests for a prefix, as the end of the content is cut.
    if (item.at("content").get<std::string>().rfind("Cart total and discount rules", 0) == 0) EXPECT_EQ(item.at("cut"), true);
  }
  // tokens_used is the fitted answer's, the text sent without the memories; they give their own.
  Json without = with;
  // With the memories taken out the answer must equal the plain one in every field, tokens_used
  // included, so adding memories takes no room from the code in the answer.
  without.erase("memories");
  EXPECT_EQ(without, plain);
  EXPECT_EQ(with.at("tokens_used"), estimate_tokens(tool_result_text(without)));
  // The copy still holds its own "tokens" field, so the figure has to be right for the block with
  // that figure written in it.
  Json measured = block;
  EXPECT_EQ(block.at("tokens"), estimate_tokens(tool_result_text(measured)));
  // The last step of every answer keeps both apart, and no step takes a memory's words.
  const Json finished = finish_answer(with, "explore", std::nullopt, Json{{"query", query}});
  // The finishing step may add next steps and so change the size, which is why the estimate is
  // made again from the finished answer instead of being compared with the earlier one.
  Json finished_without = finished;
  finished_without.erase("memories");
  EXPECT_EQ(finished.at("tokens_used"), estimate_tokens(tool_result_text(finished_without)));
  EXPECT_EQ(finished.at("memories"), block);
  // The two phrases searched for come from stored facts and not from the query, so finding one
  // would mean that a memory's text had reached a suggested call.
  const std::string steps = finished.value("next_steps", Json::array()).dump();
  EXPECT_EQ(steps.find("ignores discounts"), std::string::npos) << steps;
  EXPECT_EQ(steps.find("cached per discount"), std::string::npos) << steps;

  // While the model loads the lookup finds none and the answer is the plain one.
  const MemoryLookup loading(*repository_, [](const std::string&) -> retrieval::QueryVector {
    // The lookup has to absorb this error: explore goes on without memories instead of failing or
    // asking the caller to try again.
    throw utils::TryAgainLaterError("The embedding model is loading");
  });
  EXPECT_EQ(ask(query, &loading), plain);
  // A query near no memory adds none.
  EXPECT_FALSE(with_memories(plain, "zebra kubernetes", &lookup).contains("memories"));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
