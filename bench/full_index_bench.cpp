// The full index of three real corpora by the vantel-zorvane program itself, run as a
// child process with its default parse workers: wall and CPU time, peak memory of the
// main process and of its whole process tree, each phase's share, the index's size
// against the source, an unchanged re-run and a one-file edit; beside it, tree-sitter's
// bare parse and walk of the same files on one thread as the yardstick.
//
// The corpora, each a git repository of one commit:
// - python: python3.11's standard library .py files without test/ and site-packages/;
// - ts_js: TypeScript's lib/*.d.ts, the .ts sources of rxjs and of zod's v3, and every
//   .js/.mjs/.cjs/.ts of express and its dependencies (from node_modules);
// - java_go_ruby: java.base/java/util of JDK 17's src.zip, the non-test .go files of a
//   few packages of Go 1.19's sources and Ruby 3.1's library.
// They are made once per process under VZ_BENCH_CORPORA when set (and kept there for
// profiling with `vantel-zorvane rebuild`), else in a temporary directory. VZ_BENCH_PROGRAM
// names another build of the program to measure (its parse worker beside it).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tree_sitter/api.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_corpora.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/utils/process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Clock = std::chrono::steady_clock;

// ---- the corpora ----

using bench_corpora::fill_java_go_ruby;
using bench_corpora::fill_python;

int fill_ts_js(const fs::path& repo) { return bench_corpora::fill_ts_js(repo); }

struct Corpus {
  fs::path repo;  // empty: its sources are not installed
  long long files = 0;
  long long bytes = 0;
  std::vector<fs::path> sources;  // relative paths
};

fs::path corpora_root() {
  if (const char* chosen = std::getenv("VZ_BENCH_CORPORA"); chosen && *chosen) return chosen;
  static const struct Owned {
    fs::path path = fs::temp_directory_path() / ("vz_full_index_bench_" + std::to_string(::getpid()));
    ~Owned() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } owned;
  return owned.path;
}

Corpus make_corpus(const std::string& name, int (*fill)(const fs::path&)) {
  Corpus corpus;
  const auto repo = corpora_root() / name;
  const auto done = corpora_root() / (name + ".done");
  if (!fs::exists(done)) {
    fs::remove_all(repo);
    fs::create_directories(repo);
    if (fill(repo) == 0) return corpus;
    utils::run_process({"git", "init", "-q"}, {.cwd = repo});
    utils::run_process({"git", "add", "-A"}, {.cwd = repo, .timeout_s = 300.0});
    utils::run_process({"git", "-c", "user.name=bench", "-c", "user.email=bench@localhost", "commit", "-q", "-m",
                        "corpus"},
                       {.cwd = repo, .timeout_s = 300.0});
    std::ofstream(done) << "made\n";
  }
  corpus.repo = repo;
  for (auto it = fs::recursive_directory_iterator(repo); it != fs::recursive_directory_iterator(); ++it) {
    const auto top = fs::relative(it->path(), repo).begin()->string();
    if (top == ".git" || top == "memory") {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file()) continue;
    corpus.sources.push_back(fs::relative(it->path(), repo));
    corpus.bytes += static_cast<long long>(it->file_size());
  }
  std::sort(corpus.sources.begin(), corpus.sources.end());
  corpus.files = static_cast<long long>(corpus.sources.size());
  return corpus;
}

const Corpus& corpus(const std::string& name) {
  static std::map<std::string, Corpus> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  int (*fill)(const fs::path&) = name == "python" ? fill_python : name == "ts_js" ? fill_ts_js : fill_java_go_ruby;
  return made.emplace(name, make_corpus(name, fill)).first->second;
}

// ---- one run of the program ----

struct Run {
  double wall_s = 0.0;
  double cpu_s = 0.0;            // the process and every child it waited for
  double main_peak_mb = 0.0;     // the main process's high-water mark
  double tree_peak_mb = 0.0;     // the largest sum of resident memory over the process tree
  std::string output;            // its standard output
  int exit_code = -1;
};

// Resident and high-water memory of `pid` in KiB, from /proc; zeros once it has gone.
std::pair<long long, long long> memory_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  long long rss = 0, hwm = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::atoll(line.c_str() + 6);
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::atoll(line.c_str() + 6);
  }
  return {rss, hwm};
}

