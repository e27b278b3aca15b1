// The title an agent session gives a page: the rule it is told, a hint for one planned
// page, the title a stored page took from its author (kept in its build cache), and the
// check and choice of the title a page is saved under. Pure; any thread.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The most code points of a page title.
inline constexpr std::size_t MAX_TITLE_CHARS = 80;

// The rule an agent writing a page is given about its title.
inline constexpr std::string_view TITLE_RULE =
    "Title: a noun phrase naming what the page covers (e.g. \"Request routing\"), at most 80 characters on one "
    "line; no file name or extension, not a sentence, and unique within the wiki. Leave it out to keep the "
    "planned title.";

// The build-cache entry of a page row that holds the title its author gave it.
inline constexpr std::string_view AGENT_TITLE_KEY = "agent_title";

// How many source files a title hint names.
inline constexpr std::size_t TITLE_HINT_FILES = 5;

// A hint about the title of a planned page: when the planned title names a file (a word of
// it ends with a file extension, or it holds a "/"), to replace it with what the page's
// files do, naming up to TITLE_HINT_FILES of them; otherwise to keep it unless the code
// shows it is wrong.
std::string title_hint(const PagePlan& plan);

// The title the stored `row` took from its author: its build cache's AGENT_TITLE_KEY text,
// trimmed, when that holds a non-space character; none for no row, no cache, a cache that
// is no object or an entry that is no text.
std::optional<std::string> agent_title(const std::optional<storage::WikiPage>& row);

// Chooses the title `plan` is saved under, or refuses `title`. A `title` that is missing or
// blank asks for no new title. A new title (trimmed) is refused with {"error": ...,
// "title_rule": TITLE_RULE} when it is longer than MAX_TITLE_CHARS code points, holds a
// line break, or is the title (compared by title_key) of another planned page of `plans`
// or of another stored page of `existing` (keyed by page id), whose id the error names;
// `plan` is then unchanged. Otherwise none, and plan.title is the new title; without one,
// the agent title of existing[plan.page_id] when it has one; else it stays the planned one.
std::optional<nlohmann::ordered_json> retitle(PagePlan& plan, const std::optional<std::string>& title,
                                              const std::vector<PagePlan>& plans,
                                              const std::map<std::string, storage::WikiPage>& existing);

}  // namespace vantel_zorvane::wiki
