// The embedding side of a repository worker: it holds the worker's engine (one of the
// process's shared engines) and starts its load when the worker starts, so that a
// repository that is only edited still gets vectors; after the start it waits for the
// model without holding a thread, drops the vectors another backend made and asks the
// pass scheduler for the passes of MODEL_READY; it runs the embedding pass on the passes
// lane, embeds a question without ever waiting for the model (and within its own bound),
// and reports the model's state. At stop it lets the engine go.
//
// The worker reaches it through WorkerEmbeddingHost, the few members it needs of the
// worker. Loop thread, except where a member says otherwise.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_config.h"
#include "vantel_zorvane/embedding/embedding_pass.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/worker/pass_scheduler.h"

namespace vantel_zorvane::worker {

// The first and the longest pause of the wait for the model.
inline constexpr double EMBEDDING_POLL_FIRST_S = 0.02;
inline constexpr double EMBEDDING_POLL_S = 1.0;
// The bound of one question's embedding: an endpoint that does not answer in time gives
// the answer without the semantic channel rather than holding a tool-lane thread.
inline constexpr double QUERY_EMBED_TIMEOUT_S = 10.0;
// The scheduler lane of the embedding pass: the index upkeep never waits behind it.
inline constexpr const char* EMBEDDING_LANE = "embedding";
// The pause before a failed embedding pass runs again: the first, doubled after each
// failure in a row up to the longest.
inline constexpr double EMBED_RETRY_FIRST_S = 10.0;
inline constexpr double EMBED_RETRY_MAX_S = 300.0;

struct EmbedRetryPacing {
  double first_s = EMBED_RETRY_FIRST_S;
  double max_s = EMBED_RETRY_MAX_S;
};

// The pause after `failures` failed passes in a row (1: first_s), capped at max_s.
double embed_retry_delay(const EmbedRetryPacing& pacing, long long failures);

// What the last embedding pass left when it failed (loop thread).
struct EmbedPassFailure {
  long long failures = 0;  // passes failed in a row
  std::string error;
  double retry_at_s = 0;   // monotonic seconds of the next attempt
  std::optional<storage::EmbeddingCoverage> coverage;  // read after the failure, if it could be
};

// How far the running embedding pass has come: the symbols it would take and those still
// without a vector of the backend, read as the pass began and counted down as its batches
// are stored.
struct EmbedPassProgress {
  std::int64_t symbols = 0;
  std::int64_t without_vector = 0;
  bool operator==(const EmbedPassProgress&) const = default;
};

// What the embedding side needs of its worker.
class WorkerEmbeddingHost {
 public:
  virtual ~WorkerEmbeddingHost() = default;
  // The worker's index, or none while there is none.
  virtual storage::Repository* repository() = 0;
  // True once the worker is stopping. Any thread.
  virtual bool stopping() const = 0;
  virtual runtime::Offloader& maintenance_lane() = 0;
  virtual runtime::Offloader& passes_lane() = 0;
  // The lane of the embedding pass; the passes lane unless the worker has one of its own.
  virtual runtime::Offloader& embedding_lane() { return passes_lane(); }
  // The lane of blocking tool work (the question's embedding).
  virtual runtime::Offloader& tool_lane() = 0;
  virtual PassScheduler& passes() = 0;
  // True when the worker began to stop before the pause ended.
  virtual asio::awaitable<bool> sleep_or_shutdown(double seconds) = 0;
  // Starts a tracked background task that the worker cancels at shutdown; may throw
  // std::runtime_error.
  virtual void spawn_bg_task(asio::awaitable<void> body, std::string name) = 0;
  virtual std::filesystem::path repo_root() const = 0;
  // The branch the worker uses when HEAD names none.
  virtual std::string current_branch() = 0;
};

// A question's vector, or the note that says why there is none.
struct QueryEmbedding {
  std::optional<embedding::EmbeddingVector> vector;
  std::optional<std::string> note;
};

class WorkerEmbedding {
 public:
  explicit WorkerEmbedding(WorkerEmbeddingHost& host, double query_timeout_s = QUERY_EMBED_TIMEOUT_S,
                           EmbedRetryPacing retry = {})
      : host_(host), query_timeout_s_(query_timeout_s), retry_(retry) {}
  ~WorkerEmbedding();
  WorkerEmbedding(const WorkerEmbedding&) = delete;
  WorkerEmbedding& operator=(const WorkerEmbedding&) = delete;

  // Holds the engine the settings ask for from `shared` and starts its load; with
  // `embedding.enabled` false the worker has no engine. The pass takes
  // `embedding.batch_size` symbols per model call.
  void acquire_engine(const config::Config& settings, embedding::SharedEngines& shared);
  // An engine given otherwise (closed at release).
  void set_engine(std::shared_ptr<embedding::EmbeddingEngine> engine);
  // The engine, or none. Any thread.
  std::shared_ptr<embedding::EmbeddingEngine> engine() const;

