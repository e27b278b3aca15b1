// The records the wiki build passes between its steps: a planned page and the page type the
// registry gives it, the busy error of the wiki's write lock, and the page-id slug and first
// paragraph of a page. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

// Raised by the wiki's write lock while another writer holds it; its message is shown as is.
class WikiBusyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One planned wiki page. Mutable: the planner sets `children`, `type`, `related_pages` and
// `source_files` of a decomposed page after making it, the agent save sets `symbols`.
struct PagePlan {
  std::string page_id;
  std::string title;
  std::string level = "module";
  std::string importance = "medium";
  std::string description;
  std::string topic;
  std::vector<std::string> source_files;
  std::optional<std::string> parent_section;
  std::vector<std::string> children;  // page ids
  std::vector<std::string> related_pages;
  std::string type;    // a page-type id; empty when the plan leaves it to plan_type
  std::string anchor;  // the planner's anchor of the page
  double importance_score = 0.0;
  bool catch_all = false;
  std::vector<std::string> symbols;      // fully qualified names of the page's key symbols
  std::optional<std::string> component;  // the component that retrieval for the page filters on

  bool operator==(const PagePlan&) const = default;

  // The source files as a page row stores them: each normalised (norm), empty ones
  // dropped, each once, in plan order.
  std::vector<std::string> stored_source_files() const;
};

// The registered page type of a plan: its `type` when the registry holds it; else
// "other-code" for the catch-all, "flow" for a page of the flow level, the page id when it
// names a synthesis type (the overview, architecture and getting-started pages), and
// "subsystem" for the rest (a code unit or an owner's steering page; one without files is
// grounded as an unanchored page).
const PageType& plan_type(const PagePlan& plan);

// Whether a page is written from the digests of other pages: a decomposed parent (a page
// with children), or a page whose type is a synthesis type.
bool is_synthesis_page(const PagePlan& plan);

// The most characters of a first paragraph; a longer one is cut with an ellipsis.
inline constexpr std::size_t FIRST_PARAGRAPH_CHARS = 2000;

// The first paragraph of a Markdown page body: past blank lines, headings, rules, HTML
// comment lines and fenced blocks, the lines up to the next blank line, heading or fence,
// each stripped and joined by single spaces; empty when the body has none.
std::string first_paragraph(std::string_view body);

// The most characters of a slug.
inline constexpr std::size_t SLUG_CHARS = 80;

// The slug of a text as page ids use it: lower-cased, each run of characters that are not
// letters or digits made one "-", none at either end, at most SLUG_CHARS characters
// ("packages/ports" gives "packages-ports"). Equal texts give equal slugs; may be empty.
std::string page_slug(std::string_view text);

}  // namespace vantel_zorvane::wiki
