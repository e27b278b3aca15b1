// The remember tool and the memories of explore answers over a real indexed repository,
// rxjs's TypeScript sources (made a git repository and indexed once), with 200 memories
// stored and a ready TF-IDF engine, called in the process as the worker's tool lane calls
// the handler. Each action runs 40 single calls; the median and the 95th percentile are
// reported, with the JSON bytes of the answer (a recall of 10 memories) and what the
// memories add to an explore answer.
//
//   build/bench/vz_bench --benchmark_filter=Remember
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench_index.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/explore_question.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using tool_handlers::Json;

// Times storing, recalling and exploring against one shared index that is built by whichever
// benchmark runs first and lives until the process exits. The benchmarks go through memory_index()
// for the data and ready() for the skip, then report sizes through sent_bytes(). Storing writes to
// the same repository the others read, so its 40 calls hand over 40 further facts, and a recall
// that runs after it in the same process works on more than the initial 200.
constexpr int STORED_MEMORIES = 200;
const char* const OPERATORS[] = {"map", "filter", "mergeMap", "switchMap", "concatMap", "debounceTime",
                                 "throttleTime", "take", "takeUntil", "retry", "catchError", "shareReplay"};

struct MemoryIndex {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::unique_ptr<retrieval::HybridRetriever> retriever;
  std::shared_ptr<embedding::EmbeddingEngine> engine;
  // Order matters: the retriever was built on the repository, so it goes first, and both are
  // released before the tree they were made from is deleted. The error code keeps a failed removal
  // from throwing out of a destructor. An empty root means no directory was made.
  ~MemoryIndex() {
    retriever.reset();
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// The number makes each text distinct while the operators repeat every twelve: facts 3, 15, 27 and
// so on to 195 name switchMap. That gives 17 of the initial 200, more than the 10 a recall asks
// for.
std::string fact(int i) {
  const std::string op = OPERATORS[i % std::size(OPERATORS)];
  return "Memory " + std::to_string(i) + ": the " + op + " operator in src/internal/operators/" + op +
         ".ts keeps its subscriber chain; a change to " + op + " needs its marble tests run again.";
}

MemoryIndex& memory_index() {
  static MemoryIndex made;
  // The initializer of this static runs the setup once; later calls go straight to the return. It
  // fills the object declared above it, whose destructor then cleans up at exit.
  static const bool built = [](MemoryIndex& out) {
    const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    // Returns before root and repository are set, which leaves the destructor nothing to delete
    // and gives ready() its sign to skip.
    if (!fs::is_directory(sources)) return false;
    out.root = fs::temp_directory_path() / ("vz_memory_bench_" + std::to_string(::getpid()));
    // Clears what an earlier process with the same id may have left, so old files don't get
    // indexed.
    fs::remove_all(out.root);
    test_support::copy_tree(sources, out.root);
    out.repository = bench_support::index_tree(out.root);
    out.retriever = std::make_unique<retrieval::HybridRetriever>(*out.repository);
    out.engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                              std::make_shared<embedding::TFIDFEmbeddingBackend>());
    for (int i = 0; i < STORED_MEMORIES; ++i) {
      tool_handlers::remember(*out.repository, fact(i), nullptr, Json::array({OPERATORS[i % std::size(OPERATORS)]}),
                              nullptr, out.engine);
    }
    return true;
  }(made);
  (void)built;
  return made;
}

// A null repository means the setup stopped early. Callers must return on false, because they
// dereference the repository next.
bool ready(benchmark::State& state, MemoryIndex& index) {
  if (index.repository) return true;
  state.SkipWithError("the rxjs sources are not installed (scripts/setup)");
  return false;
}

// Measures the answer as result text. It is called inside the timed loops, so making that text is
// part of the reported time.
std::size_t sent_bytes(const Json& answer) { return tool_handlers::tool_result_text(answer).size(); }

void BM_RememberStore(benchmark::State& state) {
  MemoryIndex& index = memory_index();
  if (!ready(state, index)) return;
  // Static because every repetition enters this function anew with a single iteration: the numbers
  // run on from 200 to 239 over 40 repetitions, where a local would offer fact 200 each time.
  static int next = STORED_MEMORIES;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Json answer = tool_handlers::remember(*index.repository, fact(next++), nullptr, Json::array({"bench"}), nullptr,
                                                index.engine);
    bytes = sent_bytes(answer);
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

// A null query asks for no particular subject, as the latest-memories case does. Without the
// engine a null pointer is passed, so the two worded cases differ in nothing but that argument.
void recall(benchmark::State& state, const Json& query, bool with_engine) {
  MemoryIndex& index = memory_index();
  if (!ready(state, index)) return;
  std::size_t bytes = 0;
  std::size_t count = 0;
  for (auto _ : state) {
    const Json answer =
        tool_handlers::remember(*index.repository, nullptr, query, nullptr, 10, with_engine ? index.engine : nullptr);
    bytes = sent_bytes(answer);
    count = answer.at("count").get<std::size_t>();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["memories"] = static_cast<double>(count);
}

void BM_RememberRecallByMeaning(benchmark::State& state) {
  recall(state, "which tests run again after a change to the switchMap operator", true);
}
void BM_RememberRecallByWords(benchmark::State& state) {
  recall(state, "which tests run again after a change to the switchMap operator", false);
}
void BM_RememberLatest(benchmark::State& state) { recall(state, nullptr, true); }

// An explore question with and without the memory lookup: the time and the bytes the
// memories add.
void BM_RememberExploreMemories(benchmark::State& state) {
  MemoryIndex& index = memory_index();
  if (!ready(state, index)) return;
  const tool_handlers::HybridQuestionRetriever retriever(*index.retriever);
  // Built whether or not it is used, so both variants share the same setup and differ in the
  // pointer handed to explore().
  const tool_handlers::MemoryLookup lookup(*index.repository, retrieval::engine_query_embedder(index.engine, 10.0));
  const bool with_lookup = state.range(0) == 1;
  const std::string query = "how does switchMap unsubscribe from the inner observable";
  // Runs before the loop with another question and no memory lookup, so the first repetition does
  // not pay for filling the tables.
  tool_handlers::explore(*index.repository, "warm the retriever's tables", "module", "standard", 2000, &retriever);
  std::size_t bytes = 0;
  std::size_t memory_bytes = 0;
  double memory_tokens = 0;
  std::size_t memory_items = 0;
  for (auto _ : state) {
    const Json answer = tool_handlers::explore(*index.repository, query, "module", "standard", 2000, &retriever, nullptr,
                                               with_lookup ? &lookup : nullptr);
    bytes = sent_bytes(answer);
    // An answer without this key leaves the three memory counters at zero.
    if (answer.contains("memories")) {
      memory_bytes = sent_bytes(answer["memories"]);
      memory_tokens = answer["memories"]["tokens"].get<double>();
      memory_items = answer["memories"]["items"].size();
    }
  }
  state.SetLabel(with_lookup ? "with memories" : "without memories");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["memories_bytes"] = static_cast<double>(memory_bytes);
  state.counters["memories_tokens"] = memory_tokens;
  state.counters["memories"] = static_cast<double>(memory_items);
}

// One iteration per repetition makes each of the 40 samples a single call; with more iterations a
// sample would be an average and the 95th percentile would hide slow calls. The macro ends without
// a semicolon so that a use can chain further settings.
#define VZ_MEMORY_BENCH(name)                                     \
  BENCHMARK(name)                                                 \
      ->Iterations(1)                                             \
      ->Repetitions(40)                                           \
      ->ComputeStatistics("p95", bench_support::percentile_95)    \
      ->ReportAggregatesOnly(true)                                \
      ->Unit(benchmark::kMillisecond)                             \
      ->UseRealTime()

VZ_MEMORY_BENCH(BM_RememberStore);
VZ_MEMORY_BENCH(BM_RememberRecallByMeaning);
VZ_MEMORY_BENCH(BM_RememberRecallByWords);
VZ_MEMORY_BENCH(BM_RememberLatest);
// Argument 0 runs without the lookup and 1 with it, 40 repetitions each; the difference between
// the two is what the memories cost.
VZ_MEMORY_BENCH(BM_RememberExploreMemories)->Arg(0)->Arg(1);

}  // namespace
