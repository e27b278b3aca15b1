// Links between wiki pages: the pages a page can link to, the titles a page showed before,
// and link texts kept in step with the titles of the pages they name.
//
// A link whose text copies its page's title goes stale when the page takes a new title. A
// page's stored row keeps the titles it showed before in its build cache (former_titles,
// renamed); refresh_link_texts sets every link text that names its page by one of them to
// the current title, and stale_link_texts lists those still left. A link text that never
// was a title of its page is its author's wording and is left alone.
//
// Texts are handled line by line: split on "\n" (a "\r" stays part of its line) and joined
// again with "\n". A fence line (optional white space, then ``` or ~~~) opens or closes
// fenced code, any fence closing any, and fenced lines are neither read nor rewritten.
// White space is Python's (utils::is_space). The line scanners run in time linear in the
// line, whatever its text. Pure; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/storage/wiki_tables/wiki_rows.h"
#include "vantel_zorvane/wiki/records/page_sections.h"

namespace vantel_zorvane::wiki {

using Json = nlohmann::ordered_json;

// The build-cache entry of a page row that holds its former titles.
inline constexpr std::string_view FORMER_TITLES_KEY = "former_titles";
// The most former titles a page keeps (the newest ones).
inline constexpr std::size_t MAX_FORMER_TITLES = 8;
// A title is linked by name only when it has at least this many characters.
inline constexpr std::size_t MIN_TITLE_LINK = 4;

// A page another page can link to. Value equality and ordering over all fields, so it may
// key a set or a map.
struct LinkTarget {
  std::string page_id;
  std::string title;                // the title the page shows now
  std::vector<std::string> files;   // repository paths of the page's source files
  std::vector<std::string> former;  // titles the page had before `title`, oldest first

  // The link to the page from a page beside it: the page id followed by ".md".
  std::string href() const { return page_id + ".md"; }

  bool operator==(const LinkTarget&) const = default;
  auto operator<=>(const LinkTarget&) const = default;
};

// A link that names its page by a former title: its text exactly as written between the
// brackets, and the page id its file name gives.
struct StaleLink {
  std::string text;
  std::string page_id;
  bool operator==(const StaleLink&) const = default;
};

// The form in which titles are compared: runs of white space become one space, white space
// at the ends goes, and the rest is case-folded in full ("Straße" and "STRASSE" agree).
std::string title_key(std::string_view title);

// The former titles a page's build cache holds: the strings of its FORMER_TITLES_KEY array
// that hold a non-space character, in stored order and as stored. Anything of another
// shape (no cache, a cache that is no object, an entry that is no array, elements that are
// no strings or blank) gives fewer or no titles.
std::vector<std::string> former_titles_in_cache(const std::optional<Json>& build_cache);
// The former titles of a stored page row (none for no row).
std::vector<std::string> former_titles(const std::optional<storage::WikiPage>& row);

// The former titles of a page after it took `title`: `former`, then `old_titles` (the
// titles it showed before; missing ones allowed), without blank ones and those with the
// key of `title`; a key met again moves to the newest place in the form met last; the
// newest MAX_FORMER_TITLES, oldest first.
std::vector<std::string> renamed(const std::vector<std::string>& former,
                                 const std::vector<std::optional<std::string>>& old_titles, std::string_view title);

// `text` with every link text that names its page by a former title set to the page's
// current title; the directory part, file name and anchor of the link stay as written.
// Only targets with former titles matter; a later target with the same page id replaces
// an earlier one. Without any, the text comes back as it is.
std::string refresh_link_texts(std::string_view text, const std::vector<LinkTarget>& targets);
// The links refresh_link_texts would rewrite, in text order.
std::vector<StaleLink> stale_link_texts(std::string_view text, const std::vector<LinkTarget>& targets);

// The ".md" targets of the Markdown links of a text outside fenced code, in text order,
// repeats included, each without its anchor and as written (a directory part stays).
// Image links count.
std::vector<std::string> page_links(std::string_view text);

// --- Links checked against the pages a wiki holds --------------------------------------

// A link of a page's prose, outside fenced code and code spans, to a ".md" file or to a
// heading of the page itself: its file as written without the anchor ("" for "#anchor"
// alone) and its anchor without "#" ("" for none).
struct PageLink {
  std::string target;
  std::string anchor;
  bool operator==(const PageLink&) const = default;
};
std::vector<PageLink> page_link_targets(std::string_view text);

// The anchors the "#" headings of a page outside fenced code give a link, as Markdown
// viewers make them: the heading's text (a link's text for the link, code spans without
// their backticks) lower-cased, every character that is neither a letter, a digit, "-",
// "_" nor a blank dropped, each blank made "-"; a repeat gets "-1", "-2", ....
std::vector<std::string> heading_anchors(std::string_view markdown);

// A page a link can reach: its id and the anchors of its headings.
struct LinkedPage {
  std::string page_id;
  std::vector<std::string> anchors;
  bool operator==(const LinkedPage&) const = default;
};
// The pages of a branch's wiki by their file, relative to the wiki directory ("/" between
// steps: "pages/store.md").
using LinkedPages = std::map<std::string, LinkedPage, std::less<>>;

// Where a link of the page whose file is `rel_path` leads, relative to the wiki directory:
// `target` taken from the page's directory, "." steps dropped and ".." steps applied; none
// when it leaves the wiki directory or is absolute.
std::optional<std::string> linked_file(std::string_view rel_path, std::string_view target);

// `text`, read from the repository file `source_path` to be shown on a page, with each
// Markdown link that the page could not follow made plain: a link to a heading ("#usage")
// becomes its text; a link to a repository path, taken from the file's directory (a leading
// "/" from the root), becomes its text and the path as code ("the guide (`docs/guide.md`)",
// only the code when the text is the path), or its text alone when it leaves the
// repository. Images, links with a scheme ("https:", "mailto:"), fenced code and code spans
// stay as written.
std::string embedded_text_links(std::string_view text, std::string_view source_path);

// --- Line tests shared with the autolinker -------------------------------------------

// A protected span of one line: a half-open byte range.
struct ProtectedSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool operator==(const ProtectedSpan&) const = default;
};

// Whether a line is a Markdown heading: one to six "#" at its start, blanks or tabs, then
// a character that is not white space.
bool is_heading_line(std::string_view line);
// The spans of a line that are never linked, left to right and not overlapping, each the
// first of these that starts at its place: a citation (its path's brackets included), a
// code span (`...`), a link or image with its target ([...](...) after an optional "!"),
// other bracketed text ([...]), an angle-bracket span (<...>), a bare http or https address
// up to white space.
std::vector<ProtectedSpan> protected_spans(std::string_view line);

}  // namespace vantel_zorvane::wiki
