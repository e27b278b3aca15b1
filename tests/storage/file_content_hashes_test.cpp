// The content hashes of the stored files, keyed by every indexed path: the ones the file rows
// hold, and a changed file's hash moving while the others stay.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/indexer_fixture.h"

namespace vantel_zorvane::storage {
namespace {

class ContentHashes : public test_support::IndexerFixture {};

TEST_F(ContentHashes, EveryIndexedPathWithItsRowsHash) {
  write("app/main.py", "def main():\n    return 1\n");
  write("app/util.py", "def util():\n    return 2\n");
  write("README.md", "# Notes\n");
  pass(true);
  const std::map<std::string, std::string> before = repository_->symbols.get_file_content_hashes();
  std::map<std::string, std::string> rows;
  for (const auto& file : repository_->symbols.get_all_files()) rows.emplace(file.path, file.content_hash);
  EXPECT_EQ(before, rows);
  EXPECT_TRUE(before.contains("app/main.py") && before.contains("README.md"));

  write("app/util.py", "def util():\n    return 3\n");
  pass();
  const std::map<std::string, std::string> after = repository_->symbols.get_file_content_hashes();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_NE(after.at("app/util.py"), before.at("app/util.py"));
  EXPECT_EQ(after.at("app/main.py"), before.at("app/main.py"));
  EXPECT_EQ(after.at("README.md"), before.at("README.md"));
}

}  // namespace
}  // namespace vantel_zorvane::storage
