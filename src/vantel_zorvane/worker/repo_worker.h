// One repository's worker: it opens the repository's index, brings it up to date with an
// index pass in the background, serves its socket (the client connections, the MCP methods
// and the tool-call pipeline) and answers the tools through one dispatcher per tool.
//
// One class whose parts live in a source file each: the lifecycle and the host of the
// socket parts (repo_worker.cpp), the tool dispatch and the binding of a handler on the tool
// lane (tool_dispatch.cpp), the status, index status and report answers
// (worker_status_answers.cpp), the configuration tool with its restarts
// (restart_requests.cpp), the wiki dispatch (worker_wiki.cpp) and the embedding side
// (repo_worker_embedding.cpp, over worker_embedding). Every part reads the one
// `WorkerState`.
//
// Everything runs on the daemon's event loop thread unless a member says otherwise; the
// blocking steps go to the worker's lanes.
#pragma once

#include <asio.hpp>

#include <any>
#include <atomic>
#include <filesystem>
#include <functional>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/decision/decision_cache.h"
#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/embedding/embedding.h"
#include "vantel_zorvane/embedding/embedding_config.h"
#include "vantel_zorvane/indexing/indexer.h"
#include "vantel_zorvane/llm/chat_client.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/parsing/parse_engine.h"
#include "vantel_zorvane/retrieval/retrieval.h"
#include "vantel_zorvane/runtime/inflight.h"
#include "vantel_zorvane/runtime/offload.h"
#include "vantel_zorvane/runtime/runtime.h"
#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/transport/local_socket.h"
#include "vantel_zorvane/watching/file_watcher.h"
#include "vantel_zorvane/wiki/records/text_model.h"
#include "vantel_zorvane/worker/client_connections.h"
#include "vantel_zorvane/worker/edge_resolver.h"
#include "vantel_zorvane/worker/forced_reindex.h"
#include "vantel_zorvane/worker/index_before_change.h"
#include "vantel_zorvane/worker/index_presence.h"
#include "vantel_zorvane/worker/index_repair.h"
#include "vantel_zorvane/worker/pass_scheduler.h"
#include "vantel_zorvane/worker/serving_worker.h"
#include "vantel_zorvane/worker/tool_health.h"
#include "vantel_zorvane/worker/tool_pipeline.h"
#include "vantel_zorvane/worker/upkeep_loops.h"
#include "vantel_zorvane/worker/upkeep_passes.h"
#include "vantel_zorvane/worker/worker_embedding.h"
#include "vantel_zorvane/worker/worker_host.h"

namespace vantel_zorvane::tool_handlers {
class MemoryLookup;
}

