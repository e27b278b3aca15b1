// The spending bounds: shares given back once, the held-share test, the bounded wait, the
// request rates, the daily spend on a fake clock and day, and the run budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/captured_log.h"
#include "vantel_zorvane/decision/spending_bounds.h"

namespace vantel_zorvane::decision {
namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
// The capturing tests compare the whole list of warnings taken under this name, so an extra or
// reworded warning fails them.
const std::string BOUNDS_LOGGER = "vantel_zorvane.decision.spending_bounds";

// A UTC day the test turns over by hand, and a monotonic clock it moves by hand.
class FakeDay {
 public:
  explicit FakeDay(std::string day) : day_(std::move(day)) {}
  void set(std::string day) {
    std::lock_guard lock(mutex_);
    day_ = std::move(day);
  }
  // The returned function keeps a pointer to this object, so the FakeDay must outlive any
  // DailySpend using it. The tests declare it first, which makes it the last to be destroyed.
  TodayFunction today() {
    return [this] {
      std::lock_guard lock(mutex_);
      return day_;
    };
  }

 private:
  std::mutex mutex_;
  std::string day_;
};

struct FakeClock {
  // Time stands still unless a test changes it, so a deadline of now - 1.0 is 999 and has passed
  // from the start, while one ahead of now is not reached by waiting. Atomic because waiting
  // threads read it as well.
  std::atomic<double> now{1000.0};
  Clock clock() {
    return [this] { return now.load(); };
  }
};

// A ledger of fixed figures per day that counts what it is asked, and fails while told to.
class FakeLedger {
 public:
  explicit FakeLedger(std::map<std::string, double> figures) : figures_(std::move(figures)) {}
  void fail(bool failing) { failing_ = failing; }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  LedgerFunction ledger() {
    return [this](const std::string& day) {
      {
        std::lock_guard lock(mutex_);
        // The day is noted before the failure is raised, so asked() counts failed reads too. The
        // retry tests depend on that.
        asked_.push_back(day);
      }
      if (failing_) throw std::runtime_error("database disk image is malformed");
      // The figures are not changed after construction, which is why this lookup is outside the
      // lock. A day without an entry costs 0.0.
      const auto found = figures_.find(day);
      return found == figures_.end() ? 0.0 : found->second;
    };
  }

