// What embedding the symbols costs after a branch switch, against after a first index of
// the same tree, with the hashing TF-IDF backend.
//
// The tree: `files` generated Python modules (20 documented functions and a class each, ~23
// symbols a file) committed on main; branch "other" changes two files in five (a function
// renamed, one added), so the switch's delta pass stores every file again. Per sample:
// - first: a first index of the other branch (copied from one made once), every symbol
//   embedded until no pass is left to run;
// - switch: an index of main with every symbol embedded (copied likewise, then read as a
//   worker reads it), `git checkout other`, the delta pass (not timed), then the same
//   embedding, over the same open index the pass wrote.
// Counters: the medians first_s and switch_s over the samples, switch_per_first (their
// ratio; at most 1.5 is the goal), the symbols each embedded and their cost per symbol, and
// the switch pass's own seconds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_stats.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;
using Clock = std::chrono::steady_clock;

constexpr int PARSE_THREADS = 3;
constexpr int SAMPLES = 3;
constexpr int FUNCTIONS = 20;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct TempRoot {
  fs::path path = fs::temp_directory_path() / ("vz_embedding_switch_bench_" + std::to_string(::getpid()));
  ~TempRoot() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void git(const fs::path& repo, std::vector<std::string> args) {
  args.insert(args.begin(), {"git", "-c", "user.name=bench", "-c", "user.email=bench@localhost"});
  const auto result = utils::run_process(args, {.cwd = repo, .timeout_s = 600.0});
  if (result.exit_code != 0) throw std::runtime_error("git failed: " + result.stderr_bytes);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

fs::path module_path(int i) { return fs::path("gen") / fmt::format("p{}", i / 100) / fmt::format("m{}.py", i); }

bool changed_on_other(int i) { return i % 5 < 2; }

std::string module_text(int i, bool other) {
  std::string text = fmt::format("\"\"\"Module {} of the generated tree.\"\"\"\nimport os\n", i);
  if (i > 0) text += fmt::format("from gen.p{}.m{} import f{}_0\n", (i - 1) / 100, i - 1, i - 1);
  for (int f = 0; f < FUNCTIONS; ++f) {
    const std::string name = fmt::format("f{}_{}", i, f) + (other && f == 1 ? "_renamed" : "");
    text += fmt::format("\n\ndef {}(value):\n    \"\"\"Turns value {} of module {} into more.\"\"\"\n    return value + {}\n",
                        name, f, i, f);
  }
  text += fmt::format("\n\nclass Holder{}:\n    def run(self):\n        return f{}_0(1)\n", i, i);
  if (other) text += "\n\ndef added_on_other():\n    return 2\n";
  return text;
}

// Every symbol embedded, pass after pass as the scheduler runs them; the symbols stored.
std::int64_t embed_all(storage::Repository& repository) {
  embedding::EmbeddingEngine engine(embedding::EngineConfig::object(), std::make_shared<embedding::TFIDFEmbeddingBackend>());
  embedding::EngineEncoder encoder(engine);
  std::int64_t symbols = 0;
  for (bool more = true; more;) {
    const auto stats = embedding::embed_missing_symbols(repository.embeddings, encoder, {});
    symbols += stats.symbols;
    more = stats.more;
  }
  return symbols;
}

indexing::PassSummary index_pass(const fs::path& root, storage::Repository& repository) {
  indexing::Indexer indexer(root, repository, std::make_shared<parsing::ExtractionEngine>());
  indexing::PassOptions options;
  options.parse_threads = PARSE_THREADS;
  return indexer.run_pass(options);
}

// The index file alone, its log folded in, copied from `from` to `to`.
void copy_index(const fs::path& from, const fs::path& to) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(to.string() + suffix);
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to);
}

void checkpointed(storage::Repository& repository) { repository.db().execute("PRAGMA wal_checkpoint(TRUNCATE)"); }

void BM_EmbeddingAfterSwitch(benchmark::State& state) {
  const int files = static_cast<int>(state.range(0));
  const TempRoot temp;
  const fs::path root = temp.path / "repo";
  const fs::path first_template = temp.path / "first.db";
  const fs::path main_template = temp.path / "main.db";
  fs::create_directories(root);
  git(root, {"init", "-q", "-b", "main"});
  scope::prepare_index_directory(root);
  for (int i = 0; i < files; ++i) write_text(root / module_path(i), module_text(i, false));
  git(root, {"add", "-A"});
  git(root, {"commit", "-q", "-m", "main"});
  git(root, {"checkout", "-q", "-b", "other"});
  for (int i = 0; i < files; ++i) {
    if (changed_on_other(i)) write_text(root / module_path(i), module_text(i, true));
  }
  git(root, {"commit", "-q", "-am", "other"});
  const fs::path live = indexing::index_db_path(root);
  {
    storage::Repository first(first_template);
    index_pass(root, first);
    checkpointed(first);
  }
  git(root, {"checkout", "-q", "main"});
  {
    storage::Repository main(main_template);
    index_pass(root, main);
    embed_all(main);
    checkpointed(main);
  }

  std::vector<double> first_s, switch_s, pass_s;
  std::int64_t first_symbols = 0, switch_symbols = 0;
  for (auto _ : state) {
    for (int sample = 0; sample < SAMPLES; ++sample) {
      {
        const fs::path copy = temp.path / "first-copy" / "index.db";
        copy_index(first_template, copy);
        storage::Repository repository(copy);
        const auto start = Clock::now();
        first_symbols = embed_all(repository);
        first_s.push_back(seconds_since(start));
      }
      {
        copy_index(main_template, live);
        storage::Repository repository(live);
        // Read as a worker's tools read it before the switch.
        repository.db().fetchone("SELECT count(*) FROM symbols");
        git(root, {"checkout", "-q", "other"});
        const auto summary = index_pass(root, repository);
        pass_s.push_back(summary.seconds);
        const auto start = Clock::now();
        switch_symbols = embed_all(repository);
        switch_s.push_back(seconds_since(start));
        git(root, {"checkout", "-q", "main"});
      }
    }
  }
  const double first = bench_support::percentile(first_s, 0.5);
  const double switched = bench_support::percentile(switch_s, 0.5);
  state.counters["files"] = files;
  state.counters["first_s"] = first;
  state.counters["switch_s"] = switched;
  state.counters["switch_per_first"] = first > 0 ? switched / first : 0.0;
  state.counters["first_symbols"] = static_cast<double>(first_symbols);
  state.counters["switch_symbols"] = static_cast<double>(switch_symbols);
  state.counters["first_us_per_symbol"] = first_symbols > 0 ? first * 1e6 / static_cast<double>(first_symbols) : 0.0;
  state.counters["switch_us_per_symbol"] = switch_symbols > 0 ? switched * 1e6 / static_cast<double>(switch_symbols) : 0.0;
  state.counters["switch_pass_s"] = bench_support::percentile(pass_s, 0.5);
}

BENCHMARK(BM_EmbeddingAfterSwitch)->Arg(2000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
