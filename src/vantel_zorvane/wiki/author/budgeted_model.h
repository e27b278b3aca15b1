// The text model of one build: every call of the build, whichever step makes it, counted and
// held to the build's token budget. A call reserves its prompt's estimate and its reply's room
// before it goes, so calls on many threads together never pass the budget as estimated; the
// reply's own counts then take the reservation's place. Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::wiki {

// The fewest reply tokens a call is made with (or what it asked, when it asked fewer): a
// page cut shorter would only be stored degraded.
inline constexpr std::int64_t MIN_REPLY_TOKENS = 256;

// A call the build's token budget has no room for: its page is left for the next build.
class ModelBudgetReached : public std::runtime_error {
 public:
  ModelBudgetReached() : std::runtime_error("the build's model token budget is spent") {}
};

// What a build's calls cost so far.
struct ModelSpending {
  std::int64_t calls = 0;  // the requests the endpoint received, when the model tells them; else the calls made
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  bool operator==(const ModelSpending&) const = default;
};

class BudgetedTextModel : public TextModel {
 public:
  BudgetedTextModel(std::shared_ptr<TextModel> model, std::int64_t budget);

  bool is_configured() const override { return model_->is_configured(); }
  std::string model_name() const override { return model_->model_name(); }
  // The call with its reply's room cut to what the budget leaves after the prompt's
  // estimate; throws ModelBudgetReached when that is below min(max_tokens, MIN_REPLY_TOKENS).
  ChatReply chat(const std::vector<ChatMessage>& messages, std::int64_t max_tokens, bool response_json) override;

  ModelSpending spent() const;

 private:
  std::shared_ptr<TextModel> model_;
  const std::int64_t budget_;
  mutable std::mutex mutex_;
  ModelSpending spent_;
  std::int64_t reserved_ = 0;  // of the calls under way
  const std::optional<std::int64_t> requests_before_;  // the model's count when the build began
};

}  // namespace vantel_zorvane::wiki
