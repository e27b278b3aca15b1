/*
 * Translates the daemon's settings into an engine configuration and shares engines between holders
 * of equal configurations. engine_config builds the mapping that choose_backend later reads;
 * SharedEngines reduces such a mapping to a sorted key, looks it up under its mutex and counts
 * holds. Each acquire needs one matching release, and the last release closes the engine.
 */
#include "vantel_zorvane/embedding/embedding_config.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

#include "vantel_zorvane/embedding/http_embedding.h"

namespace vantel_zorvane::embedding {

namespace {

std::optional<std::string> env_value(const char* name, const std::map<std::string, std::string>* environ) {
  // A given map replaces the process environment entirely: a name missing from it is not looked up
  // there.
  if (environ != nullptr) {
    const auto it = environ->find(name);
    return it == environ->end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

EngineConfig::value_type key_from_environment(const std::map<std::string, std::string>* environ) {
  for (const char* name : EMBEDDING_KEY_ENVS) {
    // A variable that is set but empty is skipped, so the next name still gets its turn.
    if (auto value = env_value(name, environ); value && !value->empty()) return *value;
  }
  return nullptr;
}

// A setting that is missing, throws or is not text reads as empty, so this never fails. An empty
// URL then makes choose_backend fall back to TF-IDF with a reason.
std::string text_setting(const config::Config& config, const char* section, const char* key) {
  try {
    const auto& value = config.get(section, key);
    return value.is_string() ? value.get<std::string>() : std::string();
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

EngineConfig engine_config(const config::Config& config, const std::map<std::string, std::string>* environ) {
  const std::string backend = text_setting(config, "daemon", "embedding_backend");
  if (backend == "auto") return EngineConfig::object();
  EngineConfig out = EngineConfig::object();
  out["backend"] = backend;
  if (backend == "api") {
    // The generic endpoint needs its URL and, like "openai", may need a key.
    out["api_url"] = text_setting(config, "embedding", "api_url");
    out["api_key"] = key_from_environment(environ);
  } else if (backend == "openai") {
    out["base_url"] = text_setting(config, "generation", "base_url");
    out["api_key"] = key_from_environment(environ);
    const std::string model = text_setting(config, "generation", "embedding_model");
    out["model_name"] = model.empty() ? std::string(OPENAI_DEFAULT_MODEL) : model;
  }
  return out;
}

SharedEngines::SharedEngines(Make make) : make_(std::move(make)) {
  if (!make_) make_ = [](const EngineConfig& config) { return std::make_shared<EmbeddingEngine>(config); };
}

std::vector<std::pair<std::string, std::string>> SharedEngines::key(const EngineConfig& config) {
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!config.is_object()) return pairs;
  for (auto it = config.begin(); it != config.end(); ++it) pairs.emplace_back(it.key(), it.value().dump());
  // The mapping keeps insertion order, so without the sort {"backend", "dimension"} and
  // {"dimension", "backend"} with equal values would get two engines.
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

std::shared_ptr<EmbeddingEngine> SharedEngines::acquire(const EngineConfig& config) {
  const EngineConfig copy = config.is_object() ? config : EngineConfig::object();
  auto wanted = key(copy);
  std::lock_guard lock(mutex_);
  for (auto& entry : engines_) {
    if (entry.key == wanted) {
      ++entry.holds;
      return entry.engine;
    }
  }
  // Lookup and creation share one lock, so two simultaneous first calls get the same engine. The
  // entry starts with one hold, the caller's; a second acquire makes it two, and then two releases
  // are needed.
  engines_.push_back(Entry{std::move(wanted), make_(copy), 1});
  return engines_.back().engine;
}

void SharedEngines::release(const std::shared_ptr<EmbeddingEngine>& engine) {
  std::shared_ptr<EmbeddingEngine> closing;
  {
    std::lock_guard lock(mutex_);
    const auto it = std::find_if(engines_.begin(), engines_.end(), [&](const Entry& e) { return e.engine == engine; });
    if (it == engines_.end()) throw std::invalid_argument("this embedding engine was not handed out by the factory");
    // With two holds the first release leaves one and returns; the second reaches zero and goes on
    // to remove the entry.
    if (--it->holds > 0) return;
    closing = std::move(it->engine);
    // Once the entry is gone, an acquire of the same configuration builds a new engine and cannot
    // receive the one about to be closed.
    engines_.erase(it);
  }
  closing->close();
}

std::size_t SharedEngines::size() const {
  std::lock_guard lock(mutex_);
  return engines_.size();
}

SharedEngines& shared_engines() {
  // Built on the first call, which the language makes safe when several threads arrive at once.
  static SharedEngines engines;
  return engines;
}

}  // namespace vantel_zorvane::embedding
