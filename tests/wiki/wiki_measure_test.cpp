// The wiki a build writes without a model, read as a new user reads it, on three code bases
// of different languages that no other test uses (java.time, ajv's TypeScript sources,
// python's xml package): no digest summary is a file card, no file summary or file header
// is a licence, every flow page holds the files of its roots, and no heading nests
// backticks. The figures are printed, so that a change shows what it moved.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/file_text.h"
#include "support/wiki_corpus_fixture.h"
#include "support/wiki_measure_corpora.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"
#include "vantel_zorvane/wiki/ground/file_summary.h"
#include "vantel_zorvane/wiki/ground/page_digests.h"

namespace vantel_zorvane::wiki {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using MeasuredCorpus = test_support::MeasureCorpus;

// Whether a summary or header opens with a licence, copyright or banner notice, read more
// widely than the code reads one, so that a notice the code misses is still counted.
bool measure_reads_as_notice(std::string_view text) {
  static const utils::Regex notice(R"(copyright|licen[cs]e|spdx|all rights reserved|\$Id[:$]|©)",
                                   utils::RegexOptions{.ignore_case = true});
  return notice.search(utils::cut_code_points(text, SUMMARY_CHARS)).has_value();
}

// The second line of a file card: "<language> · <n> lines · <n> declarations".
bool measure_reads_as_file_card(std::string_view text) {
  static const utils::Regex card(R"(\x{00B7} (?:\d+ lines?|not readable)\b)");
  return card.search(text).has_value();
}

// What the measures count, each a fault.
struct MeasureFigures {
  std::size_t digests = 0, card_digests = 0;
  std::size_t files = 0, licence_summaries = 0;
  std::size_t headers = 0, licence_headers = 0;
  std::size_t flows = 0, flows_lacking_roots = 0;
  std::size_t headings = 0, nested_backticks = 0;
};

class WikiMeasure : public test_support::WikiCorpusFixture, public testing::WithParamInterface<MeasuredCorpus> {
 protected:
  void SetUp() override {
    IndexerFixture::SetUp();
    if (const auto absent = test_support::add_measure_corpus(GetParam(), root_)) GTEST_SKIP() << *absent;
    commit_and_index({});
  }
};

TEST_P(WikiMeasure, PagesSayWhatTheCodeSays) {
  const WikiGenerator::BuildReport report = generator()->build_wiki({});
  ASSERT_FALSE(report.written.empty());
  MeasureFigures figures;
  std::vector<std::string> faults;

  const Json digests = Json::parse(test_support::read_text(wiki_dir() / DIGESTS_FILE));
  for (const auto& [page_id, digest] : digests.items()) {
    ++figures.digests;
    const std::string summary = digest.value("summary", "");
    if (measure_reads_as_file_card(summary)) {
      ++figures.card_digests;
      faults.push_back("digest of " + page_id + ": " + summary);
    }
  }

  for (const auto& row : repository_->db().fetchall("SELECT path FROM files WHERE language = ? ORDER BY path",
                                                    {GetParam().language})) {
    const std::string path = row.at(0).as_text();
    std::vector<std::string> lines = utils::splitlines(test_support::read_text(root_ / path));
    const std::string summary = file_summary(lines);
    ++figures.files;
    if (measure_reads_as_notice(summary)) {
      ++figures.licence_summaries;
      faults.push_back("summary of " + path + ": " + summary);
    }
  }
  for (const auto& row : repository_->db().fetchall(
           "SELECT f.path, s.docstring FROM symbols s JOIN files f ON f.id = s.file_id WHERE s.kind = 'toplevel' AND "
           "s.docstring IS NOT NULL ORDER BY f.path")) {
    ++figures.headers;
    if (measure_reads_as_notice(row.at(1).as_text())) {
      ++figures.licence_headers;
      faults.push_back("header of " + row.at(0).as_text() + ": " + row.at(1).as_text().substr(0, 120));
    }
  }

  auto planner = generator();
  const std::vector<PagePlan> plans = planner->agent_prepare().plans;
  for (const FlowClass& flow : planner->flow_classes()) {
    const auto page = std::find_if(plans.begin(), plans.end(), [&](const PagePlan& plan) {
      return plan.level == "flow" && plan.anchor == flow.key;
    });
    if (page == plans.end()) continue;
    ++figures.flows;
    std::vector<std::string> root_files;
    for (const EntryPoint& root : flow.roots) {
      if (root_files.size() == FLOW_ROOT_FILES) break;
      if (std::ranges::find(root_files, root.path) == root_files.end()) root_files.push_back(root.path);
    }
    for (const std::string& path : root_files) {
      if (std::ranges::find(page->source_files, path) == page->source_files.end()) {
        ++figures.flows_lacking_roots;
        faults.push_back(fmt::format("flow page {} lacks its root file {}", page->page_id, path));
        break;
      }
    }
  }

  for (const storage::WikiPage& row : repository_->wiki.list_wiki_pages("main")) {
    for (const std::string& line : utils::splitlines(test_support::read_text(wiki_dir() / row.rel_path))) {
      if (!line.starts_with("#")) continue;
      ++figures.headings;
      if (std::count(line.begin(), line.end(), '`') > 2) {
        ++figures.nested_backticks;
        faults.push_back(row.page_id + ": " + line);
      }
    }
  }

  std::cout << fmt::format(
      "{}: {} of {} digest summaries are a file card; {} of {} file summaries and {} of {} file headers are a "
      "licence; {} of {} flow pages lack a root file; {} of {} headings nest backticks\n",
      GetParam().name, figures.card_digests, figures.digests, figures.licence_summaries, figures.files,
      figures.licence_headers, figures.headers, figures.flows_lacking_roots, figures.flows, figures.nested_backticks,
      figures.headings);
  EXPECT_GT(figures.digests, 0u);
  EXPECT_GT(figures.files, 0u);
  EXPECT_EQ(figures.card_digests, 0u);
  EXPECT_EQ(figures.licence_summaries, 0u);
  EXPECT_EQ(figures.licence_headers, 0u);
  EXPECT_EQ(figures.flows_lacking_roots, 0u);
  EXPECT_EQ(figures.nested_backticks, 0u);
  for (const std::string& fault : faults) ADD_FAILURE() << fault;
}

INSTANTIATE_TEST_SUITE_P(Corpora, WikiMeasure, testing::ValuesIn(test_support::wiki_measure_corpora()),
                         [](const testing::TestParamInfo<MeasuredCorpus>& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::wiki
