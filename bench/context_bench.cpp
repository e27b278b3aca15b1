// The context tool over rxjs's sources, copied once per process with rxjs's README and
// CHANGELOG and a CONTRIBUTING.md and docs/ written beside them, committed on "main", then
// a checked-out branch "feature" that edits 38 source files, renames 5 (each edited too),
// deletes 4 and adds 3 (50 files changed), indexed once on that branch, with one hybrid
// retriever kept across the calls as the worker keeps it. Each case is admitted and bound
// as the worker admits and binds a request, handed to the context tool's handler with the
// context the worker offers it, then finished as the worker finishes an answer: a task
// pack of three tasks at token budgets 800 and 4000, the delta pack of the feature branch
// with and without snippets, the docs pack (of every type, and of three that leave room
// for docs/), and a trace of the symbol with the most proven callers at depth 2 and 5 (and
// at 5 with the largest budget, so the walk is not cut short). Each case runs 20 single
// calls; the median and the 95th percentile are reported, with the tokens of the answer's
// text as sent (tokens_sent), what the pack counted as spent before the answer was
// finished (tokens_used), the budget asked (budget), how far the text sent exceeds the
// budget in percent of it (over_budget_pct, below 0 when it stays within), the rows the
// answer lists (rows_shown) and the git children one call starts (git_runs). Skipped where
// rxjs's sources are absent.
//
//   build/bench/vz_bench --benchmark_filter=ContextTool
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <any>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/code/context.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/token_estimate.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

constexpr int BENCH_EDITED = 38;
constexpr int BENCH_RENAMED = 5;
constexpr int BENCH_DELETED = 4;
constexpr int BENCH_ADDED = 3;

