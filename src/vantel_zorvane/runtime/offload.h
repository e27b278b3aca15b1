// Offload lanes: bounded pools of threads that run blocking calls for the event loop, so
// the loop only awaits their results. A request known to be slow (`slow_call`) may hold
// only some of a lane's threads (its slow slots), so a thread stays free for cheap calls;
// slow calls beyond the slots wait in order, and once too many wait the next is turned
// away at once with `LaneBusyError`.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "vantel_zorvane/runtime/inflight.h"
#include "vantel_zorvane/runtime/retry_later.h"
#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::runtime {

inline constexpr int DEFAULT_THREADS = 8;       // threads of a lane made without a count
inline constexpr int CONTROL_THREADS = 2;       // threads of the control lane
inline constexpr int DEFAULT_SLOW_SLOTS = 3;    // slow slots offered to lanes that limit them
inline constexpr int DEFAULT_SLOW_WAITING = 16;  // slow calls that may wait for a slot
// Calls a lane holds queued before it refuses more: a bound far above the callers' own
// (the loop awaits each call), so it only stops a runaway.
inline constexpr std::size_t MAX_QUEUED_CALLS = 4096;

// True while the current request is slow by nature. Named "zorvane_slow_call".
extern ContextVar<bool> slow_call;

// Too many slow calls already wait for their turn on the lane.
class LaneBusyError : public TryAgainLaterError {
 public:
  explicit LaneBusyError(int waiting);
  const std::string& hint() const override;
  static const std::string HINT;
};

struct OffloaderOptions {
  std::string thread_name_prefix = "zorvane-tool";
  int slow_slots = 0;  // 0 or less: no limit on slow calls
  int max_slow_waiting = DEFAULT_SLOW_WAITING;
};

namespace detail {

// One call handed to a lane: filled on its thread, read on the loop after the thread posts
// its end. `state` is guarded by the lane's pool mutex.
struct LaneCall {
  enum class State { queued, running, finished, dropped };
  State state = State::queued;
  std::function<void()> body;    // runs `fn` and stores its outcome (lane thread)
  std::function<void()> on_end;  // run on the thread that ends or drops the call
  std::exception_ptr error;      // written on the lane thread before its end is posted
  NodePtr waiter;                // the awaiting caller's wait (loop thread only)
};

}  // namespace detail

// A lane of blocking work. `run`, `wait_idle` and `shutdown` are for the loop thread;
// `active` and `slow_waiting` may be read from any thread. The destructor shuts the lane
// down and joins its threads (running calls end first). A call's end is posted to the loop
// that made it, so that loop must outlive the lane's running calls: its owner destroys
// (or shuts down and drains) the lane first. `max_workers` below 1 fails with
// std::invalid_argument.
class Offloader {
 public:
  explicit Offloader(int max_workers = DEFAULT_THREADS, OffloaderOptions options = {});
  ~Offloader();
  Offloader(const Offloader&) = delete;
  Offloader& operator=(const Offloader&) = delete;

  // Runs `fn(args...)` on a lane thread in a copy of the caller's context and gives its
  // result, or raises its error. Fails with std::runtime_error "the offloader is shut
  // down" (tested before and again after waiting for a slow slot) and with
  // `LaneBusyError`. A cancelled caller sees `CancelledError`: a queued call is dropped,
  // a running one finishes on its thread and its result is dropped; a slow slot comes back
  // only when the call has ended or was dropped.
  //
  // Pass named callables or ones whose captures are references: g++ 12 can destroy a
  // temporary of an await expression twice.
  template <class F, class... Args>
  asio::awaitable<std::invoke_result_t<F&, Args&...>> run(F fn, Args... args) {
    using R = std::invoke_result_t<F&, Args&...>;
    auto result = std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>>();
    auto call = std::make_shared<detail::LaneCall>();
    call->body = [fn = std::move(fn), result, ... args = std::move(args)]() mutable {
      if constexpr (std::is_void_v<R>) {
        std::invoke(fn, args...);
        result->emplace(true);
      } else {
        result->emplace(std::invoke(fn, args...));
      }
    };
    co_await run_erased(call);
    if constexpr (!std::is_void_v<R>) co_return std::move(**result);
  }

  int active() const;
  int slow_waiting() const { return slow_waiting_; }
  // Threads started so far (at most `max_workers`). Any thread.
  int threads_started() const;

  // Refuses new calls and drops queued ones (their callers see a cancellation); running
  // calls finish. Does not wait.
  void shutdown();
  // True once no call runs, false when calls still run at `timeout_s`. Polls every 0.02 s.
  asio::awaitable<bool> wait_idle(double timeout_s);

 private:
  asio::awaitable<void> run_erased(std::shared_ptr<detail::LaneCall> call);
  asio::awaitable<void> admit_slow(Semaphore& gate);
  void submit(const std::shared_ptr<detail::LaneCall>& call);  // throws when refused
  bool drop_if_queued(const std::shared_ptr<detail::LaneCall>& call);
  void worker_loop();

  const int max_workers_;
  const std::string thread_name_prefix_;

  mutable std::mutex lock_;  // guards active_ and nothing else
  int active_ = 0;

  std::atomic<bool> closed_{false};
  std::optional<Semaphore> slow_gate_;  // loop thread only
  const int max_slow_waiting_;
  int slow_waiting_ = 0;  // changed on the loop thread only

  mutable std::mutex pool_mutex_;  // guards everything below and each call's `state`
  std::condition_variable pool_wake_;
  std::deque<std::shared_ptr<detail::LaneCall>> queue_;
  std::vector<std::thread> threads_;
  int idle_threads_ = 0;
  bool pool_closed_ = false;
};

// Starts `body` as a task on the running loop in a new empty context: it carries nothing
// of the request that starts it (no slow mark, no current request). Loop thread.
template <class T>
Task<T> detached_task(asio::awaitable<T> body, std::string name = "detached") {
  return spawn_empty(*EventLoop::current(), std::move(body), std::move(name));
}

// The daemon's one control lane (two threads named "zorvane-control-N", no slow limit),
// made on the first call. Any thread. Never shut down by this module; its threads are
// joined at process exit.
Offloader& control_lane();

}  // namespace vantel_zorvane::runtime