 private:
  std::map<std::string, double> figures_;
  std::atomic<bool> failing_{false};
  std::mutex mutex_;
  std::vector<std::string> asked_;
};

// The leading false marks a reply that was paid for; the tests write PaidReply{true, ...} for a
// cache hit.
PaidReply paid(double cost, std::int64_t input_tokens = 0) { return PaidReply{false, input_tokens, cost}; }

BoundFunction fixed(double bound) {
  return [bound] { return bound; };
}

// A stop callback that counts how often a waiting call looked at it: a call only looks
// once it found no room.
struct CountingStop {
  std::atomic<int> looks{0};
  std::atomic<bool> stop{false};
  StopCallback callback() {
    return [this] {
      // Counted before the flag is read, so a look that ends the wait is counted as well.
      looks += 1;
      return stop.load();
    };
  }
  // Until the stop was looked at `times` times in all; a failure after 10 s, not a hang.
  void until_waiting(int times = 1) const {
    // Uses the real steady clock, since FakeClock does not advance and would leave this loop
    // without an end.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (looks.load() < times) {
      if (std::chrono::steady_clock::now() > give_up) {
        ADD_FAILURE() << "the call never waited (" << looks.load() << " looks of " << times << ")";
        // Returns after recording the failure instead of throwing, so the test goes on to release
        // its shares and join its thread. Destroying a joinable std::thread would end the process.
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
};

// Error is named by the caller and Call is deduced. An exception of an unrelated type passes
// through, so the tests check the type as well as the text.
template <class Error, class Call>
std::string error_of(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "<no error>";
}

std::vector<std::string> warnings(const test_support::CapturedLog& log) {
  std::vector<std::string> found;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) found.push_back(record.message);
  return found;
}

// ---- Shares ---------------------------------------------------------------------------

struct GiveBacks {
  std::vector<std::optional<PaidReply>> seen;
  Share::GiveBack record() {
    return [this](const PaidReply* reply) {
      // The reply is copied during the callback instead of keeping the pointer. A null pointer,
      // meaning the share ended without a reply, becomes nullopt, so the two endings stay distinct
      // in the list.
      seen.push_back(reply ? std::optional<PaidReply>(*reply) : std::nullopt);
    };
  }
};

TEST(SpendingBoundsShareTest, EveryWayOfEndingGivesBackExactlyOnce) {
  {
    GiveBacks backs;
    {
      Share share(backs.record());
      share.settle(paid(0.5));
      // The first settle used up the share, so this one is ignored: the list below holds the 0.5
      // and no 0.9.
      share.settle(paid(0.9));
      EXPECT_FALSE(share.held());
    }
    ASSERT_EQ(backs.seen.size(), 1U);
    EXPECT_EQ(backs.seen[0], paid(0.5));
  }
  {
    GiveBacks backs;
    { Share share(backs.record()); }
    // Leaving the scope without settling gives the share back with no reply.
    ASSERT_EQ(backs.seen.size(), 1U);
    EXPECT_EQ(backs.seen[0], std::nullopt);
  }
  {
    GiveBacks backs;
    {
      Share first(backs.record());
      Share moved = std::move(first);
      // The move left `first` empty, so settling it reports nothing. The one entry recorded below
      // comes from `moved` at the end of the block, without a reply.
      first.settle(paid(1.0));
      EXPECT_TRUE(moved.held());
    }
    ASSERT_EQ(backs.seen.size(), 1U);
    EXPECT_EQ(backs.seen[0], std::nullopt);
  }
  {
    GiveBacks backs;
    // Stack unwinding destroys the share, so a call that fails by an exception returns its room
    // without any handler of its own.
    EXPECT_THROW(
        {
          Share share(backs.record());
          throw std::runtime_error("the call failed");
        },
        std::runtime_error);
    ASSERT_EQ(backs.seen.size(), 1U);
    EXPECT_EQ(backs.seen[0], std::nullopt);
  }
  Share nothing;
  EXPECT_FALSE(nothing.held());
  // Settling an empty share does nothing and does not throw.
  nothing.settle(paid(1.0));
}

TEST(SpendingBoundsShareTest, AFailingGiveBackReachesTheSettlerAndIsNotCalledAgain) {
  int calls = 0;
  Share share([&calls](const PaidReply*) {
    calls += 1;
    throw std::runtime_error("give-back failed");
  });
  EXPECT_THROW(share.settle(paid(0.1)), std::runtime_error);
  // The share counts as given back although its callback threw, so this release has nothing left
  // to do.
  share.release();
  EXPECT_EQ(calls, 1);
}

// ---- Held shares and the wait ---------------------------------------------------------

TEST(SpendingBoundsHeldTest, AdmitsAgainstSettledPlusHeldWithoutTheNewShare) {
  // The rule in these rows is that settled plus held must be below the limit, leaving the new
  // share out. A share of 5 at 9.5 of 10 is admitted although it could end at 14.5, while 2
  // settled plus 8 held is exactly 10 and refuses. An infinite share needs an empty holder list,
  // and once held it keeps out the rest.
  struct Case {
    const char* name;
    std::vector<double> held;
    double share, used, limit;
    bool admitted;
  };
  const std::vector<Case> cases = {
      {"empty, room", {}, 5, 0, 10, true},
      {"empty, a little room", {}, 5, 9.5, 10, true},
      {"empty, settled fills it", {}, 5, 10, 10, false},
      {"empty, infinite share", {}, INF, 3, 10, true},
      {"8 held, the new 5 not added", {8}, 5, 0, 10, true},
      {"8 held, settled plus held fill it", {8}, 5, 2, 10, false},
      {"8 held, infinite share", {8}, INF, 0, 10, false},
      {"infinite held", {INF}, 1, 0, 10, false},
  };
  for (const auto& c : cases) {
    detail::Held held;
    for (double share : c.held) held.take(share);
    EXPECT_EQ(held.admits(c.share, c.used, c.limit), c.admitted) << c.name;
  }
}

TEST(SpendingBoundsHeldTest, FitsCountsTheNewShareBesideSettledAndHeld) {
  // Here the new share is added, and reaching the limit exactly still fits: 2 settled + 3 held + 5
  // new = 10. An infinite share fits when nothing is held, although no sum with it could stay
  // below the limit; otherwise a call of unknown cost could never start.
  struct Case {
    const char* name;
    std::vector<double> held;
    double share, used, limit;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"empty, room", {}, 5, 0, 10, true},
      {"empty, the share fills it exactly", {}, 5, 5, 10, true},
      {"empty, the share passes it", {}, 5, 5.5, 10, false},
      {"empty, infinite share", {}, INF, 3, 10, true},
      {"3 held, the new 5 fits", {3}, 5, 2, 10, true},
      {"8 held, the new 5 passes it", {8}, 5, 0, 10, false},
      {"8 held, infinite share", {8}, INF, 0, 10, false},
      {"infinite held", {INF}, 1, 0, 10, false},
  };
  for (const auto& c : cases) {
    detail::Held held;
    for (double share : c.held) held.take(share);
    EXPECT_EQ(held.fits(c.share, c.used, c.limit), c.fits) << c.name;
  }
}

TEST(SpendingBoundsHeldTest, GivingBackNeverGoesBelowZeroAndClearsOnceEmpty) {
  detail::Held held;
  // Giving back with no holder leaves all three fields at zero, for a finite and for an infinite
  // amount. A negative count or amount would make room that does not exist.
  held.give_back(3.0);
  held.give_back(INF);
  EXPECT_EQ(held.holders, 0);
  EXPECT_EQ(held.amount, 0.0);
  EXPECT_EQ(held.unbounded, 0);

  held.take(0.1);
  held.take(0.2);
  // 0.3 is held, so giving back 5.0 stops at zero instead of reaching -4.7. It also removes one
  // holder, whatever the amount.
  held.give_back(5.0);
  EXPECT_EQ(held.holders, 1);
  EXPECT_EQ(held.amount, 0.0);
  held.take(0.7);
  // Subtraction alone would leave 0.7 - 0.1 - 0.2 = 0.4 here. The last holder leaving resets the
  // amount to zero, so neither a mismatch nor a rounding error outlasts the calls that caused it.
  held.give_back(0.1);
  held.give_back(0.2);
  EXPECT_EQ(held.holders, 0);
  EXPECT_EQ(held.amount, 0.0);  // exactly, whatever the subtraction left
}

TEST(SpendingBoundsWaitTest, StopComesBeforeTheDeadlineAndAPassedDeadlineTimesOut) {
  BoundMutex mutex;
  std::condition_variable_any changed;
  BoundLock lock(mutex);
  FakeClock clock;
  // The stop is set and the deadline is 5 seconds past, so both could end this wait. The stop is
  // checked first.
  EXPECT_EQ(error_of<DecisionStopped>([&] {
              detail::wait_for_room(changed, lock, [] { return true; }, clock.now - 5.0, clock.clock());
            }),
            "the pass was asked to stop");
  // A deadline equal to the current time already counts as passed.
  EXPECT_EQ(error_of<DecisionTimeout>([&] { detail::wait_for_room(changed, lock, never, clock.now.load(), clock.clock()); }),
            "the decision call ran out of its deadline while the calls in flight held the rest of the daily cost cap");
  // The lock is still held after both exceptions, so a caller may go on using the guarded state
  // while it handles them.
  EXPECT_TRUE(lock.owns_lock());

  // A deadline without a clock is no deadline: the wait ends by its poll, holding the lock.
  const auto start = std::chrono::steady_clock::now();
  detail::wait_for_room(changed, lock, never, clock.now - 5.0, Clock{});
  // The fake clock stands still, so this deadline is never reached. The wait returns normally with
  // no notification, which means a return does not promise room: the caller has to check again.
  detail::wait_for_room(changed, lock, never, clock.now + 0.05, clock.clock());
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(SpendingBoundsWaitTest, ANotificationEndsTheWait) {
  BoundMutex mutex;
  std::condition_variable_any changed;
  bool ready = false;
  std::thread notifier([&] {
    // The flag changes under the mutex. Either it is set before the main thread takes the lock and
    // the loop is skipped, or the main thread is in its wait, which released the mutex.
    BoundLock lock(mutex);
    ready = true;
    changed.notify_all();
  });
  BoundLock lock(mutex);
  while (!ready) detail::wait_for_room(changed, lock, never);
  lock.unlock();
  notifier.join();
  EXPECT_TRUE(ready);
}

// ---- Request rates --------------------------------------------------------------------

TEST(SpendingBoundsRatesTest, BoundsLearnedFromPaidReplies) {
  RequestRates rates;
  // With nothing learned, the bound is infinite. Such a call is admitted when no other share is
  // held, so its cost becomes known before others join it.
  EXPECT_EQ(rates.cost(1000, "rerank"), INF);
  EXPECT_EQ(rates.tokens(1000), INF);

  // This teaches 0.002 per call and 0.000002 per byte, and the larger result is the bound. 5000
  // bytes give 0.01, while 100 bytes would give 0.0002 and are raised to 0.002. Costs are kept per
  // feature, so "cite" stays infinite.
  rates.learn(1000, "rerank", paid(0.002, 300));
  struct Case {
    std::int64_t size;
    const char* feature;
    double cost;
  };
  for (const auto& c : std::vector<Case>{{5000, "rerank", 0.01}, {100, "rerank", 0.002}, {0, "rerank", 0.002},
                                         {100, "cite", INF}}) {
    EXPECT_DOUBLE_EQ(rates.cost(c.size, c.feature), c.cost) << c.size << " " << c.feature;
  }
  // Tokens are learned across features, at 0.3 per byte: 2000 bytes give 600. For 500 bytes the
  // rate gives 150, and the 300 seen in one call is the floor.
  EXPECT_DOUBLE_EQ(rates.tokens(2000), 600.0);
  EXPECT_DOUBLE_EQ(rates.tokens(500), 300.0);

  detail::Charges charges;
  // A size of zero must not divide by zero; the charge is taken as if for one byte, giving 0.5.
  charges.learn(0, 0.5);
  EXPECT_GE(charges.per_byte, 0.5);
  // A charge that is not a number is ignored. Taken in, it would make later comparisons with the
  // bound false.
  charges.learn(10, std::nan(""));
  EXPECT_EQ(charges.per_byte, 0.5);
  EXPECT_EQ(charges.per_call, 0.5);
}

// ---- Daily spend ----------------------------------------------------------------------

TEST(SpendingBoundsDailyTest, ACapOfZeroRefusesEveryCallAndWarnsOncePerDay) {
  test_support::CapturedLog log(BOUNDS_LOGGER);
  FakeDay day("2026-12-28");
  FakeClock clock;
  // A null ledger starts the day at zero. With a cap of 0.0 the spend is already not below the
  // cap, so the refusal comes at once and not as a wait.
  DailySpend spend(0.0, day.today(), nullptr);
  const auto admit = [&] { spend.admit(fixed(0.1), std::nullopt, clock.clock(), never); };
  EXPECT_EQ(error_of<DecisionBudgetExceeded>(admit),
            "the daily decision cost cap is reached: $0.0000 of $0.00 spent today (UTC)");
  EXPECT_EQ(error_of<DecisionBudgetExceeded>(admit),
            "the daily decision cost cap is reached: $0.0000 of $0.00 spent today (UTC)");
  EXPECT_EQ(warnings(log), std::vector<std::string>{"The daily decision cost cap is reached: $0.0000 of $0.00 spent "
                                                    "today (UTC); paid calls resume tomorrow, cached answers are still "
                                                    "used"});
  // The warning is remembered per day, so a new day warns once more.
  day.set("2026-12-29");
  EXPECT_THROW(admit(), DecisionBudgetExceeded);
  EXPECT_EQ(warnings(log).size(), 2U);
}

TEST(SpendingBoundsDailyTest, TheRefusalGivesTheAmountsByteForByte) {
  test_support::CapturedLog log(BOUNDS_LOGGER);
  FakeDay day("2026-12-28");
  FakeClock clock;
  FakeLedger ledger({{"2026-12-28", 1.23456}});
  DailySpend spend(1.0, day.today(), ledger.ledger());
  // The amount spent is written with four decimals and the cap with two. The rounding is confined
  // to the text: spent() below still returns 1.23456.
  EXPECT_EQ(error_of<DecisionBudgetExceeded>([&] { spend.admit(fixed(0.1), std::nullopt, clock.clock(), never); }),
            "the daily decision cost cap is reached: $1.2346 of $1.00 spent today (UTC)");
  EXPECT_EQ(warnings(log), std::vector<std::string>{"The daily decision cost cap is reached: $1.2346 of $1.00 spent "
                                                    "today (UTC); paid calls resume tomorrow, cached answers are still "
                                                    "used"});
  EXPECT_DOUBLE_EQ(spend.spent(), 1.23456);
  EXPECT_EQ(ledger.asked(), std::vector<std::string>{"2026-12-28"});  // once a day, not per call
}

TEST(SpendingBoundsDailyTest, ThreeHalfDollarCallsUnderACapOfOneAdmitTwoAndTheThirdWaits) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  DailySpend spend(1.0, day.today(), nullptr);
  Share first = spend.admit(fixed(0.5), std::nullopt, clock.clock(), never);
  // Two shares of 0.5 fill the cap exactly, which is allowed.
  Share second = spend.admit(fixed(0.5), std::nullopt, clock.clock(), never);

  CountingStop stop;
  // Share is created on the other thread, so the optional gives it a place to land. It is read
  // after join(), which orders that write before the reads.
  std::optional<Share> third;
  std::thread waiter([&] { third.emplace(spend.admit(fixed(0.5), std::nullopt, clock.clock(), stop.callback())); });
  stop.until_waiting(2);  // it found no room twice: 0 + 1.0 is not below 1
  first.release();        // no reply: nothing spent, room given back
  waiter.join();
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(third->held());
  EXPECT_EQ(spend.spent(), 0.0);

  // The replies are counted at what they cost, 0.4 + 0.45, and not at the 0.5 held for each.
  second.settle(paid(0.4));
  third->settle(paid(0.45));
  EXPECT_DOUBLE_EQ(spend.spent(), 0.85);
}

// Amounts in sixteenths of a dollar, so that every sum is exact.
TEST(SpendingBoundsDailyTest, ACallIsAdmittedOnlyWhenItsMostCostFitsBesideWhatSettledAndWhatIsHeld) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  DailySpend spend(1.0, day.today(), nullptr);
  // A deadline that has already passed turns a wait into DecisionTimeout. Calls below can thus
  // tell "must wait" from "refused" without a second thread.
  const double passed = clock.now - 1.0;
  Share first = spend.admit(fixed(0.3125), std::nullopt, clock.clock(), never);
  Share second = spend.admit(fixed(0.3125), std::nullopt, clock.clock(), never);
  Share third = spend.admit(fixed(0.3125), std::nullopt, clock.clock(), never);

