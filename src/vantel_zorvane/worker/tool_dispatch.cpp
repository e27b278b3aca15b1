// The worker's tool dispatch: the dispatcher of each tool, the repository check, the binding
// of a blocking handler with the worker's context on the tool lane, and the performance
// statistics answer.
#include <algorithm>
#include <memory>

#include "vantel_zorvane/context/task_pack_builder.h"
#include "vantel_zorvane/tool_handlers/code/context.h"
#include "vantel_zorvane/tool_handlers/code/explore.h"
#include "vantel_zorvane/tool_handlers/code/file_tool.h"
#include "vantel_zorvane/tool_handlers/code/memory.h"
#include "vantel_zorvane/tool_handlers/code/symbols.h"
#include "vantel_zorvane/tool_handlers/listings/architecture.h"
#include "vantel_zorvane/tool_handlers/listings/files_tool.h"
#include "vantel_zorvane/tool_handlers/listings/git_tool.h"
#include "vantel_zorvane/tool_handlers/listings/quality.h"
#include "vantel_zorvane/tool_handlers/listings/search.h"
#include "vantel_zorvane/tool_handlers/listings/tests_tool.h"
#include "vantel_zorvane/tool_handlers/wiki/wiki_lens.h"
#include "vantel_zorvane/utils/best_effort.h"
#include "vantel_zorvane/utils/timing.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/tool_pipeline.h"
#include "vantel_zorvane/worker/worker_embedding.h"

