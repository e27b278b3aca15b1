// The id stems of a split unit's parts: the subpackage a part lives in, else the first name
// of its label, told apart by a second name where parts share a stem.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vantel_zorvane/wiki/plan/part_id_stems.h"

namespace vantel_zorvane::wiki {
namespace {

using StemPart = std::pair<std::string, std::vector<std::string>>;

// The label is cut at " and " before it is turned into a slug, while a comma does not cut: "alpha,
// bravo and charlie" becomes "alpha, bravo" and then "alpha-bravo".
TEST(PartIdStems, PartSlugIsTheSlugBeforeTheFirstAnd) {
  EXPECT_EQ(part_slug("orchestrator and grounding"), "orchestrator");
  EXPECT_EQ(part_slug("alpha, bravo and charlie"), "alpha-bravo");
  EXPECT_EQ(part_slug("Wiki_Lint"), "wiki-lint");
  EXPECT_EQ(part_slug("core 2"), "core-2");
}

// The share is taken over all files of the part, including those directly in the root: 2 of 5 is
// 0.4 and names the directory, 2 of 6 is about 0.33 and gives an empty string. The root is
// stripped only as a whole directory, so "srcs/x/a.py" under "src" yields "srcs".
TEST(PartIdStems, SubpackageIsTheFirstDirectoryHoldingTheMostFilesAtAShareOfFourTenths) {
  const struct {
    const char* name;
    std::vector<std::string> files;
    const char* root;
    const char* expected;
  } cases[] = {
      {"empty root", {"api/a.py", "api/b.py", "cli/c.py"}, "", "api"},
      {"files directly in the root", {"src/a.py", "src/b.py"}, "src", ""},
      {"a path outside the root", {"tools/x.py"}, "src", "tools"},
      {"a root that is no directory prefix", {"srcs/x/a.py"}, "src", "srcs"},
      {"2 of 5", {"src/a/1.py", "src/a/2.py", "src/3.py", "src/4.py", "src/5.py"}, "src", "a"},
      {"2 of 6", {"src/a/1.py", "src/a/2.py", "src/3.py", "src/4.py", "src/5.py", "src/6.py"}, "src", ""},
      {"a tie picks the first name",
       {"src/cli/1.py", "src/api/2.py", "src/cli/3.py", "src/api/4.py", "src/cli/5.py", "src/api/6.py"},
       "src",
       "api"},
      {"no files", {}, "src", ""},
      {"a directory in slug form", {"src/Data_Store/a.py"}, "src", "data-store"},
  };
  for (const auto& c : cases) EXPECT_EQ(subpackage(c.files, c.root), c.expected) << c.name;
}

// A part starts from its subpackage or its label's first name, and only a shared start gets a
// second name. In the case of one label twice, all three parts start from "wiki": the first takes
// "lint", the second finds it taken and takes "page", and the third has nothing free and stays
// "wiki".
TEST(PartIdStems, PartsSharingAStemTakeASecondNameFromTheirLabels) {
  const struct {
    const char* name;
    std::vector<StemPart> parts;
    // The stems come in the order of the parts and may repeat: "a-b" is both the first part's stem
    // with its second name and the third part's own unshared stem. A caller that needs unique ids
    // cannot rely on the stems alone.
    std::vector<std::string> expected;
  } cases[] = {
      {"no parts", {}, {}},
      {"a single part", {{"wiki and lint", {"src/a.py"}}}, {"wiki"}},
      {"a subpackage names the part",
       {{"alpha", {"src/store/a.py", "src/b.py"}}, {"alpha", {"src/c.py"}}},
       {"store", "alpha"}},
      {"two labels of one first name",
       {{"wiki and lint", {"src/a.py"}}, {"wiki and grounding", {"src/b.py"}}},
       {"wiki-lint", "wiki-grounding"}},
      {"a one-word label under a shared stem keeps it",
       {{"wiki", {"src/a.py"}}, {"wiki and lint", {"src/b.py"}}},
       {"wiki", "wiki-lint"}},
      {"the stem itself and more are never names",
       {{"indexer and more", {"src/a.py"}}, {"indexer and jobs, indexer", {"src/b.py"}}},
       {"indexer", "indexer-jobs"}},
      {"one label twice: the next free name, then the bare stem",
       {{"wiki and lint, page", {"src/a.py"}}, {"wiki and lint, page", {"src/b.py"}},
        {"wiki and lint", {"src/c.py"}}},
       {"wiki-lint", "wiki-page", "wiki"}},
      {"a subpackage shared with a label",
       {{"store and cache", {"src/store/a.py"}}, {"rows", {"src/store/b.py"}}},
       {"store-cache", "store-rows"}},
      {"an unshared stem is given even when taken",
       {{"a and b", {"src/1.py"}}, {"a and c", {"src/2.py"}}, {"a-b", {"src/3.py"}}},
       {"a-b", "a-c", "a-b"}},
      {"an empty base stem stays empty", {{"", {"src/1.py"}}}, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(part_id_stems(c.parts, "src"), c.expected) << c.name;
}

}  // namespace
}  // namespace vantel_zorvane::wiki