  // Starts the task "embedding_migration_check"; a task that cannot start is dropped.
  void schedule_embedding_migration_check();
  // Waits for the model, purges vectors of another backend on the maintenance lane,
  // triggers MODEL_READY and waits for the scheduler to be idle. Logs any failure but a
  // cancellation as "Embedding migration check failed: %s".
  asio::awaitable<void> embedding_migration_check();
  // True once the model is ready; false without an engine or once the worker stops.
  asio::awaitable<bool> wait_for_embeddings();
  // Blocking: deletes every vector whose model is not the ready engine's backend.
  static void purge_stale_embeddings(embedding::EmbeddingEngine& engine, storage::Repository& repository);
  // Lets go of the engine (the shared one through its factory); a second call does nothing.
  void release_embedding_engine();

  // Blocking (passes lane): the embedding pass, or an empty run without an index, an
  // engine or a ready model. Its progress is kept from its start until a pass ends with
  // nothing more to do (or fails).
  embedding::EmbedPassStats embed_indexed_symbols();
  // The progress of the passes under way, none when none runs or their counts could not be
  // read. Any thread.
  std::optional<EmbedPassProgress> pass_progress() const;
  // The embedding pass of the scheduler: embed_indexed_symbols on the embedding lane (a
  // named change, as for embed_query). A pass that fails, or leaves symbols the backend
  // refused, is run again after the retry pause (a RETRY of EMBEDDING_LANE), until one
  // succeeds.
  asio::awaitable<PassOutcome> embed_pass(const Change& change);
  // The embedding pass as the scheduler runs it, in EMBEDDING_LANE.
  NamedPass scheduled_pass();
  // The last pass's failure, or none once a pass succeeded.
  std::optional<EmbedPassFailure> pass_failure() const;
  // Why symbols may lack a vector now, as the end of a sentence: the failure and the next
  // attempt, or that the pass runs; none when neither.
  std::optional<std::string> backlog_reason() const;
  // Starts the load of an idle engine and marks the answer temporary while the model is
  // not ready; never waits.
  void retrieving_while_the_model_loads();
  // The question's vector without waiting for the model: while it is not ready, no
  // vector, the note "<error>. <hint>" and the answer marked temporary. The embedding
  // ends within the query bound and when the awaiting request is cancelled. Pass a
  // named string: g++ 12 can destroy a temporary of an await expression twice.
  asio::awaitable<QueryEmbedding> embed_query(std::string query);
  // The engine's status as its "embedding" block, or none without an engine; while a pass
  // runs, with "pass": {"state": "running" and, when read, "symbols",
  // "symbols_without_vector"}; else while the last pass failed, with "pass": {"state":
  // "failed", "failures", "error", "retry_in_s" and, when read, "symbols",
  // "symbols_without_vector"}. Never waits.
  std::optional<nlohmann::ordered_json> embedding_status() const;
  // The engine when its model is ready, else none. Never waits.
  std::shared_ptr<embedding::EmbeddingEngine> ready_embedding_engine() const;
  // The branch of the wiki lens: the one HEAD names, else the worker's current branch.
  std::string lens_branch() const;

 private:
  WorkerEmbeddingHost& host_;
  double query_timeout_s_;
  // The pass reads the engine on a lane thread while the loop may let it go.
  mutable std::mutex engine_mutex_;
  std::shared_ptr<embedding::EmbeddingEngine> engine_;         // guarded by engine_mutex_
  std::shared_ptr<embedding::EmbeddingEngine> shared_engine_;  // guarded; the same object when shared
  embedding::SharedEngines* shared_ = nullptr;                 // guarded; the factory of shared_engine_
  std::int64_t batch_size_ = embedding::BATCH_SIZE;
  mutable std::mutex progress_mutex_;
  std::optional<EmbedPassProgress> progress_;  // guarded by progress_mutex_

  void note_failure(const std::string& error);
  asio::awaitable<void> retry_after(double delay_s, std::uint64_t generation);
  // The coverage of the ready engine's vectors; none without one or when it cannot be read.
  std::optional<storage::EmbeddingCoverage> coverage();

  EmbedRetryPacing retry_;
  std::optional<EmbedPassFailure> failure_;  // loop thread
  std::optional<double> retry_due_s_;        // loop thread; when the waiting retry wakes
  std::uint64_t retry_generation_ = 0;       // loop thread; of the retry that counts
};

}  // namespace vantel_zorvane::worker
