// The decision client's one paid exchange with the decisions endpoint, and the window
// during which an endpoint that refused is not asked again.
//
// An endpoint refuses with a status of REFUSED_STATUSES or an HTML page where JSON belongs.
// The first refusal opens a window of `pause_s`; a refusal after a window lapsed, with no
// paid reply between, doubles it up to `pause_max_s`. Each window is logged once, by the
// call that opened it. A paid reply closes the window (`close`).
//
// RefusalWindow may be used from any thread: one plain mutex, held only to read or
// replace its record, never while logging, building an error or exchanging.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/decision/decision_questions.h"
#include "vantel_zorvane/decision/spending_bounds.h"
#include "vantel_zorvane/http/http.h"

namespace vantel_zorvane::decision {

// An attempt answered with one of these is tried again.
inline const std::set<int> RETRYABLE_STATUSES = {408, 409, 429, 500, 502, 503, 504, 529};
// An answer with one of these is a refusal.
inline const std::set<int> REFUSED_STATUSES = {401, 402, 403, 520};
// Seconds before the first retry.
inline constexpr double EXCHANGE_BACKOFF_S = 1.0;

// The retry policy of every request of a client: `max_retries_per_call` + 1 attempts of
// `call_timeout_s` each, the statuses above, HTML pages refused, on `clock` and `wait`.
http::RetryPolicy exchange_policy(int max_retries_per_call, double call_timeout_s, http::Clock clock,
                                  http::Wait wait = http::wait_unless_stopped);

// The latest refusal: the endpoint is not asked before `until` (on the window's clock).
// All fields at their defaults: no window was opened since the last paid reply.
struct Refusal {
  double until = 0.0;
  double window_s = 0.0;  // the length of the window this refusal opened
  std::string reason;
  bool operator==(const Refusal&) const = default;
};

class RefusalWindow {
 public:
  RefusalWindow(http::Clock clock, double pause_s, double pause_max_s);
  RefusalWindow(const RefusalWindow&) = delete;
  RefusalWindow& operator=(const RefusalWindow&) = delete;

  // Throws DecisionUnavailable, naming the stored reason and the seconds left, while a
  // window is open.
  void check() const;
  // A refusal for `reason`: opens the next window when none is open (logging it once) and
  // returns the error naming the whole current window, for the caller to raise.
  DecisionUnavailable refused(const std::string& reason);
  // A paid reply came: no window, and the next refusal starts again from `pause_s`.
  void close();
  Refusal current() const;
  // The record while its window is open, for a status.
  std::optional<Refusal> open_now() const;

 private:
  http::Clock clock_;
  double pause_s_;
  double pause_max_s_;
  mutable std::mutex mutex_;
  Refusal refusal_;
};

// "%.0f" of `seconds`: the nearest whole number, an exact half to the even neighbour.
std::string whole_seconds(double seconds);

// The failure of a deadline: "the decision call ran out of its deadline (last attempt:
// <last>)", or the failure's own text in the parentheses when no attempt failed.
DecisionTimeout timed_out(const http::DeadlineExceeded& failure);
// Raises the decision error an HTTP failure comes to: a refusal through `window`, a
// deadline as timed_out, a stop as DecisionStopped, spent attempts as DecisionError with
// the failure's text, anything else the same after "decision ".
[[noreturn]] void raise_exchange_failure(const http::HttpFailure& failure, RefusalWindow& window);

// Where and as what a client posts.
struct ExchangeEndpoint {
  std::string url;
  std::string model;    // the configured model, named in every request
  std::string api_key;  // sent only in the Authorization header
  double price_usd_per_million_input_tokens = 0.0;
};

// The texts no error may carry: the key when it is set.
std::vector<std::string> exchange_secrets(const std::string& api_key);

// Posts {"model", "state", "questions"} under `policy` as post_with_retry does and answers
// the decoded reply body unparsed.
Json post_for_payload(const ExchangeEndpoint& endpoint, const http::RetryPolicy& policy, RefusalWindow& window,
                      const Json& state, const Json& questions, std::optional<double> deadline,
                      const RunBudget* budget, const http::Transport& transport);

// Posts {"model", "state", "questions"} under `policy` with `deadline` (a tool's call, on
// the policy's clock) or the stop of `budget` (a batch pass's call), never both, through
// `transport` (the call's attempt counter), and answers the parsed reply (cached false,
// key empty). Raises the decision errors of raise_exchange_failure, or the parse's.
DecisionResult post_with_retry(const ExchangeEndpoint& endpoint, const http::RetryPolicy& policy, RefusalWindow& window,
                               const Json& state, const Json& questions, std::optional<double> deadline,
                               const RunBudget* budget, const http::Transport& transport);

}  // namespace vantel_zorvane::decision
