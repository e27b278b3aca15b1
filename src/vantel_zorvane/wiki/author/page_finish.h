// The finisher of a page an agent session writes: it checks the page's citations against
// the index, links the page to the other planned pages and assembles the page file around
// the author's text, and reads a stored page file back into what its author wrote.
//
// A finished page file reads, parts separated by one blank line and ended by a line feed:
//   ---                      front matter (front_matter), written by the finisher
//   page_id: "..."
//   title: "..."
//   type: "..."
//   level: "..."
//   ---
//   # <title>
//   <summary paragraph>      the authored text (Authored::text)
//   <body with ## sections>
//   <generated parts>        the index of a page's parts and the diagrams, each wrapped by
//                            mark_generated
// so that split_authored gives back exactly the Authored the finisher wrote.
//
// Lines are split at "\n"; a "\r" before it stays in the line but is ignored when a line is
// tested. Text that is not valid UTF-8 reads as its decode_utf8_replace form. finish_page
// reads the index and the repository's files; everything else is pure. Any thread; one
// FinishInputs per call.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/queries/repository.h"
#include "vantel_zorvane/wiki/cite/citation_refresh.h"
#include "vantel_zorvane/wiki/cite/wiki_links.h"
#include "vantel_zorvane/wiki/diagrams/diagrams.h"
#include "vantel_zorvane/wiki/records/wiki_records.h"

namespace vantel_zorvane::wiki {

// The most bytes of a page's content an agent may save.
inline constexpr std::size_t MAX_AUTHORED_BYTES = 1 << 20;

// The part of a page its author wrote: the summary (one paragraph, possibly empty) and the
// body (Markdown with "## " sections), each without blank lines at its start and white
// space at its end.
struct Authored {
  std::string body;
  std::string summary;

  // The authored text: the summary, a blank line and the body; the one of them that is not
  // empty alone; "" for neither.
  std::string text() const;

