/*
 * Checks how the offloader moves blocking calls from the loop to lane threads: context and
 * results, the limit on slow calls, cancellation, shutdown, idling and request tracking. Most
 * tests follow one pattern: a call marks itself in `Started` and blocks on a `Gate`, the loop
 * awaits `reach` so that the state is known, checks the counters, then opens the gate. A gate must
 * be opened before its call is awaited, or the test stalls until the time limit. `slow_call` is a
 * context value, so it decides for calls made in its scope whether they need a slot.
 */
#include "vantel_zorvane/runtime/offload.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vantel_zorvane::runtime {
namespace {

using namespace std::chrono_literals;

template <class T>
T run_main(EventLoop& loop, asio::awaitable<T> body) {
  return run_until_complete(loop, std::move(body));
}

// A gate that lane calls block on until the test opens it; every wait has a limit.
class Gate {
 public:
  // A gate stays open for good, so a call that arrives later passes at once and opening it twice
  // does no harm.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool wait() {
    std::unique_lock lock(mutex_);
    // The predicate covers a gate opened before the wait began as well as spurious wakeups. After
    // 10 s the wait gives up, so a failed test cannot block a lane thread for ever.
    return changed_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// Counts lane calls that have started, as seen from the loop.
class Started {
 public:
  explicit Started(EventLoop& loop) : loop_(loop) {}
  // Lane thread.
  void mark(int id) {
    // The change is posted to the loop, so `order` and `changed_` are touched on the loop thread
    // only and need no lock. The posted function keeps `this`, so the object must outlive it.
    loop_.post_threadsafe([this, id] {
      order.push_back(id);
      changed_.set();
    });
  }
  // Loop: waits until `count` calls have started.
  asio::awaitable<bool> reach(std::size_t count) {
    // Nothing else runs on the loop between the check and the wait, so clearing the event cannot
    // lose a mark. The count is checked again after each wakeup, because one wakeup need not mean
    // that enough calls have started. The 10 s limit starts afresh with each wait.
    while (order.size() < count) {
      changed_.clear();
      bool changed = co_await changed_.wait(10s);
      if (!changed) co_return false;
    }
    co_return true;
  }
  std::vector<int> order;

 private:
  EventLoop& loop_;
  Event changed_;
};

std::string thread_name() {
  // Linux limits a thread name to 15 characters and a terminating zero.
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST(Offloader, DefaultLaneRunsSlowCallsAtOnceOnNamedThreads) {
  EventLoop loop;
  Offloader lane;
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    ContextValueScope slow(slow_call, true);
    auto name_fn = [] { return thread_name(); };
    std::string name = co_await lane.run(name_fn);
    EXPECT_EQ(name, "zorvane-tool-1");
    EXPECT_EQ(lane.slow_waiting(), 0);
    // Threads are started on demand: one call, one thread.
    EXPECT_EQ(lane.threads_started(), 1);
  }));
  EXPECT_THROW(Offloader(0), std::invalid_argument);
}

TEST(Offloader, ResultsErrorsAndContextCrossInOneDirection) {
  EventLoop loop;
  Offloader lane(2);
  ContextVar<std::string> field("test_field", "unset");
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    field.set("caller");
    // The lane call sees the caller's value, but its own `set` changes only its copy, so the
    // caller still reads "caller" afterwards.
    auto read_and_set = [&field] {
      std::string seen = field.get();
      field.set("lane");
      return seen;
    };
    std::string seen = co_await lane.run(read_and_set);
    EXPECT_EQ(seen, "caller");
    EXPECT_EQ(field.get(), "caller");
    auto add = [](int a, int b) { return a + b; };
    int sum = co_await lane.run(add, 2, 3);
    EXPECT_EQ(sum, 5);
    auto fail = []() -> int { throw std::logic_error("lane failure"); };
    // An exception thrown on the lane comes out of the caller's `co_await` with its type kept, and
    // the failed call no longer counts as active.
    EXPECT_THROW(co_await lane.run(fail), std::logic_error);
    EXPECT_EQ(lane.active(), 0);
  }));
}

