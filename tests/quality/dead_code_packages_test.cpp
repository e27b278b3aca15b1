// The dead-code query's first page on code bases the rules were not written against, as
// Debian installs them (one per language: gin, guzzle, rack, serde, and globset): each of the first 15
// candidates is checked against every line of the code base that writes its name as a
// whole word (comments too), outside the candidate's own lines. Few may be named
// elsewhere, and fewer of those "certain"; the floors are the figures measured when the
// rules were written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <regex>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"

namespace vantel_zorvane::quality {
namespace {

namespace fs = std::filesystem;

// The first folder under `parent` whose name starts with `prefix`; empty for none.
fs::path first_folder(const fs::path& parent, const std::string& prefix) {
  std::error_code error;
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    if (entry.is_directory() && entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found.empty() ? fs::path() : found.front();
}

struct PackageCase {
  const char* label;
  fs::path source;
  const char* extension;
  int named_floor;    // the most of the first 15 whose name another line writes
  int certain_floor;  // the most of those that are "certain"
  int listed_floor;   // the most candidates of the package in all
};

class DeadCodePackages : public test_support::IndexerFixture {};

TEST_F(DeadCodePackages, FewOfTheFirstFifteenAreNamedElsewhereAndFewerOfThemCertain) {
  const std::vector<PackageCase> cases = {
      {"gin", "/usr/share/gocode/src/github.com/gin-gonic/gin", ".go", 0, 0, 0},
      // Its stream handler's add_* methods are called by a name built as "add_{$key}".
      {"guzzle", "/usr/share/php/GuzzleHttp", ".php", 0, 0, 0},
      // A Ruby call on self that reaches a method of a base class or of a subclass is a
      // guess yet: named elsewhere, and likely for it.
      {"rack", first_folder("/usr/share/rubygems-integration/all/gems", "rack-"), ".rb", 5, 0, 5},
      {"serde", first_folder("/usr/share/cargo/registry", "serde-1"), ".rs", 0, 0, 0},
      // Its benches/ helpers and the items under #[cfg(test)] are test code.
      {"globset", first_folder("/usr/share/cargo/registry", "globset-"), ".rs", 0, 0, 0},
  };
  int checked = 0;
  for (const auto& c : cases) {
    if (c.source.empty() || !fs::is_directory(c.source)) continue;
    ASSERT_TRUE(test_support::copy_tree(c.source, root_ / c.label)) << c.label;
    ++checked;
  }
  if (checked == 0) GTEST_SKIP() << "none of the packages is installed";
  pass();
  repository_->db().execute("ANALYZE");
  QualityQueries queries(*repository_);
  const auto members = queries.runtime_members();
  const auto all = queries.get_dead_code(std::nullopt, 100000, 0, members);
  for (const auto& c : cases) {
    if (c.source.empty() || !fs::is_directory(c.source)) continue;
    const fs::path tree = root_ / c.label;
    // Every line of the package's files of its language.
    std::vector<std::tuple<std::string, int, std::string>> lines;
    for (const auto& entry : fs::recursive_directory_iterator(tree)) {
      if (!entry.is_regular_file() || entry.path().extension() != c.extension) continue;
      std::ifstream in(entry.path());
      std::string line;
      const auto relative = fs::relative(entry.path(), root_).generic_string();
      for (int number = 1; std::getline(in, line); ++number) lines.emplace_back(relative, number, line);
    }
    int listed = 0;
    for (const auto& candidate : all.candidates) listed += candidate.file.starts_with(std::string(c.label) + "/") ? 1 : 0;
    int seen = 0;
    int named = 0;
    int named_certain = 0;
    std::string listing;
    for (const auto& candidate : all.candidates) {
      if (!candidate.file.starts_with(std::string(c.label) + "/")) continue;
      if (++seen > 15) break;
      const auto end_line = std::stoi(
          scalar("SELECT end_line FROM symbols WHERE fqn = ?", {candidate.fqn}));
      std::string escaped;
      for (const char ch : candidate.name.substr(0, candidate.name.find('#'))) {
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_') escaped += '\\';
        escaped += ch;
      }
      const std::regex word("(^|[^A-Za-z0-9_$])" + escaped + "([^A-Za-z0-9_$]|$)");
      bool elsewhere = false;
      for (const auto& [path, number, text] : lines) {
        if (path == candidate.file && number >= candidate.line && number <= end_line) continue;
        if (text.find(candidate.name) == std::string::npos) continue;
        if (std::regex_search(text, word)) {
          elsewhere = true;
          break;
        }
      }
      named += elsewhere ? 1 : 0;
      named_certain += elsewhere && candidate.confidence == "certain" ? 1 : 0;
      listing += "\n  " + candidate.confidence + " " + candidate.file + ":" + std::to_string(candidate.line) + " " +
                 candidate.name + (elsewhere ? " (named elsewhere)" : "");
    }
    EXPECT_LE(named, c.named_floor) << c.label << listing;
    EXPECT_LE(named_certain, c.certain_floor) << c.label << listing;
    EXPECT_LE(listed, c.listed_floor) << c.label << listing;
  }
}

}  // namespace
}  // namespace vantel_zorvane::quality
