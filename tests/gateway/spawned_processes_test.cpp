// What the processes the clients start get and leave: the daemon started on demand by
// `vantel-zorvane query` holds no descriptor its client had (a pipe a CI runner waits on, a
// file its shell holds a lock on), and the gateway that started a daemon reaps it as soon as
// it ends, idle as it is.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp_process.h"
#include "support/daemon_cleanup.h"
#include "support/leftover_processes.h"
#include "support/run_captured.h"
#include "support/temp_dir.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using test_support::proc_text;

// `pid` and its children.
std::vector<pid_t> with_children(pid_t pid) {
  std::vector<pid_t> found{pid};
  for (const auto& process : test_support::all_processes()) {
    if (process.parent == pid) found.push_back(process.pid);
  }
  return found;
}

// The descriptors of `pid` that lead to the file open at `fd` in this process.
std::vector<std::string> holders_of(pid_t pid, int fd) {
  struct stat mine {};
  if (::fstat(fd, &mine) != 0) return {"cannot read descriptor " + std::to_string(fd)};
  std::vector<std::string> holders;
  std::error_code error;
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  for (fs::directory_iterator it(fds, error), end; !error && it != end; it.increment(error)) {
    struct stat theirs {};
    if (::stat(it->path().c_str(), &theirs) == 0 && theirs.st_dev == mine.st_dev && theirs.st_ino == mine.st_ino) {
      holders.push_back(it->path().string());
    }
  }
  return holders;
}

// The descriptors above 2 of `pid` opened without close-on-exec, read from /proc/<pid>/fdinfo.
std::vector<std::string> inheritable_descriptors(pid_t pid) {
  std::vector<std::string> found;
  std::error_code error;
  const fs::path infos = fs::path("/proc") / std::to_string(pid) / "fdinfo";
  for (fs::directory_iterator it(infos, error), end; !error && it != end; it.increment(error)) {
    const std::string number = it->path().filename().string();
    if (std::stoi(number) <= STDERR_FILENO) continue;
    const std::string info = proc_text(pid, ("fdinfo/" + number).c_str());
    const auto flags = info.find("flags:");
    if (flags == std::string::npos) continue;  // closed meanwhile
    if ((std::stoul(info.substr(flags + 6), nullptr, 8) & O_CLOEXEC) == 0) {
      std::error_code unread;
      found.push_back(number + " " + fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "fd" / number, unread).string());
    }
  }
  return found;
}

bool take_lock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether the read end `fd` meets the end of its pipe within `timeout_ms`.
bool reaches_end(int fd, int timeout_ms) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, timeout_ms) <= 0) return false;
  char byte = 0;
  return ::read(fd, &byte, 1) == 0;
}

TEST(SpawnedProcesses, TheDaemonStartedOnDemandHoldsNoDescriptorOfItsClient) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  std::ofstream(repo / "app.py") << "def greet():\n    return 1\n";
  // What a CI runner and a shell leave open without close-on-exec: the write end of a pipe the
  // runner reads until its end, and a file the shell holds a lock on.
  int pipe_ends[2];
  ASSERT_EQ(::pipe(pipe_ends), 0);
  ASSERT_EQ(::fcntl(pipe_ends[0], F_SETFD, FD_CLOEXEC), 0);
  const int locked = ::open((temp.path() / "held.lock").c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_GE(locked, 0);
  ASSERT_TRUE(take_lock(locked));
  {
    test_support::McpProcess query(repo, temp.path() / "state", VZ_CLI_EXE,
                                   {VZ_CLI_EXE, "query", "status", "--repo", repo.string()});
    ::close(pipe_ends[1]);
    EXPECT_TRUE(query.next(60000).contains("status"));
    ASSERT_EQ(query.wait(), 0);
    const fs::path lock = query.state_dir() / "daemon.lock";
    ASSERT_TRUE(test_support::lock_is_held(lock)) << "no daemon was started";
    const pid_t daemon = test_support::lock_holder_pid(lock);
    ASSERT_GT(daemon, 0);
    for (const pid_t pid : with_children(daemon)) {
      EXPECT_EQ(holders_of(pid, pipe_ends[0]), std::vector<std::string>()) << proc_text(pid, "cmdline");
      EXPECT_EQ(holders_of(pid, locked), std::vector<std::string>()) << proc_text(pid, "cmdline");
    }
    // Whatever the daemon opens itself is close-on-exec too: its sockets, index, logs and locks.
    EXPECT_EQ(inheritable_descriptors(daemon), std::vector<std::string>());
    // The client has ended and the daemon lives on: the pipe is at its end, the lock free.
    EXPECT_TRUE(reaches_end(pipe_ends[0], 5000));
    ::close(locked);
    const int again = ::open((temp.path() / "held.lock").c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_TRUE(take_lock(again));
    ::close(again);
    EXPECT_TRUE(test_support::lock_is_held(lock));
  }
  ::close(pipe_ends[0]);
}

TEST(SpawnedProcesses, AnIdleGatewayReapsTheDaemonItStartedAsSoonAsItEnds) {
  test_support::TempDir temp;
  const fs::path repo = temp.path() / "repo";
  test_support::git_init_plain(repo);
  test_support::McpProcess gateway(repo, temp.path() / "state", {"--repo", repo.string()});
  gateway.send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                {"params", {{"protocolVersion", "2024-11-05"}, {"capabilities", Json::object()}}}});
  EXPECT_EQ(gateway.next()["id"], 1);
  gateway.send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  // Resources are the worker's: the daemon is started on demand, as the gateway's child.
  gateway.send({{"jsonrpc", "2.0"}, {"id", 2}, {"method", "resources/list"}});
  EXPECT_EQ(gateway.next()["id"], 2);
  const pid_t daemon = test_support::lock_holder_pid(gateway.state_dir() / "daemon.lock");
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(test_support::process_stat(daemon).value_or(test_support::ProcessStat{}).parent, gateway.pid());

  test_support::McpProcess stop(repo, temp.path() / "state", VZ_CLI_EXE, {VZ_CLI_EXE, "daemon", "stop"},
                                gateway.runtime_dir());
  ASSERT_EQ(stop.wait(), 0);
  // The gateway reads its idle input meanwhile; the daemon's end is still seen at once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (test_support::process_stat(daemon) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(test_support::process_stat(daemon).has_value()) << "the daemon's pid remains";
  gateway.send({{"jsonrpc", "2.0"}, {"id", 3}, {"method", "ping"}});
  EXPECT_EQ(gateway.next()["id"], 3);
  gateway.close_input();
  EXPECT_EQ(gateway.wait(), 0);
}

}  // namespace
}  // namespace vantel_zorvane
