// How well hybrid retrieval finds the code a question is about, on code it was not tuned
// to, with several hundred questions per corpus ("python": python3.11's standard library;
// "tsjs": rxjs, zod, ajv and express with its dependencies from the checkout).
//
// questions/make_questions.py copies the corpus into a temporary folder and writes the
// questions with their targets (a file and a declaration):
//   - docstring: the first sentence (4 to 40 words) of a function's, method's or class's
//     docstring or JSDoc comment; that docstring is removed from the copy (its lines
//     blanked, so line numbers stay), leaving only the code to find it by. At most two a
//     file, public names first, chosen by a hash of the file and the name.
//   - bug: a user's report around the message of a `raise XError("...")` or
//     `throw new XError('...')` (formatted values filled with plausible ones), a third of
//     them with a traceback; the target is the raising function.
// The copy is made a git repository, indexed and embedded with the TF-IDF backend; every
// question is asked of the fused ranking (HybridRetriever::retrieve, 50 hits) and of each
// channel alone, and questions/bm25_files.py ranks the whole files by plain BM25 as the
// baseline. Counters per ranking: the share of questions whose file (file_) or symbol
// (sym_) is first (acc1) or among the first 5 (acc5) and the mean reciprocal rank (mrr),
// over all questions and over the bug reports alone (bug_). A symbol is right when its
// path and name are the target's and it starts within 2 lines of the target's line; the
// fused ranking's files are the answer's ranked files, the file channel's its own, another
// channel's the distinct paths of its symbols in order. Skipped where a corpus is absent;
// the generated tree is removed at exit. VZ_RETRIEVAL="fusion.lexical=3,file.text=1"
// measures other settings; VZ_QBENCH_MISSES=1 prints what the fused ranking misses.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_index.h"
#include "bench_stats.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/retrieval/retrieval_channels.h"
#include "vantel_zorvane/retrieval/retrieval_corpus.h"
#include "vantel_zorvane/storage/database/test_paths.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/utils/process.h"

