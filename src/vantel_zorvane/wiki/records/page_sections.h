// What the per-type lint reads of a page besides its prose: the "## " section headings, the
// Mermaid blocks, the page without the parts the page finalizer generates around the
// author's text, the page type and level a stored page row names, whether a heading answers
// an outline section, and which Mermaid kinds draw each diagram kind of the page types.
//
// A page's Markdown is read line by line, split at "\n" (a "\r" before it stays in the
// line). A fence line (is_fence_line) opens or closes fenced code, any fence closing any;
// fenced lines are never headings or markers. A generated part opens with a line that is
// GENERATED_OPEN and closes with the next line that is GENERATED_CLOSE (each trimmed, and
// outside fenced code); both marker lines belong to it, and an unclosed part runs to the
// end. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

// The heading under which the finalizer lists the parts of a page that has children.
inline constexpr std::string_view INDEX = "Parts";

// The marker lines around a part the finalizer generates.
inline constexpr std::string_view GENERATED_OPEN = "<!-- generated -->";
inline constexpr std::string_view GENERATED_CLOSE = "<!-- /generated -->";

// A fence line: optional white space (Python's \s), then ``` or ~~~; what follows does not
// matter.
bool is_fence_line(std::string_view line);

// `part` as a generated part: GENERATED_OPEN, the part and GENERATED_CLOSE on lines of
// their own.
std::string mark_generated(std::string_view part);

// The "## " section headings of a page, trimmed, in page order: those outside fenced code
// and outside generated parts, and inside generated parts those whose text is one of `keep`.
std::vector<std::string> section_headings(std::string_view markdown, const std::vector<std::string>& keep = {});

// The bodies of the page's Mermaid blocks (a fence line whose info string's first word is
// "mermaid", up to the next fence line or the end), without their fence lines, in page
// order, generated parts included.
std::vector<std::string> mermaid_blocks(std::string_view markdown);

// The page without its generated parts, lines joined by "\n".
std::string strip_generated(std::string_view markdown);

// The level a stored page row gives: its "level" when that is a non-empty text, else
// "module". A row that is not a JSON object reads as an empty one.
std::string stored_page_level(const Json& row);

// The page type of a stored page row: the registered type its "page_type" names; else the
// type plan_type gives a plan with the row's "page_id", "title" and level (a flow page, a
// synthesis page named by its id, else a subsystem page). Rows without "page_type", such as
// the one an agent session builds for a saved page, take the second way.
const PageType& stored_page_type(const Json& row);

// A stored page record as the row the page-type readers take: "page_id", "title", "level",
// "page_type", "summary", "description", then "importance" and "build_cache" when held.
Json stored_row_json(const storage::WikiPage& row);

// Whether a page heading answers an outline section: the heading, case-folded, with every
// run of characters other than letters and digits made one blank, trimmed and without
// leading numbers ("2. How it works"), equals the section's heading or key read the same
// way, or begins with the section's heading followed by a blank ("Purpose and scope").
bool heading_matches(const OutlineSection& section, std::string_view heading);

// For each diagram kind a page type names (DETERMINISTIC_DIAGRAM_KINDS and
// SEQUENCE_DIAGRAM), the Mermaid kinds that draw it, as mermaid_kind reports them; the
// first names the diagram in messages.
const std::vector<std::pair<std::string, std::vector<std::string>>>& DIAGRAM_MERMAID();

// The Mermaid kinds of a diagram kind; throws std::out_of_range for a kind DIAGRAM_MERMAID
// lacks.
const std::vector<std::string>& diagram_mermaid(std::string_view kind);

}  // namespace vantel_zorvane::wiki
