// The router of the explore tool: the shape of a query says which answer it gets (the
// tool list, the tests of a file or a name, the changes of the branch and the work tree
// with their tests, the callers or callees of a name, a path, a name in code, the map of
// the repository, or ranked retrieval) and what that answer is about.
//
// Reads neither the index nor the disk. The patterns are compiled once, on first use, and
// shared read-only; every function is pure and may run on any thread.
#pragma once

#include <string>
#include <string_view>

namespace vantel_zorvane::tool_handlers {

// The route names, compared as text.
inline constexpr std::string_view TOOLS_ROUTE = "tools";
inline constexpr std::string_view TESTS_ROUTE = "tests";
inline constexpr std::string_view CHANGES_ROUTE = "changes";
inline constexpr std::string_view CALLERS_ROUTE = "callers";
inline constexpr std::string_view CALLEES_ROUTE = "callees";
inline constexpr std::string_view PATH_ROUTE = "path";
inline constexpr std::string_view IDENTIFIER_ROUTE = "identifier";
inline constexpr std::string_view ORIENTATION_ROUTE = "orientation";
inline constexpr std::string_view QUESTION_ROUTE = "question";

// The route of a query: its kind (one of the names above) and what it is about (on the
// tests, callers and callees routes the subject the pattern captured, else the query
// trimmed of white space; case kept).
struct Route {
  std::string kind;
  std::string target;
  bool operator==(const Route&) const = default;
};

// The code points of Python's \s (str.isspace) as the inside of a character class: PCRE2's
// \s also takes U+180E and misses U+001C..U+001F, so the explore patterns, which match
// white space as Python's re does, spell the class out.
inline constexpr std::string_view PYTHON_SPACE_CHARS =
    "\\t\\n\\x0b\\x0c\\r\\x{1c}-\\x{1f} \\x{85}\\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}"
    "\\x{205f}\\x{3000}";

// The route of any text; never fails.
Route route(std::string_view query);

// Whether one word of a query is a path: it holds "/" or "\", or names a file of a
// language the index reads.
bool is_path(std::string_view word);

// Whether the query asks about the repository as a whole: a word of shape (architecture,
// components, layout, ...) and a word of the whole (repo, project, codebase, ...), each a
// whole word, in any case.
bool asks_for_orientation(std::string_view query);

// Whether the query asks about the changes of the branch or the work tree: what changed,
// the diff of this branch or of my changes, what to test or run after them. Plain word
// rules over the query's lowercase words; a question about code that only names a diff
// or a branch ("where is the diff computed?") is none.
bool asks_for_changes(std::string_view query);

namespace detail {
// What the route patterns give for one text, as Python's re gives it: the target of the
// "tests for X" shape and of the "X tests" shape (empty without a match, matched_* says
// whether there was one), whether the text is a whole qualified name, and whether the
// shape and whole words are found. Exposed for the table test of the patterns.
struct PatternReading {
  bool matched_tests_of = false;
  std::string tests_of;
  bool matched_tests_after = false;
  std::string tests_after;
  bool qualified_name = false;
  bool shape = false;
  bool whole = false;
};
PatternReading read_patterns(std::string_view text);
}  // namespace detail

}  // namespace vantel_zorvane::tool_handlers
