/*
 * Answers questions about a state from the cache when it can, and otherwise through a paid request
 * kept under a daily cost cap. decide() is the centre: it replays a cached answer, or takes shares
 * of the day's and the run's budget, sends the request, parses the reply, settles the shares and
 * writes the ledger row. Attempts whose reply was not read are booked at an estimate, so the day's
 * figure counts them too. mutex_ guards the last served model, while unpriced_ and overrun_ are
 * atomic flags that this code sets and does not clear.
 */
#include "vantel_zorvane/decision/decision_client.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "vantel_zorvane/decision/decision_messages.h"
#include "vantel_zorvane/logging/log.h"
#include "vantel_zorvane/utils/decimal_round.h"

namespace vantel_zorvane::decision {

namespace {

const logging::Logger& client_logger() {
  static const logging::Logger instance("vantel_zorvane.decision.decision_client");
  return instance;
}

// The scheme test is case-sensitive. An empty address passes, so a client without an endpoint can
// still be constructed.
const std::string& checked_endpoint(const DecisionConfig& config) {
  const std::string& url = config.endpoint_url;
  if (url.empty()) return url;
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    throw std::invalid_argument("decision_model.endpoint_url must start with http:// or https://");
  }
  // The bearer key travels in every request's header: in clear only on this machine.
  if (url.starts_with("http://") && !http::is_loopback_url(url)) {
    throw std::invalid_argument(
        "decision_model.endpoint_url must use https:// unless its host is a loopback address (the API key would cross "
        "the network in clear)");
  }
  return url;
}

Clock clock_or_default(Clock clock) { return clock ? std::move(clock) : Clock(http::monotonic_now); }

PaidReply paid_reply(const DecisionResult& result) { return {result.cached, result.input_tokens, result.cost}; }

// The finite cost a reply body reports under "usage", else 0.
double client_reported_cost(const Json& payload) {
  // The guard has to come first, because at() throws on a missing member.
  if (!reply_has_cost(payload)) return 0.0;
  return as_float(&payload.at("usage").at("cost"), 0.0);
}

}  // namespace

// The comma expression checks the endpoint before the config is moved from. Members are
// initialised in the order the class declares them, so config_, cache_ and clock_ have to be
// declared ahead of the members built from them. The ledger function holds its own shared pointer
// to the cache; without a cache it is empty.
DecisionClient::DecisionClient(DecisionConfig config, std::shared_ptr<DecisionCache> cache, ClientSeams seams)
    : config_((checked_endpoint(config), std::move(config))),
      cache_(std::move(cache)),
      clock_(clock_or_default(std::move(seams.clock))),
      transport_(std::move(seams.transport)),
      secrets_(exchange_secrets(config_.api_key.value_or(""))),
      policy_(exchange_policy(static_cast<int>(config_.max_retries_per_call), config_.call_timeout_s, clock_,
                              seams.wait ? std::move(seams.wait) : http::Wait(http::wait_unless_stopped))),
      endpoint_{config_.endpoint_url, config_.model, config_.api_key.value_or(""),
                config_.price_usd_per_million_input_tokens},
      refusal_(clock_, config_.refusal_pause_s, config_.refusal_pause_max_s),
      day_(config_.daily_cost_cap_usd, seams.today ? std::move(seams.today) : TodayFunction(utc_today),
           cache_ ? LedgerFunction([cache = cache_](const std::string& day) { return cache->decision_cost_since(day); })
                  : LedgerFunction()) {}

bool DecisionClient::is_configured() const { return !inactive_reason(config_, config_.api_key).has_value(); }

// The configuration is asked first, then the unpriced stop, then the day's cap, and the first
// reason found is returned. A refusal pause is not among them; status() reports that one.
std::optional<std::string> DecisionClient::inactive() const {
  if (std::optional<std::string> reason = inactive_reason(config_, config_.api_key)) return reason;
  if (unpriced_.load()) return std::string(UNPRICED_MESSAGE);
  return day_.reached();
}

