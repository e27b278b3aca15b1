// The attempt counter of one decision call: a transport wrapped around the client's one
// that counts the attempts sent through it and those whose reply was never read (the
// transfer timed out, dropped or was stopped after the request left), which the endpoint
// may bill although no answer came back.
//
// One per call; its counts may be read from any thread.
#pragma once

#include <atomic>

#include "vantel_zorvane/decision/spending_bounds.h"
#include "vantel_zorvane/http/http.h"

namespace vantel_zorvane::decision {

class Attempts {
 public:
  // `inner` sends the attempts; empty: the HTTP client's default sender.
  explicit Attempts(http::Transport inner = {});
  Attempts(const Attempts&) = delete;
  Attempts& operator=(const Attempts&) = delete;

  // The transport to hand to the HTTP client; it counts into this object, which must
  // outlive the call.
  http::Transport transport();

  // How many attempts were sent and never read, given the error that ended the call:
  // those the endpoint may bill with no reply to show for them (0 when none).
  int billable_after(const DecisionError& error) const;
  // The attempts sent in all, the answered one included.
  int billable() const;
  // The attempts sent whose reply was never read (a reply read, if with a retried status,
  // is not among them).
  int unread() const { return unread_.load(); }

 private:
  http::HttpReply send(const http::HttpRequest& request, const http::StopPredicate& should_stop);

  http::Transport inner_;
  std::atomic<int> sent_{0};
  std::atomic<int> unread_{0};
};

}  // namespace vantel_zorvane::decision
