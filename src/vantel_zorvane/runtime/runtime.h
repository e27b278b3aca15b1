// The daemon's event-loop runtime on standalone Asio with C++20 coroutines: named tasks
// with cancellation, done callbacks, shield, wait_for, gather, an async lock, a FIFO
// semaphore, an event, a bounded queue, a thread-safe post into the loop, and task-local
// context values.
//
// Every task runs on one loop thread. Each task is spawned with an executor that carries
// the task's frame (its context values and cancel state); Asio resumes a coroutine through
// its executor, so the frame is installed in thread-local storage for exactly the time the
// task runs. That is what makes context values task-local without any cooperation from
// the awaited operations.
//
// Cancellation: `Task::cancel` marks the task and ends the wait it is suspended in, if it
// is in one of the waits of this module. The task raises `CancelledError` at its current
// or next wait of this module, also when the wait had already completed (a timer fired, a
// permit was handed over) but the task had not resumed yet. Raising consumes the mark, so
// a task that catches `CancelledError` can go on. Raw Asio operations are not interrupted.
//
// g++ 12 pitfalls that this code and its callers avoid: a temporary that owns something (a
// lambda with captures) inside an await expression can be destroyed twice, so name it
// first; an await inside an `if` condition (or a test macro's condition) can corrupt the
// frame, so await into a named value first; and a coroutine lambda called in place reads its
// captures from a closure that dies with the statement, so call it through `owned`.
//
// The log front keeps `log_context` as one of these context values, so the fields a task
// sets follow the task (into its children and lane calls), never the thread.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vantel_zorvane/logging/context_values.h"

namespace vantel_zorvane::runtime {

// The error a cancelled task raises at its wait.
class CancelledError : public std::runtime_error {
 public:
  CancelledError() : std::runtime_error("the task was cancelled") {}
};

// The error of `wait_for` when the time limit passes first.
class TimeoutError : public std::runtime_error {
 public:
  TimeoutError() : std::runtime_error("the wait timed out") {}
};

// Raised by `EventLoop::post_threadsafe` once the loop is closed.
class LoopClosedError : public std::runtime_error {
 public:
  LoopClosedError() : std::runtime_error("the event loop is closed") {}
};

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// ---------------------------------------------------------------------------------------
// Context values (defined with the core, so the log front reads them too)

using logging::Context;
using logging::ContextScope;
using logging::ContextValueScope;
using logging::ContextVar;
using logging::current_context;
using logging::current_context_ptr;

// ---------------------------------------------------------------------------------------
// Loop and task frames

namespace detail {

struct WaitNode;

// What the executor of a task carries: its context and its cancel state. Touched only on
// the loop thread.
struct TaskFrame {
  std::string name;
  std::shared_ptr<Context> context;
  bool cancel_requested = false;
  WaitNode* parked = nullptr;  // the wait of this module the task is suspended in, if any
};

TaskFrame* current_frame();

// Installs a frame (and its context) for the time one handler of the task runs.
class FrameScope {
 public:
  explicit FrameScope(const std::shared_ptr<TaskFrame>& frame);
  ~FrameScope();
  FrameScope(const FrameScope&) = delete;
  FrameScope& operator=(const FrameScope&) = delete;

 private:
  TaskFrame* previous_frame_;
  ContextScope context_;
};

// An executor that runs every handler of one task with the task's frame installed.
template <class Inner>
class FrameExecutor {
 public:
  FrameExecutor(Inner inner, std::shared_ptr<TaskFrame> frame) : inner_(std::move(inner)), frame_(std::move(frame)) {}

