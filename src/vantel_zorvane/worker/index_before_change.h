// While a pass replaces much of the index (a branch switch, a checkout of many files, a
// forced full pass), the tools read the index as it stood before the pass began to change
// it, never a half-emptied one: just before the pass's first change it calls `take`, which
// opens read snapshots there (one per tool thread and one more) and waits, within a bound,
// for the calls that read the live index to end; from then on each call reads through a
// snapshot of its own until the pass has ended and calls `let_go`.
//
// Any thread. `mutex_` guards every member; no snapshot is opened or closed under it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/storage/database/database.h"
#include "vantel_zorvane/storage/database/read_snapshot.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::worker {

// The longest `take` waits for the calls that read the live index: past it the pass goes
// on, and those calls may see part of its change.
inline constexpr double LIVE_CALLS_WAIT_S = 10.0;
// The longest a call waits for a snapshot while all are lent (they are one more than the
// tool threads, so only a call off the tool lane can wait); past it, it reads the live index.
inline constexpr double SNAPSHOT_WAIT_S = 5.0;

class IndexBeforeChange {
 private:
  struct Snapshots;

 public:
  // `readers`: the threads that read through it at once (the tool lane's).
  explicit IndexBeforeChange(std::size_t readers, double live_calls_wait_s = LIVE_CALLS_WAIT_S)
      : readers_(readers + 1), live_calls_wait_s_(live_calls_wait_s) {}
  IndexBeforeChange(const IndexBeforeChange&) = delete;
  IndexBeforeChange& operator=(const IndexBeforeChange&) = delete;

  // The reads of one call of `db` on the thread that makes it, while it lives: through a
  // snapshot while they are held for `db` (waiting at most SNAPSHOT_WAIT_S for a free one),
  // else of the live index (a live call that `take` waits for).
  class Reading {
   public:
    Reading(IndexBeforeChange& owner, const storage::Database& db);
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    ~Reading();
    // Whether the call reads the index as it stood before the change.
    bool before_change() const { return use_.has_value(); }

   private:
    friend class IndexBeforeChange;
    IndexBeforeChange& owner_;
    std::shared_ptr<Snapshots> snapshots_;  // none: the live index
    std::size_t lent_ = 0;
    std::optional<storage::ReadSnapshot::Use> use_;
  };

  // Blocking: opens the snapshots of `db` as it stands now and waits for the live calls
  // (at most live_calls_wait_s). A failure to open them is logged; the calls then read the
  // live index. Snapshots taken before are let go first.
  void take(storage::Database& db);
  // The pass has ended: later calls read the live index; a call under way keeps its snapshot.
  void let_go();
  // Whether calls now read the index before the change.
  bool held() const;

 private:
  struct Snapshots {
    const storage::Database* db = nullptr;
    std::vector<std::unique_ptr<storage::ReadSnapshot>> all;
    std::vector<bool> lent;  // guarded by the owner's mutex_
  };
  // A free snapshot of `db` marked lent, with its place; none: read the live index (counted).
  std::pair<std::shared_ptr<Snapshots>, std::size_t> lend(const storage::Database& db);
  void end(Reading& reading);

  const std::size_t readers_;
  const double live_calls_wait_s_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::shared_ptr<Snapshots> snapshots_;  // none while the calls read the live index
  std::size_t live_calls_ = 0;            // calls reading the live index now
};

// Blocking: one pass of `indexer` whose large change `before` keeps from the readers until
// it returns or fails; then the query cache is emptied, since a call through the snapshots
// may have filled it with what the index held before.
indexing::PassSummary run_pass_keeping_readers(indexing::Indexer& indexer, indexing::PassOptions options,
                                               IndexBeforeChange& before);

}  // namespace vantel_zorvane::worker