  bool operator==(const Authored&) const = default;
};

// The authored part of an authored text (a page file without its front matter, title line
// and generated parts): the text loses its blank lines at the start and its white space at
// the end, and its lead paragraph becomes the summary, the rest the body. The lead
// paragraph is the run of lines before the first line that is blank, a heading
// (is_heading_line) or a fence line; it is no summary, and stays in the body, when it is
// empty, when one of its lines opens a table row ("|"), a list item ("- ", "* ", "+ ",
// "1. "), a quote (">") or an HTML comment ("<!--"), or is a rule or a setext underline
// (only "-", "=", "*" and "_" with blanks), or when it is a placeholder: its words, joined
// by single blanks, equal those of `description` (the planned description that stands in
// for a summary), or end with a parenthesised file count such as "(3 files)." For any
// Authored `a` that split_authored_text gave, split_authored_text(a.text()) == a.
Authored split_authored_text(std::string_view text, std::string_view description);

// The authored part of a stored page file: without a leading front-matter block
// (front_matter_end), without its generated parts (strip_generated), and without the first
// non-blank line when that is a "# " title line; then split_authored_text. For a finished
// page, split_authored(page.markdown, plan.description) == page.authored.
Authored split_authored(std::string_view markdown, std::string_view description);

// The byte offset at which a text's leading front-matter block ends (after the line feed of
// its closing line, or at the end): when its first non-blank line is "---" (blanks after it
// allowed), up to the next line that is "---" or "..."; 0 when the text has none (an
// opening line without a closing one is no front matter).
std::size_t front_matter_end(std::string_view text);

// The front matter of a finished page: "---", then page_id, title (white space runs made
// one blank), type (plan_type(plan).id) and level, each written as a double-quoted scalar
// (its JSON string), then "---". No line feed at its end.
std::string front_matter(const PagePlan& plan);

// The summary an author's front matter gives: the value of its "summary:" line (one line;
// a double-quoted value read as a JSON string, a single-quoted one with "''" read as "'"),
// its white space runs made one blank; none without front matter, without such a line, for
// a blank value or a block scalar ("|" or ">").
std::optional<std::string> front_matter_summary(std::string_view content);

// The text of a page as its search chunks are made from it: without its front-matter block
// and the marker lines of its generated parts (trimmed, outside fenced code), blank lines
// at the start and white space at the end gone; headings, prose, citations and the
// generated parts' text stay.
std::string searchable_text(std::string_view markdown);

// A citation the finisher removed: as it was written (format_citation of the written path
// and lines) and why.
struct DroppedCitation {
  std::string citation;
  std::string reason;
  bool operator==(const DroppedCitation&) const = default;
};

// What check_citations made of a text.
struct CheckedCitations {
  std::string text;                         // the text with its prose citations checked
  nlohmann::ordered_json citations;         // the valid ones, each once, in order of first appearance
  std::vector<DroppedCitation> dropped;     // each written form once, in text order
  bool operator==(const CheckedCitations&) const = default;
};

// The prose citations of `text` (citations inside fenced code are examples and stay as
// they are) checked against the index and the files. A citation is valid when its path,
// in its norm form, is a file the index holds, and either it cites the whole file ("L0")
// or its lines, fitted by fit_range to the file's line count, exist. A valid citation is
// written again with the indexed path and its fitted lines; its record {"path",
// "line_start", "line_end"} is anchored (anchored, anchor_symbol) to the declaration at
// those lines, except a whole-file one. An invalid citation is removed from the prose
// together with the blanks before it (those after it when it opens its line), so that no
// uncheckable claim of a source stays behind.
CheckedCitations check_citations(std::string_view text, CitedFiles& files);

// A page the finisher assembled.
struct FinishedPage {
  std::string markdown;              // the whole page file
  nlohmann::ordered_json citations;  // as CheckedCitations::citations
  Authored authored;                 // what split_authored gives back of `markdown`
  std::vector<std::string> outline;  // the keys of the page type's outline sections, in order
  std::string summary;               // authored.summary, else first_paragraph(authored.body)
  std::vector<DroppedCitation> dropped;  // the citations removed, as CheckedCitations::dropped
  bool operator==(const FinishedPage&) const = default;
};

// What a page is finished from. `plan` and `repository` must not be null; the repository
// is read through for the whole call.
struct FinishInputs {
  const PagePlan* plan = nullptr;
  std::string content;                    // the author's text, at most MAX_AUTHORED_BYTES
  std::vector<Diagram> diagrams;          // generated diagram sections, in page order
  std::string grounding;                  // the page's grounding, which a sequence diagram must name
  storage::Repository* repository = nullptr;
  std::vector<LinkTarget> link_targets;   // the planned pages, this one allowed among them
  std::filesystem::path repo_root;        // where the cited files are read to count their lines
  // The branch's wiki directory, whose pages/ holds the page: the repository files its links
  // and images name (a README's, from the root) are linked from there. Empty, or outside the
  // repository: such links keep their text alone and such images are dropped.
  std::filesystem::path wiki_dir;
};

// The finished page of `inputs`. The authored text is the content without a leading
// byte-order mark, its own front matter, generated parts and first "# " title line, led by the summary its front matter
// gives (front_matter_summary) when it gives one; its citations checked (check_citations),
// its links and images to repository files made to work from pages/ (wiki_dir), link texts naming a page by a former title refreshed (refresh_link_texts) and the first
// mentions of other pages linked (autolink); an unclosed fence is closed. After it come
// the generated parts: for a page with children, a "## Parts" index (INDEX) linking each
// child under its link-target title (its id without one); then one "## <heading>" section
// with a mermaid fence per diagram whose source is not blank, holds no fence line and, for
// a sequence diagram when a grounding is given, passes sequence_is_kept. Throws
// std::invalid_argument for a null plan or repository and for content longer than
// MAX_AUTHORED_BYTES; index failures propagate.
FinishedPage finish_page(const FinishInputs& inputs);

// One warning per citation of `content`'s prose that `page` dropped, in content order,
// each written form once: "citation-invalid: [path:Lx-Ly] " and the reason.
std::vector<std::string> dropped_citation_warnings(const FinishedPage& page, std::string_view content);

}  // namespace vantel_zorvane::wiki
