#include "vantel_zorvane/retrieval/query_words.h"

#include <unicode/uchar.h>

#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::retrieval {

namespace {

bool is_upper_ascii(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit_ascii(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return is_upper_ascii(c) || is_lower_ascii(c) || c == '_' || c == '$'; }
bool is_name_part(char c) { return is_name_start(c) || is_digit_ascii(c); }

const WordSet& FILE_KIND_WORDS() {
  static const WordSet words{"dir", "directories", "directory", "file", "files", "folder", "folders", "path", "paths"};
  return words;
}

const WordSet& COVERAGE_WORDS() {
  static const WordSet words{"cover", "covered", "covering", "covers", "exercise", "exercised", "exercises"};
  return words;
}

// The matches of the word pattern, leftmost-first: a run of capitals that gives up its
// last capital to a following lowercase run, a capital and a lowercase run, a run of
// capitals, a run of digits.
std::vector<std::string_view> word_matches(std::string_view text) {
  std::vector<std::string_view> words;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = text[i];
    if (is_upper_ascii(c)) {
      std::size_t run = i;
      while (run < n && is_upper_ascii(text[run])) ++run;
      const std::size_t caps = run - i;
      if (caps >= 2 && run < n && is_lower_ascii(text[run])) {
        words.push_back(text.substr(i, caps - 1));
        i = run - 1;
      } else if (caps == 1 && run < n && is_lower_ascii(text[run])) {
        std::size_t end = run;
        while (end < n && is_lower_ascii(text[end])) ++end;
        words.push_back(text.substr(i, end - i));
        i = end;
      } else {
        words.push_back(text.substr(i, caps));
        i = run;
      }
    } else if (is_lower_ascii(c) || is_digit_ascii(c)) {
      const bool digits = is_digit_ascii(c);
      std::size_t end = i;
      while (end < n && (digits ? is_digit_ascii(text[end]) : is_lower_ascii(text[end]))) ++end;
      words.push_back(text.substr(i, end - i));
      i = end;
    } else {
      ++i;
    }
  }
  return words;
}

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

std::string ascii_lower(std::string_view word) {
  std::string lowered(word);
  for (char& c : lowered) {
    if (is_upper_ascii(c)) c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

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

const WordSet& TEST_WORDS() {
  static const WordSet words{"conftest", "fixture", "fixtures", "jest",  "mock",     "mocks",    "pytest",
                             "spec",     "specs",   "test",     "testing", "tests", "unittest", "vitest"};
  return words;
}

std::vector<std::string> split_identifier(std::string_view text) {
  std::vector<std::string> words;
  for (const auto word : word_matches(text)) words.push_back(ascii_lower(word));
  return words;
}

std::vector<std::string> query_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::unordered_set<std::string> seen;
  for (auto& word : split_identifier(text)) {
    if (STOP_WORDS().count(word) != 0 || !seen.insert(word).second) continue;
    terms.push_back(std::move(word));
  }
  return terms;
}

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
  if (matches.size() == 1) return {std::string(matches.front())};
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (const auto name : matches) {
    if (STOP_WORDS().count(ascii_lower(name)) != 0 || !seen.insert(name).second) continue;
    names.emplace_back(name);
  }
  return names;
}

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
  bool about_coverage = false;
  for (const auto word : words) {
    if (COVERAGE_WORDS().count(ascii_lower(word)) != 0) about_coverage = true;
  }
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (reads_as_code(words[i])) {
      for (const auto& part : split_identifier(words[i])) {
        if (TEST_WORDS().count(part) != 0) return true;
      }
      continue;
    }
    if (TEST_WORDS().count(ascii_lower(words[i])) == 0) continue;
    const std::string following = i + 1 < words.size() ? ascii_lower(words[i + 1]) : std::string();
    if (FILE_KIND_WORDS().count(following) == 0 || about_coverage) return true;
  }
  return false;
}

}  // namespace vantel_zorvane::retrieval
