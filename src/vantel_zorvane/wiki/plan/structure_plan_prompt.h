// The request a language model gets to group a repository's production files into code
// pages. The model sees the structure summary (never the source), the page budget and the
// owner's steering file; it is asked for one object
// {"pages": [{"id", "title", "paths", "importance", "description"}, ...]} that the
// generator reads with extract_json_object (citation_anchors.h) and reconciles with the
// real files. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/records/text_model.h"

namespace vantel_zorvane::wiki {

// The two messages of the request, a "system" then a "user" one. The user message holds the
// budget (the most code pages to propose), the summary unchanged and, when given and not
// only white space, the steering text, whose pages the model is told are planned apart.
std::vector<ChatMessage> build_structure_plan_messages(std::string_view summary, std::int64_t budget,
                                                       std::optional<std::string_view> steering = std::nullopt);

}  // namespace vantel_zorvane::wiki
