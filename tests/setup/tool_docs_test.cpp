/*
 * Checks the generator that keeps the marked blocks of six files in step with the tool registry
 * and the settings schema. The first tests call the builders of cells, tables and blocks on small
 * hand-made registries and compare the text exactly; the rendering tests then put fixed blocks
 * between markers held in a string. The tree tests copy the six files into a scratch directory,
 * change a file or the data behind it, and expect `stale_blocks` to report it and `write_blocks`
 * to repair it or to refuse before writing. Several also run the built program, whose printed
 * lines and exit code must agree with those two functions.
 */
#include "vantel_zorvane/setup/tool_docs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "vantel_zorvane/setup/tool_docs_blocks.h"
#include "vantel_zorvane/setup/tool_docs_registry.h"
#include "vantel_zorvane/setup/tool_docs_settings.h"
#include "vantel_zorvane/setup/tool_docs_tables.h"
#include "vantel_zorvane/utils/process.h"

namespace vantel_zorvane::setup {
namespace {

namespace fs = std::filesystem;
using config::Value;
using tools::ParamSpec;
using tools::ParamType;
using tools::ToolRegistry;
using tools::ToolSpec;
using tools::ToolTier;

// The real source tree. The tests only read it; whatever they write goes to a scratch tree.
const fs::path SOURCE_DIR = VZ_SOURCE_DIR;
// Paths relative to a tree's root. A generated file left out here would be absent from the scratch
// trees, and an absent file ends the check with an error instead of a list of stale blocks.
const std::vector<std::string> GENERATED_PATHS = {std::string(SKILL_TEXT_PATH), std::string(SETUP_CONFIG_PATH),
                                                  "docs/claude-instructions-template.md", "README.md",
                                                  "docs/mcp-tools.md", "docs/settings.md"};

// Reads in binary so that CR LF stays visible to the comparisons. A file that cannot be opened
// gives an empty string, not an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole file and makes its directories as needed. The stream closes at the end of the
// statement, so a read that follows sees all of the text.
void write_bytes(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// What the program reads as the rules text: the embedded configuration source of a tree.
DocSources sources_of(const fs::path& root, const ToolRegistry& registry = tools::TOOLS()) {
  // Only the path matters for reading, so the blocks and the encoder stay empty.
  const GeneratedFile config = {std::string(SETUP_CONFIG_PATH), {}, {}};
  // The registry is kept as a pointer and must outlive the returned sources. The file holds the
  // text as a source literal, so its escapes are undone first.
  return {&registry, from_literal_text(read_generated(root, config))};
}

// A scratch tree holding the six generated files of the source tree.
class ToolDocsTree : public ::testing::Test {
 protected:
  // Runs before each test on a fresh fixture, so a test may spoil its tree without affecting the
  // others.
  void SetUp() override {
    for (const std::string& path : GENERATED_PATHS) write_bytes(root() / path, read_bytes(SOURCE_DIR / path));
  }
  const fs::path& root() const { return dir_.path(); }
  std::string text(const std::string& path) const { return read_bytes(root() / path); }

 private:
  test_support::TempDir dir_;
};

// Builds an optional parameter with no default; tests set what else they need. An array gets
// string items, which the tables show as `string[]`.
ParamSpec param(std::string name, ParamType type = ParamType::string) {
  ParamSpec spec;
  spec.name = std::move(name);
  spec.type = type;
  if (type == ParamType::array) spec.items_type = ParamType::string;
  return spec;
}

ToolSpec tool(std::string name, ToolTier tier, std::vector<std::string> actions = {}) {
  ToolSpec spec;
  spec.name = std::move(name);
  spec.tier = tier;
  // Reads `spec.name`, because the argument `name` has already been moved from.
  spec.summary = "Answers " + spec.name + ".";
  for (std::string& action : actions) spec.actions.push_back({.name = std::move(action), .description = "does it"});
  return spec;
}

// Each run of white space, the wide and no-break Unicode spaces included, becomes one space, and
// the ends are trimmed. A bar always gets a backslash of its own, even after one that is already
// there: `a\|b` becomes `a\\|b`. Other backslashes and Markdown marks pass unchanged.
TEST(ToolDocsTables, CellsAreOneLineWithBarsEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a\n    b", "a b"},
      {"  lead and trail \t", "lead and trail"},
      {"a|b", "a\\|b"},
      {"a\\|b", "a\\\\|b"},
      {"", ""},
      {" \n\t ", ""},
      {"wide\u2003space\u3000and\u00a0more", "wide space and more"},
      {"`code` *bold* back\\slash", "`code` *bold* back\\slash"},
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(table_cell(text), cell) << text;
}

// Joining does not escape: the bar in `a|b` goes through as it is, so text has to pass
// `table_cell` first. A row shorter than the header is not filled up either.
TEST(ToolDocsTables, RowsAndTablesJoinTheirCellsAsGiven) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> rows = {
      {{"a", "b", "c"}, "| a | b | c |"},
      {{"one"}, "| one |"},
      {{"a|b", ""}, "| a|b |  |"},
  };
  for (const auto& [cells, row] : rows) EXPECT_EQ(table_row(cells), row);
  EXPECT_EQ(markdown_table({"Need", "Call"}, {}), (std::vector<std::string>{"| Need | Call |", "| --- | --- |"}));
  EXPECT_EQ(markdown_table({"A", "B", "C"}, {{"1", "2"}}),
            (std::vector<std::string>{"| A | B | C |", "| --- | --- | --- |", "| 1 | 2 |"}));
}

// A whole-valued double keeps its `.0`, which tells it from an integer. Nested arrays are
// flattened in order, so [[1, [2]], 3] reads `1, 2, 3`. Bars stay unescaped at this stage.
TEST(ToolDocsTables, ValuesAreWrittenAsAReaderWritesThem) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {true, "true"},
      {false, "false"},
      {3, "3"},
      {-12, "-12"},
      {0.5, "0.5"},
      {1.0, "1.0"},
      {"a|b", "a|b"},
      {Json::array({3, "a", false}), "3, a, false"},
      {Json::array(), ""},
      {Json::array({Json::array({1, Json::array({2})}), 3}), "1, 2, 3"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value_text(value), text) << value.dump();
}

// The general default comes first and the per-action ones follow in brackets. A null default shows
// as `--` but still gets its brackets when an action has a value of its own.
TEST(ToolDocsTables, DefaultCellsShowTheDefaultsThatDifferByAction) {
  struct Case {
    Json value;
    std::vector<std::pair<std::string, Json>> by_action;
    std::string cell;
  };
  const std::vector<Case> cases = {
      {10, {}, "10"},
      {10, {{"search", 20}, {"list", 50}}, "10 (search: 20, list: 50)"},
      {nullptr, {{"search", 20}}, "-- (search: 20)"},
      {nullptr, {}, "--"},
      {false, {}, "false"},
  };
  for (const Case& c : cases) {
    ParamSpec spec = param("limit", ParamType::integer);
    spec.default_value = c.value;
    spec.action_defaults = c.by_action;
    EXPECT_EQ(default_cell(spec), c.cell);
  }
}

// The core tool is registered second yet listed first, while the two extended ones keep their
// registry order. A tier without tools is still counted, as 0.
TEST(ToolDocsTables, ToolsAreOrderedByTierThenRegistryAndCountedPerTier) {
  const ToolRegistry registry({tool("first_extended", ToolTier::extended), tool("only_core", ToolTier::core),
                               tool("second_extended", ToolTier::extended, {"list", "show"})});
  std::vector<std::string> names;
  for (const ToolSpec& spec : ordered_tools(registry)) names.push_back(spec.name);
  EXPECT_EQ(names, (std::vector<std::string>{"only_core", "first_extended", "second_extended"}));
  EXPECT_EQ(tier_counts(registry), "1 core and 2 extended");
  EXPECT_EQ(tier_counts(ToolRegistry({tool("lone", ToolTier::extended)})), "0 core and 1 extended");
  // The second argument is what the cell holds for a tool without actions. A tool that has actions
  // lists them and leaves it unused.
  EXPECT_EQ(actions_cell(registry.at("only_core"), NONE_CELL), "--");
  EXPECT_EQ(actions_cell(registry.at("second_extended"), ONE_CALL_CELL), "`list`, `show`");
}

// Underscores become hyphens in the tool and option names but stay in the placeholder, as in
// `--token-budget <token_budget>`. The optional `limit` is left out, and the required ones keep
// their declared order.
TEST(ToolDocsBlocks, CommandLinesNameTheRequiredParametersInKebabCase) {
  ToolSpec spec = tool("find_things", ToolTier::core);
  spec.params = {param("token_budget", ParamType::integer), param("limit", ParamType::integer), param("path")};
  spec.params[0].required = true;
  spec.params[2].required = true;
  EXPECT_EQ(cli_usage(spec), "vantel-zorvane query find-things --token-budget <token_budget> --path <path>");
  EXPECT_EQ(cli_usage(tool("status", ToolTier::core)), "vantel-zorvane query status");
}

TEST(ToolDocsBlocks, OverviewListsEveryTierAndEveryToolInOneLineCells) {
  ToolSpec spec = tool("find_things", ToolTier::extended);
  // The line break and the bar would both break a table row if they went in as they are.
  spec.summary = "Finds things\n  of one | kind.";
  const ToolRegistry registry({spec});
  // The empty core tier keeps its line, which ends in a space after the colon.
  EXPECT_EQ(mcp_overview_block(registry),
            "| # | Tool | Actions | Tier | Purpose |\n"
            "| --- | --- | --- | --- | --- |\n"
            "| 1 | `find_things` | -- | Extended | Finds things of one \\| kind. |\n"
            "\n"
            "**Tiers:**\n"
            "\n"
            "- **Core** (0 tools): \n"
            "- **Extended** (1 tools): `find_things`");
  const std::string skill = skill_tools_block(registry);
  EXPECT_EQ(skill.substr(0, skill.find('\n')),
            "## Tool reference (1 tools; MCP name = CLI `vantel-zorvane query <tool>`)");
}

// One tool without actions and one with, their parameters covering the cells' cases.
ToolRegistry parameter_registry() {
  // The tool without actions: a required parameter with no default, and an optional one with a
  // default and a lower bound alone.
  ToolSpec plain = tool("plain", ToolTier::core);
  plain.params = {param("path"), param("limit", ParamType::integer)};
  plain.params[0].required = true;
  plain.params[0].description = "The file,\n   relative   to the root";
  plain.params[1].description = "How many?";
  plain.params[1].minimum = 0;
  plain.params[1].default_value = 10;
  ToolSpec acting = tool("acting", ToolTier::core, {"list", "show"});
  acting.params = {param("kinds", ParamType::array), param("query"), param("depth", ParamType::integer)};
  // The type is an array, so the allowed values apply to its items and the table says `Each one
  // of`.
  acting.params[0].enum_values = {"class", "function"};
  // Naming both actions gives `list, show` in the Actions column, while `query`, which names none,
  // gets `all`.
  acting.params[0].applies_to = {"list", "show"};
  acting.params[1].description = "The text (exact)";
  // The bar must come out escaped in the Default column.
  acting.params[1].default_value = "a|b";
  // Both bounds together are written as one range, 1-100, unlike the lone minimum of `limit`.
  acting.params[2].minimum = 1;
  acting.params[2].maximum = 100;
  acting.params[2].applies_to = {"show"};
  // Needed by one action only, so the Required column says No and the description names the
  // action.
  acting.params[2].required_for = {"show"};
  return ToolRegistry({plain, acting});
}

// A tool without actions has neither the line of actions nor the Actions column. The expected text
// also fixes the order in a description: the parameter's own words, then who needs it, then its
// limits.
TEST(ToolDocsBlocks, ParameterTablesShowTheSchemaAndTheRegistry) {
  const ToolRegistry registry = parameter_registry();
  EXPECT_EQ(mcp_params_block(registry.at("plain"), registry),
            "#### Parameters\n"
            "\n"
            "| Parameter | CLI | Type | Required | Default | Description |\n"
            "| --- | --- | --- | --- | --- | --- |\n"
            "| `path` | `--path` | string | Yes | -- | The file, relative to the root. |\n"
            "| `limit` | `--limit` | integer | No | 10 | How many?. At least 0. |");
  EXPECT_EQ(mcp_params_block(registry.at("acting"), registry),
            "**Actions:** `list` | `show`\n"
            "\n"
            "#### Parameters\n"
            "\n"
            "| Parameter | CLI | Type | Required | Default | Actions | Description |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| `kinds` | `--kinds` | string[] | No | -- | list, show | Each one of: `class`, `function`. |\n"
            "| `query` | `--query` | string | No | a\\|b | all | The text (exact). |\n"
            "| `depth` | `--depth` | integer | No | -- | show | Needed by: show. Range: 1-100. |");
}

// Text going into a source literal has its backslashes doubled, and the reader halves them again.
// Skill text gets its braces doubled as well, because `render_skill` takes a single brace for a
// field: `\{x}` is stored as `\\{{x}}`.
TEST(ToolDocsBlocks, EncodersRoundTripThroughTheirReaders) {
  const std::vector<std::pair<std::string, std::string>> literal = {
      {"plain text", "plain text"}, {"a\\b", "a\\\\b"}, {"\\\\", "\\\\\\\\"}};
  for (const auto& [text, encoded] : literal) {
    EXPECT_EQ(literal_text(text), encoded);
    EXPECT_EQ(from_literal_text(encoded), text);
  }
  EXPECT_EQ(skill_text("\\{x}"), "\\\\{{x}}");
  EXPECT_EQ(skill_text("}"), "}}");
}

// Every marked block gets the same table whatever its name, `other` included, and the marker lines
// disappear with the old body. White space at both ends of the text is cut, even the indent of the
// first heading.
TEST(ToolDocsBlocks, RulesBlockFillsEveryMarkerBlockWithTheRoutingTable) {
  const ToolRegistry& registry = tools::TOOLS();
  EXPECT_EQ(rules_block("\n  ## Rules\n\nNo table here.\n\n", registry), "## Rules\n\nNo table here.");
  const std::string table = rules_table(registry);
  EXPECT_EQ(rules_block("## Rules\n<!-- registry:rules-routes -->\nold\n<!-- /registry:rules-routes -->\nand\n"
                        "<!-- registry:other -->\n<!-- /registry:other -->\nend\n",
                        registry),
            "## Rules\n" + table + "\nand\n" + table + "\nend");
  // The expected row comes from the served registry, so changing that route means changing this
  // line too.
  EXPECT_NE(table.find("| A name in code | `search(action=\"symbols\", query=...)` |"), std::string::npos) << table;
}

// The names are compared as one string, so a change in their order fails as well as a missing one.
TEST(ToolDocsBlocks, SkillRoutesNameTheEndpointFrameworksInOrder) {
  EXPECT_NE(skill_routes_block().find("The HTTP endpoints of FastAPI, Flask, Starlette, NestJS, routing-controllers, "
                                      "Spring, ASP.NET, Fastify, Express"),
            std::string::npos);
}

TEST(ToolDocsBlocks, ParameterRenderersRenderTheirOwnTool) {
  const ToolRegistry registry = parameter_registry();
  std::vector<BlockRenderer> renderers;
  // The renderers are called after this loop has ended, so each must have kept its own tool and
  // not whatever the loop saw last. The registry outlives them all.
  for (const ToolSpec& spec : registry.tools()) renderers.push_back(params_renderer(spec, registry));
  EXPECT_EQ(renderers[0](), mcp_params_block(registry.at("plain"), registry));
  EXPECT_EQ(renderers[1](), mcp_params_block(registry.at("acting"), registry));
}

// Section and name are fixed because the cells do not show them; the table test sets its own.
// `restart` also decides the scope: a key that restarts the daemon is global, and with the other
// two values used here it is per-repo.
config::Key setting(config::KeyType type, Value value, const char* restart = config::RESTART_NONE) {
  config::Key key;
  key.section = "wiki";
  key.name = "pages";
  key.type = type;
  key.default_value = std::move(value);
  key.restart = restart;
  return key;
}

TEST(ToolDocsSettings, CellsShowTheDefaultTheAllowedValuesAndTheScope) {
  using enum config::KeyType;
  struct Case {
    config::Key key;
    std::string default_cell;
    std::string values_cell;
    std::string scope;
  };
  // Null means that no value is set, and it is the one default shown without backticks. An empty
  // list or an empty string is a value and is shown as `[]` or `""`.
  config::Key unset = setting(string_list, nullptr);
  unset.nullable = true;
  config::Key chosen = setting(string, "auto", config::RESTART_DAEMON);
  chosen.choices = {"auto", "tfidf"};
  // Bounds are held as doubles but written in the key's type: 1000.0 reads `1000` for an integer
  // key, while 1024.0 stays `1024.0` for the number key below.
  config::Key bounded = setting(integer, 20, config::RESTART_WORKER);
  bounded.minimum = 0.0;
  bounded.maximum = 1000.0;
  config::Key fractional = setting(number, 10.0);
  fractional.minimum = 0.1;
  fractional.maximum = 1024.0;
  // With one bound missing, the cell says `at least` or `at most` instead of giving a range.
  config::Key floor_only = setting(integer, 3);
  floor_only.minimum = 1.0;
  config::Key ceiling_only = setting(number, 2.5);
  ceiling_only.maximum = 5.0;
  const std::vector<Case> cases = {
      {unset, "unset", "", "per-repo"},
      {setting(string_list, Value::array()), "`[]`", "", "per-repo"},
      {setting(string, ""), "`\"\"`", "", "per-repo"},
      {setting(boolean, true), "`true`", "", "per-repo"},
      {chosen, "`\"auto\"`", "`auto`, `tfidf`", "global"},
      {bounded, "`20`", "0 to 1000", "per-repo"},
      {fractional, "`10.0`", "0.1 to 1024.0", "per-repo"},
      {floor_only, "`3`", "at least 1", "per-repo"},
      {ceiling_only, "`2.5`", "at most 5.0", "per-repo"},
  };
  // The default value labels a failure, as all these keys share one name.
  for (const Case& c : cases) {
    EXPECT_EQ(setting_default_cell(c.key), c.default_cell) << c.key.default_value.dump();
    EXPECT_EQ(setting_values_cell(c.key), c.values_cell) << c.key.default_value.dump();
    EXPECT_EQ(c.key.scope(), c.scope) << c.key.default_value.dump();
  }
}

TEST(ToolDocsSettings, TheTableHasOneRowPerKeyInSchemaOrder) {
  // Both the default and the description hold a bar, and each must arrive escaped in its cell.
  config::Key pipe = setting(config::KeyType::string, "a|b", config::RESTART_WORKER);
  pipe.section = "index";
  pipe.name = "split";
  pipe.description = "Splits\n  at a | bar.";
  config::Key daemon = setting(config::KeyType::integer, 8, config::RESTART_DAEMON);
  daemon.section = "daemon";
  daemon.name = "max_workers";
  daemon.minimum = 1.0;
  daemon.maximum = 256.0;
  daemon.description = "The most workers.";
  // The sections are given in the order the rows must have; the table is not sorted by name.
  const std::vector<config::Section> sections = {{"index", {pipe}}, {"daemon", {daemon}}};
  EXPECT_EQ(settings_table_block(sections),
            "| Key | Type | Default | Values | Scope | Restarts | What it does |\n"
            "| --- | --- | --- | --- | --- | --- | --- |\n"
            "| `index.split` | string | `\"a\\|b\"` |  | per-repo | worker | Splits at a \\| bar. |\n"
            "| `daemon.max_workers` | integer | `8` | 1 to 256 | global | daemon | The most workers. |");

  // Called without sections, the table covers the served schema, whose size is counted here
  // instead of being written down.
  std::size_t keys = 0;
  for (const config::Section& section : config::SECTIONS()) keys += section.keys.size();
  const std::string table = settings_table_block();
  // Header, rule and one row per key make keys + 2 lines. The last one has no line feed, which
  // leaves keys + 1 of them: two keys would give four lines and three line feeds.
  EXPECT_EQ(static_cast<std::size_t>(std::count(table.begin(), table.end(), '\n')), keys + 1);
  EXPECT_NE(table.find("| `index.languages` | string list | unset |  | per-repo | worker |"), std::string::npos);
}

// A file of two declared blocks, rendered by fixed renderers.
GeneratedFile two_blocks() {
  // The second body ends in a backslash so that the encoder leaves a trace: `TWO\` must reach the
  // file as `TWO\\`.
  return {"notes.md",
          {{"one", [] { return std::string("ONE"); }}, {"two", [] { return std::string("TWO\\"); }}},
          literal_text};
}

// The blocks stand in the other order than declared, so a body has to find its place by name. Text
// right after a closing marker stays, and so does a file end without a line feed.
TEST(ToolDocsRendering, BlocksAreRenderedAnewAndTheTextAroundThemStays) {
  const std::string text =
      "intro\n<!-- registry:two -->\nold\nlines\n<!-- /registry:two --> tail\nmiddle\n"
      "<!-- registry:one -->\n<!-- /registry:one -->after";
  const std::string rendered = render_file(text, two_blocks());
  EXPECT_EQ(rendered,
            "intro\n<!-- registry:two -->\nTWO\\\\\n<!-- /registry:two --> tail\nmiddle\n"
            "<!-- registry:one -->\nONE\n<!-- /registry:one -->after");
  // A second pass must change nothing. If the encoder were applied to what is already in the file,
  // the backslashes would double again.
  EXPECT_EQ(render_file(rendered, two_blocks()), rendered);
  EXPECT_EQ(block_names(text), (std::vector<std::string>{"two", "one"}));
}

// Each declared block must occur exactly once. An opening marker followed by a space or a carriage
// return does not count as a marker, so its block is reported as missing.
TEST(ToolDocsRendering, MarkersThatDoNotMatchTheDeclaredBlocksAreNamed) {
  const std::string one = "<!-- registry:one -->\n<!-- /registry:one -->\n";
  const std::string two = "<!-- registry:two -->\nx\n<!-- /registry:two -->\n";
  const std::string prefix = "notes.md: the markers do not match the blocks it holds ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {one, "(missing ['two'], unknown [], repeated [])"},
      {one + two + one, "(missing [], unknown [], repeated ['one'])"},
      {two + one + "<!-- registry:extra -->\n<!-- /registry:extra -->", "(missing [], unknown ['extra'], repeated [])"},
      {"<!-- registry:one --> \n<!-- /registry:one -->\n" + two, "(missing ['one'], unknown [], repeated [])"},
      {"<!-- registry:one -->\r\n<!-- /registry:one -->\n" + two, "(missing ['one'], unknown [], repeated [])"},
      {"", "(missing ['one', 'two'], unknown [], repeated [])"},
  };
  for (const auto& [text, lists] : cases) {
    try {
      render_file(text, two_blocks());
      // Reached only when no error was thrown, which would otherwise pass unnoticed.
      ADD_FAILURE() << "rendered: " << text;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()), prefix + lists) << text;
    }
  }
}