struct BenchCorpus {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::unique_ptr<retrieval::HybridRetriever> retriever;
  std::string most_called;  // the fqn of the symbol with the most proven callers
  std::string problem;      // why the corpus could not be made
  ~BenchCorpus() {
    retriever.reset();
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

bool bench_git(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return utils::run_process(args, {.cwd = root, .timeout_s = 300.0}).exit_code == 0;
}

std::string bench_read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void bench_write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The documents the docs pack looks for that rxjs's sources lack beside its own README and
// CHANGELOG.
void bench_write_documents(const fs::path& root, const fs::path& package) {
  for (const char* name : {"README.md", "CHANGELOG.md"}) {
    if (fs::is_regular_file(package / name)) fs::copy_file(package / name, root / name);
  }
  bench_write(root / "CONTRIBUTING.md",
              "# Contributing\n\nFork the repository, make a branch, run the tests with `npm test` and open a pull "
              "request that says what it changes and why.\n\n## Commit messages\n\nOne line saying what the change "
              "does, then a blank line and the reasons.\n");
  const char* topics[] = {"operators", "subjects", "schedulers", "testing", "migration"};
  for (const char* topic : topics) {
    std::string text = std::string("# ") + topic + "\n\n";
    for (int paragraph = 0; paragraph < 12; ++paragraph) {
      text += "How " + std::string(topic) + " behave, part " + std::to_string(paragraph) +
              ": an observable emits values over time, and each subscriber receives them in order until the "
              "source completes or errors.\n\n";
    }
    bench_write(root / "docs" / (std::string(topic) + ".md"), text);
  }
}

// The branch under review: edits, renames (edited too), deletes and adds, one commit.
bool bench_make_feature_branch(const fs::path& root) {
  std::vector<std::string> sources;
  for (const auto& entry : fs::recursive_directory_iterator(root / "src")) {
    if (entry.is_regular_file() && entry.path().extension() == ".ts") {
      sources.push_back(entry.path().lexically_relative(root).generic_string());
    }
  }
  std::sort(sources.begin(), sources.end());
  const int wanted = BENCH_EDITED + BENCH_RENAMED + BENCH_DELETED;
  if (static_cast<int>(sources.size()) < wanted * 2) return false;
  if (!bench_git(root, {"checkout", "-q", "-b", "feature"})) return false;
  const std::size_t stride = sources.size() / static_cast<std::size_t>(wanted);
  for (int i = 0; i < wanted; ++i) {
    const std::string path = sources[static_cast<std::size_t>(i) * stride];
    if (i >= BENCH_EDITED + BENCH_RENAMED) {
      if (!bench_git(root, {"rm", "-q", path})) return false;
      continue;
    }
    // A line added in the middle of the file and a function at its end.
    std::string text = bench_read(root / path);
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    const std::size_t middle = lines.size() / 2;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(middle), "  // reviewed on the feature branch");
    text.clear();
    for (const auto& line : lines) text += line + "\n";
    text += "\nexport function benchChange" + std::to_string(i) + "(value: number): number {\n  return value + " +
            std::to_string(i) + ";\n}\n";
    bench_write(root / path, text);
    if (i >= BENCH_EDITED) {
      const std::string renamed = path.substr(0, path.size() - 3) + "Renamed.ts";
      if (!bench_git(root, {"mv", path, renamed})) return false;
    }
  }
  for (int i = 0; i < BENCH_ADDED; ++i) {
    bench_write(root / ("src/internal/benchAdded" + std::to_string(i) + ".ts"),
                "import { Observable } from './Observable';\nimport { debounceTime } from './operators/debounceTime';\n\n"
                "export function settled" + std::to_string(i) +
                    "<T>(source: Observable<T>): Observable<T> {\n  return source.pipe(debounceTime(" +
                    std::to_string(10 * (i + 1)) + "));\n}\n");
  }
  return bench_git(root, {"add", "-A"}) &&
         bench_git(root, {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-q", "-m",
                          "The feature branch."});
}

BenchCorpus& bench_corpus() {
  static BenchCorpus made;
  static const bool built = [](BenchCorpus& out) {
    const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    if (!fs::is_directory(sources)) {
      out.problem = "rxjs's sources are not in the checkout's node_modules (scripts/setup)";
      return false;
    }
    const fs::path root = fs::temp_directory_path() / ("vz_context_bench_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    out.root = root;
    test_support::copy_tree(sources, root / "src");
    bench_write_documents(root, sources.parent_path());
    if (!bench_git(root, {"init", "-q", "-b", "main"}) || !bench_git(root, {"add", "-A"}) ||
        !bench_git(root, {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid", "commit", "-q", "-m",
                          "rxjs's sources."})) {
      out.problem = "the copy could not be committed";
      return false;
    }
    if (!bench_make_feature_branch(root)) {
      out.problem = "the feature branch could not be made";
      return false;
    }
    out.repository = bench_support::index_tree(root);
    out.retriever = std::make_unique<retrieval::HybridRetriever>(*out.repository);
    const auto row = out.repository->db().fetchone(
        "SELECT s.fqn FROM edges e JOIN symbols s ON s.id = e.target_id WHERE e.kind = 'call' AND e.resolution NOT IN "
        "('ambiguous', 'model') GROUP BY e.target_id ORDER BY COUNT(DISTINCT e.source_id) DESC, s.fqn LIMIT 1");
    if (row && !row->empty() && !(*row)[0].is_null()) out.most_called = (*row)[0].as_text();
    return true;
  }(made);
  (void)built;
  return made;
}

struct BenchCase {
  const char* label;
  Json arguments;  // "$fqn" stands for the symbol with the most proven callers
};

const std::vector<BenchCase>& bench_cases() {
  static const std::vector<BenchCase> all = {
      {"task, budget 800: debounce", {{"action", "task"}, {"task", "debounce the emissions of an observable"},
                                       {"token_budget", 800}}},
      {"task, budget 4000: debounce", {{"action", "task"}, {"task", "debounce the emissions of an observable"},
                                        {"token_budget", 4000}}},
      {"task, budget 800: retry", {{"action", "task"}, {"task", "retry a failed request with a delay"},
                                    {"token_budget", 800}}},
      {"task, budget 4000: retry", {{"action", "task"}, {"task", "retry a failed request with a delay"},
                                     {"token_budget", 4000}}},
      {"task, budget 800: share", {{"action", "task"},
                                    {"task", "share one subscription to the source among many subscribers"},
                                    {"token_budget", 800}}},
      {"task, budget 4000: share", {{"action", "task"},
                                     {"task", "share one subscription to the source among many subscribers"},
                                     {"token_budget", 4000}}},
      {"delta, 50 files changed", {{"action", "delta"}, {"base_branch", "main"}}},
      {"delta, 50 files changed, with snippets", {{"action", "delta"}, {"base_branch", "main"},
                                                   {"include_snippets", true}}},
      {"docs", {{"action", "docs"}}},
      {"docs, readme, contributing and docs/", {{"action", "docs"},
                                                  {"include", {"readme", "contributing", "additional"}}}},
      {"trace, depth 2", {{"action", "trace"}, {"fqn", "$fqn"}, {"depth", 2}}},
      {"trace, depth 5", {{"action", "trace"}, {"fqn", "$fqn"}, {"depth", 5}}},
      {"trace, depth 5, budget 20000", {{"action", "trace"}, {"fqn", "$fqn"}, {"depth", 5}, {"token_budget", 20000}}},
  };
  return all;
}

// Admitted arguments bound as the worker binds them.
Json bench_bind(const Json& admitted) { return tools::bind_arguments("context", admitted); }

// The bound value of `name`, else the parameter's default for the action.
Json bench_bound(const Json& bound, const char* name) {
  if (bound.contains(name) && !bound[name].is_null()) return bound[name];
  return tools::action_default("context", name, bound.value("action", std::string()));
}

// The handler's answer over the context the worker offers it: a new task pack builder over
// the kept retriever for each call, no wiki lens and no memory lookup (no embedding model).
Json bench_handled(BenchCorpus& indexed, const Json& bound) {
  std::vector<tools::ContextEntry> offered = {
      {"repository", indexed.repository.get()},
      {"repo_root", indexed.root},
      {"wiki_lens", std::any()},
      {"retriever", indexed.retriever.get()},
      {"task_pack_builder",
       std::make_shared<context::TaskPackBuilder>(*indexed.repository, indexed.retriever.get(), true)},
      {"memory_lookup", std::shared_ptr<const tool_handlers::MemoryLookup>()},
      {"indexing_progress", std::optional<int>()}};
  return tool_handlers::handle_context(
      tools::handler_kwargs(tool_handlers::context_handler_signature(), bound, std::move(offered)));
}

// The answer as the worker finishes it, and the tokens the pack says it spent before.
std::pair<Json, std::int64_t> bench_call(BenchCorpus& indexed, Json arguments) {
  if (arguments.contains("fqn")) arguments["fqn"] = indexed.most_called;
  const Json admitted = tools::normalize_arguments("context", arguments).arguments;
  const Json bound = bench_bind(admitted);
  const std::string action = bound.value("action", std::string());
  const Json raw = bench_handled(indexed, bound);
  const std::int64_t spent =
      raw.contains("tokens_used") && raw["tokens_used"].is_number_integer() ? raw["tokens_used"].get<std::int64_t>() : 0;
  return {tool_handlers::finish_answer(raw, "context", action, admitted), spent};
}

void BM_ContextTool(benchmark::State& state) {
  BenchCorpus& indexed = bench_corpus();
  if (!indexed.repository) {
    state.SkipWithError(indexed.problem.c_str());
    return;
  }
  const BenchCase& asked = bench_cases()[static_cast<std::size_t>(state.range(0))];
  // The retriever builds its tables on its first question, as the worker's does once.
  static const bool warmed = [&indexed] {
    bench_call(indexed, {{"action", "task"}, {"task", "warm the retriever's tables"}});
    return true;
  }();
  (void)warmed;
  const Json bound = bench_bind(tools::normalize_arguments("context", asked.arguments).arguments);
  const auto budget = bench_bound(bound, "token_budget").get<std::int64_t>();
  std::int64_t tokens = 0;
  std::int64_t used = 0;
  std::int64_t rows = 0;
  std::uint64_t git_runs = 0;
  for (auto _ : state) {
    const auto runs_before = git::git_runs_started();
    auto [answer, spent] = bench_call(indexed, asked.arguments);
    git_runs = git::git_runs_started() - runs_before;
    if (answer.contains("error")) {
      state.SkipWithError(answer["error"].get<std::string>().c_str());
      return;
    }
    tokens = utils::estimate_tokens(tool_handlers::tool_result_text(answer));
    used = spent;
    rows = 0;
    for (const char* key : {"symbols", "affected_files", "callers", "callees", "neighbours", "snippets", "docs"}) {
      if (answer.contains(key) && answer[key].is_array()) rows += static_cast<std::int64_t>(answer[key].size());
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.SetLabel(std::string(asked.label) + (asked.arguments.contains("fqn") ? " (" + indexed.most_called + ")" : ""));
  state.counters["tokens_sent"] = static_cast<double>(tokens);
  state.counters["git_runs"] = static_cast<double>(git_runs);
  state.counters["rows_shown"] = static_cast<double>(rows);
  state.counters["tokens_used"] = static_cast<double>(used);
  state.counters["budget"] = static_cast<double>(budget);
  state.counters["over_budget_pct"] =
      budget > 0 ? 100.0 * static_cast<double>(tokens - budget) / static_cast<double>(budget) : 0.0;
}
BENCHMARK(BM_ContextTool)
    ->DenseRange(0, 12)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
