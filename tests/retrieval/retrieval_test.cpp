// Hybrid retrieval over a real indexed repository: the channels, their fusion and notes,
// the corpus's rebuild after an index change, the semantic channel's states and the
// rerank of the head with a decision client of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <condition_variable>
#include <thread>

#include "support/embedding_support.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"

namespace vantel_zorvane::retrieval {
namespace {

using test_support::IndexerFixture;

// A decision client of the test's own: the switch it answers, the probabilities it gives
// the candidates (by label) or the error it throws, and what it was asked.
class ScriptedDecisions : public RerankClient {
 public:
  // A default configuration is enough, because decide below makes its answer from the script.
  ScriptedDecisions() : decision::DecisionClient(decision::DecisionConfig{}) {}
  bool feature_enabled(const std::string& name) const override { return enabled && name == RERANK_FEATURE; }
  // What was asked is noted before the scripted failure is thrown, so a test can look at it in
  // either case. The stated choice is fixed at C00 while the probabilities favour the last
  // candidate by default; a hit order that follows the script therefore proves that the
  // probabilities are used.
  decision::DecisionResult decide(const decision::Json& state, const decision::Json& questions,
                                 const std::string& question_version, const decision::DecideLimits&) override {
    ++calls;
    asked_state = state;
    asked_questions = questions;
    asked_version = question_version;
    if (failure) failure();
    decision::DecisionResult result;
    decision::Json probabilities = decision::Json::object();
    const auto count = static_cast<int>(state["candidates"].size());
    // The labels C00, C01 and so on must equal the keys of the candidates in the state, or the
    // probabilities would belong to no hit.
    for (int i = 0; i < count; ++i) probabilities[fmt::format("C{:02d}", i)] = chance(i, count);
    result.answers = {{"best", {{"choice", "C00"}, {"confidence", 0.9}, {"probabilities", probabilities}}}};
    result.model = "scripted";
    return result;
  }
  bool source_upload_allowed() const override { return consent; }

  bool enabled = true;
  bool consent = true;
  // With 12 candidates the chances run from 1/12 for C00 to 12/12 for C11, which turns the order
  // round. They do not add up to 1; only their order matters to the tests.
  std::function<double(int position, int count)> chance = [](int position, int count) {
    return static_cast<double>(position + 1) / count;  // the last candidate is best
  };
  // Empty means that decide answers; otherwise this is called to throw the error a test wants.
  std::function<void()> failure;
  int calls = 0;
  decision::Json asked_state;
  decision::Json asked_questions;
  std::string asked_version;
};

class RetrievalTest : public IndexerFixture {
 protected:
  // The files must all be written before the pass at the end, because retrieval answers from the
  // index and not from the disk. Their words overlap on purpose: the test file repeats the cache's
  // words, and the names in offloader.ts begin alike.
  void SetUp() override {
    IndexerFixture::SetUp();
    write("src/cache/lru_cache.ts",
          "/** A least-recently-used cache of rendered pages. */\n"
          "export class LruCache {\n"
          "  /** Drops the oldest entry when the cache is full. */\n"
          "  evict(): void {}\n"
          "  lookup(key: string): string | undefined { return undefined; }\n"
          "}\n");
    // settle is defined inside debounce, which lets a test check how a nested function is found.
    write("src/util/debounce.ts",
          "/** Delays a call until its input settles. */\n"
          "export function debounce(fn: () => void, waitMs: number): () => void {\n"
          "  function settle() { fn(); }\n"
          "  return settle;\n"
          "}\n");
    write("src/http/response.ts",
          "/** Reads the status line of an HTTP response. */\n"
          "export function parseHttpResponse(text: string): number { return text.length; }\n"
          "export const MAX_RESPONSE_BYTES = 1024;\n");
    write("src/offload/offloader.ts",
          "export class Offloader {}\n"
          "export function offloaders(): Offloader[] { return []; }\n"
          "export function offloader_pool(): Offloader[] { return []; }\n");
    write("tests/cache.test.ts", "export function testLruCacheEviction() {}\nexport class LruCacheSpec {}\n");
    pass();
  }

  // Without arguments there is no embedder and no decision client, so the semantic channel is
  // unavailable and a rerank has nobody to ask.
  HybridRetriever retriever(QueryEmbedder embedder = {}, std::shared_ptr<RerankClient> decisions = nullptr,
                            RetrievalSettings settings = {}) {
    return HybridRetriever(*repository_, std::move(embedder), settings, std::move(decisions));
  }

  static std::vector<std::string> fqns(const RetrievalResult& result) {
    std::vector<std::string> out;
    for (const auto& hit : result.hits) out.push_back(hit.symbol.fqn);
    return out;
  }
  static std::string last_part(const std::string& fqn) { return fqn.substr(fqn.rfind('.') + 1); }
  static std::vector<std::string> names(const RetrievalResult& result) {
    std::vector<std::string> out;
    for (const auto& hit : result.hits) out.push_back(hit.symbol.name);
    return out;
  }

