// What a branch switch in a large repository costs the index, against a fresh index of the
// same tree, and what a first index resumed after it was killed at a third costs, against
// a clean first index.
//
// The corpus: python3.11's standard library .py files (fill_python) copied under three top
// folders (a/, b/, c/) and committed on main; branch "release" changes the declarations of
// every file holding a top-level function: its first one is renamed (so the files that
// import it bind otherwise), the files that import such a function by name from a module
// of the library import the new name, and every file gains a new function.
//
// Each measured pass runs in a child process of its own, forked before any index is opened
// in the benchmark's process; its peak memory is the child's high-water resident size
// (VmHWM, reset when the child starts by writing "5" to /proc/self/clear_refs), beside
// what the child held when the step began and once it ended. After the measure, the child dumps the whole index
// (every table, ids replaced by what they name) to compare it with the fresh one.
//
// - BM_BranchSwitch: index main; then `git checkout release` and one delta pass (delta_*),
//   against a fresh index of the release tree in an index file of its own (fresh_*);
//   same_as_fresh is 1 when the two dumps are equal, next_parsed the files the pass after
//   the delta parsed or bound again.
// - BM_ResumedFirstIndex: a clean first index of main (clean_*), against a first index
//   killed (SIGKILL) once a third of the files are stored and then resumed (resumed_*).
//
// Parse threads: four in every pass. VZ_BENCH_CORPORA keeps the corpus there when set.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_corpora.h"
#include "support/index_dump.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Clock = std::chrono::steady_clock;

constexpr int PARSE_THREADS = 4;

// The checkout's share of a measured step, set in the child that runs it.
double checkout_seconds = 0.0;
const char* const TOP_FOLDERS[] = {"a", "b", "c"};

fs::path switch_corpora_root() {
  if (const char* chosen = std::getenv("VZ_BENCH_CORPORA"); chosen && *chosen) return fs::path(chosen) / "branch_switch";
  static const struct Owned {
    fs::path path = fs::temp_directory_path() / ("vz_branch_switch_bench_" + std::to_string(::getpid()));
    ~Owned() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } owned;
  return owned.path;
}

void git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "user.name=bench", "-c", "user.email=bench@localhost"});
  const auto result = utils::run_process(args, {.cwd = repo, .timeout_s = 600.0});
  if (result.exit_code != 0) throw std::runtime_error("git failed: " + result.stderr_bytes);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_identifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The name of the function a top-level "def name(" line declares, or empty.
std::string top_level_function(const std::string& line) {
  if (!line.starts_with("def ")) return "";
  const auto open = line.find('(');
  if (open == std::string::npos) return "";
  const auto name = line.substr(4, open - 4);
  return is_identifier(name) ? name : "";
}

// The release's edit of every file: the first top-level function renamed, imports of a
// renamed function by name ("from module import name") take the new name under the old
// one, a new function appended. Gives the files changed.
int make_release(const fs::path& repo) {
  // Module (dotted, below the library's root) -> the function its release renames.
  std::map<std::string, std::string> renamed;
  for (const auto& entry : fs::recursive_directory_iterator(repo / TOP_FOLDERS[0])) {
    if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
    for (const auto& line : lines_of(read_text(entry.path()))) {
      const auto name = top_level_function(line);
      if (name.empty()) continue;
      auto module = fs::relative(entry.path(), repo / TOP_FOLDERS[0]).replace_extension().generic_string();
      std::replace(module.begin(), module.end(), '/', '.');
      if (module.ends_with(".__init__")) module.resize(module.size() - std::strlen(".__init__"));
      renamed.emplace(module, name);
      break;
    }
  }
  int changed = 0;
  for (const char* top : TOP_FOLDERS) {
    for (const auto& entry : fs::recursive_directory_iterator(repo / top)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".py") continue;
      std::string out;
      bool renamed_own = false;
      for (auto line : lines_of(read_text(entry.path()))) {
        if (!renamed_own && !top_level_function(line).empty()) {
          line.insert(line.find('('), "_release");
          renamed_own = true;
        } else if (line.starts_with("from ")) {
          const auto import = line.find(" import ");
          if (import != std::string::npos) {
            const auto module = line.substr(5, import - 5);
            const auto name = line.substr(import + 8);
            const auto kept = renamed.find(module);
            if (is_identifier(name) && kept != renamed.end() && kept->second == name) line += "_release as " + name;
          }
        }
        out += line;
        out += '\n';
      }
      out += "\n\ndef added_in_release(value=None):\n    return value\n";
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << out;
      ++changed;
    }
  }
  return changed;
}

struct Corpus {
  fs::path repo;  // empty: the library is not installed
  int files = 0;
  int changed = 0;
};

