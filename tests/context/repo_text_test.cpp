// read_repo_text on real files and links in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/git_fixture.h"
#include "vantel_zorvane/context/repo_text.h"
#include "vantel_zorvane/utils/text_lines.h"

namespace vantel_zorvane::context {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

class RepoTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path() / "app";
    outside_ = temp_.path() / "app2";
    write_file(root_ / "README.md", "inside\n");
    write_file(outside_ / "secret.md", "outside secret\n");
  }
  void TearDown() override { set_repo_text_open_hook({}); }

  test_support::TempDir temp_;
  fs::path root_;
  fs::path outside_;
};

TEST_F(RepoTextTest, ReadsOnlyRegularFilesBelowTheRoot) {
  fs::create_directories(root_ / "docs");
  fs::create_directory_symlink(outside_, root_ / "linked");
  fs::create_symlink(outside_ / "secret.md", root_ / "LINK.md");
  fs::create_symlink(root_ / "README.md", root_ / "docs" / "inner.md");
  fs::create_symlink(root_ / "missing.md", root_ / "broken.md");
  write_file(root_ / "empty.md", "");
  ASSERT_EQ(::mkfifo((root_ / "fifo.md").c_str(), 0600), 0);  // read at once, never waited on
  struct Case {
    fs::path relative;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {"README.md", "inside\n"},
      {"docs/inner.md", "inside\n"},  // a link that stays inside
      {"empty.md", ""},
      {"../app2/secret.md", std::nullopt},  // a sibling whose name begins with the root's
      {outside_ / "secret.md", std::nullopt},
      {"LINK.md", std::nullopt},
      {"linked/secret.md", std::nullopt},
      {"broken.md", std::nullopt},
      {"docs", std::nullopt},
      {"missing.md", std::nullopt},
      {"fifo.md", std::nullopt},
      {"", std::nullopt},
      {std::string("README.md\0.txt", 14), std::nullopt},  // not the shorter path before the NUL
  };
  for (const auto& c : cases) EXPECT_EQ(read_repo_text(root_, c.relative), c.text) << c.relative;
}

TEST_F(RepoTextTest, CountsCharactersAfterDecodingAndLineEnds) {
  write_file(root_ / "long.txt", std::string(MAX_DOC_CHARS + 10, 'x'));
  write_file(root_ / "bad.txt", "a\xff" "b\xe2\x82");
  write_file(root_ / "crlf.txt", "\xef\xbb\xbf" "a\r\nb\rc\r\n\xc3\xa9\xc3\xa9");
  EXPECT_EQ(read_repo_text(root_, "long.txt"), std::string(MAX_DOC_CHARS, 'x'));
  EXPECT_EQ(read_repo_text(root_, "bad.txt"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  EXPECT_EQ(read_repo_text(root_, "crlf.txt"), "\xef\xbb\xbf" "a\nb\nc\n\xc3\xa9\xc3\xa9");
  EXPECT_EQ(read_repo_text(root_, "crlf.txt", 7), "\xef\xbb\xbf" "a\nb\nc\n");
  // Kept line ends give the lines the index counts: a lone CR stays inside its line.
  const auto kept = read_repo_text(root_, "crlf.txt", MAX_DOC_CHARS, RepoLineEnds::kept);
  ASSERT_TRUE(kept);
  const auto lines = utils::text_lines(*kept);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "\xef\xbb\xbf" "a");
  EXPECT_EQ(lines[1], "b\rc");
  EXPECT_EQ(lines[2], "\xc3\xa9\xc3\xa9");
}

// A file or a directory on the way swapped for a link after the check is not read.
TEST_F(RepoTextTest, ReadsNothingSwappedForALinkAfterTheCheck) {
  write_file(root_ / "docs" / "guide.md", "guide\n");
  write_file(outside_ / "guide.md", "outside guide\n");
  struct Case {
    fs::path relative;
    fs::path swapped;  // replaced by a link to the same name outside
  };
  const Case cases[] = {{"README.md", root_ / "README.md"}, {"docs/guide.md", root_ / "docs"}};
  for (const auto& c : cases) {
    const fs::path target = c.swapped == root_ / "docs" ? outside_ : outside_ / "secret.md";
    set_repo_text_open_hook([&](const fs::path&) {
      fs::rename(c.swapped, temp_.path() / "moved");
      if (fs::is_directory(target)) {
        fs::create_directory_symlink(target, c.swapped);
      } else {
        fs::create_symlink(target, c.swapped);
      }
    });
    EXPECT_EQ(read_repo_text(root_, c.relative), std::nullopt) << c.relative;
    set_repo_text_open_hook({});
    fs::remove(c.swapped);
    fs::rename(temp_.path() / "moved", c.swapped);
    EXPECT_TRUE(read_repo_text(root_, c.relative)) << c.relative;
  }
}

}  // namespace
}  // namespace vantel_zorvane::context
