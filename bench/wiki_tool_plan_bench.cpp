// The wiki tool's planning actions as an agent calls them, on python3's library and on rxjs's
// TypeScript sources (each copied, made a git repository with one commit and indexed once per
// process), and for the largest code page Go's packages with their tests too: status, plan and
// page_context of the plan's first code page and of its largest, each a new call of
// the handler as the worker's tool lane makes it (the settings in the context, no model), so
// whatever one call leaves for the next is what the handler itself keeps. Reported: median and
// 95th percentile of 20 calls over an unchanged index, and of 20 status calls each the first
// after an index change (what the facts of a generation cost once).
//
// And one whole build without a model of python3's library, rxjs's sources, the JDK's
// java.util and part of Go's standard library, as the worker's generate runs it with the
// default settings, then the status: the planned pages, those stored and those missing (the
// run fails when any is missing), and the build's time.
//
//   build/bench/vz_bench --benchmark_filter='WikiToolPlanning|WikiWholeBuild'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_corpora.h"
#include "bench_stats.h"
#include "bench_wiki.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"

namespace {

using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

// Go 1.19's net, encoding, fmt, strings, bufio, io, os, sort and sync packages with their
// tests: a large repository whose test files mention the code its pages hold.
bool copy_go_packages_with_tests(const std::filesystem::path& root) {
  int copied = 0;
  for (const char* package : {"net", "encoding", "fmt", "strings", "bufio", "io", "os", "sort", "sync"}) {
    copied += bench_corpora::copy_files(std::filesystem::path("/usr/share/go-1.19/src") / package, root / package,
                                        [](const std::filesystem::path& path) {
                                          return bench_corpora::has_extension(path, {".go"}) &&
                                                 !bench_corpora::under_any(path, {"testdata"});
                                        });
  }
  return copied > 0;
}

bench_support::WikiCorpus& planning_corpus(std::int64_t which) {
  if (which == 0) return bench_support::wiki_corpus("tool planning python3", bench_support::copy_python_library);
  if (which == 2) return bench_support::wiki_corpus("tool planning go", copy_go_packages_with_tests);
  return bench_support::rxjs_wiki_corpus("tool planning rxjs");
}

const char* planning_corpus_name(std::int64_t which) {
  static const char* names[] = {"python3", "rxjs", "go"};
  return names[which];
}

Json planning_call(bench_support::WikiCorpus& corpus, const Json& arguments) {
  return bench_support::wiki_tool_call(corpus, arguments,
                                       {{"wiki_config", config::default_config().values.at("wiki")}});
}

// The first code page of the corpus's plan, found once.
std::string first_code_page(bench_support::WikiCorpus& corpus) {
  const Json plan = planning_call(corpus, {{"action", "plan"}});
  for (const Json& page : plan.value("pages", Json::array())) {
    if (page.value("level", "") == "module") return page.value("page_id", "");
  }
  return "overview";
}

// The code page of the corpus's plan with the most source files (the first of them on a tie).
std::string largest_code_page(bench_support::WikiCorpus& corpus) {
  auto generator = bench_support::wiki_bench_generator(corpus);
  std::string largest = "overview";
  std::size_t most = 0;
  for (const wiki::PagePlan& plan : generator->agent_prepare().plans) {
    if (plan.level != "module" || !plan.children.empty() || plan.source_files.size() <= most) continue;
    most = plan.source_files.size();
    largest = plan.page_id;
  }
  return largest;
}

// First argument: 0 python3, 1 rxjs, 2 Go's packages; second: 0 status, 1 plan, 2
// page_context of the first code page, 3 status after an index change, 4 page_context of
// the largest code page.
void WikiToolPlanning(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = planning_corpus(state.range(0));
  if (corpus.root.empty()) {
    static const char* missing[] = {"python3.11's library is not installed",
                                    "node_modules is not installed: run scripts/setup",
                                    "Go 1.19's sources are not installed"};
    state.SkipWithError(missing[state.range(0)]);
    return;
  }
  static const char* actions[] = {"status", "plan", "page_context", "status", "page_context"};
  static const char* labels[] = {"status", "plan", "page_context", "status after an index change",
                                 "page_context of the largest code page"};
  Json asked = {{"action", actions[state.range(1)]}};
  if (state.range(1) == 2) asked["page_id"] = first_code_page(corpus);
  if (state.range(1) == 4) asked["page_id"] = largest_code_page(corpus);
  planning_call(corpus, asked);  // the git history's churn, shared for minutes, read once
  std::size_t bytes = 0;
  for (auto _ : state) {
    if (state.range(1) == 3) {
      state.PauseTiming();
      bench_support::touch_index(corpus);
      state.ResumeTiming();
    }
    const Json answer = planning_call(corpus, asked);
    if (answer.contains("error")) {
      state.SkipWithError(answer["error"].get<std::string>().c_str());
      return;
    }
    bytes = answer.dump(-1, ' ', false, Json::error_handler_t::replace).size();
    benchmark::DoNotOptimize(bytes);
  }
  std::string label = std::string(planning_corpus_name(state.range(0))) + ": " + labels[state.range(1)];
  if (state.range(1) == 4) label += " (" + asked["page_id"].get<std::string>() + ")";
  state.SetLabel(label);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(WikiToolPlanning)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}})
    ->Args({0, 4})
    ->Args({2, 4})
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

