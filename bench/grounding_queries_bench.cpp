// Cost of grounding one wiki page: the grounding queries over the files of rxjs's
// src/internal/operators (about a hundred files) in an index of rxjs's sources, made a
// git repository and indexed once. Each query alone, then the page's whole grounding:
// its files, declarations, references in and out, import-resolved languages, declaration
// counts and the test chunks that mention its declarations' names. Reported: the time
// (median and 95th percentile of 30 runs) and the statements and rows of one run.
//
//   build/bench/vz_bench --benchmark_filter=WikiStore
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "vantel_zorvane/storage/wiki_tables/grounding_queries.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

constexpr std::string_view PAGE_FOLDER = "src/internal/operators/";

struct GroundingCorpus {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::vector<std::string> page_paths;
  ~GroundingCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// The indexed rxjs sources, made once per process; no root when rxjs is not installed.
GroundingCorpus& grounding_corpus() {
  static GroundingCorpus made;
  static const bool built = [](GroundingCorpus& out) {
    const auto sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    if (!fs::is_directory(sources)) return false;
    const fs::path root = fs::temp_directory_path() / ("vz_grounding_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::copy(sources, root / "src", fs::copy_options::recursive);
    out.root = root;
    out.repository = bench_support::index_tree(root);
    for (const auto& entry : fs::recursive_directory_iterator(root / PAGE_FOLDER)) {
      if (entry.is_regular_file()) out.page_paths.push_back(fs::relative(entry.path(), root).generic_string());
    }
    return true;
  }(made);
  (void)built;
  return made;
}

enum class Step { files, symbols, inbound, outbound, languages, counts, mentions, whole_page };

const char* step_label(Step step) {
  switch (step) {
    case Step::files: return "scope_files";
    case Step::symbols: return "scope_symbols";
    case Step::inbound: return "inbound_references";
    case Step::outbound: return "outbound_references";
    case Step::languages: return "import_resolved_languages";
    case Step::counts: return "declaration_counts";
    case Step::mentions: return "mentioning_test_chunks";
    case Step::whole_page: return "the whole page";
  }
  return "";
}

// What one step reads, given what the steps before it gave; the rows it returns.
struct PageInputs {
  std::vector<std::string> paths;
  std::vector<std::int64_t> ids;
  std::vector<std::string> languages;
  std::vector<std::string> names;
  std::size_t declarations = 0;
};

std::size_t run_step(storage::Database& db, Step step, const PageInputs& in) {
  switch (step) {
    case Step::files: return storage::scope_files(db, in.paths).size();
    case Step::symbols: return storage::scope_symbols(db, in.ids).size();
    case Step::inbound: return storage::inbound_references(db, in.ids).size();
    case Step::outbound: return storage::outbound_references(db, in.ids).size();
    case Step::languages: return storage::import_resolved_languages(db, in.languages).size();
    case Step::counts: return storage::declaration_counts(db, in.paths).size();
    case Step::mentions: return storage::mentioning_test_chunks(db, in.names).size();
    case Step::whole_page: break;
  }
  return 0;
}

// The page's inputs as its grounding makes them: files first, then their ids, languages
// and declaration names.
PageInputs page_inputs(storage::Database& db, const std::vector<std::string>& paths) {
  PageInputs in;
  in.paths = paths;
  std::set<std::string> languages;
  for (const auto& f : storage::scope_files(db, paths)) {
    in.ids.push_back(f.id);
    languages.insert(f.language);
  }
  in.languages.assign(languages.begin(), languages.end());
  std::set<std::string> names;
  const auto declared = storage::scope_symbols(db, in.ids);
  in.declarations = declared.size();
  for (const auto& s : declared) names.insert(s.name);
  in.names.assign(names.begin(), names.end());
  return in;
}

void WikiStoreGroundingQueriesOfAPage(benchmark::State& state) {
  auto& corpus = grounding_corpus();
  if (corpus.root.empty()) {
    state.SkipWithError("rxjs is not installed: run scripts/setup");
    return;
  }
  auto& db = corpus.repository->db();
  const auto step = static_cast<Step>(state.range(0));
  const auto in = page_inputs(db, corpus.page_paths);
  std::atomic<std::int64_t> statements{0};
  std::size_t rows = 0;
  for (auto _ : state) {
    statements = 0;
    db.set_statement_hook([&](std::string_view) { statements.fetch_add(1, std::memory_order_relaxed); });
    if (step == Step::whole_page) {
      const auto page = page_inputs(db, corpus.page_paths);  // files and declarations
      rows = page.ids.size() + page.declarations;
      for (const auto later : {Step::inbound, Step::outbound, Step::languages, Step::counts, Step::mentions}) {
        rows += run_step(db, later, page);
      }
    } else {
      rows = run_step(db, step, in);
    }
    db.set_statement_hook({});
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(std::string(step_label(step)) + " over " + std::to_string(in.ids.size()) + " files");
  state.counters["statements"] = static_cast<double>(statements.load());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["declarations"] = static_cast<double>(in.declarations);
  state.counters["names"] = static_cast<double>(in.names.size());
}
BENCHMARK(WikiStoreGroundingQueriesOfAPage)
    ->DenseRange(0, static_cast<int>(Step::whole_page))
    ->Iterations(1)
    ->Repetitions(30)
    ->ComputeStatistics("p95", vantel_zorvane::bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
