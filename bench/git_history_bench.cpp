// The git tool's reads over two histories, each indexed once: a clone of this checkout's own
// history (`git clone --no-local`), and 5,000 commits made with `git fast-import` over rxjs's
// sources (one an hour up to now, each editing three files, every 250th also renaming one),
// with a branch "base" 200 commits back. Timed: `changes` over 7 days and over the whole
// history, `hotspots` by file and by component over the whole history, and `diff` with
// include_symbols (the head against "base" in the generated history, against the commit
// 50 before the head in the clone), each admitted, bound and called in the process as the
// worker's tool lane calls it. Each case runs 20 single calls; the median and the 95th
// percentile are reported, with how many git children one call starts and the rows found.
//
//   build/bench/vz_bench --benchmark_filter=GitHistory
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_index.h"
#include "bench_stats.h"
#include "support/corpus.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/utils/process.h"

extern "C" char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;

constexpr int GENERATED_COMMITS = 5000;
constexpr int FILES_PER_COMMIT = 3;
constexpr int RENAME_EVERY = 250;
constexpr int BASE_BEHIND = 200;

struct History {
  fs::path root;
  std::unique_ptr<storage::Repository> repository;
  std::string diff_base;  // the base branch of the diff case
  std::string problem;    // why the history could not be made
  ~History() {
    repository.reset();
    std::error_code ignored;
    if (!root.empty()) fs::remove_all(root.parent_path(), ignored);
  }
};

bool git_in(const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  return utils::run_process(args, {.cwd = root, .timeout_s = 600.0}).exit_code == 0;
}

