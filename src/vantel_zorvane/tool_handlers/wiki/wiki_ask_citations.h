// The order of one wiki section's citations for a question: the citations whose sentences
// share more of the question's words come first, then those whose file name does, then
// the given order; a citation that no sentence of the text makes comes after all that
// are made. A word and its inflections count as one (restart, restarts).
//
// Pure functions over plain data; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vantel_zorvane/wiki/anchors/citation_form.h"

namespace vantel_zorvane::tool_handlers {

using Json = nlohmann::ordered_json;

// The fewest characters the shorter of two different words needs for the longer one to
// count as its inflection.
inline constexpr std::size_t MIN_STEM = 4;

// Whether the prose `word` counts as the query `term`: equal, or the shorter has at least
// MIN_STEM characters and begins the longer (both lowercase ASCII words).
bool citation_word_matches(std::string_view term, std::string_view word);

// How many of `terms` some word of `words` matches; each term counts once.
std::int64_t shared_terms(const std::vector<std::string>& terms, const std::set<std::string>& words);

// For each citation the prose of `text` makes, the most terms that a sentence making it
// shares, the words of the sentence's own citations left out. Sentences end at white
// space after ".", "!" or "?", and at line feeds.
std::map<wiki::CitationKey, std::int64_t> sentence_overlap(std::string_view text,
                                                           const std::vector<std::string>& terms);

// The key of a stored citation record: "path" with "/" for "\" (empty when falsy),
// "line_start" as a whole number (0 when falsy), "line_end" likewise (the start when
// falsy). A record that is no map or a line that is no whole number, float or text of a
// whole number throws std::invalid_argument; a float is cut toward zero.
wiki::CitationKey ask_citation_key(const Json& record);

// The citation records of a section with `text`, ordered for `query`: by sentence
// overlap (made by no sentence last), then by the terms the cited file's name (its last
// path part before the first ".") shares, then by place. Without query terms, or with
// fewer than two records, the given order. Every record comes back once, unchanged.
std::vector<Json> ranked_citations(std::string_view text, const std::vector<Json>& citations, std::string_view query);

}  // namespace vantel_zorvane::tool_handlers
