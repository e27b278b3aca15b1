// The chat client of the language model at generation.base_url: one chat call of a list of
// messages, POSTed to <base_url>/chat/completions in the chat-completions JSON form, and its
// reply's first choice, finish reason, token counts and model.
//
// The key comes only from the environment variable VANTEL_LLM_API_KEY, read at each call; it
// travels only in the Authorization header, is never logged or kept, and is removed from
// every error text. Plain http:// goes only to a loopback host. HTTP 429 and 5xx are tried
// again with a doubling back-off; 401, 403 or an HTML page in place of JSON with an error
// status (a block page in front of the endpoint) open a pause during which every call is
// refused at once. An HTML page with a 2xx status is an error of that call alone. Every call
// ends within call_timeout_s, and at once when stopped.
//
// Safe to call from any number of threads: the counters are atomic and the pause has its
// own lock, never held across the network; clients given one RefusalPause share it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/http/http.h"

namespace vantel_zorvane::llm {

inline constexpr const char* API_KEY_VARIABLE = "VANTEL_LLM_API_KEY";
// The largest reply body read as an answer.
inline constexpr std::size_t MAX_CHAT_REPLY_BYTES = 4u * 1024 * 1024;

// One message of a chat: its role ("system", "user" or "assistant") and its text.
struct ChatTurn {
  std::string role;
  std::string content;
  bool operator==(const ChatTurn&) const = default;
};

// The first choice of a reply: its text, why it ended ("stop", "length", ... or empty when
// the reply named nothing), the tokens it cost and the model that answered.
struct ChatAnswer {
  std::string content;
  std::string finish_reason;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::string model;
  bool operator==(const ChatAnswer&) const = default;
};

// The generation section's settings a client runs on.
struct ChatSettings {
  std::string base_url;
  std::string chat_model;
  std::int64_t max_output_tokens = 4000;
  double call_timeout_s = 120.0;
  int max_retries = 3;
  double refusal_pause_s = 300.0;  // how long calls are refused after a refusal
  bool operator==(const ChatSettings&) const = default;
};

// The settings of a `generation` section object (its keys, each missing one at its default).
ChatSettings chat_settings_of(const config::Value& generation);

// A chat call that failed; the text says why and never holds the key.
class ChatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The endpoint refused the call (HTTP 401 or 403), or calls are paused after it did: no call
// is worth making until the pause ends.
class ChatRefused : public ChatError {
 public:
  using ChatError::ChatError;
};

// The stop predicate or stop() ended the call.
class ChatStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What a client has done since it was made.
struct ChatCounts {
  std::int64_t calls = 0;  // calls answered
  std::int64_t failures = 0;  // calls sent that failed
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  bool operator==(const ChatCounts&) const = default;
};

// The pause after a refusal, which the clients made over one another (the builds of one
// worker) share, so that a client made after a refusal refuses at once too. It holds for
// the endpoint and key that were refused: another address or a new key lifts it. Any thread.
class RefusalPause {
 public:
  struct Left {
    double seconds = 0;
    std::string reason;
  };
  // What is left at `now` of the pause of `endpoint`; none when none holds.
  std::optional<Left> left(const std::string& endpoint, double now) const;
  // Opens a pause of `endpoint` until `until` unless one of it holds at `now`; true when
  // it opened one.
  bool open(const std::string& endpoint, double now, double until, std::string reason);

 private:
  mutable std::mutex mutex_;
  std::string endpoint_;  // guarded by mutex_
  double until_ = 0.0;    // guarded by mutex_
  std::string reason_;    // guarded by mutex_
};

// What a client runs on; each empty member takes the real one.
struct ChatSeams {
  http::Transport transport;  // empty: http::curl_transport
  http::Wait wait;            // empty: http::wait_unless_stopped
  http::Clock clock;          // empty: http::monotonic_now
  http::StopPredicate should_stop;  // empty: only stop() stops
  std::shared_ptr<RefusalPause> pause;  // empty: one of the client's own (on its clock)
};

class ChatClient {
 public:
  // Sends and reads nothing; a client that is not configured refuses every call.
  explicit ChatClient(ChatSettings settings, ChatSeams seams = {});
  ChatClient(const ChatClient&) = delete;
  ChatClient& operator=(const ChatClient&) = delete;

  const ChatSettings& settings() const { return settings_; }
  // True when base_url and chat_model are set, the address may carry the key, and the key
  // is in the environment or the host is a loopback address.
  bool is_configured() const;
  // Why the client is not configured; none when it is.
  std::optional<std::string> why_not() const;

  // One chat call asking for at most `max_tokens` (at most max_output_tokens; 0 or less:
  // max_output_tokens) and, with `response_json`, a reply that is one JSON object. Throws
  // ChatStopped when stopped and ChatError for every failure.
  ChatAnswer chat(const std::vector<ChatTurn>& messages, std::int64_t max_tokens, bool response_json);

  // Ends the call under way and refuses every later one.
  void stop() { stopped_.store(true); }
  bool stopped() const;
  ChatCounts counts() const;
  // The requests the endpoint received: every attempt of every call (retries included) whose
  // request left this process; a call refused during a pause sends none.
  std::int64_t requests_sent() const { return requests_.load(); }

 private:
  void check_pause() const;
  void open_pause(const std::string& reason);

  const ChatSettings settings_;
  const http::Transport transport_;
  const http::Wait wait_;
  const http::Clock clock_;
  const http::StopPredicate should_stop_;
  std::atomic<bool> stopped_{false};
  std::atomic<std::int64_t> calls_{0};
  std::atomic<std::int64_t> failures_{0};
  std::atomic<std::int64_t> prompt_tokens_{0};
  std::atomic<std::int64_t> completion_tokens_{0};
  std::atomic<std::int64_t> requests_{0};
  // The endpoint as its pause knows it: the address and a digest of the key in use.
  std::string pause_endpoint() const;
  const std::shared_ptr<RefusalPause> pause_;  // on clock_
};

}  // namespace vantel_zorvane::llm