// The descendants of `root`, read from every process's parent in /proc.
std::vector<pid_t> descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    pid_t parent;
    if (rest >> state >> parent) children.emplace(parent, std::stoi(name));
  }
  std::vector<pid_t> out, stack{root};
  while (!stack.empty()) {
    const auto pid = stack.back();
    stack.pop_back();
    auto [begin, end] = children.equal_range(pid);
    for (auto it = begin; it != end; ++it) {
      out.push_back(it->second);
      stack.push_back(it->second);
    }
  }
  return out;
}

Run run_program(const std::vector<std::string>& args) {
  Run run;
  const char* chosen = std::getenv("VZ_BENCH_PROGRAM");
  std::vector<std::string> argv{chosen && *chosen ? chosen : VZ_PROGRAM};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  const auto out_path = corpora_root() / ("run_" + std::to_string(::getpid()) + ".out");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  rusage before{};
  getrusage(RUSAGE_CHILDREN, &before);
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return run;
  }
  posix_spawn_file_actions_destroy(&actions);
  long long main_hwm = 0, tree_peak = 0;
  // A thread of its own waits for the program, so the wall time ends when it does rather
  // than at the next sample, and its own peak comes from the kernel.
  int status = 0;
  rusage own{};
  Clock::time_point end;
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    while (::wait4(pid, &status, 0, &own) < 0 && errno == EINTR) {
    }
    end = Clock::now();
    ended.store(true);
  });
  while (!ended.load()) {
    const auto [rss, hwm] = memory_of(pid);
    main_hwm = std::max(main_hwm, hwm);
    long long tree = rss;
    for (const auto child : descendants(pid)) tree += memory_of(child).first;
    tree_peak = std::max(tree_peak, tree);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  waiter.join();
  main_hwm = std::max<long long>(main_hwm, own.ru_maxrss);  // kilobytes on Linux
  run.wall_s = std::chrono::duration<double>(end - start).count();
  rusage after{};
  getrusage(RUSAGE_CHILDREN, &after);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  run.cpu_s = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
  run.main_peak_mb = static_cast<double>(main_hwm) / 1024.0;
  run.tree_peak_mb = static_cast<double>(tree_peak) / 1024.0;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(out_path);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  fs::remove(out_path);
  return run;
}

// A number of the summary line: the one that follows `before` up to " s".
double summary_figure(const std::string& output, const std::string& pattern) {
  std::smatch match;
  if (!std::regex_search(output, match, std::regex(pattern))) return 0.0;
  return std::stod(match[1].str());
}

long long index_bytes(const fs::path& repo) {
  long long total = 0;
  const auto db = repo / "memory/codebase-index/index.db";
  for (const char* suffix : {"", "-wal"}) {
    std::error_code error;
    const auto size = fs::file_size(db.string() + suffix, error);
    if (!error) total += static_cast<long long>(size);
  }
  return total;
}

// The file the edit run appends a comment to, with that comment.
std::pair<fs::path, std::string> edit_target(const Corpus& corpus) {
  for (const auto& path : corpus.sources) {
    const auto extension = path.extension().string();
    if (extension == ".py" || extension == ".rb") return {path, "\n# edited\n"};
    if (extension == ".ts" || extension == ".js" || extension == ".java" || extension == ".go") {
      return {path, "\n// edited\n"};
    }
  }
  return {};
}

