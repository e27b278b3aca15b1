/*
 * Posts one request under a retry policy, turns each HTTP failure into a decision error, and
 * remembers in a RefusalWindow that the endpoint refused. post_with_retry goes through
 * post_for_payload to http::post_json, and a failure goes through raise_exchange_failure, which
 * opens the window on a refusal. The posting functions neither look at the window beforehand nor
 * close it after a reply: their caller has to call check() before and close() after.
 */
#include "vantel_zorvane/decision/decision_exchange.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "vantel_zorvane/decision/decision_messages.h"
#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::decision {

namespace {

const logging::Logger& exchange_logger() {
  static const logging::Logger instance("vantel_zorvane.decision.decision_exchange");
  return instance;
}

// A window length as counted: what is not a number or below zero opens none.
double exchange_seconds(double seconds) { return std::isnan(seconds) ? 0.0 : std::max(0.0, seconds); }

}  // namespace

http::RetryPolicy exchange_policy(int max_retries_per_call, double call_timeout_s, http::Clock clock, http::Wait wait) {
  http::RetryPolicy policy;
  // A negative retry count is taken as 0, so there is at least one attempt: 2 retries give 3
  // attempts, -1 gives 1.
  policy.attempts = std::max(0, max_retries_per_call) + 1;
  policy.backoff_s = EXCHANGE_BACKOFF_S;
  policy.timeout_s = call_timeout_s;
  policy.retry_statuses = RETRYABLE_STATUSES;
  policy.refusal_statuses = REFUSED_STATUSES;
  policy.refusal_reason = http::html_page;
  policy.clock = std::move(clock);
  policy.wait = std::move(wait);
  return policy;
}

std::string whole_seconds(double seconds) {
  char text[64];
  // 2.5 gives "2" and 3.5 gives "4"; 0.4 gives "0", so an error can name 0 s while the window is
  // still open.
  std::snprintf(text, sizeof text, "%.0f", seconds);
  return text;
}

RefusalWindow::RefusalWindow(http::Clock clock, double pause_s, double pause_max_s)
    : clock_(clock ? std::move(clock) : http::Clock(http::monotonic_now)),
      pause_s_(exchange_seconds(pause_s)),
      pause_max_s_(exchange_seconds(pause_max_s)) {}

void RefusalWindow::check() const {
  Refusal refusal;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so that the clock and the building of the error run without it.
    refusal = refusal_;
  }
  const double remaining = refusal.until - clock_();
  if (remaining > 0) {
    throw DecisionUnavailable("the decision endpoint refused a request (" + refusal.reason +
                              "); it is not asked again for " + whole_seconds(remaining) + " s");
  }
}

DecisionUnavailable RefusalWindow::refused(const std::string& reason) {
  const double now = clock_();
  bool opened = false;
  double window = 0.0;
  {
    std::lock_guard lock(mutex_);
    // When several calls are refused at about the same time, the first to get the lock opens the
    // window and the others find it open. So one burst of refusals doubles the length once and
    // logs once.
    opened = now >= refusal_.until;
    if (opened) {
      // A length of 0 means no window since the last close(). With a pause of 60 and a maximum of
      // 600, refusals after each lapse give 60, 120, 240, 480 and then 600, as 960 is capped.
      window = std::min(refusal_.window_s != 0.0 ? 2 * refusal_.window_s : pause_s_, pause_max_s_);
      refusal_ = Refusal{now + window, window, reason};
    } else {
      // The record stays as it is: the error returned below names this call's reason, while
      // check() goes on naming the reason that opened the window.
      window = refusal_.window_s;
    }
  }
  if (opened) {
    // The seconds as "%.0f" writes them (a half to even), not as the logger's own printf.
    exchange_logger().logf(logging::LogLevel::warning,
                           "The decision endpoint refused a request (%s): it is not asked again for %s s; cached answers "
                           "are still used",
                           reason, whole_seconds(window));
  }
  return DecisionUnavailable("the decision endpoint refused the request (" + reason + "); it is not asked again for " +
                             whole_seconds(window) + " s");
}

void RefusalWindow::close() {
  std::lock_guard lock(mutex_);
  // Also resets the length, without which the next refusal would double the old window.
  refusal_ = Refusal{};
}

Refusal RefusalWindow::current() const {
  std::lock_guard lock(mutex_);
  return refusal_;
}

std::optional<Refusal> RefusalWindow::open_now() const {
  const Refusal refusal = current();
  if (refusal.until - clock_() > 0) return refusal;
  return std::nullopt;
}

DecisionTimeout timed_out(const http::DeadlineExceeded& failure) {
  const std::string why = failure.last ? "last attempt: " + *failure.last : std::string(failure.what());
  return DecisionTimeout("the decision call ran out of its deadline (" + why + ")");
}

void raise_exchange_failure(const http::HttpFailure& failure, RefusalWindow& window) {
  // Only a refusal touches the window; a deadline, a stop or spent attempts leave it as it was.
  if (dynamic_cast<const http::Refused*>(&failure) != nullptr) throw window.refused(failure.what());
  if (const auto* late = dynamic_cast<const http::DeadlineExceeded*>(&failure)) throw timed_out(*late);
  if (const auto* stopped = dynamic_cast<const http::Stopped*>(&failure)) {
    std::string text = STOPPED_MESSAGE;
    if (stopped->last) text += "; the last attempt failed: " + *stopped->last;
    throw DecisionStopped(text);
  }
  if (dynamic_cast<const http::Exhausted*>(&failure) != nullptr) throw DecisionError(failure.what());
  throw DecisionError(std::string("decision ") + failure.what());
}

std::vector<std::string> exchange_secrets(const std::string& api_key) {
  if (api_key.empty()) return {};
  return {api_key};
}

Json post_for_payload(const ExchangeEndpoint& endpoint, const http::RetryPolicy& policy, RefusalWindow& window,
                      const Json& state, const Json& questions, std::optional<double> deadline,
                      const RunBudget* budget, const http::Transport& transport) {
  // Thrown before anything is sent. With neither, only the policy's attempts and timeouts bound
  // the call.
  if (deadline && budget != nullptr) {
    throw std::invalid_argument("a decision call has a deadline or a budget, not both");
  }
  // Each call changes its own copy, so calls that share a policy do not see each other's deadline
  // or stop.
  http::RetryPolicy call = policy;
  call.deadline = deadline;
  if (budget != nullptr) {
    call.should_stop = [budget] { return budget->stopping(); };
  } else {
    call.should_stop = never;
  }
  try {
    return http::post_json(endpoint.url, request_body(endpoint.model, state, questions), call, "decision call",
                           {{"Authorization", "Bearer " + endpoint.api_key}}, exchange_secrets(endpoint.api_key),
                           transport);
  } catch (const http::HttpFailure& failure) {
    // This does not return, so the function needs no value after the catch. Exceptions other than
    // HttpFailure pass through unchanged.
    raise_exchange_failure(failure, window);
  }
}

DecisionResult post_with_retry(const ExchangeEndpoint& endpoint, const http::RetryPolicy& policy, RefusalWindow& window,
                               const Json& state, const Json& questions, std::optional<double> deadline,
                               const RunBudget* budget, const http::Transport& transport) {
  // When the parse throws, the payload is lost to the caller; one that still needs the cost such a
  // reply reported has to use post_for_payload and parse by itself.
  const Json payload = post_for_payload(endpoint, policy, window, state, questions, deadline, budget, transport);
  return parse_decision_response(payload, endpoint.model, endpoint.price_usd_per_million_input_tokens,
                                 exchange_secrets(endpoint.api_key));
}

}  // namespace vantel_zorvane::decision
