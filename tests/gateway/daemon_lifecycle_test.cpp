// The daemon's lifecycle as the link reads it, in a private runtime directory: the singleton
// lock probed without taking it, and a started daemon that ends before it answers told apart
// from one that is still starting.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/captured_log.h"
#include "support/scoped_env.h"
#include "support/socket_dir.h"
#include "vantel_zorvane/gateway/daemon_lifecycle.h"
#include "vantel_zorvane/gateway/worker_link.h"
#include "vantel_zorvane/utils/state_dir.h"

namespace vantel_zorvane::gateway {
namespace {

namespace fs = std::filesystem;

TEST(DaemonLifecycle, TheLockIsProbedWithoutBeingTaken) {
  test_support::SocketDir runtime;
  test_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  EXPECT_FALSE(is_daemon_process_alive());  // no lock file at all
  const fs::path state = utils::default_state_dir();
  utils::ensure_private_dir(state);
  const int holder = ::open((state / "daemon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(holder, 0);
  EXPECT_FALSE(is_daemon_process_alive());  // a file nobody locks
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  EXPECT_TRUE(is_daemon_process_alive());
  // Probing took nothing: the holder still has the lock, and another can still not take it.
  const int other = ::open((state / "daemon.lock").c_str(), O_RDWR | O_CLOEXEC);
  struct flock second {};
  second.l_type = F_WRLCK;
  second.l_whence = SEEK_SET;
  EXPECT_NE(::fcntl(other, F_OFD_SETLK, &second), 0);
  ::close(other);
  ::close(holder);
  EXPECT_FALSE(is_daemon_process_alive());
}

TEST(DaemonLifecycle, ADaemonThatEndsBeforeAnsweringIsDeadNotStarting) {
  test_support::SocketDir runtime;
  test_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  set_daemon_program(fs::path("/bin/false"));
  bool running = true;
  std::string failure;
  const auto started = runtime::Clock::now();
  runtime::EventLoop loop;
  runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
    running = co_await ensure_daemon_running();
    try {
      const fs::path repo = runtime.path();
      co_await connect_to_worker(repo);
    } catch (const LinkUnavailableError& error) {
      failure = error.what();
    }
  }));
  set_daemon_program(std::nullopt);
  EXPECT_FALSE(running);
  // Told apart from a daemon still starting: no wait for the start's whole time limit.
  EXPECT_LT(runtime::Seconds(runtime::Clock::now() - started).count(), DAEMON_START_TIMEOUT_S);
  EXPECT_EQ(failure, "the daemon could not be started");
}

// A client waits for a daemon that holds the lock without answering; once the lock is free
// it starts a new daemon at once, unless the one that held it was asked to stop.
TEST(DaemonLifecycle, AClientThatWaitedForADaemonAskedToStopStartsNoOther) {
  for (const bool stop_asked : {false, true}) {
    SCOPED_TRACE(stop_asked ? "asked to stop" : "ending for a new start");
    test_support::SocketDir runtime;
    test_support::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    const fs::path state = utils::default_state_dir();
    utils::ensure_private_dir(state);
    // The program a start would run: it only leaves a mark and ends.
    const fs::path program = runtime.path() / "would-start";
    const fs::path started = runtime.path() / "started";
    std::ofstream(program) << "#!/bin/sh\ntouch '" << started.string() << "'\n";
    ::chmod(program.c_str(), 0700);
    set_daemon_program(program);
    if (stop_asked) std::ofstream(state / utils::DAEMON_STOP_ASKED_FILE) << "1\n";
    int holder = ::open((state / "daemon.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    test_support::CapturedLog log("vantel_zorvane.gateway.daemon_lifecycle", logging::LogLevel::info);
    bool running = true;
    runtime::EventLoop loop;
    runtime::run_until_complete(loop, runtime::owned([&]() -> asio::awaitable<void> {
      auto waiting = runtime::spawn(ensure_daemon_running(), "ensure");
      // The holder lets go once the client has seen it and waits.
      const auto waits = [&] {
        for (const auto& record : log.records()) {
          if (record.message.find("holds the lock but does not answer") != std::string::npos) return true;
        }
        return false;
      };
      while (!waits()) co_await runtime::sleep(runtime::Seconds(0.01));
      ::close(std::exchange(holder, -1));
      running = co_await waiting.wait();
    }));
    set_daemon_program(std::nullopt);
    EXPECT_FALSE(running);
    EXPECT_EQ(fs::exists(started), !stop_asked);
  }
}

}  // namespace
}  // namespace vantel_zorvane::gateway
