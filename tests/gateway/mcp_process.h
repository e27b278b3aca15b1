// `vantel-zorvane mcp` (or a program that runs it) as a host runs it: a child process whose
// standard streams are pipes, in a private environment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/daemon_cleanup.h"
#include "support/pipes.h"
#include "support/socket_dir.h"

namespace vantel_zorvane::test_support {

namespace fs = std::filesystem;

// A child process with piped standard streams, in a private environment: HOME and the XDG
// directories under `state_home` (the runtime directory, which holds the daemon's sockets, in
// a short directory of its own). A daemon started from it is ended with it.
class McpProcess {
 public:
  using Json = nlohmann::ordered_json;

  McpProcess(const fs::path& cwd, const fs::path& state_home, std::vector<std::string> arguments = {})
      : McpProcess(cwd, state_home, VZ_CLI_EXE, with_words({VZ_CLI_EXE, "mcp"}, arguments)) {}
  // `shared_runtime`: the runtime directory of another process of the test, whose daemon it
  // shares (and leaves to that process to end); `with_stderr`: standard error into the pipe too.
  McpProcess(const fs::path& cwd, const fs::path& state_home, const std::string& program, std::vector<std::string> words,
             std::optional<fs::path> shared_runtime = std::nullopt, bool with_stderr = false)
      : state_home_(state_home), shared_runtime_(std::move(shared_runtime)) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (with_stderr) posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> env_text = private_environment(state_home, runtime_dir());
    std::vector<char*> env;
    for (auto& entry : env_text) env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
      throw std::runtime_error("spawn failed");
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~McpProcess() {
    if (input_ >= 0) ::close(input_);
    ::close(output_);
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!shared_runtime_) EXPECT_TRUE(end_daemon_in(state_dir())) << "a daemon outlived its test";
  }

  // The command line of the MCP SDK client (tests/gateway/sdk_client.js) driving `program mcp`
  // in `repo`, with the client's mode and its arguments after.
  static std::vector<std::string> sdk_client(const std::string& program, const fs::path& repo,
                                             const std::vector<std::string>& mode = {}) {
    std::vector<std::string> words = {"node", std::string(VZ_SOURCE_DIR) + "/tests/gateway/sdk_client.js",
                                      std::string(VZ_SOURCE_DIR) + "/node_modules", program, repo.string()};
    words.insert(words.end(), mode.begin(), mode.end());
    return words;
  }

  // The environment of the child: this process's, with HOME and the XDG directories private.
  static std::vector<std::string> private_environment(const fs::path& state_home, const fs::path& runtime) {
    static const std::vector<std::string> replaced = {"HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=",
                                                      "XDG_CACHE_HOME=", "XDG_DATA_HOME="};
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      bool keep = true;
      for (const auto& prefix : replaced) keep = keep && !text.starts_with(prefix);
      if (keep) env_text.push_back(text);
    }
    env_text.push_back("HOME=" + (state_home / "home").string());
    env_text.push_back("XDG_STATE_HOME=" + state_home.string());
    env_text.push_back("XDG_RUNTIME_DIR=" + runtime.string());
    env_text.push_back("XDG_CONFIG_HOME=" + (state_home / "config").string());
    env_text.push_back("XDG_CACHE_HOME=" + (state_home / "cache").string());
    env_text.push_back("XDG_DATA_HOME=" + (state_home / "data").string());
    return env_text;
  }
  // The daemon's state directory in this environment.
  fs::path state_dir() const { return runtime_dir() / "vantel-zorvane"; }
  const fs::path& runtime_dir() const { return shared_runtime_ ? *shared_runtime_ : runtime_.path(); }

  void send_text(const std::string& line) {
    ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  void send(const Json& message) {
    const std::string line = message.dump() + "\n";
    ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  }
  std::optional<std::string> read_line(int timeout_ms = 10000) {
    return read_line_from(output_, pending_, timeout_ms);
  }
  Json next(int timeout_ms = 10000) {
    const auto line = read_line(timeout_ms);
    if (!line) {
      ADD_FAILURE() << "the gateway wrote nothing";
      return Json();
    }
    return Json::parse(*line);
  }
  void close_input() {
    ::close(input_);
    input_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  pid_t pid() const { return pid_; }
  // The exit status, or -1 when the process did not end within 10 s.
  int wait() {
    for (int i = 0; i < 1000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  fs::path state_home_;
  std::optional<fs::path> shared_runtime_;
  SocketDir runtime_;

  static std::vector<std::string> with_words(std::vector<std::string> words, const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }
};

}  // namespace vantel_zorvane::test_support
