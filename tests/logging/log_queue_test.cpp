/*
 * Checks logging through the queue: what reaches the handlers, in which order, and what is dropped
 * when the queue is full. The queue tests park the writer thread inside a handler so that the
 * queue fills to a known point, then release it, flush, and read the stored records. Waiting for
 * the park before filling, and flushing before reading, is what makes the counts exact. The
 * remaining tests need no queue and check how context blocks render and how a record becomes a
 * line of text.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::logging {
namespace {

// A handler that keeps every record and, when asked, holds the writer inside its first
// emit until released (a bounded wait, so a failing test cannot hang).
class HoldingHandler final : public LogHandler {
 public:
  explicit HoldingHandler(bool hold, LogLevel level = LogLevel::debug) : LogHandler(level), hold_(hold) {}

  // Returns once the writer sits inside emit with its first record. That record has then left the
  // queue, so the records logged next fill exactly the installed capacity.
  void wait_until_holding() {
    std::unique_lock lock(mutex_);
    ASSERT_TRUE(changed_.wait_for(lock, std::chrono::seconds(30), [&] { return holding_; }));
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can walk the result while the writer may still
  // append.
  std::vector<LogRecord> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 protected:
  // Stores the record before waiting, so the held record is part of the result. The wait gives up
  // the mutex, which lets release() and records() in while the writer is parked. Because released_
  // stays true, later records pass without a stop.
  void emit(const LogRecord& record) override {
    std::unique_lock lock(mutex_);
    records_.push_back(record);
    if (hold_ && !released_) {
      holding_ = true;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(30), [&] { return released_; });
    }
  }

 private:
  const bool hold_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  bool released_ = false;
  std::vector<LogRecord> records_;
};

class LogQueueTest : public ::testing::Test {
 protected:
  // The queue and the level outlive a single test, so both are put back here. A queue left
  // installed would carry one test's handler into the next.
  void TearDown() override {
    shutdown_logging();
    set_log_level(LogLevel::warning);
  }
  Logger logger{"vantel_zorvane.tests.queue"};
};

std::vector<std::string> messages(const std::vector<LogRecord>& records) {
  std::vector<std::string> texts;
  for (const auto& record : records) texts.push_back(record.message);
  return texts;
}

TEST_F(LogQueueTest, FullQueueDropsTheRecordAndLaterReportsTheCountWithoutContext) {
  auto handler = std::make_shared<HoldingHandler>(true);
  // With a capacity of 100, "held" sits in the writer, "queued 0" to "queued 99" take all the
  // room, and "dropped" is the first record to find none.
  install_queue_logging({handler}, LogLevel::info, 100);
  logger.info("held");
  handler->wait_until_holding();
  for (int i = 0; i < 100; ++i) logger.info("queued {}", i);
  logger.info("dropped");

  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(flush_logging(0.5));  // the writer is blocked: the barrier finds no room in time
  // Asks for 450 of the 500 milliseconds, which leaves slack for clock and wake-up differences
  // while still proving that the flush waited.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(450));

  handler->release();
  // The queue must be empty before "after" is logged, or that record could be turned away as well
  // and change the count.
  ASSERT_TRUE(flush_logging(10.0));
  {
    // The block is open while "after" is logged, so a report that picked up the caller's context
    // would show repo=web-app. The report is expected with an empty context.
    log_context context{{"repo", "web-app"}};
    logger.info("after");
  }
  ASSERT_TRUE(flush_logging(10.0));

  const auto records = handler->records();
  const auto texts = messages(records);
  // One held record, 100 queued ones, the report and "after" make 103. The flush that timed out
  // adds nothing to the drop count, which stays at 1.
  ASSERT_EQ(texts.size(), 1u + 100u + 2u);
  EXPECT_EQ(texts[0], "held");
  EXPECT_EQ(texts[100], "queued 99");
  EXPECT_EQ(texts[101], "Log queue full, dropped 1 messages");
  EXPECT_EQ(records[101].logger, "vantel_zorvane.logging.log");  // the queue's own report
  EXPECT_EQ(records[101].level, LogLevel::warning);
  EXPECT_EQ(records[101].context, "");
  EXPECT_EQ(texts[102], "after");
  EXPECT_EQ(records[102].context, "[repo=web-app] ");
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "dropped"), 0);
}

TEST_F(LogQueueTest, FlushWithoutAQueueIsTrueAndTheReportRespectsTheHandlersLevel) {
  EXPECT_TRUE(flush_logging(0.1));
  auto blocker = std::make_shared<HoldingHandler>(true);
  auto errors_only = std::make_shared<HoldingHandler>(false, LogLevel::error);
  // Capacity 2: the two "fills" records take the room behind "held", so the error after them is
  // dropped whatever its level.
  install_queue_logging({blocker, errors_only}, LogLevel::info, 2);
  logger.info("held");
  blocker->wait_until_holding();
  logger.info("fills the queue");
  logger.info("fills it up");
  logger.error("dropped");
  blocker->release();
  ASSERT_TRUE(flush_logging(10.0));
  logger.error("after");
  ASSERT_TRUE(flush_logging(10.0));
  EXPECT_EQ(messages(blocker->records()),
            (std::vector<std::string>{"held", "fills the queue", "fills it up", "Log queue full, dropped 1 messages", "after"}));
  // The report is a warning, below this handler's error level, so it is filtered like an ordinary
  // record and "after" is left alone.
  EXPECT_EQ(messages(errors_only->records()), (std::vector<std::string>{"after"}));
  // TearDown calls this again, so a second shutdown with no queue installed must be harmless.
  shutdown_logging();
  EXPECT_TRUE(flush_logging(0.1));
}

// A record below the process level, logged any way, reaches no handler and takes no room
// in the queue: the warnings after a burst of debug records all fit.
TEST_F(LogQueueTest, RecordsBelowTheLevelNeverReachAHandlerOrTakeQueueRoom) {
  auto handler = std::make_shared<HoldingHandler>(true, LogLevel::debug);
  install_queue_logging({handler}, LogLevel::warning, 2);
  logger.warning("held");
  handler->wait_until_holding();
  // Thirty records below the level go in through both log and logf. If they took room, two of them
  // would fill the queue and "first" and "second" would be lost.
  for (int i = 0; i < 10; ++i) {
    logger.log(LogLevel::debug, "debug " + std::to_string(i));
    logger.log(LogLevel::info, "info " + std::to_string(i));
    logger.logf(LogLevel::debug, "%d", i);
  }
  logger.warning("first");
  logger.log(LogLevel::error, "second");
  handler->release();
  ASSERT_TRUE(flush_logging(10.0));
  EXPECT_EQ(messages(handler->records()), (std::vector<std::string>{"held", "first", "second"}));
}

TEST_F(LogQueueTest, RecordsOfEachThreadKeepTheirOrderAndReinstallingWritesWhatWasQueued) {
  auto first = std::make_shared<HoldingHandler>(false);
  install_queue_logging({first}, LogLevel::info, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes t while the threads run.
    threads.emplace_back([this, t] {
      for (int i = 0; i < 500; ++i) logger.info("{} {}", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  auto second = std::make_shared<HoldingHandler>(false);
  // No flush comes before this: the records of the first handler are read straight after, so
  // installing a new queue has to write out the old one before it returns.
  install_queue_logging({second}, LogLevel::info, 10);
  const auto records = first->records();
  ASSERT_EQ(records.size(), 2000u);  // an unbounded queue drops nothing
  // Holds the next number expected from each thread. Threads may interleave freely, but within one
  // thread the numbers must run 0 to 499 without a gap.
  std::vector<int> next(4, 0);
  for (const auto& record : records) {
    // Works because thread numbers are the single digits 0 to 3.
    const int t = record.message[0] - '0';
    EXPECT_EQ(record.message, fmt::format("{} {}", t, next[t]));
    ++next[t];
  }
  logger.info("second");
  ASSERT_TRUE(flush_logging(10.0));
  EXPECT_EQ(messages(second->records()), (std::vector<std::string>{"second"}));
}

TEST_F(LogQueueTest, ContextIsCarriedIntoALaneThreadAndRestoredAfterEachBlock) {
  auto handler = std::make_shared<HoldingHandler>(false);
  install_queue_logging({handler}, LogLevel::info, 100);
  {
    log_context outer{{"repo", "a"}};
    {
      // A field given as nullopt leaves the outer value in place: the lane's record is expected to
      // show repo=a beside tool=b.
      log_context inner{{"tool", "b"}, {"repo", std::nullopt}};
      // Context belongs to a thread, so it is captured here, on the thread that has it, and
      // adopted inside the new one.
      const LogContextFields carried = capture_log_context();
      std::thread lane([&] {
        adopt_log_context adopted(carried);
        logger.info("on the lane");
      });
      lane.join();
    }
    try {
      // Unwinding destroys this block before the catch body runs, so "outer again" shows repo=a
      // and not repo=c.
      log_context failing{{"repo", "c"}};
      throw std::runtime_error("inside");
    } catch (const std::runtime_error&) {
      logger.info("outer again");
    }
  }
  std::thread plain([&] { logger.info("fresh thread"); });
  plain.join();
  ASSERT_TRUE(flush_logging(10.0));
  const auto records = handler->records();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].context, "[repo=a tool=b] ");
  EXPECT_EQ(records[1].context, "[repo=a] ");
  EXPECT_EQ(records[2].context, "");
}

TEST(LogContextTest, RendersFixedFieldsFirstThenOthersSortedWithSafeValues) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string rendered;
  };
  const std::string long_id(45, 'x');
  // Spaces, brackets, equals signs, quotes, newlines and non-ASCII characters each become one
  // underscore. The two-byte "é" counts once: é, space and quote give the three underscores after
  // "caf". Values stop at 40 characters, so the 45-character id loses five.
  const std::vector<Case> cases = {
      {{{"tool", "search"}, {"repo", "web-app"}, {"req", "42"}}, "[repo=web-app tool=search req=42] "},
      {{{"zeta", "1"}, {"repo", "x"}, {"alpha", "2"}}, "[repo=x alpha=2 zeta=1] "},
      {{{"tool", ""}}, "[tool=] "},
      {{{"repo", "my repo"}}, "[repo=my_repo] "},
      {{{"repo", "a[b]=c"}}, "[repo=a_b__c] "},
      {{{"repo", "caf\xC3\xA9 \"q\"\n"}}, "[repo=caf___q__] "},
      {{{"req", long_id}}, "[req=" + std::string(40, 'x') + "] "},
  };
  for (const auto& c : cases) {
    // Every field gets its own nested block, so rendering must merge blocks in its fixed order and
    // not in the order of opening. The blocks are closed from the innermost outwards, after which
    // nothing may remain.
    std::vector<std::unique_ptr<log_context>> blocks;
    for (const auto& [name, value] : c.fields) blocks.push_back(std::make_unique<log_context>(std::initializer_list<LogField>{{name, value}}));
    EXPECT_EQ(render_context(), c.rendered);
    while (!blocks.empty()) blocks.pop_back();
    EXPECT_EQ(render_context(), "");
  }
  log_context numeric{{"req", 42}};
  EXPECT_EQ(render_context(), "[req=42] ");
}

TEST(LogLineTest, HasNoBracketsOutsideEveryBlockAndTheContextBeforeTheMessage) {
  LogRecord record{"vantel_zorvane.x", LogLevel::info, "hello", std::nullopt, std::chrono::system_clock::now()};
  const std::string line = format_log_line(record);
  EXPECT_NE(line.find(fmt::format(" - {} - vantel_zorvane.x - INFO - hello", ::getpid())), std::string::npos);
  // In a time stamp such as 2000-01-02 03:04, index 4 is the first dash and index 13 the colon
  // after the hour, so the checks hold for any current time.
  EXPECT_EQ(line[4], '-');
  EXPECT_EQ(line[13], ':');
  record.context = "[repo=a] ";
  EXPECT_NE(format_log_line(record).find(" - INFO - [repo=a] hello"), std::string::npos);
}

}  // namespace
}  // namespace vantel_zorvane::logging