  // Stores one vector per named symbol under `model` and tells the vector index.
  void store_vectors(const std::string& model, const std::vector<std::pair<std::string, std::vector<double>>>& rows) {
    std::vector<storage::SymbolVector> vectors;
    for (const auto& [name, values] : rows) {
      // Several symbols can share a name; the one with the lowest id gets the vector.
      vectors.emplace_back(std::stoll(scalar("SELECT id FROM symbols WHERE name = ? ORDER BY id LIMIT 1", {name})),
                           values);
    }
    // The rows carry the current index generation and the version of the embedded text, so they
    // must be stored after the pass that indexed the symbols.
    repository_->embeddings.store_symbol_embeddings(vectors, model, repository_->db().index_generation(),
                                                    embedding::EMBEDDING_TEXT_VERSION);
    // This comes after the store, so that the next search does not answer from vectors loaded
    // before these rows.
    repository_->embeddings.invalidate_symbol_embedding_index();
  }
};

// The class is found by its name at rank 1 of the exact channel. Without an embedder the answer is
// still given, and its note tells which part of the ranking is absent.
TEST_F(RetrievalTest, AnExactClassNameComesFirstAndTheNoteSaysWhatWasMissing) {
  auto retrieval = retriever();
  const auto result = retrieval.retrieve("LruCache");
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().symbol.name, "LruCache");
  EXPECT_EQ(result.hits.front().symbol.path, "src/cache/lru_cache.ts");
  EXPECT_EQ(result.hits.front().symbol.kind, "class");
  EXPECT_EQ(result.hits.front().rank_in(Channel::exact), 1);
  // Symbols of test files stay out of a question that is not about tests.
  for (const auto& hit : result.hits) EXPECT_NE(hit.symbol.path, "tests/cache.test.ts") << hit.symbol.fqn;
  // A channel that could not run is listed as well, with its state, so a caller can tell "found
  // nothing" from "did not look".
  EXPECT_EQ(result.channels, (std::vector<std::pair<Channel, ChannelState>>{{Channel::exact, ChannelState::ok},
                                                                              {Channel::lexical, ChannelState::ok},
                                                                              {Channel::file, ChannelState::ok},
                                                                              {Channel::semantic, ChannelState::unavailable}}));
  EXPECT_EQ(result.note, "Ranked by name and text only: no embedding model is configured.");
  // A limit below 1 is an error of the caller and is refused, not answered with an empty list.
  EXPECT_THROW(retrieval.retrieve("x", {.limit = 0}), std::invalid_argument);
  try {
    retrieval.retrieve("x", {.limit = -3});
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "limit must be at least 1, not -3");
  }
}

// A name that equals the query comes before names that only begin with it, and among those the
// shorter wins: offloaders has 10 characters, offloader_pool 14. The beginning is compared without
// regard to case, as the query is written with a capital.
TEST_F(RetrievalTest, ExactNamesArePinnedAndPrefixesFollowShortestFirst) {
  auto retrieval = retriever();
  const auto result = retrieval.retrieve("Offloader", {.limit = 5});
  ASSERT_GE(result.hits.size(), 3U);
  EXPECT_EQ(names(result)[0], "Offloader");
  EXPECT_EQ(names(result)[1], "offloaders");
  EXPECT_EQ(names(result)[2], "offloader_pool");
  // Prose looks up no name: the exact channel ranks nothing.
  const auto prose = retrieval.retrieve("how does the mixer duck background music");
  // rank_in is empty for a hit that the channel did not rank.
  for (const auto& hit : prose.hits) EXPECT_FALSE(hit.rank_in(Channel::exact)) << hit.symbol.fqn;
}

// Different spellings of one scope must give equal results as a whole, not just the same first
// hit.
TEST_F(RetrievalTest, ScopesAreNormalisedAndNothingOutsideAnswers) {
  auto retrieval = retriever();
  const auto dotted = retrieval.retrieve("cache response debounce", {.scope = "./src/"});
  const auto bare = retrieval.retrieve("cache response debounce", {.scope = "src"});
  EXPECT_EQ(dotted, bare);
  EXPECT_FALSE(bare.hits.empty());
  // The words cache and debounce match files elsewhere under src; the scope must keep those out
  // while the word response still finds its file.
  const auto http = retrieval.retrieve("cache response debounce", {.scope = "src\\http\\"});
  ASSERT_FALSE(http.hits.empty());
  for (const auto& hit : http.hits) EXPECT_EQ(hit.symbol.path, "src/http/response.ts");
}

// No symbol contains "debounced". The text channel compares stems, so the word meets debounce and
// ranks it first.
TEST_F(RetrievalTest, StemmingFindsDebounceFromDebounced) {
  auto retrieval = retriever();
  const auto result = retrieval.retrieve("calls that are debounced");
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().symbol.name, "debounce");
  EXPECT_EQ(result.hits.front().rank_in(Channel::lexical), 1);
  // The function defined inside debounce is found by its name only.
  const auto inner = retrieval.retrieve("settle input");
  for (const auto& hit : inner.hits) EXPECT_NE(hit.symbol.name, "settle");
  EXPECT_EQ(names(retrieval.retrieve("settle"))[0], "settle");
}

// When include_tests is not set, the wording of the question decides. A set value overrides the
// wording both ways: false keeps tests out even when the question names them, and true lets them
// in when it does not.
TEST_F(RetrievalTest, TestsAnswerOnlyQuestionsAboutTestsOrWhenAsked) {
  auto retrieval = retriever();
  const auto has_test_file = [](const RetrievalResult& result) {
    return std::any_of(result.hits.begin(), result.hits.end(),
                       [](const Hit& hit) { return hit.symbol.path == "tests/cache.test.ts"; });
  };
  EXPECT_FALSE(has_test_file(retrieval.retrieve("cache eviction")));
  EXPECT_TRUE(has_test_file(retrieval.retrieve("tests of cache eviction")));
  EXPECT_FALSE(has_test_file(retrieval.retrieve("tests of cache eviction", {.include_tests = false})));
  EXPECT_TRUE(has_test_file(retrieval.retrieve("cache eviction", {.include_tests = true})));
}

