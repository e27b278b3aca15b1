/*
 * Holds a worker's embedding engine and uses it to give the index its vectors and to embed
 * queries. Once the engine is ready, the migration check deletes symbol vectors of another backend
 * and triggers the passes; the embedding pass then fills in symbols, memories and wiki chunks on
 * the embedding lane, and a failed pass plans its own retry with a growing delay. Queries run on
 * the tool lane and do not wait for a loading model. The engine pointers and the pass's progress
 * each have a mutex, while the failure and retry fields have none and are not touched by the work
 * sent to the lanes.
 */
#include "vantel_zorvane/worker/worker_embedding.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vantel_zorvane/http/http.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/git_head.h"
#include "vantel_zorvane/worker/tool_calls.h"

namespace vantel_zorvane::worker {

namespace {

const logging::Logger& logger() {
  static const logging::Logger instance("vantel_zorvane.worker.worker_embedding");
  return instance;
}

// No row and a NULL both come back as no value, so the caller has a single case to handle.
std::optional<std::string> first_text(storage::Database& db, const std::string& sql) {
  const auto row = db.fetchone(sql);
  if (!row || row->empty() || (*row)[0].is_null()) return std::nullopt;
  return (*row)[0].as_text();
}

}  // namespace

WorkerEmbedding::~WorkerEmbedding() {
  // An exception that left a destructor would end the process, so a failed release is dropped
  // here.
  try {
    release_embedding_engine();
  } catch (const std::exception&) {
  }
}

void WorkerEmbedding::acquire_engine(const config::Config& settings, embedding::SharedEngines& shared) {
  // An engine already held is kept, whether it was acquired or set through `set_engine`.
  if (engine()) return;
  const auto& enabled = settings.get("embedding", "enabled");
  // Only an explicit boolean false turns embedding off; a value of another type leaves it on.
  if (enabled.is_boolean() && !enabled.get<bool>()) return;
  const auto& batch = settings.get("embedding", "batch_size");
  // Zero, a negative number or a value that is no integer leaves the batch size as it was.
  if (batch.is_number_integer() && batch.get<std::int64_t>() > 0) batch_size_ = batch.get<std::int64_t>();
  auto acquired = shared.acquire(embedding::engine_config(settings));
  {
    std::lock_guard lock(engine_mutex_);
    // Remembered apart from `engine_`, so that the release knows which engine goes back to
    // `shared` and which one is closed. The pointer to `shared` is kept, so it has to outlive this
    // object's release.
    shared_engine_ = acquired;
    shared_ = &shared;
    engine_ = acquired;
  }
  // The load starts now rather than at the first question, so that a repository that is
  // only edited gets its vectors too.
  acquired->warm_up_async();
}

// Replaces only the engine in use. One acquired before stays in `shared_engine_` and still goes
// back to its factory at the release.
void WorkerEmbedding::set_engine(std::shared_ptr<embedding::EmbeddingEngine> engine) {
  std::lock_guard lock(engine_mutex_);
  engine_ = std::move(engine);
}

// Gives a shared pointer of the caller's own, so the engine object stays alive through its work
// even when the release empties the field meanwhile.
std::shared_ptr<embedding::EmbeddingEngine> WorkerEmbedding::engine() const {
  std::lock_guard lock(engine_mutex_);
  return engine_;
}

void WorkerEmbedding::schedule_embedding_migration_check() {
  try {
    // A host that refuses the task with a runtime_error leaves the check undone, and the caller is
    // not told.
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
    // Only after the purge has ended, so that the pass does not start from rows about to be
    // deleted. It is triggered even when nothing was purged: symbols indexed while the model
    // loaded still need their vectors.
    host_.passes().trigger(Trigger::MODEL_READY);
    co_await host_.passes().wait_idle();
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& error) {
    logger().logf(logging::LogLevel::warning, "Embedding migration check failed: %s", error.what());
  }
}

// Has no time limit: it polls until the engine is ready (true) or the worker stops (false). The
// pause doubles up to EMBEDDING_POLL_S, and the wait is logged once, after the first pause, so a
// model that is ready by then causes no line.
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
  // Rows of the present backend stay. The index in memory is invalidated after the delete, as it
  // could otherwise go on ranking by vectors whose rows are gone.
  db.execute("DELETE FROM symbol_embeddings WHERE model_name != ?", {backend});
  repository.embeddings.invalidate_symbol_embedding_index();
}