// An upper figure for one call, taking a token per request byte and the full output allowance.
// With 2000 bytes at 0.5 USD per million input tokens and 100 output tokens at 2 USD per million,
// it gives 0.001 + 0.0002 = 0.0012.
double DecisionClient::most_cost(std::int64_t size, const std::string& feature) const {
  const double input_price = config_.price_usd_per_million_input_tokens;
  const double output_price = config_.price_usd_per_million_output_tokens;
  // Written as !(price > 0) so that a NaN price counts as no price. With neither price set, the
  // figure rests on the learned rates and may not be finite, which note_overrun() and
  // book_unanswered() allow for.
  if (!(input_price > 0.0) && !(output_price > 0.0)) return rates_.cost(size, feature);
  // A token stands for at least one byte of the request; what the endpoint adds around it
  // shows in the replies' token counts.
  double tokens = static_cast<double>(std::max<std::int64_t>(size, 1));
  const double learned_tokens = rates_.tokens(size);
  if (std::isfinite(learned_tokens)) tokens = std::max(tokens, learned_tokens);
  const double output_tokens = static_cast<double>(std::max<std::int64_t>(config_.max_output_tokens_per_call, 0));
  return tokens / 1000000.0 * input_price + output_tokens / 1000000.0 * output_price;
}

bool DecisionClient::feature_enabled(const std::string& name) const {
  return is_configured() && config_.truth_of(name);
}

std::unique_ptr<RunBudget> DecisionClient::new_budget(StopCallback should_stop) const {
  return std::make_unique<RunBudget>(config_.max_calls_per_batch, config_.max_input_tokens_per_batch,
                                     should_stop ? std::move(should_stop) : StopCallback(never));
}

// A missing cache and a closed one both give 0, and nothing is logged for 0.
std::int64_t DecisionClient::prune_cache() {
  if (!cache_) return 0;
  const std::int64_t days = config_.cache_retention_days;
  const std::int64_t removed = cache_->prune_decisions(days);
  if (removed != 0) {
    client_logger().logf(logging::LogLevel::info, "Let go of %d decision answers cached over %d days ago", removed,
                         days);
  }
  return removed;
}

Json DecisionClient::status() {
  const double spent = day_.spent();
  std::optional<std::string> served;
  {
    // The lock covers just the copy, so it is not held while the refusal or the clock is
    // consulted.
    std::lock_guard lock(mutex_);
    served = served_model_;
  }
  const Refusal refusal = refusal_.current();
  // The pause was built on the same clock_, so the difference is the seconds left: an end at 130
  // read at 100 leaves 30. Zero or less means the pause is over, and it is reported as null.
  const double remaining = refusal.until - clock_();
  Json answer = Json::object();
  answer["served_model"] = served ? Json(*served) : Json(nullptr);
  answer["spent_today_usd"] = utils::round_decimals(spent, 6);
  answer["daily_cap_usd"] = config_.daily_cost_cap_usd;
  if (remaining > 0) {
    answer["refusal"] = {{"reason", refusal.reason}, {"window_s", refusal.window_s}, {"remaining_s", utils::round_decimals(remaining, 1)}};
  } else {
    answer["refusal"] = nullptr;
  }
  if (unpriced_.load()) answer["paid_calls_stopped"] = UNPRICED_MESSAGE;
  if (std::optional<std::string> unread = day_.ledger_unread()) answer["ledger_unread"] = *unread;
  return answer;
}

