/*
 * Turns lists of texts into vectors by a JSON POST and checks the reply before handing it on. An
 * EmbeddingDialect supplies what differs between the two kinds of endpoint, such as the request
 * body and where the vectors sit in the reply. The two subclasses only check the URL and choose a
 * dialect; embed_until sends the request and sorts failures into stopped, unavailable or other,
 * and checked_vectors tests the count, the lengths and the values. A vector length learnt from the
 * first good reply is shared by all calls on the backend and is set under learn_mutex_.
 */
#include "vantel_zorvane/embedding/http_embedding.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::embedding {

namespace {

const logging::Logger& http_logger() {
  static const logging::Logger instance("vantel_zorvane.embedding.http_embedding");
  return instance;
}

using http::Json;

std::string kind_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "boolean";
    case Json::value_t::null: return "null";
    default: return "number";
  }
}

// The member names of an object in reply order, else the kind of the value.
std::string keys_of(const Json& reply) {
  if (!reply.is_object()) return kind_name(reply);
  std::string out = "[";
  for (auto it = reply.begin(); it != reply.end(); ++it) {
    if (it != reply.begin()) out += ", ";
    out += utils::repr(it.key());
  }
  return out + "]";
}

// Passes the member on without looking at its kind; checked_vectors rejects what is not an array
// of the right size.
Json api_vectors(const Json& reply) {
  if (!reply.is_object() || !reply.contains("embeddings")) {
    throw std::runtime_error("API response missing 'embeddings' key, got keys: " + keys_of(reply));
  }
  return reply["embeddings"];
}

// Puts the vectors back in text order by index, so items 2, 0, 1 come out as 0, 1, 2. An item
// without an index counts as 0, and as the sort is stable, a reply with no indexes at all keeps
// its own order.
Json openai_vectors(const Json& reply) {
  if (!reply.is_object() || !reply.contains("data")) {
    throw std::runtime_error("Embedding response missing 'data' key, got: " + keys_of(reply));
  }
  const Json& data = reply["data"];
  if (!data.is_array()) return data;
  // The pointers refer into reply, which outlives this list, so the sort moves pointers and not
  // whole vectors.
  std::vector<std::pair<std::int64_t, const Json*>> items;
  for (const auto& item : data) {
    if (!item.is_object() || !item.contains("embedding")) {
      throw std::runtime_error("Embedding response has a 'data' item without an 'embedding'");
    }
    std::int64_t index = 0;
    if (item.contains("index")) {
      if (!item["index"].is_number_integer()) throw std::runtime_error("Embedding response has a 'data' item whose 'index' is not a whole number");
      index = item["index"].get<std::int64_t>();
    }
    items.emplace_back(index, &item["embedding"]);
  }
  std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::array();
  for (const auto& [index, embedding] : items) out.push_back(*embedding);
  return out;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

// 429 and 500 to 599 are tried again; another status, such as 404, ends the call at once. The set
// is built once, on first use.
const std::set<int>& embed_retry_statuses() {
  static const std::set<int> statuses = [] {
    std::set<int> out{429};
    for (int status = 500; status <= 599; ++status) out.insert(status);
    return out;
  }();
  return statuses;
}

// The body carries the texts alone: the model name is left out of the request, though it is still
// part of the backend's name.
const EmbeddingDialect& api_dialect() {
  static const EmbeddingDialect dialect{
      "api", "API embedding", [](const std::vector<std::string>& texts, const std::string&) { return Json{{"texts", texts}}; },
      api_vectors, true, true};
  return dialect;
}

const EmbeddingDialect& openai_dialect() {
  static const EmbeddingDialect dialect{"openai", "OpenAI embedding",
                                        [](const std::vector<std::string>& texts, const std::string& model) {
                                          return Json{{"input", texts}, {"model", model}};
                                        },
                                        openai_vectors, false, true};
  return dialect;
}

std::string checked_http_url(const std::string& url, const std::string& name) {
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    throw std::invalid_argument(name + " must start with http:// or https://, got: " + utils::repr(url));
  }
  return url;
}

