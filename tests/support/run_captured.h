// A program of the machine run by a test with an argument vector, its standard output kept;
// and a real git repository made with it (git_init_plain: `git init` alone).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern "C" char** environ;

namespace vantel_zorvane::test_support {

struct Captured {
  int exit_code = -1;
  std::string output;
};

// Runs a program found on PATH with an argument vector; gives its status and standard output.
inline Captured run_captured(const std::vector<std::string>& argv) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<char*> words;
  for (const auto& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Captured captured;
  char buffer[65536];
  ssize_t got = 0;
  while (spawned == 0 && (got = ::read(out[0], buffer, sizeof buffer)) > 0) captured.output.append(buffer, got);
  ::close(out[0]);
  int status = 0;
  if (spawned == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) captured.exit_code = WEXITSTATUS(status);
  return captured;
}

inline void git_init_plain(const std::filesystem::path& root) {
  std::filesystem::create_directories(root);
  ASSERT_EQ(run_captured({"git", "init", "-q", root.string()}).exit_code, 0) << root;
}

}  // namespace vantel_zorvane::test_support
