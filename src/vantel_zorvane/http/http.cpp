/*
 * Sends a JSON POST and returns the decoded reply, trying again after transport errors and
 * retryable statuses. post_json owns the loop: it sets the time limit of each attempt, judges the
 * reply and turns failures into typed exceptions, while curl_transport, or a transport passed in,
 * carries out a single attempt. Stop requests are polled between attempts, during the back-off
 * wait, and inside a transfer through curl's progress callback. The loopback and HTML checks are
 * standalone helpers that the loop does not call itself.
 */
#include "vantel_zorvane/http/http.h"
#include "vantel_zorvane/utils/excerpt.h"
#include "vantel_zorvane/utils/json_depth.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace vantel_zorvane::http {

namespace {

// The step of the back-off wait, and so how soon a stop is seen during it.
constexpr double WAIT_STEP_S = 0.05;
// The shortest time limit given to one attempt: curl reads 0 as "no limit".
constexpr long MIN_ATTEMPT_MS = 1;
// How much of a reply's start is read to tell an HTML page.
constexpr std::size_t HTML_SNIFF_CHARS = 64;

// curl's global set-up is not thread-safe in every build, so the flag lets one thread run it while
// the others wait.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What the two curl callbacks share with curl_transport. They can only hand curl a number, so the
// flags keep the real reason for an abort. should_stop is borrowed and must outlive the transfer.
struct Transfer {
  std::string body;
  bool too_large = false;
  const StopPredicate* should_stop = nullptr;
  bool stopped = false;
};

// Returning fewer bytes than were offered makes curl abort. The limit is checked before the
// append, so the body never grows past MAX_REPLY_BYTES.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (transfer.body.size() + bytes > MAX_REPLY_BYTES) {
    transfer.too_large = true;
    return 0;
  }
  transfer.body.append(data, bytes);
  return bytes;
}

// curl calls this during the transfer, and a non-zero result aborts it. An empty predicate means
// nobody can ask for a stop.
int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.should_stop != nullptr && *transfer.should_stop && (*transfer.should_stop)()) {
    transfer.stopped = true;
    return 1;
  }
  return 0;
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string host_of(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return "";
  std::string rest = url.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    return close == std::string::npos ? "" : rest.substr(1, close - 1);
  }
  return rest.substr(0, rest.find(':'));
}

}  // namespace

// Seconds from an arbitrary start, unaffected by changes to the wall clock. Only differences mean
// anything, so a deadline compared with it must come from the same clock.
double monotonic_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Judges the text of the host alone, with no name lookup.
bool is_loopback_url(const std::string& url) {
  std::string host = host_of(url);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost" || host == "::1") return true;
  if (host.rfind("127.", 0) != 0) return false;
  // Four decimal parts, the first 127.
  int parts = 0;
  std::size_t start = 0;
  while (start <= host.size()) {
    const auto dot = std::min(host.find('.', start), host.size());
    const auto part = host.substr(start, dot - start);
    if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), ::isdigit) || std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

// Makes one attempt with no retry. Any HTTP status counts as a reply; exceptions are for transfers
// that gave none that can be used.
HttpReply curl_transport(const HttpRequest& request, const StopPredicate& should_stop) {
  init_curl_once();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) throw TransportError("libcurl could not start a transfer");
  CURL* curl = handle.get();
  Transfer transfer;
  transfer.should_stop = &should_stop;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  // Append returns the same head for a list that already has entries, so ownership is released
  // before reset, which would otherwise free the list just grown. On failure the old list is still
  // owned and gets freed.
  auto add_header = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown == nullptr) throw TransportError("libcurl could not hold a request header");
    (void)headers.release();
    headers.reset(grown);
  };
  add_header("Content-Type: application/json");
  add_header("Accept: application/json");
  // An empty value removes curl's own Expect header, so a large body is not held back for a "100
  // Continue".
  add_header("Expect:");
  for (const auto& [name, value] : request.headers) add_header(name + ": " + value);
  // Rounded up, so 0.0123 s becomes 13 ms and a tiny remainder never becomes 0.
  const long timeout_ms = std::max(MIN_ATTEMPT_MS, static_cast<long>(std::ceil(request.timeout_s * 1000.0)));
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect comes back as its 3xx status, so the body and headers are not sent on to another
  // address.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for timeouts, which matters when several threads send.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl keeps this pointer without copying, so request.body must stay unchanged until the
  // transfer ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  // Without this curl never calls the progress callback, and a stop would go unseen during the
  // transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl);
  // The flags come before the code, since an abort by a callback also shows up as a curl error.
  if (transfer.stopped) throw Stopped("the call was asked to stop during the transfer");
  if (transfer.too_large) throw HttpFailure(fmt::format("the reply is larger than {} bytes", MAX_REPLY_BYTES));
  if (code != CURLE_OK) {
    // A URL that curl cannot use fails the same way each time, so it is an HttpFailure, which
    // post_json does not retry.
    if (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_URL_MALFORMAT) {
      throw HttpFailure(fmt::format("the URL cannot be used: {}", curl_easy_strerror(code)));
    }
    long request_bytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_bytes);
    // The flag tells whether any bytes of the request had gone out before the error.
    throw TransportError(curl_easy_strerror(code), request_bytes > 0);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  const char* content_type = nullptr;
  curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &content_type);
  // The content type belongs to the curl handle and is copied here before the handle is cleaned
  // up.
  return HttpReply{static_cast<int>(status), std::move(transfer.body), content_type != nullptr ? content_type : ""};
}

// Returns the same way when time is up and when stopped, so the caller must ask again, as
// post_json does.
void wait_unless_stopped(double seconds, const StopPredicate& should_stop) {
  const double end = monotonic_now() + seconds;
  for (;;) {
    if (should_stop && should_stop()) return;
    const double left = end - monotonic_now();
    if (left <= 0) return;
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, WAIT_STEP_S)));
  }
}

