// A wiki built without a model on three code bases of different languages that the wiki's
// tests never wrote (java.time, ajv's sources, python's xml package), each indexed and
// embedded with the TF-IDF backend: its own lint finds no page without a section or a
// diagram its type asks for, and the ask finds the page of the answer's file at least as
// often as explore's ranking puts that file in its first five, over the questions of
// bench/ask_questions.json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/ask_corpora.h"
#include "support/wiki_ask_fixture.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/wiki/lint/wiki_lint.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

struct AskQuestion {
  std::string question;
  std::string file;
};

std::vector<AskQuestion> corpus_questions(const std::string& corpus) {
  std::ifstream in(fs::path(VZ_SOURCE_DIR) / "bench" / "ask_questions.json");
  const Json set = Json::parse(in);
  std::vector<AskQuestion> questions;
  for (const Json& item : set.at("corpora").at(corpus)) questions.push_back({item.at("question"), item.at("file")});
  return questions;
}

class WikiCorpus : public test_support::WikiAskFixture,
                   public testing::WithParamInterface<test_support::AskCorpus> {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    const std::string missing = test_support::add_ask_corpus(GetParam(), root_);
    if (!missing.empty()) GTEST_SKIP() << missing;
    commit_and_index({});
    report_ = embed_and_build_wiki();
  }

  wiki::WikiGenerator::BuildReport report_;
};

// One build per code base, for both measures: what its lint finds, and what its ask finds.
TEST_P(WikiCorpus, ItsLintFindsNoMissingSectionOrDiagramAndItsAskFindsTheAnswersPage) {
  EXPECT_TRUE(report_.remaining.empty());
  wiki::LintInputs inputs;
  inputs.repository = repository_.get();
  inputs.repo_root = root_;
  inputs.branch = "main";
  inputs.wiki_dir = wiki_dir();
  const Json lint = wiki::lint_wiki(inputs);
  ASSERT_GT(lint["pages"].get<int>(), 3) << lint.dump().substr(0, 400);
  std::map<std::string, int> kinds;
  for (const Json& finding : lint["findings"]) {
    const std::string kind = finding["kind"];
    ++kinds[kind];
    EXPECT_TRUE(kind != "missing-section" && kind != "missing-diagram") << finding.dump();
  }
  std::cerr << GetParam().name << ": " << lint["pages"] << " pages, lint findings " << Json(kinds).dump() << "\n";

  const std::vector<AskQuestion> questions = corpus_questions(GetParam().name);
  ASSERT_GE(questions.size(), 15u);
  std::map<std::string, std::set<std::string>> pages_of_file;
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    for (const std::string& file : row.source_files) pages_of_file[file].insert(row.page_id);
  }
  retrieval::HybridRetriever retriever(*repository_, retrieval::engine_query_embedder(engine_));
  int asked_hits = 0;
  int explore_hits = 0;
  for (const AskQuestion& question : questions) {
    ASSERT_TRUE(pages_of_file.contains(question.file)) << question.file << " is on no page";
    const retrieval::RetrievalResult ranked = retriever.retrieve(question.question, {.limit = 50});
    bool ranked_first_five = false;
    for (std::size_t i = 0; i < ranked.files.size() && i < 5; ++i) {
      ranked_first_five = ranked_first_five || ranked.files[i].path == question.file;
    }
    explore_hits += ranked_first_five ? 1 : 0;
    const Json answer = ask(question.question, retriever);
    ASSERT_TRUE(answer.contains("sections")) << answer.dump().substr(0, 400);
    bool found = false;
    for (const Json& section : answer["sections"]) {
      found = found || pages_of_file[question.file].contains(section.value("page_id", ""));
    }
    asked_hits += found ? 1 : 0;
    if (std::getenv("VZ_ASK_MISSES") != nullptr && !found) {
      std::cerr << "  ask missed: " << question.question << " (" << question.file << ")\n";
      for (const Json& section : answer["sections"]) std::cerr << "    section " << section["page_id"] << "\n";
    }
  }
  std::cerr << fmt::format("{}: {} questions, the ask found the answer's page for {}, explore ranked its file in the "
                           "first five for {}\n",
                           GetParam().name, questions.size(), asked_hits, explore_hits);
  // The ask holds its similarity floor, and finds the answer's page as often all the same:
  // below the floor a code page's section stands for declaring what the code ranking found
  // in the file, or holding the file's own entry, never for naming it in passing.
  EXPECT_GE(asked_hits, explore_hits);
}

INSTANTIATE_TEST_SUITE_P(Corpora, WikiCorpus, testing::ValuesIn(test_support::ask_corpora()),
                         [](const testing::TestParamInfo<test_support::AskCorpus>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
