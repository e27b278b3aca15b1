// The records the wiki build passes between its steps: a planned page, its page type, the
// busy error of the wiki's write lock, and the page-id slug and first paragraph of a page.
//
// The page-type record here holds only what the digests and the planner read (the
// flags `anchored`, `unit` and `synthesis`), derived from the plan's own type; outlines,
// word budgets and the other traits of a page type are not kept here. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// Page-type ids the plans carry.
inline constexpr std::string_view SUBSYSTEM_TYPE = "subsystem";
inline constexpr std::string_view DEEP_DIVE_TYPE = "deep-dive";
inline constexpr std::string_view OTHER_CODE_TYPE = "other-code";
inline constexpr std::string_view UNIT_MAP_TYPE = "unit-map";
inline constexpr std::string_view OVERVIEW_TYPE = "overview";
inline constexpr std::string_view ARCHITECTURE_TYPE = "architecture";
inline constexpr std::string_view GUIDE_TYPE = "guide";
inline constexpr std::string_view TOPIC_TYPE = "topic";

struct PageType {
  std::string id;
  bool anchored = false;   // grounded in files of its own
  bool unit = false;       // a detail page of one unit of code, which leaves a digest
  bool synthesis = false;  // a project-wide page grounded in the digests of others
  bool operator==(const PageType&) const = default;
};

// The page type of a plan: its `type` when set; else "other-code" for the catch-all,
// the page id for the overview, architecture and guide pages, "subsystem" for a page with
// source files and "topic" for the rest. The code-page types (subsystem, deep-dive,
// other-code) are anchored units; overview, architecture and guide are synthesis.
PageType plan_type(const PagePlan& plan);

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
