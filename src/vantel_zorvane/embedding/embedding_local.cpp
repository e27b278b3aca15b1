/*
 * Reports that no local model runtime is present and refuses the local backend: the constructor
 * throws LOCAL_BACKEND_MISSING, so no object comes to exist on which embed or warm_up could be
 * called.
 */
#include "vantel_zorvane/embedding/embedding_local.h"

#include <stdexcept>

namespace vantel_zorvane::embedding {

namespace {

[[noreturn]] void not_installed() { throw std::runtime_error(LOCAL_BACKEND_MISSING); }

}  // namespace

bool local_runtime_installed() { return false; }

LocalEmbeddingBackend::LocalEmbeddingBackend(std::string model_name, std::optional<int> dimension)
    : model_name_(std::move(model_name)), dimension_(dimension) {
  if (!local_runtime_installed()) not_installed();
}

std::vector<EmbeddingVector> LocalEmbeddingBackend::embed(const std::vector<std::string>&) { not_installed(); }

void LocalEmbeddingBackend::warm_up() { not_installed(); }

}  // namespace vantel_zorvane::embedding
