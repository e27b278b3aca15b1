// A full index of a fixed real corpus (python3's standard library packages json, email,
// asyncio, logging, unittest, http, xml and concurrent, made into a git repository), with
// the share of time spent parsing, storing and binding, beside the time tree-sitter alone
// takes to parse the same files on one thread, and the share of each binding outcome of
// the references per language. Skipped where the library is absent.
#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/parsing/languages.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

const char* PACKAGES[] = {"json", "email", "asyncio", "logging", "unittest", "http", "xml", "concurrent"};

// A directory removed when the process ends.
struct OwnedDirectory {
  fs::path path;
  ~OwnedDirectory() {
    std::error_code ignored;
    if (!path.empty()) fs::remove_all(path, ignored);
  }
};

// The corpus repository, made once per process; empty when the library is absent.
const fs::path& corpus() {
  static const OwnedDirectory root{[] {
    fs::path repo = fs::temp_directory_path() / ("vz_indexer_bench_" + std::to_string(::getpid()));
    if (!fs::is_directory(test_support::PYTHON_LIBRARY / "json")) return fs::path();
    fs::remove_all(repo);
    fs::create_directories(repo);
    for (const char* package : PACKAGES) {
      test_support::copy_tree(test_support::PYTHON_LIBRARY / package, repo / package);
    }
    utils::run_process({"git", "init", "-q"}, {.cwd = repo});
    return repo;
  }()};
  return root.path;
}

std::vector<fs::path> python_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && entry.path().extension() == ".py") out.push_back(entry.path());
  }
  return out;
}

void BM_FullIndex(benchmark::State& state) {
  const auto& root = corpus();
  if (root.empty()) {
    state.SkipWithError("python3.11's standard library is not installed");
    return;
  }
  const auto db_path = indexing::index_db_path(root);
  indexing::PassSummary summary;
  indexing::OutcomeCounts outcomes;
  for (auto _ : state) {
    state.PauseTiming();
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
    fs::create_directories(db_path.parent_path());
    state.ResumeTiming();
    storage::Repository repository(db_path);
    indexing::Indexer indexer(root, repository, std::make_shared<parsing::ExtractionEngine>());
    indexing::PassOptions options;
    options.parse_threads = static_cast<int>(state.range(0));
    summary = indexer.run_pass(options);
    outcomes = indexer.edge_binding().outcome_counts();
  }
  state.counters["files"] = static_cast<double>(summary.files_parsed);
  state.counters["files_per_s"] = summary.files_parsed / summary.seconds;
  state.counters["parse_thread_s"] = summary.parse_seconds;
  state.counters["store_share"] = summary.store_seconds / summary.seconds;
  state.counters["bind_share"] = summary.bind_seconds / summary.seconds;
  state.counters["parse_share"] = 1.0 - (summary.store_seconds + summary.bind_seconds) / summary.seconds;
  // "python_import_share" and so on: what became of the references of each language.
  for (const auto& [language, counts] : outcomes) {
    long long total = 0;
    for (const auto& [word, count] : counts) total += count;
    for (const auto& [word, count] : counts) {
      state.counters[language + "_" + word + "_share"] = static_cast<double>(count) / static_cast<double>(total);
    }
  }
}
BENCHMARK(BM_FullIndex)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// Tree-sitter alone: the files parsed into trees on one thread, nothing extracted.
void BM_TreeSitterAlone(benchmark::State& state) {
  const auto& root = corpus();
  if (root.empty()) {
    state.SkipWithError("python3.11's standard library is not installed");
    return;
  }
  std::vector<std::string> texts;
  for (const auto& path : python_files(root)) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    texts.push_back(text.str());
  }
  const TSLanguage* language = parsing::get_language("python");
  TSParser* parser = ts_parser_new();
  ts_parser_set_language(parser, language);
  for (auto _ : state) {
    for (const auto& text : texts) {
      TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
      benchmark::DoNotOptimize(tree);
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  state.counters["files"] = static_cast<double>(texts.size());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(texts.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_TreeSitterAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
