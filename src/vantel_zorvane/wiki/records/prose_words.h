// What a prose word of a wiki page is: the words of the paragraphs and list items its author
// wrote, without front matter, headings, fenced blocks (diagrams included), table rows,
// citations, link targets and HTML tags. The one count a page's word budget, the save of an
// agent-written page and the per-type lint all use.
//
// Lines end at every boundary Python's str.splitlines knows and are joined again by "\n";
// "\s" and "\d" have Python's Unicode meaning. Text that is not valid UTF-8 reads as its
// decode_utf8_replace form. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantel_zorvane/wiki/records/page_types.h"

namespace vantel_zorvane::wiki {

// The word rule an agent writing a page is given.
inline constexpr std::string_view WORD_RULE =
    "Word budget: page_type.words counts prose words only (paragraphs and list items); front-matter, headings, "
    "code blocks, diagrams, tables, citations and link targets do not count. save_page reports the count and "
    "warns, as lint does, when it is more than half again the budget's upper end.";

// `text` without its fenced blocks: every line that opens with optional white space and
// ``` or ~~~ flips between outside and inside a block, whatever its kind or length, and is
// dropped with every line inside; an unclosed block runs to the end.
std::string strip_fences(std::string_view text);

// The prose of an authored page: a leading front-matter block removed, then its fenced
// blocks, then its heading lines and table rows; in what is left each citation, link
// target and HTML tag becomes one space.
std::string prose_text(std::string_view authored);

// The number of prose words of an authored page: runs of an ASCII letter or digit followed
// by ASCII letters, digits, "'", "_" and "-" in its prose_text.
std::int64_t count_prose_words(std::string_view authored);

// The warning for a page of `words` prose words outside the budget of its type (the maximum
// tested first, both bounds inside), or none inside it.
std::optional<std::string> word_budget_warning(const PageType& page_type, std::int64_t words);

}  // namespace vantel_zorvane::wiki
