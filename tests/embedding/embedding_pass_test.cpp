// The embedding pass over a real indexed repository: every symbol embedded in bounded
// passes, a further pass embeds nothing, an incremental change ends in the vectors built
// from scratch and costs only the symbols whose text changed, and the failures, stops and
// index replacements of a pass.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/embedding_support.h"
#include "support/http_server.h"
#include "support/indexer_fixture.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/http_embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/storage/database/vector_codec.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::embedding::testing {
namespace fs = std::filesystem;
namespace {

// `count` Python functions in one file, each with a docstring.
std::string functions(const std::string& prefix, int count) {
  // The module docstring counts too: the indexer makes a symbol for the module itself, so a file
  // of N functions gives N + 1 symbols. With 63 functions the tests below expect 64.
  std::string text = "\"\"\"Module " + prefix + ".\"\"\"\n\n";
  for (int i = 0; i < count; ++i) {
    // The number goes into the name, the docstring and the body, so no two functions of a file
    // share an embedding text.
    text += fmt::format("def {}_{}(value):\n    \"\"\"Turns value {} into more.\"\"\"\n    return value + {}\n\n", prefix, i, i, i);
  }
  return text;
}

// Joins indexing and embedding over one repository: the inherited pass() indexes the files on
// disk, and run() then embeds what the index holds without a current vector. A test that writes
// files has to call pass() before run(), or the embedding pass sees the old symbols.
class EmbeddingPassTest : public test_support::IndexerFixture {
 protected:
  storage::EmbeddingStore& store() { return repository_->embeddings; }
  // One embedding pass with a new encoder each time, so that consecutive runs share only the
  // engine and the store. The default stop test never stops.
  EmbedPassStats run(embedding::EmbeddingEngine& engine, std::int64_t max_symbols = MAX_SYMBOLS,
                     std::int64_t batch_size = BATCH_SIZE, embedding::StopTest stop = [] { return false; }) {
    EngineEncoder encoder(engine);
    return embed_missing_symbols(store(), encoder, stop, max_symbols, batch_size);
  }
  // The row is dereferenced unchecked, so the query has to return one; a bare count(*) does so
  // even over an empty table.
  std::int64_t count(const std::string& sql) { return repository_->db().fetchone(sql)->at(0).as_int(); }
  // The whole vector table by symbol fqn: model, text version and bytes.
  std::vector<std::string> vectors() {
    // Ordered by fqn and without any id, so that the lists of two separately built indexes can be
    // compared directly. The inner join leaves out a vector whose symbol is gone.
    return column(
        "SELECT s.fqn || ' ' || e.model_name || ' ' || e.text_version || ' ' || hex(e.embedding) "
        "FROM symbol_embeddings e JOIN symbols s ON s.id = e.symbol_id ORDER BY s.fqn");
  }
};

// The parts come in a fixed order, one per line: kind with fqn, path, docstring, file header,
// signature, body digest.
TEST(EmbeddingText, PutsWhatNamesTheSymbolFirstAndLeavesOutWhatIsMissing) {
  models::Symbol symbol;
  symbol.kind = "function";
  symbol.fqn = "app.open";
  EXPECT_EQ(embedding_text(symbol, std::nullopt), "function app.open");
  // An empty docstring counts as missing: it adds no blank line between the name and what follows.
  symbol.docstring = "";
  EXPECT_EQ(embedding_text(symbol, "src/app.py"), "function app.open\nsrc/app.py");
  symbol.docstring = "Opens it.";
  symbol.signature = "def open(path)";
  // Only an empty part is dropped. A digest of three blanks is not empty and stays as a last line
  // of its own, untrimmed.
  symbol.body_digest = "   ";
  EXPECT_EQ(embedding_text(symbol, "src/app.py", "The app module."),
            "function app.open\nsrc/app.py\nOpens it.\nThe app module.\ndef open(path)\n   ");
}

TEST_F(EmbeddingPassTest, EveryPassTakesAtMostItsLimitAndTheLastLeavesNothingToDo) {
  // Nine files of 901 symbols, 900 functions and the module, make 8109. That has to exceed one
  // pass's limit without exceeding two, since the second pass is expected to finish.
  for (int file = 0; file < 9; ++file) write(fmt::format("pkg/m{}.py", file), functions(fmt::format("f{}", file), 900));
  pass();
  const auto symbols = count("SELECT count(*) FROM symbols");
  ASSERT_GT(symbols, MAX_SYMBOLS);
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), std::make_shared<embedding::TFIDFEmbeddingBackend>());
  const auto first = run(engine);
  EXPECT_EQ(first.symbols, MAX_SYMBOLS);
  // Division rounded up, because a remainder still needs a batch of its own: 10 symbols in batches
  // of 4 would make 2 full batches and 1 short one.
  EXPECT_EQ(first.batches, MAX_SYMBOLS / BATCH_SIZE + (MAX_SYMBOLS % BATCH_SIZE ? 1 : 0));
  EXPECT_TRUE(first.more);
  const auto second = run(engine);
  EXPECT_EQ(second.symbols, symbols - MAX_SYMBOLS);
  EXPECT_FALSE(second.more);
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings WHERE model_name = 'tfidf' AND text_version = " +
                  std::to_string(EMBEDDING_TEXT_VERSION)),
            symbols);
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings WHERE length(embedding) != 512"), 0);
  // With nothing pending no batch is even begun, so an idle pass does not call the backend.
  const auto third = run(engine);
  EXPECT_EQ(third.symbols, 0);
  EXPECT_EQ(third.batches, 0);
  EXPECT_FALSE(third.more);
  // The epoch stands at 2 after two passes that stored vectors and a third that stored none, so an
  // idle pass leaves it alone.
  EXPECT_EQ(store().symbol_vectors_epoch(), 2u);
}

