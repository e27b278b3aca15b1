// An agent session's wiki calls on rxjs's TypeScript sources, copied, made a git repository
// with one commit and indexed once per process, each called as the worker's tool lane calls
// the wiki tool (bound as admitted, the repository's embedding engine in its context):
// - plan: the plan report (its preparation, plan record, prune and citation refresh);
// - page_context: the grounding pack of a code page;
// - save_page: the save of that page's cited prose (finish, page file, row, chunks, digest,
//   README.md and manifest.json, state);
// - save: chunks, the save's chunking and embedding of the page alone;
// - save: publish, the save's README.md and manifest.json alone.
// Reported: median and 95th percentile of 20 calls.
//
//   build/bench/vz_bench --benchmark_filter=WikiAgent
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "bench_wiki.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/wiki/author/page_finish.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/publish/page_chunks.h"

namespace {

using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

bench_support::WikiCorpus& agent_corpus() {
  return bench_support::rxjs_wiki_corpus("agent rxjs");
}

std::shared_ptr<embedding::EmbeddingEngine> agent_engine() {
  static const auto engine = std::make_shared<embedding::EmbeddingEngine>(
      embedding::EngineConfig::object(), std::make_shared<embedding::TFIDFEmbeddingBackend>());
  return engine;
}

Json agent_call(bench_support::WikiCorpus& corpus, const Json& arguments) {
  return bench_support::wiki_tool_call(corpus, arguments, {{"embedding_engine", agent_engine()}});
}

struct AgentPage {
  std::string page_id;
  std::string content;
};

// The first planned unit page with five cited functions, and prose citing them.
const AgentPage& agent_page(bench_support::WikiCorpus& corpus) {
  static const AgentPage page = [&corpus] {
    auto generator = bench_support::wiki_bench_generator(corpus);
    for (const wiki::PagePlan& plan : generator->agent_prepare().plans) {
      if (!wiki::plan_type(plan).unit || plan.source_files.empty()) continue;
      const bench_support::CitedProse prose = bench_support::cited_unit_prose(*corpus.repository, plan, 5, 3);
      if (prose.cited == 5) return AgentPage{plan.page_id, prose.content};
    }
    return AgentPage{};
  }();
  return page;
}

// 0 plan, 1 page_context, 2 save_page, 3 the save's chunks, 4 the save's publish.
void WikiAgent(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = agent_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  // The corpus's branch is the one git made; the calls read it from HEAD.
  const AgentPage& page = agent_page(corpus);
  if (page.page_id.empty()) {
    state.SkipWithError("no unit page with five functions");
    return;
  }
  const std::int64_t which = state.range(0);
  const Json save = {{"action", "save_page"}, {"page_id", page.page_id}, {"content", page.content}};
  if (which >= 2) agent_call(corpus, save);  // the page stored once, as a later save finds it
  auto generator = bench_support::wiki_bench_generator(corpus);
  std::string label;
  std::size_t bytes = 0;
  for (auto _ : state) {
    Json answer;
    switch (which) {
      case 0:
        answer = agent_call(corpus, {{"action", "plan"}});
        break;
      case 1:
        answer = agent_call(corpus, {{"action", "page_context"}, {"page_id", page.page_id}});
        break;
      case 2:
        answer = agent_call(corpus, save);
        break;
      case 3: {
        const std::string text = wiki::searchable_text(page.content);
        std::string model;
        const auto chunks = wiki::chunk_and_embed(text, Json::array(), wiki::ChunkScope{}, generator->wiki_config(),
                                                  agent_engine().get(), &model);
        answer = Json{{"chunks", chunks.size()}};
        break;
      }
      default: {
        wiki::WikiBuildResult result;
        result.files_covered = generator->covered_files_stored();
        generator->write_index_and_manifest(result);
        answer = Json{{"published", true}};
      }
    }
    if (answer.contains("error")) {
      state.SkipWithError(answer["error"].get<std::string>().c_str());
      return;
    }
    bytes = answer.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    benchmark::DoNotOptimize(bytes);
  }
  static const char* labels[] = {"plan", "page_context", "save_page", "save: chunks and embedding",
                                 "save: README and manifest"};
  state.SetLabel(labels[which]);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WikiAgent)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
