// The worker's passes after an index change beside the embedding pass: the edge
// resolution and the report on the passes lane, and the wiki's change count on the loop.
#include <atomic>

#include "vantel_zorvane/transport/keepalive.h"
#include "vantel_zorvane/worker/repo_worker.h"
#include "vantel_zorvane/worker/upkeep_passes.h"

namespace vantel_zorvane::worker {

asio::awaitable<PassOutcome> RepoWorker::resolve_pass() {
  storage::Repository* repository = state_.repository.get();
  if (!repository) co_return idle_outcome("Edge resolver: no index");
  const std::filesystem::path root = state_.repo_root;
  const bool has_client = state_.decision_client.has_value();
  std::atomic<bool>* stopping = &state_.stopping;
  auto resolve = [repository, root, has_client, stopping] {
    return resolve_edges_pass(*repository, root, has_client, [stopping] { return stopping->load(); });
  };
  co_return co_await state_.passes_lane.run(resolve);
}

asio::awaitable<PassOutcome> RepoWorker::report_pass() {
  storage::Repository* repository = state_.repository.get();
  if (!repository) co_return idle_outcome("Report: no index");
  const std::filesystem::path root = state_.repo_root;
  ReportPace* pace = &state_.report_pace;
  auto refresh = [repository, root, pace] { return refresh_report_pass(*repository, root, *pace, transport::monotonic_s()); };
  co_return co_await state_.passes_lane.run(refresh);
}

asio::awaitable<PassOutcome> RepoWorker::wiki_pass(Change change) {
  co_return count_wiki_change(change, state_.wiki_changed_counter);
}

}  // namespace vantel_zorvane::worker
