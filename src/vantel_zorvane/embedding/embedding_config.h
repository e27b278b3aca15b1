// The engine configuration that the settings ask for (engine_config), and the process's
// shared engines: one engine per configuration, shared by every worker that asks for it
// and closed when the last holder lets it go.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/embedding/embedding.h"

namespace vantel_zorvane::embedding {

// The variables that give an endpoint's key, in the order they are read.
inline constexpr std::array<const char*, 2> EMBEDDING_KEY_ENVS = {"VANTEL_LLM_EMBEDDING_API_KEY", "VANTEL_LLM_API_KEY"};

// The engine configuration of the effective settings: "auto" gives an empty mapping;
// "api" gives its endpoint from `embedding.api_url` and its key from EMBEDDING_KEY_ENVS;
// "openai" gives `generation.base_url`, the key and `generation.embedding_model` (default
// "text-embedding-3-small"); any other value only names the backend. `environ` null: the
// process's environment. The key comes from the environment only.
EngineConfig engine_config(const config::Config& config, const std::map<std::string, std::string>* environ = nullptr);

// One engine per configuration for the process. Any thread; `mutex_` guards the table.
class SharedEngines {
 public:
  using Make = std::function<std::shared_ptr<EmbeddingEngine>(const EngineConfig& config)>;
  // An empty `make` builds an idle EmbeddingEngine of the configuration. `make` runs
  // under the lock: it must be quick and must not call this factory.
  explicit SharedEngines(Make make = {});

  // The engine of the configuration (none or empty: the engine that chooses), made on
  // the first ask; each call is one hold.
  std::shared_ptr<EmbeddingEngine> acquire(const EngineConfig& config = EngineConfig::object());
  // Lets go of one hold; the last one closes the engine (outside the lock). Throws
  // std::invalid_argument "this embedding engine was not handed out by the factory".
  void release(const std::shared_ptr<EmbeddingEngine>& engine);
  // The key of a configuration: (name, printed value) pairs sorted by name. A value
  // prints as its JSON text, so 1, 1.0, "1" and null all differ.
  static std::vector<std::pair<std::string, std::string>> key(const EngineConfig& config);
  std::size_t size() const;

 private:
  struct Entry {
    std::vector<std::pair<std::string, std::string>> key;
    std::shared_ptr<EmbeddingEngine> engine;
    int holds = 0;
  };
  Make make_;
  mutable std::mutex mutex_;
  std::vector<Entry> engines_;  // guarded by mutex_, in the order made
};

// The process's one factory.
SharedEngines& shared_engines();

}  // namespace vantel_zorvane::embedding