namespace vantel_zorvane::worker {

class WorkerEmbedding;

using Json = nlohmann::ordered_json;

// The longest a stopping worker waits for the requests in flight to be answered (a restart
// the worker asked for itself must first write its tool answer), and for its lanes' running
// calls to end before the database closes.
inline constexpr double DRAIN_TIMEOUT_S = 10.0;
inline constexpr double LANE_JOIN_TIMEOUT_S = 60.0;

// How often an index that could not be opened is tried again before a call: often enough
// that a directory made writable is served at once, seldom enough that a busy client does
// not run one failing opening per call.
inline constexpr double INDEX_OPEN_RETRY_S = 2.0;

// The names of the context every handler is offered, in this order.
inline constexpr std::string_view CONTEXT_REPOSITORY = "repository";  // storage::Repository* (null without an index)
inline constexpr std::string_view CONTEXT_REPO_ROOT = "repo_root";    // std::filesystem::path
inline constexpr std::string_view CONTEXT_SHOULD_STOP = "should_stop";  // std::function<bool()>
inline constexpr std::string_view CONTEXT_WIKI_LENS = "wiki_lens";    // the call's wiki lens
inline constexpr std::string_view CONTEXT_RETRIEVER = "retriever";    // retrieval::HybridRetriever* (null without an index)

// The method of the status notifications a worker sends every client (params: the notice,
// whose first key is "type").
inline constexpr std::string_view STATUS_NOTIFICATION_METHOD = "notifications/status";

// For call_tool: the handler writes nothing the answer reads back.
inline constexpr bool ONLY_READS_THE_INDEX = true;

// A blocking tool handler: called on a tool-lane thread with the keyword arguments its
// signature takes (bound arguments and offered context); gives the tool's answer.
struct BlockingHandler {
  tools::HandlerSignature signature;
  std::function<Json(const tools::HandlerArguments&)> call;
};

// The refusal to open an index whose directory, `memory` or an entry of the directory is a
// symbolic link; what() is scope::index_directory_refusal's line.
class LinkedIndexDirectory : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The answer of every wiki action while the wiki's directory, `memory/deep-wiki` or
// `memory` is a symbolic link (`line`: wiki::wiki_directory_refusal's), status
// "wiki_directory_linked".
nlohmann::ordered_json linked_wiki_answer(const std::string& line);
inline constexpr const char* LINKED_WIKI_REPAIR =
    "Remove the link: the wiki's directory must be the repository's own. The index and its other tools are not "
    "affected.";

// What the daemon gives a worker.
struct WorkerOptions {
  std::filesystem::path socket_path;          // the worker's socket
  std::filesystem::path control_socket_path;  // the daemon's control socket (worker restarts)
  ConnectionSettings connection;
  int tool_threads = runtime::DEFAULT_THREADS;
  bool index_at_start = true;  // run an index pass in the background at start
  bool watch = true;           // follow the repository's changes with a file watcher
  // The parse engine of the passes; none: the process's shared one.
  std::shared_ptr<const parsing::ParseEngine> engine;
  // The embedding engine; none: the one the repository's settings ask for, held from
  // `shared_engines` (none: the process's factory). A given engine is closed at stop.
  std::shared_ptr<embedding::EmbeddingEngine> embedding_engine;
  embedding::SharedEngines* shared_engines = nullptr;
  // Ends the daemon this worker runs in, in order (its own stop, never a signal to a pid
  // read from a file); none outside a daemon. Called on the loop thread.
  std::function<void()> end_daemon;
  // Called with the staging database of a full rebuild once it is open, on a lane thread
  // (tests fail a store through its statement hook).
  std::function<void(storage::Database&)> staging_opened;
  // The pauses before a failed embedding pass runs again (tests shorten them).
  EmbedRetryPacing embedding_retry;
};

// The state every part of the worker reads, made before any part runs and touched on the
// event loop thread only, unless a field says otherwise.
struct WorkerState {
  explicit WorkerState(std::filesystem::path root, int tool_threads);

  std::filesystem::path repo_root;  // absolute
  std::filesystem::path data_dir;   // holds the live index.db
  std::unique_ptr<storage::Repository> repository;  // none while the worker has no index
  std::unique_ptr<indexing::Indexer> indexer;         // none while absent
  // Shared by each write of the rows no pass remakes (the memories), exclusive across a
  // staging rebuild's carry of those rows and its swap: no write falls between the two.
  std::shared_mutex kept_rows_writes;
  // Ranks the index's symbols for a question; made with the index, kept while it is open.
  std::unique_ptr<retrieval::HybridRetriever> retriever;
  indexing::Indexer* pass_indexer = nullptr;          // the indexer of the running pass, if any
  // The decision client of the open index (perhaps unconfigured: its features are then
  // no-ops), made with the settings once the index is open; none without an index. Its
  // cache is the index's, closed before the index is let go.
  std::shared_ptr<decision::DecisionClient> decision_client;
  std::shared_ptr<decision::RepositoryCache> decision_cache;
  // Why the settings' client was refused (its endpoint), when it was.
  std::optional<std::string> decision_client_error;
  std::unique_ptr<ToolHealth> tool_health;
  // The passes after an index change; made by the worker before it starts.
  std::unique_ptr<PassScheduler> passes;

