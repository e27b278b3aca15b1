// How a query and the text a symbol is indexed by are cut into words: one splitting rule
// and one stop-word list for both, so the words of a question meet the words of the
// indexed text; which words of a query can be names in code; whether a query is about
// tests.
//
// Pure functions over immutable tables; any thread.
#pragma once

#include <functional>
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
// Calls `each` with the words of split_identifier that are no stop words, in order,
// repeats kept, and the byte offset of each in `text`; the view lasts for the call.
void for_each_index_word(std::string_view text, const std::function<void(std::string_view, std::size_t)>& each);

// The search terms: split_identifier without stop words, each once, in first-seen order.
std::vector<std::string> query_terms(std::string_view text);
// The words of one field of indexed text: split_identifier without stop words, repeats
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

// How much a word of a question counts by what it stands in: code (identifiers, dotted
// names, error types, the functions and source lines of traceback frames), quoted text
// (error messages, strings, the files of paths), or prose.
inline constexpr double CODE_WEIGHT = 3.0;
inline constexpr double QUOTED_WEIGHT = 2.0;
inline constexpr double PROSE_WEIGHT = 1.0;
// The longest part of a question that is read; the rest is left out. At most
// MAX_QUESTION_NAMES names and MAX_QUESTION_PATHS paths are kept, the first met.
inline constexpr std::size_t MAX_QUESTION_BYTES = 32768;
inline constexpr std::size_t MAX_QUESTION_NAMES = 64;
inline constexpr std::size_t MAX_QUESTION_PATHS = 64;

// The lowercase words of prose too common in questions and reports to tell code apart.
const WordSet& PROSE_WORDS();

struct QuestionWord {
  std::string word;  // lowercase, as split_identifier cuts
  double weight = PROSE_WEIGHT;
  bool operator==(const QuestionWord&) const = default;
};

// A file a question names: the path as written (a traceback frame's, or a path in the
// text), its line and function when a frame gives them.
struct PathMention {
  std::string path;
  std::optional<int> line;
  std::optional<std::string> function;
  bool operator==(const PathMention&) const = default;
};

// What a question says, read for its code: its words with their weights (each once, in
// first-seen order, at the highest weight met; stop words and prose's common words left
// out), the names in code it gives (identifiers that read as code, error types, the
// functions of frames; each once, as written) and the files it names.
struct QuestionReading {
  std::vector<QuestionWord> words;
  std::vector<std::string> names;
  std::vector<PathMention> paths;
  bool report = false;  // several lines or sentences: a report to read, not a lookup
  bool operator==(const QuestionReading&) const = default;
};
QuestionReading read_question(std::string_view text);

}  // namespace vantel_zorvane::retrieval
