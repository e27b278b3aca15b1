/*
 * Decides whether a paid call may start, keeps what it may use reserved while it runs, and books
 * what it did use. A caller first asks RequestRates for the most a request may cost or read, then
 * passes that figure to DailySpend::admit or RunBudget::hold, which both return a Share. Settling
 * the Share runs a callback that moves the reservation out of detail::Held, adds the reply's
 * figures to the totals and wakes the waiters. Methods ending in `_locked` read or change guarded
 * state and rely on the caller holding mutex_. Waiting calls loop around detail::wait_for_room and
 * test everything again after each wake.
 */
#include "vantel_zorvane/decision/spending_bounds.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pyjson.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/decimal_round.h"

namespace vantel_zorvane::decision {

namespace {

constexpr double BOUNDS_INFINITY = std::numeric_limits<double>::infinity();

const logging::Logger& bounds_logger() {
  static const logging::Logger instance("vantel_zorvane.decision.spending_bounds");
  return instance;
}

// A share or bound as counted: a NaN cannot be bounded (infinite), a negative one is none.
double bounds_share(double amount) {
  // Tested first because std::max(0.0, NaN) returns 0.0, which would let an unknown amount count
  // as free.
  if (std::isnan(amount)) return BOUNDS_INFINITY;
  return std::max(0.0, amount);
}

// A reply's cost as counted: what is not a number, or below zero, adds nothing.
double bounds_cost(double cost) {
  if (std::isnan(cost) || cost < 0.0) return 0.0;
  return cost;
}

// A message as the start of a log line: its first letter upper-case.
std::string bounds_sentence(std::string text) {
  if (!text.empty() && text.front() >= 'a' && text.front() <= 'z') {
    text.front() = static_cast<char>(text.front() - 'a' + 'A');
  }
  return text;
}

std::string bounds_error_text(std::exception_ptr error) {
  try {
    // Rethrowing is how the message is read from an exception_ptr, so `error` must not be null.
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an unknown error";
  }
}

}  // namespace

bool never() { return false; }

// ---- Share ------------------------------------------------------------------------------

Share::Share(GiveBack give_back) {
  // The callback lives on the heap so that a single atomic pointer stands for it. An empty
  // function leaves the pointer null, and the share then counts as not held.
  if (give_back) give_back_.store(new GiveBack(std::move(give_back)));
}

// The exchange leaves the source null, so its destructor gives nothing back.
Share::Share(Share&& other) noexcept : give_back_(other.give_back_.exchange(nullptr)) {}

// What this share held goes back before the new callback is stored, since storing first would lose
// the old pointer and its reservation. Errors are dropped because one leaving a noexcept function
// would end the program.
Share& Share::operator=(Share&& other) noexcept {
  if (this != &other) {
    try {
      release();
    } catch (...) {
    }
    give_back_.store(other.give_back_.exchange(nullptr));
  }
  return *this;
}

Share::~Share() {
  try {
    release();
  } catch (...) {
  }
}

void Share::settle(const PaidReply* reply) {
  // The unique_ptr owns the callback from here on, so it is freed even when the call below throws.
  std::unique_ptr<GiveBack> give_back(give_back_.exchange(nullptr));
  if (give_back) (*give_back)(reply);
}

// ---- Held shares and the wait -----------------------------------------------------------

namespace detail {

// Leaves the share out of the sum, so the total may pass the limit. With limit 1000, used 600 and
// amount 300, a share of 500 is admitted because 900 < 1000, while `fits` would turn it away at
// 1400.
bool Held::admits(double share, double used, double limit) const {
  if (unbounded > 0) return false;
  if (std::isinf(share) && holders > 0) return false;
  return used + amount < limit;
}

bool Held::fits(double share, double used, double limit) const {
  if (std::isinf(share)) return holders == 0;
  if (unbounded > 0) return false;
  return used + amount + share <= limit;
}

void Held::take(double share) {
  holders += 1;
  if (std::isinf(share)) {
    // Infinite shares are counted apart because adding one to `amount` could not be undone:
    // infinity minus infinity is NaN.
    unbounded += 1;
  } else {
    amount += share;
  }
}

void Held::give_back(double share) {
  holders = std::max<std::int64_t>(0, holders - 1);
  if (std::isinf(share)) {
    unbounded = std::max<std::int64_t>(0, unbounded - 1);
  } else {
    amount = std::max(0.0, amount - share);
  }
  // Clears rounding left by the subtractions: taking 0.1 and 0.2 and giving both back leaves a
  // tiny positive remainder, which could make a later share that exactly fills the limit miss it.
  if (holders == 0) amount = 0.0;
}

// Returning says nothing about room: the wake may be a notification, the timeout or spurious, so
// callers must test their condition again. A stop is reported ahead of a passed deadline.
void wait_for_room(std::condition_variable_any& changed, BoundLock& lock, const StopCallback& stopping,
                   std::optional<double> deadline, const Clock& clock) {
  if (stopping && stopping()) throw DecisionStopped(STOPPED_MESSAGE);
  double timeout = POLL_S;
  if (deadline && clock) {
    const double left = *deadline - clock();
    // Written as a negation so that a NaN remainder also counts as run out.
    if (!(left > 0.0)) throw DecisionTimeout(DAILY_WAIT_TIMEOUT_MESSAGE);
    timeout = std::min(POLL_S, left);
  }
  changed.wait_for(lock, std::chrono::duration<double>(timeout));
}

// Suppose the one charge learned was 0.002 for 1000 bytes, giving 0.000002 per byte and 0.002 per
// call. A request of 3000 bytes is then bounded at 0.006, and one of 500 bytes at 0.002, because
// the per-call figure acts as a floor.
double Charges::bound(std::int64_t size) const {
  return std::max(per_byte * static_cast<double>(size), per_call);
}

void Charges::learn(std::int64_t size, double charge) {
  const double per_byte_now = charge / static_cast<double>(std::max<std::int64_t>(size, 1));
  if (per_byte_now > per_byte) per_byte = per_byte_now;
  if (charge > per_call) per_call = charge;
}

}  // namespace detail

// ---- Request rates ----------------------------------------------------------------------

double RequestRates::cost(std::int64_t size, const std::string& feature) const {
  std::lock_guard lock(lock_);
  // The feature only decides whether a bound exists. The rates behind it are shared, so one
  // feature's dear reply raises the bound of the others too.
  if (!features_.contains(feature)) return BOUNDS_INFINITY;
  return cost_.bound(size);
}

double RequestRates::tokens(std::int64_t size) const {
  std::lock_guard lock(lock_);
  if (features_.empty()) return BOUNDS_INFINITY;
  return tokens_.bound(size);
}

void RequestRates::learn(std::int64_t size, const std::string& feature, const PaidReply& reply) {
  // One lock covers the feature and both charges, so no reader finds a feature known before its
  // first reply has been taken in.
  std::lock_guard lock(lock_);
  features_.insert(feature);
  cost_.learn(size, reply.cost);
  tokens_.learn(size, static_cast<double>(reply.input_tokens));
}

// ---- Daily spend ------------------------------------------------------------------------

DailySpend::DailySpend(double cap, TodayFunction today, LedgerFunction ledger)
    : cap_(cap), today_(std::move(today)), ledger_(std::move(ledger)) {
  // NaN needs its own test because `NaN < 0.0` is false. An infinite cap is accepted.
  if (std::isnan(cap) || cap < 0.0) {
    throw std::invalid_argument(
        fmt::format("the daily decision cost cap must be a number of 0 or more, not {}", utils::float_repr(cap)));
  }
}

void DailySpend::read_ledger_locked(const std::string& day, bool again) {
  // Read before day_ and ledger_error_ change below. It keeps the warning to the first failure of
  // a run of failed reads for one day, and triggers the "could be read again" message when a retry
  // succeeds.
  const bool was_unread = ledger_error_.has_value() && day == day_;
  double figure = 0.0;
  std::optional<std::string> failure;
  if (ledger_) {
    try {
      figure = ledger_(day);
      // A negative figure would add room under the cap and a non-finite one cannot be compared
      // usefully, so both are treated as failed reads.
      if (!std::isfinite(figure) || figure < 0.0) {
        failure = fmt::format("the ledger gave {} USD", utils::float_repr(figure));
      }
    } catch (...) {
      failure = bounds_error_text(std::current_exception());
    }
  }
  // A new day drops the old day's spend and refusals even when its own read failed. A retry for
  // the same day keeps them, including costs settled while the ledger was unread.
  if (!again) {
    day_ = day;
    cost_ = 0.0;
    capped_ = false;
    refused_.reset();
  }
  if (failure) {
    if (!was_unread) {
      bounds_logger().log(logging::LogLevel::warning,
                          fmt::format("Could not read what the decision calls of {} cost; no paid call is made "
                                      "until it can be read, cached answers are still used",
                                      day),
                          *failure);
    }
    ledger_error_ = std::move(failure);
    return;
  }
  // What settled while the figure was unread may be in the ledger already: the larger of
  // the two never counts a call twice.
  cost_ = again ? std::max(cost_, figure) : figure;
  if (was_unread) {
    bounds_logger().info("The spend of the decision calls of {} could be read again (${:.4f}); paid calls resume",
                         day, cost_);
  }
  ledger_error_.reset();
}

// day_ starts empty, so the first call reads the ledger as a day change does. The read happens
// with mutex_ held, so other users of this account wait for it.
double DailySpend::today_locked() {
  std::string today = today_();
  if (today != day_) {
    ledger_error_.reset();
    read_ledger_locked(today, false);
  }
  return cost_;
}

double DailySpend::spent() {
  BoundLock lock(mutex_);
  return today_locked();
}

std::optional<std::string> DailySpend::ledger_unread() const {
  BoundLock lock(mutex_);
  return ledger_error_;
}

std::optional<std::string> DailySpend::refusal_locked(double spent_today, double share) const {
  // The negation refuses at equality too, so a cap of 0 refuses every paid call.
  if (!(spent_today < cap_)) {
    return fmt::format("the daily decision cost cap is reached: ${:.4f} of ${:.2f} spent today (UTC)", spent_today,
                       cap_);
  }
  // A call that cannot fit even with nothing in flight is refused rather than kept waiting.
  if (std::isfinite(share) && spent_today + share > cap_) {
    return fmt::format(
        "the daily decision cost cap is reached: ${:.4f} of ${:.2f} spent today (UTC) and the next call may cost up "
        "to ${:.4f}",
        spent_today, cap_, share);
  }
  return std::nullopt;
}

Share DailySpend::admit(const BoundFunction& bound, std::optional<double> deadline, const Clock& clock,
                        const StopCallback& stopping) {
  BoundLock lock(mutex_);
  std::string day_before = day_;
  double spent_today = today_locked();
  // A figure left unread on the same day is asked for again once per admission.
  if (ledger_error_ && day_ == day_before) {
    read_ledger_locked(day_, true);
    spent_today = cost_;
  }
  std::optional<std::string> refusal;
  while (true) {
    // Inside the loop because a wait may cross midnight, and the read for the new day may fail.
    if (ledger_error_) {
      const std::string message = fmt::format(
          "the daily decision cost cap cannot be checked: what the decision calls of {} cost could not be read "
          "({}); paid calls resume once it can be read, cached answers are still used",
          day_, *ledger_error_);
      lock.unlock();
      throw DecisionBudgetExceeded(message);
    }
    // Asked with mutex_ held. A reply learned during a wait can turn an infinite bound into a
    // finite one, so a call that had to run alone may then fit beside others.
    const double share = bounds_share(bound());
    refusal = refusal_locked(spent_today, share);
    if (refusal) break;
    if (held_.fits(share, spent_today, cap_)) {
      held_.take(share);
      // A call that fits ends the earlier refusal, so `reached` stops reporting it.
      refused_.reset();
      return Share([this, share](const PaidReply* reply) { give_back(share, reply); });
    }
    detail::wait_for_room(changed_, lock, stopping, deadline, clock);
    spent_today = today_locked();
  }
  const bool first = !capped_;
  capped_ = true;
  refused_ = refusal;
  // `refusal` is a local copy, so the logging and the throw can go on without the mutex.
  lock.unlock();
  if (first) {
    bounds_logger().warning("{}; paid calls resume tomorrow, cached answers are still used", bounds_sentence(*refusal));
  }
  throw DecisionBudgetExceeded(*refusal);
}

std::optional<std::string> DailySpend::reached() {
  BoundLock lock(mutex_);
  const double spent_today = today_locked();
  if (ledger_error_) return std::nullopt;
  // A share of 0 tests only whether the settled spend has reached the cap; a refusal for want of
  // room comes from refused_.
  if (std::optional<std::string> refusal = refusal_locked(spent_today, 0.0)) return refusal;
  return refused_;
}

void DailySpend::give_back(double held, const PaidReply* reply) {
  BoundLock lock(mutex_);
  // The room comes back even when the day cannot be told (a failing `today`), so a failure
  // of counting never leaves a share held for good.
  struct Returned {
    DailySpend& spend;
    double held;
    ~Returned() {
      spend.held_.give_back(held);
      spend.changed_.notify_all();
    }
  } returned{*this, held};
  if (reply) {
    today_locked();
    cost_ += bounds_cost(reply->cost);
  }
}

void DailySpend::charge(const PaidReply& reply) {
  BoundLock lock(mutex_);
  // Moves to the current day first, since a cost added to an outdated day would be wiped at the
  // next day change.
  today_locked();
  cost_ += bounds_cost(reply.cost);
  changed_.notify_all();
}

// ---- Run budget -------------------------------------------------------------------------

RunBudget::RunBudget(std::int64_t max_calls, std::int64_t max_tokens, StopCallback should_stop)
    : max_calls_(max_calls), max_tokens_(max_tokens), should_stop_(should_stop ? std::move(should_stop) : never) {}

std::int64_t RunBudget::calls() const {
  BoundLock lock(mutex_);
  return calls_;
}
std::int64_t RunBudget::input_tokens() const {
  BoundLock lock(mutex_);
  return input_tokens_;
}
double RunBudget::cost() const {
  BoundLock lock(mutex_);
  return cost_;
}
std::int64_t RunBudget::cache_hits() const {
  BoundLock lock(mutex_);
  return cache_hits_;
}
std::int64_t RunBudget::in_flight() const {
  BoundLock lock(mutex_);
  return in_flight_;
}

// Can be called without a null test because the constructor replaces an empty callback with
// `never`.
bool RunBudget::stopping() const { return static_cast<bool>(should_stop_()); }

// Calls in flight count against the slots but not against the tokens. With max_calls 10, 7 settled
// and 3 in flight, the next call is refused, although tokens held in flight only make it wait.
bool RunBudget::exhausted_locked() const {
  return calls_ + in_flight_ >= max_calls_ || input_tokens_ >= max_tokens_;
}

bool RunBudget::exhausted() const {
  BoundLock lock(mutex_);
  return exhausted_locked();
}

void RunBudget::reserve(double tokens) {
  if (stopping()) throw DecisionStopped(STOPPED_MESSAGE);
  const double share = bounds_share(tokens);
  BoundLock lock(mutex_);
  while (true) {
    // Tested on each round, so a waiter is refused once settled calls use up the limit. Past this
    // test settled tokens are below max_tokens_, so `admits` can fail only because of shares still
    // held, and the wait has something to wait for.
    if (exhausted_locked()) {
      const std::string message = budget_exhausted_message(summary_locked());
      lock.unlock();
      throw DecisionBudgetExceeded(message);
    }
    if (held_tokens_.admits(share, static_cast<double>(input_tokens_), static_cast<double>(max_tokens_))) {
      in_flight_ += 1;
      held_tokens_.take(share);
      return;
    }
    // The stop callback runs here with mutex_ held, unlike the check on entry, so it must not wait
    // for another thread that needs this budget.
    detail::wait_for_room(changed_, lock, [this] { return stopping(); });
  }
}

Share RunBudget::hold(double tokens) {
  reserve(tokens);
  // The same conversion as in `reserve`, so the amount given back equals the amount taken.
  // Converting again in `charge` or `release` changes nothing.
  const double share = bounds_share(tokens);
  return Share([this, share](const PaidReply* reply) {
    if (reply) {
      charge(*reply, share);
    } else {
      release(share);
    }
  });
}

void RunBudget::release(double tokens) {
  BoundLock lock(mutex_);
  in_flight_ = std::max<std::int64_t>(0, in_flight_ - 1);
  held_tokens_.give_back(bounds_share(tokens));
  changed_.notify_all();
}

void RunBudget::charge(const PaidReply& result, double tokens) {
  BoundLock lock(mutex_);
  if (result.cached) {
    cache_hits_ += 1;
    return;
  }
  in_flight_ = std::max<std::int64_t>(0, in_flight_ - 1);
  held_tokens_.give_back(bounds_share(tokens));
  calls_ += 1;
  // A negative token count is taken as 0, so a reply cannot lower the total.
  input_tokens_ += std::max<std::int64_t>(0, result.input_tokens);
  cost_ += bounds_cost(result.cost);
  changed_.notify_all();
}

// The ordered object keeps the keys in the order they are added here, which is also their order in
// the refusal message.
nlohmann::ordered_json RunBudget::summary_locked() const {
  nlohmann::ordered_json summary = nlohmann::ordered_json::object();
  summary["calls"] = calls_;
  summary["cache_hits"] = cache_hits_;
  summary["input_tokens"] = input_tokens_;
  summary["cost_usd"] = utils::round_decimals(cost_, 6);
  summary["max_calls"] = max_calls_;
  summary["max_tokens"] = max_tokens_;
  return summary;
}

nlohmann::ordered_json RunBudget::summary() const {
  BoundLock lock(mutex_);
  return summary_locked();
}

std::string RunBudget::to_string() const {
  BoundLock lock(mutex_);
  return fmt::format("RunBudget(max_calls={}, max_tokens={}, calls={}, input_tokens={}, cost={}, cache_hits={}, "
                     "in_flight={})",
                     max_calls_, max_tokens_, calls_, input_tokens_, utils::float_repr(cost_), cache_hits_,
                     in_flight_);
}

bool RunBudget::operator==(const RunBudget& other) const {
  if (this == &other) return true;
  // Locks both mutexes with deadlock avoidance, so `a == b` and `b == a` can run on two threads at
  // once. The stop callback and the held token shares take no part in the comparison.
  std::scoped_lock locks(mutex_, other.mutex_);
  return max_calls_ == other.max_calls_ && max_tokens_ == other.max_tokens_ && calls_ == other.calls_ &&
         input_tokens_ == other.input_tokens_ && cost_ == other.cost_ && cache_hits_ == other.cache_hits_ &&
         in_flight_ == other.in_flight_;
}

std::string budget_exhausted_message(const nlohmann::ordered_json& summary) {
  return "decision budget exhausted: " + utils::py_literal(summary);
}

}  // namespace vantel_zorvane::decision