  // 0.9375 held: a fourth call of 0.3125 would pass the cap while they are in flight.
  CountingStop stop;
  std::optional<Share> fourth;
  std::thread waiter([&] { fourth.emplace(spend.admit(fixed(0.3125), std::nullopt, clock.clock(), stop.callback())); });
  // Seeing the stop consulted proves that the call found no room, so the check below does not
  // depend on thread timing.
  stop.until_waiting();
  EXPECT_FALSE(fourth.has_value());
  // Settled below its share: the rest of it comes back, and the fourth fits (1.0 in all).
  first.settle(paid(0.0625));
  waiter.join();
  ASSERT_TRUE(fourth.has_value());
  // Settled and held fill the whole cap, yet only 0.0625 is spent. Room that is merely held does
  // not count as a cap that was reached.
  EXPECT_EQ(spend.reached(), std::nullopt);

  // The settled sum becomes 0.0625 + 0.3125 + 0.3125 = 0.6875, with the fourth share still in
  // flight.
  second.settle(paid(0.3125));
  third.settle(paid(0.3125));
  // 0.6875 settled, 0.3125 held: a call of 0.3125 waits for the one in flight ...
  EXPECT_EQ(error_of<DecisionTimeout>([&] { spend.admit(fixed(0.3125), passed, clock.clock(), never); }),
            "the decision call ran out of its deadline while the calls in flight held the rest of the daily cost cap");
  // ... and one that could not fit even alone is refused at once, which the day remembers.
  const std::string no_room =
      "the daily decision cost cap is reached: $0.6875 of $1.00 spent today (UTC) and the next call may cost up to "
      "$0.3750";
  // 0.6875 + 0.375 = 1.0625 passes the cap even if every held share came back, so waiting could
  // not help. The refusal comes before the deadline is considered, although that has passed too.
  EXPECT_EQ(error_of<DecisionBudgetExceeded>([&] { spend.admit(fixed(0.375), passed, clock.clock(), never); }),
            no_room);
  EXPECT_EQ(spend.reached(), no_room);

