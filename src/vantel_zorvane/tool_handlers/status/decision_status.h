// The decision model's part of the `status` answer: whether it calls and why not, whether
// the edge resolver asks it, what the client knows now (served build, today's spend against
// the cap, an open refusal window) and the spend ledger by feature. Blocking (it reads the
// ledger); any thread.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/decision/decision_client.h"
#include "vantel_zorvane/storage/queries/repository.h"

namespace vantel_zorvane::tool_handlers {

// {"configured", "inactive_reason", "resolver_enabled", the client's status keys,
// "decision_spend_by_feature"}. Without a client: not configured, with `client_error` or
// "no decision client" as the reason. `client_error`: why the settings' client was refused.
nlohmann::ordered_json decision_model_status(decision::DecisionClient* client, storage::Repository& repository,
                                             const std::optional<std::string>& client_error);

}  // namespace vantel_zorvane::tool_handlers
