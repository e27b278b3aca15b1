#include "vantel_zorvane/worker/index_repair.h"

#include <fmt/format.h>

#include <system_error>

#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/storage/index_check.h"
#include "vantel_zorvane/storage/index_failure.h"
#include "vantel_zorvane/tool_handlers/answer_builders.h"
#include "vantel_zorvane/utils/files_below.h"
#include "vantel_zorvane/worker/repo_worker.h"

namespace vantel_zorvane::worker {

namespace fs = std::filesystem;

namespace {

// The pause between two looks at the indexer task a repair waits for: the pass a damaged
// file broke ends at its next statement.
constexpr double REPAIR_WAIT_STEP_S = 0.05;

const logging::Logger& repair_log() {
  static const logging::Logger instance("vantel_zorvane.worker.index_repair");
  return instance;
}

std::string damaged_index_reason(const fs::path& root, const fs::path& db_path, const std::string& detail) {
  return fmt::format("the index {} is damaged ({})", storage::path_in_repository(root, db_path), detail);
}

}  // namespace

std::optional<SetAsideIndex> set_aside_damaged_index(const fs::path& root, const fs::path& db_path,
                                                     std::optional<std::string> found) {
  std::string detail;
  if (found) {
    detail = std::move(*found);
  } else {
    const storage::IndexCheck check = storage::check_index_file(db_path);
    if (check.verdict == storage::IndexCheckVerdict::unfinished) {
      repair_log().logf(logging::LogLevel::warning, "The check of the index %s did not finish (%s): it is opened as it is",
                        db_path.string(), check.detail);
    }
    if (check.verdict != storage::IndexCheckVerdict::damaged) return std::nullopt;
    detail = check.detail;
  }
  SetAsideIndex set_aside{damaged_index_reason(root, db_path, detail), storage::salvage_kept_tables(db_path)};
  // Deleted without following a symbolic link below the root: a link on the way deletes
  // nothing (utils::LinkRefused).
  const std::optional<std::string> relative = utils::relative_below(root, db_path);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (relative && !relative->empty()) {
      utils::remove_file_below(root, *relative + suffix);
    } else {
      fs::remove(db_path.string() + suffix);
    }
  }
  return set_aside;
}

std::string repair_carry_note(const std::string& losses) {
  if (losses.empty()) return "Every row of the memories, of the wiki and of the decision model's cache and spend was carried over.";
  return "Not carried over from the damaged index: " + losses + ".";
}

std::unique_ptr<storage::Repository> RepoWorker::open_checked_index(const fs::path& db_path) {
  std::optional<SetAsideIndex> set_aside = set_aside_damaged_index(state_.repo_root, db_path);
  std::unique_ptr<storage::Repository> repository;
  try {
    repository = std::make_unique<storage::Repository>(db_path);
  } catch (const storage::DatabaseError& error) {
    if (set_aside || !storage::is_damage_code(error.code())) throw;
    set_aside = set_aside_damaged_index(state_.repo_root, db_path, std::string(error.what()));
    repository = std::make_unique<storage::Repository>(db_path);
  }
  if (set_aside) {
    storage::write_kept_rows(repository->db(), set_aside->salvage.tables);
    const std::string losses = set_aside->salvage.losses();
    repair_log().logf(logging::LogLevel::warning, "%s: it was set aside and is rebuilt. %s", set_aside->reason,
                      repair_carry_note(losses));
    // The start waits for this call on its lane before it reads the state again.
    state_.repair.damage = set_aside->reason;
    state_.repair.found_at_open = true;
    state_.repair.losses_at_open = losses;
  }
  return repository;
}

void RepoWorker::on_index_damage(int, std::string message) {
  if (state_.stopping) return;
  runtime::EventLoop* loop = loop_;
  if (loop == nullptr) return;
  std::weak_ptr<int> alive = alive_;
  loop->try_post_threadsafe([this, alive, message = std::move(message)] {
    if (!alive.lock() || state_.stopping || !state_.repository) return;
    start_index_repair(damaged_index_reason(state_.repo_root, state_.repository->db().db_path(), message));
  });
}

void RepoWorker::start_index_repair(std::string reason) {
  if (state_.stopping || !state_.repository || state_.repair.repairing || state_.repair.failure) return;
  state_.repair.damage = std::move(reason);
  state_.repair.repairing = true;
  repair_log().logf(logging::LogLevel::error, "%s: the worker rebuilds it", *state_.repair.damage);
  std::optional<runtime::Task<void>> before = state_.indexer_task;
  state_.indexer_task = runtime::detached_task(repair_index(std::move(before)), "index-repair");
}

