// What an explore answer points to beyond its symbols: the map of the repository for a
// question about the whole (its components, their strongest dependencies, where the
// index report lies), and the wiki pages the answer bears on.
//
// Both fill the call's Draft in place on the thread that runs the tool; no state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/tool_handlers/answer/answer_budget.h"

namespace vantel_zorvane::storage {
class Repository;
}

namespace vantel_zorvane::tool_handlers {

// The answer key of the wiki pages an answer bears on.
inline constexpr std::string_view WIKI_PAGES_KEY = "wiki_pages";
// How many dependencies the orientation answer lists.
inline constexpr std::size_t ORIENTATION_DEPENDENCIES = 10;
// The resource URI the worker serves the index report under.
inline constexpr std::string_view REPORT_RESOURCE_URI = "zorvane://report";

// The wiki pages that bear on an answer, as the wiki lens finds them. Neither lookup may
// throw: a lens that cannot read the wiki gives no pages.
class WikiPageLookup {
 public:
  virtual ~WikiPageLookup() = default;
  // The pages a question is about, best first ({page_id, title, heading, stale}).
  virtual Json pages_for(std::string_view question) const = 0;
  // The pages built from any of the files, most important first ({page_id, title, stale}).
  virtual Json pages_citing(const std::vector<std::string>& paths) const = 0;
};

// The answer with `pages` under WIKI_PAGES_KEY when there are pages and the answer holds no
// "error"; unchanged otherwise.
Json& with_wiki_pages(Json& result, const Json& pages);

// The orientation answer: blocks "components" ({name, layer, parent, files, symbols}) and
// "dependencies" ({source, target, count}, the strongest ORIENTATION_DEPENDENCIES),
// capped when more dependencies exist, the fact "report" ({path, resource}), a note for
// the components without production source, and the architecture and wiki steps.
// Failures of the listings propagate.
void orientation(const storage::Repository& repository, Draft& draft);

// The wiki pages of the answer under WIKI_PAGES_KEY: for a question (or an orientation)
// the pages its query is about, for a question none is near by meaning the pages built from
// the answer's first file, with a step that asks the wiki for a question (first for a how or
// why question, last otherwise); for any other route the pages built from the answer's first
// file. No pages, no block.
void point_to_wiki(Draft& draft, const WikiPageLookup& lens, bool question);

}  // namespace vantel_zorvane::tool_handlers
