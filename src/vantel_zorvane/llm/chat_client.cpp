/*
 * Makes chat calls and sorts their outcomes into answers, failures, stops and refusals. A call
 * passes its local checks first, then goes out through a retry policy and a wrapped transport that
 * counts requests and rejects oversized or HTML replies. What comes back is parsed into an answer,
 * or its failure is counted, cleaned of the key and rethrown as one of the client's own error
 * types. A refusal also opens a pause, which later calls consult before sending anything. The
 * retry policy's deadline and the pause are both measured on the client's clock.
 */
#include "vantel_zorvane/llm/chat_client.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/excerpt.h"
#include "vantel_zorvane/utils/hashing.h"

namespace vantel_zorvane::llm {

namespace {

const logging::Logger& chat_logger() {
  static const logging::Logger instance("vantel_zorvane.llm.chat_client");
  return instance;
}

constexpr double CHAT_BACKOFF_S = 1.0;
const std::set<int> CHAT_RETRY_STATUSES = {429, 500, 502, 503, 504};
const std::set<int> CHAT_REFUSAL_STATUSES = {401, 403};

// An unset variable and one set to nothing both give an empty string, which callers treat as no
// key.
std::string chat_env_key() {
  const char* value = std::getenv(API_KEY_VARIABLE);
  return value == nullptr ? std::string() : std::string(value);
}

// An empty key is left out of the list, so the excerpt is never asked to hide an empty string.
std::string chat_clean(const std::string& text, const std::string& key) {
  return utils::excerpt(text, key.empty() ? std::vector<std::string>{} : std::vector<std::string>{key},
                        http::MAX_FAILURE_CHARS);
}

// Trailing slashes are dropped first, so a base ending in "/v1//" gives "/v1/chat/completions"
// with single slashes.
std::string chat_url(std::string base) {
  while (base.ends_with('/')) base.pop_back();
  return base + "/chat/completions";
}

// A field of the section, or its default when missing or of another kind.
std::int64_t chat_integer(const config::Value& section, const char* name, std::int64_t fallback, std::int64_t low,
                          std::int64_t high) {
  if (!section.is_object()) return fallback;
  const auto found = section.find(name);
  if (found == section.end() || !found->is_number()) return fallback;
  const double value = found->get<double>();
  // The comparisons are negated so that NaN, which fails both, ends at the low bound and never
  // reaches the cast. With a range of 1 to 3600, 0 gives 1, 9000 gives 3600 and 7.9 is cut to 7.
  if (!(value >= static_cast<double>(low))) return low;
  if (!(value <= static_cast<double>(high))) return high;
  return static_cast<std::int64_t>(value);
}

std::string chat_string(const config::Value& section, const char* name) {
  if (!section.is_object()) return {};
  const auto found = section.find(name);
  return found != section.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A count of the reply's usage: a non-negative integer, else 0.
std::int64_t chat_count(const http::Json& usage, const char* name) {
  if (!usage.is_object()) return 0;
  const auto found = usage.find(name);
  if (found == usage.end()) return 0;
  if (found->is_number_unsigned()) {
    // Clamped while still unsigned, since a larger value would not fit the signed result.
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(found->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
  }
  if (found->is_number_integer()) return std::max<std::int64_t>(0, found->get<std::int64_t>());
  return 0;
}

// Only the first choice is read. Missing text content is an error, also when the content is null,
// while a missing finish reason, usage or model leaves an empty string, zeros or the model asked
// for.
ChatAnswer chat_answer_of(const http::Json& reply, const std::string& asked_model) {
  if (!reply.is_object()) throw ChatError("chat call answered JSON that is not an object");
  const auto choices = reply.find("choices");
  if (choices == reply.end() || !choices->is_array() || choices->empty()) {
    throw ChatError("chat call answered without choices");
  }
  const http::Json& first = choices->front();
  // When the choice is not an object, end() is only a placeholder; the next condition tests
  // is_object again first, so the iterator is not used.
  const auto message = first.is_object() ? first.find("message") : first.end();
  if (!first.is_object() || message == first.end() || !message->is_object()) {
    throw ChatError("chat call answered a first choice without a message");
  }
  const auto content = message->find("content");
  if (content == message->end() || !content->is_string()) {
    throw ChatError("chat call answered a message without text content");
  }
  ChatAnswer answer;
  answer.content = content->get<std::string>();
  if (const auto reason = first.find("finish_reason"); reason != first.end() && reason->is_string()) {
    answer.finish_reason = reason->get<std::string>();
  }
  if (const auto usage = reply.find("usage"); usage != reply.end()) {
    answer.prompt_tokens = chat_count(*usage, "prompt_tokens");
    answer.completion_tokens = chat_count(*usage, "completion_tokens");
  }
  const auto model = reply.find("model");
  answer.model = model != reply.end() && model->is_string() && !model->get<std::string>().empty()
                     ? model->get<std::string>()
                     : asked_model;
  return answer;
}

// How much of an HTML body a failure quotes.
constexpr std::size_t CHAT_BODY_QUOTE_CHARS = 120;

// The client's transport with every request that leaves counted, the reply's size bounded
// and an HTML page with a 2xx status failed at once: it is no answer, and no refusal either
// (a refusal would pause every later call for a page served by mistake).
http::Transport chat_bounded(http::Transport inner, std::atomic<std::int64_t>& requests) {
  // Only a reference to the counter is captured. The constructor calls this before requests_ is
  // initialised, as that member is declared after transport_, so nothing may be counted until a
  // request is made. The returned function must not outlive the counter.
  return [inner = std::move(inner), &requests](const http::HttpRequest& request, const http::StopPredicate& should_stop) {
    http::HttpReply reply;
    try {
      reply = inner ? inner(request, should_stop) : http::curl_transport(request, should_stop);
    } catch (const http::TransportError& error) {
      // A transport error says whether the request left; one that failed earlier, and so never
      // left, is not counted.
      if (error.sent) requests.fetch_add(1);
      throw;
    } catch (...) {
      // Other exceptions carry no such mark, so the request is counted as sent.
      requests.fetch_add(1);
      throw;
    }
    requests.fetch_add(1);
    // The check runs on the finished body, whatever the status; exactly 4194304 bytes still
    // passes.
    if (reply.body.size() > MAX_CHAT_REPLY_BYTES) {
      throw http::HttpFailure(fmt::format("answered a body of {} bytes, over the limit of {} bytes",
                                          reply.body.size(), MAX_CHAT_REPLY_BYTES));
    }
    if (reply.status >= 200 && reply.status < 300) {
      // Pages with an error status pass through untouched, so that the policy's refusal_reason can
      // judge them.
      if (const std::optional<std::string> page = http::html_page(reply)) {
        std::string quoted = utils::excerpt(reply.body, {}, CHAT_BODY_QUOTE_CHARS);
        // Line breaks and tabs become spaces to keep the quoted text on one line of the error.
        for (char& c : quoted) {
          if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        }
        throw http::HttpFailure(fmt::format("answered {} that begins \"{}\"", *page, quoted));
      }
    }
    return reply;
  };
}

}  // namespace

ChatSettings chat_settings_of(const config::Value& generation) {
  ChatSettings settings;
  settings.base_url = chat_string(generation, "base_url");
  settings.chat_model = chat_string(generation, "chat_model");
  settings.max_output_tokens = chat_integer(generation, "max_output_tokens", 4000, 1, 200000);
  settings.call_timeout_s = static_cast<double>(chat_integer(generation, "call_timeout_s", 120, 1, 3600));
  settings.max_retries = static_cast<int>(chat_integer(generation, "max_retries", 3, 0, 10));
  return settings;
}

// A pause shared between clients holds times of the clock that opened it, so those clients must
// run on the same clock.
ChatClient::ChatClient(ChatSettings settings, ChatSeams seams)
    : settings_(std::move(settings)),
      transport_(chat_bounded(std::move(seams.transport), requests_)),
      wait_(seams.wait ? std::move(seams.wait) : http::Wait(http::wait_unless_stopped)),
      clock_(seams.clock ? std::move(seams.clock) : http::Clock(http::monotonic_now)),
      should_stop_(std::move(seams.should_stop)),
      pause_(seams.pause ? std::move(seams.pause) : std::make_shared<RefusalPause>()) {}

// The first unmet condition is the one reported. The scheme test is case-sensitive, so an address
// in capitals is turned down.
std::optional<std::string> ChatClient::why_not() const {
  const std::string& url = settings_.base_url;
  if (url.empty()) return std::string("generation.base_url is not set");
  if (settings_.chat_model.empty()) return std::string("generation.chat_model is not set");
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    return std::string("generation.base_url must start with http:// or https://");
  }
  const bool loopback = http::is_loopback_url(url);
  // The key travels in every request's header: in clear only on this machine.
  if (url.starts_with("http://") && !loopback) {
    return std::string(
        "generation.base_url must use https:// unless its host is a loopback address (the API key would cross the "
        "network in clear)");
  }
  // A loopback host may run without a key; chat then sends no Authorization header.
  if (!loopback && chat_env_key().empty()) {
    return std::string("the ") + API_KEY_VARIABLE + " environment variable is not set";
  }
  return std::nullopt;
}

bool ChatClient::is_configured() const { return !why_not().has_value(); }

bool ChatClient::stopped() const { return stopped_.load() || (should_stop_ && should_stop_()); }

// The counters are loaded one after another, so a snapshot taken during a call may count it
// without its tokens.
ChatCounts ChatClient::counts() const {
  return {calls_.load(), failures_.load(), prompt_tokens_.load(), completion_tokens_.load()};
}

// The end is exclusive: a pause until 400 has 250 seconds left at 150 and is gone at 400.
std::optional<RefusalPause::Left> RefusalPause::left(const std::string& endpoint, double now) const {
  std::lock_guard lock(mutex_);
  if (endpoint != endpoint_ || until_ <= now) return std::nullopt;
  return Left{until_ - now, reason_};
}

// A second refusal during a pause neither extends it nor replaces its reason. Only one endpoint is
// remembered, so opening for another one drops the pause before it.
bool RefusalPause::open(const std::string& endpoint, double now, double until, std::string reason) {
  std::lock_guard lock(mutex_);
  if (endpoint == endpoint_ && until_ > now) return false;
  endpoint_ = endpoint;
  until_ = until;
  reason_ = std::move(reason);
  return true;
}

// The digest lets a changed key be noticed without keeping the key itself in the shared pause.
std::string ChatClient::pause_endpoint() const {
  return settings_.base_url + "\n" + utils::sha256_hex(chat_env_key());
}

void ChatClient::check_pause() const {
  if (const std::optional<RefusalPause::Left> left = pause_->left(pause_endpoint(), clock_())) {
    throw ChatRefused(fmt::format("chat calls are paused for {:.0f} more s after the endpoint refused ({})",
                                  left->seconds, left->reason));
  }
}

void ChatClient::open_pause(const std::string& reason) {
  const double now = clock_();
  // Only the call that opened the pause logs, so several threads refused together leave one
  // warning.
  if (!pause_->open(pause_endpoint(), now, now + settings_.refusal_pause_s, reason)) return;
  chat_logger().logf(logging::LogLevel::warning,
                     "The language model endpoint refused a chat call (%s): chat calls are paused for %.0f s; check "
                     "%s and generation.base_url",
                     reason, settings_.refusal_pause_s, API_KEY_VARIABLE);
}

// The checks before the request throw without touching the counters, so a call that was stopped
// early, misconfigured or paused is not a failure in counts().
ChatAnswer ChatClient::chat(const std::vector<ChatTurn>& messages, std::int64_t max_tokens, bool response_json) {
  if (stopped()) throw ChatStopped("chat call was stopped before it started");
  if (std::optional<std::string> reason = why_not()) throw ChatError("no language model: " + *reason);
  if (messages.empty()) throw ChatError("a chat call needs at least one message");
  check_pause();

  // Read once, so the header and the cleaning of error texts use the same key even if the
  // environment changes during the call.
  const std::string key = chat_env_key();
  const std::int64_t bound = settings_.max_output_tokens;
  http::Json body = http::Json::object();
  body["model"] = settings_.chat_model;
  http::Json turns = http::Json::array();
  for (const ChatTurn& turn : messages) turns.push_back({{"role", turn.role}, {"content", turn.content}});
  body["messages"] = std::move(turns);
  // With a bound of 4000, asking for 500 gives 500, while 0 or 9000 gives 4000.
  body["max_tokens"] = max_tokens > 0 && max_tokens < bound ? max_tokens : bound;
  if (response_json) body["response_format"] = {{"type", "json_object"}};

  http::RetryPolicy policy;
  // Retries come on top of the first attempt, so 3 means up to 4 attempts. A negative setting,
  // possible when the struct is filled by hand, still gives one.
  policy.attempts = std::max(0, settings_.max_retries) + 1;
  policy.backoff_s = CHAT_BACKOFF_S;
  policy.timeout_s = settings_.call_timeout_s;
  policy.retry_statuses = CHAT_RETRY_STATUSES;
  policy.refusal_statuses = CHAT_REFUSAL_STATUSES;
  policy.refusal_reason = http::html_page;
  policy.clock = clock_;
  policy.wait = wait_;
  // One absolute deadline covers all attempts and the waits between them. It is taken from clock_
  // and must be compared on that clock, which is why the policy gets the same one.
  policy.deadline = clock_() + settings_.call_timeout_s;
  policy.should_stop = [this] { return stopped(); };

  std::vector<std::pair<std::string, std::string>> headers;
  if (!key.empty()) headers.emplace_back("Authorization", "Bearer " + key);
  const std::vector<std::string> secrets = key.empty() ? std::vector<std::string>{} : std::vector<std::string>{key};
  // Counts the failure as well as building the error, so call it exactly once for each failed
  // call.
  const auto failed = [&](const std::string& text) {
    failures_.fetch_add(1);
    return ChatError(chat_clean(text, key));
  };

  http::Json reply;
  try {
    reply = http::post_json(chat_url(settings_.base_url), body, policy, "chat call", headers, secrets, transport_);
  } catch (const http::Stopped& stop) {
    // A stop during the request counts as a failure, unlike one noticed before it started.
    failures_.fetch_add(1);
    throw ChatStopped(chat_clean(stop.what(), key));
  } catch (const http::DeadlineExceeded& late) {
    throw failed(fmt::format("chat call took longer than its {:.0f} s limit (generation.call_timeout_s){}",
                             settings_.call_timeout_s, late.last ? ": " + *late.last : std::string()));
  } catch (const http::Refused& refusal) {
    // Cleaned before it is shared, because the pause repeats this text in later errors and the log
    // prints it.
    const std::string reason = chat_clean(refusal.what(), key);
    open_pause(reason);
    failures_.fetch_add(1);
    throw ChatRefused(reason + "; chat calls are paused for a while");
  } catch (const http::HttpFailure& failure) {
    // A failure that surfaces at or after the deadline is reported as a timeout, with the
    // underlying cause kept in the text.
    if (clock_() >= *policy.deadline) {
      throw failed(fmt::format("chat call took longer than its {:.0f} s limit (generation.call_timeout_s): {}",
                               settings_.call_timeout_s, failure.what()));
    }
    throw failed(failure.what());
  }
  ChatAnswer answer;
  try {
    // A reply of the wrong shape counts as a failure and is not sent again, since the retries
    // ended inside post_json.
    answer = chat_answer_of(reply, settings_.chat_model);
  } catch (const ChatError& error) {
    throw failed(error.what());
  }
  // Counted only once the reply has parsed, so a malformed one adds neither a call nor tokens.
  calls_.fetch_add(1);
  prompt_tokens_.fetch_add(answer.prompt_tokens);
  completion_tokens_.fetch_add(answer.completion_tokens);
  return answer;
}

}  // namespace vantel_zorvane::llm
