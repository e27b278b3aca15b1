// The in-flight request registry of a repository worker: the requests it serves now, who
// sent them, and which lane threads work for each; and `current_request`, the context
// value through which code running for a request (on the loop or on a lane thread) finds
// it.
#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/runtime/runtime.h"

namespace vantel_zorvane::runtime {

// Seconds: the age past which a request counts as slow, and how often the watch looks.
inline constexpr double DEFAULT_WARN_AFTER_S = 30.0;
inline constexpr double DEFAULT_CHECK_EVERY_S = 10.0;

// A JSON-RPC id: a whole number, text, or none.
using RequestId = std::variant<std::monostate, std::int64_t, std::string>;

// One request a worker serves now. The first five fields are fixed at `track` and read
// from any thread; `threads` is changed by lane threads and read by the loop, under the
// request's own mutex.
class InflightRequest {
 public:
  InflightRequest(std::int64_t client, RequestId request_id, std::string tool, nlohmann::json action,
                  Clock::time_point started)
      : client(client), request_id(std::move(request_id)), tool(std::move(tool)), action(std::move(action)),
        started(started) {}

  const std::int64_t client;
  const RequestId request_id;
  const std::string tool;
  const nlohmann::json action;
  const Clock::time_point started;

  // Any thread.
  void add_thread(std::thread::id id);
  void discard_thread(std::thread::id id);  // a missing id is no error
  std::vector<std::thread::id> threads() const;

 private:
  mutable std::mutex threads_mutex_;
  std::multiset<std::thread::id> threads_;  // guarded by threads_mutex_
};

// The current context's request, or none. Tasks carry it; lanes carry it to their threads.
extern ContextVar<std::shared_ptr<InflightRequest>> current_request;

// The registry. Every member runs on the loop thread; the requests it gives may be read
// from any thread.
class InflightRegistry {
 public:
  using Now = std::function<Clock::time_point()>;
  explicit InflightRegistry(Now now = [] { return Clock::now(); }) : now_(std::move(now)) {}

  // A scope in which the request is in flight and is `current_request`; the request leaves
  // the registry and the previous `current_request` comes back when the scope ends.
  class Tracked {
   public:
    Tracked(Tracked&&) = delete;
    ~Tracked();
    const std::shared_ptr<InflightRequest>& request() const { return request_; }

   private:
    friend class InflightRegistry;
    Tracked(InflightRegistry& registry, std::shared_ptr<InflightRequest> request);
    InflightRegistry& registry_;
    std::shared_ptr<InflightRequest> request_;
    ContextVar<std::shared_ptr<InflightRequest>>::Token token_;
  };

  // Usage: `auto tracked = registry.track(client, id, tool, action);` (guaranteed copy
  // elision keeps the scope in place).
  Tracked track(std::int64_t client, RequestId request_id, std::string tool, nlohmann::json action);

  // Every request in flight (with `older_than_s`, only those at least that old), leaving out
  // `exclude`; oldest first. Each entry: client, request_id, tool, action, age_s, threads.
  nlohmann::ordered_json snapshot(std::optional<double> older_than_s = std::nullopt,
                                  const std::shared_ptr<InflightRequest>& exclude = nullptr) const;

  // The requests at least `age_s` old that no earlier call gave, each once.
  std::vector<std::shared_ptr<InflightRequest>> take_overdue(double age_s);

  std::size_t size() const { return requests_.size(); }

 private:
  struct Entry {
    std::shared_ptr<InflightRequest> request;
    bool reported = false;
  };
  Now now_;
  std::list<Entry> requests_;  // in the order they began
};

// The threads that serve `request`, one line each ("thread <id>"), as text for the
// slow-request warning; "no lane thread" when none does. The C++ runtime cannot read
// another thread's stack, so the lines name the threads to look up in a process dump.
std::string stack_text(const InflightRequest& request);

}  // namespace vantel_zorvane::runtime