asio::awaitable<void> RepoWorker::repair_index(std::optional<runtime::Task<void>> before) {
  if (before) {
    while (!before->done()) co_await runtime::sleep(runtime::Seconds(REPAIR_WAIT_STEP_S));
  }
  co_await start_indexing();
  const bool at_open = state_.repair.found_at_open;
  if (at_open) state_.first_index_building = true;
  // A live damaged file gives its kept rows at the swap, so that none written since is lost.
  auto salvaged = std::make_shared<std::optional<storage::KeptRowsSalvage>>();
  std::function<void(storage::Database&, storage::Database&)> carry;
  if (!at_open) {
    carry = [salvaged](storage::Database& live, storage::Database& staging) {
      storage::KeptRowsSalvage salvage = storage::salvage_kept_tables(live.db_path());
      storage::write_kept_rows(staging, salvage.tables);
      *salvaged = std::move(salvage);
    };
  }
  std::optional<std::string> failure;
  bool cancelled = false;
  try {
    co_await rebuild_index(std::move(carry));
    const fs::path db_path = state_.repository->db().db_path();
    auto check = [db_path] { return storage::check_index_file(db_path); };
    const storage::IndexCheck after = co_await state_.blocking_lane.run(check);
    if (after.verdict == storage::IndexCheckVerdict::damaged) {
      failure = "the rebuilt index is damaged too (" + after.detail + "): the disk may be failing";
    }
  } catch (const runtime::CancelledError&) {
    cancelled = true;
  } catch (const std::exception& error) {
    failure = error.what();
  }
  state_.pass_indexer = nullptr;
  {
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    state_.pass_progress = {};
  }
  co_await finish_indexing();
  state_.repair.repairing = false;
  state_.first_index_building = false;
  if (cancelled) throw runtime::CancelledError();

  Json notice = Json::object();
  if (failure) {
    state_.repair.failure = failure;
    repair_log().logf(logging::LogLevel::error, "The repair of the damaged index of %s failed: %s",
                      state_.repo_root.string(), *failure);
    notice["type"] = "index_repair_failed";
    notice["error"] = *failure;
  } else {
    const std::string losses = at_open ? state_.repair.losses_at_open : (*salvaged ? (*salvaged)->losses() : "");
    const std::string note = "The damaged index was rebuilt (" + *state_.repair.damage + "). " + repair_carry_note(losses);
    state_.repair.damage.reset();
    state_.repair.found_at_open = false;
    state_.repair.losses_at_open.clear();
    state_.repair.last_repair = note;
    repair_log().log(losses.empty() ? logging::LogLevel::info : logging::LogLevel::warning, note);
    notice["type"] = "index_repaired";
    notice["note"] = note;
    if (!losses.empty()) notice["not_carried"] = losses;
  }
  try {
    co_await broadcast_status(std::move(notice));
  } catch (const std::exception& error) {
    repair_log().logf(logging::LogLevel::warning, "The end of the index repair was not announced: %s", error.what());
  }
  if (!failure && !state_.stopping) state_.passes->trigger(Trigger::REINDEX);
}

std::optional<Json> RepoWorker::damaged_index_status() {
  if (!state_.repair.damage) return std::nullopt;
  tool_handlers::IndexStatus status;
  status.status = state_.repair.failure ? "error" : "indexing";
  status.health = state_.repair.failure ? "unhealthy" : "degraded";
  {
    std::lock_guard<std::mutex> hold(state_.progress_mutex);
    status.progress = state_.pass_progress.progress.value_or(0);
    status.phase = state_.pass_progress.phase;
    status.phase_detail = state_.pass_progress.phase_detail;
  }
  Json answer = tool_handlers::build_index_status_response(status);
  answer["reason"] = *state_.repair.damage;
  if (state_.repair.failure) {
    answer["error"] = "The repair of the damaged index failed: " + *state_.repair.failure +
                      ". Move the index file away and restart the worker, which builds it anew.";
  } else {
    std::string repair =
        "The worker rebuilds the index from the repository's files, carrying the memories, the wiki and the "
        "decision model's cache and spend over as far as the damaged file gives them.";
    if (state_.repair.found_at_open) {
      repair += state_.repair.losses_at_open.empty() ? " Every kept row was read from it."
                                                     : " Not readable in it: " + state_.repair.losses_at_open + ".";
    }
    answer["repair"] = std::move(repair);
  }
  answer["project_root"] = state_.repo_root.string();
  return answer;
}

std::optional<Json> RepoWorker::damaged_index_refusal(std::string_view tool) {
  if (!state_.repair.damage) return std::nullopt;
  Json refusal = Json::object();
  std::string error = "The " + std::string(tool) + " tool cannot read the index now: " + *state_.repair.damage + ". ";
  error += state_.repair.failure ? "Its repair failed (" + *state_.repair.failure + "): move the index file away and restart the worker."
                                 : "The worker rebuilds it; ask again when status(action=\"check\") says ready.";
  refusal["error"] = std::move(error);
  refusal["status"] = state_.repair.failure ? "error" : "indexing";
  return refusal;
}

}  // namespace vantel_zorvane::worker
