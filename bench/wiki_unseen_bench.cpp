// The wiki on two code bases no test of the wiki reads, Debian's Flask and Click: each copied,
// made a git repository, indexed, embedded with the TF-IDF backend and its wiki built
// without a model, once per process. Reported: the questions of
// bench/wiki_unseen_questions.json whose ask gives a page holding the answer's file first
// (`first`) and among its sections (`among`); the flow pages and the classes of the errors
// page's hierarchy diagram, printed for reading.
//
//   build/bench/vz_bench --benchmark_filter=WikiUnseen
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bench_wiki.h"
#include "support/corpus.h"
#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/wiki/generator/wiki_generator.h"
#include "vantel_zorvane/wiki/records/page_sections.h"

namespace {

using namespace vantel_zorvane;
using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// The returned name is used in four ways: as the directory below dist-packages, as the folder in
// the copied repository, as the key under "corpora" in the questions file and as the benchmark's
// label. A name added here has to exist in all of them.
const char* unseen_name(std::int64_t which) { return which == 0 ? "flask" : "click"; }

// The callback holds its own copy of the name, so it does not depend on this call's locals. It
// returns false when the package directory is missing or cannot be copied, and WikiUnseen takes an
// empty root as the sign that there is no corpus.
bench_support::WikiCorpus& unseen_corpus(std::int64_t which) {
  const std::string name = unseen_name(which);
  return bench_support::wiki_corpus("unseen " + name, [name](const fs::path& root) {
    const fs::path sources = fs::path("/usr/lib/python3/dist-packages") / name;
    return fs::is_directory(sources) && test_support::copy_tree(sources, root / name);
  });
}

void WikiUnseen(benchmark::State& state) {
  bench_support::WikiCorpus& corpus = unseen_corpus(state.range(0));
  const std::string name = unseen_name(state.range(0));
  // SkipWithError does not leave the function, so the return is needed to keep the steps below
  // from running on an empty root.
  if (corpus.root.empty()) {
    state.SkipWithError("the code base is not installed");
    return;
  }
  auto engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(),
                                                             std::make_shared<embedding::TFIDFEmbeddingBackend>());
  embedding::EngineEncoder encoder(*engine);
  // The work happens in the loop's condition: each call embeds some of the symbols still without a
  // vector, until none are left. It runs before the timed loop, so the reported time covers the
  // wiki build alone.
  while (embedding::embed_missing_symbols(corpus.repository->embeddings, encoder, [] { return false; }).more) {
  }
  corpus.repository->embeddings.invalidate_symbol_embedding_index();
  config::Value settings = config::default_config().values.at("wiki");
  // The same settings, with this page limit, go to the build and to every ask below.
  settings["max_pages_per_build"] = 1000;
  const fs::path wiki_dir = corpus.root / "memory" / "deep-wiki" / "master";
  int first = 0;
  int among = 0;
  std::size_t questions = 0;
  // The options are filled inside the loop because the generator takes them by move.
  for (auto _ : state) {
    wiki::GeneratorOptions options;
    options.repository = corpus.repository.get();
    options.repo_root = corpus.root;
    options.wiki_config = settings;
    options.branch = "master";
    options.wiki_dir = wiki_dir;
    options.embedding_engine = engine.get();
    wiki::WikiGenerator(std::move(options)).build_wiki({});
  }
  // A source file can belong to several pages, and an answer naming any one of them counts as
  // right.
  std::map<std::string, std::set<std::string>> pages_of_file;
  for (const storage::WikiPage& row : corpus.repository->wiki.list_wiki_pages("master")) {
    for (const std::string& file : row.source_files) pages_of_file[file].insert(row.page_id);
    if (row.page_id.starts_with("flow-")) {
      std::cerr << name << " flow page " << row.page_id << ": " << Json(row.source_files).dump() << "\n";
    }
    if (row.page_id == "errors" || row.page_id.find("error") != std::string::npos) {
      std::ifstream in(wiki_dir / row.rel_path);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const std::string& block : wiki::mermaid_blocks(text)) {
        if (block.starts_with("classDiagram")) std::cerr << name << " " << row.page_id << " diagram:\n" << block << "\n";
      }
    }
  }
  std::ifstream in(fs::path(VZ_BENCH_DIR) / "wiki_unseen_questions.json");
  const Json set = Json::parse(in);
  retrieval::HybridRetriever retriever(*corpus.repository, retrieval::engine_query_embedder(engine));
  for (const Json& item : set.at("corpora").at(name)) {
    ++questions;
    const std::string question = item.at("question");
    // The spelling must match the entries of source_files exactly, since it is the key looked up
    // in pages_of_file.
    const std::string file = item.at("file");
    const retrieval::QueryVector vector = retrieval::engine_query_embedder(engine)(question);
    const Json answer = bench_support::wiki_tool_call(
        corpus, {{"action", "ask"}, {"query", question}, {"mode", "rag"}},
        {{"wiki_config", settings},
         {"wiki_dir", wiki_dir},
         {"embedding_engine", engine},
         {"retriever", &retriever},
         {"query_embedding",
          std::optional<std::vector<float>>(std::vector<float>(vector.values.begin(), vector.values.end()))}});
    const Json sections = answer.value("sections", Json::array());
    bool found = false;
    // The lookup with [] gives an empty set for a file that is on no page, so such a question
    // counts as a miss and does not throw. If the file is on pages A and B and the sections come
    // as C, B, then found is true and led is false: `among` grows and `first` does not. A led
    // answer is also a found one, so `first` never exceeds `among`.
    for (const Json& section : sections) found = found || pages_of_file[file].contains(section.value("page_id", ""));
    const bool led = !sections.empty() && pages_of_file[file].contains(sections[0].value("page_id", ""));
    first += led ? 1 : 0;
    among += found ? 1 : 0;
    if (!led) {
      std::cerr << name << " not first: " << question << " (" << file << ")";
      if (!sections.empty()) std::cerr << " first " << sections[0].value("page_id", "");
      std::cerr << "\n";
    }
  }
  state.SetLabel(name);
  state.counters["questions"] = static_cast<double>(questions);
  state.counters["first"] = first;
  state.counters["among"] = among;
}
// The arguments 0 and 1 run as separate benchmarks. Each has one iteration, because a second would
// build into the repository and wiki directory that the first had already filled.
BENCHMARK(WikiUnseen)->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