namespace vantel_zorvane::worker {

namespace {

// Each tool's dispatcher; a tool served later adds its line here.
using Dispatcher = RepoWorker::Dispatcher;

const std::pair<std::string_view, Dispatcher> DISPATCHERS[] = {
    {"status", &RepoWorker::handle_status},
    {"search", &RepoWorker::handle_search},
    {"explore", &RepoWorker::handle_explore},
    {"symbol", &RepoWorker::handle_symbol},
    {"tests", &RepoWorker::handle_tests},
    {"file", &RepoWorker::handle_file},
    {"files", &RepoWorker::handle_files},
    {"architecture", &RepoWorker::handle_architecture},
    {"git", &RepoWorker::handle_git},
    {"quality", &RepoWorker::handle_quality},
    {"context", &RepoWorker::handle_context},
    {"remember", &RepoWorker::handle_remember},
    {"wiki", &RepoWorker::handle_wiki},
    {"config", &RepoWorker::handle_config},
    {"get_tool_performance_stats", &RepoWorker::handle_get_tool_performance_stats},
};

// The key under which an answer lists the best-effort steps that fell back while its
// handler ran.
constexpr const char* DEGRADED_KEY = "degraded";

}  // namespace

std::optional<ToolHandler> RepoWorker::tool_dispatcher(std::string_view tool) {
  for (const auto& [name, member] : DISPATCHERS) {
    if (name != tool) continue;
    return ToolHandler([this, member, tool_name = std::string(name)](Json params) {
      return run_dispatcher(member, tool_name, std::move(params));
    });
  }
  return std::nullopt;
}

asio::awaitable<Json> RepoWorker::run_dispatcher(Dispatcher member, std::string tool, Json params) {
  // The tool's health counts its answers and failures; a cancelled call is neither.
  Json answer;
  try {
    co_await open_index_again();
    answer = co_await (this->*member)(std::move(params));
  } catch (const runtime::CancelledError&) {
    throw;
  } catch (...) {
    if (state_.tool_health) state_.tool_health->record(tool, false);
    throw;
  }
  if (state_.tool_health) state_.tool_health->record(tool, !(answer.is_object() && answer.contains("error")));
  co_return answer;
}

std::optional<Json> RepoWorker::check_repository(std::string_view tool) {
  if (auto lost = check_index_presence(tool)) return lost;
  if (state_.repository) return damaged_index_refusal(tool);
  if (state_.index_dir_linked && state_.index_open_error) return linked_index_answer(tool, *state_.index_open_error);
  Json refusal = Json::object();
  const std::string why = state_.index_open_error ? ": " + *state_.index_open_error + ". Fix the cause: the next call opens it again."
                                                 : " (the worker's log says why). Fix the cause and restart the worker.";
  refusal["error"] = "The " + std::string(tool) + " tool has no index to read: the index of " + state_.repo_root.string() +
                     " could not be opened" + why;
  refusal["status"] = "not_initialized";
  return refusal;
}

asio::awaitable<Json> RepoWorker::call_tool(const BlockingHandler& handler, Json bound,
                                            std::vector<tools::ContextEntry> context, bool only_reads_the_index) {
  std::vector<tools::ContextEntry> offered;
  offered.reserve(5 + context.size());
  offered.push_back({std::string(CONTEXT_REPOSITORY), state_.repository.get()});
  offered.push_back({std::string(CONTEXT_REPO_ROOT), state_.repo_root});
  std::atomic<bool>* stopping = &state_.stopping;
  offered.push_back({std::string(CONTEXT_SHOULD_STOP), std::function<bool()>([stopping] { return stopping->load(); })});
  // A wiki lens for this call: it reads nothing until a handler looks up pages.
  auto lens = std::make_shared<tool_handlers::WikiLens>(
      *state_.repository, [this] { return embedding_ ? embedding_->lens_branch() : current_branch(); },
      state_.repo_root, std::nullopt, embedding_ ? query_embedder() : retrieval::QueryEmbedder{});
  offered.push_back({std::string(CONTEXT_WIKI_LENS), static_cast<const tool_handlers::WikiPageLookup*>(lens.get())});
  // The worker's retriever lives as long as the index: its tables are built once, not per call.
  offered.push_back({std::string(CONTEXT_RETRIEVER), state_.retriever.get()});
  for (auto& entry : context) offered.push_back(std::move(entry));
  auto arguments = std::make_shared<tools::HandlerArguments>(tools::handler_kwargs(handler.signature, bound, std::move(offered)));
  auto call = handler.call;
  storage::Repository* repository = state_.repository.get();
  IndexBeforeChange* before_change = only_reads_the_index && repository != nullptr ? &state_.before_change : nullptr;
  // Runs the handler once with exactly its arguments and names the best-effort steps that
  // fell back meanwhile in its answer; its exceptions pass through. While a pass changes
  // much of the index, a handler that only reads it reads it as it stood before; what such
  // a call put in the query cache is emptied with it, by the pass's end or, when the call
  // ends after that, here.
  auto reporting_degraded = [call, arguments, lens, before_change, repository]() {
    std::optional<IndexBeforeChange::Reading> reading;
    if (before_change != nullptr) {
      reading.emplace(*before_change, repository->db());
      if (reading->before_change()) mark_answer_before_change();
    }
    struct ForgetCached {
      const std::optional<IndexBeforeChange::Reading>& reading;
      IndexBeforeChange* before_change;
      storage::Repository* repository;
      ~ForgetCached() {
        if (reading && reading->before_change() && !before_change->held()) repository->clear_query_cache();
      }
    } forget_cached{reading, before_change, repository};
    utils::DegradedSteps degraded;
    Json answer = call(*arguments);
    if (!degraded.labels().empty() && answer.is_object() && !answer.contains(DEGRADED_KEY)) {
      answer[DEGRADED_KEY] = degraded.labels();
    }
    return answer;
  };
  co_return co_await state_.tool_lane.run(reporting_degraded);
}

asio::awaitable<Json> RepoWorker::handle_search(Json params) {
  if (auto refusal = check_repository("search")) co_return *refusal;
  const Json bound = tools::bind_arguments("search", params);
  std::optional<std::vector<float>> query_embedding;
  std::optional<std::string> embedding_note;
  const Json query = bound.value("query", Json(nullptr));
  if (bound.value("action", Json(nullptr)) == "semantic" && query.is_string() && !query.get_ref<const std::string&>().empty()) {
    const std::string text = query.get<std::string>();
    std::tie(query_embedding, embedding_note) = co_await embed_query(text);
  }
  static const BlockingHandler handler{tool_handlers::search_handler_signature(), tool_handlers::handle_search};
  std::vector<tools::ContextEntry> context;
  context.push_back({"query_embedding", query_embedding});
  context.push_back({"embedding_note", embedding_note});
  context.push_back({"embedding_engine", embedding_ ? embedding_->engine() : nullptr});
  context.push_back({"embedding_backlog", embedding_ ? embedding_->backlog_reason() : std::nullopt});
  context.push_back({"decision_client", state_.decision_client});
  co_return co_await call_tool(handler, bound, std::move(context), ONLY_READS_THE_INDEX);
}

// The wiki lens is offered empty, so no pages are added; the memory lookup adds the
// memories near the query once the model is ready.
asio::awaitable<Json> RepoWorker::handle_explore(Json params) {
  if (auto refusal = check_repository("explore")) co_return *refusal;
  // While the embedding model loads, the answer is not kept for a repeat of the call.
  retrieving_while_the_model_loads();
  Json bound = tools::bind_arguments("explore", params);
  // While the first index is built, or a pass changes much of it, the budget leaves room
  // for the block that says so.
  std::int64_t room = state_.before_change.held() ? index_changing_tokens() : 0;
  if (const Json building = index_building(); !building.is_null()) room += index_building_tokens(building);
  if (room > 0 && bound.is_object()) {
    const auto budget = bound.find("token_budget");
    if (budget != bound.end() && budget->is_number_integer()) {
      *budget = std::max<std::int64_t>(1, budget->get<std::int64_t>() - room);
    }
  }
  static const BlockingHandler handler{tool_handlers::explore_handler_signature(), tool_handlers::handle_explore};
  std::vector<tools::ContextEntry> context;
  context.push_back({"memory_lookup", memory_lookup()});
  co_return co_await call_tool(handler, bound, std::move(context), ONLY_READS_THE_INDEX);
}

asio::awaitable<Json> RepoWorker::handle_symbol(Json params) {
  if (auto refusal = check_repository("symbol")) co_return *refusal;
  const Json bound = tools::bind_arguments("symbol", params);
  static const BlockingHandler handler{tool_handlers::symbol_handler_signature(), tool_handlers::handle_symbol_call};
  co_return co_await call_tool(handler, bound, {}, ONLY_READS_THE_INDEX);
}

asio::awaitable<Json> RepoWorker::handle_tests(Json params) {
  if (auto refusal = check_repository("tests")) co_return *refusal;
  const Json bound = tools::bind_arguments("tests", params);
  static const BlockingHandler handler{tool_handlers::tests_handler_signature(), tool_handlers::handle_tests};
  co_return co_await call_tool(handler, bound, {}, ONLY_READS_THE_INDEX);
}

asio::awaitable<Json> RepoWorker::handle_file(Json params) {
  if (auto refusal = check_repository("file")) co_return *refusal;
  const Json bound = tools::bind_arguments("file", params);
  static const BlockingHandler handler{tool_handlers::file_tool_signature(), tool_handlers::handle_file_tool};
  co_return co_await call_tool(handler, bound, {}, ONLY_READS_THE_INDEX);
}

asio::awaitable<Json> RepoWorker::handle_files(Json params) {
  if (auto refusal = check_repository("files")) co_return *refusal;
  const Json bound = tools::bind_arguments("files", params);
  static const BlockingHandler handler{tool_handlers::files_handler_signature(), tool_handlers::handle_files};
  co_return co_await call_tool(handler, bound, {}, ONLY_READS_THE_INDEX);
}

asio::awaitable<Json> RepoWorker::handle_architecture(Json params) {
  if (auto refusal = check_repository("architecture")) co_return *refusal;
  const Json bound = tools::bind_arguments("architecture", params);
  static const BlockingHandler handler{tool_handlers::architecture_handler_signature(),
                                       tool_handlers::handle_architecture};
  co_return co_await call_tool(handler, bound, {}, ONLY_READS_THE_INDEX);
}

asio::awaitable<Json> RepoWorker::handle_git(Json params) {
  if (auto refusal = check_repository("git")) co_return *refusal;
  const Json bound = tools::bind_arguments("git", params);
  static const BlockingHandler handler{tool_handlers::git_handler_signature(), tool_handlers::handle_git_tool};
  co_return co_await call_tool(handler, bound, {}, ONLY_READS_THE_INDEX);
}

// The quality handler takes the decision client and the tool-health limits; it asks
// neither today.
asio::awaitable<Json> RepoWorker::handle_quality(Json params) {
  if (auto refusal = check_repository("quality")) co_return *refusal;
  const Json bound = tools::bind_arguments("quality", params);
  static const BlockingHandler handler{tool_handlers::quality_handler_signature(), tool_handlers::handle_quality_tool};
  std::vector<tools::ContextEntry> context;
  context.push_back({"decision_client", state_.decision_client});
  context.push_back({"tools_config", state_.tool_health ? state_.tool_health->limits : Json(nullptr)});
  co_return co_await call_tool(handler, bound, std::move(context), ONLY_READS_THE_INDEX);
}

// A task pack is marked temporary while the embedding model loads; every call gets a
// builder of its own over the worker's index and retriever. While the first index is
// built, or a pass changes much of it, the budget leaves room for the block that says so;
// the task pack says how far a first index has come.
asio::awaitable<Json> RepoWorker::handle_context(Json params) {
  if (auto refusal = check_repository("context")) co_return *refusal;
  Json bound = tools::bind_arguments("context", params);
  const Json action = bound.value("action", Json(nullptr));
  if (action == "task") retrieving_while_the_model_loads();
  std::optional<int> indexing_progress;
  std::int64_t room = state_.before_change.held() ? index_changing_tokens() : 0;
  if (const Json building = index_building(); !building.is_null()) {
    if (bound.is_object() && action.is_string()) indexing_progress = building.value("progress", 0);
    room += index_building_tokens(building);
  }
  if (room > 0 && bound.is_object() && action.is_string()) {
    Json budget = bound.value("token_budget", Json(nullptr));
    if (budget.is_null()) budget = tools::action_default("context", "token_budget", action.get<std::string>());
    if (budget.is_number_integer()) bound["token_budget"] = std::max<std::int64_t>(1, budget.get<std::int64_t>() - room);
  }
  static const BlockingHandler handler{tool_handlers::context_handler_signature(), tool_handlers::handle_context};
  std::vector<tools::ContextEntry> context;
  context.push_back({"task_pack_builder", std::make_shared<context::TaskPackBuilder>(*state_.repository,
                                                                                   state_.retriever.get(), true)});
  context.push_back({"memory_lookup", memory_lookup()});
  context.push_back({"indexing_progress", indexing_progress});
  co_return co_await call_tool(handler, bound, std::move(context), ONLY_READS_THE_INDEX);
}

// The memory handler gets the engine only once its model is ready, so it never waits.
asio::awaitable<Json> RepoWorker::handle_remember(Json params) {
  if (auto refusal = check_repository("remember")) co_return *refusal;
  const Json bound = tools::bind_arguments("remember", params);
  static const BlockingHandler handler{tool_handlers::remember_handler_signature(), tool_handlers::handle_remember};
  std::vector<tools::ContextEntry> context;
  context.push_back({"embedding_engine", embedding_ ? embedding_->ready_embedding_engine() : nullptr});
  context.push_back({"kept_rows_writes", &state_.kept_rows_writes});
  co_return co_await call_tool(handler, bound, std::move(context));
}

asio::awaitable<Json> RepoWorker::handle_get_tool_performance_stats(Json) {
  const Json all_stats = utils::get_timing_collector().get_all_stats();
  long long total = 0;
  const auto add = [&total](const Json& record) {
    if (!record.is_object()) return;
    const auto count = record.find("count");
    if (count != record.end() && count->is_number()) total += count->get<long long>();
  };
  if (all_stats.is_array() || all_stats.is_object()) {
    for (const auto& record : all_stats) add(record);
  }
  Json answer = Json::object();
  answer["tools"] = all_stats;
  answer["total_calls"] = total;
  if (state_.tool_health) answer["tool_health"] = state_.tool_health->get_health_summary();
  co_return answer;
}

}  // namespace vantel_zorvane::worker
