/*
 * Fills a DecisionConfig from the configuration through one table, fields(), which pairs each key
 * with a typed reader and a getter. decision_config_of, to_string and truth_of walk that same
 * table, so a member without a row is not read, not printed and counts as false. The API key has
 * no row: it comes in as an argument, and neither the section can set it nor to_string show it.
 * env_key fetches it, and inactive_reason names what keeps a client from calling. The table is
 * built once and only read afterwards.
 */
#include "vantel_zorvane/decision/decision_config.h"

#include <cstdlib>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "vantel_zorvane/utils/renamed_variables.h"

namespace vantel_zorvane::decision {

namespace {

// Each field by its key, read from and shown as the section's value.
struct FieldAccess {
  std::function<void(DecisionConfig&, const config::Value&)> read;
  std::function<config::Value(const DecisionConfig&)> value;
};

template <typename T>
FieldAccess field(T DecisionConfig::*member) {
  // A value of the wrong JSON type is skipped without an error and the member keeps what it had:
  // 2.5 for an integer member or 1 for a switch changes nothing, while 20 for a double member is
  // taken as 20.0.
  return {[member](DecisionConfig& config, const config::Value& value) {
            // bool is tested first because std::is_integral_v<bool> is true as well: in the
            // integer branch a switch would ignore true and false.
            if constexpr (std::is_same_v<T, bool>) {
              if (value.is_boolean()) config.*member = value.get<bool>();
            } else if constexpr (std::is_same_v<T, std::string>) {
              if (value.is_string()) config.*member = value.get<std::string>();
            } else if constexpr (std::is_integral_v<T>) {
              if (value.is_number_integer()) config.*member = value.get<T>();
            } else {
              if (value.is_number()) config.*member = value.get<T>();
            }
          },
          [member](const DecisionConfig& config) { return config::Value(config.*member); }};
}

// In the record's order.
const std::vector<std::pair<std::string, FieldAccess>>& fields() {
  // A new setting needs a row here as well as a member, else its value in the section is ignored
  // and the default stands. The order of the rows is the order to_string prints.
  static const std::vector<std::pair<std::string, FieldAccess>> all = {
      {"enabled", field(&DecisionConfig::enabled)},
      {"endpoint_url", field(&DecisionConfig::endpoint_url)},
      {"model", field(&DecisionConfig::model)},
      {"max_retries_per_call", field(&DecisionConfig::max_retries_per_call)},
      {"call_timeout_s", field(&DecisionConfig::call_timeout_s)},
      {"tool_deadline_s", field(&DecisionConfig::tool_deadline_s)},
      {"daily_cost_cap_usd", field(&DecisionConfig::daily_cost_cap_usd)},
      {"refusal_pause_s", field(&DecisionConfig::refusal_pause_s)},
      {"refusal_pause_max_s", field(&DecisionConfig::refusal_pause_max_s)},
      {"price_usd_per_million_input_tokens", field(&DecisionConfig::price_usd_per_million_input_tokens)},
      {"price_usd_per_million_output_tokens", field(&DecisionConfig::price_usd_per_million_output_tokens)},
      {"max_output_tokens_per_call", field(&DecisionConfig::max_output_tokens_per_call)},
      {"max_calls_per_batch", field(&DecisionConfig::max_calls_per_batch)},
      {"max_input_tokens_per_batch", field(&DecisionConfig::max_input_tokens_per_batch)},
      {"max_parallel_calls", field(&DecisionConfig::max_parallel_calls)},
      {"cache_retention_days", field(&DecisionConfig::cache_retention_days)},
      {"cache_max_rows", field(&DecisionConfig::cache_max_rows)},
      {"explore_rerank_results", field(&DecisionConfig::explore_rerank_results)},
      {"semantic_rerank_results", field(&DecisionConfig::semantic_rerank_results)},
      {"wiki_check_citations", field(&DecisionConfig::wiki_check_citations)},
      {"wiki_ask_gate", field(&DecisionConfig::wiki_ask_gate)},
      {"wiki_check_citations_per_page", field(&DecisionConfig::wiki_check_citations_per_page)},
      {"index_resolve_edges", field(&DecisionConfig::index_resolve_edges)},
      {"allow_source_upload", field(&DecisionConfig::allow_source_upload)},
  };
  return all;
}

}  // namespace

std::string DecisionConfig::to_string() const {
  std::string text = "DecisionConfig(";
  bool first = true;
  for (const auto& [name, access] : fields()) {
    const config::Value value = access.value(*this);
    std::string shown;
    if (value.is_boolean()) {
      shown = value.get<bool>() ? "True" : "False";
    } else if (value.is_string()) {
      shown = "'" + value.get<std::string>() + "'";
    } else {
      shown = value.dump();
    }
    text += (first ? "" : ", ") + name + "=" + shown;
    first = false;
  }
  return text + ")";
}

// api_key has no row, so asking for it gives false even when a key is set.
bool DecisionConfig::truth_of(const std::string& name) const {
  for (const auto& [field_name, access] : fields()) {
    if (field_name != name) continue;
    const config::Value value = access.value(*this);
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return !value.get<std::string>().empty();
    if (value.is_number()) return value.get<double>() != 0.0;
    return false;
  }
  return false;
}

DecisionConfig decision_config_of(const config::Config& settings, std::optional<std::string> api_key) {
  DecisionConfig config;
  // Each test guards the next one, and the lookups below need the section to be there. Without a
  // section, or with one that is not an object, all defaults stand.
  if (settings.values.is_object() && settings.values.contains(SETTINGS_SECTION) &&
      settings.values[SETTINGS_SECTION].is_object()) {
    const config::Value& section = settings.values[SETTINGS_SECTION];
    for (const auto& [name, access] : fields()) {
      if (section.contains(name)) access.read(config, section[name]);
    }
  }
  config.api_key = std::move(api_key);
  return config;
}

std::optional<std::string> env_key() {
  const char* value = utils::getenv_renamed(API_KEY_VARIABLE, FORMER_API_KEY_VARIABLE);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// Reports only the first obstacle, in this order: enabled with an endpoint but neither model nor
// key gives the sentence about the model. The key is judged from the argument, not from
// config.api_key, and an empty one counts as missing.
std::optional<std::string> inactive_reason(const DecisionConfig& config, const std::optional<std::string>& api_key) {
  if (!config.enabled) return "decision_model.enabled is off";
  if (config.endpoint_url.empty()) return "decision_model.endpoint_url is not set";
  if (config.model.empty()) return "decision_model.model is not set";
  if (!api_key || api_key->empty()) return fmt::format("the {} environment variable is not set", API_KEY_VARIABLE);
  return std::nullopt;
}

}  // namespace vantel_zorvane::decision
