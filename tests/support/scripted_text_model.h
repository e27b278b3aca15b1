// A text model for tests that answers from a script: each chat call takes the next queued
// reply, or throws the next queued error (TextModelStopped among them), and every call's
// messages, token bound and JSON flag are recorded. A call with nothing queued throws
// std::runtime_error. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::test_support {

class ScriptedTextModel : public wiki::TextModel {
 public:
  // One chat call as the model saw it.
  struct Call {
    std::vector<wiki::ChatMessage> messages;
    std::int64_t max_tokens = 0;
    bool response_json = false;
    bool operator==(const Call&) const = default;
  };

  explicit ScriptedTextModel(bool configured = true) : configured_(configured) {}

  void set_configured(bool configured) {
    std::lock_guard lock(mutex_);
    configured_ = configured;
  }
  // Queues a reply whose content is `content`.
  void reply(std::string content, std::string model = "scripted") {
    std::lock_guard lock(mutex_);
    script_.emplace_back(wiki::ChatReply{std::move(content), 0, 0, std::move(model)});
  }
  // Queues a whole reply, its token counts included.
  void reply(wiki::ChatReply whole) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(std::move(whole));
  }
  // Queues an error the next unanswered call throws.
  template <class Error>
  void fail(Error error) {
    std::lock_guard lock(mutex_);
    script_.emplace_back(std::make_exception_ptr(std::move(error)));
  }
  void stop(const std::string& why = "the text model was stopped") { fail(wiki::TextModelStopped(why)); }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return script_.size();
  }

  bool is_configured() const override {
    std::lock_guard lock(mutex_);
    return configured_;
  }

  wiki::ChatReply chat(const std::vector<wiki::ChatMessage>& messages, std::int64_t max_tokens,
                       bool response_json) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{messages, max_tokens, response_json});
    if (script_.empty()) throw std::runtime_error("scripted text model: no reply left");
    auto next = std::move(script_.front());
    script_.pop_front();
    if (auto* error = std::get_if<std::exception_ptr>(&next)) std::rethrow_exception(*error);
    return std::get<wiki::ChatReply>(std::move(next));
  }

 private:
  mutable std::mutex mutex_;
  bool configured_;
  std::deque<std::variant<wiki::ChatReply, std::exception_ptr>> script_;
  std::vector<Call> calls_;
};

}  // namespace vantel_zorvane::test_support