  // A failed call gives its whole share back.
  fourth->release();
  Share last = spend.admit(fixed(0.3125), passed, clock.clock(), never);
  // Admitting a call clears the remembered refusal, which concerned one larger call and not the
  // day as a whole.
  EXPECT_EQ(spend.reached(), std::nullopt);
  last.settle(paid(0.3125));
  EXPECT_EQ(spend.spent(), 1.0);
  EXPECT_EQ(spend.reached(), "the daily decision cost cap is reached: $1.0000 of $1.00 spent today (UTC)");
  // Both the spend and the reached state belong to a day, so turning the date opens the cap
  // without any further call.
  day.set("2026-12-29");
  EXPECT_EQ(spend.reached(), std::nullopt);
}

TEST(SpendingBoundsDailyTest, ADeadlineOrAStopEndsOnlyAWait) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  DailySpend spend(1.0, day.today(), nullptr);
  const double passed = clock.now - 1.0;
  {
    // Room: neither a passed deadline nor a stop refuses.
    Share share = spend.admit(fixed(1.0), passed, clock.clock(), [] { return true; });
    EXPECT_TRUE(share.held());
    // The whole cap is held, so this call would have to wait, and its passed deadline takes
    // effect. The share above was admitted with the same deadline because it found room.
    EXPECT_EQ(error_of<DecisionTimeout>([&] { spend.admit(fixed(0.5), passed, clock.clock(), never); }),
              "the decision call ran out of its deadline while the calls in flight held the rest of the daily cost cap");
    EXPECT_EQ(error_of<DecisionStopped>([&] { spend.admit(fixed(0.5), passed, clock.clock(), [] { return true; }); }),
              "the pass was asked to stop");
  }
  // The refused calls held nothing: with the share gone the day has room again.
  Share again = spend.admit(fixed(0.9), std::nullopt, clock.clock(), never);
  EXPECT_TRUE(again.held());
}