// Throws invalid_argument for unusable arguments, DecisionError when unconfigured or when the call
// fails, and InvalidAnswer when a paid reply does not fit the questions. The cache is consulted
// ahead of the refusal and unpriced checks, so known answers are still served while paid calls are
// stopped.
DecisionResult DecisionClient::decide(const Json& state, const Json& questions, const std::string& question_version,
                                      const DecideLimits& limits) {
  if (!is_configured()) throw DecisionError(NOT_CONFIGURED_MESSAGE);
  if (!questions.is_object() || questions.empty()) throw std::invalid_argument("decide() needs at least one question");
  if (limits.budget != nullptr && limits.deadline) {
    throw std::invalid_argument("decide() takes a budget or a deadline, not both");
  }
  RunBudget* budget = limits.budget;
  const std::string key = cache_key(config_.model, state, questions, question_version);
  std::optional<DecisionResult> cached = replay(key, questions);
  // An answer bought under an earlier name of the same question is not bought again.
  for (const std::string& former : former_question_versions(question_version)) {
    if (cached) break;
    cached = replay(cache_key(config_.model, state, questions, former), questions);
  }
  if (cached) {
    // The reply passed on carries the cached flag, so the budget can tell a replay from a paid
    // call. The day's figure is left alone.
    if (budget != nullptr) budget->charge(paid_reply(*cached));
    return *cached;
  }
  refusal_.check();
  if (unpriced_.load()) throw DecisionBudgetExceeded(UNPRICED_MESSAGE);

  const std::string feature = feature_of(question_version);
  const auto size = static_cast<std::int64_t>(request_size(state, questions));
  // A fresh counter for this call keeps its counts apart from those of concurrent calls. It must
  // stay in scope while the request runs, since the transport it hands out points back to it.
  Attempts attempts(transport_);
  std::optional<double> deadline = limits.deadline;
  // A caller with neither budget nor deadline gets the configured number of seconds from now. With
  // a budget the deadline stays empty, and the budget's stopping() can call the work off.
  if (budget == nullptr && !deadline) deadline = clock_() + config_.tool_deadline_s;

  const StopCallback stopping = budget != nullptr ? StopCallback([budget] { return budget->stopping(); }) : never;
  double admitted_most = 0.0;
  // The estimate is passed as a function so that it can be worked out at admission, with the rates
  // known by then. It leaves its figure in admitted_most, which later limits what is booked for
  // unread attempts.
  Share day_share = day_.admit(
      [this, size, feature, &admitted_most] { return admitted_most = most_cost(size, feature); }, deadline, clock_,
      stopping);
  Share run_share = budget != nullptr ? budget->hold(rates_.tokens(size)) : Share();
  // Checked again because another call may have met a refusal since the first check.
  refusal_.check();

  Json payload;
  try {
    payload = post_for_payload(endpoint_, policy_, refusal_, state, questions, deadline, budget, attempts.transport());
  } catch (const DecisionError& error) {
    // Both shares are handed over, so the estimate settles them. With no unread attempt nothing is
    // booked, and the shares go out of scope unsettled.
    book_unanswered(attempts.billable_after(error), key, size, feature, admitted_most, &day_share, &run_share);
    throw;
  }
  DecisionResult result;
  try {
    result = parse_decision_response(payload, config_.model, config_.price_usd_per_million_input_tokens, secrets_);
  } catch (const DecisionError& error) {
    // A reply that cannot be parsed may still state its cost, and then that cost is booked. If
    // 0.0012 was admitted and 0.0005 is reported, the room left for unread attempts is 0.0007, so
    // together they stay within the admitted sum.
    if (reply_has_cost(payload)) {
      // The attempts before it are charged while the call's share is still held.
      const double room = std::max(0.0, admitted_most - client_reported_cost(payload));
      book_unanswered(attempts.unread(), key, size, feature, room, nullptr, nullptr);
      book_reported(payload, key, feature, day_share, run_share);
    } else {
      book_unanswered(attempts.billable_after(error), key, size, feature, admitted_most, &day_share, &run_share);
    }
    throw;
  }
  if (!reply_has_cost(payload)) {
    // The parser is handed the input price alone, so output tokens are priced here: 100 of them at
    // 2 USD per million add 0.0002. A reported cost is taken as the whole and gets no addition.
    result.cost += static_cast<double>(result.output_tokens) / 1000000.0 * config_.price_usd_per_million_output_tokens;
  }
  note_unpriced(payload);
  note_overrun(result.cost, admitted_most);
  // Learning comes before the booking below, so that the estimate for unread attempts can draw on
  // this reply's figures.
  rates_.learn(size, feature, paid_reply(result));
  // Attempts before the answered one that were sent and never read go to the day alone,
  // while the call's share is still held; one answered with a status to retry was read,
  // and is not billed.
  book_unanswered(attempts.unread(), key, size, feature, std::max(0.0, admitted_most - result.cost), nullptr,
                  nullptr);
  answered(result, day_share);
  run_share.settle(paid_reply(result));

  result.key = key;
  // Checked after settling, because an answer that does not fit the questions was paid for all the
  // same. It is recorded as not valid, and the exception carries the result to the caller.
  const std::optional<std::string> problem = answer_problem(result, questions);
  record(result, feature, !problem.has_value());
  if (problem) throw InvalidAnswer("the decision reply is invalid: " + *problem, result);
  return result;
}

