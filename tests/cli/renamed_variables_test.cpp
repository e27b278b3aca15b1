// The environment variables a person sets, read by the code that uses them under their current
// names and under the older ones, the current one winning when both are set.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "vantel_zorvane/config/persistent_settings.h"
#include "vantel_zorvane/decision/decision_config.h"
#include "vantel_zorvane/parsing/parse_worker.h"
#include "vantel_zorvane/parsing/parse_worker_pool.h"

namespace vantel_zorvane {
namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// A directory holding an executable of the parse worker's name.
fs::path worker_directory(const fs::path& base, const std::string& name) {
  const fs::path directory = base / name;
  fs::create_directories(directory);
  const fs::path program = directory / parsing::PARSE_WORKER_EXECUTABLE;
  // The stream is a temporary, closed at the end of this statement, so the text is written out
  // before the mode changes.
  std::ofstream(program) << "#!/bin/sh\n";
  // This replaces the mode with read, write and execute for the owner, so the file counts as a
  // runnable program.
  fs::permissions(program, fs::perms::owner_all);
  return directory;
}

TEST(RenamedVariables, EachIsReadUnderItsOldAndItsNewNameAndTheNewWins) {
  const test_support::TempDir temp;
  const fs::path old_directory = worker_directory(temp.path(), "old");
  const fs::path new_directory = worker_directory(temp.path(), "new");

  // One row ties both names of a variable to a reader. The readers return text so that a key, a
  // flag, a number and a path go through the same comparisons.
  struct Variable {
    std::string current;
    std::string former;
    std::string old_value;
    std::string new_value;
    // What the code that reads the variable makes of it, as text ("" when unset).
    std::function<std::string()> read;
  };
  // Row i belongs to entry i of both expected lists below, so a new row needs an entry in each at
  // the same place. The opt-out row gives the current name "0": a set value that means no still
  // beats the former name's "1".
  const std::vector<Variable> variables = {
      {decision::API_KEY_VARIABLE, decision::FORMER_API_KEY_VARIABLE, "sk-old", "sk-new",
       [] { return decision::env_key().value_or(""); }},
      {config::OPT_OUT, config::FORMER_OPT_OUT, "1", "0",
       [] { return config::opted_out() ? std::string("opted out") : std::string("adopting"); }},
      {parsing::PROCESSES_ENV, parsing::FORMER_PROCESSES_ENV, "3", "5",
       [] { return std::to_string(parsing::parse_processes()); }},
      {parsing::PATH_ENV, parsing::FORMER_PATH_ENV, old_directory.string(), new_directory.string(),
       [] { return fs::path(parsing::worker_command().at(0)).parent_path().string(); }},
  };
  const std::vector<std::string> expected_old = {"sk-old", "opted out", "3", old_directory.string()};
  const std::vector<std::string> expected_new = {"sk-new", "adopting", "5", new_directory.string()};
  for (std::size_t i = 0; i < variables.size(); ++i) {
    const Variable& variable = variables[i];
    SCOPED_TRACE(variable.former + " -> " + variable.current);
    // Both names are cleared first, so nothing from the shell that runs the tests leaks in, and
    // `unset` is what the reader answers with neither set.
    ScopedEnv no_current(variable.current, std::nullopt);
    ScopedEnv no_former(variable.former, std::nullopt);
    const std::string unset = variable.read();
    {
      ScopedEnv former(variable.former, variable.old_value);
      EXPECT_EQ(variable.read(), expected_old[i]);
      // The guards stack up in one block: the former name stays set while the current one goes
      // from empty to filled.
      ScopedEnv empty(variable.current, "");
      EXPECT_EQ(variable.read(), expected_old[i]) << "an empty current name counts as unset";
      ScopedEnv current(variable.current, variable.new_value);
      EXPECT_EQ(variable.read(), expected_new[i]);
    }
    {
      ScopedEnv current(variable.current, variable.new_value);
      EXPECT_EQ(variable.read(), expected_new[i]);
    }
    // The inner guards are gone by now. The first reading must come back, which also shows that no
    // reader holds on to an earlier answer.
    EXPECT_EQ(variable.read(), unset);
  }
}

TEST(RenamedVariables, AParseWorkerGetsTheDecisionKeyUnderNeitherName) {
  ScopedEnv current(decision::API_KEY_VARIABLE, "sk-new");
  ScopedEnv former(decision::FORMER_API_KEY_VARIABLE, "sk-old");
  // An ordinary setting that must survive shows that the worker's environment is filtered rather
  // than emptied.
  ScopedEnv kept("VANTEL_ZORVANE_DECISION_MODEL_MODEL", "judge");
  const auto environment = parsing::worker_environment();
  EXPECT_FALSE(environment.contains(decision::API_KEY_VARIABLE));
  EXPECT_FALSE(environment.contains(decision::FORMER_API_KEY_VARIABLE));
  EXPECT_EQ(environment.at("VANTEL_ZORVANE_DECISION_MODEL_MODEL"), "judge");
}

}  // namespace
}  // namespace vantel_zorvane
