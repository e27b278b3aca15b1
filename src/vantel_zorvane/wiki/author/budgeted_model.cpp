#include "vantel_zorvane/wiki/author/budgeted_model.h"

#include <algorithm>
#include <utility>

#include "vantel_zorvane/utils/token_estimate.h"

namespace vantel_zorvane::wiki {

BudgetedTextModel::BudgetedTextModel(std::shared_ptr<TextModel> model, std::int64_t budget)
    : model_(std::move(model)),
      budget_(std::max<std::int64_t>(0, budget)),
      requests_before_(model_ ? model_->requests_sent() : std::nullopt) {
  if (!model_) throw std::invalid_argument("BudgetedTextModel needs a text model");
}

ChatReply BudgetedTextModel::chat(const std::vector<ChatMessage>& messages, std::int64_t max_tokens,
                                  bool response_json) {
  std::int64_t prompt = 0;
  for (const ChatMessage& message : messages) prompt += utils::estimate_tokens(message.content);
  std::int64_t reserved = 0;
  {
    std::lock_guard lock(mutex_);
    const std::int64_t room = budget_ - spent_.prompt_tokens - spent_.completion_tokens - reserved_ - prompt;
    const std::int64_t reply = std::min(max_tokens, room);
    if (reply < std::min(max_tokens, MIN_REPLY_TOKENS)) throw ModelBudgetReached();
    max_tokens = reply;
    reserved = prompt + reply;
    reserved_ += reserved;
  }
  ChatReply answer;
  try {
    answer = model_->chat(messages, max_tokens, response_json);
  } catch (...) {
    // A failed call is counted as made, its tokens unknown.
    std::lock_guard lock(mutex_);
    reserved_ -= reserved;
    ++spent_.calls;
    throw;
  }
  std::lock_guard lock(mutex_);
  reserved_ -= reserved;
  ++spent_.calls;
  spent_.prompt_tokens += std::max<std::int64_t>(0, answer.prompt_tokens);
  spent_.completion_tokens += std::max<std::int64_t>(0, answer.completion_tokens);
  return answer;
}

ModelSpending BudgetedTextModel::spent() const {
  std::lock_guard lock(mutex_);
  ModelSpending spent = spent_;
  // A call tried again reaches the endpoint more than once, and one refused during a pause
  // never does: the endpoint's own count is the truth when the model keeps it.
  const std::optional<std::int64_t> requests = model_->requests_sent();
  if (requests && requests_before_) spent.calls = *requests - *requests_before_;
  return spent;
}

}  // namespace vantel_zorvane::wiki