  asio::execution_context& query(asio::execution::context_t) const noexcept {
    return asio::query(inner_, asio::execution::context);
  }
  template <class P>
  auto query(const P& p) const -> decltype(asio::query(std::declval<const Inner&>(), p)) {
    return asio::query(inner_, p);
  }
  template <class P>
  auto require(const P& p) const -> FrameExecutor<std::decay_t<decltype(asio::require(std::declval<const Inner&>(), p))>> {
    return {asio::require(inner_, p), frame_};
  }
  template <class P>
  auto prefer(const P& p) const -> FrameExecutor<std::decay_t<decltype(asio::prefer(std::declval<const Inner&>(), p))>> {
    return {asio::prefer(inner_, p), frame_};
  }
  template <class F>
  void execute(F f) const {
    asio::execution::execute(inner_, [frame = frame_, f = std::move(f)]() mutable {
      FrameScope scope(frame);
      f();
    });
  }
  bool operator==(const FrameExecutor& other) const noexcept { return inner_ == other.inner_ && frame_ == other.frame_; }
  bool operator!=(const FrameExecutor& other) const noexcept { return !(*this == other); }

 private:
  template <class>
  friend class FrameExecutor;
  Inner inner_;
  std::shared_ptr<TaskFrame> frame_;
};

}  // namespace detail

// The event loop: one io_context run by one thread. `run` keeps running until `stop`, so a
// loop with only suspended tasks does not return early.
class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs the loop on the calling thread until `stop`. Only one thread runs a loop.
  void run();
  // Makes `run` return soon. Any thread.
  void stop();
  // Stops accepting posts; later `post_threadsafe` calls fail. Any thread.
  void close();
  bool closed() const;

  // Queues `fn` to run on the loop thread. Any thread. Fails with `LoopClosedError` once
  // the loop is closed.
  void post_threadsafe(std::function<void()> fn);
  // Same, but answers false instead of failing.
  bool try_post_threadsafe(std::function<void()> fn) noexcept;

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  // Whether the calling thread is this loop's thread now.
  bool on_loop_thread() { return io_.get_executor().running_in_this_thread(); }

  // The loop running on this thread, or null.
  static EventLoop* current();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  mutable std::mutex closed_mutex_;
  bool closed_ = false;  // guarded by closed_mutex_
};

// ---------------------------------------------------------------------------------------
// Waiting

namespace detail {

// One suspended wait of a task. Lives on the loop thread.
struct WaitNode {
  enum class Outcome { pending, woken, cancelled, timed_out };
  Outcome outcome = Outcome::pending;
  std::function<void()> resume;  // posts the task's continuation
  std::function<void()> unlink;  // removes the node from its owner's queue
  std::unique_ptr<asio::steady_timer> timer;

  // Ends the wait once; later calls do nothing.
  void finish(Outcome how);
};

using NodePtr = std::shared_ptr<WaitNode>;

// Suspends the current task on `node` until it is finished (woken, cancelled, or timed
// out at `deadline` when given). Returns the outcome; throws `CancelledError` when the
// task was cancelled (before, during, or after the wait completed but before it resumed)
// after calling `on_cancel_after_wake` when the wait had been woken.
//
// Callers pass named values, never temporaries: g++ 12 can destroy a temporary argument of
// an awaited coroutine call twice.
asio::awaitable<WaitNode::Outcome> park(NodePtr node, std::optional<Clock::time_point> deadline,
                                         std::function<void()> on_cancel_after_wake);
inline const std::optional<Clock::time_point> no_deadline;
inline const std::function<void()> nothing_on_cancel;

// Throws `CancelledError` (consuming the mark) when the current task was cancelled.
void raise_if_cancelled();

}  // namespace detail

// Suspends the current task for `delay` (at once resumes, after one turn of the loop, when
// it is zero or less). Loop thread, inside a task.
asio::awaitable<void> sleep(Seconds delay);
// A turn of the loop: lets the other ready tasks run. Raises when cancelled.
asio::awaitable<void> yield_now();

// Calls a coroutine lambda and keeps the lambda (its captures) alive for as long as the
// coroutine runs: `spawn(owned([&] () -> asio::awaitable<int> { ... }))`. A lambda
// coroutine called in place reads its captures from the closure, which a temporary
// would outlive no further than the statement.
template <class F>
auto owned(F fn) -> decltype(fn()) {
  co_return co_await fn();
}

