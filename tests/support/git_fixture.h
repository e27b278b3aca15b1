// Shared helpers of the workers tests: a fresh temporary directory per test, real git run
// through the process runner, files written on disk, and the log records of a test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/process.h"
#include "captured_log.h"
#include "temp_dir.h"

namespace vantel_zorvane::test_support {

namespace fs = std::filesystem;

// A directory named after the running test, removed at the end.
using TempDir = test_support::TempDir;

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Runs git with `args` in `cwd`; fails the test on a non-zero status unless `allow_fail`.
inline utils::ProcessResult git(const fs::path& cwd, std::vector<std::string> args, bool allow_fail = false) {
  args.insert(args.begin(), "git");
  auto result = utils::run_process(args, utils::ProcessOptions{cwd, 120.0});
  if (!allow_fail) {
    EXPECT_EQ(result.exit_code, 0) << args[1] << ": " << result.stderr_bytes;
  }
  return result;
}

inline void git_init(const fs::path& root) {
  git(root, {"init", "-q", "-b", "main"});
  git(root, {"config", "user.name", "Workers Test"});
  git(root, {"config", "user.email", "workers@example.invalid"});
  git(root, {"config", "core.excludesFile", (root / ".no-global-excludes").string()});
}

inline std::vector<std::string> lines_of(const std::string& text, char separator = '\n') {
  std::vector<std::string> lines;
  std::string current;
  for (char c : text) {
    if (c == separator) {
      lines.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) lines.push_back(current);
  return lines;
}

// Every log record of a test, from debug up.
using LogCapture = test_support::CapturedLog;

}  // namespace vantel_zorvane::test_support
