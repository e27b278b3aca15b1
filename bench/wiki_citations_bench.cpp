// Benchmarks of the wiki's citations and drawings: the citation refresh of one page per rxjs
// source file after an edit moved every function, the drawn diagrams of every planned rxjs
// page, and one page's citation check against the tests' HTTP server. Each benchmark keeps to
// its own block.
//
//   build/bench/vz_bench --benchmark_filter=WikiCitations
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "bench_wiki.h"
#include "support/corpus.h"
#include "support/http_server.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/anchors/citation_anchors.h"
#include "vantel_zorvane/wiki/anchors/citation_form.h"
#include "vantel_zorvane/wiki/cite/citation_check.h"
#include "vantel_zorvane/wiki/cite/citation_refresh.h"
#include "vantel_zorvane/wiki/diagrams/diagrams.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

// ---- WikiCitations/Refresh: the citation refresh after every function moved
// One page per rxjs source file that declares functions, citing up to three of them (each
// whole, anchored as a save anchors them); then every such file gains a comment line at its
// top, is committed and reindexed. Timed: one writing refresh_citations over the branch, the
// stored pages put back before each run (untimed). Reported: pages, citations, moved ones.

struct RefreshPage {
  std::string page_id;
  std::string text;
  nlohmann::ordered_json citations;
};

struct RefreshBench {
  bench_support::WikiCorpus* corpus = nullptr;
  fs::path wiki_dir;
  std::vector<RefreshPage> pages;
  std::int64_t citations = 0;
};

// Stores the pages as they were written, before the edit.
void refresh_bench_store(RefreshBench& bench) {
  for (const RefreshPage& page : bench.pages) {
    storage::WikiPageFields fields;
    fields.rel_path = page.page_id + ".md";
    fields.citations = page.citations;
    fields.content_hash = wiki::text_hash(page.text);
    bench.corpus->repository->wiki.upsert_wiki_page("master", page.page_id, page.page_id, fields);
    wiki::atomic_write(bench.wiki_dir / (page.page_id + ".md"), page.text);
  }
}

