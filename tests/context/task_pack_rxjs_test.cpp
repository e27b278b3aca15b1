// The task pack on a real indexed repository (rxjs's sources with a spec of its debounce,
// a Python package with its test), seeded by the hybrid retriever as the worker makes it
// while the embedding model still loads: the symbol the task names comes first, at most 25
// rows, within the budget and its 5 percent, the rows whose files have tests marked, the
// snippets cut at 50 lines (200 for a symbol asked whole), the retriever's note first; an
// unknown component is refused by name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <stdexcept>

#include "support/context_repo.h"
#include "support/embedding_support.h"
#include "vantel_zorvane/context/task_assembly.h"
#include "vantel_zorvane/context/task_pack.h"
#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/context/task_snippets.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/parsing/extraction_engine.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/scope/path_filter.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/storage/queries/task_pack_queries.h"

namespace vantel_zorvane::context {
namespace {

namespace fs = std::filesystem;

// The lines first..last (1-based) of a file as the pack shows them: LF-separated, the
// trailing whitespace of the whole cut removed.
std::string rxjs_file_lines(const fs::path& path, int first, int last) {
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string out;
  for (int number = 1; std::getline(in, line) && number <= last; ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number >= first) out += (number > first ? "\n" : "") + line;
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

std::string rxjs_without_digits(std::string text) {
  std::erase_if(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
  return text;
}

int rxjs_line_count(const std::string& text) {
  return text.empty() ? 0 : 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class TaskPackRxjs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One index for the suite: made here, removed in TearDownTestSuite.
    base_ = fs::temp_directory_path() / ("vz_TaskPackRxjs_" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
    base_ = fs::canonical(base_);
    root_ = base_ / "repo";
    fs::create_directories(root_);
    test_support::git_init(root_);
    present_ = test_support::write_context_rxjs(root_, VZ_SOURCE_DIR);
    if (!present_) return;
    test_support::write_context_package(root_);
    test_support::git(root_, {"add", "-A"});
    test_support::git(root_, {"commit", "-q", "-m", "start"});
    scope::prepare_index_directory(root_);
    repository_ = std::make_unique<storage::Repository>(indexing::index_db_path(root_));
    {
      indexing::Indexer indexer(root_, *repository_, std::make_shared<parsing::ExtractionEngine>());
      indexing::PassOptions options;
      options.full = true;
      options.parse_threads = 4;
      ASSERT_EQ(indexer.run_pass(options).files_failed, 0);
    }
    // The worker's retriever: the query embedder of its engine, whose model still loads.
    held_ = std::make_unique<test_support::HeldChoice>();
    engine_ = std::make_shared<embedding::EmbeddingEngine>(embedding::EngineConfig::object(), nullptr, held_->options());
    retriever_ = std::make_unique<retrieval::HybridRetriever>(*repository_, retrieval::engine_query_embedder(engine_));
  }
  static void TearDownTestSuite() {
    retriever_.reset();
    if (held_) held_->let_through();
    engine_.reset();
    held_.reset();
    repository_.reset();
    std::error_code error;
    fs::remove_all(base_, error);
  }
  void SetUp() override {
    if (!present_) GTEST_SKIP() << "rxjs's sources are not installed";
  }

  static ContextPack build(const TaskPackRequest& request) {
    TaskPackBuilder builder(*repository_, retriever_.get(), true);
    return builder.build_context_pack(request);
  }
  // The index's test files that cover `path`.
  static bool covered(const std::string& path) {
    if (path.empty() || storage::test_paths(repository_->db(), {path}).contains(path)) return false;
    for (const auto& test : repository_->covering.find_covering_tests({path}, false)) {
      if (std::find(test.covers.begin(), test.covers.end(), path) != test.covers.end()) return true;
    }
    return false;
  }
  static models::Symbol symbol_named(const std::string& fqn) {
    const auto symbol = repository_->symbols.get_symbol_by_fqn(fqn);
    EXPECT_TRUE(symbol) << fqn;
    return symbol.value_or(models::Symbol{});
  }

  static inline fs::path base_;
  static inline fs::path root_;
  static inline bool present_ = false;
  static inline std::unique_ptr<storage::Repository> repository_;
  static inline std::unique_ptr<test_support::HeldChoice> held_;
  static inline std::shared_ptr<embedding::EmbeddingEngine> engine_;
  static inline std::unique_ptr<retrieval::HybridRetriever> retriever_;
};

TEST_F(TaskPackRxjs, TheNamedSymbolComesFirstWithinTheBudgetAndItsTestedFilesMarked) {
  struct Case {
    std::string task;
    std::int64_t budget;
    std::string first_fqn;
    std::string first_file;
    PackTestRow test;  // the test listed for the first row's file
  };
  const std::vector<Case> cases = {
      {"debounce the values of a source observable", 800, "src.internal.operators.debounce.debounce",
       "src/internal/operators/debounce.ts", {"spec/debounce.spec.ts", "src/internal/operators/debounce.ts"}},
      {"debounce the values of a source observable", 4000, "src.internal.operators.debounce.debounce",
       "src/internal/operators/debounce.ts", {"spec/debounce.spec.ts", "src/internal/operators/debounce.ts"}},
      {"fix total_due when an invoice has no items", 800, "billing.invoice.total_due", "billing/invoice.py",
       {"tests/test_invoice.py", "billing/invoice.py"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.task + " / " + std::to_string(c.budget));
    TaskPackRequest request;
    request.task = c.task;
    request.token_budget = c.budget;
    const ContextPack pack = build(request);
    const Json answer = pack.to_dict();
    ASSERT_FALSE(pack.symbols.empty()) << answer.dump(2);
    EXPECT_LE(pack.symbols.size(), MAX_SYMBOLS);
    EXPECT_EQ(pack.symbols[0]["fqn"], c.first_fqn) << answer.dump(2);
    EXPECT_EQ(pack.symbols[0]["file"], c.first_file);
    EXPECT_EQ(pack.symbols[0].value("has_tests", false), true) << pack.symbols[0].dump();
    EXPECT_NE(std::find(pack.tests.begin(), pack.tests.end(), c.test), pack.tests.end()) << answer["tests"].dump();
    // Within the budget and its 5 percent, and no less than the rows' own costs.
    EXPECT_LE(pack.tokens_used, static_cast<std::int64_t>(static_cast<double>(c.budget) * 1.05));
    std::int64_t rows_cost = 0;
    for (const auto& row : pack.symbols) {
      models::Symbol symbol = symbol_named(row["fqn"]);
      rows_cost += symbol_token_count(symbol, row["file"].get<std::string>());
    }
    EXPECT_LE(rows_cost, pack.tokens_used);
    // The first five rows say whether the index has tests of their file; later rows never.
    for (std::size_t i = 0; i < pack.symbols.size(); ++i) {
      const auto& row = pack.symbols[i];
      const bool expected = i < 5 && covered(row["file"].get<std::string>());
      EXPECT_EQ(row.value("has_tests", false), expected) << i << ": " << row.dump();
    }
    // The retriever's note (the model still loads) comes first.
    retrieval::RetrieveOptions options;
    options.limit = static_cast<int>(MAX_SYMBOLS);
    options.include_tests = false;
    const auto note = retriever_->retrieve(c.task, options).note;
    ASSERT_TRUE(note) << "the retriever gave no note";
    ASSERT_FALSE(pack.notes.empty()) << answer.dump(2);
    // The note counts the seconds of the load: compared without its numbers.
    ASSERT_TRUE(answer["notes"][0].is_string()) << answer.dump(2);
    EXPECT_EQ(rxjs_without_digits(answer["notes"][0]), rxjs_without_digits(*note));
    EXPECT_EQ(note->rfind("Ranked by name and text only: the embedding model is still loading", 0), 0u) << *note;
  }
}

TEST_F(TaskPackRxjs, AWideTaskWithARoomyBudgetStopsAtTwentyFiveRows) {
  TaskPackRequest request;
  request.task = "subscribe to an observable and pipe it through the map and filter operators";
  request.token_budget = 40000;
  const ContextPack pack = build(request);
  EXPECT_EQ(pack.symbols.size(), MAX_SYMBOLS) << pack.to_dict().dump(2);
  EXPECT_LE(pack.tokens_used, 42000);
  std::set<std::string> fqns;
  for (const auto& row : pack.symbols) EXPECT_TRUE(fqns.insert(row["fqn"]).second) << row["fqn"];
}

TEST_F(TaskPackRxjs, SnippetsStopAtFiftyLinesAndATwoHundredLinesForASymbolAskedWhole) {
  const std::string observable = "src.internal.Observable.Observable";
  const models::Symbol whole = symbol_named(observable);
  ASSERT_GT(whole.end_line - whole.start_line + 1, DEEP_MAX_LINES) << "the class is shorter than the cap";
  struct Case {
    bool deep;
    int cap;
  };
  for (const Case c : {Case{false, MAX_SNIPPET_LINES_PER_SYMBOL}, Case{true, DEEP_MAX_LINES}}) {
    SCOPED_TRACE(c.deep ? "asked whole" : "default");
    TaskPackRequest request;
    request.task = "change how the Observable class subscribes";
    request.token_budget = 40000;
    request.include_snippets = true;
    request.repo_root = root_;
    if (c.deep) request.deep_fqns = std::unordered_set<std::string>{observable};
    const ContextPack pack = build(request);
    bool seen = false;
    int total = 0;
    for (const auto& row : pack.symbols) {
      if (!row.contains("snippet")) continue;
      const std::string snippet = row["snippet"];
      const int lines = rxjs_line_count(snippet);
      total += lines;
      if (row["fqn"] == observable) {
        seen = true;
        EXPECT_EQ(lines, c.cap);
        EXPECT_EQ(snippet, rxjs_file_lines(root_ / row["file"].get<std::string>(), whole.start_line, whole.start_line + c.cap - 1));
      } else {
        EXPECT_LE(lines, MAX_SNIPPET_LINES_PER_SYMBOL) << row["fqn"];
      }
    }
    EXPECT_TRUE(seen) << pack.to_dict().dump(2);
    EXPECT_LE(total, pack_snippet_cap(static_cast<std::int64_t>(40000 * 1.05)));
    EXPECT_LE(pack.tokens_used, 42000);
  }
}

TEST_F(TaskPackRxjs, AnUnknownComponentIsRefusedByName) {
  TaskPackRequest request;
  request.task = "debounce the values of a source observable";
  request.component_filter = "no-such-part";
  try {
    build(request);
    ADD_FAILURE() << "no refusal";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "Unknown component: no-such-part");
  }
}

}  // namespace
}  // namespace vantel_zorvane::context
