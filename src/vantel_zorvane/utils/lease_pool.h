// LeasePool: a bounded pool that lends items one caller at a time. Items are made on first
// use (on the leasing caller's thread, outside the lock, so a slow start holds up only that
// caller), reused unchanged, ended once idle for the idle lifetime, and never ended while
// lent: closing disposes of the idle items and waits a while for the lent ones, and an item
// still lent then is disposed of by whoever gives it back.
//
// Header-only: the pool is a template over its item type.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::utils {

// The refusal of a lease on a closed pool; its text is the pool's closed message.
class PoolClosedError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LeasePoolOptions {
  std::string name = "items";                          // what the items are, for log messages
  std::string closed_message = "The pool is closed.";  // the text of a refused lease
  std::optional<double> idle_ttl_s;                    // absent: idle items stay until close
  // Seam for tests: the monotonic clock in seconds (default: the steady clock).
  std::function<double()> clock;
};

// Thread-safe: any thread may lease, give back and close. One mutex guards every mutable
// field; `make` and `dispose` never run with it held. The idle timer is one thread per pool,
// started at the first arming, owned by the pool and joined by its destructor.
template <class T>
class LeasePool {
 public:
  // Fails with std::invalid_argument "a pool needs room for at least one item" when
  // `max_items` is below 1. Makes nothing and starts no thread.
  LeasePool(std::function<T()> make, std::function<void(T&)> dispose, int max_items, LeasePoolOptions options = {})
      : make_(std::move(make)), dispose_(std::move(dispose)), max_(check_max(max_items)),
        name_(std::move(options.name)), closed_message_(std::move(options.closed_message)),
        idle_ttl_s_(options.idle_ttl_s),
        clock_(options.clock ? std::move(options.clock) : std::function<double()>([] {
          return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        })) {}

  // Stops and joins the timer thread. Does not dispose of items: `close` does.
  ~LeasePool() {
    {
      std::lock_guard lock(mutex_);
      timer_stop_ = true;
      reaper_armed_ = false;
    }
    timer_wake_.notify_all();
    if (timer_thread_.joinable()) timer_thread_.join();
  }
  LeasePool(const LeasePool&) = delete;
  LeasePool& operator=(const LeasePool&) = delete;

