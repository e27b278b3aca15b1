// The text model of the wiki backed by the chat client of generation.base_url: each chat
// call is one llm::ChatClient call, its stop a TextModelStopped and a reply that ended at its
// token limit marked cut. Safe from any thread, as the client is.
#pragma once

#include <memory>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/llm/chat_client.h"
#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::wiki {

class ChatTextModel : public TextModel {
 public:
  explicit ChatTextModel(std::shared_ptr<llm::ChatClient> client);

  bool is_configured() const override;
  // Throws TextModelStopped when the client was stopped, llm::ChatError when the call failed.
  ChatReply chat(const std::vector<ChatMessage>& messages, std::int64_t max_tokens, bool response_json) override;
  std::optional<std::int64_t> requests_sent() const override { return client_->requests_sent(); }
  std::string model_name() const override { return client_->settings().chat_model; }

  // Ends the call under way and refuses every later one.
  void stop() { client_->stop(); }
  const std::shared_ptr<llm::ChatClient>& client() const { return client_; }

 private:
  std::shared_ptr<llm::ChatClient> client_;
};

// The text model of a `generation` section object, or null when it is not configured (no
// address, no chat model, no key for a remote host, or plain http to a remote host).
std::shared_ptr<TextModel> text_model_from_settings(const config::Value& generation, llm::ChatSeams seams = {});

}  // namespace vantel_zorvane::wiki
