// The bounds on what decision-model calls spend, and the family of decision errors.
//
// Every paid call holds a Share of each bound it counts against from its admission until
// it ends and gives it back exactly once. A call is admitted only while what the settled
// calls used plus what the admitted calls hold stays within the bound (so calls in flight
// at once cannot all pass a test each would pass alone), waits while the calls in flight
// leave no room, and is refused when what was settled leaves none. The day's cost cap also
// counts the call's own share: what settled, what is held and the most the call can cost
// stay within the cap. The bounds: RequestRates (what a request cost before, learned from
// the replies), DailySpend (one UTC day's account against the cost cap) and RunBudget (one
// batch's calls and input tokens).
//
// Every class here may be used from any number of threads at once. Each bound's state sits
// under a reentrant mutex with a condition variable over it; a waiting call holds that
// mutex exactly once (one level), so the wait releases it, and wakes at least every
// POLL_S to see a stop, a passed deadline or a new day.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::decision {

// A decision call failed (after retries). The message never holds the API key.
class DecisionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A run budget or the daily cost cap would be exceeded by another call (or the day's spend
// cannot be read, so the cap cannot be checked).
class DecisionBudgetExceeded : public DecisionError {
 public:
  using DecisionError::DecisionError;
};
// The endpoint refuses requests; it is not asked until its refusal window ends.
class DecisionUnavailable : public DecisionError {
 public:
  using DecisionError::DecisionError;
};
// A call without a budget (a tool's) ran out of its deadline.
class DecisionTimeout : public DecisionError {
 public:
  using DecisionError::DecisionError;
};
// The pass a call belongs to was asked to stop.
class DecisionStopped : public DecisionError {
 public:
  using DecisionError::DecisionError;
};

inline constexpr const char* STOPPED_MESSAGE = "the pass was asked to stop";
inline constexpr const char* DAILY_WAIT_TIMEOUT_MESSAGE =
    "the decision call ran out of its deadline while the calls in flight held the rest of the daily cost cap";

// What a bound reads of a reply: whether it came from the answer cache (nothing paid), the
// input tokens its request used and what it cost, USD.
struct PaidReply {
  bool cached = false;
  std::int64_t input_tokens = 0;
  double cost = 0.0;
  bool operator==(const PaidReply&) const = default;
};

// Whether the pass a call belongs to is stopping.
using StopCallback = std::function<bool()>;
// A monotonic clock in seconds.
using Clock = std::function<double()>;

// The stop that never comes: always false.
bool never();

// What one admitted call holds of one bound, given back exactly once: settled with the
// paid reply that ends the call, or released (settled with none) when the call ends
// without one, which the destructor does on any way out of the holder's scope. Owned by
// the call that holds it: moved, never copied; it ends before its bound does. `settle` may
// be called from any thread: the give-back is taken out by one atomic exchange, so only
// the first settle gives back.
class Share {
 public:
  // Called with the reply, or nullptr when the call was not paid.
  using GiveBack = std::function<void(const PaidReply* reply)>;

  Share() = default;  // a share of nothing: settling does nothing
  explicit Share(GiveBack give_back);
  Share(Share&& other) noexcept;
  Share& operator=(Share&& other) noexcept;  // releases what this share held first
  Share(const Share&) = delete;
  Share& operator=(const Share&) = delete;
  // Releases the share if still held; an error of the give-back is dropped here (a
  // destructor cannot pass it on).
  ~Share();

  // Gives the share back counting `reply` (nullptr: not paid); a share given back already
  // does nothing. An error of the give-back goes to the caller; the share counts as given
  // back all the same.
  void settle(const PaidReply* reply);
  void settle(const PaidReply& reply) { settle(&reply); }
  void release() { settle(nullptr); }
  bool held() const { return give_back_.load() != nullptr; }

 private:
  std::atomic<GiveBack*> give_back_{nullptr};
};

// The longest single wait of a call waiting for room, seconds.
inline constexpr double POLL_S = 0.1;

// The reentrant mutex and condition variable of one bound.
using BoundMutex = std::recursive_mutex;
using BoundLock = std::unique_lock<std::recursive_mutex>;

namespace detail {

// What the admitted calls hold of one bound. No lock of its own: the owning bound guards it.
struct Held {
  std::int64_t holders = 0;    // admitted calls holding a share
  double amount = 0.0;         // the sum of the finite shares
  std::int64_t unbounded = 0;  // admitted calls holding an infinite share

  // Whether a call that would hold `share` may start when the settled calls used `used`
  // of `limit`: never while an infinite share is held, an infinite share only when nothing
  // is held, otherwise when used + amount < limit (the share itself not added).
  bool admits(double share, double used, double limit) const;
  // Whether a call that would hold `share` fits within `limit` now: an infinite share only
  // when nothing is held, a finite one when no infinite share is held and
  // used + amount + share <= limit.
  bool fits(double share, double used, double limit) const;
  void take(double share);
  // Counts a share out; no counter goes below zero, and once nothing is held `amount` is
  // exactly 0.0.
  void give_back(double share);
};

// One bounded wait for room, called with `lock` (the mutex of `changed`) held once: throws
// DecisionStopped when `stopping` answers true, DecisionTimeout when a deadline (seconds on
// `clock`) is given with a clock and has passed; otherwise waits on `changed` for at most
// POLL_S, or what is left of the deadline when less, and returns with the lock held.
void wait_for_room(std::condition_variable_any& changed, BoundLock& lock, const StopCallback& stopping,
                   std::optional<double> deadline = std::nullopt, const Clock& clock = {});

// The most one measure of the paid replies came to, for one call and per request byte.
// Both only grow; a charge that is not a number changes neither.
struct Charges {
  double per_byte = 0.0;
  double per_call = 0.0;
  // The larger of per_byte * size and per_call.
  double bound(std::int64_t size) const;
  // Takes in one paid reply's charge to a request of `size` bytes (below 1 counts as 1).
  void learn(std::int64_t size, double charge);
};

}  // namespace detail

// What a request may cost and how many input tokens it may use before its reply, learned
// from the paid replies so far. A request's cost is infinite until its own feature has had
// a paid reply (a cheap feature's replies do not bound a dear one's first call); its tokens
// are infinite until any feature has had one. Any thread; one mutex, never held while
// calling out.
class RequestRates {
 public:
  RequestRates() = default;
  double cost(std::int64_t size, const std::string& feature) const;
  double tokens(std::int64_t size) const;
  // Takes in a paid reply of `feature` to a request of `size` bytes (its cost and input
  // tokens only). The caller hands over only replies that came from the endpoint.
  void learn(std::int64_t size, const std::string& feature, const PaidReply& reply);

 private:
  mutable std::mutex lock_;
  detail::Charges cost_;    // guarded by lock_; USD
  detail::Charges tokens_;  // guarded by lock_; input tokens
  std::set<std::string> features_;  // guarded by lock_
};

// Today's UTC date as "YYYY-MM-DD".
using TodayFunction = std::function<std::string()>;
// What the paid calls dated on or after a "YYYY-MM-DD" day cost, USD.
using LedgerFunction = std::function<double(const std::string& day)>;
// The most a call may cost, USD (infinite while there is no bound).
using BoundFunction = std::function<double()>;

// The account of each UTC day's paid calls against the cost cap. A day starts from what
// the ledger says it cost so far; a call is counted on the day it settles (the shares of
// the calls in flight carry over midnight). While the day's figure cannot be read from the
// ledger, no paid call is admitted (the cap cannot be checked): the read is tried again
// at every admission until it succeeds. Any thread.
class DailySpend {
 public:
  // `cap` in USD, 0 or more (throws std::invalid_argument otherwise); `ledger` empty: no
  // ledger, each day starts from 0.
  DailySpend(double cap, TodayFunction today, LedgerFunction ledger);

  double cap() const { return cap_; }
  // What today's paid calls cost so far, USD (what settled on top of the ledger's figure).
  double spent();
  // Why paid calls wait for the ledger (the read's failure), or nothing when its figure for
  // the day counted is known. Reads nothing.
  std::optional<std::string> ledger_unread() const;

  // Admits a paid call that may cost `bound()`: returns its Share of the day, which,
  // settled with the paid reply, counts the reply's cost today (and gives back the rest of
  // the share); released, it gives back the whole share. Admitted when what settled today,
  // what the calls in flight hold and the bound stay within the cap; an infinite bound
  // runs alone. `bound` is asked afresh after each wait. While the calls in flight leave no
  // room the call waits: until `deadline` on `clock` (nothing: no deadline) or until
  // `stopping` says so. Throws DecisionBudgetExceeded when today's settled calls leave no
  // room for the bound (the cap is reached; warned once a day) or today's spend cannot be
  // read, DecisionTimeout or DecisionStopped from a wait; nothing is held when it throws.
  Share admit(const BoundFunction& bound, std::optional<double> deadline, const Clock& clock,
              const StopCallback& stopping);
  // The refusal of today's paid calls once the cap is reached (today's settled spend is
  // the cap or more, or a call was refused today for the room left), as its message; none
  // while calls are admitted. Reads the ledger when the day changed.
  std::optional<std::string> reached();
  // Counts what `reply` cost today without a share: an attempt sent and never read.
  void charge(const PaidReply& reply);

 private:
  void give_back(double held, const PaidReply* reply);
  // Called with the mutex held: starts the day when the date changed; today's settled spend.
  double today_locked();
  // Called with the mutex held: the refusal of a call of `share` when today's settled
  // spend leaves it no room, else none.
  std::optional<std::string> refusal_locked(double spent_today, double share) const;
  // Called with the mutex held: counts `day` from the ledger's figure (kept apart from what
  // settled meanwhile when `again`), or notes why it cannot be read.
  void read_ledger_locked(const std::string& day, bool again);

  const double cap_;
  const TodayFunction today_;
  const LedgerFunction ledger_;
  mutable BoundMutex mutex_;
  std::condition_variable_any changed_;  // over mutex_; notified on every give-back and charge
  detail::Held held_;                    // guarded by mutex_
  std::string day_;                      // guarded by mutex_; the UTC date cost_ counts
  double cost_ = 0.0;                    // guarded by mutex_
  bool capped_ = false;                  // guarded by mutex_; the day's refusal is logged
  // Guarded by mutex_: the message of day_'s last refusal for want of room, while it holds.
  std::optional<std::string> refused_;
  // Guarded by mutex_: the failure of the last read of day_'s figure, while it is unread.
  std::optional<std::string> ledger_error_;
};

// One batch pass's bound: its paid calls, the input tokens they use, and its stop. A paid
// call holds a call slot and its tokens from `hold` until its share settles; a call slot
// held by a call in flight counts as taken, so a call finding every slot taken is refused
// at once, while a call finding no room in the tokens waits. Cache hits are only counted.
// Shared by all the threads of its pass.
class RunBudget {
 public:
  RunBudget(std::int64_t max_calls, std::int64_t max_tokens, StopCallback should_stop = never);
  RunBudget(const RunBudget&) = delete;
  RunBudget& operator=(const RunBudget&) = delete;

  std::int64_t max_calls() const { return max_calls_; }
  std::int64_t max_tokens() const { return max_tokens_; }
  std::int64_t calls() const;
  std::int64_t input_tokens() const;
  double cost() const;
  std::int64_t cache_hits() const;
  std::int64_t in_flight() const;

  bool stopping() const;   // calls the stop without the lock
  bool exhausted() const;  // no call slot or no token left
  // Admits a paid call that may use `tokens` input tokens (infinite when that cannot be
  // bounded yet); waits while the calls in flight hold the tokens. Throws
  // DecisionBudgetExceeded or DecisionStopped, holding nothing.
  void reserve(double tokens = 0.0);
  // `reserve`, then the call's Share: settled with a reply it charges that reply, released
  // it gives the slot and the reserved tokens back.
  Share hold(double tokens);
  void release(double tokens = 0.0);
  // Counts a reply: a cached one only as a cache hit; a paid one gives back a slot and the
  // reserved `tokens` and adds the reply's tokens and cost.
  void charge(const PaidReply& result, double tokens = 0.0);
  // {"calls", "cache_hits", "input_tokens", "cost_usd" (rounded to 6 places), "max_calls",
  // "max_tokens"}.
  nlohmann::ordered_json summary() const;
  // "RunBudget(max_calls=.., max_tokens=.., calls=.., input_tokens=.., cost=.., cache_hits=..,
  // in_flight=..)".
  std::string to_string() const;
  // Equal when the seven fields of `to_string` are.
  bool operator==(const RunBudget& other) const;

 private:
  bool exhausted_locked() const;
  nlohmann::ordered_json summary_locked() const;

  const std::int64_t max_calls_;
  const std::int64_t max_tokens_;
  const StopCallback should_stop_;
  mutable BoundMutex mutex_;
  std::condition_variable_any changed_;  // over mutex_; notified when a slot and tokens come back
  std::int64_t calls_ = 0;               // guarded by mutex_ (as every counter below)
  std::int64_t input_tokens_ = 0;
  double cost_ = 0.0;
  std::int64_t cache_hits_ = 0;
  std::int64_t in_flight_ = 0;
  detail::Held held_tokens_;
};

// The message of the budget's refusal: "decision budget exhausted: " and the summary
// written as a mapping ({'calls': 40, ..., 'cost_usd': 0.0512, ...}).
std::string budget_exhausted_message(const nlohmann::ordered_json& summary);

}  // namespace vantel_zorvane::decision
