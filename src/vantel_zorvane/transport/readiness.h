// Waiting for a socket to become readable or writable inside a task of the event loop.
//
// Every read and write of the transport is a non-blocking call made on the loop thread after
// such a wait. A wait consumes no data, so ending one early (the task cancelled, the time
// limit reached) loses nothing: the bytes stay in the kernel for the next read. Asio's own
// reads would have to be cancelled mid-operation, and a cancelled Asio read may have taken
// bytes already.
#pragma once

#include <asio.hpp>

#include <memory>
#include <optional>

#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::transport::detail {

// Waits until `handle` (a socket or an acceptor of the loop) is ready for `type`, or the
// deadline passes. Answers false on the deadline; a spurious wake answers true, so callers
// try their call again. Raises `CancelledError` when the task is cancelled. Loop thread.
template <class Handle>
asio::awaitable<bool> wait_ready(Handle& handle, typename Handle::wait_type type,
                                 std::optional<runtime::Clock::time_point> deadline) {
  auto node = std::make_shared<runtime::detail::WaitNode>();
  auto signal = std::make_shared<asio::cancellation_signal>();
  handle.async_wait(type, asio::bind_cancellation_slot(signal->slot(), [node, signal](const std::error_code&) {
                      node->finish(runtime::detail::WaitNode::Outcome::woken);
                    }));
  auto outcome = runtime::detail::WaitNode::Outcome::pending;
  bool cancelled = false;
  try {
    outcome = co_await runtime::detail::park(node, deadline, runtime::detail::nothing_on_cancel);
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  }
  // The wait may still be queued in the reactor: end it, so none outlives its caller.
  if (cancelled || outcome != runtime::detail::WaitNode::Outcome::woken) signal->emit(asio::cancellation_type::all);
  if (cancelled) throw runtime::CancelledError();
  co_return outcome == runtime::detail::WaitNode::Outcome::woken;
}

}  // namespace vantel_zorvane::transport::detail