// A retriever builds its corpus at the first question and keeps it until the index changes. The
// counter therefore goes from 1 to 2 only after the new file has been indexed.
TEST_F(RetrievalTest, ARepeatedQuestionBuildsNoCorpusAndAChangeBuildsOne) {
  auto retrieval = retriever();
  const auto first = retrieval.retrieve("cache");
  EXPECT_EQ(retrieval.corpus_builds(), 1U);
  EXPECT_EQ(retrieval.retrieve("cache"), first);
  EXPECT_EQ(retrieval.corpus_builds(), 1U);
  write("src/cache/page_cache.ts", "export class PageCache {}\n");
  pass();
  // Eight threads ask at once while the held corpus is out of date. All must see the new class,
  // yet together they may cause only one build. The counter is atomic because the threads raise it
  // at the same time.
  std::vector<std::thread> threads;
  std::atomic<int> found{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      const auto result = retrieval.retrieve("PageCache");
      if (!result.hits.empty() && result.hits.front().symbol.name == "PageCache") ++found;
    });
  }
  // All threads are joined before the counts are read, so no build or increment is still under
  // way.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(found.load(), 8);
  EXPECT_EQ(retrieval.corpus_builds(), 2U);
  // The corpus built after the change equals one built from scratch.
  auto fresh = retriever();
  EXPECT_EQ(fresh.retrieve("page cache lookup", {.limit = 20}), retrieval.retrieve("page cache lookup", {.limit = 20}));
}

// Making a retriever builds nothing; the first question does. Releasing reports whether there was
// a corpus to let go, so it is false before that question. Afterwards the next question pays for a
// second build and must give the same answer.
TEST_F(RetrievalTest, AReleasedCorpusIsBuiltAgainWithTheSameAnswers) {
  auto retrieval = retriever();
  EXPECT_FALSE(retrieval.holds_corpus());
  EXPECT_FALSE(retrieval.release_corpus());
  const auto first = retrieval.retrieve("cache eviction");
  EXPECT_TRUE(retrieval.holds_corpus());
  EXPECT_TRUE(retrieval.release_corpus());
  EXPECT_FALSE(retrieval.holds_corpus());
  EXPECT_EQ(retrieval.retrieve("cache eviction"), first);
  EXPECT_EQ(retrieval.corpus_builds(), 2U);
}

TEST_F(RetrievalTest, WithoutTextTablesTheAnswerRanksByNameAndMeaning) {
  // The switch is global and matters while the corpus is built, which happens in the first
  // retrieve. It is turned back before any check, since a failed ASSERT leaves the test at once
  // and would pass the refusal on to the tests that follow.
  refuse_fts5_for_testing(true);
  auto retrieval = retriever([](const std::string&) { return QueryVector{{1.0, 0.0}, "flat"}; });
  store_vectors("flat", {{"LruCache", {1.0, 0.0}}, {"debounce", {0.5, 0.5}}});
  const auto result = retrieval.retrieve("LruCache");
  refuse_fts5_for_testing(false);
  EXPECT_EQ(result.note, "Ranked by name and meaning only: this SQLite has no FTS5 for text search.");
  EXPECT_EQ(result.state_of(Channel::lexical), ChannelState::unavailable);
  // The file channel searches text as well, so it falls away together with the lexical one.
  EXPECT_EQ(result.state_of(Channel::file), ChannelState::unavailable);
  EXPECT_EQ(result.state_of(Channel::semantic), ChannelState::ok);
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().symbol.name, "LruCache");
  // The retriever may be made before the switch is set, because its corpus is built only when it
  // is asked.
  auto neither = retriever();
  refuse_fts5_for_testing(true);
  const auto bare = neither.retrieve("LruCache");
  refuse_fts5_for_testing(false);
  // Two missing parts give one note, with both reasons joined by a semicolon.
  EXPECT_EQ(bare.note,
            "Ranked by name only: this SQLite has no FTS5 for text search; no embedding model is configured.");
}

