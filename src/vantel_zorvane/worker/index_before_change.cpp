/*
 * Lends each tool call either a read snapshot taken before a large change or a counted read of the
 * live index. A pass opens the snapshots through `take` and ends them through `let_go`; between
 * the two, `lend` and `end` hand the slots out and back. One condition variable serves both kinds
 * of waiter, those in `take` and those in `lend`. Shared ownership lets a call that is under way
 * keep its snapshot after `let_go`.
 */
#include "vantel_zorvane/worker/index_before_change.h"

#include <chrono>
#include <exception>
#include <tuple>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::worker {

namespace {

const logging::Logger& before_change_logger() {
  static const logging::Logger instance("vantel_zorvane.worker.index_before_change");
  return instance;
}

}  // namespace

IndexBeforeChange::Reading::Reading(IndexBeforeChange& owner, const storage::Database& db) : owner_(owner) {
  std::tie(snapshots_, lent_) = owner_.lend(db);
  if (snapshots_) use_.emplace(*snapshots_->all[lent_]);
}

IndexBeforeChange::Reading::~Reading() {
  // The snapshot must be out of use before `end` marks its slot free, because another thread may
  // borrow it at once; member destruction would come too late.
  use_.reset();
  owner_.end(*this);
}

void IndexBeforeChange::end(Reading& reading) {
  {
    std::lock_guard lock(mutex_);
    // The reading's own pointer decides, not the owner's: a call that began live is counted down
    // as live even if snapshots were installed since.
    if (reading.snapshots_) {
      reading.snapshots_->lent[reading.lent_] = false;
    } else {
      --live_calls_;
    }
  }
  changed_.notify_all();
  // The last holder of snapshots let go closes them here, outside the lock.
  reading.snapshots_.reset();
}

void IndexBeforeChange::take(storage::Database& db) {
  let_go();
  auto snapshots = std::make_shared<Snapshots>();
  snapshots->db = &db;
  try {
    // Filled while still private to this call, so a failure part way closes those already opened
    // and leaves calls on the live index.
    for (std::size_t i = 0; i < readers_; ++i) snapshots->all.push_back(std::make_unique<storage::ReadSnapshot>(db));
  } catch (const std::exception& error) {
    before_change_logger().warning("Could not keep the index as it stands for the tools while a pass changes much of it: {}",
                     error.what());
    return;
  }
  snapshots->lent.assign(snapshots->all.size(), false);
  std::unique_lock lock(mutex_);
  // Installed before the wait, so that new calls find snapshots instead of adding to the live
  // count; the wait releases the mutex, which lets `end` lower it.
  snapshots_ = std::move(snapshots);
  if (!changed_.wait_for(lock, std::chrono::duration<double>(live_calls_wait_s_), [this] { return live_calls_ == 0; })) {
    before_change_logger().info("{} tool call(s) still read the live index as the pass begins to change it", live_calls_);
  }
}

void IndexBeforeChange::let_go() {
  // Declared outside the locked block so that a last reference closes its snapshots after the
  // mutex is released.
  std::shared_ptr<Snapshots> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::move(snapshots_);
    snapshots_.reset();
  }
  changed_.notify_all();
}

bool IndexBeforeChange::held() const {
  std::lock_guard lock(mutex_);
  return snapshots_ != nullptr;
}

std::pair<std::shared_ptr<IndexBeforeChange::Snapshots>, std::size_t> IndexBeforeChange::lend(
    const storage::Database& db) {
  std::unique_lock lock(mutex_);
  std::optional<std::size_t> free;
  // True with `free` empty means no snapshots serve this database, so there is nothing to wait
  // for. With `lent` {true, false, true}, `free` becomes 1.
  const auto found = [&] {
    free.reset();
    if (!snapshots_ || snapshots_->db != &db) return true;
    for (std::size_t i = 0; i < snapshots_->lent.size(); ++i) {
      if (!snapshots_->lent[i]) {
        free = i;
        return true;
      }
    }
    return false;
  };
  changed_.wait_for(lock, std::chrono::duration<double>(SNAPSHOT_WAIT_S), found);
  // Covers a timeout as well as the live case, since both leave `free` empty.
  if (!free) {
    ++live_calls_;
    return {nullptr, 0};
  }
  snapshots_->lent[*free] = true;
  return {snapshots_, *free};
}

indexing::PassSummary run_pass_keeping_readers(indexing::Indexer& indexer, indexing::PassOptions options,
                                               IndexBeforeChange& before) {
  storage::Repository& repository = indexer.repository();
  options.before_large_change = [&before, &repository] { before.take(repository.db()); };
  struct AtPassEnd {
    IndexBeforeChange& before;
    storage::Repository& repository;
    // Runs on return and on an exception alike. Letting go comes before the clearing, or a new
    // call could refill the cache through a snapshot.
    ~AtPassEnd() {
      if (!before.held()) return;
      before.let_go();
      repository.clear_query_cache();
    }
  } at_end{before, repository};
  return indexer.run_pass(options);
}

}  // namespace vantel_zorvane::worker
