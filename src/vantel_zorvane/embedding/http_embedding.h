// The HTTP embedding backends: a generic JSON endpoint ({"texts"} in, {"embeddings"} out)
// and an OpenAI-compatible "/embeddings" endpoint ({"input", "model"} in, {"data"} out).
// One class bound to a dialect record; every call goes through the HTTP JSON client with
// its retries, stop test and deadline, and every reply is checked before use: as many
// vectors as texts, each of the backend's dimension, every value a finite number.
//
// The key is held in memory only: it goes into the Authorization header and nowhere else,
// and only to an https URL or to http on a loopback address.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "vantel_zorvane/embedding/embedding_backend.h"
#include "vantel_zorvane/http/http.h"

namespace vantel_zorvane::embedding {

inline constexpr double DEFAULT_EMBED_TIMEOUT = 30.0;
inline constexpr int DEFAULT_EMBED_MAX_ATTEMPTS = 3;
inline constexpr double DEFAULT_EMBED_BACKOFF = 0.5;
inline constexpr int API_DEFAULT_DIMENSION = 384;
inline constexpr int OPENAI_DEFAULT_DIMENSION = 1536;
inline constexpr const char* OPENAI_DEFAULT_MODEL = "text-embedding-3-small";

// 429 and 500 to 599.
const std::set<int>& embed_retry_statuses();

// What is sent and how the reply is read.
struct EmbeddingDialect {
  std::string kind;   // starts the backend's name
  std::string label;  // names the endpoint in errors and log lines
  std::function<http::Json(const std::vector<std::string>& texts, const std::string& model_name)> body;
  std::function<http::Json(const http::Json& reply)> vectors;  // throws std::runtime_error
  bool asks_empty = false;        // an empty batch is sent
  bool learns_dimension = false;  // the first good reply's length becomes the dimension
};

const EmbeddingDialect& api_dialect();
const EmbeddingDialect& openai_dialect();

// The URL unchanged, or std::invalid_argument "<name> must start with http:// or https://, got: '<url>'".
std::string checked_http_url(const std::string& url, const std::string& name);

class HttpEmbeddingBackend : public EmbeddingBackend {
 public:
  // Throws std::invalid_argument for a URL that is not http(s), and for a key that would
  // go to a plain-http URL off the loopback.
  HttpEmbeddingBackend(std::string url, const EmbeddingDialect& dialect, std::optional<std::string> api_key,
                       std::string model_name, int dimension, double timeout, int max_attempts,
                       http::Transport transport = {}, http::Wait wait = http::wait_unless_stopped);

  std::string name() const override { return name_; }
  int dimension() const override { return dimension_.load(); }
  std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts) override { return embed_until(texts, {}, {}); }
  bool stoppable() const override { return true; }
  // Raises EmbeddingStopped when stopped, EmbeddingUnavailable when the endpoint did not
  // answer, std::runtime_error when the call fails otherwise or the reply is malformed;
  // never a text that holds the key.
  std::vector<EmbeddingVector> embed_until(const std::vector<std::string>& texts, const StopTest& should_stop,
                                           std::optional<double> deadline) override;
  const std::string& url() const { return url_; }

 private:
  std::vector<EmbeddingVector> checked_vectors(const http::Json& reply, std::size_t count);
  std::runtime_error wrong_length(std::size_t got, std::size_t text, std::size_t expected, bool learnt) const;

  std::string url_;
  const EmbeddingDialect& dialect_;
  std::optional<std::string> api_key_;
  std::string model_name_;
  std::string name_;
  std::atomic<int> dimension_;
  std::atomic<bool> dimension_learnt_{false};
  std::mutex learn_mutex_;  // sets the learnt length once
  http::Transport transport_;
  http::RetryPolicy policy_;
};

class APIEmbeddingBackend final : public HttpEmbeddingBackend {
 public:
  explicit APIEmbeddingBackend(const std::string& api_url, std::optional<std::string> api_key = std::nullopt,
                               std::string model_name = "api", int dimension = API_DEFAULT_DIMENSION,
                               double timeout = DEFAULT_EMBED_TIMEOUT, int max_attempts = DEFAULT_EMBED_MAX_ATTEMPTS,
                               http::Transport transport = {}, http::Wait wait = http::wait_unless_stopped);
};

class OpenAIEmbeddingBackend final : public HttpEmbeddingBackend {
 public:
  // Posts to `base_url` without its trailing "/" and with "/embeddings" appended.
  explicit OpenAIEmbeddingBackend(const std::string& base_url, std::optional<std::string> api_key = std::nullopt,
                                  std::string model_name = OPENAI_DEFAULT_MODEL, int dimension = OPENAI_DEFAULT_DIMENSION,
                                  double timeout = DEFAULT_EMBED_TIMEOUT, int max_attempts = DEFAULT_EMBED_MAX_ATTEMPTS,
                                  http::Transport transport = {}, http::Wait wait = http::wait_unless_stopped);
};

}  // namespace vantel_zorvane::embedding
