/*
 * Exercises a lease pool through its lease, close and counting calls, with plain numbers as the
 * items. Most tests share one record: its make step hands out 1, 2, 3 and its dispose step notes
 * the item and the thread that ended it, so an assertion can tell reuse from a fresh make. A lease
 * gives its item back when it goes out of scope, so the inner braces in the tests decide when an
 * item returns. The record has to be declared before the pool, because the pool's callbacks write
 * into it until the pool is gone.
 */
#include "vantel_zorvane/utils/lease_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vantel_zorvane/logging/log.h"
#include "support/captured_log.h"

namespace vantel_zorvane::utils {
namespace {

using namespace std::chrono_literals;

// A one-shot signal between threads; every wait has a limit.
class Signal {
 public:
  // The flag is set under the mutex, so a waiter between its check and its sleep cannot miss it.
  // It stays set, and a later wait returns true at once.
  void fire() {
    std::lock_guard lock(mutex_);
    fired_ = true;
    changed_.notify_all();
  }
  // Returns the flag's last reading: true once fired, false after ten seconds without it. The
  // predicate also absorbs spurious wake-ups.
  bool wait() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [this] { return fired_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool fired_ = false;
};

// Items are numbers in the order they were made; disposals are recorded with their thread.
struct Items {
  // Guards the other fields, since items may be made and disposed of on different threads.
  std::mutex mutex;
  int made = 0;
  std::vector<int> disposed;
  std::vector<std::thread::id> disposed_on;
  // Both callbacks hold a pointer to this object, so it must outlive the pool and stay where it
  // is.
  LeasePool<int> pool(int max_items, LeasePoolOptions options = {}) {
    return LeasePool<int>(
        [this] {
          std::lock_guard lock(mutex);
          return ++made;
        },
        [this](int& item) {
          std::lock_guard lock(mutex);
          disposed.push_back(item);
          disposed_on.push_back(std::this_thread::get_id());
        },
        max_items, std::move(options));
  }
};

TEST(LeasePool, RoomForAtLeastOneItemAndNothingMadeBeforeTheFirstLease) {
  Items items;
  try {
    // The refusal comes from building the pool itself, before any lease is asked for.
    items.pool(0);
    ADD_FAILURE() << "a pool of 0 items was made";
  } catch (const std::invalid_argument& error) {
    EXPECT_STREQ(error.what(), "a pool needs room for at least one item");
  }
  auto pool = items.pool(1);
  EXPECT_EQ(items.made, 0);
  EXPECT_EQ(pool.open_items(), 0);
  EXPECT_FALSE(pool.timer_started());
}

TEST(LeasePool, GivesBackTheLastReturnedFirstAndReusesAfterAFailedScope) {
  Items items;
  auto pool = items.pool(2);
  {
    auto first = pool.lease();
    auto second = pool.lease();
    EXPECT_EQ(*first, 1);
    EXPECT_EQ(*second, 2);
    // `second` is given back first (reverse order of scope end), then `first`.
  }
  // The temporary lease ends with the full statement, so the item is already back for the next
  // line.
  EXPECT_EQ(*pool.lease(), 1);  // the one given back last
  try {
    auto lease = pool.lease();
    EXPECT_EQ(*lease, 1);
    throw std::runtime_error("inside the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(*pool.lease(), 1);
  // Two items served five leases, the one left by an exception included: unwinding gives the item
  // back like any other scope end.
  EXPECT_EQ(items.made, 2);
  EXPECT_FALSE(pool.timer_started());  // no idle lifetime: no timer thread, ever
}

TEST(LeasePool, ASecondCallerOfAOneItemPoolGetsTheSameItemOnceItIsBack) {
  Items items;
  auto pool = items.pool(1);
  int seen = 0;
  std::thread second;
  {
    auto lease = pool.lease();
    // Whether this thread has to wait or finds the item already back depends on timing; both ways
    // it must see item 1, not a new 2.
    second = std::thread([&] { seen = *pool.lease(); });
  }
  second.join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(items.made, 1);
}

TEST(LeasePool, AFailedMakeRestoresTheCountsAndLetsAWaiterMakeInItsPlace) {
  Signal making;
  Signal fail_now;
  std::atomic<int> calls{0};
  LeasePool<int> pool(
      [&] {
        // Only the first call blocks and throws. The waiter's call is the second and returns 42.
        if (++calls == 1) {
          making.fire();
          fail_now.wait();
          throw std::logic_error("make failed");
        }
        return 42;
      },
      [](int&) {}, 1);
  std::string failure;
  std::thread first([&] {
    try {
      pool.lease();
    } catch (const std::logic_error& error) {
      failure = error.what();
    }
  });
  // From here the failing make occupies the only place, so the waiter cannot become the first
  // caller.
  ASSERT_TRUE(making.wait());
  int waiter_got = 0;
  std::thread waiter([&] { waiter_got = *pool.lease(); });
  fail_now.fire();
  first.join();
  waiter.join();
  EXPECT_EQ(failure, "make failed");
  EXPECT_EQ(waiter_got, 42);
  // The failed make no longer counts; the one open item is the waiter's, now idle.
  EXPECT_EQ(pool.open_items(), 1);
}

TEST(LeasePool, AnIdleItemIsEndedOnTheTimerThreadOnceItsLifetimeHasPassed) {
  Items items;
  std::atomic<double> now{100.0};
  Signal disposed;
  LeasePool<int> pool(
      [&] { return ++items.made; },
      [&](int& item) {
        {
          std::lock_guard lock(items.mutex);
          items.disposed.push_back(item);
          items.disposed_on.push_back(std::this_thread::get_id());
        }
        // Fired after the record is complete and its lock released, so the woken test thread can
        // read it.
        disposed.fire();
      },
      2, {.idle_ttl_s = 0.01, .clock = [&] { return now.load(); }});
  { auto lease = pool.lease(); }
  EXPECT_EQ(pool.open_items(), 1);
  // The clock then stands still at 100.01, so an item must count as expired at exactly its
  // lifetime. A pool that waited for more would never dispose of it.
  now = 100.0 + 0.01;  // exactly one lifetime after the give-back
  ASSERT_TRUE(disposed.wait());
  EXPECT_EQ(pool.open_items(), 0);
  std::lock_guard lock(items.mutex);
  EXPECT_EQ(items.disposed, std::vector<int>{1});
  EXPECT_NE(items.disposed_on[0], std::this_thread::get_id());
}

TEST(LeasePool, CloseDisposesIdleItemsAndRefusesWaitingAndLaterLeases) {
  test_support::CapturedLog log("vantel_zorvane.utils.lease_pool");
  Items items;
  auto pool = items.pool(1, {.name = "parse workers", .closed_message = "The parse pool is closed."});
  std::string refused;
  std::thread waiter;
  std::thread closer;
  {
    auto lease = pool.lease();
    waiter = std::thread([&] {
      try {
        pool.lease();
      } catch (const PoolClosedError& error) {
        refused = error.what();
      }
    });
    // Close from another thread while this lease is held (and the waiter may wait).
    closer = std::thread([&] { pool.close(10.0); });
    // The lease is still held here, so the waiter can only end by being refused.
    waiter.join();  // refused once the pool is closed, waiting or not
    // Leaving the scope gives the item back to the closed pool: this thread disposes of
    // it, and the waiting close returns.
  }
  closer.join();
  EXPECT_EQ(refused, "The parse pool is closed.");
  try {
    pool.lease();
    ADD_FAILURE() << "a lease after close was granted";
  } catch (const PoolClosedError& error) {
    EXPECT_STREQ(error.what(), "The parse pool is closed.");
  }
  {
    std::lock_guard lock(items.mutex);
    EXPECT_EQ(items.disposed, std::vector<int>{1});
    EXPECT_EQ(items.disposed_on[0], std::this_thread::get_id());
  }
  pool.close(10.0);  // a second close finds nothing to do and returns at once
  EXPECT_EQ(pool.open_items(), 0);
  // The item came back within the ten seconds, so close had nothing to warn about.
  EXPECT_TRUE(log.messages().empty());
}

TEST(LeasePool, CloseWithAZeroLimitWarnsAndTheLentItemIsDisposedWhenItComesBack) {
  test_support::CapturedLog log("vantel_zorvane.utils.lease_pool");
  Items items;
  auto pool = items.pool(2, {.name = "readers"});
  { auto idle = pool.lease(); }
  {
    auto lease = pool.lease();  // the idle item, lent again
    // With a limit of zero, close does not wait for the lent item: it logs the count, 1, and
    // returns while that item stays open.
    pool.close(0.0);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Closing the pool of readers with 1 still in use"});
    EXPECT_EQ(pool.open_items(), 1);
  }
  EXPECT_EQ(pool.open_items(), 0);
  EXPECT_TRUE(pool.closed());
  std::lock_guard lock(items.mutex);
  // Item 1 was lent twice but made and disposed of once.
  EXPECT_EQ(items.disposed, std::vector<int>{1});
}

TEST(LeasePool, AFailingDisposeIsLoggedAtDebugAndTheCountsDropAllTheSame) {
  test_support::CapturedLog log("vantel_zorvane.utils.lease_pool");
  LeasePool<int> pool([] { return 1; }, [](int&) { throw std::runtime_error("already gone"); }, 1,
                   {.name = "connections"});
  { auto lease = pool.lease(); }
  // The error thrown by the dispose callback ends up in the log and does not leave close, and the
  // item stops counting although its disposal failed.
  pool.close();
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Could not dispose of an item of the pool of connections: already gone"});
  EXPECT_EQ(pool.open_items(), 0);
}

}  // namespace
}  // namespace vantel_zorvane::utils
