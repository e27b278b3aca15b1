/*
 * Drives small coroutine bodies on a real event loop and checks how tasks, waits and context
 * values behave together. Most tests hand one body to `run`, which makes a loop for that call
 * alone; the body spawns children and then steers them. A child gets its turns when the parent
 * yields or waits, so `yield_now` calls place the child at a known wait before the test cancels
 * it, sets an event or releases a permit. Several tests then act twice without yielding, because
 * the point under test lies between a wait being completed and its task resuming.
 */
#include "vantel_zorvane/runtime/runtime.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vantel_zorvane::runtime {
namespace {

using namespace std::chrono_literals;

// Shared by the context tests. The default "none" is what they expect to read wherever no value
// was set or copied in.
ContextVar<std::string> request_name("test_request_name", "none");

// The loop lives only for this call, so objects that must outlast one run, such as the locks of
// the first test, are declared by the caller.
template <class T>
T run(asio::awaitable<T> body) {
  EventLoop loop;
  return run_until_complete(loop, std::move(body));
}

// Each kind of wait, held open until its task is cancelled.
struct BlockingWait {
  // Serves as both the trace label and the name of the spawned task.
  std::string name;
  // A function rather than an awaitable, so the wait is created inside the running body, after the
  // lock has been taken.
  std::function<asio::awaitable<void>()> wait;
};

TEST(RuntimeCancellation, EveryWaitRaisesCancelledErrorWhenItsTaskIsCancelled) {
  // These objects are shared by all rounds while the loop is new in each, so every round has to
  // leave them as it found them.
  Event never;
  Semaphore no_permits(0);
  Lock held_lock;
  Queue<int> empty_queue(1);
  Queue<int> full_queue(1);
  // Fills the single slot, so that `put(2)` below has to wait.
  full_queue.try_put(1);
  // Stays invalid until the last row assigns it, which is how the loop body knows whether there is
  // a sleeper to end.
  Task<void> sleeper;
  // Rows whose wait yields a value are wrapped in a coroutine that drops it, since `wait` must
  // return `awaitable<void>`.
  std::vector<BlockingWait> waits = {
      {"sleep", [] { return sleep(3600s); }},
      {"event", [&] { return never.wait(); }},
      {"event with limit", [&]() -> asio::awaitable<void> { co_await never.wait(3600s); }},
      {"semaphore", [&] { return no_permits.acquire(); }},
      {"lock", [&] { return held_lock.acquire(); }},
      {"queue get", [&]() -> asio::awaitable<void> { co_await empty_queue.get(); }},
      {"queue put", [&] { return full_queue.put(2); }},
      {"task wait", [&]() -> asio::awaitable<void> {
         sleeper = spawn(sleep(3600s), "sleeper");
         co_await sleeper.wait();
       }},
  };
  for (const auto& wait : waits) {
    SCOPED_TRACE(wait.name);
    run(owned([&]() -> asio::awaitable<void> {
      // Taken in each round so that the "lock" row finds it held; the release further down lets
      // the next round take it again.
      co_await held_lock.acquire();
      auto waiter = spawn(wait.wait(), wait.name);
      // One turn lets the waiter reach its wait; the second leaves room for the sleeper which the
      // "task wait" row spawns in turn.
      co_await yield_now();
      co_await yield_now();
      // Proves the wait is really blocking. Cancelling a task that had already ended would test
      // nothing.
      EXPECT_FALSE(waiter.done());
      waiter.cancel();
      EXPECT_THROW(co_await waiter.wait(), CancelledError);
      EXPECT_TRUE(waiter.cancelled());
      held_lock.release();
      if (sleeper.valid()) {
        sleeper.cancel();  // waiting on a task never cancels the task itself
        EXPECT_THROW(co_await sleeper.wait(), CancelledError);
      }
    }));
    // A cancelled acquire must neither leave a permit behind nor stay in the queue of waiters.
    EXPECT_EQ(no_permits.free_permits(), 0);
    EXPECT_EQ(no_permits.waiting(), 0u);
  }
}

TEST(RuntimeCancellation, CancelBeforeAnyWaitRaisesAtTheNextWaitAndCanBeCaught) {
  run(owned([]() -> asio::awaitable<void> {
    Event proceed;
    int caught = 0;
    auto task = spawn(owned([&]() -> asio::awaitable<int> {
      try {
        co_await yield_now();
      } catch (const CancelledError&) {
        ++caught;
      }
      // The mark was consumed: later waits go on normally.
      co_await yield_now();
      co_return 7;
    }));
    // No yield has happened since the spawn, so the request is left as a mark that the first
    // `yield_now` in the body turns into an exception.
    task.cancel();
    {
      auto got = co_await task.wait();
      EXPECT_EQ(got, 7);
    }
    // One cancel raises once. Had the mark survived, the second yield would have thrown outside
    // the try block and `task.wait()` would not have given 7.
    EXPECT_EQ(caught, 1);
  }));
}

TEST(RuntimeCancellation, CancelAfterEventFiredButBeforeResumeRaises) {
  run(owned([]() -> asio::awaitable<void> {
    Event event;
    bool resumed_normally = false;
    auto waiter = spawn(owned([&]() -> asio::awaitable<void> {
      co_await event.wait();
      resumed_normally = true;
    }));
    // Puts the waiter inside `event.wait()`; without this turn the test would repeat the case of a
    // cancel before any wait.
    co_await yield_now();
    event.set();     // the waiter's wait is complete; it has not resumed yet
    waiter.cancel();  // same turn of the loop
    EXPECT_THROW(co_await waiter.wait(), CancelledError);
    EXPECT_FALSE(resumed_normally);
  }));
}

TEST(RuntimeCancellation, CancelAfterTimerFiredButBeforeResumeRaises) {
  // Made here instead of through `run`, because the raw timer needs the loop's executor.
  EventLoop loop;
  bool resumed_normally = false;
  bool cancel_found_wait_completed = false;
  const auto start = Clock::now();
  // Both deadlines are counted from one start, so the canceller is due 20 ms before the sleeper
  // however long the setup takes.
  const auto canceller_at = start + 20ms;
  const auto sleeper_at = start + 40ms;
  // Declared outside the coroutine so its final state can be asked after the loop run.
  Task<void> sleeper;
  // A named lambda: the coroutine reads its captures through the closure, which therefore has to
  // outlive the run.
  auto main = [&]() -> asio::awaitable<void> {
    sleeper = spawn(owned([&]() -> asio::awaitable<void> {
      // The remaining time is worked out when the sleep begins. A start after 1 ms gives a sleep
      // of about 39 ms, still due at 40 ms.
      co_await sleep(Seconds(sleeper_at - Clock::now()));
      resumed_normally = true;
    }), "sleeper");
    co_await yield_now();  // the sleeper's timer is armed now
    // A raw timer that expires before the sleeper's: once both have expired, the loop runs
    // this handler first and the sleeper's continuation right after, so the cancel lands
    // between the timer firing and the task resuming.
    asio::steady_timer canceller(loop.executor(), canceller_at);
    // This handler cannot run before `main` suspends at `sleeper.wait()`. By then 45 ms have
    // passed and both timers are overdue.
    canceller.async_wait([&](const std::error_code&) {
      cancel_found_wait_completed = !detail::current_frame();
      sleeper.cancel();
    });
    // Hold the loop thread until both timers are due, so they fire in one batch.
    while (Clock::now() < sleeper_at + 5ms) {
    }
    try {
      co_await sleeper.wait();
    } catch (const CancelledError&) {
    }
  };
  run_until_complete(loop, main());
  EXPECT_TRUE(sleeper.cancelled());
  EXPECT_FALSE(resumed_normally);
  EXPECT_TRUE(cancel_found_wait_completed);
}

TEST(RuntimeCancellation, SemaphorePermitHandedToCancelledWaiterPassesToTheNext) {
  run(owned([]() -> asio::awaitable<void> {
    // The single permit goes to this body, then by the release to `first`, by its cancellation to
    // `second`, and back to the gate when `second` releases it.
    Semaphore gate(1);
    co_await gate.acquire();
    std::vector<std::string> order;
    auto first = spawn(owned([&]() -> asio::awaitable<void> {
      co_await gate.acquire();
      order.push_back("first");
    }));
    auto second = spawn(owned([&]() -> asio::awaitable<void> {
      co_await gate.acquire();
      order.push_back("second");
      gate.release();
    }));
    co_await yield_now();
    gate.release();  // handed to `first`, which has not resumed
    first.cancel();
    EXPECT_THROW(co_await first.wait(), CancelledError);
    // Would never return if the permit were lost along with `first`.
    co_await second.wait();
    EXPECT_EQ(order, std::vector<std::string>{"second"});
    EXPECT_EQ(gate.free_permits(), 1);
  }));
}

TEST(RuntimeSemaphore, WaitersAreServedInTheOrderTheyBeganToWait) {
  run(owned([]() -> asio::awaitable<void> {
    Semaphore gate(0);
    std::vector<int> order;
    std::vector<Task<void>> waiters;
    for (int i = 0; i < 5; ++i) {
      // `i` is copied because the loop variable moves on while the waiter is still waiting.
      waiters.push_back(spawn(owned([&, i]() -> asio::awaitable<void> {
        co_await gate.acquire();
        order.push_back(i);
      })));
      // Each waiter gets a turn before the next is spawned, so the order of waiting is the order
      // of `i`.
      co_await yield_now();
    }
    for (int i = 0; i < 5; ++i) gate.release();
    for (auto& waiter : waiters) co_await waiter.wait();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    // Five releases met five waiters, so no permit is left over.
    EXPECT_FALSE(gate.try_acquire());
  }));
}

TEST(RuntimeContext, ChildCopiesParentAndChangesStayInTheirTask) {
  run(owned([]() -> asio::awaitable<void> {
    auto token = request_name.set("parent");
    auto child = spawn(owned([]() -> asio::awaitable<std::string> {
      std::string seen = request_name.get();
      request_name.set("child");
      // Gives the parent a turn between the child's set and its second read.
      co_await yield_now();
      co_return seen + "/" + request_name.get();
    }));
    request_name.set("parent-later");  // after the child was made: not seen by it
    {
      auto got = co_await child.wait();
      EXPECT_EQ(got, "parent/child");
    }
    EXPECT_EQ(request_name.get(), "parent-later");
    // The token belongs to the first set, so the reset goes back past "parent-later" to the
    // default.
    request_name.reset(token);
    EXPECT_EQ(request_name.get(), "none");
  }));
}

TEST(RuntimeContext, InterleavedTasksEachSeeTheirOwnValue) {
  run(owned([]() -> asio::awaitable<void> {
    Event go;
    // Not a temporary: both coroutines use the captured `go` through this closure, so it must live
    // until they end.
    auto make = [&](std::string value) -> asio::awaitable<std::string> {
      request_name.set(value);
      co_await go.wait();
      co_return request_name.get();
    };
    auto a = spawn(make("a"));
    auto b = spawn(make("b"));
    // Both tasks have now set their value and wait. With one shared value, `a` would read the
    // later "b".
    co_await yield_now();
    go.set();
    {
      auto got = co_await a.wait();
      EXPECT_EQ(got, "a");
    }
    {
      auto got = co_await b.wait();
      EXPECT_EQ(got, "b");
    }
    EXPECT_EQ(request_name.get(), "none");
  }));
}

TEST(RuntimeContext, EmptySpawnAndNewThreadsStartWithDefaults) {
  run(owned([]() -> asio::awaitable<void> {
    ContextValueScope scope(request_name, std::string("request"));
    auto detached = spawn_empty(*EventLoop::current(), owned([]() -> asio::awaitable<std::string> {
      co_return request_name.get();
    }));
    {
      auto got = co_await detached.wait();
      EXPECT_EQ(got, "none");
    }
    std::string on_thread;
    // The join in the same statement makes the write to `on_thread` complete before it is read.
    std::thread([&] { on_thread = request_name.get(); }).join();
    EXPECT_EQ(on_thread, "none");
    EXPECT_EQ(request_name.get(), "request");
  }));
}

TEST(RuntimeTasks, DoneCallbacksRunOnTheLoopAfterTheTaskEnds) {
  run(owned([]() -> asio::awaitable<void> {
    Event called;
    bool on_loop = false;
    bool was_done = false;
    auto task = spawn(owned([]() -> asio::awaitable<int> { co_return 3; }), "three");
    EXPECT_EQ(task.name(), "three");
    // The event is set last, so both flags are written before the waiting body can resume.
    task.add_done_callback([&](const Task<int>& done) {
      on_loop = EventLoop::current() != nullptr;
      was_done = done.done();
      called.set();
    });
    {
      // The limit turns a callback that never comes into a failed check instead of a hang.
      bool got = co_await called.wait(5s);
      EXPECT_TRUE(got);
    }
    EXPECT_TRUE(on_loop);
    EXPECT_TRUE(was_done);
    // Added after the end: still posted, never run inline.
    bool late = false;
    task.add_done_callback([&](const Task<int>&) { late = true; });
    EXPECT_FALSE(late);
    co_await yield_now();
    co_await yield_now();
    EXPECT_TRUE(late);
  }));
}

TEST(RuntimeTasks, ShieldLetsTheBodyFinishWhenTheCallerIsCancelled) {
  run(owned([]() -> asio::awaitable<void> {
    Event release;
    bool body_finished = false;
    auto caller = spawn(owned([&]() -> asio::awaitable<void> {
      co_await shield(owned([&]() -> asio::awaitable<void> {
        co_await release.wait();
        body_finished = true;
      }));
    }));
    // Two turns, so that the caller and the body it shields can both get as far as waiting for
    // `release`.
    co_await yield_now();
    co_await yield_now();
    caller.cancel();
    EXPECT_THROW(co_await caller.wait(), CancelledError);
    EXPECT_FALSE(body_finished);
    release.set();
    // Bounded to four turns, so a body that was dropped fails the check below instead of looping
    // forever.
    for (int i = 0; i < 4 && !body_finished; ++i) co_await yield_now();
    EXPECT_TRUE(body_finished);
  }));
}

TEST(RuntimeTasks, WaitForGivesTheResultInTimeAndCancelsTheBodyAtTheLimit) {
  run(owned([]() -> asio::awaitable<void> {
    {
      auto got = co_await wait_for(owned([]() -> asio::awaitable<int> { co_return 5; }), 10s);
      EXPECT_EQ(got, 5);
    }
    bool body_cancelled = false;
    Event never;
    EXPECT_THROW(co_await wait_for(
                     owned([&]() -> asio::awaitable<int> {
                       try {
                         co_await never.wait();
                       } catch (const CancelledError&) {
                         body_cancelled = true;
                         // The cancellation is passed on after being noted; the caller of
                         // `wait_for` sees it as a TimeoutError.
                         throw;
                       }
                       co_return 1;
                     }),
                     0.01s),
                 TimeoutError);
    // Checked with no yield after the throw, so the body must have finished unwinding before
    // `wait_for` raised.
    EXPECT_TRUE(body_cancelled);
    EXPECT_THROW(co_await wait_for(owned([]() -> asio::awaitable<int> {
                   throw std::runtime_error("body failed");
                   // Never reached, but the keyword makes the lambda a coroutine, so the error
                   // arises when the body runs and not when the lambda is called.
                   co_return 0;
                 }), 10s),
                 std::runtime_error);
  }));
}

TEST(RuntimeTasks, GatherFailFastRaisesTheFirstErrorAndCancelsTheRest) {
  run(owned([]() -> asio::awaitable<void> {
    Event never;
    bool slow_cancelled = false;
    std::vector<asio::awaitable<int>> bodies;
    // Can end only by cancellation, as nothing sets `never`.
    bodies.push_back(owned([&]() -> asio::awaitable<int> {
      try {
        co_await never.wait();
      } catch (const CancelledError&) {
        slow_cancelled = true;
        throw;
      }
      co_return 0;
    }));
    bodies.push_back(owned([]() -> asio::awaitable<int> {
      throw std::logic_error("second failed");
      co_return 0;
    }));
    try {
      co_await gather(std::move(bodies));
      ADD_FAILURE() << "gather did not fail";
    } catch (const std::logic_error& error) {
      EXPECT_STREQ(error.what(), "second failed");
    }
    // No turn is given after the error arrives, so gather has to wait for the cancelled body
    // before it raises.
    EXPECT_TRUE(slow_cancelled);
  }));
}

TEST(RuntimeTasks, GatherCollectGivesEveryOutcomeInOrder) {
  run(owned([]() -> asio::awaitable<void> {
    std::vector<asio::awaitable<int>> bodies;
    // Yields once so that it can finish after the others; its outcome must still come first.
    bodies.push_back(owned([]() -> asio::awaitable<int> {
      co_await yield_now();
      co_return 1;
    }));
    bodies.push_back(owned([]() -> asio::awaitable<int> {
      throw std::logic_error("bad");
      co_return 0;
    }));
    bodies.push_back(owned([]() -> asio::awaitable<int> { co_return 3; }));
    auto outcomes = co_await gather(std::move(bodies), GatherMode::collect);
    EXPECT_EQ(outcomes.size(), 3u);
    // The ASSERT macros use a plain `return`, which a coroutine does not allow, so the size guard
    // is written out.
    if (outcomes.size() != 3u) co_return;
    EXPECT_EQ(*outcomes[0].value, 1);
    EXPECT_FALSE(outcomes[1].ok());
    EXPECT_EQ(*outcomes[2].value, 3);
  }));
}

TEST(RuntimeQueue, PutWaitsForRoomAndGetWaitsForAnItem) {
  run(owned([]() -> asio::awaitable<void> {
    Queue<int> queue(1);
    co_await queue.put(1);
    // The only slot holds 1, so this put waits until the first get makes room.
    auto putter = spawn(queue.put(2));
    co_await yield_now();
    EXPECT_FALSE(putter.done());
    {
      auto got = co_await queue.get();
      EXPECT_EQ(got, 1);
    }
    co_await putter.wait();
    {
      auto got = co_await queue.get();
      EXPECT_EQ(got, 2);
    }
    EXPECT_THROW(Queue<int>(0), std::invalid_argument);
  }));
}

TEST(RuntimeQueue, WokenGetterCancelledBeforeResumePassesTheItemOn) {
  run(owned([]() -> asio::awaitable<void> {
    Queue<int> queue(2);
    auto first = spawn(queue.get());
    auto second = spawn(queue.get());
    // Both getters are now waiting, `first` ahead of `second`.
    co_await yield_now();
    queue.try_put(9);  // wakes `first`
    first.cancel();
    EXPECT_THROW(co_await first.wait(), CancelledError);
    {
      // If the wake-up were lost with `first`, the limit would raise TimeoutError rather than let
      // the test hang.
      auto got = co_await wait_for(second.wait(), 5s);
      EXPECT_EQ(got, 9);
    }
  }));
}

TEST(RuntimeLoop, PostFromAnotherThreadRunsOnTheLoopAndClosedLoopRefuses) {
  EventLoop loop;
  run_until_complete(loop, owned([&]() -> asio::awaitable<void> {
    Event posted;
    std::thread::id ran_on;
    std::thread poster([&] {
      loop.post_threadsafe([&] {
        ran_on = std::this_thread::get_id();
        posted.set();
      });
    });
    {
      bool got = co_await posted.wait(10s);
      EXPECT_TRUE(got);
    }
    // A `std::thread` destroyed while still joinable ends the process, so the join comes before
    // the locals go.
    poster.join();
    EXPECT_EQ(ran_on, std::this_thread::get_id());
  }));
  // Closing comes after the run. From then on one form of posting throws and the other returns
  // false.
  loop.close();
  EXPECT_THROW(loop.post_threadsafe([] {}), LoopClosedError);
  EXPECT_FALSE(loop.try_post_threadsafe([] {}));
}

}  // namespace
}  // namespace vantel_zorvane::runtime
