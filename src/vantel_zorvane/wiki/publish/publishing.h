// What a branch's wiki publishes about itself, from its stored pages: the reading order of
// the pages (navigation), the line that lists a page, the escaping of a Markdown table cell
// and the text of README.md. Pure functions: they read their arguments and the page-type
// registry, keep no state and may run on any thread.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"

namespace vantel_zorvane::wiki {

// The title of the last navigation section, which holds the research notes.
inline constexpr std::string_view NOTES_SECTION = "Research Notes";

// One navigation entry: a stored page (the caller's row, which must outlive the entry) and
// its depth: 0 at the top of its section, 1 for a part listed under the page that maps it.
struct NavEntry {
  const storage::WikiPage* row = nullptr;
  int depth = 0;
  bool operator==(const NavEntry&) const = default;
};

using NavSection = std::pair<std::string, std::vector<NavEntry>>;

// The stored pages in reading order: the sections of NAV_SECTIONS that hold a page, in that
// order, then NOTES_SECTION when there are research notes. In a section the pages follow
// their type's place in the registry, then importance ("high", "medium", "low", anything
// else), then title by code point, ties in input order; a split unit's map page (no source
// files, a unit type or the unit map's) is followed by its parts at depth 1 in the same order, and a part is
// never listed on its own. A page that maps itself, or two map pages that name each other,
// stay at the top of their sections. Notes are ordered by title alone. Of two rows with one
// page id the later one counts.
std::vector<NavSection> navigation(const std::vector<storage::WikiPage>& rows);

// The line a page is listed with: its summary when not empty, else its description, with
// every run of white space (Python's) made one space and none at either end.
std::string page_blurb(const storage::WikiPage& row);

// A text for one cell of a Markdown table: "|", "[" and "]" behind a backslash, every line
// feed a space; nothing else changes.
std::string escape_cell(std::string_view text);

// `text` with the target of each Markdown link written from `folder` ("pages") made relative
// to the folder above it ("pages/module-lib.md"), normalised; a target that is an anchor,
// absolute, a URL (holds ":") or holds white space stays. An empty folder changes nothing.
std::string links_from_folder(std::string_view text, std::string_view folder);

// The whole text of README.md, ending in one line feed (the blurbs' links rebased by
// links_from_folder from each page's folder): the title line, the quality line of
// `branch` with the record `quality` (its keys "score", "coverage",
// "avg_citations_per_page", "conformance", "freshness", "anchored_citations",
// "coverage_depth", and optionally "lint_findings" and "lint_penalty"), the quick
// navigation and one table per section. Throws std::out_of_range for a missing required
// key and std::invalid_argument for a measure that is no number; the same arguments give
// the same bytes.
std::string build_readme(std::string_view title, std::string_view branch, const std::vector<NavSection>& sections,
                         const nlohmann::ordered_json& quality);

// ---- Coverage of the stored wiki

// The source paths the stored pages document: every row's source files in normal form.
std::set<std::string> documented_source_paths(const std::vector<storage::WikiPage>& rows);

// How many of the production files (`production`, normalized here) the stored pages
// document: the coverage a publish that builds no page reports.
std::size_t stored_files_covered(const std::vector<storage::WikiPage>& rows, const std::vector<std::string>& production);

// ---- The manifest's parts

// The verification scores a published manifest carries over: of each object of its "pages",
// the float of a numeric "verification_score" under its "id", kept only while that page is
// listed with the "content_hash" the entry names (a score belongs to the text it judged);
// a later entry of one id wins. `published` is the manifest as read, or null.
std::map<std::string, double> published_verify_scores(const nlohmann::ordered_json& published,
                                                      const std::vector<storage::WikiPage>& pages);

// A page's manifest entry: "id", "title", "description" (page_blurb), "importance", "level",
// "path", "parent_section", "source_files", "related_pages", "symbols", "citations",
// "content_hash", "generated_at", "model", "status" (a missing value as null), then
// "verification_score" when `verify_scores` holds the page, then "degraded" when its build
// cache holds a true "degraded" (as stored), or the steps of its page_degradation when it is
// degraded otherwise (degraded_replies.h) and true when those are none (never an empty
// list), then "findings" when that names any.
nlohmann::ordered_json manifest_entry(const storage::WikiPage& row, const std::map<std::string, double>& verify_scores);

// Who wrote the listed pages: every page that is no research note and has a content hash,
// counted under its model ("unknown" without one) in the order names first occur; the one
// name, "mixed" for several, "none" for no written page.
struct ModelTally {
  std::string model;
  nlohmann::ordered_json models = nlohmann::ordered_json::object();
  bool operator==(const ModelTally&) const = default;
};
ModelTally manifest_models(const std::vector<storage::WikiPage>& pages);

// The manifest's sections: {"id" (page_slug of the name), "title", "pages" (their ids)}.
nlohmann::ordered_json manifest_sections(const std::vector<NavSection>& sections);

}  // namespace vantel_zorvane::wiki