TEST(SpendingBoundsDailyTest, AnInfiniteShareRunsAloneAndALearnedBoundAdmitsAWaiter) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  DailySpend spend(1.0, day.today(), nullptr);
  RequestRates rates;
  // A function and not a number, because the bound is worked out again while a call waits. A rate
  // learned meanwhile can turn an infinite share into a finite one.
  const BoundFunction rerank_bound = [&rates] { return rates.cost(1000, "rerank"); };

  Share small = spend.admit(fixed(0.1), std::nullopt, clock.clock(), never);
  CountingStop first_stop;
  std::optional<Share> first_of_feature;
  std::thread infinite([&] { first_of_feature.emplace(spend.admit(rerank_bound, std::nullopt, clock.clock(), first_stop.callback())); });
  first_stop.until_waiting();  // waits: another call holds a share
  // With the last holder gone, the infinite share is admitted although no cap could cover it.
  small.release();
  infinite.join();

  // While the infinite share is held every call waits, however small.
  CountingStop waiting_stop;
  std::optional<Share> second_of_feature;
  std::thread waiter([&] { second_of_feature.emplace(spend.admit(rerank_bound, std::nullopt, clock.clock(), waiting_stop.callback())); });
  waiting_stop.until_waiting();
  EXPECT_EQ(error_of<DecisionTimeout>([&] { spend.admit(fixed(0.01), clock.now + 0.0, clock.clock(), never); }),
            "the decision call ran out of its deadline while the calls in flight held the rest of the daily cost cap");
  // Were the settle first, the waiter could wake with its bound still infinite and be admitted
  // alone. The third call below has no deadline and would then wait without end.
  rates.learn(1000, "rerank", paid(0.2, 300));  // learned before the settle, as deciding does
  first_of_feature->settle(paid(0.2, 300));
  waiter.join();
  ASSERT_TRUE(second_of_feature.has_value());
  // Admitted with its finite bound of 0.2: a third finite call may join it.
  Share third = spend.admit(fixed(0.2), std::nullopt, clock.clock(), never);
  EXPECT_TRUE(third.held());
}

TEST(SpendingBoundsDailyTest, AShareHeldOverMidnightIsCountedOnTheDayItSettles) {
  test_support::CapturedLog log(BOUNDS_LOGGER);
  FakeDay day("2026-12-28");
  FakeClock clock;
  FakeLedger ledger({{"2026-12-28", 0.95}, {"2026-12-29", 0.3}});
  DailySpend spend(1.0, day.today(), ledger.ledger());

  // 0.95 from the ledger plus 0.05 fills the cap exactly. The next call of 0.01 would fit with
  // nothing held (0.96), so it waits and times out instead of being refused.
  Share late = spend.admit(fixed(0.05), std::nullopt, clock.clock(), never);
  EXPECT_THROW(spend.admit(fixed(0.01), clock.now - 1.0, clock.clock(), never), DecisionTimeout);  // 0.95 + 0.05
  day.set("2026-12-29");
  // Settling on the new day reads that day's figure first and then adds the reply: 0.3 + 0.25 =
  // 0.55. The actual 0.25 counts, even though the share was 0.05.
  late.settle(paid(0.25));
  EXPECT_DOUBLE_EQ(spend.spent(), 0.55);  // the new day's figure plus the late reply
  EXPECT_EQ(ledger.asked(), (std::vector<std::string>{"2026-12-28", "2026-12-29"}));

  // The new day fills on top of its own figure.
  spend.charge(paid(0.5));
  // 0.55 plus the direct charge of 0.5 is 1.05, at or over the cap, so even 0.01 is refused at
  // once.
  EXPECT_THROW(spend.admit(fixed(0.01), std::nullopt, clock.clock(), never), DecisionBudgetExceeded);
  EXPECT_EQ(warnings(log), std::vector<std::string>{"The daily decision cost cap is reached: $1.0500 of $1.00 spent "
                                                    "today (UTC); paid calls resume tomorrow, cached answers are still "
                                                    "used"});
}

TEST(SpendingBoundsDailyTest, AChargeThatFillsTheCapRefusesAWaitingCall) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  DailySpend spend(1.0, day.today(), nullptr);
  Share held = spend.admit(fixed(1.0), std::nullopt, clock.clock(), never);
  CountingStop stop;
  std::string refusal;
  std::thread waiter([&] {
    // The refusal becomes text inside the thread, because an exception that leaves a thread
    // function ends the process.
    refusal = error_of<DecisionBudgetExceeded>([&] { spend.admit(fixed(0.5), std::nullopt, clock.clock(), stop.callback()); });
  });
  stop.until_waiting();
  // A charge needs no share. It raises the settled sum to 1.0, so the waiter's 0.5 could not fit
  // even after the held share returned, and its wait turns into a refusal.
  spend.charge(paid(1.0));
  waiter.join();
  EXPECT_EQ(refusal, "the daily decision cost cap is reached: $1.0000 of $1.00 spent today (UTC)");
  held.release();
  EXPECT_DOUBLE_EQ(spend.spent(), 1.0);
}