TEST_F(EmbeddingPassTest, AnIncrementalChangeEndsInTheVectorsBuiltFromScratch) {
  // Two files of 31 symbols make 62 before the guide is counted, so a limit of 40 needs at least
  // two passes. A full pass of 40 in batches of 16 runs as 16, 16 and 8.
  write("a.py", functions("a", 30));
  write("b.py", functions("b", 30));
  write("docs/guide.md", "# Guide\n\nHow to use it.\n\n## Install\n\nRun it.\n");
  pass();
  auto backend = std::make_shared<test_support::TextHashBackend>();
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), backend);
  while (run(engine, 40, 16).more) {
  }
  // One pass sees each kind of change at once: a.py loses a_20 to a_29 and gains a function, b.py
  // disappears, c.py is new and the guide stays as it was.
  write("a.py", functions("a", 20) + "def added():\n    return 1\n");
  fs::remove(root_ / "b.py");
  write("c.py", functions("c", 5));
  pass();
  while (run(engine, 40, 16).more) {
  }
  const auto updated = vectors();
  // Run with the default limit to show that the loop above ended because nothing was pending. The
  // list was taken first, so this run cannot mend it unnoticed.
  EXPECT_EQ(run(engine).symbols, 0);
  // From here the same files are indexed and embedded from nothing. The comparison needs a backend
  // whose vector depends on the text alone, which is why the same engine can serve both sides.
  clear();
  pass();
  while (run(engine, 40, 16).more) {
  }
  EXPECT_EQ(vectors(), updated);
  // Two equal lists could both lack the same symbol; the count shows that each symbol has its
  // vector.
  EXPECT_EQ(static_cast<std::int64_t>(updated.size()), count("SELECT count(*) FROM symbols"));
}

// A file stored again keeps the vectors of its symbols whose embedding text stays the same,
// whether the pass stores every file again (past a third of the index, as a branch switch
// does) or only the changed ones: the embedding pass after it embeds exactly the symbols
// whose text is new, the vectors equal those of a rebuild from scratch, and the next pass
// embeds nothing.
struct KeptCase {
  // Becomes the suffix of the test's name, so it may hold only letters, digits and underscores.
  std::string name;
  int changed = 0;  // files of FILES that gain two functions
  bool every_file = false;  // the pass stores every file again
};

