// A gitignore-style pattern matcher with git's wildmatch semantics: "*", "?", "**",
// bracket classes (ranges, "!"/"^" negation, [:name:] classes), backslash escapes,
// "!" negation of a line, directory-only patterns ("/" at the end) and anchoring (a "/"
// anywhere but at the end ties the pattern to the ignore file's directory). Matching is
// byte-wise and case-sensitive, as git's on Linux, and runs without recursion (a set of
// pattern positions moves over the text), so no pattern can nest the stack deeply.
// The implementation lives in gitignore_matcher.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantel_zorvane::scope::gitignore {

// git's wildmatch of `pattern` against `text`. With `pathname`, "*", "?" and classes
// never match "/", and "**" between slashes (or at an end) matches across them.
bool wildmatch(std::string_view pattern, std::string_view text, bool pathname = true);

// What one line of an ignore file is.
enum class LineKind { none, pattern, negated };

// One compiled pattern line.
struct Pattern {
  std::string text;       // the pattern as matched: no "!", no leading or trailing "/"
  bool negated = false;   // "!" line: admits again
  bool dir_only = false;  // trailing "/": matches directories only
  bool anchored = false;  // held a "/" before its end: matched against the whole relative path
};

// The rules of one ignore file, in line order.
class RuleSet {
 public:
  // Builds from lines (line breaks already removed). A trailing "\r" and unescaped
  // trailing spaces are dropped as git drops them; a leading UTF-8 byte order mark of the
  // first line is skipped.
  static RuleSet from_lines(const std::vector<std::string>& lines);

  // One entry per line given: what it was.
  const std::vector<LineKind>& line_kinds() const { return line_kinds_; }
  const std::vector<Pattern>& patterns() const { return patterns_; }
  // True when at least one line is a pattern or a negated pattern.
  bool has_rules() const { return !patterns_.empty(); }

  // The verdict of the last pattern matching `path` (relative to the ignore file's
  // directory, "/"-separated): true when it excludes, false when it admits again, absent
  // when no pattern matches. `is_dir` says whether the path names a directory.
  std::optional<bool> match(std::string_view path, bool is_dir) const;

 private:
  std::vector<LineKind> line_kinds_;
  std::vector<Pattern> patterns_;
};

// Whether one compiled pattern matches `path` (relative to its file's directory).
bool pattern_matches(const Pattern& pattern, std::string_view path, bool is_dir);

}  // namespace vantel_zorvane::scope::gitignore
