/*
 * Turns a configuration into a loaded backend and serves embedding calls through it.
 * choose_backend maps the configuration to a backend; load calls it on the loader thread, warms
 * the result up and publishes it in backend_, or hands the error to retry_after, which pauses
 * until the next attempt. Callers meet that thread only through the state fields under mutex_ and
 * the condition variable changed_: wait_ready sleeps on it, and embed, embed_single and
 * check_backend_migration go through wait_ready. close ends the loop by setting the closed state,
 * which load tests again after retaking the lock.
 */
#include "vantel_zorvane/embedding/embedding.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "vantel_zorvane/embedding/embedding_local.h"
#include "vantel_zorvane/http/http.h"
#include "vantel_zorvane/embedding/http_embedding.h"
#include "vantel_zorvane/embedding/tfidf_backend.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/logging/thread_names.h"

namespace vantel_zorvane::embedding {

namespace {

const logging::Logger& engine_logger() {
  static const logging::Logger instance("vantel_zorvane.embedding.embedding");
  return instance;
}

constexpr const char* LOADER_THREAD_NAME = "zorvane-embedding";

double now() { return http::monotonic_now(); }

// One decimal as "%.1f" rounds it (the exact double, half to even).
double one_decimal(double seconds) { return std::strtod(fmt::sprintf("%.1f", seconds).c_str(), nullptr); }

// A value that is not a string, null included, counts as absent, so the null "api_key" that
// engine_config can write reads as none. An empty string is returned as it is, which is why
// choose_backend tests the URLs for emptiness.
std::optional<std::string> text_item(const EngineConfig& config, const char* key) {
  if (!config.is_object() || !config.contains(key) || !config[key].is_string()) return std::nullopt;
  return config[key].get<std::string>();
}

// The configured vector length, or none for an absent, zero or empty value.
std::optional<int> dimension_item(const EngineConfig& config) {
  if (!config.is_object() || !config.contains("dimension")) return std::nullopt;
  const auto& value = config["dimension"];
  // Accepts 1 to 1048576 (1 << 20). The bound is tested on the long long, so the cast to int
  // cannot change the value.
  if (value.is_number_integer() && value.get<long long>() > 0 && value.get<long long>() <= 1 << 20) {
    return static_cast<int>(value.get<long long>());
  }
  if (value.is_number_integer() && value.get<long long>() == 0) return std::nullopt;
  if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return std::nullopt;
  // 384.0, "384", true and -1 all end here. Inside a load the throw becomes a failed attempt,
  // shown as "ValueError: dimension must be ...".
  throw std::invalid_argument("dimension must be a positive whole number, got: " + value.dump());
}

// Gives the prefix of the failure text that status reports; an exception of another type, whatever
// its class, reads as "RuntimeError".
std::string type_name(const std::exception& error) {
  if (dynamic_cast<const std::invalid_argument*>(&error)) return "ValueError";
  if (dynamic_cast<const EmbeddingNotReadyError*>(&error)) return "EmbeddingNotReadyError";
  return "RuntimeError";
}

BackendChoice tfidf(std::optional<int> dimension, std::optional<std::string> reason) {
  return {std::make_shared<TFIDFEmbeddingBackend>(dimension.value_or(TFIDF_DEFAULT_DIMENSION)), std::move(reason)};
}

// The logged reason is also the one handed back, so the log and the status detail agree.
BackendChoice fall_back(const std::string& reason, std::optional<int> dimension) {
  engine_logger().logf(logging::LogLevel::warning, "%s, falling back to TF-IDF", reason);
  return tfidf(dimension, reason);
}

}  // namespace

double retry_delay(long long failures) {
  double delay = RETRY_BASE_S;
  // Three failures double twice: 30, 60, 120. The sixth would give 960 and is cut to 600; from
  // there the loop stops early, so a huge count costs no more steps.
  for (long long i = 1; i < failures && delay < RETRY_MAX_S; ++i) delay = std::min(delay * 2, RETRY_MAX_S);
  return delay;
}

void check_vector(const EmbeddingVector& vector, int dimension, const std::string& what) {
  if (vector.size() != static_cast<std::size_t>(dimension)) {
    throw std::runtime_error(fmt::format("{} has {} values where the backend's dimension is {}", what, vector.size(), dimension));
  }
  for (std::size_t i = 0; i < vector.size(); ++i) {
    // NaN and both infinities fail here, and the message gives the index of the first one.
    if (!std::isfinite(vector[i])) throw std::runtime_error(fmt::format("{} holds a value that is not finite at {}", what, i));
  }
}

BackendChoice choose_backend(const EngineConfig& config) {
  const auto forced = text_item(config, "backend");
  const auto dimension = dimension_item(config);
  const auto api_key = text_item(config, "api_key");
  const std::string api_url = text_item(config, "api_url").value_or("");
  if (forced == "tfidf") return tfidf(dimension, std::nullopt);
  if (forced == "api") {
    if (api_url.empty()) return fall_back("API backend requested but no api_url configured", dimension);
    return {std::make_shared<APIEmbeddingBackend>(api_url, api_key, "api", dimension.value_or(API_DEFAULT_DIMENSION)),
            std::nullopt};
  }
  if (forced == "openai") {
    std::string base_url = text_item(config, "base_url").value_or("");
    // "base_url" wins and "api_url" stands in for it; TF-IDF is taken only when both are empty.
    if (base_url.empty()) base_url = api_url;
    if (base_url.empty()) return fall_back("OpenAI backend requested but no base_url configured", dimension);
    const std::string model = text_item(config, "model_name").value_or(OPENAI_DEFAULT_MODEL);
    return {std::make_shared<OpenAIEmbeddingBackend>(base_url, api_key, model, dimension.value_or(OPENAI_DEFAULT_DIMENSION)),
            std::nullopt};
  }
  const std::string model = text_item(config, "model_name").value_or(LOCAL_DEFAULT_MODEL);
  const std::string missing = LOCAL_BACKEND_MISSING;
  if (forced == "local") {
    if (!local_runtime_installed()) {
      engine_logger().logf(logging::LogLevel::warning, "The local backend was asked for, but %s: using TF-IDF",
                              LOCAL_BACKEND_MISSING);
      return tfidf(dimension, missing);
    }
    // A constructor that throws here is not caught, so a backend asked for by name fails the load
    // attempt and is retried, where the automatic choice below moves on to the next candidate.
    return {std::make_shared<LocalEmbeddingBackend>(model, dimension), std::nullopt};
  }
  // No known name was given: try the local runtime, then the endpoint, then TF-IDF. The reason
  // local was passed over travels with whichever of the other two is returned.
  std::optional<std::string> reason;
  if (!local_runtime_installed()) {
    reason = missing;
    engine_logger().logf(logging::LogLevel::debug, "No local backend: %s", LOCAL_BACKEND_MISSING);
  } else {
    try {
      // Only construction is covered by this try. An error in the later warm_up reaches load and
      // leads to a new attempt, not to the endpoint or TF-IDF.
      auto local = std::make_shared<LocalEmbeddingBackend>(model, dimension);
      engine_logger().logf(logging::LogLevel::info, "Using local embedding backend: %s", model);
      return {std::move(local), std::nullopt};
    } catch (const std::exception& error) {
      reason = std::string("Local backend failed: ") + error.what();
      engine_logger().logf(logging::LogLevel::warning, "Failed to create local backend: %s", error.what());
    }
  }
  if (!api_url.empty()) {
    engine_logger().info("Using API embedding backend");
    return {std::make_shared<APIEmbeddingBackend>(api_url, api_key, "api", dimension.value_or(API_DEFAULT_DIMENSION)),
            reason};
  }
  engine_logger().info("Using the TF-IDF embedding backend: no embedding endpoint is configured");
  return tfidf(dimension, reason);
}

// state_ is declared before backend_, so it is initialised while the parameter still holds its
// pointer; swapping the two members would make the test see a moved-from, null backend. A
// configuration that is not an object becomes an empty one.
EmbeddingEngine::EmbeddingEngine(EngineConfig config, std::shared_ptr<EmbeddingBackend> backend, EngineOptions options)
    : config_(config.is_object() ? std::move(config) : EngineConfig::object()),
      options_(std::move(options)),
      state_(backend ? STATE_READY : STATE_IDLE),
      backend_(std::move(backend)) {}

EmbeddingEngine::~EmbeddingEngine() {
  close();
  // close must come first: it wakes a loader that is pausing between attempts. A warm_up still
  // running has to return before the join does, because the thread uses this object.
  if (loader_.joinable()) loader_.join();
}

EmbeddingStatus EmbeddingEngine::status() const {
  std::lock_guard lock(mutex_);
  return status_locked(now());
}

// The caller holds mutex_. The detail is the last failure while unavailable and otherwise the
// fallback reason, so a working TF-IDF engine can still say why it was chosen.
EmbeddingStatus EmbeddingEngine::status_locked(double at) const {
  EmbeddingStatus status{state_};
  if (backend_) status.backend = backend_->name();
  status.detail = state_ == STATE_UNAVAILABLE ? failure_ : fallback_reason_;
  if (state_ == STATE_LOADING && loading_since_) status.loading_s = one_decimal(at - *loading_since_);
  // Clamped at zero, since the loader may wake a little after retry_at_ has passed.
  if (state_ == STATE_UNAVAILABLE && retry_at_) status.retry_in_s = one_decimal(std::max(0.0, *retry_at_ - at));
  return status;
}

std::optional<std::string> EmbeddingEngine::fallback_reason() const {
  std::lock_guard lock(mutex_);
  return fallback_reason_;
}

void EmbeddingEngine::warm_up_async() {
  std::lock_guard lock(mutex_);
  if (state_ != STATE_IDLE) return;
  // Leaving idle under the same lock that tested it lets just one caller start the thread, however
  // many arrive together.
  state_ = STATE_LOADING;
  loading_since_ = now();
  loader_ = std::thread([this] {
    logging::name_this_thread(LOADER_THREAD_NAME);
    load();
  });
}

std::shared_ptr<EmbeddingBackend> EmbeddingEngine::wait_ready(std::optional<double> timeout) {
  warm_up_async();
  const double deadline = now() + timeout.value_or(options_.wait_s);
  std::unique_lock lock(mutex_);
  for (;;) {
    // Tested before the state and the time left, so a ready backend is returned even with a
    // timeout of 0 or a deadline already past.
    if (backend_) return backend_;
    const double at = now();
    const double remaining = deadline - at;
    // Unavailable throws at once even with time left: a retry pause, 30 s or more by default, is
    // not waited out here.
    if (state_ == STATE_UNAVAILABLE || state_ == STATE_CLOSED || remaining <= 0) {
      throw EmbeddingNotReadyError(status_locked(at));
    }
    // A wake-up may be spurious or announce only a new state, so the loop tests everything again
    // and waits for just the remainder of the original bound.
    changed_.wait_for(lock, std::chrono::duration<double>(remaining));
  }
}

void EmbeddingEngine::load() {
  long long failures = 0;
  for (;;) {
    const double started = now();
    std::shared_ptr<EmbeddingBackend> backend;
    try {
      BackendChoice choice = options_.choose(config_);
      backend = std::move(choice.backend);
      if (!backend) throw std::runtime_error("the backend choice gave no backend");
      {
        std::lock_guard lock(mutex_);
        if (choice.fallback_reason) fallback_reason_ = choice.fallback_reason;
        // The closed test and the hand-over share one lock: either this sees the close and stops,
        // or close finds the backend in loading_backend_ and can interrupt its warm_up.
        if (state_ == STATE_CLOSED) return;
        loading_backend_ = backend;
      }
      backend->warm_up();
    } catch (const std::exception& error) {
      ++failures;
      const double delay = options_.retry_delay(failures);
      const std::string failure = type_name(error) + ": " + error.what();
      engine_logger().logf(logging::LogLevel::warning, "The embedding model could not be loaded (attempt %d), trying again in %.0f s: %s",
                           failures, delay, failure);
      if (!retry_after(failure, delay)) return;
      continue;
    }
    {
      std::lock_guard lock(mutex_);
      if (state_ == STATE_CLOSED) return;
    }
    // Logged before anyone can see the engine ready, so that no log line of the load
    // follows what they do next.
    engine_logger().logf(logging::LogLevel::info, "Embedding backend ready: %s (%.1f s)", backend->name(), now() - started);
    {
      std::lock_guard lock(mutex_);
      // Tested again because the lock was released for the log call, and a close in that gap must
      // not be overwritten by ready.
      if (state_ == STATE_CLOSED) return;
      backend_ = backend;
      loading_backend_.reset();
      state_ = STATE_READY;
      failure_.reset();
      loading_since_.reset();
      retry_at_.reset();
    }
    changed_.notify_all();
    return;
  }
}

bool EmbeddingEngine::retry_after(const std::string& failure, double delay) {
  std::unique_lock lock(mutex_);
  if (state_ == STATE_CLOSED) return false;
  state_ = STATE_UNAVAILABLE;
  failure_ = failure;
  retry_at_ = now() + delay;
  loading_backend_.reset();
  // Wakes the callers in wait_ready now, so they throw with this failure instead of sleeping to
  // their own bound.
  changed_.notify_all();
  // The wait releases mutex_, so status stays readable during the pause. The predicate ignores
  // other notifications: only a close ends the pause early.
  if (changed_.wait_for(lock, std::chrono::duration<double>(delay), [this] { return state_ == STATE_CLOSED; })) {
    return false;
  }
  state_ = STATE_LOADING;
  loading_since_ = now();
  retry_at_.reset();
  changed_.notify_all();
  return true;
}

void EmbeddingEngine::close() {
  std::shared_ptr<EmbeddingBackend> taken;
  {
    std::lock_guard lock(mutex_);
    // An engine with a backend keeps its ready state and goes on serving; one without is closed
    // for good, since warm_up_async starts only from idle.
    if (!backend_) state_ = STATE_CLOSED;
    taken = std::move(loading_backend_);
    loading_backend_.reset();
  }
  changed_.notify_all();
  // Runs after the lock is released, on a reference of its own. The cast gives null when nothing
  // is loading or the backend is of another kind, and then there is nothing to interrupt.
  if (auto* local = dynamic_cast<LocalEmbeddingBackend*>(taken.get())) local->close();
}

std::vector<EmbeddingVector> EmbeddingEngine::embed(const std::vector<std::string>& texts, bool wait,
                                                    const StopTest& should_stop, std::optional<double> deadline) {
  if (texts.empty()) return {};
  std::optional<double> timeout;
  if (!wait) {
    timeout = 0.0;
  } else if (deadline) {
    // With wait_s 60 and a deadline 5 s away the bound is 5 s; a deadline already past gives 0,
    // which still accepts a ready backend.
    timeout = std::max(0.0, std::min(options_.wait_s, *deadline - now()));
  }
  const auto backend = wait_ready(timeout);
  std::vector<EmbeddingVector> vectors;
  if (backend->stoppable()) {
    vectors = backend->embed_until(texts, should_stop, deadline);
  } else {
    if (should_stop && should_stop()) throw EmbeddingStopped("the embedding call was asked to stop before it started");
    vectors = backend->embed(texts);
  }
  // Checked before the vectors are paired with texts by index, so a short or long reply cannot
  // shift a vector onto the wrong text.
  if (vectors.size() != texts.size()) {
    throw std::runtime_error(fmt::format("the {} backend answered {} vectors for {} texts", backend->name(), vectors.size(),
                                         texts.size()));
  }
  const int dimension = backend->dimension();
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    check_vector(vectors[i], dimension, fmt::format("the {} vector of text {}", backend->name(), i));
  }
  return vectors;
}

EmbeddingVector EmbeddingEngine::embed_single(const std::string& text, bool wait) {
  return embed({text}, wait).at(0);
}

bool EmbeddingEngine::check_backend_migration(const FirstText& first_text) {
  // The stored name is read first, so an empty table answers without starting a load. One row
  // stands for the whole table, and a difference is only logged and returned: the caller does the
  // embedding again.
  const auto stored = first_text("SELECT model_name FROM symbol_embeddings LIMIT 1");
  if (!stored) return false;
  const std::string current = backend_name();
  if (*stored == current) return false;
  engine_logger().logf(logging::LogLevel::info, "Embedding backend changed from '%s' to '%s' — re-embedding needed", *stored,
                       current);
  return true;
}

}  // namespace vantel_zorvane::embedding
