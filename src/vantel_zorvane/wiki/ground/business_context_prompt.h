// The request a language model gets to write a wiki's business context before its pages:
// the project's name, the problem it solves, its key features, domain entities, business
// rules and glossary, as one strict JSON object, from a grounding of the README and the
// components summary (never the source). Pure; any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::wiki {

// The two messages of the request, a "system" then a "user" one. The user message holds the
// grounding unchanged, the shape of the object asked for and, when given and not only white
// space, the owner's steering text.
std::vector<ChatMessage> build_business_context_messages(std::string_view grounding,
                                                         std::optional<std::string_view> steering = std::nullopt);

}  // namespace vantel_zorvane::wiki
