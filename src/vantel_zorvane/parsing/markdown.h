// The Markdown reader of the parse engine: a document's sections (one per heading,
// nested by heading level) and the links it makes to other documents, to their sections
// and to its own.
//
// The block grammar gives the headings, paragraphs, tables and link reference
// definitions; the text of each block is parsed again with the inline grammar (over the
// block's own byte ranges, so rows and offsets stay the document's), which finds links,
// images and code spans. Wiki links ([[Page]]) are no part of the inline grammar, so they
// are found by a pattern over the inline text, outside code spans; code blocks hold no
// inline text at all. Every walk keeps its own work stack, and nothing here throws on a
// broken or odd document. Any thread may call these functions; each thread keeps its own
// inline parser.
#pragma once

#include <cstdint>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tree_sitter/api.h>

#include "vantel_zorvane/models/symbol.h"
#include "vantel_zorvane/parsing/references.h"

namespace vantel_zorvane::parsing {

// One symbol of kind "section" per ATX or setext heading whose text is not empty, in
// document order, read from the block tree `root` of `source` (LF line ends):
//  - name: the heading's text with its inline markup as written, stripped (an ATX
//    closing run of "#" dropped; the lines of a multi-line setext heading joined by one
//    space);
//  - fqn: `unique_fqn` of the enclosing section's FQN (the nearest earlier heading of a
//    lower level number; `prefix` at the top) + "." + the name (the name alone under an
//    empty prefix);
//  - start_line: the heading's first line; end_line: the last line holding text before
//    the next heading of the same or a higher level, or before the end of the file;
//  - signature: an ATX heading's line from its marker on, stripped; a setext heading's
//    text (the name; the underline is left out);
//  - docstring: `cap_docstring` of the first paragraph between the heading and the next
//    heading, whitespace folded to single spaces; none without one;
//  - is_export true, file_id `file_id`.
// A heading with empty text is no section: it neither opens nor ends one.
std::vector<models::Symbol> extract_sections(TSNode root, std::string_view source, std::string_view prefix,
                                             std::int64_t file_id,
                                             const std::function<std::string(std::string_view base)>& unique_fqn,
                                             const std::function<std::string(std::string_view text)>& cap_docstring);

// The document's links in document order, each with line (1-based), kind, name,
// qualifier and source_fqn (the FQN of the innermost of `sections` whose lines hold the
// link's line; none before the first section):
//  - REF_DOC_LINK for an inline link [text](target#anchor "title") and a full,
//    collapsed or shortcut reference link whose label a link reference definition of the
//    document defines (the first definition of a label wins; labels match case-folded,
//    whitespace collapsed). name: the target without "<...>", backslash escapes and
//    anchor; qualifier: the text after the first "#", none without a "#". Left out:
//    targets with a URL scheme ("scheme:") or starting with "//", empty targets, images
//    and what they hold, autolinks, undefined references.
//  - REF_WIKI_LINK for [[Page]], [[Page|Label]], [[Page#Anchor]] within one line of inline
//    text, outside code spans, HTML tags and autolinks, not opened or closed by an escaped
//    bracket and not an embed (![[...]]). name: the page, trimmed (empty for
//    [[#Anchor]]); qualifier: the anchor, trimmed, or none when absent or empty. A
//    reference link that lies inside a wiki link is not reported apart.
std::vector<ReferenceInfo> extract_links(TSNode root, std::string_view source,
                                         const std::vector<models::Symbol>& sections);

// The most container blocks (quotes, list items) a document may nest. The block
// grammar's scanner keeps its open blocks in a fixed state buffer that holds about 250,
// and loses the deeper ones, so deeper documents are not parsed at all.
inline constexpr std::size_t MAX_MARKDOWN_NESTING = 100;

// Why a document is not parsed because its blocks nest too deep, or none. Follows the
// containers line by line as the grammar opens them: block quotes and list items that
// open inside each other (on one line or continued by indentation). Rules, setext
// underlines, indented and fenced code never count.
std::optional<std::string> markdown_too_deep(std::string_view text);

}  // namespace vantel_zorvane::parsing