RefreshBench& refresh_bench() {
  static RefreshBench bench = [] {
    RefreshBench made;
    made.corpus = &bench_support::rxjs_wiki_corpus("refresh rxjs");
    if (made.corpus->root.empty()) return made;
    const fs::path root = made.corpus->root;
    storage::Repository& repository = *made.corpus->repository;
    made.wiki_dir = root / "memory" / "deep-wiki" / "master";
    std::vector<std::string> paths;
    for (const auto& row : repository.db().fetchall("SELECT path FROM files ORDER BY path")) {
      paths.push_back(row.at(0).as_text());
    }
    for (const std::string& path : paths) {
      RefreshPage page;
      page.citations = nlohmann::ordered_json::array();
      page.page_id = "page-" + std::to_string(made.pages.size());
      page.text = "# " + path + "\n\n";
      for (const models::Symbol& symbol : repository.symbols.get_symbols_by_path(path)) {
        if (symbol.kind != "function" || page.citations.size() >= 3) continue;
        page.citations.push_back(wiki::anchored(
            {{"path", path}, {"line_start", symbol.start_line}, {"line_end", symbol.end_line}}, &symbol));
        page.text += fmt::format("The `{}` function is declared here {}.\n\n", symbol.name,
                                 wiki::format_citation(path, symbol.start_line, symbol.end_line));
      }
      if (page.citations.empty()) continue;
      made.citations += static_cast<std::int64_t>(page.citations.size());
      // Every function of the file moves down one line.
      std::ifstream in(root / path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      wiki::atomic_write(root / path, "// moved\n" + text);
      made.pages.push_back(std::move(page));
    }
    const utils::ProcessOptions in_root{.cwd = root};
    utils::run_process({"git", "-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-qam",
                        "move every function"},
                       in_root);
    indexing::Indexer indexer(root, repository, std::make_shared<parsing::ExtractionEngine>());
    indexing::PassOptions options;
    options.parse_threads = 3;
    indexer.run_pass(options);
    return made;
  }();
  return bench;
}

void WikiCitationsRefresh(benchmark::State& state) {
  RefreshBench& bench = refresh_bench();
  if (bench.corpus->root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  std::int64_t repaired = 0;
  for (auto _ : state) {
    state.PauseTiming();
    refresh_bench_store(bench);
    state.ResumeTiming();
    const wiki::CitationRefresh refresh =
        wiki::refresh_citations(*bench.corpus->repository, "master", bench.wiki_dir, bench.corpus->root);
    repaired = refresh.repaired;
    if (refresh.repaired == 0) state.SkipWithError("no citation moved");
  }
  state.SetLabel("rxjs: one page per source file, every function moved");
  state.counters["pages"] = static_cast<double>(bench.pages.size());
  state.counters["citations"] = static_cast<double>(bench.citations);
  state.counters["repaired"] = static_cast<double>(repaired);
}
BENCHMARK(WikiCitationsRefresh)
    ->Name("WikiCitations/Refresh")
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// ---- end of WikiCitations/Refresh

// ---- WikiCitations/Diagrams: the drawn diagrams of every planned page
// Cost of build_diagrams for every page of the plan, the dependency facts filled first as
// the generator does before its page threads start. Reported: the time of one pass over
// the plan (median and 95th percentile of 5 runs), the pages, the diagrams kept and the
// pages with none, and the SQL statements of one page (median, 95th percentile, largest).

// The corpus of the grounding benchmark, by its name: one index when both run.
bench_support::WikiCorpus& diagrams_corpus() {
  return bench_support::rxjs_wiki_corpus("grounding rxjs");
}

void WikiCitationsDiagrams(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = diagrams_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("node_modules is not installed: run scripts/setup");
    return;
  }
  auto generator = bench_support::wiki_bench_generator(corpus);
  const std::vector<wiki::PagePlan> plan = generator->plan_pages();
  generator->set_plans(plan);
  (void)generator->file_dependents_map();
  (void)generator->production_uses();

  // One pass outside the timing: the statements and the diagrams of each page.
  std::atomic<std::int64_t> statements = 0;
  corpus.repository->db().set_statement_hook([&](std::string_view) { statements.fetch_add(1); });
  std::vector<double> per_page;
  double kept = 0;
  double bare = 0;
  for (const auto& page : plan) {
    statements = 0;
    const std::vector<wiki::Diagram> diagrams = generator->build_diagrams(page);
    per_page.push_back(static_cast<double>(statements.load()));
    kept += static_cast<double>(diagrams.size());
    if (diagrams.empty()) ++bare;
  }
  corpus.repository->db().set_statement_hook(nullptr);

  for (auto _ : state) {
    for (const auto& page : plan) benchmark::DoNotOptimize(generator->build_diagrams(page));
  }
  state.SetLabel("rxjs: drawn diagrams of every page");
  state.counters["pages"] = static_cast<double>(plan.size());
  state.counters["diagrams"] = kept;
  state.counters["pages_without"] = bare;
  state.counters["statements_median"] = bench_support::percentile(per_page, 0.5);
  state.counters["statements_p95"] = bench_support::percentile(per_page, 0.95);
  state.counters["statements_max"] = bench_support::percentile(per_page, 1.0);
}
BENCHMARK(WikiCitationsDiagrams)
    ->Name("WikiCitations/Diagrams")
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// ---- end of WikiCitations/Diagrams

// ---- WikiCitations/Check: one page's citation check
// One page's citation check of 16 cited sentences against the tests' local decisions
// endpoint (answering by rule after 20 ms, a model's latency; nothing cached), its questions
// on 1 and on 4 parallel calls.
namespace citation_check_bench {

constexpr int CHECKED_SENTENCES = 16;
constexpr double ANSWER_DELAY_S = 0.02;

struct CitationCheckBench {
  fs::path dir = fs::temp_directory_path() / ("vz_citation_check_bench_" + std::to_string(::getpid()));
  test_support::TestHttpServer server;
  std::unique_ptr<decision::DecisionClient> client;
  std::string page;

  explicit CitationCheckBench(std::int64_t parallel) {
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    std::ofstream source(dir / "src/ledger.py");
    for (int line = 1; line <= 4 * CHECKED_SENTENCES; ++line) source << "entry_" << line << " = post(" << line << ")\n";
    page = "# Ledger\n\nThe ledger posts entries.\n\n";
    for (int i = 1; i <= CHECKED_SENTENCES; ++i) {
      page += fmt::format("Entry {} is posted with the value {} [src/ledger.py:L{}-L{}].\n\n", i, i, 4 * i - 3, 4 * i);
    }
    decision::DecisionConfig config;
    config.enabled = true;
    config.endpoint_url = server.url("/decide");
    config.model = "bench";
    config.api_key = "sk-bench-citations";
    config.daily_cost_cap_usd = 10000.0;
    config.wiki_check_citations = true;
    config.allow_source_upload = true;
    config.max_parallel_calls = parallel;
    client = std::make_unique<decision::DecisionClient>(config);
    server.decide_by({"supports"}, ANSWER_DELAY_S);
  }
  ~CitationCheckBench() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

void BM_WikiCitationsCheck(benchmark::State& state) {
  CitationCheckBench bench(state.range(0));
  for (auto _ : state) {
    const wiki::CitationCheck check = wiki::check_citations(*bench.client, bench.page, bench.dir, CHECKED_SENTENCES);
    if (static_cast<int>(check.checked.size()) != CHECKED_SENTENCES) state.SkipWithError("a question went unanswered");
    benchmark::DoNotOptimize(check.checked.data());
  }
  state.counters["questions"] = benchmark::Counter(CHECKED_SENTENCES, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace citation_check_bench

BENCHMARK(citation_check_bench::BM_WikiCitationsCheck)
    ->Name("WikiCitations/Check")
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
// ---- end of WikiCitations/Check

}  // namespace
