/*
 * Checks the logging set-up from outside: a test starts this same program again through run_child,
 * which names a scenario in the environment. The initializer of scenario_ran finds the name, runs
 * the scenario and ends the child before main, so the test framework never starts there. The
 * result comes back as the exit code, where 0 is success and another number tells which check
 * failed. The child's state directory is passed in XDG_STATE_HOME, and the test clears it before
 * and after so that old log files cannot change the counts.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/logging/log_files.h"

extern char** environ;

namespace vantel_zorvane::config {
namespace {

namespace fs = std::filesystem;

constexpr const char* SETUP_CHILD_VARIABLE = "VZ_TEST_SETUP_CHILD";

// The set-up flags live as long as the process, so each scenario runs in a child of its own:
// this program started again with the variable naming the scenario. Exit 0 means it held.
int run_scenario(const std::string& scenario) {
  // Three lines are expected in all: one from the early set-up, one from the full set-up, and the
  // warning. If the second init_logging wrote a line of its own, the count would be four and the
  // child would exit with 4.
  if (scenario == "early-then-full") {
    const fs::path first = init_logging();
    const fs::path second = init_logging();
    if (first != second || first != logging::get_log_dir() / "service.log") return 2;
    setup_logging(config::default_config());
    get_logger("vantel_zorvane.x").warning("behind the queue");
    // Records may still be waiting in the queue, so the file is read only once the flush has
    // succeeded.
    if (!logging::flush_logging(10.0)) return 3;
    std::ifstream in(first);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() != 3) return 4;
    if (lines[0].find("Logging initialized to " + first.string()) == std::string::npos) return 5;
    if (lines[1].find("Logging initialized: " + first.string() + " (level=INFO)") == std::string::npos) return 6;
    if (lines[2].find("WARNING - behind the queue") == std::string::npos) return 7;
    return 0;
  }
  if (scenario == "process") {
    fs::create_directories(logging::get_log_dir());
    // Linux process ids stay far below 2147483600, so no running process can own this file.
    const fs::path ended = logging::get_log_dir() / "mcp-2147483600.log";
    std::ofstream(ended) << "old\n";
    // The time is set after the write, since writing would make the file new again.
    fs::last_write_time(ended, fs::file_time_type::clock::now() - std::chrono::hours(24 * 30));
    const fs::path path = init_process_logging("mcp", logging::LogLevel::info);
    if (path != logging::get_log_dir() / ("mcp-" + std::to_string(::getpid()) + ".log")) return 2;
    if (fs::exists(ended)) return 3;
    if (init_process_logging("mcp", logging::LogLevel::info) != path) return 4;
    get_logger("vantel_zorvane.x").info("info line");
    if (!logging::flush_logging(10.0)) return 5;
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The set-up's own line comes first, which puts the info line second. If the repeated call had
    // installed a second handler, the info line would appear twice and the count would be three.
    if (lines.size() != 2 || lines[1].find("INFO - info line") == std::string::npos) return 6;
    return 0;
  }
  if (scenario == "console") {  // VANTEL_LOG_CONSOLE comes from the parent
    setup_logging(config::default_config(), logging::get_log_dir());
    get_logger("vantel_zorvane.x").info("to the console too");
    return logging::flush_logging(10.0) ? 0 : 2;
  }
  // An unknown name fails the test instead of passing unnoticed.
  return 99;
}

// Without the variable this is false and the tests run as usual. With it, _Exit ends the child at
// once, running no destructors or atexit handlers, so a scenario has to flush whatever the parent
// will read.
const bool scenario_ran = [] {
  const char* scenario = std::getenv(SETUP_CHILD_VARIABLE);
  if (!scenario) return false;
  std::_Exit(run_scenario(scenario));
}();

// Returns the child's exit code, or a negative number when there is none: -1 if it could not be
// started, -2 if a signal ended it, -3 if it ran past the deadline and was killed.
int run_child(const std::string& scenario, const fs::path& state_home,
              std::optional<std::string> console = std::nullopt, const fs::path& stderr_file = {}) {
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> env_strings;
  for (char** entry = environ; *entry; ++entry) {
    const std::string entry_text(*entry);
    // Inherited values of these two are dropped, so the child sees only what this call sets, or no
    // console variable at all.
    if (entry_text.rfind("XDG_STATE_HOME=", 0) != 0 && entry_text.rfind("VANTEL_LOG_CONSOLE=", 0) != 0) {
      env_strings.push_back(entry_text);
    }
  }
  if (console) env_strings.push_back("VANTEL_LOG_CONSOLE=" + *console);
  env_strings.push_back(std::string(SETUP_CHILD_VARIABLE) + "=" + scenario);
  env_strings.push_back("XDG_STATE_HOME=" + state_home.string());
  std::vector<char*> envp;
  // Pointers are taken only after the last string is added, because a growing vector moves its
  // strings and would leave earlier pointers dangling.
  for (auto& entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string arg0 = exe;
  char* argv[] = {arg0.data(), nullptr};
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // O_TRUNC empties the file for each child, so the output of one console case cannot satisfy the
  // next.
  if (!stderr_file.empty()) {
    ::posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, which sends the loop on to the
    // sleep.
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // polling a child's exit, bounded
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -3;
}

TEST(ProcessSetupTest, EarlyLogOnceThenTheFullSetUpContinuesTheSameFileBehindTheQueue) {
  const fs::path state = fs::temp_directory_path() / ("vz-setup-early-" + std::to_string(::getpid()));
  fs::remove_all(state);
  EXPECT_EQ(run_child("early-then-full", state), 0);
  fs::remove_all(state);
}

TEST(ProcessSetupTest, AGatewayLogsToItsOwnFileAfterPruningEndedOnesAndASecondCallInstallsNothing) {
  const fs::path state = fs::temp_directory_path() / ("vz-setup-process-" + std::to_string(::getpid()));
  fs::remove_all(state);
  EXPECT_EQ(run_child("process", state), 0);
  fs::remove_all(state);
}

TEST(ProcessSetupTest, ConsoleCopyOnlyWhenTheVariableIsExactlyOne) {
  const fs::path state = fs::temp_directory_path() / ("vz-setup-console-" + std::to_string(::getpid()));
  fs::remove_all(state);
  fs::create_directories(state);
  struct Case {
    std::optional<std::string> value;
    bool console;
  };
  // Only the exact text "1" turns the copy on; unset, "true" and a "1" after a blank all leave it
  // off.
  for (const Case& c : {Case{"1", true}, Case{std::nullopt, false}, Case{"true", false}, Case{" 1", false}}) {
    const fs::path captured = state / "stderr.txt";
    ASSERT_EQ(run_child("console", state, c.value, captured), 0);
    std::ifstream in(captured);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().find("INFO - to the console too") != std::string::npos, c.console) << c.value.value_or("unset");
  }
  fs::remove_all(state);
}

}  // namespace
}  // namespace vantel_zorvane::config
