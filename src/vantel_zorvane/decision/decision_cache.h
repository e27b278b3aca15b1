// Where a decision client caches its answers and books what they cost: the interface the
// client calls, and its implementation over one repository's index (the decision store).
//
// The index's cache may be closed (the worker does it before it lets go of that index, or
// swaps a new one in): every operation waits for the calls under way, and after it reads
// give nothing and writes fail, so no paid reply is booked into an index that is gone.
// Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/decisions/decision_store.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::decision {

using PaidAnswer = storage::PaidAnswer;

// The error of a write into a closed cache.
class CacheClosed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DecisionCache {
 public:
  virtual ~DecisionCache() = default;
  // Whether the store was closed: a write that fails then failed because of it.
  virtual bool closed() const = 0;
  // {"model", "answers", "input_tokens", "output_tokens", "cost"} cached under `key`, or none.
  virtual std::optional<nlohmann::ordered_json> get_decision(const std::string& key) = 0;
  // The ledger row and, when valid, the cached answers, in one transaction.
  virtual void record_decision(const PaidAnswer& paid) = 0;
  // USD of the ledger rows paid at or after `since` ("YYYY-MM-DD[ HH:MM:SS]").
  virtual double decision_cost_since(const std::string& since) = 0;
  // Lets go of the answers cached more than `older_than_days` days ago; how many went.
  virtual std::int64_t prune_decisions(std::int64_t older_than_days) = 0;
};

// The cache in one repository's index, which must outlive it or be closed first. Each write
// holds `kept_rows_writes` (when given) shared, so that a rebuild that carries the kept rows
// over and swaps its index in, holding it exclusive, misses none.
class RepositoryCache : public DecisionCache {
 public:
  explicit RepositoryCache(storage::Repository& repository, std::shared_mutex* kept_rows_writes = nullptr)
      : repository_(&repository), kept_rows_writes_(kept_rows_writes) {}

  bool closed() const override;
  std::optional<nlohmann::ordered_json> get_decision(const std::string& key) override;
  // Throws CacheClosed once closed.
  void record_decision(const PaidAnswer& paid) override;
  // Throws CacheClosed once closed (the day's figure cannot be read, so no paid call is
  // admitted).
  double decision_cost_since(const std::string& since) override;
  std::int64_t prune_decisions(std::int64_t older_than_days) override;
  // Waits for the calls under way; from then on the repository is never touched.
  void close();

 private:
  mutable std::shared_mutex gate_;  // shared by each call, exclusive to close
  storage::Repository* repository_;  // guarded by gate_; none once closed
  std::shared_mutex* kept_rows_writes_;
};

}  // namespace vantel_zorvane::decision
