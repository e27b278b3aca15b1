/*
 * Passes calls through to the decision store of one repository's index for as long as the cache is
 * open. Calls share gate_ for their whole run and close() takes it exclusively, so the repository
 * pointer cannot be cleared under a call in progress. After closing, a lookup misses and pruning
 * reports 0, while booking or summing costs throws CacheClosed.
 */
#include "vantel_zorvane/decision/decision_cache.h"

#include <mutex>

namespace vantel_zorvane::decision {

namespace {

constexpr const char* CLOSED_MESSAGE = "the index of this decision cache is closed";

}  // namespace

bool RepositoryCache::closed() const {
  std::shared_lock lock(gate_);
  return repository_ == nullptr;
}

std::optional<nlohmann::ordered_json> RepositoryCache::get_decision(const std::string& key) {
  std::shared_lock lock(gate_);
  if (repository_ == nullptr) return std::nullopt;
  const std::optional<storage::CachedDecision> row = repository_->decisions.get_decision(key);
  if (!row) return std::nullopt;
  nlohmann::ordered_json cached = nlohmann::ordered_json::object();
  cached["model"] = row->model;
  cached["answers"] = row->answers;
  cached["input_tokens"] = row->input_tokens;
  cached["output_tokens"] = row->output_tokens;
  cached["cost"] = row->cost;
  return cached;
}

void RepositoryCache::record_decision(const PaidAnswer& paid) {
  std::shared_lock lock(gate_);
  if (repository_ == nullptr) throw CacheClosed(CLOSED_MESSAGE);
  // Starts out holding nothing and takes the lock when a mutex was given. gate_ is taken first,
  // here and in pruning; being the later local, this lock is also released first.
  std::shared_lock<std::shared_mutex> writes;
  if (kept_rows_writes_ != nullptr) writes = std::shared_lock(*kept_rows_writes_);
  repository_->decisions.record_decision(paid);
}

double RepositoryCache::decision_cost_since(const std::string& since) {
  std::shared_lock lock(gate_);
  if (repository_ == nullptr) throw CacheClosed(CLOSED_MESSAGE);
  return repository_->decisions.decision_cost_since(since);
}

std::int64_t RepositoryCache::prune_decisions(std::int64_t older_than_days) {
  std::shared_lock lock(gate_);
  if (repository_ == nullptr) return 0;
  std::shared_lock<std::shared_mutex> writes;
  if (kept_rows_writes_ != nullptr) writes = std::shared_lock(*kept_rows_writes_);
  return repository_->decisions.prune_decisions(older_than_days);
}

void RepositoryCache::close() {
  std::unique_lock lock(gate_);
  repository_ = nullptr;
}

}  // namespace vantel_zorvane::decision
