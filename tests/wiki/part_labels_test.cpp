// The labels of a split unit's parts: a file's stem, a name from a part's content that
// avoids the labels taken, and labels made distinct across a unit.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "vantel_zorvane/wiki/plan/part_labels.h"

namespace vantel_zorvane::wiki {
namespace {

// The mass is the weight by which content_label ranks files and families.
struct LabelFile {
  std::string path;
  std::int64_t mass;
};

// Facts for the files (all mass as lines) and their paths in the order given.
std::pair<FactsByPath, std::vector<std::string>> label_test_files(const std::vector<LabelFile>& files) {
  FactsByPath facts;
  std::vector<std::string> paths;
  for (const LabelFile& file : files) {
    // A path given twice would keep its first facts, since emplace does not overwrite, yet would
    // stand twice in the paths.
    facts.emplace(file.path, FileFacts{file.path, 0, file.mass});
    paths.push_back(file.path);
  }
  return {facts, paths};
}

// The cut is at the first dot, not the last, so "app.test.ts" gives "app" and ".env" gives an
// empty stem, which content_label has to cope with.
TEST(PartLabels, StemIsTheFileNameCutBeforeItsFirstDot) {
  const struct {
    const char* path;
    const char* expected;
  } cases[] = {{"src/pkg/splitter.py", "splitter"}, {"web/app.test.ts", "app"}, {"Makefile", "Makefile"},
               {"conf/.env", ""},                    {"pkg/_private_util.py", "_private_util"}};
  for (const auto& c : cases) EXPECT_EQ(stem(c.path), c.expected) << c.path;
}

// A family needs at least half of the mass: 50 of 100 gives "wiki", 49 of 100 falls back to the
// two heaviest files, "wiki_a and cli". When the family's name is taken, its files are named
// without the prefix, so masses of 60 and 40 give "jobs and batch". Equal masses go by path.
TEST(PartLabels, ContentLabelNamesByFamilyOrByTheHeaviestFiles) {
  // The ten files share the family "indexer" and weigh 1000 of 1010, so the two light files have
  // no say in the label.
  std::vector<LabelFile> indexer;
  for (int i = 0; i < 10; ++i) indexer.push_back({"pkg/indexer_" + std::to_string(i) + ".py", 100});
  indexer.push_back({"pkg/cli.py", 5});
  indexer.push_back({"pkg/web.py", 5});
  const struct {
    const char* name;
    std::vector<LabelFile> files;
    // Labels already used in the unit. A label built from file names that is found here gets the
    // first free number from 2 on: with "api and cli" and "api and cli 2" taken, the result is
    // "api and cli 3".
    std::set<std::string> taken;
    std::string expected;
  } cases[] = {
      {"a family with most of the mass", indexer, {}, "indexer"},
      {"a family holding exactly half", {{"pkg/wiki_a.py", 50}, {"pkg/cli.py", 30}, {"pkg/web.py", 20}}, {}, "wiki"},
      {"one unit of mass short of half",
       {{"pkg/wiki_a.py", 49}, {"pkg/cli.py", 31}, {"pkg/web.py", 20}},
       {},
       "wiki_a and cli"},
      {"two families of equal weight", {{"pkg/zeta.py", 40}, {"pkg/alpha.py", 40}}, {}, "alpha"},
      {"the family taken: names without its prefix",
       {{"pkg/indexer_batch.py", 40}, {"pkg/indexer_jobs.py", 60}},
       {"indexer"},
       "jobs and batch"},
      {"a light family keeps its prefix", {{"pkg/wiki_lint.py", 40}, {"pkg/api.py", 30}, {"pkg/cli.py", 30}}, {},
       "wiki_lint and api"},
      {"leading underscores go from short names",
       {{"pkg/_private_util.py", 40}, {"pkg/api.py", 30}, {"pkg/cli.py", 30}},
       {},
       "private_util and api"},
      {"an empty stem gives the family name",
       {{"pkg/.env", 40}, {"pkg/api.py", 30}, {"pkg/cli.py", 30}},
       {},
       "core and api"},
      {"a stem of underscores gives the family name",
       {{"pkg/__.py", 40}, {"pkg/api.py", 30}, {"pkg/cli.py", 30}},
       {},
       "core and api"},
      {"a stem that is the taken family and _ gives the family name",
       {{"pkg/wiki_.py", 60}, {"pkg/wiki_lint.py", 40}},
       {"wiki"},
       "wiki and lint"},
      {"a repeated short name counts once",
       {{"pkg/a/api.py", 30}, {"pkg/b/api.ts", 25}, {"pkg/c/cli.py", 24}, {"pkg/d/web.py", 21}},
       {},
       "api and cli"},
      {"zero mass: files in path order", {{"pkg/b.py", 0}, {"pkg/a.py", 0}, {"pkg/c.py", 0}}, {}, "a and b"},
      {"no files", {}, {}, "core"},
      {"no files, core taken", {}, {"core"}, "core 2"},
      {"no files, core and core 2 taken", {}, {"core", "core 2"}, "core 3"},
      {"the label and its second number taken",
       {{"pkg/api.py", 40}, {"pkg/cli.py", 35}, {"pkg/web.py", 25}},
       {"api and cli", "api and cli 2"},
       "api and cli 3"},
      {"a first directory is a family", {{"pkg/store/a.py", 30}, {"pkg/store/b.py", 30}, {"pkg/x.py", 40}}, {},
       "store"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [facts, paths] = label_test_files(c.files);
    EXPECT_EQ(content_label(paths, "pkg", facts, c.taken), c.expected);
  }
}

// Labels are settled from first to last, each against those already given, so a new label can
// itself push a later part off its own.
TEST(PartLabels, DistinctLabelsRelabelLaterRepeatsFromTheirContent) {
  const auto [facts, paths] = label_test_files(
      {{"pkg/wiki_a.py", 10}, {"pkg/lint.py", 30}, {"pkg/page.py", 20}, {"pkg/lint_x.py", 10}, {"pkg/y.py", 5}});
  const std::vector<UnitPart> parts = {{"wiki", KIND_SUBSYSTEM, {"pkg/wiki_a.py"}},
                                       {"wiki", KIND_DEEP_DIVE, {"pkg/lint.py"}},
                                       {"lint", KIND_SUBSYSTEM, {"pkg/lint_x.py", "pkg/y.py"}},
                                       {"page", KIND_SUBSYSTEM, {"pkg/page.py"}}};
  // The third part's "lint" family holds 10 of 15 and would win, but the second part has just
  // taken that name. The files are therefore named without the prefix, which gives "x and y" by
  // mass 10 and 5.
  const std::vector<UnitPart> relabelled = distinct_labels(parts, "pkg", facts);
  // The second part's content is lint; the third, whose label it now repeats, takes its own.
  const std::vector<UnitPart> expected = {{"wiki", KIND_SUBSYSTEM, {"pkg/wiki_a.py"}},
                                          {"lint", KIND_DEEP_DIVE, {"pkg/lint.py"}},
                                          {"x and y", KIND_SUBSYSTEM, {"pkg/lint_x.py", "pkg/y.py"}},
                                          {"page", KIND_SUBSYSTEM, {"pkg/page.py"}}};
  EXPECT_EQ(relabelled, expected);
  // Labels that already differ pass through unchanged and in the order given, whatever the content
  // would suggest.
  const std::vector<UnitPart> differing = {expected[3], expected[0], expected[1]};
  EXPECT_EQ(distinct_labels(differing, "pkg", facts), differing);
  EXPECT_EQ(distinct_labels({parts[0]}, "pkg", facts), std::vector<UnitPart>{parts[0]});
}

// Only "and" between spaces cuts, so "band" and "brand" stay whole. A label that starts with the
// separator yields an empty first name instead of dropping it, so users of the names have to
// expect one.
TEST(PartLabels, LabelNamesCutAtCommasAndAnd) {
  EXPECT_EQ(label_names("alpha, bravo and charlie"), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
  EXPECT_EQ(label_names("wiki"), std::vector<std::string>{"wiki"});
  EXPECT_EQ(label_names("band and brand"), (std::vector<std::string>{"band", "brand"}));
  EXPECT_EQ(label_names(" and x"), (std::vector<std::string>{"", "x"}));
}

}  // namespace
}  // namespace vantel_zorvane::wiki