// A repeated name keeps the place of its first block but takes the body of its last: `a` stays
// before `b` and holds `later`. An empty block gives an empty body and is not left out.
TEST(ToolDocsRendering, BodiesMapEachNameOnceInItsFirstPlace) {
  EXPECT_TRUE(block_bodies("no markers\n").empty());
  const auto bodies = block_bodies(
      "<!-- registry:a -->\nfirst\n<!-- /registry:a -->\n<!-- registry:b -->\n<!-- /registry:b -->\n"
      "<!-- registry:a -->\nlater\n<!-- /registry:a -->");
  EXPECT_EQ(bodies, (std::vector<std::pair<std::string, std::string>>{{"a", "later\n"}, {"b", ""}}));
}

// This fails when the registry, the schema or a block is edited in the source tree without the
// files being generated again.
TEST_F(ToolDocsTree, EveryBlockOfTheSourceTreeIsCurrent) {
  EXPECT_EQ(stale_blocks(SOURCE_DIR, sources_of(SOURCE_DIR)), std::vector<std::string>{});
  EXPECT_EQ(write_blocks(root(), sources_of(root())), std::vector<std::string>{});
}

// A registry whose one default differs from the served one puts exactly that tool's
// parameter block out of date; the rewrite replaces that file alone, keeping its mode.
TEST_F(ToolDocsTree, AChangedDefaultPutsItsParameterBlockOutOfDate) {
  std::vector<ToolSpec> changed = tools::TOOLS().tools();
  std::string changed_tool;
  for (ToolSpec& spec : changed) {
    for (ParamSpec& p : spec.params) {
      // Takes the first integer default that has no per-action values. Once `changed_tool` is set
      // the condition is false, so one parameter in one tool is altered.
      if (changed_tool.empty() && p.default_value.is_number_integer() && p.action_defaults.empty()) {
        p.default_value = p.default_value.get<std::int64_t>() + 1;
        changed_tool = spec.name;
      }
    }
  }
  ASSERT_FALSE(changed_tool.empty());
  // Must stay alive as long as `sources`, which points to it.
  const ToolRegistry registry(changed);
  const DocSources sources = sources_of(root(), registry);
  EXPECT_EQ(stale_blocks(root(), sources),
            std::vector<std::string>{"docs/mcp-tools.md: blocks out of date: params:" + changed_tool});

  const fs::path reference = root() / "docs/mcp-tools.md";
  // Sets a known mode first, so that the later check does not depend on the umask the copy was
  // made under.
  fs::permissions(reference,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  const std::string readme = text("README.md");
  EXPECT_EQ(write_blocks(root(), sources), std::vector<std::string>{"docs/mcp-tools.md"});
  struct stat status {};
  ASSERT_EQ(::stat(reference.c_str(), &status), 0);
  // The mask drops the file type, which `stat` returns in the same field.
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(text("README.md"), readme);
  EXPECT_EQ(stale_blocks(root(), sources), std::vector<std::string>{});
  EXPECT_EQ(write_blocks(root(), sources), std::vector<std::string>{});
  // Measured against the served registry the same block is now stale, which proves that the new
  // default really reached the file.
  EXPECT_EQ(stale_blocks(root(), sources_of(root())),
            std::vector<std::string>{"docs/mcp-tools.md: blocks out of date: params:" + changed_tool});
}

// A settings schema whose one default differs from the served one puts the settings table out
// of date, and only it; the rewrite replaces docs/settings.md alone.
TEST_F(ToolDocsTree, AChangedSettingDefaultPutsTheSettingsTableOutOfDate) {
  std::vector<config::Section> changed = config::SECTIONS();
  // Points into the copied sections, so `changed` must not grow or shrink while the pointer is in
  // use.
  config::Key* key = nullptr;
  for (config::Section& section : changed) {
    for (config::Key& candidate : section.keys) {
      if (key == nullptr && candidate.type == config::KeyType::integer) key = &candidate;
    }
  }
  ASSERT_NE(key, nullptr);
  key->default_value = key->default_value.get<std::int64_t>() + 1;
  DocSources sources = sources_of(root());
  // Replaces the served schema for this call alone. The sources hold a pointer, so `changed` has
  // to outlive them.
  sources.settings = &changed;
  const std::string stale_line = "docs/settings.md: blocks out of date: settings-table";
  EXPECT_EQ(stale_blocks(root(), sources), std::vector<std::string>{stale_line});

  const std::string reference = text("docs/mcp-tools.md");
  EXPECT_EQ(write_blocks(root(), sources), std::vector<std::string>{"docs/settings.md"});
  EXPECT_EQ(text("docs/mcp-tools.md"), reference);
  EXPECT_NE(text("docs/settings.md").find(setting_default_cell(*key)), std::string::npos);
  EXPECT_EQ(stale_blocks(root(), sources), std::vector<std::string>{});
  EXPECT_EQ(stale_blocks(root(), sources_of(root())), std::vector<std::string>{stale_line});

  // The program, which reads the served schema, finds the rewritten table stale and fails.
  const utils::ProcessResult check = utils::run_process({VZ_TOOL_DOCS_EXE, "--check", "--root", root().string()});
  // Exit code 1 stands for stale blocks; a file that cannot be read gives 2, as the last test
  // shows.
  EXPECT_EQ(check.exit_code, 1) << check.stderr_bytes;
  EXPECT_EQ(check.stdout_bytes, stale_line + "\n");
}

// Line ends are left out of the comparison, so a CR LF copy counts as current and is not touched.
// Once a block in it is stale, the whole file is written with LF, including the text outside the
// blocks.
TEST_F(ToolDocsTree, CarriageReturnLineEndsAloneAreCurrentAndAStaleFileIsWrittenWithLineFeeds) {
  std::string readme = text("README.md");
  std::string crlf;
  for (const char c : readme) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write_bytes(root() / "README.md", crlf);
  EXPECT_EQ(stale_blocks(root(), sources_of(root())), std::vector<std::string>{});
  EXPECT_EQ(write_blocks(root(), sources_of(root())), std::vector<std::string>{});
  EXPECT_EQ(text("README.md"), crlf);

  const std::string open = "<!-- registry:readme-tools -->\r\n";
  const std::size_t body = crlf.find(open) + open.size();
  // Joins the text up to the end of the opening marker line to the text from the closing marker
  // on, which empties the block but keeps both markers.
  write_bytes(root() / "README.md", crlf.substr(0, body) + crlf.substr(crlf.find("<!-- /registry:readme-tools -->")));
  EXPECT_EQ(stale_blocks(root(), sources_of(root())),
            std::vector<std::string>{"README.md: blocks out of date: readme-tools"});
  EXPECT_EQ(write_blocks(root(), sources_of(root())), std::vector<std::string>{"README.md"});
  EXPECT_EQ(text("README.md"), readme);
}

// Wrong markers in one file: that file's line is the marker error, the others are checked,
// and the rewrite writes nothing at all, not even the files merely out of date.
TEST_F(ToolDocsTree, WrongMarkersStopTheRewriteBeforeAnyWrite) {
  const std::string readme = text("README.md");
  const std::string open = "<!-- registry:readme-tools -->\n";
  const std::string close = "<!-- /registry:readme-tools -->\n";
  std::string without = readme;
  // The length runs from the start of the opening marker to the end of the closing line, so the
  // block goes away with its markers and counts as missing, not as stale.
  without.erase(without.find(open), without.find(close) + close.size() - without.find(open));
  write_bytes(root() / "README.md", without);
  const std::string reference = text("docs/mcp-tools.md");
  const std::string intro_open = "<!-- registry:mcp-intro -->\n";
  const std::size_t intro = reference.find(intro_open) + intro_open.size();
  // Here the markers stay and only the body goes, so this file is merely out of date and could be
  // repaired on its own.
  const std::string stale_reference =
      reference.substr(0, intro) + reference.substr(reference.find("<!-- /registry:mcp-intro -->"));
  write_bytes(root() / "docs/mcp-tools.md", stale_reference);

  const std::string markers_line =
      "README.md: the markers do not match the blocks it holds (missing ['readme-tools'], unknown [], repeated [])";
  // The check reports a marker error as a line and goes on to the next file, whereas the rewrite
  // below throws for the same tree.
  EXPECT_EQ(stale_blocks(root(), sources_of(root())),
            (std::vector<std::string>{markers_line, "docs/mcp-tools.md: blocks out of date: mcp-intro"}));
  EXPECT_THROW(write_blocks(root(), sources_of(root())), std::invalid_argument);
  EXPECT_EQ(text("docs/mcp-tools.md"), stale_reference);

  // The program prints the same lines and fails.
  const utils::ProcessResult check = utils::run_process({VZ_TOOL_DOCS_EXE, "--check", "--root", root().string()});
  EXPECT_EQ(check.exit_code, 1) << check.stderr_bytes;
  EXPECT_EQ(check.stdout_bytes, markers_line + "\ndocs/mcp-tools.md: blocks out of date: mcp-intro\n");
}

// A generated file that cannot be read ends the check and the rewrite with the reason, and
// the rewrite writes none of the other files, even the stale ones.
TEST_F(ToolDocsTree, AnUnreadableFileEndsTheCheckAndTheRewrite) {
  const std::string readme = text("README.md");
  const std::string open = "<!-- registry:readme-tools -->\n";
  const std::string stale_readme =
      readme.substr(0, readme.find(open) + open.size()) + readme.substr(readme.find("<!-- /registry:readme-tools -->"));
  const fs::path reference = root() / "docs/mcp-tools.md";
  // Each step starts with nothing at the path, because the loop clears it first. The removal in
  // the first case then finds nothing to do and leaves the file missing. The last case is one byte
  // over the limit.
  const std::vector<std::pair<std::function<void()>, std::string>> cases = {
      {[&] { fs::remove(reference); }, "No such file or directory"},
      {[&] { fs::create_directory(reference); }, "Is a directory"},
      {[&] { write_bytes(reference, "# MCP tools\n\xff\xfe\n"); }, "not valid UTF-8"},
      {[&] { write_bytes(reference, std::string(GENERATED_FILE_MOST_BYTES + 1, 'x')); }, "larger than"},
  };
  // Has to be read before the loop removes the file, since every round puts it back from here.
  const std::string original = text("docs/mcp-tools.md");
  for (const auto& [spoil, reason] : cases) {
    // A stale README gives the rewrite something to repair, so finding it unchanged afterwards
    // shows that nothing was written before the error.
    write_bytes(root() / "README.md", stale_readme);
    fs::remove_all(reference);
    spoil();
    // The check and the rewrite must both fail, and with a `runtime_error`. The marker error is an
    // `invalid_argument`, a different branch of the standard exceptions, and would not be caught
    // here.
    for (const bool rewrite : {false, true}) {
      try {
        if (rewrite) {
          write_blocks(root(), sources_of(root()));
        } else {
          stale_blocks(root(), sources_of(root()));
        }
        ADD_FAILURE() << reason;
      } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find(reference.string()), std::string::npos) << message;
        EXPECT_NE(message.find(reason), std::string::npos) << message;
      }
    }
    EXPECT_EQ(text("README.md"), stale_readme) << reason;
    // One case leaves a directory at this path, which has to go before the file can be written
    // again.
    fs::remove_all(reference);
    write_bytes(reference, original);
  }
}

