// A fresh home (for the global settings file) and a fresh repository for each test, and the
// environment variables a test sets, unset again at its end.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_zorvane/config/yaml_io.h"

namespace vantel_zorvane::config::testing {

class SettingsHomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name and the process id keep tests that run at the same time out of each other's
    // directories.
    base_ = std::filesystem::temp_directory_path() /
            ("vz-config-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
             std::to_string(::getpid()));
    // A run that was cut short may have left this directory behind, so it is cleared before use.
    std::filesystem::remove_all(base_);
    std::filesystem::create_directories(base_ / "home");
    std::filesystem::create_directories(base_ / "repo");
    const char* home = std::getenv("HOME");
    // Kept so that TearDown can put HOME back for later tests in the same process.
    saved_home_ = home ? home : "";
    ::setenv("HOME", (base_ / "home").c_str(), 1);
  }
  void TearDown() override {
    clear_variables();
    ::setenv("HOME", saved_home_.c_str(), 1);
    std::filesystem::remove_all(base_);
  }
  std::filesystem::path repo() const { return base_ / "repo"; }
  std::filesystem::path global_file() const { return get_global_config_path(); }
  std::filesystem::path repo_file() const { return get_default_config_path(repo()); }
  // Creates the parent directories first, since SetUp makes only the two top ones. Earlier content
  // is replaced, and the stream closes at the end of the statement, so the text can be read at
  // once.
  void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void set_variable(const std::string& name, const std::string& value) {
    ::setenv(name.c_str(), value.c_str(), 1);
    // Remembered so that clear_variables can unset it; a name set twice is listed twice, which
    // does no harm.
    set_variables_.push_back(name);
  }
  // Also called in the middle of a test to return to a state without variables. HOME is not in the
  // list and stays redirected.
  void clear_variables() {
    for (const std::string& name : set_variables_) ::unsetenv(name.c_str());
    set_variables_.clear();
  }

  std::filesystem::path base_;

 private:
  std::string saved_home_;
  std::vector<std::string> set_variables_;
};

}  // namespace vantel_zorvane::config::testing
