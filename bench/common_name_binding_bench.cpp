// Binding references to a name with 2,000 namesakes, by the vantel-zorvane program itself
// (VZ_BENCH_PROGRAM names another build to measure): a generated git tree of 2,000 Go
// packages that each declare `shared`, and 100 packages that call it, 20 of them beside a
// declaration of their own. Measured: the full index, and a delta pass after one new
// declaration of the name in a calling package (the files bound again, the binding time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Clock = std::chrono::steady_clock;

constexpr int NAMESAKES = 2000;
constexpr int CALLERS = 100;

// A directory of its own for one benchmark, removed at the end.
class BenchDir {
 public:
  explicit BenchDir(const std::string& name)
      : path_(fs::temp_directory_path() / ("vz_bench_" + name + "_" + std::to_string(::getpid()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string program() {
  const char* chosen = std::getenv("VZ_BENCH_PROGRAM");
  return chosen && *chosen ? chosen : VZ_PROGRAM;
}

utils::ProcessResult run(const std::vector<std::string>& argv, const fs::path& cwd) {
  utils::ProcessOptions options;
  options.cwd = cwd;
  options.timeout_s = 600;
  return utils::run_process(argv, options);
}

void make_tree(const fs::path& repo) {
  for (int i = 0; i < NAMESAKES; ++i) {
    const auto name = "p" + std::to_string(10000 + i);
    write(repo / "lib" / name / "shared.go", "package " + name + "\n\nfunc shared() int { return " + std::to_string(i) + " }\n");
  }
  for (int i = 0; i < CALLERS; ++i) {
    const auto name = "c" + std::to_string(100 + i);
    write(repo / "use" / name / "main.go", "package " + name + "\n\nfunc run() int {\n  return shared()\n}\n");
    if (i % 5 == 0) write(repo / "use" / name / "own.go", "package " + name + "\n\nfunc shared() int { return 0 }\n");
  }
  for (const auto& argv : std::vector<std::vector<std::string>>{
           {"git", "init", "-q", "."},
           {"git", "add", "-A"},
           {"git", "-c", "user.email=bench@example.com", "-c", "user.name=bench", "commit", "-qm", "tree"}}) {
    if (run(argv, repo).exit_code != 0) throw std::runtime_error("git failed in " + repo.string());
  }
}

// Seconds of the pass, files bound again and the binding time its summary line gives.
struct Pass {
  double seconds = 0;
  double bound_again = 0;
  double binding_seconds = 0;
};

Pass rebuild(const fs::path& repo) {
  const auto start = Clock::now();
  const auto result = run({program(), "rebuild", repo.string()}, repo);
  Pass pass;
  pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (result.exit_code != 0) throw std::runtime_error("rebuild failed: " + result.stderr_bytes);
  const auto text = result.stdout_bytes + result.stderr_bytes;
  std::smatch match;
  if (std::regex_search(text, match, std::regex(R"((\d+) bound again)"))) pass.bound_again = std::stod(match[1]);
  if (std::regex_search(text, match, std::regex(R"(binding ([0-9.]+) s)"))) pass.binding_seconds = std::stod(match[1]);
  return pass;
}

void BM_CommonNameFullIndex(benchmark::State& state) {
  BenchDir dir("common_name_full");
  const auto repo = dir.path() / "repo";
  make_tree(repo);
  Pass last;
  for (auto _ : state) {
    fs::remove_all(repo / "memory");
    last = rebuild(repo);
    state.SetIterationTime(last.seconds);
  }
  state.counters["binding_s"] = last.binding_seconds;
}
BENCHMARK(BM_CommonNameFullIndex)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A declaration of the name added to a calling package without one, then taken away: each
// pass binds again what the change reaches.
void BM_CommonNameNewDeclaration(benchmark::State& state) {
  BenchDir dir("common_name_new");
  const auto repo = dir.path() / "repo";
  make_tree(repo);
  rebuild(repo);
  const auto added = repo / "use" / "c101" / "extra.go";
  double seconds = 0, bound = 0, binding = 0, passes = 0;
  for (auto _ : state) {
    write(added, "package c101\n\nfunc shared() int { return 1 }\n");
    const auto in = rebuild(repo);
    fs::remove(added);
    const auto out = rebuild(repo);
    state.SetIterationTime(in.seconds + out.seconds);
    seconds += in.seconds + out.seconds;
    bound += in.bound_again + out.bound_again;
    binding += in.binding_seconds + out.binding_seconds;
    passes += 2;
  }
  state.counters["bound_again_per_pass"] = bound / passes;
  state.counters["binding_s_per_pass"] = binding / passes;
  state.counters["pass_s"] = seconds / passes;
}
BENCHMARK(BM_CommonNameNewDeclaration)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
