// The declared tool registry as one table: every tool's schema is valid JSON Schema, its
// declarations hold together, and admission takes its documented calls and refuses the
// wrong ones in the words of the refusals.
#include "vantel_zorvane/tools/tool_registry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "tools_support.h"
#include "vantel_zorvane/tools/tool_arguments.h"
#include "vantel_zorvane/tools/tool_schemas.h"
#include "vantel_zorvane/utils/process.h"
#include "vantel_zorvane/utils/pyjson.h"

namespace vantel_zorvane::tools {
namespace {

// Walks the declared registry and checks that each tool's declarations, JSON schema, documented
// examples and refusals agree with one another. Expected texts are mostly built from the
// declarations, with a few written out by hand to fix the wording. refusal() turns a call into its
// refusal text, and wrong_value() supplies a value each type must reject. The closing tests leave
// the walk: one alters a sound spec until the registry's constructor refuses it, the other reads
// the text shown in a tool list.
TEST(DeclaredTools, AreTheFourteenToolsOfTheDispatchersInRegistryOrder) {
  std::vector<std::string> names;
  for (const ToolSpec& tool : declared_tools().tools()) names.push_back(tool.name);
  EXPECT_EQ(names, (std::vector<std::string>{"status", "search", "symbol", "file", "files", "architecture", "git",
                                             "quality", "context", "tests", "explore", "remember", "wiki", "config"}));
  std::size_t core = 0;
  for (const ToolSpec& tool : declared_tools().tools()) core += tool.tier == ToolTier::core ? 1 : 0;
  EXPECT_EQ(core, 8u);
}

// Collects a record per tool with its schema, calls that must pass and calls that must fail,
// writes them to one file and lets a single Node run judge them all.
TEST(DeclaredTools, EverySchemaIsValidJsonSchemaThatTakesTheExamplesAndRefusesWhatItShould) {
  Json cases = Json::array();
  for (const ToolSpec& tool : declared_tools().tools()) {
    // The outer list holds the calls; its first entry is an empty array, a call that is no object.
    Json invalid = Json::array({Json::array()});  // not an object
    if (tool.has_actions()) invalid.push_back({{"action", "no_such_action"}});
    Json missing = Json::object();
    for (const ParamSpec& param : tool.params) {
      // One empty object per tool is enough, since it lacks all required parameters at once. Needs
      // that depend on the action are not tried here, because the schema's 'required' lists only
      // what each call needs.
      if (param.required) {
        invalid.push_back(missing);  // lacks what every call needs
        break;
      }
    }
    Json valid = Json::array();
    for (const Json& example : tool.examples) valid.push_back(example);
    // A whole number at its maximum passes; one past 64 bits does not.
    for (const ParamSpec& param : tool.params) {
      if (param.type != ParamType::integer || !param.maximum) continue;
      // Starts from a documented example, so the call has its other needed arguments and the
      // changed one alone decides the verdict.
      Json at_most = tool.examples.front();
      // The declared maximum is a floating-point number; the cast writes it into the call as a
      // whole number.
      at_most[param.name] = static_cast<std::int64_t>(*param.maximum);
      valid.push_back(at_most);
      Json beyond = tool.examples.front();
      // 18446744073709551615 lies above any maximum that fits a signed 64-bit integer.
      beyond[param.name] = std::numeric_limits<std::uint64_t>::max();
      invalid.push_back(beyond);
    }
    cases.push_back({{"name", tool.name}, {"schema", input_schema(tool)}, {"valid", valid}, {"invalid", invalid}});
  }
  test_support::TempDir dir;
  const auto file = dir.path() / "schemas.json";
  // The unnamed stream is closed at the end of this statement, so the file is complete before Node
  // opens it.
  std::ofstream(file) << cases.dump();
  // Needs node on the path and the packages in node_modules; a run that hangs is limited to 60
  // seconds.
  const utils::ProcessResult result = utils::run_process(
      {"node", std::string(VZ_SOURCE_DIR) + "/tests/tools/check_schemas.js", std::string(VZ_SOURCE_DIR) + "/node_modules",
       file.string()},
      {.timeout_s = 60});
  EXPECT_EQ(result.exit_code, 0) << result.stdout_bytes << result.stderr_bytes;
  // An exit code of zero alone would also fit a run that checked nothing. The count has to change
  // along with the number of tools.
  EXPECT_NE(result.stdout_bytes.find("checked 14 schemas"), std::string::npos) << result.stdout_bytes;
}

TEST(DeclaredTools, DeclarationsHoldTogetherWithTheirSchemas) {
  for (const ToolSpec& tool : declared_tools().tools()) {
    SCOPED_TRACE(tool.name);
    // Reading a key of a const Json requires that the key exists, so input_schema has to write
    // 'properties' and 'required' even for a tool that needs nothing.
    const Json schema = input_schema(tool);
    const Json& properties = schema["properties"];
    // Every required parameter exists, in the schema too.
    for (const Json& name : schema["required"]) EXPECT_TRUE(properties.contains(name.get<std::string>())) << name;
    for (const ParamSpec& param : tool.params) {
      SCOPED_TRACE(param.name);
      ASSERT_TRUE(properties.contains(param.name));
      const bool in_required = std::find(schema["required"].begin(), schema["required"].end(), param.name) !=
                               schema["required"].end();
      // Holds in both directions: a parameter needed only by certain actions is in required_for
      // and must not appear in the schema's 'required'.
      EXPECT_EQ(in_required, param.required);
      for (const std::string& action : param.required_for) EXPECT_NE(tool.action(Json(action)), nullptr) << action;
      for (const std::string& action : param.applies_to) EXPECT_NE(tool.action(Json(action)), nullptr) << action;
      // Every synonym maps to exactly this parameter.
      for (const std::string& synonym : param.synonyms) {
        // Compares addresses, so the lookup must return this very element; the loop has to go by
        // reference, as a copy would never match.
        EXPECT_EQ(tool.param(synonym), &param) << synonym;
        // Counts every use of the word in the tool, as a name or as a synonym. The parameter's own
        // entry gives 1; a second use anywhere, even in the same list, gives 2.
        std::size_t claims = 0;
        for (const ParamSpec& other : tool.params) {
          claims += other.name == synonym ? 1 : 0;
          claims += std::count(other.synonyms.begin(), other.synonyms.end(), synonym);
        }
        EXPECT_EQ(claims, 1u) << synonym;
      }
      // Every enumeration's default is among its values.
      if (!param.enum_values.empty() && param.type == ParamType::string) {
        // Gathers the general default and the ones per action. Null stands for no default and is
        // skipped below.
        std::vector<Json> defaults = {param.default_value};
        for (const auto& pair : param.action_defaults) defaults.push_back(pair.second);
        for (const Json& value : defaults) {
          if (!value.is_null()) EXPECT_NE(std::count(param.enum_values.begin(), param.enum_values.end(), value), 0);
        }
      }
    }
    if (tool.has_actions()) {
      // The schema must offer the declared action names in the declared order, without their
      // synonyms.
      std::vector<std::string> offered;
      for (const Json& name : properties["action"]["enum"]) offered.push_back(name);
      EXPECT_EQ(offered, tool.action_names());
      ASSERT_TRUE(tool.default_action.has_value());
      for (const ActionSpec& action : tool.actions) {
        for (const std::string& synonym : action.synonyms) EXPECT_EQ(tool.action(Json(synonym)), &action) << synonym;
      }
    }
    // Other tests here call examples.front(), which needs at least one example.
    EXPECT_FALSE(tool.examples.empty());
  }
}

// Each whole number a request gives meets a declared bound on both sides, so none larger
// than the tool means to serve (or beyond 64 bits) reaches a handler.
TEST(DeclaredTools, EveryWholeNumberParameterHasBothBoundsWithinSixtyFourBits) {
  // A double cannot hold 2^63-1, so this literal becomes 2^63. A maximum must therefore be
  // strictly below it, the nearest double being 9223372036854774784, while a minimum may equal
  // -2^63, which is the smallest 64-bit integer.
  constexpr double LIMIT = 9223372036854775807.0;
  std::size_t pages = 0;
  for (const ToolSpec& tool : declared_tools().tools()) {
    for (const ParamSpec& param : tool.params) {
      if (param.type != ParamType::integer) continue;
      SCOPED_TRACE(tool.name + " " + param.name);
      // These two must stop the test on failure, because the lines after them read the optional
      // values.
      ASSERT_TRUE(param.minimum.has_value());
      ASSERT_TRUE(param.maximum.has_value());
      EXPECT_GE(*param.minimum, -LIMIT);
      EXPECT_LT(*param.maximum, LIMIT);
      if (param.name == "offset" || param.name == "limit") ++pages;
    }
  }
  EXPECT_GE(pages, 18u);  // every paged tool's offset and limit were seen
}

TEST(DeclaredTools, TheBinderTakesEveryDocumentedExampleAsItIs) {
  for (const ToolSpec& tool : declared_tools().tools()) {
    for (const Json& example : tool.examples) {
      SCOPED_TRACE(tool.name + " " + example.dump());
      const NormalizedArguments admitted = normalize_arguments(tool, example);
      // An example has to be in final form: a synonym or a value outside its bounds would leave a
      // note.
      EXPECT_TRUE(admitted.notes.empty());
      EXPECT_FALSE(admitted.alias_hit);
      const Json bound = bind_arguments(tool, admitted.arguments);
      std::vector<std::string> names;
      for (const auto& [name, value] : bound.items()) names.push_back(name);
      // Binding yields the action first and then every parameter in declared order, whichever of
      // them the example gave.
      std::vector<std::string> expected = tool.param_names();
      if (tool.has_actions()) expected.insert(expected.begin(), std::string(ACTION_PARAM));
      EXPECT_EQ(names, expected);
      // Defaults may fill gaps but must not replace a value the example gave.
      for (const auto& [name, value] : example.items()) EXPECT_EQ(bound[name], value) << name;
    }
  }
}

// Admission is reported as "(admitted)", so a test can compare any outcome as text and a failure
// shows which one it was.
std::string refusal(const ToolSpec& tool, const Json& arguments) {
  try {
    normalize_arguments(tool, arguments);
  } catch (const ArgumentError& error) {
    return error.what();
  }
  return "(admitted)";
}

// A value of the wrong type for a parameter, and how the refusal shows it.
std::pair<Json, std::string> wrong_value(ParamType type) {
  // Each value must be beyond coercion. A number would turn into text, so a string parameter gets
  // a list; text would be split at its commas, so a list parameter gets a mapping; and "yes" would
  // count as true, so a flag gets "perhaps".
  switch (type) {
    case ParamType::integer:
      return {"lots", "'lots'"};
    case ParamType::number:
      return {"much", "'much'"};
    case ParamType::boolean:
      return {"perhaps", "'perhaps'"};
    case ParamType::string:
      return {Json::array({"x"}), "['x']"};
    case ParamType::array:
      return {{{"a", 1}}, "{'a': 1}"};
  }
  return {};
}

TEST(DeclaredTools, RefusesAWrongTypeAnUnknownActionAndAMissingArgumentInTheirWords) {
  for (const ToolSpec& tool : declared_tools().tools()) {
    SCOPED_TRACE(tool.name);
    // A wrong type, for every parameter of the tool.
    for (const ParamSpec& param : tool.params) {
      Json call = tool.examples.front();
      const auto [value, shown] = wrong_value(param.type);
      // Erasing first moves the bad argument to the end of the call instead of changing it in
      // place.
      call.erase(param.name);
      call[param.name] = value;
      const std::string expected = "Parameter '" + param.name + "' of " + tool.name + " must be " +
                                   (param.type == ParamType::integer   ? "a whole number"
                                    : param.type == ParamType::number  ? "a number"
                                    : param.type == ParamType::boolean ? "true or false"
                                    : param.type == ParamType::string  ? "text"
                                                                       : "a list (or comma-separated text)") +
                                   ", not " + shown;
      // Only the start is compared: when a needed argument is refused, the message goes on to say
      // that it is missing too.
      EXPECT_EQ(refusal(tool, call).substr(0, expected.size()), expected) << param.name;
    }
    // An unknown action, with the nearest one offered.
    for (const ActionSpec& action : tool.actions) {
      // Dropping the last letter, as in 'caller' for 'callers', makes a near miss whose best match
      // should be the action itself. An unknown action tests no needs, so the expected text is
      // complete although the call gives nothing else.
      const std::string typo = action.name.substr(0, action.name.size() - 1);
      if (tool.action(Json(typo)) != nullptr) continue;  // the cut name is a synonym
      EXPECT_EQ(refusal(tool, {{"action", typo}}),
                tool.unknown_action_error(Json(typo)) + ". Did you mean '" + action.name + "'?");
    }
    // A missing required argument, per action.
    std::vector<std::optional<std::string>> actions;
    for (const ActionSpec& action : tool.actions) actions.push_back(action.name);
    // A tool without actions still gets one round, with no action, so that its needs are tested as
    // well.
    if (actions.empty()) actions.push_back(std::nullopt);
    for (const auto& action : actions) {
      std::vector<std::string> needs;
      for (const ParamSpec& param : tool.params) {
        if (param.required_by(action)) {
          needs.push_back(tool.name + (action ? " '" + *action + "'" : "") + " needs '" + param.name + "'");
        }
      }
      // The call holds the action and nothing else, so the refusal consists of exactly the needs
      // gathered above, in declared order.
      const Json call = action ? Json{{"action", *action}} : Json::object();
      if (needs.empty()) {
        EXPECT_EQ(refusal(tool, call), "(admitted)") << call;
      } else {
        std::string joined;
        for (const std::string& need : needs) joined += (joined.empty() ? "" : "; ") + need;
        EXPECT_EQ(refusal(tool, call), joined) << call;
      }
    }
  }
}

// These texts are written out by hand, so a change of wording shows up even where the tests above
// would follow it. 'budget_tokens' is matched to 'token_budget' although its words are swapped,
// and config 'set' lists just the two needs that the given 'section' leaves open.
TEST(DeclaredTools, RefusalsOfSomeCallsReadExactly) {
  const ToolRegistry& all = declared_tools();
  EXPECT_EQ(refusal(all.at("symbol"), {{"action", "calers"}, {"fqn", "a.b"}}),
            "Unknown action 'calers' for symbol; it takes: detail, references, callers, hierarchy, similar. Did you "
            "mean 'callers'?");
  EXPECT_EQ(refusal(all.at("symbol"), {{"action", "detail"}}), "symbol 'detail' needs 'fqn'");
  EXPECT_EQ(refusal(all.at("search"), {{"query", "x"}, {"limit", "ten"}}),
            "Parameter 'limit' of search must be a whole number, not 'ten'");
  EXPECT_EQ(refusal(all.at("explore"), {{"query", "x"}, {"budget_tokens", 500}}),
            "Unknown parameter 'budget_tokens' for explore. Did you mean 'token_budget'? It takes: query, scope, "
            "depth, token_budget.");
  EXPECT_EQ(refusal(all.at("explore"), Json::object()), "explore needs 'query'");
  EXPECT_EQ(refusal(all.at("files"), {{"action", "list"}}), "files takes no 'action'");
  EXPECT_EQ(refusal(all.at("config"), {{"action", "set"}, {"section", "service"}}),
            "config 'set' needs 'key'; config 'set' needs 'value'");
  EXPECT_THROW(normalize_arguments("no_such_tool", Json::object(), all), UnknownToolError);
}

TEST(ToolRegistry, RefusesDeclarationsThatContradictThemselves) {
  // Has to be valid itself, which is checked before the loop; otherwise a case could throw for a
  // reason other than its own change.
  const ToolSpec base{.name = "t", .actions = {{.name = "a"}, {.name = "b"}}, .default_action = "a",
                      .params = {{.name = "p", .type = ParamType::string, .synonyms = {"q"}}}};
  struct Case {
    const char* what;
    // Changes the whole list and not one spec, because the repeated tool needs a second entry.
    std::function<void(std::vector<ToolSpec>&)> change;
  };
  const Case cases[] = {
      {"a repeated tool", [](auto& tools) { tools.push_back(tools[0]); }},
      {"a repeated action word", [](auto& tools) { tools[0].actions[1].synonyms = {"a"}; }},
      {"a default action it lacks", [](auto& tools) { tools[0].default_action = "c"; }},
      {"a synonym of two parameters",
       [](auto& tools) { tools[0].params.push_back({.name = "r", .type = ParamType::string, .synonyms = {"q"}}); }},
      {"the action name as a parameter", [](auto& tools) { tools[0].params[0].name = "action"; }},
      {"the routing name as a synonym", [](auto& tools) { tools[0].params[0].synonyms = {"repo_root"}; }},
      {"a scope on an unknown action", [](auto& tools) { tools[0].params[0].applies_to = {"c"}; }},
      {"an enum default outside its values",
       [](auto& tools) {
         tools[0].params[0].enum_values = {"x", "y"};
         tools[0].params[0].default_value = "z";
       }},
      {"a default of another type", [](auto& tools) { tools[0].params[0].default_value = 3; }},
      {"a minimum above the maximum",
       [](auto& tools) {
         // The parameter starts as text, so it is made a whole number first and the bounds then
         // apply to its type.
         tools[0].params[0].type = ParamType::integer;
         tools[0].params[0].minimum = 5;
         tools[0].params[0].maximum = 1;
       }},
      {"an array without items", [](auto& tools) { tools[0].params[0].type = ParamType::array; }},
      {"a whole number's maximum beyond 64 bits",
       [](auto& tools) {
         tools[0].params[0].type = ParamType::integer;
         // 1e19 is above 2^63, about 9.22e18, so the bound itself could not be stored as a signed
         // 64-bit integer.
         tools[0].params[0].maximum = 1e19;
       }},
      {"a whole number's minimum beyond 64 bits",
       [](auto& tools) {
         tools[0].params[0].type = ParamType::integer;
         tools[0].params[0].minimum = -1e19;
       }},
  };
  EXPECT_NO_THROW(ToolRegistry({base}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case changes a new copy, so one contradiction cannot carry over to the next.
    std::vector<ToolSpec> tools = {base};
    c.change(tools);
    // The braces matter: with parentheses the statement would declare a new variable called tools
    // and leave the changed list unused.
    EXPECT_THROW(ToolRegistry{tools}, std::invalid_argument);
  }
}

TEST(ToolSpec, TheToolListTextSaysWhatEachActionAnswersAndShowsACall) {
  const ToolSpec& git = declared_tools().at("git");
  const std::string text = git.mcp_text();
  // The text has to begin with the tool's summary; searching from position 0 accepts no later
  // match.
  EXPECT_EQ(text.rfind(git.summary, 0), 0u);
  EXPECT_NE(text.find("Actions: changes (files changed in a period, latest change first); hotspots ("),
            std::string::npos);
  EXPECT_NE(text.find("Default action: changes."), std::string::npos);
  // The example appears as the tool's name followed by its arguments as JSON, in the order in
  // which they were declared.
  EXPECT_NE(text.find(R"(Example: git {"action": "hotspots", "since": "14d", "group_by": "component"}.)"),
            std::string::npos);
}

}  // namespace
}  // namespace vantel_zorvane::tools