TEST_F(RetrievalTest, TheSemanticChannelRanksTheNearestAndSaysWhyWhenItCannot) {
  // For the query vector (0.1, 1.0) the products are 1.0 with debounce, 0.77 with
  // parseHttpResponse and 0.1 with LruCache, so debounce is nearest. The question shares no word
  // with the code, which leaves the order to the vectors.
  store_vectors("flat", {{"LruCache", {1.0, 0.0}}, {"debounce", {0.0, 1.0}}, {"parseHttpResponse", {0.7, 0.7}}});
  auto near_debounce = retriever([](const std::string&) { return QueryVector{{0.1, 1.0}, "flat"}; });
  const auto result = near_debounce.retrieve("something vague");
  ASSERT_GE(result.hits.size(), 1U);
  EXPECT_EQ(result.hits.front().symbol.name, "debounce");
  EXPECT_EQ(result.hits.front().rank_in(Channel::semantic), 1);
  // There is no note when every channel ran in full.
  EXPECT_EQ(result.note, std::nullopt);

  // Vectors of different models cannot be compared. The stored rows belong to flat, so a query
  // embedded by another model finds none to search.
  auto other_model = retriever([](const std::string&) { return QueryVector{{1.0, 0.0}, "other"}; });
  EXPECT_EQ(other_model.retrieve("cache").note,
            "Ranked by name and text only: the index has no symbol embeddings of other.");
  // One value against stored vectors of two values is a failure of the search itself, told apart
  // from a failure to embed the query. The other channels still answer in both cases.
  auto short_query = retriever([](const std::string&) { return QueryVector{{1.0}, "flat"}; });
  const auto mismatched = short_query.retrieve("cache");
  EXPECT_EQ(mismatched.state_of(Channel::semantic), ChannelState::failed);
  EXPECT_EQ(mismatched.note, "Ranked by name and text only: the embedding search failed (see the log).");
  // The embedder's exception does not reach the caller; it becomes a note on an answer ranked by
  // the other channels.
  auto failing = retriever([](const std::string&) -> QueryVector { throw std::runtime_error("endpoint down"); });
  EXPECT_EQ(failing.retrieve("cache").note,
            "Ranked by name and text only: embedding the query failed (see the log).");
  // The model has embeddings here, but none of the three embedded symbols lies under src/offload,
  // so the reason differs from that of an unknown model.
  auto scoped = retriever([](const std::string&) { return QueryVector{{0.0, 1.0}, "flat"}; });
  EXPECT_EQ(scoped.retrieve("vague", {.scope = "src/offload"}).note,
            "Ranked by name and text only: no symbol in scope has an embedding of flat.");
  // These small values make the search stop at a cap. Of the three stored vectors only that of
  // LruCache lies in src/cache, and for this query it is the farthest; hence "1 of them in scope"
  // and a partial state.
  RetrievalSettings narrow;
  narrow.semantic_shortlist = 1;
  narrow.semantic_max_neighbours = 2;
  narrow.depth = 3;
  auto partial = retriever([](const std::string&) { return QueryVector{{0.0, 1.0}, "flat"}; }, nullptr, narrow);
  const auto cut = partial.retrieve("vague", {.limit = 3, .scope = "src/cache"});
  EXPECT_EQ(cut.state_of(Channel::semantic), ChannelState::partial);
  EXPECT_EQ(cut.note, "Meaning searched only the 3 nearest embeddings, 1 of them in scope.");
  // While an embedding pass has symbols still to embed, the answer says its meaning is partial.
  auto embedding = retriever([](const std::string&) { return QueryVector{{0.1, 1.0}, "flat", 12}; });
  // The third value of the query vector, 12, is the number of symbols that still wait. The channel
  // ranks what is there and returns hits, but calls itself partial.
  const auto early = embedding.retrieve("something vague");
  EXPECT_EQ(early.state_of(Channel::semantic), ChannelState::partial);
  EXPECT_EQ(early.note, "Meaning ranked only the symbols embedded so far: 12 wait for the embedding pass.");
  ASSERT_FALSE(early.hits.empty());
  EXPECT_EQ(early.hits.front().symbol.name, "debounce");
}

TEST_F(RetrievalTest, AModelStillLoadingLeavesTheSemanticChannelUnavailableWithItsNote) {
  // The mutex, the condition and the flag are declared before the engine, so they are destroyed
  // after it; the held warm-up refers to them from another thread.
  std::mutex mutex;
  std::condition_variable released;
  bool go = false;
  // The hash backend with a warm-up that lasts as long as the test wants, so that "still loading"
  // does not depend on timing.
  struct HeldBackend : test_support::TextHashBackend {
    std::function<void()> hold;
    void warm_up() override { hold(); }
  };
  auto backend = std::make_shared<HeldBackend>();
  backend->hold = [&] {
    std::unique_lock lock(mutex);
    // The flag is tested under the lock, so neither a stray wake-up nor a notice sent before the
    // wait began can break the order.
    released.wait(lock, [&] { return go; });
  };
  embedding::EngineOptions options;
  // The engine takes the held backend from here instead of choosing one by its configuration.
  options.choose = [backend](const embedding::EngineConfig&) { return embedding::BackendChoice{backend, std::nullopt}; };
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, options);
  // The warm-up must run in the background: done on this thread it would wait for a flag that is
  // set only further down.
  engine->warm_up_async();
  auto retrieval = retriever(engine_query_embedder(engine));
  // The question is answered while the model is held back, so retrieve must not wait for the
  // engine.
  const auto result = retrieval.retrieve("LruCache");
  {
    // The model is let go before the first check. A failed ASSERT would otherwise leave the test
    // with the warm-up still blocked.
    std::lock_guard lock(mutex);
    go = true;
  }
  released.notify_all();
  EXPECT_EQ(result.state_of(Channel::semantic), ChannelState::unavailable);
  ASSERT_TRUE(result.note);
  // Only the beginning is compared, because what follows describes the state of the loading.
  EXPECT_EQ(result.note->rfind("Ranked by name and text only: the embedding model ", 0), 0U) << *result.note;
  EXPECT_EQ(result.hits.front().symbol.name, "LruCache");
  // Once the engine is ready, an embedder made in the same way gives a vector, named after the
  // model that made it.
  engine->wait_ready(5.0);
  const auto vector = engine_query_embedder(engine)("cache");
  EXPECT_EQ(vector.model, "texthash");
  EXPECT_EQ(vector.values.size(), 8U);
}