  runtime::Lock indexer_lock;
  runtime::Lock indexing_lock;  // guards indexing_in_progress and the progress below
  runtime::Lock syntax_retry_lock;
  std::map<std::string, runtime::Task<void>> syntax_retry_queue;  // the waiting retry of each path, under the lock
  std::shared_ptr<watching::FileWatcher> file_watcher;   // none, or the watcher starting or running
  // The watcher's deliveries not applied yet, oldest first, and whether the task that
  // applies them runs (one at a time, so that each delivery sees the ones before it done).
  std::deque<std::vector<watching::FileEvent>> file_event_queue;
  bool applying_file_events = false;
  std::size_t file_events_in_run = 0;  // the events of the run under way
  int indexing_in_progress = 0;
  // From the start of a pass on an index that held no file until a pass has stored every
  // file: answers may miss what is not indexed yet.
  std::atomic<bool> first_index_building{false};
  std::optional<std::string> last_reindex_error;
  // Why the start could not open the index (storage::index_open_failure), on the loop.
  std::optional<std::string> index_open_error;
  // The index is not open because its directory, `memory` or an entry of the directory is a
  // symbolic link (index_open_error says which): each call looks again, and the first one
  // after the link is gone opens the index. Loop thread.
  bool index_dir_linked = false;
  // An index left unopened (a link, a directory that could not be written, a full disk) is
  // opened again before a call, at most once per INDEX_OPEN_RETRY_S (a link is looked at on
  // every call); `opening_again` is set while that runs. Loop thread.
  bool opening_again = false;
  std::optional<double> last_open_attempt;
  // The index's damage and its repair (index_repair.h).
  IndexRepairState repair;
  std::optional<runtime::Task<void>> indexer_task;
  // Whether the index file is still the one the open index reads (index_recovery.cpp).
  IndexPresenceState presence;
  // The writes of the side files of `data_dir` (the tool-health history); any thread.
  SideFileGate side_files;

  // The running pass's progress, written on the passes lane by the pass and read on the
  // loop; `progress_mutex` guards it.
  struct PassProgress {
    std::optional<int> progress;
    std::optional<std::string> phase;
    std::optional<std::string> phase_detail;
  };
  std::mutex progress_mutex;
  PassProgress pass_progress;
  // The index as it stood before the running pass began to change much of it, for the tool
  // calls that only read it; any thread.
  IndexBeforeChange before_change;

  double last_activity_time = 0;  // wall-clock seconds since the epoch (shown)
  // When a client's request last began or ended (or the worker started): steady seconds
  // (transport::monotonic_s). The daemon makes room by the oldest.
  double last_request_steady_s = 0;
  // The idle optimization's clock: steady seconds (transport::monotonic_s).
  double last_activity_steady_s = 0;
  double last_optimization_steady_s = 0;

  // Read from the settings at start ("worker.debounce_ms", "worker.syntax_retry_delay_s").
  int debounce_ms = watching::DEFAULT_DEBOUNCE_MS;
  double syntax_retry_delay_s = 5.0;
  double delta_check_interval_s = 300.0;
  double idle_timeout_s = 1800.0;
  // The most decision answers the idle upkeep keeps cached ("decision_model.cache_max_rows"; 0: all).
  std::int64_t decision_cache_max_rows = 100000;
  UpkeepTimings upkeep;