namespace {

namespace fs = std::filesystem;
using namespace vantel_zorvane;

struct AskedQuestion {
  std::string id;
  std::string kind;  // "docstring" or "bug"
  std::string text;
  std::string path;
  std::string name;
  int line = 1;
};

// One generated corpus, indexed and embedded, with its questions and the baseline's figures.
struct QuestionCorpus {
  fs::path base;  // holds tree/ and questions.json (kept out of the index)
  std::unique_ptr<storage::Repository> repository;
  std::shared_ptr<embedding::EmbeddingEngine> engine;
  std::vector<AskedQuestion> questions;
  nlohmann::json bm25;
  std::string problem;  // why the corpus is missing
  int test_targets = 0;  // questions left out: their target is in a test file
  ~QuestionCorpus() {
    repository.reset();
    std::error_code ignored;
    if (!base.empty()) fs::remove_all(base, ignored);
  }
};

double qbench_ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::unique_ptr<QuestionCorpus> make_question_corpus(const std::string& name) {
  auto made = std::make_unique<QuestionCorpus>();
  const fs::path needed = name == "python" ? fs::path("/usr/lib/python3.11")
                                           : fs::path(VZ_SOURCE_DIR) / "node_modules/rxjs/src";
  if (!fs::is_directory(needed)) {
    made->problem = needed.string() + " is not installed";
    return made;
  }
  made->base = fs::temp_directory_path() / ("vz_question_bench_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(made->base);
  const fs::path tree = made->base / "tree";
  fs::create_directories(tree);
  const fs::path scripts = fs::path(VZ_BENCH_DIR) / "questions";
  const auto generated = utils::run_process(
      {"python3", (scripts / "make_questions.py").string(), name, tree.string(), "--source-dir", VZ_SOURCE_DIR},
      {.timeout_s = 600.0});
  if (generated.exit_code != 0) {
    made->problem = "make_questions.py failed: " + generated.stderr_bytes;
    return made;
  }
  std::fprintf(stderr, "%s", generated.stderr_bytes.c_str());
  const fs::path questions_file = made->base / "questions.json";
  fs::rename(tree / "questions.json", questions_file);
  nlohmann::json asked = nlohmann::json::array();
  {
    std::ifstream in(questions_file);
    const auto doc = nlohmann::json::parse(in);
    for (const auto& item : doc.at("questions")) {
      // The channels never answer with test code: a question about a test file is not asked.
      if (storage::TestFileRule().is_test(item.at("path").get<std::string>())) {
        ++made->test_targets;
        continue;
      }
      asked.push_back(item);
      made->questions.push_back({item.at("id"), item.at("kind"), item.at("question"), item.at("path"),
                                 item.at("name"), item.at("line")});
    }
  }
  // The baseline answers the same questions.
  std::ofstream(questions_file) << nlohmann::json{{"questions", asked}}.dump(1);
  const auto baseline = utils::run_process(
      {"python3", (scripts / "bm25_files.py").string(), tree.string(), questions_file.string()}, {.timeout_s = 600.0});
  if (baseline.exit_code != 0) {
    made->problem = "bm25_files.py failed: " + baseline.stderr_bytes;
    return made;
  }
  made->bm25 = nlohmann::json::parse(baseline.stdout_bytes);
  made->repository = bench_support::index_tree(tree);
  made->engine = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig{{"backend", "tfidf"}});
  embedding::EngineEncoder encoder(*made->engine);
  while (embedding::embed_missing_symbols(made->repository->embeddings, encoder, {}).more) {
  }
  made->repository->embeddings.invalidate_symbol_embedding_index();
  return made;
}

QuestionCorpus& question_corpus(const std::string& name) {
  static std::map<std::string, std::unique_ptr<QuestionCorpus>> made;
  auto& slot = made[name];
  if (!slot) slot = make_question_corpus(name);
  return *slot;
}

std::vector<std::int64_t> qbench_ids(const utils::RankList& ranks) {
  std::vector<std::int64_t> ids;
  for (const auto& [id, rank] : ranks) ids.push_back(id);
  return ids;
}

// One channel's ranking: its symbols, best first, and its files when it ranks files of its
// own (otherwise the files of its symbols, in order).
struct ChannelRanking {
  std::string name;
  std::vector<std::int64_t> ids;
  std::vector<std::string> files;
};

// Each channel's ranking, by channel name. The one place that knows how the channels are
// called.
std::vector<ChannelRanking> channel_rankings(const retrieval::Corpus& built, storage::Repository& repository,
                                             const retrieval::QueryEmbedder& embedder,
                                             const retrieval::RetrievalSettings& settings,
                                             const std::string& question) {
  const retrieval::Admit admit = [&](std::int64_t id) {
    return built.symbols.count(id) != 0 && built.tests.count(id) == 0;
  };
  const auto reading = retrieval::read_question(question);
  const auto terms = built.query_terms(reading.words);
  const auto names = retrieval::looked_up_names(question, reading);
  ChannelRanking file{"file", {}, {}};
  const auto files = retrieval::file_channel(
      built, terms, [&](std::uint32_t place) { return !built.files[place].in_tests; }, settings.file_depth);
  for (const auto& [place, score] : files.files) {
    file.files.push_back(built.files[place].path);
    for (const auto id : built.files[place].ids) file.ids.push_back(id);
  }
  return {
      {"exact", retrieval::exact_channel(built, names, admit, settings.depth).first, {}},
      {"lexical",
       qbench_ids(retrieval::lexical_channel(built, retrieval::symbol_scores(built, terms, reading.words), admit,
                                             settings.depth)
                      .ranks),
       {}},
      std::move(file),
      {"semantic",
       qbench_ids(retrieval::semantic_channel(embedder, repository, settings, question, admit, settings.depth).ranks),
       {}},
  };
}

// Settings from the environment, for trying weights: VZ_RETRIEVAL holds name=value pairs,
// comma-separated (for example "fusion.lexical=3,file.text=1,rrf_k=20").
retrieval::RetrievalSettings qbench_settings() {
  retrieval::RetrievalSettings settings;
  auto& f = settings.fusion;
  auto& w = settings.weights;
  auto& fw = settings.file_weights;
  const std::map<std::string, double*> knobs{
      {"fusion.exact", &f.exact},         {"fusion.lexical", &f.lexical},
      {"fusion.file", &f.file},           {"fusion.semantic", &f.semantic},
      {"fusion.neighbour", &f.neighbour}, {"fusion.lookup_neighbour", &f.lookup_neighbour},
      {"fusion.mention", &f.mention},     {"fusion.centrality", &f.centrality},
      {"fusion.aside", &f.aside},         {"fusion.tests", &f.tests},
      {"fusion.turn", &f.turn},           {"fusion.file_margin", &f.file_margin},
      {"fusion.lexical_margin", &f.lexical_margin}, {"symbol.name", &w.name},
      {"symbol.signature", &w.signature}, {"symbol.path", &w.path},
      {"symbol.docstring", &w.docstring}, {"symbol.body", &w.body},
      {"file.path", &fw.path},            {"file.names", &fw.names},
      {"file.signatures", &fw.signatures}, {"file.docstrings", &fw.docstrings},
      {"file.text", &fw.text}};
  const char* given = std::getenv("VZ_RETRIEVAL");
  std::string text = given != nullptr ? given : "";
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const auto pair = text.substr(start, end - start);
    const auto equals = pair.find('=');
    if (equals != std::string::npos) {
      const auto name = pair.substr(0, equals);
      const double value = std::atof(pair.c_str() + equals + 1);
      if (name == "rrf_k") {
        settings.rrf_k = static_cast<int>(value);
      } else if (const auto knob = knobs.find(name); knob != knobs.end()) {
        *knob->second = value;
      } else {
        std::fprintf(stderr, "VZ_RETRIEVAL: no setting %s\n", name.c_str());
      }
    }
    start = end + 1;
  }
  return retrieval::RetrievalSettings::make(settings);
}