// Ranking by file over a small Python package: one file's many symbols against other
// files, a report's traceback, tests and examples aside, the neighbours of a named
// symbol and how many files reach a file.
class FileRankingTest : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    // The class and all four methods have cache in their names, so this one file could fill a
    // short list of hits by itself.
    write("src/store/cache.py",
          "class PageCache:\n"
          "    \"\"\"Pages kept in memory.\"\"\"\n"
          "    def cache_get(self, key):\n        return None\n"
          "    def cache_put(self, key, page):\n        pass\n"
          "    def cache_evict(self):\n        pass\n"
          "    def cache_clear(self):\n        pass\n");
    write("src/store/disk.py", "def write_page(page):\n    \"\"\"Keeps a cache page on disk.\"\"\"\n    return page\n");
    write("src/store/remote.py", "def send_page(page):\n    \"\"\"Sends a cache page away.\"\"\"\n    return page\n");
    write("src/config/loader.py",
          "def load_config(path):\n"
          "    raise ValueError('config file has no main section')\n");
    write("src/net/sockets.py", "def open_socket(host):\n    return host\n");
    // The import and the call link this file to sockets.py, whose own text has no word of
    // fetch_page.
    write("src/net/fetch.py",
          "from src.net.sockets import open_socket\n\n\n"
          "def fetch_page(url):\n    return open_socket(url)\n");
    // The example and the test below repeat "cache page" more often than the production code, so
    // by text alone they would have the advantage.
    write("examples/cache_example.py",
          "def cache_example():\n    \"\"\"A cache page cache page example.\"\"\"\n    return 'cache page'\n");
    write("tests/test_cache.py", "def test_cache_page():\n    \"\"\"The cache page cache page.\"\"\"\n    pass\n");
    const std::string tokens = "def split_words(text):\n    \"\"\"Cuts a text into its words.\"\"\"\n    return text.split()\n";
    // Two files with the same text, so the text cannot part them. By path q_words.py comes first,
    // but the three files below import z_words.py, so a win for z_words.py must come from its use.
    write("src/text/q_words.py", tokens);
    write("src/text/z_words.py", tokens);
    for (const std::string user : {"src/use/one.py", "src/use/two.py", "src/use/three.py"}) {
      write(user, "from src.text.z_words import split_words\n\n\ndef run(text):\n    return split_words(text)\n");
    }
    pass();
  }

  static std::vector<std::string> paths(const RetrievalResult& result) {
    std::vector<std::string> out;
    for (const auto& file : result.files) out.push_back(file.path);
    return out;
  }
  // Gives -1 for a path that is not in the list. The tests check for that first, because -1 would
  // pass as an earlier place than any real one.
  static std::ptrdiff_t place_of(const std::vector<std::string>& list, const std::string& path) {
    const auto found = std::find(list.begin(), list.end(), path);
    return found == list.end() ? -1 : found - list.begin();
  }
};

// Hits and files have separate limits, here 3 and 10. Three hits from three different files leave
// at most one hit to cache.py, although its class and methods all match.
TEST_F(FileRankingTest, OneFilesSymbolsDoNotCrowdOutTheNextFiles) {
  HybridRetriever retrieval(*repository_);
  const auto result = retrieval.retrieve("cache page", {.limit = 3, .files = 10});
  ASSERT_EQ(result.hits.size(), 3U);
  std::set<std::string> hit_files;
  for (const auto& hit : result.hits) hit_files.insert(hit.symbol.path);
  EXPECT_EQ(hit_files.size(), 3U) << testing::PrintToString(paths(result));
  // Each file is listed once, with the symbols that answered.
  const auto listed = paths(result);
  // A set drops repeats, so equal sizes mean that no path is listed twice.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  const auto cache = place_of(listed, "src/store/cache.py");
  ASSERT_GE(cache, 0);
  // The file's entry holds more of its matching symbols than the hits show: at least three, where
  // the hits have one at most.
  EXPECT_GE(result.files[static_cast<std::size_t>(cache)].symbols.size(), 3U);
  EXPECT_GE(place_of(listed, "src/store/disk.py"), 0);
  EXPECT_GE(place_of(listed, "src/store/remote.py"), 0);
}

// The paths of a traceback come from another machine. They are matched by their ending:
// /srv/app/src/config/loader.py meets src/config/loader.py, while main.py has no counterpart in
// the index. The named function then becomes the first hit.
TEST_F(FileRankingTest, AReportsTracebackAndErrorFindTheirFile) {
  HybridRetriever retrieval(*repository_);
  const auto result = retrieval.retrieve(
      "Starting the service fails since the last release:\n\n"
      "Traceback (most recent call last):\n"
      "  File \"/srv/app/main.py\", line 3, in <module>\n"
      "  File \"/srv/app/src/config/loader.py\", line 2, in load_config\n"
      "ValueError: config file has no main section\n",
      {.limit = 5});
  ASSERT_FALSE(result.files.empty());
  EXPECT_EQ(result.files.front().path, "src/config/loader.py");
  EXPECT_EQ(result.hits.front().symbol.name, "load_config");
  // The same error without the frame still finds it by the message.
  const auto message = retrieval.retrieve("I get ValueError: config file has no main section. Any idea?");
  ASSERT_FALSE(message.files.empty());
  EXPECT_EQ(message.files.front().path, "src/config/loader.py");
}

