// The file tool over rxjs's sources (copied from the checkout, made a git repository and
// indexed once): each action at its default limit, admitted and bound as the worker admits
// and binds a request and called in the process as its tool lane calls it, then finished
// as the worker finishes an answer. The files asked: the file with the most symbols (for
// every action; in rxjs also the most imported one) and the file that imports the most
// files (for "imports" and "related"). Each case runs 40 single
// calls; the median and the 95th percentile are reported, with the bytes of the answer's
// text as sent. Skipped where rxjs's sources are absent.
//
//   build/bench/vz_bench --benchmark_filter=FileTool
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

struct Corpus {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::string largest;        // the file with the most symbols
  std::string most_importing;  // the file that imports the most files
  ~Corpus() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

std::string first_text(storage::Repository& repository, const std::string& sql) {
  const auto row = repository.db().fetchone(sql);
  return row && !row->empty() && !(*row)[0].is_null() ? (*row)[0].as_text() : std::string();
}

// The indexed corpus, made once per process; no root when the sources are absent.
Corpus& corpus() {
  static Corpus made;
  static const bool built = [](Corpus& out) {
    const fs::path root = fs::temp_directory_path() / ("vz_file_tool_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    if (!test_support::copy_tree(test_support::rxjs_sources(VZ_SOURCE_DIR), root / "src")) return false;
    out.root = root;
    out.repository = bench_support::index_tree(out.root);
    out.largest = first_text(*out.repository,
                             "SELECT f.path FROM files f JOIN symbols s ON s.file_id = f.id GROUP BY f.id "
                             "ORDER BY count(*) DESC, f.path LIMIT 1");
    out.most_importing = first_text(*out.repository,
                                    "SELECT f.path FROM edges e JOIN symbols t ON t.id = e.target_id "
                                    "JOIN symbols s ON s.id = e.source_id JOIN files f ON f.id = s.file_id "
                                    "WHERE e.kind = 'import' AND s.file_id <> t.file_id GROUP BY f.id "
                                    "ORDER BY count(DISTINCT t.file_id) DESC, f.path LIMIT 1");
    return true;
  }(made);
  (void)built;
  return made;
}

struct Case {
  const char* label;
  const char* action;
  bool most_importing;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"symbols, the largest file", "symbols", false},
      {"imports, the largest file", "imports", false},
      {"related, the largest file", "related", false},
      {"imports, the file that imports the most files", "imports", true},
      {"related, the file that imports the most files", "related", true},
  };
  return all;
}

Json call(Corpus& indexed, const Json& arguments) {
  const Json bound = tools::bind_arguments("file", tools::normalize_arguments("file", arguments).arguments);
  std::vector<tools::ContextEntry> context = {{"repository", indexed.repository.get()}, {"repo_root", indexed.root}};
  const Json answer = tool_handlers::handle_file_tool(
      tools::handler_kwargs(tool_handlers::file_tool_signature(), bound, std::move(context)));
  return tool_handlers::finish_answer(answer, "file", bound.value("action", std::string()), arguments);
}

void BM_FileTool(benchmark::State& state) {
  Corpus& indexed = corpus();
  if (indexed.root.empty()) {
    state.SkipWithError("rxjs's sources are not in the checkout's node_modules");
    return;
  }
  const Case& asked = cases()[static_cast<std::size_t>(state.range(0))];
  const std::string path = asked.most_importing ? indexed.most_importing : indexed.largest;
  const Json arguments = {{"action", asked.action}, {"path", path}};
  std::size_t bytes = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const Json answer = call(indexed, arguments);
    bytes = tool_handlers::tool_result_text(answer).size();
    rows = answer.value("total_count", std::size_t{0});
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(asked.label) + " (" + path + ")");
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["rows_total"] = static_cast<double>(rows);
}
BENCHMARK(BM_FileTool)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
