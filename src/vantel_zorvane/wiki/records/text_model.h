// The language-model client the wiki generator asks for text: one blocking chat call of a
// list of messages, and whether a model is set up at all. The worker has none: its wikis are
// planned from the index alone. Implementations decide their own thread safety.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantel_zorvane::wiki {

// One message of a chat: its role ("system", "user" or "assistant") and its text.
struct ChatMessage {
  std::string role;
  std::string content;
  bool operator==(const ChatMessage&) const = default;
};

// What one chat call gave: the reply text, the tokens it cost, the model that answered and
// whether the reply was cut at its token limit.
struct ChatReply {
  std::string content;
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::string model;
  bool cut = false;
  bool operator==(const ChatReply&) const = default;
};

// The client was told to stop (its owner is shutting down): whatever asked it ends with this
// error instead of falling back, so nothing is planned or written from half an answer.
class TextModelStopped : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The model's endpoint refused the client (its credentials): no later call of the same run
// would be answered, so whatever asked stops asking.
class TextModelRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TextModel {
 public:
  virtual ~TextModel() = default;
  // Whether the client can answer: a model and its credentials are set up.
  virtual bool is_configured() const = 0;
  // One chat call; `response_json` asks for a reply that is one JSON object. Blocks until the
  // model answers; throws TextModelStopped when stopped, TextModelRefused when the endpoint
  // refused it, and another exception when it fails.
  virtual ChatReply chat(const std::vector<ChatMessage>& messages, std::int64_t max_tokens, bool response_json) = 0;
  // The requests its endpoint has received so far (a call tried again sends several, a call
  // refused before sending none); none when the client cannot tell.
  virtual std::optional<std::int64_t> requests_sent() const { return std::nullopt; }
  // The model it asks for, as its settings name it; empty when it cannot tell.
  virtual std::string model_name() const { return {}; }
};

}  // namespace vantel_zorvane::wiki