TEST_F(FileRankingTest, TestsAndExamplesRankBelowProductionCodeUnlessAskedAbout) {
  HybridRetriever retrieval(*repository_);
  // Tests are asked for explicitly; otherwise the test file would be left out and there would be
  // no place to compare.
  const auto listed = paths(retrieval.retrieve("cache page", {.limit = 10, .include_tests = true}));
  const auto example = place_of(listed, "examples/cache_example.py");
  const auto test = place_of(listed, "tests/test_cache.py");
  ASSERT_GE(example, 0);
  ASSERT_GE(test, 0);
  for (const std::string production : {"src/store/cache.py", "src/store/disk.py", "src/store/remote.py"}) {
    const auto place = place_of(listed, production);
    ASSERT_GE(place, 0) << production;
    EXPECT_LT(place, example) << production;
    EXPECT_LT(place, test) << production;
  }
  // The question's own words lift the lower standing: example brings the example to the front, and
  // tests does the same for the test file.
  EXPECT_EQ(paths(retrieval.retrieve("an example of the cache page")).front(), "examples/cache_example.py");
  EXPECT_EQ(paths(retrieval.retrieve("tests of the cache page")).front(), "tests/test_cache.py");
}

// The link works both ways. Asking for the caller lists the file of what it calls, and asking for
// the called function lists the file of its caller.
TEST_F(FileRankingTest, ANamedSymbolBringsInTheFilesOfItsCalleesAndCallers) {
  HybridRetriever retrieval(*repository_);
  const auto listed = paths(retrieval.retrieve("fetch_page", {.limit = 5}));
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front(), "src/net/fetch.py");
  EXPECT_GE(place_of(listed, "src/net/sockets.py"), 0);  // no word of it matches
  const auto callers = paths(retrieval.retrieve("open_socket", {.limit = 5}));
  EXPECT_GE(place_of(callers, "src/net/fetch.py"), 0);
}

// Both files answer the question equally well by their words. The number of files that reach them
// decides, and puts z_words.py first against the order of the paths.
TEST_F(FileRankingTest, AFileThatManyFilesReachRanksAboveItsTwin) {
  HybridRetriever retrieval(*repository_);
  const auto listed = paths(retrieval.retrieve("cut a text into words", {.limit = 10}));
  const auto central = place_of(listed, "src/text/z_words.py");
  const auto twin = place_of(listed, "src/text/q_words.py");
  ASSERT_GE(central, 0);
  ASSERT_GE(twin, 0);
  EXPECT_LT(central, twin);
}

// The file channel ranks retry.py far above helpers.py, whose one symbol the lexical
// channel ranks first; ranks alone would put helpers.py first.
TEST_F(FileRankingTest, AFileFarAboveTheNextByItsTextStaysFirst) {
  // The words of the question are spread over the file's opening text and several functions, so
  // the file as a whole matches far better than any one of its symbols.
  write("src/http/retry.py",
        "\"\"\"Retry a request after a timeout: each retry waits, a timeout ends the request.\"\"\"\n\n\n"
        "def backoff(delay):\n    \"\"\"Waits a while before the next timeout.\"\"\"\n    return delay\n\n\n"
        "def attempts(count):\n    \"\"\"Counts the tries of one request.\"\"\"\n    return count\n\n\n"
        "def give_up(reason):\n    \"\"\"Stops when the last retry failed.\"\"\"\n    return reason\n");
  // retry_request holds two of the question's words in its name, which makes it strong as a
  // symbol, while the rest of the file has nothing to do with the question.
  write("src/misc/helpers.py",
        "def retry_request(request):\n    return request\n\n\n"
        "def format_name(name):\n    return name.title()\n\n\n"
        "def pad_text(text, width):\n    return text.ljust(width)\n");
  pass();
  const std::string question = "retry the request after a timeout";
  HybridRetriever retrieval(*repository_);
  const auto result = retrieval.retrieve(question, {.limit = 5});
  ASSERT_GE(result.files.size(), 2U);
  EXPECT_EQ(paths(result).front(), "src/http/retry.py") << testing::PrintToString(paths(result));
  RetrievalSettings by_ranks;
  // With both margins at zero a large lead in score counts for no more than a narrow one, and only
  // the ranks remain. The other file then wins, which shows that the margins decided the first
  // answer.
  by_ranks.fusion.file_margin = 0.0;
  by_ranks.fusion.lexical_margin = 0.0;
  HybridRetriever ranks_only(*repository_, {}, by_ranks);
  const auto ranked = ranks_only.retrieve(question, {.limit = 5});
  ASSERT_FALSE(ranked.files.empty());
  EXPECT_EQ(paths(ranked).front(), "src/misc/helpers.py") << testing::PrintToString(paths(ranked));
}

// parsedate has no capital or underscore to cut at. It is parted into parse and date because both
// are words the indexed text knows, and so the question's words can match it.
TEST_F(FileRankingTest, ANameWrittenWithoutABreakIsFoundByItsWords) {
  write("src/when/dates.py", "def parsedate(text):\n    return text\n");
  write("src/when/other.py", "def parsexqz():\n    return 1\n");
  pass();
  HybridRetriever retrieval(*repository_);
  const auto result = retrieval.retrieve("parse a date", {.limit = 3});
  ASSERT_FALSE(result.hits.empty());
  EXPECT_EQ(result.hits.front().symbol.name, "parsedate");
  EXPECT_EQ(result.files.front().path, "src/when/dates.py");
  // "parsexqz" joins no two words the text knows: it stays one word and matches nothing.
  for (const auto& hit : result.hits) EXPECT_NE(hit.symbol.name, "parsexqz");
}

