// The `status` tool of the worker: its actions, the index status answer, the index report,
// and the thread budget and census the status answers carry.
#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/indexing/index_report.h"
#include "vantel_zorvane/tool_handlers/answer/answer_builders.h"
#include "vantel_zorvane/tool_handlers/status/decision_status.h"
#include "vantel_zorvane/tool_handlers/status/index_status.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/transport/mcp_payloads.h"
#include "vantel_zorvane/utils/git_branch.h"
#include "vantel_zorvane/worker/mcp_methods.h"
#include "vantel_zorvane/worker/parse_worker_counts.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/worker_threads.h"

namespace vantel_zorvane::worker {

namespace {

// The daemon's own threads beside its workers' pools: the loop, the log writer, the control
// lane and a margin for the runtime's.
constexpr int DAEMON_THREADS = 8;

Json error_answer(std::string message) {
  Json answer = Json::object();
  answer["error"] = std::move(message);
  return answer;
}

}  // namespace

// Routes a call by its action. The action is read before params is moved into the chosen handler,
// and a missing or unknown one ends in an error answer.
asio::awaitable<Json> RepoWorker::handle_status(Json params) {
  const std::optional<std::string> action = tools::effective_action("status", params);
  if (action == "check") co_return co_await handle_index_status(std::move(params));
  if (action == "perf_stats") co_return co_await handle_get_tool_performance_stats(std::move(params));
  if (action == "report") co_return co_await handle_generate_report();
  if (action == "reindex") co_return co_await handle_force_reindex(std::move(params));
  const tools::ToolSpec* status = tools::TOOLS().get("status");
  // A missing action is passed on as null, so the tool's own error text is used for it too.
  const Json asked = action ? Json(*action) : Json(nullptr);
  co_return error_answer(status ? status->unknown_action_error(asked) : "The status tool is not served");
}

// Answers in three steps: it takes a picture of the indexing state, runs the blocking handler over
// the repository, then adds the keys that the worker itself knows. Without a repository, or with a
// lost or damaged index, it answers early and the handler does not run.
asio::awaitable<Json> RepoWorker::handle_index_status(Json) {
  if (!state_.repository) {
    tool_handlers::IndexStatus not_initialized;
    not_initialized.status = "not_initialized";
    not_initialized.health = "unknown";
    Json answer = tool_handlers::build_index_status_response(not_initialized);
    // A linked index directory has its own repair text. With no open error recorded, the answer
    // stays a plain "not_initialized" without an error key.
    if (state_.index_dir_linked && state_.index_open_error) {
      answer["error"] = "The index is not used: " + *state_.index_open_error;
      answer["repair"] = LINKED_INDEX_REPAIR;
    } else if (state_.index_open_error) {
      answer["error"] = "The index could not be opened: " + *state_.index_open_error;
      answer["repair"] = "Fix the cause: the next call opens the index again, without a restart.";
    }
    co_return answer;
  }
  if (auto lost = lost_index_status()) co_return *lost;
  if (auto damaged = damaged_index_status()) co_return *damaged;
  bool indexing = false;
  WorkerState::PassProgress progress;
  {
    // The running flag and its progress are read under one hold of indexing_lock, with
    // progress_mutex taken inside it because the passes write the progress under that mutex. When
    // nothing is indexing, progress keeps its empty defaults.
    auto held = co_await runtime::Held<runtime::Lock>::take(state_.indexing_lock);
    indexing = state_.indexing_in_progress > 0;
    // A run may have named the indexer it works with; otherwise the worker's own one stands in.
    const indexing::Indexer* indexer = state_.pass_indexer ? state_.pass_indexer : state_.indexer.get();
    if (indexer && indexing) {
      std::lock_guard<std::mutex> hold(state_.progress_mutex);
      progress = state_.pass_progress;
    }
  }
  // A run under way outranks a remembered error: with last_reindex_error set and one run counted,
  // the status is "indexing", and "error" can show again after the run ends.
  const std::string status = indexing ? "indexing" : (!state_.last_reindex_error ? "ready" : "error");

  tool_handlers::IndexStatusInputs inputs;
  inputs.status = status;
  inputs.progress = progress.progress;
  inputs.phase = progress.phase;
  inputs.phase_detail = progress.phase_detail;
  inputs.resolver_enabled = decision::resolver_enabled(state_.decision_client.get());
  inputs.thread_budget = thread_budget();
  inputs.project_root = state_.repo_root;
  // Built once and shared by later calls, so the lambda captures nothing. What belongs to one call
  // reaches it as context entries, whose names here must match those pushed below.
  static const BlockingHandler handler{
      tools::HandlerSignature::taking(
          {std::string(CONTEXT_REPOSITORY), "inputs", "decision_client", "decision_client_error"}),
      [](const tools::HandlerArguments& arguments) {
        storage::Repository* const* repository = arguments.context<storage::Repository*>(CONTEXT_REPOSITORY);
        // Copied because the context entry is read-only and the branch is still to be filled in.
        // The branch is looked up here, in the blocking handler, rather than on the loop.
        tool_handlers::IndexStatusInputs inputs = *arguments.context<tool_handlers::IndexStatusInputs>("inputs");
        inputs.branch = utils::current_branch_from_head(inputs.project_root);
        Json answer = tool_handlers::handle_index_status(**repository, inputs);
        const auto* client = arguments.context<std::shared_ptr<decision::DecisionClient>>("decision_client");
        const auto* client_error = arguments.context<std::optional<std::string>>("decision_client_error");
        // An entry that is not found gives a null pointer, which is passed on as no client or no
        // error text.
        answer["decision_model"] = tool_handlers::decision_model_status(
            client != nullptr ? client->get() : nullptr, **repository,
            client_error != nullptr ? *client_error : std::optional<std::string>());
        return answer;
      }};
  std::vector<tools::ContextEntry> context;
  context.push_back({"inputs", inputs});
  context.push_back({"decision_client", state_.decision_client});
  context.push_back({"decision_client_error", state_.decision_client_error});
  const Json no_arguments = Json::object();
  Json response = co_await call_tool(handler, no_arguments, std::move(context));

  // The error is tested again because the handler was awaited after the status was chosen, and
  // last_reindex_error may have been cleared meanwhile.
  if (status == "error" && state_.last_reindex_error) response["error"] = *state_.last_reindex_error;
  // The watcher's changes not in the index yet: those of the run under way and those after.
  std::size_t changes_waiting = state_.file_events_in_run;
  // Each delivery counts with its size: 3 changes in the run and queued deliveries of 2 and 4 give
  // 9.
  for (const auto& delivery : state_.file_event_queue) changes_waiting += delivery.size();
  response["changes_waiting"] = changes_waiting;
  // The repair, embedding and parse worker keys appear when there is something to tell, so a
  // client must take their absence as normal.
  if (state_.repair.last_repair) response["index_repair"] = *state_.repair.last_repair;
  if (state_.repair.last_carry) response["index_repair_carry"] = repair_carry_status(*state_.repair.last_carry);
  if (const auto embedding = embedding_status()) response["embedding"] = *embedding;
  if (state_.engine) {
    if (const auto workers = parsing::parse_worker_stats(*state_.engine)) {
      response["parse_workers"] = parse_workers_status(*workers, parsing::parse_worker_processes(*state_.engine));
    }
  }
  // Loading the settings can block, so it goes through run_blocking, and only their "generation"
  // part comes back.
  auto load_generation = [this] {
    return config::load_effective_config(state_.repo_root, config::BadFile::warn).values.at("generation");
  };
  response["text_model"] = text_model_status(co_await run_blocking(load_generation));
  // The installed agent skills older than the server, read off the loop like initialize's.
  auto read_skills_notice = [root = state_.repo_root] { return transport::skills_notice(root); };
  if (auto notice = co_await run_blocking(read_skills_notice)) response["skills_notice"] = std::move(*notice);
  const Json running = state_.inflight.snapshot(options_.connection.slow_request_warn_s, runtime::current_request.get());
  // Left out when the snapshot is empty, rather than sent as an empty value.
  if (!running.empty()) response["running"] = running;
  co_return response;
}

// Writes the index report on the tool lane and answers with its path and counts. check_repository
// comes first because the lambda dereferences the repository pointer without a test of its own.
asio::awaitable<Json> RepoWorker::handle_generate_report() {
  if (auto refusal = check_repository("status")) co_return *refusal;
  storage::Repository* repository = state_.repository.get();
  const std::filesystem::path root = state_.repo_root;
  auto write_report = [repository, root] {
    const indexing::IndexReport report = write_index_report(*repository, root);
    Json answer = Json::object();
    answer["status"] = "written";
    answer["path"] = report_path(root).string();
    answer["files"] = report.files;
    answer["symbols"] = report.symbols;
    answer["edges"] = report.edges;
    answer["failed_files"] = report.failed_files;
    return answer;
  };
  co_return co_await state_.tool_lane.run(write_report);
}

// Combines the configured size of the tool lane with the current sizes of the other pools.
Json RepoWorker::thread_budget() { return thread_budget_of(options_.tool_threads, pool_sizes()); }

// The daemon's own threads are passed beside the budget, so the census allows for them without
// their showing in "pools".
Json RepoWorker::thread_census_report(const Json& budget) { return thread_census(budget, DAEMON_THREADS); }

}  // namespace vantel_zorvane::worker
