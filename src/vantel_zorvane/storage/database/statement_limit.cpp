/*
 * Carries a deadline in a context value and lets running statements poll it. The shared limit can
 * outlive its scope through work that still holds it, and a global count lets the poll return at
 * once when nothing is in force.
 */
#include "vantel_zorvane/storage/database/statement_limit.h"

namespace vantel_zorvane::storage {

namespace {

logging::ContextVar<std::shared_ptr<StatementLimit>> current_limit("statement_limit", nullptr);
// The scopes alive and the limits cut that some work still carries: none, and the
// statements look no further.
std::atomic<int> live_limits{0};

}  // namespace

StatementLimit::~StatementLimit() {
  // Gives back the count that cut() added, once the last holder lets go.
  if (cut.load(std::memory_order_acquire)) live_limits.fetch_sub(1, std::memory_order_acq_rel);
}

void StatementLimitScope::cut() {
  // The exchange counts repeated cuts once. A scope that is cut holds 2, its end leaves 1, and the
  // limit's destruction 0.
  if (!limit_->cut.exchange(true, std::memory_order_acq_rel)) live_limits.fetch_add(1, std::memory_order_acq_rel);
}

StatementLimitScope::StatementLimitScope(StatementClock::duration limit)
    : limit_(std::make_shared<StatementLimit>()) {
  limit_->deadline = StatementClock::now() + limit;
  token_ = current_limit.set(limit_);
  live_limits.fetch_add(1, std::memory_order_acq_rel);
}

StatementLimitScope::~StatementLimitScope() {
  limit_->ended.store(true, std::memory_order_release);
  live_limits.fetch_sub(1, std::memory_order_acq_rel);
  current_limit.reset(token_);
}

NoStatementLimit::NoStatementLimit() : token_(current_limit.set(nullptr)) {}

NoStatementLimit::~NoStatementLimit() { current_limit.reset(token_); }

bool statement_limit_passed() {
  if (live_limits.load(std::memory_order_acquire) == 0) return false;
  const std::shared_ptr<StatementLimit> limit = current_limit.get();
  if (!limit) return false;
  // Tested before `ended`, so a cut still holds after the scope.
  if (limit->cut.load(std::memory_order_acquire)) return true;
  if (limit->ended.load(std::memory_order_acquire) || StatementClock::now() < limit->deadline) return false;
  limit->reached.store(true, std::memory_order_release);
  return true;
}

}  // namespace vantel_zorvane::storage