  // The message of the last full rebuild refused as incomplete; none once one succeeds.
  std::optional<std::string> rebuild_refusal;
  // The engine the worker's indexer parses with; the staging rebuild's indexer shares it.
  std::shared_ptr<const parsing::ParseEngine> engine;
  // The passes' report refresh pace and the changes counted toward a wiki rebuild.
  ReportPace report_pace;
  bool report_refresh_deferred = false;  // a task waits to do the refresh its pace held back
  // The edges the edge resolver looked at; only its pass, on the passes lane, moves it.
  EdgeWatermark edge_watermark;
  // The run budget the edge resolver's passes of one batch share (the scheduler's busy
  // period `resolver_batch` with the client `resolver_budget_client`); loop thread only.
  std::shared_ptr<decision::RunBudget> resolver_budget;
  std::int64_t resolver_batch = 0;
  std::weak_ptr<decision::DecisionClient> resolver_budget_client;
  std::int64_t wiki_changed_counter = 0;
  // The branch the background wiki build writes (none: no build runs) and what the last
  // build of this worker did (null until one ended); loop thread only.
  std::optional<std::string> wiki_build_branch;
  nlohmann::ordered_json last_wiki_build;

  std::atomic<bool> stopping{false};  // read by handlers on lane threads
  runtime::Event shutdown_event;

  runtime::Offloader tool_lane;
  runtime::Offloader blocking_lane;
  runtime::Offloader passes_lane;
  runtime::Offloader embedding_lane;  // the embedding pass alone, so that nothing waits behind an endpoint
  runtime::Offloader maintenance;

  ConnectedClients clients;
  ActiveRequests active_requests;
  runtime::InflightRegistry inflight;

  // The wiki tool's blocking handler; none until the wiki tool is built (tests set one).
  std::optional<BlockingHandler> wiki_handler;
  // The registry the wiki tool is bound by; none: the served one once it serves the wiki,
  // the declarations until then (the resource methods list and read pages through it).
  const tools::ToolRegistry* wiki_tools = nullptr;
  runtime::Lock wiki_lock;
};

// The watcher's events of one run, in order, less those a later event makes needless: of
// the events that index a file (created, modified), only the last one of each path.
std::vector<watching::FileEvent> coalesce_file_events(std::vector<watching::FileEvent> events);

class RepoWorker final : public WorkerHost, public ServingWorker {
 public:
  RepoWorker(std::filesystem::path repo_root, WorkerOptions options);
  ~RepoWorker() override;
  RepoWorker(const RepoWorker&) = delete;
  RepoWorker& operator=(const RepoWorker&) = delete;

  // Opens the index (a failure leaves the worker without one: the tools say so), listens on
  // the socket, starts serving and the background index pass. Throws std::system_error when
  // the socket cannot be bound.
  asio::awaitable<void> start();
  // Stops in order: no new connections, the requests in flight answered (bounded), the
  // connections and loops ended, the lanes joined, then the database closed. A second call
  // waits for the first.
  asio::awaitable<void> stop();
  // Waits for the background index pass started at start, if any (tests).
  asio::awaitable<void> wait_for_index_pass();

  bool is_serving() const override { return serving_ && !state_.stopping; }
  WorkerState& state() { return state_; }
  const WorkerOptions& options() const { return options_; }
  std::optional<double> idle_seconds() const;
  // Whether stopping the worker now would cut work short: a request in flight, an index
  // run or the index pass of its start.
  bool is_busy() const;
  double last_request_steady_s() const { return state_.last_request_steady_s; }

  // ---- the host of the socket parts ----
  const std::filesystem::path& repo_root() const override { return state_.repo_root; }
  std::string socket_path() const override { return options_.socket_path.string(); }
  std::optional<std::string> started_at() const override { return started_at_; }
  Json last_activity() const override;
  void update_activity() override;
  void note_request() override;
  ConnectionSettings connection_settings() const override { return options_.connection; }
  ConnectedClients& clients() override { return state_.clients; }
  ActiveRequests& active_requests() override { return state_.active_requests; }
  runtime::InflightRegistry& inflight() override { return state_.inflight; }
  runtime::Offloader& offloader() override { return state_.tool_lane; }
  runtime::Offloader& blocking_lane() override { return state_.blocking_lane; }
  ToolCalls& tool_calls() override { return pipeline_; }
  std::optional<ToolHandler> tool_dispatcher(std::string_view tool) override;
  Json index_freshness() override;
  Json index_building() override;
  asio::awaitable<Json> handle_wiki(Json params) override;
  asio::awaitable<Json> handle_generate_report() override;
  Json passes_status() override;
  std::optional<Json> embedding_status() override;
  Json thread_budget() override;
  Json thread_census_report(const Json& budget) override;
  PoolSizes pool_sizes() override;

