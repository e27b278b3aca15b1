// Settings whose names changed: every older spelling is still read from the global and the
// repository files and from the environment, the current one winning where both are set, and
// `config` speaks only the current names.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "settings_home.h"
#include "support/captured_log.h"
#include "vantel_zorvane/config/keys.h"
#include "vantel_zorvane/config/yaml_io.h"

namespace vantel_zorvane::config {
namespace {

namespace fs = std::filesystem;

// Gives these tests a suite name of their own; the home, the repository and the variables come
// from the base fixture.
class RenamedSettings : public testing::SettingsHomeTest {};

// Two values of a key's type that its checks take, each unlike the default and the other.
std::pair<Value, Value> two_values(const Key& key) {
  switch (key.type) {
    case KeyType::boolean:
      // A boolean has only two values, so the new one equals the default. Where both spellings are
      // set the outcome still tells which was read, as the old one is the opposite.
      return {!key.default_value.get<bool>(), key.default_value.get<bool>()};
    case KeyType::integer: {
      // Starts one above the minimum and steps over the default. With minimum 0 and default 1 the
      // pair is 2 and 3; with default 2 it is 1 and 3.
      const auto low = static_cast<long long>(key.minimum.value_or(0)) + 1;
      const long long first = low == key.default_value.get<long long>() ? low + 1 : low;
      return {first, first + 1 == key.default_value.get<long long>() ? first + 2 : first + 1};
    }
    case KeyType::number: {
      // With minimum 0 the pair is 0.5 and 0.625, or 0.75 and 0.875 when the default is 0.5. These
      // fractions are exact in binary, so writing them as text and reading them back loses
      // nothing.
      const double first = key.minimum.value_or(0) + 0.5 == key.default_value.get<double>()
                               ? key.minimum.value_or(0) + 0.75
                               : key.minimum.value_or(0) + 0.5;
      return {first, first + 0.125};
    }
    case KeyType::string:
      return {"old-value", "new-value"};
    case KeyType::string_list:
      return {Value::array({"old"}), Value::array({"new"})};
  }
  return {};
}

// Writes a value as it would stand in a settings file. Strings are quoted so that YAML cannot take
// them for another type, and a list is written with its first element only, which is all that
// two_values puts in one.
std::string yaml_of(const Value& value) {
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  if (value.is_array()) return "['" + value[0].get<std::string>() + "']";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

// The same values as a variable carries them: no quotes or brackets, so a one-element list is just
// its element.
std::string environment_text(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_array()) return value[0].get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  return value.dump();
}

// Walks through every key that has a former name and checks each source in turn: one file with
// either or both spellings, the global file beneath the repository's, then the environment. Each
// step cleans up after itself, since a leftover file or variable would decide the next result.
TEST_F(RenamedSettings, EachIsReadUnderItsOldAndItsNewNameInFilesAndTheEnvironmentAndTheNewWins) {
  // Counts the pairs visited; the check after the loops would fail if the tables were empty and
  // nothing had been tested.
  std::size_t renamed = 0;
  for (const Key* key : KEYS()) {
    for (const KeyName& former : former_names(key->section, key->name)) {
      ++renamed;
      const KeyName current{key->section, key->name};
      SCOPED_TRACE(former.dotted() + " -> " + current.dotted());
      // The two lookups must agree: former_names leads from the current name to the old one, and
      // renamed_key leads back.
      ASSERT_EQ(renamed_key(former.section, former.name), current);
      const auto [old_value, new_value] = two_values(*key);
      const std::string old_entry = "  " + former.name + ": " + yaml_of(old_value) + "\n";
      const std::string new_entry = "  " + current.name + ": " + yaml_of(new_value) + "\n";
      const std::string old_line = former.section + ":\n" + old_entry;
      const std::string new_line = current.section + ":\n" + new_entry;
      // Both spellings in one file; in one section when the section kept its name.
      auto both = [&](bool new_first) {
        // A YAML mapping should not hold the same key twice, so when only the name changed, as
        // with wiki.god_sulvarks, both entries go under one section heading. When the section
        // changed too, there are two separate blocks.
        if (former.section == current.section) {
          return current.section + ":\n" + (new_first ? new_entry + old_entry : old_entry + new_entry);
        }
        return new_first ? new_line + old_line : old_line + new_line;
      };
      // Keys marked RESTART_DAEMON are tried in the global file, the others in the repository's.
      const bool global_key = key->restart == RESTART_DAEMON;
      const fs::path file = global_key ? global_file() : repo_file();
      // Loads the configuration afresh on each call, so it sees the files and variables as they
      // are at that moment.
      auto effective = [&] { return load_effective_config(repo()).get(current.section, current.name); };

      struct Case {
        const char* where;
        std::string text;
        Value expected;
      };
      // The new spelling is written before and after the old one, so neither order decides.
      const std::vector<Case> files = {{"old name", old_line, old_value},
                                       {"new name", new_line, new_value},
                                       {"both, new first", both(true), new_value},
                                       {"both, old first", both(false), new_value}};
      for (const Case& c : files) {
        SCOPED_TRACE(c.where);
        write(file, c.text);
        EXPECT_EQ(effective(), c.expected);
        fs::remove(file);
      }
      // The global file's old spelling, beneath a repository file that does not set the key.
      if (!global_key) {
        // Here the old spelling has to survive two steps: being read as the current key from the
        // global file, and reaching the merged result through a repository that says nothing about
        // it.
        write(global_file(), old_line);
        EXPECT_EQ(effective(), old_value);
        EXPECT_EQ(load_global_config().get(current.section, current.name), old_value);
        fs::remove(global_file());
      }

      const std::string old_variable = environment_name(former);
      const std::string new_variable = environment_name(current);
      set_variable(old_variable, environment_text(old_value));
      EXPECT_EQ(effective(), old_value) << old_variable;
      // The old variable is still set at this point, so this checks precedence and not just that
      // the new name is read.
      set_variable(new_variable, environment_text(new_value));
      EXPECT_EQ(effective(), new_value) << new_variable << " beside " << old_variable;
      clear_variables();
      // With the files and the variables gone the default must return, which also shows that
      // nothing from this key leaks into the next.
      EXPECT_EQ(effective(), key->default_value);
    }
  }
  // Every key of the decision model's section, and the god-file threshold of the wiki.
  EXPECT_EQ(renamed, 25U);
  EXPECT_EQ(environment_name({"decision_model", "enabled"}), "VANTEL_ZORVANE_DECISION_MODEL_ENABLED");
  EXPECT_EQ(environment_name({"qiv", "enabled"}), "VANTEL_ZORVANE_QIV_ENABLED");
  EXPECT_EQ(renamed_key("qiv", "kovrand_results"), (KeyName{"decision_model", "semantic_rerank_results"}));
  EXPECT_EQ(renamed_key("wiki", "god_sulvarks"), (KeyName{"wiki", "god_file_symbols"}));
  // Only a former name has an answer. A current key name under the old section, an unknown name
  // and a name that is already current all give nullopt.
  EXPECT_EQ(renamed_key("qiv", "semantic_rerank_results"), std::nullopt);
  EXPECT_EQ(renamed_key("qiv", "nonesuch"), std::nullopt);
  EXPECT_EQ(renamed_key("decision_model", "enabled"), std::nullopt);
}

TEST_F(RenamedSettings, AFileWithOldKeysGetsOneWarningForEachNamingTheNewOne) {
  const fs::path file = repo_file();
  write(file,
        "qiv:\n  enabled: true\n  model: judge\n  kovrand_results: true\n"
        "decision_model:\n  model: judge-2\n"
        "wiki:\n  god_sulvarks: 40\n");
  test_support::CapturedLog log("vantel_zorvane.config.yaml_io");
  // Three loads must still give one warning for each old key, so the exact comparison below would
  // fail on a repeat.
  for (int load = 0; load < 3; ++load) load_effective_config(repo());
  std::vector<std::string> warnings;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) warnings.push_back(record.message);
  const std::string at = file.string();
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "qiv.enabled at " + at + ":2 is the old name of decision_model.enabled, and is read as that key; rename it",
                "qiv.model at " + at + ":3 is the old name of decision_model.model, which the file also sets and which "
                                      "is used; rename it",
                "qiv.kovrand_results at " + at + ":4 is the old name of decision_model.semantic_rerank_results, and is "
                                                "read as that key; rename it",
                "wiki.god_sulvarks at " + at + ":8 is the old name of wiki.god_file_symbols, and is read as that key; "
                                              "rename it"}));
  const Config effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("decision_model", "enabled"), true);
  EXPECT_EQ(effective.get("decision_model", "model"), "judge-2");
  EXPECT_EQ(effective.get("decision_model", "semantic_rerank_results"), true);
  EXPECT_EQ(effective.get("wiki", "god_file_symbols"), 40);
  // Old entries are moved to their current section, so the old section does not remain beside it
  // in the result.
  EXPECT_FALSE(effective.values.contains("qiv"));
}