// The rankings scored, in the order they are listed; bm25 ranks files only.
const std::array<const char*, 6> QBENCH_RANKINGS{"exact", "lexical", "file", "semantic", "fused", "bm25"};
const std::array<const char*, 6> QBENCH_MEASURES{"file_acc1", "file_acc5", "file_mrr",
                                                 "sym_acc1", "sym_acc5", "sym_mrr"};

// Sums of one ranking's measures over a group of questions.
struct Tally {
  int questions = 0;
  std::array<double, 6> sums{};  // in QBENCH_MEASURES order
  void add_rank(int offset, int rank) {  // rank 0: not found
    sums[offset] += rank == 1;
    sums[offset + 1] += rank >= 1 && rank <= 5;
    sums[offset + 2] += rank >= 1 ? 1.0 / rank : 0.0;
  }
  double share(int measure) const { return questions == 0 ? 0.0 : sums[measure] / questions; }
};

bool right_symbol(const retrieval::RetrievedSymbol& symbol, const AskedQuestion& question) {
  return symbol.path == question.path && symbol.name == question.name &&
         std::abs(symbol.start_line - question.line) <= 2;
}

// The 1-based places of the target's symbol and file in a ranking; 0 when absent. The
// file's place is in `ranked_files` when given, else among the files of the symbols.
std::pair<int, int> places(const std::vector<const retrieval::RetrievedSymbol*>& ranking,
                           const std::vector<std::string>& ranked_files, const AskedQuestion& question) {
  int symbol_place = 0, file_place = 0;
  std::set<std::string> files;
  for (std::size_t i = 0; i < ranking.size(); ++i) {
    const auto& symbol = *ranking[i];
    if (symbol_place == 0 && right_symbol(symbol, question)) symbol_place = static_cast<int>(i) + 1;
    if (ranked_files.empty() && files.insert(symbol.path).second && file_place == 0 && symbol.path == question.path) {
      file_place = static_cast<int>(files.size());
    }
  }
  for (std::size_t i = 0; i < ranked_files.size() && file_place == 0; ++i) {
    if (ranked_files[i] == question.path) file_place = static_cast<int>(i) + 1;
  }
  return {symbol_place, file_place};
}

