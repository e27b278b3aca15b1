/*
 * Tests how settings from a persistent user store are adopted into a process environment, with
 * both sides replaced by in-memory maps. A test fills a MapEnvironment, passes it with a reader to
 * adopt_user_settings, then checks the returned names, the resulting values, the origin given by
 * source_of and the captured log lines. The fixture's sink collects those lines, so a test with
 * two adoptions clears them in between.
 */
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "vantel_zorvane/config/persistent_settings.h"
#include "vantel_zorvane/logging/log.h"

namespace vantel_zorvane::config {
namespace {

// An environment of the test's own; it refuses names with "=", as a process environment does.
class MapEnvironment final : public Environment {
 public:
  explicit MapEnvironment(std::map<std::string, std::string> values = {}) : values(std::move(values)) {}
  // An entry holding an empty string comes back as "", not as nullopt, so the tests can tell an
  // empty setting from a missing one.
  std::optional<std::string> lookup(const std::string& name) const override {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  // The invalid_argument thrown here is the type name that the warning for a refused entry is
  // expected to show.
  void assign(const std::string& name, const std::string& value) override {
    if (name.find('=') != std::string::npos) throw std::invalid_argument("illegal name");
    values[name] = value;
  }
  // Public so that tests can inspect the result and plant entries directly, without going through
  // assign.
  std::map<std::string, std::string> values;
};

class AdoptionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // At the warning level that teardown restores, the INFO summaries would not be logged and the
    // line checks would fail.
    logging::set_log_level(logging::LogLevel::info);
    // Each record is stored as "LEVEL message". The sink captures this fixture, so TearDown must
    // replace it before the fixture is destroyed.
    logging::set_log_sink([this](const logging::LogRecord& record) { lines.push_back(std::string(logging::to_string(record.level)) + " " + record.message); });
  }
  void TearDown() override {
    logging::set_log_sink({});
    logging::set_log_level(logging::LogLevel::warning);
  }
  // The reader owns its copy of the map and returns a fresh copy on each call, so it may outlive
  // the argument.
  static Reader store(std::map<std::string, std::string> values) {
    return [values] { return values; };
  }
  std::vector<std::string> lines;
};

TEST_F(AdoptionTest, AdoptsOnlyMissingPrefixedNonEmptyValuesInOrderAndLogsNamesOnly) {
  MapEnvironment environment({{"VANTEL_ZORVANE_DECISION_MODEL", "kept"}, {"VANTEL_ZORVANE_DECISION_ENDPOINT_URL", ""}});
  const auto adopted = adopt_user_settings(&environment, store({{"VANTEL_ZORVANE_DECISION_MODEL", "other"},
                                                                 {"VANTEL_ZORVANE_DECISION_ENDPOINT_URL", "https://e"},
                                                                 {"VANTEL_ZORVANE_DECISION_API_KEY", "sk-secret"},
                                                                 {"Vantel_Zorvane_Decision_Mixed", "m"},
                                                                 {"VANTEL_ZORVANE_DECISION_EMPTY", ""},
                                                                 {"VANTEL_LLM_API_KEY", "other-secret"}}));
  // The order is that of the map's keys, by character code: API_KEY, ENDPOINT_URL, then Mixed, as
  // uppercase letters sort before lowercase. Mixed also shows that the prefix matches in any case.
  // MODEL is already set, EMPTY has no value and VANTEL_LLM_API_KEY lacks the prefix, so these
  // three drop out.
  EXPECT_EQ(adopted, (std::vector<std::string>{"VANTEL_ZORVANE_DECISION_API_KEY", "VANTEL_ZORVANE_DECISION_ENDPOINT_URL",
                                               "Vantel_Zorvane_Decision_Mixed"}));
  EXPECT_EQ(environment.values["VANTEL_ZORVANE_DECISION_MODEL"], "kept");
  EXPECT_EQ(environment.values["VANTEL_ZORVANE_DECISION_ENDPOINT_URL"], "https://e");
  EXPECT_FALSE(environment.lookup("VANTEL_ZORVANE_DECISION_EMPTY"));
  EXPECT_FALSE(environment.lookup("VANTEL_LLM_API_KEY"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], std::string("INFO Settings taken from ") + PERSISTENT +
                          ", which the process environment lacked (names only): VANTEL_ZORVANE_DECISION_API_KEY, "
                          "VANTEL_ZORVANE_DECISION_ENDPOINT_URL, Vantel_Zorvane_Decision_Mixed");
  EXPECT_EQ(lines[0].find("sk-secret"), std::string::npos);

  EXPECT_EQ(source_of("VANTEL_ZORVANE_DECISION_API_KEY", &environment), PERSISTENT);
  // This map is case-sensitive, so the uppercase spelling is planted by hand. It was not adopted
  // under that spelling, yet it must be traced to the adopted Vantel_Zorvane_Decision_Mixed.
  environment.values["VANTEL_ZORVANE_DECISION_MIXED"] = "m";
  EXPECT_EQ(source_of("VANTEL_ZORVANE_DECISION_MIXED", &environment), PERSISTENT);  // any letter case
  EXPECT_EQ(source_of("VANTEL_ZORVANE_DECISION_MODEL", &environment), PROCESS);
  EXPECT_EQ(source_of("VANTEL_ZORVANE_DECISION_EMPTY", &environment), std::nullopt);

  lines.clear();
  // A second adoption finds the name already set, so it returns nothing and logs nothing. The
  // origin must still be PERSISTENT: a value adopted earlier must not turn into a process setting
  // just because it is now present.
  EXPECT_TRUE(adopt_user_settings(&environment, store({{"VANTEL_ZORVANE_DECISION_API_KEY", "sk-secret"}})).empty());
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(source_of("VANTEL_ZORVANE_DECISION_API_KEY", &environment), PERSISTENT);
}

TEST_F(AdoptionTest, OptOutWithAnyCaseAndSpacesReadsNothing) {
  MapEnvironment environment(std::map<std::string, std::string>{{OPT_OUT, "  TRUE "}});
  bool read = false;
  // The flag proves that the reader is not even called, which an empty result alone would not
  // show, since the result could also have been filtered.
  const auto adopted = adopt_user_settings(&environment, [&] {
    read = true;
    return std::map<std::string, std::string>{{"VANTEL_ZORVANE_DECISION_X", "1"}};
  });
  EXPECT_TRUE(adopted.empty());
  EXPECT_FALSE(read);
  EXPECT_EQ(lines, (std::vector<std::string>{std::string("INFO ") + OPT_OUT + " is set: no setting is taken from " +
                                             PERSISTENT}));
  const MapEnvironment other(std::map<std::string, std::string>{{OPT_OUT, "nope"}});
  EXPECT_FALSE(opted_out(&other));
}

TEST_F(AdoptionTest, TheOlderNamesOfTheSettingsAndOfTheOptOutCountToo) {
  MapEnvironment environment;
  const auto adopted = adopt_user_settings(&environment, store({{"VANTEL_ZORVANE_QIV_API_KEY", "sk-old"},
                                                                 {"VANTEL_ZORVANE_DECISION_MODEL_MODEL", "judge"}}));
  // Both prefixes are accepted, and names are adopted as they are spelled in the store, without
  // being renamed. DECISION sorts before QIV.
  EXPECT_EQ(adopted, (std::vector<std::string>{"VANTEL_ZORVANE_DECISION_MODEL_MODEL", "VANTEL_ZORVANE_QIV_API_KEY"}));
  EXPECT_EQ(source_of("VANTEL_ZORVANE_QIV_API_KEY", &environment), PERSISTENT);

  // The older opt-out counts while the current one is unset; the current one wins when both are set.
  struct Case {
    std::map<std::string, std::string> values;
    bool opted;
  };
  // "0" is a set value, so it overrides the older "1" and gives false. An empty current value
  // counts as unset, so the older "on" decides and gives true. With neither present the answer is
  // false.
  for (const Case& c : {Case{{{FORMER_OPT_OUT, "1"}}, true}, Case{{{OPT_OUT, "yes"}}, true},
                        Case{{{OPT_OUT, "0"}, {FORMER_OPT_OUT, "1"}}, false}, Case{{{OPT_OUT, ""}, {FORMER_OPT_OUT, "on"}}, true},
                        Case{{}, false}}) {
    const MapEnvironment each(c.values);
    // On failure the message names the first key of the case, or "none" for the empty map, where
    // begin() must not be dereferenced.
    EXPECT_EQ(opted_out(&each), c.opted) << (c.values.empty() ? "none" : c.values.begin()->first);
  }
}

TEST_F(AdoptionTest, AnUnreadableStoreIsOneWarningWithTheErrorTypeAndNoChange) {
  MapEnvironment environment;
  const auto adopted = adopt_user_settings(&environment, []() -> std::map<std::string, std::string> {
    // The text "secret detail" must stay out of the log; the expected warning carries just the
    // type name, system_error. The exception must also not escape from adopt_user_settings.
    throw std::system_error(EACCES, std::generic_category(), "secret detail");
  });
  EXPECT_TRUE(adopted.empty());
  EXPECT_TRUE(environment.values.empty());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "WARNING The persistent user environment could not be read (system_error): only the process "
                       "environment's VANTEL_ZORVANE_DECISION_* and VANTEL_ZORVANE_QIV_* settings apply"}));
}

