/*
 * Decides which kind of answer a query wants: the tool list, tests of a target, a path, an
 * identifier, an orientation in the project, or a plain question. The query is stripped and tried
 * against fixed phrases, then regular expressions, then checks for a single word, and the first
 * match wins. The result pairs a route name with the text to act on, which is the captured target
 * for test questions and the stripped query otherwise. The compiled patterns are shared by the
 * router and by the function that reports their raw matches.
 */
#include "vantel_zorvane/tool_handlers/explore_routes.h"

#include <array>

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
    // The negated class is replaced as a whole and must be tried before the bare \s; otherwise the
    // space set, with its own brackets, would be pasted inside another bracket expression. The
    // loop's own ++i accounts for the sixth character.
    if (pattern.compare(i, 6, "[^\\s?]") == 0) {
      out += not_space_or_mark;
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
  // For "which tests cover the Parser?" the leading words and the article are consumed and target
  // is Parser; the question mark stays outside because target excludes it.
  utils::Regex tests_of{
      python_spaces("^(?:(?:which|what|find|show|list|all|the)\\s+)*tests?\\s+(?:for|of|on|covering|cover|covers|"
                    "exercising|exercise|calling|(?:that|which)\\s+(?:cover|covers|exercise|exercises|call|calls|test|"
                    "tests))\\s+(?:the\\s+|a\\s+|an\\s+)?(?P<target>[^\\s?]+)\\s*\\??$"),
      {.ignore_case = true}};
  utils::Regex tests_after{python_spaces("^(?P<target>[^\\s?]+)\\s+tests?\\s*\\??$"), {.ignore_case = true}};
  utils::Regex qualified_name{"[A-Za-z_$][\\w$]*(?:(?:\\.|::|#)[A-Za-z_$][\\w$]*)*"};
  utils::Regex shape{
      "\\b(architecture|overview|components?|structure|layers?|layering|layout|organi[sz](?:ed|ation)|big "
      "picture|high[- ]level|main parts|modules)\\b",
      {.ignore_case = true}};
  utils::Regex whole{"\\b(repo|repository|project|codebase|code base|system|this code|the code|whole)\\b",
                     {.ignore_case = true}};
};

const Patterns& patterns() {
  // Compiled once, on first use; later calls share the same constant object, and C++ makes this
  // initialisation thread-safe.
  static const Patterns compiled;
  return compiled;
}

// The target a pattern captured, when it matched.
std::optional<std::string> captured(const utils::Regex& pattern, std::string_view text) {
  const auto found = pattern.match(text);
  if (!found) return std::nullopt;
  return std::string(found->group("target").value_or(""));
}

// A word with a qualifier inside, such as Foo.bar or ns::f, is a name at once. A bare word fits
// the pattern just as ordinary English does, so it must also read as code.
bool is_name(std::string_view word) {
  if (!patterns().qualified_name.fullmatch(word)) return false;
  for (const auto qualifier : QUALIFIERS) {
    if (word.find(qualifier) != std::string_view::npos) return true;
  }
  return retrieval::reads_as_code(word);
}

}  // namespace

bool is_path(std::string_view word) {
  if (word.find('/') != std::string_view::npos || word.find('\\') != std::string_view::npos) return true;
  return utils::detect_language(word).has_value();
}

// Both halves are needed: "architecture of the repo" asks for orientation, while "architecture of
// Parser" names no whole and goes on to be a plain question.
bool asks_for_orientation(std::string_view query) {
  return patterns().shape.search(query).has_value() && patterns().whole.search(query).has_value();
}

Route route(std::string_view query) {
  const std::string text = utils::strip(query);
  const std::string lowered = utils::lower(text);
  // Tried first, and as substrings, so a longer question that contains one of these phrases also
  // takes the tools route.
  for (const auto phrase : TOOL_QUESTIONS) {
    if (lowered.find(phrase) != std::string::npos) return {std::string(TOOLS_ROUTE), text};
  }
  if (auto target = captured(patterns().tests_of, text)) return {std::string(TESTS_ROUTE), std::move(*target)};
  // This form is loose, as any word before "tests" fits it. The capture counts only when it is a
  // path or a name; otherwise the query falls through to the later checks.
  if (auto target = captured(patterns().tests_after, text); target && (is_path(*target) || is_name(*target))) {
    return {std::string(TESTS_ROUTE), std::move(*target)};
  }
  if (utils::split(text).size() == 1) {
    // The path check comes before the name check because a file name such as main.py also has the
    // shape of a dotted name.
    if (is_path(text)) return {std::string(PATH_ROUTE), text};
    if (is_name(text)) return {std::string(IDENTIFIER_ROUTE), text};
  }
  if (asks_for_orientation(text)) return {std::string(ORIENTATION_ROUTE), text};
  return {std::string(QUESTION_ROUTE), text};
}

namespace detail {

// Reports what each pattern makes of the text by itself, without the precedence, stripping or
// target check that route applies. A tests_after match is thus reported even where route would
// pass it over.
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