// ---------------------------------------------------------------------------------------
// Tasks

namespace detail {

template <class T>
struct TaskState {
  std::shared_ptr<TaskFrame> frame;
  EventLoop* loop = nullptr;
  bool done = false;
  bool cancelled = false;
  std::optional<T> value;
  std::exception_ptr error;
  std::list<NodePtr> waiters;
  std::vector<std::function<void()>> callbacks;

  void finish() {
    done = true;
    auto waiting = std::move(waiters);
    waiters.clear();
    for (auto& node : waiting) {
      node->unlink = nullptr;
      node->finish(WaitNode::Outcome::woken);
    }
    for (auto& callback : callbacks) asio::post(loop->executor(), std::move(callback));
    callbacks.clear();
  }
};

template <>
struct TaskState<void> : TaskState<bool> {};

}  // namespace detail

// A handle to a task on the loop. Copies share one task. Every member but `name` is for the
// loop thread only.
template <class T>
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  const std::string& name() const { return state_->frame->name; }
  bool done() const { return state_->done; }
  // Whether the task ended by cancellation.
  bool cancelled() const { return state_->cancelled; }

  // Asks the task to end: it raises `CancelledError` at its current or next wait. Does
  // nothing once the task is done. Answers whether the request was made.
  bool cancel() const {
    if (state_->done) return false;
    state_->frame->cancel_requested = true;
    if (auto* node = state_->frame->parked) node->finish(detail::WaitNode::Outcome::cancelled);
    return true;
  }

  // Runs `callback(task)` on the loop once the task is done (posted, never inline; at
  // once posted when already done).
  void add_done_callback(std::function<void(const Task&)> callback) const {
    auto bound = [callback = std::move(callback), task = *this]() { callback(task); };
    if (state_->done) {
      asio::post(state_->loop->executor(), std::move(bound));
    } else {
      state_->callbacks.push_back(std::move(bound));
    }
  }

  // Waits for the task and gives its result, or raises its error (`CancelledError` when it
  // was cancelled). Cancelling the waiter does not cancel the task.
  asio::awaitable<T> wait() const {
    // The frame holds the state itself: the Task this was called on may be destroyed
    // while the wait is parked.
    const auto state = state_;
    if (!state->done) {
      auto node = std::make_shared<detail::WaitNode>();
      auto it = state->waiters.insert(state->waiters.end(), node);
      node->unlink = [state, it]() { state->waiters.erase(it); };
      co_await detail::park(node, detail::no_deadline, detail::nothing_on_cancel);
    } else {
      detail::raise_if_cancelled();
    }
    co_return result_of(*state);
  }

  // The result of a done task (or its error raised).
  T result() const { return result_of(*state_); }
  std::exception_ptr error() const { return state_->error; }

 private:
  static T result_of(const detail::TaskState<T>& state) {
    if (state.cancelled) throw CancelledError();
    if (state.error) std::rethrow_exception(state.error);
    if constexpr (!std::is_void_v<T>) return *state.value;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

namespace detail {

template <class T>
asio::awaitable<void> drive(asio::awaitable<T> body, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(body);
    } else {
      state->value.emplace(co_await std::move(body));
    }
  } catch (const CancelledError&) {
    state->cancelled = true;
  } catch (...) {
    state->error = std::current_exception();
  }
  state->finish();
}

template <class T>
Task<T> spawn_with(EventLoop& loop, asio::awaitable<T> body, std::string name, std::shared_ptr<Context> context) {
  auto frame = std::make_shared<TaskFrame>();
  frame->name = std::move(name);
  frame->context = std::move(context);
  auto state = std::make_shared<TaskState<T>>();
  state->frame = frame;
  state->loop = &loop;
  FrameExecutor<asio::io_context::executor_type> executor(loop.executor(), frame);
  // Posted, so the task never starts inside its spawner: it first runs on a later turn.
  auto start = [executor, driven = std::make_shared<asio::awaitable<void>>(drive<T>(std::move(body), state))]() {
    asio::co_spawn(asio::any_io_executor(executor), std::move(*driven), asio::detached);
  };
  asio::post(loop.executor(), std::move(start));
  return Task<T>(state);
}

}  // namespace detail

