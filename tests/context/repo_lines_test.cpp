// read_repo_lines against the lines a real index gives its symbols.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/indexer_fixture.h"
#include "vantel_zorvane/context/repo_text.h"

namespace vantel_zorvane::context {
namespace {

class RepoLinesTest : public test_support::IndexerFixture {};

// A lone CR, a form feed, U+2028 and CR LF line ends: the lines read are those the index
// numbers, so a symbol's first line is its definition.
TEST_F(RepoLinesTest, CountsLinesAsTheIndexDoes) {
  write("pkg/mod.py",
        "# one\r two\x0c three\r\n"
        "X = 1  # \xe2\x80\xa8 four\r\n"
        "\x0c\n"
        "def target():\r\n"
        "    return X\n"
        "\n"
        "def after():\n"
        "    return 2\n");
  pass(true);
  for (const char* fqn : {"target", "after"}) {
    const auto row = repository_->db().fetchone(
        "SELECT s.start_line, s.end_line FROM symbols s JOIN files f ON f.id = s.file_id "
        "WHERE f.path = 'pkg/mod.py' AND s.name = ?",
        {std::string(fqn)});
    ASSERT_TRUE(row) << fqn;
    const auto lines = read_repo_lines(root_, "pkg/mod.py", row->at(0).as_int(), row->at(1).as_int());
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u) << fqn;
    EXPECT_EQ(lines->front(), std::string("def ") + fqn + "():") << fqn;
  }
  EXPECT_EQ(read_repo_lines(root_, "pkg/mod.py", 1, 1), (std::vector<std::string>{"# one\r two\x0c three"}));
  EXPECT_EQ(read_repo_lines(root_, "pkg/mod.py", 8, 50), (std::vector<std::string>{"    return 2"}));
  EXPECT_EQ(read_repo_lines(root_, "pkg/missing.py", 1, 2), std::nullopt);
}

}  // namespace
}  // namespace vantel_zorvane::context
