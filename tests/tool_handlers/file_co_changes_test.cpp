// The file tool's "related" over a real git history: the files that changed in the same
// commits over the last 90 days, counted per shared commit, most first, a rename counted
// under its new name, a deleted file and an older commit left out, at most ten; one git
// child per call; and a missing git leaves the list out with a note.
#include <gtest/gtest.h>

#include "support/git_tool_repo.h"
#include "support/indexer_fixture.h"
#include "support/scoped_env.h"
#include "vantel_zorvane/git/git_runner.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tools/tool_arguments.h"

// A namespace of its own: a unity build compiles the folder's tests in batches.
namespace vantel_zorvane::tool_handlers::file_co_changes_test {
namespace {

namespace fs = std::filesystem;
using test_support::git;
using test_support::IndexerFixture;

class FileCoChanges : public IndexerFixture {
 protected:
  Json related(const std::string& path) {
    const Json admitted = tools::normalize_arguments("file", {{"action", "related"}, {"path", path}}).arguments;
    const Json bound = tools::bind_arguments("file", admitted);
    std::vector<tools::ContextEntry> context = {{"repository", repository_.get()}, {"repo_root", root_}};
    return handle_file_tool(tools::handler_kwargs(file_tool_signature(), bound, std::move(context)));
  }
  // Each file a first line of its own over a body they share, so a moved file is a rename.
  void commit(const std::vector<std::string>& paths, const std::string& message) {
    std::string body;
    for (int i = 0; i < 20; ++i) body += "value_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    for (const auto& path : paths) write(path, "# " + message + " " + path + "\n" + body);
    git(root_, {"add", "-A"});
    git(root_, {"commit", "-q", "-m", message});
  }
};

TEST_F(FileCoChanges, RelatedListsTheFilesThatChangedWithItMostFirstRenamesFolded) {
  // Long ago, outside the 90 days: a.py changed with old.py.
  for (const char* path : {"a.py", "b.py", "c.py", "old.py", "gone.py"}) write(path, "# first\n");
  test_support::commit_at(root_, "2020-01-01T00:00:00+00:00", "first");
  commit({"a.py", "b.py", "d_old.py"}, "one");
  commit({"a.py", "b.py", "c.py", "d_old.py"}, "two");
  git(root_, {"mv", "d_old.py", "d.py"});
  commit({"a.py", "d.py"}, "moved");
  commit({"c.py"}, "alone");
  fs::remove(root_ / "gone.py");
  commit({"a.py"}, "gone");
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("e" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".py");
  many.push_back("a.py");
  commit(many, "many");
  ASSERT_EQ(pass(true).files_failed, 0);
  const auto runs = git::git_runs_started();
  const Json answer = related("a.py");
  EXPECT_EQ(git::git_runs_started() - runs, 1u);
  EXPECT_FALSE(answer.contains("co_changed_note")) << answer.dump(2);
  EXPECT_EQ(answer["co_changed"], Json::parse(R"([
      {"path": "d.py", "commits": 3}, {"path": "b.py", "commits": 2}, {"path": "c.py", "commits": 1},
      {"path": "e00.py", "commits": 1}, {"path": "e01.py", "commits": 1}, {"path": "e02.py", "commits": 1},
      {"path": "e03.py", "commits": 1}, {"path": "e04.py", "commits": 1}, {"path": "e05.py", "commits": 1},
      {"path": "e06.py", "commits": 1}])"))
      << answer.dump(2);
  // The related files' page is still there.
  EXPECT_TRUE(answer.contains("files"));
  EXPECT_TRUE(answer.contains("total_count"));
  // From the other side: c.py shared one commit with a.py, b.py and d.py (then d_old.py).
  EXPECT_EQ(related("c.py")["co_changed"],
            Json::parse(R"([{"path": "a.py", "commits": 1}, {"path": "b.py", "commits": 1},
                            {"path": "d.py", "commits": 1}])"));
}

TEST_F(FileCoChanges, AMissingGitLeavesTheListOutWithANoteAndTheAnswerStands) {
  write("a.py", "x = 1\n");
  write("b.py", "y = 1\n");
  git(root_, {"add", "-A"});
  git(root_, {"commit", "-q", "-m", "start"});
  ASSERT_EQ(pass(true).files_failed, 0);
  EXPECT_EQ(related("a.py")["co_changed"], Json::parse(R"([{"path": "b.py", "commits": 1}])"));
  const fs::path empty = dir_.path() / "no-programs";
  fs::create_directories(empty);
  Json answer;
  {
    test_support::ScopedEnv path("PATH", empty.string());
    answer = related("a.py");
  }
  EXPECT_FALSE(answer.contains("co_changed")) << answer.dump(2);
  EXPECT_EQ(answer["co_changed_note"], "The files changed with it are left out: git failed: git not found");
  EXPECT_EQ(answer["path"], "a.py");
  EXPECT_TRUE(answer.contains("files"));
}

}  // namespace
}  // namespace vantel_zorvane::tool_handlers::file_co_changes_test
