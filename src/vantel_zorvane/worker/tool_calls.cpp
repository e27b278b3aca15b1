/*
 * Lets code deep inside a tool call reach the call's own state through context variables: marks
 * set on its answer, and steps put off until that answer is out. A scope object installs the marks
 * for its lifetime, while deferred steps gather in a list that run_answer_steps later drains.
 */
#include "vantel_zorvane/worker/tool_calls.h"

#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::worker {

namespace {

logging::ContextVar<std::shared_ptr<ToolCallMarks>> current_call_marks("zorvane_tool_call", nullptr);

}  // namespace

logging::ContextVar<std::shared_ptr<AfterAnswerSteps>> after_answer_steps("zorvane_after_answer", nullptr);

void run_after_answer(std::function<void()> step) {
  if (const auto steps = after_answer_steps.get()) {
    steps->steps.push_back(std::move(step));
    return;
  }
  // With no list installed, the step is posted to the current event loop, so this path needs one.
  // The handler shares ownership of the list because it runs after this function returns.
  auto later = std::make_shared<AfterAnswerSteps>();
  later->steps.push_back(std::move(step));
  asio::post(runtime::EventLoop::current()->executor(), [later] { run_answer_steps(*later); });
}

void run_answer_steps(AfterAnswerSteps& steps) {
  // Emptying the list first means a step that queues another does not alter the vector being
  // walked, and a second run repeats nothing.
  auto taken = std::exchange(steps.steps, {});
  for (auto& step : taken) {
    try {
      step();
    } catch (const std::exception& error) {
      static const logging::Logger logger("vantel_zorvane.worker.tool_calls");
      logger.logf(logging::LogLevel::error, "A step after an answer failed: %s", error.what());
    }
  }
}

void mark_answer_temporary() {
  // Outside a marks scope the pointer is null and the call does nothing.
  if (const auto marks = current_call_marks.get()) marks->temporary = true;
}

void mark_answer_before_change() {
  if (const auto marks = current_call_marks.get()) marks->before_change = true;
}

ToolCallMarksScope::ToolCallMarksScope(std::shared_ptr<ToolCallMarks> marks)
    : token_(current_call_marks.set(std::move(marks))) {}

ToolCallMarksScope::~ToolCallMarksScope() { current_call_marks.reset(token_); }

}  // namespace vantel_zorvane::worker
