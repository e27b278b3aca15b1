// Hybrid retrieval over a real corpus (the TypeScript sources of rxjs, made into a git
// repository, indexed and embedded with the TF-IDF backend): the share of the questions
// of retrieval_questions.json whose expected symbol is among the first 5 of each channel
// alone and of the fused ranking, the time of one retrieval on a built corpus (median and
// 95th percentile), and the time to build the corpus. Skipped where rxjs is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_index.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

// The expected answer is a bare symbol name with no path or line, so a result counts as right
// whenever its name matches, whichever file it comes from.
struct Question {
  std::string text;
  std::string expected;
};

// The file is read and parsed again on each call, and the questions keep their order in it. A
// missing file, malformed JSON or an absent key throws, so a benchmark stops there and does not
// run on a partial list.
std::vector<Question> questions() {
  std::ifstream in(fs::path(VZ_BENCH_DIR) / "retrieval_questions.json");
  const auto doc = nlohmann::json::parse(in);
  std::vector<Question> out;
  for (const auto& item : doc.at("questions")) out.push_back({item.at("question"), item.at("expected")});
  return out;
}

// The indexed and embedded corpus, made once per process; none when rxjs is absent.
struct Corpus {
  // Stays empty until the sources are found; the destructor deletes a folder only when this is
  // set.
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::shared_ptr<embedding::EmbeddingEngine> engine;
  // The repository is released first, because members are destroyed only after this body and it
  // would otherwise outlive the tree it was indexed from. The error_code overload keeps a failed
  // removal from throwing out of the destructor.
  ~Corpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// The static is initialised by the first caller and shared by the benchmarks here, so copying,
// indexing and embedding are paid once and stay outside the timed loops. Its destructor removes
// the folder when the process exits.
Corpus* corpus() {
  static const std::unique_ptr<Corpus> made = [] {
    auto owned = std::make_unique<Corpus>();
    Corpus& c = *owned;
    const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    // Leaves the repository null, which the last line of this function turns into nullptr. The
    // result is kept, so later calls do not look for the sources again.
    if (!fs::is_directory(sources)) return owned;
    c.root = fs::temp_directory_path() / ("vz_retrieval_bench_" + std::to_string(::getpid()));
    fs::remove_all(c.root);
    fs::create_directories(c.root);
    test_support::copy_tree(sources, c.root / "src");
    c.repository = bench_support::index_tree(c.root);
    c.engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig{{"backend", "tfidf"}});
    embedding::EngineEncoder encoder(*c.engine);
    // Each call embeds a part of the symbols and reports whether more remain; the work is in the
    // condition, so the body is empty.
    while (embedding::embed_missing_symbols(c.repository->embeddings, encoder, {}).more) {
    }
    // Must follow the last batch, so that searches do not go on using an embedding index held from
    // before the loop.
    c.repository->embeddings.invalidate_symbol_embedding_index();
    return owned;
  }();
  return made->repository ? made.get() : nullptr;
}

// Looks at the first five ids, best first. An id missing from the corpus still uses up its place,
// and an expected symbol in sixth place is a miss.
bool in_first_five(const std::vector<std::int64_t>& ids, const retrieval::Corpus& built, const std::string& expected) {
  for (std::size_t i = 0; i < ids.size() && i < 5; ++i) {
    const auto found = built.symbols.find(ids[i]);
    if (found != built.symbols.end() && found->second.name == expected) return true;
  }
  return false;
}

// Drops the ranks and keeps the order, which in_first_five relies on as best first.
std::vector<std::int64_t> ids_of(const utils::RankList& ranks) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, rank] : ranks) ids.push_back(id);
  return ids;
}