// "Where is it done?" questions whose words are other forms of the doing function's name
// words, beside names that share only their stems or that the question writes as a title.
class WhereQuestionTest : public IndexerFixture {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    // Several names here and in the next files contain redirect in the singular. They compete with
    // resolve_redirects, which alone has the plural that the question uses.
    write("src/net/status.py",
          "REDIRECT_STATUSES = (301, 302, 303, 307, 308)\n"
          "DEFAULT_REDIRECT_LIMIT = 30\n\n\n"
          "def is_redirect(status):\n    \"\"\"Whether a status sends the client elsewhere.\"\"\"\n"
          "    return status in REDIRECT_STATUSES\n");
    write("src/net/errors.py", "class RedirectError(Exception):\n    \"\"\"A response that sends nowhere.\"\"\"\n");
    write("src/net/auth.py",
          "def handle_redirect(credentials, response):\n    \"\"\"Drops the credentials on another host.\"\"\"\n"
          "    return credentials\n");
    write("src/net/headers.py", "def redirect_location(headers):\n    return headers.get('location')\n");
    // This function calls is_redirect and redirect_location, so the files of both gain standing
    // from being imported here.
    write("src/net/session.py",
          "from src.net.status import is_redirect\n"
          "from src.net.headers import redirect_location\n\n\n"
          "def resolve_redirects(response, send, limit):\n"
          "    \"\"\"Sends each request of the chain until a response is final.\"\"\"\n"
          "    while is_redirect(response.status) and limit:\n"
          "        response = send(redirect_location(response.headers))\n"
          "        limit -= 1\n"
          "    return response\n");
    // A class and two methods are called by the word that ends the title "JSON Schema"; taken as a
    // name, that word would bring them all to the front.
    write("src/shape/types.py",
          "class Schema:\n    \"\"\"The shape a value must have.\"\"\"\n\n"
          "    def schema(self):\n        return self\n\n\n"
          "class Field:\n    def schema(self):\n        return Schema()\n");
    // This is the opposite conversion. It shares schema, JSON and a form of "converted" with the
    // question, so it is the closest rival of to_json_schema.
    write("src/shape/from_json.py",
          "def convert_schema(document):\n    \"\"\"Converts a JSON document into a schema.\"\"\"\n"
          "    return document\n");
    // The description says "shape" where the question says "schema", which leaves the function's
    // name as the main link to the question.
    write("src/shape/to_json.py",
          "def to_json_schema(schema):\n    \"\"\"Writes the shape as a JSON document.\"\"\"\n"
          "    return {}\n");
    pass();
  }
};

TEST_F(WhereQuestionTest, TheFunctionWhoseNameTheQuestionSaysInOtherFormsComesFirst) {
  struct Case {
    std::string question;
    std::string expected;
    std::size_t within;  // the hits it must be among
  };
  const std::vector<Case> cases = {
      // "redirects" as the name writes it, where the other names share only its stem; the file
      // that session.py imports may still come first by its standing
      {"where are redirects followed?", "resolve_redirects", 2},
      // "to JSON Schema" spells to_json_schema; "Schema" of the title names no class
      {"where is a schema converted to JSON Schema?", "to_json_schema", 1},
  };
  HybridRetriever retrieval(*repository_);
  for (const auto& [question, expected, within] : cases) {
    const auto result = retrieval.retrieve(question, {.limit = 5});
    std::vector<std::string> names;
    for (const auto& hit : result.hits) names.push_back(hit.symbol.name);
    // The place counts from 0, so within 1 demands the first hit and within 2 allows the second.
    const auto place = std::find(names.begin(), names.end(), expected) - names.begin();
    EXPECT_LT(static_cast<std::size_t>(place), within) << question << ": " << testing::PrintToString(names);
  }
}

TEST_F(WhereQuestionTest, TheNamesAQuestionSpellsOutAreTheRunsOfItsWordsJoinedAsNames) {
  // The corpus is built directly, with the index's current fingerprint and default settings,
  // because spelled_names looks up the joined words among the symbols it holds.
  const auto corpus = build_corpus(*repository_, repository_->retrieval.retrieval_fingerprint(), {});
  // A run with a stop word joins as a name is written.
  EXPECT_EQ(spelled_names(*corpus, "where is a schema converted to JSON Schema?"),
            (std::vector<std::string>{"to_json_schema"}));
  // The capital of "To" does not matter: the run is joined in the way the symbol is written.
  EXPECT_EQ(spelled_names(*corpus, "written To JSON Schema"), (std::vector<std::string>{"to_json_schema"}));
  // Plain words find their name by its words; a run ends with its clause; one plain word
  // beside a stop word is no name.
  EXPECT_TRUE(spelled_names(*corpus, "the redirect location").empty());
  // The full stop ends the run after "to", so "JSON schema" is left without the word that would
  // complete to_json_schema.
  EXPECT_TRUE(spelled_names(*corpus, "converted to. JSON schema").empty());
  EXPECT_TRUE(spelled_names(*corpus, "is redirect").empty());
}

class RerankTest : public RetrievalTest {
 protected:
  // Three functions are called exactly render and twenty begin with render_. A question for
  // "render" thus has a pinned part, a part the model may reorder and a rest behind it.
  void SetUp() override {
    RetrievalTest::SetUp();
    for (int i = 0; i < 3; ++i) write("src/render/exact" + std::to_string(i) + ".ts", "export function render() {}\n");
    std::string many;
    for (int i = 0; i < 20; ++i) many += fmt::format("export function render_{:02d}() {{}}\n", i);
    write("src/render/prefixed.ts", many);
    pass();
  }
};