  // ---- tool dispatch (tool_dispatch.cpp) ----
  using Dispatcher = asio::awaitable<Json> (RepoWorker::*)(Json);
  // Runs `handler` on the tool lane with the bound arguments, the offered context and the
  // call's own `context` entries, as far as its signature takes them; gives its answer
  // unchanged and catches nothing. A handler that `only_reads_the_index` reads it, while a
  // pass changes much of it, as it stood before (the answer is marked so).
  asio::awaitable<Json> call_tool(const BlockingHandler& handler, Json bound, std::vector<tools::ContextEntry> context,
                                  bool only_reads_the_index = false);
  // None when the repository can serve `tool`, else the answer to give in its place.
  std::optional<Json> check_repository(std::string_view tool);
  asio::awaitable<Json> handle_get_tool_performance_stats(Json params);
  asio::awaitable<Json> handle_search(Json params);
  asio::awaitable<Json> handle_explore(Json params);
  asio::awaitable<Json> handle_symbol(Json params);
  asio::awaitable<Json> handle_tests(Json params);
  asio::awaitable<Json> handle_file(Json params);
  asio::awaitable<Json> handle_files(Json params);
  asio::awaitable<Json> handle_architecture(Json params);
  asio::awaitable<Json> handle_git(Json params);
  asio::awaitable<Json> handle_quality(Json params);
  asio::awaitable<Json> handle_context(Json params);
  asio::awaitable<Json> handle_remember(Json params);
  // Runs `fn` on the worker's blocking lane.
  template <class F>
  asio::awaitable<std::invoke_result_t<F&>> run_blocking(F fn) {
    co_return co_await state_.blocking_lane.run(std::move(fn));
  }
  // Starts `body` as a background task of the worker; a failure is logged.
  void spawn_bg_task(asio::awaitable<void> body, std::string name);
  // One indexing run (a pass, a watcher delivery, a retry) lies between these two: it
  // counts in `indexing_in_progress`, under `indexing_lock`.
  asio::awaitable<void> start_indexing();
  asio::awaitable<void> finish_indexing();
  // Sends a status notification (its first key is "type") to every connected client.
  asio::awaitable<void> broadcast_status(Json notification);

  // ---- status (worker_status_answers.cpp) ----
  asio::awaitable<Json> handle_status(Json params);
  asio::awaitable<Json> handle_index_status(Json params);

  // ---- forced reindex (worker_reindex.cpp) ----
  // The status tool's reindex action: answered at once, the reindex runs in the background.
  asio::awaitable<Json> handle_force_reindex(Json params);

  // ---- a damaged index (index_repair.cpp) ----
  // Any thread: a statement of the index found it damaged; the loop starts the repair.
  void on_index_damage(int code, std::string message);
  // Loop: the index is damaged for `reason`; starts its repair unless one runs or the last
  // one failed. The repair is the worker's indexer task (a forced reindex waits for it).
  void start_index_repair(std::string reason);
  // The index status answer while the index is damaged or its repair failed; none otherwise.
  std::optional<Json> damaged_index_status();
  // The refusal of a tool while the index is damaged; none otherwise.
  std::optional<Json> damaged_index_refusal(std::string_view tool);

  // ---- upkeep (upkeep_loops.cpp): each loop runs for the worker's life ----
  // True when the worker began to stop before `seconds` passed.
  asio::awaitable<bool> sleep_or_shutdown(double seconds);
  asio::awaitable<void> tool_health_flush_loop();
  asio::awaitable<void> delta_check_loop();
  asio::awaitable<void> background_optimization_loop();
  // One pass of the worker's indexer on the passes lane; status shows its progress.
  asio::awaitable<indexing::PassSummary> run_live_pass(bool full);