// Covers the exit codes 0 for a current tree and 2 for one that cannot be read, and the output of
// a rewrite.
TEST_F(ToolDocsTree, TheProgramChecksAndRewritesATree) {
  const utils::ProcessResult current = utils::run_process({VZ_TOOL_DOCS_EXE, "--check", "--root", SOURCE_DIR.string()});
  EXPECT_EQ(current.exit_code, 0) << current.stdout_bytes << current.stderr_bytes;
  EXPECT_EQ(current.stdout_bytes, "");

  const std::string skill = text(std::string(SKILL_TEXT_PATH));
  const std::string open = "<!-- registry:skill-tools -->\n";
  const std::size_t body = skill.find(open) + open.size();
  // Empties one block between its markers, so the rewrite has exactly this file to repair.
  write_bytes(root() / SKILL_TEXT_PATH,
              skill.substr(0, body) + skill.substr(skill.find("<!-- /registry:skill-tools -->")));
  const utils::ProcessResult write = utils::run_process({VZ_TOOL_DOCS_EXE, "--write", "--root", root().string()});
  EXPECT_EQ(write.exit_code, 0) << write.stderr_bytes;
  // The rewrite prints the path of each file it replaced, relative to the root.
  EXPECT_EQ(write.stdout_bytes, std::string(SKILL_TEXT_PATH) + "\n");
  EXPECT_EQ(text(std::string(SKILL_TEXT_PATH)), skill);

  fs::remove(root() / "docs/mcp-tools.md");
  const utils::ProcessResult missing = utils::run_process({VZ_TOOL_DOCS_EXE, "--check", "--root", root().string()});
  EXPECT_EQ(missing.exit_code, 2);
  // The reason goes to the error stream and standard output stays empty, so a reader of the list
  // of stale blocks never meets an error text in it.
  EXPECT_EQ(missing.stdout_bytes, "");
  EXPECT_NE(missing.stderr_bytes.find("mcp-tools.md"), std::string::npos) << missing.stderr_bytes;
}

}  // namespace
}  // namespace vantel_zorvane::setup
