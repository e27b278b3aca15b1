/*
 * Checks worker logging against a real file in a scratch directory, and the lookup of loggers by
 * name. The fixture clears the directory before a test; the first test sets logging up, writes
 * through an existing logger, flushes and reads the file back. The logging state is shared by the
 * process, so teardown resets it.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_zorvane/config/logging_setup.h"
#include "vantel_zorvane/logging/log_files.h"

namespace vantel_zorvane::config {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps parallel runs apart. The directory is removed, not created, so the
    // set-up has to make dir_/r1 itself.
    dir_ = fs::temp_directory_path() / ("vz-logging-setup-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override {
    // Logging stops before its directory is deleted, and the level goes back to warning for later
    // tests.
    logging::shutdown_logging();
    logging::set_log_level(logging::LogLevel::warning);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(SetupTest, WorkerLogGoesBehindTheQueueIntoItsRepositoryFolderWithTheConfiguredLevel) {
  config::Config config = config::default_config();
  config.set("service", "log_level", "verbose");  // names no level: INFO, the line shows the text
  setup_worker_logging(config, dir_, "r1");
  const fs::path path = dir_ / "r1" / "worker.log";
  EXPECT_EQ(get_current_log_path(), path);
  EXPECT_EQ(logging::log_level(), logging::LogLevel::info);
  const logging::Logger existing("vantel_zorvane.storage.pack_cache");  // a module's logger from before the set-up
  {
    logging::log_context context{{"repo", "r1"}, {"req", 7}};
    existing.warning("written by {}", "the writer");
  }
  existing.debug("below the level");
  // Records pass through a queue, so the file is read after a successful flush, with 10.0 as the
  // limit.
  ASSERT_TRUE(logging::flush_logging(10.0));
  const auto lines = lines_of(path);
  // Two lines are the set-up's own and the warning; the debug record falls below INFO.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(" - vantel_zorvane.config.logging_setup - INFO - Logging initialized: " + path.string() +
                          " (level=verbose)"),
            std::string::npos);
  EXPECT_NE(lines[1].find(fmt::format(
                " - {} - vantel_zorvane.storage.pack_cache - WARNING - [repo=r1 req=7] written by the writer", ::getpid())),
            std::string::npos);
  logging::shutdown_logging();
  EXPECT_EQ(get_current_log_path(), std::nullopt);
}

TEST_F(SetupTest, GetLoggerGivesTheSameObjectForAName) {
  EXPECT_EQ(&get_logger("vantel_zorvane.a"), &get_logger("vantel_zorvane.a"));
  EXPECT_NE(&get_logger("vantel_zorvane.a"), &get_logger("vantel_zorvane.b"));
}

}  // namespace
}  // namespace vantel_zorvane::config