// name_ is built from the member model_name_, as the parameter has been moved from by then. This
// needs model_name_ declared ahead of name_, since members are initialised in order of
// declaration. Kind "openai" and model "m" give "openai:m".
HttpEmbeddingBackend::HttpEmbeddingBackend(std::string url, const EmbeddingDialect& dialect,
                                           std::optional<std::string> api_key, std::string model_name, int dimension,
                                           double timeout, int max_attempts, http::Transport transport, http::Wait wait)
    : url_(std::move(url)),
      dialect_(dialect),
      api_key_(std::move(api_key)),
      model_name_(std::move(model_name)),
      name_(dialect.kind + ":" + model_name_),
      dimension_(dimension),
      transport_(std::move(transport)) {
  // An empty key counts as none: no Authorization header is sent, and plain http is then accepted
  // for any host.
  if (api_key_ && api_key_->empty()) api_key_.reset();
  // A key on plain http would cross the network in the clear.
  if (api_key_ && url_.rfind("https://", 0) != 0 && !http::is_loopback_url(url_)) {
    throw std::invalid_argument(dialect_.label +
                                " endpoint: an API key is sent only over https:// or to a loopback address over http://, got: " +
                                utils::repr(url_));
  }
  policy_.attempts = std::max(1, max_attempts);
  policy_.backoff_s = DEFAULT_EMBED_BACKOFF;
  policy_.timeout_s = timeout;
  policy_.retry_statuses = embed_retry_statuses();
  policy_.wait = std::move(wait);
}

std::vector<EmbeddingVector> HttpEmbeddingBackend::embed_until(const std::vector<std::string>& texts,
                                                               const StopTest& should_stop, std::optional<double> deadline) {
  if (texts.empty() && !dialect_.asks_empty) return {};
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> secrets;
  if (api_key_) {
    headers.emplace_back("Authorization", "Bearer " + *api_key_);
    secrets.push_back(*api_key_);
  }
  // Each call works on its own copy, so the deadline and stop predicate of one do not reach
  // another running at the same time.
  http::RetryPolicy policy = policy_;
  policy.deadline = deadline;
  if (should_stop) policy.should_stop = should_stop;
  Json reply;
  try {
    reply = http::post_json(url_, dialect_.body(texts, model_name_), policy, dialect_.label + " call", headers, secrets,
                            transport_);
  } catch (const http::Stopped& stopped) {
    // Stopped derives from HttpFailure, so its handler has to stand before the general one, or a
    // stop would be reported as a failure.
    throw EmbeddingStopped(dialect_.label + " " + stopped.what());
  } catch (const http::HttpFailure& failure) {
    // Attempts spent, or a deadline reached after one failed: the endpoint is down.
    const auto* late = dynamic_cast<const http::DeadlineExceeded*>(&failure);
    if (dynamic_cast<const http::Exhausted*>(&failure) != nullptr || (late != nullptr && late->last)) {
      http_logger().log(logging::LogLevel::warning,
                        fmt::format("{} endpoint did not answer (url={}, texts={}): {}", dialect_.label, url_,
                                    texts.size(), failure.what()),
                        std::string(failure.what()));
      // The type matters to callers: encode gives up on EmbeddingUnavailable at once, but answers
      // the plain runtime_error below by trying the texts one at a time.
      throw EmbeddingUnavailable(dialect_.label + " failed: " + failure.what());
    }
    http_logger().log(logging::LogLevel::warning,
                      fmt::format("{} HTTP/transport call failed (url={}, texts={}): {}", dialect_.label, url_,
                                  texts.size(), failure.what()),
                      std::string(failure.what()));
    throw std::runtime_error(dialect_.label + " failed: " + failure.what());
  }
  return checked_vectors(reply, texts.size());
}