// Rebuilds a result from its cached row. A row that is not an object, comes from another model or
// no longer fits the questions counts as a miss, and decide() goes on to its next key or to a paid
// call.
std::optional<DecisionResult> DecisionClient::replay(const std::string& key, const Json& questions) {
  if (!cache_) return std::nullopt;
  const std::optional<Json> row = cache_->get_decision(key);
  if (!row || !row->is_object()) return std::nullopt;
  std::string model = config_.model;
  if (const auto found = row->find("model"); found != row->end() && found->is_string() && !found->get<std::string>().empty()) {
    model = found->get<std::string>();
  }
  {
    std::lock_guard lock(mutex_);
    // Once a reply has shown which model serves, rows from a different one are passed over. Before
    // the first reply, a row from whichever model is accepted.
    if (served_model_ && *served_model_ != model) return std::nullopt;
  }
  const auto member = [&row](const char* name) -> const Json* {
    const auto found = row->find(name);
    return found == row->end() ? nullptr : &*found;
  };
  DecisionResult result;
  if (const Json* answers = member("answers"); answers != nullptr && answers->is_object()) result.answers = *answers;
  result.model = model;
  result.input_tokens = as_int(member("input_tokens"));
  result.output_tokens = as_int(member("output_tokens"));
  result.cost = as_float(member("cost"), 0.0);
  result.cached = true;
  result.key = key;
  if (answer_problem(result, questions)) return std::nullopt;
  return result;
}

// Books attempts that may be billed although no reply was read, preferring learned rates and
// falling back to size and input price. The cost stops at room: three attempts at 0.0004 with
// 0.001 of room book 0.001, not 0.0012.
void DecisionClient::book_unanswered(int attempts, const std::string& key, std::int64_t size,
                                     const std::string& feature, double room, Share* day_share, Share* run_share) {
  if (attempts <= 0) return;
  double tokens = rates_.tokens(size);
  if (!std::isfinite(tokens)) tokens = std::ceil(static_cast<double>(size) / static_cast<double>(BYTES_PER_TOKEN));
  double cost = rates_.cost(size, feature);
  if (!std::isfinite(cost)) cost = tokens / 1000000.0 * config_.price_usd_per_million_input_tokens;
  DecisionResult estimate;
  estimate.model = config_.model;
  estimate.input_tokens = static_cast<std::int64_t>(tokens) * attempts;
  // A guess of what the endpoint billed stays within what the call was admitted for, so the
  // cap holds whatever the guess.
  estimate.cost = std::min(cost * attempts, room);
  estimate.key = key;
  const PaidReply reply = paid_reply(estimate);
  // With a share given, the estimate settles it. With neither, the day is charged directly, which
  // leaves the caller's shares free to be settled with the answered reply.
  if (day_share != nullptr || run_share != nullptr) {
    if (day_share != nullptr) day_share->settle(reply);
    if (run_share != nullptr) run_share->settle(reply);
  } else {
    day_.charge(reply);
  }
  client_logger().logf(logging::LogLevel::info,
                       "%d %s decision request(s) were sent and not read; booked at an estimated $%.6f", attempts,
                       feature, estimate.cost);
  record(estimate, feature, false, true);
}

void DecisionClient::record(const DecisionResult& result, const std::string& feature, bool valid, bool unanswered) {
  if (!cache_) return;
  PaidAnswer paid;
  paid.key = result.key;
  paid.feature = feature;
  paid.model = result.model;
  paid.answers = result.answers;
  paid.input_tokens = result.input_tokens;
  paid.output_tokens = result.output_tokens;
  paid.cost = result.cost;
  paid.valid = valid;
  paid.unanswered = unanswered;
  // A failed write is logged and not passed on, so an answer already paid for still reaches the
  // caller.
  try {
    cache_->record_decision(paid);
  } catch (const std::exception& error) {
    // Asked after the failure to pick the log level: a write that fails on a closed cache is
    // expected during a stop, and another failure deserves a warning.
    if (cache_->closed()) {
      client_logger().logf(logging::LogLevel::info,
                           "A paid %s decision ($%.6f) answered after the stop closed the index: it is not recorded (%s)",
                           feature, result.cost, error.what());
    } else {
      client_logger().log(logging::LogLevel::warning, std::string("decision ledger write failed: ") + error.what());
    }
  }
}

