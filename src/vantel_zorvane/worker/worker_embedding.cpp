#include "vantel_zorvane/worker/worker_embedding.h"

#include "vantel_zorvane/embedding/http.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/git_head.h"
#include "vantel_zorvane/worker/tool_calls.h"

namespace vantel_zorvane::worker {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.daemon.worker");
  return instance;
}

std::optional<std::string> first_text(storage::Database& db, const std::string& sql) {
  const auto row = db.fetchone(sql);
  if (!row || row->empty() || (*row)[0].is_null()) return std::nullopt;
  return (*row)[0].as_text();
}

}  // namespace

WorkerEmbedding::~WorkerEmbedding() {
  try {
    release_embedding_engine();
  } catch (const std::exception&) {
  }
}

void WorkerEmbedding::acquire_engine(const config::Config& settings, embedding::SharedEngines& shared) {
  if (engine()) return;
  const auto& enabled = settings.get("embedding", "enabled");
  if (enabled.is_boolean() && !enabled.get<bool>()) return;
  const auto& batch = settings.get("embedding", "batch_size");
  if (batch.is_number_integer() && batch.get<std::int64_t>() > 0) batch_size_ = batch.get<std::int64_t>();
  auto acquired = shared.acquire(embedding::engine_config(settings));
  {
    std::lock_guard lock(engine_mutex_);
    shared_engine_ = acquired;
    shared_ = &shared;
    engine_ = acquired;
  }
  // The load starts now rather than at the first question, so that a repository that is
  // only edited gets its vectors too.
  acquired->warm_up_async();
}

void WorkerEmbedding::set_engine(std::shared_ptr<embedding::EmbeddingEngine> engine) {
  std::lock_guard lock(engine_mutex_);
  engine_ = std::move(engine);
}

std::shared_ptr<embedding::EmbeddingEngine> WorkerEmbedding::engine() const {
  std::lock_guard lock(engine_mutex_);
  return engine_;
}

void WorkerEmbedding::schedule_embedding_migration_check() {
  try {
    host_.spawn_bg_task(embedding_migration_check(), "embedding_migration_check");
  } catch (const std::runtime_error&) {
  }
}

asio::awaitable<void> WorkerEmbedding::embedding_migration_check() {
  try {
    const auto engine = this->engine();
    storage::Repository* repository = host_.repository();
    if (!engine || repository == nullptr) co_return;
    if (!co_await wait_for_embeddings()) co_return;
    // By value: a cancelled check leaves the lane call running on its own.
    auto purge = [engine, repository] { purge_stale_embeddings(*engine, *repository); };
    co_await host_.maintenance_lane().run(purge);
    host_.passes().trigger(Trigger::MODEL_READY);
    co_await host_.passes().wait_idle();
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    logger().logf(logging::LogLevel::warning, "Embedding migration check failed: %s", error.what());
  }
}

asio::awaitable<bool> WorkerEmbedding::wait_for_embeddings() {
  const auto engine = this->engine();
  if (!engine) co_return false;
  double pause = EMBEDDING_POLL_FIRST_S;
  bool logged = false;
  for (;;) {
    const auto status = engine->status();
    if (status.ready()) co_return true;
    if (pause > EMBEDDING_POLL_FIRST_S && !logged) {
      logger().logf(logging::LogLevel::info, "The embedding model %s: waiting for it", status.describe());
      logged = true;
    }
    if (co_await host_.sleep_or_shutdown(pause)) co_return false;
    pause = std::min(pause * 2, EMBEDDING_POLL_S);
  }
}

void WorkerEmbedding::purge_stale_embeddings(embedding::EmbeddingEngine& engine, storage::Repository& repository) {
  const std::string backend = engine.backend_name();
  auto& db = repository.db();
  if (!engine.check_backend_migration([&db](const std::string& sql) { return first_text(db, sql); })) return;
  logger().info("Embedding backend changed — purging old embeddings for re-generation");
  db.execute("DELETE FROM symbol_embeddings WHERE model_name != ?", {backend});
  repository.embeddings.invalidate_symbol_embedding_index();
}

void WorkerEmbedding::release_embedding_engine() {
  std::shared_ptr<embedding::EmbeddingEngine> engine, shared;
  embedding::SharedEngines* factory = nullptr;
  {
    std::lock_guard lock(engine_mutex_);
    engine = std::exchange(engine_, nullptr);
    shared = std::exchange(shared_engine_, nullptr);
    factory = shared_;
  }
  if (shared) factory->release(shared);
  if (engine && engine != shared) engine->close();
}

embedding::EmbedPassStats WorkerEmbedding::embed_indexed_symbols() {
  storage::Repository* repository = host_.repository();
  const auto engine = this->engine();
  if (repository == nullptr || !engine || !engine->status().ready()) return {};
  embedding::EngineEncoder encoder(*engine);
  return embedding::embed_missing_symbols(repository->embeddings, encoder, [this] { return host_.stopping(); },
                                        embedding::MAX_SYMBOLS, batch_size_);
}

asio::awaitable<PassOutcome> WorkerEmbedding::embed_pass(const Change&) {
  auto run = [this] { return embed_indexed_symbols(); };
  const embedding::EmbedPassStats stats = co_await host_.passes_lane().run(run);
  if (stats.symbols != 0 || stats.more) {
    co_return PassOutcome{std::nullopt, {{"symbols", stats.symbols}}, stats.more, false};
  }
  co_return PassOutcome{"Embedding: no symbol lacks a vector", {}, false, true};
}

void WorkerEmbedding::retrieving_while_the_model_loads() {
  const auto engine = this->engine();
  if (!engine) return;
  try {
    engine->wait_ready(0.0);
  } catch (const embedding::EmbeddingNotReadyError&) {
    mark_answer_temporary();
  }
}

asio::awaitable<QueryEmbedding> WorkerEmbedding::embed_query(std::string query) {
  const auto engine = this->engine();
  if (!engine) co_return QueryEmbedding{};
  try {
    engine->wait_ready(0.0);
  } catch (const embedding::EmbeddingNotReadyError& error) {
    mark_answer_temporary();
    co_return QueryEmbedding{std::nullopt, std::string(error.what()) + ". " + error.hint()};
  }
  // The lane call keeps running when the request is cancelled; the stop flag ends its
  // HTTP call at once.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const double deadline = embedding::http::monotonic_now() + query_timeout_s_;
  auto run = [engine, stop, deadline, query] {
    return engine->embed({query}, /*wait=*/false, [stop] { return stop->load(); }, deadline).at(0);
  };
  try {
    auto vector = co_await host_.tool_lane().run(run);
    co_return QueryEmbedding{std::move(vector), std::nullopt};
  } catch (const runtime::CancelledError&) {
    stop->store(true);
    throw;
  }
}

std::optional<nlohmann::ordered_json> WorkerEmbedding::embedding_status() const {
  const auto engine = this->engine();
  if (!engine) return std::nullopt;
  return engine->status().to_dict();
}

std::shared_ptr<embedding::EmbeddingEngine> WorkerEmbedding::ready_embedding_engine() const {
  auto engine = this->engine();
  return engine && engine->status().ready() ? engine : nullptr;
}

std::string WorkerEmbedding::lens_branch() const {
  const auto branch = utils::head_branch(host_.repo_root());
  if (branch && !branch->empty()) return *branch;
  return host_.current_branch();
}

}  // namespace vantel_zorvane::worker