TEST_F(AdoptionTest, ARefusedEntryIsSkippedWithAWarningAndTheOthersAreAdopted) {
  MapEnvironment environment;
  // "A=B" sorts before "B", so the refusal comes first and must not end the loop. Its warning is
  // therefore lines[0], and the summary for the adopted B follows as lines[1].
  const auto adopted =
      adopt_user_settings(&environment, store({{"VANTEL_ZORVANE_DECISION_A=B", "1"}, {"VANTEL_ZORVANE_DECISION_B", "2"}}));
  EXPECT_EQ(adopted, (std::vector<std::string>{"VANTEL_ZORVANE_DECISION_B"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string("WARNING VANTEL_ZORVANE_DECISION_A=B of ") + PERSISTENT + " was not taken (invalid_argument)");
  EXPECT_NE(lines[1].find("(names only): VANTEL_ZORVANE_DECISION_B"), std::string::npos);
}

TEST_F(AdoptionTest, TheRealReaderOffWindowsGivesNothingAndAdoptionLogsNothing) {
  EXPECT_TRUE(read_persistent_environment().empty());
  MapEnvironment environment;
  // With no reader passed, adoption uses its default one. An empty store is a normal outcome here,
  // so neither a warning nor a summary is expected.
  EXPECT_TRUE(adopt_user_settings(&environment).empty());
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace vantel_zorvane::config
