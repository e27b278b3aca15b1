// The facts a structural wiki states, checked on four installed code bases of four languages
// (python3-fastapi, gin's Go sources, ruby-thor, serde's Rust crate): no file summary is a doc
// comment's marker or a magic comment, every link of the wiki's README leads to a file of the
// wiki, a page on a unit states one declaration total, no endpoint lies in a folder that
// stands aside, and a package's own doc is its page's purpose. The figures are printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/corpus.h"
#include "support/file_text.h"
#include "support/wiki_corpus_fixture.h"
#include "vantel_zorvane/storage/rows/graph_provenance.h"
#include "vantel_zorvane/structure/api_endpoints.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;

struct FloorCorpus {
  std::string name;
  fs::path from;  // the installed sources
  fs::path to;    // where they go in the test's repository
  std::string package_doc;  // a file whose opening doc is its unit's purpose, or ""
};

std::vector<FloorCorpus> floor_corpora() {
  return {{"fastapi", "/usr/lib/python3/dist-packages/fastapi", "fastapi", "fastapi/__init__.py"},
          {"gin", "/usr/share/gocode/src/github.com/gin-gonic/gin", ".", "doc.go"},
          {"thor", "/usr/share/rubygems-integration/all/gems/thor-1.2.1/lib", "lib", ""},
          {"serde", "/usr/share/cargo/registry/serde-1.0.152", ".", "src/lib.rs"}};
}

class WikiFactFloor : public test_support::WikiCorpusFixture, public testing::WithParamInterface<FloorCorpus> {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    if (!fs::is_directory(GetParam().from)) GTEST_SKIP() << GetParam().from << " is not installed: run scripts/setup";
    test_support::copy_installed(GetParam().from, root_, GetParam().to);
    commit_and_index({});
  }
};

TEST_P(WikiFactFloor, TheWikiStatesWhatTheIndexHolds) {
  const WikiGenerator::BuildReport report = generator()->build_wiki({});
  ASSERT_FALSE(report.written.empty());
  std::vector<std::string> faults;
  std::size_t summaries = 0, marker_summaries = 0, pages = 0, two_totals = 0, purpose_found = 0;

  static const std::regex marker(R"(^Summary: (?:[!/*#]|frozen_string_literal|encoding:|-\*-))");
  // A use count found in Go, Rust or Ruby, whose references are read in part, is a least count.
  static const std::regex plain_count(
      R"((?:^|\n)#+ `[^`]+\.(?:go|rs|rb)`\n[^\n]*\n(?:Summary: [^\n]*\n)?Referred to by [0-9])");
  std::size_t plain_counts = 0;
  static const std::regex lead_total(R"((?:file holds|files hold) (\d+) declarations?)");
  static const std::regex list_total(R"(The (\d+) declarations? of this page|most important of (\d+) declarations)");
  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    const std::string text = test_support::read_text(wiki_dir() / row.rel_path);
    ++pages;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), plain_count, std::regex_constants::match_default);
         it != std::sregex_iterator(); ++it) {
      ++plain_counts;
      faults.push_back(row.page_id + " states a plain count: " + it->str());
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("Summary: ")) continue;
      ++summaries;
      if (std::regex_search(line, marker)) {
        ++marker_summaries;
        faults.push_back(row.page_id + ": " + line);
      }
    }
    // A page on a unit: the total its lead states is the one its list states.
    std::smatch lead;
    if (!row.page_id.starts_with("module-") || !std::regex_search(text, lead, lead_total)) continue;
    std::set<std::string> totals = {lead[1].str()};
    for (auto it = std::sregex_iterator(text.begin(), text.end(), list_total); it != std::sregex_iterator(); ++it) {
      totals.insert((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    }
    if (text.find(" symbols).") != std::string::npos) totals.insert("symbols");
    if (totals.size() > 1) {
      ++two_totals;
      faults.push_back(row.page_id + " states " + std::to_string(totals.size()) + " declaration totals");
    }
    if (!GetParam().package_doc.empty() && text.find("(the opening doc of `" + GetParam().package_doc + "`)") !=
                                               std::string::npos) {
      ++purpose_found;
    }
  }

  // Every link of the wiki's README leads to a file of the wiki.
  std::size_t links = 0, dead_links = 0;
  const std::string readme = test_support::read_text(wiki_dir() / "README.md");
  static const std::regex link(R"(\]\(([^)\s]+)\))");
  for (auto it = std::sregex_iterator(readme.begin(), readme.end(), link); it != std::sregex_iterator(); ++it) {
    const std::string target = (*it)[1].str();
    if (target.starts_with("#") || target.find(':') != std::string::npos) continue;
    ++links;
    if (!fs::exists(wiki_dir() / target.substr(0, target.find('#')))) {
      ++dead_links;
      faults.push_back("README links " + target);
    }
  }

  std::size_t aside_endpoints = 0;
  for (const auto& endpoint : structure::find_api_endpoints(*repository_)) {
    if (storage::is_aside_path(endpoint.file_path.value_or(""))) ++aside_endpoints;
  }

  std::cout << fmt::format(
      "{}: {} pages; {} of {} file summaries a marker or magic comment; {} unit pages with two totals; {} of {} "
      "README links dead; {} endpoints aside; the package doc stated as purpose on {} pages\n",
      GetParam().name, pages, marker_summaries, summaries, two_totals, dead_links, links, aside_endpoints,
      purpose_found);
  EXPECT_GT(pages, 3u);
  EXPECT_GT(links, 0u);
  EXPECT_EQ(marker_summaries, 0u);
  EXPECT_EQ(two_totals, 0u);
  EXPECT_EQ(dead_links, 0u);
  EXPECT_EQ(aside_endpoints, 0u);
  EXPECT_EQ(plain_counts, 0u);
  if (!GetParam().package_doc.empty()) EXPECT_GT(purpose_found, 0u);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Corpora, WikiFactFloor, testing::ValuesIn(floor_corpora()),
                         [](const testing::TestParamInfo<FloorCorpus>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::wiki
