// The embedding side of the worker, as for a worker without an embedding engine: no model
// state to report and no query vector.
#include "vantel_zorvane/daemon/repo_worker.h"

namespace vantel_zorvane::daemon {

std::optional<Json> RepoWorker::embedding_status() { return std::nullopt; }

asio::awaitable<std::pair<std::optional<std::vector<float>>, std::optional<std::string>>> RepoWorker::embed_query(
    std::string) {
  co_return std::pair<std::optional<std::vector<float>>, std::optional<std::string>>{};
}

workers::QueryEmbedder RepoWorker::query_embedder() { return {}; }

}  // namespace vantel_zorvane::daemon
