// Context values: values that belong to the code running now rather than to a thread.
// A thread has a context of its own (empty when it starts); the event loop installs each
// task's context while the task runs, and a lane call runs in a copy of its caller's. The
// log front keeps its request fields here, so they follow tasks and lane calls.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace vantel_zorvane::logging {

// The values of one context: a map from variable to value. A context belongs to one task
// (touched only on its loop thread) or to one lane call (touched only on its thread), so it
// needs no lock.
class Context {
 public:
  std::shared_ptr<Context> copy() const { return std::make_shared<Context>(*this); }
  const std::shared_ptr<const void>* find(const void* key) const {
    auto it = values_.find(key);
    return it == values_.end() ? nullptr : &it->second;
  }
  void set(const void* key, std::shared_ptr<const void> value) {
    if (value) {
      values_[key] = std::move(value);
    } else {
      values_.erase(key);
    }
  }

 private:
  std::unordered_map<const void*, std::shared_ptr<const void>> values_;
};

// The context of the code running on this thread now: the running task's, the lane call's,
// or the thread's own (a new thread starts empty). Never null.
Context& current_context();
std::shared_ptr<Context> current_context_ptr();

// Installs `context` as this thread's current context for the scope (a lane call runs in a
// copy of its caller's this way).
class ContextScope {
 public:
  explicit ContextScope(std::shared_ptr<Context> context);
  ~ContextScope();
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  std::shared_ptr<Context> previous_;
};

// A typed context value with a name and a default. Thread-safe in the sense that each
// thread reads and writes only its own current context.
template <class T>
class ContextVar {
 public:
  // The token of a `set`: resetting with it restores the value before.
  struct Token {
    std::shared_ptr<const void> previous;
  };

  ContextVar(std::string name, T default_value) : name_(std::move(name)), default_(std::move(default_value)) {}
  ContextVar(const ContextVar&) = delete;
  ContextVar& operator=(const ContextVar&) = delete;

  const std::string& name() const { return name_; }
  T get() const {
    const auto* found = current_context().find(this);
    return found ? *static_cast<const T*>(found->get()) : default_;
  }
  Token set(T value) {
    Context& context = current_context();
    const auto* found = context.find(this);
    Token token{found ? *found : nullptr};
    context.set(this, std::make_shared<const T>(std::move(value)));
    return token;
  }
  void reset(const Token& token) { current_context().set(this, token.previous); }

 private:
  std::string name_;
  T default_;
};

// Sets a context value for a scope and restores the previous value at its end.
template <class T>
class ContextValueScope {
 public:
  ContextValueScope(ContextVar<T>& var, T value) : var_(var), token_(var.set(std::move(value))) {}
  ~ContextValueScope() { var_.reset(token_); }
  ContextValueScope(const ContextValueScope&) = delete;
  ContextValueScope& operator=(const ContextValueScope&) = delete;

 private:
  ContextVar<T>& var_;
  typename ContextVar<T>::Token token_;
};

}  // namespace vantel_zorvane::logging