// Empties the fields under the lock but releases and closes outside it, so callers of `engine()`
// are not held up. A shared engine is handed back rather than closed, since others may use it;
// only an engine set directly is closed here. A second call finds both fields empty and does
// nothing.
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
  const auto stop = [this] { return host_.stopping(); };
  // A pass that ends with more to do keeps its progress for the pass that follows it.
  bool more = false;
  // Runs at every way out, exceptions included. `more` turns true only at the very end, so a
  // stopped or failed pass clears its progress. It is held by reference and must be declared
  // before the guard.
  struct KeepProgress {
    WorkerEmbedding& side;
    const bool& more;
    ~KeepProgress() {
      if (more) return;
      std::lock_guard lock(side.progress_mutex_);
      side.progress_.reset();
    }
  } keep{*this, more};
  std::optional<EmbedPassProgress> counted;
  // The counts serve only to show progress. When they cannot be read, -1 marks them as unknown and
  // the pass runs all the same.
  try {
    const auto coverage = repository->embeddings.embedding_coverage(engine->backend_name());
    counted = EmbedPassProgress{coverage.symbols, coverage.without_vector};
  } catch (const std::exception& error) {
    logger().debug("The embedding pass runs without its counts: {}", error.what());
  }
  {
    std::lock_guard lock(progress_mutex_);
    progress_ = counted.value_or(EmbedPassProgress{-1, -1});
  }
  const auto stored = [this](std::int64_t vectors) {
    std::lock_guard lock(progress_mutex_);
    // Kept at 0 or above because a negative number means unknown: with 3 left and 5 stored it
    // becomes 0, not -2.
    if (progress_ && progress_->without_vector >= 0) progress_->without_vector = std::max<std::int64_t>(0, progress_->without_vector - vectors);
  };
  embedding::EmbedPassStats stats = embedding::embed_missing_symbols(repository->embeddings, encoder, stop,
                                                                     embedding::MAX_SYMBOLS, batch_size_, stored);
  // A stop ends the pass here, before the memories and the wiki chunks are begun.
  if (stats.stopped) return stats;
  // The memories next: a stored memory waits for this pass while the model loads.
  storage::MemoryStore memories(repository->db());
  bool more_memories = false;
  stats.memories = embedding::embed_missing_memories(memories, encoder, stop, more_memories);
  // More is claimed only when this run embedded something. Otherwise memories that fail each time
  // would bring on pass after pass without progress; the wiki chunks below follow the same rule.
  if (more_memories && stats.memories > 0) stats.more = true;
  // Then the wiki's chunks of another backend: until embedded again they rank nothing.
  bool more_chunks = false;
  stats.wiki_chunks = embedding::embed_wiki_chunks_of_other_backend(repository->wiki, encoder, stop, more_chunks);
  if (more_chunks && stats.wiki_chunks > 0) stats.more = true;
  more = stats.more;
  return stats;
}

// None both when no pass holds progress and when its counts are unknown, so a caller never
// computes with -1.
std::optional<EmbedPassProgress> WorkerEmbedding::pass_progress() const {
  std::lock_guard lock(progress_mutex_);
  if (!progress_ || progress_->symbols < 0) return std::nullopt;
  return progress_;
}

// With a first delay of 5 and a longest of 60, failures 1 to 5 give 5, 10, 20, 40 and 60, and
// later ones stay at 60. The loop ends once the longest is reached, so a high count costs nothing.
// A first delay of 0 stays 0, and a negative longest counts as 0.
double embed_retry_delay(const EmbedRetryPacing& pacing, long long failures) {
  const double longest = std::max(0.0, pacing.max_s);
  double delay = std::clamp(pacing.first_s, 0.0, longest);
  // Doubled one failure at a time, so that no count overflows.
  for (long long failure = 1; failure < failures && delay > 0 && delay < longest; ++failure) delay = std::min(longest, delay * 2);
  return delay;
}

