// The contract an agent session writes one planned page to: its type, its outline, its word
// budget, its rules and the citation form. The agent receives it with the page's grounding
// and the save holds the page to it. Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The written form of a citation the contract shows.
inline constexpr std::string_view CITATION_EXAMPLE = "[path/to/file.py:L10-L20]";

// The contract of `plan`, as a mapping in this order:
//   "page_type"     plan_type(plan).id
//   "outline"       the headings of the type's outline, in order
//   "word_budget"   {"min", "max"} of the type's prose words
//   "rules"         session_rules of the type over the plan's stored source files
//   "word_rule"     WORD_RULE
//   "citation_form" CITATION_EXAMPLE, then a line saying that cited paths must be files of
//                   the index with lines inside them, with the least number of citations
//                   (`min_citations`, below 0 read as 0), then, when the `grounding` holds
//                   a prose citation, a line showing its first one as an example.
nlohmann::ordered_json page_contract(const PagePlan& plan, std::string_view grounding, std::int64_t min_citations);

}  // namespace vantel_zorvane::wiki