TEST(Offloader, SlowCallsBeyondTheSlotsWaitInOrderAndTheTwentiethIsRefused) {
  EventLoop loop;
  // 3 running and 16 waiting make 19 accepted calls. With 8 threads, it is the slots that hold
  // calls back, not a lack of threads.
  Offloader lane(8, {.slow_slots = 3, .max_slow_waiting = 16});
  // A `Gate` holds a mutex and cannot be moved, so the vector keeps pointers.
  std::vector<std::unique_ptr<Gate>> gates;
  for (int i = 0; i < 19; ++i) gates.push_back(std::make_unique<Gate>());
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    ContextValueScope slow(slow_call, true);
    std::vector<Task<void>> calls;
    for (int i = 0; i < 19; ++i) {
      // `i` is captured by value because the calls run after the loop variable has moved on.
      auto blocked = [&, i] {
        started.mark(i);
        gates[i]->wait();
      };
      calls.push_back(spawn(lane.run(blocked)));
      // Lets the new task get as far as taking a slot or joining the queue. Calls 0 to 2 take the
      // slots, so the count stays 0; `i` = 3 gives 1 and `i` = 18 gives 16.
      co_await yield_now();
      EXPECT_EQ(lane.slow_waiting(), std::max(0, i - 2)) << "after call " << i + 1;
    }
    {
      // Having a slot is not yet running: the calls start on other threads, so `active` is read
      // only after three have marked themselves.
      bool reached = co_await started.reach(3);
      EXPECT_TRUE(reached);
    }
    EXPECT_EQ(lane.active(), 3);
    auto nothing = [] {};
    try {
      co_await lane.run(nothing);
      ADD_FAILURE() << "the 20th slow call was not refused";
    } catch (const LaneBusyError& error) {
      EXPECT_STREQ(error.what(), "The daemon is busy: 16 slow requests are already waiting for their turn");
      EXPECT_EQ(error.hint(), "Retry in a few seconds, or ask for less: a narrower query or a smaller scope.");
      // Code that knows only the base error must get the same hint.
      const TryAgainLaterError& base = error;
      EXPECT_EQ(base.hint(), LaneBusyError::HINT);
    }
    // Free one slot at a time: each goes to the call that has waited longest.
    for (int k = 0; k < 16; ++k) {
      // Opening gate `k` ends call `k` and frees its slot. For `k` = 0, call 3 starts as the
      // fourth and 15 still wait; for `k` = 15, call 18 starts as the nineteenth and none wait.
      gates[k]->open();
      bool reached = co_await started.reach(4 + k);
      EXPECT_TRUE(reached);
      EXPECT_EQ(started.order.back(), 3 + k);
      EXPECT_EQ(lane.slow_waiting(), 15 - k);
    }
    // Gates 16 to 18 are still shut here, and their calls must end before they can be awaited.
    for (auto& gate : gates) gate->open();
    for (auto& call : calls) co_await call.wait();
    EXPECT_EQ(lane.slow_waiting(), 0);
  }));
}

TEST(Offloader, ZeroWaitingAllowedRefusesWheneverTheGateIsFull) {
  EventLoop loop;
  // With no waiting allowed, a slow call either gets the slot at once or is refused.
  Offloader lane(4, {.slow_slots = 1, .max_slow_waiting = 0});
  Gate gate;
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    ContextValueScope slow(slow_call, true);
    auto blocked = [&] {
      started.mark(0);
      gate.wait();
    };
    auto holder = spawn(lane.run(blocked));
    {
      bool reached = co_await started.reach(1);
      EXPECT_TRUE(reached);
    }
    auto nothing = [] {};
    EXPECT_THROW(co_await lane.run(nothing), LaneBusyError);
    // A cheap call is never limited.
    slow_call.set(false);
    co_await lane.run(nothing);
    gate.open();
    co_await holder.wait();
  }));
}

TEST(Offloader, CancelledWaiterLeavesTheFreeSlotsUnchanged) {
  EventLoop loop;
  Offloader lane(4, {.slow_slots = 1});
  Gate gate;
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    ContextValueScope slow(slow_call, true);
    auto blocked = [&] {
      started.mark(0);
      gate.wait();
    };
    auto holder = spawn(lane.run(blocked));
    {
      bool reached = co_await started.reach(1);
      EXPECT_TRUE(reached);
    }
    bool waiter_ran = false;
    auto never_runs = [&] { waiter_ran = true; };
    auto waiter = spawn(lane.run(never_runs));
    // The waiter must be in the queue before it is cancelled, or the test would not cover leaving
    // the queue.
    co_await yield_now();
    EXPECT_EQ(lane.slow_waiting(), 1);
    waiter.cancel();
    EXPECT_THROW(co_await waiter.wait(), CancelledError);
    EXPECT_EQ(lane.slow_waiting(), 0);
    gate.open();
    // The next steps tell both wrong counts apart. If the cancelled waiter had given back a slot
    // it never held, two would be free and the third call would not wait; if a slot had been lost,
    // the second call would never start and `reach` would return false.
    co_await holder.wait();
    // The one slot is free again: exactly one slow call can hold it now.
    Gate second_gate;
    auto second_blocked = [&] {
      started.mark(1);
      second_gate.wait();
    };
    auto second = spawn(lane.run(second_blocked));
    {
      bool reached = co_await started.reach(2);
      EXPECT_TRUE(reached);
    }
    auto third = spawn(lane.run(never_runs));
    co_await yield_now();
    EXPECT_EQ(lane.slow_waiting(), 1);
    second_gate.open();
    co_await second.wait();
    co_await third.wait();
    EXPECT_TRUE(waiter_ran);  // the third call, not the cancelled one
  }));
}