const Corpus& corpus() {
  static const Corpus made = [] {
    Corpus out;
    const auto repo = switch_corpora_root() / "repo";
    const auto done = switch_corpora_root() / "repo.done";
    if (!fs::exists(done)) {
      fs::remove_all(repo);
      fs::create_directories(repo);
      for (const char* top : TOP_FOLDERS) {
        if (bench_corpora::fill_python(repo / top) == 0) return out;
      }
      git(repo, {"init", "-q", "-b", "main"});
      git(repo, {"add", "-A"});
      git(repo, {"commit", "-q", "-m", "corpus"});
      git(repo, {"checkout", "-q", "-b", "release"});
      std::ofstream(switch_corpora_root() / "changed") << make_release(repo) << "\n";
      git(repo, {"commit", "-q", "-a", "-m", "release"});
      git(repo, {"checkout", "-q", "main"});
      std::ofstream(done) << "made\n";
    }
    out.repo = repo;
    std::ifstream(switch_corpora_root() / "changed") >> out.changed;
    for (const auto& entry : fs::recursive_directory_iterator(repo)) {
      if (entry.is_regular_file() && entry.path().extension() == ".py") ++out.files;
    }
    return out;
  }();
  return made;
}

// ---- one measured pass in a child process ----

struct Measure {
  double seconds = 0.0;
  double peak_mb = 0.0;   // the child's high-water resident size over the measured step
  double start_mb = 0.0;  // what it held when the step began
  double end_mb = 0.0;    // what it held once the step ended (the indexer gone)
  double store_s = 0.0;  // the pass's phases (PassSummary)
  double bind_s = 0.0;
  double text_finish_s = 0.0;
  double pass_s = 0.0;  // the pass alone (the step may hold a checkout too)
  double components_s = 0.0;
  double checkout_s = 0.0;
  long long files_before = 0;  // file rows when the step began
  long long files_parsed = 0;
  long long files_rebound = 0;
  long long next_work = 0;  // files the pass after it parsed or bound again
  char index_type[8] = {};
  std::uint64_t digest = 0;  // of the whole index's dump
  bool ok = false;
};

double status_mb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const auto length = std::strlen(field);
  while (std::getline(in, line)) {
    if (line.compare(0, length, field) == 0) return std::atof(line.c_str() + length) / 1024.0;
  }
  return 0.0;
}

std::uint64_t dump_digest(storage::Database& db) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const auto& line : test_support::index_dump(db)) {
    for (const char c : line) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    hash = (hash ^ '\n') * 1099511628211ULL;
  }
  return hash;
}

indexing::PassSummary run_indexer(const fs::path& root, storage::Repository& repository,
                                  std::function<void(const indexing::IndexStats&)> progress = {}) {
  indexing::Indexer indexer(root, repository, std::make_shared<parsing::ExtractionEngine>());
  indexing::PassOptions options;
  options.parse_threads = PARSE_THREADS;
  options.progress = std::move(progress);
  return indexer.run_pass(options);
}

// Runs `step` in a child process: `before` unmeasured, then `step` measured, then the
// index at `db_path` dumped and, with `next`, one more pass over it.
Measure in_child(const std::function<void()>& before, const std::function<indexing::PassSummary()>& step,
                 const fs::path& root, const fs::path& db_path, bool next) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    Measure measure;
    try {
      if (before) before();
      if (fs::exists(db_path)) {
        storage::Repository repository(db_path);
        measure.files_before = repository.db().fetchone("SELECT count(*) FROM files")->at(0).as_int();
      }
      std::ofstream("/proc/self/clear_refs") << "5";
      measure.start_mb = status_mb("VmRSS:");
      const auto start = Clock::now();
      const auto summary = step();
      measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
      measure.peak_mb = status_mb("VmHWM:");
      measure.end_mb = status_mb("VmRSS:");
      measure.files_parsed = summary.files_parsed;
      measure.store_s = summary.store_seconds;
      measure.bind_s = summary.bind_seconds;
      measure.text_finish_s = summary.text_finish_seconds;
      measure.pass_s = summary.seconds;
      measure.components_s = summary.components_seconds;
      measure.checkout_s = checkout_seconds;
      measure.files_rebound = summary.files_rebound;
      std::strncpy(measure.index_type, summary.index_type.c_str(), sizeof(measure.index_type) - 1);
      {
        storage::Repository repository(db_path);
        measure.digest = dump_digest(repository.db());
        if (next) {
          const auto again = run_indexer(root, repository);
          measure.next_work = again.files_parsed + again.files_rebound;
        }
      }
      measure.ok = true;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "measured step failed: %s\n", error.what());
    }
    [[maybe_unused]] const auto written = ::write(fds[1], &measure, sizeof(measure));
    ::_exit(0);
  }
  ::close(fds[1]);
  Measure measure;
  std::size_t got = 0;
  while (got < sizeof(measure)) {
    const auto n = ::read(fds[0], reinterpret_cast<char*>(&measure) + got, sizeof(measure) - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != sizeof(measure)) measure.ok = false;
  return measure;
}

