// The HTTP client for JSON requests with time limits: one POST of a JSON body, its reply
// decoded as JSON, transient failures tried again with a doubling back-off, a stop
// predicate asked before every attempt and during every back-off (and while a transfer
// runs), and a deadline that bounds every attempt and back-off. Shared by the embedding
// endpoints and the decision model.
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

namespace vantel_zorvane::embedding::http {

using Json = nlohmann::ordered_json;
using StopPredicate = std::function<bool()>;
// Waits `seconds`, returning early once `should_stop` (which may be empty) is true.
using Wait = std::function<void(double seconds, const StopPredicate& should_stop)>;

// Seconds on the monotonic clock: the unit of every deadline here.
double monotonic_now();

// A call that failed for good; the text says why (never a header value).
class HttpFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The stop predicate ended the call.
class Stopped : public HttpFailure {
 public:
  using HttpFailure::HttpFailure;
};

// Every attempt failed in the transport or with a status worth retrying: the endpoint is
// down or overloaded, whatever was asked of it.
class Unreachable : public HttpFailure {
 public:
  using HttpFailure::HttpFailure;
};

// A failure of the transport that is worth another attempt: a time-out, a refused or
// dropped connection.
class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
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
};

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
  Wait wait = wait_unless_stopped;
  std::optional<double> deadline;  // monotonic seconds; no attempt or back-off starts after it
  StopPredicate should_stop;       // empty: never
};

// Posts `body` as JSON to `url` with `headers` added and answers the decoded reply of a
// 2xx status. A time-out, a dropped connection or a status in `retry_statuses` is tried
// again up to `attempts` (Unreachable once they or the deadline are spent on such failures);
// any other status, a reply that is not JSON or a deadline passed before the first attempt
// ends the call with HttpFailure at once; a stop ends it with Stopped. `label` names the
// call in every failure text. An empty `transport` is curl_transport.
Json post_json(const std::string& url, const Json& body, const RetryPolicy& policy, const std::string& label,
               const std::vector<std::pair<std::string, std::string>>& headers = {}, const Transport& transport = {});

// True for a URL whose host is a loopback address (127.0.0.0/8, ::1, localhost).
bool is_loopback_url(const std::string& url);

}  // namespace vantel_zorvane::embedding::http