// Starts `body` as a task on `loop`, in a copy of the calling code's context. The task
// first runs on a later turn of the loop. Any thread when `loop` is given and the call is
// posted by the caller; on the loop thread otherwise.
template <class T>
Task<T> spawn(EventLoop& loop, asio::awaitable<T> body, std::string name = "task") {
  return detail::spawn_with(loop, std::move(body), std::move(name), current_context().copy());
}
// Same, on the loop of the calling thread (loop thread only).
template <class T>
Task<T> spawn(asio::awaitable<T> body, std::string name = "task") {
  return spawn(*EventLoop::current(), std::move(body), std::move(name));
}
// Starts `body` in a new empty context: it carries none of the caller's context values.
template <class T>
Task<T> spawn_empty(EventLoop& loop, asio::awaitable<T> body, std::string name = "task") {
  return detail::spawn_with(loop, std::move(body), std::move(name), std::make_shared<Context>());
}

// Runs `body` as the loop's main task on the calling thread until it ends, then gives its
// result or raises its error. The loop must not be running elsewhere.
template <class T>
T run_until_complete(EventLoop& loop, asio::awaitable<T> body, std::string name = "main") {
  auto task = spawn(loop, std::move(body), std::move(name));
  task.add_done_callback([&loop](const Task<T>&) { loop.stop(); });
  loop.run();
  return task.result();
}

namespace detail {
// Waits for a task; when the waiter is cancelled, cancels the task, waits for it to end,
// then raises `CancelledError`.
template <class T>
asio::awaitable<T> wait_cancelling(Task<T> task) {
  bool cancelled = false;
  try {
    co_return co_await task.wait();
  } catch (const CancelledError&) {
    cancelled = true;
  }
  if (cancelled) {
    task.cancel();
    // Await the child's end; a further cancel of ours must not cut that short.
    while (!task.done()) {
      auto waiter = std::make_shared<WaitNode>();
      task.add_done_callback([waiter](const Task<T>&) { waiter->finish(WaitNode::Outcome::woken); });
      current_frame()->cancel_requested = false;
      try {
        co_await park(waiter, no_deadline, nothing_on_cancel);
      } catch (const CancelledError&) {
      }
    }
  }
  throw CancelledError();
}
}  // namespace detail

// Runs `body` as a child task that the caller's cancellation does not reach: when the
// caller is cancelled it raises `CancelledError` and the child goes on. Loop thread.
template <class T>
asio::awaitable<T> shield(asio::awaitable<T> body) {
  auto child = spawn(std::move(body), "shielded");
  co_return co_await child.wait();
}

// Runs `body` with a time limit: when `timeout` passes first, the body is cancelled, its end
// awaited, and `TimeoutError` raised. A cancelled caller cancels the body too. Loop thread.
template <class T>
asio::awaitable<T> wait_for(asio::awaitable<T> body, Seconds timeout) {
  auto child = spawn(std::move(body), detail::current_frame() ? detail::current_frame()->name + ".wait_for" : "wait_for");
  if (!child.done()) {
    auto node = std::make_shared<detail::WaitNode>();
    child.add_done_callback([node](const Task<T>&) { node->finish(detail::WaitNode::Outcome::woken); });
    const std::optional<Clock::time_point> deadline_at = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    auto outcome = detail::WaitNode::Outcome::cancelled;
    bool caller_cancelled = false;
    try {
      outcome = co_await detail::park(node, deadline_at, detail::nothing_on_cancel);
    } catch (const CancelledError&) {
      caller_cancelled = true;
    }
    if (caller_cancelled) {
      // Hand the cancel on to the body through the common path.
      detail::current_frame()->cancel_requested = true;
      co_return co_await detail::wait_cancelling(child);
    }
    if (outcome == detail::WaitNode::Outcome::timed_out && !child.done()) {
      child.cancel();
      try {
        co_await detail::wait_cancelling(child);
      } catch (...) {
      }
      throw TimeoutError();
    }
  }
  co_return co_await detail::wait_cancelling(child);
}