  // ---- the passes after an index change beside the embedding pass (worker_passes.cpp) ----
  asio::awaitable<PassOutcome> resolve_pass();
  // The report's refresh; one its pace held back is done by a task of its own once the
  // pace allows it, so that the report never stays behind the index.
  asio::awaitable<PassOutcome> report_pass();
  asio::awaitable<void> deferred_report_refresh();
  asio::awaitable<PassOutcome> wiki_pass(Change change);

  // ---- configuration and restarts (restart_requests.cpp) ----
  asio::awaitable<Json> handle_config(Json params);
  asio::awaitable<std::pair<bool, std::string>> request_worker_restart();
  asio::awaitable<std::pair<bool, std::string>> request_daemon_respawn();

  // ---- wiki (worker_wiki.cpp) ----
  // The current branch from HEAD, read without git (blocking).
  std::string current_branch() const;
  // A background wiki build runs (loop thread).
  bool wiki_build_in_flight() const { return state_.wiki_build_branch.has_value(); }
  // Starts the background build of the branch's wiki, or says which build runs.
  // `trigger` is what the build record says started it: "request" or "changes".
  asio::awaitable<Json> start_wiki_build(std::optional<std::string> requested, std::string branch, bool force,
                                         bool replan, std::string trigger = "request");
  // The build itself: under the worker's wiki lock, on the maintenance lane; records what it
  // did and announces a changed wiki.
  asio::awaitable<void> run_wiki_build(std::string branch, bool force, bool replan, std::string trigger);
  // What a status answer says of the background build.
  Json wiki_build_status() const;
  // The text model of the `generation` settings, stopped with the worker and held to the
  // pause of an earlier refusal; none when they configure none (blocking: reads the
  // environment's key).
  std::shared_ptr<wiki::TextModel> wiki_text_model(const config::Value& generation) const;
  // What the status answers say of that model: configured, model, why not, and the calls and
  // tokens of the last wiki build. Loop thread.
  Json text_model_status(const config::Value& generation) const;

  // ---- watcher events and the syntax-error retry (repo_worker_watch.cpp) ----
  // Makes and starts the worker's file watcher on the blocking lane; a failure is logged
  // and the worker goes on without one (the delta check still finds changes).
  asio::awaitable<void> start_file_watcher();
  // Stops the watcher and cancels the waiting retries (the watcher's stop waits up to 5 s
  // for its thread, off the loop).
  asio::awaitable<void> stop_file_watcher();
  // The watcher's callback, any thread: hands the events to a background task on the loop
  // running on the calling thread; dropped when none runs or the worker stops.
  void on_file_events(std::vector<watching::FileEvent> events);
  // Applies the queued deliveries in order; past watching::BATCH_THRESHOLD waiting
  // changes, or when an ignore file is among them, all of them by one delta pass.
  asio::awaitable<void> apply_file_events();
  // Applies one delivery through the single-file jobs, each path as the disk holds it when
  // its job runs, then triggers FILE_EVENTS.
  asio::awaitable<void> process_file_events(std::vector<watching::FileEvent> events);
  // Applies `changes` waiting changes by one delta pass, then triggers FILE_EVENTS;
  // `rules_changed`: an ignore file is among them.
  asio::awaitable<void> apply_by_delta_pass(std::size_t changes, bool rules_changed = false);
  // The trial parse of a changed file before a run indexes it: true when it is clean (its
  // waiting retry cancelled) or the trial cannot read it (the index job then applies the
  // scope's rules), false when it went or is not read; a file with syntax errors waits for
  // its retry and gives false.
  asio::awaitable<bool> ready_to_index(std::filesystem::path file_path);
  // Blocking: whether the file's trial parse shows syntax errors; none when there is no
  // indexer, no file or no language.
  std::optional<bool> has_syntax_errors(const std::filesystem::path& file_path);
  asio::awaitable<void> queue_syntax_retry(std::filesystem::path file_path);
  asio::awaitable<void> cancel_syntax_retry(std::filesystem::path file_path);
  // The watcher lost changes: a delta pass of the whole tree, at once.
  void on_watcher_overflow();

