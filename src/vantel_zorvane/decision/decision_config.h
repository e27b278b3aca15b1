// The resolved settings of one decision client: every key of the configuration's
// "decision_model" section, by the same names and with the same defaults, and the API key, which only the
// environment supplies. Also whether a client of such settings may call at all.
//
// Plain values and pure functions (env_key reads the environment); any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::decision {

// The environment variable that holds the API key; its only source. The older name is read
// when this one is unset or empty.
inline constexpr const char* API_KEY_VARIABLE = "VANTEL_ZORVANE_DECISION_API_KEY";
inline constexpr const char* FORMER_API_KEY_VARIABLE = "VANTEL_ZORVANE_QIV_API_KEY";
// The configuration section of these settings.
inline constexpr const char* SETTINGS_SECTION = "decision_model";

struct DecisionConfig {
  bool enabled = false;
  std::string endpoint_url;
  std::string model;
  std::int64_t max_retries_per_call = 2;
  double call_timeout_s = 20.0;
  double tool_deadline_s = 3.0;
  double daily_cost_cap_usd = 1.0;
  double refusal_pause_s = 60.0;
  double refusal_pause_max_s = 600.0;
  double price_usd_per_million_input_tokens = 0.0;
  double price_usd_per_million_output_tokens = 0.0;
  std::int64_t max_output_tokens_per_call = 1024;
  std::int64_t max_calls_per_batch = 50;
  std::int64_t max_input_tokens_per_batch = 200000;
  std::int64_t max_parallel_calls = 4;
  std::int64_t cache_retention_days = 30;
  std::int64_t cache_max_rows = 100000;
  bool explore_rerank_results = false;
  bool semantic_rerank_results = false;
  bool wiki_check_citations = false;
  bool wiki_ask_gate = false;
  std::int64_t wiki_check_citations_per_page = 20;
  bool index_resolve_edges = false;
  bool allow_source_upload = false;
  std::optional<std::string> api_key;  // never in to_string, never read from or written to a file

  bool operator==(const DecisionConfig&) const = default;
  // "DecisionConfig(enabled=..., endpoint_url='...', ...)" without the key.
  std::string to_string() const;
  // The value of the boolean switch `name`, or of a number (true unless 0) or text (true
  // unless empty) field of that name; false for a name that is no field.
  bool truth_of(const std::string& name) const;
};

// The "decision_model" section of `settings` (a field the section lacks keeps its default) with
// `api_key`.
DecisionConfig decision_config_of(const config::Config& settings, std::optional<std::string> api_key);

// The API key from API_KEY_VARIABLE (else FORMER_API_KEY_VARIABLE), or none when both are unset
// or empty.
std::optional<std::string> env_key();

// None when a client of `config` and `api_key` may call the endpoint (enabled, an endpoint
// and a model set, a key present); otherwise why not, as one sentence.
std::optional<std::string> inactive_reason(const DecisionConfig& config, const std::optional<std::string>& api_key);

}  // namespace vantel_zorvane::decision