// The change is not looked at: the pass finds for itself what lacks a vector.
asio::awaitable<PassOutcome> WorkerEmbedding::embed_pass(const Change&) {
  auto run = [this] { return embed_indexed_symbols(); };
  embedding::EmbedPassStats stats;
  std::optional<std::string> error;
  try {
    stats = co_await host_.embedding_lane().run(run);
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (const std::exception& failure) {
    error = failure.what();
  }
  // Refused symbols make the pass a failure only when it ran to its end; with more to do, the pass
  // that follows comes first.
  if (!error && stats.failed > 0 && !stats.more && !stats.stopped) {
    error = fmt::format("the backend refused {} symbol(s)", stats.failed);
  }
  if (error) {
    // Noted before the coverage is read, so the failure and its retry stand even if that read
    // fails or is cancelled.
    note_failure(*error);
    if (const auto engine = this->engine(); engine && !host_.stopping()) {
      auto read = [this] { return coverage(); };
      std::optional<storage::EmbeddingCoverage> left;
      try {
        left = co_await host_.embedding_lane().run(read);
      } catch (const runtime::CancelledError&) {
        throw;
      } catch (const std::exception&) {
      }
      // Tested again because other work may have run during the wait. A failed read leaves the
      // coverage empty.
      if (failure_) failure_->coverage = left;
    }
    // With no symbol embedded the whole pass counts as failed and throws. With 40 embedded and 2
    // refused it returns an outcome that carries the 40 and names the error. An exception on the
    // lane leaves the figures at zero and so ends here.
    if (stats.symbols == 0) throw std::runtime_error(*error);
    co_return PassOutcome{fmt::format("Embedding: {}; tried again in {:.0f} s", *error,
                                      std::max(0.0, failure_->retry_at_s - http::monotonic_now())),
                          {{"symbols", stats.symbols}}, false, false};
  }
  // A stopped pass proves nothing about the backend, so an earlier failure stays noted.
  if (!stats.stopped) failure_.reset();
  if (stats.symbols != 0 || stats.more) {
    co_return PassOutcome{std::nullopt, {{"symbols", stats.symbols}}, stats.more, false};
  }
  co_return PassOutcome{"Embedding: no symbol lacks a vector", {}, false, true};
}

NamedPass WorkerEmbedding::scheduled_pass() {
  // The pass holds a plain pointer to this object, which must outlive the scheduler's use of it.
  return NamedPass{"embedding", [this](const Change& change) { return embed_pass(change); }, EMBEDDING_LANE};
}

void WorkerEmbedding::note_failure(const std::string& error) {
  const long long failures = failure_ ? failure_->failures + 1 : 1;
  const double delay = embed_retry_delay(retry_, failures);
  // The last count of symbols without a vector stays until the pass reads it again.
  auto coverage = failure_ ? failure_->coverage : std::nullopt;
  failure_ = EmbedPassFailure{failures, error, http::monotonic_now() + delay, std::move(coverage)};
  logger().logf(logging::LogLevel::info, "The embedding pass failed (%d in a row): %s; it runs again in %.0f s", failures,
                error, delay);
  // A retry that already waits goes first unless this one is due earlier (after a pass
  // that succeeded between them); the later one then does nothing when it wakes.
  if (host_.stopping() || (retry_due_s_ && *retry_due_s_ <= failure_->retry_at_s)) return;
  retry_due_s_ = failure_->retry_at_s;
  try {
    host_.spawn_bg_task(retry_after(delay, ++retry_generation_), "embedding_retry");
  } catch (const std::runtime_error&) {
    // Cleared so that the next failure does not take a retry that was never started for a waiting
    // one.
    retry_due_s_.reset();
  }
}

asio::awaitable<void> WorkerEmbedding::retry_after(double delay_s, std::uint64_t generation) {
  const bool stopping = co_await host_.sleep_or_shutdown(delay_s);
  // Tested before the due time is cleared, since that time then belongs to the newer retry.
  if (generation != retry_generation_) co_return;
  retry_due_s_.reset();
  if (!stopping) host_.passes().trigger_lane(EMBEDDING_LANE, Trigger::RETRY);
}

std::optional<storage::EmbeddingCoverage> WorkerEmbedding::coverage() {
  storage::Repository* repository = host_.repository();
  const auto engine = ready_embedding_engine();
  // Also none while the model is not ready, so missing figures do not mean that nothing is left to
  // embed.
  if (repository == nullptr || !engine) return std::nullopt;
  return repository->embeddings.embedding_coverage(engine->backend_name());
}

std::optional<EmbedPassFailure> WorkerEmbedding::pass_failure() const { return failure_; }

std::optional<std::string> WorkerEmbedding::backlog_reason() const {
  // A noted failure is told first, even when a pass is already running again. Of 100 symbols with
  // 30 lacking a vector, the text further down says 70 of 100.
  if (failure_) {
    const double left = std::max(0.0, failure_->retry_at_s - http::monotonic_now());
    return fmt::format("the last embedding pass failed ({}), and it runs again in {:.0f} s", failure_->error, left);
  }
  if (!host_.passes().lane_busy(EMBEDDING_LANE)) return std::nullopt;
  if (const auto progress = pass_progress()) {
    return fmt::format("the embedding pass is running ({} of {} symbols have their vector)",
                       progress->symbols - progress->without_vector, progress->symbols);
  }
  return std::string("the embedding pass is running");
}

void WorkerEmbedding::retrieving_while_the_model_loads() {
  const auto engine = this->engine();
  if (!engine) return;
  try {
    // A wait of zero only asks whether the model is ready. If it is not, the answer is marked
    // temporary, so identical calls waiting for it run on their own instead of sharing it.
    engine->wait_ready(0.0);
  } catch (const embedding::EmbeddingNotReadyError&) {
    mark_answer_temporary();
  }
}

asio::awaitable<QueryEmbedding> WorkerEmbedding::embed_query(std::string query) {
  const auto engine = this->engine();
  // Without an engine the result holds neither a vector nor a reason; while the model loads it
  // holds the reason and the hint.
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
  // Set before the call is queued, so time spent waiting for the lane counts against the query's
  // limit too.
  const double deadline = http::monotonic_now() + query_timeout_s_;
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
  nlohmann::ordered_json status = engine->status().to_dict();
  bool running = false;
  {
    std::lock_guard lock(progress_mutex_);
    if (progress_) {
      running = true;
      nlohmann::ordered_json pass = nlohmann::ordered_json::object();
      pass["state"] = "running";
      // With unknown counts the pass is still shown as running, only without figures.
      if (progress_->symbols >= 0) {
        pass["symbols"] = progress_->symbols;
        pass["symbols_without_vector"] = progress_->without_vector;
      }
      status["pass"] = std::move(pass);
    }
  }
  // A running pass hides the failure before it, as both would use the same "pass" key.
  if (failure_ && !running) {
    nlohmann::ordered_json pass = nlohmann::ordered_json::object();
    pass["state"] = "failed";
    pass["failures"] = failure_->failures;
    pass["error"] = failure_->error;
    // Rounded to a tenth of a second: 12.34 gives 12.3. A retry already due shows 0.
    pass["retry_in_s"] = std::round(std::max(0.0, failure_->retry_at_s - http::monotonic_now()) * 10) / 10;
    if (failure_->coverage) {
      pass["symbols"] = failure_->coverage->symbols;
      pass["symbols_without_vector"] = failure_->coverage->without_vector;
    }
    status["pass"] = std::move(pass);
  }
  return status;
}

// One null covers both no engine and an engine still loading.
std::shared_ptr<embedding::EmbeddingEngine> WorkerEmbedding::ready_embedding_engine() const {
  auto engine = this->engine();
  return engine && engine->status().ready() ? engine : nullptr;
}

std::string WorkerEmbedding::lens_branch() const {
  // Read from the repository at each call; the host's own branch serves only when that gives no
  // name.
  const auto branch = utils::head_branch(host_.repo_root());
  if (branch && !branch->empty()) return *branch;
  return host_.current_branch();
}

}  // namespace vantel_zorvane::worker
