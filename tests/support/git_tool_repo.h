// The repository of the git tool's tests: a small Python shop whose history is scripted
// with fixed dates (three commits on main in January 2026, then a branch "feature" that
// renames a module with an edit, adds one and edits the README, left checked out), and the
// calls every road (the handler, the worker, MCP) answers with the same rows.
//
// Runs git only (no index, no SQLite), so the gateway's tests may use it too; its helpers
// have names of their own, as the gateway's and the workers' fixtures each define git_init.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scoped_env.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::test_support {

// Runs git with `args` in `root`; fails the test on a non-zero status.
inline void git_tool_git(const std::filesystem::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), "git");
  const auto result = utils::run_process(args, utils::ProcessOptions{root, 120.0});
  EXPECT_EQ(result.exit_code, 0) << args[1] << ": " << result.stderr_bytes;
}

// Commits everything, authored and committed at `when` (ISO 8601 with an offset).
inline void commit_at(const std::filesystem::path& root, const std::string& when, const std::string& message) {
  ScopedEnv author("GIT_AUTHOR_DATE", when);
  ScopedEnv committer("GIT_COMMITTER_DATE", when);
  git_tool_git(root, {"add", "-A"});
  git_tool_git(root, {"commit", "-q", "-m", message});
}

// Makes the repository and its history in `root` (a new directory, or a repository on
// branch main without commits).
inline void write_git_tool_repo(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  git_tool_git(root, {"init", "-q", "-b", "main"});
  git_tool_git(root, {"config", "user.name", "Git Tool Test"});
  git_tool_git(root, {"config", "user.email", "git-tool@example.invalid"});
  const auto put = [&](const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root / path).parent_path());
    std::ofstream(root / path, std::ios::binary | std::ios::trunc) << text;
  };
  put("src/app.py", "from src.util import double\n\n\ndef run(x):\n    return double(x)\n");
  put("src/util.py",
      "def double(x):\n    return x * 2\n\n\ndef triple(x):\n    return x * 3\n\n\ndef square(x):\n    return x * x\n");
  put("tests/test_app.py", "from src.app import run\n\n\ndef test_run():\n    assert run(2) == 4\n");
  put("README.md", "# Shop\n\nA small shop.\n");
  commit_at(root, "2026-01-05T10:00:00+00:00", "start");
  put("src/app.py", "from src.util import double\n\n\ndef run(x):\n    return double(x) + 1\n");
  put("tests/test_app.py",
      "from src.app import run\n\n\ndef test_run():\n    assert run(2) == 5\n\n\ndef test_zero():\n    assert run(0) == 1\n");
  commit_at(root, "2026-01-10T10:00:00+00:00", "one more");
  put("src/app.py", "from src.util import double, triple\n\n\ndef run(x):\n    return double(x) + triple(1)\n");
  put("src/util.py",
      "def double(x):\n    return x * 2\n\n\ndef triple(x):\n    return x + x + x\n\n\ndef square(x):\n    return x * x\n");
  commit_at(root, "2026-01-15T10:00:00+00:00", "triple");
  git_tool_git(root, {"checkout", "-q", "-b", "feature"});
  git_tool_git(root, {"mv", "src/util.py", "src/helpers.py"});
  put("src/helpers.py",
      "def double(x):\n    return x * 2\n\n\ndef triple(x):\n    return x + x + x\n\n\ndef square(x):\n    return x ** 2\n");
  put("src/app.py", "from src.helpers import double, triple\n\n\ndef run(x):\n    return double(x) + triple(1)\n");
  put("src/new.py", "def greet(name):\n    return \"hello \" + name\n");
  commit_at(root, "2026-01-20T10:00:00+00:00", "helpers");
  put("README.md", "# Shop\n\nA small shop that doubles.\n\nRun it.\n");
  commit_at(root, "2026-01-21T10:00:00+00:00", "readme");
}

// One call of the git tool and what its answer holds under some of its keys.
struct GitToolCase {
  nlohmann::ordered_json arguments;
  nlohmann::ordered_json fields;  // key -> the expected value
};

inline std::vector<GitToolCase> git_tool_cases() {
  using Json = nlohmann::ordered_json;
  return {
      {{{"action", "changes"}, {"since", "2026-01-01"}, {"branch", "main"}},
       {{"since", "2026-01-01"},
        {"branch", "main"},
        {"commit_count", 3},
        {"excluded_files", 0},
        {"files", Json::parse(R"([
          {"path": "src/app.py", "status": "added", "additions": 8, "deletions": 3, "commits": 3,
           "last_changed": "2026-01-15T10:00:00+00:00"},
          {"path": "src/util.py", "status": "added", "additions": 11, "deletions": 1, "commits": 2,
           "last_changed": "2026-01-15T10:00:00+00:00"},
          {"path": "tests/test_app.py", "status": "added", "additions": 10, "deletions": 1, "commits": 2,
           "last_changed": "2026-01-10T10:00:00+00:00"},
          {"path": "README.md", "status": "added", "additions": 3, "deletions": 0, "commits": 1,
           "last_changed": "2026-01-05T10:00:00+00:00"}])")},
        {"total_count", 4}}},
      {{{"action", "diff"}},
       {{"base_branch", "main"},
        {"head_branch", "feature"},
        {"commit_count", 2},
        {"excluded_files", 0},
        {"files", Json::parse(R"([
          {"path": "README.md", "status": "modified", "additions": 3, "deletions": 1},
          {"path": "src/app.py", "status": "modified", "additions": 1, "deletions": 1},
          {"path": "src/helpers.py", "status": "renamed", "old_path": "src/util.py", "additions": 1, "deletions": 1},
          {"path": "src/new.py", "status": "added", "additions": 2, "deletions": 0}])")},
        {"total_count", 4}}},
      {{{"action", "diff"}, {"base_branch", "main"}, {"source_only", true}, {"limit", 2}},
       {{"excluded_files", 1},
        {"files", Json::parse(R"([
          {"path": "src/app.py", "status": "modified", "additions": 1, "deletions": 1},
          {"path": "src/helpers.py", "status": "renamed", "old_path": "src/util.py", "additions": 1, "deletions": 1}])")},
        {"total_count", 3},
        {"has_more", true}}},
  };
}

}  // namespace vantel_zorvane::test_support
