// What each command does when start-up meets a broken environment, run as the real program:
// the state directory is a regular file, the log directory is one, or the working directory
// was deleted. Never an abort: one line on standard error naming the system's reason and a
// non-zero exit, except that `mcp` and `query` go on without their log file and say so.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/daemon_cleanup.h"
#include "support/git_fixture.h"
#include "support/socket_dir.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::cli::testing {
namespace {

namespace fs = std::filesystem;

enum class Condition { state_home_is_a_file, log_dir_is_a_file, working_dir_deleted };

struct Cell {
  Condition condition;
  std::vector<std::string> words;  // after the program; "REPO" stands for the repository
  int exit_code;
  std::string stderr_start;        // what standard error begins with; "" for nothing asked
  bool one_line;                   // standard error is that one line and nothing more
};

std::string name_of(Condition condition) {
  switch (condition) {
    case Condition::state_home_is_a_file:
      return "state home is a file";
    case Condition::log_dir_is_a_file:
      return "log directory is a file";
    case Condition::working_dir_deleted:
      break;
  }
  return "working directory deleted";
}

// `words` run in `cwd` with only `variables` for an environment (and PATH), through
// `env -i`; with `deleted_cwd`, a shell in `cwd` removes it before the program starts.
utils::ProcessResult run_in(const fs::path& cwd, const std::vector<std::string>& variables,
                            const std::vector<std::string>& words, bool deleted_cwd) {
  std::vector<std::string> argv;
  if (deleted_cwd) argv = {"sh", "-c", "rmdir \"$0\" && exec \"$@\"", cwd.string()};
  argv.insert(argv.end(), {"env", "-i"});
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.starts_with("PATH=") || text.starts_with("ASAN_") || text.starts_with("LSAN_") ||
        text.starts_with("UBSAN_")) {
      argv.push_back(text);
    }
  }
  argv.insert(argv.end(), variables.begin(), variables.end());
  argv.push_back(VZ_CLI_EXE);
  argv.insert(argv.end(), words.begin(), words.end());
  return utils::run_process(argv, {.cwd = cwd, .timeout_s = 120.0});
}

TEST(StartupFailure, EveryCommandReportsTheSystemsReasonOrGoesOnWithoutItsLog) {
  const std::string no_log = "cannot make the log directory ";
  const std::string cwd_gone = "cannot read the working directory: No such file or directory";
  const std::vector<Cell> cells = {
      // Only the log file cannot be made: `mcp` and `query` go on and say so; `rebuild` and
      // the commands without a log are not hindered.
      {Condition::state_home_is_a_file, {"mcp", "--repo", "REPO"}, 0, "vantel-zorvane mcp: going on without a log file: " + no_log, false},
      {Condition::state_home_is_a_file, {"query", "status", "--repo", "REPO"}, 0, "vantel-zorvane query: going on without a log file: " + no_log, false},
      {Condition::state_home_is_a_file, {"rebuild", "REPO"}, 0, "vantel-zorvane rebuild: no log file: " + no_log, false},
      {Condition::state_home_is_a_file, {"languages", "a.py"}, 0, "", true},
      {Condition::state_home_is_a_file, {"daemon", "status"}, 1, "No daemon answers", true},
      {Condition::state_home_is_a_file, {"daemon", "stop"}, 0, "", true},
      {Condition::log_dir_is_a_file, {"mcp", "--repo", "REPO"}, 0, "vantel-zorvane mcp: going on without a log file: " + no_log, false},
      {Condition::log_dir_is_a_file, {"query", "status", "--repo", "REPO"}, 0, "vantel-zorvane query: going on without a log file: " + no_log, false},
      // The working directory is gone: every command fails at once.
      {Condition::working_dir_deleted, {"mcp"}, 1, "vantel-zorvane mcp: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"mcp", "--repo", "REPO"}, 1, "vantel-zorvane mcp: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"query", "status"}, 1, "vantel-zorvane query: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"rebuild"}, 1, "vantel-zorvane rebuild: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"parse", "REPO/app.py"}, 1, "vantel-zorvane parse: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"languages"}, 1, "vantel-zorvane languages: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"daemon"}, 1, "vantel-zorvane daemon: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"daemon", "status"}, 1, "vantel-zorvane daemon status: " + cwd_gone, true},
      {Condition::working_dir_deleted, {"daemon", "stop"}, 1, "vantel-zorvane daemon stop: " + cwd_gone, true},
  };
  for (const Cell& cell : cells) {
    test_support::TempDir dir;
    test_support::SocketDir runtime;
    const fs::path repo = dir.path() / "repo";
    fs::create_directories(repo);
    test_support::git_init(repo);
    test_support::write_file(repo / "app.py", "def a():\n    return 1\n");
    fs::path state_home = dir.path() / "state";
    fs::path cwd = repo;
    switch (cell.condition) {
      case Condition::state_home_is_a_file:
        state_home = dir.path() / "state-file";
        test_support::write_file(state_home, "not a directory\n");
        break;
      case Condition::log_dir_is_a_file:
        test_support::write_file(state_home / "vantel-zorvane" / "logs", "not a directory\n");
        break;
      case Condition::working_dir_deleted:
        cwd = dir.path() / "gone";
        fs::create_directories(cwd);
        break;
    }
    std::vector<std::string> words;
    for (const auto& word : cell.words) words.push_back(word.starts_with("REPO") ? repo.string() + word.substr(4) : word);
    const auto result = run_in(cwd,
                               {"HOME=" + (dir.path() / "home").string(), "XDG_STATE_HOME=" + state_home.string(),
                                "XDG_RUNTIME_DIR=" + runtime.path().string(),
                                "XDG_CONFIG_HOME=" + (dir.path() / "config").string(),
                                "XDG_CACHE_HOME=" + (dir.path() / "cache").string()},
                               words, cell.condition == Condition::working_dir_deleted);
    std::string shown;
    for (const auto& word : cell.words) shown += " " + word;
    const std::string where = name_of(cell.condition) + ":" + shown + "\n" + result.stderr_bytes;
    EXPECT_EQ(result.exit_code, cell.exit_code) << where;
    EXPECT_TRUE(result.stderr_bytes.starts_with(cell.stderr_start)) << where;
    if (cell.one_line) {
      const auto end = result.stderr_bytes.find('\n');
      EXPECT_TRUE(cell.stderr_start.empty() ? result.stderr_bytes.empty() : end == result.stderr_bytes.size() - 1) << where;
    }
    EXPECT_TRUE(test_support::end_daemon_in(runtime.path() / "vantel-zorvane")) << where;
  }
}

}  // namespace
}  // namespace vantel_zorvane::cli::testing
