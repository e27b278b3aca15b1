// The embedding engine of one configuration: it chooses its backend once (a local model,
// an HTTP endpoint of one of two dialects, or the hashing TF-IDF fallback), loads it on a
// loader thread of its own ("zorvane-embedding"), and has a state while it does: idle,
// loading, ready, unavailable (a failed load waits 30 s, doubling to 600 s, and is tried
// again) or closed. A ready backend never changes: vectors of another backend are not
// comparable. Every blocking call waits for the model only up to a bound and never
// through a failure; `status` never waits, so the event loop may call it.
//
// Any thread may call any member. `mutex_` guards the state fields; it is never held
// across a backend's choice, warm_up or embed, nor across a log call.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/embedding/embedding_backend.h"
#include "vantel_zorvane/embedding/embedding_status.h"

namespace vantel_zorvane::embedding {

// The engine configuration: an object with the optional keys "backend" ("tfidf", "api",
// "openai", "local"; anything else: the engine chooses), "dimension", "model_name",
// "api_url", "base_url" and "api_key". Other keys are ignored.
using EngineConfig = nlohmann::ordered_json;

inline constexpr double DEFAULT_WAIT_S = 60.0;  // how long the blocking calls wait for the model
inline constexpr double RETRY_BASE_S = 30.0;    // the wait after the first failed load
inline constexpr double RETRY_MAX_S = 600.0;    // the longest wait between two attempts

// The wait after `failures` failed loads in a row: 30, 60, 120, ... capped at 600, doubled
// one failure at a time so that no count overflows; 30 for 0 or less.
double retry_delay(long long failures);

// A chosen backend and why it is not the best one (none when it is).
struct BackendChoice {
  std::shared_ptr<EmbeddingBackend> backend;
  std::optional<std::string> fallback_reason;
};

// The backend choice: a backend asked for by name, else the local runtime, the generic
// endpoint when "api_url" is set, or TF-IDF. Falls back to TF-IDF (with its reason) for a
// backend asked for that lacks its URL or runtime; throws for a configuration it cannot
// build (a URL that is not http(s), a key that would go out over plain http), which fails
// the load attempt.
BackendChoice choose_backend(const EngineConfig& config);

// What tests replace: the wait bound, the backend choice and the retry pauses.
struct EngineOptions {
  double wait_s = DEFAULT_WAIT_S;
  std::function<BackendChoice(const EngineConfig&)> choose = choose_backend;
  std::function<double(long long failures)> retry_delay = embedding::retry_delay;
};

// Reads the first column of the first row of one SQL text, or none (the index's handle).
using FirstText = std::function<std::optional<std::string>(const std::string& sql)>;

class EmbeddingEngine {
 public:
  // With `backend` the engine is ready at once, starts no thread and never calls the
  // backend's warm_up.
  explicit EmbeddingEngine(EngineConfig config = EngineConfig::object(),
                           std::shared_ptr<EmbeddingBackend> backend = nullptr, EngineOptions options = {});
  // Closes the engine and joins its loader thread.
  ~EmbeddingEngine();
  EmbeddingEngine(const EmbeddingEngine&) = delete;
  EmbeddingEngine& operator=(const EmbeddingEngine&) = delete;

  // Never waits, never starts the load.
  EmbeddingStatus status() const;
  // Starts the load of an idle engine; does nothing otherwise.
  void warm_up_async();
  // The backend: starts the load, waits up to `timeout` (none: wait_s; 0: not at all)
  // while it loads, and raises EmbeddingNotReadyError at the bound, at once while
  // unavailable or closed.
  std::shared_ptr<EmbeddingBackend> wait_ready(std::optional<double> timeout = std::nullopt);
  // As wait_ready with the engine's own bound.
  std::shared_ptr<EmbeddingBackend> backend() { return wait_ready(); }
  int dimension() { return backend()->dimension(); }
  std::string backend_name() { return backend()->name(); }
  // Why the chosen backend is not the best one. Never waits.
  std::optional<std::string> fallback_reason() const;
  // Stops further attempts and wakes every waiter; a ready backend stays usable.
  void close();
  // One checked vector per text, in order. An empty list answers at once. With `wait` it
  // waits for the model up to wait_s and no later than `deadline`. An HTTP backend gets
  // `should_stop` and `deadline` into its call; another is asked `should_stop` once
  // before. Throws EmbeddingNotReadyError, EmbeddingStopped or the backend's error, and
  // std::runtime_error for a reply of the wrong count, dimension or a value not finite.
  std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts, bool wait = true,
                                     const StopTest& should_stop = {}, std::optional<double> deadline = std::nullopt);
  EmbeddingVector embed_single(const std::string& text, bool wait = true);
  // Whether the stored symbol vectors were made by another backend (one stored row is
  // read; none gives false without waiting). Blocking up to wait_s; raises
  // EmbeddingNotReadyError while the backend is not ready.
  bool check_backend_migration(const FirstText& first_text);
  const EngineConfig& config() const { return config_; }
  double wait_s() const { return options_.wait_s; }

 private:
  EmbeddingStatus status_locked(double now) const;
  void load();
  bool retry_after(const std::string& failure, double delay);

  const EngineConfig config_;
  const EngineOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string state_;                                  // guarded by mutex_
  std::shared_ptr<EmbeddingBackend> backend_;          // guarded; set once, when ready
  std::shared_ptr<EmbeddingBackend> loading_backend_;  // guarded; while its warm_up runs
  std::optional<std::string> failure_;                 // guarded
  std::optional<double> loading_since_;                // guarded
  std::optional<double> retry_at_;                     // guarded
  std::optional<std::string> fallback_reason_;         // guarded
  std::thread loader_;                                 // started once, under mutex_
};

// Checks a vector received or read back: `dimension` values, each finite. Throws
// std::runtime_error naming `what`.
void check_vector(const EmbeddingVector& vector, int dimension, const std::string& what);

}  // namespace vantel_zorvane::embedding
