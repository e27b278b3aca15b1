// The wiki ask's handling of retrieved wiki chunks: which ones an answer keeps, their shape
// as the answer's sections, the token-bounded text a model answers from, how the decision
// gate's summaries add up over the steps of a deep research, and the note an answer
// carries when the gate acted or judged the wiki's coverage low.
//
// Pure functions over the caller's maps; none writes to its arguments. Errors (a chunk
// that is no map, a similarity that is no number) throw std::invalid_argument. Any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The share of the best similarity a chunk needs to be kept.
inline constexpr double RELATIVE_FLOOR = 0.6;
// The most chunks kept from one page, and in all.
inline constexpr std::size_t MAX_CHUNKS_PER_PAGE = 2;
inline constexpr std::size_t MAX_SECTIONS = 8;
// The gate's answerability below which the wiki's coverage is called low.
inline constexpr double ANSWERABLE_MIN = 0.3;

// The chunks (best first) an answer keeps, in their input order: those whose "similarity"
// reaches RELATIVE_FLOOR of the best one (every chunk when the best is 0 or less), at most
// MAX_CHUNKS_PER_PAGE per "page_id" (chunks without one share a count) and MAX_SECTIONS in
// all. A similarity is read as a number: missing, null, false or empty as 0, true as 1, a
// text as the decimal number it holds; anything else, a chunk that is no map or a
// "page_id" that is a list or map throws.
std::vector<Json> select_chunks(const std::vector<Json>& chunks);

// The most words of a question read for the names it spells.
inline constexpr std::size_t MAX_ASKED_WORDS = 64;

// The names a question spells: each of its words (runs of ASCII letters, digits and "_",
// with a "!" or "?" that ends a Ruby method's name when more of the question follows it, or
// the text is that one name), and each run of two or three consecutive words joined, with
// its letters lowered and "_" dropped, of at least three characters, each once, in question
// order. "how is the retry delay set" spells "retrydelay", which `retry_delay` is; "what
// does merge! do?" spells "merge!", which `merge` is not.
std::vector<std::string> asked_name_spellings(std::string_view query);

// Whether the chunk declares or cites a name the question spells: one of the names in the
// code spans of its heading or content (text between backticks outside fenced blocks, each
// dotted part a name), spelled alike. A chunk that is no map throws.
bool names_asked_symbol(const Json& chunk, const std::vector<std::string>& spellings);

// Whether the chunk declares a name the question spells: the code spans of its heading, or
// of a Markdown heading inside it, hold it (a declaration's or a file's card is headed by its
// name). A chunk that is no map throws.
bool declares_asked_symbol(const Json& chunk, const std::vector<std::string>& spellings);

// Whether the chunk's content is a list: at least two items ("- ", "* ", "+ ", "1. ",
// "1) ") and at least half of its lines outside fenced blocks that are not blank.
bool is_list_section(const Json& chunk);

// The chunks in their order, those that declare what the question spells
// (declares_asked_symbol) first, then those that cite it (names_asked_symbol), then the
// rest; a list section goes with the rest, whatever it names.
std::vector<Json> named_first(const std::vector<Json>& chunks, std::string_view query);

// The key of a code page's chunk that declares what the code ranking found for the
// question (code_page_chunks): its similarity is of a window about more than that file.
inline constexpr const char* HOLDS_RANKED_DECLARATION = "holds_ranked_declaration";

// The chunks (best first) an answer keeps, in their order: as select_chunks keeps them,
// except that a chunk declaring what the question spells, or one HOLDS_RANKED_DECLARATION
// marks, is kept below RELATIVE_FLOOR too; a list section kept first yields the lead to
// the first kept section that is none.
std::vector<Json> select_ranked_chunks(const std::vector<Json>& chunks, std::string_view query);

// One section per chunk, in order: "page_id", "title", "heading", "similarity" (null when
// missing), "excerpt" (the chunk's "content", "" when missing) and "citations" (the chunk's
// citations ranked about `query` by ranked_citations).
std::vector<Json> wiki_sections_from_chunks(const std::vector<Json>& chunks, std::string_view query);

// The sections as "## title — heading\nexcerpt" blocks joined by a blank line, taken in
// order while their estimated tokens stay within `token_budget`; the first block that
// does not fit ends the text. A null or missing title or heading is written None.
std::string wiki_context_text(const std::vector<Json>& sections, std::int64_t token_budget,
                              const std::function<std::int64_t(std::string_view)>& estimate_tokens);

// Two gate summaries merged: `base` itself when `step` is absent, a copy of `step` when
// `base` is; otherwise a copy of `base` to which every number of `step` (a boolean as 0
// or 1) is added, except under "answerable", and in which every other value of `step`
// is taken only under a key `base` lacks. Adding to a value of `base` that is no number
// throws.
std::optional<Json> merge_decisions(const std::optional<Json>& base, const std::optional<Json>& step);

// The note of an answer: the gate's failure, else the chunks it excluded as likely prompt
// injection and a coverage "answerable" below ANSWERABLE_MIN (with a hint in the mode
// "answer"), joined by a blank; absent when there is nothing to say. An "answerable" that
// is no number throws.
std::optional<std::string> answerable_note(const std::optional<Json>& decisions, std::string_view mode);

}  // namespace vantel_zorvane::tool_handlers
