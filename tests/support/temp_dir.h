// A fresh directory per test, named after the running test and removed at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace vantel_zorvane::test_support {

class TempDir {
 public:
  // Make one inside a running test, and at most one: outside a test there is no test info to read,
  // and a second in the same test would take the same path and empty it.
  TempDir() {
    namespace fs = std::filesystem;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    path_ = fs::temp_directory_path() / ("vz_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
    // Resolves symbolic links, which needs the directory to exist already.
    path_ = fs::canonical(path_);
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Restores the owner's rights on this directory alone, not on those below it, so that
    // remove_all can empty it.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace vantel_zorvane::test_support
