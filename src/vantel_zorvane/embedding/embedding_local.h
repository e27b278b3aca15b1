// The seam of a local sentence-embedding model runtime. None can be installed on this
// platform (no package ships one, and the system never fetches a model at run time), so
// the probe answers that the runtime is missing and the backend choice falls back.
// A runtime added later plugs in here: the probe, then LocalEmbeddingBackend.
#pragma once

#include <optional>
#include <string>

#include "vantel_zorvane/embedding/embedding_backend.h"

namespace vantel_zorvane::embedding {

// Why the local backend is not used, in the backend choice's reasons and log lines: what this
// build lacks, and the backends it has with the settings each needs.
inline constexpr const char* LOCAL_BACKEND_MISSING =
    "the local model backend is not part of this build; it has tfidf, api (with embedding.api_url) and openai "
    "(with generation.base_url), chosen by daemon.embedding_backend";
inline constexpr const char* LOCAL_DEFAULT_MODEL = "all-MiniLM-L6-v2";

// Whether the local runtime is installed. Throws for a runtime that is present but broken.
bool local_runtime_installed();

// The local model backend. Its construction does not load the model; warm_up does, and
// close (from any thread, while warm_up runs) ends a model fetch under way.
class LocalEmbeddingBackend final : public EmbeddingBackend {
 public:
  // Throws std::runtime_error (LOCAL_BACKEND_MISSING) while the runtime is missing.
  LocalEmbeddingBackend(std::string model_name, std::optional<int> dimension);
  std::string name() const override { return model_name_; }
  int dimension() const override { return dimension_.value_or(0); }
  std::vector<EmbeddingVector> embed(const std::vector<std::string>& texts) override;
  void warm_up() override;
  void close() {}

 private:
  std::string model_name_;
  std::optional<int> dimension_;
};

}  // namespace vantel_zorvane::embedding
