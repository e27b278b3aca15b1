/*
 * Decides which kind of answer a query of the explore tool gets, from its wording alone and
 * without reading the index. route trims the query and tries a fixed series of regexes and word
 * lists, where the first match wins, so the order of the tests is part of the behaviour. Questions
 * about changes are judged on lowercase words compared phrase by phrase, the rest on regexes
 * compiled once and shared. What nothing claims becomes a plain question.
 */
#include "vantel_zorvane/tool_handlers/code/explore_routes.h"

#include <algorithm>
#include <array>
#include <vector>

#include "vantel_zorvane/retrieval/query_words.h"
#include "vantel_zorvane/utils/language_registry.h"
#include "vantel_zorvane/utils/pytext.h"
#include "vantel_zorvane/utils/regex.h"

namespace vantel_zorvane::tool_handlers {

namespace {

constexpr std::array<std::string_view, 5> TOOL_QUESTIONS = {"available tools", "what tools", "more tools",
                                                            "tool list", "all tools"};
constexpr std::array<std::string_view, 3> QUALIFIERS = {".", "::", "#"};

// The patterns say \s as Python's re means it (see PYTHON_SPACE_CHARS).
std::string python_spaces(std::string pattern) {
  const std::string space = "[" + std::string(PYTHON_SPACE_CHARS) + "]";
  const std::string not_space_or_mark = "[^" + std::string(PYTHON_SPACE_CHARS) + "?]";
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // The negated class is looked for before the bare \s inside it; replacing that \s alone would
    // put a bracketed class within brackets and change what the pattern means.
    if (pattern.compare(i, 6, "[^\\s?]") == 0) {
      out += not_space_or_mark;
      // Skips five of the six characters matched; the loop's own increment takes the sixth.
      i += 5;
    } else if (pattern.compare(i, 2, "\\s") == 0) {
      out += space;
      ++i;
    } else {
      out.push_back(pattern[i]);
    }
  }
  return out;
}

struct Patterns {
  // The target is a single word that must end the query: "which tests cover the parser?" captures
  // "parser", while "tests for the login page" does not match, because "page" is left over.
  utils::Regex tests_of{
      python_spaces("^(?:(?:which|what|find|show|list|all|the)\\s+)*tests?\\s+(?:for|of|on|covering|cover|covers|"
                    "exercising|exercise|calling|(?:that|which)\\s+(?:cover|covers|exercise|exercises|call|calls|test|"
                    "tests))\\s+(?:the\\s+|a\\s+|an\\s+)?(?P<target>[^\\s?]+)\\s*\\??$"),
      {.ignore_case = true}};
  // Any one word before "tests" matches here, so the caller has to check that the target looks
  // like a path or a name.
  utils::Regex tests_after{python_spaces("^(?P<target>[^\\s?]+)\\s+tests?\\s*\\??$"), {.ignore_case = true}};
  utils::Regex qualified_name{"[A-Za-z_$][\\w$]*(?:(?:\\.|::|#)[A-Za-z_$][\\w$]*)*"};
  utils::Regex shape{
      "\\b(architecture|overview|components?|structure|layers?|layering|layout|organi[sz](?:ed|ation)|big "
      "picture|high[- ]level|main parts|modules)\\b",
      {.ignore_case = true}};
  // "who calls X", "what calls X", "which functions call X", "callers of X", "where is X used".
  utils::Regex callers_of{
      python_spaces("^(?:(?:who|what|which(?:\\s+\\w+)?)\\s+(?:calls?|uses?|invokes?)|(?:show\\s+|list\\s+|find\\s+)?"
                    "(?:me\\s+)?(?:all\\s+)?(?:the\\s+)?callers\\s+(?:of|for|to))\\s+(?:the\\s+)?`?(?P<target>[A-Za-z_$][\\w$.:#/\\\\-]*)`?"
                    "(?:\\(\\))?`?\\s*\\??$"),
      {.ignore_case = true}};
  // Backquotes and an empty pair of parentheses may surround the name but stay out of the target:
  // "where is `load()` used?" captures "load".
  utils::Regex used_where{
      python_spaces("^where\\s+(?:is|are)\\s+`?(?P<target>[A-Za-z_$][\\w$.:#/\\\\-]*)`?(?:\\(\\))?`?\\s+(?:used|called|invoked)\\s*\\??$"),
      {.ignore_case = true}};
  // "what does X call", "what functions does X call", "callees of X".
  utils::Regex callees_of{
      python_spaces("^(?:what|which)(?:\\s+\\w+)?\\s+(?:does|do)\\s+`?(?P<target>[A-Za-z_$][\\w$.:#/\\\\-]*)`?(?:\\(\\))?`?\\s+"
                    "(?:call|invoke|use)\\s*\\??$"),
      {.ignore_case = true}};
  utils::Regex callees_named{
      python_spaces("^(?:show\\s+|list\\s+|find\\s+)?(?:me\\s+)?(?:all\\s+)?(?:the\\s+)?callees\\s+(?:of|for)\\s+(?:the\\s+)?`?"
                    "(?P<target>[A-Za-z_$][\\w$.:#/\\\\-]*)`?(?:\\(\\))?`?\\s*\\??$"),
      {.ignore_case = true}};
  // Counts only together with a match of shape, since either word alone is common in questions
  // about one piece of code.
  utils::Regex whole{"\\b(repo|repository|project|codebase|code base|system|this code|the code|whole)\\b",
                     {.ignore_case = true}};
};

// The phrases of a question about the branch's or the work tree's changes, as lowercase
// words. A change the asker names as their own:
constexpr std::array<std::string_view, 14> OWN_CHANGES = {
    "my changes", "my change", "our changes", "my diff", "our diff", "my edits", "my commits", "what i changed",
    "after this change", "for this change", "of this change", "in this change", "by this change",
    "after these changes"};
// What changed, as a question (not followed by an article: "what changed the order" asks
// about code).
constexpr std::array<std::string_view, 14> WHAT_CHANGED = {
    "what changed", "what has changed", "what's changed", "whats changed", "what have i changed",
    "what did i change", "what we changed", "what did we change", "what have we changed", "which files changed",
    "what files changed", "which files did i change", "files i changed", "files i touched"};
// The branch, the work tree and the changes held in them: they count with a change word
// of their own, a run phrase or the asker's own words.
constexpr std::array<std::string_view, 22> CHANGE_PLACES = {
    "this branch", "my branch", "our branch", "current branch", "work tree", "working tree", "worktree",
    "since main", "since master", "since develop", "since the base", "since base", "against main",
    "against master", "vs main", "compared to main", "uncommitted changes", "local changes", "staged changes",
    "unstaged changes", "branch's changes", "these changes"};
// These count only outside the words of a place phrase, as "changes" in "local changes" names the
// place and asks nothing about it.
constexpr std::array<std::string_view, 14> CHANGE_WORDS = {
    "changed", "change", "changes", "diff", "modified", "touched", "edited", "added", "add", "adds",
    "new", "different", "test", "tests"};
// What to test or run: with a change, a place, or alone ("which tests should I run?").
constexpr std::array<std::string_view, 13> RUN_PHRASES = {
    "should i run", "should i test", "should we run", "should we test", "to run", "to test", "need to run",
    "need to test", "must i run", "do i run", "do i test", "tests to run", "test to run"};
// The words a question that asks only what to run may hold beside its run phrase.
constexpr std::array<std::string_view, 16> RUN_FILLER = {
    "what", "which", "tests", "test", "should", "i", "we", "run", "now", "next", "to", "do", "need", "must",
    "the", "first"};
constexpr std::array<std::string_view, 6> FIRST_PERSON = {"i", "my", "we", "our", "me", "i've"};

// The lowercase words of a text: runs of ASCII letters, digits and apostrophes.
std::vector<std::string> plain_words(std::string_view lowered) {
  // Expects lowered text: a capital letter would split a word like any other separator.
  // Apostrophes stay inside, so "what's" is one word, while "since-main" gives "since" and "main".
  std::vector<std::string> words;
  std::string current;
  for (const char c : lowered) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') {
      current.push_back(c);
    } else if (!current.empty()) {
      words.push_back(std::move(current));
      // A string that was moved from has no specified content, so it is cleared before the next
      // word is collected.
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

// Where the phrase's words stand in `words` one after another: the index after its last
// word, or none.
std::optional<std::size_t> phrase_end(const std::vector<std::string>& words, std::string_view phrase) {
  const std::vector<std::string> wanted = plain_words(phrase);
  // A phrase without words matches nothing, and one longer than the query cannot match.
  if (wanted.empty() || wanted.size() > words.size()) return std::nullopt;
  for (std::size_t start = 0; start + wanted.size() <= words.size(); ++start) {
    if (std::equal(wanted.begin(), wanted.end(), words.begin() + static_cast<std::ptrdiff_t>(start))) {
      // The first occurrence decides. For "what changed" in "show what changed today" the match
      // starts at 1 and 3 is returned; the index equals the word count when the phrase ends the
      // query, so check it before use.
      return start + wanted.size();
    }
  }
  return std::nullopt;
}

// Phrases match on whole words only: "to test" is not found in "how to testify".
template <std::size_t N>
bool has_any(const std::vector<std::string>& words, const std::array<std::string_view, N>& phrases) {
  return std::any_of(phrases.begin(), phrases.end(),
                     [&](std::string_view phrase) { return phrase_end(words, phrase).has_value(); });
}

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

const Patterns& patterns() {
  // Built on first use and shared by later calls; the language makes this initialization safe
  // across threads.
  static const Patterns compiled;
  return compiled;
}

// The target a pattern captured, when it matched.
std::optional<std::string> captured(const utils::Regex& pattern, std::string_view text) {
  const auto found = pattern.match(text);
  if (!found) return std::nullopt;
  // No result means the pattern did not match; a match whose group is unset gives an empty string
  // instead.
  return std::string(found->group("target").value_or(""));
}

// The whole word must have the form of a name, and then either hold a qualifier, as "Repo::find"
// does, or read as code. This keeps an ordinary English word from being taken for an identifier.
bool is_name(std::string_view word) {
  if (!patterns().qualified_name.fullmatch(word)) return false;
  for (const auto qualifier : QUALIFIERS) {
    if (word.find(qualifier) != std::string_view::npos) return true;
  }
  return retrieval::reads_as_code(word);
}

}  // namespace

bool is_path(std::string_view word) {
  // A slash of either kind is enough, whether or not such a file is indexed; without one, the word
  // must be something detect_language knows a language for.
  if (word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos) return true;
  return utils::detect_language(word).has_value();
}

// Tests run from the clearest sign to the weakest: the asker's own changes, a "what changed"
// phrase, a place such as the branch joined by a further sign, and last a query that asks only
// what to run.
bool asks_for_changes(std::string_view query) {
  const std::vector<std::string> words = plain_words(utils::lower(query));
  if (words.empty()) return false;
  const bool first_person = std::any_of(words.begin(), words.end(),
                                        [](const std::string& word) { return is_one_of(word, FIRST_PERSON); });
  // "where is ...", "how does ..." ask about code unless the asker speaks of their own work.
  if (!first_person && words.size() > 1 && is_one_of(words[0], std::array<std::string_view, 3>{"where", "how", "why"}) &&
      is_one_of(words[1], std::array<std::string_view, 6>{"is", "are", "does", "do", "was", "were"})) {
    return false;
  }
  if (has_any(words, OWN_CHANGES)) return true;
  for (const auto phrase : WHAT_CHANGED) {
    const auto end = phrase_end(words, phrase);
    if (!end) continue;
    // In "what changed the order" the phrase ends at index 2, where "the" stands, so it does not
    // count. The loop goes on, as another phrase may still match, and the bound check covers a
    // phrase that ends the query.
    if (*end < words.size() && is_one_of(words[*end], std::array<std::string_view, 4>{"the", "a", "an", "its"})) continue;
    return true;
  }
  // The words of the places met; a change word counts only outside them.
  std::vector<bool> in_place(words.size(), false);
  bool place = false;
  for (const auto phrase : CHANGE_PLACES) {
    const std::size_t length = plain_words(phrase).size();
    const auto end = phrase_end(words, phrase);
    if (!end) continue;
    place = true;
    // The end less the phrase's length is its start. In "add tests for this branch" the place ends
    // at 5 with length 2, so words 3 and 4 are marked and "add" stays free to count.
    std::fill(in_place.begin() + static_cast<std::ptrdiff_t>(*end - length),
              in_place.begin() + static_cast<std::ptrdiff_t>(*end), true);
  }
  const bool run = has_any(words, RUN_PHRASES);
  if (place) {
    if (run || first_person) return true;
    for (std::size_t i = 0; i < words.size(); ++i) {
      // A bare "uncommitted changes" has no word outside the place, so it falls through and is not
      // taken as a question about changes.
      if (!in_place[i] && is_one_of(words[i], CHANGE_WORDS)) return true;
    }
  }
  return run && std::all_of(words.begin(), words.end(),
                            [](const std::string& word) { return is_one_of(word, RUN_FILLER); });
}

bool asks_for_orientation(std::string_view query) {
  // Both patterns must match: "overview of the project" asks for orientation, "structure of the
  // parser" does not.
  return patterns().shape.search(query).has_value() && patterns().whole.search(query).has_value();
}

// Returns the route with its target: the captured name for tests, callers and callees, the trimmed
// query for the others. An empty query ends as a question with an empty target.
Route route(std::string_view query) {
  const std::string text = utils::strip(query);
  const std::string lowered = utils::lower(text);
  for (const auto phrase : TOOL_QUESTIONS) {
    if (lowered.find(phrase) != std::string::npos) return {std::string(TOOLS_ROUTE), text};
  }
  if (auto target = captured(patterns().tests_of, text)) return {std::string(TESTS_ROUTE), std::move(*target)};
  // Unlike the pattern above, this one is loose, so a target that is neither path nor name lets
  // the query go on to the later tests.
  if (auto target = captured(patterns().tests_after, text); target && (is_path(*target) || is_name(*target))) {
    return {std::string(TESTS_ROUTE), std::move(*target)};
  }
  if (auto target = captured(patterns().callers_of, text)) return {std::string(CALLERS_ROUTE), std::move(*target)};
  if (auto target = captured(patterns().used_where, text)) return {std::string(CALLERS_ROUTE), std::move(*target)};
  if (auto target = captured(patterns().callees_of, text)) return {std::string(CALLEES_ROUTE), std::move(*target)};
  if (auto target = captured(patterns().callees_named, text)) return {std::string(CALLEES_ROUTE), std::move(*target)};
  // Stands before the orientation test because a query can satisfy both: "what changed in the
  // project structure" also holds a shape word and a whole word, yet it asks about changes.
  if (asks_for_changes(text)) return {std::string(CHANGES_ROUTE), text};
  if (utils::split(text).size() == 1) {
    // The path test goes first because a file name such as "parser.cpp" also has the form of a
    // qualified name with a dot.
    if (is_path(text)) return {std::string(PATH_ROUTE), text};
    if (is_name(text)) return {std::string(IDENTIFIER_ROUTE), text};
  }
  if (asks_for_orientation(text)) return {std::string(ORIENTATION_ROUTE), text};
  return {std::string(QUESTION_ROUTE), text};
}

namespace detail {

// Reports what the patterns match on the text as given: it does not trim it, so a leading space
// defeats the anchored ones, and it skips the path or name check that route makes on tests_after.
// The flags tell a match apart from an empty target.
PatternReading read_patterns(std::string_view text) {
  PatternReading reading;
  if (auto target = captured(patterns().tests_of, text)) {
    reading.matched_tests_of = true;
    reading.tests_of = std::move(*target);
  }
  if (auto target = captured(patterns().tests_after, text)) {
    reading.matched_tests_after = true;
    reading.tests_after = std::move(*target);
  }
  reading.qualified_name = patterns().qualified_name.fullmatch(text).has_value();
  reading.shape = patterns().shape.search(text).has_value();
  reading.whole = patterns().whole.search(text).has_value();
  return reading;
}

}  // namespace detail

}  // namespace vantel_zorvane::tool_handlers