// Each question is put to the four channels directly and then to the retriever, adding 0 or 1 to
// that ranking's count. The counts become shares only after the loop.
void BM_RetrievalQuality(benchmark::State& state) {
  auto* c = corpus();
  if (c == nullptr) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const auto asked = questions();
  retrieval::RetrievalSettings settings;
  const auto embedder = retrieval::engine_query_embedder(c->engine);
  retrieval::HybridRetriever retriever(*c->repository, embedder, settings);
  std::array<int, 5> found{};  // exact, lexical, file, semantic, fused
  for (auto _ : state) {
    // Cleared on each pass, so the shares always describe one pass over the questions.
    found = {};
    const auto built = retrieval::build_corpus(*c->repository, c->repository->retrieval.retrieval_fingerprint(), settings);
    for (const auto& question : asked) {
      // Admits an id only if the corpus holds it and it is not test code, so the channels called
      // directly do not spend places on tests.
      const retrieval::Admit admit = [&](std::int64_t id) {
        return built->symbols.count(id) != 0 && built->tests.count(id) == 0;
      };
      const auto reading = retrieval::read_question(question.text);
      const auto terms = built->query_terms(reading.words);
      const int depth = settings.depth;
      found[0] += in_first_five(
          retrieval::exact_channel(*built, retrieval::looked_up_names(question.text, reading), admit, depth).first, *built,
          question.expected);
      found[1] += in_first_five(
          ids_of(retrieval::lexical_channel(*built, retrieval::symbol_scores(*built, terms, reading.words), admit, depth)
                     .ranks),
          *built, question.expected);
      // The file channel ranks files, so it is scored by the symbols of its single best file, in
      // their stored order. If the expected symbol is the sixth one listed there, this counts as a
      // miss even though the file is right. No file found leaves the list empty, also a miss.
      std::vector<std::int64_t> best_file;  // the symbols of the best file
      const auto files = retrieval::file_channel(
          *built, terms, [&](std::uint32_t place) { return !built->files[place].in_tests; }, 1);
      if (!files.files.empty()) best_file = built->files[files.files.front().first].ids;
      found[2] += in_first_five(best_file, *built, question.expected);
      found[3] += in_first_five(
          ids_of(retrieval::semantic_channel(embedder, *c->repository, settings, question.text, admit, depth).ranks),
          *built, question.expected);
      const auto result = retriever.retrieve(question.text, {.limit = 5});
      found[4] += std::any_of(result.hits.begin(), result.hits.end(),
                              [&](const retrieval::Hit& hit) { return hit.symbol.name == question.expected; });
    }
  }
  // Held as a double so the divisions below are not integer ones: 30 of 40 gives 0.75, not 0.
  const double total = static_cast<double>(asked.size());
  state.counters["questions"] = total;
  state.counters["top5_exact"] = found[0] / total;
  state.counters["top5_lexical"] = found[1] / total;
  state.counters["top5_file"] = found[2] / total;
  state.counters["top5_semantic"] = found[3] / total;
  state.counters["top5_fused"] = found[4] / total;
}
BENCHMARK(BM_RetrievalQuality)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RetrieveOnBuiltCorpus(benchmark::State& state) {
  auto* c = corpus();
  if (c == nullptr) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const auto asked = questions();
  retrieval::HybridRetriever retriever(*c->repository, retrieval::engine_query_embedder(c->engine));
  // Done before timing, so that the first timed question does not include building the corpus.
  retriever.retrieve("warm the corpus");
  std::vector<double> times;
  std::size_t next = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The index wraps round, so with 40 questions the 400 iterations ask each one ten times.
    benchmark::DoNotOptimize(retriever.retrieve(asked[next++ % asked.size()].text));
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  // With 400 sorted times the median is the one at index 200, the upper of the two middle values,
  // and the 95th percentile is at index 380.
  state.counters["median_ms"] = times[times.size() / 2];
  state.counters["p95_ms"] = times[std::min(times.size() - 1, times.size() * 95 / 100)];
  // Reported beside the times so that a rebuild among the timed calls can be noticed.
  state.counters["corpus_builds"] = static_cast<double>(retriever.corpus_builds());
}
BENCHMARK(BM_RetrieveOnBuiltCorpus)->Iterations(400)->Unit(benchmark::kMillisecond);

void BM_BuildCorpus(benchmark::State& state) {
  auto* c = corpus();
  if (c == nullptr) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const retrieval::RetrievalSettings settings;
  std::size_t symbols = 0;
  for (auto _ : state) {
    // The fingerprint is computed inside the loop, so its cost is part of the measured time.
    const auto built = retrieval::build_corpus(*c->repository, c->repository->retrieval.retrieval_fingerprint(), settings);
    symbols = built->symbols.size();
  }
  state.counters["symbols"] = static_cast<double>(symbols);
}
BENCHMARK(BM_BuildCorpus)->Unit(benchmark::kMillisecond);

