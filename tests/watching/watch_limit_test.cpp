// The inotify watch limit reached for real: a child process takes a user namespace of its
// own, lowers that namespace's watch limit (the machine's limit is left alone) and watches
// a tree with more directories than the limit, logging to a real log file.
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/logging/log_files.h"
#include "vantel_zorvane/watching/change_notifier.h"

namespace vantel_zorvane::watching {
namespace {

namespace fs = std::filesystem;

constexpr int WATCH_LIMIT = 3;

bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return written;
}

// "skip <reason>", or "watched <n>" once the notifier ran into the limit and stopped.
std::string watch_past_the_limit(const fs::path& dir) {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return std::string("skip no user namespace here: ") + std::strerror(errno);
  if (!write_proc("/proc/self/setgroups", "deny") || !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return std::string("skip cannot map the user namespace: ") + std::strerror(errno);
  }
  if (!write_proc("/proc/sys/user/max_inotify_watches", std::to_string(WATCH_LIMIT))) {
    return std::string("skip the namespace's watch limit is not writable: ") + std::strerror(errno);
  }
  logging::install_queue_logging({logging::make_rotating_handler(dir / "service.log", 1 << 20, 1, logging::LogLevel::info)}, logging::LogLevel::info);
  const fs::path root = dir / "tree";
  std::size_t watched = 0;
  {
    ChangeNotifier notifier(root, NotifierHandler{});
    notifier.start();
    watched = notifier.watch_count();
    // A directory made later finds the limit reached too; the line is not written again.
    fs::create_directories(root / "late/deeper");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    notifier.stop();
    notifier.join(ChangeNotifier::STOP_WAIT_S);
  }
  logging::flush_logging();
  logging::shutdown_logging();
  return "watched " + std::to_string(watched);
}

int run_role(const std::string& role, const std::string& argument) {
  if (role != "watch-limit") return 2;
  std::string report;
  try {
    report = watch_past_the_limit(argument);
  } catch (const std::exception& error) {
    report = std::string("failed ") + error.what();
  }
  test_support::report_and_hold(report);
  return 0;
}

[[maybe_unused]] const bool child_role_ran = test_support::run_child_role_if_asked(run_role);

TEST(ChangeNotifier, TheWatchLimitReachedIsLoggedOnceNamingTheSettingToRaise) {
  test_support::TempDir dir;
  for (int i = 0; i < 6; ++i) fs::create_directories(dir.path() / "tree" / ("d" + std::to_string(i)));

  test_support::ChildProcess child("watch-limit", dir.path().string());
  const std::string report = child.report();
  EXPECT_EQ(child.finish(), 0);
  if (report.rfind("skip ", 0) == 0) GTEST_SKIP() << report.substr(5);
  ASSERT_EQ(report, "watched " + std::to_string(WATCH_LIMIT));  // the root and the first directories

  std::ifstream log_file(dir.path() / "service.log");
  std::vector<std::string> limit_lines;
  for (std::string line; std::getline(log_file, line);) {
    if (line.find(WATCH_LIMIT_SETTING) != std::string::npos) limit_lines.push_back(line);
  }
  ASSERT_EQ(limit_lines.size(), 1u);
  const std::string& line = limit_lines.front();
  EXPECT_NE(line.find("WARNING"), std::string::npos) << line;
  EXPECT_NE(line.find("vantel_zorvane.watching.change_notifier"), std::string::npos) << line;
  EXPECT_NE(line.find("The inotify watch limit is reached"), std::string::npos) << line;
  EXPECT_NE(line.find("sysctl -w fs.inotify.max_user_watches=524288"), std::string::npos) << line;
}

}  // namespace
}  // namespace vantel_zorvane::watching
