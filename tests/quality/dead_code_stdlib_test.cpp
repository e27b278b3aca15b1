// The dead-code query over an index of python3's standard library: no candidate is
// exported, in a test file or a name with two underscores at both ends, and a first page
// holds certain candidates before likely ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "vantel_zorvane/quality/quality_queries.h"
#include "vantel_zorvane/storage/database/test_paths.h"

namespace vantel_zorvane::quality {
namespace {

class DeadCodeStdlib : public test_support::IndexerFixture {};

TEST_F(DeadCodeStdlib, NoCandidateIsExportedATestOrADunderAndCertainOnesComeFirst) {
  if (!test_support::copy_tree(test_support::PYTHON_LIBRARY, root_ / "lib")) {
    GTEST_SKIP() << "python3's library is not on this machine";
  }
  pass();
  // Planner statistics, as the worker's idle optimization keeps them: without them SQLite
  // walks the namesake rules by kind instead of by name (seconds in place of milliseconds).
  repository_->db().execute("ANALYZE");
  QualityQueries queries(*repository_);
  const auto members = queries.runtime_members();
  constexpr std::int64_t PAGE = 1000;
  const auto first = queries.get_dead_code(std::nullopt, PAGE, 0, members);
  ASSERT_FALSE(first.candidates.empty());
  EXPECT_EQ(first.total_count, static_cast<std::int64_t>(first.candidates.size()));  // about 500: one page
  EXPECT_FALSE(first.truncated);
  for (const auto& candidate : first.candidates) {
    EXPECT_EQ(scalar("SELECT is_export FROM symbols WHERE fqn = ?", {candidate.fqn}), "0") << candidate.fqn;
    EXPECT_EQ(scalar("SELECT is_test FROM files WHERE path = ?", {candidate.file}), "0") << candidate.file;
    EXPECT_FALSE(candidate.name.size() >= 4 && candidate.name.starts_with("__") && candidate.name.ends_with("__"))
        << candidate.fqn;
  }
  const auto likely = std::find_if(first.candidates.begin(), first.candidates.end(),
                                   [](const UnusedSymbol& c) { return c.confidence == "likely"; });
  EXPECT_NE(likely, first.candidates.begin());  // certain ones first
  ASSERT_NE(likely, first.candidates.end());     // and likely ones after them
  EXPECT_TRUE(std::all_of(likely, first.candidates.end(),
                          [](const UnusedSymbol& c) { return c.confidence == "likely" && !c.reasons.empty(); }));

  // The list for a comparison with other tools: file, line, name, kind, confidence.
  if (const char* dump = std::getenv("VZ_DEAD_CODE_DUMP")) {
    std::ofstream out(dump);
    for (const auto& c : first.candidates) {
      out << c.file << "\t" << c.line << "\t" << c.name << "\t" << c.kind << "\t" << c.confidence << "\n";
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::quality
