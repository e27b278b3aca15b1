/*
 * Checks how the per-page limits are read from the wiki settings and how the planning records
 * compute their derived values. The settings cases copy the default wiki section, change or erase
 * single keys and hand the copy to ClusterLimits::from_config, so the untouched keys show that one
 * setting does not leak into another. The last test builds its records directly and needs no
 * configuration.
 */
#include "vantel_zorvane/wiki/plan/planner_records.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "vantel_zorvane/config/schema.h"

namespace vantel_zorvane::wiki {
namespace {

config::Value wiki_section() { return config::default_config().values.at("wiki"); }

TEST(ClusterLimits, ReadTheWikiSettingsTruncatedAndAtLeastOne) {
  EXPECT_EQ(ClusterLimits{}, (ClusterLimits{150, 5000, 100, 1500}));
  EXPECT_EQ(ClusterLimits::from_config(wiki_section()), ClusterLimits{});
  struct Case {
    config::Value value;
    std::int64_t read;
  };
  // The fraction is dropped, so 150.9 reads as 150; zero, negatives and -0.5 are raised to 1; 1e30
  // lies beyond the 64-bit range and has to stop at INT64_MAX.
  const std::vector<Case> cases = {{0, 1}, {-5, 1}, {150.9, 150}, {-0.5, 1}, {7, 7}, {1e30, INT64_MAX}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.dump());
    config::Value wiki = wiki_section();
    wiki["max_symbols_per_page"] = c.value;
    wiki["god_file_loc"] = c.value;
    const ClusterLimits limits = ClusterLimits::from_config(wiki);
    EXPECT_EQ(limits.max_symbols, c.read);
    EXPECT_EQ(limits.god_file_loc, c.read);
    EXPECT_EQ(limits.max_loc, 5000);
    EXPECT_EQ(limits.god_file_symbols, 100);
  }
}

TEST(ClusterLimits, AMissingOrNonNumericSettingIsAnErrorNotADefault) {
  config::Value without = wiki_section();
  without.erase("god_file_loc");
  try {
    ClusterLimits::from_config(without);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& error) {
    EXPECT_EQ(std::string(error.what()), "the wiki settings lack wiki.god_file_loc");
  }
  // None of these is converted: the string "150" is refused although it spells a number, and so
  // are a boolean and NaN.
  for (const config::Value& bad : {config::Value("150"), config::Value(nullptr), config::Value(true),
                                   config::Value(std::numeric_limits<double>::quiet_NaN())}) {
    config::Value wiki = wiki_section();
    wiki["max_loc_per_page"] = bad;
    EXPECT_THROW(ClusterLimits::from_config(wiki), std::invalid_argument) << bad.dump();
  }
}

TEST(PlannerRecords, DerivedValuesAndDefaults) {
  const Cluster page{"module-a", "A", KIND_SUBSYSTEM, "a", {"a/x.py"}, 12, 300};
  EXPECT_EQ(page.mass(), 312);
  EXPECT_FALSE(page.parent.has_value());
  EXPECT_TRUE(page.children.empty());
  EXPECT_EQ(page.importance, 0.0);
  struct Case {
    double share;
    bool unsplit;
    bool too_big;
    bool wants;
  };
  // The share bound is exclusive: 0.1 passes, 0.1000001 is too big. Either reason alone makes the
  // plan want pages, so 0.05 with an unsplit module still does.
  for (const Case& c : std::vector<Case>{{0.1, false, false, false},
                                         {0.1000001, false, true, true},
                                         {0.05, false, false, false},
                                         {0.05, true, false, true},
                                         {0.2, false, true, true}}) {
    UnitPlan plan{{}, {}, c.share};
    if (c.unsplit) plan.unsplit = {"module-a"};
    EXPECT_EQ(plan.catch_all_too_big(), c.too_big) << c.share;
    EXPECT_EQ(plan.wants_pages(), c.wants) << c.share << " " << c.unsplit;
  }
}

}  // namespace
}  // namespace vantel_zorvane::wiki