// Runs the same check for each KeptCase. The expected work is computed from the embedding texts
// before and after the change instead of being written down as a number.
class KeptVectorsAcrossAChange : public EmbeddingPassTest, public ::testing::WithParamInterface<KeptCase> {
 protected:
  // A third of 90 is 30, so the cases with 45 and 3 changed files fall clearly on either side of
  // that bound.
  static constexpr int FILES = 90;
  // Every file, or only the first `changed` ones with their two functions more.
  void write_files(int changed) {
    // Zero is the starting state: all 90 files without additions. A positive count rewrites only
    // that many files and leaves the rest on disk as they are.
    for (int file = 0; file < (changed > 0 ? changed : FILES); ++file) {
      std::string text = functions(fmt::format("f{}", file), 4);
      // Appended at the end, so the four functions before them keep their text. The function added
      // has the same name in each file and is told apart by its module.
      if (changed > 0) text += fmt::format("def g{}(value):\n    return value\n\n\ndef added():\n    return 1\n", file);
      write(fmt::format("pkg/m{}.py", file), text);
    }
  }
  // Every symbol's embedding text by fqn, as the pass would build it.
  std::map<std::string, std::string> texts() {
    // No stored vector carries this model name, so every symbol counts as pending, embedded or
    // not. The limit of 1048576 has to stay above the number of symbols, or the map would silently
    // lack some.
    const auto pending = store().pending_embeddings("no such model", 1 << 20);
    std::map<std::string, std::string> out;
    for (const auto& symbol : pending.symbols) {
      // Paths are looked up by symbol id but headers by file id. A missing entry becomes nullopt,
      // which leaves that line out of the text.
      const auto path = pending.paths.find(*symbol.id);
      const auto header = pending.headers.find(symbol.file_id);
      out[symbol.fqn] = embedding_text(symbol, path == pending.paths.end() ? std::nullopt : std::optional(path->second),
                                       header == pending.headers.end() ? std::nullopt : std::optional(header->second));
    }
    return out;
  }
  // Repeats passes until one reports nothing more and returns the sum of their symbols. There is
  // at least one pass, so an index that is up to date gives 0.
  std::int64_t embed_all(embedding::EmbeddingEngine& engine) {
    std::int64_t symbols = 0;
    for (bool more = true; more;) {
      const auto stats = run(engine);
      symbols += stats.symbols;
      more = stats.more;
    }
    return symbols;
  }
};

TEST_P(KeptVectorsAcrossAChange, OnlyTheSymbolsWhoseTextIsNewAreEmbeddedAgain) {
  write_files(0);
  pass();
  const auto before = texts();
  auto backend = std::make_shared<test_support::TextHashBackend>();
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), backend);
  // Also shows that the fqns are unique: two symbols sharing one would collapse in the map and
  // make it smaller than the number embedded.
  ASSERT_EQ(embed_all(engine), static_cast<std::int64_t>(before.size()));
  write_files(GetParam().changed);
  const auto summary = pass();
  // The change has to go through the incremental path; a full rebuild here would say nothing about
  // kept vectors.
  ASSERT_EQ(summary.index_type, "delta");
  ASSERT_EQ(summary.files_parsed, GetParam().every_file ? FILES : GetParam().changed);
  const auto after = texts();
  std::int64_t new_texts = 0;
  for (const auto& [fqn, text] : after) {
    const auto was = before.find(fqn);
    // New means that the fqn was not there before or that its text differs. The conditional covers
    // the whole "or", so each symbol adds 1 or 0.
    new_texts += was == before.end() || was->second != text ? 1 : 0;
  }
  // Both bounds keep the next check meaningful: with no new text it would hold for a pass that
  // does nothing, and with fewer than half new, a pass that embeds everything again cannot meet
  // it.
  ASSERT_GT(new_texts, 0);
  ASSERT_LT(2 * new_texts, static_cast<std::int64_t>(after.size()));
  EXPECT_EQ(embed_all(engine), new_texts) << "symbols embedded after the change";
  EXPECT_EQ(run(engine).symbols, 0);
  const auto updated = vectors();
  EXPECT_EQ(static_cast<std::int64_t>(updated.size()), count("SELECT count(*) FROM symbols"));
  clear();
  pass();
  embed_all(engine);
  EXPECT_EQ(vectors(), updated) << "the vectors after the change against a rebuild's";
}

