// The call edges of the index against the compiler's own resolution of the same calls:
// go/types (bench/go_method_calls.go, run with Debian's golang-go) on gin as Debian
// installs it, and javac's tree API (bench/JavaMethodCalls.java, openjdk-17-jdk-headless)
// on java.util and java.util.concurrent of JDK 17's src.zip. The time is that of the full
// index in the process; the counters:
// - member_calls: the calls x.m(...) of a method the tree declares, made from a symbol
//   the index holds;
// - reached: the share of them whose caller has a call edge to the compiler's method,
//   reached_evidence the share with such an edge that is evidence;
// - evidence_judged: the evidence edges from a caller with a call of their name the
//   compiler resolves; right: the share of them naming the compiler's method.
// VZ_BENCH_GO_TREE and VZ_BENCH_JAVA_TREE name another tree to compare (copied first);
// VZ_BENCH_INDEX names an index another build made of that same tree, read in place of
// indexing it. Skipped, with the reason, where the compiler or the tree is missing.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bench_index.h"
#include "support/compiler_calls.h"
#include "support/corpus.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

const fs::path JDK_SOURCES = "/usr/lib/jvm/openjdk-17/lib/src.zip";

std::optional<fs::path> from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// A fresh folder of its own under the system's temporary directory.
fs::path scratch(const std::string& name) {
  auto dir = fs::temp_directory_path() / ("vz_compiler_calls_bench_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void report(benchmark::State& state, const test_support::CompilerAgreement& agreement) {
  state.counters["member_calls"] = static_cast<double>(agreement.member_calls);
  state.counters["reached"] = agreement.reached_share();
  state.counters["reached_evidence"] = agreement.reached_evidence_share();
  state.counters["evidence_judged"] = static_cast<double>(agreement.evidence_judged);
  state.counters["right"] = agreement.right_share();
  if (std::getenv("VZ_BENCH_VERBOSE") != nullptr) {
    for (const auto& line : agreement.missed) std::cerr << "no edge: " << line << "\n";
    for (const auto& line : agreement.wrong) std::cerr << "evidence against the compiler: " << line << "\n";
  }
}

// Indexes `root` (or reads VZ_BENCH_INDEX) as the timed part, then compares.
void compare(benchmark::State& state, const fs::path& root, const std::string& listing) {
  const auto calls = test_support::compiler_calls(listing);
  std::unique_ptr<storage::Repository> repository;
  const auto given = from_env("VZ_BENCH_INDEX");
  for (auto _ : state) {
    repository.reset();
    repository = given ? std::make_unique<storage::Repository>(*given) : bench_support::index_tree(root);
  }
  const auto verbose = std::getenv("VZ_BENCH_VERBOSE") != nullptr;
  report(state, test_support::compare_with_compiler(repository->db(), calls, verbose ? 40 : 0));
}

// Compares with the compiler's `listing` of `root` (skipped, saying "<whose> listing failed",
// when there is none), then removes the scratch folder `dir`.
void compare_listing(benchmark::State& state, const fs::path& dir, const fs::path& root,
                     const std::optional<std::string>& listing, const std::string& whose) {
  if (!listing) {
    state.SkipWithError((whose + " listing failed").c_str());
  } else {
    compare(state, root, *listing);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

void BM_CompilerCallsGo(benchmark::State& state) {
  if (!test_support::runs_here({"go", "version"})) {
    state.SkipWithError("go is not installed (Debian's golang-go)");
    return;
  }
  const auto tree = from_env("VZ_BENCH_GO_TREE").value_or(test_support::GIN_SOURCES);
  if (!fs::is_directory(tree)) {
    state.SkipWithError((tree.string() + " is not installed (golang-github-gin-gonic-gin-dev)").c_str());
    return;
  }
  const auto dir = scratch("go");
  const auto root = dir / "repo";
  test_support::copy_tree(tree, root);
  compare_listing(state, dir, root,
                  test_support::go_types_listing(fs::path(VZ_BENCH_DIR) / "go_method_calls.go", root, dir / "go-cache"),
                  "go/types'");
}
BENCHMARK(BM_CompilerCallsGo)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompilerCallsJava(benchmark::State& state) {
  if (!test_support::runs_here({"java", "-version"})) {
    state.SkipWithError("java is not installed (Debian's openjdk-17-jdk-headless)");
    return;
  }
  const auto dir = scratch("java");
  const auto root = dir / "repo";
  if (const auto tree = from_env("VZ_BENCH_JAVA_TREE")) {
    test_support::copy_tree(*tree, root);
  } else {
    fs::create_directories(root);
    // -W: a "*" stays inside one folder, so the subpackages stay out.
    const bool unpacked =
        fs::is_regular_file(JDK_SOURCES) &&
        utils::run_process({"unzip", "-q", "-o", "-W", JDK_SOURCES.string(), "java.base/java/util/*.java",
                            "java.base/java/util/concurrent/*.java", "-d", root.string()},
                           {.timeout_s = 120.0})
                .exit_code == 0;
    if (!unpacked) {
      state.SkipWithError((JDK_SOURCES.string() + " is not installed (openjdk-17-source)").c_str());
      fs::remove_all(dir);
      return;
    }
  }
  compare_listing(state, dir, root,
                  test_support::javac_listing(fs::path(VZ_BENCH_DIR) / "JavaMethodCalls.java", root), "javac's");
}
BENCHMARK(BM_CompilerCallsJava)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
