// The request fields of `log_context` follow tasks, not threads: a lane call made inside
// them logs them, tasks that interleave on the loop each log their own, a child task gets
// a copy, and a detached task or a new thread starts without any.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>

#include "support/captured_log.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::runtime {
namespace {

using runtime::EventLoop;
using runtime::owned;
using namespace std::chrono_literals;

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.tests.context");
  return instance;
}

// The context part each message was logged with.
std::map<std::string, std::string> contexts(const test_support::CapturedLog& log) {
  std::map<std::string, std::string> by_message;
  // A later record with the same message replaces the earlier one, so each test gives its messages
  // distinct texts.
  for (const logging::LogRecord& record : log.records()) by_message[record.message] = record.context;
  return by_message;
}

// The fields are set on the loop thread while the message is written on a lane thread, so they
// must travel with the call.
TEST(LogContextInTasks, ALaneCallCarriesTheFieldsOfItsCaller) {
  test_support::CapturedLog log;
  EventLoop loop;
  runtime::Offloader lane(2);
  runtime::run_until_complete(loop, owned([&]() -> asio::awaitable<void> {
    logging::log_context fields{{"repo", "web-app"}, {"tool", "search"}};
    auto on_lane = [] { logger().info("on the lane"); };
    co_await lane.run(on_lane);
    {
      // Adds to the outer fields for this block only: `req` comes after `repo` and `tool` in the
      // text and is gone again for the message logged after the block.
      logging::log_context inner{{"req", 7}};
      auto nested = [] { logger().info("nested fields"); };
      co_await lane.run(nested);
    }
    logger().info("back on the loop");
  }));
  lane.shutdown();
  const auto seen = contexts(log);
  // `at` throws when a message was never logged, so a call that did not run fails the test too.
  // The space after the bracket is part of the context.
  EXPECT_EQ(seen.at("on the lane"), "[repo=web-app tool=search] ");
  EXPECT_EQ(seen.at("nested fields"), "[repo=web-app tool=search req=7] ");
  EXPECT_EQ(seen.at("back on the loop"), "[repo=web-app tool=search] ");
}

// Both tasks run on one loop thread, and the events force their field scopes to overlap. Fields
// kept per thread would mix here: "alpha after" is logged while the scope of the second task is
// open.
TEST(LogContextInTasks, InterleavedTasksEachLogOnlyTheirOwnFields) {
  test_support::CapturedLog log;
  EventLoop loop;
  runtime::run_until_complete(loop, owned([&]() -> asio::awaitable<void> {
    // Both tasks use these events by reference, so the parent awaits both tasks before its frame
    // ends.
    runtime::Event first_set, second_set;
    auto first = runtime::spawn(owned([&]() -> asio::awaitable<void> {
      logging::log_context fields{{"repo", "alpha"}, {"tool", "symbol"}};
      logger().info("alpha before");
      first_set.set();
      co_await second_set.wait();  // the other task sets its fields meanwhile
      logger().info("alpha after");
    }));
    auto second = runtime::spawn(owned([&]() -> asio::awaitable<void> {
      // Holds the second task back until the first has set its fields and logged once.
      co_await first_set.wait();
      logging::log_context fields{{"repo", "beta"}, {"req", 3}};
      logger().info("beta before");
      second_set.set();
      // Lets the first task resume while these fields are still set; without a pause here, "beta
      // after" would follow "beta before" with nothing in between.
      co_await runtime::yield_now();
      logger().info("beta after");
    }));
    co_await first.wait();
    co_await second.wait();
    logger().info("main");
  }));
  const auto seen = contexts(log);
  EXPECT_EQ(seen.at("alpha before"), "[repo=alpha tool=symbol] ");
  EXPECT_EQ(seen.at("alpha after"), "[repo=alpha tool=symbol] ");
  EXPECT_EQ(seen.at("beta before"), "[repo=beta req=3] ");
  EXPECT_EQ(seen.at("beta after"), "[repo=beta req=3] ");
  // The parent set no fields, so those of its children must not reach it.
  EXPECT_EQ(seen.at("main"), "");
}

TEST(LogContextInTasks, ChildrenCopyTheFieldsDetachedTasksAndNewThreadsStartEmpty) {
  test_support::CapturedLog log;
  EventLoop loop;
  runtime::run_until_complete(loop, owned([&]() -> asio::awaitable<void> {
    logging::log_context fields{{"repo", "web-app"}};
    auto child = runtime::spawn(owned([&]() -> asio::awaitable<void> {
      // Extends the child's own copy, so the parent's later message must still show `repo` alone.
      logging::log_context own{{"tool", "git"}};
      logger().info("child");
      co_return;
    }));
    // Started while the parent's `repo` field is set, which makes the empty context expected below
    // a real check and not a matter of timing.
    auto detached = runtime::detached_task(owned([&]() -> asio::awaitable<void> {
      logger().info("detached");
      co_return;
    }));
    co_await child.wait();
    co_await detached.wait();
    // A plain thread is not started through the runtime, so nothing hands it the fields.
    std::thread plain([] { logger().info("new thread"); });
    plain.join();
    logger().info("parent after child");
  }));
  const auto seen = contexts(log);
  EXPECT_EQ(seen.at("child"), "[repo=web-app tool=git] ");
  EXPECT_EQ(seen.at("parent after child"), "[repo=web-app] ");
  EXPECT_EQ(seen.at("detached"), "");
  EXPECT_EQ(seen.at("new thread"), "");
}

}  // namespace
}  // namespace vantel_zorvane::runtime