INSTANTIATE_TEST_SUITE_P(Changes, KeptVectorsAcrossAChange,
                         ::testing::Values(KeptCase{"EveryFileStoredAgain", 45, true}, KeptCase{"AFewFilesStoredAgain", 3, false}),
                         [](const ::testing::TestParamInfo<KeptCase>& info) { return info.param.name; });

TEST_F(EmbeddingPassTest, ARefusedTextCostsOnlyItsOwnVector) {
  write("a.py", functions("a", 63));
  pass();
  ASSERT_EQ(count("SELECT count(*) FROM symbols"), 64);
  auto backend = std::make_shared<test_support::TextHashBackend>();
  // The line break closes the first line of the embedding text, so the prefix matches exactly one
  // fqn and not a longer name such as a_70.
  backend->fails = [](const std::string& text) {
    return text.rfind("function a.a_7\n", 0) == 0 || text.rfind("function a.a_9\n", 0) == 0;
  };
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), backend);
  test_support::CapturedLog log("vantel_zorvane.embedding.embedding_pass");
  // All 64 symbols go out as one batch, which the two refused texts make fail. Its symbols are
  // then tried alone, so 62 are stored; those single tries do not count as batches.
  const auto stats = run(engine);
  EXPECT_EQ(stats.symbols, 62);
  EXPECT_EQ(stats.failed, 2);
  EXPECT_EQ(stats.batches, 1);
  EXPECT_FALSE(stats.more);
  std::vector<logging::LogLevel> levels;
  for (const auto& record : log.records()) levels.push_back(record.level);
  // The order is part of the check: a warning, two debug records for two refused symbols, and the
  // closing info line.
  EXPECT_EQ(levels, (std::vector<logging::LogLevel>{logging::LogLevel::warning, logging::LogLevel::debug, logging::LogLevel::debug, logging::LogLevel::info}));
  EXPECT_EQ(log.records().back().message.rfind("Embedded 62 symbol(s) for semantic retrieval (1 batch(es), 2 failed): ", 0), 0u);
  // A backend that refuses everything ends the pass with its error; what was stored stays.
  backend->fails = [](const std::string&) { return true; };
  // The two refused symbols have no vector and are therefore still pending. They are all that this
  // pass has, and when none of them can be embedded it throws instead of reporting 2 failures.
  EXPECT_THROW(run(engine), std::runtime_error);
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings"), 62);
}

TEST_F(EmbeddingPassTest, AnEndpointThatDoesNotAnswerEndsThePassWithoutTryingEachSymbolAlone) {
  write("a.py", functions("a", 20));
  pass();
  test_support::TestHttpServer server;
  // The last argument replaces the wait between attempts with one that returns at once, so the
  // retries cost no time.
  embedding::EmbeddingEngine engine(
      embedding::EngineConfig::object(),
      std::make_shared<embedding::APIEmbeddingBackend>(server.url("/e"), std::nullopt, "api", 4, 5.0, 2, http::Transport{},
                                                       [](double, const embedding::StopTest&) {}));
  struct Case {
    const char* name;
    http::Json outage;
  };
  for (const auto& c : {Case{"unavailable", {{"status", 503}}}, Case{"rate limited", {{"status", 429}}}}) {
    SCOPED_TRACE(c.name);
    // The server's list of requests grows over both cases, so each case counts from where it
    // began. The 21 symbols make three batches of 8, 8 and 5; trying the first batch's symbols
    // alone would show as further requests.
    const std::size_t before = server.requests().size();
    server.set_outage(c.outage);
    EXPECT_THROW(run(engine, MAX_SYMBOLS, 8), EmbeddingUnavailable);
    // Two attempts of the first batch, and nothing more.
    EXPECT_EQ(server.requests().size() - before, 2u);
    EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings"), 0);
  }
  // A refused connection is the same.
  embedding::EmbeddingEngine closed(
      embedding::EngineConfig::object(),
      std::make_shared<embedding::APIEmbeddingBackend>("http://127.0.0.1:9/e", std::nullopt, "api", 4, 5.0, 1));
  EXPECT_THROW(run(closed, MAX_SYMBOLS, 8), EmbeddingUnavailable);
  // With the outage lifted the same engine embeds all 21 symbols, so the failed passes left
  // nothing behind that blocks a later one.
  server.set_outage(http::Json::object());
  EXPECT_EQ(run(engine, MAX_SYMBOLS, 8).symbols, count("SELECT count(*) FROM symbols"));
}

