// `vantel-zorvane query` run as a real program: arguments it refuses before reaching a daemon.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::cli::testing {
namespace fs = std::filesystem;
namespace {

// The user's home, state and runtime folders under `root`, so no daemon of the real user is met.
struct UserDirsIn {
  explicit UserDirsIn(const fs::path& root)
      : home("HOME", (root / "home").string()),
        state("XDG_STATE_HOME", (root / "state").string()),
        runtime("XDG_RUNTIME_DIR", (root / "run").string()) {
    fs::create_directories(root / "run");
  }
  test_support::ScopedEnv home, state, runtime;
};

TEST(QueryCommand, ArgumentsNestedPastTheBoundAreRefusedBeforeAnyDaemonStarts) {
  test_support::TempDir dir;
  const UserDirsIn user(dir.path());
  // One argument of a program may hold at most 128 KiB.
  const std::string deep = R"({"query": "x", "more": )" + std::string(60000, '[') + std::string(60000, ']') + "}";
  const auto result = utils::run_process({VZ_CLI_EXE, "query", "search", deep}, utils::ProcessOptions{dir.path(), 60.0});
  EXPECT_EQ(result.exit_code, 2) << result.stderr_bytes;
  EXPECT_EQ(result.stderr_bytes, "vantel-zorvane query: the arguments are nested deeper than 256 levels\n");
  EXPECT_FALSE(fs::exists(dir.path() / "run" / "vantel-zorvane" / "daemon.lock"));
}

// `--repo-root` before `query` is the query's repository: a --repo naming another place is
// refused before any daemon starts.
TEST(QueryCommand, ARepoRootAndAnotherRepoAreRefusedBeforeAnyDaemonStarts) {
  test_support::TempDir dir;
  const UserDirsIn user(dir.path());
  for (const auto& root : {std::vector<std::string>{"--repo-root", (dir.path() / "a").string()},
                           std::vector<std::string>{"--repo-root=" + (dir.path() / "a").string()}}) {
    std::vector<std::string> argv = {VZ_CLI_EXE};
    argv.insert(argv.end(), root.begin(), root.end());
    for (const char* word : {"query", "status", "--repo"}) argv.emplace_back(word);
    argv.push_back((dir.path() / "b").string());
    const auto result = utils::run_process(argv, utils::ProcessOptions{dir.path(), 60.0});
    EXPECT_EQ(result.exit_code, 1) << result.stderr_bytes;
    EXPECT_NE(result.stderr_bytes.find("vantel-zorvane query: the repository is given twice"), std::string::npos)
        << result.stderr_bytes;
  }
  EXPECT_FALSE(fs::exists(dir.path() / "run" / "vantel-zorvane" / "daemon.lock"));
}

}  // namespace
}  // namespace vantel_zorvane::cli::testing
