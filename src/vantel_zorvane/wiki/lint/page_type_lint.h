// The per-type lint: one stored page held to its page type without a model call, from its
// row and its Markdown alone. Its ten rules, in the order they run and their findings
// stand: a required outline section without a heading of its own, one that the page's facts
// cannot fill (told apart, from the build cache's record of them), a required diagram not
// drawn, one the index's facts give nothing to draw, Mermaid blocks outside the wiki's
// subset, a placeholder summary, links to pages or headings the wiki does not hold, prose
// that links to no other page, prose far over the type's word budget, and prose that tells
// version history (on any page but the decisions page). Research notes are held to no type.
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

#include "vantel_zorvane/wiki/cite/wiki_links.h"

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

// The rules, as their findings name them in "kind".
enum class PageTypeRule {
  missing_section,          // "missing-section"
  section_without_facts,    // "section-without-facts"
  missing_diagram,          // "missing-diagram"
  diagram_without_facts,    // "diagram-without-facts"
  invalid_mermaid,          // "invalid-mermaid"
  placeholder_description,  // "placeholder-description"
  dead_link,                // "dead-link"
  no_crosslinks,            // "no-crosslinks"
  page_size,                // "page-size"
  release_history,          // "release-history"
};

std::string_view to_string(PageTypeRule rule);
std::optional<PageTypeRule> parse_page_type_rule(std::string_view text);

// Every rule, in the order the checks run.
inline constexpr std::array<PageTypeRule, 10> TYPE_RULE_KINDS = {
    PageTypeRule::missing_section,         PageTypeRule::section_without_facts, PageTypeRule::missing_diagram,
    PageTypeRule::diagram_without_facts,   PageTypeRule::invalid_mermaid,       PageTypeRule::placeholder_description,
    PageTypeRule::dead_link,               PageTypeRule::no_crosslinks,         PageTypeRule::page_size,
    PageTypeRule::release_history};

// The build cache's record of what a page's facts cannot fill: {"sections": [outline keys],
// "diagrams": [diagram kinds]}. A required section or diagram it names that the page lacks
// is a low finding of its own, not an omission.
inline constexpr std::string_view UNFILLED_KEY = "unfilled";

// The most dead links one finding names.
inline constexpr std::size_t DEAD_LINKS_NAMED = 5;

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
// "description", and "title" are read for the placeholder rule. `pages`, the pages the
// wiki holds (the page itself among them, or else its file is taken as
// "pages/<page id>.md"), checks the links: a link to a ".md" file inside the wiki directory
// that no page holds, or to a heading the page it leads to (or the page itself, for
// "#anchor") does not have, is a dead link, and only a link to another page the wiki holds
// is a cross-link. Without `pages` no link is checked and every ".md" link to another file
// counts. "build_cache"."unfilled" (UNFILLED_KEY) names the sections and diagrams that
// are section-without-facts and diagram-without-facts findings rather than missing ones.
// Throws std::invalid_argument when a page that is no note has no text "page_id";
// raises nothing for any Markdown.
std::vector<Json> page_type_findings(const Json& page, std::string_view markdown,
                                     const LinkedPages* pages = nullptr);

// The dead links of the wiki's own README.md (the wiki directory's index, linking the pages
// from where it stands), as page_type_findings finds them, its page "README.md".
std::vector<Json> wiki_index_findings(std::string_view markdown, const LinkedPages& pages);

}  // namespace vantel_zorvane::wiki