// What one body of a collecting `gather` gave: its value or its error.
template <class T>
struct Outcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
  bool ok() const { return error == nullptr; }
};

enum class GatherMode {
  fail_fast,  // the first error is raised at once and the other bodies are cancelled
  collect,    // every body runs to its end; each outcome is given in order
};

// Runs the bodies as child tasks at once and waits for them. Fail-fast gives the values in
// order or raises the first error (cancelling the rest, whose ends are awaited, so nothing
// outlives the call). A cancelled caller cancels every child, awaits their ends and raises
// `CancelledError`. Loop thread.
template <class T>
asio::awaitable<std::vector<Outcome<T>>> gather(std::vector<asio::awaitable<T>> bodies,
                                               GatherMode mode = GatherMode::fail_fast) {
  std::vector<Task<T>> children;
  children.reserve(bodies.size());
  for (auto& body : bodies) children.push_back(spawn(std::move(body), "gathered"));
  auto cancel_all = [&children]() -> asio::awaitable<void> {
    for (auto& child : children) child.cancel();
    for (auto& child : children) {
      try {
        co_await detail::wait_cancelling(child);
      } catch (...) {
      }
    }
  };
  std::vector<Outcome<T>> outcomes(children.size());
  std::exception_ptr first_error;
  while (!first_error) {
    bool all_done = true;
    for (auto& child : children) {
      if (!child.done()) {
        all_done = false;
      } else if (mode == GatherMode::fail_fast && (child.cancelled() || child.error())) {
        first_error = child.cancelled() ? std::make_exception_ptr(CancelledError()) : child.error();
        break;
      }
    }
    if (first_error || all_done) break;
    // Wake on any child's end, so fail-fast sees an error in a later child first.
    auto node = std::make_shared<detail::WaitNode>();
    for (auto& child : children) {
      if (!child.done()) child.add_done_callback([node](const Task<T>&) { node->finish(detail::WaitNode::Outcome::woken); });
    }
    try {
      co_await detail::park(node, detail::no_deadline, detail::nothing_on_cancel);
    } catch (const CancelledError&) {
      first_error = std::current_exception();
    }
  }
  if (first_error) {
    co_await cancel_all();
    std::rethrow_exception(first_error);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (children[i].cancelled()) {
      outcomes[i].error = std::make_exception_ptr(CancelledError());
    } else if (children[i].error()) {
      if (mode == GatherMode::fail_fast) {
        co_await cancel_all();
        std::rethrow_exception(children[i].error());
      }
      outcomes[i].error = children[i].error();
    } else if constexpr (std::is_void_v<T>) {
      outcomes[i].value = true;
    } else {
      outcomes[i].value = children[i].result();
    }
  }
  co_return outcomes;
}

// ---------------------------------------------------------------------------------------
// Synchronisation on the loop (loop thread only)

// A counting semaphore whose waiters are served in the order they began to wait. A waiter
// cancelled while it waits, or after a permit was handed to it but before it resumed,
// never keeps a permit: one handed over passes on to the next waiter.
class Semaphore {
 public:
  explicit Semaphore(int permits);
  // Takes a permit, waiting for one when none is free. Raises `CancelledError`.
  asio::awaitable<void> acquire();
  // Takes a permit at once when one is free and nobody waits.
  bool try_acquire();
  // Gives a permit back: to the longest waiter, else to the free count.
  void release();
  // Whether no permit can be taken at once.
  bool locked() const { return free_ == 0 || !waiters_.empty(); }
  int free_permits() const { return free_; }
  std::size_t waiting() const { return waiters_.size(); }

