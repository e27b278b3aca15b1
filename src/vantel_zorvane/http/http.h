// The HTTP client for JSON requests with time limits: one POST of a JSON body, its reply
// decoded as JSON, transient failures tried again with a doubling back-off, refusals told
// apart, a stop predicate asked before every attempt and during every back-off (and while
// a transfer runs), and a deadline that bounds every attempt and back-off. No failure text
// carries a secret the caller names. Shared by the embedding endpoints and the decision
// model.
//
// The transport is a seam: the default one is libcurl, which follows no redirect and
// speaks only http and https. Any thread; nothing is shared between calls.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::http {

using Json = nlohmann::ordered_json;
using StopPredicate = std::function<bool()>;
// Waits `seconds`, returning early once `should_stop` (which may be empty) is true.
using Wait = std::function<void(double seconds, const StopPredicate& should_stop)>;

// Seconds on the monotonic clock: the unit of every deadline here.
double monotonic_now();

// A call that failed for good; the text says why (never a header value, never a secret).
class HttpFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The endpoint refused: a status in `refusal_statuses`, or a reply `refusal_reason` names.
// The text is the reason.
class Refused : public HttpFailure {
 public:
  using HttpFailure::HttpFailure;
};

// The deadline passed. `last` is the last failed attempt's text, if one failed.
class DeadlineExceeded : public HttpFailure {
 public:
  DeadlineExceeded(const std::string& text, std::optional<std::string> last_failure)
      : HttpFailure(text), last(std::move(last_failure)) {}
  std::optional<std::string> last;
};

// The stop predicate ended the call. `last` is the last failed attempt's text, if one failed.
class Stopped : public HttpFailure {
 public:
  explicit Stopped(const std::string& text, std::optional<std::string> last_failure = std::nullopt)
      : HttpFailure(text), last(std::move(last_failure)) {}
  std::optional<std::string> last;
};

// Every attempt failed in the transport or with a status worth retrying: the endpoint is
// down or overloaded, whatever was asked of it.
class Exhausted : public HttpFailure {
 public:
  using HttpFailure::HttpFailure;
};

// A failure of the transport that is worth another attempt: a time-out, a refused or
// dropped connection. `sent` is false when no byte of the request left (the connection was
// never made), so the endpoint cannot have seen it.
class TransportError : public std::runtime_error {
 public:
  explicit TransportError(const std::string& text, bool request_sent = true)
      : std::runtime_error(text), sent(request_sent) {}
  bool sent;
};

struct HttpRequest {
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  double timeout_s = 30.0;  // the whole attempt, connection included
};

struct HttpReply {
  int status = 0;
  std::string body;
  std::string content_type;  // the Content-Type header's value, or empty
};

// Names a reply a refusal: the reason, or none when it is not one.
using RefusalReason = std::function<std::optional<std::string>(const HttpReply& reply)>;
// The seconds of the clock a policy reads its deadline on.
using Clock = std::function<double()>;

// The refusal test for an endpoint that answers JSON: a reply that is an HTML page (by its
// Content-Type or its first tag), such as a block page put in front of the endpoint.
std::optional<std::string> html_page(const HttpReply& reply);

// Sends one request. Throws TransportError for a failure worth retrying and Stopped when
// `should_stop` turned true during the transfer.
using Transport = std::function<HttpReply(const HttpRequest& request, const StopPredicate& should_stop)>;

// The libcurl transport: no redirects, http and https only, a reply body of at most
// MAX_REPLY_BYTES.
inline constexpr std::size_t MAX_REPLY_BYTES = 64u * 1024 * 1024;
HttpReply curl_transport(const HttpRequest& request, const StopPredicate& should_stop);

// The default back-off wait: sleeps in short steps and ends early once stopped.
void wait_unless_stopped(double seconds, const StopPredicate& should_stop);

// How one call is tried. A copy with `deadline` and `should_stop` set serves one call.
struct RetryPolicy {
  int attempts = 3;         // in all, at least one
  double backoff_s = 0.5;   // after the first failed attempt, doubled after each next one
  double timeout_s = 30.0;  // of one attempt
  std::set<int> retry_statuses;
  std::set<int> refusal_statuses;  // a refusal, never retried; before `retry_statuses`
  RefusalReason refusal_reason;    // asked of every reply that is not retried; empty: none
  Clock clock = monotonic_now;     // what `deadline` is an instant of
  Wait wait = wait_unless_stopped;
  std::optional<double> deadline;  // on `clock`; no attempt or back-off starts after it
  StopPredicate should_stop;       // empty: never
};

// How long a failure text may be; longer texts are cut.
inline constexpr std::size_t MAX_FAILURE_CHARS = 2000;

// Posts `body` as JSON to `url` with `headers` added and answers the decoded reply of a
// 2xx status. A status in `refusal_statuses` or a reply `refusal_reason` names ends the
// call with Refused. A time-out, a dropped connection or a status in `retry_statuses` is
// tried again up to `attempts` (Exhausted once they are spent); the deadline passing ends
// the call with DeadlineExceeded and a stop with Stopped; any other status or a reply that
// is not JSON ends it with HttpFailure at once. `label` names the call in every failure
// text, and every text has each of `secrets` removed. An empty `transport` is
// curl_transport.
Json post_json(const std::string& url, const Json& body, const RetryPolicy& policy, const std::string& label,
               const std::vector<std::pair<std::string, std::string>>& headers = {},
               const std::vector<std::string>& secrets = {}, const Transport& transport = {});

// True for a URL whose host is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(const std::string& url);

}  // namespace vantel_zorvane::http
