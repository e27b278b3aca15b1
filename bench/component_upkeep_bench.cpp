// What keeping the components from the project units costs, on the corpora of the full
// index benchmark (python3.11's standard library; TypeScript's lib, rxjs, zod and express
// with its dependencies, here with their package.json files; JDK's java.util, some of Go's
// packages and Ruby's library), indexed in the process with three parse threads:
// - detect_ms: one detection over the indexed files whose stamp matches (nothing written),
//   of which paths_ms reads the indexed paths, detect_units_ms is the detection itself and
//   manifest_read_ms its manifest_reads through the guarded read;
// - replace_ms: one detection and replacement of the components with every file assigned;
// - full_s and full_components_ms: a full pass and the update inside it;
// - rerun_s and rerun_components_ms: an unchanged re-run and what the update added to it
//   (nothing runs when no file was added or removed and no manifest changed);
// - edit_s and edit_components_ms: a delta pass after a one-file edit, and the same;
// - add_job_ms and add_job_components_ms: one new file through the single-file jobs (as
//   the watcher hands it), and the update that follows it;
// - detect_per_rerun: detect_ms against the unchanged re-run (the goal: under 0.05).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "bench_corpora.h"
#include "vantel_zorvane/indexing/component_upkeep.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/structure/project_units.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench_corpora::fill_java_go_ruby;
using bench_corpora::fill_python;

// The express packages keep their package.json files: the units read them.
int fill_ts_js(const fs::path& repo) { return bench_corpora::fill_ts_js(repo, true); }

struct TempRoot {
  fs::path path = fs::temp_directory_path() / ("vz_component_upkeep_bench_" + std::to_string(::getpid()));
  ~TempRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

// The first file of a language the edit can append a comment to, and the comment.
std::pair<fs::path, std::string> edit_target(const fs::path& repo) {
  std::vector<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git" || it->path().filename() == "memory") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    const auto extension = path.extension().string();
    if (extension == ".py" || extension == ".rb") return {path, "\n# edited\n"};
    if (extension == ".ts" || extension == ".js" || extension == ".java" || extension == ".go") return {path, "\n// edited\n"};
  }
  return {};
}

indexing::PassSummary run(indexing::Indexer& indexer) {
  indexing::PassOptions options;
  options.parse_threads = 3;
  return indexer.run_pass(options);
}

void BM_ComponentUpkeep(benchmark::State& state, const std::string& name) {
  static TempRoot root;
  const fs::path repo = root.path / name;
  fs::remove_all(repo);
  fs::create_directories(repo);
  int (*fill)(const fs::path&) = name == "python" ? fill_python : name == "ts_js" ? fill_ts_js : fill_java_go_ruby;
  if (fill(repo) == 0) {
    state.SkipWithError("the corpus is not installed");
    return;
  }
  utils::run_process({"git", "init", "-q"}, {.cwd = repo});
  utils::run_process({"git", "add", "-A"}, {.cwd = repo, .timeout_s = 300.0});
  utils::run_process({"git", "-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m", "corpus"},
                     {.cwd = repo, .timeout_s = 300.0});
  const auto db_path = indexing::index_db_path(repo);
  fs::create_directories(db_path.parent_path());
  const auto engine = std::make_shared<parsing::ExtractionEngine>();
  for (auto _ : state) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    auto repository = std::make_unique<storage::Repository>(db_path);
    auto indexer = std::make_unique<indexing::Indexer>(repo, *repository, engine);
    const auto full = run(*indexer);
    // A later process: the unchanged re-run.
    indexer.reset();
    indexer = std::make_unique<indexing::Indexer>(repo, *repository, engine);
    const auto rerun = run(*indexer);
    auto started = Clock::now();
    const auto listed = repository->db().fetchall("SELECT id, path FROM files ORDER BY path");
    const double paths_s = seconds_since(started);
    // The detection alone, with the time its manifest reads took.
    std::vector<std::string> paths;
    for (const auto& row : listed) paths.push_back(row.at(1).as_text());
    double read_s = 0.0;
    int reads = 0;
    const structure::TextSource source = [&](const std::string& path) {
      const auto start = Clock::now();
      auto text = indexing::read_manifest(indexer->file_scope(), path);
      read_s += seconds_since(start);
      ++reads;
      return text;
    };
    structure::ProblemSet noted;
    started = Clock::now();
    structure::detect_units(paths, source, structure::DEFAULT_ROOT_NAME, &noted);
    const double units_s = seconds_since(started);
    started = Clock::now();
    const auto detected = indexer->keep_components();
    const double detect_s = seconds_since(started);
    repository->db().execute("DELETE FROM schema_info WHERE key = ?", {std::string(indexing::COMPONENTS_STAMP_KEY)});
    started = Clock::now();
    const auto replaced = indexer->keep_components();
    const double replace_s = seconds_since(started);
    const auto [target, comment] = edit_target(repo);
    std::ofstream(target, std::ios::app) << comment;
    const auto edit = run(*indexer);
    const fs::path added = target.parent_path() / ("bench_added" + target.extension().string());
    std::ofstream(added) << comment;
    started = Clock::now();
    runtime::EventLoop loop;
    runtime::run_until_complete(loop, indexer->jobs().index_file(added));
    const double add_index_s = seconds_since(started);
    started = Clock::now();
    runtime::run_until_complete(loop, indexer->jobs().keep_components());
    const double add_components_s = seconds_since(started);
    fs::remove(added);
    utils::run_process({"git", "checkout", "-q", "--", "."}, {.cwd = repo});

    state.counters["files"] = static_cast<double>(full.files_found);
    state.counters["units"] = detected ? static_cast<double>(detected->units) : -1.0;
    state.counters["detect_ms"] = detect_s * 1000.0;
    state.counters["paths_ms"] = paths_s * 1000.0;
    state.counters["detect_units_ms"] = units_s * 1000.0;
    state.counters["manifest_reads"] = reads;
    state.counters["manifest_read_ms"] = read_s * 1000.0;
    state.counters["replace_ms"] = replace_s * 1000.0;
    state.counters["replaced"] = replaced && replaced->replaced ? 1.0 : 0.0;
    state.counters["full_s"] = full.seconds;
    state.counters["full_components_ms"] = full.components_seconds * 1000.0;
    state.counters["rerun_s"] = rerun.seconds;
    state.counters["rerun_components_ms"] = rerun.components_seconds * 1000.0;
    state.counters["edit_s"] = edit.seconds;
    state.counters["edit_components_ms"] = edit.components_seconds * 1000.0;
    state.counters["add_job_ms"] = (add_index_s + add_components_s) * 1000.0;
    state.counters["add_job_components_ms"] = add_components_s * 1000.0;
    state.counters["detect_per_rerun"] = rerun.seconds > 0 ? detect_s / rerun.seconds : 0.0;
  }
}

BENCHMARK_CAPTURE(BM_ComponentUpkeep, python, std::string("python"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ComponentUpkeep, ts_js, std::string("ts_js"))->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_ComponentUpkeep, java_go_ruby, std::string("java_go_ruby"))->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