TEST(Offloader, CallerCancelledWhileItsCallRunsKeepsTheSlotUntilTheCallEnds) {
  EventLoop loop;
  Offloader lane(4, {.slow_slots = 1});
  Gate gate;
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    ContextValueScope slow(slow_call, true);
    auto blocked = [&] {
      started.mark(0);
      gate.wait();
    };
    auto running = spawn(lane.run(blocked));
    {
      bool reached = co_await started.reach(1);
      EXPECT_TRUE(reached);
    }
    auto next = [&] { started.mark(1); };
    auto waiting = spawn(lane.run(next));
    co_await yield_now();
    // Cancelling ends the caller's wait, not the function on the lane thread, which stays blocked
    // on the gate.
    running.cancel();
    EXPECT_THROW(co_await running.wait(), CancelledError);
    // Gives the waiting call several turns in which it would start if the slot had been released
    // too early.
    for (int i = 0; i < 3; ++i) co_await yield_now();
    EXPECT_EQ(started.order.size(), 1u);  // the slot is still held by the running call
    EXPECT_EQ(lane.slow_waiting(), 1);
    EXPECT_EQ(lane.active(), 1);
    gate.open();
    co_await waiting.wait();
    EXPECT_EQ(started.order, (std::vector<int>{0, 1}));
  }));
}

TEST(Offloader, ShutdownDropsQueuedCallsAndRefusesLaterOnes) {
  EventLoop loop;
  Offloader lane(1, {.slow_slots = 1});
  Gate gate;
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    // Runs outside the slow scope, so it takes the only thread but not the slot.
    auto blocked = [&] {
      started.mark(0);
      gate.wait();
      return 1;
    };
    bool queued_ran = false;
    auto queued_fn = [&] { queued_ran = true; };
    Task<int> running = spawn(lane.run(blocked));
    {
      bool reached = co_await started.reach(1);
      EXPECT_TRUE(reached);
    }
    auto queued = spawn(lane.run(queued_fn));  // one thread: this one queues
    // Declared outside the block because it is awaited after the slow scope has ended.
    Task<void> slow_waiter;
    {
      ContextValueScope slow(slow_call, true);
      auto slow_blocked = [&] { gate.wait(); };
      auto slow_holder = spawn(lane.run(slow_blocked));  // takes the slot, queues
      slow_waiter = spawn(lane.run(queued_fn));          // waits for the slot
      // Both slow tasks must reach their places before the shutdown: one holds the slot and queues
      // for the thread, the other still waits for the slot.
      co_await yield_now();
      EXPECT_EQ(lane.active(), 1);  // queued calls are not counted
      EXPECT_EQ(lane.slow_waiting(), 1);
      // The gate is still shut, so the shutdown meets one running call, two queued for the thread
      // and one waiting for the slot. Those already queued end as cancelled; the one without a
      // slot gets the same error as a call made later.
      lane.shutdown();
      EXPECT_THROW(co_await slow_holder.wait(), CancelledError);
    }
    EXPECT_THROW(co_await queued.wait(), CancelledError);
    try {
      co_await slow_waiter.wait();
      ADD_FAILURE() << "the waiting slow call was not refused";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "the offloader is shut down");
    }
    auto nothing = [] {};
    try {
      co_await lane.run(nothing);
      ADD_FAILURE() << "a call after shutdown was not refused";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "the offloader is shut down");
    }
    gate.open();
    // A call that was running at the shutdown still finishes and delivers its result.
    int result = co_await running.wait();
    EXPECT_EQ(result, 1);
    // Two calls share this function, and neither may have run.
    EXPECT_FALSE(queued_ran);
  }));
}

