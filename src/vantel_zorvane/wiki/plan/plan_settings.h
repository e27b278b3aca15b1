// The wiki settings the page planner reads and the page budget of a wiki's code pages.
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::wiki {

// The page counts a wiki aims at and may reach when its settings do not say, and the most
// pages any setting may ask for.
inline constexpr long long DEFAULT_MAX_PAGES = 20;
inline constexpr long long DEFAULT_MAX_PAGES_CEILING = 30;
inline constexpr long long MAX_WIKI_PAGES = 1000;

// A whole-number setting of the wiki section: `fallback` when absent or null; a fraction is
// truncated and the value held to 0..`most` (a count of pages unless the setting counts
// something else). A value that is not a finite number throws std::invalid_argument naming
// the setting.
long long wiki_setting_int(const config::Value& wiki, std::string_view key, long long fallback,
                           long long most = MAX_WIKI_PAGES);
// A text setting of the wiki section; `fallback` when absent or not a text.
std::string wiki_setting_text(const config::Value& wiki, std::string_view key, std::string_view fallback);
// A switch of the wiki section; `fallback` when absent or not a boolean.
bool wiki_setting_bool(const config::Value& wiki, std::string_view key, bool fallback);

// The citations a saved page must keep (wiki.min_citations_per_page) and the pages one build
// writes at most (wiki.max_pages_per_build).
inline constexpr long long DEFAULT_MIN_CITATIONS = 3;
inline constexpr long long DEFAULT_MAX_PAGES_PER_BUILD = 10;
inline long long min_citations_per_page(const config::Value& wiki) {
  return wiki_setting_int(wiki, "min_citations_per_page", DEFAULT_MIN_CITATIONS);
}
inline long long max_pages_per_build(const config::Value& wiki) {
  return wiki_setting_int(wiki, "max_pages_per_build", DEFAULT_MAX_PAGES_PER_BUILD);
}

// The most model tokens (prompt and completion) one build spends (wiki.max_model_tokens_per_build).
inline constexpr long long DEFAULT_MAX_MODEL_TOKENS_PER_BUILD = 2000000;
inline constexpr long long MAX_MODEL_TOKENS_PER_BUILD = 1000000000;
long long max_model_tokens_per_build(const config::Value& wiki);

// 100 times `share` without decimals, as printf's "%.0f" gives it: a tie goes to the even
// neighbour (0.125 gives "12").
std::string whole_percent(double share);

// The pages the code planner is given: `budget` to aim at and `ceiling` to grow to.
struct CodePageBudget {
  long long budget = 0;
  long long ceiling = 0;
  bool raised = false;  // the fixed pages reached wiki.max_pages and the ceiling's room gave the code a page
  bool operator==(const CodePageBudget&) const = default;
};

// The budget of the code pages when `fixed` aspect and steering pages are planned: what
// wiki.max_pages leaves them (at least 0), growing to what the page ceiling leaves them (at
// least the budget); at most 3 for both in the concise view. When the fixed pages take all of
// wiki.max_pages but the ceiling still has room, the budget is 1 (the catch-all at least),
// so that the production files are never left on no page while room is left.
CodePageBudget code_page_budget(long long max_pages, long long ceiling, long long fixed, bool concise);

}  // namespace vantel_zorvane::wiki
