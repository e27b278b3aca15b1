// The digests of a wiki's detail pages and the text of the wiki's two JSON cache files.
//
// A detail page of one unit of code leaves a digest: a small object of its title, purpose,
// first paragraph, key symbols, a few citations and source files. Synthesis pages are
// grounded in those digests instead of the code, and need rebuilding only when the abstract
// of a digest they read (its title, purpose, summary and key symbols, hashed) changed; a
// moved citation never makes one stale. The digest map lives on the generator and in
// `digests.json`; the business context in `business-context.json`, both directly in the
// branch's wiki directory.
//
// Pure functions over plans, rows and digest objects; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/ground/grounding_budgets.h"
#include "vantel_zorvane/wiki/ground/grounding_records.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The heading line that opens the first digest block of a synthesis page's grounding.
inline constexpr std::string_view DIGESTS_HEADING =
    "## Module Digests (grounding \xe2\x80\x94 summaries of the detail pages; cite the source files shown, not "
    "other wiki pages)";

// The two cache files of a branch's wiki directory.
inline constexpr std::string_view DIGESTS_FILE = "digests.json";
inline constexpr std::string_view BUSINESS_CONTEXT_FILE = "business-context.json";

// What a digest keeps of its page, so that one module's block stays small however large its
// page is; and what a block shows of a digest.
inline constexpr std::size_t DIGEST_KEY_SYMBOLS = 12;
inline constexpr std::size_t DIGEST_CITATIONS = 8;
inline constexpr std::size_t DIGEST_SOURCE_FILES = 8;
inline constexpr std::size_t SHOWN_KEY_SYMBOLS = 10;
inline constexpr std::size_t SHOWN_SOURCES = 6;

// Page id to that page's digest object, in insertion order (the order `digests.json` lists
// them in; the order means nothing else).
using DigestMap = Json::object_t;

// The fresh digest of a written detail page: "page_id", "title" and "purpose" (the plan's id,
// title and description), "summary" (first_paragraph of `body`, the page's text from its lead
// paragraph on, so that the summary is what the page says first), "key_symbols" (the first
// DIGEST_KEY_SYMBOLS of the plan's symbols), "citations" (of the first DIGEST_CITATIONS
// entries of `citations`, the objects with a non-empty "path", each as "path", "line_start"
// and "line_end", a missing line 0) and "source_files" (the first DIGEST_SOURCE_FILES of the
// plan's), in that order. A `citations` that is no array counts as none.
Json page_digest(const PagePlan& plan, std::string_view body, const Json& citations);

// The digest carried over from a page's stored row, with the same keys: the row's title,
// description ("purpose") and summary, the plan's title and description standing in for
// empty ones (an empty summary stays empty), and the first entries of the row's symbols,
// citations (as in page_digest) and source files.
Json digest_from_row(const PagePlan& plan, const storage::WikiPage& row);

// What a synthesis page reads of a digest: text_hash of its "title", "purpose", "summary"
// and every entry of "key_symbols", each as text (missing, null, false, zero and empty
// values as ""), joined by NUL characters. "" for no digest (null) or one that is no object
// or an empty object.
std::string digest_abstract(const Json& digest);

// The page ids of either map whose digests' abstracts differ (a missing digest has the
// empty abstract).
std::set<std::string> changed_abstracts(const DigestMap& before, const DigestMap& after);

// The planned pages grounded in a changed digest: a page with children when one of its
// children changed, a page without children when its type is a synthesis type. None when
// nothing changed.
std::set<std::string> synthesis_dependents(const std::vector<PagePlan>& plans, const std::set<std::string>& changed);

// Which of the sorted, normalized paths the index holds.
using IndexedAmong = std::function<std::set<std::string>(const std::vector<std::string>& paths)>;

// The digest blocks a page is grounded in, in page-id order (by code point), and every
// normalized, indexed path they cite. A page with children gets its children's digests, any
// other page every digest but its own. `indexed` is asked once, with the sorted cited paths,
// and only when some digest is selected. The first block starts with DIGESTS_HEADING; each
// then shows "### " and the title (the page id when empty), the purpose, the summary, the
// first SHOWN_KEY_SYMBOLS key symbols and the first SHOWN_SOURCES citation tokens of the
// indexed cited files. Its seeds are those citations without repeats, in the order met. A
// cited line that is missing, below 1 or no whole number reads as 0, a missing end as the
// start.
std::pair<std::vector<Digest>, std::set<std::string>> render_digest_blocks(const DigestMap& digests,
                                                                           const PagePlan& plan,
                                                                           const IndexedAmong& indexed);

// The members of a JSON value read from `digests.json` whose value is an object, in file
// order; none for a value that is no object.
DigestMap digest_map_from_json(const Json& value);

// The text of one of the wiki's JSON cache files: indented by 2 spaces, non-ASCII written as
// itself, no line feed at the end (json.dumps with indent=2, ensure_ascii=False).
std::string wiki_cache_text(const Json& value);

}  // namespace vantel_zorvane::wiki
