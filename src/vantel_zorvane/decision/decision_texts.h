// What the decision model is shown of a code symbol that is a candidate answer, and
// whether source text may be shown to it at all (the setting decision_model.allow_source_upload).
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>

namespace vantel_zorvane::decision {

class DecisionClient;

// The longest docstring a candidate line carries, in characters.
inline constexpr std::size_t CANDIDATE_DOC_LIMIT = 200;

// Whether source text may go to the decision model: false without a client.
bool source_consented(const DecisionClient* client);
// One line for one candidate: "<kind> <fqn>", then " in <path>", " — <signature>" and
// ": <first docstring line>" where known. Without consent the signature and docstring,
// which are source text, are left out.
std::string candidate_line(const std::string& fqn, const std::string& kind, const std::optional<std::string>& docstring,
                           const std::optional<std::string>& signature, bool consented,
                           const std::optional<std::string>& path = std::nullopt);

}  // namespace vantel_zorvane::decision