// Runs `step` in a child process and waits for it to end however it ends.
void unmeasured_child(const std::function<void()>& step) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      step();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "step failed: %s\n", error.what());
    }
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void remove_index(const fs::path& db_path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
  fs::create_directories(db_path.parent_path());
}

// A fresh index of the tree at `root` into `db_path`, measured.
Measure fresh_index(const fs::path& root, const fs::path& db_path) {
  return in_child([&] { remove_index(db_path); },
                  [&] {
                    storage::Repository repository(db_path);
                    return run_indexer(root, repository);
                  },
                  root, db_path, false);
}

void report(benchmark::State& state, const std::string& prefix, const Measure& measure) {
  state.counters[prefix + "_s"] = measure.seconds;
  state.counters[prefix + "_peak_mb"] = measure.peak_mb;
  state.counters[prefix + "_start_mb"] = measure.start_mb;
  state.counters[prefix + "_end_mb"] = measure.end_mb;
  state.counters[prefix + "_store_s"] = measure.store_s;
  state.counters[prefix + "_bind_s"] = measure.bind_s;
  state.counters[prefix + "_pass_s"] = measure.pass_s;
  state.counters[prefix + "_text_finish_s"] = measure.text_finish_s;
  state.counters[prefix + "_components_s"] = measure.components_s;
}

void BM_BranchSwitch(benchmark::State& state) {
  const auto& made = corpus();
  if (made.repo.empty()) {
    state.SkipWithError("python3.11's standard library is not installed");
    return;
  }
  const auto& root = made.repo;
  const auto db_path = indexing::index_db_path(root);
  const auto fresh_path = switch_corpora_root() / "fresh" / "index.db";
  Measure delta, fresh;
  for (auto _ : state) {
    git(root, {"checkout", "-q", "main"});
    unmeasured_child([&] {
      remove_index(db_path);
      storage::Repository repository(db_path);
      run_indexer(root, repository);
    });
    delta = in_child({},
                     [&] {
                       const auto start = Clock::now();
                       git(root, {"checkout", "-q", "release"});
                       checkout_seconds = std::chrono::duration<double>(Clock::now() - start).count();
                       storage::Repository repository(db_path);
                       return run_indexer(root, repository);
                     },
                     root, db_path, true);
    fresh = fresh_index(root, fresh_path);
    state.SetIterationTime(delta.seconds);
  }
  git(root, {"checkout", "-q", "main"});
  if (!delta.ok || !fresh.ok) state.SkipWithError("a measured pass failed");
  state.counters["files"] = made.files;
  state.counters["files_changed"] = made.changed;
  report(state, "delta", delta);
  report(state, "fresh", fresh);
  state.counters["delta_checkout_s"] = delta.checkout_s;
  state.counters["delta_parsed"] = static_cast<double>(delta.files_parsed);
  state.counters["delta_rebound"] = static_cast<double>(delta.files_rebound);
  state.counters["same_as_fresh"] = delta.digest == fresh.digest ? 1 : 0;
  state.counters["next_parsed"] = static_cast<double>(delta.next_work);
}
BENCHMARK(BM_BranchSwitch)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

void BM_ResumedFirstIndex(benchmark::State& state) {
  const auto& made = corpus();
  if (made.repo.empty()) {
    state.SkipWithError("python3.11's standard library is not installed");
    return;
  }
  const auto& root = made.repo;
  const auto clean_path = switch_corpora_root() / "clean" / "index.db";
  const auto resumed_path = switch_corpora_root() / "resumed" / "index.db";
  Measure clean, resumed;
  long long stored_when_killed = 0;
  for (auto _ : state) {
    git(root, {"checkout", "-q", "main"});
    clean = fresh_index(root, clean_path);
    unmeasured_child([&] {
      remove_index(resumed_path);
      storage::Repository repository(resumed_path);
      run_indexer(root, repository, [](const indexing::IndexStats& stats) {
        if (stats.total_files > 0 && 3 * stats.files_processed >= stats.total_files) ::raise(SIGKILL);
      });
    });
    resumed = in_child({},
                       [&] {
                         storage::Repository repository(resumed_path);
                         return run_indexer(root, repository);
                       },
                       root, resumed_path, true);
    stored_when_killed = resumed.files_before;
    state.SetIterationTime(resumed.seconds);
  }
  if (!clean.ok || !resumed.ok) state.SkipWithError("a measured pass failed");
  state.counters["files"] = made.files;
  state.counters["stored_when_killed"] = static_cast<double>(stored_when_killed);
  report(state, "clean", clean);
  report(state, "resumed", resumed);
  state.counters["resumed_is_full"] = std::string(resumed.index_type) == "full" ? 1 : 0;
  state.counters["same_as_clean"] = resumed.digest == clean.digest ? 1 : 0;
  state.counters["next_parsed"] = static_cast<double>(resumed.next_work);
}
BENCHMARK(BM_ResumedFirstIndex)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
