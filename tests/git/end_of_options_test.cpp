// Every git command of the history reads, run through a stand-in `git` first on PATH that
// runs the real one and keeps what it printed: no output of any of them holds
// "--end-of-options", which a git that does not take the marker where it stands prints back
// as a revision or a path.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "vantel_zorvane/git/branch_changes.h"
#include "vantel_zorvane/git/change_readers.h"
#include "vantel_zorvane/git/git_branches.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/git/line_spans.h"
#include "vantel_zorvane/git/period_history.h"
#include "vantel_zorvane/git/time_specs.h"
#include "vantel_zorvane/git/touched_symbols.h"
#include "support/git_fixture.h"
#include "support/indexer_fixture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vantel_zorvane::git {
namespace {

namespace fs = std::filesystem;

std::string first_line_of(const std::string& text) { return text.substr(0, text.find('\n')); }

std::string marker_file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EndOfOptions, NoGitCommandOfTheHistoryReadsPrintsTheMarkerBack) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  fs::create_directories(repo);
  test_support::git_init(repo);
  test_support::write_file(repo / "src/app.py", "def run():\n    return 1\n");
  test_support::write_file(repo / "README.md", "# app\n");
  test_support::git(repo, {"add", "-A"});
  test_support::git(repo, {"commit", "-q", "-m", "first"});
  test_support::git(repo, {"tag", "-a", "v1", "-m", "one"});
  test_support::git(repo, {"checkout", "-q", "-b", "feature"});
  test_support::write_file(repo / "src/app.py", "def run():\n    return 2\n\n\ndef stop():\n    return 0\n");
  test_support::git(repo, {"mv", "README.md", "NOTES.md"});
  test_support::git(repo, {"commit", "-q", "-am", "second"});
  const std::string first = first_line_of(test_support::git(repo, {"rev-parse", "main"}).stdout_bytes);
  const std::string second = first_line_of(test_support::git(repo, {"rev-parse", "HEAD"}).stdout_bytes);

  // The stand-in appends each command line and everything git printed to one file.
  const fs::path bin = temp.path() / "bin";
  const fs::path printed = temp.path() / "printed";
  fs::create_directories(bin);
  const std::string real_git = "/usr/bin/git";
  std::ofstream(bin / "git") << "#!/bin/sh\n"
                             << "echo \"== $*\" >> '" << printed.string() << "'\n"
                             << "'" << real_git << "' \"$@\" > '" << printed.string() << ".out' 2>&1\n"
                             << "code=$?\n"
                             << "cat '" << printed.string() << ".out' >> '" << printed.string() << "'\n"
                             << "echo >> '" << printed.string() << "'\n"
                             << "'" << real_git << "' \"$@\"\n"
                             << "exit $code\n";
  ::chmod((bin / "git").c_str(), 0755);
  const char* path = std::getenv("PATH");
  test_support::ScopedEnv on_path("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  EXPECT_TRUE(get_head_commit(repo, true).has_value());
  EXPECT_TRUE(get_head_commit(repo, false).has_value());
  EXPECT_EQ(resolve_display_branch(repo), "feature");
  EXPECT_EQ(get_default_branch(repo), "main");
  EXPECT_TRUE(branch_exists(repo, "main"));
  EXPECT_FALSE(branch_exists(repo, "nope"));
  EXPECT_EQ(resolve_commit(repo, "v1"), first);
  EXPECT_EQ(count_commits(repo, first, second), 1);
  EXPECT_EQ(commit_before(repo, second, local_now()), second);
  EXPECT_EQ(get_authors_for_period(repo, "30d").size(), 1u);
  EXPECT_EQ(diff_file_changes(repo, first, second).size(), 2u);
  EXPECT_EQ(log_commit_changes(repo, parse_time_spec("30d"), second, MAX_COMMITS).size(), 2u);
  EXPECT_EQ(log_commit_changes(repo, parse_time_spec("30d"), std::nullopt, MAX_COMMITS).size(), 2u);
  EXPECT_EQ(diff_line_spans(repo, first, second, {.merge_base = true}).size(), 1u);
  EXPECT_EQ(diff_line_spans(repo, first, second, {.merge_base = false, .paths = {"src/app.py"}}).size(), 1u);
  EXPECT_EQ(branch_changes(repo, "main", std::nullopt).files.size(), 2u);

  const std::string text = marker_file_text(printed);
  ASSERT_NE(text.find("== "), std::string::npos) << "the stand-in git never ran";
  for (const auto& line : test_support::lines_of(text)) {
    if (line.rfind("== ", 0) == 0) continue;
    EXPECT_EQ(line.find("--end-of-options"), std::string::npos) << "git printed the marker back: " << line;
  }
}

}  // namespace
}  // namespace vantel_zorvane::git
