// The everyday tool calls over a whole real corpus, python3's standard library as installed
// (site-packages and caches left out, made into a git repository with one commit and
// indexed once): explore, symbol references, search code and tests recommended, each at its
// defaults and with a 10,000-character query (for tests recommended a changed file of that
// length), admitted and bound as the worker admits and binds a request and called in the
// process as its tool lane calls it, with one retriever kept across the calls. Each case
// runs 40 single calls; the median and the 95th percentile are reported (the aim: every
// call under 100 ms at the 95th percentile). Skipped where the library is absent.
//
//   build/bench/vz_bench --benchmark_filter=ToolCall
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/search.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

// The length of a long query.
constexpr std::size_t LONG_QUERY_CHARS = 10000;

struct Corpus {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::unique_ptr<retrieval::HybridRetriever> retriever;
  std::string referenced_fqn;  // a much used function of the library
  ~Corpus() {
    retriever.reset();
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

// The indexed corpus, made once per process; no root when the library is absent.
Corpus& corpus() {
  static Corpus made;
  static const bool built = [](Corpus& out) {
    const fs::path root = fs::temp_directory_path() / ("vz_tool_calls_bench_" + std::to_string(::getpid()));
    if (!bench_support::copy_python_library(root)) return false;
    out.root = root;
    out.repository = bench_support::index_tree(out.root);
    // One commit, so that tests recommended reads a clean tree on a branch.
    const utils::ProcessOptions at_root{.cwd = out.root};
    utils::run_process({"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "add", "-A"}, at_root);
    utils::run_process({"git", "-c", "user.name=bench", "-c", "user.email=bench@example.com", "commit", "-q", "-m",
                        "library"},
                       at_root);
    out.retriever = std::make_unique<retrieval::HybridRetriever>(*out.repository);
    const auto row = out.repository->db().fetchone(
        "SELECT s.fqn FROM edges e JOIN symbols s ON s.id = e.target_id GROUP BY e.target_id "
        "ORDER BY COUNT(*) DESC, s.fqn LIMIT 1");
    if (row && !row->empty() && !(*row)[0].is_null()) out.referenced_fqn = (*row)[0].as_text();
    return true;
  }(made);
  (void)built;
  return made;
}

std::string long_query() {
  std::string text;
  const std::string phrase = "how does the json decoder parse a nested object with escaped strings ";
  while (text.size() < LONG_QUERY_CHARS) text += phrase;
  text.resize(LONG_QUERY_CHARS);
  return text;
}

struct Case {
  const char* label;
  const char* tool;
  Json arguments;  // "$fqn" stands for the corpus's much used function, "$long" for the long query
};

Json filled(const Json& value, const Corpus& indexed) {
  if (value.is_string()) {
    if (value == "$fqn") return indexed.referenced_fqn;
    if (value == "$long") return long_query();
    return value;
  }
  Json copy = value;
  if (copy.is_structured()) {
    for (auto& child : copy) child = filled(child, indexed);
  }
  return copy;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"explore, defaults", "explore", {{"query", "how does the json decoder parse a string"}}},
      {"explore, 10,000-character query", "explore", {{"query", "$long"}}},
      {"symbol references, defaults", "symbol", {{"action", "references"}, {"fqn", "$fqn"}}},
      {"symbol references, 10,000-character fqn", "symbol", {{"action", "references"}, {"fqn", "$long"}}},
      {"search code, defaults", "search", {{"action", "code"}, {"query", "ZeroDivisionError"}}},
      {"search code, 10,000-character query", "search", {{"action", "code"}, {"query", "$long"}}},
      {"tests recommended, defaults (clean tree)", "tests", {{"action", "recommended"}}},
      {"tests recommended, one changed file", "tests", {{"action", "recommended"}, {"changed_files", {"json/decoder.py"}}}},
      {"tests recommended, 10,000-character changed file", "tests",
       {{"action", "recommended"}, {"changed_files", {"$long"}}}},
  };
  return all;
}

Json call(Corpus& indexed, const std::string& tool, const Json& arguments) {
  const Json bound = tools::bind_arguments(tool, tools::normalize_arguments(tool, arguments).arguments);
  std::vector<tools::ContextEntry> context = {{"repository", indexed.repository.get()},
                                              {"repo_root", indexed.root},
                                              {"retriever", indexed.retriever.get()}};
  if (tool == "explore") {
    return tool_handlers::handle_explore(
        tools::handler_kwargs(tool_handlers::explore_handler_signature(), bound, std::move(context)));
  }
  if (tool == "symbol") {
    return tool_handlers::handle_symbol_call(
        tools::handler_kwargs(tool_handlers::symbol_handler_signature(), bound, std::move(context)));
  }
  if (tool == "search") {
    return tool_handlers::handle_search(
        tools::handler_kwargs(tool_handlers::search_handler_signature(), bound, std::move(context)));
  }
  return tool_handlers::handle_tests(
      tools::handler_kwargs(tool_handlers::tests_handler_signature(), bound, std::move(context)));
}

void BM_ToolCall(benchmark::State& state) {
  Corpus& indexed = corpus();
  if (indexed.root.empty()) {
    state.SkipWithError("python3.11's standard library is not installed");
    return;
  }
  const Case& asked = cases()[static_cast<std::size_t>(state.range(0))];
  const Json arguments = filled(asked.arguments, indexed);
  // The retriever builds its tables on its first question, as the worker's does once.
  call(indexed, "explore", {{"query", "warm the retriever's tables"}});
  std::size_t bytes = 0;
  for (auto _ : state) {
    const Json answer = call(indexed, asked.tool, arguments);
    bytes = answer.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(asked.label);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ToolCall)
    ->DenseRange(0, 8)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
