/*
 * Breaks text into lower-case words and whole names, and reads a question into weighted words,
 * names and paths. The index and the question split identifiers through the same word_matches, so
 * "getUser" and "get_user" meet as the same words. QuestionReader goes through a question line by
 * line, tries each line as a traceback marker, a stack frame or an error line, and takes the rest
 * as prose; prose is cut into quoted spans and tokens that are read as paths, code or plain words.
 * The word sets are built once, on first use.
 */
#include "vantel_zorvane/retrieval/query_words.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_map>

#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/text_values.h"

namespace vantel_zorvane::retrieval {

namespace {

// These tests compare bytes and do not depend on the locale. Each byte of a letter outside ASCII
// fails all of them, so such a letter separates words and names.
bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit_ascii(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_upper_ascii(c) || is_lower_ascii(c) || c == '_' || c == '$'; }
bool is_name_part(char c) { return is_name_start(c) || is_digit_ascii(c); }

// After a test word, one of these makes the question speak of where tests lie rather than of
// tests; is_test_query uses them so.
const WordSet& FILE_KIND_WORDS() {
  static const WordSet words{"dir", "directories", "directory", "file", "files", "folder", "folders", "path", "paths"};
  return words;
}

// One of these anywhere in the question cancels the exception for file words in is_test_query.
const WordSet& COVERAGE_WORDS() {
  static const WordSet words{"cover", "covered", "covering", "covers", "exercise", "exercised", "exercises"};
  return words;
}

// The matches of the word pattern, leftmost-first: a run of capitals that gives up its
// last capital to a following lowercase run, a capital and a lowercase run, a run of
// capitals, a run of digits.
std::vector<std::string_view> word_matches(std::string_view text) {
  // The views point into `text`, so they are valid only as long as its characters are.
  std::vector<std::string_view> words;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (is_upper_ascii(c)) {
      std::size_t run = i;
      while (run < n && is_upper_ascii(text[run])) ++run;
      const std::size_t caps = run - i;
      // In "HTTPServer" the run of capitals is "HTTPS" and a lowercase letter follows: "HTTP" is
      // taken and the scan resumes at "S", which then yields "Server". With at least two capitals,
      // run - 1 lies beyond i, so the scan advances.
      if (caps >= 2 && run < n && is_lower_ascii(text[run])) {
        words.push_back(text.substr(i, caps - 1));
        i = run - 1;
      } else if (caps == 1 && run < n && is_lower_ascii(text[run])) {
        std::size_t end = run;
        while (end < n && is_lower_ascii(text[end])) ++end;
        words.push_back(text.substr(i, end - i));
        i = end;
      } else {
        // Capitals with no lowercase letter after them stay together, as "ID" in "ID_42".
        words.push_back(text.substr(i, caps));
        i = run;
      }
    } else if (is_lower_ascii(c) || is_digit_ascii(c)) {
      // Letters and digits form separate words, so "utf8" gives "utf" and "8".
      const bool digits = is_digit_ascii(c);
      std::size_t end = i;
      while (end < n && (digits ? is_digit_ascii(text[end]) : is_lower_ascii(text[end]))) ++end;
      words.push_back(text.substr(i, end - i));
      i = end;
    } else {
      // Any other byte, the underscore included, only ends a word.
      ++i;
    }
  }
  return words;
}

// Keeps a name whole where word_matches would split it: "get_userName" is one match. A digit
// cannot open a name, so "3d" gives "d".
std::vector<std::string_view> name_matches(std::string_view text) {
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i < text.size()) {
    if (!is_name_start(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;
    while (end < text.size() && is_name_part(text[end])) ++end;
    names.push_back(text.substr(i, end - i));
    i = end;
  }
  return names;
}

// Changes ASCII capitals only and leaves all other bytes alone.
std::string ascii_lower(std::string_view word) {
  std::string lowered(word);
  for (char& c : lowered) {
    if (is_upper_ascii(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// True for a lowercase letter or digit before a capital ("userId", "v2Beta") and for two capitals
// before a lowercase letter ("HTTPServer", and also the plural "URLs"). "HTTP" and "Schema" are
// not mixed.
bool has_mixed_case(std::string_view word) {
  for (std::size_t i = 0; i + 1 < word.size(); ++i) {
    const char a = word[i];
    const char b = word[i + 1];
    if ((is_lower_ascii(a) || is_digit_ascii(a)) && is_upper_ascii(b)) return true;
    if (i + 2 < word.size() && is_upper_ascii(a) && is_upper_ascii(b) && is_lower_ascii(word[i + 2])) return true;
  }
  return false;
}

}  // namespace

// Single letters and pieces such as "ll", "re" and "ve" are listed because splitting at an
// apostrophe leaves them behind: "we'll" becomes "we" and "ll".
const WordSet& STOP_WORDS() {
  static const WordSet words{
      "a",        "about",     "above",   "after",      "again",      "against", "all",   "am",      "an",
      "and",      "any",       "are",     "as",         "at",         "be",      "because", "been",  "before",
      "being",    "below",     "between", "both",       "but",        "by",      "can",   "could",   "d",
      "did",      "do",        "does",    "doing",      "down",       "during",  "each",  "few",     "for",
      "from",     "further",   "had",     "has",        "have",       "having",  "he",    "her",     "here",
      "hers",     "herself",   "him",     "himself",    "his",        "how",     "i",     "if",      "in",
      "into",     "is",        "it",      "its",        "itself",     "just",    "ll",    "m",       "may",
      "me",       "might",     "more",    "most",       "must",       "my",      "myself", "need",  "no",
      "nor",      "not",       "now",     "of",         "off",        "on",      "once",  "only",    "or",
      "other",    "our",       "ours",    "ourselves",  "out",        "over",    "own",   "re",      "s",
      "same",     "shall",     "she",     "should",     "so",         "some",    "such",  "t",       "than",
      "that",     "the",       "their",   "theirs",     "them",       "themselves", "then", "there", "these",
      "they",     "this",      "those",   "through",    "to",         "too",     "under", "until",   "up",
      "ve",       "very",      "was",     "we",         "were",       "what",    "when",  "where",   "which",
      "while",    "who",       "whom",    "why",        "will",       "with",    "would", "you",     "your",
      "yours",    "yourself",  "yourselves"};
  return words;
}

// Compared with whole lower-case words, so "latest" does not count as a test word.
const WordSet& TEST_WORDS() {
  static const WordSet words{"conftest", "fixture", "fixtures", "jest",  "mock",     "mocks",    "pytest",
                             "spec",     "specs",   "test",     "testing", "tests", "unittest", "vitest"};
  return words;
}

// Keeps stop words and repeats in their order; callers drop what they do not want.
std::vector<std::string> split_identifier(std::string_view text) {
  std::vector<std::string> words;
  for (const auto word : word_matches(text)) words.push_back(ascii_lower(word));
  return words;
}

// The word handed to `each` lies in a buffer that the next word overwrites, so a callback that
// keeps it must copy it. The second argument is the word's byte offset in `text`.
void for_each_index_word(std::string_view text, const std::function<void(std::string_view, std::size_t)>& each) {
  std::string lowered;
  for (const auto word : word_matches(text)) {
    lowered.assign(word);
    for (char& c : lowered) {
      if (is_upper_ascii(c)) c = static_cast<char>(c - 'A' + 'a');
    }
    if (STOP_WORDS().count(lowered) != 0) continue;
    each(lowered, static_cast<std::size_t>(word.data() - text.data()));
  }
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (auto& word : split_identifier(text)) {
    // The stop word test comes first, so stop words never enter `seen`. A repeat is dropped and
    // the first appearance sets the order: "getUser get_user id" gives "get", "user" and "id".
    if (STOP_WORDS().count(word) != 0 || !seen.insert(word).second) continue;
    terms.push_back(std::move(word));
  }
  return terms;
}

// Joins the words with single spaces and, unlike query_terms, keeps repeats, so how often a word
// occurs is still visible. No text and empty text both give an empty string.
std::string index_text(std::optional<std::string_view> text) {
  std::string joined;
  if (!text || text->empty()) return joined;
  for (const auto& word : split_identifier(*text)) {
    if (STOP_WORDS().count(word) != 0) continue;
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

std::vector<std::string> query_names(std::string_view query) {
  const auto matches = name_matches(query);
  // A query of one name is that name even when it is a stop word, so a symbol called "all" can
  // still be asked for.
  if (matches.size() == 1) return {std::string(matches.front())};
  std::vector<std::string> names;
  // The set holds views into `query`, which outlives it, and compares them with case, so "Item"
  // and "item" are two names.
  std::unordered_set<std::string_view> seen;
  for (const auto name : matches) {
    if (STOP_WORDS().count(ascii_lower(name)) != 0 || !seen.insert(name).second) continue;
    names.emplace_back(name);
  }
  return names;
}

// An underscore, a dollar sign, a digit, mixed case, or a capital followed by a lowercase letter
// is enough. "Schema" reads as code while "JSON" does not. Digits and the leading capital are
// judged by Unicode, unlike the ASCII tests above.
bool reads_as_code(std::string_view word) {
  if (word.find('_') != std::string_view::npos || word.find('$') != std::string_view::npos) return true;
  const std::u32string points = utils::to_code_points(word);
  for (const char32_t c : points) {
    if (u_isdigit(static_cast<UChar32>(c))) return true;
  }
  if (has_mixed_case(word)) return true;
  return points.size() >= 2 && u_isupper(static_cast<UChar32>(points[0])) &&
         u_islower(static_cast<UChar32>(points[1]));
}

bool is_test_query(std::string_view query) {
  const auto words = name_matches(query);
  // Found in a pass of its own, because the coverage word may stand after the test word it
  // affects.
  bool about_coverage = false;
  for (const auto word : words) {
    if (COVERAGE_WORDS().count(ascii_lower(word)) != 0) about_coverage = true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (reads_as_code(words[i])) {
      // A name in code counts by its parts, so "TestClient" makes a test query. One without such a
      // part is passed over and never reaches the check of the following word.
      for (const auto& part : split_identifier(words[i])) {
        if (TEST_WORDS().count(part) != 0) return true;
      }
      continue;
    }
    if (TEST_WORDS().count(ascii_lower(words[i])) == 0) continue;
    // At the end of the query this is empty and in no set, so a final test word counts. "where is
    // the test folder" is not about tests, while "which test files cover login" is.
    const std::string following = i + 1 < words.size() ? ascii_lower(words[i + 1]) : std::string();
    if (FILE_KIND_WORDS().count(following) == 0 || about_coverage) return true;
  }
  return false;
}

}  // namespace vantel_zorvane::retrieval

namespace vantel_zorvane::retrieval {

namespace {

bool question_name_char(char c) { return is_name_part(c); }

// A word of letters only, all capitals or a capital and lowercase letters, that may stand
// in the title of a thing ("JSON", "Schema").
bool all_capitals(std::string_view word) {
  // A single capital does not count, which keeps "I" and "A" out of titles.
  return word.size() >= 2 && std::all_of(word.begin(), word.end(), is_upper_ascii);
}
bool title_word(std::string_view word) {
  if (word.size() < 2 || !is_upper_ascii(word.front())) return false;
  // "JSON" and "Schema" pass; "JsonSchema" fails, since it is neither all capitals nor one capital
  // with lowercase letters.
  return all_capitals(word) || std::all_of(word.begin() + 1, word.end(), is_lower_ascii);
}

// The punctuation a token of prose may be wrapped in.
bool wrapping(char c) {
  // Parentheses and dots are among these, so "flush()." is reduced to "flush". Whatever a reader
  // wants to learn from them must be looked at before the token is unwrapped.
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || c == ';' || c == ':' ||
         c == '.' || c == '!' || c == '?' || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == '*';
}

// The whitespace-separated token of `text` from `at` on, without its wrapping.
std::string_view next_token(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) ++at;
  std::size_t end = at;
  while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') ++end;
  auto token = text.substr(at, end - at);
  while (!token.empty() && wrapping(token.front())) token.remove_prefix(1);
  while (!token.empty() && wrapping(token.back())) token.remove_suffix(1);
  // Empty at the end of the text or when the token is punctuation only; title_word refuses an
  // empty one.
  return token;
}

bool error_type(std::string_view name) {
  static constexpr std::string_view ENDINGS[] = {"Error", "Exception", "Warning", "Exit", "Interrupt", "Fault"};
  for (const auto ending : ENDINGS) {
    // The name must be longer than the ending, so the plain word "Error" is not an error type,
    // while "ValueError" is. Case matters.
    if (name.size() > ending.size() && name.substr(name.size() - ending.size()) == ending) return true;
  }
  return false;
}

// A name in code, or names joined by dots.
bool code_name(std::string_view token) {
  if (token.empty()) return false;
  std::size_t start = 0;
  while (start <= token.size()) {
    const auto dot = token.find('.', start);
    const auto part = token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Each part between dots must begin as a name: "json.decoder" passes, and "a..b", "a." and
    // "1.2" do not.
    if (part.empty() || !is_name_start(part.front())) return false;
    for (const char c : part) {
      if (!question_name_char(c)) return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// Needs a separator and a last part with something before its dot and ASCII letters or digits
// after it: "src/a.ts" passes, "and/or" and "src/.env" do not.
bool path_like(std::string_view token) {
  if (token.find('/') == std::string_view::npos && token.find('\\') == std::string_view::npos) return false;
  const auto last = token.find_last_of("/\\");
  const auto file = token.substr(last + 1);
  const auto dot = file.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 >= file.size()) return false;
  for (const char c : file.substr(dot + 1)) {
    if (!is_lower_ascii(c) && !is_upper_ascii(c) && !is_digit_ascii(c)) return false;
  }
  return true;
}

std::optional<int> line_number(std::string_view digits) {
  // Nine digits are at most 999999999, which fits an int of 32 bits, so the sum below cannot
  // overflow.
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  int value = 0;
  for (const char c : digits) {
    if (!is_digit_ascii(c)) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Collects one question's reading. A reader serves a single call of read(), which moves the
// reading out and leaves the lookup tables behind.
class QuestionReader {
 public:
  QuestionReading read(std::string_view text) {
    if (text.size() > MAX_QUESTION_BYTES) text = text.substr(0, MAX_QUESTION_BYTES);
    std::size_t lines = 0;
    // Set by a Python frame: the indented line after it is the source line the traceback quotes,
    // so its words get the weight of code.
    bool source_next = false;
    std::size_t start = 0;
    // The comparison includes the end, so a last line without a newline is read, and empty text
    // passes through once.
    while (start <= text.size()) {
      const auto end = text.find('\n', start);
      const auto raw = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      const auto line = utils::trim_ascii(raw, " \t\r");
      if (!line.empty()) ++lines;
      const bool indented = !raw.empty() && (raw.front() == ' ' || raw.front() == '\t');
      // Indentation is judged on the raw line, since the trimmed one has lost it. A line that
      // opens another frame is not taken for source, as a frame may come without a source line.
      if (source_next && indented && !line.empty() && line.rfind("File \"", 0) != 0) {
        tokens(line, CODE_WEIGHT);
        source_next = false;
      } else {
        source_next = false;
        // These lines mark a traceback and give no words of their own.
        if (line.rfind("Traceback (most recent call last)", 0) == 0 || line.rfind("During handling of", 0) == 0 ||
            line.rfind("The above exception", 0) == 0) {
          reading_.report = true;
        } else if (python_frame(line)) {
          // The order matters only for what a line is taken for: each of the three readers returns
          // false before it has recorded anything, so a refused line passes on unchanged.
          source_next = true;
        } else if (!script_frame(line) && !error_line(line)) {
          prose_line(line);
        }
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    // A question of several non-blank lines, or of more than 20 words, counts as a report even
    // without a traceback. The words are counted before stop words and repeats are removed.
    if (lines > 1 || words_seen_ > 20) reading_.report = true;
    return std::move(reading_);
  }

 private:
  void word(std::string word, double weight) {
    if (STOP_WORDS().count(word) != 0) return;
    // Prose words are dropped only at prose weight or below; the same word inside a code span is
    // kept.
    if (weight <= PROSE_WEIGHT && PROSE_WORDS().count(word) != 0) return;
    // The map holds positions rather than pointers, because the vector moves its elements as it
    // grows. A repeat keeps its first place and takes the higher of the two weights; weights are
    // not summed.
    const auto [at, fresh] = at_.emplace(word, reading_.words.size());
    if (fresh) {
      reading_.words.push_back(QuestionWord{std::move(word), weight});
    } else {
      reading_.words[at->second].weight = std::max(reading_.words[at->second].weight, weight);
    }
  }
  void words(std::string_view text, double weight) {
    for (auto& each : split_identifier(text)) {
      ++words_seen_;
      word(std::move(each), weight);
    }
  }
  void name(std::string_view given) {
    if (given.empty() || !is_name_start(given.front())) return;
    // Names beyond the limit are dropped, so the order in which names are given decides which
    // survive.
    if (reading_.names.size() >= MAX_QUESTION_NAMES) return;
    if (named_.insert(std::string(given)).second) reading_.names.emplace_back(given);
  }
  // A name in code: its words, the name, the last part of a dotted one and its parts
  // that read as code.
  void code(std::string_view token) {
    words(token, CODE_WEIGHT);
    const auto dot = token.rfind('.');
    if (dot != std::string_view::npos) {
      // The last part goes first, so it is the likeliest to find room.
      // "json.decoder.JSONDecodeError" gives "JSONDecodeError" and then the whole name, since
      // "json" and "decoder" do not read as code; "Path.home" gives "home", "Path" and
      // "Path.home".
      name(token.substr(dot + 1));
      std::size_t start = 0;
      for (auto end = token.find('.'); end != std::string_view::npos; start = end + 1, end = token.find('.', start)) {
        if (reads_as_code(token.substr(start, end - start))) name(token.substr(start, end - start));
      }
    }
    name(token);
  }
  void path(std::string_view given, std::optional<int> line, std::optional<std::string> function) {
    // A mention of a path is enough to make the question a report.
    reading_.report = true;
    std::string written(given);
    if (written.rfind("file://", 0) == 0) written.erase(0, 7);
    std::replace(written.begin(), written.end(), '\\', '/');
    const auto last = written.rfind('/');
    const std::string file = last == std::string::npos ? written : written.substr(last + 1);
    const auto dot = file.rfind('.');
    // Only the stem of the file name and, below, its nearest directory give words:
    // "src/api/client.ts" adds "client" and "api" but not "ts" or "src".
    words(dot == std::string::npos ? file : file.substr(0, dot), QUOTED_WEIGHT);
    // A slash at position 0 has no directory before it, and last - 1 would wrap around.
    if (last != std::string::npos && last > 0) {
      const auto parent = written.rfind('/', last - 1);
      words(written.substr(parent == std::string::npos ? 0 : parent + 1, last - (parent == std::string::npos ? 0 : parent + 1)),
            QUOTED_WEIGHT);
    }
    // Past the limit the mention is dropped, but its words have already been counted above.
    if (reading_.paths.size() < MAX_QUESTION_PATHS) {
      reading_.paths.push_back(PathMention{std::move(written), line, std::move(function)});
    }
  }
  // `  File "path", line 12, in name`
  bool python_frame(std::string_view line) {
    // The line comes trimmed, so the frame's indentation is gone; 6 is the length of the opening
    // up to and including the quote.
    if (line.rfind("File \"", 0) != 0) return false;
    const auto close = line.find('"', 6);
    if (close == std::string_view::npos) return false;
    const auto file = line.substr(6, close - 6);
    auto rest = line.substr(close + 1);
    std::optional<int> number;
    std::optional<std::string> function;
    if (rest.rfind(", line ", 0) == 0) {
      rest.remove_prefix(7);
      std::size_t digits = 0;
      while (digits < rest.size() && is_digit_ascii(rest[digits])) ++digits;
      // Without digits this is an empty text, and the line number stays unset.
      number = line_number(rest.substr(0, digits));
      rest.remove_prefix(digits);
    }
    if (rest.rfind(", in ", 0) == 0) {
      const auto called = utils::trim_ascii(rest.substr(5), " \t\r");
      // Names in angle brackets, such as "<module>", stand for no symbol, so they are neither
      // recorded nor passed on as the function.
      if (!called.empty() && called.front() != '<') {
        function = std::string(called);
        code(called);
      }
    }
    path(file, number, std::move(function));
    return true;
  }
  // `    at name (path:12:5)` or `    at path:12:5`
  bool script_frame(std::string_view line) {
    if (line.rfind("at ", 0) != 0) return false;
    auto rest = utils::trim_ascii(line.substr(3), " \t\r");
    std::optional<std::string> function;
    std::string_view location = rest;
    // The last " (" is taken, so a parenthesis earlier in the called name does not cut it short.
    const auto open = rest.rfind(" (");
    if (open != std::string_view::npos && rest.back() == ')') {
      auto called = utils::trim_ascii(rest.substr(0, open), " \t\r");
      // The prefixes are tried in this order, each once, so "async Client.send" becomes
      // "Client.send" and "new Client" becomes "Client".
      for (const std::string_view prefix : {"async ", "new "}) {
        if (called.rfind(prefix, 0) == 0) called.remove_prefix(prefix.size());
      }
      // The length leaves out " (" and the closing parenthesis. For "fetch (a.ts:1)" with 14
      // characters and the opening at 5, 6 remain: "a.ts:1".
      location = rest.substr(open + 2, rest.size() - open - 3);
      if (code_name(called)) {
        // The frame keeps only the last part, "send" for "Client.send", while code() gets the
        // whole name.
        function = std::string(called.substr(called.rfind('.') == std::string_view::npos ? 0 : called.rfind('.') + 1));
        code(called);
      }
    }
    // path:line:column, the last two optional
    std::optional<int> number;
    // Filled from the right: "src/a.ts:12:5" puts "5" in tail[0] and "12" in tail[1], so the line
    // is tail[1] when both exist and tail[0] when there is one number. A colon not followed by
    // digits only ends the loop and stays in the location.
    std::array<std::string_view, 2> tail{};
    for (int i = 0; i < 2; ++i) {
      const auto colon = location.rfind(':');
      if (colon == std::string_view::npos || !line_number(location.substr(colon + 1))) break;
      tail[static_cast<std::size_t>(i)] = location.substr(colon + 1);
      location = location.substr(0, colon);
    }
    if (!tail[1].empty()) {
      number = line_number(tail[1]);
    } else if (!tail[0].empty()) {
      number = line_number(tail[0]);
    }
    // A frame without a usable path, such as "at Array.map (<anonymous>)", still counts when it
    // named a function; otherwise the line would be read a second time as prose.
    if (!path_like(location)) return function.has_value();
    path(location, number, std::move(function));
    return true;
  }
  // `ValueError: message` or `json.decoder.JSONDecodeError: message`
  bool error_line(std::string_view line) {
    std::size_t end = 0;
    while (end < line.size() && (question_name_char(line[end]) || line[end] == '.')) ++end;
    const auto type = line.substr(0, end);
    // The ending is tested on the last dotted part, so a qualified type passes as well.
    if (!code_name(type) || !error_type(type.substr(type.rfind('.') == std::string_view::npos ? 0 : type.rfind('.') + 1))) {
      return false;
    }
    const auto rest = utils::trim_ascii(line.substr(end), " \t\r");
    // Something other than a colon after the type means a sentence, as in "ValueError is raised",
    // and the line goes on to prose. A type alone on its line is accepted.
    if (!rest.empty() && rest.front() != ':') return false;
    reading_.report = true;
    code(type);
    // Drops the colon and reads the message with the weight of quoted text.
    if (!rest.empty()) tokens(rest.substr(1), QUOTED_WEIGHT);
    return true;
  }
  // A line of prose with spans of code in backquotes and quoted texts.
  void prose_line(std::string_view line) {
    std::size_t i = 0;
    // The start of the text not yet handed on; everything from here to the next closed quote is
    // prose.
    std::size_t plain = 0;
    while (i < line.size()) {
      const char c = line[i];
      // An apostrophe right after a name character, as in "don't", does not open a quote.
      const bool quote = c == '`' || c == '"' || (c == '\'' && (i == 0 || !is_name_part(line[i - 1])));
      if (!quote) {
        ++i;
        continue;
      }
      const auto close = line.find(c, i + 1);
      // A quote that is never closed is an ordinary character, so the rest of the line is still
      // read.
      if (close == std::string_view::npos) {
        ++i;
        continue;
      }
      // The prose before a span is read before the span, so words enter in the order of the text.
      tokens(line.substr(plain, i - plain), PROSE_WEIGHT);
      tokens(line.substr(i + 1, close - i - 1), c == '`' ? CODE_WEIGHT : QUOTED_WEIGHT);
      i = close + 1;
      plain = i;
    }
    tokens(line.substr(plain), PROSE_WEIGHT);
  }
  // Whitespace-separated tokens, each read as code, a path or words of `weight`.
  void tokens(std::string_view text, double weight) {
    std::size_t i = 0;
    // Each text handed in begins as a sentence, so its first word is not taken as code for its
    // capital alone.
    bool sentence_start = true;
    bool after_title = false;  // the token before is a word of a title, as "JSON" in "JSON Schema"
    while (i < text.size()) {
      while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
      std::size_t end = i;
      while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') ++end;
      auto token = text.substr(i, end - i);
      i = end;
      const bool starts_sentence = sentence_start;
      // Judged on the token as written, because unwrapping removes the very punctuation that ends
      // a sentence.
      sentence_start = !token.empty() && (token.back() == '.' || token.back() == '!' || token.back() == '?' ||
                                          token.back() == ':');
      // Must be read before the unwrapping, which turns "flush()" into "flush" and would lose the
      // sign of a call.
      bool called = token.find("()") != std::string_view::npos;
      while (!token.empty() && wrapping(token.front())) token.remove_prefix(1);
      while (!token.empty() && wrapping(token.back())) token.remove_suffix(1);
      const bool title_before = after_title;
      // A title does not run past the end of a sentence. The first word of a sentence counts only
      // in all capitals, so "JSON" there makes "Schema" part of a title, while "The" leaves a
      // following "Client" free to be a class.
      after_title = !sentence_start && title_word(token) && (!starts_sentence || all_capitals(token));
      if (token.empty()) continue;
      if (path_like(token)) {
        auto location = token;
        std::optional<int> number;
        if (const auto colon = location.rfind(':'); colon != std::string_view::npos && line_number(location.substr(colon + 1))) {
          number = line_number(location.substr(colon + 1));
          location = location.substr(0, colon);
        }
        if (path_like(location)) {
          path(location, number, std::nullopt);
          continue;
        }
      }
      auto bare = token;
      // A call with arguments keeps only its name: "open(path)" has lost its last parenthesis by
      // now and is cut from "open(path" to "open".
      if (const auto paren = bare.find('('); paren != std::string_view::npos) {
        bare = bare.substr(0, paren);
        if (!bare.empty()) called = true;
      }
      // A capitalised word opening a sentence is prose, and so is one of a title in prose
      // ("JSON Schema", "Pull Request"); elsewhere it may be a class.
      const bool in_title =
          weight < CODE_WEIGHT && (title_before || (!sentence_start && title_word(next_token(text, i))));
      // Mixed case, "_", "$" or a digit is enough anywhere. A mere capital counts only inside a
      // sentence and outside a title, so "Client" in "why does Client fail" is read as code.
      const bool spelled_as_code =
          has_mixed_case(bare) || bare.find('_') != std::string_view::npos || bare.find('$') != std::string_view::npos ||
          std::any_of(bare.begin(), bare.end(), is_digit_ascii) ||
          (!starts_sentence && !in_title && reads_as_code(bare));
      // A plain lowercase word becomes a name only when it is called or dotted; spelling alone is
      // not enough for it.
      if (code_name(bare) && (called || bare.find('.') != std::string_view::npos || spelled_as_code)) {
        code(bare);
        continue;
      }
      // What is neither a path nor code is split into words, so "read-only" gives "read" and the
      // stop word "only", which word() drops.
      words(token, weight);
    }
  }

  QuestionReading reading_;
  // The position in reading_.words of each word kept so far.
  std::unordered_map<std::string, std::size_t> at_;
  // The names already recorded, so that each is listed once.
  std::unordered_set<std::string> named_;
  // Counts every word met, dropped and repeated ones included, for the length test at the end of
  // read().
  std::size_t words_seen_ = 0;
};

}  // namespace

// Common words of a request that say little about code. They are a set apart from the stop words
// because they are dropped by weight: index_text and query_terms keep them.
const WordSet& PROSE_WORDS() {
  static const WordSet words{
      "actually", "also",    "anyone",   "anything", "appreciate", "around",  "basically", "behavior", "behaviour",
      "bug",      "cannot",  "correctly", "currently", "either",   "else",    "even",      "ever",     "every",
      "expected", "fine",    "get",      "gets",     "getting",    "got",     "happen",    "happened", "happens",
      "hello",    "help",    "however",  "hi",       "idea",       "instead", "issue",     "issues",   "know",
      "like",     "look",    "looks",    "lot",      "many",       "maybe",   "much",      "never",    "please",
      "problem",  "probably", "properly", "quite",   "really",     "reproduce", "right",   "said",     "say",
      "says",     "seem",    "seems",    "since",    "something",  "somehow", "still",     "suddenly", "sure",
      "thank",    "thanks",  "thing",    "things",   "think",      "though",  "tried",     "try",      "trying",
      "unexpected", "unexpectedly", "upgrade", "upgraded", "upgrading", "us", "want",    "wanted",   "wants",
      "way",      "well",    "whatever", "whether",  "work",       "worked",  "working",   "works",    "wrong",
      "yes",      "yet"};
  return words;
}

// Each call uses a fresh reader, so nothing carries over from one question to the next.
QuestionReading read_question(std::string_view text) { return QuestionReader().read(text); }

}  // namespace vantel_zorvane::retrieval
