#include "vantel_zorvane/utils/wiki_paths.h"

#include <gtest/gtest.h>

#include <string>

namespace vantel_zorvane::utils {
namespace {

TEST(WikiPaths, EveryBranchNameBecomesOneDirectoryNameBelowTheWikiRoot) {
  const std::string letters_99(99, 'a');
  const struct {
    std::string branch, directory;
  } cases[] = {
      {"main", "main"},
      {"release 1.2", "release_1.2"},
      {"fix:item#12", "fix_item_12"},
      {"feature/login", "feature__login"},
      {"feature\\login", "feature__login"},
      {"feature__login", "feature__login"},
      {"", "default"},
      {"/", "__"},
      {"_", "_"},
      {"\xC3\x84pfel", "\xC3\x84pfel"},                    // precomposed A with diaeresis
      {"A\xCC\x88pfel", "A_pfel"},                          // A and a combining diaeresis
      {"caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9-\xE6\x97\xA5\xE6\x9C\xAC"},  // Ll and Lo
      {"v7\xC2\xB2\xC2\xBD\xE2\x85\xAB", "v7\xC2\xB2\xC2\xBD\xE2\x85\xAB"},  // digit, superscript, fraction, Roman
      {"\xCA\xB0\xC7\x85", "\xCA\xB0\xC7\x85"},             // Lm and Lt
      {"a\xF0\x9F\x98\x80" "b", "a_b"},                     // an emoji is one character
      {"tab\there\x01", "tab_here_"},
      {"bad\xFF" "byte", "bad_byte"},
      {std::string(60, '/'), std::string(100, '_')},
      {letters_99 + "/", letters_99 + "_"},
      {std::string(101, 'x'), std::string(100, 'x')},
      {std::string(100, 'x'), std::string(100, 'x')},
      {".", "_"},
      {"..", "__"},
      {"...", "___"},
      {".hidden", ".hidden"},
      {"a..b", "a..b"},
      {"rel1.2.", "rel1.2."},
      {std::string(100, '.') + "a", std::string(100, '_')},
      {"../up", "..__up"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.branch);
    EXPECT_EQ(sanitize_branch_name(test.branch), test.directory);
    EXPECT_EQ(wiki_directory("/r", test.branch), std::filesystem::path("/r/memory/deep-wiki") / test.directory);
  }
}

TEST(WikiPaths, TheWikiRootIsTheRepositoryRootJoinedWithMemoryAndDeepWiki) {
  EXPECT_EQ(std::string(WIKI_DIR), "memory/deep-wiki");
  EXPECT_EQ(wiki_root("repo"), std::filesystem::path("repo/memory/deep-wiki"));
  EXPECT_TRUE(wiki_root("repo").is_relative());
  EXPECT_EQ(wiki_directory("/r", "feature/x"), std::filesystem::path("/r/memory/deep-wiki/feature__x"));
  EXPECT_EQ(wiki_directory("repo", "x").lexically_relative("repo"), std::filesystem::path("memory/deep-wiki/x"));
}

}  // namespace
}  // namespace vantel_zorvane::utils
