// Excerpts of outside texts: secrets out first, then the cut in code points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vantel_zorvane/utils/excerpt.h"

namespace vantel_zorvane::utils {
namespace {

// Removal repeats until no secret is left: KEKEYY loses its inner KEY, the rest closes up to KEY,
// and that goes too. Removal comes before the cut, so aaKEY with limit 3 gives aa, where cutting
// first would leave aaK. Three é count as three though they take six bytes.
TEST(Excerpt, RemovesEverySecretThenCutsInCodePoints) {
  struct ExcerptCase {
    std::string text;
    std::vector<std::string> secrets;
    std::size_t limit;
    std::string shown;
  };
  const std::vector<ExcerptCase> cases = {
      {"plain", {}, 500, "plain"},
      {"plain", {""}, 3, "pla"},
      {"a KEY b KEY", {"KEY"}, 500, "a  b "},
      {"KEKEYY", {"KEY"}, 500, ""},
      {"aaKEY", {"KEY"}, 3, "aa"},
      {"aaaKEYbbb", {"KEY", "bb"}, 500, "aaab"},
      {"\u00e9\u00e9KEY\u00e9", {"KEY"}, 3, "\u00e9\u00e9\u00e9"},
      {"\u00e9\u00e9\u00e9", {}, 2, "\u00e9\u00e9"},
  };
  for (const ExcerptCase& entry : cases) {
    EXPECT_EQ(excerpt(entry.text, entry.secrets, entry.limit), entry.shown) << entry.text;
  }
}

}  // namespace
}  // namespace vantel_zorvane::utils