std::vector<EmbeddingVector> HttpEmbeddingBackend::checked_vectors(const Json& reply, std::size_t count) {
  const Json vectors = dialect_.vectors(reply);
  if (!vectors.is_array() || vectors.size() != count) {
    throw std::runtime_error(fmt::format("API returned {} embeddings for {} texts",
                                         vectors.is_array() ? std::to_string(vectors.size()) : kind_name(vectors), count));
  }
  // A learning dialect takes its length from the first vector of its first good reply;
  // after that every vector must keep it, so that stored vectors stay comparable.
  const bool learnt_before = !dialect_.learns_dimension || dimension_learnt_.load();
  // Read after the learnt flag, so that a flag seen as true goes with the learnt length. For a
  // dialect that does not learn, this is the dimension given to the constructor.
  std::size_t expected = static_cast<std::size_t>(dimension_.load());
  // With 384 configured and a first reply of 1536 values per vector, expected becomes 1536. If the
  // first vector is empty or no list, expected is left alone and the loop below throws on it.
  if (!learnt_before && !vectors.empty() && vectors[0].is_array() && !vectors[0].empty()) expected = vectors[0].size();
  std::vector<EmbeddingVector> out;
  out.reserve(count);
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    const Json& vector = vectors[i];
    if (!vector.is_array() || vector.empty()) {
      throw std::runtime_error(fmt::format("{} returned a vector {} that is not a non-empty list of numbers", dialect_.label, i));
    }
    if (vector.size() != expected) throw wrong_length(vector.size(), i, expected, learnt_before && dialect_.learns_dimension);
    EmbeddingVector values;
    values.reserve(vector.size());
    for (const auto& value : vector) {
      if (!value.is_number() || !std::isfinite(value.get<double>())) {
        throw std::runtime_error(
            fmt::format("{} returned a value that is not a finite number in vector {}", dialect_.label, i));
      }
      values.push_back(value.get<double>());
    }
    out.push_back(std::move(values));
  }
  // Reached only when the whole reply has passed, so a bad reply cannot set the length.
  if (!learnt_before && !out.empty()) {
    // Two first replies at once: the one that sets the length first wins, and the other
    // is held to it.
    std::lock_guard lock(learn_mutex_);
    if (!dimension_learnt_.load()) {
      // The length is stored before the flag, so a thread that sees the flag as true without
      // taking the lock finds the learnt length and not the configured one.
      dimension_.store(static_cast<int>(expected));
      dimension_learnt_.store(true);
    } else if (static_cast<std::size_t>(dimension_.load()) != expected) {
      // Take two threads with first replies of 1536 and 768 values: if 1536 is set first, the 768
      // reply throws here and none of its vectors are returned.
      throw wrong_length(expected, 0, static_cast<std::size_t>(dimension_.load()), true);
    }
  }
  return out;
}

std::runtime_error HttpEmbeddingBackend::wrong_length(std::size_t got, std::size_t text, std::size_t expected,
                                                      bool learnt) const {
  return std::runtime_error(fmt::format("{} returned a vector of {} values for text {}, expected {}{}", dialect_.label, got,
                                        text, expected, learnt ? " (the length of the endpoint's first vectors)" : ""));
}

APIEmbeddingBackend::APIEmbeddingBackend(const std::string& api_url, std::optional<std::string> api_key,
                                         std::string model_name, int dimension, double timeout, int max_attempts,
                                         http::Transport transport, http::Wait wait)
    : HttpEmbeddingBackend(checked_http_url(api_url, "api_url"), api_dialect(), std::move(api_key), std::move(model_name),
                           dimension, timeout, max_attempts, std::move(transport), std::move(wait)) {}

// A base ending in /v1 or in /v1/ posts to /v1/embeddings in both cases. The scheme is checked
// before the slashes are cut and before the base class is built.
OpenAIEmbeddingBackend::OpenAIEmbeddingBackend(const std::string& base_url, std::optional<std::string> api_key,
                                               std::string model_name, int dimension, double timeout, int max_attempts,
                                               http::Transport transport, http::Wait wait)
    : HttpEmbeddingBackend(without_trailing_slashes(checked_http_url(base_url, "base_url")) + "/embeddings",
                           openai_dialect(), std::move(api_key), std::move(model_name), dimension, timeout, max_attempts,
                           std::move(transport), std::move(wait)) {}

}  // namespace vantel_zorvane::embedding