TEST_F(RenamedSettings, ConfigAnswersWritesAndListsOnlyTheNewNames) {
  const fs::path file = repo_file();
  write(file, "# the decision model\nqiv:\n  model: judge\n  enabled: true\nwiki:\n  god_sulvarks: 40\n");

  // The file uses old names only, so the values found here under the current names must have been
  // translated for the listing.
  const Value listing = list_config(repo());
  EXPECT_FALSE(listing["sections"].contains("qiv"));
  EXPECT_EQ(listing["sections"]["decision_model"]["model"]["value"], "judge");
  EXPECT_EQ(listing["sections"]["wiki"]["god_file_symbols"]["value"], 40);
  EXPECT_FALSE(listing["sections"]["wiki"].contains("god_sulvarks"));

  for (const auto& [section, key, message] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"qiv", "model", "qiv.model is the old name of decision_model.model; use that name."},
           {"qiv", "kovrand_results",
            "qiv.kovrand_results is the old name of decision_model.semantic_rerank_results; use that name."},
           {"wiki", "god_sulvarks", "wiki.god_sulvarks is the old name of wiki.god_file_symbols; use that name."}}) {
    try {
      set_config_value(repo(), section, key, "x");
      // Reached only if the old name was accepted; the expected path is the exception, whose text
      // has to name the current key.
      ADD_FAILURE() << section << "." << key << " was set";
    } catch (const ConfigKeyError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }

  // Setting a key takes its old spelling out of the file, so that a later reset brings the
  // default back rather than the old value.
  set_config_value(repo(), "decision_model", "model", "judge-2");
  // Only qiv.model has gone, because only that setting was written. The other old entries stay as
  // they were, and the new section comes last.
  EXPECT_EQ(read_config_file(file).dump(),
            R"({"qiv":{"enabled":true},"wiki":{"god_sulvarks":40},"decision_model":{"model":"judge-2"}})");
  // Each reset also removes the old spelling: qiv.enabled and wiki.god_sulvarks were the only
  // forms of those keys in the file. Sections left empty go as well, which is why the file ends as
  // {}.
  reset_config_value(repo(), "decision_model", "model");
  reset_config_value(repo(), "decision_model", "enabled");
  const Value reset = reset_config_value(repo(), "wiki", "god_file_symbols");
  // The value reported as old is the 40 that stood under god_sulvarks, and the new one is the
  // default.
  EXPECT_EQ(reset["old"], 40);
  EXPECT_EQ(reset["new"], 100);
  EXPECT_EQ(read_config_file(file).dump(), "{}");
  const Config effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("decision_model", "enabled"), false);
  EXPECT_EQ(effective.get("decision_model", "model"), "");
}

}  // namespace
}  // namespace vantel_zorvane::config
