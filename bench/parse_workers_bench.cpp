// Parsing a real corpus (the Python standard library found on the machine) through the
// parse worker processes against parsing it on this process's own threads, with the same
// number of callers. The worker figures include the frames and the copy of each result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace {

namespace fs = std::filesystem;
using vantel_zorvane::parsing::ParseWorkerPool;
using vantel_zorvane::parsing::ParseWorkerPoolOptions;
using vantel_zorvane::parsing::ExtractionEngine;
using vantel_zorvane::parsing::ParseEngine;
using vantel_zorvane::parsing::ProcessParseEngine;

struct SourceFile {
  std::string path;
  std::string text;
};

const std::vector<SourceFile>& corpus() {
  static const std::vector<SourceFile> files = [] {
    std::vector<fs::path> paths;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib/python3.11", error)) {
      if (entry.path().extension() == ".py") paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<SourceFile> out;
    for (const auto& path : paths) {
      std::ifstream in(path, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      out.push_back({"lib/" + path.filename().string(), text.str()});
    }
    return out;
  }();
  return files;
}

// The worker program beside this benchmark's build directory, else where the daemon looks.
std::vector<std::string> parse_worker_command() {
  std::error_code error;
  const auto self = fs::read_symlink("/proc/self/exe", error);
  const auto beside_build = self.parent_path().parent_path() / vantel_zorvane::parsing::PARSE_WORKER_EXECUTABLE;
  if (!error && fs::exists(beside_build)) return {beside_build.string()};
  return vantel_zorvane::parsing::worker_command();
}

// Every file of the corpus once, spread over `callers` threads.
void parse_corpus(const ParseEngine& engine, int callers) {
  const auto& files = corpus();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < callers; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        benchmark::DoNotOptimize(engine.parse_content(files[i].text, "python", files[i].path));
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

void set_counters(benchmark::State& state) {
  std::size_t bytes = 0;
  for (const auto& file : corpus()) bytes += file.text.size();
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_ParseCorpusInProcess(benchmark::State& state) {
  const ExtractionEngine engine;
  for (auto _ : state) parse_corpus(engine, static_cast<int>(state.range(0)));
  set_counters(state);
}
BENCHMARK(BM_ParseCorpusInProcess)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ParseCorpusWorkerPool(benchmark::State& state) {
  ParseWorkerPoolOptions options;
  options.command = parse_worker_command();
  const int size = static_cast<int>(state.range(0));
  const ProcessParseEngine engine(std::make_shared<ParseWorkerPool>(size, options));
  parse_corpus(engine, size);  // start the workers outside the measurement
  for (auto _ : state) parse_corpus(engine, size);
  set_counters(state);
  engine.pool()->close();
}
BENCHMARK(BM_ParseCorpusWorkerPool)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
