// The business context of a wiki as a page's grounding shows it: the full block for the
// page types whose grounding asks for it, else the compact anchor of the project framing and
// the glossary. Pure over the context; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::wiki {

inline constexpr std::string_view BUSINESS_CONTEXT_HEADING = "## Business Context (grounding)";
inline constexpr std::string_view BUSINESS_ANCHOR_HEADING = "## Project Context (anchor)";

// Whether the index holds a file of that repository path.
using IndexedPath = std::function<bool(std::string_view path)>;

// The keys of a business context the pages read, in the order the full block shows them.
inline constexpr std::string_view BUSINESS_CONTEXT_KEYS[] = {"project_name",    "problem_solved", "key_features",
                                                             "domain_entities", "business_rules", "glossary"};

// Whether a model's JSON object is a business context: an object with a non-empty value
// under one of BUSINESS_CONTEXT_KEYS at least. Another object ({"note": ...}) is none.
bool holds_business_context(const nlohmann::ordered_json& context);

// The location tag of a path: "" for an empty path, " [path]" when the index holds it (a
// citation the author may repeat), " (path)" otherwise.
std::string location_tag(std::string_view path, const IndexedPath& indexed);

// The full block; empty when it would hold nothing but its heading.
std::string format_business_context(const nlohmann::ordered_json& context, const IndexedPath& indexed);
// The anchor; empty without framing and glossary terms.
std::string format_business_anchor(const nlohmann::ordered_json& context);

}  // namespace vantel_zorvane::wiki