TEST(Offloader, WaitIdleAnswersAtOnceWhenIdleAndFalseAtAZeroLimit) {
  EventLoop loop;
  Offloader lane(2);
  Gate gate;
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    // A zero limit still answers true when nothing runs; it only rules out waiting.
    bool idle = co_await lane.wait_idle(0.0);
    EXPECT_TRUE(idle);
    EXPECT_EQ(lane.threads_started(), 0);  // no call yet, no thread
    auto blocked = [&] {
      started.mark(0);
      gate.wait();
    };
    auto running = spawn(lane.run(blocked));
    {
      bool reached = co_await started.reach(1);
      EXPECT_TRUE(reached);
    }
    idle = co_await lane.wait_idle(0.0);
    EXPECT_FALSE(idle);
    gate.open();
    // The call may still be finishing just after the gate opens, so this wait needs a real limit.
    idle = co_await lane.wait_idle(10.0);
    EXPECT_TRUE(idle);
    co_await running.wait();
  }));
}

TEST(Offloader, CallsForARequestRecordTheirThreadWhileTheyRun) {
  EventLoop loop;
  Offloader lane(2);
  InflightRegistry registry;
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    auto own_thread_listed = [] {
      auto request = current_request.get();
      auto threads = request->threads();
      // The request must list exactly the thread that runs the call, so the id is recorded before
      // the function starts.
      return threads.size() == 1 && threads[0] == std::this_thread::get_id();
    };
    auto no_request = [] { return current_request.get() == nullptr; };
    bool outside = co_await lane.run(no_request);
    EXPECT_TRUE(outside);
    auto tracked = registry.track(1, std::int64_t{7}, "search", "find");
    bool listed = co_await lane.run(own_thread_listed);
    EXPECT_TRUE(listed);
    EXPECT_TRUE(tracked.request()->threads().empty());
    auto fail = []() -> int { throw std::logic_error("x"); };
    EXPECT_THROW(co_await lane.run(fail), std::logic_error);
    // The thread is removed on the error path too; otherwise the request would go on listing a
    // thread that no longer works for it.
    EXPECT_TRUE(tracked.request()->threads().empty());
  }));
}

TEST(Offloader, DetachedTaskInsideASlowRequestCarriesNothingOfIt) {
  EventLoop loop;
  // One slot and no waiting: if the detached task had inherited `slow_call`, its lane call would
  // be refused with `LaneBusyError` while the holder blocks.
  Offloader lane(4, {.slow_slots = 1, .max_slow_waiting = 0});
  InflightRegistry registry;
  Gate gate;
  Started started(loop);
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    auto tracked = registry.track(1, std::string("r1"), "search", nullptr);
    ContextValueScope slow(slow_call, true);
    auto blocked = [&] {
      started.mark(0);
      gate.wait();
    };
    auto holder = spawn(lane.run(blocked));  // the one slot is taken
    {
      bool reached = co_await started.reach(1);
      EXPECT_TRUE(reached);
    }
    auto seen = [] { return !slow_call.get() && current_request.get() == nullptr; };
    auto detached = detached_task(owned([&]() -> asio::awaitable<bool> {
      // Checked on the loop and again on the lane, since the lane call copies the context of the
      // detached task.
      bool on_loop = !slow_call.get() && current_request.get() == nullptr;
      bool on_lane = co_await lane.run(seen);  // no slot needed: it is not slow
      co_return on_loop && on_lane;
    }), "reindex");
    bool clean = co_await detached.wait();
    EXPECT_TRUE(clean);
    EXPECT_EQ(detached.name(), "reindex");
    gate.open();
    co_await holder.wait();
  }));
}

TEST(Offloader, ControlLaneIsMadeOnceForConcurrentFirstCalls) {
  Offloader* first = nullptr;
  Offloader* second = nullptr;
  // Two threads race to make the first use. The pointers are compared only after both joins, which
  // make the writes visible here.
  std::thread a([&] { first = &control_lane(); });
  std::thread b([&] { second = &control_lane(); });
  a.join();
  b.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(&control_lane(), first);
  EventLoop loop;
  run_main(loop, owned([&]() -> asio::awaitable<void> {
    auto name_fn = [] { return thread_name(); };
    std::string name = co_await control_lane().run(name_fn);
    // The prefix has 14 characters, which leaves room for one more within the limit of 15. The
    // number is not checked.
    EXPECT_EQ(name.rfind("zorvane-contr-", 0), 0u) << name;
  }));
}

}  // namespace
}  // namespace vantel_zorvane::runtime
