#include "vantel_zorvane/decision/decision_attempts.h"

#include <utility>

namespace vantel_zorvane::decision {

Attempts::Attempts(http::Transport inner) : inner_(inner ? std::move(inner) : http::Transport(http::curl_transport)) {}

http::Transport Attempts::transport() {
  return [this](const http::HttpRequest& request, const http::StopPredicate& should_stop) {
    return send(request, should_stop);
  };
}

http::HttpReply Attempts::send(const http::HttpRequest& request, const http::StopPredicate& should_stop) {
  try {
    http::HttpReply reply = inner_(request, should_stop);
    sent_.fetch_add(1);
    return reply;
  } catch (const http::TransportError& error) {
    // A connection never made carried nothing to the endpoint.
    if (error.sent) {
      sent_.fetch_add(1);
      unread_.fetch_add(1);
    }
    throw;
  } catch (const http::Stopped&) {
    // Stopped during the transfer: the request may have reached the endpoint.
    sent_.fetch_add(1);
    unread_.fetch_add(1);
    throw;
  } catch (const http::HttpFailure&) {
    // The transfer could not be used (a reply too large, a URL curl would not take): it is
    // counted as sent and unread, erring toward booking what may be billed.
    sent_.fetch_add(1);
    unread_.fetch_add(1);
    throw;
  }
}

int Attempts::billable_after(const DecisionError& /*error*/) const { return unread_.load(); }

int Attempts::billable() const { return sent_.load(); }

}  // namespace vantel_zorvane::decision
