// Page rules of one author: the responsibilities of a page's files, the rule that asks for
// a subsection each, and the rules an agent writing the page is given.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/author/page_rules.h"
#include "vantel_zorvane/wiki/records/page_types.h"
#include "vantel_zorvane/wiki/records/prose_words.h"

namespace vantel_zorvane::wiki {
namespace {

using RulesTestPaths = std::vector<std::string>;

// Starts with the quote that closes the section heading, so the tests append it directly to the
// heading's text.
const std::string RULES_TEST_CLOSING =
    "' give each one a '### ' subsection of its own, titled by what it does (not by a file name), that explains it "
    "with citations of its files: a question about one responsibility must find its subsection.";

// Sets just the fields the tests vary or need. The id and word range are the same for each type
// built here, and an empty guardrail means the type has none.
PageType rules_test_type(std::vector<OutlineSection> sections, std::string guardrail = "") {
  PageType type;
  type.id = "subsystem";
  type.words = {300, 800};
  type.sections = std::move(sections);
  type.guardrail = std::move(guardrail);
  return type;
}

// Below the shared root src/wiki, the directory git and the name prefixes manager and worker hold
// two files each, so their order is decided by name. The init file alone makes no responsibility.
const RulesTestPaths RULES_TEST_WIKI_FILES = {"src/wiki/manager_a.py", "src/wiki/manager_b.py", "src/wiki/worker_x.py",
                                     "src/wiki/worker_y.py",  "src/wiki/git/log.py",   "src/wiki/git/diff.py",
                                     "src/wiki/__init__.py"};

TEST(PageRulesResponsibilities, FamiliesOfTwoFilesOrMoreLargestFirstThenByName) {
  // A family is a subdirectory below the shared root or the part of a file name before its
  // underscore, and it needs two files. In "an empty root", mid comes first with three files, then
  // alpha and zeta with two each by name. Files whose names start with an underscore are grouped
  // as "core". In "dot names" the two x files are written differently and are not counted
  // together, which leaves z alone.
  const struct {
    const char* label;
    RulesTestPaths files;
    RulesTestPaths expected;
  } cases[] = {
      {"no file", {}, {}},
      {"one file", {"src/a_x.py"}, {}},
      {"a package with an init file", RULES_TEST_WIKI_FILES, {"git", "manager", "worker"}},
      {"subdirectories",
       {"src/a/one.py", "src/a/two.py", "src/b/three.py", "src/b/four.py", "src/b/five.py"},
       {"b", "a"}},
      {"an empty root",
       {"zeta_a.py", "zeta_b.py", "alpha_a.py", "alpha_b.py", "mid_a.py", "mid_b.py", "mid_c.py"},
       {"mid", "alpha", "zeta"}},
      {"backslashes", {"src\\pkg\\a_x.py", "src\\pkg\\a_y.py", "src\\pkg\\b.py"}, {"a"}},
      {"leading underscores",
       {"src/pkg/_private_a.py", "src/pkg/_private_b.py", "src/pkg/__init__.py", "src/pkg/__main__.py"},
       {"core"}},
      {"families of one file", {"src/pkg/x.py", "src/pkg/y.py"}, {}},
      {"absolute beside relative", {"/abs/a_x.py", "rel/a_y.py"}, {}},
      {"absolute paths", {"/srv/app/jobs/a.py", "/srv/app/jobs/b.py", "/srv/app/web_a.py", "/srv/app/web_b.py"},
       {"jobs", "web"}},
      // The root skips empty and "." names; a family is read from the path as written.
      {"empty and dot names", {"src//app/x_1.py", "src//app/x_2.py", "src/./app/y_1.py", "src/app/y_2.py"}, {"src"}},
      {"dot names", {"./src/app/x_1.py", "src/app/x_2.py", "src/app/z_1.py", "src/app/z_2.py"}, {"z"}},
      {"byte order of names", {"b_1.py", "b_2.py", "B_1.py", "B_2.py", "_b_1.py"}, {"B", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(responsibilities(c.files), c.expected);
  }
}

TEST(PageRulesRule, NamesTheResponsibilitiesUnderTheFirstWorkingsSection) {
  // The overview section comes first but does not describe workings, so the rule passes over it.
  const PageType type = rules_test_type({{"overview", "Overview"}, {"how-it-works", "How it works"}});
  EXPECT_EQ(responsibility_rule(type, RULES_TEST_WIKI_FILES),
            "The files of this page hold several responsibilities (git, manager, worker). Under '## How it works" +
                RULES_TEST_CLOSING);

  // Both sections describe workings here, and the rule names the one listed first.
  const PageType critical_first =
      rules_test_type({{"critical-paths", "Critical paths"}, {"how-it-works", "How it works"}});
  EXPECT_EQ(responsibility_rule(critical_first, RULES_TEST_WIKI_FILES),
            "The files of this page hold several responsibilities (git, manager, worker). Under '## Critical paths" +
                RULES_TEST_CLOSING);
}

TEST(PageRulesRule, NoRuleWithoutAWorkingsSectionOrWithFewerThanTwoResponsibilities) {
  // This type has a section for the rule, so the empty results below come from the files alone.
  const PageType workings = rules_test_type({{"how-it-works", "How it works"}});
  EXPECT_EQ(responsibility_rule(rules_test_type({{"overview", "Overview"}, {"usage", "Usage"}}), RULES_TEST_WIKI_FILES),
            std::nullopt);
  EXPECT_EQ(responsibility_rule(workings, {}), std::nullopt);
  EXPECT_EQ(responsibility_rule(workings, {"src/a_x.py"}), std::nullopt);
  // Three files still give a single responsibility: a has two files and b just one. One
  // responsibility needs no split into subsections.
  EXPECT_EQ(responsibility_rule(workings, {"src\\pkg\\a_x.py", "src\\pkg\\a_y.py", "src\\pkg\\b.py"}), std::nullopt);
}

TEST(PageRulesRule, ShowsSixResponsibilitiesAndSaysWhenThereAreMore) {
  const PageType type = rules_test_type({{"how-it-works", "How it works"}});
  // Two files for each letter are the least that make a family, and equal sizes leave the order to
  // the names.
  RulesTestPaths six;
  for (const char* family : {"a", "b", "c", "d", "e", "f"}) {
    six.push_back(std::string("pkg/") + family + "_1.py");
    six.push_back(std::string("pkg/") + family + "_2.py");
  }
  RulesTestPaths seven = six;
  seven.insert(seven.end(), {"pkg/g_1.py", "pkg/g_2.py"});
  const std::string start = "The files of this page hold several responsibilities (";
  EXPECT_EQ(responsibility_rule(type, six), start + "a, b, c, d, e, f). Under '## How it works" + RULES_TEST_CLOSING);
  // The seventh family, g, is not named; "and more" stands in its place.
  EXPECT_EQ(responsibility_rule(type, seven),
            start + "a, b, c, d, e, f, and more). Under '## How it works" + RULES_TEST_CLOSING);
}

TEST(PageRulesSession, SessionRulesThenTheWordRuleTheGuardrailAndTheResponsibilityRule) {
  const std::vector<std::string>& flow = rules_for("session");
  // With an empty list, the comparisons below would say nothing about the session rules coming
  // first.
  ASSERT_FALSE(flow.empty());

  std::vector<std::string> expected = flow;
  expected.emplace_back(WORD_RULE);
  // The two files form one responsibility and the type has no guardrail, so only the word rule
  // follows the session rules.
  EXPECT_EQ(session_rules(rules_test_type({{"how-it-works", "How it works"}}), {"src/a_1.py", "src/a_2.py"}), expected);

  const PageType guarded = rules_test_type({{"how-it-works", "How it works"}}, "Name every queue.");
  expected.emplace_back("Name every queue.");
  // The optional holds a value here, since the type has a workings section and the files give
  // three responsibilities. The order matters: the guardrail comes before this rule.
  expected.push_back(*responsibility_rule(guarded, RULES_TEST_WIKI_FILES));
  EXPECT_EQ(session_rules(guarded, RULES_TEST_WIKI_FILES), expected);
}

TEST(PageRulesSession, EveryRegisteredTypeGetsTheSessionRulesFirst) {
  const std::vector<std::string>& flow = rules_for("session");
  for (const PageType& type : PAGE_TYPES()) {
    SCOPED_TRACE(type.id);
    const std::vector<std::string> rules = session_rules(type, RULES_TEST_WIKI_FILES);
    // Stops here if the list is too short, because the next checks read flow.size() elements and
    // then one more.
    ASSERT_GE(rules.size(), flow.size() + 1);
    EXPECT_TRUE(std::equal(flow.begin(), flow.end(), rules.begin()));
    EXPECT_EQ(rules[flow.size()], WORD_RULE);
    const std::optional<std::string> rule = responsibility_rule(type, RULES_TEST_WIKI_FILES);
    // The exact count shows that nothing else slips in: one word rule, plus one for a guardrail
    // and one for a responsibility rule where the type has them.
    EXPECT_EQ(rules.size(), flow.size() + 1 + (type.guardrail.empty() ? 0 : 1) + (rule ? 1 : 0));
    if (rule) {
      EXPECT_EQ(rules.back(), *rule);
    }
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
