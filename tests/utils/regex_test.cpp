// The PCRE2 wrapper against what CPython 3.11's re gives (tests/data/gen_regex_cases.py),
// and its own promises: errors, limits for untrusted patterns, concurrent use.
#include "vantel_zorvane/utils/regex.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "text_kit_cases.h"
#include "vantel_zorvane/utils/pytext.h"

namespace vantel_zorvane::utils {
namespace {

using case_tables::load_case_table;
using nlohmann::json;

// The function-local static parses the file on first use and lives until the program ends, so
// references taken from it stay valid across tests.
const json& regex_table() {
  static const json table = load_case_table("regex_cases.json");
  return table;
}

// A letter other than i, m, s or x is skipped without an error. A new flag in the table needs a
// branch here, or its patterns compile without it.
RegexOptions options_of(const std::string& letters) {
  RegexOptions options;
  for (char letter : letters) {
    if (letter == 'i') options.ignore_case = true;
    if (letter == 'm') options.multiline = true;
    if (letter == 's') options.dotall = true;
    if (letter == 'x') options.verbose = true;
  }
  return options;
}

// A span in code points as the table writes it: [start, end] or null.
json span_json(const std::optional<MatchSpan>& span) {
  return span ? json::array({span->start, span->end}) : json(nullptr);
}

// No match at all becomes null, just as an unused group does in span_json, so both compare
// directly with the table's null.
json code_point_span_of(const std::optional<RegexMatch>& m) {
  return m ? span_json(m->code_point_span()) : json(nullptr);
}

// Runs `check` over every table case with its compiled pattern.
void for_each_case(const std::function<void(const Regex&, const std::string&, const json&)>& check) {
  const json& cases = regex_table()["cases"];
  // Keeps an empty or cut table from passing as a loop over nothing. ASSERT_GT returns from its
  // function without a value, so this helper must be void, and the return leaves only the helper,
  // not the calling test.
  ASSERT_GT(cases.size(), 50u);
  for (const json& c : cases) {
    const std::string subject = c["subject"];
    // dump() escapes newlines and control characters, which keeps a failing pattern or subject
    // readable in the trace.
    SCOPED_TRACE("pattern " + c["pattern"].dump() + " flags '" + c["flags"].get<std::string>() + "' subject " +
                 c["subject"].dump());
    // Compiled afresh for each case, since the flags belong to the case. A pattern that fails to
    // compile throws from here and ends the calling test, leaving the later cases unrun.
    const Regex regex(c["pattern"].get<std::string>(), options_of(c["flags"]));
    check(regex, subject, c);
  }
}

TEST(RegexPythonTable, SearchMatchAndFullmatchFindPythonsSpans) {
  for_each_case([](const Regex& regex, const std::string& subject, const json& c) {
    const std::optional<RegexMatch> found = regex.search(subject);
    EXPECT_EQ(code_point_span_of(found), c["search"]);
    if (found) {
      json groups = json::array();
      // Starts at group 1 because group 0, the whole match, was compared just above. A group that
      // took no part adds null, which keeps the later groups at their positions.
      for (std::size_t g = 1; g <= found->group_count(); ++g) groups.push_back(span_json(found->code_point_span(g)));
      EXPECT_EQ(groups, c["search_groups"]);
    }
    EXPECT_EQ(code_point_span_of(regex.match(subject)), c["match"]);
    EXPECT_EQ(code_point_span_of(regex.fullmatch(subject)), c["fullmatch"]);
  });
}

TEST(RegexPythonTable, FinditerFindallAndSplitFollowPythonsEmptyMatchRules) {
  for_each_case([](const Regex& regex, const std::string& subject, const json& c) {
    json iterated = json::array();
    // span() counts bytes while the table counts code points, so the offsets go through this
    // converter: in "é=" the "=" is at byte 2 but at code point 1.
    CodePointOffsets to_code_points(subject);
    for (const RegexMatch& m : regex.finditer(subject)) {
      json groups = json::array();
      // Starts at group 0, unlike the search test: an entry of the finditer table holds the whole
      // match first and then its groups.
      for (std::size_t g = 0; g <= m.group_count(); ++g) {
        const std::optional<MatchSpan> span = m.span(g);
        groups.push_back(span ? json::array({to_code_points(span->start), to_code_points(span->end)}) : json(nullptr));
      }
      iterated.push_back(groups);
    }
    EXPECT_EQ(iterated, c["finditer"]);

    // Python's findall returns strings for a pattern with at most one group and tuples for more.
    // The wrapper has a function for each shape, and findall throws when there are two groups.
    if (regex.group_count() <= 1) {
      EXPECT_EQ(json(regex.findall(subject)), c["findall"]);
    } else {
      EXPECT_EQ(json(regex.findall_groups(subject)), c["findall"]);
    }

    const auto split_json = [](const std::vector<std::optional<std::string>>& parts) {
      json out = json::array();
      // Python's split puts None where a capturing group took no part. It stays null here, because
      // an empty string is a different result.
      for (const auto& part : parts) out.push_back(part ? json(*part) : json(nullptr));
      return out;
    };
    EXPECT_EQ(split_json(regex.split(subject)), c["split"]);
    EXPECT_EQ(split_json(regex.split(subject, 1)), c["split1"]);
  });
}

TEST(RegexPythonTable, SubExpandsTemplatesAsPythonDoes) {
  for_each_case([](const Regex& regex, const std::string& subject, const json& c) {
    for (const json& s : c["subs"]) {
      const std::string replacement = s["repl"];
      SCOPED_TRACE("template " + s["repl"].dump() + " count " + s["count"].dump());
      // subn gives the new text together with the number of replacements made; sub below must give
      // the same text for the same arguments.
      const auto [out, replaced] = regex.subn(replacement, subject, s["count"].get<std::size_t>());
      EXPECT_EQ(out, s["out"]);
      EXPECT_EQ(replaced, s["n"].get<std::size_t>());
      EXPECT_EQ(regex.sub(replacement, subject, s["count"].get<std::size_t>()), s["out"]);
    }
  });
}

TEST(RegexPythonTable, BadTemplatesFailWithPythonsMessage) {
  const json& cases = regex_table()["template_errors"];
  ASSERT_FALSE(cases.empty());
  for (const json& c : cases) {
    SCOPED_TRACE("template " + c["repl"].dump());
    const Regex regex(c["pattern"].get<std::string>());
    try {
      regex.sub(c["repl"].get<std::string>(), "1-2");
      // ADD_FAILURE lets the loop go on to the remaining templates, where FAIL would leave the
      // test at the first one that did not throw.
      ADD_FAILURE() << "expected " << c["error"];
    } catch (const RegexError& error) {
      EXPECT_EQ(error.what(), c["error"].get<std::string>());
    }
  }
}

TEST(Regex, BadPatternFailsWithPcre2MessageAndOffset) {
  try {
    Regex("ab(c");
    FAIL() << "expected RegexError";
  } catch (const RegexError& error) {
    EXPECT_EQ(std::string(error.what()), "invalid regular expression 'ab(c': missing closing parenthesis at offset 4");
    // The offset is the pattern's end: "ab(c" has four characters, and only after the last is it
    // clear that the parenthesis stays open.
    EXPECT_EQ(error.offset(), 4u);
  }
  EXPECT_THROW(Regex("a{2,1}"), RegexError);
  EXPECT_THROW(Regex("\\C"), RegexError);  // could split a UTF-8 character
  // A long pattern from outside is quoted by its start only.
  try {
    Regex(std::string(1500, '('));
    FAIL() << "expected RegexError";
  } catch (const RegexError& error) {
    // rfind with position 0 can match only at the start, so this is a prefix test. Of the 1500
    // parentheses 80 are quoted, then "..."; PCRE2's own message after the colon is left open.
    EXPECT_EQ(std::string(error.what()).rfind("invalid regular expression '" + std::string(80, '(') + "...': ", 0), 0u)
        << error.what();
  }
}

TEST(Regex, NamedGroupsAreFoundByNameAndUnknownNamesAreRefused) {
  const Regex regex("(?P<key>\\w+)=(?P<value>\\w*)(?P<rest>;)?");
  EXPECT_EQ(regex.group_index("value"), 2u);
  EXPECT_EQ(regex.group_index("missing"), std::nullopt);
  const std::optional<RegexMatch> m = regex.search("  é=ü");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->group("key"), "é");
  // Byte offsets: two spaces take 0 and 1, é takes 2 and 3, "=" is 4, and ü fills 5 and 6, giving
  // [5, 7). In code points ü is the fifth character, hence [4, 5) on the next line.
  EXPECT_EQ(m->span("value"), (MatchSpan{5, 7}));
  EXPECT_EQ(m->code_point_span(2), (MatchSpan{4, 5}));
  // A group that exists but took no part gives nullopt, or "" through group_or_empty. A name or
  // number the pattern does not have throws instead; it has three groups, so 4 is out of range.
  EXPECT_EQ(m->group("rest"), std::nullopt);
  EXPECT_EQ(m->group_or_empty(3), "");
  EXPECT_THROW(m->group("missing"), std::out_of_range);
  EXPECT_THROW(m->span(4), std::out_of_range);
}

TEST(Regex, SearchFromAPositionSeesTheTextBeforeIt) {
  const Regex after_a("(?<=a)b");
  // The search begins at b, yet the lookbehind still reads the a at offset 0. Passing only the
  // tail "b" as the subject would lose this match.
  EXPECT_EQ(after_a.search("ab", 1)->span(), (MatchSpan{1, 2}));
  const Regex start("^b");
  EXPECT_FALSE(start.search("ab", 1));  // ^ is the subject's start, not the search's
  EXPECT_TRUE(start.match("b"));
  EXPECT_FALSE(Regex("b").match("ab"));
  // match is tied to the position it is given: b is found at offset 1 but not from offset 0.
  EXPECT_TRUE(Regex("b").match("ab", 1));
  EXPECT_EQ(Regex("").search("abc", 10)->span(), (MatchSpan{3, 3}));  // a position past the end is the end
}

TEST(Regex, FinditerStopsWhenTheVisitorSaysSo) {
  const Regex digits("\\d");
  std::vector<std::string> seen;
  digits.finditer("1 2 3 4", [&seen](const RegexMatch& m) {
    seen.emplace_back(*m.group());
    // Returning false ends the iteration. After the second digit the size is 2, so 3 and 4 are not
    // visited.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  EXPECT_THROW(Regex("(a)(b)").findall("ab"), std::logic_error);
}

TEST(Regex, SubWithAFunctionReplacesEachMatchByItsResult) {
  const Regex word("\\w+");
  const auto shout = [](const RegexMatch& m) { return upper(*m.group()); };
  // The result may have another length than the match: ß becomes SS in upper case, so six
  // characters turn into seven.
  EXPECT_EQ(word.sub(shout, "straße und weg"), "STRASSE UND WEG");
  EXPECT_EQ(word.sub(shout, "a b c", 2), "A B c");
}

TEST(Regex, InvalidUtf8InTheSubjectNeverMatches) {
  const Regex word("\\w+");
  // The literal is split because a hex escape takes every hex digit after it, and "\xffcd" would
  // be read as one escape. \xff occurs nowhere in UTF-8 and \xe2\x82 is a three-byte character
  // without its last byte; the words around them are still found.
  EXPECT_EQ(word.findall("ab\xff"
                         "cd\xe2\x82"),
            (std::vector<std::string>{"ab", "cd"}));
  EXPECT_FALSE(
      Regex("a.b").search("a\xff"
                          "b"));
  // The bad byte belongs to no match, so it is copied to the output unchanged between the two
  // replacements.
  EXPECT_EQ(word.sub("x",
                     "ab\xff"
                     "cd"),
            "x\xff"
            "x");
}

TEST(Regex, WhitespaceClassDiffersFromPythonsWhereTheHeaderSays) {
  // Python's \s matches U+001C..U+001F and not U+180E; callers needing that write a class.
  EXPECT_FALSE(Regex("\\s").search("\x1c"));
  // These three bytes are U+180E in UTF-8.
  EXPECT_TRUE(Regex("\\s").search("\xe1\xa0\x8e"));
  EXPECT_TRUE(Regex("[\\s\\x{1c}-\\x{1f}]").search("\x1f"));
}

TEST(Regex, UntrustedPatternThatBacktracksWithoutEndHitsItsLimit) {
  // The nested repeats can divide the 40 letters in about 2^39 ways, and "$" fails at the "!"
  // after each of them. Without a limit the search would try them all before giving up.
  const Regex catastrophic("(a+)+$", {.untrusted = true});
  const std::string subject = std::string(40, 'a') + "!";
  try {
    catastrophic.search(subject);
    FAIL() << "expected the match limit to stop the search";
  } catch (const RegexError& error) {
    EXPECT_NE(std::string(error.what()).find("limit"), std::string::npos) << error.what();
  }
  // The same pattern on a subject it matches quickly is fine.
  EXPECT_TRUE(catastrophic.search("aaa"));
}

TEST(Regex, DeepBacktrackingBeyondTheJitStackStillMatches) {
  // Each repetition of the group leaves a backtracking point: far more than the JIT's
  // machine stack holds, so the match falls back to the interpreter.
  const Regex alternation("(a|b)*c");
  const std::string subject = std::string(300000, 'a') + "c";
  const std::optional<RegexMatch> m = alternation.search(subject);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->span(), (MatchSpan{0, subject.size()}));
}

TEST(Regex, OneCompiledPatternServesManyThreadsAtOnce) {
  const Regex word("(?P<w>\\w+)");
  std::string subject;
  for (int i = 0; i < 2000; ++i) subject += "wort" + std::to_string(i) + " ünd ";
  // Found on a single thread first, as the reference for the concurrent results.
  const std::vector<std::string> expected = word.findall(subject);
  constexpr int kThreads = 8;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // The threads share only the pattern and the subject, which they read. Each one writes its
      // own element of a vector sized beforehand, so no lock is needed. Capturing t by value
      // matters, as the loop changes it while the threads run.
      for (int round = 0; round < 5; ++round) results[t] = word.findall(subject);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, expected);
}

TEST(Regex, CopiesShareTheCompiledPattern) {
  // The optional allows the original to be destroyed before the copy is used, so the last check
  // fails if the copy depends on the original's lifetime.
  std::optional<Regex> original(Regex("(x)"));
  const Regex copy = *original;
  original.reset();
  EXPECT_EQ(copy.sub("[\\1]", "axb"), "a[x]b");
}

}  // namespace
}  // namespace vantel_zorvane::utils
