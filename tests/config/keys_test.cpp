/*
 * Checks how configuration keys are set, reset, read and listed, using real files below a test
 * home. A value in effect comes from layers: the defaults, then the global file, then the
 * repository's file, then the environment, each laid over the one before. Most tests change a key
 * and then look at two things that can differ, the content of the file written and the effective
 * configuration loaded from the layers. Refusals arrive as ConfigKeyError, whose text is compared
 * and after which the files must be as they were.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "settings_home.h"
#include "support/captured_log.h"
#include "vantel_zorvane/config/keys.h"
#include "vantel_zorvane/config/yaml_io.h"

namespace vantel_zorvane::config {
namespace {

namespace fs = std::filesystem;

// Returns the raw text, so that comments, spacing and quoting can be compared, which
// read_config_file would lose by parsing. A missing file gives an empty string, the same as an
// empty one.
std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class KeyRegistryTest : public testing::SettingsHomeTest {};

TEST_F(KeyRegistryTest, ServiceKeyGoesToTheGlobalFileAndEveryListingShowsIt) {
  // The lower-case level is accepted and comes back as "DEBUG": a choice is matched without regard
  // to case and stored in the schema's spelling. The old value is the default, as no file exists
  // yet.
  const Value answer = set_config_value(repo(), "service", "log_level", "debug");
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(answer.dump(),
            R"({"section":"service","key":"log_level","old":"INFO","new":"DEBUG","restart_target":"daemon","scope":"global"})");
  EXPECT_TRUE(fs::exists(global_file()));
  // The repository was passed in, yet its file must not appear: the key's scope decides which file
  // is written.
  EXPECT_FALSE(fs::exists(repo_file()));
  EXPECT_EQ(read_config_file(global_file()).dump(), R"({"service":{"log_level":"DEBUG"}})");
  // The listing is asked for a different directory, so the changed level can reach it only through
  // the global file.
  fs::create_directories(base_ / "other");
  const Value listing = list_config(base_ / "other");
  EXPECT_EQ(listing["sections"]["service"]["log_level"].dump(),
            R"({"value":"DEBUG","description":"The least level of a line the log files keep: DEBUG, INFO, WARNING, ERROR or CRITICAL.","restart_target":"daemon","scope":"global"})");
}

TEST_F(KeyRegistryTest, RepositoryKeysTouchOnlyTheRepositoryFileWithTheOneKey) {
  // `raw` is what a caller passes, often text from a command line; `stored` is the typed value
  // that both the answer and the file must hold.
  struct Case {
    std::string section, key;
    Value raw, stored;
    std::string target;
  };
  // Text is converted by the key's type: "12.5" becomes a number, "yes" becomes true, and "a, b"
  // is split at the comma and trimmed into a list of two strings.
  const std::vector<Case> cases = {
      {"decision_model", "model", "small-1", "small-1", "worker"},
      {"index", "git_timeout_s", "12.5", 12.5, "worker"},
      {"decision_model", "enabled", "yes", true, "worker"},
      {"index", "no_parser_languages", "a, b", Value::array({"a", "b"}), "worker"},
  };
  // Grows along with the changes, so that one comparison at the end finds a lost key as well as an
  // extra one.
  Value expected_file = Value::object();
  for (const auto& c : cases) {
    const Value answer = set_config_value(repo(), c.section, c.key, c.raw);
    EXPECT_EQ(answer["new"], c.stored) << c.key;
    EXPECT_EQ(answer["restart_target"], c.target) << c.key;
    EXPECT_EQ(answer["scope"], "per-repo") << c.key;
    // The lookup without a change must name the same target as the answer of the change.
    EXPECT_EQ(restart_target(c.section, c.key), c.target);
    expected_file[c.section][c.key] = c.stored;
  }
  EXPECT_FALSE(fs::exists(global_file()));
  EXPECT_EQ(read_config_file(repo_file()), expected_file);  // nothing but the keys set
  const Config effective = load_effective_config(repo());
  EXPECT_EQ(get_config_value("decision_model", "model", effective), "small-1");
  // The defaults are asked again after the change: a set must not leak into the configuration that
  // default_config returns.
  EXPECT_EQ(get_config_value("decision_model", "model", default_config()), "");
}

TEST_F(KeyRegistryTest, AChangeFreezesNeitherDefaultsNorGlobalValuesNorTheEnvironment) {
  // The environment gives 7 and the global file 900 while the repository key is set. Had the
  // change saved the effective configuration, both numbers would end up in the repository's file
  // and outlive their sources.
  set_variable("VANTEL_ZORVANE_WIKI_MAX_PAGES", "7");
  {
    fs::create_directories(global_file().parent_path());
    std::ofstream(global_file()) << "wiki:\n  ask_token_budget: 900\n";
  }
  // A key unrelated to the two values above, so anything else found in the file was copied there
  // by mistake.
  set_config_value(repo(), "wiki", "max_pages_ceiling", 40);
  EXPECT_EQ(read_config_file(repo_file()).dump(), R"({"wiki":{"max_pages_ceiling":40}})");
  ::unsetenv("VANTEL_ZORVANE_WIKI_MAX_PAGES");
  { std::ofstream(global_file()) << "wiki:\n  ask_token_budget: 1200\n"; }
  // With the variable gone, max_pages falls back to its default of 20 rather than staying at 7,
  // and the token budget follows the global file from 900 to 1200. Only the ceiling comes from the
  // repository's file.
  const Config effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("wiki", "max_pages"), 20);
  EXPECT_EQ(effective.get("wiki", "ask_token_budget"), 1200);
  EXPECT_EQ(effective.get("wiki", "max_pages_ceiling"), 40);
}

TEST_F(KeyRegistryTest, ResetRemovesTheKeyFromTheFileAndAnswersTheOldEffectiveValue) {
  set_config_value(repo(), "wiki", "max_pages", 5);
  set_config_value(repo(), "decision_model", "model", "m");
  // The old value is the 5 that was in effect, the new one the default of 20 that shows once the
  // file no longer covers it.
  const Value answer = reset_config_value(repo(), "wiki", "max_pages");
  EXPECT_EQ(answer.dump(),
            R"({"section":"wiki","key":"max_pages","old":5,"new":20,"restart_target":"none","scope":"per-repo"})");
  // max_pages was the only key of its section, so the wiki heading goes too, while the other
  // section stays.
  EXPECT_EQ(read_config_file(repo_file()).dump(), R"({"decision_model":{"model":"m"}})");
  // Resetting a key the file does not hold is no error: nothing changes, so old and new are equal.
  const Value again = reset_config_value(repo(), "wiki", "max_pages");
  EXPECT_EQ(again["old"], again["new"]);
  // A global key can be reset through a repository path too, here without a global file; the
  // answer is then the default.
  const Value global = reset_config_value(repo(), "service", "log_backup_count");
  EXPECT_EQ(global["scope"], "global");
  EXPECT_EQ(global["new"], 3);
}

TEST_F(KeyRegistryTest, RefusalsHaveTheExactMessagesAndTouchNoFile) {
  std::string sections;
  {
    std::vector<std::string> names = SECTION_NAMES();
    // The messages list the sections alphabetically while SECTION_NAMES follows the schema, so a
    // copy is sorted here.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) sections += (sections.empty() ? "" : ", ") + name;
  }
  // The call is stored as a function so that sets, resets, reads and plain lookups can share one
  // table.
  struct Case {
    std::function<void()> call;
    std::string message;
  };
  const fs::path root = repo();
  const std::vector<Case> cases = {
      {[&] { set_config_value(root, "nosuch", "x", 1); }, "Unknown config section: 'nosuch'. Must be one of: " + sections},
      {[&] { restart_target("it's", "x"); }, "Unknown config section: \"it's\". Must be one of: " + sections},
      {[&] { set_config_value(root, "wiki", "pages", 1); },
       "Unknown config key: wiki.pages. Valid keys for wiki: ask_token_budget, branches, business_context, "
       "chunk_overlap, chunk_words, concurrency, deep_research_max_steps, diagrams, enrich, god_file_loc, god_file_symbols, "
       "max_loc_per_page, max_model_tokens_per_build, max_pages, max_pages_ceiling, max_pages_per_build, "
       "max_symbols_per_page, "
       "min_citations_per_page, planning, rebuild_after_changes, retrieval_top_k, steering, view"},
      // A name from outside is quoted by its first 80 characters, whatever its length.
      {[&] { get_config_value("wiki", std::string(1800, 'k'), load_effective_config(root)); },
       "Unknown config key: wiki." + std::string(80, 'k') + ".... Valid keys for wiki: ask_token_budget, branches, "
       "business_context, chunk_overlap, chunk_words, concurrency, deep_research_max_steps, diagrams, enrich, "
       "god_file_loc, god_file_symbols, max_loc_per_page, max_model_tokens_per_build, max_pages, max_pages_ceiling, "
       "max_pages_per_build, max_symbols_per_page, min_citations_per_page, planning, rebuild_after_changes, "
       "retrieval_top_k, steering, view"},
      {[&] { restart_target(std::string(300, 's'), "x"); },
       "Unknown config section: '" + std::string(80, 's') + "...'. Must be one of: " + sections},
      {[&] { get_config_value("wiki", std::string(1800, 'k') + "_api_key", load_effective_config(root)); },
       "Refusing to read secret field wiki." + std::string(80, 'k') + "... (env-only)."},
      {[&] { set_config_value(root, "wiki", "max_pages", "many"); },
       "Invalid value for wiki.max_pages: expected an integer, got 'many'."},
      {[&] { set_config_value(root, "wiki", "max_pages", -1); }, "Invalid value for wiki.max_pages: -1 is outside [0, 1000]."},
      // Whole numbers beyond 64 bits, for a key without bounds: refused, never wrapped.
      {[&] { set_config_value(root, "wiki", "max_loc_per_page", Value::parse("18446744073709551615")); },
       "Invalid value for wiki.max_loc_per_page: expected an integer from -9223372036854775808 to "
       "9223372036854775807, got 18446744073709551615."},
      {[&] { set_config_value(root, "wiki", "max_loc_per_page", Value::parse("9223372036854775808")); },
       "Invalid value for wiki.max_loc_per_page: expected an integer from -9223372036854775808 to "
       "9223372036854775807, got 9223372036854775808."},
      {[&] { set_config_value(root, "wiki", "max_loc_per_page", Value::parse("1e300")); },
       "Invalid value for wiki.max_loc_per_page: expected an integer from -9223372036854775808 to "
       "9223372036854775807, got 1e+300."},
      {[&] { set_config_value(root, "wiki", "max_loc_per_page", "-99999999999999999999"); },
       "Invalid value for wiki.max_loc_per_page: expected an integer from -9223372036854775808 to "
       "9223372036854775807, got '-99999999999999999999'."},
      {[&] { set_config_value(root, "service", "log_level", "loud"); },
       "Invalid value for service.log_level: 'loud' is not one of DEBUG, INFO, WARNING, ERROR, CRITICAL."},
      {[&] { set_config_value(root, "decision_model", "Api_Key", "k"); },
       "Refusing to set secret field decision_model.Api_Key. Secrets (API keys, tokens) are read from environment variables "
       "only and are never written to config."},
      {[&] { set_config_value(root, "nosuch", "db_password", "k"); },
       "Refusing to set secret field nosuch.db_password. Secrets (API keys, tokens) are read from environment "
       "variables only and are never written to config."},
      {[&] { reset_config_value(root, "decision_model", "bearer"); }, "Refusing to reset secret field decision_model.bearer (env-only)."},
      {[&] { get_config_value("decision_model", "auth_token", default_config()); },
       "Refusing to read secret field decision_model.auth_token (env-only)."},
      // A value of any length is quoted by its first 80 characters, by every value check.
      {[&] { set_config_value(root, "wiki", "max_pages", std::string(1800, '9') + "x"); },
       "Invalid value for wiki.max_pages: expected an integer, got '" + std::string(80, '9') + "...'."},
      {[&] { set_config_value(root, "wiki", "max_pages", Value::array({std::string(1800, 'a')})); },
       "Invalid value for wiki.max_pages: expected an integer, got [\"" + std::string(78, 'a') + "...."},
      {[&] { set_config_value(root, "daemon", "idle_timeout_s", std::string(1800, 'n')); },
       "Invalid value for daemon.idle_timeout_s: expected a number, got '" + std::string(80, 'n') + "...'."},
      {[&] { set_config_value(root, "wiki", "diagrams", std::string(1800, 'b')); },
       "Invalid value for wiki.diagrams: expected a boolean, got '" + std::string(80, 'b') + "...'."},
      {[&] { set_config_value(root, "service", "log_level", std::string(1800, 'l')); },
       "Invalid value for service.log_level: '" + std::string(80, 'l') +
           "...' is not one of DEBUG, INFO, WARNING, ERROR, CRITICAL."},
      {[&] { set_config_value(root, "wiki", "max_pages", std::string(1800, '1')); },
       "Invalid value for wiki.max_pages: expected an integer from -9223372036854775808 to 9223372036854775807, got '" +
           std::string(80, '1') + "...'."},
      {[&] { set_config_value(root, "index", "include", Value::array({1, std::string(1800, 'i')})); },
       "Invalid value for index.include: expected a list of strings, got [1,\"" + std::string(76, 'i') + "...."},
      // An address setting takes an http or https address of a bounded length, nothing else.
      {[&] { set_config_value(root, "generation", "base_url", std::string(1800, 'h')); },
       "Invalid value for generation.base_url: expected an http:// or https:// address with a host, got '" +
           std::string(80, 'h') + "...'."},
      {[&] { set_config_value(root, "generation", "base_url", "llm.example.com/v1"); },
       "Invalid value for generation.base_url: expected an http:// or https:// address with a host, got "
       "'llm.example.com/v1'."},
      {[&] { set_config_value(root, "embedding", "api_url", "https:///v1"); },
       "Invalid value for embedding.api_url: expected an http:// or https:// address with a host, got 'https:///v1'."},
      {[&] { set_config_value(root, "decision_model", "endpoint_url", "http://host/a b"); },
       "Invalid value for decision_model.endpoint_url: expected an address without spaces or control characters, got "
       "'http://host/a b'."},
      {[&] { set_config_value(root, "generation", "base_url", "https://" + std::string(2100, 'h')); },
       "Invalid value for generation.base_url: expected an address of at most 2048 characters, got 'https://" +
           std::string(72, 'h') + "...'."},
  };
  // A call that is not refused is recorded and the loop goes on, so one run shows every row that
  // differs. An exception of another type is not caught here and ends the test.
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "not refused: " << c.message;
    } catch (const ConfigKeyError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // Checked once after all refusals, and before the accepted changes below, which do write.
  EXPECT_FALSE(fs::exists(global_file()));
  EXPECT_FALSE(fs::exists(repo_file()));
  // An address with its scheme is taken, and the empty one unsets it.
  EXPECT_EQ(set_config_value(root, "generation", "base_url", "HTTPS://llm.example.com/v1")["new"],
            "HTTPS://llm.example.com/v1");
  EXPECT_EQ(set_config_value(root, "generation", "base_url", "")["new"], "");
  // "token" alone is not secret-looking: the token budget is an ordinary key.
  EXPECT_FALSE(is_secret_field("ask_token_budget"));
}

TEST_F(KeyRegistryTest, ListingHoldsEverySectionAndKeyInSchemaOrder) {
  const Value listing = list_config(repo());
  std::vector<std::string> names;
  // Counted by hand because the loop below sees only what is listed; a key left out would go
  // unnoticed without the total.
  std::size_t keys = 0;
  for (const auto& [section, entries] : listing["sections"].items()) {
    names.push_back(section);
    for (const auto& [key, entry] : entries.items()) {
      ++keys;
      // The four are the value, the description, the restart target and the scope. A field added
      // to the listing has to be accounted for here.
      EXPECT_EQ(entry.size(), 4u);
      EXPECT_EQ(entry["scope"], config_scope(section, key));
      // One line a person reads beside the value: a sentence, no line break.
      const std::string description = entry["description"].get<std::string>();
      EXPECT_GT(description.size(), 10u) << section << "." << key;
      EXPECT_EQ(description.find('\n'), std::string::npos) << section << "." << key;
      EXPECT_EQ(description.back(), '.') << section << "." << key;
      // The listing must repeat the registry's own text, so the two cannot drift apart.
      EXPECT_EQ(description, lookup_key(section, key).description);
    }
  }
  // Compares the order too, which means the listing must keep its sections as inserted and not
  // sort them by name.
  EXPECT_EQ(names, SECTION_NAMES());
  EXPECT_EQ(keys, KEYS().size());
}

// The README's table of settings lists every key with its default and its description.
TEST_F(KeyRegistryTest, TheWikiPlanningSettingsHaveTheirDefaultsAndTakeOnlyTheirChoices) {
  const Config defaults = default_config();
  EXPECT_EQ(defaults.get("wiki", "view"), "full");
  EXPECT_EQ(defaults.get("wiki", "planning"), "auto");
  EXPECT_EQ(defaults.get("wiki", "steering"), true);
  struct SettingCase {
    std::string key;
    Value raw, stored;
  };
  // Choices are matched without regard to case and stored in the schema's lower case, and "off" is
  // taken as false.
  const std::vector<SettingCase> accepted = {
      {"view", "Concise", "concise"},
      {"planning", "STRUCTURAL", "structural"},
      {"steering", "off", false},
  };
  for (const auto& [key, raw, stored] : accepted) {
    EXPECT_EQ(set_config_value(repo(), "wiki", key, raw)["new"], stored) << key;
    EXPECT_EQ(restart_target("wiki", key), "none") << key;
  }
  // The answers above could be right without anything being saved; loading again shows that the
  // converted values reached the file.
  const Config effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("wiki", "view"), "concise");
  EXPECT_EQ(effective.get("wiki", "planning"), "structural");
  EXPECT_EQ(effective.get("wiki", "steering"), false);
  // The same word is refused by both keys, and each message lists that key's own choices in their
  // order.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"view", "Invalid value for wiki.view: 'brief' is not one of full, concise."},
      {"planning", "Invalid value for wiki.planning: 'brief' is not one of auto, structural."},
  };
  for (const auto& [key, message] : refused) {
    try {
      set_config_value(repo(), "wiki", key, "brief");
      ADD_FAILURE() << key << " took brief";
    } catch (const ConfigKeyError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

TEST_F(KeyRegistryTest, TheSettingsReferenceListsEverySettingWithItsDefaultAndDescription) {
  // The path starts from the source directory fixed at build time, so the test does not depend on
  // where it is run.
  std::ifstream reference(std::string(VZ_SOURCE_DIR) + "/docs/settings.md");
  // Stops the test here, since without the file every setting would be reported as missing.
  ASSERT_TRUE(reference) << "no docs/settings.md";
  std::map<std::string, std::string> rows;
  for (std::string line; std::getline(reference, line);) {
    // A row is filed under its first cell. The line begins with a pipe and no space before it, so
    // the first " | " found is the end of that cell: a row for wiki.view is filed under "|
    // `wiki.view`". Other lines, such as the table's heading, are passed over. If a setting has
    // two rows, the first is kept.
    if (line.starts_with("| `")) rows.emplace(line.substr(0, line.find(" | ")), line);
  }
  std::string missing;
  for (const Key* key : KEYS()) {
    // The default is written as JSON inside backticks, so a text default keeps its quotes:
    // wiki.view shows as `"full"`. A key without a default shows the bare word unset.
    const std::string shown = key->default_value.is_null() ? "unset" : "`" + key->default_value.dump() + "`";
    const std::string name = "| `" + key->section + "." + key->name + "`";
    const auto row = rows.find(name);
    // The separators around the default make it match a whole cell: `5` is not found inside `50`.
    // The description has to be the last cell; cells between the two are not compared.
    const bool listed = row != rows.end() && row->second.find(" | " + shown + " | ") != std::string::npos &&
                        row->second.ends_with(" | " + key->description + " |");
    // Collects each wanted row instead of failing at the first, so the message can serve as a list
    // of edits. The three dots stand for the cells that are not compared.
    if (!listed) missing += name + " | " + shown + " | ... | " + key->description + " |\n";
  }
  EXPECT_TRUE(missing.empty()) << "rows docs/settings.md lacks or writes otherwise:\n" << missing;
}

TEST_F(KeyRegistryTest, ConcurrentChangesOfOneFileAreSerialisedSoNoneIsLost) {
  // Each thread indexes the key list below by its own number, so this must not exceed the length
  // of that list.
  constexpr int THREADS = 4;
  constexpr int ROUNDS = 10;
  // The four keys share one file and lie two to a section, so the threads compete both for the
  // file and for the same section of it. No two threads write the same key, which makes each final
  // value predictable.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"wiki", "max_pages"}, {"wiki", "ask_token_budget"}, {"decision_model", "max_calls_per_batch"}, {"decision_model", "cache_retention_days"}};
  // Holds the threads until the last one has started, so that their changes really overlap instead
  // of running one after another.
  std::latch start(THREADS);
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    // The number is captured by value because the loop changes it while threads start; the rest is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // A set reads the file, changes one key and writes the file back. If two of these
      // overlapped, the later write would undo the other thread's key.
      for (int round = 1; round <= ROUNDS; ++round) set_config_value(repo(), keys[t].first, keys[t].second, round);
    });
  }
  for (auto& thread : threads) thread.join();
  const Value content = read_config_file(repo_file());
  // Each thread wrote 1 to 10 in order, so 10 must be left under each key. A smaller number or a
  // missing key means a change was overwritten.
  for (const auto& [section, key] : keys) EXPECT_EQ(content[section][key], ROUNDS) << key;
}

}  // namespace
}  // namespace vantel_zorvane::config

namespace vantel_zorvane::config {
namespace {

// Makes the parent directories first and replaces any earlier content. The stream closes before
// the function returns, so a reader called next sees the whole text.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A set or reset changes the one key's line; comments, blank lines, the other keys and
// their spelling stay as they were.
TEST_F(KeyRegistryTest, SetAndResetChangeOneLineAndKeepTheRest) {
  // The text mixes what an editor of single lines can get wrong: comments at two depths, one
  // behind a value, a list over several lines and a blank line between sections.
  write_text(repo_file(),
             "# Settings of this repository.\n"
             "index:\n"
             "  # big generated files stay out\n"
             "  max_file_size_mb: 2   # MiB\n"
             "  exclude:\n"
             "    - dist/\n"
             "    - '*.min.js'\n"
             "\n"
             "# the wiki\n"
             "wiki:\n"
             "  max_pages: 12\n");
  // The whole line of the key is written anew, so the remark behind the old value goes with it,
  // while the comment on the line above stays.
  set_config_value(repo(), "index", "max_file_size_mb", 5);
  // The old list covers three lines. All of them are replaced by one line in brackets, or its
  // entries would be left behind without their key.
  set_config_value(repo(), "index", "exclude", "build/, out/");
  // A key the section does not hold yet is added at the end of that section.
  set_config_value(repo(), "wiki", "max_pages_ceiling", 30);
  // The file has no such section, so the heading is added at the end of the file with the key
  // below it.
  set_config_value(repo(), "decision_model", "model", "m-1");
  EXPECT_EQ(read_text(repo_file()),
            "# Settings of this repository.\n"
            "index:\n"
            "  # big generated files stay out\n"
            "  max_file_size_mb: 5\n"
            "  exclude: [\"build/\", \"out/\"]\n"
            "\n"
            "# the wiki\n"
            "wiki:\n"
            "  max_pages: 12\n"
            "  max_pages_ceiling: 30\n"
            "decision_model:\n"
            "  model: \"m-1\"\n");
  // Removes the key without touching its neighbours; the blank line that followed it still parts
  // the two sections.
  reset_config_value(repo(), "index", "exclude");
  // The last key of a section takes the heading with it, so the file is back to the sections it
  // began with.
  reset_config_value(repo(), "decision_model", "model");
  EXPECT_EQ(read_text(repo_file()),
            "# Settings of this repository.\n"
            "index:\n"
            "  # big generated files stay out\n"
            "  max_file_size_mb: 5\n"
            "\n"
            "# the wiki\n"
            "wiki:\n"
            "  max_pages: 12\n"
            "  max_pages_ceiling: 30\n");
  // The edited text has to remain a file that loads, with both the changed value and the untouched
  // one in effect.
  const Config effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("index", "max_file_size_mb"), 5.0);
  EXPECT_EQ(effective.get("wiki", "max_pages"), 12);
  // A section in flow style is written anew in block style, with its other keys.
  write_text(repo_file(), "# top\nwiki: {max_pages: 3, ask_token_budget: 700}\n");
  // The changed key is taken out and added at the end, which is why max_pages now follows the
  // token budget. The comment above the section is kept.
  set_config_value(repo(), "wiki", "max_pages", 4);
  EXPECT_EQ(read_text(repo_file()), "# top\nwiki:\n  ask_token_budget: 700\n  max_pages: 4\n");
}

// The answer of a reset is the value in effect afterwards: the global file's or the
// environment's when there is one, else the default.
TEST_F(KeyRegistryTest, ResetAnswersTheValueInEffectAfterwards) {
  write_text(global_file(), "wiki:\n  max_pages: 9\n");
  set_config_value(repo(), "wiki", "max_pages", 5);
  // The default would be 20; the 9 shows that the answer takes the global file beneath into
  // account.
  EXPECT_EQ(reset_config_value(repo(), "wiki", "max_pages")["new"], 9);
  set_variable("VANTEL_ZORVANE_WIKI_MAX_PAGES", "7");
  // The key has to be set again, as the reset above removed it. The variable outranks the global
  // file's 9, so the next reset answers 7.
  set_config_value(repo(), "wiki", "max_pages", 5);
  EXPECT_EQ(reset_config_value(repo(), "wiki", "max_pages")["new"], 7);
}

// A file that is not a configuration file is a ConfigKeyError with its path and line, for
// reading and for a change; the change leaves it as it was.
TEST_F(KeyRegistryTest, BrokenFilesAreRefusedWithTheirPathAndLine) {
  // Each line is a list of ten references to the line before: a holds 10 values, b 100, and so on
  // to j with 10 to the power of 10. The text itself stays below a kilobyte, so the size limit
  // does not catch it and the values have to be counted as aliases are followed.
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char name = 'b'; name <= 'j'; ++name) {
    const std::string previous(1, static_cast<char>(name - 1));
    bomb += std::string(1, name) + ": &" + name + " [*" + previous + ", *" + previous + ", *" + previous + ", *" +
            previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous + ", *" + previous +
            ", *" + previous + "]\n";
  }
  // The messages are fragments, matched anywhere in the error, because the path comes before them
  // and the YAML library's own wording may follow. The forty brackets exceed the allowed depth of
  // 32. The last text is one long comment of 1048579 bytes, three above the limit, and would be
  // harmless YAML if its size were not checked.
  const struct {
    std::string name, text, message;
  } cases[] = {
      {"malformed", "index:\n  exclude: [a\n", " at line 3 is not valid YAML: "},
      {"a key that is a list", "index:\n  ? [a, b]\n  : 1\n", " at line 2 has a key that is not a plain name."},
      {"a key given twice", "wiki:\n  max_pages: 1\n  max_pages: 2\n", " at line 3 has the key max_pages twice."},
      {"an alias bomb", bomb, " holds more than 100000 values or nests deeper than 32"},
      // yaml-cpp refuses deep nesting itself; what it reads is bounded again.
      {"nested far past the bound", "index:\n  exclude: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
       " is not valid YAML: "},
      {"nested past the bound", "index:\n  exclude: " + std::string(40, '[') + std::string(40, ']') + "\n",
       " holds more than 100000 values or nests deeper than 32"},
      {"not a map", "- index\n", " must map sections to their keys."},
      {"too large", "# " + std::string(1 << 20, 'x') + "\n", " is larger than 1048576 bytes; it is not read."},
  };
  for (const auto& c : cases) {
    write_text(repo_file(), c.text);
    try {
      read_config_file(repo_file());
      ADD_FAILURE() << c.name << ": read";
    } catch (const ConfigKeyError& error) {
      // The path is checked apart from the reason, so an error that names no file fails even when
      // its reason is right.
      EXPECT_THAT(std::string(error.what()), ::testing::HasSubstr(repo_file().string())) << c.name;
      EXPECT_THAT(std::string(error.what()), ::testing::HasSubstr(c.message)) << c.name;
    }
    // A change has to read the file first and must stop at the same fault. Writing regardless
    // would replace what a person could still repair by hand.
    EXPECT_THROW(set_config_value(repo(), "wiki", "max_pages", 4), ConfigKeyError) << c.name;
    EXPECT_EQ(read_text(repo_file()), c.text) << c.name;
  }
}

// A window size and overlap that would make a long section's windows leave words out (an
// overlap not below the window, or below 0) are refused when set, and a file or the
// environment that gives them leaves both keys at the values beneath, with a warning.
TEST_F(KeyRegistryTest, ChunkSettingsThatWouldDropWordsAreRefused) {
  // The steps run in order on the same file, so what a step may do depends on those accepted
  // before it.
  struct Step {
    std::string key;
    Value raw;
    std::string refusal;  // empty: taken
  };
  const std::string drops = ": otherwise the windows of a long section leave words out.";
  // The overlap must be below the window: 99 under 100 is taken, 100 is not, and shrinking the
  // window to 99 is refused from the other side. The error names the key being set. Values outside
  // a key's own range, -1 and 0 here, get the range message instead of the pair's. At the end the
  // overlap goes to 0 before the window goes to 1, since a window of 1 allows no other overlap.
  const std::vector<Step> steps = {
      {"chunk_words", 100, ""},
      {"chunk_overlap", 99, ""},
      {"chunk_overlap", 100,
       "Invalid value for wiki.chunk_overlap: wiki.chunk_overlap (100) must be at least 0 and below "
       "wiki.chunk_words (100)" + drops},
      {"chunk_words", 99,
       "Invalid value for wiki.chunk_words: wiki.chunk_overlap (99) must be at least 0 and below "
       "wiki.chunk_words (99)" + drops},
      {"chunk_overlap", 250,
       "Invalid value for wiki.chunk_overlap: wiki.chunk_overlap (250) must be at least 0 and below "
       "wiki.chunk_words (100)" + drops},
      {"chunk_overlap", -1, "Invalid value for wiki.chunk_overlap: -1 is outside [0, 100000]."},
      {"chunk_words", 0, "Invalid value for wiki.chunk_words: 0 is outside [1, 100000]."},
      {"chunk_overlap", 0, ""},
      {"chunk_words", 1, ""},
  };
  // Mirrors what the file should hold. It changes only after an accepted step, as a refusal leaves
  // the block before the assignment.
  Value expected = Value::object();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key + " = " + step.raw.dump());
    try {
      set_config_value(repo(), "wiki", step.key, step.raw);
      // Reached when the set was taken, so a step that should have been refused fails here.
      EXPECT_EQ(step.refusal, "");
      expected["wiki"][step.key] = step.raw;
    } catch (const ConfigKeyError& error) {
      EXPECT_EQ(std::string(error.what()), step.refusal);
    }
    // Checked after refused steps as well: the earlier values must still be there, and the refused
    // one must not.
    EXPECT_EQ(read_config_file(repo_file()), expected);
  }
  EXPECT_EQ(load_effective_config(repo()).get("wiki", "chunk_words"), 1);
  EXPECT_EQ(load_effective_config(repo()).get("wiki", "chunk_overlap"), 0);

  // Capturing starts after the steps above, so the exact list of warnings compared below comes
  // from the loads that follow.
  test_support::CapturedLog log("vantel_zorvane.config.yaml_io");
  // Here the file is written directly, past the checks of a set. 40 is not below 40, so both keys
  // are dropped and the defaults of 300 and 50 apply, not one value from each source.
  write(repo_file(), "wiki:\n  chunk_words: 40\n  chunk_overlap: 40\n");
  Config effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("wiki", "chunk_words"), 300);
  EXPECT_EQ(effective.get("wiki", "chunk_overlap"), 50);
  write(global_file(), "wiki:\n  chunk_words: 120\n  chunk_overlap: 20\n");
  // The repository's file gives just the window. Over the global overlap of 20, a window of 20
  // disagrees, so this file's part is ignored and the global pair of 120 and 20 stays.
  write(repo_file(), "wiki:\n  chunk_words: 20\n");
  effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("wiki", "chunk_words"), 120);
  EXPECT_EQ(effective.get("wiki", "chunk_overlap"), 20);
  // This window of 200 agrees with the global overlap of 20 and is taken. The environment's
  // overlap of 500 is then judged against 200 and dropped, which leaves 200 and 20: a bad layer
  // does not undo the good ones beneath it.
  write(repo_file(), "wiki:\n  chunk_words: 200\n");
  set_variable("VANTEL_ZORVANE_WIKI_CHUNK_OVERLAP", "500");
  effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("wiki", "chunk_words"), 200);
  EXPECT_EQ(effective.get("wiki", "chunk_overlap"), 20);
  // The whole list is compared, so a load that warned twice, or about something else, would fail
  // as well. The order is that of the three loads.
  std::vector<std::string> warnings;
  for (const auto& record : log.at_least(logging::LogLevel::warning)) warnings.push_back(record.message);
  EXPECT_EQ(warnings,
            (std::vector<std::string>{
                "Ignoring wiki.chunk_words and wiki.chunk_overlap of " + repo_file().string() +
                    ", keeping 300 and 50: wiki.chunk_overlap (40) must be at least 0 and below wiki.chunk_words (40)" +
                    drops,
                "Ignoring wiki.chunk_words and wiki.chunk_overlap of " + repo_file().string() +
                    ", keeping 120 and 20: wiki.chunk_overlap (20) must be at least 0 and below wiki.chunk_words (20)" +
                    drops,
                "Ignoring wiki.chunk_words and wiki.chunk_overlap of the environment, keeping 200 and 20: "
                "wiki.chunk_overlap (500) must be at least 0 and below wiki.chunk_words (200)" + drops}));
  // The variable would still give an overlap of 500, so it has to go before the last pair is
  // judged. 79 below 80 is the closest pair allowed and must load unchanged.
  clear_variables();
  write(repo_file(), "wiki:\n  chunk_words: 80\n  chunk_overlap: 79\n");
  effective = load_effective_config(repo());
  EXPECT_EQ(effective.get("wiki", "chunk_words"), 80);
  EXPECT_EQ(effective.get("wiki", "chunk_overlap"), 79);
}

// A reset or set of one of the pair that would leave the file's pair disagreeing (so that a
// load keeps neither) is refused with the reason, the file as it was; one that leaves it
// agreeing is taken. The global file lies beneath the repository's.
TEST_F(KeyRegistryTest, AChangeThatWouldDropTheChunkPairOfTheFileIsRefused) {
  // The two texts are written out for each case, so no case builds on the one before.
  struct Case {
    std::string name;
    std::string global;  // the global file's text
    std::string file;    // the repository file's text
    std::string key;
    std::optional<Value> value;  // none: a reset
    std::string refusal;         // empty: taken
  };
  const std::string drops = ": otherwise the windows of a long section leave words out.";
  // Builds the expected message from the key to be reset, the reason and the other key of the
  // pair, whose reset is offered as the way out.
  const auto reset_refusal = [&](const std::string& key, const std::string& fault, const std::string& other) {
    return "Refusing to reset wiki." + key + ": the value beneath it disagrees with " + repo_file().string() + ": " +
           fault + drops + " Set wiki." + key + " to a value that agrees instead, or reset wiki." + other + " first.";
  };
  // A reset uncovers the value beneath, which is then judged against the file's other key. With
  // the defaults of 300 and 50, dropping an overlap of 10 brings back 50, not below 40; dropping a
  // window of 400 brings back 300, not above 350. A global pair of 30 and 30 is itself ignored, so
  // the window beneath is 300 again and the overlap of 40 agrees.
  const std::vector<Case> cases = {
      {"the overlap's default is not below the file's words", "", "wiki:\n  chunk_words: 40\n  chunk_overlap: 10\n",
       "chunk_overlap", std::nullopt,
       reset_refusal("chunk_overlap", "wiki.chunk_overlap (50) must be at least 0 and below wiki.chunk_words (40)",
                     "chunk_words")},
      {"the words' default is not above the file's overlap", "", "wiki:\n  chunk_words: 400\n  chunk_overlap: 350\n",
       "chunk_words", std::nullopt,
       reset_refusal("chunk_words", "wiki.chunk_overlap (350) must be at least 0 and below wiki.chunk_words (300)",
                     "chunk_overlap")},
      {"the global file's words beneath", "wiki:\n  chunk_words: 30\n  chunk_overlap: 5\n",
       "wiki:\n  chunk_words: 80\n  chunk_overlap: 40\n", "chunk_words", std::nullopt,
       reset_refusal("chunk_words", "wiki.chunk_overlap (40) must be at least 0 and below wiki.chunk_words (30)",
                     "chunk_overlap")},
      {"a reset that agrees", "", "wiki:\n  chunk_words: 400\n  chunk_overlap: 20\n", "chunk_words", std::nullopt, ""},
      {"the global file's pair is ignored beneath", "wiki:\n  chunk_words: 30\n  chunk_overlap: 30\n",
       "wiki:\n  chunk_words: 80\n  chunk_overlap: 40\n", "chunk_words", std::nullopt, ""},
      {"a set the environment would hide", "", "wiki:\n  chunk_words: 40\n  chunk_overlap: 10\n", "chunk_overlap",
       Value(45),
       "Invalid value for wiki.chunk_overlap in " + repo_file().string() +
           ": wiki.chunk_overlap (45) must be at least 0 and below wiki.chunk_words (40)" + drops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty text still creates the file, which then counts as one without settings.
    write(global_file(), c.global);
    write(repo_file(), c.file);
    // The environment makes the effective pair agree: only the file's own pair refuses the set.
    if (c.value) set_variable("VANTEL_ZORVANE_WIKI_CHUNK_WORDS", "100");
    // Taken after the variable is set, so that it can be compared with a load under the same
    // environment after a refusal.
    const Value before = load_effective_config(repo()).values.at("wiki");
    try {
      if (c.value) {
        set_config_value(repo(), "wiki", c.key, *c.value);
      } else {
        reset_config_value(repo(), "wiki", c.key);
      }
      // Reached when the change was taken; a case that expects a refusal fails here.
      EXPECT_EQ(c.refusal, "");
      // The accepted cases in the table are resets, so the key must be gone from the file. An
      // accepted set added to the table would need a different check.
      EXPECT_FALSE(read_config_file(repo_file())["wiki"].contains(c.key));
    } catch (const ConfigKeyError& error) {
      EXPECT_EQ(std::string(error.what()), c.refusal);
      // Compared as raw text, so even a rewrite with the same values in another layout would fail.
      EXPECT_EQ(read_text(repo_file()), c.file);
      EXPECT_EQ(load_effective_config(repo()).values.at("wiki"), before);
    }
    // Comes after the comparison above, which needs the variable, and before the next case, which
    // must start without it.
    clear_variables();
  }
}

}  // namespace
}  // namespace vantel_zorvane::config