// The declared type decides first, without its parameters: "Text/HTML; charset=utf-8" counts.
// Otherwise the body's first non-blank characters do, which catches a page sent under another
// type.
std::optional<std::string> html_page(const HttpReply& reply) {
  const auto lower = [](std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  };
  const std::string type = lower(reply.content_type.substr(0, reply.content_type.find(';')));
  bool html = type.find("text/html") != std::string::npos || type.find("application/xhtml") != std::string::npos;
  if (!html) {
    const auto first = reply.body.find_first_not_of(" \t\r\n\f\v");
    const std::string head =
        first == std::string::npos ? "" : lower(std::string_view(reply.body).substr(first, HTML_SNIFF_CHARS));
    html = head.rfind("<!doctype html", 0) == 0 || head.rfind("<html", 0) == 0;
  }
  if (!html) return std::nullopt;
  return fmt::format("an HTML page in place of JSON (HTTP {})", reply.status);
}

Json post_json(const std::string& url, const Json& body, const RetryPolicy& policy, const std::string& label,
               const std::vector<std::pair<std::string, std::string>>& headers, const std::vector<std::string>& secrets,
               const Transport& transport) {
  const Transport& send = transport ? transport : Transport(curl_transport);
  const Clock& clock = policy.clock ? policy.clock : Clock(monotonic_now);
  const auto stop_asked = [&policy] { return policy.should_stop && policy.should_stop(); };
  const auto clean = [&secrets](const std::string& text) { return utils::excerpt(text, secrets, MAX_FAILURE_CHARS); };
  const int attempts = std::max(1, policy.attempts);
  // Bytes that are not valid UTF-8 are replaced in the dump, where the default would throw.
  HttpRequest request{url, body.dump(-1, ' ', false, Json::error_handler_t::replace), headers, policy.timeout_s};
  std::optional<std::string> last_failure;
  // Stays empty until an attempt has failed, so a stop or deadline before then reports no earlier
  // failure.
  const auto clean_last = [&] { return last_failure ? std::optional(clean(*last_failure)) : std::nullopt; };
  const auto stopped = [&](const std::string& text) { throw Stopped(clean(text), clean_last()); };
  const auto past_deadline = [&](const std::string& text) { throw DeadlineExceeded(clean(text), clean_last()); };
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    if (stop_asked()) stopped(fmt::format("{} was asked to stop before attempt {}", label, attempt));
    request.timeout_s = policy.timeout_s;
    if (policy.deadline) {
      const double left = *policy.deadline - clock();
      if (left <= 0) past_deadline(fmt::format("{} reached its deadline before attempt {}", label, attempt));
      // With a 30 s limit and 4.5 s left before the deadline, the attempt gets 4.5 s.
      request.timeout_s = std::min(request.timeout_s, left);
    }
    std::optional<HttpReply> answered;
    try {
      answered = send(request, policy.should_stop);
    } catch (const Stopped& stop) {
      stopped(fmt::format("{}: {}", label, stop.what()));
    } catch (const TransportError& error) {
      last_failure = error.what();
    } catch (const HttpFailure& failure) {
      throw HttpFailure(clean(fmt::format("{}: {}", label, failure.what())));
    }
    if (answered) {
      const HttpReply& reply = *answered;
      // Checked first, so a status in both sets is refused and not retried.
      if (policy.refusal_statuses.contains(reply.status)) {
        throw Refused(clean(fmt::format("{} answered HTTP {}", label, reply.status)));
      }
      if (!policy.retry_statuses.contains(reply.status)) {
        // Asked before the 2xx check, so it can refuse a 200 reply as well as an error. Retryable
        // statuses never reach it.
        if (policy.refusal_reason) {
          if (const auto reason = policy.refusal_reason(reply)) {
            throw Refused(clean(fmt::format("{} answered with {}", label, *reason)));
          }
        }
        if (reply.status < 200 || reply.status >= 300) {
          throw HttpFailure(clean(fmt::format("{} answered HTTP {}", label, reply.status)));
        }
        // Depth is measured on the text, before a deeply nested value is built.
        if (utils::json_too_deep(reply.body)) {
          throw HttpFailure(clean(fmt::format("{} answered HTTP {} with a body nested deeper than {} levels", label,
                                              reply.status, utils::MAX_JSON_DEPTH)));
        }
        Json decoded = Json::parse(reply.body, nullptr, /*allow_exceptions=*/false);
        if (decoded.is_discarded()) {
          throw HttpFailure(clean(fmt::format("{} answered HTTP {} with a body that is not JSON", label, reply.status)));
        }
        return decoded;
      }
      last_failure = fmt::format("HTTP {}", reply.status);
    }
    // The last attempt is followed by no wait. Past this point last_failure is set, as every other
    // outcome has returned or thrown.
    if (attempt == attempts) break;
    // Doubles each time: a backoff_s of 0.5 waits 0.5, 1, then 2 seconds.
    const double delay = policy.backoff_s * std::pow(2.0, attempt - 1);
    // A wait that would reach the deadline is not begun; the call fails at once.
    if (policy.deadline && clock() + delay >= *policy.deadline) {
      past_deadline(fmt::format("{} reached its deadline after attempt {} ({})", label, attempt, *last_failure));
    }
    if (policy.wait) policy.wait(delay, policy.should_stop);
    if (stop_asked()) stopped(fmt::format("{} was asked to stop during a back-off", label));
  }
  throw Exhausted(clean(fmt::format("{} failed after {} attempt(s): {}", label, attempts, last_failure.value_or(""))));
}

}  // namespace vantel_zorvane::http
