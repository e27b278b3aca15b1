/*
 * These tests check ignore patterns at two levels. The lower one, wildmatch, compares one pattern
 * with one text and answers yes or no. The upper one, RuleSet, turns the lines of an ignore file
 * into rules and answers for a path and a flag that says whether it is a directory. That answer
 * has three values: true for ignored, false for kept by a negation, and empty when no rule
 * applies.
 */
#include "vantel_zorvane/scope/gitignore_matcher.h"

#include <gtest/gtest.h>

namespace vantel_zorvane::scope::gitignore {
namespace {

// One row is run twice with the same pattern and text, once in each mode, and holds the expected
// answer for both.
struct WildCase {
  std::string pattern;
  std::string text;
  bool pathname_match;  // with "/" special, as ignore files match anchored patterns
  bool plain_match;     // without
};

// Cases of git's own wildmatch test suite (pattern, text, with and without pathname).
const std::vector<WildCase> WILDMATCH_CASES = {
    {"foo", "foo", true, true},
    {"foo", "bar", false, false},
    {"", "", true, true},
    {"???", "foo", true, true},
    {"??", "foo", false, false},
    {"*", "foo", true, true},
    {"f*", "foo", true, true},
    {"*f", "foo", false, false},
    {"*foo*", "foo", true, true},
    {"*ob*a*r*", "foobar", true, true},
    {"*ab", "aaaaaaabababab", true, true},
    {"foo\\*", "foo*", true, true},
    {"foo\\*bar", "foobar", false, false},
    {"f\\\\oo", "f\\oo", true, true},
    {"*[al]?", "ball", true, true},
    {"[ten]", "ten", false, false},
    {"**[!te]", "ten", true, true},
    {"**[!ten]", "ten", false, false},
    {"t[a-g]n", "ten", true, true},
    {"t[!a-g]n", "ten", false, false},
    {"t[!a-g]n", "ton", true, true},
    {"t[^a-g]n", "ton", true, true},
    {"a[]]b", "a]b", true, true},
    {"a[]-]b", "a-b", true, true},
    {"a[]-]b", "a]b", true, true},
    {"a[]-]b", "aab", false, false},
    {"a[]a-]b", "aab", true, true},
    {"]", "]", true, true},
    {"foo*bar", "foo/baz/bar", false, true},
    {"foo**bar", "foo/baz/bar", false, true},
    {"foo**bar", "foobazbar", true, true},
    {"foo/**/bar", "foo/baz/bar", true, true},
    {"foo/**/**/bar", "foo/baz/bar", true, false},
    {"foo/**/bar", "foo/b/a/z/bar", true, true},
    {"foo/**/**/bar", "foo/b/a/z/bar", true, true},
    {"foo/**/bar", "foo/bar", true, false},
    {"foo/**/**/bar", "foo/bar", true, false},
    {"foo?bar", "foo/bar", false, true},
    {"foo[/]bar", "foo/bar", false, true},
    {"foo[^a-z]bar", "foo/bar", false, true},
    {"f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo/bar", false, true},
    {"f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo-bar", true, true},
    {"**/foo", "foo", true, false},
    {"**/foo", "XXX/foo", true, true},
    {"**/foo", "bar/baz/foo", true, true},
    {"*/foo", "bar/baz/foo", false, true},
    {"**/bar*", "foo/bar/baz", false, true},
    {"**/bar/*", "deep/foo/bar/baz", true, true},
    {"**/bar/*", "deep/foo/bar/baz/", false, true},
    {"**/bar/**", "deep/foo/bar/baz/", true, true},
    {"**/bar/*", "deep/foo/bar", false, false},
    {"**/bar/**", "deep/foo/bar/", true, true},
    {"**/bar**", "foo/bar/baz", false, true},
    {"*/bar/**", "foo/bar/baz/x", true, true},
    {"*/bar/**", "deep/foo/bar/baz/x", false, true},
    {"**/bar/*/*", "deep/foo/bar/baz/x", true, true},
    {"[[:alpha:]][[:digit:]][[:upper:]]", "a1B", true, true},
    {"[[:digit:][:upper:][:space:]]", "a", false, false},
    {"[[:digit:][:upper:][:space:]]", "A", true, true},
    {"[[:digit:][:upper:][:space:]]", "1", true, true},
    {"[[:digit:][:upper:][:spaci:]]", "1", false, false},
    {"[[:digit:][:upper:][:space:]]", " ", true, true},
    {"[[:digit:][:upper:][:space:]]", ".", false, false},
    {"[[:digit:][:punct:][:space:]]", ".", true, true},
    {"[[:xdigit:]]", "5", true, true},
    {"[[:xdigit:]]", "f", true, true},
    {"[[:xdigit:]]", "D", true, true},
    {"[a-c[:digit:]x-z]", "5", true, true},
    {"[a-c[:digit:]x-z]", "b", true, true},
    {"[a-c[:digit:]x-z]", "y", true, true},
    {"[a-c[:digit:]x-z]", "q", false, false},
    {"[\\-_]", "-", true, true},
    {"[\\]]", "]", true, true},
    {"[\\]]", "\\]", false, false},
    {"[\\]]", "\\", false, false},
    {"a[]b", "ab", false, false},
    {"a[]b", "a[]b", false, false},
    {"ab[", "ab[", false, false},
    {"[-]", "-", true, true},
    {"[x-]", "x", true, true},
    {"[x-]", "-", true, true},
    {"[x-]", "z", false, false},
    {"[-x]", "x", true, true},
    {"[-x]", "-", true, true},
    {"[!a-]", "a", false, false},
    {"[[:]", "[", true, true},
    {"\\", "\\", false, false},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1", true, true},
    {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-X-70-iso8859-1", false, false},
    {"XXX/*/*/*/*/*/*/12/*/*/*/m/*/*/*", "XXX/adobe/courier/bold/o/normal//12/120/75/75/m/70/iso8859/1", true, true},
    {"XXX/*/*/*/*/*/*/12/*/*/*/m/*/*/*", "XXX/adobe/courier/bold/o/normal//12/120/75/75/X/70/iso8859/1", false, false},
    {"**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txt", true, true},
    {"**/*a*b*g*n*t", "abcd/abcdefg/abcdefghijk/abcdefghijklmnop.txtz", false, false},
    {"*/*/*", "foo/bba/arr", true, true},
    {"*/*/*", "foo/bb/aa/rr", false, true},
    {"**/**/**", "foo/bb/aa/rr", true, true},
    {"*X*i", "abcXdefXghi", true, true},
    {"*/*X*/*/*i", "ab/cXd/efXg/hi", true, true},
    {"**/*X*/**/*i", "ab/cXd/efXg/hi", true, true},
    {"abc*", "abc/def", false, true},
    {"*.c", "dir/x.c", false, true},
};

// Malformed patterns are part of the table and match nothing, not even themselves: "ab[" fails on
// "ab[", and a single backslash fails on a backslash. An unknown class name spoils its whole set,
// so "[[:digit:][:upper:][:spaci:]]" rejects "1" although a digit is listed. A "]" placed first in
// a set is a member and does not close it, as in "a[]]b".
TEST(Wildmatch, AgreesWithGitsOwnCases) {
  for (const auto& c : WILDMATCH_CASES) {
    // The expectations do not stop the loop, so one run reports every row that disagrees, with its
    // pattern and text.
    EXPECT_EQ(wildmatch(c.pattern, c.text, true), c.pathname_match) << c.pattern << " ~ " << c.text << " (pathname)";
    EXPECT_EQ(wildmatch(c.pattern, c.text, false), c.plain_match) << c.pattern << " ~ " << c.text;
  }
}

TEST(Wildmatch, ManyStarsOverALongTextStayLinear) {
  std::string pattern;
  // Each "*a" can take any of thousands of positions in the text. A matcher that retried earlier
  // stars after a later failure would face a number of combinations it could not finish.
  for (int i = 0; i < 200; ++i) pattern += "*a";
  // The text has no "b", so this last part must fail after all the stars before it have matched,
  // which is the worst case for going back.
  pattern += "*b";
  // No time is measured: a matcher that goes back too far shows up as a test that does not end.
  EXPECT_FALSE(wildmatch(pattern, std::string(5000, 'a'), true));
}

TEST(RuleSet, TellsPatternsNegationsAndNonRulesLineByLine) {
  // The lines cover what the parser must tell apart: comments and blanks, a negation, escaped "#"
  // and "!", a directory rule, an anchored rule, and trailing spaces with and without a backslash.
  auto rules = RuleSet::from_lines({"# comment", "", "   ", "*.o", "!keep.o", "\\#hash", "\\!bang", "build/", "/top",
                                    "trailing   ", "escaped\\ "});
  // There is one kind for each input line, including those without a rule, so an index here is
  // also an index into the lines. Eleven lines give eleven kinds.
  EXPECT_EQ(rules.line_kinds(),
            (std::vector<LineKind>{LineKind::none, LineKind::none, LineKind::none, LineKind::pattern, LineKind::negated,
                                   LineKind::pattern, LineKind::pattern, LineKind::pattern, LineKind::pattern,
                                   LineKind::pattern, LineKind::pattern}));
  // A pattern without a slash is tried at any depth, so "*.o" finds b.o inside a.
  EXPECT_EQ(rules.match("a/b.o", false), std::optional<bool>(true));
  // Both "*.o" and "!keep.o" match this path, and the later line decides.
  EXPECT_EQ(rules.match("a/keep.o", false), std::optional<bool>(false));
  // The backslash makes "#" literal: the line is a rule for a file named "#hash", not a comment.
  EXPECT_EQ(rules.match("#hash", false), std::optional<bool>(true));
  EXPECT_EQ(rules.match("!bang", false), std::optional<bool>(true));
  EXPECT_EQ(rules.match("x/build", true), std::optional<bool>(true));
  // The trailing slash limits "build/" to directories; the same path as a file matches nothing.
  EXPECT_EQ(rules.match("x/build", false), std::nullopt);
  EXPECT_EQ(rules.match("top", false), std::optional<bool>(true));
  // The leading slash ties "/top" to the root, so the same name one level down is left alone.
  EXPECT_EQ(rules.match("x/top", false), std::nullopt);
  EXPECT_EQ(rules.match("trailing", false), std::optional<bool>(true));
  // Plain trailing spaces are cut, but a space behind a backslash belongs to the name.
  EXPECT_EQ(rules.match("escaped ", false), std::optional<bool>(true));
  EXPECT_EQ(rules.match("main.c", false), std::nullopt);
}

TEST(RuleSet, AnchorsPatternsWithAnInnerSlash) {
  auto rules = RuleSet::from_lines({"doc/*.txt", "**/logs", "\xEF\xBB\xBF" "first"});
  EXPECT_EQ(rules.match("doc/a.txt", false), std::optional<bool>(true));
  // The "*" stays within one path segment, so a file one directory deeper is not covered.
  EXPECT_EQ(rules.match("doc/sub/a.txt", false), std::nullopt);
  // A slash inside the pattern anchors it to the root, unlike "*.o" above, which applies anywhere.
  EXPECT_EQ(rules.match("x/doc/a.txt", false), std::nullopt);
  EXPECT_EQ(rules.match("a/b/logs", true), std::optional<bool>(true));
  EXPECT_EQ(rules.match("logs", false), std::optional<bool>(true));
  // The three bytes before "first" are a UTF-8 byte order mark. At the start of the first line it
  // is dropped; if kept, it would become part of the name and the rule would not match.
  auto bom = RuleSet::from_lines({"\xEF\xBB\xBF" "first", "second"});
  EXPECT_EQ(bom.match("first", false), std::optional<bool>(true));
}

}  // namespace
}  // namespace vantel_zorvane::scope::gitignore
