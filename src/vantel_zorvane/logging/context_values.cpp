#include "vantel_zorvane/logging/context_values.h"

namespace vantel_zorvane::logging {

namespace {

// The context of a thread that runs neither a task nor a lane call: each thread starts
// with an empty one.
thread_local std::shared_ptr<Context> thread_context;
thread_local std::shared_ptr<Context> installed_context;

}  // namespace

std::shared_ptr<Context> current_context_ptr() {
  if (installed_context) return installed_context;
  if (!thread_context) thread_context = std::make_shared<Context>();
  return thread_context;
}

Context& current_context() { return *current_context_ptr(); }

ContextScope::ContextScope(std::shared_ptr<Context> context)
    : previous_(std::exchange(installed_context, std::move(context))) {}

ContextScope::~ContextScope() { installed_context = std::move(previous_); }

}  // namespace vantel_zorvane::logging