TEST(SpendingBoundsDailyTest, AnUnreadableLedgerAdmitsNoPaidCallUntilARetriedReadSucceeds) {
  test_support::CapturedLog log(BOUNDS_LOGGER);
  FakeDay day("2026-12-28");
  FakeClock clock;
  FakeLedger ledger({{"2026-12-28", 0.5}});
  DailySpend spend(1.0, day.today(), ledger.ledger());
  ledger.fail(true);
  const std::string unread =
      "the daily decision cost cap cannot be checked: what the decision calls of 2026-12-28 cost could not be read "
      "(database disk image is malformed); paid calls resume once it can be read, cached answers are still used";
  // An unreadable figure refuses the call instead of counting as zero, since the cap could
  // otherwise be passed unnoticed. The next admission tries the read again.
  EXPECT_EQ(error_of<DecisionBudgetExceeded>([&] { spend.admit(fixed(0.1), std::nullopt, clock.clock(), never); }),
            unread);
  EXPECT_EQ(spend.ledger_unread(), "database disk image is malformed");
  EXPECT_EQ(error_of<DecisionBudgetExceeded>([&] { spend.admit(fixed(0.1), std::nullopt, clock.clock(), never); }),
            unread);
  EXPECT_EQ(spend.spent(), 0.0);  // status reads no ledger
  EXPECT_EQ(ledger.asked().size(), 2U);  // once per admission, not per status
  const auto warned = log.at_least(logging::LogLevel::warning);
  ASSERT_EQ(warned.size(), 1U);  // the failure is told once, not at each retry
  EXPECT_EQ(warned[0].message,
            "Could not read what the decision calls of 2026-12-28 cost; no paid call is made until it can be read, "
            "cached answers are still used");
  EXPECT_EQ(warned[0].exception, "database disk image is malformed");

  ledger.fail(false);
  // The third read succeeds, and the admission clears the unread state. The spend now starts from
  // the 0.5 of the ledger.
  Share share = spend.admit(fixed(0.1), std::nullopt, clock.clock(), never);
  EXPECT_TRUE(share.held());
  EXPECT_EQ(spend.ledger_unread(), std::nullopt);
  EXPECT_DOUBLE_EQ(spend.spent(), 0.5);
  EXPECT_EQ(ledger.asked().size(), 3U);
}

TEST(SpendingBoundsDailyTest, ALedgerFigureThatIsNoAmountCountsAsUnread) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  // NaN, a negative figure and infinity arrive without an exception but are treated like a failed
  // read. NaN in particular compares false with any cap.
  for (double figure : {std::nan(""), -1.0, INF}) {
    DailySpend spend(10.0, day.today(), [figure](const std::string&) { return figure; });
    EXPECT_THROW(spend.admit(fixed(0.1), std::nullopt, clock.clock(), never), DecisionBudgetExceeded) << figure;
    EXPECT_TRUE(spend.ledger_unread().has_value()) << figure;
  }
  // A cap must be a number and not negative; zero is valid and refuses every call.
  EXPECT_THROW(DailySpend(std::nan(""), day.today(), nullptr), std::invalid_argument);
  EXPECT_THROW(DailySpend(-0.5, day.today(), nullptr), std::invalid_argument);
}

TEST(SpendingBoundsDailyTest, ARepliedShareSettledWhileTheLedgerWasUnreadStillCounts) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  FakeLedger ledger({{"2026-12-28", 0.0}, {"2026-12-29", 0.2}});
  DailySpend spend(1.0, day.today(), ledger.ledger());
  Share late = spend.admit(fixed(0.1), std::nullopt, clock.clock(), never);
  ledger.fail(true);
  day.set("2026-12-29");
  // The new day's figure cannot be read here, yet settling does not throw and the 0.6 is kept, so
  // a paid reply is not lost.
  late.settle(paid(0.6));
  EXPECT_DOUBLE_EQ(spend.spent(), 0.6);
  ledger.fail(false);
  // The successful read gives 0.2, and the larger of 0.2 and 0.6 is kept, not 0.8. A reply settled
  // after its day's figure was read is added to that figure instead.
  Share next = spend.admit(fixed(0.1), std::nullopt, clock.clock(), never);
  // The settled 0.6 may or may not be in the ledger yet: the larger figure, never both.
  EXPECT_DOUBLE_EQ(spend.spent(), 0.6);
}

TEST(SpendingBoundsDailyTest, AFailingDayGivesTheRoomBackAndPropagates) {
  FakeClock clock;
  std::atomic<bool> failing{false};
  DailySpend spend(1.0, [&failing] {
    if (failing) throw std::runtime_error("no clock");
    return std::string("2026-12-28");
  }, nullptr);
  Share share = spend.admit(fixed(1.0), std::nullopt, clock.clock(), never);
  failing = true;
  // The date is needed to count the reply, so its error reaches the settler. The room is returned
  // all the same, but the 0.2 is not counted, as the final spend of 0.0 shows.
  EXPECT_THROW(share.settle(paid(0.2)), std::runtime_error);
  EXPECT_THROW(spend.admit(fixed(0.5), std::nullopt, clock.clock(), never), std::runtime_error);
  failing = false;
  // The room of the share came back: a call of the whole cap is admitted at once.
  Share again = spend.admit(fixed(1.0), clock.now - 1.0, clock.clock(), never);
  // The deadline of this call had already passed, so it would have thrown if any of the old share
  // were still held.
  EXPECT_TRUE(again.held());
  EXPECT_EQ(spend.spent(), 0.0);
}

// ---- Run budget -----------------------------------------------------------------------

TEST(SpendingBoundsBudgetTest, AllSlotsTakenRefusesAtOnceUntilOneIsReleased) {
  RunBudget budget(2, 1000);
  Share first = budget.hold(10);
  Share second = budget.hold(10);
  // Calls in flight take slots just like settled ones, so two holds fill max_calls although the
  // message, which counts settled calls, says 0. A missing slot refuses at once; missing tokens
  // make a call wait.
  EXPECT_EQ(error_of<DecisionBudgetExceeded>([&] { budget.hold(10); }),
            "decision budget exhausted: {'calls': 0, 'cache_hits': 0, 'input_tokens': 0, 'cost_usd': 0.0, "
            "'max_calls': 2, 'max_tokens': 1000}");
  // Ending without a reply returns the slot, so it does not use up a call.
  first.release();
  Share third = budget.hold(10);
  EXPECT_EQ(budget.calls(), 0);
  EXPECT_EQ(budget.in_flight(), 2);

  // With no slots at all, even a call holding zero tokens is refused.
  RunBudget none(0, 1000);
  EXPECT_THROW(none.hold(0), DecisionBudgetExceeded);
}

