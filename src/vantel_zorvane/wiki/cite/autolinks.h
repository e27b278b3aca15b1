// Links the first mention of another wiki page in a page's prose.
//
// A mention is the other page's title, written exactly and standing apart (no letter,
// digit, "_" or "-" touching it on either side), or a backticked path, module or symbol
// of one of its source files. Fenced code, heading lines, blank lines and the protected
// spans of a line (code spans aside from the backticked mentions themselves, links,
// bracketed text and citations, angle-bracket spans, bare web addresses) are never
// linked; no page is linked twice, a page the body already links to is not linked again,
// and the page itself never. Within a line the leftmost mention is linked first, the
// longer title where two start together.
//
// Titles reach their patterns escaped, so a title is always matched as the text it is.
// Work is bounded for a page an agent wrote: a title longer than
// AUTOLINK_MAX_TITLE_LENGTH is not matched by name, and a line longer than
// AUTOLINK_MAX_LINE_LENGTH is left as written. Pure; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "vantel_zorvane/wiki/cite/wiki_links.h"

namespace vantel_zorvane::wiki {

// The longest title, in characters, matched by name: it bounds the size of a title's
// pattern, and page titles are far shorter.
inline constexpr std::size_t AUTOLINK_MAX_TITLE_LENGTH = 200;
// The longest line, in characters, that is linked. A line is searched again once per link
// it receives, for every title not yet linked, so its length bounds that work; a prose
// paragraph is far shorter.
inline constexpr std::size_t AUTOLINK_MAX_LINE_LENGTH = 10000;

// `body` with the first mention of every other page among `targets` turned into a link
// "[mention](page_id.md)"; a backticked mention keeps its backticks inside the brackets.
// `self_id` is the id of the page the body belongs to; `targets` may hold it. Every
// target's files take part in telling which page a backticked name belongs to: a name
// that two pages' files give, or that the page's own files give, links nowhere.
std::string autolink(std::string_view body, const std::vector<LinkTarget>& targets, std::string_view self_id);

// The names under which a source file is known, in this order: its path; the path
// without a leading "src/"; its dotted module name (the path less its file extension,
// "/" read as ".", a final ".__init__" dropped); that name without a leading "src.".
std::vector<std::string> module_names(std::string_view path);

}  // namespace vantel_zorvane::wiki
