// The ask's similarity floor, held on four installed code bases of four languages
// (python3-fastapi, gin's Go sources, ruby-thor, serde's Rust crate), each indexed, embedded
// with the TF-IDF backend and its wiki built without a model: asked what each of the eight
// most referred-to functions, methods and classes does, no section stands below the floor
// but one declaring the asked name (its heading, or the heading of a card in it, names it),
// and no list leads. The figures are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/corpus.h"
#include "support/wiki_ask_fixture.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_ask.h"

namespace vantel_zorvane::tool_handlers {
namespace {

namespace fs = std::filesystem;

struct FloorCode {
  std::string name;
  fs::path from;  // the installed sources
  fs::path to;    // where they go in the test's repository ("." spreads them at the root)
};

std::vector<FloorCode> floor_code() {
  return {{"fastapi", "/usr/lib/python3/dist-packages/fastapi", "fastapi"},
          {"gin", "/usr/share/gocode/src/github.com/gin-gonic/gin", "."},
          {"thor", "/usr/share/rubygems-integration/all/gems/thor-1.2.1/lib", "lib"},
          {"serde", "/usr/share/cargo/registry/serde-1.0.152", "."}};
}

// A name as the test compares it: lower case, without "_".
std::string spelled(std::string text) {
  std::string out;
  for (const char c : text) {
    if (c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

// Whether the section's heading, or a heading inside its excerpt outside fenced code, names
// `name` in a code span, as a whole name or a dotted or "::" part of one.
bool heading_names(const Json& section, const std::string& name) {
  std::string headings = section.value("heading", Json("")).is_string() ? section.value("heading", "") : "";
  bool fenced = false;
  std::string line;
  std::istringstream lines(section.value("excerpt", ""));
  while (std::getline(lines, line)) {
    const std::string trimmed = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (trimmed.starts_with("```")) fenced = !fenced;
    if (!fenced && trimmed.starts_with("#")) headings += "\n" + trimmed;
  }
  static const std::regex span("`([^`]+)`");
  static const std::regex part("[A-Za-z0-9_]+[!?]?");
  for (auto it = std::sregex_iterator(headings.begin(), headings.end(), span); it != std::sregex_iterator(); ++it) {
    const std::string text = (*it)[1].str();
    for (auto word = std::sregex_iterator(text.begin(), text.end(), part); word != std::sregex_iterator(); ++word) {
      if (spelled(word->str()) == spelled(name)) return true;
    }
  }
  return false;
}

class WikiAskFloor : public test_support::WikiAskFixture, public testing::WithParamInterface<FloorCode> {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    if (!fs::is_directory(GetParam().from)) GTEST_SKIP() << GetParam().from << " is not installed: run scripts/setup";
    test_support::copy_installed(GetParam().from, root_, GetParam().to);
    commit_and_index({});
    embed_and_build_wiki();
  }
};

TEST_P(WikiAskFloor, NoSectionStandsBelowTheFloorButTheOneDeclaringTheAskedName) {
  // The eight production functions, methods and classes the most edges lead to.
  std::vector<std::string> names;
  for (const auto& row : repository_->db().fetchall(
           "SELECT s.name FROM symbols s JOIN files f ON f.id = s.file_id WHERE f.is_test = 0 AND s.kind IN "
           "('function', 'method', 'class') AND length(s.name) > 3 AND s.name NOT LIKE '\\_%' ESCAPE '\\' "
           "GROUP BY s.name ORDER BY (SELECT COUNT(*) FROM edges e WHERE e.target_id = MIN(s.id)) DESC, s.name "
           "LIMIT 8")) {
    names.push_back(row.at(0).as_text());
  }
  ASSERT_EQ(names.size(), 8u);
  retrieval::HybridRetriever retriever(*repository_, retrieval::engine_query_embedder(engine_));
  std::size_t answered = 0, sections = 0, below = 0, list_leads = 0;
  for (const std::string& name : names) {
    const std::string question = "What does " + name + " do?";
    const Json answer = ask(question, retriever);
    ASSERT_TRUE(answer.contains("sections")) << answer.dump().substr(0, 400);
    if (answer["sections"].empty()) continue;
    ++answered;
    double best = 0.0;
    for (const Json& section : answer["sections"]) best = std::max(best, section.value("similarity", 0.0));
    for (const Json& section : answer["sections"]) {
      ++sections;
      if (best <= 0 || section.value("similarity", 0.0) >= best * RELATIVE_FLOOR || heading_names(section, name)) {
        continue;
      }
      ++below;
      ADD_FAILURE() << question << ": " << section.value("page_id", "") << " / " << section["heading"] << " at "
                    << section["similarity"] << " against a best of " << best;
    }
    if (answer["sections"].size() > 1 && is_list_section(Json{{"content", answer["sections"][0].value("excerpt", "")}})) {
      ++list_leads;
      ADD_FAILURE() << question << ": a list leads, " << answer["sections"][0]["heading"];
    }
  }
  std::cout << fmt::format("{}: {} of {} questions answered with {} sections; {} below the floor but the declaring "
                           "one; {} led by a list\n",
                           GetParam().name, answered, names.size(), sections, below, list_leads);
  EXPECT_GT(answered, 4u);
  EXPECT_EQ(below, 0u);
  EXPECT_EQ(list_leads, 0u);
}

INSTANTIATE_TEST_SUITE_P(Corpora, WikiAskFloor, testing::ValuesIn(floor_code()),
                         [](const testing::TestParamInfo<FloorCode>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::tool_handlers