  // ---- the index file deleted or replaced under the worker (index_recovery.cpp) ----
  // Compares the index path with the file the open index reads (one stat); on a loss it
  // starts the reopening. Gives how the file was lost while it is, none while it is in place.
  std::optional<IndexPresence> notice_index_loss();
  // The answer in place of `tool`'s while the index file is lost; none while it is in place.
  std::optional<Json> check_index_presence(std::string_view tool);
  // The status while the index file is lost and opened anew; none while it is in place.
  std::optional<Json> lost_index_status();
  // Looks at the index file every `check_interval_s`, for the worker's life.
  asio::awaitable<void> index_presence_loop();
  // Waits for the index directory to fall quiet and the indexing runs to end, opens the path
  // anew (carrying the kept rows of a deleted index), then indexes it. A directory that became
  // a link is not waited for and not opened: the worker then serves as index_dir_linked says.
  asio::awaitable<void> reopen_lost_index(IndexPresence why);
  // Before every tool call: when the index was left unopened (for a link that is gone now, or
  // a failure that may have passed: a directory made writable again), opens it and starts
  // serving it (its pass, its watcher); otherwise notes the reason anew. Nothing while the
  // index is open.
  asio::awaitable<void> open_index_again();

  // ---- embeddings (repo_worker_embedding.cpp) ----
  // The question's vector without waiting for the model, or the note that says why there
  // is none (the answer is then marked temporary). Pass a named string.
  asio::awaitable<std::pair<std::optional<std::vector<float>>, std::optional<std::string>>> embed_query(std::string query);
  void retrieving_while_the_model_loads();
  WorkerEmbedding& embedding() { return *embedding_; }
  // The query embedder the retriever is made with: the engine's, read at each question (a
  // worker without an engine answers that no embedding model is configured).
  retrieval::QueryEmbedder query_embedder();
  // The lookup of the memories relevant to a question, made anew for each call: none
  // without an index or an engine; while the model loads it finds none. Never waits.
  std::shared_ptr<const tool_handlers::MemoryLookup> memory_lookup();
  // The retriever of the open index, or none. Any thread, while the index is open.
  retrieval::HybridRetriever* retriever() { return state_.retriever.get(); }

