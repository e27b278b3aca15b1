#include "vantel_zorvane/utils/wiki_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel_zorvane::utils {
namespace {

TEST(WikiPaths, ABranchNameBecomesOneSafeDirectoryName) {
  const struct {
    std::string branch, directory;
  } cases[] = {
      {"main", "main"},
      {"feature/login", "feature__login"},
      {"a\\b", "a__b"},
      {"fix: the bug!", "fix__the_bug_"},
      {"v1.2-rc_3", "v1.2-rc_3"},
      {"", "default"},
      {"caf\xC3\xA9", "caf_"},
      {"../up", "..__up"},
      {std::string(150, 'x'), std::string(100, 'x')},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.branch);
    EXPECT_EQ(branch_directory_name(test.branch), test.directory);
  }
  EXPECT_EQ(wiki_directory("/repo", "feature/login"), std::filesystem::path("/repo/memory/deep-wiki/feature__login"));
}

TEST(WikiPaths, ABranchOfOnlyDotsIsRefusedBeforeAnyPathIsMade) {
  for (const std::string& branch : {std::string("."), std::string(".."), std::string("..."), std::string(120, '.')}) {
    SCOPED_TRACE(branch);
    EXPECT_THROW(wiki_directory("/repo", branch), WikiBranchError);
  }
}

}  // namespace
}  // namespace vantel_zorvane::utils
