// Answers an agent session's wiki calls share: the refusal of a page that is not in the
// current plan, and the note that an answer was made without some of its steps. Pure; any
// thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The most planned page ids a not_planned answer lists.
inline constexpr std::size_t MAX_LISTED_PLANNED_PAGES = 50;

// {"error": "page '<id>' is not in the current plan", "planned_pages": [...], "hint": "call
// wiki(action=\"plan\") for the current plan"}. The planned ids come in plan order, each
// once, at most MAX_LISTED_PLANNED_PAGES; those near `page_id` first: ids equal to it
// case-folded, then ids that begin with it or that it begins with (case-folded, neither
// empty).
nlohmann::ordered_json not_planned(std::string_view page_id, const std::vector<PagePlan>& plans);

// `answer` with "degraded": `steps` added as its last field when `steps` is not empty
// (replacing a "degraded" it held); `answer` unchanged otherwise, or when it is no object.
nlohmann::ordered_json with_degraded(nlohmann::ordered_json answer, const std::vector<std::string>& steps);

}  // namespace vantel_zorvane::wiki
