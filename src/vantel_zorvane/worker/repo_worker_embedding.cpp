// The worker's embedding side: the members of the worker that WorkerEmbedding needs, the
// engine taken at start, and the answers that read the engine (status, query vector).
#include "vantel_zorvane/worker/repo_worker.h"

#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/utils/try_again.h"
#include "vantel_zorvane/worker/worker_embedding.h"

namespace vantel_zorvane::worker {

// Connects the worker to its embedding component in both directions. EmbeddingLink hands
// WorkerEmbedding the worker's repository, lanes, pass scheduler and background tasks through an
// interface, and the RepoWorker methods below forward questions to the WorkerEmbedding they own.
// The link holds a plain reference to the worker, so it must not outlive it. make_embedding_side
// has to run before an engine is taken or a status or query vector is asked for, since those calls
// dereference embedding_ unchecked.
class RepoWorker::EmbeddingLink final : public WorkerEmbeddingHost {
 public:
  explicit EmbeddingLink(RepoWorker& worker) : worker_(worker) {}

  storage::Repository* repository() override { return worker_.state_.repository.get(); }
  bool stopping() const override { return worker_.state_.stopping.load(); }
  runtime::Offloader& maintenance_lane() override { return worker_.state_.maintenance; }
  runtime::Offloader& passes_lane() override { return worker_.state_.passes_lane; }
  runtime::Offloader& embedding_lane() override { return worker_.state_.embedding_lane; }
  runtime::Offloader& tool_lane() override { return worker_.state_.tool_lane; }
  PassScheduler& passes() override { return *worker_.state_.passes; }
  asio::awaitable<bool> sleep_or_shutdown(double seconds) override { return worker_.sleep_or_shutdown(seconds); }
  void spawn_bg_task(asio::awaitable<void> body, std::string name) override {
    // Refused before the body is handed over, so a task asked for during the stop is dropped
    // unstarted and the caller learns of it by the exception.
    if (worker_.state_.stopping) throw std::runtime_error("the worker is stopping");
    worker_.spawn_bg_task(std::move(body), std::move(name));
  }
  std::filesystem::path repo_root() const override { return worker_.state_.repo_root; }
  std::string current_branch() override { return worker_.current_branch(); }

 private:
  RepoWorker& worker_;
};

void RepoWorker::make_embedding_side() {
  // The link comes first because WorkerEmbedding's constructor is given the object it points to.
  embedding_link_ = std::make_shared<EmbeddingLink>(*this);
  embedding_ = std::make_unique<WorkerEmbedding>(*embedding_link_, QUERY_EMBED_TIMEOUT_S, options_.embedding_retry);
}

void RepoWorker::take_embedding_engine(const config::Config& settings) {
  // An engine supplied in the options wins: it is set and starts warming up, and the settings and
  // shared engines are not consulted.
  if (options_.embedding_engine) {
    embedding_->set_engine(options_.embedding_engine);
    options_.embedding_engine->warm_up_async();
    return;
  }
  embedding_->acquire_engine(settings, options_.shared_engines ? *options_.shared_engines : embedding::shared_engines());
}

std::optional<Json> RepoWorker::embedding_status() { return embedding_->embedding_status(); }

void RepoWorker::retrieving_while_the_model_loads() { embedding_->retrieving_while_the_model_loads(); }

asio::awaitable<std::pair<std::optional<std::vector<float>>, std::optional<std::string>>> RepoWorker::embed_query(
    std::string query) {
  QueryEmbedding embedded = co_await embedding_->embed_query(query);
  std::optional<std::vector<float>> vector;
  // Without a vector the first half of the pair stays empty; the note is passed on in either case.
  if (embedded.vector) vector.emplace(embedded.vector->begin(), embedded.vector->end());
  co_return std::pair{std::move(vector), std::move(embedded.note)};
}

retrieval::QueryEmbedder RepoWorker::query_embedder() {
  // The engine is taken at start, after the index opens, and let go at stop: the embedder
  // reads it at each question, never waits for its model, and bounds the backend's call.
  WorkerEmbedding* side = embedding_.get();
  return [side](const std::string& query) {
    // Read at each call, so an embedder built before the engine was set still finds it later. The
    // lambda holds a bare pointer, so it must not be called after embedding_ is destroyed.
    auto engine = side != nullptr ? side->engine() : nullptr;
    if (!engine) throw utils::TryAgainLaterError("No embedding model is configured");
    retrieval::QueryVector vector = retrieval::engine_query_embedder(std::move(engine), QUERY_EMBED_TIMEOUT_S)(query);
    // The count is written only when symbols still lack a vector: 12 missing sets 12, while 0
    // missing or no pass progress leaves the field untouched.
    if (const auto progress = side->pass_progress(); progress && progress->without_vector > 0) {
      vector.symbols_without_vector = progress->without_vector;
    }
    return vector;
  };
}

std::shared_ptr<const tool_handlers::MemoryLookup> RepoWorker::memory_lookup() {
  // Works before the embedding side exists: the engine is then null, and the embedder throws its
  // try-again error if it is called.
  auto lookup = tool_handlers::memory_lookup(state_.repository.get(), embedding_ ? embedding_->engine() : nullptr,
                                             query_embedder());
  if (!lookup) return nullptr;
  return std::make_shared<const tool_handlers::MemoryLookup>(std::move(*lookup));
}

}  // namespace vantel_zorvane::worker
