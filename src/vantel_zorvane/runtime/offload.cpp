/*
 * Runs blocking calls on a pool of threads while the calling coroutine waits on the loop. A call
 * passes the slow gate if it is marked slow, has its body wrapped with the caller's context, and
 * is queued by `submit`; a worker runs it and `on_end` posts the wake-up and the slot's return to
 * the loop. The call's `state`, changed under the pool mutex, decides between a worker, a
 * cancelled caller and `shutdown`, so a call is either run or dropped.
 */
#include "vantel_zorvane/runtime/offload.h"

#include "vantel_zorvane/logging/thread_names.h"

#include <pthread.h>

#include <algorithm>

namespace vantel_zorvane::runtime {

ContextVar<bool> slow_call("zorvane_slow_call", false);

const std::string LaneBusyError::HINT = "Retry in a few seconds, or ask for less: a narrower query or a smaller scope.";

LaneBusyError::LaneBusyError(int waiting)
    : TryAgainLaterError("The daemon is busy: " + std::to_string(waiting) +
                         " slow requests are already waiting for their turn") {}

const std::string& LaneBusyError::hint() const { return HINT; }

namespace {

const char* const kShutDown = "the offloader is shut down";

}  // namespace

Offloader::Offloader(int max_workers, OffloaderOptions options)
    : max_workers_(max_workers > 0 ? max_workers : throw std::invalid_argument("max_workers must be greater than 0")),
      thread_name_prefix_(std::move(options.thread_name_prefix)),
      max_slow_waiting_(options.max_slow_waiting) {
  // With no slots the gate stays empty, and `run_erased` then treats slow calls like cheap ones.
  if (options.slow_slots > 0) slow_gate_.emplace(options.slow_slots);
}

Offloader::~Offloader() {
  shutdown();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(pool_mutex_);
    // The threads are taken out under the mutex but joined without it: a worker needs that mutex
    // to finish its call and to see that the pool is closed.
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

int Offloader::active() const {
  std::lock_guard lock(lock_);
  return active_;
}

int Offloader::threads_started() const {
  std::lock_guard lock(pool_mutex_);
  return static_cast<int>(threads_.size());
}

asio::awaitable<void> Offloader::admit_slow(Semaphore& gate) {
  // The gate first: while a slot is free the waiting count is not looked at.
  if (gate.locked() && slow_waiting_ >= max_slow_waiting_) throw LaneBusyError(slow_waiting_);
  ++slow_waiting_;
  bool cancelled = false;
  try {
    co_await gate.acquire();
  } catch (const CancelledError&) {
    // The error is held back as a flag so that the count goes down on both paths. With a limit of
    // 16 and no free slot, the seventeenth waiting call is refused.
    cancelled = true;
  }
  --slow_waiting_;
  if (cancelled) throw CancelledError();
}

asio::awaitable<void> Offloader::run_erased(std::shared_ptr<detail::LaneCall> call) {
  if (closed_) throw std::runtime_error(kShutDown);
  // Null for a call that is not slow or a lane without a limit. The same pointer later decides
  // whether a slot is given back, so the mark is read once.
  Semaphore* gate = (slow_call.get() && slow_gate_) ? &*slow_gate_ : nullptr;
  if (gate) co_await admit_slow(*gate);

  // The copy is taken after admission, so it holds what the caller holds now.
  auto context = current_context().copy();
  EventLoop* loop = EventLoop::current();
  auto fn = std::move(call->body);
  // A plain pointer, because the body is stored in the call itself: a shared pointer captured
  // there would make the call own itself and never be freed.
  detail::LaneCall* raw_call = call.get();
  call->body = [this, context, fn = std::move(fn), raw_call]() {
    ContextScope scope(context);
    {
      std::lock_guard lock(lock_);
      ++active_;
    }
    const auto request = current_request.get();
    const auto ident = std::this_thread::get_id();
    if (request) request->add_thread(ident);
    try {
      fn();
    } catch (...) {
      // An exception that left the thread's function would end the process, so it is stored here
      // and rethrown to the caller on the loop.
      raw_call->error = std::current_exception();
    }
    if (request) request->discard_thread(ident);
    {
      std::lock_guard lock(lock_);
      --active_;
    }
  };
  call->waiter = std::make_shared<detail::WaitNode>();
  // Runs on whichever thread ends or drops the call: the caller's wake-up and the slot's
  // return are posted to the loop; a closed loop drops them.
  call->on_end = [loop, gate, waiter = call->waiter]() {
    loop->try_post_threadsafe([waiter]() { waiter->finish(detail::WaitNode::Outcome::woken); });
    if (gate) loop->try_post_threadsafe([gate]() { gate->release(); });
  };

  try {
    // Tested again because `shutdown` may have run while this coroutine waited for a slot.
    if (closed_) throw std::runtime_error(kShutDown);
    submit(call);
  } catch (...) {
    // A refused call never reaches a worker, so its `on_end` will not run and the slot has to be
    // returned here.
    if (gate) gate->release();
    throw;
  }

  bool cancelled = false;
  try {
    co_await detail::park(call->waiter, detail::no_deadline, detail::nothing_on_cancel);
  } catch (const CancelledError&) {
    cancelled = true;
  }
  if (cancelled) {
    // A queued call is dropped (its slot comes back through on_end); a running one goes on.
    if (drop_if_queued(call)) call->on_end();
    throw CancelledError();
  }
  {
    std::lock_guard lock(pool_mutex_);
    // `shutdown` wakes the caller in the same way as a finished call does, so only the state tells
    // that the body never ran and there is no result to read.
    if (call->state == detail::LaneCall::State::dropped) cancelled = true;
  }
  if (cancelled) throw CancelledError();
  if (call->error) std::rethrow_exception(call->error);
}

void Offloader::submit(const std::shared_ptr<detail::LaneCall>& call) {
  std::lock_guard lock(pool_mutex_);
  if (pool_closed_) throw std::runtime_error(kShutDown);
  if (queue_.size() >= MAX_QUEUED_CALLS) throw std::runtime_error("the lane's queue is full");
  // Starts a thread when the idle ones are already spoken for by queued calls. With one idle
  // thread and an empty queue, 1 <= 0 is false and none is started; a second call arriving before
  // that thread wakes sees 1 <= 1 and starts another, up to `max_workers_`.
  if (static_cast<std::size_t>(idle_threads_) <= queue_.size() && static_cast<int>(threads_.size()) < max_workers_) {
    const int number = static_cast<int>(threads_.size()) + 1;
    threads_.emplace_back([this, name = thread_name_prefix_ + "-" + std::to_string(number)] {
      logging::name_this_thread(name);
      worker_loop();
    });
  }
  queue_.push_back(call);
  pool_wake_.notify_one();
}

bool Offloader::drop_if_queued(const std::shared_ptr<detail::LaneCall>& call) {
  std::lock_guard lock(pool_mutex_);
  // Once a worker has set the state to running, the call can no longer be taken back and its end
  // comes from that worker.
  if (call->state != detail::LaneCall::State::queued) return false;
  call->state = detail::LaneCall::State::dropped;
  queue_.erase(std::remove(queue_.begin(), queue_.end(), call), queue_.end());
  return true;
}

void Offloader::worker_loop() {
  for (;;) {
    std::shared_ptr<detail::LaneCall> call;
    {
      std::unique_lock lock(pool_mutex_);
      ++idle_threads_;
      pool_wake_.wait(lock, [this] { return !queue_.empty() || pool_closed_; });
      --idle_threads_;
      if (queue_.empty()) return;  // closed and drained
      call = std::move(queue_.front());
      queue_.pop_front();
      if (call->state != detail::LaneCall::State::queued) continue;
      call->state = detail::LaneCall::State::running;
    }
    call->body();
    std::function<void()> on_end;
    {
      std::lock_guard lock(pool_mutex_);
      call->state = detail::LaneCall::State::finished;
      // Copied out so that it outlives the release of the call below.
      on_end = call->on_end;
    }
    // The thread lets go of the call before the caller wakes, so what the call raised is
    // freed on the caller's side, after the caller has read it.
    call.reset();
    on_end();
  }
}

void Offloader::shutdown() {
  // Two flags: this one turns callers away in `run_erased`, while `pool_closed_` is read under the
  // mutex by `submit` and the workers, so no call enters the queue after it is cleared.
  closed_ = true;
  std::vector<std::shared_ptr<detail::LaneCall>> dropped;
  {
    std::lock_guard lock(pool_mutex_);
    pool_closed_ = true;
    for (auto& call : queue_) {
      if (call->state != detail::LaneCall::State::queued) continue;
      call->state = detail::LaneCall::State::dropped;
      dropped.push_back(call);
    }
    queue_.clear();
  }
  pool_wake_.notify_all();
  // Run after the mutex is released; each one wakes its caller and returns a slot if the call held
  // one.
  for (auto& call : dropped) call->on_end();
}

asio::awaitable<bool> Offloader::wait_idle(double timeout_s) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(timeout_s));
  for (;;) {
    // Counts bodies that are running; a call still in the queue does not keep this from being
    // true.
    if (active() == 0) co_return true;
    if (Clock::now() >= deadline) co_return false;
    co_await sleep(Seconds(0.02));
  }
}

Offloader& control_lane() {
  static std::mutex control_lock;
  static std::unique_ptr<Offloader> lane;
  std::lock_guard lock(control_lock);
  if (!lane) lane = std::make_unique<Offloader>(CONTROL_THREADS, OffloaderOptions{"zorvane-control", 0, DEFAULT_SLOW_WAITING});
  return *lane;
}

}  // namespace vantel_zorvane::runtime