void DecisionClient::answered(const DecisionResult& result, Share& day_share) {
  {
    // The model named by the latest reply decides which cached rows replay() accepts from now on.
    std::lock_guard lock(mutex_);
    served_model_ = result.model;
  }
  // A usable reply shows that the endpoint takes requests again, so the refusal pause ends here.
  refusal_.close();
  day_share.settle(paid_reply(result));
}

// Books a reply whose answers could not be parsed at the cost it states itself. Both shares are
// settled with that figure, and the ledger row is marked not valid, so its answers are not cached.
void DecisionClient::book_reported(const Json& payload, const std::string& key, const std::string& feature,
                                   Share& day_share, Share& run_share) {
  const auto usage = payload.find("usage");
  const auto usage_value = [&](const char* name) -> const Json* {
    if (usage == payload.end() || !usage->is_object()) return nullptr;
    const auto found = usage->find(name);
    return found == usage->end() ? nullptr : &*found;
  };
  DecisionResult reported;
  reported.model = config_.model;
  // A missing count must not stop the booking, and a negative one is raised to 0.
  reported.input_tokens = std::max<std::int64_t>(0, as_int(usage_value("input_tokens")));
  reported.output_tokens = std::max<std::int64_t>(0, as_int(usage_value("output_tokens")));
  reported.cost = client_reported_cost(payload);
  reported.key = key;
  const PaidReply reply = paid_reply(reported);
  day_share.settle(reply);
  run_share.settle(reply);
  record(reported, feature, false);
}

void DecisionClient::note_overrun(double cost, double most) {
  // Without a finite limit there is nothing to compare with. A cost equal to the limit, or a NaN
  // cost, is no overrun.
  if (!std::isfinite(most) || !(cost > most)) return;
  // exchange() returns the earlier value, so of several threads just the first one logs, once for
  // the client's lifetime.
  if (!overrun_.exchange(true)) {
    client_logger().logf(logging::LogLevel::warning,
                         "A decision reply cost $%.6f, more than the $%.6f its call was admitted as able to cost: the "
                         "daily cost cap may be passed; check decision_model.price_usd_per_million_input_tokens, "
                         "price_usd_per_million_output_tokens and max_output_tokens_per_call",
                         cost, most);
  }
}

// Stops paid calls when a reply's cost cannot be known: no price is configured and the reply
// states none. The reply that revealed it is still used; later calls are turned down in decide()
// unless the cache answers them.
void DecisionClient::note_unpriced(const Json& payload) {
  if (config_.price_usd_per_million_input_tokens > 0.0 || config_.price_usd_per_million_output_tokens > 0.0 ||
      reply_has_cost(payload)) {
    return;
  }
  // An endpoint on this machine is exempt, so a local model may run without prices.
  if (http::is_loopback_url(config_.endpoint_url)) return;
  if (!unpriced_.exchange(true)) client_logger().log(logging::LogLevel::warning, UNPRICED_MESSAGE);
}

// A null client counts as disabled. Resolving edges needs its own setting and the permission to
// upload source, beyond a configured client.
bool resolver_enabled(const DecisionClient* client) {
  return client != nullptr && client->is_configured() && client->config().index_resolve_edges &&
         client->config().allow_source_upload;
}

// The API key is read from the environment at this point. No seams are passed, so clock, wait and
// day take their defaults, and Attempts falls back to the curl transport.
std::shared_ptr<DecisionClient> build_decision_client_from_config(const config::Config& settings,
                                                                  std::shared_ptr<DecisionCache> cache) {
  return std::make_shared<DecisionClient>(decision_config_of(settings, env_key()), std::move(cache));
}

}  // namespace vantel_zorvane::decision
