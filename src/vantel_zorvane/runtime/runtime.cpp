/*
 * Provides the loop and the waiting primitives that coroutines share. Sleeps, semaphores and
 * events each make a `WaitNode` and suspend in `park`; a waker, a timer or a cancellation ends the
 * wait through `finish`, which posts the coroutine's continuation to its executor. Nodes, frames
 * and waiter queues have no locks and belong to the loop thread, and other threads come in through
 * `post_threadsafe` or `try_post_threadsafe`.
 */
#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::runtime {

namespace {

thread_local detail::TaskFrame* installed_frame = nullptr;
thread_local EventLoop* running_loop = nullptr;

}  // namespace

namespace detail {

TaskFrame* current_frame() { return installed_frame; }

// Scopes nest: the frame that was installed before is kept and put back by the destructor.
FrameScope::FrameScope(const std::shared_ptr<TaskFrame>& frame)
    : previous_frame_(std::exchange(installed_frame, frame.get())), context_(frame->context) {}

FrameScope::~FrameScope() { installed_frame = previous_frame_; }

void WaitNode::finish(Outcome how) {
  // The first outcome wins, so a timer that fires after a wake-up changes nothing.
  if (outcome != Outcome::pending) return;
  outcome = how;
  // Each callback is moved out of the node before it runs, so it runs at most once. Unlinking
  // takes a timed-out node out of its owner's queue, so no later permit or wake-up is spent on it.
  if (unlink) std::exchange(unlink, nullptr)();
  if (timer) timer->cancel();
  if (resume) std::exchange(resume, nullptr)();
}

void raise_if_cancelled() {
  TaskFrame* frame = current_frame();
  if (frame && frame->cancel_requested) {
    // Cleared before the throw, so one request raises one error and a task that catches it can
    // wait again.
    frame->cancel_requested = false;
    throw CancelledError();
  }
}

asio::awaitable<WaitNode::Outcome> park(NodePtr node, std::optional<Clock::time_point> deadline,
                                         std::function<void()> on_cancel_after_wake) {
  TaskFrame* frame = current_frame();
  if (frame && frame->cancel_requested) {
    // Cancelled before it waited: leave the owner's queue untouched.
    if (node->unlink) std::exchange(node->unlink, nullptr)();
    node->outcome = WaitNode::Outcome::cancelled;
    raise_if_cancelled();
  }
  if (deadline) {
    node->timer = std::make_unique<asio::steady_timer>(EventLoop::current()->executor(), *deadline);
    // The node owns the timer, so the handler holds it weakly; a strong pointer would keep a node
    // alive until its deadline. A cancelled timer reports an error and is ignored.
    node->timer->async_wait([weak = std::weak_ptr<WaitNode>(node)](const std::error_code& error) {
      if (error) return;
      if (auto alive = weak.lock()) alive->finish(WaitNode::Outcome::timed_out);
    });
  }
  if (frame) frame->parked = node.get();
  // Named, not a temporary of the await expression: g++ 12 can destroy such a temporary
  // twice, and this one holds a reference to the node.
  WaitNode* raw_node = node.get();
  auto initiate = [raw_node](auto handler) {
    auto executor = asio::get_associated_executor(handler);
    auto held = std::make_shared<decltype(handler)>(std::move(handler));
    // `std::function` needs a copyable target and the handler may be move-only, hence the shared
    // holder. Posting keeps the coroutine from resuming inside `finish`, in the middle of the
    // waker's own work.
    raw_node->resume = [held, executor]() { asio::post(executor, [held]() mutable { std::move (*held)(); }); };
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(initiate, asio::use_awaitable);
  frame = current_frame();
  if (frame) {
    frame->parked = nullptr;
    if (frame->cancel_requested) {
      // A wake-up may have carried something, such as a semaphore permit, that the cancelled task
      // will not use; the callback passes it on before the error is raised.
      if (node->outcome == WaitNode::Outcome::woken && on_cancel_after_wake) on_cancel_after_wake();
      raise_if_cancelled();
    }
  }
  co_return node->outcome;
}

}  // namespace detail

EventLoop::EventLoop() : work_(asio::make_work_guard(io_)) {}

EventLoop::~EventLoop() { close(); }

void EventLoop::run() {
  EventLoop* previous = std::exchange(running_loop, this);
  // A context that was stopped returns from `run` at once until it is restarted, so this lets the
  // loop run again after `stop`.
  io_.restart();
  io_.run();
  running_loop = previous;
}

void EventLoop::stop() { io_.stop(); }

void EventLoop::close() {
  std::lock_guard lock(closed_mutex_);
  closed_ = true;
}

bool EventLoop::closed() const {
  std::lock_guard lock(closed_mutex_);
  return closed_;
}

void EventLoop::post_threadsafe(std::function<void()> fn) {
  if (!try_post_threadsafe(std::move(fn))) throw LoopClosedError();
}

bool EventLoop::try_post_threadsafe(std::function<void()> fn) noexcept {
  // Held through the post, so once `close` has returned no other thread can still be adding work.
  std::lock_guard lock(closed_mutex_);
  if (closed_) return false;
  try {
    asio::post(io_.get_executor(), std::move(fn));
  } catch (...) {
    return false;
  }
  return true;
}

EventLoop* EventLoop::current() { return running_loop; }

asio::awaitable<void> sleep(Seconds delay) {
  auto node = std::make_shared<detail::WaitNode>();
  const std::optional<Clock::time_point> deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(delay);
  co_await detail::park(node, deadline, detail::nothing_on_cancel);
}

asio::awaitable<void> yield_now() {
  auto node = std::make_shared<detail::WaitNode>();
  // A deadline of now still goes through the timer, so the task suspends and the loop can run
  // other ready work first.
  const std::optional<Clock::time_point> deadline = Clock::now();
  co_await detail::park(node, deadline, detail::nothing_on_cancel);
}

Semaphore::Semaphore(int permits) : free_(permits) {
  if (permits < 0) throw std::invalid_argument("a semaphore needs a count of at least zero");
}

bool Semaphore::try_acquire() {
  // The queue must be empty too, so a newcomer cannot overtake tasks that already wait.
  if (free_ > 0 && waiters_.empty()) {
    --free_;
    return true;
  }
  return false;
}

asio::awaitable<void> Semaphore::acquire() {
  detail::raise_if_cancelled();
  if (try_acquire()) co_return;
  auto node = std::make_shared<detail::WaitNode>();
  auto it = waiters_.insert(waiters_.end(), node);
  node->unlink = [this, it]() { waiters_.erase(it); };
  // A permit handed over (woken) to a task cancelled before it resumed goes on to the next.
  const std::function<void()> pass_on = [this]() { release(); };
  co_await detail::park(node, detail::no_deadline, pass_on);
}

void Semaphore::release() {
  if (!waiters_.empty()) {
    auto node = waiters_.front();
    waiters_.pop_front();
    // The node has just left the queue, so its unlink callback is cleared first; `finish` would
    // otherwise erase it a second time. The permit goes straight to the waiter and `free_` stays
    // as it is.
    node->unlink = nullptr;
    node->finish(detail::WaitNode::Outcome::woken);
    return;
  }
  ++free_;
}

void Event::set() {
  set_ = true;
  // The waiters are moved out and their unlink callbacks cleared, so finishing them does not touch
  // the queue. The event stays set, and later waits return at once.
  auto waiting = std::move(waiters_);
  waiters_.clear();
  for (auto& node : waiting) {
    node->unlink = nullptr;
    node->finish(detail::WaitNode::Outcome::woken);
  }
}

asio::awaitable<void> Event::wait() {
  detail::raise_if_cancelled();
  if (set_) co_return;
  auto node = std::make_shared<detail::WaitNode>();
  auto it = waiters_.insert(waiters_.end(), node);
  node->unlink = [this, it]() { waiters_.erase(it); };
  co_await detail::park(node, detail::no_deadline, detail::nothing_on_cancel);
}

asio::awaitable<bool> Event::wait(Seconds timeout) {
  detail::raise_if_cancelled();
  if (set_) co_return true;
  auto node = std::make_shared<detail::WaitNode>();
  auto it = waiters_.insert(waiters_.end(), node);
  node->unlink = [this, it]() { waiters_.erase(it); };
  const std::optional<Clock::time_point> deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  auto outcome = co_await detail::park(node, deadline, detail::nothing_on_cancel);
  // False means the timeout came first; an event already set gives true even with a zero timeout,
  // and a cancellation raises instead of returning.
  co_return outcome == detail::WaitNode::Outcome::woken;
}

}  // namespace vantel_zorvane::runtime