 private:
  asio::awaitable<Json> run_dispatcher(Dispatcher member, std::string tool, Json params);
  asio::awaitable<void> run_index_pass();
  asio::awaitable<void> run_reindex(bool rebuild, std::optional<std::vector<std::filesystem::path>> files);
  asio::awaitable<ReindexCounts> reindex_files(std::vector<std::filesystem::path> files);
  // The staging rebuild; `carry` takes the place of the staging rebuild's carry of the kept
  // rows when given (StagingRebuild::carry_kept).
  asio::awaitable<ReindexCounts> rebuild_index(
      std::function<void(storage::Database& live, storage::Database& staging)> carry = {});
  // Rebuilds the damaged index after `before` (the indexer task it follows) ends.
  asio::awaitable<void> repair_index(std::optional<runtime::Task<void>> before);
  // After a repair: the wiki pages whose rows were lost restored from their files, and the
  // pages whose chunks were lost given them again, counted in `carry`. Loop thread; the work on the blocking lane under the wiki lock.
  asio::awaitable<void> restore_lost_wiki_pages(RepairCarry& carry);
  // At the start, on a sound index: the stored wiki pages without chunks get them again from
  // their files (index_repair.cpp).
  asio::awaitable<void> remake_lost_wiki_chunks();
  // What an opening made on the blocking lane, taken into the state on the loop thread
  // (the loop reads the state meanwhile: the presence check, the calls).
  struct OpenedIndex {
    std::unique_ptr<storage::Repository> repository;
    std::unique_ptr<indexing::Indexer> indexer;
    std::unique_ptr<retrieval::HybridRetriever> retriever;
    std::shared_ptr<const parsing::ParseEngine> engine;
    std::optional<FileIdentity> identity;
    // Set when the file was found damaged and set aside: why, and what was carried.
    std::optional<std::string> damage;
    RepairCarry carried_at_open;
  };
  // Blocking, in open_index: the opening of the index, with a damaged file set aside (noted
  // in `opened`). Touches no state.
  std::unique_ptr<storage::Repository> open_checked_index(const std::filesystem::path& db_path, OpenedIndex& opened);
  // Blocking: refuses a linked index directory (LinkedIndexDirectory) before anything in it
  // is touched, then makes the directory and opens the index. Touches no state.
  OpenedIndex open_index();
  // On the loop thread: takes what open_index made into the state.
  void take_opened_index(OpenedIndex opened);
  // Opens the index on the blocking lane and takes the settings, the decision client and the
  // embedding engine once it is open; on a failure notes why (index_open_error,
  // index_dir_linked) and holds no index.
  asio::awaitable<void> open_and_take_index();
  // Once the index is open and the socket serves: the damage hook, then the repair of a
  // damaged file or the first index pass.
  void begin_serving_index();
  // The series of passes the scheduler runs after every index change, in order.
  std::vector<NamedPass> scheduled_passes();
  // Makes the embedding side (repo_worker_embedding.cpp).
  void make_embedding_side();
  // Blocking: holds the embedding engine and starts its load.
  void take_embedding_engine(const config::Config& settings);
  // The worker's own settings ("worker.debounce_ms", "worker.syntax_retry_delay_s").
  void read_worker_settings(const config::Config& settings);
  // Makes the decision client of the open index from `settings` (an unconfigured one, with
  // the reason kept, when its endpoint is refused) and the retriever that asks it. Blocking.
  void install_decision_client(const config::Config& settings);
  // Closes the client's cache (waiting for its calls under way) and lets the client go.
  void close_decision_client();

  class EmbeddingLink;
  asio::awaitable<void> retry_index(std::filesystem::path file_path, std::string path_text);
  // Removes from the index the files below the directory (one that went or moved) that are
  // gone; true when a deletion job ran.
  asio::awaitable<bool> delete_indexed_below(const std::filesystem::path& directory);

  WorkerState state_;
  WorkerOptions options_;
  std::shared_ptr<EmbeddingLink> embedding_link_;  // shared: its type is complete in one file only
  std::unique_ptr<WorkerEmbedding> embedding_;
  std::optional<std::string> started_at_;
  // The text models of every wiki build share one pause after a refusal: a build started
  // during it sends nothing either.
  const std::shared_ptr<llm::RefusalPause> text_model_pause_ = std::make_shared<llm::RefusalPause>();
  ClientConnections connections_;
  ToolCallPipeline pipeline_;
  std::unique_ptr<transport::LocalSocketServer> server_;
  std::optional<runtime::Task<void>> serve_task_;
  std::optional<runtime::Task<void>> watch_task_;
  std::vector<runtime::Task<void>> background_;
  // Expires with the worker: calls posted to the loop from other threads check it.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  // The loop the worker started on: a damage report from a lane thread is posted there.
  runtime::EventLoop* loop_ = nullptr;
  bool serving_ = false;
  bool stop_started_ = false;
  runtime::Event stopped_;
};

namespace detail {
// The worker's logger, "vantel_zorvane.worker.repo_worker", shared by its source files.
const logging::Logger& repo_worker_log();
}  // namespace detail

}  // namespace vantel_zorvane::worker