TEST_F(EmbeddingPassTest, AStopEndsThePassBetweenBatches) {
  write("a.py", functions("a", 99));
  pass();
  auto backend = std::make_shared<test_support::TextHashBackend>();
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), backend);
  test_support::CapturedLog log("vantel_zorvane.embedding.embedding_pass");
  // Already stopped before the first batch: the backend is not called and nothing is logged.
  const auto none = run(engine, MAX_SYMBOLS, BATCH_SIZE, [] { return true; });
  EXPECT_TRUE(none.stopped);
  EXPECT_FALSE(none.more);
  EXPECT_EQ(backend->calls.load(), 0);
  EXPECT_TRUE(log.records().empty());
  std::atomic<bool> stop{false};
  // Calls are numbered from 1. The flag turns true during the second call, but it is read between
  // batches, so that batch is still stored: 2 batches of 10 make 20 of the 100 symbols.
  backend->on_call = [&](int call) { stop = call >= 2; };
  const auto some = run(engine, MAX_SYMBOLS, 10, [&] { return stop.load(); });
  EXPECT_TRUE(some.stopped);
  EXPECT_EQ(some.symbols, 20);
  // False although 80 symbols are pending: a stopped pass does not ask for another, so a caller
  // has to read stopped before taking this as done.
  EXPECT_FALSE(some.more);
  EXPECT_NE(log.records().back().message.find(", stopped): "), std::string::npos);
}

TEST_F(EmbeddingPassTest, AReplacedIndexRefusesTheBatchAndAsksForAnotherPass) {
  write("a.py", functions("a", 99));
  pass();
  auto backend = std::make_shared<test_support::TextHashBackend>();
  // The index is marked as replaced while the second batch is being embedded, after its symbols
  // were read and before its vectors are stored.
  backend->on_call = [&](int call) {
    if (call == 2) repository_->db().note_index_replaced();
  };
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), backend);
  const auto stats = run(engine, MAX_SYMBOLS, 40);
  // The first 40 vectors stay. The second batch counts as a batch but none of its vectors is
  // stored, as its symbol ids belong to the index before the replacement.
  EXPECT_EQ(stats.symbols, 40);
  EXPECT_EQ(stats.batches, 2);
  EXPECT_TRUE(stats.index_replaced);
  EXPECT_TRUE(stats.more);
  backend->on_call = nullptr;
  const auto next = run(engine, MAX_SYMBOLS, 40);
  // 100 symbols less the 40 stored leave 60, which the next pass takes in batches of 40 and 20.
  EXPECT_EQ(next.symbols, count("SELECT count(*) FROM symbols") - 40);
  EXPECT_FALSE(next.more);
}

TEST_F(EmbeddingPassTest, AStoreUnderAClosedIndexEndsStoppedAndAGoneSymbolIsSkipped) {
  write("a.py", functions("a", 9));
  pass();
  auto backend = std::make_shared<test_support::TextHashBackend>();
  // Runs between reading the symbols and storing their vectors, so the batch holds a vector for a
  // row that no longer exists.
  backend->on_call = [&](int) { repository_->db().execute("DELETE FROM symbols WHERE fqn = 'a.a_3'"); };
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), backend);
  const auto stats = run(engine);
  EXPECT_EQ(stats.symbols, 9);  // ten symbols, one gone under the pass
  EXPECT_EQ(count("SELECT count(*) FROM symbol_embeddings"), 9);
  write("b.py", functions("b", 3));
  pass();
  backend->on_call = [&](int) {
    // Dropping the table makes the store fail, and marking it closed makes the pass report that
    // failure as a stop instead of throwing it. Both happen before the batch of b.py's symbols is
    // stored.
    repository_->db().execute("DROP TABLE symbol_embeddings");
    store().mark_closed();
  };
  const auto stopped = run(engine);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(stopped.symbols, 0);
}

