// The per-type lint: one stored page held to its page type without a model call, from its
// row and its Markdown alone. Its seven rules, in the order they run and their findings
// stand: a required outline section without a heading of its own, a required diagram not
// drawn, Mermaid blocks outside the wiki's subset, a placeholder summary, prose that links
// to no other page, prose far over the type's word budget, and prose that tells version
// history (on any page but the decisions page). Research notes are held to no type.
//
// The wiki lint runs it over every stored page; the agent session's save runs it on the
// page just saved, with a row of "page_id", "level", "title", "summary" and "build_cache"
// (holding the offered outline under "outline"). Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

// The rules, as their findings name them in "kind".
enum class PageTypeRule {
  missing_section,          // "missing-section"
  missing_diagram,          // "missing-diagram"
  invalid_mermaid,          // "invalid-mermaid"
  placeholder_description,  // "placeholder-description"
  no_crosslinks,            // "no-crosslinks"
  page_size,                // "page-size"
  release_history,          // "release-history"
};

std::string_view to_string(PageTypeRule rule);
std::optional<PageTypeRule> parse_page_type_rule(std::string_view text);

// Every rule, in the order the checks run.
inline constexpr std::array<PageTypeRule, 7> TYPE_RULE_KINDS = {
    PageTypeRule::missing_section, PageTypeRule::missing_diagram, PageTypeRule::invalid_mermaid,
    PageTypeRule::placeholder_description, PageTypeRule::no_crosslinks, PageTypeRule::page_size,
    PageTypeRule::release_history};

// How far above the upper end of its word budget a page's prose may go.
inline constexpr double PAGE_SIZE_FACTOR = 1.5;

// The most characters of a summary that a placeholder finding quotes.
inline constexpr std::size_t PLACEHOLDER_QUOTE_CHARS = 80;

// The findings of one page, in the order of TYPE_RULE_KINDS, each an object {"severity"
// ("medium" or "low"), "kind", "pages" (the page's id alone), "detail"}; empty for a page
// that passes and for a research note (level NOTE_LEVEL). `page` is the page's row: its
// "level" (missing, empty or not text: "module"), "page_id", "page_type" and "importance"
// ("medium" when missing) choose its type and required diagrams (stored_page_type,
// diagrams_for with DETERMINISTIC, a diagram's fallback drawing it too); "build_cache"
// ."outline", when a list, names the sections it was offered; "summary", else
// "description", and "title" are read for the placeholder rule. Throws
// std::invalid_argument when a page that is no note has no text "page_id"; raises nothing
// for any Markdown.
std::vector<Json> page_type_findings(const Json& page, std::string_view markdown);

}  // namespace vantel_zorvane::wiki
