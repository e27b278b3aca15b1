/*
 * Keeps the current tool call's marks in a context variable: a ToolCallMarksScope sets them and
 * restores the previous value, and mark_answer_temporary does nothing when none are set.
 */
#include "vantel_zorvane/daemon/tool_calls.h"

namespace vantel_zorvane::daemon {

namespace {

ContextVar<std::shared_ptr<ToolCallMarks>> current_call_marks("zorvane_tool_call", nullptr);

}  // namespace

void mark_answer_temporary() {
  if (const auto marks = current_call_marks.get()) marks->temporary = true;
}

ToolCallMarksScope::ToolCallMarksScope(std::shared_ptr<ToolCallMarks> marks)
    : token_(current_call_marks.set(std::move(marks))) {}

ToolCallMarksScope::~ToolCallMarksScope() { current_call_marks.reset(token_); }

}  // namespace vantel_zorvane::daemon