TEST_F(EmbeddingPassTest, VectorsOfAnotherTextVersionAreEmbeddedAgain) {
  write("a.py", functions("a", 4));
  pass();
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), std::make_shared<test_support::TextHashBackend>());
  EXPECT_EQ(run(engine).symbols, 5);
  // The model name stays the same, so the older version alone has to make a vector stale. The rows
  // are picked through a subquery because SQLite accepts LIMIT on an UPDATE only when built with
  // that option.
  repository_->db().execute("UPDATE symbol_embeddings SET text_version = " + std::to_string(EMBEDDING_TEXT_VERSION - 1) +
                            " WHERE rowid IN (SELECT rowid FROM symbol_embeddings LIMIT 2)");
  EXPECT_EQ(run(engine).symbols, 2);
  EXPECT_EQ(
      count("SELECT count(*) FROM symbol_embeddings WHERE text_version = " + std::to_string(EMBEDDING_TEXT_VERSION)), 5);
}

// Wiki chunks of another backend rank nothing until the pass embeds them again, from
// their page title, heading and text, in bounded passes; then they are found again.
TEST(WikiChunkEmbeddingPass, ChunksOfAnotherBackendAreEmbeddedAgainAndFoundAgain) {
  test_support::TempDir dir;
  storage::Repository repository(dir.path() / "index.db");
  auto& wiki = repository.wiki;
  // The same page key on two branches gives two pages, so the pass has to cover both branches
  // while the search keeps to one.
  const auto cart = wiki.upsert_wiki_page("main", "cart", "Cart");
  const auto dev = wiki.upsert_wiki_page("dev", "cart", "Cart");
  std::vector<storage::WikiChunk> chunks(2);
  chunks[0].content = "The cart holds items";
  chunks[0].heading = "Use";
  chunks[0].embedding = {1, 0};
  chunks[1].content = "Totals";
  chunks[1].embedding = {0, 1};
  wiki.replace_wiki_chunks(cart, "main", chunks, "old");
  wiki.replace_wiki_chunks(dev, "dev", {chunks[0]}, "old");
  EmbeddingEngine engine(EngineConfig::object(), std::make_shared<test_support::TextHashBackend>("new"));
  const auto query = engine.embed_single("The cart holds items");
  EXPECT_TRUE(wiki.search_wiki_chunks(query, "main", "new").empty());

  EngineEncoder encoder(engine);
  bool more = false;
  // Three chunks, two on main and one on dev, with a limit of 2: the calls embed 2, 1 and 0, and
  // only the first leaves more to do.
  EXPECT_EQ(embed_wiki_chunks_of_other_backend(wiki, encoder, {}, more, 2, 1), 2);
  EXPECT_TRUE(more);
  EXPECT_EQ(embed_wiki_chunks_of_other_backend(wiki, encoder, {}, more, 2, 1), 1);
  EXPECT_FALSE(more);
  EXPECT_EQ(embed_wiki_chunks_of_other_backend(wiki, encoder, {}, more, 2, 1), 0);
  for (const auto* branch : {"main", "dev"}) {
    for (const auto& text : wiki.wiki_chunk_texts(branch)) {
      const auto stored = repository.db().fetchone("SELECT model_name, embedding FROM wiki_chunks WHERE id = ?", {text.id});
      EXPECT_EQ(stored->at(0).as_text(), "new");
      // The expected vector is built from the stored chunk's own text and narrowed to float before
      // encoding, so the comparison is of exact bytes.
      const auto expected = engine.embed_single(storage::wiki_chunk_embedding_text(text));
      EXPECT_EQ(stored->at(1).as_text(),
                storage::encode_vector(std::vector<float>(expected.begin(), expected.end())));
    }
  }
  // This query is the first chunk's whole embedding text: page title, heading and content, a line
  // each. Equal texts give equal vectors, hence a similarity of exactly 1.0; dev's identical chunk
  // is not among the two hits.
  const auto hits = wiki.search_wiki_chunks(engine.embed_single("Cart\nUse\nThe cart holds items"), "main", "new");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].content, "The cart holds items");
  EXPECT_EQ(hits[0].similarity, 1.0);
}

}  // namespace
}  // namespace vantel_zorvane::embedding::testing
