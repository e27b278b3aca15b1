// How a query and the text a symbol is indexed by are cut into words: one splitting rule
// and one stop-word list for both, so the words of a question meet the words of the
// indexed text; which words of a query can be names in code; whether a query is about
// tests.
//
// Pure functions over immutable tables; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vantel_zorvane::retrieval {

using WordSet = std::unordered_set<std::string_view>;

// The 138 lowercase words too common to search for.
const WordSet& STOP_WORDS();
// The 14 words that mark a query about tests.
const WordSet& TEST_WORDS();

// The lowercase words of an identifier, a path or any text, in order, repeats kept:
// runs of ASCII letters cut at case changes ("getHTTPResponse_v2" -> get http response v 2)
// and runs of digits; every other character only separates.
std::vector<std::string> split_identifier(std::string_view text);
// The search terms: split_identifier without stop words, each once, in first-seen order.
std::vector<std::string> query_terms(std::string_view text);
// The words of one field of a text table: split_identifier without stop words, repeats
// kept, joined by one space; "" for an absent or empty text.
std::string index_text(std::optional<std::string_view> text);
// The words that could be names in code, whole and as written, each once: every name of
// a one-name query, else the names that are not stop words.
std::vector<std::string> query_names(std::string_view query);
// Whether one word is spelled like a name in code (an underscore, a dollar sign, a digit,
// mixed case, or a capital followed by a lowercase letter).
bool reads_as_code(std::string_view word);
// Whether the query is about tests.
bool is_test_query(std::string_view query);

}  // namespace vantel_zorvane::retrieval