 private:
  int free_;
  std::list<detail::NodePtr> waiters_;
};

// A mutual-exclusion lock for tasks, FIFO.
class Lock {
 public:
  asio::awaitable<void> acquire() { return semaphore_.acquire(); }
  void release() { semaphore_.release(); }
  bool locked() const { return semaphore_.free_permits() == 0; }

 private:
  Semaphore semaphore_{1};
};

// Holds a `Lock` or `Semaphore` permit for a scope: `auto hold = co_await Held::take(lock);`.
template <class Gate>
class Held {
 public:
  static asio::awaitable<Held> take(Gate& gate) {
    co_await gate.acquire();
    co_return Held(gate);
  }
  Held(Held&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
  Held& operator=(Held&&) = delete;
  ~Held() {
    if (gate_) gate_->release();
  }

 private:
  explicit Held(Gate& gate) : gate_(&gate) {}
  Gate* gate_;
};

// A flag that tasks wait for.
class Event {
 public:
  void set();
  void clear() { set_ = false; }
  bool is_set() const { return set_; }
  // Waits until the flag is set; at once when it is. Raises `CancelledError`.
  asio::awaitable<void> wait();
  // Same with a limit: answers false when the flag was not set in time.
  asio::awaitable<bool> wait(Seconds timeout);

 private:
  bool set_ = false;
  std::list<detail::NodePtr> waiters_;
};

// A bounded FIFO queue between tasks.
template <class T>
class Queue {
 public:
  explicit Queue(std::size_t capacity) : capacity_(capacity) {
    if (capacity == 0) throw std::invalid_argument("a queue needs room for at least one item");
  }
  std::size_t size() const { return items_.size(); }
  bool full() const { return items_.size() >= capacity_; }
  bool empty() const { return items_.empty(); }

  bool try_put(T item) {
    if (full()) return false;
    items_.push_back(std::move(item));
    wake_one(getters_);
    return true;
  }
  std::optional<T> try_get() {
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    wake_one(putters_);
    return item;
  }
  // Waits for room, then adds. Raises `CancelledError`.
  asio::awaitable<void> put(T item) {
    detail::raise_if_cancelled();
    while (full()) co_await park_on(putters_, getters_ /*unused*/);
    items_.push_back(std::move(item));
    wake_one(getters_);
  }
  // Waits for an item, then takes it. Raises `CancelledError`.
  asio::awaitable<T> get() {
    detail::raise_if_cancelled();
    while (items_.empty()) co_await park_on(getters_, putters_);
    T item = std::move(items_.front());
    items_.pop_front();
    wake_one(putters_);
    co_return item;
  }

 private:
  static void wake_one(std::list<detail::NodePtr>& waiters) {
    if (waiters.empty()) return;
    auto node = waiters.front();
    waiters.pop_front();
    node->unlink = nullptr;
    node->finish(detail::WaitNode::Outcome::woken);
  }
  // A waiter woken and then cancelled passes its wake-up on, so no item or room is lost.
  asio::awaitable<void> park_on(std::list<detail::NodePtr>& waiters, std::list<detail::NodePtr>&) {
    auto node = std::make_shared<detail::WaitNode>();
    auto it = waiters.insert(waiters.end(), node);
    node->unlink = [&waiters, it]() { waiters.erase(it); };
    std::function<void()> pass_on = [this, &waiters]() {
      if (&waiters == &getters_ ? !items_.empty() : !full()) wake_one(waiters);
    };
    co_await detail::park(node, detail::no_deadline, pass_on);
  }

  std::size_t capacity_;
  std::deque<T> items_;
  std::list<detail::NodePtr> getters_;
  std::list<detail::NodePtr> putters_;
};

}  // namespace vantel_zorvane::runtime