// The three exact names stay pinned, the next 12 hits go to the model as C00 to C11, and the rest
// is not sent. The unreranked answer serves as the measure for all of this.
TEST_F(RerankTest, TheHeadOfTheUnpinnedHitsTakesTheModelsOrder) {
  auto decisions = std::make_shared<ScriptedDecisions>();
  auto retrieval = retriever({}, decisions);
  const auto plain = retrieval.retrieve("render", {.limit = 30});
  // The range reversed below ends at 15, which is 3 pinned hits plus 12 candidates; with fewer
  // hits it would run past the end.
  ASSERT_GE(plain.hits.size(), 15U);
  const auto result = retrieval.retrieve("render", {.limit = 30, .rerank = true});
  EXPECT_EQ(decisions->calls, 1);
  EXPECT_EQ(decisions->asked_version, "rerank-1");
  EXPECT_EQ(decisions->asked_state["query"], "render");
  EXPECT_EQ(decisions->asked_state["candidates"].size(), 12U);
  // A rerank that succeeds adds nothing to the note.
  EXPECT_EQ(result.note, plain.note);
  std::vector<std::string> expected = fqns(plain);
  // The scripted chances rise with the position, so the model's order is the retriever's order
  // turned round, within places 4 to 15 only.
  std::reverse(expected.begin() + 3, expected.begin() + 15);
  EXPECT_EQ(fqns(result), expected);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(result.hits[i].symbol.name, "render");
  // With consent the lines carry the signature; without, only kind, name and path.
  const std::string line = decisions->asked_state["candidates"]["C00"];
  EXPECT_NE(line.find("render_"), std::string::npos);
  EXPECT_NE(line.find("src/render/prefixed.ts"), std::string::npos);
  // The consent is read again at each question, so taking it back affects the next call of the
  // same retriever. The line for C00 then describes the fourth plain hit without its signature.
  decisions->consent = false;
  retrieval.retrieve("render", {.limit = 30, .rerank = true});
  EXPECT_EQ(decisions->asked_state["candidates"]["C00"],
            "function " + plain.hits[3].symbol.fqn + " in src/render/prefixed.ts");
}

// The model is given 12 hits even when only 10 are wanted, so a hit from behind the limit can
// still get in. The cut to the limit comes after the reordering.
TEST_F(RerankTest, HitsBehindTheLimitMayMoveInAndNoMoreThanTheLimitComeBack) {
  auto decisions = std::make_shared<ScriptedDecisions>();
  auto retrieval = retriever({}, decisions);
  // No symbol is called exactly "render_", so nothing is pinned here. Fourteen plain hits are
  // fetched to know the two that follow the model's 12.
  const auto plain = retrieval.retrieve("render_", {.limit = 14});
  const auto result = retrieval.retrieve("render_", {.limit = 10, .rerank = true});
  ASSERT_EQ(result.hits.size(), 10U);
  // No pinned hit: the model reorders places 1 to 12, so the 12th comes first.
  EXPECT_EQ(result.hits.front().symbol.fqn, plain.hits[11].symbol.fqn);
  for (const auto& hit : result.hits) {
    // Places 13 and 14 were never shown to the model, so they cannot move into the answer.
    EXPECT_NE(hit.symbol.fqn, plain.hits[12].symbol.fqn);
    EXPECT_NE(hit.symbol.fqn, plain.hits[13].symbol.fqn);
  }
}

// A rerank may improve an answer but must not cost one: if it fails, the hits stay as they were
// and the note says so. If it is switched off or has no client, the result equals the plain one,
// note included.
TEST_F(RerankTest, AFailedOrUnaskedRerankKeepsTheRetrieversOrder) {
  auto decisions = std::make_shared<ScriptedDecisions>();
  auto retrieval = retriever({}, decisions);
  const auto plain = retrieval.retrieve("render", {.limit = 30});
  // The sentence about the rerank is added behind the note on the missing embedding model and does
  // not replace it.
  const std::string failed_note =
      "Ranked by name and text only: no embedding model is configured. The decision model could not rerank the hits "
      "(see the log); they keep the retriever's order.";
  struct Case {
    const char* name;
    std::function<void(ScriptedDecisions&)> script;
  };
  const std::vector<Case> cases{
      {"every chance 0", [](auto& d) { d.chance = [](int, int) { return 0.0; }; }},
      {"past the deadline", [](auto& d) { d.failure = [] { throw decision::DecisionTimeout("the decision call ran past its 3 s deadline"); }; }},
      {"an ordinary error", [](auto& d) { d.failure = [] { throw std::runtime_error("bad state"); }; }},
  };
  for (const auto& item : cases) {
    // Each case gets a client and a retriever of its own, so one script cannot affect the next.
    auto client = std::make_shared<ScriptedDecisions>();
    item.script(*client);
    auto failing = retriever({}, client);
    const auto result = failing.retrieve("render", {.limit = 30, .rerank = true});
    EXPECT_EQ(fqns(result), fqns(plain)) << item.name;
    EXPECT_EQ(result.note, failed_note) << item.name;
  }
  // With the switch off the client is not asked at all; the count of calls stays 0 although the
  // question wanted a rerank.
  decisions->enabled = false;
  EXPECT_EQ(retrieval.retrieve("render", {.limit = 30, .rerank = true}), plain);
  EXPECT_EQ(decisions->calls, 0);
  auto without_client = retriever();
  EXPECT_EQ(without_client.retrieve("render", {.limit = 30, .rerank = true}), plain);
}

}  // namespace
}  // namespace vantel_zorvane::retrieval