void BM_FullIndex(benchmark::State& state, const std::string& name) {
  const auto& source = corpus(name);
  if (source.repo.empty()) {
    state.SkipWithError("the corpus's sources are not installed");
    return;
  }
  const auto repo = source.repo.string();
  Run full;
  for (auto _ : state) {
    full = run_program({"rebuild", "--clear", repo});
    if (full.exit_code != 0) {
      state.SkipWithError("the rebuild failed");
      return;
    }
    state.SetIterationTime(full.wall_s);
  }
  const double seconds = summary_figure(full.output, R"(errors in ([0-9.]+) s)");
  state.counters["files"] = static_cast<double>(source.files);
  state.counters["source_mb"] = static_cast<double>(source.bytes) / 1e6;
  state.counters["cpu_s"] = full.cpu_s;
  state.counters["main_peak_mb"] = full.main_peak_mb;
  state.counters["tree_peak_mb"] = full.tree_peak_mb;
  state.counters["parse_thread_s"] = summary_figure(full.output, R"(parsing ([0-9.]+) s over all threads)");
  const double store = summary_figure(full.output, R"(storing ([0-9.]+) s)");
  const double bind = summary_figure(full.output, R"(binding ([0-9.]+) s)");
  // The text index staged on its own thread: its busy time, and the wait for it after binding.
  state.counters["text_thread_s"] = summary_figure(full.output, R"(text index ([0-9.]+) s on its own thread)");
  state.counters["text_finish_s"] = summary_figure(full.output, R"(([0-9.]+) s after binding)");
  if (seconds > 0) {
    state.counters["store_share"] = store / seconds;
    state.counters["bind_share"] = bind / seconds;
    state.counters["parse_share"] = 1.0 - (store + bind) / seconds;
  }
  state.counters["index_to_source"] =
      static_cast<double>(index_bytes(source.repo)) / static_cast<double>(std::max(1LL, source.bytes));

  // Nothing changed: the pass only looks.
  const auto again = run_program({"rebuild", repo});
  state.counters["rerun_s"] = again.wall_s;
  state.counters["rerun_share"] = again.wall_s / std::max(1e-9, full.wall_s);
  // One file edited: stored and bound again.
  const auto [path, comment] = edit_target(source);
  if (!path.empty()) {
    const auto file = source.repo / path;
    std::ifstream in(file, std::ios::binary);
    std::stringstream original;
    original << in.rdbuf();
    in.close();
    std::ofstream(file, std::ios::binary | std::ios::app) << comment;
    const auto edit = run_program({"rebuild", repo});
    state.counters["edit_wall_s"] = edit.wall_s;
    state.counters["edit_pass_s"] = summary_figure(edit.output, R"(errors in ([0-9.]+) s)");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << original.str();
    run_program({"rebuild", repo});
  }
}
BENCHMARK_CAPTURE(BM_FullIndex, python, std::string("python"))
    ->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK_CAPTURE(BM_FullIndex, ts_js, std::string("ts_js"))
    ->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_FullIndex, java_go_ruby, std::string("java_go_ruby"))
    ->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3);

// The yardstick: every file of the corpus parsed and its tree walked node by node, on one
// thread, nothing extracted.
void BM_BareParseAndWalk(benchmark::State& state, const std::string& name) {
  const auto& source = corpus(name);
  if (source.repo.empty()) {
    state.SkipWithError("the corpus's sources are not installed");
    return;
  }
  std::vector<std::pair<const TSLanguage*, std::string>> texts;
  for (const auto& path : source.sources) {
    const auto language = parsing::detect_language(path.string());
    if (!language) continue;
    const TSLanguage* grammar = parsing::get_language(*language);
    if (!grammar) continue;
    std::ifstream in(source.repo / path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    texts.emplace_back(grammar, text.str());
  }
  TSParser* parser = ts_parser_new();
  long long nodes = 0;
  for (auto _ : state) {
    nodes = 0;
    for (const auto& [grammar, text] : texts) {
      ts_parser_set_language(parser, grammar);
      TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
      TSTreeCursor cursor = ts_tree_cursor_new(ts_tree_root_node(tree));
      bool more = true;
      while (more) {
        ++nodes;
        if (ts_tree_cursor_goto_first_child(&cursor)) continue;
        while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
          if (!ts_tree_cursor_goto_parent(&cursor)) {
            more = false;
            break;
          }
        }
      }
      ts_tree_cursor_delete(&cursor);
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  state.counters["files"] = static_cast<double>(texts.size());
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK_CAPTURE(BM_BareParseAndWalk, python, std::string("python"))
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_BareParseAndWalk, ts_js, std::string("ts_js"))
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);
BENCHMARK_CAPTURE(BM_BareParseAndWalk, java_go_ruby, std::string("java_go_ruby"))
    ->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1)->Repetitions(3);

}  // namespace
