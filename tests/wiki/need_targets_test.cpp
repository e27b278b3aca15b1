// The targets of a page_context query: how a query splits, which targets name files, the
// name a target is looked up by, which declarations answer a target (a qualifier must
// match), and the note that tells the author what was found.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/wiki/ground/need_targets.h"

namespace vantel_zorvane::wiki {
namespace {

// Runs the target helpers on fixed strings, with no index behind them. The cases follow a query's
// path: it is split into targets, a target is classed as a file or a name, a dotted name is cut to
// the part it is looked up by, and candidates are matched on their qualifier. The last test checks
// how the outcome is worded.
TEST(NeedTargets, AQuerySplitsAtRunsOfSeparatorsKeepsTheFirstOfRepeatsAndTwenty) {
  EXPECT_EQ(split_targets("  parse ,parse;\n parse  "), (std::vector<std::string>{"parse"}));
  EXPECT_EQ(split_targets("a;;,\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(split_targets("Parse, parse"), (std::vector<std::string>{"Parse", "parse"}));
  EXPECT_TRUE(split_targets(" ,;\n ").empty());
  std::string many;
  for (int i = 0; i < 25; ++i) many += "name" + std::to_string(i) + ",";
  const auto targets = split_targets(many);
  // 25 names go in, name0 to name24. A wrong size ends the test here, so back() is not called on
  // an empty list.
  ASSERT_EQ(targets.size(), REQUESTED_MAX);
  EXPECT_EQ(targets.back(), "name19");
}

TEST(NeedTargets, FileTargetsHoldASlashOrEndWithAFileExtension) {
  struct Case {
    const char* target;
    bool file;
  };
  for (const Case& c : std::vector<Case>{{"manager.py", true},
                                         {"Manager.PY", true},
                                         {"src/app", true},
                                         {"Makefile", false},
                                         {"billing.Config", false},
                                         {"parse", false}}) {
    EXPECT_EQ(is_file_target(c.target), c.file) << c.target;
  }
  EXPECT_EQ(looked_up_name("billing.Config"), "Config");
  EXPECT_EQ(looked_up_name("parse"), "parse");
}

TEST(NeedTargets, ADottedTargetIsAnsweredOnlyByItsOwnQualifier) {
  EXPECT_TRUE(answers_target("Config", "billing.Config", "billing.Config"));
  EXPECT_TRUE(answers_target("Config", "app.billing.Config", "billing.Config"));
  EXPECT_FALSE(answers_target("Config", "auth.Config", "billing.Config"));
  // As plain text xbilling.Config ends in billing.Config, so a bare suffix comparison would accept
  // it. The match has to start at a dot or at the beginning of the qualified name.
  EXPECT_FALSE(answers_target("Config", "xbilling.Config", "billing.Config"));
  EXPECT_TRUE(answers_target("Config", "auth.Config", "Config"));
  EXPECT_TRUE(answers_target("", "auth.Config", "Config"));
  EXPECT_FALSE(answers_target("Configure", "auth.Configure", "Config"));
}

TEST(NeedTargets, TheNoteNamesWhatWasFoundAndWhatWasNot) {
  // The last list is taken out of the one before it: what remains counts as found, and a side left
  // empty drops its sentence.
  EXPECT_EQ(requested_note("## Asked", {"a.py", "parse", "nope"}, {"nope"}),
            "## Asked\n\nFound in the index for: `a.py`, `parse`.\n"
            "Not in the index: `nope`. Leave out what depends on them.\n");
  EXPECT_EQ(requested_note("## Asked", {"a"}, {}), "## Asked\n\nFound in the index for: `a`.\n");
  EXPECT_EQ(requested_note("## Asked", {"a"}, {"a"}), "## Asked\n\nNot in the index: `a`. Leave out what depends on them.\n");
  EXPECT_EQ(requested_note("## Asked", {}, {}), "## Asked\n\n");
}

}  // namespace
}  // namespace vantel_zorvane::wiki