TEST(SpendingBoundsBudgetTest, TokensHeldInFlightMakeACallWaitNotFail) {
  CountingStop stop;
  RunBudget budget(10, 100, stop.callback());
  {
    Share eighty = budget.hold(80);
    // Both holds are admitted although together they reach 110 of 100 tokens. The limit can
    // therefore be passed by calls already in flight, unlike the daily cap, which adds the new
    // share.
    Share thirty = budget.hold(30);  // 80 is below 100; the 30 is not added
    EXPECT_EQ(budget.in_flight(), 2);
  }
  Share hundred = budget.hold(100);
  std::atomic<bool> admitted{false};
  std::thread waiter([&] {
    Share ten = budget.hold(10);
    admitted = true;
  });
  stop.until_waiting(2 + 2);  // the two holds above looked once each; this one waited
  EXPECT_FALSE(admitted.load());
  // The held 100 is replaced by the 30 tokens the reply used. The waiter's own share ends unpaid,
  // so the total stays at 30.
  hundred.settle(paid(0.01, 30));  // 30 settled is below 100
  waiter.join();
  EXPECT_TRUE(admitted.load());
  EXPECT_EQ(budget.input_tokens(), 30);
}

TEST(SpendingBoundsBudgetTest, SettledTokensAtTheLimitRefuseEveryCall) {
  RunBudget budget(10, 100);
  budget.hold(100).settle(paid(0.0, 100));
  EXPECT_EQ(budget.in_flight(), 0);
  // One call of ten is used, but the settled tokens have reached the limit. No share coming back
  // can change that, so both holds are refused without waiting, even the one asking for zero.
  EXPECT_THROW(budget.hold(1), DecisionBudgetExceeded);
  EXPECT_THROW(budget.hold(0), DecisionBudgetExceeded);
}

TEST(SpendingBoundsBudgetTest, AnInfiniteShareWaitsForTheOthersAndThenRunsAlone) {
  CountingStop stop;
  RunBudget budget(10, 1000, stop.callback());
  Share one = budget.hold(5);
  std::optional<Share> alone;
  std::thread infinite([&] { alone.emplace(budget.hold(INF)); });
  // One look belongs to the hold of 5, one to the infinite hold as it enters, and one to its wait.
  stop.until_waiting(1 + 2);
  // A waiting call is not yet in flight and takes no slot.
  EXPECT_EQ(budget.in_flight(), 1);
  one.settle(paid(0.0, 5));
  infinite.join();
  EXPECT_EQ(budget.in_flight(), 1);

  std::atomic<bool> small_admitted{false};
  // The infinite thread has been joined, so this count is stable. The small call adds one look on
  // entry and one when it waits.
  const int looks_before = stop.looks.load();
  std::thread small([&] {
    budget.hold(1).release();
    small_admitted = true;
  });
  stop.until_waiting(looks_before + 2);
  EXPECT_FALSE(small_admitted.load());
  // Although just 5 tokens of 1000 are settled, the small call waits until the infinite share is
  // gone.
  alone->release();
  small.join();
  EXPECT_TRUE(small_admitted.load());
}

TEST(SpendingBoundsBudgetTest, AStopRefusesAtOnceAndEndsAWaitWithNothingNotifying) {
  CountingStop stop;
  RunBudget budget(10, 100, stop.callback());
  Share full = budget.hold(100);
  std::string stopped;
  std::thread waiter([&] { stopped = error_of<DecisionStopped>([&] { budget.hold(10); }); });
  stop.until_waiting(1 + 2);
  // Nothing is notified here, so the waiter has to find the flag at its own poll.
  stop.stop = true;
  waiter.join();
  EXPECT_EQ(stopped, "the pass was asked to stop");
  EXPECT_EQ(error_of<DecisionStopped>([&] { budget.hold(0); }), "the pass was asked to stop");
  // Neither stopped call left a share behind; the one in flight is `full`.
  EXPECT_EQ(budget.in_flight(), 1);
}

TEST(SpendingBoundsBudgetTest, ChargesAndSummaries) {
  RunBudget budget(40, 200000);
  // The text is compared whole, so the order of the keys matters too: they come out as inserted,
  // since sorting would put "cache_hits" before "calls".
  EXPECT_EQ(budget.summary().dump(),
            R"({"calls":0,"cache_hits":0,"input_tokens":0,"cost_usd":0.0,"max_calls":40,"max_tokens":200000})");

  // A cached reply counts as a hit and nothing else; its 900 tokens and 0.5 cost are not added.
  budget.charge(PaidReply{true, 900, 0.5});
  EXPECT_EQ(budget.cache_hits(), 1);
  EXPECT_EQ(budget.in_flight(), 0);
  EXPECT_EQ(budget.calls(), 0);
  EXPECT_EQ(budget.input_tokens(), 0);

  Share share = budget.hold(1500);
  // The 1500 held is an upper bound and is replaced by the 1200 the reply reports.
  share.settle(paid(0.0031, 1200));
  EXPECT_EQ(budget.calls(), 1);
  EXPECT_EQ(budget.input_tokens(), 1200);
  EXPECT_DOUBLE_EQ(budget.cost(), 0.0031);
  EXPECT_EQ(budget.in_flight(), 0);
  {
    Share unpaid = budget.hold(10);
  }
  EXPECT_EQ(budget.calls(), 1);
  EXPECT_EQ(budget.in_flight(), 0);

  RunBudget rounding(40, 200000);
  rounding.charge(paid(0.1234567));
  // The summary rounds the cost to six decimals: 0.1234567 becomes 0.123457.
  EXPECT_EQ(rounding.summary()["cost_usd"].get<double>(), 0.123457);

  struct Case {
    double cost;
    const char* written;
  };
  // The message writes costs as Python writes floats, so a very small amount uses the exponent
  // form 5e-06 and zero keeps its decimal, 0.0.
  for (const auto& c : std::vector<Case>{{0.0512, "0.0512"}, {0.000005, "5e-06"}, {0.0, "0.0"}}) {
    RunBudget spent(40, 200000);
    for (int i = 0; i < 3; ++i) spent.charge(PaidReply{true, 0, 0.0});
    spent.charge(paid(c.cost, 51200));
    EXPECT_EQ(budget_exhausted_message(spent.summary()),
              std::string("decision budget exhausted: {'calls': 1, 'cache_hits': 3, 'input_tokens': 51200, "
                          "'cost_usd': ") +
                  c.written + ", 'max_calls': 40, 'max_tokens': 200000}");
  }
}

