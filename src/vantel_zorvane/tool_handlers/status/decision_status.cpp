/*
 * Merges what the client says of itself with the spend read from the repository into one ordered
 * JSON object. The client may be null, and the ledger is read either way.
 */
#include "vantel_zorvane/tool_handlers/status/decision_status.h"

#include "vantel_zorvane/decision/decision_messages.h"

namespace vantel_zorvane::tool_handlers {

nlohmann::ordered_json decision_model_status(decision::DecisionClient* client, storage::Repository& repository,
                                             const std::optional<std::string>& client_error) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::object();
  // The caller's error wins over what a present client says; with neither, the reason is JSON
  // null.
  std::optional<std::string> reason = client_error;
  if (!reason) reason = client != nullptr ? client->inactive() : std::optional<std::string>("no decision client");
  answer["configured"] = client != nullptr && client->is_configured();
  answer["inactive_reason"] = reason ? nlohmann::ordered_json(*reason) : nlohmann::ordered_json(nullptr);
  answer["resolver_enabled"] = decision::resolver_enabled(client);
  if (client != nullptr) {
    // Kept in a named local because items() only refers to the object it walks. A client key equal
    // to one set above replaces its value.
    const nlohmann::ordered_json status = client->status();
    for (const auto& [key, value] : status.items()) answer[key] = value;
  }
  std::vector<std::pair<std::string, std::string>> renamed;
  for (const auto& feature : decision::RENAMED_FEATURES()) renamed.emplace_back(feature.former, feature.current);
  answer["decision_spend_by_feature"] = repository.decisions.decision_spend_by_feature(decision::utc_today(), renamed);
  return answer;
}

}  // namespace vantel_zorvane::tool_handlers
