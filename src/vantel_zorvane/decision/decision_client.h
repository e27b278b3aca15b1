// The decision client: narrow, typed questions about a state put to a decision model
// behind the decisions endpoint at decision_model.endpoint_url, answered from the answer cache when
// it can, else by one paid call bounded by the UTC day's cost cap, a batch pass's run
// budget or a tool's deadline, booked in the spend ledger.
//
// A paid call is admitted against the day's cap with the most it can cost: its input
// tokens (the request's bytes, or more when replies used more) at the input price plus
// decision_model.max_output_tokens_per_call at the output price; without either price, the
// most replies of its feature cost so far (infinite before the first: that call runs
// alone). It settles at the reply's cost; a failed call gives its share back, charged what
// the endpoint reported or what the attempts sent and never read may have cost.
//
// One client per repository worker. Blocking and safe to call from any number of threads:
// `mutex_` (plain) guards only the served build, held for a field read or write and never
// across the store, the network or a wait; the bounds and the refusal window lock
// themselves. The cache is called without any lock of the client's.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "vantel_zorvane/config/schema.h"
#include "vantel_zorvane/decision/decision_attempts.h"
#include "vantel_zorvane/decision/decision_cache.h"
#include "vantel_zorvane/decision/decision_config.h"
#include "vantel_zorvane/decision/decision_exchange.h"
#include "vantel_zorvane/decision/decision_questions.h"
#include "vantel_zorvane/decision/spending_bounds.h"
#include "vantel_zorvane/http/http.h"

namespace vantel_zorvane::decision {

// The bytes of a request counted as one input token when the rates give no bound.
inline constexpr std::int64_t BYTES_PER_TOKEN = 3;

inline constexpr const char* NOT_CONFIGURED_MESSAGE =
    "decision model is not configured (need decision_model.enabled, decision_model.endpoint_url, "
    "decision_model.model and the VANTEL_ZORVANE_DECISION_API_KEY environment variable)";

// What bounds one paid call: a batch pass's budget or a tool's deadline (an instant on the
// client's clock), never both; neither: the client's decision_model.tool_deadline_s from the
// moment the call is found neither cached nor refused.
struct DecideLimits {
  RunBudget* budget = nullptr;
  std::optional<double> deadline;
};

// What a client runs on; each empty member takes the real one.
struct ClientSeams {
  Clock clock;            // monotonic seconds; empty: http::monotonic_now
  TodayFunction today;    // empty: utc_today
  http::Transport transport;  // empty: the HTTP client's sender
  http::Wait wait;        // empty: http::wait_unless_stopped
};

class DecisionClient {
 public:
  // Throws std::invalid_argument "decision_model.endpoint_url must start with http:// or https://" for
  // another scheme, and "decision_model.endpoint_url must use https:// unless its host is a loopback
  // address (the API key would cross the network in clear)" for plain HTTP elsewhere. An
  // empty endpoint builds an unconfigured client. Sends and reads nothing.
  explicit DecisionClient(DecisionConfig config, std::shared_ptr<DecisionCache> cache = nullptr,
                          ClientSeams seams = {});
  virtual ~DecisionClient() = default;
  DecisionClient(const DecisionClient&) = delete;
  DecisionClient& operator=(const DecisionClient&) = delete;

  const DecisionConfig& config() const { return config_; }
  const Clock& clock() const { return clock_; }
  const std::string& model() const { return config_.model; }
  const std::shared_ptr<DecisionCache>& cache() const { return cache_; }

