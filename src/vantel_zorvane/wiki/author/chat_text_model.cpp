/*
 * Adapts the chat client to the wiki's text model interface: messages go out as the client's
 * turns, and the answer comes back as the wiki's own reply type. The factory builds the client
 * first, asks it why it could not serve, and wraps it only when there is no such reason.
 */
#include "vantel_zorvane/wiki/author/chat_text_model.h"

#include <stdexcept>
#include <utility>

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::wiki {

namespace {

const logging::Logger& chat_text_model_logger() {
  static const logging::Logger instance("vantel_zorvane.wiki.chat_text_model");
  return instance;
}

}  // namespace

ChatTextModel::ChatTextModel(std::shared_ptr<llm::ChatClient> client) : client_(std::move(client)) {
  // Refused here because the other methods use the client without a null check.
  if (!client_) throw std::invalid_argument("ChatTextModel needs a chat client");
}

bool ChatTextModel::is_configured() const { return client_->is_configured(); }

ChatReply ChatTextModel::chat(const std::vector<ChatMessage>& messages, std::int64_t max_tokens, bool response_json) {
  std::vector<llm::ChatTurn> turns;
  turns.reserve(messages.size());
  for (const ChatMessage& message : messages) turns.push_back({message.role, message.content});
  llm::ChatAnswer answer;
  // Only a stop and a refusal are translated into the wiki's exceptions; anything else the client
  // throws passes through unchanged.
  try {
    answer = client_->chat(turns, max_tokens, response_json);
  } catch (const llm::ChatStopped& stop) {
    throw TextModelStopped(stop.what());
  } catch (const llm::ChatRefused& refusal) {
    throw TextModelRefused(refusal.what());
  }
  return {std::move(answer.content), answer.prompt_tokens, answer.completion_tokens, std::move(answer.model),
          answer.finish_reason == "length"};
}

std::shared_ptr<TextModel> text_model_from_settings(const config::Value& generation, llm::ChatSeams seams) {
  auto client = std::make_shared<llm::ChatClient>(llm::chat_settings_of(generation), std::move(seams));
  // An unusable setup is no exception: the caller gets null and must test for it.
  if (std::optional<std::string> reason = client->why_not()) {
    // Only a half-made setup is worth a word; no address at all means no model was wanted.
    if (!client->settings().base_url.empty() && !client->settings().chat_model.empty()) {
      chat_text_model_logger().log(logging::LogLevel::info, "The wiki has no language model: " + *reason);
    }
    return nullptr;
  }
  return std::make_shared<ChatTextModel>(std::move(client));
}

}  // namespace vantel_zorvane::wiki