// What the decision model's rerank adds to a question: each of the 40 questions asked
// once against the tests' local decisions endpoint (paid) and once more (answered from the
// cache in the index), beside the same questions without the rerank.
void BM_RetrieveWithRerank(benchmark::State& state) {
  auto* c = corpus();
  if (c == nullptr) {
    state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
    return;
  }
  const auto asked = questions();
  test_support::TestHttpServer server;
  nlohmann::ordered_json probabilities = nlohmann::ordered_json::object();
  // Gives C00 a probability of 1.0 and each next candidate 0.09 less, down to 0.19 for C09. The
  // "C0" prefix yields two-digit labels only while i stays below 10.
  for (int i = 0; i < 10; ++i) probabilities["C0" + std::to_string(i)] = 1.0 - 0.09 * i;
  const nlohmann::ordered_json reply = {
      {"status", 200},
      {"body",
       {{"model", "bench-rerank-1"},
        {"answers", {{"best", {{"choice", "C09"}, {"confidence", 0.8}, {"probabilities", probabilities}}}}},
        {"usage", {{"input_tokens", 500}, {"output_tokens", 1}, {"cost", 0.0001}}}}}};
  nlohmann::ordered_json replies = nlohmann::ordered_json::array();
  // One reply per question is enough for the paid pass; the repeated questions are meant to be
  // answered by the cache.
  for (std::size_t i = 0; i < asked.size(); ++i) replies.push_back(reply);
  server.plan(replies);
  decision::DecisionConfig config;
  config.enabled = true;
  config.endpoint_url = server.url("/decide");
  config.model = "bench";
  config.api_key = "sk-bench-rerank";
  config.explore_rerank_results = true;
  config.allow_source_upload = true;
  // Far above what the run reports: 40 replies at 0.0001 each come to 0.004, so the cap does not
  // cut the paid pass short.
  config.daily_cost_cap_usd = 100.0;
  auto cache = std::make_shared<decision::RepositoryCache>(*c->repository);
  auto client = std::make_shared<decision::DecisionClient>(config, cache);
  retrieval::HybridRetriever plain(*c->repository, retrieval::engine_query_embedder(c->engine));
  retrieval::HybridRetriever reranking(*c->repository, retrieval::engine_query_embedder(c->engine), {}, client);
  // The two retrievers are separate objects, so both are warmed; otherwise the first plain or paid
  // time would include building a corpus.
  plain.retrieve("warm the corpus");
  reranking.retrieve("warm the corpus");
  std::vector<double> without, paid, cached;
  const auto timed = [](auto&& call) {
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  for (auto _ : state) {
    for (const auto& question : asked) {
      without.push_back(timed([&] { benchmark::DoNotOptimize(plain.retrieve(question.text)); }));
      paid.push_back(timed([&] { benchmark::DoNotOptimize(reranking.retrieve(question.text, {.rerank = true})); }));
    }
    // Runs only after every question has been paid for once, so each answer can already be in the
    // cache.
    for (const auto& question : asked) {
      cached.push_back(timed([&] { benchmark::DoNotOptimize(reranking.retrieve(question.text, {.rerank = true})); }));
    }
  }
  state.counters["plain_median_ms"] = bench_support::percentile(without, 0.5);
  state.counters["paid_median_ms"] = bench_support::percentile(paid, 0.5);
  state.counters["cached_median_ms"] = bench_support::percentile(cached, 0.5);
  state.counters["paid_p95_ms"] = bench_support::percentile(paid, 0.95);
  state.counters["cached_p95_ms"] = bench_support::percentile(cached, 0.95);
  // Shows whether the cache worked: with one request per paid question this equals the number of
  // questions, and anything above it means a repeat reached the server.
  state.counters["requests"] = static_cast<double>(server.requests().size());
  // Closed explicitly because the client shares ownership of the cache, while the repository
  // behind it belongs to the static corpus and lives on.
  cache->close();
}
// Must stay at one iteration: in a second, the questions would already be cached and the paid
// times would measure cache hits.
BENCHMARK(BM_RetrieveWithRerank)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