  // One lent item; giving it back happens when the lease ends, however the scope ends.
  class Lease {
   public:
    Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)), item_(std::move(other.item_)) {}
    Lease& operator=(Lease&&) = delete;
    ~Lease() {
      if (pool_) pool_->release(std::move(*item_));
    }
    T& operator*() { return *item_; }
    T* operator->() { return &*item_; }

   private:
    friend class LeasePool;
    Lease(LeasePool* pool, T item) : pool_(pool), item_(std::move(item)) {}
    LeasePool* pool_;
    std::optional<T> item_;
  };

  // Takes the idle item given back most recently, else makes one while fewer than
  // `max_items` exist, else waits (no time limit) for a give-back, a failed make or close.
  // Fails with PoolClosedError (the closed message) once closed, or with make's error.
  Lease lease() { return Lease(this, acquire()); }

  // Refuses leases from now on, disposes of the idle items on this thread, then waits at
  // most `timeout_s` for the lent ones; logs a warning for those still lent.
  void close(double timeout_s = 30.0) {
    std::vector<T> idle;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      for (auto& entry : idle_) idle.push_back(std::move(entry.first));
      open_ -= static_cast<int>(idle_.size());
      idle_.clear();
      reaper_armed_ = false;
      cond_.notify_all();
    }
    timer_wake_.notify_all();
    for (auto& item : idle) dispose_quietly(item);
    const double deadline = clock_() + timeout_s;
    std::unique_lock lock(mutex_);
    while (leased_ != 0) {
      const double remaining = deadline - clock_();
      if (remaining <= 0) {
        logger().warning("Closing the pool of {} with {} still in use", name_, leased_);
        return;
      }
      cond_.wait_for(lock, std::chrono::duration<double>(remaining));
    }
  }

  int open_items() const {
    std::lock_guard lock(mutex_);
    return open_;
  }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  // Whether the timer thread was ever started. Any thread.
  bool timer_started() const {
    std::lock_guard lock(mutex_);
    return timer_thread_.joinable();
  }

 private:
  static int check_max(int max_items) {
    if (max_items < 1) throw std::invalid_argument("a pool needs room for at least one item");
    return max_items;
  }

  static const logging::Logger& logger() {
    static const logging::Logger log("vantel_zorvane.utils.lease_pool");
    return log;
  }

  T acquire() {
    {
      std::unique_lock lock(mutex_);
      for (;;) {
        if (closed_) throw PoolClosedError(closed_message_);
        if (!idle_.empty()) {
          ++leased_;
          T item = std::move(idle_.back().first);
          idle_.pop_back();
          return item;
        }
        if (open_ < max_) {
          ++open_;
          ++leased_;
          break;
        }
        cond_.wait(lock);
      }
    }
    try {
      return make_();
    } catch (...) {
      std::lock_guard lock(mutex_);
      --open_;
      --leased_;
      cond_.notify_all();
      throw;
    }
  }

  void release(T item) {
    std::unique_lock lock(mutex_);
    if (!closed_) {
      --leased_;
      idle_.emplace_back(std::move(item), clock_());
      cond_.notify_one();
      arm_reaper();
      return;
    }
    lock.unlock();
    dispose_quietly(item);
    lock.lock();
    --leased_;
    --open_;
    cond_.notify_all();
  }

  // With the lock held.
  void arm_reaper() {
    if (!idle_ttl_s_ || reaper_armed_) return;
    reaper_armed_ = true;
    reaper_due_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(*idle_ttl_s_));
    if (!timer_thread_.joinable()) {
      timer_thread_ = std::thread([this] { timer_loop(); });
    } else {
      timer_wake_.notify_all();
    }
  }

  void timer_loop() {
    std::unique_lock lock(mutex_);
    while (!timer_stop_) {
      if (!reaper_armed_) {
        timer_wake_.wait(lock);
        continue;
      }
      if (std::chrono::steady_clock::now() < reaper_due_) {
        timer_wake_.wait_until(lock, reaper_due_);
        continue;
      }
      lock.unlock();
      reap();
      lock.lock();
    }
  }

  void reap() {
    const double cutoff = clock_() - *idle_ttl_s_;
    std::vector<T> stale;
    {
      std::lock_guard lock(mutex_);
      reaper_armed_ = false;
      if (closed_) return;
      std::vector<std::pair<T, double>> kept;
      for (auto& entry : idle_) {
        if (entry.second <= cutoff) {
          stale.push_back(std::move(entry.first));
        } else {
          kept.push_back(std::move(entry));
        }
      }
      idle_ = std::move(kept);
      open_ -= static_cast<int>(stale.size());
      if (!idle_.empty()) arm_reaper();
    }
    for (auto& item : stale) dispose_quietly(item);
  }

  void dispose_quietly(T& item) {
    try {
      dispose_(item);
    } catch (const std::exception& error) {
      logger().debug("Could not dispose of an item of the pool of {}: {}", name_, error.what());
    }
  }

  const std::function<T()> make_;
  const std::function<void(T&)> dispose_;
  const int max_;
  const std::string name_;
  const std::string closed_message_;
  const std::optional<double> idle_ttl_s_;
  const std::function<double()> clock_;

  mutable std::mutex mutex_;  // guards every field below
  std::condition_variable cond_;
  std::vector<std::pair<T, double>> idle_;  // oldest give-back first
  int open_ = 0;
  int leased_ = 0;
  bool closed_ = false;
  bool reaper_armed_ = false;
  std::chrono::steady_clock::time_point reaper_due_;
  std::condition_variable timer_wake_;
  std::thread timer_thread_;
  bool timer_stop_ = false;
};

}  // namespace vantel_zorvane::utils