TEST(SpendingBoundsBudgetTest, PrintedFormAndEquality) {
  RunBudget first(40, 200000);
  RunBudget second(40, 200000, [] { return true; });
  EXPECT_EQ(first.to_string(),
            "RunBudget(max_calls=40, max_tokens=200000, calls=0, input_tokens=0, cost=0.0, cache_hits=0, in_flight=0)");
  EXPECT_TRUE(first == second);  // the stop is not compared
  // Equality covers the counters as well as the limits, so one charge makes the budgets differ.
  first.charge(paid(0.25, 10));
  EXPECT_FALSE(first == second);
}

TEST(SpendingBoundsThreadsTest, CallbacksMayReadTheirOwnBoundWhileItsLockIsHeld) {
  FakeDay day("2026-12-28");
  FakeClock clock;
  DailySpend spend(1.0, day.today(), nullptr);
  // The bound and the stop run under the bound's own lock; reading the bound from them takes
  // that lock a second time and gives it back before the wait.
  // 0.6 and more: the second call waits for the first (it fits alone, so it is not refused).
  const BoundFunction reads_spend = [&spend] { return 0.6 + spend.spent(); };
  Share held = spend.admit(reads_spend, std::nullopt, clock.clock(), never);
  CountingStop looked;
  // This stop becomes true once anything is spent, so the charge below is what ends the wait.
  const StopCallback reads_and_stops = [&spend, &looked] {
    looked.looks += 1;
    return spend.spent() > 0.0;
  };
  // 0.6 held + 0.6 new is over the cap, so this call waits. After the charge its bound is 0.7, and
  // 0.1 + 0.7 still fits alone, so it ends by the stop and not by a budget refusal.
  std::thread waiter([&] {
    EXPECT_EQ(error_of<DecisionStopped>([&] { spend.admit(reads_spend, std::nullopt, clock.clock(), reads_and_stops); }),
              "the pass was asked to stop");
  });
  looked.until_waiting(2);
  spend.charge(paid(0.1));  // takes the lock the waiter gave back
  waiter.join();

  CountingStop budget_looks;
  // The callback is handed to the constructor before the budget exists, so it reaches the budget
  // through a pointer filled in afterwards. Until then it is null, which the callback checks.
  std::atomic<RunBudget*> budget_ref{nullptr};
  RunBudget budget(5, 100, [&] {
    budget_looks.looks += 1;
    const RunBudget* own = budget_ref.load();
    return budget_looks.stop.load() && own != nullptr && own->in_flight() == 1;
  });
  budget_ref = &budget;
  Share tokens = budget.hold(100);
  std::thread budget_waiter([&] { EXPECT_THROW(budget.hold(1), DecisionStopped); });
  budget_looks.until_waiting(1 + 2);
  budget_looks.stop = true;  // nothing notifies: the waiter sees it at its next poll
  budget_waiter.join();
  EXPECT_EQ(budget.in_flight(), 1);
}

// ---- Many threads ---------------------------------------------------------------------

TEST(SpendingBoundsThreadsTest, SixteenThreadsAdmitHoldAndSettleWithoutLosingACount) {
  test_support::CapturedLog log(BOUNDS_LOGGER);
  FakeDay day("2026-12-28");
  FakeClock clock;
  // The cap and the limits are far above what the threads use, so no call is refused. Waiting
  // comes from the infinite bounds held until each feature's first paid reply.
  DailySpend spend(1e9, day.today(), nullptr);
  RequestRates rates;
  RunBudget budget(1'000'000, 1'000'000'000);
  constexpr int THREADS = 16;
  constexpr int CALLS = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      const std::string feature = t % 2 == 0 ? "rerank" : "cite";
      for (int i = 0; i < CALLS; ++i) {
        Share day_share = spend.admit([&] { return rates.cost(100, feature); }, std::nullopt, clock.clock(), never);
        // Each thread takes the day share first and the pass share second. Threads taking them in
        // opposite orders could each hold one and wait for the other. The token bound is a number
        // worked out once, whereas admit() receives a function.
        Share pass_share = budget.hold(rates.tokens(100));
        const PaidReply reply = paid(0.001, 10);
        if (i % 3 == 0) {
          budget.charge(PaidReply{true, 0, 0.0});  // a cache hit beside the paid call
          continue;                                // both shares released unpaid
        }
        // Learned before either share is settled, so a call woken by the settle already finds a
        // finite bound.
        rates.learn(100, feature, reply);
        pass_share.settle(reply);
        day_share.settle(reply);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Rounds up: i = 0, 3, ..., 198 are 67 of the 200 rounds. That leaves 133 paid calls per thread,
  // 2128 in all, with 1072 cache hits.
  const int unpaid_per_thread = (CALLS + 2) / 3;
  const int paid_calls = THREADS * (CALLS - unpaid_per_thread);
  EXPECT_EQ(budget.calls(), paid_calls);
  EXPECT_EQ(budget.cache_hits(), THREADS * unpaid_per_thread);
  EXPECT_EQ(budget.input_tokens(), 10 * paid_calls);
  EXPECT_EQ(budget.in_flight(), 0);
  // The expected sum is 2.128. Adding 0.001 thousands of times gathers rounding errors, hence the
  // tolerance; the integer counters are compared exactly.
  EXPECT_NEAR(spend.spent(), 0.001 * paid_calls, 1e-9);
  EXPECT_FALSE(budget.exhausted());
}

}  // namespace
}  // namespace vantel_zorvane::decision