void BM_QuestionRetrieval(benchmark::State& state, const std::string& name) {
  auto& corpus = question_corpus(name);
  if (!corpus.repository) {
    state.SkipWithError(corpus.problem.c_str());
    return;
  }
  const retrieval::RetrievalSettings settings = qbench_settings();
  const auto embedder = retrieval::engine_query_embedder(corpus.engine);
  retrieval::HybridRetriever retriever(*corpus.repository, embedder, settings);
  std::map<std::string, std::array<Tally, 2>> tallies;  // per ranking: all questions, bug reports
  std::vector<double> times, builds;
  double distinct_files = 0;
  int targets_indexed = 0, unindexed_shown = 0;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto built =
          retrieval::build_corpus(*corpus.repository, corpus.repository->retrieval.retrieval_fingerprint(), settings);
      builds.push_back(qbench_ms_since(start));
    }
    const auto built = retrieval::build_corpus(*corpus.repository, corpus.repository->retrieval.retrieval_fingerprint(),
                                               settings);
    for (const auto& question : corpus.questions) {
      const bool bug = question.kind == "bug";
      const bool indexed = std::any_of(built->symbols.begin(), built->symbols.end(), [&](const auto& entry) {
        return right_symbol(entry.second, question) && built->tests.count(entry.first) == 0;
      });
      targets_indexed += indexed;
      if (!indexed && ++unindexed_shown <= 8) {
        std::fprintf(stderr, "not indexed: %s %s:%d %s\n", question.id.c_str(), question.path.c_str(), question.line,
                     question.name.c_str());
      }
      const auto score = [&](const std::string& ranking, const std::vector<const retrieval::RetrievedSymbol*>& ranked,
                             const std::vector<std::string>& ranked_files) {
        const auto [symbol_place, file_place] = places(ranked, ranked_files, question);
        for (int group = 0; group < (bug ? 2 : 1); ++group) {
          auto& tally = tallies[ranking][group];
          ++tally.questions;
          tally.add_rank(0, file_place);
          tally.add_rank(3, symbol_place);
        }
      };
      const auto channels = channel_rankings(*built, *corpus.repository, embedder, settings, question.text);
      for (const auto& channel : channels) {
        std::vector<const retrieval::RetrievedSymbol*> ranked;
        for (const auto id : channel.ids) {
          const auto found = built->symbols.find(id);
          if (found != built->symbols.end()) ranked.push_back(&found->second);
        }
        score(channel.name, ranked, channel.files);
      }
      const auto result = retriever.retrieve(question.text, {.limit = 50, .files = 50});
      std::vector<const retrieval::RetrievedSymbol*> ranked;
      std::vector<std::string> files;
      for (const auto& hit : result.hits) ranked.push_back(&hit.symbol);
      for (const auto& file : result.files) files.push_back(file.path);
      distinct_files += static_cast<double>(files.size());
      score("fused", ranked, files);
      if (std::getenv("VZ_QBENCH_MISSES") != nullptr &&
          std::find(files.begin(), files.begin() + std::min<std::size_t>(5, files.size()), question.path) ==
              files.begin() + std::min<std::size_t>(5, files.size())) {
        std::fprintf(stderr, "missed %s %s:%d %s\n  %s\n", question.id.c_str(), question.path.c_str(), question.line,
                     question.name.c_str(), question.text.substr(0, 300).c_str());
        for (std::size_t f = 0; f < files.size() && f < 5; ++f) std::fprintf(stderr, "    %s\n", files[f].c_str());
      }
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(retriever.retrieve(question.text, {.limit = 50, .files = 50}));
      times.push_back(qbench_ms_since(start));
    }
  }
  const double count = static_cast<double>(corpus.questions.size());
  state.counters["questions"] = count;
  state.counters["test_targets_left_out"] = corpus.test_targets;
  state.counters["targets_indexed"] = targets_indexed / count;
  state.counters["fused_distinct_files"] = distinct_files / count;
  state.counters["p50_ms"] = bench_support::percentile(times, 0.5);
  state.counters["p95_ms"] = bench_support::percentile(times, 0.95);
  state.counters["corpus_build_ms"] = bench_support::percentile(builds, 0.5);
  for (const char* ranking : QBENCH_RANKINGS) {
    if (std::string(ranking) == "bm25") continue;
    for (int group = 0; group < 2; ++group) {
      for (int measure = 0; measure < 6; ++measure) {
        state.counters[std::string(ranking) + (group == 1 ? "_bug_" : "_") + QBENCH_MEASURES[measure]] =
            tallies[ranking][group].share(measure);
      }
    }
  }
  for (int group = 0; group < 2; ++group) {
    const auto& figures = corpus.bm25.at(group == 0 ? "overall" : "bug");
    for (int measure = 0; measure < 3; ++measure) {
      state.counters[std::string("bm25") + (group == 1 ? "_bug_" : "_") + QBENCH_MEASURES[measure]] =
          figures.at(QBENCH_MEASURES[measure]).get<double>();
    }
  }
  std::fprintf(stderr,
               "\n%s: %d questions (%d bug reports; %d about test files left out), %.0f%% of the targets indexed\n",
               name.c_str(), static_cast<int>(count), tallies["fused"][1].questions, corpus.test_targets,
               100.0 * targets_indexed / count);
  std::fprintf(stderr, "%-9s %6s %6s %6s %6s %6s %6s | bug %6s %6s %6s %6s %6s %6s\n", "ranking", "f@1", "f@5",
               "fMRR", "s@1", "s@5", "sMRR", "f@1", "f@5", "fMRR", "s@1", "s@5", "sMRR");
  for (const char* ranking : QBENCH_RANKINGS) {
    const std::string counter_base = ranking;
    std::fprintf(stderr, "%-9s", ranking);
    for (int group = 0; group < 2; ++group) {
      if (group == 1) std::fprintf(stderr, " |    ");
      for (int measure = 0; measure < 6; ++measure) {
        const std::string key = counter_base + (group == 1 ? "_bug_" : "_") + QBENCH_MEASURES[measure];
        const auto found = state.counters.find(key);
        if (found == state.counters.end()) {
          std::fprintf(stderr, " %6s", "-");
        } else {
          std::fprintf(stderr, " %6.3f", static_cast<double>(found->second));
        }
      }
    }
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr,
               "fused: %.1f distinct files in the answer; one question p50 %.1f ms, p95 %.1f ms; corpus build %.0f ms\n\n",
               distinct_files / count, bench_support::percentile(times, 0.5), bench_support::percentile(times, 0.95),
               bench_support::percentile(builds, 0.5));
}
BENCHMARK_CAPTURE(BM_QuestionRetrieval, python, std::string("python"))->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_QuestionRetrieval, tsjs, std::string("tsjs"))->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
