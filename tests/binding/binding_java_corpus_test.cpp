// The JDK's java.util and java.util.concurrent, indexed whole: the uses of a type or member
// of the file's own package, which no import names, bind as evidence far more often than as
// guesses.
#include <gtest/gtest.h>

#include <map>

#include "support/indexer_fixture.h"
#include "support/jdk_corpus.h"

namespace vantel_zorvane::binding {
namespace {

// The least share of the edges between two files of one package that rest on evidence.
constexpr double MIN_PACKAGE_EVIDENCE = 0.86;
// The least share of the type uses between two files of one package that do.
constexpr double MIN_PACKAGE_TYPE_EVIDENCE = 0.94;

class JavaCorpus : public test_support::IndexerFixture {};

TEST_F(JavaCorpus, UsesInsideAPackageBindAsEvidence) {
  if (!test_support::add_jdk_sources(root_)) GTEST_SKIP() << test_support::JDK_SOURCES << " is not installed";
  ASSERT_EQ(pass().files_failed, 0);
  // Resolution -> (edges, type edges) between two files that declare one package.
  std::map<std::string, std::pair<long long, long long>> by_resolution;
  for (const auto& row : repository_->db().fetchall(
           "WITH package AS (SELECT file_id, name FROM symbols WHERE kind = 'module') "
           "SELECT e.resolution, count(*), sum(e.kind = 'type') FROM edges e "
           "JOIN symbols s ON s.id = e.source_id JOIN symbols t ON t.id = e.target_id "
           "JOIN package a ON a.file_id = s.file_id JOIN package b ON b.file_id = t.file_id "
           "WHERE s.file_id <> t.file_id AND a.name = b.name GROUP BY e.resolution")) {
    by_resolution[row.at(0).as_text()] = {row.at(1).as_int(), row.at(2).as_int()};
  }
  long long all = 0, guessed = 0, types = 0, guessed_types = 0;
  for (const auto& [resolution, counts] : by_resolution) {
    all += counts.first;
    types += counts.second;
    if (resolution == "ambiguous") {
      guessed += counts.first;
      guessed_types += counts.second;
    }
  }
  ASSERT_GT(all, 1000);
  const double evidence = 1.0 - static_cast<double>(guessed) / static_cast<double>(all);
  const double type_evidence = 1.0 - static_cast<double>(guessed_types) / static_cast<double>(types);
  EXPECT_GE(evidence, MIN_PACKAGE_EVIDENCE) << guessed << " of " << all << " guessed";
  EXPECT_GE(type_evidence, MIN_PACKAGE_TYPE_EVIDENCE) << guessed_types << " of " << types << " guessed";
  RecordProperty("package_edges", std::to_string(all));
  RecordProperty("package_edges_guessed", std::to_string(guessed));
}

}  // namespace
}  // namespace vantel_zorvane::binding
