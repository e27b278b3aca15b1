// The worker's passes after an index change beside the embedding pass: the edge
// resolution and the report on the passes lane (a refresh its pace held back is done once
// the pace allows it), and the wiki's change count, which starts a rebuild once due.
#include <atomic>

#include "vantel_zorvane/config/yaml_io.h"
#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/utils/wiki_paths.h"
#include "vantel_zorvane/wiki/plan/page_staleness.h"
#include "vantel_zorvane/wiki/plan/plan_settings.h"
#include "vantel_zorvane/wiki/plan/steering_pages.h"
#include "vantel_zorvane/wiki/records/wiki_text.h"
#include "vantel_zorvane/worker/edge_resolver.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/upkeep_passes.h"

namespace vantel_zorvane::worker {

namespace {

// A bound on the waits of one deferred refresh: each round waits out one interval.
constexpr int MAX_DEFERRED_REPORT_ROUNDS = 1000;

}  // namespace

asio::awaitable<PassOutcome> RepoWorker::resolve_pass() {
  storage::Repository* repository = state_.repository.get();
  if (!repository) co_return idle_outcome("Edge resolver: no index");
  const std::filesystem::path root = state_.repo_root;
  // Held for the whole call: the client may be replaced on the loop meanwhile.
  std::shared_ptr<decision::DecisionClient> client = state_.decision_client;
  EdgeWatermark* watermark = &state_.edge_watermark;
  std::atomic<bool>* stopping = &state_.stopping;
  const auto stop = [stopping] { return stopping->load(); };
  // The passes of one batch (the series run until the scheduler is idle again, such as a
  // start's index pass followed by the model becoming ready) share one run budget.
  const std::int64_t batch = state_.passes->busy_periods();
  const bool same_batch = state_.resolver_budget && state_.resolver_batch == batch &&
                          state_.resolver_budget_client.lock() == client;
  if (client && !same_batch) {
    state_.resolver_budget = std::shared_ptr<decision::RunBudget>(client->new_budget(stop));
    state_.resolver_batch = batch;
    state_.resolver_budget_client = client;
  }
  std::shared_ptr<decision::RunBudget> budget = client ? state_.resolver_budget : nullptr;
  auto resolve = [repository, root, client, watermark, stop, budget] {
    return resolve_edges_pass(*repository, root, client.get(), *watermark, stop, budget.get());
  };
  co_return co_await state_.passes_lane.run(resolve);
}

asio::awaitable<PassOutcome> RepoWorker::report_pass() {
  storage::Repository* repository = state_.repository.get();
  if (!repository || state_.presence.lost) co_return idle_outcome("Report: no index");
  const std::filesystem::path root = state_.repo_root;
  ReportPace* pace = &state_.report_pace;
  // The report is a file of the index directory: none is written while that directory may
  // be being deleted.
  // The report and the graph are files of the index directory: they go through the side
  // files' gate, which writes nothing into a directory being deleted and waits a moment for
  // one made just now to fall quiet.
  SideFileGate* gate = &state_.side_files;
  const double wait_s = 2 * gate->quiet_s();
  std::atomic<bool>* stopping = &state_.stopping;
  auto refresh = [repository, root, pace, gate, wait_s, stopping, opened = state_.presence.opened] {
    if (opened && index_presence(indexing::index_db_path(root), *opened) != IndexPresence::present) {
      return idle_outcome("Report: the index file is gone");
    }
    const auto gated = [gate, wait_s, &opened](const std::function<void()>& write) {
      return gate->write_when_quiet(opened, write, wait_s);
    };
    return refresh_report_pass(*repository, root, *pace, transport::monotonic_s(), gated,
                               [stopping] { return stopping->load(); });
  };
  PassOutcome outcome = co_await state_.passes_lane.run(refresh);
  if (!state_.report_refresh_deferred && !state_.stopping && pace->held_back_due_s()) {
    state_.report_refresh_deferred = true;
    spawn_bg_task(deferred_report_refresh(), "deferred-report");
  }
  co_return outcome;
}

asio::awaitable<void> RepoWorker::deferred_report_refresh() {
  struct Done {
    WorkerState& state;
    ~Done() { state.report_refresh_deferred = false; }
  } done{state_};
  // Until no refresh waits: a change held back meanwhile moves the time on.
  for (int round = 0; round < MAX_DEFERRED_REPORT_ROUNDS; ++round) {
    const std::optional<double> due = state_.report_pace.held_back_due_s();
    if (!due) co_return;
    const double wait_s = *due - transport::monotonic_s();
    if (wait_s > 0 && co_await sleep_or_shutdown(wait_s)) co_return;
    if (state_.stopping) co_return;
    const PassOutcome outcome = co_await report_pass();
    if (outcome.message) {
      detail::repo_worker_log().logf(logging::LogLevel::debug, "Deferred report refresh of %s: %s",
                                     state_.repo_root.string(), *outcome.message);
    }
  }
}

asio::awaitable<PassOutcome> RepoWorker::wiki_pass(Change change) {
  // Counted in the checked-out branch's wiki state, which only a built wiki has.
  struct Count {
    std::string branch;
    std::int64_t since = 0;
    bool due = false;
  };
  auto count = [this, files = change.files]() -> Count {
    Count counted;
    counted.branch = current_branch();
    storage::Repository* repository = state_.repository.get();
    if (repository == nullptr) return counted;
    // A linked wiki directory is never built into.
    if (wiki::wiki_directory_refusal(state_.repo_root, utils::wiki_directory(state_.repo_root, counted.branch))) {
      return counted;
    }
    counted.since = repository->wiki.bump_wiki_changed(counted.branch, files);
    const bool built = repository->wiki.get_wiki_state(counted.branch).has_value();
    const config::Value wiki = config::load_effective_config(state_.repo_root, config::BadFile::warn).values.at("wiki");
    const Json threshold = wiki.value("rebuild_after_changes", Json(0));
    counted.due =
        wiki_rebuild_due(counted.since, threshold.is_number_integer() ? threshold.get<std::int64_t>() : 0, built);
    // A build is started only for a stored page the changes made stale: a change the last
    // build already read (its passes ran after it) starts none.
    if (counted.due) {
      std::map<std::string, std::string> hashes;
      for (const auto& [path, hash] : repository->symbols.get_file_content_hashes()) hashes[wiki::norm(path)] = hash;
      const bool steering = wiki::wiki_setting_bool(wiki, "steering", true);
      const std::string steering_hash = steering ? wiki::load_steering(state_.repo_root, true).hash : std::string();
      counted.due =
          !wiki::stale_page_ids(hashes, repository->wiki.list_wiki_pages(counted.branch), steering_hash).empty();
    }
    return counted;
  };
  const Count counted = co_await state_.blocking_lane.run(count);
  state_.wiki_changed_counter = counted.since;
  bool started = false;
  if (counted.due && !wiki_build_in_flight() && !state_.stopping) {
    co_await start_wiki_build(std::nullopt, counted.branch, false, false, "changes");
    started = true;
  }
  co_return wiki_change_outcome(change, counted.since, started);
}

}  // namespace vantel_zorvane::worker
