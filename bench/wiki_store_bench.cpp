// Cost of the wiki chunk search over every Markdown file of node_modules, stored as one
// branch's pages and chunks (windows of each section, TF-IDF vectors): the first search of
// the branch, which builds its chunk index (vectors and word index) by one join, and a
// later one served by the held index, with and without the question's words.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/publish/section_windows.h"

namespace {

namespace fs = std::filesystem;
using vantel_zorvane::storage::Repository;
using vantel_zorvane::storage::WikiChunk;

// The setup stores pages under this name and both benchmarks search under it, so the two uses must
// stay the same.
constexpr const char* WIKI_BENCH_BRANCH = "main";

// Holds what both benchmarks share. The query vector and the chunk vectors come from the one
// engine, and its backend name goes with the stored chunks and with each search.
struct WikiBenchIndex {
  fs::path root;
  std::unique_ptr<Repository> repository;
  std::shared_ptr<vantel_zorvane::embedding::EmbeddingEngine> engine;
  std::string backend;
  std::int64_t pages = 0;
  std::int64_t chunks = 0;
  std::vector<double> query;
};

// The static's initializer runs on the first call only. Both benchmarks call this before their
// timed loop, so reading, embedding and storing the corpus stay out of the results.
WikiBenchIndex& wiki_bench_index() {
  static WikiBenchIndex* built = [] {
    auto* index = new WikiBenchIndex;
    index->root = fs::temp_directory_path() / ("vz_wiki_store_bench_" + std::to_string(::getpid()));
    // Process ids recur, so a directory left under the same name is cleared first; otherwise its
    // old database would be opened and add to the corpus.
    fs::remove_all(index->root);
    fs::create_directories(index->root);
    index->repository = std::make_unique<Repository>(index->root / "index.db");
    index->engine = std::make_shared<vantel_zorvane::embedding::EmbeddingEngine>(
        vantel_zorvane::embedding::EngineConfig::object(),
        std::make_shared<vantel_zorvane::embedding::TFIDFEmbeddingBackend>());
    index->backend = index->engine->backend_name();
    std::vector<fs::path> files;
    const fs::path modules = fs::path(VZ_SOURCE_DIR) / "node_modules";
    // Links to directories are entered too, so packages linked into node_modules count.
    for (auto it = fs::recursive_directory_iterator(modules, fs::directory_options::follow_directory_symlink);
         it != fs::recursive_directory_iterator(); ++it) {
      if (it->is_regular_file() && it->path().extension() == ".md") files.push_back(it->path());
    }
    // Directory iteration has no fixed order; sorting makes the pages go in alike on each run.
    std::sort(files.begin(), files.end());
    auto& wiki = index->repository->wiki;
    for (const auto& file : files) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      // The path below node_modules tells apart files of the same name: zod/README.md and
      // rxjs/README.md become two pages.
      const std::string rel = fs::relative(file, modules).generic_string();
      std::vector<WikiChunk> chunks;
      std::vector<std::string> texts;
      for (const auto& section : vantel_zorvane::wiki::split_sections(text.str())) {
        for (auto& window : vantel_zorvane::wiki::window_text(section.text, 350, 50)) {
          WikiChunk chunk;
          chunk.heading = section.heading;
          chunk.content = std::move(window);
          // The vector covers heading and window together, while the stored content is the window
          // alone: heading "Usage" with window "Run it" embeds "Usage\nRun it". This must precede
          // the move of the chunk.
          texts.push_back(section.heading + "\n" + chunk.content);
          chunks.push_back(std::move(chunk));
        }
      }
      // A file that yields no window gets no page and is not counted.
      if (chunks.empty()) continue;
      const auto vectors = index->engine->embed(texts, true, {});
      // Texts and chunks were appended in pairs, so vector i belongs to chunk i.
      for (std::size_t i = 0; i < chunks.size(); ++i) chunks[i].embedding = vectors[i];
      const auto page = wiki.upsert_wiki_page(WIKI_BENCH_BRANCH, rel, rel);
      wiki.replace_wiki_chunks(page, WIKI_BENCH_BRANCH, chunks, index->backend);
      ++index->pages;
      index->chunks += static_cast<std::int64_t>(chunks.size());
    }
    // Embedded once here, so the searches' times leave out embedding the question.
    index->query = index->engine->embed_single("how to parse command line options and flags");
    return index;
  }();
  return *built;
}

// These words are taken from the question embedded in the setup; change both together. An empty
// list leaves the search with the vector alone.
std::vector<std::string> wiki_bench_terms(std::int64_t with_terms) {
  if (with_terms == 0) return {};
  return {"parse", "command", "line", "options", "flags"};
}

void wiki_bench_counters(benchmark::State& state, const WikiBenchIndex& index) {
  state.counters["pages"] = static_cast<double>(index.pages);
  state.counters["chunks"] = static_cast<double>(index.chunks);
  state.SetLabel(state.range(0) ? "with terms" : "meaning only");
}

void BM_WikiStoreFirstSearch(benchmark::State& state) {
  auto& index = wiki_bench_index();
  const auto terms = wiki_bench_terms(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    // Without dropping the held index, only the first repetition would pay for building it. The
    // pause keeps the dropping itself untimed.
    index.repository->wiki.invalidate_wiki_chunk_index();
    state.ResumeTiming();
    benchmark::DoNotOptimize(index.repository->wiki.search_wiki_chunks(index.query, WIKI_BENCH_BRANCH, index.backend,
                                                                         20, terms));
  }
  wiki_bench_counters(state, index);
}
// Each repetition times a single search, so the median and p95 are over 15 individual first
// searches.
BENCHMARK(BM_WikiStoreFirstSearch)
    ->DenseRange(0, 1)
    ->Iterations(1)
    ->Repetitions(15)
    ->ComputeStatistics("p95", vantel_zorvane::bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WikiStoreLaterSearch(benchmark::State& state) {
  auto& index = wiki_bench_index();
  const auto terms = wiki_bench_terms(state.range(0));
  // This untimed search builds the index, which may be absent when this benchmark runs alone or
  // follows an invalidation.
  index.repository->wiki.search_wiki_chunks(index.query, WIKI_BENCH_BRANCH, index.backend, 20, terms);
  for (auto _ : state) {
    benchmark::DoNotOptimize(index.repository->wiki.search_wiki_chunks(index.query, WIKI_BENCH_BRANCH, index.backend,
                                                                         20, terms));
  }
  wiki_bench_counters(state, index);
}
// Each repetition reports the mean of its 50 searches, so the p95 is over 15 such means, not over
// 750 single searches.
BENCHMARK(BM_WikiStoreLaterSearch)
    ->DenseRange(0, 1)
    ->Iterations(50)
    ->Repetitions(15)
    ->ComputeStatistics("p95", vantel_zorvane::bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
