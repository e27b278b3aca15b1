// Cost of grounding every planned page of a wiki on rxjs's TypeScript sources and python3's
// email and json packages, each copied, made a git repository with one commit and indexed
// once per process:
// - parts: the page's grounding parts (its fact blocks and symbol blocks) and their fit to
//   the page's token budget, for every page of the plan;
// - cap: the fit of each page's page_context answer to its size cap.
// Reported: the time of one pass over the plan (median and 95th percentile of 10 runs), the
// pages, the SQL statements of one page's grounding (median and 95th percentile over the
// pages), and the JSON characters of the answers before and after the cap (median, 95th
// percentile and largest) against the cap of 40,000.
//
//   build/bench/vz_bench --benchmark_filter=WikiGrounding
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_wiki.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

const char* grounding_corpus_name(std::int64_t which) { return which == 0 ? "rxjs" : "python3 email+json"; }

bench_support::WikiCorpus& grounding_corpus(std::int64_t which) {
  if (which == 0) return bench_support::rxjs_wiki_corpus("grounding rxjs");
  return bench_support::wiki_corpus("grounding python3", [](const fs::path& root) {
    const fs::path library = test_support::PYTHON_LIBRARY;
    return test_support::copy_tree(library / "email", root / "email") &&
           test_support::copy_tree(library / "json", root / "json");
  });
}

// The page_context answer of a page as an agent session builds it before the cap.
wiki::Json grounding_answer(const wiki::PagePlan& page, const wiki::Grounding& grounding) {
  wiki::Json answer = wiki::Json::object();
  answer["page_id"] = page.page_id;
  answer["title"] = page.title;
  answer["prior_markdown"] = nullptr;
  answer["grounding"] = grounding.text;
  answer["symbols"] = grounding.symbols;
  answer["citation_seeds"] = grounding.seeds;
  return answer;
}

// Second argument 0: the parts and their token fit; 1: the cap of the answers.
void WikiGrounding(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = grounding_corpus(state.range(0));
  if (corpus.root.empty()) {
    state.SkipWithError(state.range(0) == 0 ? "node_modules is not installed: run scripts/setup"
                                            : "python3.11's library is not installed");
    return;
  }
  const bool cap = state.range(1) == 1;
  auto generator = bench_support::wiki_bench_generator(corpus);
  const std::vector<wiki::PagePlan> plan = generator->plan_pages();
  generator->set_plans(plan);

  // One pass outside the timing: the statements of each page and its answer.
  std::atomic<std::int64_t> statements = 0;
  corpus.repository->db().set_statement_hook([&](std::string_view) { statements.fetch_add(1); });
  std::vector<double> per_page;
  std::vector<double> before;
  std::vector<double> after;
  std::vector<wiki::GroundingParts> parts;
  std::vector<wiki::Json> answers;
  for (const auto& page : plan) {
    statements = 0;
    parts.push_back(generator->grounding_parts(page));
    const std::int64_t budget = generator->answer_budget(&page);
    answers.push_back(grounding_answer(page, wiki::assemble_grounding(parts.back(), budget)));
    per_page.push_back(static_cast<double>(statements.load()));
    before.push_back(static_cast<double>(wiki::json_size(answers.back())));
    after.push_back(static_cast<double>(wiki::json_size(wiki::fit_page_context(answers.back(), parts.back(), budget))));
  }
  corpus.repository->db().set_statement_hook(nullptr);

  for (auto _ : state) {
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const std::int64_t budget = generator->answer_budget(&plan[i]);
      if (cap) {
        benchmark::DoNotOptimize(wiki::fit_page_context(answers[i], parts[i], budget));
      } else {
        const wiki::GroundingParts made = generator->grounding_parts(plan[i]);
        benchmark::DoNotOptimize(wiki::assemble_grounding(made, budget));
      }
    }
  }
  state.SetLabel(std::string(grounding_corpus_name(state.range(0))) + (cap ? ": page_context cap" : ": parts and token fit"));
  state.counters["pages"] = static_cast<double>(plan.size());
  state.counters["statements_median"] = bench_support::percentile(per_page, 0.5);
  state.counters["statements_p95"] = bench_support::percentile(per_page, 0.95);
  state.counters["json_chars_median"] = bench_support::percentile(before, 0.5);
  state.counters["json_chars_p95"] = bench_support::percentile(before, 0.95);
  state.counters["json_chars_max"] = before.empty() ? 0 : *std::max_element(before.begin(), before.end());
  state.counters["capped_max"] = after.empty() ? 0 : *std::max_element(after.begin(), after.end());
  state.counters["cap"] = static_cast<double>(wiki::PAGE_CONTEXT_MAX_CHARS);
}
BENCHMARK(WikiGrounding)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Repetitions(10)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