  bool is_configured() const;
  // Why the client does not call: inactive_reason of its settings, the stop of paid calls
  // after an unpriced reply, or today's reached cost cap; none when it calls. Reads the
  // ledger when the day changed.
  std::optional<std::string> inactive() const;
  // The most a paid call of `feature` whose request has `size` bytes is admitted as able
  // to cost, USD (infinite while nothing bounds it).
  double most_cost(std::int64_t size, const std::string& feature) const;
  // True when the client is configured and the field `name` of its settings is true.
  virtual bool feature_enabled(const std::string& name) const;
  // The setting decision_model.allow_source_upload.
  virtual bool source_upload_allowed() const { return config_.allow_source_upload; }
  // A budget for one batch pass: decision_model.max_calls_per_batch and max_input_tokens_per_batch.
  std::unique_ptr<RunBudget> new_budget(StopCallback should_stop = {}) const;
  // Lets go of the answers cached over decision_model.cache_retention_days days ago; how many went.
  // The store's failure reaches the caller. Blocking.
  std::int64_t prune_cache();
  // {"served_model", "spent_today_usd", "daily_cap_usd", "refusal"}; the refusal, while its
  // window is open, as {"reason", "window_s", "remaining_s"}. Also "paid_calls_stopped"
  // while paid calls are stopped (why, as text).
  Json status();

  // Answers `questions` (name -> question) about `state` under `question_version`: from
  // the cache when an answer of the served build holds, else by one paid call. Throws
  // DecisionError or one of its kinds (InvalidAnswer carries the paid, keyed result),
  // std::invalid_argument when wrongly called; a failure to read the cache passes through.
  virtual DecisionResult decide(const Json& state, const Json& questions, const std::string& question_version,
                                const DecideLimits& limits = {});

 private:
  std::optional<DecisionResult> replay(const std::string& key, const Json& questions);
  // Books `attempts` sent and never read at an estimate of at most `room` USD: settling the
  // shares with it, or without shares charged to the day.
  void book_unanswered(int attempts, const std::string& key, std::int64_t size, const std::string& feature,
                       double room, Share* day_share, Share* run_share);
  void record(const DecisionResult& result, const std::string& feature, bool valid, bool unanswered = false);
  void answered(const DecisionResult& result, Share& day_share);
  // A reply that failed but reported its cost: the shares settle at it and the ledger has it.
  void book_reported(const Json& payload, const std::string& key, const std::string& feature, Share& day_share,
                     Share& run_share);
  // Warns once when a reply cost more than its call was admitted as able to cost.
  void note_overrun(double cost, double most);
  // Stops paid calls when a reply gave no usable cost while the price is 0 and the
  // endpoint is not a loopback address (the cap could not bind).
  void note_unpriced(const Json& payload);

  const DecisionConfig config_;
  const std::shared_ptr<DecisionCache> cache_;
  const Clock clock_;
  const http::Transport transport_;
  const std::vector<std::string> secrets_;
  const http::RetryPolicy policy_;
  const ExchangeEndpoint endpoint_;
  mutable std::mutex mutex_;
  std::optional<std::string> served_model_;  // guarded by mutex_
  RefusalWindow refusal_;
  RequestRates rates_;
  mutable DailySpend day_;  // locks itself; the status reads it from const members too
  std::atomic<bool> unpriced_{false};  // a reply came without a usable cost at price 0
  std::atomic<bool> overrun_{false};   // a reply cost more than its call's bound
};

// Whether the edge resolver may ask: a configured client with decision_model.index_resolve_edges and
// decision_model.allow_source_upload on. False without a client.
bool resolver_enabled(const DecisionClient* client);

// The client of a whole configuration, with the key from the environment (env_key).
// Throws the constructor's std::invalid_argument.
std::shared_ptr<DecisionClient> build_decision_client_from_config(const config::Config& settings,
                                                                  std::shared_ptr<DecisionCache> cache = nullptr);

// Why paid calls stop after a remote endpoint answered without a cost while no price is set.
inline constexpr const char* UNPRICED_MESSAGE =
    "paid decision calls are stopped: the endpoint answered without a usable cost while "
    "decision_model.price_usd_per_million_input_tokens is 0, so the daily cost cap cannot bind; set the price";

}  // namespace vantel_zorvane::decision
