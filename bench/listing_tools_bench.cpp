// The files and architecture tools over whole real corpora: rxjs's sources (with its
// package.json) for every action, and python3's standard library (site-packages and caches
// left out) for the file listing; each made a git repository and indexed once. Every case
// is admitted and bound as the worker admits and binds a request, called in the process as
// its tool lane calls it, and finished as the worker sends it; it runs 40 single calls, and
// the median, the 95th percentile and the JSON bytes of the answer sent are reported.
// Skipped where a corpus is absent.
//
//   build/bench/vz_bench --benchmark_filter=ListingTool
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/answer/next_steps.h"
#include "vantel_zorvane/tool_handlers/listings/architecture.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

struct Indexed {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::string largest_component;  // the listed component of the most files
  ~Indexed() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root, ignored);
  }
};

void index_into(Indexed& out, const fs::path& root) {
  out.root = root;
  out.repository = bench_support::index_tree(root);
  const Json components = tool_handlers::handle_get_components(*out.repository)["components"];
  if (!components.empty()) out.largest_component = components[0]["name"];
}

// rxjs's sources under src/ with its package.json; no root when they are absent.
Indexed& rxjs() {
  static Indexed made;
  static const bool built = [](Indexed& out) {
    const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    const fs::path root = fs::temp_directory_path() / ("vz_listing_bench_rxjs_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    if (!test_support::copy_tree(sources, root / "src")) return false;
    fs::copy_file(sources.parent_path() / "package.json", root / "package.json");
    index_into(out, root);
    return true;
  }(made);
  (void)built;
  return made;
}

Indexed& python_library() {
  static Indexed made;
  static const bool built = [](Indexed& out) {
    const fs::path root = fs::temp_directory_path() / ("vz_listing_bench_python_" + std::to_string(::getpid()));
    if (!bench_support::copy_python_library(root)) return false;
    index_into(out, root);
    return true;
  }(made);
  (void)built;
  return made;
}

struct Case {
  const char* label;
  bool python;  // on python3's library, else on rxjs
  const char* tool;
  Json arguments;  // "$largest": the corpus's component of the most files; offset "$last": 50 rows from the end
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"rxjs: files, defaults", false, "files", Json::object()},
      {"rxjs: files src/internal/*.ts", false, "files", {{"pattern", "src/internal/*.ts"}}},
      {"rxjs: files **/*.ts, source_only", false, "files", {{"pattern", "**/*.ts"}, {"source_only", true}}},
      {"rxjs: files of the largest component", false, "files", {{"component", "$largest"}}},
      {"rxjs: architecture components", false, "architecture", {{"action", "components"}}},
      {"rxjs: architecture dependencies of the largest component", false, "architecture",
       {{"action", "dependencies"}, {"component", "$largest"}}},
      {"rxjs: architecture endpoints", false, "architecture", {{"action", "endpoints"}}},
      {"python3.11: files, defaults", true, "files", Json::object()},
      {"python3.11: files **/*.py", true, "files", {{"pattern", "**/*.py"}}},
      {"python3.11: files email/**", true, "files", {{"pattern", "email/**"}}},
      {"python3.11: files of the largest component", true, "files", {{"component", "$largest"}}},
      {"python3.11: files, language python, last page", true, "files", {{"language", "python"}, {"offset", "$last"}}},
      {"python3.11: architecture components", true, "architecture", {{"action", "components"}}},
      {"python3.11: architecture endpoints", true, "architecture", {{"action", "endpoints"}}},
  };
  return all;
}

Json call(Indexed& indexed, const std::string& tool, const Json& arguments) {
  const Json admitted = tools::normalize_arguments(tool, arguments).arguments;
  const Json bound = tools::bind_arguments(tool, admitted);
  std::vector<tools::ContextEntry> context = {{"repository", indexed.repository.get()}};
  Json answer;
  if (tool == "files") {
    answer = tool_handlers::handle_files(
        tools::handler_kwargs(tool_handlers::files_handler_signature(), bound, std::move(context)));
  } else {
    answer = tool_handlers::handle_architecture(
        tools::handler_kwargs(tool_handlers::architecture_handler_signature(), bound, std::move(context)));
  }
  const Json action = admitted.value("action", Json(nullptr));
  return tool_handlers::finish_answer(answer, tool,
                                      action.is_string() ? std::optional<std::string>(action.get<std::string>())
                                                         : std::nullopt,
                                      arguments);
}

void BM_ListingTool(benchmark::State& state) {
  const Case& asked = cases()[static_cast<std::size_t>(state.range(0))];
  Indexed& indexed = asked.python ? python_library() : rxjs();
  if (indexed.root.empty()) {
    state.SkipWithError(asked.python ? "python3.11's standard library is not installed" : "rxjs is not installed");
    return;
  }
  Json arguments = asked.arguments;
  if (arguments.value("component", "") == "$largest") arguments["component"] = indexed.largest_component;
  if (arguments.contains("offset") && arguments["offset"] == "$last") {
    // The page that starts 50 rows before the end.
    Json counting = arguments;
    counting.erase("offset");
    const auto total = call(indexed, asked.tool, counting).value("total_count", std::int64_t{0});
    arguments["offset"] = std::max<std::int64_t>(total - 50, 0);
  }
  std::size_t bytes = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    const Json answer = call(indexed, asked.tool, arguments);
    bytes = utils::json_dumps(answer).size();
    rows = 0;
    for (const char* key : {"files", "components", "endpoints"}) {
      if (answer.contains(key) && answer[key].is_array()) rows = answer[key].size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(std::string(asked.label) + (arguments.contains("component") && asked.arguments["component"] == "$largest"
                                                 ? " (" + indexed.largest_component + ")"
                                                 : ""));
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ListingTool)
    ->DenseRange(0, 13)
    ->Iterations(1)
    ->Repetitions(40)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