bool copy_java_util(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  const fs::path zip = "/usr/lib/jvm/java-17-openjdk-amd64/lib/src.zip";
  if (!fs::exists(zip)) return false;
  const fs::path unpacked = root.parent_path() / (root.filename().string() + "_jdk");
  utils::run_process({"unzip", "-q", "-o", zip.string(), "java.base/java/util/*", "-d", unpacked.string()},
                     {.timeout_s = 300.0});
  const int copied = bench_corpora::copy_files(unpacked / "java.base/java/util", root / "java/util", [](const fs::path& path) {
    return bench_corpora::has_extension(path, {".java"});
  });
  fs::remove_all(unpacked);
  return copied > 0;
}

bool copy_go_packages(const std::filesystem::path& root) {
  int copied = 0;
  for (const char* package : {"net", "encoding", "fmt", "strings", "bufio", "io", "os", "sort", "sync"}) {
    copied += bench_corpora::copy_files(std::filesystem::path("/usr/share/go-1.19/src") / package, root / package,
                                        [](const std::filesystem::path& path) {
                                          return bench_corpora::has_extension(path, {".go"}) &&
                                                 !path.string().ends_with("_test.go") &&
                                                 !bench_corpora::under_any(path, {"testdata"});
                                        });
  }
  return copied > 0;
}

bench_support::WikiCorpus& whole_build_corpus(std::int64_t which) {
  switch (which) {
    case 0:
      return bench_support::wiki_corpus("whole python3", bench_support::copy_python_library);
    case 1:
      return bench_support::rxjs_wiki_corpus("whole rxjs");
    case 2:
      return bench_support::wiki_corpus("whole java.util", copy_java_util);
    default:
      return bench_support::wiki_corpus("whole go", copy_go_packages);
  }
}

// 0 python3, 1 rxjs, 2 java.util, 3 Go.
void WikiWholeBuild(benchmark::State& state) {
  static const char* names[] = {"python3", "rxjs", "java.util", "go"};
  bench_support::WikiCorpus& corpus = whole_build_corpus(state.range(0));
  if (corpus.root.empty()) {
    const std::string why = std::string(names[state.range(0)]) + "'s sources are not installed";
    state.SkipWithError(why.c_str());
    return;
  }
  const std::string branch = utils::current_branch_from_head(corpus.root);
  wiki::WikiGenerator::BuildReport report;
  for (auto _ : state) {
    wiki::GeneratorOptions options;
    options.repository = corpus.repository.get();
    options.repo_root = corpus.root;
    options.branch = branch;
    options.wiki_config = config::default_config().values.at("wiki");
    wiki::WikiGenerator generator(std::move(options));
    report = generator.build_wiki({});
  }
  const Json status = planning_call(corpus, {{"action", "status"}});
  const std::size_t missing = status.value("missing_pages", Json::array()).size();
  state.SetLabel(names[state.range(0)]);
  state.counters["planned"] = status.value("planned_pages", 0.0);
  state.counters["stored"] = status.value("stored_pages", 0.0);
  state.counters["missing"] = static_cast<double>(missing);
  state.counters["written"] = static_cast<double>(report.written.size());
  state.counters["remaining"] = static_cast<double>(report.remaining.size());
  if (missing > 0 || !report.remaining.empty()) state.SkipWithError("the build left planned pages unwritten");
}
BENCHMARK(WikiWholeBuild)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