// Runs `git -C root fast-import` with `stream` as its standard input.
bool fast_import(const fs::path& root, const fs::path& stream) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stream.c_str(), O_RDONLY, 0);
  const std::string dir = root.string();
  const char* words[] = {"git", "-C", dir.c_str(), "fast-import", "--quiet", nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, "git", &actions, nullptr, const_cast<char* const*>(words), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put_data(std::ostream& out, const std::string& bytes) { out << "data " << bytes.size() << "\n" << bytes << "\n"; }

// The fast-import stream of the generated history: rxjs's files in the first commit, then
// commits that each append a line to three files chosen in turn, a rename now and then.
void write_stream(const fs::path& stream, const fs::path& sources) {
  std::vector<std::string> paths;
  std::vector<std::string> texts;
  for (const auto& entry : fs::recursive_directory_iterator(sources)) {
    if (!entry.is_regular_file()) continue;
    paths.push_back("src/" + entry.path().lexically_relative(sources).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) texts.push_back(read_all(sources / fs::path(path).lexically_relative("src")));
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  std::ofstream out(stream, std::ios::binary);
  for (int i = 0; i < GENERATED_COMMITS; ++i) {
    const long long when = now.count() - static_cast<long long>(GENERATED_COMMITS - i) * 3600;
    out << "commit refs/heads/main\nmark :" << (i + 1) << "\n";
    out << "committer Bench <bench@example.invalid> " << when << " +0000\n";
    put_data(out, "commit " + std::to_string(i) + "\n");
    if (i > 0) out << "from :" << i << "\n";
    if (i == 0) {
      for (std::size_t f = 0; f < paths.size(); ++f) {
        out << "M 100644 inline " << paths[f] << "\n";
        put_data(out, texts[f]);
      }
      continue;
    }
    for (int k = 0; k < FILES_PER_COMMIT; ++k) {
      const std::size_t f = (static_cast<std::size_t>(i) * 7 + static_cast<std::size_t>(k) * 31) % paths.size();
      if (k == 0 && i % RENAME_EVERY == 0) {
        const std::string renamed = paths[f].substr(0, paths[f].rfind('.')) + "_r" + std::to_string(i) +
                                    paths[f].substr(paths[f].rfind('.'));
        out << "D " << paths[f] << "\n";
        paths[f] = renamed;
      }
      texts[f] += "// change " + std::to_string(i) + "\n";
      out << "M 100644 inline " << paths[f] << "\n";
      put_data(out, texts[f]);
    }
  }
  out << "reset refs/heads/base\nfrom :" << (GENERATED_COMMITS - BASE_BEHIND) << "\n\n";
}

fs::path bench_dir(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("vz_git_bench_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

History& generated() {
  static History made;
  static const bool built = [](History& out) {
    const fs::path sources = test_support::rxjs_sources(VZ_SOURCE_DIR);
    if (!fs::is_directory(sources)) {
      out.problem = "rxjs's sources are not in the checkout's node_modules";
      return false;
    }
    const fs::path dir = bench_dir("rxjs");
    const fs::path root = dir / "repo";
    fs::create_directories(root);
    git_in(root, {"init", "-q", "-b", "main"});
    write_stream(dir / "stream", sources);
    if (!fast_import(root, dir / "stream") || !git_in(root, {"checkout", "-q", "-f", "main"})) {
      out.problem = "git fast-import failed";
      return false;
    }
    fs::remove(dir / "stream");
    out.root = root;
    out.diff_base = "base";
    out.repository = bench_support::index_tree(root);
    return true;
  }(made);
  (void)built;
  return made;
}

History& own_clone() {
  static History made;
  static const bool built = [](History& out) {
    const fs::path dir = bench_dir("self");
    const fs::path root = dir / "repo";
    if (!git_in(dir, {"clone", "-q", "--no-local", VZ_SOURCE_DIR, root.string()})) {
      out.problem = "the checkout could not be cloned";
      return false;
    }
    git_in(root, {"branch", "bench-base", "HEAD~50"});
    out.root = root;
    out.diff_base = "bench-base";
    out.repository = bench_support::index_tree(root);
    return true;
  }(made);
  (void)built;
  return made;
}

struct Case {
  const char* label;
  Json arguments;
};

std::vector<Case> cases(const History& history) {
  return {
      {"changes 7d", {{"action", "changes"}, {"since", "7d"}}},
      {"changes, the whole history", {{"action", "changes"}, {"since", "2000-01-01"}}},
      {"hotspots by file, the whole history", {{"action", "hotspots"}, {"since", "2000-01-01"}}},
      {"hotspots by component, the whole history",
       {{"action", "hotspots"}, {"since", "2000-01-01"}, {"group_by", "component"}}},
      {"diff with include_symbols", {{"action", "diff"}, {"base_branch", history.diff_base}, {"include_symbols", true}}},
  };
}

Json call(History& history, const Json& arguments) {
  const Json bound = tools::bind_arguments("git", tools::normalize_arguments("git", arguments).arguments);
  std::vector<tools::ContextEntry> context = {{"repository", history.repository.get()}, {"repo_root", history.root}};
  return tool_handlers::handle_git_tool(
      tools::handler_kwargs(tool_handlers::git_handler_signature(), bound, std::move(context)));
}

void run_case(benchmark::State& state, History& history) {
  if (history.root.empty()) {
    state.SkipWithError(history.problem.c_str());
    return;
  }
  const auto all = cases(history);
  const Case& asked = all[static_cast<std::size_t>(state.range(0))];
  std::uint64_t runs = 0;
  std::int64_t rows = 0;
  std::int64_t commits = 0;
  for (auto _ : state) {
    const auto before = git::git_runs_started();
    const Json answer = call(history, asked.arguments);
    runs = git::git_runs_started() - before;
    if (answer.contains("error")) {
      state.SkipWithError(answer["error"].get<std::string>().c_str());
      return;
    }
    rows = answer.value("total_count", std::int64_t{0});
    commits = answer.value("commit_count", std::int64_t{0});
    benchmark::DoNotOptimize(rows);
  }
  state.SetLabel(asked.label);
  state.counters["git_runs"] = static_cast<double>(runs);
  state.counters["rows_total"] = static_cast<double>(rows);
  state.counters["commits"] = static_cast<double>(commits);
}

void BM_GitHistoryGenerated(benchmark::State& state) { run_case(state, generated()); }
void BM_GitHistoryOwnClone(benchmark::State& state) { run_case(state, own_clone()); }

BENCHMARK(BM_GitHistoryGenerated)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GitHistoryOwnClone)
    ->DenseRange(0, 4)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", bench_support::percentile_95)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
