// The call edges of code bases as Debian installs them against the compiler's own
// resolution of the same calls: go/types on gin, javac on the JDK's java.util.concurrent.
// The share of member calls of the tree's own methods whose caller has an edge to the
// method the compiler names, and the share of evidence edges that name it, keep their
// floors. Skipped where the compiler or the code is not installed.
#include <gtest/gtest.h>

#include <iostream>

#include "support/compiler_calls.h"
#include "support/corpus.h"
#include "support/indexer_fixture.h"
#include "support/jdk_corpus.h"

namespace vantel_zorvane::binding {
namespace {

namespace fs = std::filesystem;

struct CodeBase {
  std::string name;
  bool go = false;  // else Java
  double min_reached = 0.0;
  double min_reached_evidence = 0.0;
  double min_right = 0.0;
  long long min_member_calls = 0;
};

void PrintTo(const CodeBase& code_base, std::ostream* out) { *out << code_base.name; }

class CompilerCalls : public test_support::IndexerFixture, public ::testing::WithParamInterface<CodeBase> {};

TEST_P(CompilerCalls, MemberCallsReachTheCompilersMethod) {
  const auto& code_base = GetParam();
  std::optional<std::string> listing;
  if (code_base.go) {
    if (!test_support::runs_here({"go", "version"})) GTEST_SKIP() << "go is not installed (golang-go)";
    if (!fs::is_directory(test_support::GIN_SOURCES)) GTEST_SKIP() << test_support::GIN_SOURCES << " is not installed";
    ASSERT_TRUE(test_support::copy_tree(test_support::GIN_SOURCES, root_));
    listing = test_support::go_types_listing(fs::path(VZ_SOURCE_DIR) / "bench/go_method_calls.go", root_,
                                             dir_.path() / "go-cache");
  } else {
    if (!test_support::runs_here({"java", "-version"})) GTEST_SKIP() << "java is not installed (openjdk-17-jdk-headless)";
    if (!test_support::add_jdk_sources(root_, {"java.base/java/util/concurrent/*.java"})) {
      GTEST_SKIP() << test_support::JDK_SOURCES << " is not installed";
    }
    listing = test_support::javac_listing(fs::path(VZ_SOURCE_DIR) / "bench/JavaMethodCalls.java", root_);
  }
  ASSERT_TRUE(listing) << "the compiler's listing failed";
  const auto calls = test_support::compiler_calls(*listing);
  ASSERT_EQ(pass().files_failed, 0);
  const auto agreement = test_support::compare_with_compiler(repository_->db(), calls);
  std::cout << code_base.name << ": " << agreement.member_calls << " member calls, reached " << agreement.reached
            << " (as evidence " << agreement.reached_evidence << "); evidence edges judged " << agreement.evidence_judged
            << ", right " << agreement.evidence_right << "\n";
  for (const auto& line : agreement.missed) std::cout << "no edge: " << line << "\n";
  for (const auto& line : agreement.wrong) std::cout << "evidence against the compiler: " << line << "\n";
  EXPECT_GE(agreement.member_calls, code_base.min_member_calls);
  EXPECT_GE(agreement.reached_share(), code_base.min_reached);
  EXPECT_GE(agreement.reached_evidence_share(), code_base.min_reached_evidence);
  EXPECT_GE(agreement.right_share(), code_base.min_right);
  RecordProperty("reached", std::to_string(agreement.reached) + "/" + std::to_string(agreement.member_calls));
  RecordProperty("right", std::to_string(agreement.evidence_right) + "/" + std::to_string(agreement.evidence_judged));
}

INSTANTIATE_TEST_SUITE_P(CodeBases, CompilerCalls,
                         ::testing::Values(CodeBase{"gin", true, 0.74, 0.69, 0.94, 1300},
                                           CodeBase{"jdk_concurrent", false, 0.95, 0.94, 0.96, 700}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantel_zorvane::binding
