// A time limit on the statements that one tool call runs on the index's read connections,
// so that no call holds a reader past it: once the limit has passed, a statement of the
// call (one running now among them) ends within a thousand steps with DatabaseError
// (SQLITE_INTERRUPT), and the call answers that it took too long.
//
// The limit is a context value: the lane calls and tasks of the call carry it. It binds
// only while its scope lives (a task the call started and left running is not cut by it),
// and never the writer, whose transactions are not the call's to end. Indexing clears it
// for its own work (NoStatementLimit).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "vantel_zorvane/logging/context_values.h"

namespace vantel_zorvane::storage {

using StatementClock = std::chrono::steady_clock;

struct StatementLimit {
  StatementLimit() = default;
  ~StatementLimit();
  StatementLimit(const StatementLimit&) = delete;
  StatementLimit& operator=(const StatementLimit&) = delete;
  StatementClock::time_point deadline;
  std::atomic<bool> ended{false};   // the scope that set it has ended
  std::atomic<bool> cut{false};     // every statement that carries it ends now
  std::atomic<bool> reached{false};  // a statement was ended by it
};

// Sets the limit of the statements run from here, until the scope ends.
class StatementLimitScope {
 public:
  explicit StatementLimitScope(StatementClock::duration limit);
  ~StatementLimitScope();
  StatementLimitScope(const StatementLimitScope&) = delete;
  StatementLimitScope& operator=(const StatementLimitScope&) = delete;

  // True once a statement of the scope was ended by the limit.
  bool reached() const { return limit_->reached.load(std::memory_order_acquire); }
  // Ends every statement that carries the limit from now on, the scope's end regardless:
  // for a call whose client has gone, whose lane work may still run.
  void cut();

 private:
  std::shared_ptr<StatementLimit> limit_;
  logging::ContextVar<std::shared_ptr<StatementLimit>>::Token token_;
};

// Clears the limit for the scope: work that is not the call's own (an index pass, a job).
class NoStatementLimit {
 public:
  NoStatementLimit();
  ~NoStatementLimit();
  NoStatementLimit(const NoStatementLimit&) = delete;
  NoStatementLimit& operator=(const NoStatementLimit&) = delete;

 private:
  logging::ContextVar<std::shared_ptr<StatementLimit>>::Token token_;
};

// On the thread that runs a statement: whether the limit in force has passed (and notes
// that it ended a statement). Cheap while no scope lives anywhere.
bool statement_limit_passed();

}  // namespace vantel_zorvane::storage
